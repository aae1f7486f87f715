/*
 * Opens a path once, takes its status from that same descriptor, and hands a failure back as an
 * errno value.
 */
#include "http/open_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace http {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0)
        ::close(fd_);
}

OpenFile openFile(const std::string &path) {
    if (path.find('\0') != std::string::npos)
        return {FileDescriptor(), {}, ENOENT};
    OpenFile file{FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK))};
    // A failed fstat leaves the descriptor open in the result, so only error tells success.
    if (file.fd.get() < 0 || ::fstat(file.fd.get(), &file.info) != 0)
        file.error = errno;
    return file;
}

bool isOutOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

} // namespace http
