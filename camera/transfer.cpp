// CVX410Camera: transfer of the current picture (thumbnail, native file or
// packed 24-bit bitmap), the output size, capture-then-transfer and the
// driver's progress callback. Callers hold the import-engine lock.
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "camera/fpx_to_dib.h"
#include "camera/jpeg_to_dib.h"
#include "camera/output_target.h"
#include "camera/packed_dib.h"
#include "camera/vx410_camera.h"
#include "framework/com_error.h"
#include "platform/tempfile.h"

namespace {

// Reports of a conversion carry the decoder's own words in text 1.
constexpr LONG kUnrecognizedMessageId = 1528;
// Goes out as text 2 of every failed conversion in ConvertNative, paired with
// kUnrecognizedMessageId, while text 1 names the specific failure.
constexpr const char* kUnrecognizedText = "Error: VX410: Unrecognized Error";

// Toolkit resolution numbers count from the smallest; the camera's pictures
// hold 5 (640 x 480) or 6 (1152 x 864) resolutions of 64 x 64 tiles.
constexpr int kToolkitFullStandard = 4;
// Each constant is the largest level of its picture: 5 levels counted from 0 end at 4 (640 x 480),
// and 6 levels end at 5 (1152 x 864). ConvertNative picks 4 when the picture's resolution is 0,
// else 5.
constexpr int kToolkitFullHigh = 5;

}  // namespace

// A request carries its own picture, resolution and format. Without one, the object's three
// atomics are read, each load on its own.
CVX410Camera::TransferParams CVX410Camera::ParamsFor(const CImportRequest* request) const {
  if (request) return {request->image, request->resolution, request->format};
  return {currentImage_.load(), resolution_.load(), format_.load()};
}

// Resolution 0 is the thumbnail, which only comes as a bitmap. Any other resolution asks the
// camera for the picture's record. It answers the file size for JPEG or FlashPix, or for a bitmap
// the packed DIB size at the stored picture's own resolution.
LONG CVX410Camera::OutputSize(const TransferParams& params, LONG context) {
  if (params.image == 0) return 0;
  const bool bitmap = params.format == OSR_FORMAT_BITMAP;
  if (!bitmap && params.format != OSR_FORMAT_JPEG && params.format != OSR_FORMAT_FLASHPIX) return 0;
  // Native formats have no thumbnail form, so resolution 0 delivers nothing in them.
  if (!bitmap && params.resolution == 0) return 0;
  LONG index = params.resolution;
  if (index != 0) {
    VX410_PICTURE picture{};
    VX410_PICTINFO info{};
    if (driver_.GetPictInfo(static_cast<SHORT>(params.image), FALSE, nullptr, &picture, &info, context) != 0) return 0;
    // A native file goes out unchanged, so its size is the camera's count; a negative count gives
    // 0.
    if (!bitmap) return picture.native_size > 0 ? picture.native_size : 0;
    // The bitmap follows the stored picture, not the requested index. A picture with camera
    // resolution 0 sizes as index 1, any other as index 2, so asking for index 2 on a standard
    // picture still gives index 1's size.
    index = info.resolution == 0 ? 1 : 2;
  }
  LONG height = 0, width = 0;
  // With resolution 0 the index stays 0, the thumbnail's size.
  ResolutionSize(index, &height, &width);
  return static_cast<LONG>(DibSize(static_cast<uint32_t>(width), static_cast<uint32_t>(height)));
}

// A synchronous call has no request and so is never cancelled.
bool CVX410Camera::IsCancelled(CImportRequest* request) { return request && request->Cancelled(); }

// Answers 0 once the request is cancelled and 1 to go on. user is never null, because
// TransferLocked passes this callback only together with a request.
int32_t VX410DRV_CALL CVX410Camera::ProgressCallback(int32_t kind, int16_t value, void* user) {
  auto* request = static_cast<CImportRequest*>(user);
  if (request->Cancelled()) return 0;
  // Only changed percentages are sent, so reports of 40, 40, 41 reach the sink as 40 and 41.
  if (kind == VX410_PROGRESS_PERCENT && value != request->lastProgress) {
    request->lastProgress = value;
    if (request->eventSink) request->eventSink->Progress(request->Context(), value);
  }
  return 1;
}

HRESULT CVX410Camera::Transfer(BYTE* output, size_t capacity, const TransferParams& params, CImportRequest* request) {
  if (IsCancelled(request)) return E_UNEXPECTED;
  HRESULT hr = TransferLocked(output, capacity, params, request);
  // A cancel arriving while the driver finishes still wins: the output may be complete, yet the
  // call answers E_UNEXPECTED.
  if (SUCCEEDED(hr) && IsCancelled(request)) return E_UNEXPECTED;
  return hr;
}

