// Pictures and resolutions: counting and choosing pictures, the resolutions of
// the current picture and of the camera, taking and deleting pictures.
#include "control/activex_helpers.h"
#include "control/vx410_activex.h"

using namespace vx410::control;

namespace {

// Read through ReadAttributeList with kPairBytes items, so each item is two little-endian int32
// values: the height at offset 0 and the width at offset 4.
constexpr LONG kTagResolutions = 1005;  // (height, width) pairs of the current picture
constexpr size_t kPairBytes = 8;

}  // namespace

// A count that cannot be read gives 0 and code 8. The host's value is never left as it was.
HRESULT CVX410ActiveX::get_TotalImages(LONG* pVal) {
  if (!pVal) return E_POINTER;
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  LONG count = 0;
  if (FAILED(selectImage_->GetImageCount(&count))) {
    *pVal = 0;
    lastError_ = 8;
    return E_FAIL;
  }
  *pVal = count;
  return S_OK;
}

HRESULT CVX410ActiveX::get_CurrentImage(LONG* pVal) {
  if (!pVal) return E_POINTER;
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  LONG image = 0;
  // On failure the number becomes -1 with code 96, so the host cannot take it for a picture
  // number.
  if (FAILED(selectImage_->GetCurrentImageNum(&image))) {
    *pVal = -1;
    lastError_ = 96;
    return E_FAIL;
  }
  *pVal = image;
  return S_OK;
}

