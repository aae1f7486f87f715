// Fuzz target for the Markdown converter: no crash, undefined behaviour or leak on any input; the
// appending form agrees with the plain one; the fragment is never more than 20 times the input plus
// 2 MB; and without raw HTML in the input, the markup is well formed.
#include "markdown/markdown.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::array<std::string_view, 3> voidElements = {"br", "hr", "img"};
constexpr std::array<std::string_view, 29> containerElements = {
    "p",     "h1",  "h2",   "h3", "h4",     "h5",  "h6", "blockquote", "ul",    "ol",
    "li",    "pre", "code", "em", "strong", "del", "s",  "a",          "table", "thead",
    "tbody", "tr",  "th",   "td", "dl",     "dt",  "dd", "sup",        "sub"};

template <size_t N> bool isOneOf(std::string_view name, const std::array<std::string_view, N> &names) {
    for (std::string_view candidate : names)
        if (name == candidate)
            return true;
    return false;
}

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

std::string_view takeName(std::string_view html, size_t &at) {
    size_t start = at;
    while (at < html.size() && isNameChar(html[at]))
        ++at;
    return html.substr(start, at - start);
}

// Skips the attributes of an opening tag up to its end; false when they don't have the form
// name="value" (an unescaped quote in a value shows up here). Sets selfClosing for a "/>" end.
bool skipAttributes(std::string_view html, size_t &at, bool &selfClosing) {
    for (;;) {
        while (at < html.size() && html[at] == ' ')
            ++at;
        if (html.substr(at, 2) == "/>") {
            at += 2;
            selfClosing = true;
            return true;
        }
        if (html.substr(at, 1) == ">") {
            at += 1;
            return true;
        }
        if (takeName(html, at).empty() || html.substr(at, 2) != "=\"")
            return false;
        size_t close = html.find('"', at + 2);
        if (close == std::string_view::npos)
            return false;
        at = close + 1;
        if (at < html.size() && html[at] != ' ' && html[at] != '/' && html[at] != '>')
            return false;
    }
}

// Every '<' starts a tag the converter writes; tags nest properly and empty elements self-close.
// Only meaningful when the input had no '<', so that no raw HTML can have reached the output.
bool tagsAreBalanced(std::string_view html) {
    std::vector<std::string_view> open;
    for (size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at)) {
        ++at;
        bool closing = at < html.size() && html[at] == '/';
        if (closing)
            ++at;
        std::string_view name = takeName(html, at);
        bool isVoid = isOneOf(name, voidElements);
        if (!isVoid && !isOneOf(name, containerElements))
            return false;
        if (closing) {
            if (isVoid || html.substr(at, 1) != ">" || open.empty() || open.back() != name)
                return false;
            open.pop_back();
            ++at;
            continue;
        }
        bool selfClosing = false;
        if (!skipAttributes(html, at, selfClosing) || selfClosing != isVoid)
            return false;
        if (!isVoid)
            open.push_back(name);
    }
    return open.empty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view document(reinterpret_cast<const char *>(data), size);
    std::string html = markdown::toHtml(document);
    if (html.size() > 20 * document.size() + (2u << 20))
        std::abort();

    // The appending form must leave what is already in the buffer alone and add the same fragment;
    // as a second call it also catches state carried from one document to the next.
    std::string appended = "<kept>";
    markdown::toHtml(document, appended);
    if (std::string_view(appended).substr(0, 6) != "<kept>" || std::string_view(appended).substr(6) != html)
        std::abort();

    if (document.find('<') == std::string_view::npos && !tagsAreBalanced(html))
        std::abort();
    return 0;
}
