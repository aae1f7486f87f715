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
// write(2) with any lines held before it; on a thread that holds lines, holds it with them instead. Lines
// are written in the order they were logged, whichever thread logged them.
void log(std::initializer_list<std::string_view> values);

// From now on this thread's log lines are held and written in batches by writeHeld(), one write(2) for all
// lines held by any thread: threads that serve many requests at once pay one system call for their lines. A
// thread that holds lines must call writeHeld() before it waits for anything, so that each line still shows
// at once. Many lines held are written without waiting for that.
void holdLines();
// Whether lines of any thread are held.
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
