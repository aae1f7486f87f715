#include "directory_walk.hpp"

#include "files/error.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

// The names in the directory at path, sorted by byte value, or why it can't be opened.
std::error_code listDir(const std::string &path, Listing &out) {
    // Not following a link here too, should the entry have been replaced by one since it was listed.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        std::error_code error(errno, std::system_category());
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

// Appends everything below the directory opened as path, whose entries are written under prefix. Only a
// lack of descriptors is a failure: the list would miss entries the tree has.
boost::system::error_code walkBelow(const std::string &path, const std::string &prefix,
                                    std::vector<std::string> &elems) {
    Listing listing;
    if (std::error_code error = listDir(path, listing))
        return files::isOutOfDescriptors(error) ? boost::system::error_code(error)
                                                : boost::system::error_code();
    for (const Listing::Entry &e : listing.entries) {
        elems.push_back(joined(prefix, listing.name(e)));
        if (e.isDir) {
            std::string dir = elems.back();
            if (boost::system::error_code ec = walkBelow(dir, dir, elems))
                return ec;
        }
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

bool isRealDir(const std::string &path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

boost::system::result<std::vector<std::string>> readDir(const std::string &dirpath) {
    std::vector<std::string> elems{dirpath};
    if (isRealDir(dirpath))
        if (boost::system::error_code ec = walkBelow(dirpath, rootPrefix(dirpath), elems))
            return ec;
    return elems;
}
