/*
 * Builds whole HTML pages as strings and sends them in a 200 answer. Both builders reserve one
 * buffer and append in page order: the shared head, the model's content, then the closing tags,
 * with the document page putting its live update script before those. The finished string is
 * moved, not copied, into the response, while a memory claim for it lives in the coroutine until
 * the write ends.
 */
#include "page_template.hpp"

#include "html/escape.hpp"
#include "http/answers.hpp"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/string_body.hpp>

namespace page_template {
namespace {

constexpr std::string_view bodyRule = "body {\n"
                                      "    font-family: Arial, Helvetica, sans-serif;\n"
                                      "    background: #000000;\n"
                                      "    color: #cccccc;\n"
                                      "}\n";

constexpr std::string_view documentRules = "pre, code {\n"
                                           "    padding-left: 3px;\n"
                                           "    padding-right: 3px;\n"
                                           "    background: #333333;\n"
                                           "    border-radius: 3px;\n"
                                           "}\n"
                                           "pre>code {\n"
                                           "    color: #c0fffa;\n"
                                           "}\n"
                                           "h1:after {\n"
                                           "    content: ' ';\n"
                                           "    display: block;\n"
                                           "    border: 1px solid #cccccc;\n"
                                           "}\n"
                                           "h2:after {\n"
                                           "    content: ' ';\n"
                                           "    display: block;\n"
                                           "    border: 0.7px solid #cccccc;\n"
                                           "}\n";

// Opens the live update channel for the page's own path, and swaps in the body each update carries.
constexpr std::string_view scriptStart = "<script>\n"
                                         "(function () {\n"
                                         "    var ws = new WebSocket(\"ws://127.0.0.1:8080/ws/";
// Replacing the body's content also removes this script's element, but the socket and its handlers
// stay alive, so later updates still arrive.
constexpr std::string_view scriptEnd =
    "\");\n"
    "    ws.onclose = function () {\n"
    "        console.log(\"Connection closed\");\n"
    "        alert(\"Connection closed\");\n"
    "    };\n"
    "    ws.onmessage = function (evt) {\n"
    "        console.log(\"file updated\");\n"
    "        console.log(\"evt\", evt);\n"
    "        document.getElementsByTagName(\"BODY\")[0].innerHTML = evt.data;\n"
    "    };\n"
    "})();\n"
    "</script>\n";

// The path in the channel's address: a "#" or "?" there would end its path, and the page would ask for
// another note's channel.
std::string addressPath(std::string_view path) {
    // For example, "notes/c#.md" becomes "notes/c%23.md"; each replaced character adds two bytes,
    // so the string may grow past the reserved size.
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '#')
            out += "%23";
        else if (c == '?')
            out += "%3F";
        else
            out += c;
    }
    return out;
}

// The page up to the body's content: doctype, title and style sheet, with the rules after the body rule.
void appendHead(std::string &out, std::string_view title, std::string_view moreRules) {
    out += "\n<!DOCTYPE html>\n<html>\n<title>";
    // The title is a file path, so a "<" in a name must reach the browser as text, not as a tag.
    html::escapeText(title, out);
    out += "</title>\n<style>\n";
    out += bodyRule;
    out += moreRules;
    out += "</style>\n<body>\n\n";
}

constexpr std::string_view pageEnd = "</body>\n</html>\n";

} // namespace

std::string documentPage(const PageModel &m) {
    std::string out;
    // Only an estimate that spares regrowth: the title goes in twice and escaping can lengthen it.
    // A longer result still fits, at the cost of a reallocation.
    out.reserve(m.Content.size() + 8 * m.Title.size() + 1024);
    appendHead(out, m.Title, documentRules);
    // Appended without escaping, so the model's content must already be HTML.
    out += m.Content;
    out += "\n\n";
    out += scriptStart;
    // The address escape comes first and the string escape last, because the final text stands
    // between the script's JavaScript quotes.
    html::escapeJsString(addressPath(m.Title), out);
    out += scriptEnd;
    out += pageEnd;
    return out;
}

std::string indexPage(const PageModel &m) {
    std::string out;
    out.reserve(m.Content.size() + 8 * m.Title.size() + 256);
    // The empty view leaves the body rule as the whole style sheet.
    appendHead(out, m.Title, {});
    out += m.Content;
    out += "\n\n";
    out += pageEnd;
    return out;
}

// The claim is held by being here, until the page is written.
boost::asio::awaitable<void> writePage(http::ResponseWriter &w, std::string page,
                                       [[maybe_unused]] http::MemoryClaim claim) {
    namespace bh = boost::beast::http;
    bh::response<bh::string_body> res{bh::status::ok, http::responseVersion};
    res.set(bh::field::content_type, "text/html; charset=utf-8");
    res.body() = std::move(page);
    // Sets the length header from the body, so it must come after the body is in place.
    res.prepare_payload();
    co_await w.write(res);
}

boost::asio::awaitable<void> writePage(http::ResponseWriter &w, std::string page) {
    // The capacity is read before the page is moved away below, and it is used instead of the size
    // because it is what the buffer occupies.
    http::MemoryClaim claim = http::processBudget().count(page.capacity());
    claim.heldBy(w.watch());
    co_await writePage(w, std::move(page), std::move(claim));
}

} // namespace page_template
