// The repair of update messages: its output is always valid UTF-8, valid input comes back as it is, and
// no byte yields more than one replacement.
#include "websocket/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string in(reinterpret_cast<const char *>(data), size);
    const std::string out = websocket::toValidUtf8(in);
    if (!websocket::isValidUtf8(out) || (websocket::isValidUtf8(in) && out != in) ||
        out.size() > 3 * in.size())
        std::abort();
    return 0;
}
