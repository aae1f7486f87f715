#include "markdown/inline_parser.hpp"

#include "markdown/chars.hpp"
#include "markdown/escape.hpp"
#include "markdown/smart_text.hpp"
#include "markdown/unicode_classes.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace markdown {
namespace {

using chars::isPunct;
using chars::isWhitespace;

// What the flanking rules ask of a delimiter run's neighbours: an ASCII byte's class in one lookup, as
// chars::CharClass numbers it; beyondAscii for a byte of a longer UTF-8 sequence, to be decoded.
enum ByteClass : std::uint8_t { other, space, punct, beyondAscii };
static_assert(other == static_cast<int>(chars::CharClass::other) &&
              space == static_cast<int>(chars::CharClass::space) &&
              punct == static_cast<int>(chars::CharClass::punct));
constexpr std::array<ByteClass, 256> byteClasses = [] {
    std::array<ByteClass, 256> t{};
    for (size_t c = 0; c < t.size(); ++c)
        t[c] = c >= 0x80 ? beyondAscii : chars::detail::punct[c] ? punct : other;
    for (char c : std::string_view(" \t\n\r\f\v"))
        t[static_cast<unsigned char>(c)] = space;
    return t;
}();

// The rule of three for a closer, by its flags: an opener is refused when its flags under `mask` are
// `flags` (0 under 0 is never 1).
struct OddRule {
    std::uint8_t mask, flags;
};

// A run's flags as far as its neighbours decide them, by character (1 to 3 for '*', '_' and '~', as in the
// flags) << 4 | class before << 2 | class after: whether it can open and close, and the character's bits
// unless the run is no delimiter. Emphasis may open inside a word (foo*bar*) but closes only before white
// space, punctuation or the end, so snake_case_name and foo*bar*baz stay text; a run of '*' or '_' inside a
// word is marked, as it opens only when no opener of its character is waiting. A neighbour beyond ASCII
// gives decodeNeighbours, to be looked up again with the classes of the characters decoded.
constexpr std::uint8_t canOpenBit = 4, canCloseBit = 32, insideWordBit = 64; // as the Flag bits
constexpr std::uint8_t decodeNeighbours = 128;
constexpr auto flanking = [] {
    std::array<std::uint8_t, 64> t{};
    t.fill(decodeNeighbours);
    for (unsigned kind = 1; kind <= 3; ++kind)
        for (unsigned before = other; before <= punct; ++before)
            for (unsigned after = other; after <= punct; ++after) {
                bool tilde = kind == 3;
                bool left = after != space && (after != punct || before != other);
                bool right = before != space && (before != punct || after != other);
                bool canClose = tilde ? right : right && after != other;
                bool insideWord = !tilde && before == other && after == other;
                std::uint8_t flags =
                    (left ? canOpenBit : 0) | (canClose ? canCloseBit : 0) | (insideWord ? insideWordBit : 0);
                // With the character's bits, when the run is a delimiter at all.
                t[kind << 4 | before << 2 | after] =
                    flags != 0 ? static_cast<std::uint8_t>(flags | kind << 3) : 0;
            }
    return t;
}();

// The flags of the run of `kind` from `begin` to `end` in `text`, next to a character beyond ASCII.
[[gnu::noinline]] std::uint8_t unicodeFlanking(std::string_view text, size_t begin, size_t end,
                                               unsigned kind) {
    auto before = begin == 0 ? chars::CharClass::space : chars::classBefore(text, begin);
    auto after = end == text.size() ? chars::CharClass::space : chars::classAt(text, end);
    return flanking[kind << 4 | static_cast<unsigned>(before) << 2 | static_cast<unsigned>(after)];
}

constexpr std::uint8_t lengthMod3Bits = 3, kindBits = 3 << 3, tildeKind = 3 << 3; // as the Flag bits
constexpr auto oddRules = [] {
    std::array<OddRule, 64> t{};
    for (unsigned flags = 0; flags < t.size(); ++flags) {
        unsigned mod = flags & lengthMod3Bits;
        t[flags] = {0, 1};
        if ((flags & kindBits) != tildeKind && mod != 0 && mod != 3) {
            bool needsClose = (flags & canOpenBit) == 0;
            t[flags].mask = static_cast<std::uint8_t>(lengthMod3Bits | (needsClose ? canCloseBit : 0));
            t[flags].flags = static_cast<std::uint8_t>((3 - mod) | (needsClose ? canCloseBit : 0));
        }
    }
    return t;
}();

struct Scheme {
    std::string_view name;
    bool slashes;
};
constexpr std::array<Scheme, 5> bareSchemes = {
    {{"http", true}, {"https", true}, {"ftp", true}, {"file", true}, {"mailto", false}}};

bool isTrailingUrlPunct(char c) {
    return std::string_view("?!.,:*_~'\"").find(c) != std::string_view::npos;
}

// Length of an autolink's inside "scheme:rest" at `i`, up to the ">" (0 if none).
size_t uriAutolinkLength(std::string_view t, size_t i) {
    size_t j = i;
    if (j >= t.size() || !chars::isAlpha(t[j]))
        return 0;
    while (j < t.size() && (chars::isAlnum(t[j]) || t[j] == '+' || t[j] == '.' || t[j] == '-'))
        ++j;
    if (j - i < 2 || j - i > 32 || j >= t.size() || t[j] != ':')
        return 0;
    for (++j; j < t.size(); ++j) {
        auto c = static_cast<unsigned char>(t[j]);
        if (c == '>')
            return j - i;
        if (c <= ' ' || c == '<' || c == 127)
            return 0;
    }
    return 0;
}

bool isEmailLocalChar(char c) {
    return chars::isAlnum(c) || std::string_view(".!#$%&'*+/=?^_`{|}~-").find(c) != std::string_view::npos;
}

size_t emailAutolinkLength(std::string_view t, size_t i) {
    size_t j = i;
    while (j < t.size() && isEmailLocalChar(t[j]))
        ++j;
    if (j == i || j >= t.size() || t[j] != '@')
        return 0;
    ++j;
    for (;;) {
        size_t label = j;
        while (j < t.size() && (chars::isAlnum(t[j]) || t[j] == '-') && j - label < 63)
            ++j;
        if (j == label || t[label] == '-' || t[j - 1] == '-')
            return 0;
        if (j < t.size() && t[j] == '.') {
            ++j;
            continue;
        }
        return j < t.size() && t[j] == '>' ? j - i : 0;
    }
}

// An HTML tag padded to 16 bytes, so writing it is one fixed-size copy.
struct TagText {
    char text[16];
    std::uint8_t length;
    std::uint8_t width; // the delimiter characters the tag takes
};

constexpr TagText tagText(std::string_view s, std::uint8_t width) {
    TagText t{};
    for (size_t i = 0; i < s.size(); ++i)
        t.text[i] = s[i];
    t.length = static_cast<std::uint8_t>(s.size());
    t.width = width;
    return t;
}

// By Tag: none, Em, Strong, Del.
constexpr TagText openTagTexts[] = {tagText("", 0), tagText("<em>", 1), tagText("<strong>", 2),
                                    tagText("<del>", 2)};
constexpr TagText closeTagTexts[] = {tagText("", 0), tagText("</em>", 1), tagText("</strong>", 2),
                                     tagText("</del>", 2)};

} // namespace

