// The live update channel of the real binary: handshake answers, updates after writes, session ends and
// frames the page should never send.
#include "support/harness.hpp"
#include "support/ws_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace e2e {
namespace {

const std::string firstVersion = "# Notes\n\nfirst version\n";
const std::string secondVersion = "# Notes\n\nthe *second* version, longer than the first\n";
const std::string thirdVersion = "# Notes\n\nthe third version, longer than the second one was\n";

// One write(2) into the existing file, never shorter than what it replaces, so that it is one modification.
void writeInPlace(const Folder &folder, std::string_view relative, std::string_view content) {
    int fd = ::open(folder.at(relative).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

bool logHasLine(const Server &server, const std::string &line) {
    std::vector<std::string> lines = logLines(server.log());
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Waits (bounded) until the log holds the whole line.
bool waitForLine(const Server &server, const std::string &line) {
    for (int i = 0; i < 2000; ++i) {
        if (logHasLine(server, line))
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// A session starts reading only once its watcher is armed, so a pong proves that writes from now on count.
bool armed(WsClient &ws) {
    if (!ws.open() || !ws.sendFrame(Ping, "armed?"))
        return false;
    while (std::optional<Frame> f = ws.readFrame()) {
        if (f->opcode == Pong)
            return f->payload == "armed?";
        if (f->opcode == Close)
            return false;
    }
    return false;
}

// The HTML fragment inside the document page for path.
std::string pageFragment(std::string_view path) {
    std::string target(1, '/');
    target += path;
    Response page = get(target);
    size_t start = page.body.find("<body>\n\n");
    size_t end = page.body.rfind("\n\n<script>");
    if (page.status != 200 || start == std::string::npos || end == std::string::npos)
        return "(no document page)";
    return page.body.substr(start + 8, end - start - 8);
}

// What sessions hold in the server: connection sockets (listening ones left out) and inotify watches.
// (The inotify instance itself is process-wide and stays.)
struct Resources {
    size_t connections = 0;
    size_t watches = 0;
    bool operator==(const Resources &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Resources &r) {
    return os << r.connections << " connections, " << r.watches << " inotify watches";
}

// The inodes of the listening TCP sockets in the process's network namespace.
std::set<std::string> listeningInodes(const std::string &proc) {
    std::set<std::string> inodes;
    for (const char *table : {"/net/tcp", "/net/tcp6"}) {
        std::ifstream in(proc + table);
        std::string line;
        std::getline(in, line); // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            if (state == "0A")
                inodes.insert(inode);
        }
    }
    return inodes;
}

Resources resourcesOf(pid_t pid) {
    Resources r;
    std::string proc = "/proc/" + std::to_string(pid);
    std::set<std::string> listening = listeningInodes(proc);
    DIR *d = ::opendir((proc + "/fd").c_str());
    if (d == nullptr)
        return r;
    while (dirent *entry = ::readdir(d)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[256] = {};
        std::string fd = entry->d_name;
        std::string_view link(target,
                              std::max<ssize_t>(0, ::readlink((proc + "/fd/" + fd).c_str(), target, 255)));
        if (link.starts_with("socket:[") && !listening.contains(std::string(link.substr(8, link.size() - 9))))
            ++r.connections;
        std::ifstream info(proc + "/fdinfo/" + fd);
        for (std::string line; std::getline(info, line);)
            r.watches += line.starts_with("inotify wd:") ? 1 : 0;
    }
    ::closedir(d);
    return r;
}

const Resources idle{0, 0};

// Waits (bounded) until the process's resources are `wanted`; returns what they are then.
Resources settleTo(pid_t pid, const Resources &wanted) {
    Resources now = resourcesOf(pid);
    for (int i = 0; i < 2000 && !(now == wanted); ++i) {
        std::this_thread::sleep_for(5ms);
        now = resourcesOf(pid);
    }
    return now;
}

class Live : public testing::Test {
protected:
    void SetUp() override {
        folder.write("notes.md", firstVersion);
        server = std::make_unique<Server>(folder);
        ASSERT_TRUE(server->ready());
    }

    // After a session's events were logged: nothing more is waiting on ws (the barrier is a later event that
    // the same session logs only after it has sent everything before it).
    void expectNothingMoreAfterBarrier(WsClient &ws) {
        folder.chmod("notes.md", 0600);
        ASSERT_TRUE(waitForLine(*server, "event: \"notes.md\": CHMOD"));
        EXPECT_EQ(ws.readFrame(100ms), std::nullopt);
    }

    Folder folder;
    std::unique_ptr<Server> server;
};

struct RefusalCase {
    std::string name;
    std::string raw;
    int status;
    std::string body;
};

std::ostream &operator<<(std::ostream &os, const RefusalCase &c) {
    return os << c.name;
}

class Refusals : public Live, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, AnswerExactlyAndLogOnlyTheRequest) {
    const RefusalCase &c = GetParam();
    Response r = request(c.raw);
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Sec-Websocket-Version"), "13");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.count("Sec-WebSocket-Accept"), 0u);
    EXPECT_EQ(requestLines(*server), std::vector<std::string>{"websocket notes.md"});
}

const std::string plain = "Host: 127.0.0.1:8080\r\nConnection: close\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, Refusals,
    testing::Values(
        RefusalCase{"plainGet", "GET /ws/notes.md HTTP/1.1\r\n" + plain, 400, "Bad Request\n"},
        RefusalCase{"plainPost", "POST /ws/notes.md HTTP/1.1\r\n" + plain, 400, "Bad Request\n"},
        RefusalCase{"connectionWithoutUpgrade",
                    upgradeRequest("/ws/notes.md", {"Connection: keep-alive"}, {"Connection"}), 400,
                    "Bad Request\n"},
        RefusalCase{"noUpgrade", upgradeRequest("/ws/notes.md", {}, {"Upgrade"}), 400, "Bad Request\n"},
        RefusalCase{"post", upgradeRequest("/ws/notes.md", {}, {}, "POST"), 405, "Method Not Allowed\n"},
        RefusalCase{"lowerCaseGet", upgradeRequest("/ws/notes.md", {}, {}, "get"), 405,
                    "Method Not Allowed\n"},
        RefusalCase{"otherVersion",
                    upgradeRequest("/ws/notes.md", {"Sec-WebSocket-Version: 8"}, {"Sec-WebSocket-Version"}),
                    400, "Bad Request\n"},
        RefusalCase{"otherOrigin", upgradeRequest("/ws/notes.md", {"Origin: http://evil.example:8080"}), 403,
                    "Forbidden\n"},
        RefusalCase{"localhostOtherPort", upgradeRequest("/ws/notes.md", {"Origin: http://localhost:8081"}),
                    403, "Forbidden\n"},
        RefusalCase{"addressThenName",
                    upgradeRequest("/ws/notes.md", {"Origin: http://127.0.0.1.evil.example:8080"}), 403,
                    "Forbidden\n"},
        RefusalCase{"otherOriginPort", upgradeRequest("/ws/notes.md", {"Origin: http://127.0.0.1:8081"}), 403,
                    "Forbidden\n"},
        RefusalCase{"unparsableOrigin", upgradeRequest("/ws/notes.md", {"Origin: null"}), 403, "Forbidden\n"},
        RefusalCase{"originPortThenName",
                    upgradeRequest("/ws/notes.md", {"Origin: http://127.0.0.1:8080.evil.example"}), 403,
                    "Forbidden\n"},
        RefusalCase{"originPortThenDot", upgradeRequest("/ws/notes.md", {"Origin: http://127.0.0.1:8080."}),
                    403, "Forbidden\n"},
        RefusalCase{"originPortThenEscape",
                    upgradeRequest("/ws/notes.md", {"Origin: http://127.0.0.1:8080%2f"}), 403, "Forbidden\n"},
        RefusalCase{"originPortThenList",
                    upgradeRequest("/ws/notes.md", {"Origin: http://127.0.0.1:8080,http://evil"}), 403,
                    "Forbidden\n"},
        RefusalCase{"noKey", upgradeRequest("/ws/notes.md", {}, {"Sec-WebSocket-Key"}), 400, "Bad Request\n"},
        RefusalCase{"emptyKey", upgradeRequest("/ws/notes.md", {"Sec-WebSocket-Key:"}, {"Sec-WebSocket-Key"}),
                    400, "Bad Request\n"},
        RefusalCase{"methodBeforeOrigin",
                    upgradeRequest("/ws/notes.md", {"Origin: http://localhost:8080"}, {}, "POST"), 405,
                    "Method Not Allowed\n"}),
    [](const testing::TestParamInfo<RefusalCase> &info) { return info.param.name; });

TEST_F(Live, RefusedConnectionStaysUsableForHttp) {
    Connection c;
    ASSERT_TRUE(c.send(upgradeRequest("/ws/notes.md", {}, {"Sec-WebSocket-Key"})));
    EXPECT_EQ(c.read().status, 400);
    ASSERT_TRUE(c.send("GET /notes.md HTTP/1.1\r\n" + plain));
    EXPECT_EQ(c.read().status, 200);
}

TEST_F(Live, UnconfinedPathIsRefusedBeforeTheHandshake) {
    Response r = request(upgradeRequest("/ws/..%25notes.md"));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "invalid URL path\n");
    EXPECT_EQ(requestLines(*server), std::vector<std::string>{"websocket ../notes.md"});
}

// A link that leads out is refused as a path that leaves the folder is; one that stays inside is followed.
TEST_F(Live, LinkLeadingOutIsRefusedBeforeTheHandshake) {
    folder.symlink("/etc/hostname", "out.md");
    folder.symlink("/", "root");
    for (const char *target : {"/ws/out.md", "/ws/root%25etc%25hostname"}) {
        Response r = request(upgradeRequest(target));
        EXPECT_EQ(r.status, 400) << target;
        EXPECT_EQ(r.body, "invalid URL path\n") << target;
    }
    folder.symlink(folder.at("notes.md"), "inside.md");
    WsClient ws(upgradeRequest("/ws/inside.md"));
    EXPECT_EQ(ws.handshake().status, 101);
}

TEST_F(Live, UpgradeAnswersWithTheKeysAcceptValueAndNothingOfOurOwn) {
    WsClient ws(upgradeRequest("/ws/notes.md", {"Origin: http://127.0.0.1:8080",
                                                "Sec-WebSocket-Extensions: permessage-deflate",
                                                "Sec-WebSocket-Protocol: chat"}));
    const Response &r = ws.handshake();
    ASSERT_EQ(r.status, 101);
    EXPECT_EQ(r.header("Sec-WebSocket-Accept"), std::string(sampleAccept));
    EXPECT_EQ(r.header("Upgrade"), "websocket");
    EXPECT_EQ(r.count("Sec-WebSocket-Extensions"), 0u);
    EXPECT_EQ(r.count("Sec-WebSocket-Protocol"), 0u);
    EXPECT_EQ(r.count("Sec-Websocket-Version"), 0u);
    EXPECT_EQ(r.count("Server"), 0u);
    EXPECT_TRUE(armed(ws));
    EXPECT_EQ(requestLines(*server), std::vector<std::string>{"websocket notes.md"});
}

TEST_F(Live, OriginRuleAcceptsTheSameHostWhateverTheCase) {
    for (std::string origin :
         {"HTTP://127.0.0.1:8080/some/page", "http://127.0.0.1:8080", "http://127.0.0.1:8080/",
          "http://127.0.0.1:8080?q", "http://127.0.0.1:8080#f"}) {
        WsClient ws(upgradeRequest("/ws/notes.md", {"Origin: " + origin}));
        EXPECT_EQ(ws.handshake().status, 101) << origin;
    }
}

TEST_F(Live, DataBeforeTheHandshakeCompletedClosesAndLogs) {
    WsClient ws(upgradeRequest("/ws/notes.md") + "\x81\x80" + "abcd");
    EXPECT_FALSE(ws.open());
    EXPECT_TRUE(ws.endedByPeer());
    EXPECT_TRUE(waitForLine(*server, "client sent data before the handshake was complete"));
    EXPECT_EQ(get("/notes.md").status, 200);
}

TEST_F(Live, InPlaceWriteSendsTheFragmentOnceAsOneFinalTextFrame) {
    WsClient ws;
    ASSERT_TRUE(armed(ws));
    writeInPlace(folder, "notes.md", secondVersion);
    std::optional<Frame> update = ws.readMessage();
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->fin);
    EXPECT_EQ(update->opcode, Text);
    EXPECT_EQ(update->payload, pageFragment("notes.md"));
    EXPECT_NE(update->payload.find("<em>second</em>"), std::string::npos);
    expectNothingMoreAfterBarrier(ws);
    std::vector<std::string> lines = requestLines(*server);
    std::vector<std::string> expected = {"websocket notes.md", "event: \"notes.md\": WRITE",
                                         "modified file: notes.md", "notes.md", "event: \"notes.md\": CHMOD"};
    EXPECT_EQ(lines, expected);
}

TEST_F(Live, LargeUpdateIsStillOneFrame) {
    std::string big = bigNote(300000);
    WsClient ws;
    ASSERT_TRUE(armed(ws));
    writeInPlace(folder, "notes.md", big);
    std::optional<Frame> update = ws.readMessage();
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->fin);
    EXPECT_EQ(update->opcode, Text);
    EXPECT_EQ(update->payload, pageFragment("notes.md"));
}

TEST_F(Live, ChangeOfModeIsLoggedAndSendsNothing) {
    WsClient ws;
    ASSERT_TRUE(armed(ws));
    folder.chmod("notes.md", 0600);
    ASSERT_TRUE(waitForLine(*server, "event: \"notes.md\": CHMOD"));
    writeInPlace(folder, "notes.md", secondVersion);
    // Messages keep the order of events: the first one to arrive is the write's.
    std::optional<Frame> update = ws.readMessage();
    ASSERT_TRUE(update);
    EXPECT_NE(update->payload.find("<em>second</em>"), std::string::npos);
    std::vector<std::string> expected = {"websocket notes.md", "event: \"notes.md\": CHMOD",
                                         "event: \"notes.md\": WRITE", "modified file: notes.md"};
    EXPECT_EQ(requestLines(*server), expected);
}

// A save as a program makes it; n counts the saves, so that every version differs.
struct SaveKind {
    std::string name;
    void (*save)(const Folder &folder, int n);
    // The note is written in one write; vim truncates the file it has created first, a write of its own.
    bool oneWrite = true;
};

std::ostream &operator<<(std::ostream &os, const SaveKind &k) {
    return os << k.name;
}

std::string version(int n) {
    return "# Notes\n\nsaved " + std::to_string(n) + " times, with *emphasis*\n";
}

// Runs a command line through the shell in the note's folder; a failure fails the test.
void run(const Folder &folder, const std::string &command) {
    const std::string line = "cd '" + folder.path() + "' && " + command + " </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(line.c_str()), 0) << command;
}

void renameIn(const Folder &folder, std::string_view from, std::string_view to) {
    ASSERT_EQ(std::rename(folder.at(from).c_str(), folder.at(to).c_str()), 0);
}

const SaveKind saveKinds[] = {
    {"inPlace",
     [](const Folder &f, int n) { writeInPlace(f, "notes.md", version(n) + std::string(40, '-')); }},
    {"tempThenRenameOver",
     [](const Folder &f, int n) {
         f.write("notes.md.tmp", version(n));
         renameIn(f, "notes.md.tmp", "notes.md");
     }},
    {"backupThenCreate",
     [](const Folder &f, int n) {
         renameIn(f, "notes.md", "notes.md~");
         f.write("notes.md", version(n));
         ASSERT_EQ(::unlink(f.at("notes.md~").c_str()), 0);
     }},
    {"unlinkThenCreate",
     [](const Folder &f, int n) {
         ASSERT_EQ(::unlink(f.at("notes.md").c_str()), 0);
         f.write("notes.md", version(n));
     }},
    {"awayAndBack",
     [](const Folder &f, int n) {
         renameIn(f, "notes.md", "elsewhere.md");
         writeInPlace(f, "elsewhere.md", version(n) + std::string(40, '-'));
         renameIn(f, "elsewhere.md", "notes.md");
     }},
    {"sedInPlace",
     [](const Folder &f, int n) {
         run(f, "sed -i 's/^saved .* times/saved " + std::to_string(n) + " times/' notes.md");
     }},
    // With its defaults vim moves the note aside as its backup, writes a new one and removes the backup.
    {"vim",
     [](const Folder &f, int n) {
         run(f, "vim -u DEFAULTS -i NONE -n -es -c '1,$d' -c \"call setline(1, ['# Notes', '', 'saved " +
                    std::to_string(n) + " times, with *emphasis*'])\" -c wq notes.md");
     },
     false},
};

// Makes the folders of the tests that follow under the working directory, not under /tmp, where vim
// writes in place.
class OutsideTmp {
public:
    OutsideTmp() : previous_(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "") {
        ::setenv("TMPDIR", std::filesystem::current_path().c_str(), 1);
    }
    ~OutsideTmp() {
        if (previous_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", previous_.c_str(), 1);
    }

private:
    std::string previous_;
};

class Saves : public testing::TestWithParam<SaveKind> {};

// Three saves, each updating the page to the file as it is then: with one update for a note written in one
// write, and nothing more.
TEST_P(Saves, EachUpdatesTheOpenPage) {
    const OutsideTmp outside;
    Folder folder;
    folder.write("notes.md", version(100));
    Server server(folder);
    ASSERT_TRUE(server.ready());
    if (GetParam().name == "vim" && std::system("command -v vim >/dev/null") != 0)
        GTEST_SKIP() << "vim is not installed (scripts/setup test installs it)";
    WsClient ws;
    ASSERT_TRUE(armed(ws));
    std::string fresh;
    for (int n = 0; n < 3; ++n) {
        GetParam().save(folder, n);
        fresh = pageFragment("notes.md");
        ASSERT_NE(fresh.find("saved " + std::to_string(n) + " times"), std::string::npos);
        std::optional<Frame> update = ws.readMessage();
        while (!GetParam().oneWrite && update && update->payload != fresh)
            update = ws.readMessage();
        ASSERT_TRUE(update) << "save " << n;
        EXPECT_EQ(update->payload, fresh) << "save " << n;
    }
    folder.chmod("notes.md", 0600);
    ASSERT_TRUE(waitForLine(server, "event: \"notes.md\": CHMOD"));
    std::optional<Frame> later = ws.readMessage(100ms);
    while (!GetParam().oneWrite && later && later->payload == fresh)
        later = ws.readMessage(100ms);
    EXPECT_EQ(later, std::nullopt) << (GetParam().oneWrite ? "one update per save" : "nothing older last");
    EXPECT_TRUE(ws.open());
}

INSTANTIATE_TEST_SUITE_P(Kinds, Saves, testing::ValuesIn(saveKinds),
                         [](const testing::TestParamInfo<SaveKind> &info) { return info.param.name; });

TEST_F(Live, NoteInAFolderFollowsItsPathAcrossSavesByRename) {
    folder.write("docs/deep/notes.md", firstVersion);
    WsClient ws(upgradeRequest("/ws/docs/deep/notes.md"));
    ASSERT_TRUE(armed(ws));
    for (int n = 0; n < 3; ++n) {
        folder.write("docs/deep/.notes.md.tmp", version(n));
        renameIn(folder, "docs/deep/.notes.md.tmp", "docs/deep/notes.md");
        std::optional<Frame> update = ws.readMessage();
        ASSERT_TRUE(update) << "save " << n;
        EXPECT_EQ(update->payload, pageFragment("docs/deep/notes.md")) << "save " << n;
    }
    EXPECT_TRUE(logHasLine(*server, "event: \"docs/deep/notes.md\": CREATE|WRITE"));
}

TEST_F(Live, NothingIsSentWhileThePathNamesNoFileAndTheRemovalIsLogged) {
    WsClient ws;
    ASSERT_TRUE(armed(ws));
    ASSERT_EQ(::unlink(folder.at("notes.md").c_str()), 0);
    ASSERT_TRUE(waitForLine(*server, "event: \"notes.md\": REMOVE"));
    folder.write("other.md", secondVersion);
    EXPECT_EQ(ws.readMessage(200ms), std::nullopt);
    renameIn(folder, "other.md", "notes.md");
    std::optional<Frame> update = ws.readMessage();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->payload, pageFragment("notes.md"));
    EXPECT_TRUE(waitForLine(*server, "event: \"notes.md\": CREATE|WRITE"));
}

TEST_F(Live, DirectorySessionSendsTheEmptyFragmentForAWriteInside) {
    folder.write("docs.md/inner.md", firstVersion);
    WsClient ws(upgradeRequest("/ws/docs.md"));
    ASSERT_TRUE(armed(ws));
    writeInPlace(folder, "docs.md/inner.md", secondVersion);
    std::optional<Frame> update = ws.readMessage();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->opcode, Text);
    EXPECT_EQ(update->payload, "");
    EXPECT_TRUE(logHasLine(*server, "event: \"docs.md/inner.md\": WRITE"));
    EXPECT_TRUE(logHasLine(*server, "modified file: docs.md/inner.md"));
    EXPECT_TRUE(server->waitForOut("docs.md"));
}

