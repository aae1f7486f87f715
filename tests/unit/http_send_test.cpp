// Writing answers and waiting for the next request over a loopback connection: what went out, and why a
// send or a wait ended early.
#include "http/idle_connections.hpp"
#include "http/socket_send.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// Both ends of a loopback connection: the server's as the HTTP layer holds it, with its stall watch.
struct Loopback {
    asio::io_context context;
    tcp::acceptor acceptor{context, {asio::ip::make_address("127.0.0.1"), 0}};
    tcp::socket client{context};
    boost::beast::tcp_stream server{accept()};
    http::StallWatch watch{server.socket()};

    tcp::socket accept() {
        client.connect(acceptor.local_endpoint());
        return acceptor.accept();
    }

    // Starts `task`; its result is set once it has ended.
    std::shared_ptr<std::optional<error_code>> start(asio::awaitable<error_code> task) {
        auto result = std::make_shared<std::optional<error_code>>();
        asio::co_spawn(context, std::move(task),
                       [result](std::exception_ptr, error_code ec) { *result = ec; });
        return result;
    }
    // Runs the context until `result` is set (its clock would keep run() going while the watch lives).
    error_code await(const std::shared_ptr<std::optional<error_code>> &result) {
        while (!*result)
            context.run_one();
        return **result;
    }
    error_code finish(asio::awaitable<error_code> task) { return await(start(std::move(task))); }

    // What the client receives until the server's end is closed.
    std::string received() {
        error_code ignored;
        server.socket().close(ignored);
        std::string bytes;
        asio::read(client, asio::dynamic_buffer(bytes), ignored);
        return bytes;
    }
};

// A file holding `text`, closed when the test ends.
std::unique_ptr<std::FILE, int (*)(std::FILE *)> fileHolding(const std::string &text) {
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::tmpfile(), &std::fclose);
    std::fputs(text.c_str(), file.get());
    std::fflush(file.get());
    return file;
}

TEST(SendFileRange, SendsTheRangeAndTellsAFileThatEndsBeforeIt) {
    auto file = fileHolding("abcdef");
    const struct {
        std::uint64_t offset, length;
        error_code ended;
        std::string received;
    } cases[] = {
        {0, 6, {}, "abcdef"},
        {2, 3, {}, "cde"},
        {2, 10, asio::error::eof, "cdef"}, // truncated while it was sent
    };
    for (const auto &c : cases) {
        Loopback link;
        EXPECT_EQ(link.finish(
                      http::sendFileRange(link.server, link.watch, ::fileno(file.get()), c.offset, c.length)),
                  c.ended)
            << c.offset << "+" << c.length;
        EXPECT_EQ(link.received(), c.received) << c.offset << "+" << c.length;
    }
}

TEST(SendAll, SendsHeadAndBodyInOrder) {
    Loopback link;
    EXPECT_EQ(link.finish(http::sendAll(link.server, link.watch, "head\r\n\r\n", "body")), error_code());
    EXPECT_EQ(link.received(), "head\r\n\r\nbody");
}

TEST(SendAll, APeerThatLeftFailsWithTheSystemsReason) {
    Loopback link;
    link.client.set_option(asio::socket_base::linger(true, 0)); // leaves with a reset
    link.client.close();
    // More than the socket holds, so that a send meets the reset even if the first went out before it.
    const std::string body(8 << 20, 'x');
    error_code ec = link.finish(http::sendAll(link.server, link.watch, "head", body));
    EXPECT_EQ(ec.category(), boost::system::system_category()) << ec.message();
    EXPECT_TRUE(ec.value() == ECONNRESET || ec.value() == EPIPE) << ec.message();
}

TEST(SendAll, AConnectionClosedMeanwhileIsABadDescriptor) {
    auto file = fileHolding("abc");
    Loopback link;
    link.server.socket().close();
    EXPECT_EQ(link.finish(http::sendAll(link.server, link.watch, "head", "body")),
              asio::error::bad_descriptor);
    EXPECT_EQ(link.finish(http::sendFileRange(link.server, link.watch, ::fileno(file.get()), 0, 3)),
              asio::error::bad_descriptor);
}

TEST(WaitWhileIdle, ReadsTheNextRequestsFirstBytesOrTellsWhyNoneCame) {
    http::IdleConnections idle;
    {
        Loopback link;
        boost::beast::flat_buffer buffer;
        asio::write(link.client, asio::buffer(std::string("GET")));
        EXPECT_EQ(link.finish(http::waitWhileIdle(&idle, &link.server.socket(), &buffer)), error_code());
        EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), "GET");
    }
    {
        Loopback link;
        boost::beast::flat_buffer buffer;
        link.client.shutdown(tcp::socket::shutdown_send);
        EXPECT_EQ(link.finish(http::waitWhileIdle(&idle, &link.server.socket(), &buffer)), asio::error::eof);
    }
    EXPECT_FALSE(idle.takeFreed());
}

TEST(WaitWhileIdle, ClosedToMakeRoomItIsAbortedAndFreesItsDescriptor) {
    http::IdleConnections idle;
    Loopback link;
    boost::beast::flat_buffer buffer;
    auto result = link.start(http::waitWhileIdle(&idle, &link.server.socket(), &buffer));
    link.context.poll();
    ASSERT_FALSE(*result) << "the wait ended with nothing to end it";
    EXPECT_EQ(idle.closeOldest(2), 1u);
    EXPECT_EQ(link.await(result), asio::error::operation_aborted);
    EXPECT_FALSE(link.server.socket().is_open());
    EXPECT_TRUE(idle.takeFreed());
    EXPECT_FALSE(idle.takeFreed());
}

} // namespace
