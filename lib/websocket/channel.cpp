#include "websocket/channel.hpp"

#include "http/ascii_case.hpp"

namespace websocket {

std::string withoutServerField(std::string head) {
    constexpr std::string_view name = "\r\nserver:";
    for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        if (!http::equalsIgnoringCase(std::string_view(head).substr(at, name.size()), name))
            continue;
        std::size_t end = head.find("\r\n", at + 2);
        if (end == std::string::npos)
            break;
        head.erase(at, end - at);
        break;
    }
    return head;
}

void Channel::close() {
    boost::system::error_code ignored;
    stream_.socket().shutdown(boost::asio::socket_base::shutdown_both, ignored);
    stream_.socket().close(ignored);
}

} // namespace websocket
