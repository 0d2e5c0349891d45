/*
 * Converts 8-bit pixel components in place between RGB and YCC, or through any 3 x 4 affine matrix
 * a caller supplies. Construction copies the matrix and picks or copies a tone table. buildTables
 * then turns each coefficient into a 350-entry table of coefficient times index in units of 1/32,
 * and buildByteTables folds the tone table into byte-indexed lookups. In pre-shape mode each input
 * byte is shaped before the matrix; in post-shape mode the matrix result, shifted by postBias_,
 * indexes the tone table. colorConvert takes an interleaved path when strides allow, else a
 * per-pixel path; the opacity variants in post-shape mode evaluate the matrix in floating point.
 */
#include "toolkit/image/color_conv.h"
#include "toolkit/storage/out_of_memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Shapes 8-bit RGB inputs before the RGB-to-YCC matrix; index is the input
// value, the largest shaped value is 342.
constexpr std::int32_t kPreShape[PYXColorConv::kPreShapeLength] = {
    0, 1, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
    18, 19, 20, 21, 22, 23, 23, 24, 25, 26, 27, 28, 28, 29, 30, 31,
    32, 32, 33, 34, 35, 36, 36, 37, 38, 39, 40, 40, 41, 42, 43, 43,
    44, 45, 46, 46, 47, 48, 49, 49, 50, 51, 52, 52, 53, 54, 55, 55,
    56, 57, 58, 58, 59, 60, 60, 61, 62, 63, 63, 64, 65, 66, 66, 67,
    68, 68, 69, 70, 71, 71, 72, 73, 73, 74, 75, 75, 76, 77, 78, 78,
    79, 80, 80, 81, 82, 82, 83, 84, 85, 85, 86, 87, 87, 88, 89, 89,
    90, 91, 92, 92, 93, 94, 94, 95, 96, 96, 97, 98, 99, 99, 100, 101,
    101, 102, 103, 104, 104, 105, 106, 107, 107, 108, 109, 110, 110, 111, 112, 113,
    113, 114, 115, 116, 116, 117, 118, 119, 119, 120, 121, 122, 123, 123, 124, 125,
    126, 127, 127, 128, 129, 130, 131, 132, 132, 133, 134, 135, 136, 137, 137, 138,
    139, 140, 141, 142, 143, 144, 144, 145, 146, 147, 148, 149, 150, 151, 152, 153,
    154, 155, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 165, 167, 168, 169,
    170, 171, 172, 173, 174, 175, 177, 178, 179, 180, 182, 183, 184, 185, 187, 188,
    190, 191, 193, 194, 196, 197, 199, 201, 203, 204, 206, 208, 210, 213, 215, 218,
    220, 223, 226, 230, 233, 237, 242, 247, 253, 259, 268, 278, 292, 309, 327, 342,
};

// Maps a YCC-to-RGB matrix result s (-346 to 580) at index s + 346 to 8 bits.
constexpr std::int32_t kPostShape[PYXColorConv::kPostShapeLength] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3,
    4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
    20, 22, 23, 24, 25, 26, 28, 29, 30, 31, 33, 34, 35, 36, 38, 39,
    40, 41, 43, 44, 45, 47, 48, 49, 51, 52, 53, 55, 56, 57, 59, 60,
    61, 63, 64, 65, 67, 68, 70, 71, 72, 74, 75, 76, 78, 79, 81, 82,
    83, 85, 86, 88, 89, 91, 92, 93, 95, 96, 98, 99, 101, 102, 103, 105,
    106, 108, 109, 111, 112, 113, 115, 116, 118, 119, 121, 122, 123, 125, 126, 128,
    129, 130, 132, 133, 134, 136, 137, 138, 140, 141, 142, 144, 145, 146, 148, 149,
    150, 152, 153, 154, 155, 157, 158, 159, 160, 162, 163, 164, 165, 166, 168, 169,
    170, 171, 172, 174, 175, 176, 177, 178, 179, 180, 182, 183, 184, 185, 186, 187,
    188, 189, 190, 191, 192, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204,
    204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 213, 214, 215, 216, 217, 217,
    218, 219, 220, 221, 221, 222, 223, 223, 224, 225, 225, 226, 227, 227, 228, 229,
    229, 230, 231, 231, 232, 233, 233, 234, 234, 235, 235, 236, 236, 236, 237, 237,
    238, 238, 238, 239, 239, 240, 240, 240, 241, 241, 241, 242, 242, 242, 242, 243,
    243, 243, 244, 244, 244, 244, 245, 245, 245, 245, 245, 246, 246, 246, 246, 246,
    247, 247, 247, 247, 247, 247, 248, 248, 248, 248, 248, 248, 249, 249, 249, 249,
    249, 249, 249, 249, 249, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 251,
    251, 251, 251, 251, 251, 251, 251, 251, 251, 251, 251, 251, 251, 252, 252, 252,
    252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 253, 253,
    253, 253, 253, 253, 253, 253, 253, 253, 253, 253, 253, 253, 253, 253, 253, 253,
    254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};

