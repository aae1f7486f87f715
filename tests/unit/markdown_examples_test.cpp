// The reader of the converter's example files: a fault here would pass or skip examples unseen.
#include "markdown_examples.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

using namespace std::literals;

namespace {

// Unlike the reader's own constants, these two include the line end.
const std::string opener = std::string(32, '`') + " example\n";
const std::string closer = std::string(32, '`') + "\n";

std::string example(std::string_view input, std::string_view output) {
    return opener + std::string(input) + ".\n" + std::string(output) + closer;
}

// The "." line and the backticks in the prose must be passed over, as no example is open there.
// The hyphen of the file's stem becomes an underscore in the name.
TEST(ExampleReader, ReadsExamplesBetweenProse) {
    std::string text = "Prose about the group.\n" + example("*a*\n\nb\n", "<p><em>a</em></p>\n<p>b</p>\n") +
                       "\nMore prose, ``` and . lines.\n.\n" + example("", "");
    examples::ExampleSet set = examples::parseExampleFile("dir/some-group.txt", text);
    ASSERT_TRUE(set.errors.empty()) << set.errors[0].message;
    ASSERT_EQ(set.examples.size(), 2u);
    const examples::Example &first = set.examples[0], &second = set.examples[1];
    EXPECT_EQ(first.file, "dir/some-group.txt");
    EXPECT_EQ(first.line, 2u);
    EXPECT_EQ(first.name, "some_group_2");
    EXPECT_EQ(first.input, "*a*\n\nb\n");
    EXPECT_EQ(first.expected, "<p><em>a</em></p>\n<p>b</p>\n");
    // One line of prose, eight of the first example and three more of prose come before it.
    EXPECT_EQ(second.line, 13u);
    EXPECT_EQ(second.input, "");
    EXPECT_EQ(second.expected, "");
}

struct Signs {
    std::string_view written, bytes;
};

class ExampleSigns : public testing::TestWithParam<Signs> {};

// The same line serves as input and output, because both sides are decoded and must follow the
// same rules.
TEST_P(ExampleSigns, StandForTheirBytesInInputAndOutput) {
    std::string line = std::string(GetParam().written) + "\n";
    examples::ExampleSet set = examples::parseExampleFile("f.txt", example(line, line));
    ASSERT_TRUE(set.errors.empty()) << set.errors[0].message;
    ASSERT_EQ(set.examples.size(), 1u);
    EXPECT_EQ(set.examples[0].input, GetParam().bytes);
    EXPECT_EQ(set.examples[0].expected, GetParam().bytes);
}

// The "sv" on the text with a NUL keeps the bytes behind it, which a plain literal would lose on
// its way to a string_view. "␛FF␛c3(" covers digits of both cases and text directly after them;
// "␄" alone gives no bytes at all, not even a line end.
INSTANTIATE_TEST_SUITE_P(Table, ExampleSigns,
                         testing::Values(Signs{"a→b", "a\tb\n"}, Signs{"a␠␠", "a  \n"},
                                         Signs{"x␍y␀z", "x\ry\0z\n"sv}, Signs{"␛FF␛c3(", "\xFF\xC3(\n"},
                                         Signs{"end␄", "end"}, Signs{"␛2E", ".\n"}, Signs{"␄", ""},
                                         Signs{"→ and ␠", "\t and  \n"}));

struct Malformed {
    std::string text;
    size_t line;
    // A part of the message, enough to tell which check failed.
    std::string_view says;
};

class MalformedExampleFile : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedExampleFile, FailsNamingTheLine) {
    examples::ExampleSet set = examples::parseExampleFile("f.txt", GetParam().text);
    // Exactly one error: a malformed example must not set off others. It also guards the access to
    // errors[0] below.
    ASSERT_EQ(set.errors.size(), 1u) << GetParam().text;
    EXPECT_EQ(set.errors[0].file, "f.txt");
    EXPECT_EQ(set.errors[0].line, GetParam().line);
    EXPECT_NE(set.errors[0].message.find(GetParam().says), std::string::npos) << set.errors[0].message;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedExampleFile,
    testing::Values(Malformed{"prose\n" + opener + "a\n.\nb\n", 2, "not closed"},
                    Malformed{opener + "a\n" + closer, 1, "without a \".\" line"},
                    Malformed{"prose\n" + closer, 2, "outside an example"},
                    Malformed{std::string(32, '`') + " examples\n", 1, "outside an example"},
                    Malformed{"p\n" + opener + "a\n" + example("b\n", "c\n"), 2, "before the next one opens"},
                    Malformed{example("a\tb\n", "c\n"), 2, "a tab"},
                    Malformed{example("a\n", "b\r\n"), 4, "carriage return"},
                    Malformed{example("a \n", "b\n"), 2, "ending in a space"},
                    Malformed{example("a␄\nb\n", "c\n"), 2, "only end the last line"},
                    Malformed{example("a\n", "b␄c\n"), 4, "only end the last line"},
                    Malformed{example("␛G1\n", "c\n"), 2, "two hex digits"},
                    Malformed{example("a␛4\n", "c\n"), 2, "two hex digits"}));

