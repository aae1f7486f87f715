#include "websocket/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace websocket {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at text's start, or 0 when it isn't one; in `taken` the bytes of
// its maximal subpart (at least 1), which a replacement stands for.
std::size_t sequenceAt(std::string_view text, std::size_t &taken) {
    const auto lead = static_cast<unsigned char>(text[0]);
    taken = 1;
    if (lead < 0x80)
        return 1;
    std::size_t need;
    unsigned char lower = 0x80, upper = 0xBF; // of the byte after the lead; the others always take these
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        lower = lead == 0xE0 ? 0xA0 : 0x80; // no overlong form
        upper = lead == 0xED ? 0x9F : 0xBF; // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        lower = lead == 0xF0 ? 0x90 : 0x80;
        upper = lead == 0xF4 ? 0x8F : 0xBF; // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= text.size())
            return 0;
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < lower || b > upper)
            return 0;
        lower = 0x80;
        upper = 0xBF;
        taken = i + 1;
    }
    return need + 1;
}

// Where the first byte that isn't plain ASCII or starts no well-formed sequence is, or text.size().
std::size_t firstInvalid(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        // Eight ASCII bytes at a time: most notes are mostly ASCII.
        std::uint64_t word;
        if (text.size() - at >= 8 &&
            (std::memcpy(&word, text.data() + at, 8), (word & 0x8080808080808080u) == 0)) {
            at += 8;
            continue;
        }
        std::size_t taken;
        const std::size_t n = sequenceAt(text.substr(at), taken);
        if (n == 0)
            return at;
        at += n;
    }
    return at;
}

} // namespace

bool isValidUtf8(std::string_view text) {
    return firstInvalid(text) == text.size();
}

std::string toValidUtf8(std::string text) {
    std::size_t at = firstInvalid(text);
    if (at == text.size())
        return text;
    std::string out(text, 0, at);
    out.reserve(text.size() + text.size() / 8);
    const std::string_view rest(text);
    while (at < rest.size()) {
        std::size_t taken;
        const std::size_t n = sequenceAt(rest.substr(at), taken);
        if (n == 0) {
            out += replacement;
            at += taken;
        } else {
            out.append(rest, at, n);
            at += n;
        }
    }
    return out;
}

} // namespace websocket
