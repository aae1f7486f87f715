/*
 * Lowers only the message's first byte; later capitals stay.
 */
#include "watch/error_text.hpp"

#include <cctype>

namespace watch {

std::string errorText(boost::system::error_code ec) {
    std::string text = ec.message();
    // tolower needs a non-negative value, hence the cast through unsigned char.
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

} // namespace watch
