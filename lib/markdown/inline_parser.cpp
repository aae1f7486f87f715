#include "markdown/inline_parser.hpp"

#include "markdown/byte_scan.hpp"
#include "markdown/chars.hpp"
#include "markdown/escape.hpp"
#include "markdown/smart_text.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace markdown {
namespace {

using chars::isPunct;
using chars::isWhitespace;

constexpr scan::ByteSet specialBytes = scan::byteSet("\n\\`*_~[]!<:");

#if defined(__SSE2__)
inline __m128i specialsIn(__m128i v) {
    return scan::equalsAny<'\n', '\\', '`', '*', '_', '~', '[', ']', '!', '<', ':'>(v);
}
#else
inline int specialsIn(int) {
    return 0;
}
#endif

constexpr size_t maxLabelLength = 999;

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

} // namespace

void InlineRenderer::render(std::string_view text, std::string &out) {
    if (scan::skipOrdinary(text.data(), 0, text.size(), specialBytes, specialsIn) == text.size()) {
        // Nothing but text (a table cell, a short heading): no tokens needed.
        prev_ = '\n';
        writeSmartText(out, text, '\n', prev_);
        return;
    }
    text_ = text;
    reset();
    parse();
    write(out);
}

void InlineRenderer::reset() {
    tokens_.clear();
    delims_.clear();
    matches_.clear();
    brackets_.clear();
    links_.clear();
    linkOpens_.clear();
    lastDelim_ = -1;
    inactiveBelow_ = 0;
    textStart_ = 0;
    htmlMemo_ = HtmlScanMemo{};
    titleMemo_ = TitleScanMemo{};
    if (backtickRunsSeen_) {
        std::fill(std::begin(lastShortRun_), std::end(lastShortRun_), 0);
        lastLongRun_.clear();
        backticksScanned_ = backtickRunsSeen_ = false;
    }
}

void InlineRenderer::pushToken(Tok kind, size_t begin, size_t end, std::uint32_t aux, bool flag) {
    tokens_.push_back(
        Token{kind, flag, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), aux});
}