HRESULT CVX410ActiveX::put_CurrentImage(LONG newVal) {
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  LONG total = 0;
  // The return value is ignored. If counting fails, total stays 0 and any positive newVal exceeds
  // it, giving code 10. This call also clears lastError_ itself, so it must run before this method
  // sets a code.
  get_TotalImages(&total);
  // Out of range is reported in LastError only; a negative number goes to
  // the camera, which ignores it.
  if (newVal == 0 || newVal > total) {
    lastError_ = 10;
    return S_OK;
  }
  if (FAILED(selectImage_->SetCurrentImageNum(newVal))) {
    lastError_ = 8;
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CVX410ActiveX::get_NumCurImageResolutions(LONG* pVal) {
  if (!pVal) return E_POINTER;
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  AttributeValue v;
  AttributeList list;
  HRESULT hr = ReadAttribute(kTagResolutions, &v.value);
  // ReadAttributeList refuses a block shorter than 8 bytes. That is turned into E_FAIL so the host
  // gets code 61 instead of a count of garbage.
  if (SUCCEEDED(hr) && !ReadAttributeList(v, kPairBytes, &list)) hr = E_FAIL;
  if (FAILED(hr)) {
    lastError_ = 61;
    return hr;
  }
  *pVal = list.count;
  return S_OK;
}

// Shared by the horizontal and vertical getters. width selects the second int32 of a pair, and
// code is the error reported when the attribute cannot be read.
HRESULT CVX410ActiveX::CurImageResolution(LONG lResNum, bool width, LONG code, LONG* pVal) {
  if (!pVal) return E_POINTER;
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  AttributeValue v;
  AttributeList list;
  HRESULT hr = ReadAttribute(kTagResolutions, &v.value);
  if (SUCCEEDED(hr) && !ReadAttributeList(v, kPairBytes, &list)) hr = E_FAIL;
  if (FAILED(hr)) {
    lastError_ = code;
    return hr;
  }
  // Out of range is reported in LastError only.
  if (lResNum < 1 || lResNum > list.count) {
    lastError_ = 11;
    return S_OK;
  }
  *pVal = Get32(list.items + kPairBytes * static_cast<size_t>(lResNum - 1) + (width ? 4 : 0));
  return S_OK;
}

HRESULT CVX410ActiveX::get_CurImageHorzResolution(LONG lResNum, LONG* pVal) {
  return CurImageResolution(lResNum, true, 97, pVal);
}

HRESULT CVX410ActiveX::get_CurImageVertResolution(LONG lResNum, LONG* pVal) {
  return CurImageResolution(lResNum, false, 98, pVal);
}

HRESULT CVX410ActiveX::get_NumCameraResolutions(LONG* pVal) {
  if (!pVal) return E_POINTER;
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  LONG count = 0;
  SeparateList pairs;
  // The count out-value is not used; pairs.Count caps the number by what the block's byte size
  // really holds.
  HRESULT hr = fixedResolution_->GetResolutionPairs(&count, &pairs.list);
  if (FAILED(hr)) {
    lastError_ = 101;
    return E_FAIL;
  }
  // The first pair is the thumbnail, which is not offered for pictures.
  const LONG n = pairs.Count(kPairBytes);
  *pVal = n > 0 ? n - 1 : 0;
  return S_OK;
}

HRESULT CVX410ActiveX::CameraResolution(LONG lResNum, bool width, LONG code, LONG* pVal) {
  if (!pVal) return E_POINTER;
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  LONG count = 0;
  SeparateList pairs;
  if (FAILED(fixedResolution_->GetResolutionPairs(&count, &pairs.list))) {
    lastError_ = code;
    return E_FAIL;
  }
  // The index is not shifted, because pair 0 is the thumbnail. With Count 3, only 1 and 2 pass.
  // Unlike the current-picture getters, an out-of-range number here returns E_FAIL.
  if (lResNum < 1 || lResNum >= pairs.Count(kPairBytes)) {
    lastError_ = 11;
    return E_FAIL;
  }
  *pVal = Get32(pairs.Items() + kPairBytes * static_cast<size_t>(lResNum) + (width ? 4 : 0));
  return S_OK;
}

HRESULT CVX410ActiveX::get_CameraHorzResolution(LONG lResNum, LONG* pVal) {
  return CameraResolution(lResNum, true, 102, pVal);
}

HRESULT CVX410ActiveX::get_CameraVertResolution(LONG lResNum, LONG* pVal) {
  return CameraResolution(lResNum, false, 103, pVal);
}

// Returns a LastError code rather than an HRESULT: 0 on success, 100 if the picture's list is
// unreadable, 11 if r is out of range, 99 if the camera's pairs are unreadable.
// ChooseBitmapResolution and put_ImportResolutionSetting both depend on this.
LONG CVX410ActiveX::SelectCurImageResolution(LONG r) {
  AttributeValue v;
  AttributeList list;
  if (FAILED(ReadAttribute(kTagResolutions, &v.value)) || !ReadAttributeList(v, kPairBytes, &list)) return 100;
  if (r < 1 || r > list.count) return 11;
  const LONG height = Get32(list.items + kPairBytes * static_cast<size_t>(r - 1));
  LONG count = 0;
  SeparateList pairs;
  if (FAILED(fixedResolution_->GetResolutionPairs(&count, &pairs.list))) return 99;
  // The camera's resolution of that height; none matching leaves it as it is.
  const LONG n = pairs.Count(kPairBytes);
  for (LONG i = 0; i < n; ++i) {
    const BYTE* pair = pairs.Items() + kPairBytes * static_cast<size_t>(i);
    // The match is on height alone. The first pair with that height and a non-zero width wins.
    if (Get32(pair) == height && Get32(pair + 4) != 0) {
      // The result of setting the resolution is not checked, and the method still returns 0.
      fixedResolution_->SetCurrentResolution(static_cast<ULONG>(i));
      break;
    }
  }
  return 0;
}

HRESULT CVX410ActiveX::get_ImportResolutionSetting(LONG* pVal) {
  if (!pVal) return E_POINTER;
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  *pVal = importResolution_;
  return S_OK;
}

HRESULT CVX410ActiveX::put_ImportResolutionSetting(LONG newVal) {
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  // -1 is stored without asking the camera; a copy given -1 then uses this stored value. Any other
  // value must be selected successfully first, so a rejected value leaves the old setting in
  // place.
  if (newVal != -1) {
    lastError_ = SelectCurImageResolution(newVal);
    if (lastError_ != 0) return E_FAIL;
  }
  importResolution_ = newVal;
  return S_OK;
}

HRESULT CVX410ActiveX::TakePicture(LONG lResNum) {
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  // The number is the camera's resolution index itself: 0 keeps the
  // camera's setting, 1 standard, 2 high.
  if (FAILED(fixedResolution_->SetCurrentResolution(static_cast<ULONG>(lResNum)))) {
    lastError_ = 11;
    return E_FAIL;
  }
  LONG image = 0;
  // A picture that cannot be taken is reported in LastError only.
  if (FAILED(capture_->TakePicture(&image))) lastError_ = 18;
  return S_OK;
}

HRESULT CVX410ActiveX::DeleteCurrentImage() {
  lastError_ = 0;
  // A running copy or delete-all blocks deletion with code 14.
  if (operation_ != kNoOperation) {
    lastError_ = 14;
    return E_FAIL;
  }
  if (!CameraOpenGuard()) return E_FAIL;
  HRESULT hr = selectImage_->DeleteCurrentImage();
  // Any result other than S_OK, including a success code such as S_FALSE, sets code 20 and is
  // returned unchanged.
  if (hr != S_OK) lastError_ = 20;
  return hr;
}

HRESULT CVX410ActiveX::DeleteAllImages() {
  lastError_ = 0;
  if (operation_ != kNoOperation) {
    lastError_ = 14;
    return E_FAIL;
  }
  if (!CameraOpenGuard()) return E_FAIL;
  ComPtr<IUnknown> source = EventSource();
  // The sink is reconnected as in StartAsync, so this request gets a fresh connection whose cookie
  // goes to the camera.
  DisconnectEventSink(source.Get());
  if (FAILED(ConnectEventSink(source.Get()))) {
    lastError_ = 12;
    return E_FAIL;
  }
  if (FAILED(selectImage_->DeleteAllImagesAsync(static_cast<LONG>(eventCookie_)))) {
    lastError_ = 20;
    DisconnectEventSink(source.Get());
    return E_FAIL;
  }
  // Set only after the camera accepts the request. OnOperationComplete skips fetching a result for
  // kDeleteAll and resets this to kNoOperation. CancelOperation refuses to cancel it (code 21).
  operation_ = kDeleteAll;
  return S_OK;
}
