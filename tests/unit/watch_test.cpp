/*
 * Checks file watching from its text form up to many sessions on real files. The lower tests call
 * quoting and a bare session queue directly; the others make watchers in a fresh temporary folder,
 * change files and read the notices that follow. A notice is an event or an error, and an empty
 * one means that the stream has ended. In the fixture, coroutines move on only while a test runs
 * its context, so a test sets up the watch, makes the change and then receives. Several tests also
 * count the watches in /proc, to show that closing the last user of a watch removes it.
 */
#include "console/error_text.hpp"
#include "watch/event.hpp"
#include "watch/instance.hpp"
#include "watch/session.hpp"
#include "watch/watcher.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using watch::Event;
using watch::Notice;
using watch::Watcher;

// ---- the text form ----

struct QuoteCase {
    // The raw bytes that go in; they need not be valid UTF-8.
    std::string in;
    std::string out;
};

class Quote : public testing::TestWithParam<QuoteCase> {};

TEST_P(Quote, WritesTheDoubleQuotedForm) {
    EXPECT_EQ(watch::quote(GetParam().in), GetParam().out);
}

// The expected texts are raw literals, so a backslash there is a real character of the output. The
// case that starts with a zero byte needs the s suffix: as a plain literal it would end at once
// and test the empty string. Invalid bytes are escaped singly and reading goes on after them, so
// E2 82 followed by "z" gives two escapes and then a plain z.
INSTANTIATE_TEST_SUITE_P(
    Table, Quote,
    testing::Values(QuoteCase{"", R"("")"}, QuoteCase{"notes.md", R"("notes.md")"},
                    QuoteCase{"a b/c", R"("a b/c")"}, QuoteCase{"say \"hi\"\\", R"("say \"hi\"\\")"},
                    QuoteCase{"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
                    QuoteCase{"\0\x01\x1b\x1f"s, R"("\x00\x01\x1b\x1f")"}, QuoteCase{"\x7f", R"("\x7f")"},
                    // C1 controls, no-break and other non-ASCII spaces, format characters, separators.
                    QuoteCase{"\u0080\u009f", R"("\u0080\u009f")"},
                    QuoteCase{"\u00a0\u3000", R"("\u00a0\u3000")"},
                    QuoteCase{"\u00ad\u200b\ufeff", R"("\u00ad\u200b\ufeff")"},
                    QuoteCase{"\u2028\u2029", R"("\u2028\u2029")"},
                    // Private use, unassigned and non-characters; beyond the first 65,536 code points as \U.
                    QuoteCase{"\ue000\u0378", R"("\ue000\u0378")"},
                    QuoteCase{"\U000f0000\U000e0001\U0010ffff", R"("\U000f0000\U000e0001\U0010ffff")"},
                    // Letters, marks, numbers, punctuation and symbols stay as they are, in every plane.
                    QuoteCase{"caf\u00e9 \u65e5\u672c \u0301\u00bd\u00bf\u20ac \U0001f600 \ufffd",
                              "\"caf\u00e9 \u65e5\u672c \u0301\u00bd\u00bf\u20ac \U0001f600 \ufffd\""},
                    // Bytes that are not part of valid UTF-8, one escape each.
                    QuoteCase{"\xff", R"("\xff")"}, QuoteCase{"a\x80z", R"("a\x80z")"},
                    QuoteCase{"\xc0\xaf", R"("\xc0\xaf")"},                 // overlong "/"
                    QuoteCase{"\xed\xa0\x80", R"("\xed\xa0\x80")"},         // a surrogate
                    QuoteCase{"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"}, // beyond U+10FFFF
                    QuoteCase{"\xe2\x82z", R"("\xe2\x82z")"},               // cut short
                    QuoteCase{"\xe2\x82", R"("\xe2\x82")"}, QuoteCase{"\xc3\xa9\xc3", "\"\u00e9\\xc3\""}));

TEST(ToText, NamesTheOperationsInTheirFixedOrder) {
    using namespace watch;
    EXPECT_EQ(toText({"notes.md", Write}), R"("notes.md": WRITE)");
    // The flags are combined in the other order here, and the text doesn't follow it.
    EXPECT_EQ(toText({"d/x", Chmod | Create}), R"("d/x": CREATE|CHMOD)");
    EXPECT_EQ(toText({"a", Chmod | Rename | Write | Remove | Create}),
              R"("a": CREATE|REMOVE|WRITE|RENAME|CHMOD)");
    // No operation leaves nothing after the colon and space, and the path is quoted by the same
    // rules as above.
    EXPECT_EQ(toText({"a\nb", 0}), R"("a\nb": )");
}

// Prints the text of creating the first watcher with no descriptor left, and exits 0 if creation failed.
[[noreturn]] void createWithNoDescriptorLeft() {
    // The hard limit is zero as well, so the process can't raise it again; this is only for a
    // process about to exit. Descriptors already open keep working, which is how the message still
    // reaches stderr.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_NOFILE, &none);
    boost::asio::io_context ctx;
    const auto created = Watcher::create(ctx.get_executor());
    if (created)
        std::_Exit(1);
    std::fprintf(stderr, "%s\n", console::errorText(created.error()).c_str());
    // Leaves at once, without running destructors or exit handlers in a process that can open
    // nothing.
    std::_Exit(0);
}

// In a fresh process, where the process-wide instance doesn't exist yet.
TEST(CreateFailure, GivesTheSystemsMessage) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "with no descriptor left, the sanitizer runtime can't check the objects it reads";
#endif
    // This style runs the test binary anew for the death test instead of just forking, so the
    // child doesn't inherit an instance that an earlier test created.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is anchored at both ends, so any other output on stderr fails the test too.
    EXPECT_EXIT(createWithNoDescriptorLeft(), testing::ExitedWithCode(0), "^too many open files\n$");
}

