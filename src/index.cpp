// getDir and getFolder: the index page of the working directory or of one folder in it, one flat list
// linking every path under it, each link relative to the page.
#include "handlers.hpp"
#include "page_template.hpp"
#include "resolve.hpp"
#include "utils.hpp"

#include "files/open.hpp"
#include "html/escape.hpp"
#include "http/empty_answer.hpp"
#include "http/error_answer.hpp"
#include "http/location.hpp"
#include "http/path_clean.hpp"
#include "http/static_file.hpp"
#include "offload.hpp"

#include <functional>
#include <sys/stat.h>

namespace {

// How the entries of one index are linked from its page.
struct Links {
    std::string folder; // the listed folder's path as its entries begin with it: "" or "docs/"
    std::string base;   // before every link: the page's own last segment ("ws%25"), or nothing
    bool top = false;   // the working directory's own index
};

// "/ws/..." is the live route, so the top-level folder named "ws" and its entries are asked for with the
// "%25" form of their first slash.
std::string linkPath(std::string_view entry, bool wsFolderAtTop) {
    if (!wsFolderAtTop || (entry != "ws" && !entry.starts_with("ws/")))
        return html::escapeUrlPath(entry);
    std::string link = "ws%25";
    html::escapeUrlPath(entry.substr(std::min<size_t>(3, entry.size())), link);
    return link;
}

void appendItem(std::string &content, std::string_view text, const std::string *href) {
    content += "\n\t\t<li>";
    if (href != nullptr) {
        content += "<a href=\"";
        html::escapeText(*href, content);
        content += "\">";
    }
    html::escapeText(text, content);
    content += href != nullptr ? "</a></li>\n\t\t" : "</li>\n\t\t";
}

// The first element is the folder itself, shown as "./" and linked to this page.
std::string listMarkup(const std::vector<std::string> &elements, const Links &links, bool wsFolderAtTop) {
    size_t size = 16;
    for (const std::string &p : elements)
        size += 2 * p.size() + 32;
    std::string content;
    content.reserve(size);
    content += "<ul>";
    std::string self = links.base.empty() ? "./" : links.base;
    appendItem(content, "./", &self);
    for (size_t i = 1; i < elements.size(); ++i) {
        std::string_view entry = elements[i];
        if (entry.starts_with(links.folder))
            entry.remove_prefix(links.folder.size());
        // A name holding "%" can't be asked for: the resolved path reads that byte as "/".
        if (entry.find('%') != std::string_view::npos) {
            appendItem(content, entry, nullptr);
            continue;
        }
        std::string href = links.base + linkPath(entry, wsFolderAtTop);
        appendItem(content, entry, &href);
    }
    content += "</ul>";
    return content;
}

bool isFolder(const char *path) {
    struct stat status {};
    return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// Asked of the open descriptor, so that a name the process can't open (no descriptor free, no permission)
// isn't taken for a folder it can list.
bool opensAsFolder(const std::string &path) {
    files::OpenFile file;
    return !files::openBeneath(path, file) && S_ISDIR(file.info.st_mode);
}

// The index page of the folder at dirpath ("./" for the working directory); the walk's failure when it ran
// out of descriptors.
boost::system::result<std::string> indexOf(const std::string &dirpath, const Links &links) {
    boost::system::result<std::vector<std::string>> elements = readDir(dirpath);
    if (!elements)
        return elements.error();
    bool wsFolderAtTop = links.top && isFolder("ws");
    return page_template::indexPage({"dir", listMarkup(*elements, links, wsFolderAtTop)});
}

boost::asio::awaitable<void> writeIndex(http::ResponseWriter &w, std::string dirpath, Links links) {
    // Named first: g++ 12 mishandles a capturing lambda converted in a co_await expression.
    std::function<boost::system::result<std::string>()> walk = [&dirpath, &links] {
        return indexOf(dirpath, links);
    };
    boost::system::result<std::string> page = co_await offload(std::move(walk));
    if (!page)
        co_return co_await http::writeUnavailable(w);
    co_await page_template::writePage(w, std::move(*page));
}

// The one request path a folder's index answers at: its path cleaned, with a top-level "ws" written
// "ws%" so that the live route doesn't take it.
std::string folderUrlPath(std::string_view folder) {
    std::string rooted = "/";
    rooted += folder;
    std::string path = http::cleanPath(rooted);
    if (path.starts_with("/ws/"))
        path.replace(3, 1, "%");
    return path;
}

} // namespace

boost::asio::awaitable<void> getDir(http::ResponseWriter &w, const http::Request &) {
    // Named first, as every argument of a coroutine call: g++ 12 frees a braced temporary twice.
    Links links;
    links.top = true;
    co_await writeIndex(w, "./", std::move(links));
}

boost::asio::awaitable<void> getFolder(http::ResponseWriter &w, const http::Request &r, std::string path) {
    if (!isConfined(path, staticFileSeparators))
        co_return co_await refusePath(w);
    // Whatever isn't a folder is answered as the file it names would be: missing, forbidden, unavailable.
    if (!opensAsFolder(path))
        co_return co_await http::serveFile(w, r, path);
    std::string canonical = folderUrlPath(path);
    if (canonical != r.path)
        co_return co_await http::writeRedirect(w, http::redirectLocation(canonical, r.query));
    std::string base = html::escapeUrlPath(std::string_view(canonical).substr(canonical.rfind('/') + 1));
    Links links{.folder = path, .base = std::move(base)};
    co_await writeIndex(w, std::move(path), std::move(links));
}
