#include "websocket/origin.hpp"

#include "http/ascii_case.hpp"

#include <boost/url/parse.hpp>

namespace websocket {

bool sameOrigin(const http::Message &m) {
    auto origin = m.find(boost::beast::http::field::origin);
    if (origin == m.end())
        return true;
    auto url = boost::urls::parse_uri(origin->value());
    if (!url)
        return false;
    // The parser takes whatever follows the port ("8080.evil.example", "8080%2f") for a relative path.
    std::string_view path = url->encoded_path();
    if (!path.empty() && !path.starts_with('/'))
        return false;
    return http::equalsIgnoringCase(url->encoded_host_and_port(), m[boost::beast::http::field::host]);
}

} // namespace websocket
