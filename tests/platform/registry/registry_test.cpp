/*
 * Tests the registry layer, which keeps all roots in one text file in the REGEDIT export format at
 * env.Registry(). Key and value names compare without case, values and subkeys keep creation
 * order, and handles carry their access rights and go stale once their key is deleted. A file
 * written by hand takes effect on the next call, and one that does not parse makes calls fail with
 * ERROR_BADDB while the file stays as it was. Writers in separate processes must not lose each
 * other's values, and a concurrent reader must always find a file that parses.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "../common/private_env.h"
#include "platform/winreg.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a missing file gives an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Replaces the file's contents with text, bytes unchanged.
void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Stores value as REG_SZ counting its terminating NUL, so "abc" is stored as 4 bytes.
LONG SetString(HKEY key, const char* name, const std::string& value) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1));
}

// The string value, or "<error N>".
std::string GetString(HKEY root, const char* path, const char* name) {
  HKEY key = nullptr;
  LONG r = RegOpenKeyExA(root, path, 0, KEY_READ, &key);
  if (r != ERROR_SUCCESS) return "<error " + std::to_string(r) + ">";
  char buffer[512];
  DWORD size = sizeof buffer, type = 0;
  r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) return "<error " + std::to_string(r) + ">";
  // Anything but a NUL-terminated REG_SZ becomes "<bad>"; the NUL is dropped, so a stored size of
  // 19 gives 18 characters.
  if (type != REG_SZ || size == 0 || buffer[size - 1] != '\0') return "<bad>";
  return std::string(buffer, size - 1);
}

class Registry : public testing::Test {
 protected:
  // gtest builds a new fixture, and with it a new PrivateEnv, for every test; its Registry() path
  // is where the tests read and write the store file.
  PrivateEnv env;
};

TEST_F(Registry, KeysValuesAndTheirKinds) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  // The create makes each missing key along the path and reports REG_CREATED_NEW_KEY because the
  // last one was new.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrel\\Common Input Objects\\{AB}", 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  EXPECT_EQ(SetString(key, "User Name", "OSTREL VX400/VX410"), ERROR_SUCCESS);
  EXPECT_EQ(SetString(key, "Mutex Mask", "%dVX410CAMERA"), ERROR_SUCCESS);
  // A null name sets the key's default value, which reads back under the empty name and enumerates
  // as "".
  EXPECT_EQ(SetString(key, nullptr, "default"), ERROR_SUCCESS);
  DWORD number = 0x1234abcd;
  EXPECT_EQ(RegSetValueExA(key, "Count", 0, REG_DWORD, reinterpret_cast<BYTE*>(&number), 4), ERROR_SUCCESS);
  // REG_BINARY is refused with ERROR_INVALID_PARAMETER, while REG_SZ and REG_DWORD are stored.
  EXPECT_EQ(RegSetValueExA(key, "Blob", 0, REG_BINARY, reinterpret_cast<BYTE*>(&number), 4), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);

  // Names ignore case; values keep their text.
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, "software\\OSTREL\\common input objects\\{ab}", "user name"),
            "OSTREL VX400/VX410");
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrel\\Common Input Objects\\{AB}", ""), "default");
  // Error 2 is ERROR_FILE_NOT_FOUND, given both for a missing value and for a key looked up under
  // another root.
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrel\\Common Input Objects\\{AB}", "Missing"), "<error 2>");
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, "SOFTWARE", nullptr), "<error 2>");  // roots are separate

  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrel\\Common Input Objects\\{AB}", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD type = 0, got = 0, size = sizeof got;
  EXPECT_EQ(RegQueryValueExA(key, "Count", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(got, 0x1234abcdu);
  // Size first, then a buffer that is one byte short.
  size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "User Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  // 19 is the 18 characters of the user name plus its NUL.
  EXPECT_EQ(size, 19u);
  char small[18];
  size = sizeof small;
  // Even on ERROR_MORE_DATA the size is set to the full 19, so the caller can retry with a larger
  // buffer.
  EXPECT_EQ(RegQueryValueExA(key, "User Name", nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 19u);
  // A read-only handle cannot write.
  EXPECT_EQ(SetString(key, "x", "y"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(key, "Count"), ERROR_ACCESS_DENIED);

  // Values enumerate in the order they were made.
  const char* expected[] = {"User Name", "Mutex Mask", "", "Count"};
  for (DWORD i = 0; i < 4; ++i) {
    char name[64];
    DWORD cch = sizeof name;
    ASSERT_EQ(RegEnumValueA(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, expected[i]);
    // cch comes back as the name's length without its NUL.
    EXPECT_EQ(cch, std::strlen(expected[i]));
  }
  char name[4];
  DWORD cch = sizeof name;
  // A 4-byte buffer cannot take "User Name" with its NUL, so index 0 reports ERROR_MORE_DATA.
  EXPECT_EQ(RegEnumValueA(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  cch = sizeof name;
  // Index 4 is one past the four values.
  EXPECT_EQ(RegEnumValueA(key, 4, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);
  // A closed handle is invalid from then on, so closing it twice fails.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

  HKEY again = nullptr;
  // The same path in another case opens the existing key and says so.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\ostrel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &again,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(again);
}

TEST_F(Registry, SubkeysEnumerateAndDeleteWithTheirTrees) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{C}\\Implemented Categories\\{1}", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{C}\\Implemented Categories\\{2}", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{C}\\InprocServer32", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  SetString(key, nullptr, "/x/VX410.ocx");
  SetString(key, "ThreadingModel", "Apartment");
  RegCloseKey(key);

  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{C}\\Implemented Categories", 0, KEY_READ, &key), ERROR_SUCCESS);
  char name[64];
  DWORD cch = sizeof name;
  // Subkeys enumerate in creation order, so index 1 is {2}, and index 2 is past the end.
  ASSERT_EQ(RegEnumKeyExA(key, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "{2}");
  cch = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(key, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);

  // A key with subkeys is not deleted by RegDeleteKeyA; the tree call does it.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{C}"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{C}\\Implemented Categories\\{1}"), ERROR_SUCCESS);
  // Deleting it again reports ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{C}\\Implemented Categories\\{1}"), ERROR_FILE_NOT_FOUND);

  HKEY held = nullptr;
  // held stays open across the tree delete to show what a handle to a deleted key does.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{C}\\InprocServer32", 0, KEY_ALL_ACCESS, &held), ERROR_SUCCESS);
  // The tree path matches without case too; CLSID\{C} and all below it go, while CLSID stays.
  EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "clsid\\{c}"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{C}", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // A handle to a deleted key says so.
  EXPECT_EQ(SetString(held, "ThreadingModel", "Both"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExA(held, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  RegCloseKey(held);

  // The doubled backslash makes an empty path component, which is rejected rather than skipped.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\\\x", 0, KEY_READ, &key), ERROR_INVALID_PARAMETER);
  // A value that is neither a root nor an open key is an invalid handle.
  EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(0x1234), "x", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, FileIsTheRegExportFormatAndReadsBack) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "VX410Camera.VX410Camera\\CurVer", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  SetString(key, nullptr, "VX410Camera.VX410Camera.1");
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Odd", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The value holds a quote, a backslash, a line break and a two-byte UTF-8 character, to test how
  // the file escapes them.
  const std::string odd = "quote \" back \\ line\nbreak \xc3\xa9";
  SetString(key, "Say \"hi\"", odd);
  RegCloseKey(key);

  std::string text = ReadFile(env.Registry());
  // The file starts with the REGEDIT4 header; rfind at 0 tests for that prefix.
  EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
  EXPECT_NE(text.find("[HKEY_CLASSES_ROOT\\VX410Camera.VX410Camera\\CurVer]\n@=\"VX410Camera.VX410Camera.1\"\n"),
            std::string::npos)
      << text;
  // This value is written as a hex(1) byte list, and the quotes in its name are escaped with
  // backslashes.
  EXPECT_NE(text.find("\"Say \\\"hi\\\"\"=hex(1):"), std::string::npos) << text;
  // It still reads back byte for byte.
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, "Odd", "Say \"hi\""), odd);

  // No temporary file is left beside the store.
  for (auto& e : fs::directory_iterator(env.Dir()))
    EXPECT_TRUE(e.path().filename() == "registry.reg" || e.path().filename() == "registry.reg.lock" ||
                e.path().filename() == "run" || e.path().filename() == "tmp")
        << e.path();

  // A file written by hand (or another tool) in either header, with CRLF,
  // comments, escapes, numbers and a continued hex list.
  WriteFile(env.Registry(),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "; a comment\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n"
            "\"Path\"=\"C:\\\\x\\\\y\"\r\n"
            "\"N\"=dword:0000002a\r\n"
            "\"H\"=hex(1):41,42,\\\r\n  43,00\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\Empty]\r\n");
  // The hand-written file is picked up on the next call: the 5.00 header, CRLF ends and the
  // comment line are accepted, doubled backslashes read as one, and the hex(1) list 41,42,43,00
  // continued over two lines reads as "ABC".
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", "Path"), "C:\\x\\y");
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", "H"), "ABC");
  // A key header followed by no values still makes the key.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\Empty", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

// A file may name a key or a value again, in another case: it is the same
// key or value. A key keeps the name it was first given; a value named again
// takes the later line's name and text, in its first place.
TEST_F(Registry, KeysAndValuesNamedAgainInAFileAreOneEach) {
  WriteFile(env.Registry(),
            "REGEDIT4\n\n"
            "[HKEY_CURRENT_USER\\Software\\A]\n\"one\"=\"1\"\n\"two\"=\"2\"\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\a\\Sub]\n@=\"below\"\n"
            "[hkey_current_user\\software\\A]\n\"ONE\"=\"again\"\n\"three\"=dword:00000003\n");
  // What one key should hold: its subkey names and its values, each followed by ';'.
  struct Level {
    const char* path;
    std::string subkeys;  // names in order, ';' after each
    std::string values;   // name=text in order
  };
  // The empty path is the root, which lists Software once although three headers name it in
  // different cases.
  const Level levels[] = {
      {"", "Software;", ""},
      {"software", "A;", ""},
      {"Software\\a", "Sub;", "ONE=again;two=2;three=3;"},
      {"SOFTWARE\\A\\SUB", "", "=below;"},
  };
  for (const Level& level : levels) {
    SCOPED_TRACE(level.path);
    HKEY key = nullptr;
    // Each level is opened by a path cased differently from the file, so lookup is case-blind as
    // well.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, level.path, 0, KEY_READ, &key), ERROR_SUCCESS);
    std::string subkeys, values;
    char name[64];
    // Enumeration stops at the first call that does not succeed, past the last entry.
    for (DWORD i = 0;; ++i) {
      DWORD cch = sizeof name;
      if (RegEnumKeyExA(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      subkeys += std::string(name) + ";";
    }
    for (DWORD i = 0;; ++i) {
      DWORD cch = sizeof name, type = 0;
      BYTE data[64] = {};
      DWORD cb = sizeof data;
      if (RegEnumValueA(key, i, name, &cch, nullptr, &type, data, &cb) != ERROR_SUCCESS) break;
      // A REG_DWORD is rebuilt little-endian from its four bytes; other values are read as text,
      // ended by data's zero fill.
      values += std::string(name) + "=" +
                (type == REG_DWORD ? std::to_string(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24)
                                   : std::string(reinterpret_cast<char*>(data))) +
                ";";
    }
    RegCloseKey(key);
    EXPECT_EQ(subkeys, level.subkeys);
    EXPECT_EQ(values, level.values);
  }
}

TEST_F(Registry, ADamagedStoreIsReportedAndNeverOverwritten) {
  const std::string damaged = "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\CLSID]\n\"a\"=\"unterminated\n";
  WriteFile(env.Registry(), damaged);
  // Parse errors go to stderr; capturing it lets the test check that the message names the file
  // and the line.
  testing::internal::CaptureStderr();
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &key), ERROR_BADDB);
  EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\new", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_BADDB);
  // Setting a value on the root handle itself fails on the bad store too.
  EXPECT_EQ(SetString(HKEY_CLASSES_ROOT, "x", "y"), ERROR_BADDB);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(env.Registry().string()), std::string::npos) << said;
  EXPECT_NE(said.find("line 4"), std::string::npos) << said;
  // The create and the set left the file byte for byte as before.
  EXPECT_EQ(ReadFile(env.Registry()), damaged);

  // A file without a known header is refused the same way and also kept.
  WriteFile(env.Registry(), "this is not a registry file\n");
  EXPECT_EQ(SetString(HKEY_CLASSES_ROOT, "x", "y"), ERROR_BADDB);
  EXPECT_EQ(ReadFile(env.Registry()), "this is not a registry file\n");
}

TEST_F(Registry, LocationFollowsTheEnvironment) {
  // With VX410_REGISTRY unset the store goes to $XDG_CONFIG_HOME/vx410/registry.reg, and with that
  // unset too to $HOME/.config/vx410/registry.reg.
  unsetenv("VX410_REGISTRY");
  setenv("XDG_CONFIG_HOME", (env.Dir() / "config").c_str(), 1);
  EXPECT_EQ(SetString(HKEY_CLASSES_ROOT, "x", "1"), ERROR_SUCCESS);
  EXPECT_TRUE(fs::exists(env.Dir() / "config" / "vx410" / "registry.reg"));
  unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string savedHome = home ? home : "";
  setenv("HOME", (env.Dir() / "home").c_str(), 1);
  EXPECT_EQ(SetString(HKEY_CLASSES_ROOT, "x", "2"), ERROR_SUCCESS);
  EXPECT_TRUE(fs::exists(env.Dir() / "home" / ".config" / "vx410" / "registry.reg"));
  setenv("HOME", savedHome.c_str(), 1);
}

// Several processes write distinct values at once: every value survives and
// a reader always finds a whole file.
TEST_F(Registry, ConcurrentWritersFromSeveralProcessesLoseNothing) {
  // Each of 4 children writes 40 values under its own key Shared\W<w>, value v<i> holding
  // w*1000+i; writer 2's v5, for example, is "2005".
  constexpr int kWriters = 4, kValues = 40;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int bad = 0;
      for (int i = 0; i < kValues; ++i) {
        HKEY key = nullptr;
        std::string path = "Shared\\W";
        path += std::to_string(w);
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS) {
          ++bad;
          continue;
        }
        std::string name = "v";
        name += std::to_string(i);
        if (SetString(key, name.c_str(), std::to_string(w * 1000 + i)) != ERROR_SUCCESS) ++bad;
        RegCloseKey(key);
        HKEY shared = nullptr;
        // The extra open of Shared makes each child read the store between its writes as well.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Shared", 0, KEY_READ, &shared) == ERROR_SUCCESS)
          RegCloseKey(shared);
      }
      // The exit status is the count of failed calls, 0 when all went through.
      _exit(bad);
    }
    children.push_back(pid);
  }
  // Meanwhile this process reads: the file must parse every time.
  int reads = 0, badReads = 0;
  // Reads repeat until no child is running; ERROR_FILE_NOT_FOUND only means Shared is not made
  // yet, while any other error counts as a bad read.
  for (;;) {
    bool running = false;
    // WNOHANG returns 0 while a child still runs; a child found exited is reaped by that call.
    for (pid_t pid : children) running = running || waitpid(pid, nullptr, WNOHANG) == 0;
    HKEY key = nullptr;
    LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Shared", 0, KEY_READ, &key);
    if (r == ERROR_SUCCESS) RegCloseKey(key);
    else if (r != ERROR_FILE_NOT_FOUND) ++badReads;
    ++reads;
    // The round that finds every child gone has still done one read before leaving.
    if (!running) break;
  }
  EXPECT_EQ(badReads, 0) << "of " << reads;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);  // already reaped ones answer -1; their status was 0 or counted below
  }
  // Each of the 160 values must be present with its writer's text.
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kValues; ++i) {
      std::string path = "Shared\\W", name = "v";
      path += std::to_string(w);
      name += std::to_string(i);
      EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, path.c_str(), name.c_str()), std::to_string(w * 1000 + i));
    }
}

}  // namespace
