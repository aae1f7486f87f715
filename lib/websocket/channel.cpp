/*
 * Strips the Server field from a response head, closes the socket, and passes the turn between the
 * two writers. A frame that sendNow sends only in part claims writer_, and endTurn releases it and
 * wakes the waiter, if there is one.
 */
#include "websocket/channel.hpp"

#include "http/ascii_case.hpp"

#include <cerrno>
#include <sys/socket.h>

namespace websocket {

std::string withoutServerField(std::string head) {
    constexpr std::string_view name = "\r\nserver:";
    // The name starts with the line break, so it matches only at the start of a line, and the
    // erase stops before the next break, which then ends the preceding line.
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
    socket_.shutdown(boost::asio::socket_base::shutdown_both, ignored);
    socket_.close(ignored);
}

boost::system::error_code Channel::sendNow(boost::asio::const_buffer frame, std::size_t &sent) {
    // Success doesn't mean the frame went out: the caller must compare sent with its size.
    if (writer_ != Writer::none)
        return {};
    const ssize_t n = ::send(socket_.native_handle(), static_cast<const char *>(frame.data()) + sent,
                             frame.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR
                   ? boost::system::error_code()
                   : boost::system::error_code(errno, boost::system::system_category());
    sent += static_cast<std::size_t>(n);
    // A frame begun is ours until its end: nothing of the library's may come between its bytes.
    if (sent > 0 && sent < frame.size())
        writer_ = Writer::own;
    return {};
}

void Channel::endTurn() {
    writer_ = Writer::none;
    // Moving empties waiting_ first, so the resumed writer can wait again.
    if (waiting_)
        boost::asio::post(socket_.get_executor(), [waiter = std::move(waiting_)] { waiter->resume(); });
}

} // namespace websocket