// Each row yields one output as a*R + b*G + c*B + offset on pre-shaped inputs; the chroma rows'
// three coefficients sum to about zero, so any grey input lands at their offsets, 156 and 137.
constexpr float kRgbToYcc[12] = {
    0.22003f,  0.43227f,  0.08386f,  0.0f,
    -0.13476f, -0.26475f, 0.39952f,  156.0f,
    0.38491f,  -0.32237f, -0.06254f, 137.0f,
};

// Rows give R, G, B from the raw Y, C1, C2 bytes; the lowest possible result, -345.99 from the
// third row when all inputs are 0, sits at the bias 346 of the post-shape table.
constexpr float kYccToRgb[12] = {
    1.3584f, 0.0f,     1.8215f,  -249.55f,
    1.3584f, -0.4303f, -0.9271f, 194.14f,
    1.3584f, 2.2179f,  0.0f,     -345.99f,
};

// Used by the type constructor's default case and whenever a caller passes a null matrix.
constexpr float kIdentity[12] = {
    1.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 1.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 1.0f, 0.0f,
};

// One entry per byte value, so the identity tone maps every input to itself.
constexpr std::uint32_t kIdentityLength = 256;

// Rounds half up, as the floor of value + 0.5, so 2.5 gives 3 and -2.5 gives -2.
std::int16_t toFixed(double value) {
  // A caller's matrix may reach beyond 16 bits; saturate rather than wrap.
  const double rounded = std::floor(0.5 + value);
  if (rounded > 32767.0) return 32767;
  if (rounded < -32768.0) return -32768;
  return static_cast<std::int16_t>(rounded);
}