// ---- one session's bounded queue ----

TEST(SessionQueue, DropsBeyondCapacityWithOneOverflowErrorThenRecovers) {
    boost::asio::io_context ctx;
    watch::Doorbell doorbell(ctx.get_executor(), 1);
    watch::Session session(doorbell);
    // The newest events are the ones lost. With a capacity of 100, say, "0" to "99" come out in
    // order, "100" to "109" are dropped, and the ten losses give one error after the events that
    // were kept.
    for (std::size_t i = 0; i < watch::Session::capacity + 10; ++i)
        session.deliver(Event{std::to_string(i), watch::Write});
    for (std::size_t i = 0; i < watch::Session::capacity; ++i)
        ASSERT_EQ(std::get<Event>(*session.take()).path, std::to_string(i));
    EXPECT_EQ(std::get<watch::Error>(*session.take()).text, watch::sessionOverflowText);
    EXPECT_FALSE(session.take());

    // Taking the events and the error has made room, so the session accepts events again.
    session.deliver(Event{"later", watch::Write});
    EXPECT_EQ(std::get<Event>(*session.take()).path, "later");
    session.close();
    // Delivering to a closed session does nothing, and no error is queued for it either.
    session.deliver(Event{"closed", watch::Write});
    EXPECT_FALSE(session.take());
}

// ---- the watcher on real files ----

void append(const fs::path &p, const std::string &text) {
    // The stream closes at the end of the statement, so a short text reaches the file as one write
    // before the function returns. The file is created when missing and isn't truncated, which
    // would be a change of its own.
    std::ofstream(p, std::ios::app) << text;
}
void touch(const fs::path &p) {
    // Braces are needed: with parentheses this would declare a variable named p. Opening creates
    // an empty file and empties one that already has content.
    std::ofstream{p};
}

// Each test runs in a fresh temporary folder as the working directory, so relative path forms can be used.
class WatcherTest : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "watch_test.XXXXXX").string();
        ASSERT_TRUE(mkdtemp(tmpl.data()));
        dir_ = tmpl;
        // Must be taken before the change of directory, since TearDown() goes back there before it
        // removes the folder.
        home_ = fs::current_path();
        fs::current_path(dir_);
        append("a", "first\n");
        fs::create_directory("d");
        append("d/e", "entry\n");
    }
    void TearDown() override {
        fs::current_path(home_);
        fs::remove_all(dir_);
    }

    // Gives null after recording the failure, and that failure alone doesn't stop the test.
    std::shared_ptr<Watcher> create() {
        auto created = Watcher::create(ctx_.get_executor());
        if (!created) {
            ADD_FAILURE() << created.error().message();
            return nullptr;
        }
        return *created;
    }

    std::shared_ptr<Watcher> watching(const std::string &path) {
        auto w = create();
        // An error code that counts as false means that the path is being watched.
        const auto ec = w->add(path);
        EXPECT_FALSE(ec) << path << ": " << console::errorText(ec);
        return w;
    }

    // The next notice, waiting a bounded time; nullopt when the stream has ended.
    std::optional<Notice> receive(const std::shared_ptr<Watcher> &w) {
        // The outer optional is empty until the coroutine has completed, the inner one when it
        // completed because the stream ended. The completion handler shares ownership, so the
        // place it writes to exists whenever it runs.
        auto got = std::make_shared<std::optional<std::optional<Notice>>>();
        boost::asio::co_spawn(ctx_, watch::next(w),
                              [got](std::exception_ptr, std::optional<Notice> n) { *got = std::move(n); });
        // A context that ran out of work stays stopped, and without this a second receive would
        // return at once with nothing.
        ctx_.restart();
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Short slices let the deadline be checked even when no handler becomes ready.
        while (!*got && std::chrono::steady_clock::now() < deadline)
            ctx_.run_one_for(100ms);
        if (*got)
            return **got;
        ADD_FAILURE() << "nothing received in time";
        // Closing makes the waiting coroutine complete, so run() can finish and no receiver is
        // left behind to take a later notice.
        w->close();
        ctx_.run();
        return std::nullopt;
    }

    // The next event's text form, or a description of what came instead.
    std::string nextEvent(const std::shared_ptr<Watcher> &w) {
        const auto n = receive(w);
        // An event's text starts with a double quote, so neither of these descriptions can be
        // mistaken for one.
        if (!n)
            return "(end)";
        if (const auto *error = std::get_if<watch::Error>(&*n))
            return "(error) " + error->text;
        return watch::toText(std::get<Event>(*n));
    }

    // The text forms of the events that come until none has come for a moment.
    std::vector<std::string> eventsUntilQuiet(const std::shared_ptr<Watcher> &w) {
        std::vector<std::string> texts;
        for (;;) {
            auto got = std::make_shared<std::optional<std::optional<Notice>>>();
            boost::asio::co_spawn(ctx_, quietOrNext(w), [got](std::exception_ptr, std::optional<Notice> n) {
                *got = std::move(n);
            });
            ctx_.restart();
            // An upper bound only: the call returns as soon as the coroutine is done and no work
            // is left.
            ctx_.run_for(5s);
            // Stops on silence, on the end of the stream and when the coroutine didn't complete in
            // time.
            if (!*got || !**got)
                return texts;
            // The three dereferences go through the shared pointer, the completion and the notice.
            const Notice &n = ***got;
            texts.push_back(std::holds_alternative<Event>(n) ? watch::toText(std::get<Event>(n))
                                                             : "(error) " + std::get<watch::Error>(n).text);
        }
    }

    // Takes the watcher by value, so the coroutine's frame holds its own reference while it is
    // suspended. Silence and the end of the stream both give nullopt.
    static boost::asio::awaitable<std::optional<Notice>> quietOrNext(std::shared_ptr<Watcher> w) {
        using namespace boost::asio::experimental::awaitable_operators;
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 300ms);
        // The operator starts both, cancels the one that loses and waits for it to finish. Index 0
        // means that a notice came before 300 ms had passed.
        auto r = co_await (watch::next(w) || timer.async_wait(boost::asio::use_awaitable));
        co_return r.index() == 0 ? std::get<0>(r) : std::nullopt;
    }

    // The next event after the link count change that a removal makes, which is seen only when it is read
    // before the name is gone.
    std::string nextAfterLinkCount(const std::shared_ptr<Watcher> &w, const std::string &path) {
        // Skips at most one event. For "a", a CHMOD of "a" is passed over and the event after it
        // returned; anything else is returned as it is, so an unexpected event still shows up in
        // the comparison.
        const std::string text = nextEvent(w);
        return text == watch::toText({path, watch::Chmod}) ? nextEvent(w) : text;
    }

    // The fixture starts no thread for it: handlers run only inside the helpers above or where a
    // test runs the context itself.
    boost::asio::io_context ctx_;
    fs::path dir_, home_;
};

