#include "watch/event.hpp"

namespace watch {

// Temporary: ASCII only until the full form lands.
std::string quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

} // namespace watch
