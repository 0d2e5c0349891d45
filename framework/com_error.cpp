// The error object, the raise routine and the driver result table.
#include "framework/com_error.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "framework/module.h"
#include "framework/module_lock.h"
#include "platform/kernel.h"
#include "platform/winuser.h"
#include "platform/olechar.h"

namespace {

// Longest resource text an error carries.
constexpr int kMaxResourceText = 1040;

// Loads string resource id into a zero-filled buffer of kMaxResourceText + 1 characters. found is
// set only when the loader returns a positive count, and the text keeps exactly that many
// characters, so a missing string gives an empty text with found false.
std::string LoadText(LONG id, bool* found) {
  std::vector<char> buffer(kMaxResourceText + 1, '\0');
  int n = VX410LoadString(static_cast<UINT>(id), buffer.data(), kMaxResourceText + 1);
  *found = n > 0;
  return std::string(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

// Copies at most OSR_ERROR_TEXT_CHARS - 1 characters and always terminates, so each caller buffer
// must hold OSR_ERROR_TEXT_CHARS characters; a longer text is cut, not refused.
void CopyText(LPSTR out, const std::string& text) {
  size_t n = std::min(text.size(), OSR_ERROR_TEXT_CHARS - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

// Returns null only when allocation fails; otherwise the caller holds the one reference. From here
// the error owns completion and its destructor closes it. A help file name is cut to MAX_PATH - 1
// characters.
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
    // hasText1_ records whether resource messageId exists, since a missing string leaves the text
    // empty.
    e->text1_ = LoadText(messageId, &e->hasText1_);
  }
  if (text2) {
    e->text2_ = text2;
    e->hasText2_ = true;
  } else {
    // Text 2 is the next string id: messageId 1510 takes text 2 from string 1511.
    e->text2_ = LoadText(messageId + 1, &e->hasText2_);
  }
  // Any nonzero BOOL counts as offered; storing 1 or 0 lets every check compare against zero.
  e->offered_[0] = offer1 ? 1 : 0;
  e->offered_[1] = offer2 ? 1 : 0;
  e->offered_[2] = offer3 ? 1 : 0;
  e->completion_ = completion;
  if (helpFile) e->helpFile_.assign(helpFile, std::min<size_t>(std::strlen(helpFile), MAX_PATH - 1));
  // refs_ starts at zero, so this gives the creator its single reference.
  e->AddRef();
  return e;
}

CCOMError::~CCOMError() {
  if (completion_) CloseHandle(completion_);
}

// IUnknown and IOSRErrorCorrection return the same pointer, so the object keeps one identity.
// Answering IMarshal lets COM ask the object how to marshal itself.
HRESULT CCOMError::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IOSRErrorCorrection) {
    *ppv = static_cast<IOSRErrorCorrection*>(this);
    AddRef();
    return S_OK;
  }
#ifdef _WIN32
  if (riid == IID_IMarshal) {
    *ppv = static_cast<IMarshal*>(this);
    AddRef();
    return S_OK;
  }
#endif
  return E_NOINTERFACE;
}

ULONG CCOMError::AddRef() { return static_cast<ULONG>(++refs_); }

// The count is atomic, so references may be dropped on any thread; the call that reaches zero
// deletes the object.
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

// Both buffers are required; an empty text still writes its terminator.
HRESULT CCOMError::GetTexts(LPSTR text1, LPSTR text2) {
  if (!text1 || !text2) return E_POINTER;
  CopyText(text1, text1_);
  CopyText(text2, text2_);
  return S_OK;
}

// Each answers yes or no through the HRESULT: S_OK when offered, E_FAIL otherwise.
HRESULT CCOMError::IsResponse1Offered() { return offered_[0] > 0 ? S_OK : E_FAIL; }
HRESULT CCOMError::IsResponse2Offered() { return offered_[1] > 0 ? S_OK : E_FAIL; }
HRESULT CCOMError::IsResponse3Offered() { return offered_[2] > 0 ? S_OK : E_FAIL; }

// The three responses exclude each other; the first one chosen stays.
HRESULT CCOMError::Choose(int response) {
  // Responses 1 to 3 map to indexes 0 to 2. Choosing the same response twice succeeds. Example:
  // with 1 and 3 offered, ChooseResponse3 then ChooseResponse1 gives S_OK then E_FAIL, and the
  // raiser sees response 3.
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

// Signalling the event releases the raiser in WaitDispatching, which waits with no timeout. A sink
// that never calls Done leaves RaiseOSRError blocked, and whatever was chosen before Done is what
// the raiser reads.
HRESULT CCOMError::Done() {
  if (completion_) SetEvent(completion_);
  return S_OK;
}

namespace {

// Converts in two passes: one for the length, one for the text. Empty input or a failed length
// query gives an empty string.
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
  // If the error information cannot be created, nothing is published and raising goes on.
  if (FAILED(CreateErrorInfo(&create)) || !create) return;
  create->SetGUID(source);
  LPOLESTR progId = nullptr;
  // The source is the ProgID registered for the GUID, else its braced string form.
  if (SUCCEEDED(ProgIDFromCLSID(source, &progId)) && progId) {
    create->SetSource(progId);
    CoTaskMemFree(progId);
  } else {
    // 128 characters amply hold the 38-character braced form and its terminator.
    OLECHAR text[128];
    if (StringFromGUID2(source, text, 128) > 0) create->SetSource(text);
  }
  // The message id doubles as the help context.
  create->SetHelpContext(static_cast<DWORD>(messageId));
  if (helpFile && *helpFile) {
    std::u16string file = Widen(helpFile);
    create->SetHelpFile(vx410::Ole(file.data()));
  }
  std::string description;
  // Without text1 the description comes from resource messageId, empty if it is missing.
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
    // This replaces the thread's current error information; the thread keeps its own reference, so
    // ours is released next.
    SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
}

// Waits for the event while dispatching this thread's messages, so a sink
// that answers through this thread's queue can finish.
void WaitDispatching(HANDLE event) {
  for (;;) {
    // QS_ALLINPUT wakes the wait for any message. The inner loop drains the whole queue before
    // waiting again, because a wait reports only input that arrived since the queue was last
    // checked.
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
  // Publishing happens before the sink check, so even a raise without a sink leaves error
  // information on the thread.
  if (context == -1) PublishErrorInfo(source, messageId, text1, helpFile);
  if (!sink) return OSR_RAISE_NO_SINK;

  // Auto-reset and initially unsignalled, so the one SetEvent in Done releases exactly this wait.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!event) return OSR_RAISE_NO_SINK;
  // Create takes over the event, so later failures release the error instead of closing the
  // handle.
  CCOMError* error = CCOMError::Create(kind, source, messageId, text1, text2, offer1, offer2, offer3, event, helpFile);
  if (!error) {
    CloseHandle(event);
    return OSR_RAISE_NO_SINK;
  }
  if (FAILED(sink->ReportError(reporter, context, error))) {
    // Dropping the raiser's reference destroys the error, and closes the event, unless the sink
    // kept a reference.
    error->Release();
    return OSR_RAISE_NO_SINK;
  }
  WaitDispatching(event);

  int result = OSR_RAISE_OTHER;
  // Information always counts as response 1. Otherwise a response counts only if it was both
  // offered and chosen. Response 2 or no choice gives OSR_RAISE_OTHER. Example: offers 1 and 3
  // with 3 chosen gives OSR_RAISE_RESPONSE3.
  if (kind == OSR_ERROR_INFORMATION || (error->Offered(1) && error->Chosen(1)))
    result = OSR_RAISE_RESPONSE1;
  else if (error->Offered(3) && error->Chosen(3))
    result = OSR_RAISE_RESPONSE3;
  error->Release();
  return result;
}

#ifdef _WIN32
// ---- marshalling within the process -------------------------------------------------------

namespace {

// What travels: the process that made the object, the marshalling flags,
// the object, little-endian, and the process's key. A normal marshalling
// holds one reference for the unmarshaller to take over; a table marshalling
// holds one until its data is released.
constexpr DWORD kMarshalBytes = 4 + 4 + 8 + sizeof(GUID);

// Marshalled data may also come from another process that names this one and
// any address; a random key that never leaves the process tells ours apart,
// so no one outside can make the unmarshaller call through an address.
const GUID* ProcessKey() {
  // A function-local static is initialized once even under concurrent first calls. If CoCreateGuid
  // fails, the key is null and both marshalling and unmarshalling refuse.
  static const struct Key {
    GUID value{};
    bool made = SUCCEEDED(CoCreateGuid(&value));
  } key;
  return key.made ? &key.value : nullptr;
}

// A short write fails with STG_E_MEDIUMFULL, so a partial record is never reported as written.
HRESULT WriteAll(IStream* stream, const BYTE* bytes, ULONG size) {
  ULONG written = 0;
  HRESULT hr = stream->Write(bytes, size, &written);
  return FAILED(hr) ? hr : (written == size ? S_OK : STG_E_MEDIUMFULL);
}

// A short read fails with STG_E_READFAULT, so fields are never taken from a partial record.
HRESULT ReadAll(IStream* stream, BYTE* bytes, ULONG size) {
  ULONG read = 0;
  HRESULT hr = stream->Read(bytes, size, &read);
  return FAILED(hr) ? hr : (read == size ? S_OK : STG_E_READFAULT);
}

struct MarshalData {
  DWORD process = 0;
  DWORD flags = 0;
  IOSRErrorCorrection* object = nullptr;
};

// The record is 32 bytes: process id at 0, flags at 4, the pointer at 8 (always 8 bytes, high half
// zero in 32-bit builds), and the key at 16.
HRESULT ReadMarshalData(IStream* stream, MarshalData* data) {
  BYTE bytes[kMarshalBytes];
  HRESULT hr = ReadAll(stream, bytes, kMarshalBytes);
  if (FAILED(hr)) return hr;
  auto get = [&bytes](int at, int n) {
    unsigned long long v = 0;
    // Reads the bytes highest first, so the result is little-endian: bytes 10 00 00 00 at offset 0
    // give 16.
    for (int i = n - 1; i >= 0; --i) v = v << 8 | bytes[at + i];
    return v;
  };
  data->process = static_cast<DWORD>(get(0, 4));
  data->flags = static_cast<DWORD>(get(4, 4));
  data->object = reinterpret_cast<IOSRErrorCorrection*>(static_cast<ULONG_PTR>(get(8, 8)));
  // Another process's object (or data it made up) is nothing here.
  const GUID* key = ProcessKey();
  if (!key || std::memcmp(bytes + 16, key, sizeof(GUID)) != 0 || data->process != GetCurrentProcessId() ||
      !data->object)
    return CO_E_OBJNOTCONNECTED;
  return S_OK;
}

// The unmarshaller the system makes from CLSID_VX410ErrorMarshal.
class CErrorUnmarshaler final : public IMarshal {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IMarshal) return E_NOINTERFACE;
    *ppv = static_cast<IMarshal*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(++refs_); }
  STDMETHOD_(ULONG, Release)() override {
    LONG n = --refs_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  // These marshalling-side methods refuse, because this object only unmarshals.
  STDMETHOD(GetUnmarshalClass)(REFIID, void*, DWORD, void*, DWORD, CLSID*) override { return E_NOTIMPL; }
  STDMETHOD(GetMarshalSizeMax)(REFIID, void*, DWORD, void*, DWORD, DWORD*) override { return E_NOTIMPL; }
  STDMETHOD(MarshalInterface)(IStream*, REFIID, void*, DWORD, void*, DWORD) override { return E_NOTIMPL; }
  // QueryInterface adds the caller's reference. For normal data, the reference MarshalInterface
  // added is then dropped, whether or not the query succeeded. Table data keeps its reference for
  // further unmarshals.
  STDMETHOD(UnmarshalInterface)(IStream* stream, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    MarshalData data;
    HRESULT hr = ReadMarshalData(stream, &data);
    if (FAILED(hr)) return hr;
    hr = data.object->QueryInterface(riid, ppv);
    // A normal marshalling's reference is taken over here.
    if (data.flags == MSHLFLAGS_NORMAL) data.object->Release();
    return hr;
  }
  STDMETHOD(ReleaseMarshalData)(IStream* stream) override {
    MarshalData data;
    HRESULT hr = ReadMarshalData(stream, &data);
    // Normal and strong-table data each hold one reference, dropped here; weak-table data holds
    // none.
    if (SUCCEEDED(hr) && data.flags != MSHLFLAGS_TABLEWEAK) data.object->Release();
    return hr;
  }
  STDMETHOD(DisconnectObject)(DWORD) override { return S_OK; }

 private:
  // Constructor and destructor lock and unlock the module, so it stays loaded while any
  // unmarshaller lives. Only MakeErrorUnmarshaler can create one.
  ~CErrorUnmarshaler() { VX410UnlockModule(); }
  friend HRESULT MakeErrorUnmarshaler(REFIID, void**);
  CErrorUnmarshaler() { VX410LockModule(); }
  std::atomic<LONG> refs_{1};
};

// The initial reference is dropped after the query: on success the caller holds the only
// reference, and on failure the object is deleted.
HRESULT MakeErrorUnmarshaler(REFIID riid, void** ppv) {
  CErrorUnmarshaler* u = new (std::nothrow) CErrorUnmarshaler();
  if (!u) return E_OUTOFMEMORY;
  HRESULT hr = u->QueryInterface(riid, ppv);
  u->Release();
  return hr;
}

class CErrorMarshalFactory final : public IClassFactory {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  // One static factory: the module's lock count holds the module while a
  // client keeps it.
  STDMETHOD_(ULONG, AddRef)() override {
    VX410LockModule();
    return 2;
  }
  STDMETHOD_(ULONG, Release)() override {
    VX410UnlockModule();
    return 1;
  }
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The unmarshaller cannot be aggregated.
    if (outer) return CLASS_E_NOAGGREGATION;
    return MakeErrorUnmarshaler(riid, ppv);
  }
  STDMETHOD(LockServer)(BOOL lock) override {
    if (lock)
      VX410LockModule();
    else
      VX410UnlockModule();
    return S_OK;
  }
};

// Static and never deleted; its Release only unlocks the module.
CErrorMarshalFactory g_errorMarshalFactory;

}  // namespace

HRESULT VX410ErrorMarshalClassObject(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  return g_errorMarshalFactory.QueryInterface(riid, ppv);
}

// A record that travels carries a process-local address, so another machine gets no unmarshal
// class.
HRESULT CCOMError::GetUnmarshalClass(REFIID, void*, DWORD destContext, void*, DWORD, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  if (destContext == MSHCTX_DIFFERENTMACHINE) return E_NOTIMPL;
  *clsid = CLSID_VX410ErrorMarshal;
  return S_OK;
}

HRESULT CCOMError::GetMarshalSizeMax(REFIID, void*, DWORD destContext, void*, DWORD, DWORD* size) {
  if (!size) return E_POINTER;
  if (destContext == MSHCTX_DIFFERENTMACHINE) return E_NOTIMPL;
  *size = kMarshalBytes;
  return S_OK;
}

HRESULT CCOMError::MarshalInterface(IStream* stream, REFIID riid, void*, DWORD destContext, void*, DWORD flags) {
  if (!stream) return E_POINTER;
  if (destContext == MSHCTX_DIFFERENTMACHINE) return E_NOTIMPL;
  if (riid != IID_IUnknown && riid != IID_IOSRErrorCorrection) return E_NOINTERFACE;
  if (flags != MSHLFLAGS_NORMAL && flags != MSHLFLAGS_TABLESTRONG && flags != MSHLFLAGS_TABLEWEAK) return E_INVALIDARG;
  const GUID* key = ProcessKey();
  if (!key) return E_UNEXPECTED;
  BYTE bytes[kMarshalBytes];
  auto put = [&bytes](int at, int n, unsigned long long v) {
    for (int i = 0; i < n; ++i) bytes[at + i] = static_cast<BYTE>(v >> (8 * i));
  };
  put(0, 4, GetCurrentProcessId());
  put(4, 4, flags);
  // The IOSRErrorCorrection pointer is written whichever of the two accepted interfaces was asked
  // for; the unmarshaller queries for the requested one.
  put(8, 8, reinterpret_cast<ULONG_PTR>(static_cast<IOSRErrorCorrection*>(this)));
  std::memcpy(bytes + 16, key, sizeof(GUID));
  // The reference the data holds (a weak table marshalling holds none, as
  // the free-threaded marshaller does; it only works while the object lives).
  if (flags != MSHLFLAGS_TABLEWEAK) AddRef();
  HRESULT hr = WriteAll(stream, bytes, kMarshalBytes);
  if (FAILED(hr) && flags != MSHLFLAGS_TABLEWEAK) Release();
  return hr;
}

// The system unmarshals and releases through the class named by GetUnmarshalClass, not through the
// object. With no proxy to cut, disconnecting has nothing to do.
HRESULT CCOMError::UnmarshalInterface(IStream*, REFIID, void**) { return E_NOTIMPL; }
HRESULT CCOMError::ReleaseMarshalData(IStream*) { return E_NOTIMPL; }
HRESULT CCOMError::DisconnectObject(DWORD) { return S_OK; }
#endif

// Scans for an exact match. Unmatched results, including 0, give 1528 with the unrecognized text.
// Example: -1006 gives 1510. The camera's own codes map to themselves, so
// VX410_ERR_NO_CURRENT_IMAGE gives 1534.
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
