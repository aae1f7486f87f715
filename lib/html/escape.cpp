/*
 * Escapes text for HTML, for JavaScript strings and for URL paths. The first two look each byte up
 * in a 256-entry table built at compile time, where an empty entry means the byte stays as it is,
 * and they copy the stretches between escapes whole. The URL form tests and writes byte by byte.
 * Each form has an overload that appends to the caller's string, keeping what it holds, and one
 * that wraps it and returns a new string.
 */
#include "html/escape.hpp"

#include <array>

namespace html {
namespace {

using Table = std::array<std::string_view, 256>;

constexpr Table textTable() {
    Table t{};
    t['&'] = "&amp;";
    t['<'] = "&lt;";
    t['>'] = "&gt;";
    t['"'] = "&#34;";
    t['\''] = "&#39;";
    t['+'] = "&#43;";
    // A zero byte becomes U+FFFD, the replacement character, written in UTF-8.
    t['\0'] = "\xEF\xBF\xBD";
    return t;
}

constexpr Table jsTable() {
    Table t{};
    t['\0'] = "\\0";
    t['\t'] = "\\t";
    t['\n'] = "\\n";
    t['\v'] = "\\x0b";
    t['\f'] = "\\f";
    t['\r'] = "\\r";
    t['"'] = "\\x22";
    t['&'] = "\\x26";
    t['\''] = "\\x27";
    t['+'] = "\\x2b";
    // With '<' and '/' both escaped, "</script>" comes out as \x3c\/script\x3e, which can't end a
    // script element.
    t['/'] = "\\/";
    t['<'] = "\\x3c";
    t['>'] = "\\x3e";
    t['\\'] = "\\\\";
    return t;
}

constexpr Table textEscapes = textTable();
constexpr Table jsEscapes = jsTable();

// Where char is signed, a byte such as 0xE2 is negative and would index far outside the tables
// without this cast.
unsigned char byteAt(std::string_view text, size_t i) {
    return static_cast<unsigned char>(text[i]);
}

bool isDigit(std::string_view text, size_t i) {
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// U+2028 and U+2029 end a line in JavaScript source; both are E2 80 A8/A9 in UTF-8.
bool isLineSeparator(std::string_view text, size_t i) {
    return i + 2 < text.size() && byteAt(text, i) == 0xE2 && byteAt(text, i + 1) == 0x80 &&
           (byteAt(text, i + 2) == 0xA8 || byteAt(text, i + 2) == 0xA9);
}

// '/' passes, so the path keeps its segments; '%' doesn't, so a name holding "%20" becomes "%2520"
// and decodes back to itself.
bool isEscapedInUrlPath(unsigned char byte) {
    return byte <= 0x20 || byte >= 0x7f || byte == '%' || byte == '?' || byte == '#' || byte == '\\' ||
           byte == ':';
}

} // namespace

void escapeText(std::string_view text, std::string &out) {
    out.reserve(out.size() + text.size() + text.size() / 8);
    // Start of the bytes not yet copied. For "a<b", i = 1 appends "a" and "&lt;" and moves run to
    // 2; the append after the loop adds "b".
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        std::string_view escape = textEscapes[byteAt(text, i)];
        if (escape.empty())
            continue;
        out.append(text.substr(run, i - run));
        out.append(escape);
        run = i + 1;
    }
    out.append(text.substr(run));
}

std::string escapeText(std::string_view text) {
    std::string out;
    escapeText(text, out);
    return out;
}

void escapeJsString(std::string_view text, std::string &out) {
    out.reserve(out.size() + text.size() + text.size() / 4);
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        std::string_view escape = jsEscapes[byteAt(text, i)];
        // How many bytes of text the escape replaces: 3 for a line separator, whose last two bytes
        // the loop must then skip.
        size_t width = 1;
        if (escape.empty() && isLineSeparator(text, i)) {
            escape = byteAt(text, i + 2) == 0xA8 ? "\\u2028" : "\\u2029";
            width = 3;
        }
        if (escape.empty())
            continue;
        // "\0" before a digit would read as an octal escape and change the string's value.
        if (text[i] == '\0' && isDigit(text, i + 1))
            escape = "\\x00";
        out.append(text.substr(run, i - run));
        out.append(escape);
        i += width - 1;
        run = i + 1;
    }
    out.append(text.substr(run));
}

std::string escapeJsString(std::string_view text) {
    std::string out;
    escapeJsString(text, out);
    return out;
}

void escapeUrlPath(std::string_view path, std::string &out) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out.reserve(out.size() + path.size());
    for (char c : path) {
        auto byte = static_cast<unsigned char>(c);
        if (!isEscapedInUrlPath(byte)) {
            out += c;
            continue;
        }
        out += '%';
        out += hex[byte >> 4];
        out += hex[byte & 0xf];
    }
}

std::string escapeUrlPath(std::string_view path) {
    std::string out;
    escapeUrlPath(path, out);
    return out;
}

} // namespace html
