// Copies of the current picture: to a BMP file, the clipboard, a global memory
// block or a file of the camera's own format, synchronously or in the
// background with events.
#include <cstring>
#include <string>

#include "control/activex_helpers.h"
#include "control/vx410_activex.h"
#include "platform/winuser.h"

using namespace vx410::control;

namespace {

constexpr LONG kTagImageFileType = 1056;  // 0 JPEG, 1 FlashPix
constexpr LONG kNativeResolution = 2;     // the current picture's full size
constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
constexpr WORD kBitmapType = 0x4D42;  // "BM"
// Names longer than this (in ANSI bytes, with the NUL) are not opened.
constexpr size_t kFileNameBytes = MAX_PATH;

// The 14-byte file header for a packed bitmap of `size` bytes: the pixels
// follow the info header and the colour table that its bit count implies.
void BitmapFileHeader(const BYTE* dib, size_t size, BYTE* header) {
  const WORD bits = size >= 16 ? static_cast<WORD>(dib[14] | dib[15] << 8) : 0;
  const DWORD colours = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
  Put16(header, kBitmapType);
  Put32(header + 2, static_cast<DWORD>(size + kFileHeaderBytes));
  Put16(header + 6, 0);
  Put16(header + 8, 0);
  Put32(header + 10, static_cast<DWORD>(kFileHeaderBytes + kInfoHeaderBytes + 4 * colours));
}

bool WriteAll(HANDLE file, const BYTE* bytes, size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, bytes, chunk, &written, nullptr) || written != chunk) return false;
    bytes += chunk;
    size -= chunk;
  }
  return true;
}

// Writes header (may be empty) and body to `name` through a private file
// beside it that replaces the target only once it is whole: a failed copy
// leaves any earlier file as it was.
bool WriteFileReplacing(const std::string& name, const BYTE* header, size_t headerBytes, const BYTE* body,
                        size_t bodyBytes) {
  if (name.empty()) return false;
  const size_t slash = name.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  char temp[MAX_PATH];
  if (GetTempFileNameA(dir.c_str(), "vx4", 0, temp) == 0) return false;
  HANDLE file = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  bool ok = file != INVALID_HANDLE_VALUE;
  ok = ok && WriteAll(file, header, headerBytes) && WriteAll(file, body, bodyBytes) && FlushFileBuffers(file);
  if (file != INVALID_HANDLE_VALUE) ok = CloseHandle(file) && ok;
  ok = ok && MoveFileExA(temp, name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileA(temp);
  return ok;
}

// A copy of the bytes in a movable, shareable global block; null when there
// is no memory.
HGLOBAL GlobalCopy(const BYTE* bytes, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size);
  if (!block) return nullptr;
  void* p = GlobalLock(block);
  if (!p) {
    GlobalFree(block);
    return nullptr;
  }
  if (size) std::memcpy(p, bytes, size);
  GlobalUnlock(block);
  return block;
}

size_t ResultSize(const OSRIMAGEBUFFER& result) {
  return result.pData && result.lSize > 0 ? static_cast<size_t>(result.lSize) : 0;
}

}  // namespace

// ---- resolution and format --------------------------------------------------------------------

LONG CVX410ActiveX::ChooseBitmapResolution(LONG lResNum) {
  return SelectCurImageResolution(lResNum == -1 ? importResolution_ : lResNum);
}

LONG CVX410ActiveX::ChooseNativeFormat() {
  if (LONG code = SelectCurImageResolution(kNativeResolution)) return code;
  LONG type = -1;
  AttributeValue v;
  if (SUCCEEDED(ReadAttribute(kTagImageFileType, &v.value)) && v.Size() >= 4) type = Get32(v.value.pData);
  if (type != 0 && type != 1) return 9;
  if (FAILED(imageFormat_->SetCurrentFormat(type == 0 ? OSR_FORMAT_JPEG : OSR_FORMAT_FLASHPIX))) return 351;
  return 0;
}

// ---- asynchronous copies ---------------------------------------------------------------------------

