// Opening a file to read or serve: once, without waiting and without taking a terminal, its status asked of
// the descriptor, so that what is decided and what is read are the same file. Files served are opened
// beneath the working folder, so that neither ".." nor a link leads out of it.
#pragma once

#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace files {

// Owns a descriptor and closes it at the end.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor &operator=(Descriptor &&other) noexcept;
    ~Descriptor();
    int get() const { return fd_; }

private:
    int fd_;
};

struct OpenFile {
    Descriptor fd;
    struct stat info {};
};

// Opens the working folder (".") once; call at start-up, before any openBeneath. What follows a failure
// fails too.
std::error_code openWorkingFolder();

// Opens path, relative to the working folder, for reading; nothing is read. A FIFO doesn't wait for a
// writer and a terminal doesn't become the process's own. A link is followed while it stays beneath the
// working folder; an absolute one only when the file it leads to lies there. Error::leadsOut for a file
// outside it, however it was reached.
std::error_code openBeneath(std::string_view path, OpenFile &file);

// Opens path as it is named, wherever it lies (a program's own argument).
std::error_code openFile(std::string_view path, OpenFile &file);

} // namespace files
