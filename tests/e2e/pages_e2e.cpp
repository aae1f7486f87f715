// The document page and the index page as a browser gets them from the real server.
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace e2e;
using Lines = std::vector<std::string>;

std::string golden(const std::string &name) {
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "golden" / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every byte but the unreserved ones as a percent escape, so the route variable is exactly `value`.
std::string target(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string t = "/";
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~') {
            t += char(c);
        } else {
            t += '%';
            t += hex[c >> 4];
            t += hex[c & 15];
        }
    }
    return t;
}

std::string between(const std::string &text, std::string_view start, std::string_view end) {
    size_t from = text.find(start);
    if (from == std::string::npos)
        return "<missing " + std::string(start) + ">";
    from += start.size();
    return text.substr(from, text.find(end, from) - from);
}

void expectHtmlPage(const Response &r) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    for (const char *name : {"Cache-Control", "ETag", "Last-Modified", "Expires"})
        EXPECT_FALSE(r.header(name)) << name;
}

// The page's content: what lies between the body start tag's blank line and the script.
std::string content(const Response &r) {
    return between(r.body, "<body>\n\n", "\n\n<script>");
}

TEST(DocumentPage, MatchesTheGoldenPage) {
    Folder f;
    f.write("notes.md", "# Hello\n\nSome *text*.\n");
    Server s(f);
    ASSERT_TRUE(s.ready());
    Response r = get("/notes.md");
    expectHtmlPage(r);
    EXPECT_EQ(r.body, golden("page.html"));
    EXPECT_EQ(requestLines(s), Lines{"notes.md"});
    EXPECT_EQ(s.out(), "");
}

TEST(DocumentPage, EscapesThePathInTitleAndScript) {
    struct Case {
        std::string variable; // the route variable, as decoded from the request
        std::string title;    // as element text
        std::string address;  // inside the script's string
    } cases[] = {
        {"docs%notes.md", "docs/notes.md", "docs\\/notes.md"},
        {"q\"u'o.md", "q&#34;u&#39;o.md", "q\\x22u\\x27o.md"},
        {"<b>.md", "&lt;b&gt;.md", "\\x3cb\\x3e.md"},
        {"a&b+c.md", "a&amp;b&#43;c.md", "a\\x26b\\x2bc.md"},
        {"my notes.md", "my notes.md", "my notes.md"},
        {"caf\xC3\xA9.md", "caf\xC3\xA9.md", "caf\xC3\xA9.md"},
        {"bad\xFF.md", "bad\xFF.md", "bad\xFF.md"}, // not UTF-8: passed on as it is
        {"line\nbreak\t\\.md", "line\nbreak\t\\.md", "line\\nbreak\\t\\\\.md"},
        {"x\xE2\x80\xA8.md", "x\xE2\x80\xA8.md", "x\\u2028.md"},
    };
    Folder f;
    f.write("docs/notes.md", "");
    for (const Case &c : cases)
        if (c.variable.find('%') == std::string::npos)
            f.write(c.variable, "");
    Server s(f);
    ASSERT_TRUE(s.ready());
    for (const Case &c : cases) {
        Response r = get(target(c.variable));
        expectHtmlPage(r);
        EXPECT_EQ(between(r.body, "<title>", "</title>"), c.title) << c.variable;
        EXPECT_EQ(between(r.body, "new WebSocket(\"", "\")"), "ws://127.0.0.1:8080/ws/" + c.address)
            << c.variable;
    }
    EXPECT_EQ(s.out(), "") << "every note exists";
}

TEST(DocumentPage, UnreadableNoteGivesAnEmptyPageAndTwoRedLines) {
    Folder f;
    f.write("locked.md", "# secret\n");
    f.chmod("locked.md", 0);
    f.makeDir("folder.md");
    Server s(f, unprivilegedOptions());
    ASSERT_TRUE(s.ready());
    struct Case {
        std::string path;
        std::string red;
    } cases[] = {
        {"locked.md", "locked.md\nopen locked.md: permission denied\n"},
        {"gone.md", "gone.md\nopen gone.md: no such file or directory\n"},
        {"folder.md", "folder.md\nread folder.md: is a directory\n"},
    };
    std::string red;
    for (const Case &c : cases) {
        Response r = get("/" + c.path);
        expectHtmlPage(r);
        EXPECT_EQ(content(r), "") << c.path;
        EXPECT_NE(r.body.find("/ws/" + c.path + "\""), std::string::npos) << c.path;
        red += c.red;
        EXPECT_EQ(s.out(), red);
    }
    EXPECT_EQ(requestLines(s), (Lines{"locked.md", "gone.md", "folder.md"}));
}