HRESULT CVX410ActiveX::StartAsync(LONG kind, LONG lResNum, BSTR sFileName) {
  lastError_ = 0;
  if (operation_ != kNoOperation) {
    lastError_ = 14;
    return E_FAIL;
  }
  if (!CameraOpenGuard()) return E_FAIL;
  ComPtr<IUnknown> source = EventSource();
  // A new connection is a new request of the camera's import engine.
  DisconnectEventSink(source.Get());
  if (FAILED(ConnectEventSink(source.Get()))) {
    lastError_ = 12;
    return E_FAIL;
  }
  const bool native = kind == kNativeFile;
  LONG savedFormat = OSR_FORMAT_BITMAP;
  if (native) imageFormat_->GetCurrentFormat(&savedFormat);

  HRESULT result = S_OK;
  const LONG code = native ? ChooseNativeFormat() : ChooseBitmapResolution(lResNum);
  if (code != 0) {
    lastError_ = code;
    DisconnectEventSink(source.Get());
    result = E_FAIL;
  } else if (FAILED(import_->ImportToMemoryAsync(static_cast<LONG>(eventCookie_)))) {
    lastError_ = 13;
    DisconnectEventSink(source.Get());
    result = E_FAIL;
  } else {
    operation_ = kind;
    if (kind == kBmpFile || native) fileName_.emplace(sFileName ? vx410::U16(sFileName) : u"", SysStringLen(sFileName));
  }
  // The request carries the format it was queued with.
  if (native) imageFormat_->SetCurrentFormat(savedFormat);
  return result;
}

HRESULT CVX410ActiveX::CopyCurImageToClipboard(LONG lResNum) { return StartAsync(kClipboard, lResNum, nullptr); }

HRESULT CVX410ActiveX::CopyCurImageToBMPFile(LONG lResNum, BSTR sFileName) {
  return StartAsync(kBmpFile, lResNum, sFileName);
}

HRESULT CVX410ActiveX::CopyCurImageToHGLOBAL(LONG lResNum) { return StartAsync(kGlobalMemory, lResNum, nullptr); }

HRESULT CVX410ActiveX::CopyCurImageToNativeFile(BSTR sFileName) { return StartAsync(kNativeFile, 0, sFileName); }

void CVX410ActiveX::OnOperationComplete(LONG context) {
  // A handler may release the control.
  ComPtr<IUnknown> keep(outer_);
  if (operation_ != kDeleteAll) {
    OSRIMAGEBUFFER result{0, nullptr};
    if (!import_ || FAILED(import_->GetImportResult(&result, context))) {
      lastError_ = 16;
    } else {
      Deliver(operation_, result);
      CoTaskMemFree(result.pData);
    }
  }
  if (lastProgress_ != 100) FireProgress(100);
  operation_ = kNoOperation;
  lastProgress_ = 0;
  FireEvent(DISPID_VX410_OPERATIONCOMPLETE, nullptr);
}

HRESULT CVX410ActiveX::CancelOperation() {
  if (operation_ == kDeleteAll) {
    lastError_ = 21;
    return E_FAIL;
  }
  if (cameraOpen_ && import_) import_->CancelImport(static_cast<LONG>(eventCookie_));
  operation_ = kNoOperation;
  lastProgress_ = 0;
  lastError_ = 17;
  return S_OK;
}

// ---- synchronous copies ------------------------------------------------------------------------------

HRESULT CVX410ActiveX::CopySync(LONG kind, LONG lResNum, BSTR sFileName) {
  lastError_ = 0;
  if (!CameraOpenGuard()) return E_FAIL;
  const bool native = kind == kNativeFile;
  LONG savedFormat = OSR_FORMAT_BITMAP;
  if (native) imageFormat_->GetCurrentFormat(&savedFormat);

  HRESULT hr = S_OK;
  const LONG code = native ? ChooseNativeFormat() : ChooseBitmapResolution(lResNum);
  OSRIMAGEBUFFER result{0, nullptr};
  if (code != 0) {
    lastError_ = code;
    hr = E_FAIL;
  } else if (FAILED(import_->ImportToMemory(&result))) {
    lastError_ = 13;
    hr = E_FAIL;
  } else {
    if (kind == kBmpFile || native) fileName_.emplace(sFileName ? vx410::U16(sFileName) : u"", SysStringLen(sFileName));
    // Delivery failures are told by LastError; the call itself succeeds.
    Deliver(kind, result);
  }
  CoTaskMemFree(result.pData);
  // The format goes back on every path, so a later bitmap copy is a bitmap.
  if (native) imageFormat_->SetCurrentFormat(savedFormat);
  return hr;
}

