#include "http/server.hpp"

#include "console/console.hpp"
#include "http/accept_descriptor.hpp"
#include "http/connection.hpp"
#include "http/connection_handoff.hpp"
#include "http/context_pool.hpp"
#include "http/descriptor_budget.hpp"
#include "http/error.hpp"
#include "http/idle_connections.hpp"
#include "http/limits.hpp"
#include "http/listener.hpp"
#include "http/memory_return.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <vector>

namespace http {
namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;

// Thousands of connections need as many descriptors as the hard limit allows.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Out of descriptors or memory: the next accept can only succeed once some connection has ended.
bool outOfResources(const error_code &ec) {
    return ec == boost::asio::error::no_descriptors || ec == boost::asio::error::no_buffer_space ||
           ec == boost::asio::error::no_memory || ec == error_code(ENFILE, boost::system::system_category());
}

// Failures of one pending connection, not of the listener (see accept(2)).
bool connectionFailed(const error_code &ec) {
    static constexpr int transient[] = {ECONNABORTED, EPROTO,     ENETDOWN,    ENOPROTOOPT, EHOSTDOWN, ENONET,
                                        EHOSTUNREACH, EOPNOTSUPP, ENETUNREACH, EINTR,       EAGAIN,    EPERM};
    return ec.category() == boost::system::system_category() &&
           std::find(std::begin(transient), std::end(transient), ec.value()) != std::end(transient);
}

void endConnection(std::exception_ptr escaped) {
    if (!escaped)
        return;
    try {
        std::rethrow_exception(escaped);
    } catch (const std::exception &e) {
        console::log({"http: connection ended:", e.what()});
    } catch (...) {
        console::log({"http: connection ended by an unknown exception"});
    }
}

// Called on the connection's own thread, so that its coroutine's memory comes from that thread's heap.
void startConnection(tcp::socket socket, ConnectionHandoff *from, const Router *router, IdleConnections *idle,
                     DescriptorBudget *budget) {
    boost::asio::any_io_executor home = socket.get_executor();
    boost::asio::co_spawn(home, serveConnection(std::move(socket), router, idle),
                          [from, budget](std::exception_ptr escaped) {
                              budget->closed();
                              endConnection(escaped);
                              from->ended();
                          });
}

Handoffs handoffsTo(ContextPool &pool, tcp protocol, const Router *router, IdleConnections *idle,
                    DescriptorBudget *budget) {
    Handoffs handoffs;
    for (auto home : pool.connectionExecutors())
        handoffs.push_back(std::make_unique<ConnectionHandoff>(
            home, protocol, [router, idle, budget](tcp::socket socket, ConnectionHandoff &from) {
                startConnection(std::move(socket), &from, router, idle, budget);
            }));
    return handoffs;
}

// Waits for a while before the next try to accept: for a connection to end, or a failure to pass.
boost::asio::awaitable<void> pause(boost::asio::steady_timer &timer) {
    timer.expires_after(std::chrono::milliseconds(50));
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

bool connectionWaiting(tcp::acceptor &acceptor) {
    pollfd listener{acceptor.native_handle(), POLLIN, 0};
    return ::poll(&listener, 1, 0) > 0;
}

// Out of room with a connection waiting to be taken: closes idle ones, oldest first, and waits for them to
// be closed; else waits for some connection to end.
boost::asio::awaitable<void> makeRoom(tcp::acceptor &acceptor, IdleConnections &idle,
                                      boost::asio::steady_timer &timer) {
    if (connectionWaiting(acceptor) && idle.closeOldest(limits::idleBatch) > 0) {
        timer.expires_after(std::chrono::milliseconds(1));
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        co_return;
    }
    co_await pause(timer);
}

// Accepts until the listener fails, which goes to `failure`, handing connections to the contexts in turn.
// Connections wait in the backlog while taking them would leave too few descriptors for the files their
// requests open, and idle ones give way to them.
boost::asio::awaitable<void> acceptConnections(tcp::acceptor acceptor, Handoffs *handoffs,
                                               DescriptorBudget *budget, IdleConnections *idle,
                                               ListenerError *failure) {
    boost::asio::steady_timer timer(acceptor.get_executor());
    std::size_t next = 0;
    while (true) {
        if (!idle->takeFreed() && !budget->roomForConnection()) {
            co_await makeRoom(acceptor, *idle, timer);
            continue;
        }
        auto [ec, descriptor] = co_await acceptDescriptor(&acceptor);
        if (!ec) {
            // Each answer leaves at once, not after the peer's acknowledgement of the one before.
            const int noDelay = 1;
            ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
            budget->opened();
            (*handoffs)[next]->give(descriptor);
            next = (next + 1) % handoffs->size();
        } else if (outOfResources(ec)) {
            co_await makeRoom(acceptor, *idle, timer);
        } else if (!connectionFailed(ec)) {
            *failure = {"accept", "accept4", ec};
            co_return;
        }
    }
}

} // namespace

boost::system::result<void, ListenerError> listenAndServe(std::uint16_t port, const Router &router) {
    raiseDescriptorLimit();
    // Before the pool: connections still waiting leave its list when the pool's end destroys them.
    IdleConnections idle;
    ContextPool pool(allowedCores());
    tcp::acceptor acceptor(pool.listener());
    if (auto opened = openListener(acceptor, port); !opened)
        return opened;
    DescriptorBudget budget;
    error_code ignored;
    const tcp protocol = acceptor.local_endpoint(ignored).protocol();
    // After the pool: the connections not yet started are closed before their contexts end.
    Handoffs handoffs = handoffsTo(pool, protocol, &router, &idle, &budget);

    ListenerError failure;
    boost::asio::co_spawn(pool.listener(),
                          acceptConnections(std::move(acceptor), &handoffs, &budget, &idle, &failure),
                          [&pool, &failure](std::exception_ptr escaped) {
                              if (escaped)
                                  failure = {"accept", "", Errc::stoppedByException};
                              pool.stop();
                          });
    boost::asio::co_spawn(pool.listener(), returnMemory(&budget, &pool, &handoffs),
                          [](std::exception_ptr escaped) {
                              if (escaped)
                                  console::log({"http: returning memory stopped by an exception"});
                          });
    pool.run();
    return failure;
}

} // namespace http
