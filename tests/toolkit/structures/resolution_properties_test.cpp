// Reading a level's properties from an Image Contents section that is
// missing or mistyping one of them.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "structures_support.h"
#include "toolkit/storage/property.h"
#include "toolkit/storage/property_set.h"
#include "toolkit/storage/resolutionary.h"

namespace {

// The same GUID serves as both the set's class id and its single section's format id.
constexpr GUID kContentsId = {0x56616000, 0xC154, 0x11CE, {0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B}};
// Per the expected messages, kBase through kBase + 4 hold width, height, colour, numerical format
// and decimation method.
constexpr ULONG kBase = 0x02010000;  // resolution 1

using Edit = std::function<void(PYXOLEPropSection*)>;

struct PropertyCase {
  const char* name;
  Edit edit;
  LONG code;
  const char* message;
};

// Removes any existing property with the id, then creates it afresh with the given type, so the
// type changes but the id stays the same; set then fills the value.
void replace(PYXOLEPropSection* s, ULONG id, ULONG type, const std::function<void(PYXOLEProperty*)>& set) {
  s->DestroyProperty(id);
  PYXOLEProperty* p = nullptr;
  ASSERT_EQ(s->NewProperty(id, type, &p), 1);
  set(p);
}

void colourBlob(PYXOLEPropSection* s, std::vector<unsigned char> bytes) {
  // The lambda captures bytes by reference; the copy passed to colourBlob stays alive for the
  // whole call.
  replace(s, kBase + 2, VT_BLOB, [&](PYXOLEProperty* p) {
    dynamic_cast<PYXOLEBlobProperty*>(p)->setContents(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<LONG>(bytes.size()));
  });
}

std::vector<unsigned char> words(std::vector<unsigned long> v) {
  std::vector<unsigned char> out;
  // Each value becomes one 32-bit word, in order, through put32.
  for (unsigned long x : v) put32(out, x);
  return out;
}

class ResolutionProperties : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(ResolutionProperties, ReportsTheFirstProblem) {
  const PropertyCase& c = GetParam();
  // 256 KiB holds a compound file with the one property set.
  std::vector<char> buffer(1 << 18);
  PYXOLEStorage* root = nullptr;
  PYXOLEError* error = nullptr;
  ASSERT_EQ(CreateOLEMemoryFile(buffer.data(), static_cast<ULONG>(buffer.size()), &root, &error), 1);
  PYXOLEPropertySet* set = nullptr;
  ErrorHolder e(root->CreatePropertySet(kContentsId, "\005Image Contents", &set));
  ASSERT_EQ(e, nullptr);
  PYXOLEPropSection* section = nullptr;
  ASSERT_EQ(set->NewSection(kContentsId, &section), 1);
  {
    PYXColorSpace_T cs = PYXEmptyColorSpace();
    cs.componentCount = 4;
    cs.components[0].color = 3;
    cs.components[1].color = 4;
    cs.components[2].color = 5;
    cs.components[3].color = 27;
    // The 33 and 17 given here come back as width and height in the cases that expect success.
    PYXResolutionary writer(1, 33, 17, 64, 64, cs, nullptr, root, error);
    ASSERT_EQ(error, nullptr);
    e.reset(writer.contributeToImageContentsPSet(section));
    ASSERT_EQ(e, nullptr);
    // Written once: a second contribution leaves the section alone.
    const ULONG before = section->NbProps();
    e.reset(writer.contributeToImageContentsPSet(section));
    ASSERT_EQ(e, nullptr);
    EXPECT_EQ(section->NbProps(), before);
  }
  // The edit runs after the writer has filled the section, so it changes exactly the properties
  // the reader then sees.
  if (c.edit) c.edit(section);

  ULONG width = 0, height = 0;
  PYXColorSpace_T cs{};
  PYXResolutionary reader(1, root, section, width, height, &cs, error);
  // The reader reports only through error; ErrorHolder takes ownership so the error is freed.
  e.reset(error);
  // A code of 0 marks a case that must read successfully, with the values the writer put in.
  if (c.code == 0) {
    ASSERT_EQ(e, nullptr) << messageOf(e.get());
    EXPECT_EQ(width, 33u);
    EXPECT_EQ(height, 17u);
    EXPECT_EQ(cs.componentCount, 4);
    EXPECT_EQ(cs.components[3].color, 27u);
  } else {
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Code(), c.code);
    // Each stored message ends with a newline that the case text leaves out.
    EXPECT_EQ(std::string(e->Message()), std::string(c.message) + "\n");
  }
  delete set;
  delete root;
}

