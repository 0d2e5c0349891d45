// The registry store file: whatever it holds, reading it and writing it back
// take a few times its size. Key paths deeper than the platform's 512 levels
// are refused; a deep path is written as one line, not one per level.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bounds.h"
#include "platform/winreg.h"
#include "tests/platform/common/private_env.h"

namespace {

void Put(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string Get(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Path(int levels, size_t nameLength) {
  std::string p = "HKEY_CURRENT_USER";
  for (int i = 0; i < levels; ++i) p += "\\" + std::string(nameLength, static_cast<char>('a' + i % 26));
  return p;
}

// Reads the deepest key's value, then sets one beside it (a read and a
// rewrite of the whole store).
LONG ReadAndChange(const std::string& subKey) {
  HKEY key = nullptr;
  LONG r = RegOpenKeyExA(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (r != ERROR_SUCCESS) return r;
  char value[64];
  DWORD size = sizeof value, type = 0;
  r = RegQueryValueExA(key, "v", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  if (r == ERROR_SUCCESS) {
    const DWORD one = 1;
    r = RegSetValueExA(key, "w", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  }
  RegCloseKey(key);
  return r;
}

TEST(RegistryMemory, DeepPathsAreRefusedOrWrittenOnceWithinAFewTimesTheFile) {
  PrivateEnv env;
  const auto store = env.Dir() / "registry.reg";

  // 512 levels of 250-character names: the deepest the platform allows, a
  // 128 KiB file. Written level by level it would be 32 MiB.
  const std::string deepest = Path(512, 250);
  const std::string file = "REGEDIT4\n\n[" + deepest + "]\n\"v\"=\"x\"\n";
  Put(store, file);
  LONG r = ERROR_SUCCESS;
  memcount::Usage u = memcount::Measure([&] { r = ReadAndChange(deepest.substr(18)); });
  EXPECT_EQ(r, ERROR_SUCCESS);
  ExpectWithin(u, 16 * file.size() + kMiB, "512 levels");
  const std::string written = Get(store);
  EXPECT_LT(written.size(), 2 * file.size());
  EXPECT_EQ(written.find("[" + Path(511, 250) + "]"), std::string::npos) << "a line for a key holding only a key";

  // One level more, or 200000 short levels, is a damaged store. (The lines
  // differ so that each is reported: the same damage is reported once.)
  for (const std::string& line : {"\n[" + Path(513, 1) + "]\n", "\n\n[" + Path(200000, 1) + "]\n"}) {
    const std::string tooDeep = "REGEDIT4\n" + line;
    Put(store, tooDeep);
    testing::internal::CaptureStderr();
    u = memcount::Measure([&] { r = ReadAndChange("a"); });
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, ERROR_BADDB);
    EXPECT_NE(said.find("deeper than 512 levels"), std::string::npos) << said;
    ExpectWithin(u, 16 * tooDeep.size() + kMiB, "too deep");
    EXPECT_EQ(Get(store), tooDeep);
  }

  // Nor can a program make one through the functions.
  Put(store, "");
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, Path(513, 1).substr(18).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, Path(512, 1).substr(18).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  HKEY below = nullptr;
  EXPECT_EQ(RegCreateKeyExA(key, "one more", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &below, nullptr),
            ERROR_INVALID_PARAMETER);
  RegCloseKey(key);

  // A hex(1) value continued over 100000 lines.
  std::string hex = "REGEDIT4\n\n[HKEY_CURRENT_USER\\a]\n\"v\"=hex(1):41,";
  for (int i = 0; i < 100000; ++i) hex += "\\\n  41,42,";
  hex += "00\n";
  Put(store, hex);
  u = memcount::Measure([&] { r = ReadAndChange("a"); });
  EXPECT_EQ(r, ERROR_MORE_DATA);  // the value is longer than the 64 bytes asked for
  ExpectWithin(u, 16 * hex.size() + kMiB, "long hex value");
}

// A long-running process that meets many damaged stores reports each
// damage once and keeps no list of what it reported: reading thousands of
// them holds what reading one does.
TEST(RegistryMemory, DamageReportsDoNotAccumulate) {
  PrivateEnv env;
  constexpr int kStores = 8000;
  // Each store at a path of its own, so that each damage is a new one. The
  // path is changed in place in the environment: setting the variable anew
  // would allocate for every store.
  static char variable[4096];
  const std::string prefix = "VX410_REGISTRY=" + (env.Dir() / "store-").string();
  ASSERT_LT(prefix.size() + 16, sizeof variable);
  std::snprintf(variable, sizeof variable, "%s00000.reg", prefix.c_str());
  char* const number = variable + prefix.size();
  ASSERT_EQ(putenv(variable), 0);
  for (int i = 0; i < kStores; ++i) Put(env.Dir() / ("store-" + std::to_string(100000 + i).substr(1) + ".reg"), "not a header\n");
  int badReads = 0;
  testing::internal::CaptureStderr();
  const memcount::Usage u = memcount::Measure([&] {
    for (int i = 0; i < kStores; ++i) {
      char digits[16];
      std::snprintf(digits, sizeof digits, "%05d", i);
      std::memcpy(number, digits, 5);
      for (int again = 0; again < 2; ++again) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "a", 0, KEY_READ, &key) == ERROR_BADDB) ++badReads;
      }
    }
  });
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(badReads, 2 * kStores);
  size_t reports = 0;
  for (size_t at = said.find("is damaged at line 1"); at != std::string::npos;
       at = said.find("is damaged at line 1", at + 1))
    ++reports;
  EXPECT_EQ(reports, static_cast<size_t>(kStores)) << "each damage once";
  ExpectWithin(u, kMiB, "many damaged stores");
}

}  // namespace
