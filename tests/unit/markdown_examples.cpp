/*
 * Turns example files into pairs of input and expected bytes, and writes bytes back in the same
 * notation. The text of each file is cut into numbered lines that go one by one through a small
 * state machine, which gathers an example's lines and decodes them when its closing line comes.
 * Problems are collected beside the examples instead of thrown, so a malformed example doesn't
 * hide its neighbours. Writing is the inverse of decoding and shares its table of signs: what is
 * written must read back as the same bytes, so a change to the notation has to be made on both
 * sides.
 */
#include "markdown_examples.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>

namespace examples {
namespace {

// Begins with the closer's 32 backticks, so a line has to be compared with the opener before it is
// tested for starting with the closer.
const std::string opener = std::string(32, '`') + " example";
const std::string closer(32, '`');
const std::string_view separator = ".";

// Bytes that editors change or that can't be seen, each written as a sign of three bytes of UTF-8.
struct SignedByte {
    std::string_view sign;
    char byte;
};
constexpr std::string_view tabSign = "→", spaceSign = "␠", crSign = "␍", nulSign = "␀";
constexpr SignedByte signedBytes[] = {{tabSign, '\t'}, {spaceSign, ' '}, {crSign, '\r'}, {nulSign, '\0'}};
constexpr std::string_view endSign = "␄";  // the text ends here, without a line end
constexpr std::string_view byteSign = "␛"; // followed by two hex digits: that byte
// The decoder steps over every sign by this length and looks for hex digits right behind it, so a
// new sign must also take three bytes.
constexpr size_t signLength = 3;

struct Line {
    size_t number;
    // A view into the file's text, without its '\n': the text must outlive the line.
    std::string_view text;
};

// Takes both cases, so 'c' and 'C' give 12; -1 means no hex digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Why a line can't be taken as written, or nothing.
std::optional<std::string> rawByteProblem(std::string_view text) {
    if (text.find('\t') != std::string_view::npos)
        return "a tab written as itself (editors turn it into spaces): write " + std::string(tabSign);
    if (text.find('\r') != std::string_view::npos)
        return "a carriage return written as itself: write " + std::string(crSign);
    // Only the last byte counts: spaces inside a line are taken as written.
    if (!text.empty() && text.back() == ' ')
        return "a line ending in a space (editors strip it): write " + std::string(spaceSign);
    return std::nullopt;
}

// The bytes the lines of an input or output stand for, or the first problem with them.
std::optional<FileError> decodeLines(const std::string &file, const std::vector<Line> &lines,
                                     std::string &out) {
    // Bytes are appended to `out` as they are decoded, so after a problem it holds a part of the
    // text and the caller must drop it.
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line &line = lines[i];
        auto fail = [&](std::string message) { return FileError{file, line.number, std::move(message)}; };
        if (auto problem = rawByteProblem(line.text))
            return fail(*problem);
        bool ended = false;
        for (size_t at = 0; at < line.text.size();) {
            std::string_view rest = line.text.substr(at);
            auto signed_ = std::find_if(std::begin(signedBytes), std::end(signedBytes),
                                        [&](const SignedByte &s) { return rest.starts_with(s.sign); });
            if (signed_ != std::end(signedBytes)) {
                out += signed_->byte;
                at += signLength;
            } else if (rest.starts_with(byteSign)) {
                // The digits stand at offsets 3 and 4. The size is checked first, so a line that
                // ends too early counts as a missing digit instead of being read past its end.
                int high = rest.size() > signLength ? hexValue(rest[signLength]) : -1;
                int low = rest.size() > signLength + 1 ? hexValue(rest[signLength + 1]) : -1;
                if (high < 0 || low < 0)
                    return fail(std::string(byteSign) + " must be followed by two hex digits");
                // "␛C3" gives 12 * 16 + 3 = 195, the byte 0xC3.
                out += static_cast<char>(high * 16 + low);
                at += signLength + 2;
            } else if (rest.starts_with(endSign)) {
                // Nothing may follow the sign, neither in its line (the rest is the sign's own
                // three bytes) nor as another line.
                if (rest.size() != signLength || i + 1 != lines.size())
                    return fail(std::string(endSign) + " may only end the last line of an input or output");
                ended = true;
                at += signLength;
            } else {
                // Other text goes byte by byte, valid UTF-8 or not.
                out += rest[0];
                ++at;
            }
        }
        // Each line gets back the line end that splitting took off, unless the end sign stood
        // there. No lines at all and a lone "␄" both give an empty text.
        if (!ended)
            out += '\n';
    }
    return std::nullopt;
}

std::string testName(const std::string &file, size_t line) {
    std::string name = std::filesystem::path(file).stem().string();
    std::replace_if(
        name.begin(), name.end(), [](unsigned char c) { return !std::isalnum(c); }, '_');
    return name + "_" + std::to_string(line);
}

// Outside an example while `open_` is empty, else in its input or, after the separator, in its
// output. Lines are only stored until the closer comes, so their problems are found in finish().
class FileParser {
public:
    explicit FileParser(const std::string &file) : file_(file) {}

