// Inline Markdown of one paragraph, heading, term or cell: parsed into tokens, then written as HTML.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "markdown/html_syntax.hpp"
#include "markdown/link_syntax.hpp"
#include "markdown/references.hpp"
#include "markdown/text_marks.hpp"

namespace markdown {

class InlineRenderer {
public:
    // Room for the records of a paragraph of a note, so that they don't grow a step at a time.
    explicit InlineRenderer(ReferenceMap &refs) : refs_(refs) {
        tokens_.reserve(32);
        delims_.reserve(32);
        matches_.reserve(32);
        linkOpens_.reserve(16);
    }

    // Writes the inline content `text` (lines joined by "\n", no trailing white space) to `out`.
    void render(std::string_view text, std::string &out);

private:
    // Text between tokens is implied: written with smart punctuation. Delimiter runs and the starts of
    // links are no tokens; the writer takes them from their own lists by position.
    enum class Tok : std::uint8_t {
        Literal,   // an escaped character, written as it is
        SoftBreak, // a line end with spaces before or after it, which are dropped
        HardBreak,
        Code,     // between backtick fences of equal length
        LinkEnd,  // "](...)" or "][label]" of a link; the start is "[" at the LinkStart with the same `link`
        ImageEnd, // the same for an image, whose start is "!["
        LinkStart,
        ImageStart,
        Autolink, // <scheme:...>
        BareUrl,  // http://... in the text
        Email,    // <user@host>
        Html,
    };
    struct Token {
        Tok kind;
        std::uint32_t begin, end;
        std::uint32_t link = 0; // LinkStart to ImageEnd: the index in links_
    };
    // One per delimiter run, so kept small: the rules need only the run's length modulo 3.
    struct Delimiter {
        std::int32_t prev, next;
        std::uint32_t begin;  // the run's end is where its character stops repeating
        std::uint32_t length; // not yet matched
        // Lists in matches_: the opening tags outermost first, the closing tags outermost first too
        // (written in reverse).
        std::int32_t openTags = -1, closeTags = -1;
        std::uint8_t flags; // the Flag bits below
        char ch;
    };
    // A delimiter's flags: the run's length modulo 3, whether it can open and its character (1 to 3) are
    // the low five bits, which index the opener floors; then whether it can close.
    enum Flag : std::uint8_t {
        lengthMod3Mask = 3,
        canOpenFlag = 4,
        kindShift = 3,
        kindMask = 3 << kindShift,
        floorKeyMask = 31,
        canCloseFlag = 32,
        insideWordFlag = 64, // between two characters that are neither white space nor punctuation
    };
    static unsigned kindOf(std::uint8_t flags) { return (flags & kindMask) >> kindShift; }
    // The delimiters of each character that were passed as closers and wait as openers in the text being
    // resolved: a run of '*' or '_' inside a word opens only when none of its character waits
    // (_foo_bar_baz_ is one em). Counted from the first such run on, so text without one costs nothing.
    struct WaitingOpeners {
        std::uint32_t byKind[4] = {};
        bool counted = false;
    };
    bool opensNothing(std::uint8_t flags, std::int32_t bottom, std::int32_t end);
    void countWaiting(std::int32_t bottom, std::int32_t end);
    enum class Tag : std::uint8_t { Em = 1, Strong = 2, Del = 3 };
    struct Match {
        Tag tag;
        std::int32_t next; // the next tag of the same delimiter, or -1
    };
    // Where the opener search for a kind of closer stops: at the bottom of the text being resolved, or
    // higher where a search found that no opener below is left that such a closer could take (one set
    // for any opener, one for openers that still hold two characters).
    struct OpenerFloors {
        // By the floor key of a delimiter's flags less firstKey: the characters are 1 to 3, and only '*'
        // and '_' (1 and 2) have strong floors.
        static constexpr unsigned firstKey = 1 << kindShift;
        std::int32_t any[3 << kindShift], strong[2 << kindShift];
        explicit OpenerFloors(std::int32_t bottom);
    };
    struct Bracket {
        std::uint32_t begin; // of "[" or "![" in the text
        std::int32_t delimiterBelow;
    };
    // The start of a closed link, which gets its token only when written: most brackets never close.
    struct LinkOpen {
        std::uint32_t begin, link;
    };
    struct Link {
        std::string_view destination, title;
        bool dropped = false; // inside the text of a link that closed around it: written as text
    };