HRESULT CVX410Camera::TransferLocked(BYTE* output, size_t capacity, const TransferParams& params,
                                     CImportRequest* request) {
  // -1 is the context used when there is no request.
  const LONG context = request ? request->Context() : -1;
  const LONG r = params.resolution;
  if (params.image == 0) {
    ReportDriverResult(static_cast<SHORT>(VX410_ERR_NO_CURRENT_IMAGE), context);
    return E_FAIL;
  }
  // Picture 0 means nothing is selected; that is reported before the output pointer is checked.
  if (!output) return E_POINTER;

  if (r == 0) {
    // The thumbnail comes from the camera as pixels, straight into place.
    if (params.format != OSR_FORMAT_BITMAP) {
      ReportDriverResult(static_cast<SHORT>(VX410_ERR_UNSUPPORTED_FORMAT), context);
      return E_FAIL;
    }
    // The header plus the driver's fixed thumbnail bytes must fit before the driver writes at
    // output + kDibHeaderBytes.
    if (capacity < kDibHeaderBytes + VX410_THUMB_BYTES) {
      ReportDriverResult(static_cast<SHORT>(VX410_ERR_MEMORY), context);
      return E_FAIL;
    }
    // A 0 x 0 header holds the place until the driver tells the thumbnail's size; the real header
    // is written at the end.
    WriteDibHeader(output, 0, 0);
    VX410_PICTURE picture{};
    picture.pixels = output + kDibHeaderBytes;
    const VX410_THUMBREQ thumb{0, 1, 0};
    if (driver_.GetPictInfo(static_cast<SHORT>(params.image), TRUE, &thumb, &picture, nullptr, context) != 0)
      return E_FAIL;
    // Negative sizes from the driver count as 0.
    const uint32_t width = picture.thumb_width > 0 ? static_cast<uint32_t>(picture.thumb_width) : 0;
    const uint32_t height = picture.thumb_height > 0 ? static_cast<uint32_t>(picture.thumb_height) : 0;
    // The driver writes VX410_THUMB_BYTES; a header must not claim more.
    if (DibSize(width, height) - kDibHeaderBytes > VX410_THUMB_BYTES) {
      ReportDriverResult(static_cast<SHORT>(VX410_ERR_MEMORY), context);
      return E_FAIL;
    }
    WriteDibHeader(output, width, height);
    return S_OK;
  }
  // Besides the thumbnail only indices 1 and 2 exist; negative indices are refused too.
  if (r > 2 || r < 0) {
    ReportDriverResult(static_cast<SHORT>(VX410_ERR_UNSUPPORTED_FORMAT), context);
    return E_FAIL;
  }

  VX410_PICTURE picture{};
  VX410_PICTINFO info{};
  if (driver_.GetPictInfo(static_cast<SHORT>(params.image), FALSE, nullptr, &picture, &info, context) != 0)
    return E_FAIL;
  // native is any non-bitmap format. The test below also refuses a native format whose file type
  // differs, e.g. a JPEG picture asked for as FlashPix, since native bytes go out unconverted.
  const bool native = params.format != OSR_FORMAT_BITMAP;
  if ((params.format == OSR_FORMAT_JPEG && info.file_type != VX410_FILE_JPEG) ||
      (params.format == OSR_FORMAT_FLASHPIX && info.file_type != VX410_FILE_FLASHPIX) ||
      (native && params.format != OSR_FORMAT_JPEG && params.format != OSR_FORMAT_FLASHPIX)) {
    ReportDriverResult(static_cast<SHORT>(VX410_ERR_UNSUPPORTED_FORMAT), context);
    return E_FAIL;
  }
  // Checked again before the download starts.
  if (IsCancelled(request)) return E_UNEXPECTED;

  // Native output goes straight into the caller's buffer; a bitmap needs the
  // file first.
  const size_t nativeSize = picture.native_size > 0 ? static_cast<size_t>(picture.native_size) : 0;
  std::unique_ptr<BYTE[]> file;
  BYTE* into = output;
  // An empty picture, or a native file larger than the caller's room, is refused before
  // downloading. For a bitmap, the room is passed on to the converter as capacity.
  if (nativeSize == 0 || (native && nativeSize > capacity)) {
    ReportDriverResult(static_cast<SHORT>(VX410_ERR_MEMORY), context);
    return E_FAIL;
  }
  if (!native) {
    // nothrow, so a failed allocation is reported as the camera's memory error instead of
    // throwing.
    file.reset(new (std::nothrow) BYTE[nativeSize]);
    if (!file) {
      ReportDriverResult(static_cast<SHORT>(VX410_ERR_MEMORY), context);
      return E_FAIL;
    }
    into = file.get();
  }
  const VX410_BUFFER buffer{into, static_cast<int32_t>(nativeSize)};
  // Progress and cancelling go only with a request; a synchronous download runs without a
  // callback.
  const VX410_PROGRESS progress{request ? &CVX410Camera::ProgressCallback : nullptr, request};
  SHORT rc = driver_.GetNativePicture(&picture, &buffer, &progress, context);
  if (rc == VX410_E_CANCELLED) return E_UNEXPECTED;  // reported by the adaptor
  if (rc != 0) return E_FAIL;
  if (native) return S_OK;
  // The bitmap is decoded from the downloaded file, which `file` frees when this returns.
  return ConvertNative(file.get(), nativeSize, info.file_type, picture.width, picture.height, info.resolution, output,
                       capacity, context);
}

