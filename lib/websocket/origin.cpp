#include "websocket/origin.hpp"

#include "websocket/token_list.hpp"

#include <boost/url/parse.hpp>

namespace websocket {

bool sameOrigin(const http::Message &m) {
    auto origin = m.find(boost::beast::http::field::origin);
    if (origin == m.end())
        return true;
    auto url = boost::urls::parse_uri(origin->value());
    if (!url)
        return false;
    return equalsIgnoringCase(url->encoded_host_and_port(), m[boost::beast::http::field::host]);
}

} // namespace websocket
