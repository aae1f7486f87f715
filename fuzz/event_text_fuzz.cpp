// The quoted form must read back to the input, with nothing but printable text left unescaped.
#include "watch/event.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Pairs of an escape letter and the character it stands for.
constexpr std::string_view simpleEscapes = "\"\"\\\\a\ab\bf\fn\nr\rt\tv\v";

std::optional<char> simpleEscape(char letter) {
    for (std::size_t i = 0; i < simpleEscapes.size(); i += 2)
        if (simpleEscapes[i] == letter)
            return simpleEscapes[i + 1];
    return std::nullopt;
}

// Takes lowercase digits only, so an uppercase escape makes unquote() refuse. Callers pass at most
// eight digits, which just fit 32 bits.
std::optional<std::uint32_t> hexValue(std::string_view digits) {
    std::uint32_t value = 0;
    for (char c : digits) {
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return value;
}

// The shifted 0xff00 supplies the lead byte's length bits: for 0x20ac, extra is 2, the lead is
// 0xe0 | 0x2 = 0xe2, and 0x82 and 0xac follow.
void appendUtf8(std::string &out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
        return;
    }
    const int extra = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
    out += static_cast<char>(((0xff00u >> (extra + 1)) & 0xffu) | (c >> (6 * extra)));
    for (int i = extra - 1; i >= 0; --i)
        out += static_cast<char>(0x80 | ((c >> (6 * i)) & 0x3f));
}

// Text left as it is must be what quote() leaves as it is: quoting it again changes nothing.
bool printableRun(std::string_view run) {
    return run.empty() || watch::quote(run) == "\"" + std::string(run) + "\"";
}

// The inverse of quote(), refusing anything quote() never writes.
std::optional<std::string> unquote(std::string_view q) {
    // Without the size check a lone quote mark would pass as both the opening and the closing one.
    if (q.size() < 2 || q.front() != '"' || q.back() != '"')
        return std::nullopt;
    q = q.substr(1, q.size() - 2);
    std::string out;
    // Where the current stretch of unescaped text begins in `out`; everything before it is already
    // checked or came from an escape.
    std::size_t runStart = 0;
    while (!q.empty()) {
        const char c = q.front();
        q.remove_prefix(1);
        if (c == '"')
            return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        // The run is checked before the escape's character joins `out`, since quote() would escape
        // that character again and the comparison would fail.
        if (q.empty() || !printableRun(std::string_view(out).substr(runStart)))
            return std::nullopt;
        const char letter = q.front();
        q.remove_prefix(1);
        const std::size_t digits = letter == 'x' ? 2 : letter == 'u' ? 4 : letter == 'U' ? 8 : 0;
        if (digits == 0) {
            const auto escaped = simpleEscape(letter);
            if (!escaped)
                return std::nullopt;
            out += *escaped;
        } else {
            // substr() would quietly shorten a truncated escape and hexValue() would accept what
            // is left, so the length is tested first.
            const auto value = q.size() < digits ? std::nullopt : hexValue(q.substr(0, digits));
            if (!value)
                return std::nullopt;
            q.remove_prefix(digits);
            if (letter == 'x')
                out += static_cast<char>(*value);
            else
                appendUtf8(out, *value);
        }
        runStart = out.size();
    }
    // No backslash follows the last run, so the loop hasn't checked it.
    if (!printableRun(std::string_view(out).substr(runStart)))
        return std::nullopt;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char *>(data), size);
    // An empty optional never equals the input, so a refusal by unquote() aborts just as a wrong
    // result does.
    if (unquote(watch::quote(in)) != in)
        std::abort();
    watch::toText({std::string(in), static_cast<unsigned>(size) & 31u});
    return 0;
}
