// CVX410Camera: picture selection, resolutions, output formats, capture and
// delete.
#include <cstring>

#include "camera/vx410_camera.h"
#include "framework/critical_section_lock.h"

namespace {

// Rows are {height, width}, per ResolutionSize. Indexes 0, 1 and 2 give 72x96, 480x640 and
// 864x1152.
constexpr LONG kResolutions[3][2] = {{72, 96}, {480, 640}, {864, 1152}};

}  // namespace

void CVX410Camera::ResolutionSize(LONG index, LONG* height, LONG* width) {
  // Any index outside 0 to 2 reports 0 by 0.
  bool known = index >= 0 && index <= 2;
  *height = known ? kResolutions[index][0] : 0;
  *width = known ? kResolutions[index][1] : 0;
}

void CVX410Camera::SetImageCount(LONG count) {
  // Clamps the selection into 0..count. With count 5 and selection 7 the selection becomes 5, and
  // count 0 clears it.
  imageCount_ = count;
  if (count == 0)
    currentImage_ = 0;
  else if (currentImage_ > count)
    currentImage_ = count;
}

// 0 clears the selection; a number the camera does not have is ignored.
void CVX410Camera::SelectImage(LONG image) {
  // The selection changes only while the stored count is nonzero; at count 0, SetImageCount has
  // already cleared it.
  if (imageCount_ == 0 || image > imageCount_ || image < 0) return;
  currentImage_ = image;
}

// ---- IOSRSelectImage ----------------------------------------------------------------

HRESULT CVX410Camera::GetImageCount(LONG* count) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  if (!count) return E_POINTER;
  *count = PollImageCount(-1);
  return S_OK;
}

HRESULT CVX410Camera::SetCurrentImageNum(LONG image) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  // dirty_ is set even when SelectImage ignored the number.
  SelectImage(image);
  dirty_ = true;
  return S_OK;
}

HRESULT CVX410Camera::GetCurrentImageNum(LONG* image) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  if (!image) return E_POINTER;
  *image = currentImage_;
  return S_OK;
}

HRESULT CVX410Camera::DeletePicture(LONG number, LONG context) {
  LONG count = PollImageCount(context);
  LONG current = currentImage_;
  // The count is polled fresh from the camera. With no selection, number is 0 and fails here
  // before any driver call.
  if (number > count || count == 0 || number < 1) return E_FAIL;
  if (driver_.DeletePicture(static_cast<SHORT>(number), context) != 0) return E_FAIL;
  // The stored count is not lowered yet; the caller does that.
  if (current >= number) SelectImage(current - 1);
  return S_OK;
}

HRESULT CVX410Camera::DeleteCurrentImage() {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  LONG count = 0;
  HRESULT hr;
  {
    CImportLockHolder lock(importLock_);
    // The count is read under the same lock as the delete, so count - 1 matches the camera.
    count = PollImageCount(-1);
    hr = DeletePicture(currentImage_, -1);
  }
  if (SUCCEEDED(hr)) SetImageCount(count - 1);
  return hr;
}

HRESULT CVX410Camera::DeleteAll(LONG context) {
  LONG count = PollImageCount(context);
  SendProgress(context, 0);
  HRESULT hr = S_OK;
  LONG position = 0;
  if (count >= 1) {
    LONG step = 100 / count;
    for (LONG k = count; k >= 1 && SUCCEEDED(hr); --k) {
      hr = DeletePicture(k, context);
      position += step;
      SendProgress(context, static_cast<SHORT>(position));
    }
  }
  if (count < 1 || (position != 100 && SUCCEEDED(hr))) SendProgress(context, 100);
  return hr;
}

HRESULT CVX410Camera::DeleteAllImages() {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  HRESULT hr;
  {
    CImportLockHolder lock(importLock_);
    hr = DeleteAll(-1);
  }
  // After a failed bulk delete the stored count is left as it was.
  if (SUCCEEDED(hr)) SetImageCount(0);
  return hr;
}


// ---- IOSRFixedResolution -------------------------------------------------------------

