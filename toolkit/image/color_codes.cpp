/*
 * Maps single colour codes to families and derives a concise colour code for a component list by
 * elimination. Candidates whose channel count matches the list start alive. Each component then
 * removes every candidate whose allowed mask lacks its code, and the first survivor in table order
 * wins. A flag word built in the same pass marks chroma components and out-of-order codes. The
 * record overload copies at most four codes and delegates to the list overload.
 */
#include "toolkit/image/color_codes.h"

#include <array>
#include <initializer_list>

namespace {

struct ConciseCandidate {
  std::uint32_t channels;
  std::uint32_t code;
  // Bit c set when colour code c belongs to the candidate.
  std::uint32_t allowed;
};

// Every code must be below 32 for the shift to be defined; the table uses only 0 to 27.
constexpr std::uint32_t bits(std::initializer_list<std::uint32_t> codes) {
  std::uint32_t mask = 0;
  for (std::uint32_t c : codes) mask |= 1u << c;
  return mask;
}

constexpr std::uint32_t kOpacityBit = 1u << PYX_COLOR_OPACITY;

// Candidates in the order of preference; the first one that survives wins.
constexpr std::array<ConciseCandidate, 20> kCandidates = {{
    {3, PYX_CONCISE_RGB, bits({3, 4, 5})},
    {4, PYX_CONCISE_RGB_OPACITY, bits({3, 4, 5}) | kOpacityBit},
    {3, PYX_CONCISE_YCC, bits({0, 1, 2})},
    {4, PYX_CONCISE_YCC_OPACITY, bits({0, 1, 2}) | kOpacityBit},
    {1, PYX_CONCISE_MONOCHROME, bits({6})},
    {2, PYX_CONCISE_MONOCHROME_OPACITY, bits({6}) | kOpacityBit},
    {1, PYX_CONCISE_OPACITY, kOpacityBit},
    {3, PYX_CONCISE_FAMILY4, bits({7, 8, 9})},
    {4, PYX_CONCISE_FAMILY4_OPACITY, bits({7, 8, 9}) | kOpacityBit},
    {3, PYX_CONCISE_FAMILY5, bits({10, 11, 12})},
    {4, PYX_CONCISE_FAMILY5_OPACITY, bits({10, 11, 12}) | kOpacityBit},
    {3, PYX_CONCISE_FAMILY7, bits({13, 14, 15})},
    {4, PYX_CONCISE_FAMILY7_OPACITY, bits({13, 14, 15}) | kOpacityBit},
    {4, PYX_CONCISE_FAMILY6, bits({16, 17, 18, 19})},
    {3, PYX_CONCISE_FAMILY8, bits({20, 21, 22})},
    {4, PYX_CONCISE_FAMILY8_OPACITY, bits({20, 21, 22}) | kOpacityBit},
    {3, PYX_CONCISE_FAMILY9, bits({23, 24, 25})},
    {4, PYX_CONCISE_FAMILY9_OPACITY, bits({23, 24, 25}) | kOpacityBit},
    {1, PYX_CONCISE_FAMILY_A, bits({26})},
    {2, PYX_CONCISE_FAMILY_A_OPACITY, bits({26}) | kOpacityBit},
}};

// Components with these codes get their position bit set in the flag word.
constexpr std::uint32_t kChromaCodes = bits({1, 2, 11, 12, 24, 25});

}  // namespace

// Ranges are tested in ascending order, so each test needs only an upper bound: 8 fails the first
// three tests and lands in family 4.
PYXColorFamily PYXColorFamilyOf(std::uint32_t colorCode) {
  if (colorCode <= 2) return PYX_FAMILY_YCC;
  if (colorCode <= 5) return PYX_FAMILY_RGB;
  if (colorCode == 6) return PYX_FAMILY_MONOCHROME;
  if (colorCode <= 9) return PYX_FAMILY_4;
  if (colorCode <= 12) return PYX_FAMILY_5;
  if (colorCode <= 15) return PYX_FAMILY_7;
  if (colorCode <= 19) return PYX_FAMILY_6;
  if (colorCode <= 22) return PYX_FAMILY_8;
  if (colorCode <= 25) return PYX_FAMILY_9;
  if (colorCode == 26) return PYX_FAMILY_A;
  return PYX_FAMILY_NONE;
}

int PYXDeriveConciseColor(std::uint32_t componentCount, const std::uint32_t* colorCodes,
                          std::uint32_t& conciseColor, std::uint32_t& flagWord) {
  conciseColor = 0;
  flagWord = 0;
  if (componentCount == 0 || colorCodes == nullptr) return PYX_COLOR_ERR_NO_COMPONENT;

  // One bit per candidate still standing.
  std::uint32_t alive = 0;
  // Twenty candidates fit in the 32-bit mask. A count of 3, for instance, leaves RGB, YCC and
  // families 4, 5, 7, 8 and 9 alive.
  for (std::size_t i = 0; i < kCandidates.size(); ++i)
    if (kCandidates[i].channels == componentCount) alive |= 1u << i;
  if (alive == 0) return PYX_COLOR_ERR_UNKNOWN;  // no family has that many channels

  std::uint32_t flags = 0;
  for (std::uint32_t i = 0; i < componentCount; ++i) {
    const std::uint32_t code = colorCodes[i];
    // Rejecting codes above 27 also keeps the shifts below in range.
    if (code > PYX_COLOR_LAST) return PYX_COLOR_ERR_UNKNOWN;
    for (std::size_t k = 0; k < kCandidates.size(); ++k)
      if ((kCandidates[k].allowed & (1u << code)) == 0) alive &= ~(1u << k);
    // YCC codes {0,1,2} give flags 0b110 = 6.
    if ((kChromaCodes & (1u << code)) != 0) flags |= 1u << i;
    // Only neighbours are compared, and equal codes do not set the bit.
    if (i > 0 && code < colorCodes[i - 1]) flags |= PYX_CONCISE_FLAG_NOT_ASCENDING;
  }

  for (std::size_t k = 0; k < kCandidates.size(); ++k) {
    if ((alive & (1u << k)) != 0) {
      conciseColor = kCandidates[k].code;
      flagWord = flags;
      return 0;
    }
  }
  return PYX_COLOR_ERR_UNKNOWN;
}

int PYXDeriveConciseColor(const PYXColorSpace_T& space, std::uint32_t& conciseColor,
                          std::uint32_t& flagWord) {
  conciseColor = 0;
  flagWord = 0;
  if (space.componentCount == 0) return PYX_COLOR_ERR_NO_COMPONENT;
  // No family has more than four channels, and the record holds no more.
  if (space.componentCount > 4) return PYX_COLOR_ERR_UNKNOWN;
  // Counts above four were rejected above, so four slots suffice.
  std::uint32_t codes[4];
  for (std::uint32_t i = 0; i < space.componentCount; ++i) codes[i] = space.components[i].color;
  return PYXDeriveConciseColor(space.componentCount, codes, conciseColor, flagWord);
}
