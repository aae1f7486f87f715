// The pieces of the static-file answer: Range parsing, content types by name and by first bytes, HTTP-dates
// and the conditional headers.
#include "http/conditional.hpp"
#include "http/content_type.hpp"
#include "http/error.hpp"
#include "http/http_date.hpp"
#include "http/limits.hpp"
#include "http/memory_budget.hpp"
#include "http/multipart.hpp"
#include "http/range.hpp"
#include "http/sniff.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using http::ByteRange;
using http::RangeStatus;
using namespace std::string_view_literals;

// Feeds fixed inputs to the parsing, formatting and accounting functions behind a file answer and
// compares what comes back with literal expectations. The larger tests are tables walked by one
// loop, whose EXPECT checks carry on after a mismatch, so a run reports every failing row with its
// input. Ranges are held as offset and length, while the header text names first and last byte, so
// both directions of that conversion are pinned. The date and precondition tests share the time
// 784111777, which is Sun, 06 Nov 1994 08:49:37 GMT. The memory tests depend on the order of their
// steps, since each total builds on the claims still held.
struct RangeCase {
    std::string header;
    std::uint64_t size;
    RangeStatus status;
    std::vector<ByteRange> ranges;
};

// Each expected pair is offset and length: "2-5" becomes {2, 4}, because both ends are included
// and 5 - 2 + 1 is 4. An end past the file is cut to its last byte, so "2-50" of 10 bytes is {2,
// 8}. A suffix counts from the end, so "-3" starts at 10 - 3 = 7, and one longer than the file
// means the whole file. Unsatisfiable elements are dropped while another fits, but one malformed
// element spoils the whole header, even after an unsatisfiable one, as "20-30,5-2" shows.
TEST(Range, ParsesAgainstTheFileSize) {
    const RangeCase cases[] = {
        // good forms
        {"bytes=0-0", 10, RangeStatus::satisfiable, {{0, 1}}},
        {"bytes=2-5", 10, RangeStatus::satisfiable, {{2, 4}}},
        {"bytes=0-9", 10, RangeStatus::satisfiable, {{0, 10}}},
        {"Bytes=2-5", 10, RangeStatus::satisfiable, {{2, 4}}},
        {"bytes=2-50", 10, RangeStatus::satisfiable, {{2, 8}}},
        // open-ended and suffix
        {"bytes=7-", 10, RangeStatus::satisfiable, {{7, 3}}},
        {"bytes=-3", 10, RangeStatus::satisfiable, {{7, 3}}},
        {"bytes=-30", 10, RangeStatus::satisfiable, {{0, 10}}},
        // several, in the order asked, with list whitespace and empty elements
        {"bytes=0-1, 4-5,-2", 10, RangeStatus::satisfiable, {{0, 2}, {4, 2}, {8, 2}}},
        {"bytes= 0-1 ,, 3-3 ,", 10, RangeStatus::satisfiable, {{0, 2}, {3, 1}}},
        {"bytes=5-6,0-9", 10, RangeStatus::satisfiable, {{5, 2}, {0, 10}}},
        // unsatisfiable ones are dropped while another overlaps
        {"bytes=20-30,1-1", 10, RangeStatus::satisfiable, {{1, 1}}},
        // overflowing numbers mean "past the end"
        {"bytes=3-99999999999999999999999", 10, RangeStatus::satisfiable, {{3, 7}}},
        {"bytes=-99999999999999999999999", 10, RangeStatus::satisfiable, {{0, 10}}},
        {"bytes=99999999999999999999999-", 10, RangeStatus::unsatisfiable, {}},
        {"bytes=18446744073709551615-18446744073709551615", 10, RangeStatus::unsatisfiable, {}},
        // unsatisfiable
        {"bytes=10-", 10, RangeStatus::unsatisfiable, {}},
        {"bytes=10-20", 10, RangeStatus::unsatisfiable, {}},
        {"bytes=-0", 10, RangeStatus::unsatisfiable, {}},
        {"bytes=0-", 0, RangeStatus::unsatisfiable, {}},
        {"bytes=-5", 0, RangeStatus::unsatisfiable, {}},
        // malformed
        {"", 10, RangeStatus::malformed, {}},
        {"bytes", 10, RangeStatus::malformed, {}},
        {"bytes=", 10, RangeStatus::malformed, {}},
        {"bytes=,", 10, RangeStatus::malformed, {}},
        {"=0-1", 10, RangeStatus::malformed, {}},
        {"bytes=5-2", 10, RangeStatus::malformed, {}},
        {"bytes=-", 10, RangeStatus::malformed, {}},
        {"bytes=1", 10, RangeStatus::malformed, {}},
        {"bytes=a-b", 10, RangeStatus::malformed, {}},
        {"bytes=+1-2", 10, RangeStatus::malformed, {}},
        {"bytes=1-2-3", 10, RangeStatus::malformed, {}},
        {"bytes=--1", 10, RangeStatus::malformed, {}},
        {"bytes=0x1-2", 10, RangeStatus::malformed, {}},
        {"bytes=0-1,x", 10, RangeStatus::malformed, {}},
        {"bytes=20-30,5-2", 10, RangeStatus::malformed, {}},
        // another unit: the header doesn't apply
        {"items=0-1", 10, RangeStatus::ignored, {}},
    };
    for (const RangeCase &c : cases) {
        http::RangeSet set = http::parseRange(c.header, c.size);
        // The ranges are compared for the refused rows too, so a header that is malformed, ignored
        // or unsatisfiable must leave the set empty, with nothing kept from elements read before
        // the bad one, as in "0-1,x".
        EXPECT_EQ(set.status, c.status) << c.header;
        EXPECT_EQ(set.ranges, c.ranges) << c.header;
    }
}