struct OpCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique in the table.
    const char *name;
    const char *watched;
    // Runs once the watch is in place; whatever it does earlier than that would go unseen.
    std::function<void()> act;
    const char *expected;
};

class EachOperation : public WatcherTest, public testing::WithParamInterface<OpCase> {};

TEST_P(EachOperation, IsReportedWithItsPath) {
    auto w = watching(GetParam().watched);
    GetParam().act();
    EXPECT_EQ(nextEvent(w), GetParam().expected);
}

// A watched folder sees only its own side of a move: moving in is a CREATE of the new name, moving
// out a RENAME of the old one. Paths come back in the form they were asked for, cleaned: "./a" is
// reported as "a", but watching "./" itself gives "./a", because the folder's own name is still
// needed as a prefix.
INSTANTIATE_TEST_SUITE_P(
    Table, EachOperation,
    testing::Values(OpCase{"FileWrite", "a", [] { append("a", "more"); }, R"("a": WRITE)"},
                    OpCase{"FileChmod", "a", [] { fs::permissions("a", fs::perms::owner_read); },
                           R"("a": CHMOD)"},
                    OpCase{"FileRename", "a", [] { fs::rename("a", "b"); }, R"("a": RENAME)"},
                    OpCase{"DirCreate", "d", [] { touch("d/n"); }, R"("d/n": CREATE)"},
                    OpCase{"DirMoveIn", "d", [] { fs::rename("a", "d/m"); }, R"("d/m": CREATE)"},
                    OpCase{"DirMoveOut", "d", [] { fs::rename("d/e", "out"); }, R"("d/e": RENAME)"},
                    OpCase{"DirEntryWrite", "d", [] { append("d/e", "more"); }, R"("d/e": WRITE)"},
                    OpCase{"DirEntryChmod", "d", [] { fs::permissions("d/e", fs::perms::owner_read); },
                           R"("d/e": CHMOD)"},
                    // Path forms: repeated "/" collapsed, "." elements and a trailing "/" removed.
                    OpCase{"DotSlash", "./a", [] { append("a", "x"); }, R"("a": WRITE)"},
                    OpCase{"Repeated", ".//d//", [] { append("d/e", "x"); }, R"("d/e": WRITE)"},
                    OpCase{"Inner", "d/./e", [] { append("d/e", "x"); }, R"("d/e": WRITE)"},
                    OpCase{"WorkingDir", "./", [] { append("a", "x"); }, R"("./a": WRITE)"}),
    [](const auto &info) { return info.param.name; });

TEST_F(WatcherTest, AbsolutePathKeepsItsCleanedForm) {
    // With the folder /tmp/t the path asked for is "//tmp/t//./a/" and the one reported
    // "/tmp/t/a". The trailing slash has to go before the kernel sees the path, since it would
    // refuse one after a regular file.
    std::string path = "/";
    path += dir_.string() + "//./a/";
    auto w = watching(path);
    append("a", "x");
    EXPECT_EQ(nextEvent(w), watch::toText({(dir_ / "a").string(), watch::Write}));
}

TEST_F(WatcherTest, RemovedEntryIsReported) {
    auto w = watching("d");
    fs::remove("d/e");
    EXPECT_EQ(nextAfterLinkCount(w, "d/e"), R"("d/e": REMOVE)");
}