// Saturates a matrix result or tone entry to a byte: -7 gives 0, 300 gives 255.
unsigned char clampByte(std::int32_t v) {
  return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

// Both return the static arrays above, which live for the whole program and are shared by every
// converter built from a type.
const std::int32_t* PYXColorConv::preShapeTable() { return kPreShape; }
const std::int32_t* PYXColorConv::postShapeTable() { return kPostShape; }

// Built-in tone tables are pointed to, not copied; only the identity case allocates ownedTone_,
// and if that fails toneLength_ stays 0 and every convert call returns 7.
PYXColorConv::PYXColorConv(PYX_COCO_TYPE type) {
  switch (type) {
    case PYX_COCO_RGB_TO_YCC:
      std::memcpy(matrix_, kRgbToYcc, sizeof matrix_);
      tone_ = kPreShape;
      toneLength_ = kPreShapeLength;
      preShape_ = 1;
      break;
    case PYX_COCO_YCC_TO_RGB:
      std::memcpy(matrix_, kYccToRgb, sizeof matrix_);
      tone_ = kPostShape;
      toneLength_ = kPostShapeLength;
      preShape_ = 0;
      break;
    default:
      std::memcpy(matrix_, kIdentity, sizeof matrix_);
      makeIdentityTone();
      preShape_ = 0;
      break;
  }
  // Only a table of at least 927 entries is indexed with the 346 offset: YCC to RGB gets 346,
  // while the other two types have 256-entry tables and get 0.
  postBias_ = toneLength_ >= kPostShapeLength ? kPostShapeBias : 0;
  buildTables();
  buildByteTables();
}

// A caller's table is always copied into ownedTone_, so the caller may release it after
// construction; a failed allocation leaves tone_ null and toneLength_ 0.
PYXColorConv::PYXColorConv(const float matrix[12], const std::int32_t* toneTable,
                           std::int32_t toneLength, int preShape) {
  std::memcpy(matrix_, matrix != nullptr ? matrix : kIdentity, sizeof matrix_);
  if (toneLength < 1 || toneTable == nullptr) {
    makeIdentityTone();
  } else {
    ownedTone_.reset(new (pyxNoThrow) std::int32_t[static_cast<std::size_t>(toneLength)]);
    if (ownedTone_) {
      std::memcpy(ownedTone_.get(), toneTable, sizeof(std::int32_t) * static_cast<std::size_t>(toneLength));
      tone_ = ownedTone_.get();
      toneLength_ = static_cast<std::uint32_t>(toneLength);
    }
  }
  // Taken as given: any nonzero value selects pre-shape mode in every later branch.
  preShape_ = preShape;
  // A caller's table of 927 or more entries is treated as the built-in layout and offset by 346; a
  // shorter one is indexed by the matrix result itself.
  postBias_ = toneLength_ >= kPostShapeLength ? kPostShapeBias : 0;
  buildTables();
  buildByteTables();
}

PYXColorConv::~PYXColorConv() = default;

// tone_ and toneLength_ are set only after the allocation succeeds, so a failure leaves the
// converter without a tone table.
void PYXColorConv::makeIdentityTone() {
  ownedTone_.reset(new (pyxNoThrow) std::int32_t[kIdentityLength]);
  if (!ownedTone_) return;
  for (std::uint32_t i = 0; i < kIdentityLength; ++i) ownedTone_[i] = static_cast<std::int32_t>(i);
  tone_ = ownedTone_.get();
  toneLength_ = kIdentityLength;
}

// Nine lookups and integer adds then replace the per-pixel multiplies; converters add 16 and shift
// right by 5 to round back to whole units. Example: a = 1.3584 at index 255 stores floor(0.5 + 32
// * 346.392) = 11085.
void PYXColorConv::buildTables() {
  for (int row = 0; row < 3; ++row) {
    const double a = matrix_[row * 4 + 0];
    const double b = matrix_[row * 4 + 1];
    const double c = matrix_[row * 4 + 2];
    const double offset = matrix_[row * 4 + 3];
    for (int v = 0; v < kFixedTableSize; ++v) {
      tables_[row][0][v] = toFixed(32.0 * a * v);
      tables_[row][1][v] = toFixed(32.0 * b * v);
      // The offset rides on the third table so a pixel costs three lookups.
      tables_[row][2][v] = toFixed(32.0 * (c * v + offset));
    }
  }
}

void PYXColorConv::buildByteTables() {
  // Without a tone table no fast table is made; colorConvert returns 7 before reading either.
  if (toneLength_ == 0) return;
  // preIndex_[v] is exactly the index convertThreePreShape computes for input v, so the
  // interleaved and per-pixel paths produce identical bytes.
  if (preShape_ != 0) {
    preIndex_.reset(new (std::nothrow) std::uint16_t[256]);
    if (!preIndex_) return;
    const std::uint32_t last = toneLength_ - 1;
    for (std::uint32_t v = 0; v < 256; ++v)
      preIndex_[v] = static_cast<std::uint16_t>(fixedIndex(tone_[std::min<std::uint32_t>(v, last)]));
  } else {
    // One clamped byte per tone entry, so the interleaved loop does a plain load where postLookup
    // calls clampByte.
    postBytes_.reset(new (std::nothrow) unsigned char[toneLength_]);
    if (!postBytes_) return;
    for (std::uint32_t i = 0; i < toneLength_; ++i) postBytes_[i] = clampByte(tone_[i]);
  }
}

// S is a compile-time column stride and the table pointers are hoisted; all three components share
// one line stride, and only the three component bytes at each step are written.
template <int S>
void PYXColorConv::convertThreeInterleaved(std::uint32_t width, std::uint32_t height, unsigned char* data0,
                                           unsigned char* data1, unsigned char* data2,
                                           std::uint32_t lineStride) const {
  const std::int16_t* const t00 = tables_[0][0];
  const std::int16_t* const t01 = tables_[0][1];
  const std::int16_t* const t02 = tables_[0][2];
  const std::int16_t* const t10 = tables_[1][0];
  const std::int16_t* const t11 = tables_[1][1];
  const std::int16_t* const t12 = tables_[1][2];
  const std::int16_t* const t20 = tables_[2][0];
  const std::int16_t* const t21 = tables_[2][1];
  const std::int16_t* const t22 = tables_[2][2];
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::size_t line = static_cast<std::size_t>(y) * lineStride;
    unsigned char* p0 = data0 + line;
    unsigned char* p1 = data1 + line;
    unsigned char* p2 = data2 + line;
    if (preShape_ != 0) {
      const std::uint16_t* const index = preIndex_.get();
      for (std::uint32_t x = 0; x < width; ++x, p0 += S, p1 += S, p2 += S) {
        const unsigned x0 = index[*p0], x1 = index[*p1], x2 = index[*p2];
        // Worked example: a shaped value of 342 in every channel gives row-0 terms 2408 + 4731 +
        // 918, and (8057 + 16) >> 5 = 252; rows 1 and 2 give 156 and 137.
        const std::int32_t v0 = (t00[x0] + t01[x1] + t02[x2] + 16) >> 5;
        const std::int32_t v1 = (t10[x0] + t11[x1] + t12[x2] + 16) >> 5;
        const std::int32_t v2 = (t20[x0] + t21[x1] + t22[x2] + 16) >> 5;
        *p0 = clampByte(v0);
        *p1 = clampByte(v1);
        *p2 = clampByte(v2);
      }
    } else {
      const unsigned char* const bytes = postBytes_.get();
      // last bounds the biased result to the table as postLookup does: a result of -400 plus bias
      // 346 is -54 and reads entry 0.
      const std::int32_t bias = postBias_, last = static_cast<std::int32_t>(toneLength_) - 1;
      for (std::uint32_t x = 0; x < width; ++x, p0 += S, p1 += S, p2 += S) {
        const unsigned x0 = *p0, x1 = *p1, x2 = *p2;
        const std::int32_t s0 = ((t00[x0] + t01[x1] + t02[x2] + 16) >> 5) + bias;
        const std::int32_t s1 = ((t10[x0] + t11[x1] + t12[x2] + 16) >> 5) + bias;
        const std::int32_t s2 = ((t20[x0] + t21[x1] + t22[x2] + 16) >> 5) + bias;
        *p0 = bytes[std::clamp(s0, 0, last)];
        *p1 = bytes[std::clamp(s1, 0, last)];
        *p2 = bytes[std::clamp(s2, 0, last)];
      }
    }
  }
}