TEST_F(Live, TwoSessionsOnOneFileEachGetEveryUpdate) {
    WsClient first;
    WsClient second;
    ASSERT_TRUE(armed(first));
    ASSERT_TRUE(armed(second));
    writeInPlace(folder, "notes.md", secondVersion);
    std::optional<Frame> a = first.readMessage();
    std::optional<Frame> b = second.readMessage();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->payload, b->payload);
    EXPECT_NE(a->payload.find("<em>second</em>"), std::string::npos);
}

TEST_F(Live, MissingFileClosesThatSessionWithInternalErrorAndServingGoesOn) {
    WsClient ws(upgradeRequest("/ws/missing.md"));
    ASSERT_TRUE(ws.open());
    std::optional<Frame> close = ws.readClose();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->closeCode(), 1011u);
    ws.sendClose(1011);
    EXPECT_TRUE(ws.endedByPeer());
    EXPECT_TRUE(waitForLine(*server, "no such file or directory"));
    EXPECT_TRUE(server->running());
    EXPECT_EQ(get("/notes.md").status, 200);
    WsClient other;
    EXPECT_TRUE(armed(other));
}

TEST_F(Live, UnreadableFileClosesWithInternalErrorWhenPermissionsApply) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the server as an unprivileged user";
    folder.makeDir("locked");
    folder.write("locked/notes.md", firstVersion);
    folder.chmod("locked", 0700);
    server.reset();
    server = std::make_unique<Server>(folder, unprivilegedOptions());
    ASSERT_TRUE(server->ready());
    WsClient ws(upgradeRequest("/ws/locked%25notes.md"));
    ASSERT_TRUE(ws.open());
    std::optional<Frame> close = ws.readClose();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->closeCode(), 1011u);
    EXPECT_TRUE(waitForLine(*server, "permission denied"));
    EXPECT_TRUE(server->running());
}