InlineRenderer::OpenerFloors::OpenerFloors(std::int32_t bottom) {
    std::fill(std::begin(any), std::end(any), bottom);
    std::fill(std::begin(strong), std::end(strong), bottom);
}

void InlineRenderer::render(std::string_view text, std::string &out) {
    // The text is read once here; the parser and the writer then look only at the bytes marked.
    if (!marks_.mark(text)) {
        // Nothing but text (a table cell, a short heading): no tokens needed.
        prev_ = '\n';
        writeSmartText(out, text, 0, text.size(), prev_, marks_.candidates);
        return;
    }
    renderFrom(text, out, marks_.specials.next(0, text.size()));
}

// Out of line, so the frame of render stays that of its plain path.
[[gnu::noinline]] void InlineRenderer::renderFrom(std::string_view text, std::string &out, size_t first) {
    text_ = text;
    out_ = &out;
    // Records are dropped only once no delimiter waits, so one opener that never closes keeps them all:
    // past a count no paragraph of a note reaches, what would add one is text ("*a " held 28 bytes per 3).
    recordLimit_ = std::max<size_t>(1 << 16, text.size() / 64);
    reset();
    parse(first);
    writeRecords();
    writeText(written_, text_.size());
}

void InlineRenderer::reset() {
    tokens_.clear();
    delims_.clear();
    matches_.clear();
    brackets_.clear();
    bracketsPastLimit_ = 0;
    links_.clear();
    linkOpens_.clear();
    openLinks_.clear();
    firstDelim_ = lastDelim_ = -1;
    resetFloors();
    waiting_ = WaitingOpeners{};
    textStart_ = 0;
    htmlMemo_ = HtmlScanMemo{};
    titleMemo_ = TitleScanMemo{};
    if (backtickRunsSeen_) {
        std::fill(std::begin(lastShortRun_), std::end(lastShortRun_), 0);
        lastLongRun_.clear();
        backticksScanned_ = backtickRunsSeen_ = false;
    }
    written_ = 0;
    prev_ = '\n';
    linkDepth_ = altDepth_ = verbatimDepth_ = 0;
}

void InlineRenderer::pushToken(Tok kind, size_t begin, size_t end, std::uint32_t link) {
    tokens_.push_back(Token{kind, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), link});
    settle();
}

// From `i`, the first special byte.
void InlineRenderer::parse(size_t i) {
    const char *data = text_.data();
    size_t n = text_.size();
    while (i < n) {
        i = marks_.specials.next(i, n);
        if (i >= n)
            break;
        size_t next;
        switch (data[i]) {
        case '\n':
            next = lineEnd(i);
            break;
        case '\\':
            next = backslash(i);
            break;
        case '`':
            next = backticks(i);
            break;
        case '*':
        case '_':
        case '~':
            next = delimiterRuns(i);
            break;
        case '[':
            next = openBracket(i, 1);
            break;
        case '!':
            next = i + 1 < n && data[i + 1] == '[' ? openBracket(i, 2) : i + 1;
            break;
        case ']':
            next = closeBracket(i);
            break;
        case '<':
            next = angle(i);
            break;
        default:
            next = bareUrl(i);
            break;
        }
        i = next;
    }
    // The closers that came after a bracket which never closed.
    if (!brackets_.empty())
        processClosersAtTop(firstDelimiterAbove(brackets_.front().delimiterBelow));
}