TEST_F(WatcherTest, RemovedFileEndsWithRemoveAndNothingOfTheEndedWatch) {
    auto w = watching("a");
    // A second path in the same session serves as a marker: if anything came after the REMOVE, it
    // would arrive before this file's write.
    ASSERT_FALSE(w->add("d/e"));
    fs::remove("a");
    EXPECT_EQ(nextAfterLinkCount(w, "a"), R"("a": REMOVE)");
    // The kernel's notice that the watch on "a" ended makes no event: the next one is "d/e".
    append("d/e", "x");
    EXPECT_EQ(nextEvent(w), R"("d/e": WRITE)");
}

TEST_F(WatcherTest, DropsAllButRemoveAndRenameForPathsThatNoLongerExist) {
    fs::create_directories("p/q");
    auto w = watching("p/q");
    // The watch follows the directory; its events now name paths under "p", which is gone.
    fs::rename("p", "p2");
    // The creation and write of f, its mode change and the creation of g all name paths that don't
    // exist when they are read, so they are dropped. What remains is f's RENAME and g's REMOVE.
    append("p2/q/f", "x");
    fs::permissions("p2/q/f", fs::perms::owner_read);
    fs::rename("p2/q/f", "p2/q/g");
    fs::remove("p2/q/g");
    EXPECT_EQ(nextEvent(w), R"("p/q/f": RENAME)");
    EXPECT_EQ(nextEvent(w), R"("p/q/g": REMOVE)");
}

TEST_F(WatcherTest, EventsArriveInOrder) {
    auto w = watching("a");
    append("a", "x");
    // A different kind of change between the two writes keeps the kernel from merging them, since
    // it merges a notification only with an identical one just before it. The mode keeps the write
    // bit, so the next append still works.
    fs::permissions("a", fs::perms::owner_read | fs::perms::owner_write);
    append("a", "y");
    EXPECT_EQ(nextEvent(w), R"("a": WRITE)");
    EXPECT_EQ(nextEvent(w), R"("a": CHMOD)");
    EXPECT_EQ(nextEvent(w), R"("a": WRITE)");
    // Only now: after the rename, notifications still unread about "a" would be dropped as stale.
    fs::rename("a", "b");
    EXPECT_EQ(nextEvent(w), R"("a": RENAME)");
}

TEST_F(WatcherTest, EachSessionSeesOnlyItsOwnEvents) {
    auto wa = watching("a");
    auto we = watching("d/e");
    append("a", "x");
    append("d/e", "x");
    // Read in the opposite order to the writes: a session gets its event without the other's
    // having been taken first.
    EXPECT_EQ(nextEvent(we), R"("d/e": WRITE)");
    EXPECT_EQ(nextEvent(wa), R"("a": WRITE)");
}

TEST_F(WatcherTest, TwoWatchersOnOneFileEachGetTheWritesThroughTheirPath) {
    // Both names lead to the same inode, so the kernel has a single watch for them, and the events
    // must be sorted by name to reach the right sessions.
    fs::create_hard_link("a", "h");
    auto w1 = watching("a");
    auto w2 = watching("./a");
    auto w3 = watching("h");
    // One write at a time: the kernel merges a repeat of a notification that is still unread.
    append("a", "x");
    EXPECT_EQ(nextEvent(w1), R"("a": WRITE)");
    EXPECT_EQ(nextEvent(w2), R"("a": WRITE)");
    append("h", "x");
    EXPECT_EQ(nextEvent(w3), R"("h": WRITE)");
    // One watcher closing leaves the others theirs.
    w1->close();
    append("a", "z");
    EXPECT_EQ(nextEvent(w2), R"("a": WRITE)");
    // The wait gives a wrongly delivered write time to arrive before its absence is accepted.
    EXPECT_EQ(eventsUntilQuiet(w3), std::vector<std::string>{}) << "a's write is not h's";
}

struct AddFailure {
    // A std::string and not a C string, so that a path can carry a zero byte.
    std::string path;
    const char *text;
};

class FailedAdd : public WatcherTest, public testing::WithParamInterface<AddFailure> {};

TEST_P(FailedAdd, GivesTheSystemsMessage) {
    auto w = create();
    EXPECT_EQ(console::errorText(w->add(GetParam().path)), GetParam().text);
}

// The empty path is an error and isn't taken as the working folder. The length given for the last
// one keeps the bytes after the zero, where a plain literal would shrink to "a" and succeed.
INSTANTIATE_TEST_SUITE_P(Table, FailedAdd,
                         testing::Values(AddFailure{"missing.md", "no such file or directory"},
                                         AddFailure{"", "no such file or directory"},
                                         AddFailure{"a/x", "not a directory"},
                                         // "a" exists: the name before the zero byte must not be watched.
                                         AddFailure{std::string("a\0x", 3), "invalid argument"}));

TEST_F(WatcherTest, UnreadableFileIsRefused) {
    // The temporary folder is closed to others by default. Letting them pass through makes sure
    // that the refusal comes from the file and not from the folder above it.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions("a", fs::perms::none);
    auto w = create();
    // As root, act as an unprivileged user for the one call: the kernel checks the effective user.
    const uid_t user = geteuid();
    if (user == 0) {
        // Changes only the effective user, so root can be taken back after the call.
        ASSERT_EQ(seteuid(65534), 0);
    }
    // The result is kept and judged only once the user is restored, so that the clean-up runs with
    // the rights it needs.
    const auto ec = w->add("a");
    if (user == 0) {
        ASSERT_EQ(seteuid(0), 0);
    }
    EXPECT_EQ(console::errorText(ec), "permission denied");
}

