// A watcher event (a path and the operations that happened to it) and its text form for the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace watch {

enum Op : unsigned { Create = 1, Remove = 2, Write = 4, Rename = 8, Chmod = 16 };

struct Event {
    std::string path; // the watched path in cleaned form, plus "/" and the entry's name for a directory entry
    unsigned ops = 0; // a set of Op bits
    // The notification it came from: the same for every session that one notification reaches, greater for
    // a later one, also one read by a later inotify instance. Lets sessions of one file tell a write they
    // have already seen from a new one.
    std::uint64_t id = 0;
};

// The path as a double-quoted string with escapes (the "%q" form).
std::string quote(std::string_view s);

// "PATH: OPS": the quoted path, then the operations present in the order CREATE|REMOVE|WRITE|RENAME|CHMOD,
// joined by "|" (empty when none is present).
std::string toText(const Event &e);

} // namespace watch
