/*
 * Reads a note in one chain: fileToHTML converts what readFile returns, and readFile reports what
 * readNote fails with. The overloads taking only a path open the file themselves; the others use
 * an open the caller has already made, along with its error.
 */
#include "note.hpp"

#include "console/console.hpp"
#include "files/read.hpp"
#include "markdown/markdown.hpp"

boost::system::result<void, Failure> readNote(const std::string &path, const std::error_code &openError,
                                              const files::OpenFile &file, std::string &out) {
    if (openError)
        return failure("open", path, openError);
    // Asked before any byte is read, since reading a pipe, for one, could wait without end.
    if (std::error_code kind = files::notRegular(file))
        return failure("read", path, kind);
    if (std::error_code error = files::readAll(file.fd.get(), out))
        return failure("read", path, error);
    return {};
}

std::string readFile(const std::string &path, const std::error_code &openError, const files::OpenFile &file) {
    std::string content;
    if (boost::system::result<void, Failure> read = readNote(path, openError, file, content); !read) {
        console::red(path);
        check(read.error());
    }
    // Reached after a failure too, so a read that broke off midway still gives its first part.
    return content;
}

std::string readFile(const std::string &path) {
    files::OpenFile file;
    // A failed open isn't handled here but passed on, so that readNote reports it like the other
    // failures.
    std::error_code openError = files::openBeneath(path, file);
    return readFile(path, openError, file);
}

std::string fileToHTML(const std::string &path, const std::error_code &openError,
                       const files::OpenFile &file) {
    return markdown::toHtml(readFile(path, openError, file));
}

std::string fileToHTML(const std::string &path) {
    return markdown::toHtml(readFile(path));
}
