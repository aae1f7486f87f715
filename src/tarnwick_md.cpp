// tarnwick-md: converts one note to the HTML fragment the server would send, or times that conversion.
#include "md_arguments.hpp"
#include "note.hpp"

#include "console/console.hpp"
#include "files/open.hpp"
#include "files/read.hpp"
#include "markdown/markdown.hpp"

#include <boost/system/result.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr std::string_view usage =
    "usage: tarnwick-md [--repeat N] [FILE]\n"
    "\n"
    "Converts the Markdown in FILE (or standard input when FILE is absent or \"-\") to the HTML\n"
    "fragment the server sends for it, and writes that fragment to standard output.\n"
    "\n"
    "  --repeat N  convert N times in this process instead (N >= 1); nothing is written to\n"
    "              standard output, and the throughput is written to standard error as\n"
    "              input bytes per second, in MB/s (1 MB = 1,000,000 bytes)\n"
    "  --help      show this text\n"
    "\n"
    "Exit status: 0 on success, 1 when FILE can't be read or the output can't be written,\n"
    "2 on a usage error.\n";

// Escaped as the server's lines are, so that an argument or a file name can't forge a line or drive the
// terminal.
void complain(std::string_view text) {
    std::string line = "tarnwick-md: ";
    console::appendEscaped(line, text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The document's bytes; a named file is refused at once unless it is a regular file.
boost::system::result<std::string, Failure> readDocument(const std::optional<std::string> &path) {
    std::string text;
    if (!path) {
        if (std::error_code error = files::readAll(STDIN_FILENO, text))
            return failure("read", "standard input", error);
        return text;
    }
    files::OpenFile file;
    std::error_code openError = files::openFile(*path, file);
    if (boost::system::result<void, Failure> read = readNote(*path, openError, file, text); !read)
        return read.error();
    return text;
}

int writeFragment(std::string_view document) {
    std::string html = markdown::toHtml(document);
    if (std::fwrite(html.data(), 1, html.size(), stdout) != html.size() || std::fflush(stdout) != 0) {
        complain(failure("write", "standard output", {errno, std::system_category()}).message);
        return 1;
    }
    return 0;
}

// Converts into one reused buffer so the figure is the converter's, not the allocator's first touch.
int reportThroughput(std::string_view document, unsigned long repeat) {
    std::string html;
    auto start = std::chrono::steady_clock::now();
    for (unsigned long i = 0; i < repeat; ++i) {
        html.clear();
        markdown::toHtml(document, html);
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    double megabytes = static_cast<double>(document.size()) * static_cast<double>(repeat) / 1e6;
    double seconds = elapsed.count();
    std::fprintf(stderr, "tarnwick-md: %lu conversions of %zu bytes in %.3f s: %.1f MB/s\n", repeat,
                 document.size(), seconds, seconds > 0 ? megabytes / seconds : 0.0);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    MdArguments arguments = parseMdArguments(argc, argv);
    switch (arguments.action) {
    case MdArguments::Action::help:
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return 0;
    case MdArguments::Action::bad:
        complain(arguments.complaint);
        std::fwrite(usage.data(), 1, usage.size(), stderr);
        return 2;
    case MdArguments::Action::run:
        break;
    }
    boost::system::result<std::string, Failure> document = readDocument(arguments.file);
    if (!document) {
        complain(document.error().message);
        return 1;
    }
    if (arguments.repeat)
        return reportThroughput(*document, *arguments.repeat);
    return writeFragment(*document);
}
