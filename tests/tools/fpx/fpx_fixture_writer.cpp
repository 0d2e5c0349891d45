// Writes compound files for the fpx oracle checks.
//   fpx_fixture_writer props OUT    a file written through the container layer
//   fpx_fixture_writer wrap OUT NAME RAW
//                                   a file whose stream NAME holds the bytes of RAW as they are
//   fpx_fixture_writer flat OUT W H an image view declaring W x H pixels, only its full
//                                   resolution stored, every tile one colour (RGB 20 40 60):
//                                   a small file for a large picture
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fpx_fixture.h"
#include "toolkit/storage/compobj_stream.h"
#include "toolkit/storage/headered_stream.h"
#include "toolkit/storage/ole_file.h"
#include "toolkit/storage/ole_storage.h"
#include "toolkit/storage/property_set.h"

namespace {

constexpr GUID kSummaryFmtid = {0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}};
constexpr GUID kImageClass = {0x56616000, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};
constexpr GUID kResolutionClass = {0x56616100, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};
constexpr GUID kCustomFmtid = {0x56616400, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};
constexpr GUID kValueClsid = {0x00010000, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};

// Returns true when there is no error; otherwise prints the message, frees the error object (Check
// takes ownership of it) and returns false, so every failure path below ends in exit code 1.
bool Check(PYXOLEError* error, const char* what) {
  if (!error) return true;
  std::fprintf(stderr, "%s: %s", what, error->Message());
  delete error;
  return false;
}

int WriteProps(std::string out) {
  PYXOLEStorage* root = nullptr;
  PYXOLEError* error = nullptr;
  // Check prints and frees the error; both branches of the conditional return 1.
  if (!CreateOLEFile(out.data(), &root, &error, 0)) return Check(error, "create") ? 1 : 1;
  if (!Check(root->SetClass(kImageClass), "set class")) return 1;

  PYXOLEPropertySet* summary = nullptr;
  // The \x05 escape stops at S, which is not a hex digit, so the name keeps its leading control
  // byte followed by the plain text.
  if (!Check(root->CreatePropertySet(kSummaryFmtid, "\x05SummaryInformation", &summary), "summary")) return 1;
  PYXOLEPropSection* s = nullptr;
  summary->NewSection(kSummaryFmtid, &s);
  PYXOLEProperty* p = nullptr;
  // Property 1 is fetched with GetProperty instead of being added with NewProperty, and then given
  // a short value.
  s->GetProperty(1, &p);
  *p = static_cast<short>(1252);
  s->NewProperty(2, VT_LPSTR, &p);
  *p = "A title";
  s->NewProperty(4, VT_LPSTR, &p);
  *p = "An author";
  s->NewProperty(12, VT_FILETIME, &p);
  // A raw 64-bit count is stored; the JSON test later checks that fpx prints a date whose day
  // agrees with the raw count it reports.
  static_cast<PYXOLEFileTimeProperty*>(p)->SetFileTime(132000000000000000ULL);
  s->NewProperty(14, VT_I4, &p);
  *p = static_cast<LONG>(-7);
  s->NewProperty(17, VT_CF, &p);
  // The length is passed explicitly, so exactly these five bytes are stored.
  static_cast<PYXOLEClipboardProperty*>(p)->setContents("\x01\x02\x03\x04\x05", 5);
  s->NewProperty(19, VT_UI4, &p);
  *p = static_cast<ULONG>(3000000000u);
  PYXOLEError* commitError = nullptr;
  // The same commitError variable is reused for the custom set and the CompObj stream below.
  if (summary->Commit(commitError)) return Check(commitError, "commit summary") ? 1 : 1;
  delete summary;

  PYXOLEStorage* sub = nullptr;
  // The sub-storage is created with its class id, and the header stream and the custom property
  // set go inside it.
  if (!Check(root->CreateStorage("Resolution 0000", &sub, &kResolutionClass), "storage")) return 1;
  PYXOLEHeaderedStream* headered = nullptr;
  if (!Check(sub->CreateStream("Subimage 0000 Header", &headered, &kValueClsid), "headered")) return 1;
  PYXSubImageHeaderFixedPortion fixed;
  // Comma expressions fill six fields in one statement; a single 64 x 64 tile covers the whole 64
  // x 48 picture.
  fixed.width = 64, fixed.height = 48, fixed.numberOfTiles = 1, fixed.tileWidth = 64, fixed.tileHeight = 64,
  fixed.numberOfChannels = 3;
  headered->Write(fixed);
  delete headered;

  PYXOLEPropertySet* custom = nullptr;
  // The literal is split because 'C' is a hex digit: written as "\x05Custom", the escape would
  // absorb the C and give a different first byte.
  if (!Check(sub->CreatePropertySet(kCustomFmtid, "\x05" "Custom", &custom), "custom")) return 1;
  custom->NewSection(kCustomFmtid, &s);
  s->NewProperty(2, VT_I2, &p);
  *p = static_cast<short>(-123);
  s->NewProperty(3, VT_UI2, &p);
  *p = static_cast<unsigned short>(54321);
  s->NewProperty(4, VT_BOOL, &p);
  *p = static_cast<short>(-1);
  s->NewProperty(5, VT_UI1, &p);
  *p = static_cast<unsigned char>(200);
  s->NewProperty(6, VT_BLOB, &p);
  // The first byte is zero, so the explicit length of 3 is what keeps all three bytes; a
  // strlen-based copy would store none.
  static_cast<PYXOLEBlobProperty*>(p)->setContents("\x00\x10\xFF", 3);
  s->NewProperty(7, VT_CLSID, &p);
  static_cast<PYXOLEClsidProperty*>(p)->setContents(kValueClsid);
  s->NewProperty(8, VT_LPWSTR, &p);
  *p = "wide \xC3\xA9";
  s->NewProperty(9, VT_BSTR, &p);
  *p = "bstr";
  s->NewProperty(10, VT_R8, &p);
  *p = 2.5;
  s->NewProperty(11, VT_VECTOR | VT_UI4, &p);
  // The vector must be given its count before elements are indexed; the loop then stores 17, 18
  // and 19.
  static_cast<PYXOLEVectorProperty*>(p)->SetCount(3);
  for (int i = 0; i < 3; ++i) *(*p)[i] = static_cast<ULONG>(17 + i);
  // The entry with id 0 is used as the section's dictionary, and SetName attaches the label
  // "Formats" to property 11, the vector written just above.
  s->NewProperty(0, VT_EMPTY, &p);
  static_cast<PYXOLEDictionary*>(p)->SetName(11, "Formats");
  if (custom->Commit(commitError)) return Check(commitError, "commit custom") ? 1 : 1;
  delete custom;

  PYXOLECompObjStream* compObj = nullptr;
  // As with "Custom", the split keeps the escape from swallowing the following C.
  if (!Check(root->CreateStream("\x01" "CompObj", &compObj, kImageClass, "Test.Program.1", "Test Object"), "compobj"))
    return 1;
  if (compObj->Commit(commitError)) return Check(commitError, "commit compobj") ? 1 : 1;
  delete compObj;
  // The sub-storage is deleted after everything created inside it and before the root is
  // committed.
  delete sub;
  if (!Check(root->Commit(), "commit root")) return 1;
  delete root;
  return 0;
}

