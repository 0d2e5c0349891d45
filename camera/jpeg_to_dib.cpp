// JPEG to packed DIB with libjpeg: a file source reading 60000-byte blocks, a
// fatal-error routine that returns to a recovery point instead of ending the
// process, and every scan line decoded straight into its final bottom-up row.
#include "camera/jpeg_to_dib.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>

#include <jpeglib.h>
#include <jerror.h>

#include "camera/packed_dib.h"

namespace {

constexpr size_t kReadBlock = 60000;

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf recovery;
  char message[JMSG_LENGTH_MAX];  // the first fatal error or warning
};

void KeepMessage(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (err->message[0] == '\0') (*cinfo->err->format_message)(cinfo, err->message);
}

// The library's message is kept for the report, then decoding is abandoned.
[[noreturn]] void OnFatal(j_common_ptr cinfo) {
  KeepMessage(cinfo);
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->recovery, 1);
}

// Warnings (level -1) mean damaged data; they are counted, not printed.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0) {
    KeepMessage(cinfo);
    cinfo->err->num_warnings++;
  }
}

struct FileSource {
  jpeg_source_mgr pub;
  FILE* file;
  JOCTET* buffer;
};

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<FileSource*>(cinfo->src);
  size_t n = std::fread(src->buffer, 1, kReadBlock, src->file);
  if (n == 0) {
    // The library's usual end of file: a warning and an inserted end marker.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    n = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = n;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<FileSource*>(cinfo->src);
  if (count <= 0) return;
  while (count > static_cast<long>(src->pub.bytes_in_buffer)) {
    count -= static_cast<long>(src->pub.bytes_in_buffer);
    FillInputBuffer(cinfo);
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

void UseFileSource(j_decompress_ptr cinfo, FILE* file) {
  auto* src = static_cast<FileSource*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(FileSource)));
  src->buffer = static_cast<JOCTET*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kReadBlock));
  src->file = file;
  src->pub.init_source = InitSource;
  src->pub.fill_input_buffer = FillInputBuffer;
  src->pub.skip_input_data = SkipInputData;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = TermSource;
  src->pub.bytes_in_buffer = 0;
  src->pub.next_input_byte = nullptr;
  cinfo->src = &src->pub;
}

enum class Outcome { Ok, LibraryFailure, TooLarge };

// Everything between the recovery point and the library calls is plain data,
// so the non-local exit skips no destructor.
Outcome Decode(jpeg_decompress_struct* cinfo, ErrorManager* err, FILE* file, BYTE* output, size_t capacity) {
  if (setjmp(err->recovery)) return Outcome::LibraryFailure;
  jpeg_create_decompress(cinfo);
  UseFileSource(cinfo, file);
  jpeg_read_header(cinfo, TRUE);
#ifdef JCS_EXTENSIONS
  // The library writes blue-green-red itself: the same bytes as red-green-blue
  // with the first and third byte of every pixel swapped.
  cinfo->out_color_space = JCS_EXT_BGR;
  constexpr bool kSwap = false;
#else
  cinfo->out_color_space = JCS_RGB;
  constexpr bool kSwap = true;
#endif
  // The size is checked before decoding starts: starting allocates the
  // library's buffers for the dimensions the header declares (for a
  // progressive file, the whole picture's coefficients), so a short file
  // declaring a huge picture must be refused first.
  jpeg_calc_output_dimensions(cinfo);
  const uint32_t width = cinfo->output_width, height = cinfo->output_height;
  const size_t size = DibSize(width, height);
  if (cinfo->out_color_components != 3 || size == 0 || size > capacity) return Outcome::TooLarge;
  jpeg_start_decompress(cinfo);
  if (cinfo->output_width != width || cinfo->output_height != height || cinfo->output_components != 3)
    return Outcome::TooLarge;
  const size_t stride = DibStride(width);
  BYTE* row = output + kDibHeaderBytes + stride * (height - 1);
  while (cinfo->output_scanline < height) {
    JSAMPROW line = row;
    if (jpeg_read_scanlines(cinfo, &line, 1) != 1) break;
    if (kSwap) {
      for (uint32_t x = 0; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
    }
    row -= stride;
  }
  WriteDibHeader(output, width, height);
  jpeg_finish_decompress(cinfo);
  return Outcome::Ok;
}

}  // namespace

HRESULT JpegToDib(const char* path, BYTE* output, size_t capacity, std::string* message) {
  if (message) message->clear();
  if (!path || !output) return E_POINTER;
  FILE* file = std::fopen(path, "rb");
  if (!file) {
    if (message) *message = "cannot open the picture file";
    return E_FAIL;
  }
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  std::memset(&cinfo, 0, sizeof cinfo);
  std::memset(&err, 0, sizeof err);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnFatal;
  err.pub.emit_message = OnMessage;
  Outcome outcome = Decode(&cinfo, &err, file, output, capacity);
  const long warnings = err.pub.num_warnings;
  jpeg_destroy_decompress(&cinfo);
  std::fclose(file);
  if (outcome == Outcome::Ok && warnings == 0) return S_OK;
  if (message) {
    if (outcome == Outcome::TooLarge)
      *message = "the picture is larger than the output";
    else
      *message = err.message[0] ? err.message : "the picture could not be decoded";
  }
  return E_FAIL;
}
