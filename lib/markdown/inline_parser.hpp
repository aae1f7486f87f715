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

namespace markdown {

class InlineRenderer {
public:
    explicit InlineRenderer(ReferenceMap &refs) : refs_(refs) {}

    // Writes the inline content `text` (lines joined by "\n", no trailing white space) to `out`.
    void render(std::string_view text, std::string &out);

private:
    // Text between tokens is implied: written with smart punctuation. Delimiter runs and the starts of
    // links are no tokens; the writer takes them from their own lists by position.
    enum class Tok : std::uint8_t {
        Literal,   // an escaped character, written as it is
        SoftBreak, // line end
        HardBreak,
        Code,     // `aux` is the length of its backtick fences
        Open,     // "[" or "![" of a link that found its end (an unclosed one is text)
        Close,    // end of a link or image
        Autolink, // <scheme:...>, or a bare URL when `flag` is set
        Email,    // <user@host>
        Html,
    };
    struct Token {
        Tok kind;
        bool flag; // Open, Close: image; Autolink: bare URL
        std::uint32_t begin, end;
        std::uint32_t aux; // Open, Close: link; Code: fence length
    };
    // One per delimiter run, so kept small: the rules need only the run's length modulo 3.
    struct Delimiter {
        std::int32_t prev, next;
        std::uint32_t begin;  // the run's end is where its character stops repeating
        std::uint32_t length; // not yet matched
        // Lists in matches_: the opening tags outermost first, the closing tags outermost first too
        // (written in reverse).
        std::int32_t openTags = -1, closeTags = -1;
        char ch;
        bool canOpen, canClose;
        std::uint8_t lengthMod3;
    };
    struct Match {
        std::uint8_t tag; // 1 em, 2 strong, 3 del
        std::int32_t next;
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
    };

    void parse();
    void reset();
    void pushToken(Tok kind, size_t begin, size_t end, std::uint32_t aux = 0, bool flag = false);
    size_t lineEnd(size_t i);
    size_t backslash(size_t i);
    size_t backticks(size_t i);
    size_t findBacktickCloser(size_t from, size_t length);
    size_t delimiterRun(size_t i);
    size_t closeBracket(size_t i);
    bool inlineLinkAt(size_t i, Link &link, size_t &end);
    bool referenceLinkAt(size_t i, const Bracket &b, Link &link, size_t &end);
    size_t angle(size_t i);
    size_t bareUrl(size_t i);
    void popBracket();
    bool isImage(const Bracket &b) const { return text_[b.begin] == '!'; }
    size_t textBegin(const Bracket &b) const { return b.begin + (isImage(b) ? 2 : 1); }

    void processEmphasis(std::int32_t bottom);
    void matchDelimiters(std::int32_t opener, std::int32_t closer);
    void unlinkDelimiter(std::int32_t d);

    void write(std::string &out);
    void writeToken(std::string &out, const Token &t, size_t &written);
    void writeText(std::string &out, size_t begin, size_t end);
    void writeDelimiter(std::string &out, const Delimiter &d, size_t &written);
    void writeOpen(std::string &out, const Token &t);
    void writeClose(std::string &out, const Token &t);
    void writeAutolink(std::string &out, const Token &t, bool email);
    void writeCode(std::string &out, std::string_view code);
    char nextChar(size_t end) const { return end < text_.size() ? text_[end] : '\n'; }

    ReferenceMap &refs_;
    std::string_view text_;
    size_t textStart_ = 0; // end of the last token
    std::vector<Token> tokens_;
    std::vector<Delimiter> delims_;
    std::vector<Match> matches_;
    std::vector<std::uint8_t> closing_; // a delimiter's closing tags, reversed for writing
    std::vector<Bracket> brackets_;
    std::vector<Link> links_;
    std::vector<LinkOpen> linkOpens_;
    std::int32_t lastDelim_ = -1;
    size_t inactiveBelow_ = 0; // "[" brackets below this index may no longer form links
    HtmlScanMemo htmlMemo_;
    TitleScanMemo titleMemo_;
    bool backticksScanned_ = false; // to the end of the text
    bool backtickRunsSeen_ = false; // the tables hold positions of this text
    size_t lastShortRun_[64] = {};
    std::unordered_map<size_t, size_t> lastLongRun_;

    // writing state
    char prev_ = '\n';
    int linkDepth_ = 0, altDepth_ = 0;
};

} // namespace markdown