// Only a sum strictly above the size is an excess: 5 + 5 against 10 passes, 5 + 2 + 5 = 12 does
// not. Overlapping bytes count again for every range that asks for them, so 5000 requests for the
// same first byte add up to 5000.
TEST(Range, SumAboveTheSizeIsAnExcess) {
    EXPECT_FALSE(http::exceedsSize({{0, 5}, {5, 5}}, 10));
    EXPECT_TRUE(http::exceedsSize({{0, 5}, {4, 2}, {5, 5}}, 10));
    std::vector<ByteRange> many(5000, ByteRange{0, 1});
    EXPECT_TRUE(http::exceedsSize(many, 4999));
    EXPECT_FALSE(http::exceedsSize(many, 5000));
    // The largest 64-bit value. Added to itself it wraps round to huge - 1, which is below the
    // size, so a plain sum compared afterwards would miss this excess.
    const std::uint64_t huge = ~std::uint64_t{0};
    EXPECT_TRUE(http::exceedsSize({{0, huge}, {0, huge}}, huge));
}

// The text names the last byte, not the length: offset 10 with length 90 ends at 10 + 90 - 1 = 99.
// The number after the slash is the size of the whole file.
TEST(Range, ContentRangeText) {
    EXPECT_EQ(http::contentRange({0, 1}, 1), "bytes 0-0/1");
    EXPECT_EQ(http::contentRange({10, 90}, 1234), "bytes 10-99/1234");
}

TEST(Multipart, PartsAreFramedByTheBoundary) {
    // Two draws are needed to see that the boundary changes from one call to the next; the checks
    // that follow fix its form at 32 lowercase hex digits.
    std::string a = http::randomBoundary(), b = http::randomBoundary();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
    EXPECT_EQ(http::byterangesType("XY"), "multipart/byteranges; boundary=XY");
    // The flag marks the first part, which goes without the leading line break. Later parts need
    // it, because the bytes of the part before end with no line break of their own. The range {2,
    // 3} is shown as 2-4.
    EXPECT_EQ(http::partHeader("XY", true, "image/png", {2, 3}, 9),
              "--XY\r\nContent-Type: image/png\r\nContent-Range: bytes 2-4/9\r\n\r\n");
    EXPECT_EQ(http::partHeader("XY", false, "image/png", {0, 1}, 9),
              "\r\n--XY\r\nContent-Type: image/png\r\nContent-Range: bytes 0-0/9\r\n\r\n");
    EXPECT_EQ(http::closingDelimiter("XY"), "\r\n--XY--\r\n");
}