// Keeps a shaped value inside 0-349 so it can index the fixed tables.
int PYXColorConv::fixedIndex(std::int32_t toneValue) const {
  // Built-in tables never leave 0-349; a caller's table might.
  return toneValue < 0 ? 0 : (toneValue >= kFixedTableSize ? kFixedTableSize - 1 : toneValue);
}

// The bias is added in 64 bits so a result near the int32 limits cannot overflow; for YCC to RGB,
// result 0 reads entry 346.
unsigned char PYXColorConv::postLookup(std::int32_t s) const {
  std::int64_t index = static_cast<std::int64_t>(s) + postBias_;
  if (index < 0) index = 0;
  if (index >= static_cast<std::int64_t>(toneLength_)) index = static_cast<std::int64_t>(toneLength_) - 1;
  return clampByte(tone_[index]);
}

void PYXColorConv::convertThreePreShape(unsigned in0, unsigned in1, unsigned in2,
                                        unsigned char out[3]) const {
  // Callers test toneLength_ first, so last is at least 0; inputs past the table reuse its final
  // entry, e.g. a 128-entry table maps 128-255 to entry 127.
  const std::uint32_t last = toneLength_ - 1;
  const int x0 = fixedIndex(tone_[std::min<std::uint32_t>(in0, last)]);
  const int x1 = fixedIndex(tone_[std::min<std::uint32_t>(in1, last)]);
  const int x2 = fixedIndex(tone_[std::min<std::uint32_t>(in2, last)]);
  for (int k = 0; k < 3; ++k) {
    const std::int32_t v = (tables_[k][0][x0] + tables_[k][1][x1] + tables_[k][2][x2] + 16) >> 5;
    out[k] = clampByte(v);
  }
}

