/*
 * Tests the platform layer's file, temporary file, module and version calls against the results
 * and error codes the real platform gives. The Files fixture owns a PrivateEnv, so each of its
 * tests gets a fresh directory with TMPDIR, the runtime directory and the registry pointed into it
 * and restored afterwards; the Modules and Version tests use none. Most checks pair a failing call
 * with the GetLastError value it must leave.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../common/private_env.h"
#include "platform/kernel.h"
#include "platform/tempfile.h"

namespace fs = std::filesystem;

namespace {

class Files : public testing::Test {
 protected:
  PrivateEnv env;
};

TEST_F(Files, OpenFailuresCarryThePlatformsErrorCodes) {
  std::string missingDir = (env.Dir() / "nodir" / "x.bmp").string();
  // A missing parent directory is reported differently from a missing file.
  EXPECT_EQ(CreateFileA(missingDir.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  std::string missingFile = (env.Dir() / "none.bin").string();
  EXPECT_EQ(CreateFileA(missingFile.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Opening a directory as a file is refused as access denied.
  EXPECT_EQ(CreateFileA(env.Dir().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  HANDLE f = CreateFileA(missingFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  EXPECT_EQ(CreateFileA(missingFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  f = CreateFileA(missingFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // CREATE_ALWAYS on an existing file succeeds but still sets ERROR_ALREADY_EXISTS, so callers can
  // tell it replaced something.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(f);
  EXPECT_TRUE(DeleteFileA(missingFile.c_str()));
  EXPECT_FALSE(DeleteFileA(missingFile.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The replacement that writers rely on: the target changes in one step, or
// not at all.
TEST_F(Files, MoveFileExReplacesOnlyWhenAskedAndNamesTheFailure) {
  auto write = [](const std::string& name, const char* text) { std::ofstream(name, std::ios::binary) << text; };
  auto read = [](const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string a = (env.Dir() / "a.tmp").string(), b = (env.Dir() / "b.bmp").string();
  write(a, "new");
  write(b, "old");
  // Without MOVEFILE_REPLACE_EXISTING an existing target is left untouched and the move fails.
  EXPECT_FALSE(MoveFileExA(a.c_str(), b.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(read(b), "old");
  EXPECT_TRUE(MoveFileExA(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(read(b), "new");
  EXPECT_FALSE(fs::exists(a));

  // a was consumed by the successful move, so the source is now missing.
  EXPECT_FALSE(MoveFileExA(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  std::string intoMissingDir = (env.Dir() / "nodir" / "c.bmp").string();
  EXPECT_FALSE(MoveFileExA(b.c_str(), intoMissingDir.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(read(b), "new");
  // MOVEFILE_COPY_ALLOWED without the replace flag is expected to be rejected as an invalid
  // parameter.
  EXPECT_FALSE(MoveFileExA(b.c_str(), intoMissingDir.c_str(), MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Files, MappingOfExactSizeIsWrittenThroughTheView) {
  std::string name = (env.Dir() / "out.bin").string();
  HANDLE f = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  const DWORD size = 19240;
  // Asking for a 19240-byte mapping on an empty file grows the file to that size, which
  // GetFileSize confirms below.
  HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READWRITE, 0, size, nullptr);
  ASSERT_NE(m, nullptr);
  auto* view = static_cast<BYTE*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // Byte i holds i*7 truncated to eight bits; byte 7, for example, holds 49, checked again through
  // the read-only view.
  for (DWORD i = 0; i < size; ++i) view[i] = static_cast<BYTE>(i * 7);
  EXPECT_TRUE(FlushViewOfFile(view, 0));
  EXPECT_TRUE(UnmapViewOfFile(view));
  // A second unmap of the same address fails.
  EXPECT_FALSE(UnmapViewOfFile(view));
  CloseHandle(m);
  DWORD high = 1;
  EXPECT_EQ(GetFileSize(f, &high), size);
  EXPECT_EQ(high, 0u);
  CloseHandle(f);

  std::ifstream in(name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(bytes.size(), size);
  // Samples every 997th byte of the file as read back from disk.
  for (DWORD i = 0; i < size; i += 997) EXPECT_EQ(static_cast<BYTE>(bytes[i]), static_cast<BYTE>(i * 7));

  // A read-only mapping cannot give a writable view, nor grow the file.
  f = CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  m = CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  void* ro = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(static_cast<BYTE*>(ro)[7], 49);
  UnmapViewOfFile(ro);
  CloseHandle(m);
  // A read-only mapping one byte past the file's size would need to grow it, so it is refused.
  EXPECT_EQ(CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, size + 1, nullptr), nullptr);
  CloseHandle(f);
}

TEST_F(Files, ReadWriteSeekAndTruncate) {
  std::string name = (env.Dir() / "rw.bin").string();
  HANDLE f = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(f, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(SetFilePointer(f, 5, nullptr, FILE_BEGIN), 5u);
  // Truncates at the pointer, offset 5, leaving "hello"; buf is zeroed so the short read stays
  // terminated for EXPECT_STREQ.
  ASSERT_TRUE(SetEndOfFile(f));
  EXPECT_EQ(SetFilePointer(f, 0, nullptr, FILE_BEGIN), 0u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(f, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 5u);
  EXPECT_STREQ(buf, "hello");
  ASSERT_TRUE(ReadFile(f, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u);  // end of file is success with nothing read
  CloseHandle(f);
}

TEST_F(Files, TemporaryFilesArePrivateUniqueAndInTmpdir) {
  char dir[MAX_PATH];
  DWORD len = GetTempPathA(MAX_PATH, dir);
  // The temp path is TMPDIR with a trailing slash.
  EXPECT_EQ(std::string(dir, len), (env.Dir() / "tmp").string() + "/");
  char small[4];
  // Too small a buffer returns the size needed including the terminator, len + 1.
  EXPECT_EQ(GetTempPathA(sizeof small, small), len + 1);  // the size needed

  char a[MAX_PATH], b[MAX_PATH];
  // A unique value of 0 makes each call choose and create a new name, so two calls give two files.
  ASSERT_NE(GetTempFileNameA(dir, "VX4", 0, a), 0u);
  ASSERT_NE(GetTempFileNameA(dir, "VX4", 0, b), 0u);
  EXPECT_STRNE(a, b);
  EXPECT_EQ(fs::path(a).parent_path(), env.Dir() / "tmp");
  EXPECT_EQ(fs::path(a).filename().string().rfind("VX4", 0), 0u);
  struct stat st{};
  ASSERT_EQ(stat(a, &st), 0);
  // Created files are readable and writable only by their owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(DeleteFileA(a));
  EXPECT_TRUE(DeleteFileA(b));
  EXPECT_EQ(GetTempFileNameA((env.Dir() / "missing").c_str(), "x", 0, a), 0u);
}

TEST_F(Files, TempFileHolderRemovesItsFile) {
  std::string kept;
  {
    vx410::TempFile a("pic"), b("pic");
    ASSERT_TRUE(a.Ok());
    ASSERT_TRUE(b.Ok());
    EXPECT_NE(a.Path(), b.Path());
    EXPECT_TRUE(fs::exists(a.Path()));
    // Moving leaves the source not Ok and the file held by moved.
    vx410::TempFile moved(std::move(a));
    EXPECT_FALSE(a.Ok());
    kept = moved.Path();
    EXPECT_TRUE(fs::exists(kept));
  }
  EXPECT_FALSE(fs::exists(kept));
  // Both holders removed their files at scope end, so the private tmp directory is empty again.
  EXPECT_TRUE(fs::is_empty(env.Dir() / "tmp"));
  // PrivateEnv saved TMPDIR and restores it, so pointing it at a missing directory affects only
  // this test; the default holder then fails to create its file.
  setenv("TMPDIR", (env.Dir() / "gone").c_str(), 1);
  vx410::TempFile failed;
  EXPECT_FALSE(failed.Ok());
}

TEST(Modules, HandlesAndFileNamesComeFromTheLoader) {
  HMODULE program = GetModuleHandleA(nullptr);
  ASSERT_NE(program, nullptr);
  HMODULE self = nullptr;
  static int marker;
  // The module holding a static of the test binary is the program itself; UNCHANGED_REFCOUNT takes
  // no extra reference.
  ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCSTR>(&marker), &self));
  EXPECT_EQ(self, program);

  HMODULE platform = nullptr;
  ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<LPCSTR>(reinterpret_cast<void*>(&CreateEventA)), &platform));
  EXPECT_NE(platform, program);
  // Module names are matched without regard to case.
  EXPECT_EQ(GetModuleHandleA("LIBVX410PLATFORM.SO"), platform);
  EXPECT_EQ(GetModuleHandleA("VX410.ocx"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(platform, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(fs::path(path).filename(), "libvx410platform.so");
  EXPECT_TRUE(fs::path(path).is_absolute());
  n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A null module means the running program, the path /proc/self/exe links to.
  EXPECT_EQ(fs::path(path), fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(n, std::strlen(path));

  char tiny[5];
  // With a 5-byte buffer the call copies 4 characters plus a terminator, returns the buffer size
  // and sets ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileNameA(nullptr, tiny, sizeof tiny), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::strlen(tiny), 4u);
  EXPECT_EQ(std::string(tiny), std::string(path).substr(0, 4));
}

TEST(Version, AnswersTheNtFamily) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  // A size field of 4 is smaller than the structure, so the call fails.
  info.dwOSVersionInfoSize = 4;
  EXPECT_FALSE(GetVersionExA(&info));
}

}  // namespace