TEST_F(WatcherTest, CloseEndsAWaitingReceiver) {
    auto w = watching("a");
    auto got = std::make_shared<std::optional<std::optional<Notice>>>();
    boost::asio::co_spawn(ctx_, watch::next(w),
                          [got](std::exception_ptr, std::optional<Notice> n) { *got = std::move(n); });
    // Runs what is ready without waiting, which starts the coroutine and leaves it suspended. The
    // check after it makes sure that close() really meets a waiting receiver.
    ctx_.poll();
    ASSERT_FALSE(*got);
    w->close();
    // No restart() is needed, because the suspended coroutine kept the context from running out of
    // work.
    ctx_.run_for(20s);
    ASSERT_TRUE(*got);
    EXPECT_FALSE(**got);
}

// Waits for a notice or for a timer that has already expired, whichever completes first.
boost::asio::awaitable<std::size_t> raceWithExpiredTimer(std::shared_ptr<Watcher> w) {
    using namespace boost::asio::experimental::awaitable_operators;
    // A timer without an expiry time stands at the clock's epoch, long past, so its wait completes
    // at once.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // Index 0 would be the notice and 1 is the timer. The losing wait is cancelled and has ended
    // before this line goes on.
    const auto winner = co_await (watch::next(w) || timer.async_wait(boost::asio::use_awaitable));
    co_return winner.index();
}

TEST_F(WatcherTest, WaitingReceiverCanBeCancelled) {
    auto w = watching("a");
    auto winner = std::make_shared<std::optional<std::size_t>>();
    boost::asio::co_spawn(ctx_, raceWithExpiredTimer(w),
                          [winner](std::exception_ptr, std::size_t i) { *winner = i; });
    ctx_.run_for(20s);
    ASSERT_EQ(*winner, 1u);
    // The session outlives its cancelled receiver, and the next one gets the event as if nothing
    // had been waiting before.
    append("a", "x");
    EXPECT_EQ(nextEvent(w), R"("a": WRITE)");
}

TEST_F(WatcherTest, ClosedWatcherDeliversNothingMoreAndRefusesPaths) {
    auto w = watching("a");
    // Nobody has received this write when the watcher closes, and closing discards it whether it
    // was already queued or not.
    append("a", "x");
    w->close();
    // A second close is allowed and changes nothing.
    w->close();
    EXPECT_EQ(nextEvent(w), "(end)");
    EXPECT_EQ(console::errorText(w->add("a")), "bad file descriptor");
}

// Takes each notice with poll() once the doorbell rings, until the watcher is closed.
boost::asio::awaitable<void> pollOnEachRing(std::shared_ptr<Watcher> w,
                                            std::shared_ptr<std::vector<std::string>> seen) {
    for (;;) {
        // Polls before it waits and goes on until nothing is left, so one ring may stand for
        // several notices and none stays behind in the queue.
        if (const std::optional<Notice> n = watch::poll(*w)) {
            seen->push_back(watch::toText(std::get<Event>(*n)));
            continue;
        }
        // The one element of the result is true once the watcher is closed, which is the loop's
        // only normal way out.
        const auto [closed] = co_await watch::ring(*w);
        if (closed)
            co_return;
    }
}

TEST_F(WatcherTest, PollingOnEachRingReceivesEveryEventAndEndsWhenClosed) {
    auto w = watching("a");
    auto seen = std::make_shared<std::vector<std::string>>();
    bool ended = false;
    boost::asio::co_spawn(ctx_, pollOnEachRing(w, seen), [&ended](std::exception_ptr) { ended = true; });
    // Runs the context on this thread until the condition holds or 20 seconds have passed. It
    // doesn't report a timeout itself; the checks at the end do.
    const auto runUntil = [this](const std::function<bool()> &done) {
        ctx_.restart();
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            ctx_.run_one_for(100ms);
    };
    append("a", "one\n");
    // The second write waits until the first has been received, because the kernel could merge two
    // unread writes into one and the count would stay at 1.
    runUntil([&] { return seen->size() == 1; });
    append("a", "two\n");
    runUntil([&] { return seen->size() == 2; });
    w->close();
    runUntil([&] { return ended; });
    EXPECT_TRUE(ended);
    const std::string write = watch::toText({"a", watch::Write});
    EXPECT_EQ(*seen, (std::vector<std::string>{write, write}));
}

// Receives one session's notices until its stream ends.
boost::asio::awaitable<void> drain(std::shared_ptr<Watcher> w, std::shared_ptr<std::atomic<int>> ended) {
    for (;;) {
        const auto n = co_await watch::next(w);
        if (!n)
            break;
    }
    // Atomic, since the coroutines of different sessions may finish on different threads at the
    // same moment.
    ++*ended;
}

