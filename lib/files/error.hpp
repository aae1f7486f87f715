// The failures of the files layer that the system has no errno for: a file that is not read because of what
// it is, and a path that leads out of the working folder.
#pragma once

#include <system_error>
#include <type_traits>

namespace files {

enum class Error {
    leadsOut = 1, // once its links are followed, the file lies outside the working folder
    namedPipe,
    socket,
    terminal,
    characterDevice,
    blockDevice,
    specialFile,
};

const std::error_category &category();

inline std::error_code make_error_code(Error e) {
    return {static_cast<int>(e), category()};
}

// The failure is the process's, not the file's: no descriptor was free, and trying again later may work.
bool isOutOfDescriptors(const std::error_code &ec);

// The file lies outside the working folder (Error::leadsOut).
bool leadsOut(const std::error_code &ec);

} // namespace files

template <> struct std::is_error_code_enum<files::Error> : std::true_type {};
