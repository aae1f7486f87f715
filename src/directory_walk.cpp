#include "directory_walk.hpp"

#include "files/error.hpp"
#include "files/open.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One directory's names, kept in a single buffer to spare an allocation per name; each ends with a zero byte
// so that it can be opened as it is.
struct Listing {
    struct Entry {
        std::uint32_t offset;
        std::uint32_t length;
        bool isDir; // by the entry itself: a link to a directory is not one
    };
    std::string names;
    std::vector<Entry> entries;

    std::string_view name(const Entry &e) const { return std::string_view(names).substr(e.offset, e.length); }
    const char *cName(const Entry &e) const { return names.c_str() + e.offset; }
};

bool isDirEntry(DIR *dir, const dirent &d) {
    if (d.d_type != DT_UNKNOWN)
        return d.d_type == DT_DIR;
    struct stat status {};
    return ::fstatat(::dirfd(dir), d.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

std::error_code lastError() {
    return {errno, std::system_category()};
}

// The names in the directory open as fd, sorted by byte value, or why they can't be read. A copy of fd is
// read, so that fd stays open for opening the entries through it.
std::error_code listDir(int fd, Listing &out) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return lastError();
    DIR *dir = ::fdopendir(copy);
    if (dir == nullptr) {
        std::error_code error = lastError();
        ::close(copy);
        return error;
    }
    while (const dirent *d = ::readdir(dir)) {
        std::string_view name = d->d_name;
        if (name == "." || name == "..")
            continue;
        out.entries.push_back(
            {std::uint32_t(out.names.size()), std::uint32_t(name.size()), isDirEntry(dir, *d)});
        out.names += name;
        out.names += '\0';
    }
    ::closedir(dir);
    std::sort(out.entries.begin(), out.entries.end(),
              [&out](const Listing::Entry &a, const Listing::Entry &b) { return out.name(a) < out.name(b); });
    return {};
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

// Only a lack of descriptors is a failure of the walk: the list would miss entries the tree has.
boost::system::error_code walkFailure(const std::error_code &error) {
    return files::isOutOfDescriptors(error) ? boost::system::error_code(error) : boost::system::error_code();
}

// Appends everything below the directory open as fd, whose entries are written under prefix. Each
// subdirectory is opened through its parent's descriptor and not through a link, so that no link swapped in
// since the listing leads the walk elsewhere.
boost::system::error_code walkBelow(int fd, const std::string &prefix, std::vector<std::string> &elems) {
    Listing listing;
    if (std::error_code error = listDir(fd, listing))
        return walkFailure(error);
    for (const Listing::Entry &e : listing.entries) {
        elems.push_back(joined(prefix, listing.name(e)));
        if (!e.isDir)
            continue;
        files::Descriptor sub(
            ::openat(fd, listing.cName(e), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.get() < 0) {
            if (boost::system::error_code ec = walkFailure(lastError()))
                return ec;
            continue;
        }
        std::string subPrefix = elems.back();
        if (boost::system::error_code ec = walkBelow(sub.get(), subPrefix, elems))
            return ec;
    }
    return {};
}

// The root as entries below it are written: "./", "." and "" give no prefix at all.
std::string rootPrefix(std::string_view dirpath) {
    while (dirpath.size() > 1 && dirpath.back() == '/')
        dirpath.remove_suffix(1);
    while (dirpath.starts_with("./"))
        dirpath.remove_prefix(2);
    return dirpath == "." ? std::string() : std::string(dirpath);
}

} // namespace

boost::system::result<std::vector<std::string>> readDir(const std::string &dirpath) {
    std::vector<std::string> elems{dirpath};
    files::OpenFile root;
    if (std::error_code error = files::openBeneath(dirpath, root)) {
        if (boost::system::error_code ec = walkFailure(error))
            return ec;
        return elems;
    }
    if (S_ISDIR(root.info.st_mode))
        if (boost::system::error_code ec = walkBelow(root.fd.get(), rootPrefix(dirpath), elems))
            return ec;
    return elems;
}
