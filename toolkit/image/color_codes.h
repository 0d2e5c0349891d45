// Component colour codes, colour-space records and the concise colour code
// that summarises a component list for comparisons and conversion choice.
#pragma once

#include <cstdint>

// One channel of a colour space: its colour code (0-27) and data type.
struct PYXComponentColor {
  std::uint32_t color;
  std::uint32_t dataType;
};

// Colour space of an image or a caller's layout. Pairs beyond the component
// count hold PYX_COLOR_FAMILY_A (26) with data type 0.
struct PYXColorSpace_T {
  std::uint8_t uncalibrated;
  std::uint16_t componentCount;
  PYXComponentColor components[4];
};

// Component colour codes.
enum PYXComponentColorCode : std::uint32_t {
  PYX_COLOR_LUMINANCE = 0,  // YCC
  PYX_COLOR_CHROMA1 = 1,
  PYX_COLOR_CHROMA2 = 2,
  PYX_COLOR_RED = 3,  // RGB
  PYX_COLOR_GREEN = 4,
  PYX_COLOR_BLUE = 5,
  PYX_COLOR_MONOCHROME = 6,
  PYX_COLOR_FAMILY4_0 = 7,
  PYX_COLOR_FAMILY4_1 = 8,
  PYX_COLOR_FAMILY4_2 = 9,
  PYX_COLOR_FAMILY5_0 = 10,
  PYX_COLOR_FAMILY5_1 = 11,
  PYX_COLOR_FAMILY5_2 = 12,
  PYX_COLOR_FAMILY7_0 = 13,
  PYX_COLOR_FAMILY7_1 = 14,
  PYX_COLOR_FAMILY7_2 = 15,
  PYX_COLOR_FAMILY6_0 = 16,
  PYX_COLOR_FAMILY6_1 = 17,
  PYX_COLOR_FAMILY6_2 = 18,
  PYX_COLOR_FAMILY6_3 = 19,
  PYX_COLOR_FAMILY8_0 = 20,  // read like red, green, blue
  PYX_COLOR_FAMILY8_1 = 21,
  PYX_COLOR_FAMILY8_2 = 22,
  PYX_COLOR_FAMILY9_0 = 23,
  PYX_COLOR_FAMILY9_1 = 24,
  PYX_COLOR_FAMILY9_2 = 25,
  PYX_COLOR_FAMILY_A = 26,  // also the colour of an unused record slot
  PYX_COLOR_OPACITY = 27,
  PYX_COLOR_LAST = 27
};

// Colour families: the value is the family code found in the upper four bits
// of a concise colour code.
enum PYXColorFamily : std::uint32_t {
  PYX_FAMILY_OPACITY_ONLY = 0x0,
  PYX_FAMILY_MONOCHROME = 0x1,
  PYX_FAMILY_YCC = 0x2,
  PYX_FAMILY_RGB = 0x3,
  PYX_FAMILY_4 = 0x4,
  PYX_FAMILY_5 = 0x5,
  PYX_FAMILY_6 = 0x6,
  PYX_FAMILY_7 = 0x7,
  PYX_FAMILY_8 = 0x8,
  PYX_FAMILY_9 = 0x9,
  PYX_FAMILY_A = 0xA,
  PYX_FAMILY_NONE = 0xFFFFFFFFu
};

// Family of one colour code; opacity (27) and codes above 27 have none.
PYXColorFamily PYXColorFamilyOf(std::uint32_t colorCode);

// Concise colour codes.
inline constexpr std::uint32_t PYX_CONCISE_RGB = 0x30000102;
inline constexpr std::uint32_t PYX_CONCISE_RGB_OPACITY = 0x30017FFE;
inline constexpr std::uint32_t PYX_CONCISE_YCC = 0x20000102;
inline constexpr std::uint32_t PYX_CONCISE_YCC_OPACITY = 0x20017FFE;
inline constexpr std::uint32_t PYX_CONCISE_MONOCHROME = 0x10000000;
inline constexpr std::uint32_t PYX_CONCISE_MONOCHROME_OPACITY = 0x10007FFE;
inline constexpr std::uint32_t PYX_CONCISE_OPACITY = 0x00007FFE;
inline constexpr std::uint32_t PYX_CONCISE_FAMILY4 = 0x40000102;
inline constexpr std::uint32_t PYX_CONCISE_FAMILY4_OPACITY = 0x40017FFE;
inline constexpr std::uint32_t PYX_CONCISE_FAMILY5 = 0x50000102;
inline constexpr std::uint32_t PYX_CONCISE_FAMILY5_OPACITY = 0x50017FFE;
inline constexpr std::uint32_t PYX_CONCISE_FAMILY7 = 0x70000102;
inline constexpr std::uint32_t PYX_CONCISE_FAMILY7_OPACITY = 0x70017FFE;
inline constexpr std::uint32_t PYX_CONCISE_FAMILY6 = 0x60010203;
inline constexpr std::uint32_t PYX_CONCISE_FAMILY8 = 0x80000102;
inline constexpr std::uint32_t PYX_CONCISE_FAMILY8_OPACITY = 0x80017FFE;
inline constexpr std::uint32_t PYX_CONCISE_FAMILY9 = 0x90000102;
inline constexpr std::uint32_t PYX_CONCISE_FAMILY9_OPACITY = 0x90017FFE;
inline constexpr std::uint32_t PYX_CONCISE_FAMILY_A = 0xA0000000;
inline constexpr std::uint32_t PYX_CONCISE_FAMILY_A_OPACITY = 0xA0007FFE;

// Flag word produced with a concise colour code: bit i marks component i as a
// chroma channel, bit 31 marks codes that are not in ascending order.
inline constexpr std::uint32_t PYX_CONCISE_FLAG_NOT_ASCENDING = 0x80000000u;

// Result codes of the derivation.
inline constexpr int PYX_COLOR_ERR_NO_COMPONENT = 50;
inline constexpr int PYX_COLOR_ERR_UNKNOWN = 51;

// Derives the concise colour code and flag word of a component list.
// Returns 0, 50 (no component) or 51 (a code above 27, or no family fits).
// On failure both outputs are 0.
int PYXDeriveConciseColor(std::uint32_t componentCount, const std::uint32_t* colorCodes,
                          std::uint32_t& conciseColor, std::uint32_t& flagWord);

// The same for a colour-space record (at most its four components are read).
int PYXDeriveConciseColor(const PYXColorSpace_T& space, std::uint32_t& conciseColor,
                          std::uint32_t& flagWord);

// A colour-space record with no component: every slot colour 26, data type 0.
// Inline, so the container layer can use the record without the image engine.
inline PYXColorSpace_T PYXEmptyColorSpace() {
  PYXColorSpace_T space{};
  for (PYXComponentColor& c : space.components) c = {PYX_COLOR_FAMILY_A, 0};
  return space;
}
