// Answers at the edges: dates that name no day, upgrades below HTTP/1.1.
#include "support/harness.hpp"
#include "support/ws_client.hpp" // upgradeRequest

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace e2e;

TEST(Bounds, ADateThatNamesNoDayIsIgnored) {
    Folder f;
    f.write("a.txt", "text\n");
    Server s(f);
    ASSERT_TRUE(s.ready());
    for (const std::string date : {"Sat, 29 Feb 2031 00:00:00 GMT", "Mon, 30 Feb 2099 00:00:00 GMT"})
        EXPECT_EQ(get("/a.txt", {"If-Modified-Since: " + date}).status, 200) << date;
    // a real day long after the file was written still holds the answer back
    EXPECT_EQ(get("/a.txt", {"If-Modified-Since: Thu, 29 Feb 2096 00:00:00 GMT"}).status, 304);
}

TEST(Bounds, AnUpgradeBelowHttp11IsRefused) {
    Folder f;
    f.write("notes.md", "# notes\n");
    Server s(f);
    ASSERT_TRUE(s.ready());
    std::string raw = upgradeRequest("/ws/notes.md");
    raw.replace(raw.find("HTTP/1.1"), 8, "HTTP/1.0");
    Response r = request(raw);
    expectPlainError(r, 400, "Bad Request");
    EXPECT_EQ(r.header("Sec-WebSocket-Version"), "13");
}

} // namespace
