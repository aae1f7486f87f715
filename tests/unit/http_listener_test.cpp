#include "http/connection_handoff.hpp"
#include "http/context_pool.hpp"
#include "http/error.hpp"
#include "http/listener.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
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

namespace {

// A pool of one connection context run on a thread of the test's; `onListener` runs on the listener's thread.
struct RunningPool {
    http::ContextPool pool{1};
    std::thread runner{[this] { pool.run(); }};

    ~RunningPool() {
        boost::asio::post(pool.listener(), [this] { pool.stop(); });
        runner.join();
    }

    template <class F> auto onListener(F f) {
        std::promise<decltype(f())> result;
        boost::asio::post(pool.listener(), [&] { result.set_value(f()); });
        return result.get_future().get();
    }

    std::size_t retiredRunning() {
        std::size_t running = 0;
        for (int i = 0; i < 1000 && (running = onListener([this] { return pool.joinRetired(); })) > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return running;
    }
};

std::size_t threadCount() {
    auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
}

std::thread::id threadOf(boost::asio::io_context::executor_type executor) {
    std::promise<std::thread::id> id;
    boost::asio::post(executor, [&] { id.set_value(std::this_thread::get_id()); });
    return id.get_future().get();
}

} // namespace

// A replaced context keeps running what was posted to it or waits on it until that is done, on its own
// thread, and only then ends with that thread; the fresh context runs meanwhile on another thread.
TEST(ContextPool, AReplacedContextFinishesWhatItHoldsThenEndsWithItsThread) {
    RunningPool running;
    auto old = running.onListener([&] { return running.pool.connectionExecutors().front(); });
    const std::thread::id oldThread = threadOf(old);

    std::atomic<bool> timerRan = false, postedRan = false;
    std::thread::id timerThread;
    // Owned by its handler, so that it goes before its context.
    auto pending = std::make_shared<boost::asio::steady_timer>(old, std::chrono::milliseconds(200));
    pending->async_wait([&, pending](boost::system::error_code ec) {
        timerThread = std::this_thread::get_id();
        timerRan = !ec;
    });
    pending.reset();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    boost::asio::post(old, [released] { released.wait(); }); // busy while it is replaced
    boost::asio::post(old, [&] { postedRan = true; });

    auto fresh = running.onListener([&] { return running.pool.renew(0); });
    EXPECT_NE(threadOf(fresh), oldThread) << "the fresh context waited for the old one";
    EXPECT_EQ(running.onListener([&] { return running.pool.connectionExecutors().front(); }), fresh);
    EXPECT_EQ(running.onListener([&] { return running.pool.joinRetired(); }), 1u);
    release.set_value();

    EXPECT_EQ(running.retiredRunning(), 0u);
    EXPECT_TRUE(postedRan);
    EXPECT_TRUE(timerRan) << "the pending wait was cut short";
    EXPECT_EQ(timerThread, oldThread);
}

// Replacing a context again and again leaves one thread per context, and stop() ends run() even while a
// replaced context still holds a wait that would keep it for an hour.
TEST(ContextPool, StopEndsReplacedContextsThatStillHoldWork) {
    auto pool = std::make_unique<RunningPool>();
    threadOf(pool->onListener([&] { return pool->pool.connectionExecutors().front(); }));
    const std::size_t threads = threadCount();
    for (int i = 0; i < 20; ++i)
        threadOf(pool->onListener([&] { return pool->pool.renew(0); }));
    EXPECT_EQ(pool->retiredRunning(), 0u);
    EXPECT_EQ(threadCount(), threads);

    auto stuck = pool->onListener([&] { return pool->pool.connectionExecutors().front(); });
    auto hour = std::make_shared<boost::asio::steady_timer>(stuck, std::chrono::hours(1));
    hour->async_wait([hour](boost::system::error_code) {});
    hour.reset();
    pool->onListener([&] { return pool->pool.renew(0); });
    EXPECT_EQ(pool->onListener([&] { return pool->pool.joinRetired(); }), 1u);
    pool.reset(); // hangs if the stuck context is not stopped
}

// Connections given after the home changed start on the new home; the handoff knows when all have ended and
// the most that were open at once since it last changed.
TEST(ConnectionHandoff, StartsOnTheNewHomeAndCountsWhatIsOpen) {
    boost::asio::io_context first(1), second(1);
    std::vector<std::pair<boost::asio::ip::tcp::socket, http::ConnectionHandoff *>> started;
    http::ConnectionHandoff handoff(first.get_executor(), boost::asio::ip::tcp::v4(),
                                    [&](boost::asio::ip::tcp::socket socket, http::ConnectionHandoff &from) {
                                        started.emplace_back(std::move(socket), &from);
                                    });
    auto give = [&] { handoff.give(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)); };
    give();
    give();
    give();
    first.run();
    ASSERT_EQ(started.size(), 3u);
    EXPECT_FALSE(handoff.idle());
    EXPECT_EQ(handoff.peakSinceRehome(), 3u);
    for (auto &[socket, from] : started)
        from->ended();
    EXPECT_TRUE(handoff.idle());
    EXPECT_EQ(handoff.peakSinceRehome(), 3u);

    handoff.rehome(second.get_executor());
    EXPECT_EQ(handoff.peakSinceRehome(), 0u);
    give();
    first.restart();
    EXPECT_EQ(first.run(), 0u) << "given to the old home";
    second.run();
    ASSERT_EQ(started.size(), 4u);
    EXPECT_EQ(
        &started.back().first.get_executor().target<boost::asio::io_context::executor_type>()->context(),
        &second);
    EXPECT_EQ(handoff.peakSinceRehome(), 1u);
}
