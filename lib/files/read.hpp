// Reading a file opened by open.hpp: only a regular file, whole up to the note limit or a piece at a place.
#pragma once

#include "files/open.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <sys/types.h>
#include <system_error>

namespace files {

// No real note comes near this size. Without a limit one file could take all the memory there is: a large
// sparse file, or one of /proc's, which report size 0 and may never end.
inline constexpr std::size_t noteLimitBytes = 64 * 1024 * 1024;

// Why the file is not to be read: EISDIR for a directory, Error's kind for a FIFO, socket, device or other
// special file (reading it could wait for ever or never end); nothing for a regular file.
std::error_code notRegular(const OpenFile &file);

// Reads the rest of fd into out. On a failed read out holds what was read before it; EFBIG (out emptied)
// for more than noteLimitBytes.
std::error_code readAll(int fd, std::string &out);

// Fills out from offset on, as far as the file goes (out shrinks at its end).
std::error_code readAt(int fd, off_t offset, std::string &out);

// One read into out from offset on: got is what it gave, 0 at the file's end.
std::error_code readSomeAt(int fd, off_t offset, std::span<char> out, std::size_t &got);

} // namespace files
