#include "files/open.hpp"

#include "files/error.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace files {
namespace {

constexpr int readFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The working folder's descriptor, opened once: the served tree is the one the server started in, whatever
// is renamed later.
Descriptor &workingFolder() {
    static Descriptor folder;
    return folder;
}

std::error_code lastError() {
    return {errno, std::system_category()};
}

// The descriptor's status into file, which takes it.
std::error_code adopt(int fd, OpenFile &file) {
    if (fd < 0)
        return lastError();
    file.fd = Descriptor(fd);
    if (::fstat(fd, &file.info) != 0)
        return lastError();
    return {};
}

// For a name holding a zero byte, which names no file: the system would open the name before it.
std::error_code noSuchFile() {
    return std::make_error_code(std::errc::no_such_file_or_directory);
}

std::string pathOf(int fd) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string path(PATH_MAX, '\0');
    ssize_t n = ::readlink(link, path.data(), path.size());
    path.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return path;
}

// Whether the file open as fd lies beneath the folder open as folder, by where the system says each is: the
// descriptor is asked, not the name it was opened by, so no rename can make the answer another file's.
bool liesBeneath(int fd, int folder) {
    std::string root = pathOf(folder);
    std::string path = pathOf(fd);
    if (root.empty() || path.empty() || root[0] != '/')
        return false;
    if (root == "/")
        return true;
    return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

long openat2Beneath(int folder, const char *path) {
    open_how how{};
    how.flags = readFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    // EAGAIN: a rename elsewhere raced the walk, which the system can't tell from an escape; it asks again.
    do
        fd = ::syscall(SYS_openat2, folder, path, &how, sizeof how);
    while (fd < 0 && (errno == EAGAIN || errno == EINTR));
    return fd;
}

} // namespace

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::error_code openWorkingFolder() {
    int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return lastError();
    workingFolder() = Descriptor(fd);
    return {};
}

std::error_code openBeneath(std::string_view path, OpenFile &file) {
    if (path.find('\0') != std::string_view::npos)
        return noSuchFile();
    std::string name(path);
    int folder = workingFolder().get();
    long fd = openat2Beneath(folder, name.c_str());
    // Refused for an absolute link, or a ".." that would climb out, or a system without openat2: opened as
    // named, then kept only if the file it reached lies inside.
    if (fd < 0 && (errno == EXDEV || errno == ENOSYS)) {
        OpenFile reached;
        if (std::error_code ec = adopt(::openat(folder, name.c_str(), readFlags), reached))
            return ec;
        if (!liesBeneath(reached.fd.get(), folder))
            return Error::leadsOut;
        file = std::move(reached);
        return {};
    }
    return adopt(static_cast<int>(fd), file);
}

std::error_code openFile(std::string_view path, OpenFile &file) {
    if (path.find('\0') != std::string_view::npos)
        return noSuchFile();
    return adopt(::open(std::string(path).c_str(), readFlags), file);
}

} // namespace files
