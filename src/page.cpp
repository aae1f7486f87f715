// getPage: a Markdown document inside the document page, any other file as it is, a folder's index.
#include "conversion.hpp"
#include "handlers.hpp"
#include "page_template.hpp"
#include "resolve.hpp"

#include "console/console.hpp"
#include "files/error.hpp"
#include "http/error_answer.hpp"
#include "http/memory_budget.hpp"
#include "http/static_file.hpp"

#include <string_view>

namespace {

// The piece after the first "." decides, not the last: notes.md.bak is Markdown, notes.v2.md isn't.
bool isMarkdown(std::string_view path) {
    size_t first = path.find('.');
    if (first == std::string_view::npos)
        return false;
    std::string_view second = path.substr(first + 1);
    return second.substr(0, second.find('.')) == "md";
}

} // namespace

boost::asio::awaitable<void> getPage(http::ResponseWriter &w, const http::Request &r) {
    std::string path = resolvedPath(r);
    console::log({path});
    if (!isConfined(path))
        co_return co_await refusePath(w);
    if (path.ends_with('/'))
        co_return co_await getFolder(w, r, std::move(path));
    if (!isMarkdown(path)) {
        if (!isConfined(path, staticFileSeparators))
            co_return co_await refusePath(w);
        co_return co_await http::serveFile(w, r, path);
    }
    // Held until the page is written: a reader that doesn't take it holds its memory, until the budget,
    // full, closes it. A fragment comes only with its claim.
    std::optional<http::MemoryClaim> claim;
    boost::system::result<std::string> html = co_await noteFragment(path, &claim);
    if (claim)
        claim->heldBy(w.watch());
    if (!html && files::leadsOut(html.error()))
        co_return co_await refusePath(w);
    if (!html && isBusy(html.error()))
        co_return co_await http::writeBusy(w);
    if (!html)
        co_return co_await http::writeUnavailable(w);
    std::string page = page_template::documentPage({path, std::move(*html)});
    claim->recount(page.capacity());
    co_await page_template::writePage(w, std::move(page), std::move(*claim));
}
