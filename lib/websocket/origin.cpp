#include "websocket/origin.hpp"

#include "http/ascii_case.hpp"
#include "http/host_check.hpp"

#include <boost/url/parse.hpp>

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <optional>

namespace websocket {
namespace {

// The port the server listens on: a page it gave out carries it in its origin.
constexpr std::string_view serverPort = "8080";

// Whether one of this machine's network interfaces has the address (of family AF_INET or AF_INET6, its
// bytes as in_addr or in6_addr hold them). Looked up each time: addresses come and go.
bool interfaceHas(int family, const void *address, std::size_t size) {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs *i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != family)
            continue;
        const void *bytes =
            family == AF_INET
                ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr)
                : &reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr)->sin6_addr;
        found = std::memcmp(bytes, address, size) == 0;
    }
    freeifaddrs(list);
    return found;
}

bool namesThisMachine(const boost::urls::url_view &url) {
    using boost::urls::host_type;
    switch (url.host_type()) {
    case host_type::ipv4: {
        const auto bytes = url.host_ipv4_address().to_bytes();
        return bytes[0] == 127 || interfaceHas(AF_INET, bytes.data(), bytes.size());
    }
    case host_type::ipv6: {
        const auto bytes = url.host_ipv6_address().to_bytes();
        return url.host_ipv6_address().is_loopback() || interfaceHas(AF_INET6, bytes.data(), bytes.size());
    }
    case host_type::name:
        break;
    default:
        return false;
    }
    const std::string_view name = url.encoded_host();
    if (name.find('%') != std::string_view::npos)
        return false; // no browser escapes a host name in an origin
    constexpr std::string_view below = ".localhost";
    if (http::equalsIgnoringCase(name, "localhost") ||
        (name.size() > below.size() && http::endsWithIgnoringCase(name, below)))
        return true;
    const std::string_view machine = http::machineName();
    constexpr std::string_view local = ".local";
    return !machine.empty() && (http::equalsIgnoringCase(name, machine) ||
                                (name.size() == machine.size() + local.size() &&
                                 http::equalsIgnoringCase(name.substr(0, machine.size()), machine) &&
                                 http::endsWithIgnoringCase(name, local)));
}

// The first Origin as a URL; nullopt when there is none, a URL that isn't one when it doesn't parse.
std::optional<boost::system::result<boost::urls::url_view>> origin(const http::Message &m) {
    auto field = m.find(boost::beast::http::field::origin);
    if (field == m.end())
        return std::nullopt;
    auto url = boost::urls::parse_uri(field->value());
    // The parser takes whatever follows the port ("8080.evil.example", "8080%2f") for a relative path.
    if (url && !url->encoded_path().empty() && !url->encoded_path().starts_with('/'))
        return boost::system::result<boost::urls::url_view>(
            make_error_code(boost::system::errc::invalid_argument));
    return url;
}

} // namespace

bool originAllowed(const http::Message &m) {
    auto url = origin(m);
    if (!url)
        return true;
    if (!*url)
        return false;
    const boost::urls::url_view &u = **url;
    if (http::equalsIgnoringCase(u.encoded_host_and_port(), m[boost::beast::http::field::host]))
        return true;
    return http::equalsIgnoringCase(u.scheme(), "http") && u.has_port() && u.port() == serverPort &&
           namesThisMachine(u);
}

} // namespace websocket
