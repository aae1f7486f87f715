// Opening a file that is to be read or served: once, without waiting and without taking a terminal, its
// status asked of the descriptor, so that what is decided and what is read are the same file.
#pragma once

#include <string>
#include <sys/stat.h>
#include <utility>

namespace http {

// Owns a descriptor and closes it at the end.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(FileDescriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor &operator=(FileDescriptor &&) = delete;
    ~FileDescriptor();
    int get() const { return fd_; }

private:
    int fd_;
};

struct OpenFile {
    FileDescriptor fd;
    struct stat info {};
    int error = 0; // errno of the failed open or fstat, else 0
};

// Opens path for reading. A FIFO doesn't wait for a writer and a terminal doesn't become the process's
// own; nothing is read. A name holding a zero byte names no file (ENOENT): the system would open the name
// before it.
OpenFile openFile(const std::string &path);

// The failure is the process's, not the file's: no descriptor was free, and trying again later may work.
bool isOutOfDescriptors(int error);

} // namespace http