// The result is ignored; the cases only need the property to be gone.
void destroy(PYXOLEPropSection* s, ULONG id) { s->DestroyProperty(id); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolutionProperties,
    ::testing::Values(
        PropertyCase{"intact", nullptr, 0, ""},
        PropertyCase{"no_width", [](PYXOLEPropSection* s) { destroy(s, kBase); }, 34,
                     "Failed to get PYX_SUBIWIDTH property in  PYXResolutionary::PYXResolutionary."},
        PropertyCase{"width_type",
                     [](PYXOLEPropSection* s) { replace(s, kBase, VT_I4, [](PYXOLEProperty* p) { *p = LONG{33}; }); },
                     35, " PYX_SUBIWIDTH property is wrong VT_TYPE in  PYXResolutionary::PYXResolutionary."},
        PropertyCase{"no_height", [](PYXOLEPropSection* s) { destroy(s, kBase + 1); }, 36,
                     "Failed to get PYX_SUBIHEIGHT property in  PYXResolutionary::PYXResolutionary."},
        PropertyCase{"height_type",
                     [](PYXOLEPropSection* s) { replace(s, kBase + 1, VT_UI2, [](PYXOLEProperty*) {}); }, 37,
                     " PYX_SUBIHEIGHT property is wrong VT_TYPE in  PYXResolutionary::PYXResolutionary."},
        PropertyCase{"no_colour", [](PYXOLEPropSection* s) { destroy(s, kBase + 2); }, 19,
                     "Failed to get PYX_SUBICOLOR property in  PYXResolutionary::readColorSpaceProperty."},
        PropertyCase{"colour_type",
                     [](PYXOLEPropSection* s) { replace(s, kBase + 2, VT_UI4, [](PYXOLEProperty*) {}); }, 19,
                     " PYX_SUBICOLOR property is wrong VT_TYPE in  PYXResolutionary::readColorSpaceProperty."},
        PropertyCase{"colour_tiny", [](PYXOLEPropSection* s) { colourBlob(s, words({1})); }, 19,
                     " PYX_SUBICOLOR property is much too small in  PYXResolutionary::readColorSpaceProperty."},
        PropertyCase{"two_subimages", [](PYXOLEPropSection* s) { colourBlob(s, words({2, 1, 0x30000})); }, 19,
                     " PYX_SUBICOLOR property has wrong number of subImages in "
                     "PYXResolutionary::readColorSpaceProperty."},
        PropertyCase{"colour_short", [](PYXOLEPropSection* s) { colourBlob(s, words({1, 4, 0x38000, 0x38001})); },
                     19, " PYX_SUBICOLOR property is wrong size in  PYXResolutionary::readColorSpaceProperty."},
        PropertyCase{"huge_channel_count", [](PYXOLEPropSection* s) { colourBlob(s, words({1, 0x40000000, 1})); },
                     19, " PYX_SUBICOLOR property is wrong size in  PYXResolutionary::readColorSpaceProperty."},
        PropertyCase{"five_channels",
                     [](PYXOLEPropSection* s) { colourBlob(s, words({1, 5, 0x30000, 0x30001, 0x30002, 0x7FFE, 0x7FFE})); },
                     19,
                     " PYX_SUBICOLOR property has wrong number of channels in  "
                     "PYXResolutionary::readColorSpaceProperty."},
        PropertyCase{"no_format", [](PYXOLEPropSection* s) { destroy(s, kBase + 3); }, 19,
                     "Failed to get PYX_SUBINUMERICALFORMAT property in  "
                     "PYXResolutionary::readNumericalFormatProperty."},
        PropertyCase{"format_type",
                     [](PYXOLEPropSection* s) { replace(s, kBase + 3, VT_VECTOR | VT_UI2, [](PYXOLEProperty*) {}); },
                     19,
                     " PYX_SUBINUMERICALFORMAT property is wrong VT_TYPE in  "
                     "PYXResolutionary::readNumericalFormatProperty."},
        PropertyCase{"format_count",
                     [](PYXOLEPropSection* s) {
                       // The section was written with four channels, so a three-element format
                       // vector fails with "wrong number of channels".
                       replace(s, kBase + 3, VT_VECTOR | VT_UI4, [](PYXOLEProperty* p) {
                         dynamic_cast<PYXOLEVectorProperty*>(p)->SetCount(3);
                         // All three elements are set to the same sample value, so the reader
                         // reports the channel count, not a bad value.
                         for (int i = 0; i < 3; ++i) *(*p)[i] = ULONG{17};
                       });
                     },
                     19,
                     " PYX_SUBINUMERICALFORMAT property has wrong number of channels in  "
                     "PYXResolutionary::readNumericalFormatProperty."},
        PropertyCase{"format_sample",
                     [](PYXOLEPropSection* s) {
                       PYXOLEProperty* p = nullptr;
                       // Changes element 2 of the format vector the writer left in the section;
                       // the reader rejects it with the numerical-type message.
                       s->GetProperty(kBase + 3, &p);
                       *(*p)[2] = ULONG{18};
                     },
                     19,
                     " PYX_SUBINUMERICALFORMAT has wrong numerical type in  "
                     "PYXResolutionary::readNumericalFormatProperty."},
        PropertyCase{"premultiplied",
                     [](PYXOLEPropSection* s) { colourBlob(s, words({1, 4, 0x38000, 0x30001, 0x38002, 0x37FFE})); }, 1,
                     "Color components don't all have premultiplied opacity in  PYXResolutionary::PYXResolutionary."},
        PropertyCase{"uncalibrated",
                     [](PYXOLEPropSection* s) {
                       // Only the first component word has its top bit set; the reader rejects
                       // this mix with the Uncalibrated-flag message.
                       colourBlob(s, words({1, 4, 0x80038000, 0x38001, 0x38002, 0x37FFE}));
                     },
                     1, "Color components don't all have Uncalibrated flag in  PYXResolutionary::PYXResolutionary."},
        PropertyCase{"unknown_word",
                     [](PYXOLEPropSection* s) { colourBlob(s, words({1, 4, 0x38000, 0xB8001, 0x38002, 0x37FFE})); },
                     1, "Unrecognized color component from file in  PYXResolutionary::PYXResolutionary."},
        PropertyCase{"no_decimation", [](PYXOLEPropSection* s) { destroy(s, kBase + 4); }, 38,
                     "Failed to get PYX_DECIMATION_METHOD property in  PYXResolutionary::PYXResolutionary."},
        PropertyCase{"decimation_any_type",
                     [](PYXOLEPropSection* s) { replace(s, kBase + 4, VT_UI2, [](PYXOLEProperty* p) { *p = (unsigned short)2; }); },
                     0, ""}),
    [](const ::testing::TestParamInfo<PropertyCase>& info) { return std::string(info.param.name); });

