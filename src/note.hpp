// Reading a note and converting it: every failure is shown as red lines and gives what was read before it.
#pragma once

#include "check.hpp"

#include "files/open.hpp"

#include <boost/system/result.hpp>

#include <string>
#include <system_error>

// Reads the note at path into out, opened as file or, when that failed, with openError. Fails with the
// open's failure, a file that isn't regular, or the read's (out then holds what was read before it).
boost::system::result<void, Failure> readNote(const std::string &path, const std::error_code &openError,
                                              const files::OpenFile &file, std::string &out);

// The whole note at path, as readNote reads it. On failure prints the path and the failure as red lines and
// returns what was read before it: nothing when the file can't be opened, isn't a regular file or is over
// the limit.
std::string readFile(const std::string &path, const std::error_code &openError, const files::OpenFile &file);
std::string readFile(const std::string &path);

// The note converted to an HTML fragment; never fails.
std::string fileToHTML(const std::string &path, const std::error_code &openError,
                       const files::OpenFile &file);
std::string fileToHTML(const std::string &path);