size_t InlineRenderer::lineEnd(size_t i) {
    // A line end with no space before it and none to skip after it is written with the text around it.
    if ((i == 0 || text_[i - 1] != ' ') && !chars::isSpaceOrTab(nextChar(i + 1)))
        return i + 1;
    if (tokensFull())
        return i + 1;
    size_t end = i;
    while (end > textStart_ && text_[end - 1] == ' ')
        --end;
    bool hard = i - end >= 2;
    ++i;
    while (i < text_.size() && chars::isSpaceOrTab(text_[i]))
        ++i;
    pushToken(hard ? Tok::HardBreak : Tok::SoftBreak, end, i);
    textStart_ = i;
    return i;
}

size_t InlineRenderer::backslash(size_t i) {
    if (i + 1 >= text_.size() || tokensFull())
        return i + 1;
    char c = text_[i + 1];
    if (c == '\n') {
        size_t start = i;
        i += 2;
        while (i < text_.size() && chars::isSpaceOrTab(text_[i]))
            ++i;
        pushToken(Tok::HardBreak, start, i);
        textStart_ = i;
        return i;
    }
    if (!isPunct(c))
        return i + 1;
    pushToken(Tok::Literal, i, i + 2);
    textStart_ = i + 2;
    return i + 2;
}

size_t InlineRenderer::backticks(size_t i) {
    size_t run = 1;
    while (i + run < text_.size() && text_[i + run] == '`')
        ++run;
    size_t closer = tokensFull() ? noMatch : findBacktickCloser(i + run, run);
    if (closer == noMatch)
        return i + run;
    pushToken(Tok::Code, i, closer + run);
    textStart_ = closer + run;
    return textStart_;
}

// The start of the next run of exactly `length` backticks at or after `from`. Remembers where the last
// run of each length lies once the rest of the text has been scanned, so unmatched runs cost one scan.
size_t InlineRenderer::findBacktickCloser(size_t from, size_t length) {
    auto lastRun = [&](size_t len) -> size_t & {
        return len < std::size(lastShortRun_) ? lastShortRun_[len] : lastLongRun_[len];
    };
    if (backticksScanned_ && lastRun(length) < from + 1)
        return noMatch;
    backtickRunsSeen_ = true;
    size_t j = from;
    while (j < text_.size()) {
        const void *hit = std::memchr(text_.data() + j, '`', text_.size() - j);
        if (hit == nullptr)
            break;
        size_t start = static_cast<size_t>(static_cast<const char *>(hit) - text_.data());
        size_t end = start;
        while (end < text_.size() && text_[end] == '`')
            ++end;
        size_t &last = lastRun(end - start);
        last = std::max(last, start + 1);
        if (end - start == length)
            return start;
        j = end;
    }
    backticksScanned_ = true;
    return noMatch;
}

// Runs of different characters often stand side by side (`**_`, `*_*_`): each is taken here, not by a
// return to the scan for the next special byte.
size_t InlineRenderer::delimiterRuns(size_t i) {
    do
        i = delimiterRun(i);
    while (i < text_.size() && (text_[i] == '*' || text_[i] == '_' || text_[i] == '~'));
    return i;
}

[[gnu::always_inline]] inline size_t InlineRenderer::delimiterRun(size_t i) {
    const char *data = text_.data();
    const size_t n = text_.size();
    char c = data[i];
    size_t end = i + 1;
    while (end < n && data[end] == c)
        ++end;
    size_t run = end - i;
    bool tilde = c == '~';
    if (tilde && run != 2)
        return end;
    ByteClass before = i > 0 ? byteClasses[static_cast<unsigned char>(data[i - 1])] : space;
    ByteClass after = end < n ? byteClasses[static_cast<unsigned char>(data[end])] : space;
    static_assert(canOpenBit == canOpenFlag && canCloseBit == canCloseFlag &&
                  insideWordBit == insideWordFlag && lengthMod3Bits == lengthMod3Mask &&
                  kindBits == kindMask && tildeKind == (3 << kindShift) && canCloseFlag == 32);
    // '*', '_' and '~' are 1, 2 and 3 in bits 5 and 6.
    unsigned kind = (static_cast<unsigned>(c) >> 5) & 3;
    std::uint8_t flags = flanking[kind << 4 | static_cast<unsigned>(before) << 2 | after];
    if (flags == decodeNeighbours)
        flags = unicodeFlanking(text_, i, end, kind);
    if (flags == 0 || (brackets_.empty() && opensNothing(flags, -1, -1)))
        return end;
    size_t records = delims_.size();
    if (records == recordLimit_)
        return end;
    flags |= static_cast<std::uint8_t>(run < 3 ? run : run % 3);
    auto d = static_cast<std::int32_t>(records);
    delims_.push_back(Delimiter{lastDelim_, -1, static_cast<std::uint32_t>(i),
                                static_cast<std::uint32_t>(run), -1, -1, flags, c});
    if (lastDelim_ >= 0)
        delims_[static_cast<size_t>(lastDelim_)].next = d;
    else
        firstDelim_ = d;
    lastDelim_ = d;
    textStart_ = end;
    if (brackets_.empty()) {
        // No link can close around it, so it is matched now, as the pass at the end would.
        if (flags & canCloseFlag)
            closeLast(d);
        if (lastDelim_ == d && waiting_.counted)
            ++waiting_.byKind[kindOf(flags)];
        settle();
    }
    return end;
}

void InlineRenderer::popBracket() {
    Bracket b = brackets_.back();
    brackets_.pop_back();
    if (!brackets_.empty())
        return;
    openLinks_.clear();
    processClosersAtTop(firstDelimiterAbove(b.delimiterBelow));
    settle();
}

