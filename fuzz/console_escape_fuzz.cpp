// The escaping of everything a client or a file name puts in a log line: the line is valid UTF-8 with no
// control, line end or bidirectional formatting left in it, text without any of those and valid comes
// through as it is, and "\xHH" stands for exactly the byte it names.
#include "console/console.hpp"
#include "console/utf8.hpp"
#include "support.hpp"
#include "websocket/utf8.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using fuzz::require;

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool holdsControl(std::string_view text) {
    while (!text.empty()) {
        const console::Utf8Sequence s = console::decodeUtf8(text);
        if (s.length == 0 || isControl(s.c))
            return true;
        text.remove_prefix(s.length);
    }
    return false;
}

// The text with every "\xHH" read back as its byte; nothing when a backslash starts anything else.
std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (text.substr(i + 1, 1) != "x" || text.size() < i + 4)
            return std::nullopt;
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
        i += 3;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string line;
    console::appendEscaped(line, text);
    require(websocket::isValidUtf8(line) && !holdsControl(line) && line.size() <= 4 * text.size());
    if (!holdsControl(text))
        require(line == text);
    if (text.find('\\') == std::string_view::npos)
        require(unescaped(line) == text);
    return 0;
}
