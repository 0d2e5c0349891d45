// Memory taken by reading hostile property sets: every allocation of the test
// program is counted, and reading a set may take at most the budget the
// codec promises (a small multiple of the stream's size), whatever the stream
// declares or how small its elements are.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "test_support.h"
#include "toolkit/storage/property_set.h"

namespace {

std::atomic<size_t> gLive{0}, gPeak{0};

void* Allocate(size_t n) {
  auto* block = static_cast<char*>(std::malloc(n + 16));
  if (!block) return nullptr;
  *reinterpret_cast<size_t*>(block) = n;
  const size_t now = gLive += n;
  size_t peak = gPeak.load();
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
  return block + 16;
}

// Kept out of line: inlined into operator delete at -O3, GCC 12 takes the
// free() of a block from the replaced operator new for a mismatch.
[[gnu::noinline]] void Release(void* p) {
  if (!p) return;
  char* block = static_cast<char*>(p) - 16;
  gLive -= *reinterpret_cast<size_t*>(block);
  std::free(block);
}

}  // namespace

void* operator new(size_t n) {
  void* p = Allocate(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) {
  void* p = Allocate(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace {

void Put(std::vector<unsigned char>& v, ULONG x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}

// A set with one section of the given (id, value bytes) properties; with
// `shared` every property points at the first one's value, as hostile files do.
std::vector<unsigned char> Set(const std::vector<std::pair<ULONG, std::vector<unsigned char>>>& props,
                               bool shared = false) {
  std::vector<unsigned char> v = {0xFE, 0xFF, 0, 0};
  Put(v, 0x00020005);
  v.insert(v.end(), 16, 0x11);  // class identifier
  Put(v, 1);
  v.insert(v.end(), 16, 0x22);  // format identifier
  Put(v, 48);
  std::vector<unsigned char> section, values;
  const ULONG table = 8 + 8 * static_cast<ULONG>(props.size());
  Put(section, 0);
  Put(section, static_cast<ULONG>(props.size()));
  for (const auto& [id, bytes] : props) {
    Put(section, id);
    Put(section, table + (shared ? 0 : static_cast<ULONG>(values.size())));
    if (!shared || values.empty()) values.insert(values.end(), bytes.begin(), bytes.end());
  }
  section.insert(section.end(), values.begin(), values.end());
  const size_t size = section.size();
  for (int i = 0; i < 4; ++i) section[i] = static_cast<unsigned char>(size >> (8 * i));
  v.insert(v.end(), section.begin(), section.end());
  return v;
}

// A vector property of `count` elements, each `element` bytes long.
std::vector<unsigned char> Vector(ULONG type, ULONG count, const std::vector<unsigned char>& element) {
  std::vector<unsigned char> v;
  Put(v, VT_VECTOR | type);
  Put(v, count);
  v.reserve(v.size() + element.size() * count);
  for (ULONG i = 0; i < count; ++i) v.insert(v.end(), element.begin(), element.end());
  while (v.size() % 4) v.push_back(0);
  return v;
}

enum Expect { kRefused, kRead, kEither };
struct Case {
  const char* name;
  std::vector<unsigned char> stream;
  Expect expect;
};

TEST(PropertySetMemory, ReadingTakesAtMostASmallMultipleOfTheStream) {
  std::vector<unsigned char> blob;
  Put(blob, VT_BLOB);
  Put(blob, 1 << 20);
  blob.resize(blob.size() + (1 << 20), 0x5A);
  std::vector<std::pair<ULONG, std::vector<unsigned char>>> overlapping;
  overlapping.push_back({2, blob});
  for (ULONG id = 3; id < 4002; ++id) overlapping.push_back({id, {}});  // all at the first one's offset
  std::vector<unsigned char> dictionary;
  Put(dictionary, 1 << 19);
  for (ULONG i = 0; i < (1u << 19); ++i) Put(dictionary, i + 2), Put(dictionary, 1), dictionary.push_back(0);
  while (dictionary.size() % 4) dictionary.push_back(0);
  std::vector<unsigned char> legit;
  for (ULONG i = 0; i < 10000; ++i) Put(legit, i);
  std::vector<unsigned char> fourBytes;
  Put(fourBytes, VT_NULL);
  std::vector<unsigned char> empty;
  Put(empty, VT_EMPTY), Put(empty, 0);
  std::vector<unsigned char> shortString;
  Put(shortString, 1), Put(shortString, 0);
  const std::vector<Case> cases = {
      {"one vector of 2^20 variants holding nothing", Set({{2, Vector(VT_VARIANT, 1 << 20, fourBytes)}}), kRefused},
      {"one vector of 2^19 empty variants", Set({{2, Vector(VT_VARIANT, 1 << 19, empty)}}), kRefused},
      {"one vector of 2^21 two-byte integers", Set({{2, Vector(VT_I2, 1 << 21, {1, 0})}}), kRefused},
      {"one vector of 2^19 empty strings", Set({{2, Vector(VT_LPSTR, 1 << 19, shortString)}}), kEither},
      {"4000 properties sharing one 1 MiB blob", Set(overlapping, true), kRefused},
      {"a dictionary of 2^19 empty names", Set({{0, dictionary}}), kEither},
      {"a vector of 10000 four-byte integers", Set({{2, Vector(VT_UI4, 10000, {1, 2, 3, 4})}}), kRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile f(c.stream.size() + (1 << 20));
    ASSERT_TRUE(f.ok());
    PutStream(f.root(), "S", c.stream);
    const size_t before = gLive.load();
    gPeak = before;
    PYXOLEPropertySet* set = nullptr;
    PYXOLEError* error = f.root()->OpenPropertySet("S", &set);
    const size_t taken = gPeak.load() - before;
    if (c.expect != kEither) {
      EXPECT_EQ(error == nullptr, c.expect == kRead) << (error ? error->Message() : "");
    }
    delete error;
    delete set;
    const size_t budget = PYX_READ_COST_FACTOR * c.stream.size() + PYX_READ_COST_FLOOR;
    std::printf("%s: stream %zu bytes, read took %zu bytes at most (budget %zu)\n", c.name, c.stream.size(), taken,
                budget);
    // The compound file's own bookkeeping for the stream comes on top.
    EXPECT_LE(taken, budget + (1 << 20));
  }
}

}  // namespace
