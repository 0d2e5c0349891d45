// The framework's error object and the routine that raises it to an error
// sink, shared by the camera object and the broker.
#pragma once

#include <atomic>
#include <string>

#include "framework/osr_interfaces.h"

#ifdef _WIN32
// The class that unmarshals an error object in another apartment of the
// process: the object itself travels, as the free-threaded marshaller would
// hand it over, and only within the process that made it. Served by the
// module (VX410ErrorMarshalClassObject) and registered with it.
inline constexpr CLSID CLSID_VX410ErrorMarshal = {0xE43BBE22, 0x5AC9, 0x46A0, {0x85, 0xCC, 0xC7, 0x35, 0x20, 0xD5, 0x8F, 0x53}};
HRESULT VX410ErrorMarshalClassObject(REFIID riid, void** ppv);
#endif

class CCOMError final : public IOSRErrorCorrection
#ifdef _WIN32
    ,
                        public IMarshal
#endif
{
 public:
  // text1/text2 may be null: then the module's string messageId (text 1) or
  // messageId + 1 (text 2) is used, if there is one.
  static CCOMError* Create(LONG kind, REFGUID source, LONG messageId, LPCSTR text1, LPCSTR text2, BOOL offer1,
                           BOOL offer2, BOOL offer3, HANDLE completion, LPCSTR helpFile);

  // IUnknown
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;

  // IOSRErrorCorrection
  STDMETHOD(GetKind)(LONG* kind) override;
  STDMETHOD(GetSourceID)(GUID* source) override;
  STDMETHOD(GetMessageID)(LONG* messageId) override;
  STDMETHOD(GetTexts)(LPSTR text1, LPSTR text2) override;
  STDMETHOD(IsResponse1Offered)() override;
  STDMETHOD(IsResponse2Offered)() override;
  STDMETHOD(IsResponse3Offered)() override;
  STDMETHOD(ChooseResponse1)() override;
  STDMETHOD(ChooseResponse3)() override;
  STDMETHOD(ChooseResponse2)() override;
  STDMETHOD(Done)() override;

#ifdef _WIN32
  // IMarshal: the object may be called from any thread, so another
  // apartment of this process gets the object itself, never a proxy. The
  // system's free-threaded marshaller does the same only for what it calls
  // in-process, and Wine calls another apartment another process.
  STDMETHOD(GetUnmarshalClass)(REFIID riid, void* pv, DWORD destContext, void* destContextData, DWORD flags,
                               CLSID* clsid) override;
  STDMETHOD(GetMarshalSizeMax)(REFIID riid, void* pv, DWORD destContext, void* destContextData, DWORD flags,
                               DWORD* size) override;
  STDMETHOD(MarshalInterface)(IStream* stream, REFIID riid, void* pv, DWORD destContext, void* destContextData,
                              DWORD flags) override;
  STDMETHOD(UnmarshalInterface)(IStream* stream, REFIID riid, void** ppv) override;
  STDMETHOD(ReleaseMarshalData)(IStream* stream) override;
  STDMETHOD(DisconnectObject)(DWORD reserved) override;
#endif

  // For the raiser, after the sink is done.
  bool Chosen(int response) const { return chosen_[response - 1].load() > 0; }
  bool Offered(int response) const { return offered_[response - 1] > 0; }
  LONG Kind() const { return kind_; }

 private:
  CCOMError() = default;
  ~CCOMError();
  HRESULT Choose(int response);

  std::atomic<LONG> refs_{0};
  LONG kind_ = 0;
  GUID source_ = GUID_NULL;
  LONG messageId_ = 0;
  std::string text1_;
  std::string text2_;
  bool hasText1_ = false;
  bool hasText2_ = false;
  LONG offered_[3] = {0, 0, 0};
  std::atomic<LONG> chosen_[3] = {0, 0, 0};
  HANDLE completion_ = nullptr;
  std::string helpFile_;  // at most MAX_PATH - 1 characters
};

// Answers of RaiseOSRError.
enum : int {
  OSR_RAISE_RESPONSE1 = 0,  // information acknowledged, or response 1 chosen
  OSR_RAISE_OTHER = 1,
  OSR_RAISE_RESPONSE3 = 2,
  OSR_RAISE_NO_SINK = 3  // no sink, or the sink refused the error
};

// Raises an error to sink (may be null) and waits, dispatching the thread's
// messages, until the sink is done with it. With context -1 the error is also
// published as the calling thread's COM error information.
int RaiseOSRError(REFGUID source, LONG messageId, LPCSTR text1, LPCSTR text2, REFCLSID reporter,
                  IOSRErrorSink* sink, LONG context, BOOL offer1, BOOL offer2, BOOL offer3, LONG kind,
                  LPCSTR helpFile);

// Driver results and the camera's own codes, mapped to a message id and text 2.
struct OSRDriverMessage {
  LONG messageId;
  const char* text2;
};
OSRDriverMessage LookupDriverMessage(LONG result);

// The camera's own result codes.
enum : LONG {
  VX410_ERR_UNSUPPORTED_FORMAT = 1524,
  VX410_ERR_NO_CURRENT_IMAGE = 1534,
  VX410_ERR_MEMORY = 1536,
};