TEST_F(Live, VanishedClientEndsItsSessionAndReleasesEverything) {
    ASSERT_EQ(settleTo(server->pid(), idle), idle);
    {
        WsClient ws;
        ASSERT_TRUE(armed(ws));
        EXPECT_EQ(resourcesOf(server->pid()), (Resources{1, 2})) << "the note's watch and its folder's";
        ws.drop();
    }
    EXPECT_EQ(settleTo(server->pid(), idle), idle);
    writeInPlace(folder, "notes.md", secondVersion);
    WsClient next;
    ASSERT_TRUE(armed(next));
    EXPECT_TRUE(server->running());
}

TEST_F(Live, ManySessionsOpenedAndClosedLeaveResourcesWhereTheyWere) {
    ASSERT_EQ(settleTo(server->pid(), idle), idle);
    for (int round = 0; round < 10; ++round) {
        std::vector<std::unique_ptr<WsClient>> sessions;
        for (int i = 0; i < 50; ++i) {
            sessions.push_back(std::make_unique<WsClient>());
            ASSERT_TRUE(armed(*sessions.back()));
        }
        for (size_t i = 0; i < sessions.size(); ++i) {
            if (i % 2 == 0) {
                sessions[i]->sendClose(1000);
                EXPECT_TRUE(sessions[i]->endedByPeer());
            }
            sessions[i]->drop();
        }
    }
    EXPECT_EQ(settleTo(server->pid(), idle), idle);
}

