// Escaping of text for the two places the page templates insert it: element text and a JavaScript
// double-quoted string inside a script element.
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

} // namespace html