void PYXColorConv::convertThreePostShape(unsigned in0, unsigned in1, unsigned in2,
                                         unsigned char out[3]) const {
  // Inputs are 8-bit, always inside the 350-entry tables. A zero coefficient
  // has an all-zero table, so summing all three terms is exact.
  for (int k = 0; k < 3; ++k) {
    const std::int32_t s = (tables_[k][0][in0] + tables_[k][1][in1] + tables_[k][2][in2] + 16) >> 5;
    out[k] = postLookup(s);
  }
}

void PYXColorConv::convertFourPostShape(unsigned in0, unsigned in1, unsigned in2,
                                        unsigned opacity, unsigned char out[3]) const {
  // Premultiplied pixels: the offsets scale with the opacity.
  const float alpha = static_cast<float>(opacity) * 0.003921569f;
  for (int k = 0; k < 3; ++k) {
    // Evaluated in double from matrix_ on the raw inputs rather than through tables_, because the
    // offset term now varies per pixel.
    const double value = static_cast<double>(matrix_[k * 4 + 0]) * in0 +
                         static_cast<double>(matrix_[k * 4 + 1]) * in1 +
                         static_cast<double>(matrix_[k * 4 + 2]) * in2 +
                         static_cast<double>(matrix_[k * 4 + 3]) * static_cast<double>(alpha);
    // Default rounding mode: nearest, ties to even.
    const double rounded = std::nearbyint(value);
    // Bounding to one million before the cast keeps the int32 conversion defined for any caller's
    // matrix; postLookup then clamps to the table.
    const std::int32_t s = rounded > 1e6 ? 1000000 : (rounded < -1e6 ? -1000000 : static_cast<std::int32_t>(rounded));
    out[k] = postLookup(s);
  }
}

int PYXColorConv::colorConvert(std::uint32_t width, std::uint32_t height,
                               unsigned char* data0, std::uint32_t columnStride0, std::uint32_t lineStride0,
                               unsigned char* data1, std::uint32_t columnStride1, std::uint32_t lineStride1,
                               unsigned char* data2, std::uint32_t columnStride2,
                               std::uint32_t lineStride2) const {
  // Nothing is read or written when the tone table is missing.
  if (toneLength_ == 0) return 7;
  // Interleaved pixels, the usual case, without run-time strides.
  const bool tables = preShape_ != 0 ? preIndex_ != nullptr : postBytes_ != nullptr;
  if (tables && columnStride0 == columnStride1 && columnStride1 == columnStride2 && lineStride0 == lineStride1 &&
      lineStride1 == lineStride2) {
    // Only column strides 3 and 4 are instantiated; any other stride, or unequal strides, falls
    // through to the general loop.
    if (columnStride0 == 3) {
      convertThreeInterleaved<3>(width, height, data0, data1, data2, lineStride0);
      return 0;
    }
    if (columnStride0 == 4) {
      convertThreeInterleaved<4>(width, height, data0, data1, data2, lineStride0);
      return 0;
    }
  }
  unsigned char out[3];
  // General path: each component has its own strides, and each pixel's three bytes are read before
  // any is written.
  for (std::uint32_t y = 0; y < height; ++y) {
    unsigned char* p0 = data0 + static_cast<std::size_t>(y) * lineStride0;
    unsigned char* p1 = data1 + static_cast<std::size_t>(y) * lineStride1;
    unsigned char* p2 = data2 + static_cast<std::size_t>(y) * lineStride2;
    if (preShape_ != 0) {
      for (std::uint32_t x = 0; x < width; ++x) {
        convertThreePreShape(*p0, *p1, *p2, out);
        *p0 = out[0]; *p1 = out[1]; *p2 = out[2];
        p0 += columnStride0; p1 += columnStride1; p2 += columnStride2;
      }
    } else {
      for (std::uint32_t x = 0; x < width; ++x) {
        convertThreePostShape(*p0, *p1, *p2, out);
        *p0 = out[0]; *p1 = out[1]; *p2 = out[2];
        p0 += columnStride0; p1 += columnStride1; p2 += columnStride2;
      }
    }
  }
  return 0;
}