// Unclosed brackets wait on a stack until the paragraph ends; past a depth no note reaches, brackets
// are text, so a paragraph of them can't hold a record for every other byte.
size_t InlineRenderer::openBracket(size_t i, size_t width) {
    constexpr size_t maxOpenBrackets = 1 << 16;
    if (brackets_.size() == maxOpenBrackets) {
        ++bracketsPastLimit_;
        return i + width;
    }
    brackets_.push_back(Bracket{static_cast<std::uint32_t>(i), lastDelim_});
    textStart_ = i + width;
    return textStart_;
}

size_t InlineRenderer::closeBracket(size_t i) {
    if (bracketsPastLimit_ > 0) {
        --bracketsPastLimit_;
        return i + 1;
    }
    if (brackets_.empty())
        return i + 1;
    Bracket b = brackets_.back();
    bool image = isImage(b);
    Link link;
    size_t end = 0;
    if (tokensFull() || (!inlineLinkAt(i + 1, link, end) && !referenceLinkAt(i + 1, b, link, end))) {
        popBracket();
        return i + 1;
    }
    auto index = static_cast<std::uint32_t>(links_.size());
    if (!image)
        dropLinksInside(b);
    links_.push_back(link);
    linkOpens_.push_back(LinkOpen{b.begin, index});
    pushToken(image ? Tok::ImageEnd : Tok::LinkEnd, i, end, index);
    processEmphasis(b.delimiterBelow);
    if (!image)
        openLinks_.push_back(LinkOpen{b.begin, index});
    textStart_ = end;
    popBracket();
    return end;
}

// As in classic Markdown the outer link wins: the links in its text are written as the text they were.
void InlineRenderer::dropLinksInside(const Bracket &b) {
    while (!openLinks_.empty() && openLinks_.back().begin > b.begin) {
        links_[openLinks_.back().link].dropped = true;
        openLinks_.pop_back();
    }
}

bool InlineRenderer::inlineLinkAt(size_t i, Link &link, size_t &end) {
    if (i >= text_.size() || text_[i] != '(')
        return false;
    size_t j = skipWhitespace(text_, i + 1);
    if (j < text_.size() && text_[j] != ')') {
        j = scanInlineDestination(text_, j, link.destination, titleMemo_);
        if (j == noMatch)
            return false;
        size_t k = skipWhitespace(text_, j);
        if (k > j && k < text_.size() && text_[k] != ')') {
            k = scanLinkTitle(text_, k, link.title, titleMemo_);
            if (k == noMatch)
                return false;
            k = skipWhitespace(text_, k);
        }
        j = k;
    }
    if (j >= text_.size() || text_[j] != ')')
        return false;
    end = j + 1;
    return true;
}

// After the "]" that ends at `i`: "[label]", "[]" or nothing; as in classic Markdown, a defined label or
// "[]" may also follow after one space or one line end ("[this] [that]").
bool InlineRenderer::referenceLinkAt(size_t i, const Bracket &b, Link &link, size_t &end) {
    if (refs_.empty())
        return false;
    size_t textAt = textBegin(b);
    std::string_view text = text_.substr(textAt, i - 1 - textAt);
    auto useText = [&] { return text.size() > maxLabelLength ? std::nullopt : refs_.use(text); };
    std::optional<Reference> ref;
    std::string_view label;
    if (size_t after = scanLabel(text_, i, label); after != noMatch) {
        ref = refs_.use(label);
        end = after;
    } else if (text_.substr(i, 2) == "[]") {
        ref = useText();
        end = i + 2;
    } else {
        size_t spaced = spacedLabelAt(i);
        size_t after = spaced == noMatch ? noMatch : scanLabel(text_, spaced, label);
        if (after != noMatch && (ref = refs_.use(label))) {
            end = after;
        } else {
            ref = useText();
            end = spaced != noMatch && text_.substr(spaced, 2) == "[]" ? spaced + 2 : i;
        }
    }
    if (!ref)
        return false;
    link.destination = ref->destination;
    link.title = ref->title;
    return true;
}

// The "[" after one space, or after a line end (a space before it allowed), from `i`; noMatch if none.
size_t InlineRenderer::spacedLabelAt(size_t i) const {
    size_t j = i;
    if (j < text_.size() && text_[j] == ' ')
        ++j;
    if (j < text_.size() && text_[j] == '\n')
        for (++j; j < text_.size() && chars::isSpaceOrTab(text_[j]);)
            ++j;
    return j > i && j < text_.size() && text_[j] == '[' ? j : noMatch;
}

size_t InlineRenderer::angle(size_t i) {
    size_t end;
    if (tokensFull())
        return i + 1;
    if (size_t n = uriAutolinkLength(text_, i + 1)) {
        end = i + n + 2;
        pushToken(Tok::Autolink, i, end);
    } else if (size_t m = emailAutolinkLength(text_, i + 1)) {
        end = i + m + 2;
        pushToken(Tok::Email, i, end);
    } else if (size_t h = rawHtmlLength(text_, i, htmlMemo_)) {
        end = i + h;
        pushToken(Tok::Html, i, end);
    } else {
        return i + 1;
    }
    textStart_ = end;
    return end;
}

