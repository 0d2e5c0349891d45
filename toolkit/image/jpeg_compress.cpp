/*
 * Compresses tiles with libjpeg into abbreviated streams and builds the matching tables-only
 * streams. setCompressionParameters maps the target concise colour code to a component count, the
 * library's input and stored colour spaces and the sampling factors, then creates the library
 * object once. buildTableStream and compressTile each call prepare, which re-applies those
 * settings and a quality before every stream. Output goes through a memory destination that
 * appends to the caller's vector in 4096-byte chunks. Library errors reach onFatal, which records
 * a code and message and longjmps to the setjmp that the running public call set, where
 * libraryFailure aborts the stream and returns a toolkit error.
 */
#include "toolkit/image/jpeg_compress.h"
#include "toolkit/storage/out_of_memory.h"

#include <cstdio>
#include <cstring>

#include <jpeglib.h>

// libjpeg's error handler jumps back to the recovery point of the call that
// failed; the message goes into a toolkit error object instead of stderr.
struct PYXJPEGCompressor::ErrorManager {
  // pub must stay the first member: onFatal casts the library's err pointer back to this struct to
  // reach owner.
  jpeg_error_mgr pub;
  PYXJPEGCompressor* owner;
};

namespace {

// Never returns: raise longjmps to the recovery point of the compressor call in progress. The
// message code named in the comment becomes error 7; every other code becomes 19.
void onFatal(j_common_ptr cinfo) {
  auto* mgr = reinterpret_cast<PYXJPEGCompressor::ErrorManager*>(cinfo->err);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  mgr->owner->raise(cinfo->err->msg_code == 54 ? 7 : 19  /* the library's out-of-memory message */, text);
}

// Only negative levels (warnings) are made fatal; trace messages of level 0 and above are dropped.
void onMessage(j_common_ptr cinfo, int level) {
  if (level < 0) onFatal(cinfo);  // a warning while writing means a broken stream
}

// Memory destination appending to a vector owned by the caller.
struct VectorDestination {
  // pub comes first so that cinfo->dest can be cast back to the whole struct.
  jpeg_destination_mgr pub;
  std::vector<uint8_t>* out;
  // Staging area the library writes into; destEmpty and destTerm move its bytes into *out.
  JOCTET buffer[4096];
};

// Runs at the start of every stream, whether it is a tile or a table stream, so out must already
// point at the caller's vector.
void destInit(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = sizeof d->buffer;
}

// Runs when the staging area is full: all 4096 bytes are appended, and returning TRUE means the
// library never suspends.
boolean destEmpty(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
  d->out->insert(d->out->end(), d->buffer, d->buffer + sizeof d->buffer);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = sizeof d->buffer;
  return TRUE;
}

// Appends only the used part: with 1000 bytes still free, 3096 bytes are appended.
void destTerm(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
  d->out->insert(d->out->end(), d->buffer, d->buffer + (sizeof d->buffer - d->pub.free_in_buffer));
}

uint8_t clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The library's RGB to YCbCr arithmetic (16-bit fixed point, rounded).
void rgbToYCbCr(uint8_t* p, bool invert) {
  int r = p[0], g = p[1], b = p[2];
  if (invert) r = 255 - r, g = 255 - g, b = 255 - b;
  constexpr int32_t kOne = 1 << 16, kHalf = 1 << 15;
  auto fix = [](double x) { return static_cast<int32_t>(x * kOne + 0.5); };
  int32_t y = fix(0.29900) * r + fix(0.58700) * g + fix(0.11400) * b + kHalf;
  int32_t cb = -fix(0.16874) * r - fix(0.33126) * g + fix(0.5) * b + (128 << 16) + kHalf - 1;
  int32_t cr = fix(0.5) * r - fix(0.41869) * g - fix(0.08131) * b + (128 << 16) + kHalf - 1;
  p[0] = clamp255(y >> 16);
  p[1] = clamp255(cb >> 16);
  p[2] = clamp255(cr >> 16);
}

enum Family { kRGB, kRGBA, kYCC, kYCCA, kMono, kMonoA, kOpacity, kOtherColor, kOtherColorA, kCMYK, kOdd };

// Groups the concise colour codes into the families that setCompressionParameters switches on; any
// code not listed becomes kOdd and is rejected there.
Family familyOf(uint32_t c) {
  switch (c) {
    case 0x30000102: case 0x80000102: return kRGB;
    case 0x30017FFE: case 0x80017FFE: return kRGBA;
    case 0x20000102: case 0x90000102: return kYCC;
    case 0x20017FFE: case 0x90017FFE: return kYCCA;
    case 0x10000000: case 0xA0000000: return kMono;
    case 0x10007FFE: case 0xA0007FFE: return kMonoA;
    case 0x00007FFE: return kOpacity;
    case 0x40000102: case 0x50000102: case 0x70000102: return kOtherColor;
    case 0x40017FFE: case 0x50017FFE: case 0x70017FFE: return kOtherColorA;
    case 0x60010203: return kCMYK;
    default: return kOdd;
  }
}

PYXOLEError* paramError(const char* text) { return pyxMakeError(19, text); }

}  // namespace

