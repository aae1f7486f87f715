/*
 * Turns runs of document text into HTML, escaping markup characters and substituting typographic
 * quotes, dashes, ellipses, symbols and stacked fractions. writeSmartTextFrom walks the candidate
 * positions, copies the plain bytes between them in one piece and hands each candidate to a
 * Writer, which appends the replacement and reports how many source bytes it used. Quote direction
 * depends on neighbouring source bytes, so prev is carried from run to run. verbatimElementTag
 * stands apart: it classifies raw tags and writes nothing.
 */
#include "markdown/smart_text.hpp"

#include "markdown/chars.hpp"
#include "markdown/escape.hpp"

#include <array>

namespace markdown {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view fractionSlash = "\xE2\x81\x84";

// '\0' counts as an opening context too, so it can serve as prev where nothing comes before the
// run.
bool opensQuote(char prev) {
    return chars::isWhitespace(prev) || prev == '(' || prev == '[' || prev == '{' || prev == '-' ||
           prev == '\0';
}

// The slash is excluded so that 1/2/3 stays as typed: 1/2 has a slash after it, and 2/3 has one
// before it.
bool fractionBoundary(char c) {
    return chars::isWhitespace(c) || (chars::isPunct(c) && c != '/');
}

size_t digitsAt(std::string_view s, size_t i) {
    size_t j = i;
    while (j < s.size() && chars::isDigit(s[j]))
        ++j;
    return j - i;
}

// Length of the fraction starting at `i` (0 if none), with the numerator and denominator found.
size_t fractionAt(std::string_view run, size_t i, std::string_view &num, std::string_view &den) {
    size_t n = digitsAt(run, i);
    size_t j = i + n;
    size_t slash = 0;
    if (j < run.size() && run[j] == '/')
        slash = 1;
    else if (run.substr(j, fractionSlash.size()) == fractionSlash)
        slash = fractionSlash.size();
    if (slash == 0)
        return 0;
    size_t d = digitsAt(run, j + slash);
    size_t end = j + slash + d;
    // A denominator that reaches the end of the run is accepted without a look at the byte beyond.
    if (d == 0 || (end < run.size() && !fractionBoundary(run[end])))
        return 0;
    num = run.substr(i, n);
    den = run.substr(j + slash, d);
    return end - i;
}

// Holds one run while it is written. prev and next stand in for the bytes beyond its ends, and
// before and after read source bytes, not the markup already appended.
struct Writer {
    std::string &out;
    std::string_view run;
    char next;
    char prev;

    char before(size_t i) const { return i == 0 ? prev : run[i - 1]; }
    char after(size_t i) const { return i + 1 < run.size() ? run[i + 1] : next; }

    // Writes the byte at `i`, substituted if it is the start of a substitution; returns how many bytes it
    // consumed.
    size_t special(size_t i) {
        char c = run[i];
        // Each branch consumes at least one byte, which keeps the loop in writeSmartTextFrom
        // moving.
        switch (c) {
        case '&':
            return ampersand(i);
        case '<':
            out += "&lt;"sv;
            return 1;
        case '>':
            out += "&gt;"sv;
            return 1;
        case '"':
            return doubleQuote(i);
        case '\'':
            return singleQuote(i);
        case '.':
            return dots(i);
        case '-':
            return dashes(i);
        case '(':
            return symbol(i);
        default:
            return fraction(i);
        }
    }

    size_t ampersand(size_t i) {
        // An entity already in the source is copied unchanged; escaping its ampersand would show
        // the entity's spelling to the reader.
        size_t n = entityLength(run.substr(i));
        if (n == 0) {
            out += "&amp;"sv;
            return 1;
        }
        out.append(run.data() + i, n);
        return n;
    }

    size_t doubleQuote(size_t i) {
        bool open = opensQuote(before(i));
        // An opening quote followed by white space has nothing to open, so it stays straight.
        if (open && chars::isWhitespace(after(i)))
            out += "&quot;"sv;
        else
            out += open ? "&ldquo;"sv : "&rdquo;"sv;
        return 1;
    }