TEST(ResolutionPropertiesRead, UncalibratedSpaceComesBack) {
  std::vector<char> buffer(1 << 18);
  PYXOLEStorage* root = nullptr;
  PYXOLEError* error = nullptr;
  ASSERT_EQ(CreateOLEMemoryFile(buffer.data(), static_cast<ULONG>(buffer.size()), &root, &error), 1);
  PYXOLEPropertySet* set = nullptr;
  ErrorHolder e(root->CreatePropertySet(kContentsId, "\005Image Contents", &set));
  PYXOLEPropSection* section = nullptr;
  ASSERT_EQ(set->NewSection(kContentsId, &section), 1);
  PYXColorSpace_T cs = PYXEmptyColorSpace();
  // Three components with the uncalibrated flag set; the flag and the components must come back
  // unchanged.
  cs.uncalibrated = 1;
  cs.componentCount = 3;
  cs.components[0].color = 23;
  cs.components[1].color = 24;
  cs.components[2].color = 25;
  {
    // Resolution 0 here, where the parameterized cases use resolution 1.
    PYXResolutionary writer(0, 8, 8, 64, 64, cs, nullptr, root, error);
    ASSERT_EQ(error, nullptr);
    e.reset(writer.contributeToImageContentsPSet(section));
    ASSERT_EQ(e, nullptr);
  }
  ULONG w = 0, h = 0;
  PYXColorSpace_T back{};
  PYXResolutionary reader(0, root, section, w, h, &back, error);
  // messageOf is only evaluated if the assertion fails, and then it shows the error text.
  ASSERT_EQ(error, nullptr) << messageOf(error);
  EXPECT_EQ(back.uncalibrated, 1);
  EXPECT_EQ(back.componentCount, 3);
  EXPECT_EQ(back.components[1].color, 24u);
  EXPECT_EQ(back.components[2].color, 25u);
  delete set;
  delete root;
}

}  // namespace
