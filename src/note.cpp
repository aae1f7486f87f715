#include "note.hpp"

#include "console/console.hpp"
#include "files/read.hpp"
#include "markdown/markdown.hpp"

Failure readNote(const std::string &path, const std::error_code &openError, const files::OpenFile &file,
                 std::string &out) {
    if (openError)
        return failure("open", path, openError);
    if (std::error_code kind = files::notRegular(file))
        return failure("read", path, kind);
    return failure("read", path, files::readAll(file.fd.get(), out));
}

std::string readFile(const std::string &path, const std::error_code &openError, const files::OpenFile &file) {
    std::string content;
    Failure err = readNote(path, openError, file, content);
    if (!err.message.empty()) {
        console::red(path);
        check(err);
    }
    return content;
}

std::string readFile(const std::string &path) {
    files::OpenFile file;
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