// A bare URL whose scheme ends at the ":" at `i`; the scheme must lie in the pending text.
size_t InlineRenderer::bareUrl(size_t i) {
    // Most colons end no scheme: the letter before one ends "http", "https", "ftp", "file" or "mailto".
    if (i == 0 || tokensFull())
        return i + 1;
    if (char last = static_cast<char>(text_[i - 1] | 0x20);
        last != 'p' && last != 's' && last != 'e' && last != 'o')
        return i + 1;
    for (const Scheme &s : bareSchemes) {
        size_t len = s.name.size();
        if (i < textStart_ + len || !chars::startsWithNoCase(text_, i - len, s.name))
            continue;
        size_t start = i - len;
        if ((start > 0 && chars::isAlnum(text_[start - 1])) || (s.slashes && text_.substr(i + 1, 2) != "//"))
            continue;
        size_t bodyStart = i + 1 + (s.slashes ? 2 : 0);
        size_t end = bodyStart;
        size_t opens = 0, closes = 0;
        while (end < text_.size() && !isWhitespace(text_[end]) && text_[end] != '<' &&
               !(text_[end] == ']' && !brackets_.empty())) {
            opens += text_[end] == '(';
            closes += text_[end] == ')';
            ++end;
        }
        while (end > bodyStart) {
            char last = text_[end - 1];
            if (isTrailingUrlPunct(last) || (last == ')' && closes > opens)) {
                closes -= last == ')';
                --end;
            } else if (last == ';') {
                size_t amp = end - 1;
                while (amp > bodyStart && chars::isAlnum(text_[amp - 1]))
                    --amp;
                if (amp == bodyStart || text_[amp - 1] != '&')
                    break;
                end = amp - 1;
            } else {
                break;
            }
        }
        if (end == bodyStart)
            return i + 1;
        pushToken(Tok::BareUrl, start, end);
        textStart_ = end;
        return end;
    }
    return i + 1;
}

std::int32_t InlineRenderer::firstDelimiterAbove(std::int32_t bottom) const {
    return bottom >= 0 ? delims_[static_cast<size_t>(bottom)].next : firstDelim_;
}

void InlineRenderer::unlinkDelimiter(std::int32_t d) {
    Delimiter &x = delims_[static_cast<size_t>(d)];
    if (x.prev >= 0)
        delims_[static_cast<size_t>(x.prev)].next = x.next;
    else
        firstDelim_ = x.next;
    if (x.next >= 0)
        delims_[static_cast<size_t>(x.next)].prev = x.prev;
    if (lastDelim_ == d)
        lastDelim_ = x.prev;
}

// Resolves emphasis in the text of a link that closed above `bottom`; what is left there is text.
void InlineRenderer::processEmphasis(std::int32_t bottom) {
    // The openers outside the link wait on, but none of them inside it.
    OpenerFloors floors(bottom);
    WaitingOpeners outside = waiting_;
    waiting_ = WaitingOpeners{};
    processClosers(firstDelimiterAbove(bottom), floors, bottom);
    waiting_ = outside;
    if (bottom >= 0) {
        delims_[static_cast<size_t>(bottom)].next = -1;
        lastDelim_ = bottom;
    } else {
        firstDelim_ = lastDelim_ = -1;
    }
}

// Whether a run with `flags` is text because it stands inside a word while an opener of its character
// waits, among the delimiters from above `bottom` to before `end` (-1: the end of the list), all passed.
inline bool InlineRenderer::opensNothing(std::uint8_t flags, std::int32_t bottom, std::int32_t end) {
    if ((flags & insideWordFlag) == 0)
        return false;
    if (!waiting_.counted)
        countWaiting(bottom, end);
    return waiting_.byKind[kindOf(flags)] > 0;
}

// Counts the waiting openers once, when the first run inside a word asks; from then on they are kept.
[[gnu::noinline]] void InlineRenderer::countWaiting(std::int32_t bottom, std::int32_t end) {
    for (std::int32_t d = firstDelimiterAbove(bottom); d != end; d = delims_[static_cast<size_t>(d)].next)
        ++waiting_.byKind[kindOf(delims_[static_cast<size_t>(d)].flags)];
    waiting_.counted = true;
}

// The opener the closer `c` takes, or -1; a search that fails raises the floor for closers of its kind.
inline std::int32_t InlineRenderer::findOpener(const Delimiter &c, OpenerFloors &floors) const {
    unsigned key = c.flags & floorKeyMask;
    // Strong is read first, as in classic Markdown: in `**a *b** c*` the "**" closes the "**" (a longer
    // closer has enough for both and takes the nearer one first).
    if (c.length == 2 && c.ch != '~') {
        std::int32_t &floor = floors.strong[key - OpenerFloors::firstKey];
        std::int32_t opener = searchOpeners<true>(c, floor);
        if (opener >= 0)
            return opener;
        floor = c.prev;
    }
    std::int32_t &floor = floors.any[key - OpenerFloors::firstKey];
    std::int32_t opener = searchOpeners<false>(c, floor);
    if (opener < 0)
        floor = c.prev;
    return opener;
}

