// What a watcher delivers: an event or an error, and the texts of the two overflows.
#pragma once

#include "watch/event.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace watch {

// A failure reported while watching. The session goes on, unless it is final: the watcher's reader has
// failed, and nothing more will come.
struct Error {
    std::string text;
    bool final = false;
};

using Notice = std::variant<Event, Error>;

// The error texts of the two overflows: the kernel's queue (sent to every session) and one session's own
// queue (a session that doesn't keep up loses events and is told so, without delaying any other).
inline constexpr std::string_view kernelOverflowText = "event queue overflow: notifications lost";
inline constexpr std::string_view sessionOverflowText = "session event queue overflow: events dropped";

} // namespace watch