PYXJPEGCompressor::PYXJPEGCompressor(uint32_t tileWidth, uint32_t tileHeight)
    : tileWidth_(tileWidth), tileHeight_(tileHeight) {}

PYXJPEGCompressor::~PYXJPEGCompressor() {
  if (created_) jpeg_destroy_compress(cinfo_.get());
}

void PYXJPEGCompressor::raise(int code, const std::string& message) {
  lastCode_ = code;
  lastMessage_ = message;
  std::longjmp(recovery_, 1);
}

PYXOLEError* PYXJPEGCompressor::libraryFailure() {
  if (created_) jpeg_abort_compress(cinfo_.get());
  return pyxMakeError(lastCode_, lastMessage_.c_str());
}

// A second call returns at once. The no-throw allocations turn a shortage into error 7 instead of
// an exception. The destination lives in the library's permanent pool, so it lasts until
// jpeg_destroy_compress and survives jpeg_abort_compress; out stays null until a stream points it
// at a vector.
PYXOLEError* PYXJPEGCompressor::create() {
  if (created_) return nullptr;
  cinfo_.reset(new (pyxNoThrow) jpeg_compress_struct());
  errorManager_.reset(new (pyxNoThrow) ErrorManager());
  if (!cinfo_ || !errorManager_) return pyxMakeError(7, "Can't allocate the JPEG compressor in PYXJPEGCompressor::create");
  cinfo_->err = jpeg_std_error(&errorManager_->pub);
  errorManager_->pub.error_exit = onFatal;
  errorManager_->pub.emit_message = onMessage;
  errorManager_->owner = this;
  if (setjmp(recovery_)) return pyxMakeError(lastCode_, lastMessage_.c_str());
  jpeg_create_compress(cinfo_.get());
  created_ = true;
  auto* dest = static_cast<VectorDestination*>(
      (*cinfo_->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo_.get()), JPOOL_PERMANENT, sizeof(VectorDestination)));
  dest->pub.init_destination = destInit;
  dest->pub.empty_output_buffer = destEmpty;
  dest->pub.term_destination = destTerm;
  dest->out = nullptr;
  cinfo_->dest = &dest->pub;
  return nullptr;
}