// The broken example is closed, so the parser is outside again when the third one opens.
TEST(ExampleReader, KeepsTheExamplesAroundAMalformedOne) {
    std::string text = example("a\n", "1\n") + opener + "no separator\n" + closer + example("c\n", "3\n");
    examples::ExampleSet set = examples::parseExampleFile("f.txt", text);
    ASSERT_EQ(set.errors.size(), 1u);
    ASSERT_EQ(set.examples.size(), 2u);
    EXPECT_EQ(set.examples[0].input, "a\n");
    EXPECT_EQ(set.examples[1].input, "c\n");
}

// A failure message shows the actual output in the files' notation, ready to paste as an expectation.
class ExampleText : public testing::TestWithParam<std::string_view> {};

// The written text is put in as it is, so this also needs toExampleText to end each line, the last
// included; otherwise the separator would stick to it.
TEST_P(ExampleText, ReadsBackAsTheSameBytes) {
    std::string written = examples::toExampleText(GetParam());
    examples::ExampleSet set = examples::parseExampleFile("f.txt", example(written, ""));
    ASSERT_TRUE(set.errors.empty()) << set.errors[0].message << "\n" << written;
    ASSERT_EQ(set.examples.size(), 1u);
    EXPECT_EQ(set.examples[0].input, GetParam()) << written;
}

// Besides plain text: bytes that are no valid UTF-8 (a sequence cut short, a surrogate, a value
// past U+10FFFF), the signs themselves as text, and lines that would be read as the separator, the
// closer or the opener. ". " is none of these, as its space is written as a sign.
INSTANTIATE_TEST_SUITE_P(Table, ExampleText,
                         testing::Values(""sv, "\n"sv, "\n\n"sv, "a\tb\r\0c  \n"sv, "no line end"sv, "  \n"sv,
                                         "\xFF\xC3(\xE2\x82\n"sv, "\xED\xA0\x80 \xF4\x90\x80\x80\n"sv,
                                         "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80\n"sv, "→ ␄ ␛ ␠ ␍ ␀\n"sv,
                                         ".\n"sv, ". \n"sv, "````````````````````````````````\n"sv,
                                         "```````````````````````````````` example\n"sv, "x\x01y\x7F\n"sv));

TEST(ExampleReader, ReadsTheTextFilesOfAFolderInNameOrder) {
    // The process id keeps test programs running at the same time out of each other's folder.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tarnwick-examples-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // "b.txt" is written first, so that the order in the result has to come from sorting;
    // "notes.md" holds a good example that must be skipped for its extension.
    for (auto [name, input] : {std::pair{"b.txt", "2\n"}, {"a.txt", "1\n"}, {"notes.md", "3\n"}})
        std::ofstream(dir / name) << example(input, "x\n");
    examples::ExampleSet set = examples::readExampleFiles(dir);
    // Removed before the checks, since a failing ASSERT returns at once and would leave the folder
    // behind.
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(set.errors.empty());
    ASSERT_EQ(set.examples.size(), 2u);
    EXPECT_EQ(set.examples[0].name, "a_1");
    EXPECT_EQ(set.examples[1].name, "b_1");
    // The file is given with its folder, while the name has only the stem.
    EXPECT_EQ(set.examples[1].file, (dir / "b.txt").string());
}

// A folder that doesn't exist takes the same path as one without *.txt files: one error and no
// exception.
TEST(ExampleReader, AFolderWithoutExamplesIsAnError) {
    examples::ExampleSet set = examples::readExampleFiles("/nonexistent-tarnwick-examples");
    ASSERT_EQ(set.errors.size(), 1u);
    EXPECT_TRUE(set.examples.empty());
}

} // namespace
