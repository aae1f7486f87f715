// Console output: timestamped log lines on standard error and red error lines on standard output.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace console {

// Appends text with each byte of a control character (C0, DEL, C1), of a bidirectional override or isolate
// and of an invalid UTF-8 sequence written as "\xHH", so that nothing a client or a file name holds can
// forge a line, drive the terminal or reorder what is shown; other valid UTF-8 as it is.
void appendEscaped(std::string &out, std::string_view text);

// Writes the local date and time, the values escaped and joined by single spaces, and a newline, in one
// write(2); on a thread that holds its lines, appends it to those held instead.
void log(std::initializer_list<std::string_view> values);

// From now on this thread's log lines are held and written together by writeHeld(), in one write(2) per
// batch: a thread that serves many requests at once pays one system call for all their lines. It must call
// writeHeld() before it waits for anything, so that each line still shows at once. A large batch is written
// without waiting for that.
void holdLines();
bool linesHeld();
void writeHeld();

// Logs the values as a fatal line and ends the process with status 1 at once, running no destructors.
[[noreturn]] void fatal(std::initializer_list<std::string_view> values);

// Decides once, for the whole run, whether red lines carry colour: not when TERM is exactly "dumb"
// or standard output is not a terminal. Call at start-up, before any thread writes a red line.
void decideColour();

// Writes text as a red error line on standard output: colour, the text escaped, a newline, reset, as three
// writes with no lock.
void red(std::string_view text);

} // namespace console
