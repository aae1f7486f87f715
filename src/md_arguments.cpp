/*
 * Reads the arguments in one pass from left to right into a single MdArguments. A help flag or the
 * first misfit returns at once, so nothing after it is looked at: "--help --bogus" asks for help,
 * "--bogus --help" is bad.
 */
#include "md_arguments.hpp"

#include <boost/system/result.hpp>

#include <charconv>
#include <string_view>
#include <utility>

namespace {

// The whole number of at least 1 that text is, digits alone.
boost::system::result<unsigned long> parseCount(std::string_view text) {
    unsigned long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check turns down "12x", where from_chars stops after 12 without an error; a number
    // too large for the type comes back in ec, and "0" parses but is refused by value.
    if (ec != std::errc{} || end != text.data() + text.size() || value == 0)
        return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
    return value;
}

MdArguments bad(std::string complaint) {
    MdArguments arguments;
    arguments.action = MdArguments::Action::bad;
    arguments.complaint = std::move(complaint);
    return arguments;
}

} // namespace

MdArguments parseMdArguments(int argc, const char *const *argv) {
    MdArguments arguments;
    bool haveFile = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            arguments.action = MdArguments::Action::help;
            return arguments;
        } else if (!optionsEnded && arg == "--repeat") {
            // The bound check keeps a trailing --repeat from reading past the arguments.
            boost::system::result<unsigned long> count = parseCount(i + 1 < argc ? argv[i + 1] : "");
            if (!count)
                return bad("--repeat needs a whole number of at least 1");
            arguments.repeat = *count;
            // Skips the count, which the next turn would otherwise take for FILE.
            ++i;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            // The size test lets a lone "-" through to be the FILE.
            return bad("unknown option " + std::string(arg));
        } else if (haveFile) {
            return bad("only one FILE may be given");
        } else {
            // Kept apart from arguments.file, which "-" leaves unset: "- a.md" is still two files.
            haveFile = true;
            if (arg != "-")
                arguments.file = std::string(arg);
        }
    }
    return arguments;
}