TEST_F(WatcherTest, SessionsOnManyThreadsCloseWhileEventsFlow) {
    constexpr int sessions = 8;
    auto ended = std::make_shared<std::atomic<int>>(0);
    std::vector<std::shared_ptr<Watcher>> watchers;
    for (int i = 0; i < sessions; ++i) {
        // Four threads run the context, so each session gets a strand of its own to keep its
        // handlers from running at the same time as one another.
        const auto strand = boost::asio::make_strand(ctx_);
        auto created = Watcher::create(strand);
        ASSERT_TRUE(created);
        ASSERT_FALSE((*created)->add(i % 2 ? "a" : "d"));
        watchers.push_back(*created);
        boost::asio::co_spawn(strand, drain(*created, ended), boost::asio::detached);
    }
    std::vector<std::thread> threads;
    // The minute is only a bound. The threads return once no work is left, which needs every
    // session to have ended.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([this] { ctx_.run_for(60s); });
    for (int i = 0; i < 200; ++i) {
        append("a", "x");
        append("d/e", "x");
        // True for i = 0, 25, 50 and so on up to 175, which closes sessions 0 to 7 one after
        // another while writes go on for the others.
        if (i % 25 == 0)
            watchers[static_cast<std::size_t>(i / 25)]->close();
    }
    // All are closed by now, so this repeats the call while the threads may still be finishing the
    // streams.
    for (auto &w : watchers)
        w->close();
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(*ended, sessions);
}

// The process-wide inotify descriptor and the number of watches on it, from /proc.
struct KernelCounts {
    std::size_t fds = 0;
    std::size_t watches = 0;
    bool operator==(const KernelCounts &) const = default;
};

KernelCounts kernelCounts() {
    KernelCounts counts;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        // Counts the iterator's own descriptor too. It is there in each count, so comparing two of
        // them stays right.
        ++counts.fds;
        std::error_code ec;
        // A link that can't be read gives an empty path and is passed over instead of throwing.
        if (fs::read_symlink(entry.path(), ec) != "anon_inode:inotify")
            continue;
        // The kernel lists one line for each watch in this file.
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        for (std::string line; std::getline(info, line);)
            counts.watches += line.starts_with("inotify wd:");
    }
    return counts;
}

// The process-wide inotify descriptor, or -1.
int inotifyDescriptor() {
    // Takes the first match and relies on the process having a single inotify descriptor.
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) == "anon_inode:inotify")
            return std::stoi(entry.path().filename().string());
    }
    return -1;
}

TEST_F(WatcherTest, AFailedReaderEndsItsSessionsAndTheNextWatcherGetsANewInstance) {
    auto first = watching("a");
    auto second = watching("d");
    // A directory put in the reader's place makes its next read fail for real (EISDIR); the instance
    // closes that descriptor when it goes.
    const int fd = inotifyDescriptor();
    ASSERT_GE(fd, 0);
    const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Swaps what the descriptor number refers to in one step, so the reader keeps its number but
    // now finds a directory behind it.
    ASSERT_EQ(::dup2(dir, fd), fd);
    ::close(dir);
    append("a", "wakes the reader\n");
    append("d/e", "and an entry\n");

    // Stays 0 when the reader failed before it delivered any event; the last check then still asks
    // for a greater id.
    std::uint64_t lastId = 0;
    for (const auto &w : {first, second}) {
        std::optional<watch::Error> error;
        // The events written above may or may not arrive before the failure, so any that come are
        // passed over and only their ids are kept.
        while (!error) {
            std::optional<Notice> n = receive(w);
            // An end without an error leaves the loop with error empty, and the assertion below
            // reports it.
            if (!n)
                break;
            if (const auto *e = std::get_if<watch::Error>(&*n))
                error = *e;
            else
                lastId = std::max(lastId, std::get<Event>(*n).id);
        }
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->final);
        EXPECT_EQ(error->text, "reading file notifications: is a directory");
        EXPECT_FALSE(receive(w)) << "nothing comes after the final error";
        // A session that ended this way can't be used again: adding a path fails even though the
        // file is there.
        EXPECT_EQ(console::errorText(w->add("a")), "input/output error");
    }

    auto fresh = watching("a");
    append("a", "seen by the new instance\n");
    const std::optional<Notice> seen = receive(fresh);
    ASSERT_TRUE(seen && std::holds_alternative<Event>(*seen));
    EXPECT_EQ(watch::toText(std::get<Event>(*seen)), watch::toText({"a", watch::Write}));
    EXPECT_GT(std::get<Event>(*seen).id, lastId) << "a later instance's notifications are later ones";
}

TEST_F(WatcherTest, SharedWatchIsRemovedWithItsLastSubscriber) {
    create(); // the process-wide instance exists from here on
    const KernelCounts before = kernelCounts();
    fs::create_hard_link("a", "h");
    auto w1 = watching("a");
    auto w2 = watching("./a");
    auto w3 = watching("h");
    // The session now has both names of one file, and that still adds no watch.
    ASSERT_FALSE(w3->add("a"));
    // The file's watch and its folder's.
    EXPECT_EQ(kernelCounts().watches, before.watches + 2);
    w1->close();
    w2->close();
    // Two of the three sessions are gone, but the last one still holds the file under both of its
    // names.
    EXPECT_EQ(kernelCounts().watches, before.watches + 2);
    w3->close();
    EXPECT_EQ(kernelCounts(), before);
}