TEST(DocumentPage, TheFirstPieceAfterADotDecidesMarkdown) {
    const std::string note = "# Title\n";
    Folder f;
    for (const char *name :
         {".md", "notes.md.bak", "notes.v2.md", "notes.MD", "README", "old.notes/readme.md"})
        f.write(name, note);
    Server s(f);
    ASSERT_TRUE(s.ready());
    struct Case {
        std::string target;
        bool markdown;
    } cases[] = {
        {"/.md", true},       {"/notes.md.bak", true}, {"/notes.v2.md", false},
        {"/notes.MD", false}, {"/README", false},      {"/old.notes%25readme.md", false},
    };
    for (const Case &c : cases) {
        Response r = get(c.target);
        EXPECT_EQ(r.status, 200) << c.target;
        if (c.markdown) {
            expectHtmlPage(r);
            EXPECT_NE(content(r).find("Title</h1>"), std::string::npos) << c.target;
        } else {
            EXPECT_EQ(r.body, note) << c.target;
        }
    }
    EXPECT_EQ(requestLines(s),
              (Lines{".md", "notes.md.bak", "notes.v2.md", "notes.MD", "README", "old.notes/readme.md"}));
    EXPECT_EQ(s.out(), "");
}

TEST(DocumentPage, MissingPlainFileIsNotFoundSilently) {
    Folder f;
    Server s(f);
    ASSERT_TRUE(s.ready());
    Response r = get("/README");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found\n");
    EXPECT_EQ(requestLines(s), Lines{"README"});
    EXPECT_EQ(s.out(), "");
}

TEST(DocumentPage, RefusedPathIsLoggedAndNotRead) {
    Folder f;
    f.write("notes.md", "# x\n");
    Server s(f);
    ASSERT_TRUE(s.ready());
    Response r = get("/..%25notes.md");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "invalid URL path\n");
    EXPECT_EQ(requestLines(s), Lines{"../notes.md"});
    EXPECT_EQ(s.out(), "");
}

// The list's entries, in order, as the links' targets.
Lines links(const std::string &page) {
    Lines found;
    static constexpr std::string_view open = "\n\t\t<li><a href=\"";
    for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
        size_t from = at + open.size();
        std::string href = page.substr(from, page.find('"', from) - from);
        EXPECT_NE(page.find(std::string(open) + href + "\">" + href + "</a></li>\n\t\t", at),
                  std::string::npos)
            << "the link's text is its target: " << href;
        found.push_back(href);
    }
    return found;
}

TEST(IndexPage, MatchesTheGoldenPage) {
    Folder f;
    for (const char *name : {"a.md", "B.md", "docs/b.md", "docs.md"})
        f.write(name, "");
    Server s(f);
    ASSERT_TRUE(s.ready());
    Response r = get("/");
    expectHtmlPage(r);
    EXPECT_EQ(r.body, golden("index.html"));
    EXPECT_EQ(requestLines(s), Lines{});
}

TEST(IndexPage, ListsLinksHiddenAndUnreadableEntriesWithoutEnteringThem) {
    Folder f;
    for (const char *name : {".hidden/.inner", "docs/b.md", "closed/secret.md", "ws/b.md"})
        f.write(name, "");
    f.symlink("docs", "link");
    f.symlink("nowhere", "dangling");
    f.symlink(".", "docs/loop");
    f.chmod("closed", 0);
    Server s(f, unprivilegedOptions());
    ASSERT_TRUE(s.ready());
    Response r = get("/");
    expectHtmlPage(r);
    EXPECT_EQ(links(r.body), (Lines{"./", ".hidden", ".hidden/.inner", "closed", "dangling", "docs",
                                    "docs/b.md", "docs/loop", "link", "ws", "ws/b.md"}));
    EXPECT_EQ(s.out(), "") << "the index reports nothing";
}

TEST(IndexPage, NamesAreShownAsText) {
    Folder f;
    f.write("<b>x.md", "");
    f.write("a&b \"q\" 'x'+.md", "");
    Server s(f);
    ASSERT_TRUE(s.ready());
    Response r = get("/");
    EXPECT_EQ(links(r.body), (Lines{"./", "&lt;b&gt;x.md", "a&amp;b &#34;q&#34; &#39;x&#39;&#43;.md"}));
}

} // namespace
