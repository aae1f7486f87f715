// Example files of the converter: Markdown in, HTML out, in the format README.md in tests/unit/markdown
// describes. Reading them, and writing a text back in their notation for failure messages.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace examples {

struct Example {
    std::string file; // path of the example file
    std::string name; // file stem and line: stable while the lines above it stay
    size_t line;      // of the opening line
    std::string input, expected;
};

struct FileError {
    std::string file;
    size_t line;
    std::string message;
};

struct ExampleSet {
    std::vector<Example> examples;
    std::vector<FileError> errors;
};

// Every example of one file's text; `file` names it in the examples and errors.
ExampleSet parseExampleFile(const std::string &file, std::string_view text);

// Every example of every *.txt in `dir`, files in name order; a folder without any is an error.
ExampleSet readExampleFiles(const std::filesystem::path &dir);

// Bytes written in the notation of the files, lines ending in "\n", to be pasted into an example.
std::string toExampleText(std::string_view bytes);

} // namespace examples