// The server closes with 1011 and the page neither answers nor hangs up: the connection is still released.
TEST_F(Live, SilentPeerAfterAnInternalErrorCloseIsReleased) {
    ASSERT_EQ(settleTo(server->pid(), idle), idle);
    WsClient missing(upgradeRequest("/ws/missing.md"));
    ASSERT_TRUE(missing.open());
    EXPECT_TRUE(missing.readClose());
    EXPECT_EQ(settleTo(server->pid(), idle), idle);
    EXPECT_TRUE(missing.endedByPeer());
}

// The server's inotify descriptor, shared with this process (pidfd_getfd), or -1 where that isn't allowed.
int shareInotifyDescriptor(pid_t pid) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto &entry : std::filesystem::directory_iterator(fds)) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) != "anon_inode:inotify")
            continue;
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0)
            return -1;
        int fd = static_cast<int>(
            ::syscall(SYS_pidfd_getfd, pidfd, std::stoi(entry.path().filename().string()), 0));
        ::close(pidfd);
        return fd;
    }
    return -1;
}

// The watcher's reader fails for real: its descriptor, shared from outside, is made non-blocking, so its
// next read with nothing to read fails. Its sessions are told and closed, and the next session works.
TEST_F(Live, AFailedWatcherReaderClosesItsSessionsWithInternalErrorAndTheNextSessionWorks) {
    WsClient ws;
    ASSERT_TRUE(armed(ws));
    const int shared = shareInotifyDescriptor(server->pid());
    if (shared < 0)
        GTEST_SKIP() << "the server's descriptors can't be shared here (needs ptrace rights)";
    ASSERT_EQ(::fcntl(shared, F_SETFL, ::fcntl(shared, F_GETFL) | O_NONBLOCK), 0);
    ::close(shared);
    writeInPlace(folder, "notes.md", secondVersion); // wakes the reader, whose read after it fails

    std::optional<Frame> close = ws.readClose();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->closeCode(), 1011u);
    EXPECT_TRUE(waitForLine(*server, "error: reading file notifications: resource temporarily unavailable"));
    ws.sendClose(1011);
    EXPECT_TRUE(ws.endedByPeer());

    WsClient next;
    ASSERT_TRUE(armed(next));
    writeInPlace(folder, "notes.md", thirdVersion);
    std::optional<Frame> update = next.readMessage();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->payload, pageFragment("notes.md"));
    EXPECT_TRUE(server->running());
}