// The extension is what follows the last dot of the last path component, in either case:
// "archive.tar.gz" is judged by "gz", and the dot in "a.b/README" belongs to a directory. An empty
// answer means that the name tells nothing, whether the extension is absent, empty or unknown.
TEST(ContentType, ByExtension) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"pic.png", "image/png"},
        {"PIC.PNG", "image/png"},
        {"photo.JpG", "image/jpeg"},
        {"docs/style.css", "text/css; charset=utf-8"},
        {"page.html", "text/html; charset=utf-8"},
        {"app.js", "text/javascript; charset=utf-8"},
        {"notes.txt", "text/plain; charset=utf-8"},
        {"drawing.svg", "image/svg+xml"},
        {"a.b/README", ""},
        {"archive.tar.gz", "application/gzip"},
        {"noext", ""},
        {"trailing.", ""},
        {"x.unknown-extension-zz", ""},
    };
    for (const auto &[name, type] : cases)
        EXPECT_EQ(http::contentTypeForName(name), type) << name;
}

TEST(ContentType, MimeTypesExtendTheBuiltInTable) {
    http::ContentTypes types;
    // The adjacent literals form one text, read line by line as a type followed by its extensions.
    // It mixes tabs and spaces, has a comment after an entry, a CRLF ending that must not stick to
    // "tnote", and a type with no extension at all.
    types.addMimeTypes("# comment line\n"
                       "application/x-zz\t\tzz  ZZ2 # trailing comment\n"
                       "text/x-notes  tnote\r\n"
                       "image/weird png\n"
                       "application/no-extensions\n"
                       "application/first  dup\n"
                       "application/second dup\n");
    EXPECT_EQ(types.forExtension("zz"), "application/x-zz");
    EXPECT_EQ(types.forExtension("ZZ"), "application/x-zz");
    EXPECT_EQ(types.forExtension("zz2"), "application/x-zz");
    // The charset isn't in the text that was added: a text/ type gets it on the way, while
    // application/x-zz comes back as written.
    EXPECT_EQ(types.forExtension("tnote"), "text/x-notes; charset=utf-8");
    EXPECT_EQ(types.forExtension("png"), "image/png") << "the built-in table wins";
    // Two added lines claim this extension and the earlier one keeps it, so a later line can't
    // replace an entry that exists.
    EXPECT_EQ(types.forExtension("dup"), "application/first");
    // The word stands after a # both on a line of its own and behind an entry. Were either comment
    // read as data, it would turn up as an extension.
    EXPECT_EQ(types.forExtension("comment"), "");
    EXPECT_EQ(types.forExtension("#"), "");
}

TEST(ContentType, SystemTableIsRead) {
    // The result depends on the machine, so the test first looks for itself whether the table has
    // the entry. If the file can't be opened, the first getline fails, the loop never runs and the
    // test is skipped.
    std::ifstream probe("/etc/mime.types");
    std::string line;
    bool listsOdt = false;
    while (std::getline(probe, line))
        listsOdt = listsOdt || line.starts_with("application/vnd.oasis.opendocument.text\t");
    // GTEST_SKIP returns from the test, so the check below it runs only where the table lists the
    // type with a tab after it.
    if (!listsOdt)
        GTEST_SKIP() << "/etc/mime.types doesn't list odt";
    EXPECT_EQ(http::contentTypeForName("report.odt"), "application/vnd.oasis.opendocument.text");
}

