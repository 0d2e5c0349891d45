// What fpx needs of the operating system beyond standard C++, behind a few
// small functions: fpx_system_posix.cpp and fpx_system_win32.cpp. File names
// are UTF-8 text throughout the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The program's arguments as UTF-8 (Windows hands main() the ANSI code
// page's form; the wide command line has them whole).
std::vector<std::string> FpxProgramArguments(int argc, char** argv);
// A file name as the toolkit's file functions take it (their narrow text is
// the ANSI code page's on Windows).
std::string FpxToolkitName(const std::string& path);

struct FpxFileInfo {
  bool regular = false;
  bool directory = false;
  uint64_t size = 0;
};
// What is at a path; false when nothing is (or it cannot be looked at).
// Symbolic links are not followed unless followLinks.
bool FpxPathInfo(const std::string& path, bool followLinks, FpxFileInfo& info);
// Two names of one file.
bool FpxSameFile(const std::string& a, const std::string& b);
// Where the last part of a path starts (after its last folder separator:
// '/', and '\' or a drive's ':' on Windows).
size_t FpxNameStart(const std::string& path);

// Opens a file to read: its descriptor, or -1 with the reason "not found",
// "permission denied", "is a directory" or the system's text.
int FpxOpenInput(const std::string& path, FpxFileInfo& info, std::string& reason);
// Reads up to `count` bytes at the current position (fewer only at the end);
// false with the system's reason on a read error.
bool FpxReadFully(int fd, uint8_t* out, size_t count, size_t& got, std::string& reason);
// Reads exactly `size` bytes at `offset`; false with a reason otherwise.
bool FpxReadAt(int fd, uint64_t offset, uint8_t* out, size_t size, std::string& reason);
bool FpxSeek(int fd, uint64_t offset);
void FpxClose(int fd);

// Opens a file to write, binary, by its UTF-8 name.
FILE* FpxOpenOutput(const std::string& path);
// Standard output carries bytes as they are (no line-end translation).
void FpxBinaryStandardOutput();
// The stream is a terminal (a console on Windows).
bool FpxIsTerminal(FILE* stream);
// The stream writes to a regular file (so it can seek).
bool FpxIsRegularStream(FILE* stream);
// Moves a stream's position; false with errno set.
bool FpxSeekStream(FILE* stream, uint64_t offset);
