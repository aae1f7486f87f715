// Reading a mime.types table of any text: the built-in types stay as they are, every extension the table
// names is known afterwards in either case, and no type can break the header line it is sent in.
#include "http/ascii_case.hpp"
#include "http/content_type.hpp"
#include "support.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace {

using fuzz::require;

// A sample of the built-in table, which a system table can't override.
constexpr std::string_view builtIn[][2] = {
    {"html", "text/html; charset=utf-8"}, {"md", "text/markdown; charset=utf-8"}, {"png", "image/png"}};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The extensions a line names: its words after the first, up to a "#".
template <class Visit> void forEachExtension(std::string_view line, Visit visit) {
    line = line.substr(0, line.find('#'));
    bool typeSeen = false;
    for (std::size_t start = 0, end = 0; start < line.size(); start = end) {
        while (start < line.size() && isBlank(line[start]))
            ++start;
        end = start;
        while (end < line.size() && !isBlank(line[end]))
            ++end;
        if (end > start && std::exchange(typeSeen, true))
            visit(line.substr(start, end - start));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    http::ContentTypes types;
    types.addMimeTypes(text);
    for (const auto &[extension, type] : builtIn)
        require(types.forExtension(extension) == type);
    fuzz::forEachLine(text, [&](std::string_view line) {
        forEachExtension(line, [&](std::string_view extension) {
            const std::string_view type = types.forExtension(extension);
            require(!type.empty() && type == types.forExtension(http::lowerAscii(extension)));
            require(type.find_first_of("\r\n") == std::string_view::npos);
        });
    });
    return 0;
}