// With the test build's short stall limit: a page that stops reading an update loses its connection and
// with it its watch; a session with nothing to send waits for the next save as long as it takes.
TEST(LiveStalls, ASessionThatStopsReadingIsReleasedOnesWaitingForASaveStay) {
    Folder folder;
    std::string big = bigNote(5'000'000);
    folder.write("big.md", big);
    ServerOptions options;
    options.shortLimits = true;
    Server server(folder, options);
    ASSERT_TRUE(server.ready()) << server.log();
    WsClient waiting(upgradeRequest("/ws/big.md"));
    ASSERT_TRUE(armed(waiting));
    WsClient silent(upgradeRequest("/ws/big.md"));
    ASSERT_TRUE(armed(silent));
    setReceiveBuffer(silent.fd(), 4096);
    std::this_thread::sleep_for(2 * shortLimit);
    ASSERT_EQ(resourcesOf(server.pid()), (Resources{2, 2})) << "a session waiting for a save was ended";

    writeInPlace(folder, "big.md", big);
    std::optional<Frame> update = waiting.readMessage();
    ASSERT_TRUE(update);
    EXPECT_GT(update->payload.size(), 5'000'000u);
    EXPECT_EQ(settleTo(server.pid(), Resources{1, 2}), (Resources{1, 2}));
    EXPECT_TRUE(armed(waiting));
}

// A session of big.md whose page takes its bytes slowly but steadily (a receive buffer far smaller than a
// message), until told to hurry, and stops once it has the first message whole: one frame with a 64-bit
// length, as a large update is.
struct SlowPage {
    explicit SlowPage(const std::atomic<bool> &hurry) : ws(upgradeRequest("/ws/big.md")), hurry(hurry) {}
    void startReading() {
        setReceiveBuffer(ws.fd(), 64 * 1024);
        reader = std::thread([this] {
            std::string head;
            std::size_t wanted = SIZE_MAX;
            char chunk[8192];
            for (ssize_t n; taken < wanted && (n = ::recv(ws.fd(), chunk, sizeof chunk, 0)) > 0;) {
                if (head.size() < 10)
                    head.append(chunk, std::min<std::size_t>(std::size_t(n), 10 - head.size()));
                taken += std::size_t(n);
                if (head.size() == 10 && wanted == SIZE_MAX) {
                    wanted = 10;
                    for (int i = 2; i < 10; ++i)
                        wanted += std::size_t(static_cast<unsigned char>(head[i])) << (8 * (9 - i));
                }
                if (!hurry)
                    std::this_thread::sleep_for(20ms);
            }
            whole = taken == wanted;
        });
    }
    ~SlowPage() {
        if (reader.joinable())
            reader.join();
    }
    WsClient ws;
    const std::atomic<bool> &hurry;
    std::atomic<std::size_t> taken = 0;
    std::atomic<bool> whole = false;
    std::thread reader;
};

// With the test build's 64 MiB budget: an update counts in it once for all the sessions of its note, while
// any of them still sends it. A page whose conversion fits beside one copy of it is served, one that fits
// only without it is told to come back (the sessions take bytes, so none is closed for it), and the room
// comes back once they have all sent it, although they stay open.
TEST(LiveBudget, AnUpdateCountsOnceInTheMemoryBudgetWhileItsSessionsSendIt) {
    Folder folder;
    const std::string big = bigNote(5'000'000);
    folder.write("big.md", big);
    folder.write("beside.md", bigNote(880'000)); // a conversion takes 64 times the note
    folder.write("alone.md", bigNote(1'000'000));
    ServerOptions options;
    options.shortLimits = true;
    Server server(folder, options);
    ASSERT_TRUE(server.ready()) << server.log();
    ASSERT_EQ(get("/alone.md").status, 200) << "fits an empty budget";
    std::atomic<bool> hurry = false;
    std::vector<std::unique_ptr<SlowPage>> pages;
    for (int i = 0; i < 3; ++i) {
        pages.push_back(std::make_unique<SlowPage>(hurry));
        ASSERT_TRUE(armed(pages.back()->ws));
        pages.back()->startReading();
    }
    writeInPlace(folder, "big.md", big);
    // The conversion, which needs the whole budget, is over once the update reaches the pages.
    for (int i = 0;
         i < 2000 && std::any_of(pages.begin(), pages.end(), [](auto &p) { return p->taken == 0; }); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(get("/beside.md").status, 200) << "the update is counted once, not once per session";
    EXPECT_EQ(get("/alone.md").status, 503) << "the update is counted while it is sent";
    hurry = true;
    for (auto &page : pages) {
        page->reader.join();
        EXPECT_TRUE(page->whole) << "a page that reads is never closed for room; it took " << page->taken;
    }
    EXPECT_EQ(get("/alone.md").status, 200) << "the update's room came back once it was sent";
    EXPECT_EQ(settleTo(server.pid(), Resources{3, 2}), (Resources{3, 2})) << "the sessions stay";
}

// With the test build's 64 MiB budget: sessions whose pages stop reading an update hold it; while work
// that needs its room waits, they are closed and the bytes go with the last of them, well before the stall
// limit would end them, so the work is served. A page that reads meanwhile keeps its session.
TEST(LiveBudget, StalledSessionsHoldingAnUpdateAreClosedForWorkThatNeedsItsRoom) {
    Folder folder;
    const std::string big = bigNote(5'000'000);
    folder.write("big.md", big);
    folder.write("alone.md", bigNote(1'000'000)); // a conversion that needs the whole budget
    ServerOptions options;
    options.shortLimits = true;
    Server server(folder, options);
    ASSERT_TRUE(server.ready()) << server.log();
    WsClient reading(upgradeRequest("/ws/big.md"));
    ASSERT_TRUE(armed(reading));
    std::vector<std::unique_ptr<WsClient>> stalled;
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(std::make_unique<WsClient>(upgradeRequest("/ws/big.md")));
        ASSERT_TRUE(armed(*stalled.back()));
        setReceiveBuffer(stalled.back()->fd(), 4096);
    }
    writeInPlace(folder, "big.md", big);
    std::optional<Frame> update = reading.readMessage();
    ASSERT_TRUE(update);
    ASSERT_GT(update->payload.size(), 5'000'000u);

    auto asked = std::chrono::steady_clock::now();
    Response r = get("/alone.md");
    EXPECT_EQ(r.status, 200) << "the stalled sessions gave way within the wait for room";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, shortLimit) << "before the stall limit";
    EXPECT_EQ(settleTo(server.pid(), Resources{1, 2}), (Resources{1, 2}))
        << "the stalled sessions were closed";

    writeInPlace(folder, "big.md", "# Big, saved again\n\n" + big);
    update = reading.readMessage();
    ASSERT_TRUE(update) << "the page that reads keeps its session";
    EXPECT_EQ(update->payload, pageFragment("big.md"));
    EXPECT_TRUE(armed(reading));
}

TEST_F(Live, CloseFromThePageIsAnsweredAndEndsTheSession) {
    WsClient ws;
    ASSERT_TRUE(armed(ws));
    ASSERT_TRUE(ws.sendClose(1001));
    std::optional<Frame> close = ws.readClose();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->closeCode(), 1001u);
    EXPECT_TRUE(ws.endedByPeer());
}

