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

Failure failure(std::string_view operation, const std::string &path, int error) {
    return {std::string(operation) + " " + path + ": " + console::errnoText(error)};
}

// Fills out with the rest of the file; the errno of a failed read, or 0 at its end.
int readAll(int fd, std::string &out) {
    struct stat status {};
    // A regular file fits in one read; the extra byte lets the second read find its end.
    bool sized = ::fstat(fd, &status) == 0 && status.st_size > 0;
    out.resize(sized ? size_t(status.st_size) + 1 : 64 * 1024);
    size_t used = 0;
    while (true) {
        if (used == out.size())
            out.resize(2 * used);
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

Failure readWhole(const std::string &path, std::string &out) {
    // A zero byte would end the name early and open another file.
    if (path.find('\0') != std::string::npos)
        return failure("open", path, EINVAL);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failure("open", path, errno);
    int error = readAll(fd, out);
    ::close(fd);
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

// The names in the directory at path, sorted by byte value; false when it can't be opened.
bool listDir(const std::string &path, Listing &out) {
    // Not following a link here too, should the entry have been replaced by one since it was listed.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        if (fd >= 0)
            ::close(fd);
        return false;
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
    return true;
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

// Appends everything below the directory opened as path, whose entries are written under prefix.
void walkBelow(const std::string &path, const std::string &prefix, std::vector<std::string> &elems) {
    Listing listing;
    if (!listDir(path, listing))
        return;
    for (const Listing::Entry &e : listing.entries) {
        elems.push_back(joined(prefix, listing.name(e)));
        if (e.isDir) {
            std::string dir = elems.back();
            walkBelow(dir, dir, elems);
        }
    }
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

void check(const Failure &err) {
    if (!err.message.empty())
        console::red(err.message);
}

std::string readFile(const std::string &path) {
    std::string content;
    Failure err = readWhole(path, content);
    if (!err.message.empty()) {
        console::red(path);
        check(err);
    }
    return content;
}

std::string fileToHTML(const std::string &path) {
    return markdown::toHtml(readFile(path));
}

std::vector<std::string> readDir(const std::string &dirpath) {
    std::vector<std::string> elems{dirpath};
    if (isRealDir(dirpath))
        walkBelow(dirpath, rootPrefix(dirpath), elems);
    return elems;
}
