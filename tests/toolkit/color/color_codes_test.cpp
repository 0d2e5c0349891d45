/*
 * Checks PYXDeriveConciseColor, which turns a list of colour codes into a packed concise code plus
 * flag bits and returns 0, or 50 for no codes and 51 for a list it rejects. A parameterised table
 * drives the list form; further tests cover the colour-space record form and the code-to-family
 * grouping. In each success row, the top hex digit of the expected code equals the family that
 * GroupsCodes lists for the row's codes other than 27, and 0 when 27 stands alone.
 */
#include "toolkit/image/color_codes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct DeriveCase {
  std::vector<std::uint32_t> codes;
  int result;
  std::uint32_t concise;
  std::uint32_t flags;
};

class DeriveTest : public ::testing::TestWithParam<DeriveCase> {};

TEST_P(DeriveTest, GivesCodeAndFlags) {
  const DeriveCase& c = GetParam();
  // Both outputs start as garbage. The error rows expect 0 in each, so a failing call must clear
  // them rather than leave them untouched.
  std::uint32_t concise = 0xDEADBEEF, flags = 0xDEADBEEF;
  // The empty list passes a null pointer with count 0, which must give 50 without reading
  // anything.
  const int r = PYXDeriveConciseColor(static_cast<std::uint32_t>(c.codes.size()),
                                      c.codes.empty() ? nullptr : c.codes.data(), concise, flags);
  EXPECT_EQ(r, c.result);
  EXPECT_EQ(concise, c.concise);
  EXPECT_EQ(flags, c.flags);
}

constexpr std::uint32_t kDesc = PYX_CONCISE_FLAG_NOT_ASCENDING;

// The rows give 51 for an unknown code, for an incomplete set, for codes from two families, for 27
// added to a four-code family, for a repeated 27 and for five codes.
INSTANTIATE_TEST_SUITE_P(
    Lists, DeriveTest,
    ::testing::Values(
        DeriveCase{{3, 4, 5}, 0, 0x30000102, 0},
        // blue-green-red, the layout of a packed bitmap
        DeriveCase{{5, 4, 3}, 0, 0x30000102, kDesc},
        DeriveCase{{0, 1, 2}, 0, 0x20000102, 0x6},
        DeriveCase{{2, 1, 0}, 0, 0x20000102, kDesc | 0x3},
        DeriveCase{{3, 4, 5, 27}, 0, 0x30017FFE, 0},
        DeriveCase{{27, 3, 4, 5}, 0, 0x30017FFE, kDesc},
        DeriveCase{{0, 1, 2, 27}, 0, 0x20017FFE, 0x6},
        DeriveCase{{6}, 0, 0x10000000, 0},
        DeriveCase{{6, 27}, 0, 0x10007FFE, 0},
        DeriveCase{{27}, 0, 0x00007FFE, 0},
        DeriveCase{{7, 8, 9}, 0, 0x40000102, 0},
        DeriveCase{{7, 8, 9, 27}, 0, 0x40017FFE, 0},
        DeriveCase{{10, 11, 12}, 0, 0x50000102, 0x6},
        DeriveCase{{10, 11, 12, 27}, 0, 0x50017FFE, 0x6},
        DeriveCase{{13, 14, 15}, 0, 0x70000102, 0},
        DeriveCase{{13, 14, 15, 27}, 0, 0x70017FFE, 0},
        DeriveCase{{16, 17, 18, 19}, 0, 0x60010203, 0},
        DeriveCase{{20, 21, 22}, 0, 0x80000102, 0},
        DeriveCase{{20, 21, 22, 27}, 0, 0x80017FFE, 0},
        DeriveCase{{23, 24, 25}, 0, 0x90000102, 0x6},
        DeriveCase{{23, 24, 25, 27}, 0, 0x90017FFE, 0x6},
        DeriveCase{{26}, 0, 0xA0000000, 0},
        DeriveCase{{26, 27}, 0, 0xA0007FFE, 0},
        // the first candidate in order wins when colours repeat
        DeriveCase{{3, 3, 3}, 0, 0x30000102, 0},
        // errors
        DeriveCase{{}, 50, 0, 0},
        DeriveCase{{28}, 51, 0, 0},
        DeriveCase{{3, 4, 28}, 51, 0, 0},
        DeriveCase{{3, 4}, 51, 0, 0},
        DeriveCase{{0, 1, 5}, 51, 0, 0},
        DeriveCase{{16, 17, 18, 27}, 51, 0, 0},
        DeriveCase{{3, 4, 5, 27, 27}, 51, 0, 0},
        DeriveCase{{27, 27, 27}, 51, 0, 0}),
    // Named by the colour codes: codes_5_4_3.
    [](const ::testing::TestParamInfo<DeriveCase>& info) {
      // Every row has a different code list, so the generated names are unique, as gtest requires.
      // The empty list becomes no_codes.
      std::string name = info.param.codes.empty() ? "no_codes" : "codes";
      for (std::uint32_t c : info.param.codes) {
        name += '_';
        name += std::to_string(c);
      }
      return name;
    });

TEST(ColorSpaceRecord, DerivesFromTheRecordAndRejectsOverlongCounts) {
  // An empty record has every component set to colour 26 and data type 0. It yields 50, the same
  // as an empty code list.
  PYXColorSpace_T space = PYXEmptyColorSpace();
  for (const PYXComponentColor& c : space.components) {
    EXPECT_EQ(c.color, 26u);
    EXPECT_EQ(c.dataType, 0u);
  }
  std::uint32_t concise = 1, flags = 1;
  EXPECT_EQ(PYXDeriveConciseColor(space, concise, flags), 50);

  // Components 5, 4 and 3 give the same result as the {5, 4, 3} row of the table.
  space.componentCount = 3;
  space.components[0].color = 5;
  space.components[1].color = 4;
  space.components[2].color = 3;
  ASSERT_EQ(PYXDeriveConciseColor(space, concise, flags), 0);
  EXPECT_EQ(concise, 0x30000102u);
  EXPECT_EQ(flags, kDesc);

  // The record holds four components; a larger count must not read past it.
  space.componentCount = 9;
  EXPECT_EQ(PYXDeriveConciseColor(space, concise, flags), 51);
}

TEST(ColorFamily, GroupsCodes) {
  // Indexed by colour code. Code 27 and every code past the table belong to no family.
  const std::uint32_t expected[28] = {2, 2, 2, 3, 3, 3, 1, 4, 4, 4, 5, 5, 5, 7,
                                      7, 7, 6, 6, 6, 6, 8, 8, 8, 9, 9, 9, 0xA, PYX_FAMILY_NONE};
  for (std::uint32_t code = 0; code < 28; ++code)
    EXPECT_EQ(PYXColorFamilyOf(code), expected[code]) << "code " << code;
  EXPECT_EQ(PYXColorFamilyOf(28), PYX_FAMILY_NONE);
}

}  // namespace
