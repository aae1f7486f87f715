#include "http/connection_handoff.hpp"
#include "http/error.hpp"
#include "http/listener.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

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

// Connections given while the context is busy with the ones before are started there too, each once, in
// the order given, on the context's own thread, as open sockets of that context.
TEST(ConnectionHandoff, StartsEveryConnectionGivenOnceInOrderOnItsContextsThread) {
    constexpr int count = 2000;
    boost::asio::io_context home(1);
    auto guard = boost::asio::make_work_guard(home);
    std::thread homeThread([&home] { home.run(); });
    std::vector<int> started;
    bool allOnHome = true, allOpen = true;
    http::ConnectionHandoff handoff(home.get_executor(), boost::asio::ip::tcp::v4(),
                                    [&](boost::asio::ip::tcp::socket socket, http::ConnectionHandoff &from) {
                                        allOnHome =
                                            allOnHome && std::this_thread::get_id() == homeThread.get_id();
                                        allOpen = allOpen && socket.is_open();
                                        started.push_back(socket.native_handle());
                                        if (started.size() % 100 == 0) // busy, while more are given
                                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                        from.ended();
                                    });
    std::vector<int> given;
    for (int i = 0; i < count; ++i) {
        const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(descriptor, 0);
        given.push_back(descriptor); // closed ones' numbers come back: compared by position
        handoff.give(descriptor);
    }
    guard.reset();
    homeThread.join();
    EXPECT_TRUE(allOnHome);
    EXPECT_TRUE(allOpen);
    EXPECT_EQ(started, given);
    EXPECT_TRUE(handoff.idle());
}
