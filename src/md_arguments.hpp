// tarnwick-md's command line, read into what to do.
#pragma once

#include <optional>
#include <string>

struct MdArguments {
    enum class Action { run, help, bad };
    Action action = Action::run;
    std::optional<std::string> file;     // standard input when absent
    std::optional<unsigned long> repeat; // convert this many times and report the throughput
    std::string complaint;               // for bad, what is wrong, the argument as given
};

// Reads argv[1] to argv[argc - 1]: "--help" or "-h", "--repeat N" (N a whole number of at least 1, digits
// alone), one FILE ("-" for standard input), and "--" after which every argument is a FILE. The first
// argument that doesn't fit makes it bad.
MdArguments parseMdArguments(int argc, const char *const *argv);