HRESULT CVX410ActiveX::CopyCurImageToBMPFileSync(LONG lResNum, BSTR sFileName) {
  return CopySync(kBmpFile, lResNum, sFileName);
}

HRESULT CVX410ActiveX::CopyCurImageToNativeFileSync(BSTR sFileName) { return CopySync(kNativeFile, 0, sFileName); }

HRESULT CVX410ActiveX::CopyCurImageToClipboardSync(LONG lResNum) { return CopySync(kClipboard, lResNum, nullptr); }

HRESULT CVX410ActiveX::CopyCurImageToHGLOBALSync(LONG lResNum) { return CopySync(kGlobalMemory, lResNum, nullptr); }

// ---- delivery ------------------------------------------------------------------------------------------

void CVX410ActiveX::Deliver(LONG kind, const OSRIMAGEBUFFER& result) {
  switch (kind) {
    case kClipboard: DeliverToClipboard(result); break;
    case kBmpFile: DeliverToFile(result, true); break;
    case kGlobalMemory: DeliverToGlobal(result); break;
    case kNativeFile: DeliverToFile(result, false); break;
    default: lastError_ = 15;
  }
}

void CVX410ActiveX::DeliverToFile(const OSRIMAGEBUFFER& result, bool bmpHeader) {
  lastError_ = 0;
  const std::u16string& wide = fileName_ ? *fileName_ : std::u16string();
  std::string name = BstrToAnsi(vx410::Ole(wide.data()), static_cast<UINT>(wide.size()));
  // A name that does not fit the platform's path length names no file.
  if (name.size() >= kFileNameBytes || name.find('\0') != std::string::npos) name.clear();
  BYTE header[kFileHeaderBytes];
  const size_t size = ResultSize(result);
  if (bmpHeader) BitmapFileHeader(result.pData, size, header);
  if (!WriteFileReplacing(name, header, bmpHeader ? sizeof header : 0, result.pData, size)) lastError_ = 19;
}

void CVX410ActiveX::DeliverToClipboard(const OSRIMAGEBUFFER& result) {
  HGLOBAL block = GlobalCopy(result.pData, ResultSize(result));
  if (!block) return;
  // Failures are not reported; a block the clipboard did not take is freed.
  if (!OpenClipboard(nullptr)) {
    GlobalFree(block);
    return;
  }
  EmptyClipboard();
  if (!SetClipboardData(CF_DIB, block)) GlobalFree(block);
  CloseClipboard();
}

void CVX410ActiveX::DeliverToGlobal(const OSRIMAGEBUFFER& result) {
  FreeImageHandle();
  HGLOBAL block = GlobalCopy(result.pData, ResultSize(result));
  if (!block) {
    lastError_ = 350;
    return;
  }
  imageHandle_ = block;
}

void CVX410ActiveX::FreeImageHandle() {
  if (imageHandle_ != INVALID_HANDLE_VALUE) GlobalFree(imageHandle_);
  imageHandle_ = INVALID_HANDLE_VALUE;
}

HRESULT CVX410ActiveX::get_ImageHandle(LONG* pVal) {
  if (!pVal) return E_POINTER;
  lastError_ = 0;
  if (imageHandle_ == INVALID_HANDLE_VALUE) {
    lastError_ = 22;
    *pVal = 0;
    return E_FAIL;
  }
  // The host owns the block from now on.
  *pVal = static_cast<LONG>(reinterpret_cast<intptr_t>(imageHandle_));
  imageHandle_ = INVALID_HANDLE_VALUE;
  return S_OK;
}
