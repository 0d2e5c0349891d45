// The error object, the raise routine and the driver result table.
#include "framework/com_error.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/module.h"
#include "platform/kernel.h"
#include "platform/winuser.h"
#include "platform/olechar.h"

namespace {

// Longest resource text an error carries.
constexpr int kMaxResourceText = 1040;

std::string LoadText(LONG id, bool* found) {
  std::vector<char> buffer(kMaxResourceText + 1, '\0');
  int n = VX410LoadString(static_cast<UINT>(id), buffer.data(), kMaxResourceText + 1);
  *found = n > 0;
  return std::string(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

void CopyText(LPSTR out, const std::string& text) {
  size_t n = std::min(text.size(), OSR_ERROR_TEXT_CHARS - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

CCOMError* CCOMError::Create(LONG kind, REFGUID source, LONG messageId, LPCSTR text1, LPCSTR text2, BOOL offer1,
                             BOOL offer2, BOOL offer3, HANDLE completion, LPCSTR helpFile) {
  CCOMError* e = new (std::nothrow) CCOMError();
  if (!e) return nullptr;
  e->kind_ = kind;
  e->source_ = source;
  e->messageId_ = messageId;
  if (text1) {
    e->text1_ = text1;
    e->hasText1_ = true;
  } else {
    e->text1_ = LoadText(messageId, &e->hasText1_);
  }
  if (text2) {
    e->text2_ = text2;
    e->hasText2_ = true;
  } else {
    e->text2_ = LoadText(messageId + 1, &e->hasText2_);
  }
  e->offered_[0] = offer1 ? 1 : 0;
  e->offered_[1] = offer2 ? 1 : 0;
  e->offered_[2] = offer3 ? 1 : 0;
  e->completion_ = completion;
  if (helpFile) e->helpFile_.assign(helpFile, std::min<size_t>(std::strlen(helpFile), MAX_PATH - 1));
  e->AddRef();
#ifdef _WIN32
  if (FAILED(CoCreateFreeThreadedMarshaler(static_cast<IOSRErrorCorrection*>(e), &e->marshaller_))) {
    e->completion_ = nullptr;  // the caller keeps its event when creation fails
    e->Release();
    return nullptr;
  }
#endif
  return e;
}

CCOMError::~CCOMError() {
  if (completion_) CloseHandle(completion_);
#ifdef _WIN32
  if (marshaller_) marshaller_->Release();
#endif
}

HRESULT CCOMError::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IOSRErrorCorrection) {
    *ppv = static_cast<IOSRErrorCorrection*>(this);
    AddRef();
    return S_OK;
  }
#ifdef _WIN32
  if (riid == IID_IMarshal && marshaller_) return marshaller_->QueryInterface(riid, ppv);
#endif
  return E_NOINTERFACE;
}

ULONG CCOMError::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG CCOMError::Release() {
  LONG n = --refs_;
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT CCOMError::GetKind(LONG* kind) {
  if (!kind) return E_POINTER;
  *kind = kind_;
  return S_OK;
}

HRESULT CCOMError::GetSourceID(GUID* source) {
  if (!source) return E_POINTER;
  *source = source_;
  return S_OK;
}

HRESULT CCOMError::GetMessageID(LONG* messageId) {
  if (!messageId) return E_POINTER;
  *messageId = messageId_;
  return S_OK;
}

HRESULT CCOMError::GetTexts(LPSTR text1, LPSTR text2) {
  if (!text1 || !text2) return E_POINTER;
  CopyText(text1, text1_);
  CopyText(text2, text2_);
  return S_OK;
}

HRESULT CCOMError::IsResponse1Offered() { return offered_[0] > 0 ? S_OK : E_FAIL; }
HRESULT CCOMError::IsResponse2Offered() { return offered_[1] > 0 ? S_OK : E_FAIL; }
HRESULT CCOMError::IsResponse3Offered() { return offered_[2] > 0 ? S_OK : E_FAIL; }

// The three responses exclude each other; the first one chosen stays.
HRESULT CCOMError::Choose(int response) {
  int i = response - 1;
  if (offered_[i] <= 0) return E_FAIL;
  for (int j = 0; j < 3; ++j)
    if (j != i && chosen_[j].load() > 0) return E_FAIL;
  chosen_[i] = 1;
  return S_OK;
}

HRESULT CCOMError::ChooseResponse1() { return Choose(1); }
HRESULT CCOMError::ChooseResponse3() { return Choose(3); }
HRESULT CCOMError::ChooseResponse2() { return Choose(2); }

HRESULT CCOMError::Done() {
  if (completion_) SetEvent(completion_);
  return S_OK;
}

namespace {

std::u16string Widen(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::u16string wide(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// Publishes the error as the calling thread's COM error information.
void PublishErrorInfo(REFGUID source, LONG messageId, LPCSTR text1, LPCSTR helpFile) {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create)) || !create) return;
  create->SetGUID(source);
  LPOLESTR progId = nullptr;
  if (SUCCEEDED(ProgIDFromCLSID(source, &progId)) && progId) {
    create->SetSource(progId);
    CoTaskMemFree(progId);
  } else {
    OLECHAR text[128];
    if (StringFromGUID2(source, text, 128) > 0) create->SetSource(text);
  }
  create->SetHelpContext(static_cast<DWORD>(messageId));
  if (helpFile && *helpFile) {
    std::u16string file = Widen(helpFile);
    create->SetHelpFile(vx410::Ole(file.data()));
  }
  std::string description;
  if (text1) {
    description = text1;
  } else {
    bool found = false;
    description = LoadText(messageId, &found);
  }
  std::u16string wide = Widen(description);
  create->SetDescription(vx410::Ole(wide.data()));
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
    SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
}

// Waits for the event while dispatching this thread's messages, so a sink
// that answers through this thread's queue can finish.
void WaitDispatching(HANDLE event) {
  for (;;) {
    DWORD r = MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) return;
    if (r == WAIT_OBJECT_0 + 1) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      continue;
    }
    return;  // WAIT_FAILED: nothing to wait on; do not spin
  }
}

}  // namespace

int RaiseOSRError(REFGUID source, LONG messageId, LPCSTR text1, LPCSTR text2, REFCLSID reporter,
                  IOSRErrorSink* sink, LONG context, BOOL offer1, BOOL offer2, BOOL offer3, LONG kind,
                  LPCSTR helpFile) {
  if (context == -1) PublishErrorInfo(source, messageId, text1, helpFile);
  if (!sink) return OSR_RAISE_NO_SINK;

  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!event) return OSR_RAISE_NO_SINK;
  CCOMError* error = CCOMError::Create(kind, source, messageId, text1, text2, offer1, offer2, offer3, event, helpFile);
  if (!error) {
    CloseHandle(event);
    return OSR_RAISE_NO_SINK;
  }
  if (FAILED(sink->ReportError(reporter, context, error))) {
    error->Release();
    return OSR_RAISE_NO_SINK;
  }
  WaitDispatching(event);

