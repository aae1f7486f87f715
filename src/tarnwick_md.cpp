// tarnwick-md: converts one note to the HTML fragment the server would send, or times that conversion.
#include "note.hpp"

#include "files/open.hpp"
#include "files/read.hpp"
#include "markdown/markdown.hpp"

#include <boost/system/result.hpp>

#include <cerrno>
#include <charconv>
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

struct Options {
    std::optional<std::string> file; // standard input when absent
    std::optional<unsigned long> repeat;
};

enum class ParseResult { run, help, bad };

void complain(std::string_view text) {
    std::string line = "tarnwick-md: ";
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The whole number of at least 1 that text is, digits alone.
boost::system::result<unsigned long> parseCount(std::string_view text) {
    unsigned long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value == 0)
        return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
    return value;
}

ParseResult parseArguments(int argc, char **argv, Options &options) {
    bool haveFile = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            return ParseResult::help;
        } else if (!optionsEnded && arg == "--repeat") {
            boost::system::result<unsigned long> count = parseCount(i + 1 < argc ? argv[i + 1] : "");
            if (!count) {
                complain("--repeat needs a whole number of at least 1");
                return ParseResult::bad;
            }
            options.repeat = *count;
            ++i;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            complain("unknown option " + std::string(arg));
            return ParseResult::bad;
        } else if (haveFile) {
            complain("only one FILE may be given");
            return ParseResult::bad;
        } else {
            haveFile = true;
            if (arg != "-")
                options.file = std::string(arg);
        }
    }
    return ParseResult::run;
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
    Options options;
    switch (parseArguments(argc, argv, options)) {
    case ParseResult::help:
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return 0;
    case ParseResult::bad:
        std::fwrite(usage.data(), 1, usage.size(), stderr);
        return 2;
    case ParseResult::run:
        break;
    }
    boost::system::result<std::string, Failure> document = readDocument(options.file);
    if (!document) {
        complain(document.error().message);
        return 1;
    }
    if (options.repeat)
        return reportThroughput(*document, *options.repeat);
    return writeFragment(*document);
}
