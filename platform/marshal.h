// Hand-written proxies for interfaces that cross threads.
//
// CoMarshalInterThreadInterfaceInStream / CoGetInterfaceAndReleaseStream
// (platform/combase.h) give the receiving thread a proxy made by the factory
// registered for the interface's IID. A call on the proxy is posted to the
// owner thread's queue and runs there when that thread pumps its messages
// (PeekMessageA + DispatchMessageA, GetMessageA, or the runtime's own modal
// waits); the caller waits for the result while it keeps dispatching its own
// queue, so calls back into the caller's thread do not deadlock. On the
// owner thread itself the unmarshalled pointer is the object, no proxy.
//
// A proxy is a few lines per interface, best kept beside the interface's
// declaration so that every module that uses the interface registers it:
//
//   struct SinkProxy final : vx410::Proxy<IMySink, IID_IMySink> {
//     using Proxy::Proxy;
//     STDMETHOD(Progress)(LONG context, SHORT percent) override {
//       return Call([=](IMySink* s) { return s->Progress(context, percent); });
//     }
//   };
//   inline const vx410::ProxyRegistration<SinkProxy, IID_IMySink> kSinkProxy;
//
// Arguments are passed as they are: out-pointers work because the caller
// waits; an interface pointer argument reaches the owner thread unchanged,
// so pass only objects that may be called from any thread (or marshal them).
#pragma once

#include <atomic>
#include <functional>
#include <new>

#include "platform/combase.h"

// Makes a proxy for `target` (the interface of the factory's IID, one
// reference that passes to the proxy) whose calls run on thread `owner`.
using VX410ProxyFactory = HRESULT (*)(IUnknown* target, DWORD owner, void** proxy);
STDAPI VX410RegisterProxy(REFIID iid, VX410ProxyFactory factory);
// Registrations stack: the latest for an IID serves. Revoking removes the
// latest registration of this factory for the IID.
STDAPI_(void) VX410RevokeProxy(REFIID iid, VX410ProxyFactory factory);

// What the runtime asks a proxy, to marshal the object behind it instead of
// the proxy (no chains of proxies) and to hand out proxies for further
// interfaces.
inline constexpr IID IID_IVX410ProxyIdentity = {0x3b0c8e52, 0x71d4, 0x4f0e, {0x8a, 0x19, 0x5e, 0x2d, 0x90, 0x47, 0xc1, 0x6b}};
struct IVX410ProxyIdentity : IUnknown {
  virtual DWORD STDMETHODCALLTYPE ProxyOwner() = 0;
  virtual IUnknown* STDMETHODCALLTYPE ProxyTarget() = 0;  // no reference added
  virtual const IID& STDMETHODCALLTYPE ProxyIid() = 0;

 protected:
  ~IVX410ProxyIdentity() = default;
};

// Asks the object `target` (living on thread `owner`) for `riid` on its own
// thread and answers a proxy for it (or the object itself on that thread).
STDAPI VX410ProxyQueryInterface(DWORD owner, IUnknown* target, REFIID riid, void** ppv);

namespace vx410 {

// Runs `call` on thread `owner` and returns its result; on the owner thread
// it runs at once. The calling thread dispatches its own queue while it waits.
// RPC_E_DISCONNECTED when the owner thread has no queue (any more).
HRESULT CallOnThread(DWORD owner, const std::function<HRESULT()>& call);
// Queues `call` to run on thread `owner` without waiting. FALSE (and the
// call is not run) when the owner thread has no queue.
bool PostToThread(DWORD owner, std::function<void()> call);

template <class I, const IID& kIid>
class Proxy : public I, public IVX410ProxyIdentity {
 public:
  using Interface = I;
  // Takes over one reference to `target`, which lives on thread `owner`.
  Proxy(I* target, DWORD owner) : target_(target), owner_(owner) {}
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IVX410ProxyIdentity)) {
      *ppv = static_cast<IVX410ProxyIdentity*>(this);
    } else if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kIid)) {
      *ppv = static_cast<I*>(this);
    } else {
      return VX410ProxyQueryInterface(owner_, target_, riid, ppv);
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  DWORD STDMETHODCALLTYPE ProxyOwner() override { return owner_; }
  IUnknown* STDMETHODCALLTYPE ProxyTarget() override { return target_; }
  const IID& STDMETHODCALLTYPE ProxyIid() override { return kIid; }

 protected:
  virtual ~Proxy() {
    // The object is released on its own thread; when that thread's queue is
    // gone nobody else calls it any more and it is released here.
    I* target = target_;
    if (!PostToThread(owner_, [target] { target->Release(); })) target->Release();
  }
  template <class F>
  HRESULT Call(F f) {
    I* target = target_;
    return CallOnThread(owner_, [&f, target]() -> HRESULT { return f(target); });
  }

 private:
  I* target_;
  DWORD owner_;
  std::atomic<ULONG> refs_{1};
};

template <class P>
HRESULT MakeProxy(IUnknown* target, DWORD owner, void** proxy) {
  P* p = new (std::nothrow) P(static_cast<typename P::Interface*>(target), owner);
  if (!p) return E_OUTOFMEMORY;
  *proxy = static_cast<typename P::Interface*>(p);
  return S_OK;
}

// Registers proxy class P for `kIid` while it lives (a static object of the
// module that uses the interface).
template <class P, const IID& kIid>
struct ProxyRegistration {
  ProxyRegistration() { VX410RegisterProxy(kIid, &MakeProxy<P>); }
  ~ProxyRegistration() { VX410RevokeProxy(kIid, &MakeProxy<P>); }
};

}  // namespace vx410
