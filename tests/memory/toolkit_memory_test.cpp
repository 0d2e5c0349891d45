// The FlashPix toolkit's readers with files that declare huge sizes and
// counts: CompObj streams with huge string lengths, FlashPix images with huge
// dimensions and tile counts. Each fails cleanly and takes no more than a
// few times what a sound input of that size takes.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "bounds.h"
#include "fpx_fixture.h"
#include "tests/toolkit/storage/test_support.h"
#include "toolkit/image/pyx_image.h"
#include "toolkit/storage/compobj_stream.h"
#include "toolkit/view/toolkit_api.h"

namespace {

// The name is split into two literals because a hex escape takes every hex digit after it, so
// "\x01CompObj" would read \x01C as one escape. Split this way, the name is the byte 0x01 followed
// by CompObj.
const char kCompObj[] = "\x01" "CompObj";

// Builds the fixed part that comes before the first length-prefixed string: four leading bytes,
// two 32-bit words appended by Put32 and a null class identifier. Every stream in the test starts
// with it.
std::vector<unsigned char> CompObjHead() {
  std::vector<unsigned char> v = {0x01, 0x00, 0xFE, 0xFF};
  Put32(v, 0x0A03);
  Put32(v, 0xFFFFFFFF);
  PutGuid(v, GUID_NULL);
  return v;
}

// The length counts the terminating zero, so "User" becomes the length 5 followed by five bytes.
void PutText(std::vector<unsigned char>& v, const std::string& text) {
  Put32(v, static_cast<unsigned long>(text.size() + 1));
  v.insert(v.end(), text.begin(), text.end());
  v.push_back(0);
}

// Reads the CompObj stream of a memory file; true when it read.
bool ReadCompObj(PYXOLEStorage* root) {
  PYXOLECompObjStream* s = nullptr;
  GUID clsid{};
  char* programId = nullptr;
  char* userType = nullptr;
  ErrorPtr error(root->OpenStream(kCompObj, &s, &clsid, programId, userType));
  // Both strings and the stream are released whatever OpenStream returned, so nothing a failed
  // read allocated is carried into the next measurement. delete[] on a null pointer does nothing.
  delete[] programId;
  delete[] userType;
  delete s;
  return error == nullptr;
}

TEST(CompObjMemory, HugeLengthsFailWithinAFewTimesTheStream) {
  // User type, clipboard format (a class identifier as text), program
  // identifier; then the UTF-16 part's marker.
  const std::string format = "{56616100-C154-11CE-8553-00AA00A1F95B}";
  // Each prefix holds the stream up to one length field. Each case later appends a huge length at
  // that point, so every string field gets its own damaged variant.
  std::vector<unsigned char> upToFormat = CompObjHead();
  PutText(upToFormat, "User");
  std::vector<unsigned char> upToProgram = upToFormat;
  // The clipboard format is written by hand: its 38 characters plus two zero bytes fill exactly
  // the declared 40.
  Put32(upToProgram, 40);
  upToProgram.insert(upToProgram.end(), format.begin(), format.end());
  upToProgram.push_back(0), upToProgram.push_back(0);
  std::vector<unsigned char> sound = upToProgram;
  PutText(sound, "Prog");
  std::vector<unsigned char> upToWide = sound;
  Put32(upToWide, 0x71B239F4);
  MemoryFile good;
  PutStream(good.root(), kCompObj, sound);
  ASSERT_TRUE(ReadCompObj(good.root()));
  const memcount::Usage base = memcount::Measure([&] { ReadCompObj(good.root()); });

  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  std::vector<Case> cases;
  // Three declared lengths at four positions give twelve cases: 0xFFFFFFF0 lies near the 32-bit
  // limit, 0x7FFFFFFF is the largest positive 32-bit value, and 1 << 20 is one mebibyte.
  for (unsigned long length : {0xFFFFFFF0ul, 0x7FFFFFFFul, 1ul << 20}) {
    // Takes the prefix by value, so the shared prefixes stay unchanged. Only 256 bytes follow the
    // length, so the declared string is far longer than what the stream holds.
    auto with = [&](std::vector<unsigned char> v) {
      Put32(v, length);
      v.resize(v.size() + 256, 'x');
      return v;
    };
    cases.push_back({"user type", with(CompObjHead())});
    cases.push_back({"clipboard format", with(upToFormat)});
    cases.push_back({"program identifier", with(upToProgram)});
    cases.push_back({"UTF-16 user type", with(upToWide)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFile f;
    PutStream(f.root(), kCompObj, c.bytes);
    bool read = true;
    const memcount::Usage u = memcount::Measure([&] { read = ReadCompObj(f.root()); });
    EXPECT_FALSE(read);
    // The allowance grows with the bytes actually present, not with the declared length: twice the
    // sound read's peak, plus eight bytes per stream byte, plus 64 KiB.
    ExpectWithin(u, 2 * base.peak + 8 * c.bytes.size() + 64 * 1024, c.what);
  }
}

// A value of -1 marks a step that never ran, so read stays -1 when opening failed.
struct Read {
  int open = -1;
  int read = -1;
};

// Opens the file and reads the top-left 150 x 100 pixels (or less) of every
// resolution; `read` is the first failure.
Read OpenAndRead(const std::string& path, std::vector<uint8_t>& pixels) {
  Read r;
  uint32_t w = 0, h = 0, tw = 0, th = 0;
  PYXColorSpace_T space{};
  auto image = std::make_unique<PYXImage>(path.c_str(), 0, &w, &h, &tw, &th, &space, &r.open);
  if (r.open != 0) return r;
  PYXResolution rec;
  r.read = image->getResolutionInfo(&rec);
  // At most 29 entries are visited, whatever numberOfResolutions claims, and the loop stops at the
  // first failing read.
  for (int i = 0; r.read == 0 && i < rec.numberOfResolutions && i < 29; ++i) {
    // Clamping to 150 x 100 keeps every read inside the caller's buffer: a row takes rw * 3 bytes,
    // and at most 100 rows come to 150 * 3 * 100 = 45000 bytes, the size the test allocates.
    const uint32_t rw = std::min<uint32_t>(rec.entries[i].width, 150), rh = std::min<uint32_t>(rec.entries[i].height, 100);
    if (!rec.entries[i].present || rw == 0 || rh == 0) continue;
    PYXImageDesc d;
    d.numberOfComponents = 3;
    // The three components are interleaved in one buffer: component c starts at pixels + c, and
    // all of them share the row stride of rw * 3 bytes.
    for (uint32_t c = 0; c < 3; ++c)
      d.components[c] = PYXImageComponentDesc{3 + c, 0, 1, 1, 3, int32_t(rw * 3), pixels.data() + c};
    // The rectangle's corners are inclusive, hence rw - 1 and rh - 1.
    r.read = image->readImageRectangle(0, 0, rw - 1, rh - 1, i, &d, nullptr, nullptr);
  }
  return r;
}

class FlashPixMemory : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(PYX_InitToolkit(), 0); }
  void TearDown() override { PYX_ExitToolkit(); }
  fixture::TempDir tmp;
};

TEST_F(FlashPixMemory, HugeDimensionsAndTileCountsFailWithinAFewTimesTheFile) {
  const auto built = fixture::buildImage(150, 100, {fixture::TileKind::JpegSharedTables, fixture::Colour::RGB});
  std::vector<uint8_t> pixels(150 * 100 * 3);
  const std::string soundPath = tmp.path("sound.fpx");
  ASSERT_TRUE(fixture::writeImageFile(soundPath, built.file));
  Read ok = OpenAndRead(soundPath, pixels);
  ASSERT_EQ(ok.open, 0);
  ASSERT_EQ(ok.read, 0);
  const memcount::Usage base = memcount::Measure([&] { OpenAndRead(soundPath, pixels); });

  struct Case {
    const char* what;
    std::function<void(fixture::ImageFile&)> damage;
  } cases[] = {
      {"image of 2^31-1 x 2^31-1", [](auto& f) { f.width = f.height = 0x7FFFFFFF; }},
      {"resolution 0 of 2^31-1 x 2^31-1",
       [](auto& f) { f.resolutions[0].width = f.resolutions[0].height = 0x7FFFFFFF; }},
      {"resolution 0 of 65536 x 65536 over three resolutions",
       [](auto& f) {
         // The image and resolution 0 grow together, so the two sizes agree while the file still
         // stores three resolutions.
         f.width = f.height = 65536;
         f.resolutions[0].width = f.resolutions[0].height = 65536;
       }},
      {"tile count 2^31-1", [](auto& f) { f.resolutions[0].tileCountOverride = 0x7FFFFFFF; }},
      {"tile count 2^20", [](auto& f) { f.resolutions[0].tileCountOverride = 1 << 20; }},
      {"tile entries of 2^31 bytes", [](auto& f) { f.resolutions[0].entryLength = 0x80000000u; }},
      {"header of 2^31 bytes", [](auto& f) { f.resolutions[0].headerLength = f.resolutions[0].tableOffset = 0x80000000u; }},
      {"65535 resolutions", [](auto& f) { f.numRes = 65535; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::ImageFile f = built.file;
    c.damage(f);
    const std::string path = tmp.path("damaged.fpx");
    ASSERT_TRUE(fixture::writeImageFile(path, f));
    // The damaged file's size on disk sets the allowance, so the bound scales with what was
    // written, not with the sizes the file declares.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::fseek(file, 0, SEEK_END);
    const std::size_t size = static_cast<std::size_t>(std::ftell(file));
    std::fclose(file);
    Read r;
    const memcount::Usage u = memcount::Measure([&] { r = OpenAndRead(path, pixels); });
    // Either step may reject the damage; the case only needs the two not both to succeed.
    EXPECT_TRUE(r.open != 0 || r.read != 0) << "open " << r.open << ", read " << r.read;
    ExpectWithin(u, 2 * base.peak + 8 * size + 64 * 1024, c.what);
  }
}

}  // namespace