// The nearest opener above `floor` that the closer `c` may take and that holds two characters or more
// when `Strong`.
template <bool Strong>
inline std::int32_t InlineRenderer::searchOpeners(const Delimiter &c, std::int32_t floor) const {
    const std::uint8_t wanted = (c.flags & kindMask) | canOpenFlag;
    // The rule of three: when the closer can open or the opener can close, runs whose lengths add up
    // to a multiple of 3 don't match unless both are multiples of 3. An opener is refused when its
    // flags under `oddMask` are `oddFlags`; 0 under 0 is never 1. A closer's flags are below
    // insideWordFlag, as a run inside a word never closes.
    const OddRule rule = oddRules[c.flags];
    const std::uint8_t oddMask = rule.mask, oddFlags = rule.flags;
    // Indices grow with the position in the text, so "below" is a comparison even after removals.
    // Every delimiter still in the list holds at least one character.
    for (std::int32_t opener = c.prev; opener > floor; opener = delims_[static_cast<size_t>(opener)].prev) {
        const Delimiter &o = delims_[static_cast<size_t>(opener)];
        if ((o.flags & (kindMask | canOpenFlag)) != wanted || (Strong && o.length < 2))
            continue;
        if ((o.flags & oddMask) != oddFlags)
            return opener;
    }
    return -1;
}

// Matches each delimiter from `closer` on, in order, as a closer with the openers above the floors.
void InlineRenderer::processClosers(std::int32_t closer, OpenerFloors &floors, std::int32_t bottom) {
    while (closer >= 0) {
        const Delimiter &c = delims_[static_cast<size_t>(closer)];
        std::int32_t next = c.next;
        if (opensNothing(c.flags, bottom, closer)) {
            unlinkDelimiter(closer);
            closer = next;
            continue;
        }
        bool canClose = c.flags & canCloseFlag;
        std::int32_t opener = canClose ? findOpener(c, floors) : -1;
        if (opener >= 0) {
            matchDelimiters(opener, closer);
            if (c.length > 0)
                continue; // the rest of the run may close more
            next = c.next;
        }
        if (opener >= 0 || (canClose && !(c.flags & canOpenFlag)))
            unlinkDelimiter(closer);
        else if (waiting_.counted)
            ++waiting_.byKind[kindOf(c.flags)];
        closer = next;
    }
}

void InlineRenderer::processClosersAtTop(std::int32_t closer) {
    floorsRaised_ = true;
    processClosers(closer, floors_, -1);
}

void InlineRenderer::resetFloors() {
    if (floorsRaised_) {
        floors_ = OpenerFloors(-1);
        floorsRaised_ = false;
    }
}

// processClosers for the last delimiter, which can close, with floors_.
[[gnu::always_inline]] inline void InlineRenderer::closeLast(std::int32_t d) {
    floorsRaised_ = true;
    Delimiter &c = delims_[static_cast<size_t>(d)];
    for (;;) {
        std::int32_t opener = findOpener(c, floors_);
        if (opener < 0 && (c.flags & canOpenFlag))
            return;
        if (opener >= 0) {
            matchDelimiters(opener, d);
            if (c.length > 0)
                continue;
        }
        // Unlinked: it is the last.
        lastDelim_ = c.prev;
        if (c.prev >= 0)
            delims_[static_cast<size_t>(c.prev)].next = -1;
        else
            firstDelim_ = -1;
        return;
    }
}

[[gnu::always_inline]] inline void InlineRenderer::matchDelimiters(std::int32_t opener, std::int32_t closer) {
    Delimiter &o = delims_[static_cast<size_t>(opener)];
    Delimiter &c = delims_[static_cast<size_t>(closer)];
    // Strong outside em where three or more stand on both sides and the opener's count is odd, as classic
    // Markdown reads strong first: ***x*** is <strong><em>x</em></strong>.
    bool emFirst = o.length >= 3 && c.length >= 3 && (o.length & 1) != 0;
    std::uint32_t used = c.ch == '~' ? 2 : (o.length >= 2 && c.length >= 2 && !emFirst ? 2 : 1);
    Tag tag = c.ch == '~' ? Tag::Del : used == 2 ? Tag::Strong : Tag::Em;
    o.length -= used;
    c.length -= used;
    auto m = static_cast<std::int32_t>(matches_.size());
    matches_.push_back(Match{tag, o.openTags});
    o.openTags = m;
    matches_.push_back(Match{tag, c.closeTags});
    c.closeTags = m + 1;
    // Delimiters between the pair are text now.
    if (waiting_.counted) {
        for (std::int32_t between = o.next; between != closer;
             between = delims_[static_cast<size_t>(between)].next)
            --waiting_.byKind[kindOf(delims_[static_cast<size_t>(between)].flags)];
        waiting_.byKind[kindOf(o.flags)] -= o.length == 0;
    }
    o.next = closer;
    c.prev = opener;
    if (o.length == 0)
        unlinkDelimiter(opener);
}

// With no delimiter waiting for a partner and no bracket open, what has been parsed is final: it is
// written then, in batches, so a long paragraph holds only the records of its unfinished part.
void InlineRenderer::settle() {
    if (lastDelim_ >= 0 || !brackets_.empty() || delims_.size() + tokens_.size() < settleBatch)
        return;
    writeRecords();
    tokens_.clear();
    delims_.clear();
    matches_.clear();
    links_.clear();
    linkOpens_.clear();
    firstDelim_ = -1;
    resetFloors();
}