struct CloseCase {
    std::string payload; // of the page's close frame
    unsigned answer;     // the code of the server's
};

std::string closePayload(unsigned code, std::string_view reason = "") {
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)} + std::string(reason);
}

// The page keeps its half of the connection open after the closing handshake: the watch and the descriptor
// are released all the same, within seconds.
TEST_F(Live, CloseCodesAreEchoedOnlyWhenTheyMayBeSentAndTheSessionEndsAtOnce) {
    std::vector<CloseCase> cases = {
        {"", 1000}, {std::string(1, '\x03'), 1002}, {closePayload(1000, "bye"), 1000}};
    for (unsigned code : {1000u, 1001u, 1002u, 1003u, 1007u, 1010u, 1011u, 1012u, 1013u, 1014u, 3000u, 4999u})
        cases.push_back({closePayload(code), code});
    for (unsigned code : {0u, 999u, 1004u, 1005u, 1006u, 1015u, 1016u, 2000u, 2999u, 5000u, 65535u})
        cases.push_back({closePayload(code), 1002});
    cases.push_back({closePayload(1000, "\xff"), 1002}); // a reason that isn't UTF-8
    for (const CloseCase &c : cases) {
        WsClient ws;
        ASSERT_TRUE(armed(ws));
        ASSERT_TRUE(ws.sendFrame(Close, c.payload));
        std::optional<Frame> close = ws.readClose();
        ASSERT_TRUE(close) << c.answer;
        EXPECT_EQ(close->closeCode(), c.answer) << "page sent " << ::testing::PrintToString(c.payload);
        EXPECT_EQ(settleTo(server->pid(), idle), idle) << c.answer;
        EXPECT_TRUE(ws.endedByPeer(3s));
    }
    EXPECT_TRUE(server->running());
}

struct BadFrameCase {
    std::string name;
    std::string frame;  // raw bytes sent after the handshake
    unsigned closeCode; // the code of the server's close frame; 0: the session goes on
};

std::ostream &operator<<(std::ostream &os, const BadFrameCase &c) {
    return os << c.name;
}

class BadFrames : public Live, public testing::WithParamInterface<BadFrameCase> {};

// A masked frame with the given first byte and payload.
std::string masked(unsigned char first, std::string_view payload) {
    std::string f(1, static_cast<char>(first));
    f += static_cast<char>(0x80 | payload.size());
    f += std::string(4, '\0'); // a zero mask leaves the payload as it is
    return f + std::string(payload);
}

TEST_P(BadFrames, EndOnlyThatSessionOrAreIgnored) {
    const BadFrameCase &c = GetParam();
    WsClient ws;
    ASSERT_TRUE(armed(ws));
    ASSERT_TRUE(ws.sendRaw(c.frame));
    if (c.closeCode == 0) {
        writeInPlace(folder, "notes.md", secondVersion);
        std::optional<Frame> update = ws.readMessage();
        ASSERT_TRUE(update);
        EXPECT_NE(update->payload.find("<em>second</em>"), std::string::npos);
    } else {
        std::optional<Frame> close = ws.readClose();
        ASSERT_TRUE(close);
        EXPECT_EQ(close->closeCode(), c.closeCode);
        // The client keeps its half open: the session and its connection end all the same.
        EXPECT_EQ(settleTo(server->pid(), idle), idle);
        EXPECT_TRUE(ws.endedByPeer());
    }
    EXPECT_TRUE(server->running());
    WsClient other;
    EXPECT_TRUE(armed(other));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadFrames,
    testing::Values(BadFrameCase{"text", masked(0x81, "hello"), 0},
                    BadFrameCase{"binary", masked(0x82, std::string("\0\1\2", 3)), 0},
                    BadFrameCase{"fragmentedText", masked(0x01, "hel") + masked(0x80, "lo"), 0},
                    BadFrameCase{"pong", masked(0x8a, "unasked"), 0},
                    BadFrameCase{"unmasked", std::string("\x81\x05hello"), 1002},
                    BadFrameCase{"reservedBits", masked(0xc1, "hello"), 1002},
                    BadFrameCase{"unknownOpcode", masked(0x83, "hello"), 1002},
                    BadFrameCase{"fragmentedPing", masked(0x09, "ping"), 1002},
                    BadFrameCase{"continuationFirst", masked(0x80, "lo"), 1002},
                    BadFrameCase{"invalidUtf8Text", masked(0x81, "\xff\xfe"), 1007},
                    BadFrameCase{"oversized",
                                 "\x81\xfe\x20\x00" + std::string(4, '\0') + std::string(8192, 'x'), 1009}),
    [](const testing::TestParamInfo<BadFrameCase> &info) { return info.param.name; });

