// tarnwick-md's command line, its arguments split from the input at each zero byte: a bad one says why; a
// run names a FILE and a count the arguments hold as they were given; and "--help" added at
// the end of a command line that runs asks for the help instead, since no option is left waiting for it.
#include "md_arguments.hpp"
#include "support.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Action = MdArguments::Action;
using fuzz::require;

MdArguments parse(const std::vector<std::string> &args) {
    std::vector<const char *> argv;
    for (const std::string &arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    return parseMdArguments(static_cast<int>(args.size()), argv.data());
}

bool holds(const std::vector<std::string> &args, std::string_view arg) {
    return std::find(args.begin() + 1, args.end(), arg) != args.end();
}

bool namesCount(std::string_view arg, unsigned long count) {
    const std::size_t digits = arg.find_first_not_of('0');
    return !arg.empty() && digits != std::string_view::npos &&
           arg.find_first_not_of("0123456789") == std::string_view::npos &&
           arg.substr(digits) == std::to_string(count);
}

void checkRun(const std::vector<std::string> &args, const MdArguments &read) {
    if (read.file) {
        require(*read.file != "-" && holds(args, *read.file));
        require(!read.file->starts_with('-') || holds(args, "--"));
    }
    if (read.repeat)
        require(holds(args, "--repeat") &&
                std::any_of(args.begin() + 1, args.end(),
                            [&](const std::string &arg) { return namesCount(arg, *read.repeat); }));
    if (!holds(args, "--")) {
        std::vector<std::string> asking = args;
        asking.push_back("--help");
        require(parse(asking).action == Action::help);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::vector<std::string> args = {"tarnwick-md"};
    if (size > 0) {
        std::string_view rest(reinterpret_cast<const char *>(data), size);
        while (true) {
            std::size_t end = std::min(rest.find('\0'), rest.size());
            args.emplace_back(rest.substr(0, end));
            if (end == rest.size())
                break;
            rest.remove_prefix(end + 1);
        }
    }
    const MdArguments read = parse(args);
    require((read.action == Action::bad) != read.complaint.empty());
    if (read.action == Action::run)
        checkRun(args, read);
    return 0;
}
