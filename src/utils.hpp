// Reading documents and the working directory, and reporting failures as red error lines.
#pragma once

#include <string>
#include <vector>

// A failure as the console reports it: the operation and path, then the system's reason.
struct Failure {
    std::string message; // empty when nothing failed
};

// Prints a non-empty failure as a red error line; never stops the caller.
void check(const Failure &err);

// The whole file at path; on failure prints the path and the failure as red lines and returns what was
// read before it (nothing when the file can't be opened or is a directory).
std::string readFile(const std::string &path);

// The file at path converted to an HTML fragment; never fails.
std::string fileToHTML(const std::string &path);

// dirpath itself, then every path under it, depth first, pre-order, each directory's names sorted by byte
// value; symbolic links are listed, never followed. Nothing that fails stops the walk or drops an entry.
std::vector<std::string> readDir(const std::string &dirpath);
