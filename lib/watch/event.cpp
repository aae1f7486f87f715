/*
 * Builds an event's log text by walking a fixed table, whose order decides the order of the names.
 */
#include "watch/event.hpp"

#include <array>
#include <utility>

namespace watch {

std::string toText(const Event &e) {
    static constexpr std::array<std::pair<Op, std::string_view>, 5> names{{
        {Create, "CREATE"},
        {Remove, "REMOVE"},
        {Write, "WRITE"},
        {Rename, "RENAME"},
        {Chmod, "CHMOD"},
    }};
    std::string text = quote(e.path) + ": ";
    bool first = true;
    for (const auto &[op, name] : names) {
        // Ops 5 (Create and Write) gives "CREATE|WRITE"; a bit without a table entry adds nothing.
        if (!(e.ops & op))
            continue;
        if (!first)
            text += '|';
        text += name;
        first = false;
    }
    return text;
}

} // namespace watch
