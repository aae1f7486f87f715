#include "http/error.hpp"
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
    EXPECT_EQ(http::listenerFailure(port, opened.error()).message, want);
}

TEST(Listener, FailureTextNamesTheOperationPortAndStep) {
    struct Case {
        http::ListenerError error;
        std::string text;
    };
    const Case cases[] = {
        {{"accept", "accept4", make_error_code(boost::system::errc::too_many_files_open)},
         "accept tcp :8080: accept4: too many open files"},
        {{"accept", "", http::Errc::stoppedByException}, "accept tcp :8080: stopped by an exception"},
        {{"accept", "accept4", {}}, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(http::listenerFailure(8080, c.error).message, c.text);
}