// The sv suffix keeps the length of literals that contain NUL bytes; built from a plain pointer,
// the view would stop at the first NUL, and the icon row would be empty and count as text. The
// ftyp rows are split in two because a hex escape takes every hex digit that follows: "\x18f"
// would swallow the f of ftyp. Without a signature, control bytes such as NUL or \x01 make the
// content binary, while tab, line feed and escape still pass as text, and so does empty content.
TEST(Sniff, SignaturesAndFallbacks) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"<!DOCTYPE HTML><p>x", "text/html; charset=utf-8"},
        {"<!doctype html>", "text/html; charset=utf-8"},
        {" \t\r\n\x0c<html>", "text/html; charset=utf-8"},
        {"<HtMl lang=en>", "text/html; charset=utf-8"},
        {"<p>para", "text/html; charset=utf-8"},
        {"<br>", "text/html; charset=utf-8"},
        {"<h1>Title", "text/html; charset=utf-8"},
        {"<!-- comment -->", "text/html; charset=utf-8"},
        {"<!--x", "text/html; charset=utf-8"},
        {"<html", "text/plain; charset=utf-8"},     // no tag-terminating byte
        {"<htmlx>", "text/plain; charset=utf-8"},   // a longer name
        {"<pre>code", "text/plain; charset=utf-8"}, // not a signature
        {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        {"%PDF-1.7\n", "application/pdf"},
        {" %PDF-1.7", "text/plain; charset=utf-8"},
        {"%!PS-Adobe-3.0", "application/postscript"},
        {"\xfe\xff\0h"sv, "text/plain; charset=utf-16be"},
        {"\xff\xfeh\0"sv, "text/plain; charset=utf-16le"},
        {"\xef\xbb\xbfhello", "text/plain; charset=utf-8"},
        {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv, "image/png"},
        {"GIF87a....", "image/gif"},
        {"GIF89a\1\0\1\0"sv, "image/gif"},
        {"\xff\xd8\xff\xe0\0\x10JFIF"sv, "image/jpeg"},
        {"BM6\0\0\0"sv, "image/bmp"},
        {"RIFF\x24\0\0\0WEBPVP8 "sv, "image/webp"},
        {"\0\0\1\0\1\0"sv, "image/x-icon"},
        {"RIFF\x24\0\0\0WAVEfmt "sv, "audio/wave"},
        {"ID3\3\0"sv, "audio/mpeg"},
        {"OggS\0\2"sv, "application/ogg"},
        {"\0\0\0\x18"
         "ftypmp42\0\0\0\0mp41isom"sv,
         "video/mp4"},
        {"\0\0\0\x14"
         "ftypisom\0\0\0\0mp41"sv,
         "video/mp4"},
        {"\0\0\0\x10"
         "ftypqt  \0\0\0\0"sv,
         "application/octet-stream"},
        {"\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"sv, "video/webm"},
        {"wOF2\0\1\0\0"sv, "font/woff2"},
        {"\0\1\0\0\0\x0c"sv, "font/ttf"},
        {"\x1f\x8b\x08\0\0\0"sv, "application/x-gzip"},
        {"PK\3\4\x14\0"sv, "application/zip"},
        {"Rar!\x1a\x07\0"sv, "application/x-rar-compressed"},
        {"plain words\nand lines\ttabbed\x1b[0m", "text/plain; charset=utf-8"},
        {"", "text/plain; charset=utf-8"},
        {"text then a NUL\0"sv, "application/octet-stream"},
        {"\x01\x02\x03", "application/octet-stream"},
        {"caf\xc3\xa9", "text/plain; charset=utf-8"},
    };
    // PrintToString escapes control bytes, so a failing binary row can be told from the others in
    // the report.
    for (const auto &[head, type] : cases)
        EXPECT_EQ(http::sniffContentType(head), type) << testing::PrintToString(std::string(head));
}

TEST(Sniff, LooksAtTheFirst512BytesOnly) {
    // With 512 letters the NUL is byte 513 and goes unseen. Dropping one letter moves it to byte
    // 512, the last one looked at, and the answer changes to binary.
    std::string text(512, 'a');
    EXPECT_EQ(http::sniffContentType(text + '\0'), "text/plain; charset=utf-8");
    EXPECT_EQ(http::sniffContentType(text.substr(1) + '\0'), "application/octet-stream");
}

// The figures the README gives, as literals: a change to a limit must be a change to what users are told.
TEST(Limits, AreTheFiguresTheReadmeStates) {
    using namespace std::chrono_literals;
    EXPECT_EQ(http::limits::headerBytes, 64u * 1024);
    EXPECT_EQ(http::limits::sniffBytes, 512u);
    EXPECT_EQ(http::limits::stall, 60s);
    EXPECT_EQ(http::limits::header, 60s);
    EXPECT_EQ(http::limits::budgetWait, 10s);
    // 1 << 20 is 1048576 bytes, or 1 MiB. The budget test below relies on this figure: one byte
    // less counts as small, exactly this much doesn't.
    EXPECT_EQ(http::limits::smallWorkBytes, 1u << 20);
    // Only bounds are checked for the budget, above zero and at most 4 GiB, not an exact figure.
    // The cast to size_t comes before the shift because 4 << 30 doesn't fit a 32-bit int.
    EXPECT_GT(http::limits::memoryBudgetBytes(), 0u);
    EXPECT_LE(http::limits::memoryBudgetBytes(), std::size_t{4} << 30);
}