// Writes the records in the order of the text, with the text between them. The delimiter runs and the
// starts of links are merged in by position (nested images close inside out, so their starts may come
// unsorted).
void InlineRenderer::writeRecords() {
    auto byBegin = [](const LinkOpen &a, const LinkOpen &b) { return a.begin < b.begin; };
    if (!std::is_sorted(linkOpens_.begin(), linkOpens_.end(), byBegin))
        std::sort(linkOpens_.begin(), linkOpens_.end(), byBegin);
    size_t open = 0;
    const Delimiter *delimiter = delims_.data(), *delimitersEnd = delimiter + delims_.size();
    size_t openAt = linkOpens_.empty() ? noMatch : linkOpens_[0].begin;
    auto writeUntil = [&](size_t position) __attribute__((always_inline)) {
        for (;;) {
            size_t stop = std::min(openAt, position);
            writeDelimiters(delimiter, delimitersEnd, stop);
            if (openAt >= position)
                return;
            const LinkOpen &o = linkOpens_[open++];
            openAt = open < linkOpens_.size() ? linkOpens_[open].begin : noMatch;
            // writeToken for the start, without the switch.
            bool image = text_[o.begin] == '!';
            if (!image && links_[o.link].dropped)
                continue;
            flushPending();
            writeText(written_, o.begin);
            written_ = o.begin + (image ? 2u : 1u);
            writeOpen(Token{image ? Tok::ImageStart : Tok::LinkStart, o.begin,
                            static_cast<std::uint32_t>(written_), o.link});
        }
    };
    for (const Token &t : tokens_) {
        writeUntil(t.begin);
        flushPending();
        writeToken(t);
    }
    writeUntil(noMatch);
    flushPending();
}

void InlineRenderer::writeToken(const Token &t) {
    bool linkPart = t.kind == Tok::LinkStart || t.kind == Tok::LinkEnd;
    if (linkPart && links_[t.link].dropped)
        return; // its brackets and target are written with the text that follows
    std::string &out = *out_;
    writeText(written_, t.begin);
    written_ = t.end;
    std::string_view s = text_.substr(t.begin, t.end - t.begin);
    switch (t.kind) {
    case Tok::Literal:
        writeEscaped(out, s.substr(1));
        prev_ = s[1];
        break;
    case Tok::SoftBreak:
        out += altDepth_ > 0 ? " " : "\n";
        prev_ = '\n';
        break;
    case Tok::HardBreak:
        out += altDepth_ > 0 ? " " : "<br />\n";
        prev_ = '\n';
        break;
    case Tok::Code: {
        size_t fence = s.find_first_not_of('`');
        writeCode(s.substr(fence, s.size() - 2 * fence));
        break;
    }
    case Tok::LinkStart:
    case Tok::ImageStart:
        writeOpen(t);
        break;
    case Tok::LinkEnd:
    case Tok::ImageEnd:
        writeClose(t);
        break;
    case Tok::Autolink:
    case Tok::BareUrl:
    case Tok::Email:
        writeAutolink(t);
        break;
    case Tok::Html:
        verbatimDepth_ = std::max(0, verbatimDepth_ + verbatimElementTag(s));
        if (altDepth_ == 0)
            out += s;
        break;
    }
}

void InlineRenderer::writeText(size_t begin, size_t end) {
    if (end <= begin)
        return;
    std::string_view s = text_.substr(begin, end - begin);
    if (altDepth_ > 0) {
        writeAltText(*out_, s);
        // Of a description, only a line end is what a quote after the image comes after.
        if (std::memchr(s.data(), '\n', s.size()) != nullptr)
            prev_ = '\n';
    } else if (verbatimDepth_ > 0) {
        writeAttribute(*out_, s);
        prev_ = s.back();
    } else {
        writeSmartText(*out_, text_, begin, end, prev_, marks_.candidates);
    }
}

void InlineRenderer::flushPending() {
    if (pendingLength_ > 0) {
        out_->append(pending_, pendingLength_);
        pendingLength_ = 0;
    }
}

// Writes the delimiters from `delimiter` on that begin before `stop`. The usual one (at most one closing
// tag, a few characters left, at most one opening tag, outside an image's text) is written here, with the
// writing state in locals; any other by writeDelimiter.
inline void InlineRenderer::writeDelimiters(const Delimiter *&delimiter, const Delimiter *end, size_t stop) {
    if (delimiter == end || delimiter->begin >= stop)
        return;
    const Match *matches = matches_.data();
    const bool inAlt = altDepth_ > 0;
    size_t at = pendingLength_, written = written_;
    const Delimiter *k = delimiter;
    for (; k != end && k->begin < stop; ++k) {
        const Delimiter &d = *k;
        if (written < d.begin) {
            if (at > 0) {
                out_->append(pending_, at);
                at = 0;
            }
            writeText(written, d.begin);
            written = d.begin;
        }
        bool usual = !inAlt && at <= pendingSize && d.length <= pendingSlack &&
                     (d.closeTags < 0 || matches[d.closeTags].next < 0) &&
                     (d.openTags < 0 || matches[d.openTags].next < 0);
        if (!usual) {
            pendingLength_ = at;
            written_ = written;
            writeDelimiter(d);
            at = pendingLength_;
            written = written_;
            continue;
        }
        // Three copies of 16 bytes at most, from pendingSize at most: inside pendingSlack * 3. The run
        // is what is left and what the tags took.
        char *p = pending_ + at;
        size_t end = d.begin + d.length;
        if (d.closeTags >= 0) {
            const TagText &t = closeTagTexts[static_cast<size_t>(matches[d.closeTags].tag)];
            std::memcpy(p, t.text, 16);
            p += t.length;
            end += t.width;
        }
        if (d.length > 0) {
            std::memset(p, d.ch, 16);
            p += d.length;
            prev_ = d.ch;
        }
        if (d.openTags >= 0) {
            const TagText &t = openTagTexts[static_cast<size_t>(matches[d.openTags].tag)];
            std::memcpy(p, t.text, 16);
            p += t.length;
            end += t.width;
        }
        at = static_cast<size_t>(p - pending_);
        written = end;
    }
    delimiter = k;
    pendingLength_ = at;
    written_ = written;
}