    void take(Line line) {
        if (!open_) {
            if (line.text == opener)
                begin(line.number);
            else if (line.text.starts_with(closer))
                error(line.number,
                      "a line of 32 backticks outside an example: one opens with exactly \"" + opener + "\"");
        } else if (line.text == opener) {
            // The error names the opener left open, not the line that revealed it. The new example
            // then begins afresh, and what the old one had gathered is dropped.
            error(*open_, "example not closed before the next one opens");
            begin(line.number);
        } else if (line.text == closer) {
            finish();
        } else if (!inOutput_ && line.text == separator) {
            // Only the first "." line separates; a later one is part of the output. An input line
            // that is just "." has to be written "␛2E".
            inOutput_ = true;
        } else {
            (inOutput_ ? output_ : input_).push_back(line);
        }
    }

    // Called last and once, on an rvalue, since it moves the collected set out.
    ExampleSet end() && {
        if (open_)
            error(*open_, "example not closed: its closing line of 32 backticks is missing");
        return std::move(set_);
    }

private:
    void begin(size_t line) {
        open_ = line;
        inOutput_ = false;
        input_.clear();
        output_.clear();
    }

    void finish() {
        // Kept before the reset, which comes first so that the parser is outside an example
        // however the checks below end.
        size_t line = *open_;
        open_.reset();
        if (!inOutput_)
            return error(line, "example without a \".\" line between its input and its output");
        Example example{file_, testName(file_, line), line, {}, {}};
        // The input is decoded before the output, and the first problem drops the whole example,
        // so a closed example adds at most one error.
        for (auto [lines, bytes] : {std::pair{&input_, &example.input}, {&output_, &example.expected}})
            if (auto problem = decodeLines(file_, *lines, *bytes))
                return set_.errors.push_back(*problem);
        set_.examples.push_back(std::move(example));
    }

    void error(size_t line, std::string message) { set_.errors.push_back({file_, line, std::move(message)}); }

    // A reference, so the name passed in must outlive the parser.
    const std::string &file_;
    std::optional<size_t> open_; // the line of the open example's opener
    bool inOutput_ = false;
    std::vector<Line> input_, output_;
    ExampleSet set_;
};

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t utf8Length(std::string_view s) {
    // Past the end this reads 0, which is in no continuation range, so a sequence cut short fails
    // without further checks of the size.
    auto byte = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    auto continues = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return byte(i) >= lo && byte(i) <= hi;
    };
    unsigned lead = byte(0);
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out: they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF)
        return continues(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // After 0xE0 a lower second byte would be an overlong form; after 0xED a higher one would
        // be a surrogate.
        unsigned lo = lead == 0xE0 ? 0xA0 : 0x80, hi = lead == 0xED ? 0x9F : 0xBF;
        return continues(1, lo, hi) && continues(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // After 0xF0 a lower second byte would be an overlong form; after 0xF4 a higher one would
        // pass U+10FFFF.
        unsigned lo = lead == 0xF0 ? 0x90 : 0x80, hi = lead == 0xF4 ? 0x8F : 0xBF;
        return continues(1, lo, hi) && continues(2) && continues(3) ? 4 : 0;
    }
    return 0;
}