TEST(MemoryBudget, LargeWorkFitsOrWaitsSmallWorkNeverWaits) {
    constexpr std::size_t MiB = 1 << 20;
    // Declared ahead of the claims, so it is destroyed after them.
    http::MemoryBudget budget(10 * MiB);
    std::optional<http::MemoryClaim> first = budget.tryTake(6 * MiB);
    ASSERT_TRUE(first);
    // 6 + 5 would be 11 MiB of 10. The refusal must leave nothing counted, or the 4 MiB asked for
    // next, which fill the budget exactly, would not fit.
    EXPECT_FALSE(budget.tryTake(5 * MiB)) << "past the budget";
    std::optional<http::MemoryClaim> second = budget.tryTake(4 * MiB);
    EXPECT_TRUE(second) << "up to the budget";
    std::optional<http::MemoryClaim> small = budget.tryTake(MiB - 1);
    EXPECT_TRUE(small) << "small work, even past the budget";
    EXPECT_FALSE(budget.tryTake(MiB)) << "1 MiB is not small";
    // 6 + 4 MiB of large work and one byte less than 1 MiB of small work. The total may stand
    // above the budget, because small work is counted without being held back.
    EXPECT_EQ(budget.inUse(), 11 * MiB - 1);
    first.reset();
    second.reset();
    small.reset();
    EXPECT_EQ(budget.inUse(), 0u);

    // Work larger than the budget could never fit, so it is let in when no other large work is
    // held; otherwise it would wait for ever. While it runs, even 1 MiB is refused.
    std::optional<http::MemoryClaim> alone = budget.tryTake(20 * MiB);
    EXPECT_TRUE(alone) << "more than the whole budget, with no other large work";
    EXPECT_FALSE(budget.tryTake(MiB));
    // Unlike tryTake, count returns a claim directly and can't refuse: 20 + 3 = 23 MiB are in use
    // against a budget of 10.
    http::MemoryClaim held = budget.count(3 * MiB);
    EXPECT_EQ(budget.inUse(), 23 * MiB) << "what is held is counted whatever the room";

    // Work that finds it holds less than it took gives the rest back, and may stop being large.
    alone->recount(MiB / 2);
    // Both claims now stand at half a MiB, below the small limit, which makes 1 MiB in use. Size
    // is judged by what a claim holds now, not by what it first took, so the next 20 MiB are again
    // the only large work.
    held.recount(MiB / 2);
    EXPECT_EQ(budget.inUse(), MiB);
    std::optional<http::MemoryClaim> next = budget.tryTake(20 * MiB);
    EXPECT_TRUE(next) << "no large work is held any more";
    next->recount(2 * MiB);
    http::MemoryClaim moved = std::move(*next);
    // Destroys the claim that was moved from, which must give nothing back. What remains is 2 MiB
    // in the moved claim and twice half a MiB, 3 MiB in all.
    next.reset();
    EXPECT_EQ(budget.inUse(), 3 * MiB) << "a moved claim counts once";
}

// Holds come and go in any order, moved about as a session's update is, while the claim counts its bytes
// once; the last of them may end just before the claim does.
TEST(MemoryBudget, AClaimHeldByManyCountsOnce) {
    constexpr std::size_t MiB = 1 << 20;
    boost::asio::io_context context;
    // Sockets and watches are held by pointer so that they keep their addresses while the vectors
    // grow: each watch is built on a reference to its socket. The sockets are declared first and
    // so outlive the watches.
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> sockets;
    std::vector<std::unique_ptr<http::StallWatch>> watches;
    for (int i = 0; i < 4; ++i) {
        sockets.push_back(std::make_unique<boost::asio::ip::tcp::socket>(context));
        watches.push_back(std::make_unique<http::StallWatch>(*sockets.back()));
    }
    http::MemoryBudget budget(10 * MiB);
    std::optional<http::MemoryClaim> claim = budget.count(3 * MiB);
    // The first watch is named here and again in the loop below, so one watch is tied to the claim
    // twice, and the bytes are still counted once.
    claim->heldBy(*watches[0]);
    std::vector<http::ClaimHold> holds;
    for (auto &watch : watches)
        holds.push_back(claim->sharedBy(*watch));
    EXPECT_EQ(budget.inUse(), 3 * MiB);

    // The claim moves while four holds on it are alive, and the emptied original is then
    // destroyed. The holds that are left have to go on working with the claim in its new place.
    http::MemoryClaim moved = std::move(*claim);
    claim.reset();
    // Erasing from the middle move-assigns the later holds one place down, so holds are assigned
    // over one another as well as destroyed.
    holds.erase(holds.begin() + 1);
    http::ClaimHold last = std::move(holds.back());
    // Destroys the two holds still in use and the one just moved from. Only the hold on the fourth
    // watch, now in last, remains.
    holds.clear();
    // The second watch lost its hold in the erase above and is tied to the claim anew. The recount
    // that follows lowers the total from 3 MiB to 1 MiB while last still holds on.
    moved.heldBy(*watches[1]);
    moved.recount(MiB);
    EXPECT_EQ(budget.inUse(), MiB);
    // Assigning an empty hold ends the last one while the claim still exists.
    last = http::ClaimHold();
    // Assigning over a claim that still counts 1 MiB must give those bytes back first; the new
    // claim counts none, so the total falls to zero.
    moved = budget.count(0);
    EXPECT_EQ(budget.inUse(), 0u);
}

