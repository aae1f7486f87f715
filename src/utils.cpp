#include "utils.hpp"

#include "console/console.hpp"
#include "console/error_text.hpp"
#include "markdown/markdown.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Why a file that opened is not read, or "" when it is a regular file.
std::string_view unreadableKind(const http::OpenFile &file) {
    mode_t mode = file.info.st_mode;
    if (S_ISREG(mode))
        return "";
    if (S_ISFIFO(mode))
        return "named pipe";
    if (S_ISSOCK(mode))
        return "socket";
    if (S_ISCHR(mode))
        return ::isatty(file.fd.get()) ? "terminal" : "character device";
    if (S_ISBLK(mode))
        return "block device";
    return "special file";
}

// Reads the note opened as file into out, or tells why not. Only a regular file is read: anything else
// could wait for ever (a FIFO, a terminal) or never end (a device).
Failure readNote(const std::string &path, const http::OpenFile &file, std::string &out) {
    if (file.error != 0)
        return failure("open", path, file.error);
    if (S_ISDIR(file.info.st_mode))
        return failure("read", path, EISDIR);
    if (std::string_view kind = unreadableKind(file); !kind.empty())
        return {"read " + path + ": is a " + std::string(kind) + ", not a regular file"};
    int error = readAll(file.fd.get(), out);
    return error == 0 ? Failure{} : failure("read", path, error);
}

// One directory's names, kept in a single buffer to spare an allocation per name.
struct Listing {
    struct Entry {
        std::uint32_t offset;
        std::uint32_t length;
        bool isDir; // by the entry itself: a link to a directory is not one
    };
    std::string names;
    std::vector<Entry> entries;

    std::string_view name(const Entry &e) const { return std::string_view(names).substr(e.offset, e.length); }
};

bool isDirEntry(DIR *dir, const dirent &d) {
    if (d.d_type != DT_UNKNOWN)
        return d.d_type == DT_DIR;
    struct stat status {};
    return ::fstatat(::dirfd(dir), d.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

// The names in the directory at path, sorted by byte value; the errno when it can't be opened, else 0.
int listDir(const std::string &path, Listing &out) {
    // Not following a link here too, should the entry have been replaced by one since it was listed.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        int error = errno;
        if (fd >= 0)
            ::close(fd);
        return error;
    }
    while (const dirent *d = ::readdir(dir)) {
        std::string_view name = d->d_name;
        if (name == "." || name == "..")
            continue;
        out.entries.push_back(
            {std::uint32_t(out.names.size()), std::uint32_t(name.size()), isDirEntry(dir, *d)});
        out.names += name;
    }
    ::closedir(dir);
    std::sort(out.entries.begin(), out.entries.end(),
              [&out](const Listing::Entry &a, const Listing::Entry &b) { return out.name(a) < out.name(b); });
    return 0;
}

std::string joined(const std::string &prefix, std::string_view name) {
    std::string path;
    path.reserve(prefix.size() + 1 + name.size());
    path += prefix;
    if (!prefix.empty() && prefix.back() != '/')
        path += '/';
    path += name;
    return path;
}

// Appends everything below the directory opened as path, whose entries are written under prefix; false
// when a directory couldn't be opened for lack of descriptors.
bool walkBelow(const std::string &path, const std::string &prefix, std::vector<std::string> &elems) {
    Listing listing;
    if (int error = listDir(path, listing))
        return !http::isOutOfDescriptors(error);
    for (const Listing::Entry &e : listing.entries) {
        elems.push_back(joined(prefix, listing.name(e)));
        if (e.isDir) {
            std::string dir = elems.back();
            if (!walkBelow(dir, dir, elems))
                return false;
        }
    }
    return true;
}

// The root as entries below it are written: "./", "." and "" give no prefix at all.
std::string rootPrefix(std::string_view dirpath) {
    while (dirpath.size() > 1 && dirpath.back() == '/')
        dirpath.remove_suffix(1);
    while (dirpath.starts_with("./"))
        dirpath.remove_prefix(2);
    return dirpath == "." ? std::string() : std::string(dirpath);
}

bool isRealDir(const std::string &path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

Failure failure(std::string_view operation, const std::string &path, int error) {
    return {std::string(operation) + " " + path + ": " + console::errnoText(error)};
}

void check(const Failure &err) {
    if (!err.message.empty())
        console::red(err.message);
}

int readAll(int fd, std::string &out) {
    struct stat status {};
    bool sized = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
    if (sized && size_t(status.st_size) > noteLimitBytes) {
        out.clear();
        return EFBIG;
    }
    // A regular file fits in one read; the extra byte lets the second read find its end.
    constexpr size_t firstPiece = 64 * 1024;
    out.resize(sized ? size_t(status.st_size) + 1 : firstPiece);
    size_t used = 0;
    while (true) {
        if (used == out.size()) {
            if (used > noteLimitBytes) {
                out = std::string();
                return EFBIG;
            }
            // Whole pieces past the limit: some files (/proc's pagemap) refuse reads of odd sizes.
            out.resize(std::min(2 * used, noteLimitBytes + firstPiece));
        }
        ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        int error = n < 0 ? errno : 0;
        if (n <= 0) {
            out.resize(used);
            return error;
        }
        used += size_t(n);
    }
}

std::string readFile(const std::string &path, const http::OpenFile &file) {
    std::string content;
    Failure err = readNote(path, file, content);
    if (!err.message.empty()) {
        console::red(path);
        check(err);
    }
    return content;
}

std::string readFile(const std::string &path) {
    return readFile(path, http::openFile(path));
}

std::string fileToHTML(const std::string &path, const http::OpenFile &file) {
    return markdown::toHtml(readFile(path, file));
}

std::string fileToHTML(const std::string &path) {
    return fileToHTML(path, http::openFile(path));
}

std::optional<std::vector<std::string>> readDir(const std::string &dirpath) {
    std::vector<std::string> elems{dirpath};
    if (isRealDir(dirpath) && !walkBelow(dirpath, rootPrefix(dirpath), elems))
        return std::nullopt;
    return elems;
}
