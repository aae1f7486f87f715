// getDir: the index page, one flat list linking every path under the working directory.
#include "handlers.hpp"
#include "page_template.hpp"
#include "utils.hpp"

#include "html/escape.hpp"
#include "http/error_answer.hpp"
#include "offload.hpp"

namespace {

std::string listMarkup(const std::vector<std::string> &elements) {
    size_t size = 16;
    for (const std::string &p : elements)
        size += 2 * p.size() + 32;
    std::string content;
    content.reserve(size);
    content += "<ul>";
    for (const std::string &p : elements) {
        content += "\n\t\t<li><a href=\"";
        html::escapeText(p, content);
        content += "\">";
        html::escapeText(p, content);
        content += "</a></li>\n\t\t";
    }
    content += "</ul>";
    return content;
}

// Nothing when the walk ran out of descriptors.
std::optional<std::string> indexOfWorkingDirectory() {
    boost::system::result<std::vector<std::string>> elements = readDir("./");
    if (!elements)
        return std::nullopt;
    return page_template::indexPage({"dir", listMarkup(*elements)});
}

} // namespace

boost::asio::awaitable<void> getDir(http::ResponseWriter &w, const http::Request &r) {
    std::optional<std::string> page = co_await offload<std::optional<std::string>>(indexOfWorkingDirectory);
    if (!page)
        co_return co_await http::writeUnavailable(w);
    co_await page_template::writePage(w, r, std::move(*page));
}