HRESULT CVX410Camera::GetResolutionPairs(LONG* count, OSRLIST* pairs) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  if (!count || !pairs) return E_POINTER;
  auto* items = static_cast<LONG*>(CoTaskMemAlloc(sizeof(kResolutions)));
  if (!items) return E_OUTOFMEMORY;
  std::memcpy(items, kResolutions, sizeof(kResolutions));
  *count = 3;
  // lCount counts pairs while lByteSize covers all six LONGs.
  pairs->lByteSize = sizeof(kResolutions);
  pairs->lCount = 3;
  pairs->pItems = items;
  return S_OK;
}

HRESULT CVX410Camera::GetCurrentResolution(LONG* index) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  if (!index) return E_POINTER;
  *index = resolution_;
  return S_OK;
}

HRESULT CVX410Camera::SetCurrentResolution(ULONG index) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  // index is unsigned, so a negative value arrives large and fails here. The stored index is used
  // by the next TakePicture.
  if (index > 2) return E_FAIL;
  resolution_ = static_cast<LONG>(index);
  dirty_ = true;
  return S_OK;
}

// ---- IOSRImageFormat --------------------------------------------------------------------

HRESULT CVX410Camera::GetFormats(OSRLIST* formats) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  if (!formats) return E_POINTER;
  static constexpr LONG kFormats[] = {OSR_FORMAT_BITMAP, OSR_FORMAT_FLASHPIX, OSR_FORMAT_JPEG};
  auto* items = static_cast<LONG*>(CoTaskMemAlloc(sizeof(kFormats)));
  if (!items) return E_OUTOFMEMORY;
  std::memcpy(items, kFormats, sizeof(kFormats));
  formats->lByteSize = sizeof(kFormats);
  formats->lCount = 3;
  formats->pItems = items;
  return S_OK;
}

HRESULT CVX410Camera::SetCurrentFormat(LONG format) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  if (format != OSR_FORMAT_BITMAP && format != OSR_FORMAT_JPEG && format != OSR_FORMAT_FLASHPIX)
    return E_INVALIDARG;
  format_ = format;
  return S_OK;
}

HRESULT CVX410Camera::GetCurrentFormat(LONG* format) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  if (!format) return E_POINTER;
  *format = format_;
  return S_OK;
}

HRESULT CVX410Camera::GetDefaultFormat(LONG* format) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  if (!format) return E_POINTER;
  *format = OSR_FORMAT_BITMAP;
  return S_OK;
}

// ---- IOSRCaptureImage -----------------------------------------------------------------------

bool CVX410Camera::Capture(LONG resolution, LONG* image, LONG context) {
  if (!driver_.Record()) return false;
  VX410_STATUS1 status1{};
  if (driver_.GetStatus(&status1, nullptr, context) != 0) return false;
  if (status1.remaining == 0) return false;  // card full: nothing reported

  VX410_CONFIG1 config1{};
  config1.identifier = identifier_;
  VX410_CONFIG3 config3{};
  VX410_CONFIG2 config2{};
  config2.config3 = &config3;
  if (driver_.GetConfig(&config1, &config2, context) != 0) return false;
  // Forces termination whatever the driver wrote into identifier_.
  identifier_[kIdentifierChars] = '\0';

  // Index 0 (thumbnail) keeps the camera's own setting.
  LONG wanted = resolution == 0 ? config3.resolution : resolution == 1 ? 0 : resolution == 2 ? 1 : resolution;
  if (config3.resolution != wanted) {
    config3.resolution = wanted;
    if (driver_.SetConfig(&config1, &config2, context) != 0) return false;
  }

  VX410_PICTURE picture{};
  if (driver_.TakePicture(&picture, context) != 0) return false;
  // The new picture's number is taken as the new count. Only a first picture becomes the
  // selection; otherwise the selection stays.
  LONG number = picture.number;
  SetImageCount(number);
  *image = number;
  if (number == 1) SelectImage(1);
  return true;
}

HRESULT CVX410Camera::TakePicture(LONG* image) {
  SetErrorInfo(0, nullptr);
  if (!IsOpen()) return E_UNEXPECTED;
  if (!image) return E_POINTER;
  CImportLockHolder lock(importLock_);
  return Capture(resolution_, image, -1) ? S_OK : E_FAIL;
}


HRESULT CVX410Camera::TakePictureToFile(LPCSTR) {
  SetErrorInfo(0, nullptr);
  return IsOpen() ? E_NOTIMPL : E_UNEXPECTED;
}
