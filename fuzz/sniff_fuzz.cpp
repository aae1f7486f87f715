// Sniffing a file's type from its first bytes: always some type, one that only the first bytes decide, and
// a scriptable one (HTML, XML) only for bytes that begin, after white space, with "<".
#include "http/limits.hpp"
#include "http/sniff.hpp"
#include "support.hpp"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view head(reinterpret_cast<const char *>(data), size);
    const std::string_view type = http::sniffContentType(head);
    fuzz::require(!type.empty() && type.find_first_of("\r\n") == std::string_view::npos);
    fuzz::require(http::sniffContentType(head.substr(0, http::limits::sniffBytes)) == type);
    if (type.starts_with("text/html") || type.starts_with("text/xml")) {
        const std::size_t start = head.find_first_not_of("\t\n\f\r ");
        fuzz::require(start != std::string_view::npos && head[start] == '<');
    }
    return 0;
}
