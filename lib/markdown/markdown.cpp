#include "markdown/markdown.hpp"

namespace markdown {

std::string toHtml(std::string_view document) {
    std::string out;
    toHtml(document, out);
    return out;
}

void toHtml(std::string_view document, std::string &out) {
    out += "<p>";
    for (char c : document) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    out += "</p>\n";
}

} // namespace markdown
