// In-place conversion of pixels between RGB and the YCC space of FlashPix
// images: a 3 x 4 affine matrix evaluated through fixed-point tables, with a
// tone table shaping either the inputs (RGB to YCC) or the outputs (YCC to RGB).
#pragma once

#include <cstdint>
#include <memory>

enum PYX_COCO_TYPE : int {
  PYX_COCO_IDENTITY = 0,
  PYX_COCO_RGB_TO_YCC = 1,
  PYX_COCO_YCC_TO_RGB = 2
};

class PYXColorConv {
 public:
  // Number of entries of each fixed-point table: covers every shaped input.
  static constexpr int kFixedTableSize = 350;
  // Length of the built-in tone tables.
  static constexpr std::uint32_t kPreShapeLength = 256;
  static constexpr std::uint32_t kPostShapeLength = 927;
  // Index of matrix result 0 in the post-shape table.
  static constexpr std::int32_t kPostShapeBias = 346;

  // Type 1: RGB to YCC, type 2: YCC to RGB, anything else: identity.
  explicit PYXColorConv(PYX_COCO_TYPE type);
  // A caller's matrix (12 floats, row by row: a, b, c, offset), tone table and
  // mode (1 pre-shape, 0 post-shape). A length below 1 gives an identity table
  // of 256 entries; otherwise the table is copied.
  PYXColorConv(const float matrix[12], const std::int32_t* toneTable, std::int32_t toneLength,
               int preShape);
  ~PYXColorConv();

  PYXColorConv(const PYXColorConv&) = delete;
  PYXColorConv& operator=(const PYXColorConv&) = delete;

  // Converts width x height pixels in place. Each component is a data pointer,
  // a column stride and a line stride in bytes; component k receives output
  // row k of the matrix. Returns 0 (7 if the converter could not allocate
  // its tone table).
  int colorConvert(std::uint32_t width, std::uint32_t height,
                   unsigned char* data0, std::uint32_t columnStride0, std::uint32_t lineStride0,
                   unsigned char* data1, std::uint32_t columnStride1, std::uint32_t lineStride1,
                   unsigned char* data2, std::uint32_t columnStride2, std::uint32_t lineStride2) const;

  // The same with an opacity component, which is read (post-shape mode scales
  // the matrix offsets by it) and never written.
  int colorConvert4Chan(std::uint32_t width, std::uint32_t height,
                        unsigned char* data0, std::uint32_t columnStride0, std::uint32_t lineStride0,
                        unsigned char* data1, std::uint32_t columnStride1, std::uint32_t lineStride1,
                        unsigned char* data2, std::uint32_t columnStride2, std::uint32_t lineStride2,
                        unsigned char* data3, std::uint32_t columnStride3,
                        std::uint32_t lineStride3) const;

  // Four input components (three colours and opacity) converted into three
  // separate output components; the inputs are not changed.
  int colorConvert4ChanTo3Chan(
      std::uint32_t width, std::uint32_t height,
      const unsigned char* in0, std::uint32_t inColumnStride0, std::uint32_t inLineStride0,
      const unsigned char* in1, std::uint32_t inColumnStride1, std::uint32_t inLineStride1,
      const unsigned char* in2, std::uint32_t inColumnStride2, std::uint32_t inLineStride2,
      const unsigned char* in3, std::uint32_t inColumnStride3, std::uint32_t inLineStride3,
      unsigned char* out0, std::uint32_t outColumnStride0, std::uint32_t outLineStride0,
      unsigned char* out1, std::uint32_t outColumnStride1, std::uint32_t outLineStride1,
      unsigned char* out2, std::uint32_t outColumnStride2, std::uint32_t outLineStride2) const;

  bool isPreShape() const { return preShape_ != 0; }
  const float* matrix() const { return matrix_; }
  const std::int32_t* toneTable() const { return tone_; }
  std::uint32_t toneTableLength() const { return toneLength_; }
  // Fixed-point table of matrix row `row`, column `column` (0-2).
  const std::int16_t* fixedTable(int row, int column) const { return tables_[row][column]; }

  // The built-in tone tables.
  static const std::int32_t* preShapeTable();
  static const std::int32_t* postShapeTable();

 private:
  void buildTables();
  void buildByteTables();
  void makeIdentityTone();
  // Interleaved components (every column stride S): the same arithmetic as
  // the per-pixel forms, with the shaping folded into byte-indexed tables.
  template <int S>
  void convertThreeInterleaved(std::uint32_t width, std::uint32_t height, unsigned char* data0,
                               unsigned char* data1, unsigned char* data2, std::uint32_t lineStride) const;

  // One pixel each; the arithmetic of the whole-buffer loops.
  void convertThreePreShape(unsigned in0, unsigned in1, unsigned in2, unsigned char out[3]) const;
  void convertThreePostShape(unsigned in0, unsigned in1, unsigned in2, unsigned char out[3]) const;
  void convertFourPostShape(unsigned in0, unsigned in1, unsigned in2, unsigned opacity,
                            unsigned char out[3]) const;

  int fixedIndex(std::int32_t toneValue) const;
  unsigned char postLookup(std::int32_t s) const;

  float matrix_[12];
  std::int16_t tables_[3][3][kFixedTableSize];
  const std::int32_t* tone_ = nullptr;
  std::uint32_t toneLength_ = 0;
  std::unique_ptr<std::int32_t[]> ownedTone_;
  int preShape_ = 0;
  // Index of matrix result 0 in the tone table for post-shape lookups: the
  // full 927-entry layout is offset by 346, shorter tables are indexed by the
  // result itself.
  std::int32_t postBias_ = 0;
  // For 8-bit inputs: the fixed-table index of each shaped input (pre-shape),
  // and the clamped byte of every tone-table entry (post-shape); null when
  // they could not be made (the per-pixel forms then serve).
  std::unique_ptr<std::uint16_t[]> preIndex_;
  std::unique_ptr<unsigned char[]> postBytes_;
};
