/*
 * Only an ASCII capital at the front is lowered; an empty message is returned as it is.
 */
#include "console/error_text.hpp"

namespace console {

std::string errorText(const std::error_code &ec) {
    std::string text = ec.message();
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

} // namespace console