  int result = OSR_RAISE_OTHER;
  if (kind == OSR_ERROR_INFORMATION || (error->Offered(1) && error->Chosen(1)))
    result = OSR_RAISE_RESPONSE1;
  else if (error->Offered(3) && error->Chosen(3))
    result = OSR_RAISE_RESPONSE3;
  error->Release();
  return result;
}

OSRDriverMessage LookupDriverMessage(LONG result) {
  static constexpr struct {
    LONG result;
    OSRDriverMessage message;
  } kTable[] = {
      {-1000, {1500, "Error: VX410 SDK: Bad Argument (-1000)"}},
      {-1002, {1502, "Error: VX410 SDK: Camera Not Connected (-1002)"}},
      {-1003, {1504, "Error: VX410 SDK: Camera Function Not Supported (-1003)"}},
      {-1004, {1506, "Error: VX410 SDK: Cancel Callback (-1004)"}},
      {-1006, {1510, "Error: VX410 SDK: Communication Error (-1006)"}},
      {-1011, {1512, "Error: VX410 SDK: Malloc Error (-1011)"}},
      {-1013, {1516, "Error: VX410 SDK: Not Open Error (-1013)"}},
      {-1016, {1518, "Error: VX410 SDK: ReOpen Err (-1016)"}},
      {-1019, {1520, "Error: VX410 SDK: SDK Version Error (-1019)"}},
      {-1020, {1522, "Error: VX410 SDK: System Error (-1020)"}},
      {-1022, {1514, "Error: VX410 SDK: Memory Full Error (-1022)"}},
      {-1027, {1508, "Error: VX410 SDK: Card Not Inserted (-1027)"}},
      {VX410_ERR_UNSUPPORTED_FORMAT, {1524, "Error: VX410: Unsupported resolution and image format selected"}},
      {VX410_ERR_NO_CURRENT_IMAGE, {1534, "Error: VX410: No current image designated"}},
      {VX410_ERR_MEMORY, {1536, "Error: VX410: Memory allocation error"}},
  };
  for (const auto& entry : kTable)
    if (entry.result == result) return entry.message;
  return {1528, "Error: VX410: Unrecognized Error"};
}
