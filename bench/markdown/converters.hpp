// The converters compared: ours and the two peers, each behind the same signature.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace bench {

struct Converter {
    std::string_view name;
    // Converts the document to HTML in a fresh output buffer and returns the output's size in bytes.
    size_t (*convert)(std::string_view document);
};

size_t convertOurs(std::string_view document);
size_t convertMd4c(std::string_view document);
size_t convertCmarkGfm(std::string_view document);

inline constexpr Converter ours{"tarnwick", convertOurs};
inline constexpr std::array<Converter, 3> allConverters = {ours, Converter{"md4c", convertMd4c},
                                                           Converter{"cmark-gfm", convertCmarkGfm}};

// The peers' settings, printed with the results so the figures can be read against them.
inline constexpr std::string_view peerSettings =
    "md4c: md_html, tables + strikethrough + permissive URL/e-mail/www autolinks, XHTML output; "
    "cmark-gfm: table + strikethrough + autolink extensions, raw HTML kept (UNSAFE), HTML render";

} // namespace bench
