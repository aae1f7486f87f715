#include "http/listener.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <string>

TEST(Listener, APortInUseFailsAtBindWithTheSystemsReason) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor first(io), second(io);
    ASSERT_TRUE(http::openListener(first, 0));
    std::uint16_t port = first.local_endpoint().port();
    auto opened = http::openListener(second, port);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().step, "bind");
    std::string want = "listen tcp :";
    want += std::to_string(port);
    want += ": bind: address already in use";
    EXPECT_EQ(http::listenerFailure("listen", port, opened.error()).message, want);
}

TEST(Listener, FailureTextNamesTheOperationPortAndStep) {
    http::ListenerError error{"accept4", make_error_code(boost::system::errc::too_many_files_open)};
    EXPECT_EQ(http::listenerFailure("accept", 8080, error).message,
              "accept tcp :8080: accept4: too many open files");
    EXPECT_EQ(http::listenerFailure("accept", 8080, {"accept4", {}}).message, "");
}