TEST_F(Live, PingIsAnsweredWithItsPayload) {
    WsClient ws;
    ASSERT_TRUE(armed(ws));
    ASSERT_TRUE(ws.sendFrame(Ping, "are you there"));
    std::optional<Frame> pong = ws.readFrame();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, Pong);
    EXPECT_EQ(pong->payload, "are you there");
}

// Pings answered while an update goes out, before its frame starts and while the page takes it slowly:
// every answer comes whole, and none cuts into the update's frame.
TEST_F(Live, PingsAroundALargeUpdateAreAnsweredOutsideItsFrame) {
    const std::string big = bigNote(6'000'000); // more than the socket takes at once
    folder.write("big.md", big);
    WsClient ws(upgradeRequest("/ws/big.md"));
    ASSERT_TRUE(armed(ws));
    setReceiveBuffer(ws.fd(), 64 * 1024);
    constexpr int pings = 50;
    for (int i = 0; i < pings; ++i)
        ASSERT_TRUE(ws.sendFrame(Ping, "before"));
    writeInPlace(folder, "big.md", "# saved\n\n" + big);
    std::this_thread::sleep_for(50ms); // the update is under way, most of it waiting for the page
    for (int i = 0; i < pings; ++i)
        ASSERT_TRUE(ws.sendFrame(Ping, "during"));
    const std::string fresh = pageFragment("big.md");
    int pongs = 0;
    bool updated = false;
    while (pongs < 2 * pings || !updated) {
        std::optional<Frame> f = ws.readFrame();
        ASSERT_TRUE(f) << pongs << " pongs, update " << (updated ? "received" : "not received");
        if (f->opcode == Pong) {
            EXPECT_TRUE(f->payload == "before" || f->payload == "during") << f->payload.substr(0, 40);
            ++pongs;
            continue;
        }
        EXPECT_FALSE(updated) << "one update";
        EXPECT_TRUE(f->fin);
        EXPECT_EQ(f->opcode, Text);
        EXPECT_TRUE(f->payload == fresh) << "the update's bytes are the note's conversion";
        updated = true;
    }
    EXPECT_TRUE(armed(ws));
}

// ---- pages opened through this machine's other names, and what update messages hold ----

TEST_F(Live, PageOpenedThroughAnotherNameOfThisMachineUpdates) {
    int n = 0;
    for (const std::string origin : {"http://localhost:8080", "http://[::1]:8080"}) {
        WsClient ws(upgradeRequest("/ws/notes.md", {"Origin: " + origin}));
        ASSERT_TRUE(armed(ws)) << origin;
        writeInPlace(folder, "notes.md", thirdVersion + std::string(++n, '-'));
        std::optional<Frame> update = ws.readMessage();
        ASSERT_TRUE(update) << origin;
        EXPECT_EQ(update->payload, pageFragment("notes.md")) << origin;
    }
}

TEST_F(Live, Latin1NoteArrivesAsValidUtf8AndTheConnectionStays) {
    folder.write("latin.md", "caf\xe9\n");
    WsClient ws(upgradeRequest("/ws/latin.md"));
    ASSERT_TRUE(armed(ws));
    writeInPlace(folder, "latin.md", "# caf\xe9 cr\xe8me\n\nna\xefve\n");
    std::optional<Frame> update = ws.readMessage();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->opcode, Text);
    EXPECT_EQ(update->payload, "<h1>caf\uFFFD cr\uFFFDme</h1>\n<p>na\uFFFDve</p>\n");
    EXPECT_TRUE(armed(ws)) << "the connection stays";
    writeInPlace(folder, "latin.md", "# plain ascii now, and longer\n");
    update = ws.readMessage();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->payload, pageFragment("latin.md")) << "valid UTF-8 goes byte for byte";
}

// ---- sessions of one note share each conversion ----

TEST_F(Live, EverySessionOfANoteSharedWithAHundredGetsOneIdenticalMessagePerWrite) {
    constexpr std::size_t pages = 101;
    std::vector<std::unique_ptr<WsClient>> sessions;
    for (std::size_t i = 0; i < pages; ++i) {
        sessions.push_back(std::make_unique<WsClient>());
        ASSERT_TRUE(armed(*sessions.back()));
    }
    for (int n = 0; n < 3; ++n) {
        writeInPlace(folder, "notes.md", thirdVersion + std::string(n + 1, '-'));
        const std::string fresh = pageFragment("notes.md");
        for (std::size_t i = 0; i < pages; ++i) {
            std::optional<Frame> update = sessions[i]->readMessage();
            ASSERT_TRUE(update) << "page " << i << ", write " << n;
            ASSERT_EQ(update->payload, fresh) << "page " << i << ", write " << n;
        }
    }
    for (std::size_t i = 0; i < pages; ++i)
        EXPECT_EQ(sessions[i]->readMessage(i == 0 ? 200ms : 1ms), std::nullopt) << "page " << i;
    // Each save is logged once, not once per page.
    std::vector<std::string> lines = logLines(server->log());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "event: \"notes.md\": WRITE"), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "modified file: notes.md"), 3);
}

// A directory's page gets the empty fragment, and every conversion of it prints its red lines: once for all
// its sessions.
TEST_F(Live, OneConversionPerWriteForAllSessionsOfANote) {
    folder.write("docs.md/inner.md", firstVersion);
    std::vector<std::unique_ptr<WsClient>> sessions;
    for (int i = 0; i < 5; ++i) {
        sessions.push_back(std::make_unique<WsClient>(upgradeRequest("/ws/docs.md")));
        ASSERT_TRUE(armed(*sessions.back()));
    }
    writeInPlace(folder, "docs.md/inner.md", secondVersion);
    for (auto &ws : sessions) {
        std::optional<Frame> update = ws->readMessage();
        ASSERT_TRUE(update);
        EXPECT_EQ(update->payload, "");
    }
    const std::string out = server->out();
    std::size_t conversions = 0;
    for (std::size_t at = out.find("read docs.md"); at != std::string::npos;
         at = out.find("read docs.md", at + 1))
        ++conversions;
    EXPECT_EQ(conversions, 1u) << out;
}

