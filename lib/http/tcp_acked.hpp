// How far a peer has read: the bytes it has acknowledged on a TCP socket. Apart from the Asio code, whose
// headers bring the C library's older struct tcp_info, which lacks the count.
#pragma once

#include <cstdint>

namespace http {

// Every byte the peer has acknowledged, that is taken into its receive buffer; it stops growing when the
// peer stops reading and its buffer is full. 0 when the system can't tell.
std::uint64_t bytesAcknowledged(int socket);

} // namespace http