int PYXColorConv::colorConvert4Chan(std::uint32_t width, std::uint32_t height,
                                    unsigned char* data0, std::uint32_t columnStride0, std::uint32_t lineStride0,
                                    unsigned char* data1, std::uint32_t columnStride1, std::uint32_t lineStride1,
                                    unsigned char* data2, std::uint32_t columnStride2, std::uint32_t lineStride2,
                                    unsigned char* data3, std::uint32_t columnStride3,
                                    std::uint32_t lineStride3) const {
  // In pre-shape mode the opacity component is never read, so this is the plain three-component
  // conversion.
  if (preShape_ != 0)  // opacity plays no part in RGB to YCC
    return colorConvert(width, height, data0, columnStride0, lineStride0, data1, columnStride1,
                        lineStride1, data2, columnStride2, lineStride2);
  if (toneLength_ == 0) return 7;
  unsigned char out[3];
  for (std::uint32_t y = 0; y < height; ++y) {
    unsigned char* p0 = data0 + static_cast<std::size_t>(y) * lineStride0;
    unsigned char* p1 = data1 + static_cast<std::size_t>(y) * lineStride1;
    unsigned char* p2 = data2 + static_cast<std::size_t>(y) * lineStride2;
    const unsigned char* p3 = data3 + static_cast<std::size_t>(y) * lineStride3;
    // Opacity is only read; p3 advances with its own column stride alongside the colour pointers.
    for (std::uint32_t x = 0; x < width; ++x) {
      convertFourPostShape(*p0, *p1, *p2, *p3, out);
      *p0 = out[0]; *p1 = out[1]; *p2 = out[2];
      p0 += columnStride0; p1 += columnStride1; p2 += columnStride2; p3 += columnStride3;
    }
  }
  return 0;
}

int PYXColorConv::colorConvert4ChanTo3Chan(
    std::uint32_t width, std::uint32_t height,
    const unsigned char* in0, std::uint32_t inColumnStride0, std::uint32_t inLineStride0,
    const unsigned char* in1, std::uint32_t inColumnStride1, std::uint32_t inLineStride1,
    const unsigned char* in2, std::uint32_t inColumnStride2, std::uint32_t inLineStride2,
    const unsigned char* in3, std::uint32_t inColumnStride3, std::uint32_t inLineStride3,
    unsigned char* out0, std::uint32_t outColumnStride0, std::uint32_t outLineStride0,
    unsigned char* out1, std::uint32_t outColumnStride1, std::uint32_t outLineStride1,
    unsigned char* out2, std::uint32_t outColumnStride2, std::uint32_t outLineStride2) const {
  // Inputs are const and outputs are separate buffers, so there is no in-place fast path; the mode
  // is tested for every pixel.
  if (toneLength_ == 0) return 7;
  unsigned char out[3];
  for (std::uint32_t y = 0; y < height; ++y) {
    const unsigned char* p0 = in0 + static_cast<std::size_t>(y) * inLineStride0;
    const unsigned char* p1 = in1 + static_cast<std::size_t>(y) * inLineStride1;
    const unsigned char* p2 = in2 + static_cast<std::size_t>(y) * inLineStride2;
    const unsigned char* p3 = in3 + static_cast<std::size_t>(y) * inLineStride3;
    unsigned char* q0 = out0 + static_cast<std::size_t>(y) * outLineStride0;
    unsigned char* q1 = out1 + static_cast<std::size_t>(y) * outLineStride1;
    unsigned char* q2 = out2 + static_cast<std::size_t>(y) * outLineStride2;
    for (std::uint32_t x = 0; x < width; ++x) {
      // Pre-shape ignores opacity, yet p3 still advances below so it stays in step with the other
      // inputs.
      if (preShape_ != 0)
        convertThreePreShape(*p0, *p1, *p2, out);
      else
        convertFourPostShape(*p0, *p1, *p2, *p3, out);
      *q0 = out[0]; *q1 = out[1]; *q2 = out[2];
      p0 += inColumnStride0; p1 += inColumnStride1; p2 += inColumnStride2; p3 += inColumnStride3;
      q0 += outColumnStride0; q1 += outColumnStride1; q2 += outColumnStride2;
    }
  }
  return 0;
}