std::string byteText(unsigned char c) {
    const char *digits = "0123456789ABCDEF";
    return std::string(byteSign) + digits[c >> 4] + digits[c & 15];
}

// Text that holds one of the signs as a character must be written byte by byte, or it would be
// read back as the byte the sign stands for.
bool isSign(std::string_view sequence) {
    for (const SignedByte &s : signedBytes)
        if (sequence == s.sign)
            return true;
    return sequence == endSign || sequence == byteSign;
}

// The sign of a byte that has one but the space (which needs it only at a line's end), or nothing.
std::optional<std::string_view> signOf(char c) {
    for (const SignedByte &s : signedBytes)
        if (s.byte == c && c != ' ')
            return s.sign;
    return std::nullopt;
}

// One line's bytes (without its line end) in the notation.
std::string lineText(std::string_view bytes) {
    // For "a  " this is 1: the spaces from there on are written as signs at the end.
    size_t kept = bytes.find_last_not_of(' ') + 1; // npos + 1 is 0: a line of spaces
    // A line read as the separator or an example's edge has its first byte written by value.
    bool edgeLike = bytes == separator || bytes.starts_with(closer);
    std::string out;
    for (size_t at = 0; at < kept;) {
        unsigned char c = bytes[at];
        size_t length = utf8Length(bytes.substr(at, kept - at));
        if (auto sign = signOf(bytes[at])) {
            out += *sign;
            ++at;
        } else if (length == 0 || c < 0x20 || c == 0x7F || (at == 0 && edgeLike) ||
                   isSign(bytes.substr(at, length))) {
            // A byte that starts no valid sequence has length 0 and is written alone; the next
            // byte is then tried afresh.
            for (size_t end = at + std::max<size_t>(length, 1); at < end; ++at)
                out += byteText(bytes[at]);
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    for (size_t i = kept; i < bytes.size(); ++i)
        out += spaceSign;
    return out;
}

} // namespace

ExampleSet parseExampleFile(const std::string &file, std::string_view text) {
    FileParser parser(file);
    size_t number = 1;
    for (size_t start = 0; start < text.size(); ++number) {
        // Without a further '\n' the line runs to the end of the text. A '\n' at the very end
        // starts no extra empty line, as the loop stops there.
        size_t end = std::min(text.find('\n', start), text.size());
        parser.take({number, text.substr(start, end - start)});
        start = end + 1;
    }
    return std::move(parser).end();
}

ExampleSet readExampleFiles(const std::filesystem::path &dir) {
    std::vector<std::filesystem::path> files;
    // With an error code, a folder that can't be opened gives an empty range instead of an
    // exception, and is then reported as having no files.
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".txt")
            files.push_back(entry.path());
    // The order in which a directory is listed is unspecified.
    std::sort(files.begin(), files.end());
    ExampleSet all;
    if (files.empty())
        all.errors.push_back({dir.string(), 0, "no example files (*.txt) here"});
    for (const auto &path : files) {
        std::ifstream in(path, std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!in.is_open() || in.bad()) {
            all.errors.push_back({path.string(), 0, "can't be read"});
            continue;
        }
        ExampleSet one = parseExampleFile(path.string(), text);
        std::move(one.examples.begin(), one.examples.end(), std::back_inserter(all.examples));
        std::move(one.errors.begin(), one.errors.end(), std::back_inserter(all.errors));
    }
    return all;
}

std::string toExampleText(std::string_view bytes) {
    std::string out;
    for (size_t start = 0; start < bytes.size();) {
        size_t end = bytes.find('\n', start);
        // A last piece without a line end gets the end sign: "a\nb" becomes "a\nb␄\n". Empty bytes
        // give an empty text, without a sign.
        if (end == std::string_view::npos)
            return out + lineText(bytes.substr(start)) + std::string(endSign) + "\n";
        out += lineText(bytes.substr(start, end - start)) + "\n";
        start = end + 1;
    }
    return out;
}

} // namespace examples
