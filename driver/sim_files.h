// What the simulated camera needs from the operating system, behind one set
// of names: sim_files_posix.cpp and sim_files_win32.cpp hold the two ways.
// Paths are UTF-8 text; '/' separates folders on both systems (Windows takes
// '\' as well), so the state folder and its files read the same either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vx410sim {

// The value of an environment variable as UTF-8, "" when unset.
std::string env_text(const char* name);
// Whether a path names a place without a current folder ("/x"; "C:\x", "\\server\x").
bool is_absolute_path(const std::string& path);
// The per-user folder under which the state folder is kept when neither
// VX410_SIM_HOME nor XDG_STATE_HOME name one.
std::string user_state_base();
// A UTF-8 path for the standard library's file-system functions.
std::filesystem::path fs_path(const std::string& path);

// Creates a folder and its missing parents (private to the user where the
// system has modes). False with a message when path is not a folder after.
bool make_dirs(const std::string& path, std::string& err);

enum class Presence { kThere, kMissing, kUnknown };
// Whether a file or folder is there; kUnknown (with a message) when the
// system cannot tell (no permission, a broken path).
Presence file_presence(const std::string& path, std::string& err);
// Size of a file in bytes, -1 when it cannot be read.
long long file_size(const std::string& path);

// Reads a whole file.
bool read_file(const std::string& path, std::vector<uint8_t>& out, std::string& err);
// Replaces a file whole: a private temporary file (".tmp-" and a unique
// suffix) beside it is written, flushed to the disk and moved over it, so a
// crash leaves the old file or the new one, never a mix.
bool write_file_atomic(const std::string& path, const void* data, size_t size, std::string& err);
// Removes a file; one that is already gone is no failure.
bool remove_file(const std::string& path, std::string& err);
// Sets a file's modification (and access) time, seconds since 1970 UTC.
// A failure is harmless to the caller and not reported.
void set_file_time(const std::string& path, long long epoch);
// Makes a new, empty private file in the user's temporary folder ($TMPDIR
// on POSIX systems) whose name starts with prefix; the caller removes it.
bool make_temp_file(const std::string& prefix, std::string& path);

// Local time minus UTC at the given moment, in seconds.
long long local_utc_offset(long long epoch);

// The lock file that serialises every change of the state folder between
// processes. Acquire waits for it; -1 (with a message) when it cannot be had.
// A process that dies lets go of it.
intptr_t lock_file_acquire(const std::string& path, std::string& err);
void lock_file_release(intptr_t lock);

}  // namespace vx410sim