    void renderFrom(std::string_view text, std::string &out, size_t first);
    void parse(size_t from);
    void reset();
    void pushToken(Tok kind, size_t begin, size_t end, std::uint32_t link = 0);
    bool tokensFull() const { return tokens_.size() == recordLimit_; }
    size_t lineEnd(size_t i);
    size_t backslash(size_t i);
    size_t backticks(size_t i);
    size_t findBacktickCloser(size_t from, size_t length);
    size_t delimiterRuns(size_t i);
    size_t delimiterRun(size_t i);
    size_t closeBracket(size_t i);
    bool inlineLinkAt(size_t i, Link &link, size_t &end);
    bool referenceLinkAt(size_t i, const Bracket &b, Link &link, size_t &end);
    size_t spacedLabelAt(size_t i) const;
    void dropLinksInside(const Bracket &b);
    size_t angle(size_t i);
    size_t bareUrl(size_t i);
    size_t openBracket(size_t i, size_t width);
    void popBracket();
    bool isImage(const Bracket &b) const { return text_[b.begin] == '!'; }
    size_t textBegin(const Bracket &b) const { return b.begin + (isImage(b) ? 2 : 1); }

    void processEmphasis(std::int32_t bottom);
    void processClosers(std::int32_t first, OpenerFloors &floors, std::int32_t bottom);
    std::int32_t findOpener(const Delimiter &c, OpenerFloors &floors) const;
    template <bool Strong> std::int32_t searchOpeners(const Delimiter &c, std::int32_t floor) const;
    void closeLast(std::int32_t d);
    void processClosersAtTop(std::int32_t closer);
    void resetFloors();
    std::int32_t firstDelimiterAbove(std::int32_t bottom) const;
    void matchDelimiters(std::int32_t opener, std::int32_t closer);
    void unlinkDelimiter(std::int32_t d);
    void settle();
    static constexpr size_t settleBatch = 256; // records written at once when settled

    void writeRecords();
    void writeToken(const Token &t);
    void writeText(size_t begin, size_t end);
    void writeDelimiters(const Delimiter *&delimiter, const Delimiter *end, size_t stop);
    void writeDelimiter(const Delimiter &d);
    void writeDelimiterTags(const Delimiter &d);
    void writeOpen(const Token &t);
    void writeClose(const Token &t);
    void writeAutolink(const Token &t);
    void writeCode(std::string_view code);
    void flushPending();
    char nextChar(size_t end) const { return end < text_.size() ? text_[end] : '\n'; }

    ReferenceMap &refs_;
    std::string_view text_;
    std::string *out_ = nullptr;
    size_t textStart_ = 0; // end of the last token
    std::vector<Token> tokens_;
    size_t recordLimit_ = 0; // the most records tokens_ and delims_ each hold
    std::vector<Delimiter> delims_;
    std::vector<Match> matches_;
    std::vector<Tag> closing_; // a delimiter's closing tags, reversed for writing
    std::vector<Bracket> brackets_;
    size_t bracketsPastLimit_ = 0; // opened while brackets_ was full: text, and so are the "]" closing them
    std::vector<Link> links_;
    std::vector<LinkOpen> linkOpens_;
    std::vector<LinkOpen> openLinks_; // closed links that a link around them would drop, innermost last
    std::int32_t firstDelim_ = -1, lastDelim_ = -1; // the delimiters that may still match
    OpenerFloors floors_{-1};   // for closers outside brackets, which are matched as they come
    bool floorsRaised_ = false; // floors_ may be above -1
    WaitingOpeners waiting_;    // in the text being resolved
    TextMarks marks_;           // of the text
    HtmlScanMemo htmlMemo_;
    TitleScanMemo titleMemo_;
    bool backticksScanned_ = false; // to the end of the text
    bool backtickRunsSeen_ = false; // the tables hold positions of this text
    size_t lastShortRun_[64] = {};
    std::unordered_map<size_t, size_t> lastLongRun_;

    // writing state
    size_t written_ = 0; // the text before this is in the output
    // The output of delimiter runs, gathered here and appended to the output in one piece before
    // anything else is written (a run of tags costs a few stores, not an append each).
    static constexpr size_t pendingSize = 1024;
    static constexpr size_t pendingSlack = 16; // a tag is copied as 16 bytes, and so is a short run
    size_t pendingLength_ = 0;
    char pending_[pendingSize + 3 * pendingSlack];
    char prev_ = '\n';
    int linkDepth_ = 0, altDepth_ = 0;
    int verbatimDepth_ = 0; // inside raw HTML elements whose text keeps its punctuation (<code>)
};

} // namespace markdown
