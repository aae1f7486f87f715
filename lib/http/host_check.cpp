/*
 * Decides from the Host field whether a request may go on. checkHost first settles how many Host
 * fields there are, then takes the port off the value and accepts what is left if it is an address
 * or a local name. The machine's name is passed in, so the check itself makes no system call.
 */
#include "http/host_check.hpp"

#include "http/ascii_case.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <unistd.h>

namespace http {
namespace {

bool isDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host without its port ("[::1]" keeps its brackets), or nullopt when what follows it isn't one.
std::optional<std::string_view> withoutPort(std::string_view host) {
    // With no "]", find gives npos and adding 1 wraps to 0. In "[::1]:80" `end` is 5, the colon
    // after the bracket; searching for the last colon would cut "[::1]" itself.
    std::size_t end = host.starts_with('[') ? host.find(']') + 1 : host.rfind(':');
    if (end == 0) // "[" with no "]"
        return std::nullopt;
    if (end == std::string_view::npos || end == host.size())
        return host;
    if (host[end] != ':' || !isDigits(host.substr(end + 1)))
        return std::nullopt;
    return host.substr(0, end);
}

bool isAddress(std::string_view name) {
    boost::system::error_code ec;
    if (name.starts_with('[') && name.ends_with(']')) {
        boost::asio::ip::make_address_v6(std::string(name.substr(1, name.size() - 2)), ec);
        return !ec;
    }
    boost::asio::ip::make_address_v4(std::string(name), ec);
    return !ec;
}

bool isLocalName(std::string_view name, std::string_view machine) {
    if (equalsIgnoringCase(name, "localhost"))
        return true;
    if (name.size() > std::string_view(".localhost").size() && endsWithIgnoringCase(name, ".localhost"))
        return true;
    // Without this, an empty machine name would let ".local" through below.
    if (machine.empty())
        return false;
    if (equalsIgnoringCase(name, machine))
        return true;
    // The exact length leaves no room for anything between or before the parts: for "box" only the
    // nine characters of "box.local" fit.
    return name.size() == machine.size() + std::string_view(".local").size() &&
           equalsIgnoringCase(name.substr(0, machine.size()), machine) &&
           endsWithIgnoringCase(name, ".local");
}

} // namespace

boost::system::error_code checkHost(const Message &m, std::string_view machine) {
    auto [first, last] = m.equal_range(boost::beast::http::field::host);
    if (first == last)
        return m.version() >= 11 ? Errc::hostMalformed : boost::system::error_code();
    if (std::next(first) != last)
        return Errc::hostMalformed;
    std::optional<std::string_view> name = withoutPort(first->value());
    if (!name || name->empty() || !(isAddress(*name) || isLocalName(*name, machine)))
        return Errc::hostNotAllowed;
    return {};
}

std::string_view machineName() {
    static const std::string name = [] {
        char buf[HOST_NAME_MAX + 1] = {};
        // The last byte is withheld and stays zero, so a truncated name still ends.
        if (::gethostname(buf, sizeof buf - 1) != 0)
            return std::string();
        return std::string(buf);
    }();
    return name;
}

} // namespace http