TEST_F(Live, PagesOfDifferentNotesNeverGetEachOthersBytes) {
    folder.write("other.md", firstVersion);
    WsClient notes;
    WsClient other(upgradeRequest("/ws/other.md"));
    ASSERT_TRUE(armed(notes));
    ASSERT_TRUE(armed(other));
    for (int n = 0; n < 3; ++n) {
        writeInPlace(folder, "notes.md", secondVersion + std::string(n + 1, '-'));
        writeInPlace(folder, "other.md", thirdVersion + std::string(n + 1, '='));
        std::optional<Frame> a = notes.readMessage();
        std::optional<Frame> b = other.readMessage();
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->payload, pageFragment("notes.md"));
        EXPECT_EQ(b->payload, pageFragment("other.md"));
    }
    EXPECT_EQ(notes.readMessage(100ms), std::nullopt);
    EXPECT_EQ(other.readMessage(100ms), std::nullopt);
}

// A page that stops reading while saves go on gets, once it reads again, the newest version last and
// nothing after it; a page that keeps up meanwhile gets every one.
TEST_F(Live, StalledSessionGetsTheNewestVersionLastAndNothingLater) {
    const std::string big = bigNote(2'000'000);
    folder.write("big.md", big);
    WsClient stalled(upgradeRequest("/ws/big.md"));
    ASSERT_TRUE(armed(stalled));
    // Far less than a message, and not so small that the window stays shut.
    setReceiveBuffer(stalled.fd(), 64 * 1024);
    constexpr int saves = 6;
    for (int n = 0; n < saves; ++n) {
        writeInPlace(folder, "big.md", "# version " + std::to_string(n) + "\n\n" + big);
        std::this_thread::sleep_for(50ms); // one write event each: the kernel merges unread repeats
    }
    const std::string newest = pageFragment("big.md");
    int received = 1;
    std::optional<Frame> update;
    while ((update = stalled.readMessage()) && update->payload != newest)
        ++received;
    ASSERT_TRUE(update) << "the newest version came";
    // A write whose event was taken after the newest reading sends the newest again; nothing older comes.
    folder.chmod("big.md", 0600);
    ASSERT_TRUE(waitForLine(*server, "event: \"big.md\": CHMOD"));
    while ((update = stalled.readMessage(100ms))) {
        EXPECT_EQ(update->payload, newest) << "nothing older after the newest";
        ++received;
    }
    EXPECT_LT(received, saves) << "the saves that waited came as one";
    EXPECT_TRUE(armed(stalled));
}

// What a replaced connection context and its thread must leave behind: nothing.
struct Held {
    std::size_t descriptors = 0;
    std::size_t threads = 0;
    bool operator==(const Held &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Held &h) {
    return os << h.descriptors << " descriptors, " << h.threads << " threads";
}

std::size_t entriesIn(const std::string &folder) {
    auto entries = std::filesystem::directory_iterator(folder);
    return static_cast<std::size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

Held heldBy(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    return {entriesIn(proc + "/fd"), entriesIn(proc + "/task")};
}

// What the server holds once it has held the same for 200 ms (bounded).
Held settledTo(pid_t pid, Held held) {
    for (int same = 0, i = 0; same < 40 && i < 2000; ++i) {
        std::this_thread::sleep_for(5ms);
        const Held now = heldBy(pid);
        same = now == held ? same + 1 : 0;
        held = now;
    }
    return held;
}

std::set<std::string> threadsOf(pid_t pid) {
    std::set<std::string> ids;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        ids.insert(task.path().filename().string());
    return ids;
}

// Connection contexts that served many pages at once and serve none now are replaced, threads and all,
// while other connections keep coming; nothing of the old ones is left, and the fresh ones serve pages,
// live updates and the time limits of their connections.
TEST(ReplacedContexts, ServeOnAndLeaveNoDescriptorOrThread) {
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2)
        GTEST_SKIP() << "fewer than two cores to run on";
    Folder folder;
    folder.write("notes.md", firstVersion);
    folder.write("big.md", bigNote(5'000'000));
    ServerOptions options;
    options.shortLimits = true;
    options.cores = 2; // two connection contexts
    Server server(folder, options);
    ASSERT_TRUE(server.ready()) << server.log();
    ASSERT_EQ(get("/notes.md").status, 200);
    {
        WsClient first; // starts the watching, which stays
        ASSERT_TRUE(armed(first));
    }
    const Held before = settledTo(server.pid(), heldBy(server.pid()));

    std::atomic<bool> stop = false;
    std::atomic<int> answered = 0, failed = 0;
    std::thread steady([&] {
        while (!stop) {
            (get("/notes.md").status == 200 ? answered : failed)++;
            std::this_thread::sleep_for(3ms);
        }
    });
    constexpr int pagesPerRound = 160; // 80 open at once on each context
    for (int round = 0; round < 3; ++round) {
        const std::set<std::string> threads = threadsOf(server.pid());
        {
            std::vector<std::unique_ptr<WsClient>> pages;
            for (int i = 0; i < pagesPerRound; ++i) {
                pages.push_back(std::make_unique<WsClient>());
                ASSERT_TRUE(armed(*pages.back())) << "page " << i << " of round " << round;
            }
        }
        std::size_t fresh = 0;
        Held held;
        for (int i = 0; i < 2000 && (fresh < 2 || !(held == before)); ++i) {
            std::this_thread::sleep_for(5ms);
            const std::set<std::string> now = threadsOf(server.pid());
            fresh = static_cast<std::size_t>(std::count_if(
                now.begin(), now.end(), [&](const std::string &id) { return !threads.contains(id); }));
            held = heldBy(server.pid());
        }
        EXPECT_GE(fresh, 2u) << "round " << round << ": both connection threads replaced";
        EXPECT_EQ(held, before) << "round " << round;
    }
    stop = true;
    steady.join();
    EXPECT_EQ(failed, 0);
    EXPECT_GT(answered, 0);

    WsClient ws;
    ASSERT_TRUE(armed(ws));
    writeInPlace(folder, "notes.md", secondVersion);
    std::optional<Frame> update = ws.readMessage();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->payload, pageFragment("notes.md"));

    Connection silent;
    setReceiveBuffer(silent.fd(), 4096);
    ASSERT_TRUE(silent.send("GET /big.md HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"));
    Response cut = silent.read();
    EXPECT_EQ(cut.status, 200);
    EXPECT_FALSE(cut.complete) << "a stalled reader kept its connection";
    Connection partial;
    ASSERT_TRUE(partial.send("GET /notes.md HTTP/1.1\r\nHo"));
    EXPECT_TRUE(partial.closedByPeer(4 * shortLimit)) << "an unfinished header block kept its connection";
}

} // namespace
} // namespace e2e