// Any delimiter, with the text before it.
void InlineRenderer::writeDelimiter(const Delimiter &d) {
    if (written_ < d.begin) {
        flushPending();
        writeText(written_, d.begin);
    }
    written_ = d.begin + 1;
    while (written_ < text_.size() && text_[written_] == d.ch)
        ++written_;
    writeDelimiterTags(d);
}

// Any delimiter, with its text written.
void InlineRenderer::writeDelimiterTags(const Delimiter &d) {
    // Each piece goes to pending_ at an offset of at most pendingSize, so a 16-byte copy stays inside.
    auto putTag = [this](const TagText &t) {
        if (pendingLength_ > pendingSize)
            flushPending();
        std::memcpy(pending_ + pendingLength_, t.text, 16);
        pendingLength_ += t.length;
    };
    auto putRun = [this](char ch, size_t n) {
        if (n <= 16) {
            if (pendingLength_ > pendingSize)
                flushPending();
            std::memset(pending_ + pendingLength_, ch, 16);
            pendingLength_ += n;
        } else {
            flushPending();
            out_->append(n, ch);
        }
    };
    if (d.openTags < 0 && d.closeTags < 0) {
        putRun(d.ch, d.length);
        prev_ = d.ch;
        return;
    }
    auto tagOf = [&](std::int32_t m) { return static_cast<size_t>(matches_[static_cast<size_t>(m)].tag); };
    if (altDepth_ == 0 && d.closeTags >= 0 && matches_[static_cast<size_t>(d.closeTags)].next < 0) {
        putTag(closeTagTexts[tagOf(d.closeTags)]);
    } else if (altDepth_ == 0 && d.closeTags >= 0) {
        // Closers match from the inside out, so the first match made is the first tag to close.
        closing_.clear();
        for (std::int32_t m = d.closeTags; m >= 0; m = matches_[static_cast<size_t>(m)].next)
            closing_.push_back(matches_[static_cast<size_t>(m)].tag);
        for (auto tag = closing_.rbegin(); tag != closing_.rend(); ++tag)
            putTag(closeTagTexts[static_cast<size_t>(*tag)]);
    }
    if (d.length > 0) {
        putRun(d.ch, d.length);
        prev_ = d.ch;
    }
    if (altDepth_ == 0)
        for (std::int32_t m = d.openTags; m >= 0; m = matches_[static_cast<size_t>(m)].next)
            putTag(openTagTexts[tagOf(m)]);
}

void InlineRenderer::writeOpen(const Token &t) {
    std::string &out = *out_;
    const Link &link = links_[t.link];
    if (t.kind == Tok::ImageStart) {
        if (altDepth_++ == 0) {
            out += "<img src=\"";
            writeUrl(out, link.destination);
            out += "\" alt=\"";
        }
        return;
    }
    if (altDepth_ == 0) {
        out += "<a href=\"";
        writeUrl(out, link.destination);
        out += '"';
        if (!link.title.empty()) {
            out += " title=\"";
            writeAttribute(out, link.title);
            out += '"';
        }
        out += '>';
    }
    ++linkDepth_;
}

void InlineRenderer::writeClose(const Token &t) {
    std::string &out = *out_;
    const Link &link = links_[t.link];
    if (t.kind == Tok::LinkEnd) {
        --linkDepth_;
        if (altDepth_ == 0)
            out += "</a>";
        return;
    }
    if (--altDepth_ > 0)
        return;
    out += '"';
    if (!link.title.empty()) {
        out += " title=\"";
        writeAttribute(out, link.title);
        out += '"';
    }
    out += " />";
}

void InlineRenderer::writeAutolink(const Token &t) {
    std::string &out = *out_;
    bool angled = t.kind != Tok::BareUrl;
    std::string_view s = text_.substr(t.begin, t.end - t.begin);
    if (angled)
        s = s.substr(1, s.size() - 2);
    if (linkDepth_ > 0 || altDepth_ > 0) {
        if (angled && altDepth_ == 0)
            out += "&lt;";
        writeEscaped(out, s);
        if (angled && altDepth_ == 0)
            out += "&gt;";
    } else {
        out += "<a href=\"";
        if (t.kind == Tok::Email)
            out += "mailto:";
        writeUrlAsWritten(out, s);
        out += "\">";
        writeEscaped(out, s);
        out += "</a>";
    }
    prev_ = s.back();
}

// Code span content: the white space at both ends is trimmed, unless there is nothing else (` ` shows a
// space), and line ends become spaces.
void InlineRenderer::writeCode(std::string_view code) {
    std::string &out = *out_;
    constexpr std::string_view spaces = " \t\n";
    if (size_t first = code.find_first_not_of(spaces); first != std::string_view::npos)
        code = code.substr(first, code.find_last_not_of(spaces) + 1 - first);
    if (altDepth_ == 0)
        out += "<code>";
    size_t start = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        if (code[i] != '\n')
            continue;
        writeEscaped(out, code.substr(start, i - start));
        out += ' ';
        start = i + 1;
    }
    writeEscaped(out, code.substr(start));
    if (altDepth_ == 0)
        out += "</code>";
    if (!code.empty())
        prev_ = code.back();
}

} // namespace markdown
