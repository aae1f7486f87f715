// The payload of a text message must be UTF-8 (RFC 6455): text that isn't is repaired as a browser decodes
// it for display.
#pragma once

#include <string>
#include <string_view>

namespace websocket {

// Whether text is valid UTF-8 (no overlong form, surrogate, or code point beyond U+10FFFF).
bool isValidUtf8(std::string_view text);

// text with each maximal subpart of an ill-formed sequence replaced by U+FFFD (the WHATWG decoder's rule,
// so the update shows what the page itself shows); valid text comes back unchanged, without a copy.
std::string toValidUtf8(std::string text);

} // namespace websocket