// Zero factors count as 1. For example, 2 x 2 with conversion on an RGB code gives 3 components,
// fed as RGB, stored as YCbCr with chroma tables. The monochrome and opacity families accept 2 x 1
// but store it as 1 x 1.
PYXOLEError* PYXJPEGCompressor::setCompressionParameters(int hSub, int vSub, int convert, uint32_t targetColor) {
  if (hSub == 0) hSub = 1;
  if (vSub == 0) vSub = 1;
  if (hSub != 1 && hSub != 2)
    return paramError("Horz. subsampling != 1 or 2. in PYXJPEGer::setCompressionParameters");
  if (hSub == 1 && vSub != 1)
    return paramError("Horz. subsampling == 1 and vert subsampling != 1. in PYXJPEGer::setCompressionParameters");
  if (hSub == 2 && vSub != 1 && vSub != 2)
    return paramError(
        "Horz. subsampling == 1 and vert subsampling != 1 or 2. in PYXJPEGer::setCompressionParameters");
  const bool plain = hSub == 1 && vSub == 1;
  const bool eitherOne = hSub == 1 || vSub == 1;
  // Both flags are cleared on every call, so that a family which does not set them does not
  // inherit them from an earlier call.
  invertBeforeYCbCr_ = false;
  chroma_ = false;
  switch (familyOf(targetColor)) {
    case kRGB:
      components_ = 3;
      if (convert) {
        inSpace_ = JCS_RGB, storedSpace_ = JCS_YCbCr, chroma_ = true;
      } else {
        if (!plain) return paramError("Trying to subsample non-rotated RGB. In PYXJPEGer::setCompressionParameters.");
        inSpace_ = JCS_RGB, storedSpace_ = JCS_RGB;
      }
      break;
    case kRGBA:
      components_ = 4;
      if (convert) {
        // Stored as YCbCr of the inverted colours plus opacity, which the
        // decoder turns back with its inverted conversion.
        inSpace_ = JCS_UNKNOWN, storedSpace_ = JCS_UNKNOWN, invertBeforeYCbCr_ = true, chroma_ = true;
      } else {
        if (!plain) return paramError("Trying to subsample non-rotated RGBA. In PYXJPEGer::setCompressionParameters.");
        inSpace_ = JCS_UNKNOWN, storedSpace_ = JCS_UNKNOWN;
      }
      break;
    case kYCC:
      if (convert) return paramError("Trying to rotate YCC. In PYXJPEGer::setCompressionParameters.");
      components_ = 3, inSpace_ = JCS_YCbCr, storedSpace_ = JCS_YCbCr, chroma_ = true;
      break;
    case kYCCA:
      if (convert) return paramError("Trying to rotate YCCA. In PYXJPEGer::setCompressionParameters.");
      components_ = 4, inSpace_ = JCS_UNKNOWN, storedSpace_ = JCS_UNKNOWN, chroma_ = true;
      break;
    case kMono:
      if (convert) return paramError("Trying to rotate MONOCHROME. In PYXJPEGer::setCompressionParameters.");
      if (!eitherOne) return paramError("Trying to subsample MONOCHROME. In PYXJPEGer::setCompressionParameters.");
      components_ = 1, inSpace_ = JCS_GRAYSCALE, storedSpace_ = JCS_GRAYSCALE, hSub = vSub = 1;
      break;
    case kMonoA:
      if (convert) return paramError("Trying to rotate MONOCHROME+OPACITY. In PYXJPEGer::setCompressionParameters.");
      if (!eitherOne)
        return paramError("Trying to subsample MONOCHROME+OPACITY. In PYXJPEGer::setCompressionParameters.");
      components_ = 2, inSpace_ = JCS_UNKNOWN, storedSpace_ = JCS_UNKNOWN, hSub = vSub = 1;
      break;
    case kOpacity:
      if (convert) return paramError("Trying to rotate OPACITY. In PYXJPEGer::setCompressionParameters.");
      if (!eitherOne) return paramError("Trying to subsample OPACITY. In PYXJPEGer::setCompressionParameters.");
      components_ = 1, inSpace_ = JCS_GRAYSCALE, storedSpace_ = JCS_GRAYSCALE, hSub = vSub = 1;
      break;
    case kOtherColor:
    case kOtherColorA:
      if (convert) return paramError("Trying to rotate non-rotatable colors. In PYXJPEGer::setCompressionParameters.");
      if (!plain) return paramError("Trying to subsample non-rotated colors. In PYXJPEGer::setCompressionParameters.");
      components_ = familyOf(targetColor) == kOtherColor ? 3 : 4, inSpace_ = JCS_UNKNOWN, storedSpace_ = JCS_UNKNOWN;
      break;
    case kCMYK:
      if (convert) return paramError("Trying to rotate CMYK. In PYXJPEGer::setCompressionParameters.");
      if (!plain) return paramError("Trying to subsample non-rotated RGBA. In PYXJPEGer::setCompressionParameters.");
      components_ = 4, inSpace_ = JCS_CMYK, storedSpace_ = JCS_CMYK;
      break;
    default:
      return paramError("Odd target color space in PYXJPEGer::setCompressionParameters");
  }
  convert_ = convert ? 1 : 0;
  hSub_ = hSub;
  vSub_ = vSub;
  // parametersSet_ becomes true only after create succeeds, so compressTile refuses to run until a
  // full setting has gone through.
  if (PYXOLEError* e = create()) return e;
  parametersSet_ = true;
  return nullptr;
}

// Sets the colour spaces, sampling and tables of the next stream; runs under
// the caller's recovery point.
PYXOLEError* PYXJPEGCompressor::prepare(int quality) {
  // jpeg_set_defaults resets table assignments and sampling factors, so every stream must re-apply
  // all of them here.
  jpeg_compress_struct* c = cinfo_.get();
  c->image_width = tileWidth_;
  c->image_height = tileHeight_;
  c->input_components = components_;
  c->in_color_space = static_cast<J_COLOR_SPACE>(inSpace_);
  jpeg_set_defaults(c);
  jpeg_set_colorspace(c, static_cast<J_COLOR_SPACE>(storedSpace_));
  c->write_JFIF_header = FALSE;
  c->write_Adobe_marker = FALSE;
  c->optimize_coding = FALSE;  // tiles share the standard Huffman tables of the table stream
  // Every component starts at 1 x 1; only the first (and opacity) get the subsampling factors. For
  // example, 2 x 2 leaves the chroma at half resolution in both directions.
  for (int i = 0; i < c->num_components; ++i) {
    c->comp_info[i].h_samp_factor = 1;
    c->comp_info[i].v_samp_factor = 1;
  }
  // Chroma channels of YCbCr-like streams use the second tables; the first
  // channel (and opacity) carries the subsampling factors.
  if (chroma_) {
    for (int i = 1; i <= 2; ++i) {
      c->comp_info[i].quant_tbl_no = 1;
      c->comp_info[i].dc_tbl_no = 1;
      c->comp_info[i].ac_tbl_no = 1;
    }
    c->comp_info[0].h_samp_factor = hSub_;
    c->comp_info[0].v_samp_factor = vSub_;
    if (components_ == 4) {
      c->comp_info[3].h_samp_factor = hSub_;
      c->comp_info[3].v_samp_factor = vSub_;
    }
  }
  // The quality is clamped to 1-100, so 0 or a negative value becomes 1. TRUE keeps the scaled
  // tables within baseline limits.
  jpeg_set_quality(c, quality < 1 ? 1 : (quality > 100 ? 100 : quality), TRUE);
  return nullptr;
}

