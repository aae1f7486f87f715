/*
 * Reads one counter from the kernel's TCP_INFO.
 */
#include "http/tcp_acked.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace http {

std::uint64_t bytesAcknowledged(int socket) {
    // Zeroed, as an older kernel may fill in less of it.
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return 0;
    return info.tcpi_bytes_acked;
}

} // namespace http