TEST_F(WatcherTest, TenThousandWatchersLeaveNoDescriptorOrWatchBehind) {
    create();
    const KernelCounts before = kernelCounts();
    for (int i = 0; i < 10'000; ++i) {
        // Dropped at the end of each turn. The context isn't run in this test, so the watches have
        // to go within close() or the destructor themselves, without the help of a handler.
        auto w = create();
        ASSERT_FALSE(w->add(i % 2 ? "a" : "d"));
        if (i % 3 == 0)
            w->close(); // the rest are closed by their destructor
    }
    EXPECT_EQ(kernelCounts(), before);
}

// ---- following the path across saves ----

void writeOnce(const fs::path &p, const std::string &text) {
    // Meant for a name that doesn't exist yet or isn't watched yet: truncating a file that has
    // content would be reported as one more change.
    std::ofstream(p, std::ios::trunc) << text;
}

// The ways editors and tools save: each leaves a new file, or the same one, at the path. Every file written
// here is written in one write.
struct SaveCase {
    const char *name;
    // A plain function pointer, so the savers can't capture anything. The number makes each save's
    // content different.
    void (*save)(const fs::path &note, int n);
};

// The ways differ in what the path names meanwhile. A rename over it leaves no gap, a backup or an
// unlink leaves it naming nothing for a moment, and a file that goes away and comes back is the
// same file with more in it.
const SaveCase saves[] = {
    // One write, no truncation (that would be a write of its own), longer each time.
    {"InPlace", [](const fs::path &p, int n) { append(p, " " + std::to_string(n)); }},
    {"TempThenRenameOver",
     [](const fs::path &p, int n) {
         // This write happens under another name and must not be reported; the content counts only
         // when the rename puts it at the path.
         writeOnce(p.string() + ".tmp", "renamed " + std::to_string(n));
         fs::rename(p.string() + ".tmp", p);
     }},
    {"BackupThenCreate", // rename the note away, write a new one, remove the backup
     [](const fs::path &p, int n) {
         fs::rename(p, p.string() + "~");
         writeOnce(p, "created " + std::to_string(n));
         fs::remove(p.string() + "~");
     }},
    {"UnlinkThenCreate",
     [](const fs::path &p, int n) {
         fs::remove(p);
         writeOnce(p, "created " + std::to_string(n));
     }},
    {"AwayAndBack",
     [](const fs::path &p, int n) {
         fs::rename(p, p.string() + ".away");
         // Written while the path names nothing, so the save can show only when the file is back.
         append(p.string() + ".away", " " + std::to_string(n));
         fs::rename(p.string() + ".away", p);
     }},
};

class EachSave : public WatcherTest,
                 public testing::WithParamInterface<std::tuple<SaveCase, const char *>> {};

// Three saves, each reported with exactly one write of the path; nothing about any other name.
TEST_P(EachSave, ReportsOneWriteOfThePathPerSave) {
    const auto &[save, path] = GetParam();
    // A bare "n.md" has an empty parent, which create_directories would refuse, so the current
    // folder stands in for it.
    fs::create_directories(fs::path(path).parent_path().empty() ? "." : fs::path(path).parent_path());
    writeOnce(path, "first");
    auto w = watching(path);
    for (int n = 0; n < 3; ++n) {
        save.save(path, n);
        int writes = 0;
        // Waits for silence after each save, so a late event is counted for the save that caused
        // it and not for the next.
        for (const std::string &text : eventsUntilQuiet(w)) {
            // The closing quote and the colon are part of the prefix, so an event for "n.md.tmp"
            // doesn't pass as one for "n.md".
            EXPECT_TRUE(text.starts_with(watch::quote(path) + ": ")) << text;
            // An event that combines operations, such as CREATE|WRITE, counts as one write.
            writes += text.find("WRITE") != std::string::npos;
        }
        EXPECT_EQ(writes, 1) << save.name << " save " << n;
    }
}

// Five ways to save and two paths make ten tests. The name is built by hand because a slash isn't
// allowed in it: "InPlace" is the plain path and "InPlaceNested" the deep one.
INSTANTIATE_TEST_SUITE_P(Table, EachSave,
                         testing::Combine(testing::ValuesIn(saves), testing::Values("n.md", "p/q/r/n.md")),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::string(std::get<1>(info.param)).find('/') != std::string::npos
                                         ? "Nested"
                                         : "");
                         });

TEST_F(WatcherTest, RenamedIntoThePathIsReportedAsCreatedWithContent) {
    auto w = watching("a");
    writeOnce("new", "content");
    fs::rename("new", "a");
    // The content was written before the file had this name, so no write of "a" will follow. The
    // WRITE has to come with the CREATE, or a reader waiting for new content would miss it.
    EXPECT_EQ(nextEvent(w), R"("a": CREATE|WRITE)");
}

TEST_F(WatcherTest, EmptyFileCreatedAtThePathIsReportedWithoutAWriteThenItsWrites) {
    auto w = watching("a");
    fs::remove("a");
    EXPECT_EQ(nextAfterLinkCount(w, "a"), R"("a": REMOVE)");
    touch("a");
    // There is nothing to read yet, so no WRITE is claimed until the append below brings content.
    EXPECT_EQ(nextEvent(w), R"("a": CREATE)");
    append("a", "x");
    EXPECT_EQ(nextEvent(w), R"("a": WRITE)");
}

