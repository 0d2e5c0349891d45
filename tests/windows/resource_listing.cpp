// Lists the string table, bitmaps and icons of a module as the system reads
// them (LoadString, FindResource), in the form rc_script --listing prints
// the tables the module is built from.
//
//   resource_listing MODULE
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace {

// Each byte is xored in and the state multiplied, so the result depends on every byte and its
// place; it only tells contents apart.
std::uint32_t Hash(const BYTE* data, DWORD size) {
  std::uint32_t h = 2166136261u;
  for (DWORD i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

// Named resources are skipped; returning TRUE keeps the enumeration going.
BOOL CALLBACK CollectId(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
  if (IS_INTRESOURCE(name))
    reinterpret_cast<std::vector<WORD>*>(param)->push_back(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)));
  return TRUE;
}

std::vector<WORD> Ids(HMODULE module, WORD type) {
  std::vector<WORD> ids;
  // A type the module lacks leaves the list empty, as the call's result is not checked.
  EnumResourceNamesW(module, MAKEINTRESOURCEW(type), CollectId, reinterpret_cast<LONG_PTR>(&ids));
  return ids;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: resource_listing MODULE\n");
    return 2;
  }
  // As a data file only the resources are mapped; none of the module's code runs.
  HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) {
    std::fprintf(stderr, "resource_listing: cannot load %s (%lu)\n", argv[1], GetLastError());
    return 1;
  }
  // Strings live in blocks of 16; block b holds ids (b - 1) * 16 to b * 16 - 1.
  for (WORD block : Ids(module, 6)) {
    // Example: block 3 holds ids 32 to 47.
    for (UINT id = (block - 1u) * 16u; id < block * 16u; ++id) {
      const WCHAR* text = nullptr;
      // A buffer size of 0 makes LoadStringW store a pointer to the text inside the module and
      // return its length; the text is not nul-terminated.
      int n = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
      if (n <= 0 || !text) continue;
      // Converting exactly n units, without a terminator, gives the byte count for the string.
      int bytes = WideCharToMultiByte(CP_UTF8, 0, text, n, nullptr, 0, nullptr, nullptr);
      std::string utf8(static_cast<size_t>(bytes), '\0');
      WideCharToMultiByte(CP_UTF8, 0, text, n, utf8.data(), bytes, nullptr, nullptr);
      std::printf("string %u %s\n", id, utf8.c_str());
    }
  }
  for (WORD type : {WORD{2}, WORD{14}, WORD{3}}) {
    for (WORD id : Ids(module, type)) {
      HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
      HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
      const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
      if (!data) {
        std::printf("unreadable %u %u\n", type, id);
        continue;
      }
      DWORD size = SizeofResource(module, found);
      std::printf("item %u %u %lu %08x\n", type, id, static_cast<unsigned long>(size),
                  static_cast<unsigned>(Hash(data, size)));
    }
  }
  FreeLibrary(module);
  // A failed flush of stdout gives status 1, so a cut-off listing is not taken as complete.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
