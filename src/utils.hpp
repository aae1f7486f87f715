// Reading documents and the working directory, and reporting failures as red error lines.
#pragma once

#include "http/open_file.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A failure as the console reports it: the operation and path, then the system's reason.
struct Failure {
    std::string message; // empty when nothing failed
};

// "OPERATION PATH: REASON", the reason being the system's text for the errno.
Failure failure(std::string_view operation, const std::string &path, int error);

// Prints a non-empty failure as a red error line; never stops the caller.
void check(const Failure &err);

// No real note comes near this size. Without a limit one file could take all the memory there is: a link
// to /dev/zero's like among /proc's files (which report size 0), or a large sparse file.
inline constexpr std::size_t noteLimitBytes = 64 * 1024 * 1024;

// Reads the rest of fd into out: 0 at its end, else the errno of a failed read (out holds what was read
// before it), or EFBIG (out emptied) for more than noteLimitBytes.
int readAll(int fd, std::string &out);

// The whole note opened as file (by http::openFile, so nothing was read or waited for yet). On failure
// prints the path and the failure as red lines and returns what was read before it: nothing when the file
// can't be opened, isn't a regular file or is over the limit.
std::string readFile(const std::string &path, const http::OpenFile &file);
std::string readFile(const std::string &path);

// The note converted to an HTML fragment; never fails.
std::string fileToHTML(const std::string &path, const http::OpenFile &file);
std::string fileToHTML(const std::string &path);

// dirpath itself, then every path under it, depth first, pre-order, each directory's names sorted by byte
// value; symbolic links are listed, never followed. Nothing that fails stops the walk or drops an entry,
// but running out of descriptors ends it with nullopt: the list would miss entries the tree has.
std::optional<std::vector<std::string>> readDir(const std::string &dirpath);