TEST_F(WatcherTest, NothingIsReportedOfTheFileRenamedAwayNorWhileThePathNamesNothing) {
    auto w = watching("a");
    fs::rename("a", "b");
    EXPECT_EQ(nextEvent(w), R"("a": RENAME)");
    // The session follows the path and not the file: none of the changes to "b" may reach it, and
    // neither may the new neighbour "c".
    append("b", "written where it went");
    fs::permissions("b", fs::perms::owner_read);
    fs::remove("b");
    touch("c"); // another name in the folder
    EXPECT_EQ(eventsUntilQuiet(w), std::vector<std::string>{});
    writeOnce("a", "back");
    // Created in place, the note gives a CREATE and then a WRITE, where a file renamed in with its
    // content gives both in one event.
    EXPECT_EQ(nextEvent(w), R"("a": CREATE)");
    EXPECT_EQ(nextEvent(w), R"("a": WRITE)");
}

TEST_F(WatcherTest, AHardLinkRenamedAwayLeavesTheOtherNameWatched) {
    fs::create_hard_link("a", "h");
    auto w = watching("h");
    // The watched file itself is told of this move, since both names share one inode. The path "h"
    // still names it, so no RENAME may come before the write.
    fs::rename("a", "a2");
    append("h", "x");
    EXPECT_EQ(nextEvent(w), R"("h": WRITE)");
}

TEST_F(WatcherTest, SessionsOnNotesOfOneFolderShareItsWatch) {
    create();
    const KernelCounts before = kernelCounts();
    std::vector<std::shared_ptr<Watcher>> watchers;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "d/n" + std::to_string(i % 4);
        // Twenty sessions go round four names, five to each, and the file exists before its first
        // session asks for it.
        append(name, "x");
        watchers.push_back(watching(name));
    }
    // Four notes and their one folder.
    EXPECT_EQ(kernelCounts().watches, before.watches + 5);
    // Drops the last references, so the destructors have to give all the watches back.
    watchers.clear();
    EXPECT_EQ(kernelCounts(), before);
}

// Every session moves to each new file at once and leaves its watches when it closes, in whatever order.
TEST_F(WatcherTest, SessionsOfOneNoteFollowRenamesAndLeaveNoWatchBehind) {
    create();
    const KernelCounts before = kernelCounts();
    append("d/other", "x");
    auto sibling = watching("d/other"); // so that the sessions stand at other places in the folder's list
    std::vector<std::shared_ptr<Watcher>> watchers;
    for (int i = 0; i < 5; ++i)
        watchers.push_back(watching("d/e"));
    for (int n = 0; n < 3; ++n) {
        writeOnce("d/e.tmp", "version " + std::to_string(n));
        fs::rename("d/e.tmp", "d/e");
        // Each session gets the new file as one event, although the first of them to move has
        // already had a watch put on it.
        for (const auto &w : watchers)
            EXPECT_EQ(nextEvent(w), R"("d/e": CREATE|WRITE)") << "rename " << n;
    }
    // A watch left on any of the three replaced files would raise this number.
    EXPECT_EQ(kernelCounts().watches, before.watches + 3)
        << "the new file's watch, the sibling's, the folder's";
    // Takes them from the middle, the end and the front. Number 2 goes last and is the witness: it
    // must still get a write after each of the others has left.
    for (std::size_t i : {1u, 4u, 0u, 3u, 2u}) {
        watchers[i]->close();
        if (i != 2) {
            append("d/e", "x");
            EXPECT_EQ(nextEvent(watchers[2]), R"("d/e": WRITE)") << "after closing " << i;
        }
    }
    // The neighbour's first event is its own write, so nothing of the renames or closings next to
    // it reached this session.
    append("d/other", "x");
    EXPECT_EQ(nextEvent(sibling), R"("d/other": WRITE)");
    sibling->close();
    EXPECT_EQ(kernelCounts(), before);
}

TEST_F(WatcherTest, KernelQueueOverflowReachesEverySession) {
    auto wa = watching("a");
    auto wd = watching("d");
    auto we = watching("d/e");
    // Reaches the process-wide instance to hand it the notification directly, since filling the
    // kernel's real queue would be slow and uncertain. The kernel uses -1 as the watch number for
    // an overflow, because it belongs to no single watch.
    auto instance = watch::Instance::get();
    ASSERT_TRUE(instance);
    (*instance)->dispatch(-1, IN_Q_OVERFLOW, "");
    for (const auto &w : {wa, wd, we})
        EXPECT_EQ(nextEvent(w), "(error) " + std::string(watch::kernelOverflowText));
    append("a", "x");
    EXPECT_EQ(nextEvent(wa), R"("a": WRITE)") << "the session goes on";
}

TEST_F(WatcherTest, OneNotificationHasOneIdForEverySessionAndLaterOnesGreater) {
    auto w1 = watching("a");
    auto w2 = watching("./a");
    // Starting from 0 also asks that the first id be greater than zero.
    std::uint64_t last = 0;
    for (int i = 0; i < 3; ++i) {
        append("a", "x");
        // Both sessions receive before the next write, so the kernel can't merge two rounds and
        // the ids compared belong to the same notification.
        const auto n1 = receive(w1);
        const auto n2 = receive(w2);
        ASSERT_TRUE(n1 && n2);
        const auto id = std::get<Event>(*n1).id;
        EXPECT_EQ(std::get<Event>(*n2).id, id);
        EXPECT_GT(id, last);
        last = id;
    }
}

} // namespace