// The weekday is worked out from the time, and days and hours keep two digits, as in "06 Nov".
// Zero is a valid time and not a sign for none, and the last row falls on a leap day.
TEST(HttpDate, FormatsImfFixdate) {
    EXPECT_EQ(http::formatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(http::formatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(http::formatHttpDate(1709210096), "Thu, 29 Feb 2024 12:34:56 GMT");
}

// The date parsed, or none when the parser refused it as not a date.
std::optional<std::time_t> parsedDate(std::string_view text) {
    // The result holds either a time or an error. A refusal for another reason than notHttpDate is
    // reported here, but the caller still gets nullopt, so its own comparison goes on.
    boost::system::result<std::time_t> date = http::parseHttpDate(text);
    if (date)
        return *date;
    EXPECT_EQ(date.error(), http::Errc::notHttpDate) << text;
    return std::nullopt;
}

// The forms are strict about width: the first wants "06" and refuses "6", the third pads the day
// with a space and refuses a single one. The two-digit year 94 is read as 1994. Days are checked
// against the month and the leap year rule, so 29 February exists in 2000 but not in 2100, a
// century year that 400 doesn't divide.
TEST(HttpDate, ParsesTheThreeForms) {
    const std::pair<std::string_view, std::optional<std::time_t>> cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"Thu Feb 29 12:34:56 2024", 1709210096},
        {"Thu, 29 Feb 2024 12:34:56 GMT", 1709210096},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
        {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
        // a day the month doesn't have: no date, rather than one carried into the next month
        {"Sat, 29 Feb 2031 00:00:00 GMT", std::nullopt},
        {"Wed, 30 Feb 2024 00:00:00 GMT", std::nullopt},
        {"Thu, 31 Apr 2025 00:00:00 GMT", std::nullopt},
        {"Tue, 29 Feb 2100 00:00:00 GMT", std::nullopt},
        {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
        {"Thu, 31 Dec 2099 00:00:00 GMT", 4102358400},
        {"Saturday, 29-Feb-31 00:00:00 GMT", std::nullopt},
        {"Sat Feb 29 00:00:00 2031", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49 GMT", std::nullopt},
        {"Sun Nov 6 08:49:37 1994", std::nullopt},
        {"1994-11-06T08:49:37Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[text, time] : cases)
        EXPECT_EQ(parsedDate(text), time) << text;
    // Formatting and parsing must undo each other at the epoch, on the leap day of 2000 and in the
    // last second of 2099, which is 4102358400 + 86399.
    for (std::time_t t : {std::time_t{0}, std::time_t{951782400}, std::time_t{4102444799}})
        EXPECT_EQ(parsedDate(http::formatHttpDate(t)), t);
}

namespace beast_http = boost::beast::http;

// The headers are a list of pairs, so a row can carry none, one or several, and the failure
// message shows them in the order written.
struct ConditionCase {
    std::vector<std::pair<beast_http::field, std::string>> headers;
    beast_http::verb method;
    http::Precondition expected;
};

// If-Match is settled first, and when it is present If-Unmodified-Since isn't consulted: "*" with
// an earlier date proceeds. If-None-Match overrides If-Modified-Since in the same way. A quoted
// tag matches nothing, so it fails If-Match and lets If-None-Match proceed, while "*" matches. For
// If-None-Match a match gives notModified on GET but failed on POST, and If-Modified-Since has no
// effect on POST. A value that isn't a date is treated as if the header were absent.
TEST(Conditional, PreconditionsInTheirOrder) {
    const std::time_t modified = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
    // One second either side of the modification time shows where the comparison turns: an equal
    // time counts as unmodified. The later date is written in the older form with the two-digit
    // year, so that form is covered here too.
    const std::string same = "Sun, 06 Nov 1994 08:49:37 GMT", earlier = "Sun, 06 Nov 1994 08:49:36 GMT",
                      later = "Sunday, 06-Nov-94 08:49:38 GMT";
    using enum beast_http::field;
    using http::Precondition;
    const auto get = beast_http::verb::get, post = beast_http::verb::post;
    const ConditionCase cases[] = {
        {{}, get, Precondition::proceed},
        {{{if_match, "*"}}, get, Precondition::proceed},
        {{{if_match, "\"abc\""}}, get, Precondition::failed},
        {{{if_match, "\"abc\", *"}}, get, Precondition::proceed},
        {{{if_match, "\"abc\""}, {if_unmodified_since, later}}, get, Precondition::failed},
        {{{if_unmodified_since, same}}, get, Precondition::proceed},
        {{{if_unmodified_since, earlier}}, get, Precondition::failed},
        {{{if_unmodified_since, "not a date"}}, get, Precondition::proceed},
        {{{if_match, "*"}, {if_unmodified_since, earlier}}, get, Precondition::proceed},
        {{{if_none_match, "*"}}, get, Precondition::notModified},
        {{{if_none_match, "*"}}, post, Precondition::failed},
        {{{if_none_match, "\"abc\""}}, get, Precondition::proceed},
        {{{if_none_match, "\"abc\""}, {if_modified_since, later}}, get, Precondition::proceed},
        {{{if_modified_since, same}}, get, Precondition::notModified},
        {{{if_modified_since, later}}, beast_http::verb::head, Precondition::notModified},
        {{{if_modified_since, earlier}}, get, Precondition::proceed},
        {{{if_modified_since, same}}, post, Precondition::proceed},
        {{{if_modified_since, "Sun Nov  6 08:49:37 1994"}}, get, Precondition::notModified},
        {{{if_modified_since, "yesterday"}}, get, Precondition::proceed},
        {{{if_match, "\"abc\""}, {if_none_match, "*"}}, get, Precondition::failed},
    };
    for (const ConditionCase &c : cases) {
        beast_http::fields fields;
        std::string shown;
        for (const auto &[name, value] : c.headers) {
            fields.insert(name, value);
            shown += std::string(beast_http::to_string(name)) + ": " + value + "; ";
        }
        EXPECT_EQ(http::evaluatePreconditions(fields, c.method, modified), c.expected) << shown;
    }
}

// With a known time of 784111777 the first header alone would give notModified, as the table above
// has it. Without a time there is nothing to compare, and the request proceeds.
TEST(Conditional, DatesAreIgnoredWithoutATime) {
    beast_http::fields fields;
    fields.insert(beast_http::field::if_modified_since, "Sun, 06 Nov 1994 08:49:37 GMT");
    fields.insert(beast_http::field::if_unmodified_since, "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(http::evaluatePreconditions(fields, beast_http::verb::get, std::nullopt),
              http::Precondition::proceed);
}

// No If-Range header means that the range may be used. A date must equal the modification time to
// the second, so even a later one fails here, though it would satisfy If-Modified-Since. Tags,
// weak or strong, and text that is no date don't hold either.
TEST(Conditional, IfRangeHoldsOnlyForTheExactTime) {
    const std::time_t modified = 784111777;
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true},
        {"Sun, 06 Nov 1994 08:49:37 GMT", true},
        {"Sun, 06 Nov 1994 08:49:38 GMT", false},
        {"Sun, 06 Nov 1994 08:49:36 GMT", false},
        {"\"some-etag\"", false},
        {"W/\"weak\"", false},
        {"garbage", false},
    };
    for (const auto &[value, holds] : cases) {
        beast_http::fields fields;
        if (value)
            fields.insert(beast_http::field::if_range, *value);
        EXPECT_EQ(http::ifRangeHolds(fields, modified), holds) << value.value_or("(none)");
    }
    // The header names time zero while the file's time is unknown. If a missing time were taken as
    // 0, the two would match and the range would wrongly hold.
    beast_http::fields epoch;
    epoch.insert(beast_http::field::if_range, "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_FALSE(http::ifRangeHolds(epoch, std::nullopt));
}

} // namespace
