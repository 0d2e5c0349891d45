// What the tool needs of the operating system, behind a few small functions:
// system_posix.cpp on Linux, system_win32.cpp on Windows. Text is UTF-8
// throughout the tool; these functions convert where the system wants
// something else.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace vx410tool {

// The program's arguments as UTF-8 (Windows hands them over in the ANSI code
// page; the wide command line has them whole).
std::vector<std::string> ProgramArguments(int argc, char** argv);
// Sets up the standard streams for UTF-8 text.
void PrepareConsole();

// Standard error / standard input is a terminal (a console on Windows).
bool ErrorIsTerminal();
bool InputIsTerminal();
// Columns of the terminal standard error shows; 0 when it is not one.
int TerminalColumns();
// Erases from the cursor to the end of the line after a line of `written`
// columns on a terminal of `columns`.
std::string EraseToLineEnd(size_t written, int columns);

// Something is at the path (a dangling link counts).
bool PathExists(const std::string& path);
bool IsRegularFile(const std::string& path);
// Size in bytes; -1 when it cannot be told.
long long FileSize(const std::string& path);
// fopen by UTF-8 name.
FILE* OpenFile(const std::string& path, const char* mode);

bool LocalTime(std::time_t when, std::tm* out);

// The running program's own file, "" when it cannot be told.
std::string ProgramPath();

// Who holds the named lock of a serial port: "in use by process 4242
// (vx410)" where the system tells the holder, "in use by another program"
// where it only tells that it is held, "" when free (or held by this
// process).
std::string LockHolderText(const std::string& lockName);

// A count of failures to read or write the registry store; it moves when a
// registration call could not do its work although it answered success. The
// system's registry reports its failures itself: there it stays 0.
unsigned long RegistryStoreFailureCount();

}  // namespace vx410tool
