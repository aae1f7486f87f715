// Escaping of text for the places the page templates insert it: element text, a JavaScript double-quoted
// string inside a script element, and a path inside a link's target.
#pragma once

#include <string>
#include <string_view>

namespace html {

// Element text: & < > " ' + as character references, a zero byte as U+FFFD; all else unchanged.
void escapeText(std::string_view text, std::string &out);
std::string escapeText(std::string_view text);

// The body of a double-quoted JavaScript string that can't end the string or the script element early;
// its value is the text itself.
void escapeJsString(std::string_view text, std::string &out);
std::string escapeJsString(std::string_view text);

// A path as a link's target that, once the browser has read it and the server decoded it, names exactly
// this path: space, "%", "?", "#", control bytes and every byte outside ASCII as percent escapes, and so
// are "\" (a browser reads it as "/") and ":" (in a first segment it would end a scheme); all else
// unchanged. Its HTML escaping is the caller's.
void escapeUrlPath(std::string_view path, std::string &out);
std::string escapeUrlPath(std::string_view path);

} // namespace html