HRESULT CVX410Camera::ConvertNative(const BYTE* native, size_t nativeSize, LONG fileType, LONG width, LONG height,
                                    LONG pictureResolution, BYTE* output, size_t capacity, LONG context) {
  // Each failure leaves its reason in message. The raise comes once, after the block has removed
  // the temporary file.
  std::string message;
  HRESULT hr = E_FAIL;
  {
    // A unique private file, removed on every way out.
    vx410::TempFile temp(fileType == VX410_FILE_JPEG ? "jpg" : "fpx");
    // The file is new and empty: opened without truncating it, which would
    // make the file system flush it on close.
    FILE* out = temp.Ok() ? std::fopen(temp.c_str(), "r+b") : nullptr;
    // written stays false when the file could not be made, opened or fully written.
    bool written = out && std::fwrite(native, 1, nativeSize, out) == nativeSize;
    // A failing close counts as a failed write, since buffered bytes may not have reached the
    // file.
    if (out && std::fclose(out) != 0) written = false;
    if (!written) {
      message = "Error: VX410: The picture could not be written to a temporary file";
    } else if (fileType == VX410_FILE_JPEG) {
      hr = JpegToDib(temp.c_str(), output, capacity, &message);
      if (FAILED(hr)) message = "Error: VX410: JPEG picture could not be decoded: " + message;
    } else {
      // A standard picture (resolution 0) is read at level 4, any other at level 5; each level is
      // the full picture.
      const int resolution = pictureResolution == 0 ? kToolkitFullStandard : kToolkitFullHigh;
      // The DIB size the toolkit is told to expect, from the picture's own width and height, with
      // negative dimensions taken as 0.
      const size_t size = DibSize(width > 0 ? static_cast<uint32_t>(width) : 0,
                                  height > 0 ? static_cast<uint32_t>(height) : 0);
      int toolkitResult = 0;
      hr = FlashPixToDib(temp.c_str(), width, height, resolution, size, output, capacity, &toolkitResult);
      if (FAILED(hr)) message = "Error: VX410: FlashPix picture could not be read (toolkit result " +
                                std::to_string(toolkitResult) + ")";
    }
  }
  if (FAILED(hr))
    RaiseError(IID_IOSRErrorSink, kUnrecognizedMessageId, message.c_str(), kUnrecognizedText, context, FALSE, FALSE,
               FALSE, OSR_ERROR_INFORMATION);
  // hr is still E_FAIL when the temporary file could not be written.
  return hr;
}

HRESULT CVX410Camera::CaptureThenTransfer(COutputTarget& target, const TransferParams& params,
                                          CImportRequest* request) {
  const LONG context = request ? request->Context() : -1;
  if (IsCancelled(request)) return E_UNEXPECTED;
  // The selection before the capture, put back afterwards.
  const LONG remembered = currentImage_.load();
  LONG number = 0;
  // A failed capture has changed nothing here yet, so it only answers E_FAIL.
  if (!Capture(params.resolution, &number, context)) return E_FAIL;
  // A synchronous acquire moves the object's selection to the new picture;
  // a request only stands in for it.
  if (!request) SelectImage(number);
  TransferParams p = params;
  p.image = number;
  // Sized for the picture just taken, so it always fits.
  LONG size = OutputSize(p, context);
  // An OutputSize of 0 means nothing can be delivered, so Prepare is skipped.
  HRESULT hr = size > 0 ? target.Prepare(size) : E_FAIL;
  // p names the new picture, so the transfer does not depend on the selection, which a request
  // leaves untouched.
  if (SUCCEEDED(hr)) hr = Transfer(target.Data(), target.Size(), p, request);
  if (SUCCEEDED(hr)) {
    // The count drops only when the delete worked, to number - 1: deleting new picture 7 leaves 6.
    if (SUCCEEDED(DeletePicture(number, context))) SetImageCount(number - 1);
    // DeletePicture may have moved the selection; the one from before the capture is restored on
    // both paths.
    SelectImage(remembered);
  } else if (request) {
    // A failed request restores the raw value without SelectImage; a failed synchronous call keeps
    // the new picture selected.
    currentImage_ = remembered;
  }
  return hr;
}
