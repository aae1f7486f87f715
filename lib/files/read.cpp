#include "files/read.hpp"

#include "files/error.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unistd.h>

namespace files {
namespace {

// One read of up to size bytes, at offset when one is given, asked again when a signal interrupts it.
ssize_t readOnce(int fd, char *data, std::size_t size, std::optional<off_t> offset) {
    ssize_t n;
    do
        n = offset ? ::pread(fd, data, size, *offset) : ::read(fd, data, size);
    while (n < 0 && errno == EINTR);
    return n;
}

std::error_code lastError() {
    return {errno, std::system_category()};
}

std::error_code tooLarge() {
    return std::make_error_code(std::errc::file_too_large);
}

} // namespace

std::error_code notRegular(const OpenFile &file) {
    mode_t mode = file.info.st_mode;
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return std::make_error_code(std::errc::is_a_directory);
    if (S_ISFIFO(mode))
        return Error::namedPipe;
    if (S_ISSOCK(mode))
        return Error::socket;
    if (S_ISCHR(mode))
        return ::isatty(file.fd.get()) ? Error::terminal : Error::characterDevice;
    if (S_ISBLK(mode))
        return Error::blockDevice;
    return Error::specialFile;
}

std::error_code readAll(int fd, std::string &out) {
    struct stat status {};
    bool sized = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
    if (sized && std::size_t(status.st_size) > noteLimitBytes) {
        out.clear();
        return tooLarge();
    }
    // A regular file fits in one read; the extra byte lets the second read find its end.
    constexpr std::size_t firstPiece = 64 * 1024;
    out.resize(sized ? std::size_t(status.st_size) + 1 : firstPiece);
    std::size_t used = 0;
    while (true) {
        if (used == out.size()) {
            if (used > noteLimitBytes) {
                out = std::string();
                return tooLarge();
            }
            // Whole pieces past the limit: some files (/proc's pagemap) refuse reads of odd sizes.
            out.resize(std::min(2 * used, noteLimitBytes + firstPiece));
        }
        ssize_t n = readOnce(fd, out.data() + used, out.size() - used, std::nullopt);
        std::error_code error = n < 0 ? lastError() : std::error_code();
        if (n <= 0) {
            out.resize(used);
            return error;
        }
        used += std::size_t(n);
    }
}

std::error_code readAt(int fd, off_t offset, std::string &out) {
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = readOnce(fd, out.data() + got, out.size() - got, offset + off_t(got));
        if (n < 0)
            return lastError();
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    out.resize(got);
    return {};
}

std::error_code readSomeAt(int fd, off_t offset, std::span<char> out, std::size_t &got) {
    ssize_t n = readOnce(fd, out.data(), out.size(), offset);
    got = n < 0 ? 0 : std::size_t(n);
    return n < 0 ? lastError() : std::error_code();
}

} // namespace files