void InlineRenderer::parse() {
    const char *data = text_.data();
    size_t n = text_.size();
    size_t i = 0;
    while (i < n) {
        i = scan::skipOrdinary(data, i, n, specialBytes, specialsIn);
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
            next = delimiterRun(i);
            break;
        case '[':
            brackets_.push_back(Bracket{static_cast<std::uint32_t>(i), lastDelim_});
            textStart_ = next = i + 1;
            break;
        case '!':
            next = i + 1;
            if (i + 1 < n && data[i + 1] == '[') {
                brackets_.push_back(Bracket{static_cast<std::uint32_t>(i), lastDelim_});
                textStart_ = next = i + 2;
            }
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
    processEmphasis(-1);
}

size_t InlineRenderer::lineEnd(size_t i) {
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
    if (i + 1 >= text_.size())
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
    size_t closer = findBacktickCloser(i + run, run);
    if (closer == noMatch)
        return i + run;
    pushToken(Tok::Code, i, closer + run, static_cast<std::uint32_t>(run));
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

size_t InlineRenderer::delimiterRun(size_t i) {
    char c = text_[i];
    size_t run = 1;
    while (i + run < text_.size() && text_[i + run] == c)
        ++run;
    char before = i > 0 ? text_[i - 1] : '\n';
    char after = i + run < text_.size() ? text_[i + run] : '\n';
    bool left = !isWhitespace(after) && (!isPunct(after) || isWhitespace(before) || isPunct(before));
    bool right = !isWhitespace(before) && (!isPunct(before) || isWhitespace(after) || isPunct(after));
    bool canOpen, canClose;
    if (c == '~') {
        if (run != 2)
            return i + run;
        canOpen = left;
        canClose = right;
    } else {
        // No emphasis inside words, for asterisks as for underscores.
        canOpen = left && (!right || isPunct(before));
        canClose = right && (!left || isPunct(after));
    }
    if (!canOpen && !canClose)
        return i + run;
    auto d = static_cast<std::int32_t>(delims_.size());
    delims_.push_back(Delimiter{lastDelim_, -1, static_cast<std::uint32_t>(i),
                                static_cast<std::uint32_t>(run), -1, -1, c, canOpen, canClose,
                                static_cast<std::uint8_t>(run % 3)});
    if (lastDelim_ >= 0)
        delims_[static_cast<size_t>(lastDelim_)].next = d;
    lastDelim_ = d;
    textStart_ = i + run;
    return textStart_;
}

void InlineRenderer::popBracket() {
    brackets_.pop_back();
    inactiveBelow_ = std::min(inactiveBelow_, brackets_.size());
}

size_t InlineRenderer::closeBracket(size_t i) {
    if (brackets_.empty())
        return i + 1;
    Bracket b = brackets_.back();
    bool image = isImage(b);
    if (!image && brackets_.size() - 1 < inactiveBelow_) {
        popBracket();
        return i + 1;
    }
    Link link;
    size_t end = 0;
    if (!inlineLinkAt(i + 1, link, end) && !referenceLinkAt(i + 1, b, link, end)) {
        popBracket();
        return i + 1;
    }
    auto index = static_cast<std::uint32_t>(links_.size());
    links_.push_back(link);
    linkOpens_.push_back(LinkOpen{b.begin, index});
    pushToken(Tok::Close, i, end, index, image);
    processEmphasis(b.delimiterBelow);
    popBracket();
    if (!image)
        inactiveBelow_ = brackets_.size();
    textStart_ = end;
    return end;
}

bool InlineRenderer::inlineLinkAt(size_t i, Link &link, size_t &end) {
    if (i >= text_.size() || text_[i] != '(')
        return false;
    size_t j = skipWhitespace(text_, i + 1);
    if (j < text_.size() && text_[j] != ')') {
        j = scanDestination(text_, j, link.destination);
        if (j == noMatch)
            return false;
        size_t k = skipWhitespace(text_, j);
        if (k > j && k < text_.size() && text_[k] != ')') {
            k = scanTitle(text_, k, link.title, titleMemo_);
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

bool InlineRenderer::referenceLinkAt(size_t i, const Bracket &b, Link &link, size_t &end) {
    if (refs_.empty())
        return false;
    std::string_view label;
    size_t after = scanLabel(text_, i, label);
    end = i;
    if (after != noMatch)
        end = after;
    else if (text_.substr(i, 2) == "[]")
        end = i + 2;
    if (after == noMatch) {
        size_t labelBegin = textBegin(b);
        if (i - 1 - labelBegin > maxLabelLength)
            return false;
        label = text_.substr(labelBegin, i - 1 - labelBegin);
    }
    const Reference *ref = refs_.find(label);
    if (ref == nullptr)
        return false;
    link.destination = ref->destination;
    link.title = ref->title;
    return true;
}

size_t InlineRenderer::angle(size_t i) {
    size_t end;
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
        pushToken(Tok::Autolink, start, end, 0, true);
        textStart_ = end;
        return end;
    }
    return i + 1;
}

void InlineRenderer::unlinkDelimiter(std::int32_t d) {
    Delimiter &x = delims_[static_cast<size_t>(d)];
    if (x.prev >= 0)
        delims_[static_cast<size_t>(x.prev)].next = x.next;
    if (x.next >= 0)
        delims_[static_cast<size_t>(x.next)].prev = x.prev;
    if (lastDelim_ == d)
        lastDelim_ = x.prev;
}

// Resolves emphasis among the delimiters above `bottom`, with a per-kind lower bound for the opener
// search so that runs which found no opener are not searched again.
void InlineRenderer::processEmphasis(std::int32_t bottom) {
    std::int32_t openersBottom[3][2][3];
    for (auto &kind : openersBottom)
        for (auto &canOpen : kind)
            for (auto &mod : canOpen)
                mod = bottom;
    std::int32_t closer = bottom >= 0 ? delims_[static_cast<size_t>(bottom)].next : -1;
    if (bottom < 0) {
        closer = lastDelim_;
        while (closer >= 0 && delims_[static_cast<size_t>(closer)].prev >= 0)
            closer = delims_[static_cast<size_t>(closer)].prev;
    }
    while (closer >= 0) {
        Delimiter &c = delims_[static_cast<size_t>(closer)];
        if (!c.canClose) {
            closer = c.next;
            continue;
        }
        int kind = c.ch == '*' ? 0 : c.ch == '_' ? 1 : 2;
        std::int32_t &floor = openersBottom[kind][c.canOpen ? 1 : 0][c.lengthMod3];
        std::int32_t opener = c.prev;
        bool found = false;
        // Indices grow with the position in the text, so "below" is a comparison even after removals.
        for (; opener > bottom && opener > floor; opener = delims_[static_cast<size_t>(opener)].prev) {
            const Delimiter &o = delims_[static_cast<size_t>(opener)];
            if (o.ch != c.ch || !o.canOpen)
                continue;
            if (c.ch == '~') {
                found = true;
                break;
            }
            bool oddMatch = (c.canOpen || o.canClose) && (o.lengthMod3 + c.lengthMod3) % 3 == 0 &&
                            !(o.lengthMod3 == 0 && c.lengthMod3 == 0);
            if (!oddMatch) {
                found = true;
                break;
            }
        }
        if (found) {
            matchDelimiters(opener, closer);
            if (delims_[static_cast<size_t>(closer)].length == 0) {
                std::int32_t next = delims_[static_cast<size_t>(closer)].next;
                unlinkDelimiter(closer);
                closer = next;
            }
        } else {
            floor = c.prev;
            std::int32_t next = c.next;
            if (!c.canOpen)
                unlinkDelimiter(closer);
            closer = next;
        }
    }
    // Nothing above the bottom can take part in emphasis any more.
    if (bottom >= 0) {
        delims_[static_cast<size_t>(bottom)].next = -1;
        lastDelim_ = bottom;
    } else {
        lastDelim_ = -1;
    }
}

void InlineRenderer::matchDelimiters(std::int32_t opener, std::int32_t closer) {
    Delimiter &o = delims_[static_cast<size_t>(opener)];
    Delimiter &c = delims_[static_cast<size_t>(closer)];
    std::uint32_t used = c.ch == '~' ? 2 : (o.length >= 2 && c.length >= 2 ? 2 : 1);
    std::uint8_t tag = c.ch == '~' ? 3 : static_cast<std::uint8_t>(used);
    o.length -= used;
    c.length -= used;
    auto m = static_cast<std::int32_t>(matches_.size());
    matches_.push_back(Match{tag, o.openTags});
    o.openTags = m;
    matches_.push_back(Match{tag, c.closeTags});
    c.closeTags = m + 1;
    // Delimiters between the pair are text now.
    o.next = closer;
    c.prev = opener;
    if (o.length == 0)
        unlinkDelimiter(opener);
}

// Text between tokens is written as it comes; tokens cover everything else the parser consumed. The
// delimiter runs and the starts of links are merged in by position (nested images close inside out, so
// their starts may come unsorted).
void InlineRenderer::write(std::string &out) {
    prev_ = '\n';
    linkDepth_ = altDepth_ = 0;
    auto byBegin = [](const LinkOpen &a, const LinkOpen &b) { return a.begin < b.begin; };
    if (!std::is_sorted(linkOpens_.begin(), linkOpens_.end(), byBegin))
        std::sort(linkOpens_.begin(), linkOpens_.end(), byBegin);
    size_t written = 0;
    size_t open = 0, delimiter = 0;
    auto writeUntil = [&](size_t position) {
        for (;;) {
            size_t openAt = open < linkOpens_.size() ? linkOpens_[open].begin : noMatch;
            size_t delimiterAt = delimiter < delims_.size() ? delims_[delimiter].begin : noMatch;
            if (std::min(openAt, delimiterAt) >= position)
                return;
            if (delimiterAt < openAt) {
                writeDelimiter(out, delims_[delimiter++], written);
                continue;
            }
            const LinkOpen &o = linkOpens_[open++];
            bool image = text_[o.begin] == '!';
            writeToken(out, Token{Tok::Open, image, o.begin, o.begin + (image ? 2u : 1u), o.link}, written);
        }
    };
    for (const Token &t : tokens_) {
        writeUntil(t.begin);
        writeToken(out, t, written);
    }
    writeUntil(noMatch);
    writeText(out, written, text_.size());
}

void InlineRenderer::writeToken(std::string &out, const Token &t, size_t &written) {
    writeText(out, written, t.begin);
    written = t.end;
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
    case Tok::Code:
        writeCode(out, s.substr(t.aux, s.size() - 2 * t.aux));
        break;
    case Tok::Open:
        writeOpen(out, t);
        break;
    case Tok::Close:
        writeClose(out, t);
        break;
    case Tok::Autolink:
        writeAutolink(out, t, false);
        break;
    case Tok::Email:
        writeAutolink(out, t, true);
        break;
    case Tok::Html:
        if (altDepth_ == 0)
            out += s;
        break;
    }
}

void InlineRenderer::writeText(std::string &out, size_t begin, size_t end) {
    if (end <= begin)
        return;
    std::string_view s = text_.substr(begin, end - begin);
    if (altDepth_ > 0)
        writeAttribute(out, s);
    else
        writeSmartText(out, s, nextChar(end), prev_);
}

void InlineRenderer::writeDelimiter(std::string &out, const Delimiter &d, size_t &written) {
    static constexpr std::string_view openTag[] = {"", "<em>", "<strong>", "<del>"};
    static constexpr std::string_view closeTag[] = {"", "</em>", "</strong>", "</del>"};
    writeText(out, written, d.begin);
    written = d.begin + 1;
    while (written < text_.size() && text_[written] == d.ch)
        ++written;
    if (altDepth_ == 0 && d.closeTags >= 0 && matches_[static_cast<size_t>(d.closeTags)].next < 0) {
        out += closeTag[matches_[static_cast<size_t>(d.closeTags)].tag];
    } else if (altDepth_ == 0 && d.closeTags >= 0) {
        // Closers match from the inside out, so the first match made is the first tag to close.
        closing_.clear();
        for (std::int32_t m = d.closeTags; m >= 0; m = matches_[static_cast<size_t>(m)].next)
            closing_.push_back(matches_[static_cast<size_t>(m)].tag);
        for (auto tag = closing_.rbegin(); tag != closing_.rend(); ++tag)
            out += closeTag[*tag];
    }
    if (d.length > 0) {
        out.append(d.length, d.ch);
        prev_ = d.ch;
    }
    if (altDepth_ == 0)
        for (std::int32_t m = d.openTags; m >= 0; m = matches_[static_cast<size_t>(m)].next)
            out += openTag[matches_[static_cast<size_t>(m)].tag];
}

void InlineRenderer::writeOpen(std::string &out, const Token &t) {
    const Link &link = links_[t.aux];
    if (t.flag) {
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

void InlineRenderer::writeClose(std::string &out, const Token &t) {
    const Link &link = links_[t.aux];
    if (!t.flag) {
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

void InlineRenderer::writeAutolink(std::string &out, const Token &t, bool email) {
    std::string_view s = text_.substr(t.begin, t.end - t.begin);
    if (!t.flag)
        s = s.substr(1, s.size() - 2); // the angle brackets
    if (linkDepth_ > 0 || altDepth_ > 0) {
        if (!t.flag && altDepth_ == 0)
            out += "&lt;";
        writeEscaped(out, s);
        if (!t.flag && altDepth_ == 0)
            out += "&gt;";
    } else {
        out += "<a href=\"";
        if (email)
            out += "mailto:";
        writeUrl(out, s);
        out += "\">";
        writeEscaped(out, s);
        out += "</a>";
    }
    prev_ = s.back();
}

// Code span content: line ends become spaces, and one space is stripped from each side when both are there.
void InlineRenderer::writeCode(std::string &out, std::string_view code) {
    bool strip = code.size() >= 2 && (code.front() == ' ' || code.front() == '\n') &&
                 (code.back() == ' ' || code.back() == '\n') &&
                 code.find_first_not_of(" \n") != std::string_view::npos;
    if (strip)
        code = code.substr(1, code.size() - 2);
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