    size_t singleQuote(size_t i) {
        char b = before(i), a = after(i);
        // Tested first, so the apostrophe in don't, which follows a letter, becomes a closing
        // quote.
        if (!opensQuote(b))
            out += "&rsquo;"sv;
        else if (chars::isDigit(a) && i + 2 < run.size() && chars::isDigit(run[i + 2]))
            out += "&rsquo;"sv; // an abbreviated year: '90s
        else if (chars::isWhitespace(a))
            out += '\'';
        else
            out += "&lsquo;"sv;
        return 1;
    }

    size_t dots(size_t i) {
        std::string_view rest = run.substr(i);
        // Four dots give an ellipsis and a plain dot, as only three are consumed.
        size_t n = rest.starts_with("...") ? 3 : rest.starts_with(". . .") ? 5 : 0;
        if (n == 0) {
            out += '.';
            return 1;
        }
        out += "&hellip;"sv;
        return n;
    }

    size_t dashes(size_t i) {
        size_t n = 0;
        while (i + n < run.size() && run[i + n] == '-')
            ++n;
        size_t left = n;
        // Five hyphens become an em dash and an en dash; seven become two em dashes and a hyphen.
        for (; left >= 3; left -= 3)
            out += "&mdash;"sv;
        if (left == 2)
            out += "&ndash;"sv;
        else if (left == 1)
            out += '-';
        return n;
    }

    size_t symbol(size_t i) {
        if (chars::startsWithNoCase(run, i, "(c)")) {
            out += "&copy;"sv;
            return 3;
        }
        if (chars::startsWithNoCase(run, i, "(r)")) {
            out += "&reg;"sv;
            return 3;
        }
        if (chars::startsWithNoCase(run, i, "(tm)")) {
            out += "&trade;"sv;
            return 4;
        }
        out += '(';
        return 1;
    }

    size_t fraction(size_t i) {
        std::string_view num, den;
        size_t n = 0;
        // The byte before must be a boundary, so x1/2 is left alone.
        if (i == 0 || fractionBoundary(run[i - 1]))
            n = fractionAt(run, i, num, den);
        if (n == 0) {
            out += run[i];
            return 1;
        }
        out += "<sup>"sv;
        out += num;
        out += "</sup>&frasl;<sub>"sv;
        out += den;
        out += "</sub>"sv;
        return n;
    }
};

} // namespace

// Expects a tag that begins with '<', as the name is read from the byte after it.
int verbatimElementTag(std::string_view tag) {
    bool end = tag.starts_with("</");
    size_t name = end ? 2 : 1;
    size_t nameEnd = name;
    while (nameEnd < tag.size() && chars::isAlpha(tag[nameEnd]))
        ++nameEnd;
    if (nameEnd == tag.size() || !(chars::isWhitespace(tag[nameEnd]) || tag[nameEnd] == '>'))
        return 0; // a longer name (<codex>), or one with digits, or an empty element (<code/>)
    // Comparing lengths first makes the prefix test an exact match: <prec> is not taken for pre.
    for (std::string_view verbatim : {"pre"sv, "code"sv, "kbd"sv, "script"sv, "math"sv, "samp"sv, "style"sv})
        if (nameEnd - name == verbatim.size() && chars::startsWithNoCase(tag, name, verbatim))
            return end ? -1 : 1;
    return 0;
}

// The run from its first candidate on: plain pieces copied whole between the candidates.
void writeSmartTextFrom(std::string &out, std::string_view text, size_t begin, size_t end, size_t first,
                        char &prev, const scan::ByteBits &candidates) {
    std::string_view run = text.substr(begin, end - begin);
    // At the end of the text a line feed stands in for the next byte, so a quote there sees white
    // space after it.
    Writer w{out, run, end < text.size() ? text[end] : '\n', prev};
    size_t plain = begin;
    // A candidate that is no substitution (a digit that starts no fraction) is written by itself too: most
    // are substitutions, and one look at each costs less than two.
    for (size_t i = first; i < end; i = candidates.next(i, end)) {
        out.append(text.data() + plain, i - plain);
        // The search resumes after the consumed bytes, so the later dots of an ellipsis are not
        // visited again.
        i += w.special(i - begin);
        plain = i;
    }
    out.append(text.data() + plain, end - plain);
    // Takes the last source byte, whatever was written for it; the run must not be empty.
    prev = run.back();
}

} // namespace markdown
