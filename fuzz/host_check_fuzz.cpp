// The Host check on any value and machine name: a missing Host is malformed from HTTP/1.1 on and a repeated
// one always, and a page the check lets a browser load on port 8080 can open its live channel, whose
// address is fixed at 127.0.0.1:8080 and so is reached with the page's origin (addresses of other
// interfaces aside, as they depend on the machine).
#include "http/host_check.hpp"
#include "support.hpp"
#include "websocket/origin.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace {

namespace bhttp = boost::beast::http;
using fuzz::require;

// Whether the origin check's answer for this host depends on the machine's interfaces.
bool isOtherAddress(std::string_view host) {
    std::string_view name = host.substr(0, host.rfind(':'));
    if (name.starts_with('[') && name.ends_with(']'))
        name = name.substr(1, name.size() - 2);
    boost::system::error_code ec;
    boost::asio::ip::address address = boost::asio::ip::make_address(std::string(name), ec);
    return !ec && !address.is_loopback();
}

// What a browser sends for the address http://HOST/ when it parses: the authority alone, no user, no path,
// and no escape (a browser decodes them in a host before it sends it).
bool browserSends(std::string_view host) {
    if (host.find('%') != std::string_view::npos)
        return false;
    const std::string address = "http://" + std::string(host);
    auto url = boost::urls::parse_uri(address);
    return url && url->encoded_host_and_port() == host && !url->has_userinfo() && url->encoded_path().empty();
}

void checkLiveChannel(const std::string &host) {
    if (!browserSends(host) || isOtherAddress(host))
        return;
    http::Message upgrade{bhttp::verb::get, "/ws/notes.md", 11};
    upgrade.set(bhttp::field::host, "127.0.0.1:8080");
    upgrade.set(bhttp::field::origin, "http://" + host);
    require(websocket::originAllowed(upgrade));
}

} // namespace

// The first byte picks the version and whether ":8080" ends each Host; the first line after it is the
// machine's name, each later line a Host field.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const unsigned version = data[0] & 1 ? 11 : 10;
    const bool onServerPort = data[0] & 2;
    std::string machine;
    std::vector<std::string> hosts;
    bool first = true;
    fuzz::forEachLine({reinterpret_cast<const char *>(data + 1), size - 1}, [&](std::string_view line) {
        if (first)
            machine = line;
        else
            hosts.push_back(std::string(line) + (onServerPort ? ":8080" : ""));
        first = false;
    });
    http::Message m{bhttp::verb::get, "/", version};
    for (const std::string &host : hosts)
        m.insert(bhttp::field::host, host);

    const boost::system::error_code verdict = http::checkHost(m, machine);
    if (hosts.size() > 1 || (hosts.empty() && version == 11))
        require(verdict == http::Errc::hostMalformed);
    if (hosts.empty() && version == 10)
        require(!verdict);
    if (hosts.size() == 1 && onServerPort && !http::checkHost(m, http::machineName()))
        checkLiveChannel(hosts.front());
    return 0;
}
