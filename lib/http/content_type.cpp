/*
 * Maps the extension of a path's last element to a Content-Type value, through a hash table keyed
 * by lower-case extension. The built-in list goes in first and the system's table after it; both
 * are inserted with emplace, so the first entry for an extension stays. The shared table is built
 * once and only read afterwards, so the views that lookups return point into strings that no
 * longer change.
 */
#include "http/content_type.hpp"

#include "http/ascii_case.hpp"

#include "files/open.hpp"
#include "files/read.hpp"

#include <boost/system/result.hpp>

#include <system_error>
#include <utility>

namespace http {
namespace {

// Extensions must be in lower case here: they are stored as written, while a lookup lowers its
// argument first.
constexpr std::pair<std::string_view, std::string_view> builtIn[] = {
    {"apng", "image/apng"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"css", "text/css; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"ico", "image/vnd.microsoft.icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"m4a", "audio/mp4"},
    {"markdown", "text/markdown; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/opus"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "text/xml; charset=utf-8"},
    {"zip", "application/zip"},
};

// The carriage return counts as blank so that a line ending in CRLF doesn't leave one on its last
// extension.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The whitespace-separated words of a line, up to a "#" comment.
template <class Visit> void forEachWord(std::string_view line, Visit visit) {
    line = line.substr(0, line.find('#'));
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        std::size_t start = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        // Trailing blanks bring the scan to the end of the line with no word begun, and nothing is
        // visited.
        if (i > start)
            visit(line.substr(start, i - start));
    }
}

std::string withCharset(std::string type) {
    if (type.starts_with("text/") && type.find(';') == std::string::npos)
        type += "; charset=utf-8";
    return type;
}

// The whole table, opened and read as a note is, so that a FIFO or a device in its place can't hold the
// first request that asks for a type.
boost::system::result<std::string> readTable(const char *path) {
    files::OpenFile file;
    std::string text;
    std::error_code error = files::openFile(path, file);
    // Each step runs only if those before it succeeded, so nothing is read from a file that failed
    // the regular-file check.
    if (!error)
        error = files::notRegular(file);
    if (!error)
        error = files::readAll(file.fd.get(), text);
    if (error)
        return boost::system::error_code(error);
    return text;
}

} // namespace

ContentTypes::ContentTypes() {
    for (const auto &[extension, type] : builtIn)
        types_.emplace(extension, type);
}

void ContentTypes::addMimeTypes(std::string_view text) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string type;
        forEachWord(text.substr(0, end), [&](std::string_view word) {
            // An empty type marks the first word of the line: "text/x-log LOG trace" stores
            // "text/x-log; charset=utf-8" under "log" and "trace", and a line with a type alone
            // adds nothing.
            if (type.empty())
                type = withCharset(lowerAscii(word));
            else
                types_.emplace(lowerAscii(word), type);
        });
        // Without a final newline, end is npos, and end + 1 would wrap to 0 and loop forever on
        // the last line.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

std::string_view ContentTypes::forExtension(std::string_view extension) const {
    auto it = types_.find(lowerAscii(extension));
    return it == types_.end() ? std::string_view() : std::string_view(it->second);
}

const ContentTypes &systemContentTypes() {
    static const ContentTypes types = [] {
        ContentTypes t;
        if (boost::system::result<std::string> table = readTable("/etc/mime.types"))
            t.addMimeTypes(*table);
        return t;
    }();
    return types;
}

std::string_view contentTypeForName(std::string_view path) {
    // With no slash, npos + 1 wraps to 0 and the whole path is the name.
    std::string_view name = path.substr(path.find_last_of('/') + 1);
    std::size_t dot = name.find_last_of('.');
    // "a.tar.gz" is looked up as "gz" and ".css" as "css"; "README" and "notes." have no
    // extension.
    if (dot == std::string_view::npos || dot + 1 == name.size())
        return {};
    return systemContentTypes().forExtension(name.substr(dot + 1));
}

} // namespace http