PYXOLEError* PYXJPEGCompressor::buildTableStream(int quality, std::vector<uint8_t>& out) {
  out.clear();
  // A table stream can be built before the image's colour is known; this default only creates the
  // library object.
  if (!parametersSet_) {
    // Table streams do not depend on the colour handling; any setting will do.
    if (PYXOLEError* e = setCompressionParameters(1, 1, 0, 0x30000102)) return e;
  }
  // Checked before the setjmp, so a quality above 100 never touches the library.
  if (quality > 100) return pyxMakeError(19, "JPEG quality above 100 in PYXJPEGCompressor::buildTableStream");
  if (setjmp(recovery_)) return libraryFailure();
  prepare(quality);
  reinterpret_cast<VectorDestination*>(cinfo_->dest)->out = &out;
  // The library marks tables as sent once written and keeps its Huffman
  // tables across streams; every table stream must carry all of them.
  jpeg_suppress_tables(cinfo_.get(), FALSE);
  jpeg_write_tables(cinfo_.get());
  return nullptr;
}

// The tile must be a full tileWidth x tileHeight block of components_ bytes per pixel; edge tiles
// come padded.
PYXOLEError* PYXJPEGCompressor::compressTile(const uint8_t* tile, int quality, int dctMethod, int tableIndex,
                                             std::vector<uint8_t>& out, uint32_t& subtype) {
  out.clear();
  subtype = 0;
  if (!parametersSet_) return pyxMakeError(19, "Compression parameters not set in PYXJPEGCompressor::compressTile");
  if (!tile) return pyxMakeError(19, "NULL tile in PYXJPEGCompressor::compressTile");
  if (quality > 100) return pyxMakeError(19, "JPEG quality above 100 in PYXJPEGCompressor::compressTile");
  const size_t rowBytes = size_t{tileWidth_} * static_cast<size_t>(components_);
  const uint8_t* source = tile;
  // The conversion works on a copy so the caller's tile is left as it was. The stride of 4 relies
  // on only the RGBA family setting this flag.
  if (invertBeforeYCbCr_) {
    scratch_.assign(tile, tile + rowBytes * tileHeight_);
    for (size_t i = 0; i < scratch_.size(); i += 4) rgbToYCbCr(&scratch_[i], true);
    source = scratch_.data();
  }
  rows_.resize(tileHeight_);
  // The library's row type is non-const, but compression only reads the rows.
  for (uint32_t y = 0; y < tileHeight_; ++y) rows_[y] = const_cast<uint8_t*>(source) + rowBytes * y;

  // The rows are ready before the recovery point, so a longjmp here only has to abort the stream.
  if (setjmp(recovery_)) return libraryFailure();
  prepare(quality);
  // 0 selects the slow integer DCT, 1 the fast integer DCT, and any other value the float DCT.
  cinfo_->dct_method = dctMethod == 0 ? JDCT_ISLOW : (dctMethod == 1 ? JDCT_IFAST : JDCT_FLOAT);
  reinterpret_cast<VectorDestination*>(cinfo_->dest)->out = &out;
  // Tables travel in the table stream when the tile names one.
  if (tableIndex != 0) jpeg_suppress_tables(cinfo_.get(), TRUE);
  // With table index 0 the tile is self-contained, with all tables written; otherwise the tables
  // are suppressed and the tile depends on its table group.
  jpeg_start_compress(cinfo_.get(), tableIndex != 0 ? FALSE : TRUE);
  // Loops in case the library accepts fewer lines than offered in one call.
  while (cinfo_->next_scanline < cinfo_->image_height)
    jpeg_write_scanlines(cinfo_.get(), rows_.data() + cinfo_->next_scanline, cinfo_->image_height - cinfo_->next_scanline);
  jpeg_finish_compress(cinfo_.get());

  // For example, 2 x 2, conversion 1 and table 3 give sampling 0x22 and a subtype of 0x03012200;
  // the low interleave byte stays 0.
  const uint32_t sampling = (static_cast<uint32_t>(hSub_) << 4) | static_cast<uint32_t>(vSub_);
  subtype = 0u | (sampling << 8) | (static_cast<uint32_t>(convert_) << 16) |
            (static_cast<uint32_t>(tableIndex & 0xFF) << 24);
  return nullptr;
}
