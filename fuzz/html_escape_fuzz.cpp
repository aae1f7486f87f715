// The escapes that put a request path or a file name into a page: element text that holds no markup, a
// script string that can't end early, and a link target; each reads back as the text it was made from.
#include "html/escape.hpp"
#include "http/target_decode.hpp"
#include "support.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using fuzz::require;
using namespace std::string_view_literals;

// Element text as a browser reads it back; nothing for a "&" that starts no reference the escape writes.
std::optional<std::string> readText(std::string_view html) {
    constexpr std::string_view references[][2] = {{"&amp;", "&"},  {"&lt;", "<"},  {"&gt;", ">"},
                                                  {"&#34;", "\""}, {"&#39;", "'"}, {"&#43;", "+"}};
    std::string out;
    while (!html.empty()) {
        if (html.front() != '&') {
            out += html.front();
            html.remove_prefix(1);
            continue;
        }
        std::size_t before = html.size();
        for (const auto &[reference, character] : references)
            if (html.starts_with(reference)) {
                out += character;
                html.remove_prefix(reference.size());
                break;
            }
        if (html.size() == before)
            return std::nullopt;
    }
    return out;
}

int hexDigit(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// A double-quoted JavaScript string's body as a script reads it, for the escapes it may hold; nothing for
// any other escape, an octal one above all, or for a character that would end the string or the element.
std::optional<std::string> readJsString(std::string_view js) {
    constexpr std::string_view simple = "0\0t\tn\nf\fr\r//\\\\"sv;
    std::string out;
    for (std::size_t i = 0; i < js.size(); ++i) {
        const char c = js[i];
        if (c == '"' || c == '<' || c == '>' || c == '\n' || c == '\r' || js.substr(i, 3) == "\u2028" ||
            js.substr(i, 3) == "\u2029")
            return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        const char letter = i + 1 < js.size() ? js[i + 1] : '\0';
        i += 1;
        if (letter == 'x' && i + 2 < js.size() && hexDigit(js[i + 1]) >= 0 && hexDigit(js[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(js[i + 1]) * 16 + hexDigit(js[i + 2]));
            i += 2;
        } else if (js.substr(i, 5) == "u2028" || js.substr(i, 5) == "u2029") {
            out += js.substr(i, 5) == "u2028" ? "\u2028" : "\u2029";
            i += 4;
        } else if (std::size_t at = simple.find(letter);
                   at != std::string_view::npos && at % 2 == 0 &&
                   !(letter == '0' && i + 1 < js.size() && js[i + 1] >= '0' && js[i + 1] <= '9')) {
            out += simple[at + 1];
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// The link target holds only what a browser passes on as it is, and decodes to the path.
void checkUrlPath(std::string_view path) {
    const std::string link = html::escapeUrlPath(path);
    for (char c : link)
        require(c > 0x20 && c < 0x7f && c != '?' && c != '#' && c != '\\' && c != ':');
    boost::system::result<std::string> decoded = http::percentDecode(link);
    require(decoded && *decoded == path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string shown(text);
    for (std::size_t zero = shown.find('\0'); zero != std::string::npos; zero = shown.find('\0', zero))
        shown.replace(zero, 1, "\uFFFD");
    const std::string html = html::escapeText(text);
    require(html.find_first_of(std::string_view("<>\"'\0", 5)) == std::string::npos &&
            readText(html) == shown);
    require(readJsString(html::escapeJsString(text)) == std::string(text));
    checkUrlPath(text);
    return 0;
}
