// Fuzz target for the road of a request target to a file name: decoding, cleaning, the redirect's Location,
// route matching and the resolved path with its confinement check. No crash or undefined behaviour, a
// cleaned path that is canonical, a Location that is header-safe, stays on this host as a browser reads it
// and decodes back to the cleaned path, a route variable that is the rest of the path (the live route's
// whenever the path begins with "/ws/" and has more after it), and a confined path that never leaves the
// folder.
#include "http/limits.hpp"
#include "http/location.hpp"
#include "http/path_clean.hpp"
#include "http/router.hpp"
#include "http/target_decode.hpp"
#include "resolve.hpp"
#include "support.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

using fuzz::require;

boost::asio::awaitable<void> noHandler(http::ResponseWriter &, const http::Request &) {
    co_return;
}
boost::asio::awaitable<void> pageHandler(http::ResponseWriter &, const http::Request &) {
    co_return;
}
boost::asio::awaitable<void> wsHandler(http::ResponseWriter &, const http::Request &) {
    co_return;
}

const http::Router &router() {
    static const http::Router table = [] {
        http::Router r;
        r.add("/", {"GET"}, noHandler);
        r.add("/ws/{path...}", {}, wsHandler);
        r.add("/{path...}", {"GET"}, pageHandler);
        return r;
    }();
    return table;
}

bool isCanonical(std::string_view path) {
    if (!path.starts_with('/') || path.find("//") != std::string_view::npos)
        return false;
    for (std::string_view dots : {"/./", "/../"})
        if (path.find(dots) != std::string_view::npos)
            return false;
    return !path.ends_with("/.") && !path.ends_with("/..");
}

// The Location as a browser's URL parser sees it before it picks the form: leading and trailing C0 controls
// and spaces cut off, tabs and newlines taken out everywhere.
std::string asBrowserReadsIt(std::string_view location) {
    auto isC0OrSpace = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!location.empty() && isC0OrSpace(location.front()))
        location.remove_prefix(1);
    while (!location.empty() && isC0OrSpace(location.back()))
        location.remove_suffix(1);
    std::string out;
    for (char c : location)
        if (c != '\t' && c != '\n' && c != '\r')
            out += c;
    return out;
}

// A browser takes "\" for "/" in an http URL, so "//host" and "/\host" both leave the site; a Location
// that doesn't begin with exactly one "/" isn't ours.
bool staysOnThisHost(std::string_view location) {
    std::string read = asBrowserReadsIt(location);
    return read.size() >= 1 && read[0] == '/' && (read.size() == 1 || (read[1] != '/' && read[1] != '\\'));
}

void checkLocation(const std::string &cleaned, const http::Target &target) {
    boost::system::result<std::string> sent = http::redirectLocation(cleaned, target.query);
    if (!sent)
        return;
    const std::string &location = *sent;
    require(location.size() <= http::limits::locationBytes && staysOnThisHost(location));
    for (char c : location)
        require(c > 0x20 && c < 0x7f);
    boost::system::result<http::Target> again = http::decodeTarget(location);
    require(again && again->path == cleaned && again->query.has_value() == target.query.has_value());
}

void checkResolved(const http::Match &match) {
    http::Request request;
    request.vars = match.vars;
    std::string resolved = resolvedPath(request);
    if (!isConfined(resolved))
        return;
    std::filesystem::path normal = std::filesystem::path(resolved).lexically_normal();
    require(!normal.is_absolute() && (normal.empty() || *normal.begin() != ".."));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    boost::system::result<http::Target> target =
        http::decodeTarget({reinterpret_cast<const char *>(data), size});
    if (!target)
        return 0;
    std::string cleaned = http::cleanPath(target->path);
    require(isCanonical(cleaned) && http::cleanPath(cleaned) == cleaned);
    checkLocation(cleaned, *target);

    http::Match match = router().find(cleaned, "GET");
    if (match.handler == pageHandler || match.handler == wsHandler) {
        const std::string &var = match.vars.at("path");
        bool live = cleaned.starts_with("/ws/") && cleaned.size() > 4;
        require(!var.empty() && (match.handler == wsHandler) == live);
        require(cleaned == (live ? "/ws/" : "/") + var);
        checkResolved(match);
    }
    return 0;
}