int Wrap(std::string out, const char* name, const char* rawFile) {
  std::ifstream in(rawFile, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", rawFile);
    return 1;
  }
  // The extra parentheses around the first iterator stop this from being parsed as a function
  // declaration; the whole file is read as raw bytes.
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  PYXOLEStorage* root = nullptr;
  PYXOLEError* error = nullptr;
  if (!CreateOLEFile(out.data(), &root, &error, 0)) return Check(error, "create") ? 1 : 1;
  PYXOLEStream* stream = nullptr;
  if (!Check(root->CreateStream(name, &stream), "stream")) return 1;
  // An empty RAW file skips the write, so NAME becomes an empty stream; a nonzero result from
  // WriteArray ends the program with 1 and no message.
  if (!bytes.empty() && stream->WriteArray(bytes.data(), static_cast<LONG>(bytes.size()))) return 1;
  delete stream;
  if (!Check(root->Commit(), "commit")) return 1;
  delete root;
  return 0;
}

int Flat(const std::string& out, uint32_t width, uint32_t height) {
  fixture::ImageFile image;
  image.width = width;
  image.height = height;
  uint32_t count = 1;
  // count is the number of halvings needed to bring both sides down to 64 or less, plus one; for
  // 200 x 130 the sides go 200x130, 100x65, 50x33, so count is 3.
  for (uint32_t w = width, h = height; w > 64 || h > 64; w = (w + 1) / 2, h = (h + 1) / 2) ++count;
  image.numRes = 1;  // non-hierarchical: only the full resolution is stored
  image.resolutions.resize(count);
  // Every level except the last is marked absent, so only the full resolution carries data, and it
  // sits at the back of the list.
  for (uint32_t r = 0; r + 1 < count; ++r) image.resolutions[r].present = false;
  fixture::Resolution& full = image.resolutions.back();
  full.width = width;
  full.height = height;
  full.colorWords = {0x30000, 0x30001, 0x30002};
  fixture::Tile tile;
  tile.storedType = 1;
  tile.subtype = 0x00604020;  // channel 0 in the low byte
  // Tiles are 64 pixels square with partial tiles rounded up, so 200 x 130 gives 4 x 3 = 12 copies
  // of the same tile; the size_t{} makes the product be computed without 32-bit overflow.
  full.tiles.assign(size_t{(width + 63) / 64} * ((height + 63) / 64), tile);
  fixture::ViewFile view;
  view.stores[1] = image;
  view.dataObjects[1] = 0;
  // Exit code 0 when writeViewFile succeeds, 1 otherwise.
  return fixture::writeViewFile(out, view) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The argument count is checked before argv[1] is read; a non-numeric W or H makes strtoul
  // return 0.
  if (argc == 5 && std::strcmp(argv[1], "flat") == 0)
    return Flat(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
  if (argc == 3 && std::strcmp(argv[1], "props") == 0) return WriteProps(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "wrap") == 0) return Wrap(argv[2], argv[3], argv[4]);
  // Any other command line prints the usage and exits with 2, the same status fpx uses for usage
  // errors.
  std::fprintf(stderr, "usage: fpx_fixture_writer props OUT | wrap OUT NAME RAW | flat OUT W H\n");
  return 2;
}
