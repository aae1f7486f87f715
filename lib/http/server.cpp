#include "http/server.hpp"

#include "console/console.hpp"
#include "http/connection.hpp"
#include "http/listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <sys/resource.h>
#include <thread>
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

// Runs the context's handlers until it is stopped. An exception that escapes a handler outside any
// coroutine's reach costs the operation it belonged to, never the process.
void runHandlers(boost::asio::io_context &context) {
    while (true) {
        try {
            context.run();
            return;
        } catch (const std::exception &e) {
            console::log({"http: handler failed:", e.what()});
        } catch (...) {
            console::log({"http: handler failed with an unknown exception"});
        }
    }
}

// Accepts until the listener fails; the failure's text goes to `failure`.
boost::asio::awaitable<void> acceptConnections(tcp::acceptor acceptor, const Router *router,
                                               std::string *failure) {
    boost::asio::steady_timer pause(acceptor.get_executor());
    while (true) {
        boost::asio::any_io_executor strand = boost::asio::make_strand(acceptor.get_executor());
        auto [ec, socket] =
            co_await acceptor.async_accept(strand, boost::asio::as_tuple(boost::asio::use_awaitable));
        if (!ec) {
            boost::asio::co_spawn(strand, serveConnection(std::move(socket), router), endConnection);
        } else if (outOfResources(ec)) {
            pause.expires_after(std::chrono::milliseconds(50));
            co_await pause.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        } else if (!connectionFailed(ec)) {
            error_code ignored;
            std::string port = std::to_string(acceptor.local_endpoint(ignored).port());
            *failure = "accept tcp :" + port + ": accept4: " + reason(ec);
            co_return;
        }
    }
}

} // namespace

std::string listenAndServe(std::uint16_t port, const Router &router) {
    raiseDescriptorLimit();
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    boost::asio::io_context context(static_cast<int>(threads));
    tcp::acceptor acceptor(context);
    if (std::string failure = openListener(acceptor, port); !failure.empty())
        return failure;

    std::string failure;
    boost::asio::co_spawn(context, acceptConnections(std::move(acceptor), &router, &failure),
                          [&context, &failure, port](std::exception_ptr escaped) {
                              if (escaped)
                                  failure =
                                      "accept tcp :" + std::to_string(port) + ": stopped by an exception";
                              context.stop();
                          });
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; ++i)
        pool.emplace_back(runHandlers, std::ref(context));
    runHandlers(context);
    for (std::thread &t : pool)
        t.join();
    return failure;
}

} // namespace http
