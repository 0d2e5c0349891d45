// Apartments and the marshalling of interfaces between threads.
#include <atomic>
#include <cstring>
#include <iterator>
#include <new>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/combase.h"
#include "platform/internal/kernel_state.h"
#include "platform/marshal.h"

using namespace vx410::internal;

// Counts initialisations per thread. The first call fixes the mode and, for an apartment thread,
// creates its queue. A repeat in the same mode only counts up and returns S_FALSE, while a repeat
// in the other mode returns RPC_E_CHANGED_MODE without counting.
STDAPI CoInitializeEx(LPVOID, DWORD coInit) {
  ThreadState& t = CurrentThread();
  const bool multithreaded = (coInit & COINIT_APARTMENTTHREADED) == 0;
  if (t.comInits > 0) {
    if (t.multithreaded != multithreaded) return RPC_E_CHANGED_MODE;
    ++t.comInits;
    return S_FALSE;
  }
  t.multithreaded = multithreaded;
  t.comInits = 1;
  if (!multithreaded) EnsureQueue();
  return S_OK;
}

STDAPI CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

// Each counted initialisation needs one call here, and the last call on an apartment thread ends
// its queue. Calls beyond the count are ignored.
STDAPI_(void) CoUninitialize() {
  ThreadState& t = CurrentThread();
  if (t.comInits == 0) return;
  if (--t.comInits == 0 && !t.multithreaded) EndQueue();
}

STDAPI OleInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }
STDAPI_(void) OleUninitialize() { CoUninitialize(); }

namespace {

// ---- proxy factories ------------------------------------------------------------

std::mutex& ProxyMutex() {
  // The mutex and the list are never destroyed, so they stay usable until the process ends.
  static auto* m = new std::mutex;
  return *m;
}

std::vector<std::pair<IID, VX410ProxyFactory>>& Factories() {
  static auto* f = new std::vector<std::pair<IID, VX410ProxyFactory>>;
  return *f;
}

HRESULT MakeUnknownProxy(IUnknown* target, DWORD owner, void** proxy);

// IUnknown always gets the built-in proxy. Any other interface gets the latest registered factory,
// found by searching from the back, or nullptr when none is registered.
VX410ProxyFactory FactoryFor(REFIID iid) {
  if (iid == IID_IUnknown) return &MakeUnknownProxy;
  std::lock_guard lock(ProxyMutex());
  auto& all = Factories();
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (it->first == iid) return it->second;
  return nullptr;
}

// A proxy for plain IUnknown: enough to hold an object and ask it for more.
class UnknownProxy final : public IVX410ProxyIdentity {
 public:
  // Takes over one reference to target, which the destructor gives back on the owner's thread.
  UnknownProxy(IUnknown* target, DWORD owner) : target_(target), owner_(owner) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The proxy itself answers only IUnknown and the identity interface; any other request goes to
    // the target, queried on the owner's thread.
    if (riid != IID_IUnknown && riid != IID_IVX410ProxyIdentity)
      return VX410ProxyQueryInterface(owner_, target_, riid, ppv);
    *ppv = static_cast<IVX410ProxyIdentity*>(this);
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
  const IID& STDMETHODCALLTYPE ProxyIid() override { return IID_IUnknown; }

 private:
  // The destructor is private, so only Release can delete a proxy.
  ~UnknownProxy();
  IUnknown* target_;
  DWORD owner_;
  std::atomic<ULONG> refs_{1};
};

HRESULT MakeUnknownProxy(IUnknown* target, DWORD owner, void** proxy) {
  auto* p = new (std::nothrow) UnknownProxy(target, owner);
  if (!p) return E_OUTOFMEMORY;
  *proxy = static_cast<IVX410ProxyIdentity*>(p);
  return S_OK;
}

// Releases a reference on the object's own thread when it still runs one.
void ReleaseOn(DWORD owner, IUnknown* object) {
  // Releases directly when called on the owner's thread, or when posting fails because that thread
  // runs no queue; otherwise the release is posted and runs later.
  if (owner == GetCurrentThreadId() || !vx410::PostToThread(owner, [object] { object->Release(); }))
    object->Release();
}

// True only while the thread has a queue, that is, between its first apartment-threaded
// initialisation and its last uninitialisation.
bool ApartmentThread(DWORD thread) {
  std::lock_guard lock(KernelMutex());
  return QueueOfLocked(thread) != nullptr;
}

// Wraps `target` (riid's interface, one reference that passes on) for use on
// this thread.
HRESULT Wrap(DWORD owner, IUnknown* target, REFIID riid, void** ppv) {
  // The reference in target is consumed on every path: it passes to the proxy on success and is
  // released on the owner's thread on failure.
  VX410ProxyFactory factory = FactoryFor(riid);
  if (!factory) {
    ReleaseOn(owner, target);
    return E_NOINTERFACE;
  }
  HRESULT hr = factory(target, owner, ppv);
  if (FAILED(hr)) ReleaseOn(owner, target);
  return hr;
}

// ---- marshalled references -------------------------------------------------------

struct Entry {
  DWORD owner;
  IID iid;
  IUnknown* object;  // riid's interface, one reference
};

std::mutex& EntryMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::unordered_map<ULONGLONG, Entry>& Entries() {
  static auto* e = new std::unordered_map<ULONGLONG, Entry>;
  return *e;
}

// nextToken is guarded by EntryMutex and only counts up from 1, so no token is handed out twice in
// one run.
ULONGLONG nextToken = 1;
// A packet is these 8 bytes followed by the token in little-endian order.
constexpr char kMagic[8] = {'V', 'X', '4', '1', '0', 'M', 'S', 'H'};

// The entry is removed as it is taken, so a token yields its reference at most once and any later
// lookup returns false.
bool TakeEntry(ULONGLONG token, Entry* out) {
  std::lock_guard lock(EntryMutex());
  auto it = Entries().find(token);
  if (it == Entries().end()) return false;
  *out = it->second;
  Entries().erase(it);
  return true;
}

}  // namespace

// Gives the target's reference back on its owner's thread, or releases it here when that thread
// has no queue to post to.
UnknownProxy::~UnknownProxy() {
  IUnknown* target = target_;
  if (!vx410::PostToThread(owner_, [target] { target->Release(); })) target->Release();
}

STDAPI VX410RegisterProxy(REFIID iid, VX410ProxyFactory factory) {
  if (!factory) return E_INVALIDARG;
  // Several modules may register a proxy for one interface; the latest
  // serves, and the earlier ones serve again when it is revoked.
  std::lock_guard lock(ProxyMutex());
  Factories().emplace_back(iid, factory);
  return S_OK;
}

// Removes only the latest matching pair, so any earlier registrations stay. std::next(it).base()
// turns the reverse iterator into a forward one at the same element.
STDAPI_(void) VX410RevokeProxy(REFIID iid, VX410ProxyFactory factory) {
  std::lock_guard lock(ProxyMutex());
  auto& all = Factories();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->first == iid && it->second == factory) {
      all.erase(std::next(it).base());
      return;
    }
  }
}

// Queries the target on its owner's thread. The result is returned as it is when the caller is on
// that thread or the owner runs no queue; otherwise it is wrapped, and Wrap consumes the found
// reference.
STDAPI VX410ProxyQueryInterface(DWORD owner, IUnknown* target, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IUnknown* found = nullptr;
  HRESULT hr = vx410::CallOnThread(owner, [&] { return target->QueryInterface(riid, reinterpret_cast<void**>(&found)); });
  if (FAILED(hr)) return hr;
  // A success that leaves found null is still treated as no interface.
  if (!found) return E_NOINTERFACE;
  if (owner == GetCurrentThreadId() || !ApartmentThread(owner)) {
    *ppv = found;
    return S_OK;
  }
  return Wrap(owner, found, riid, ppv);
}

// Stores one reference in Entries under a new token and returns a stream holding the 16-byte
// packet, rewound to its start. For example, token 258 gives the magic followed by the bytes 02 01
// 00 00 00 00 00 00.
STDAPI CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* unk, IStream** stream) {
  if (!stream) return E_INVALIDARG;
  *stream = nullptr;
  if (!unk) return E_INVALIDARG;
  if (CurrentThread().comInits == 0) return CO_E_NOTINITIALIZED;

  Entry entry{GetCurrentThreadId(), riid, nullptr};
  IVX410ProxyIdentity* proxy = nullptr;
  // When unk is a proxy, the entry records the proxied object and its owner rather than the proxy,
  // so the receiving thread wraps the object directly.
  if (SUCCEEDED(unk->QueryInterface(IID_IVX410ProxyIdentity, reinterpret_cast<void**>(&proxy)))) {
    // A proxy: hand on the object behind it, so calls go straight to its thread.
    entry.owner = proxy->ProxyOwner();
    IUnknown* target = proxy->ProxyTarget();
    HRESULT hr = S_OK;
    // For the proxy's own interface an AddRef on the target is enough; any other interface has to
    // be queried on the owner's thread.
    if (riid == proxy->ProxyIid()) {
      target->AddRef();
      entry.object = target;
    } else {
      hr = vx410::CallOnThread(entry.owner,
                               [&] { return target->QueryInterface(riid, reinterpret_cast<void**>(&entry.object)); });
    }
    proxy->Release();
    if (FAILED(hr)) return hr;
  } else {
    HRESULT hr = unk->QueryInterface(riid, reinterpret_cast<void**>(&entry.object));
    if (FAILED(hr)) return hr;
  }

  ULONGLONG token;
  {
    std::lock_guard lock(EntryMutex());
    token = nextToken++;
    Entries()[token] = entry;
  }
  // A stream released without being unmarshalled releases its reference.
  IStream* s = nullptr;
  // Runs when the stream is released. If the packet was already unmarshalled, TakeEntry finds
  // nothing, so the reference is released exactly once.
  HRESULT hr = CreateStreamWithFinalizer(
      [token] {
        Entry left;
        if (TakeEntry(token, &left)) ReleaseOn(left.owner, left.object);
      },
      &s);
  if (FAILED(hr)) {
    Entry left;
    if (TakeEntry(token, &left)) ReleaseOn(left.owner, left.object);
    return hr;
  }
  BYTE packet[16];
  std::memcpy(packet, kMagic, 8);
  for (int i = 0; i < 8; ++i) packet[8 + i] = static_cast<BYTE>(token >> (8 * i));
  ULONG written = 0;
  hr = s->Write(packet, sizeof packet, &written);
  LARGE_INTEGER zero{};
  if (SUCCEEDED(hr)) hr = s->Seek(zero, STREAM_SEEK_SET, nullptr);
  // Releasing s runs the finalizer, which takes the entry and drops its reference.
  if (FAILED(hr)) {
    s->Release();
    return hr;
  }
  *stream = s;
  return S_OK;
}

// The stream is released on every path, including when ppv is null.
STDAPI CoGetInterfaceAndReleaseStream(IStream* stream, REFIID riid, LPVOID* ppv) {
  if (!ppv) {
    if (stream) stream->Release();
    return E_INVALIDARG;
  }
  *ppv = nullptr;
  if (!stream) return E_INVALIDARG;
  BYTE packet[16] = {};
  ULONG read = 0;
  LARGE_INTEGER zero{};
  HRESULT hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = stream->Read(packet, sizeof packet, &read);
  Entry entry{};
  bool found = false;
  // The packet must be all 16 bytes and start with the magic. Otherwise the result is
  // CO_E_OBJNOTCONNECTED, or the seek or read error when there was one.
  if (SUCCEEDED(hr) && read == sizeof packet && std::memcmp(packet, kMagic, 8) == 0) {
    ULONGLONG token = 0;
    for (int i = 0; i < 8; ++i) token |= static_cast<ULONGLONG>(packet[8 + i]) << (8 * i);
    found = TakeEntry(token, &entry);
  }
  stream->Release();
  if (!found) return FAILED(hr) ? hr : CO_E_OBJNOTCONNECTED;
  // On a thread that is not initialised, the stored reference is dropped on its owner's thread.
  if (CurrentThread().comInits == 0) {
    ReleaseOn(entry.owner, entry.object);
    return CO_E_NOTINITIALIZED;
  }

  const DWORD me = GetCurrentThreadId();
  if (entry.owner == me || !ApartmentThread(entry.owner)) {
    // Same thread, or an object whose thread no longer runs a queue (or never
    // did): the object itself.
    hr = entry.object->QueryInterface(riid, ppv);
    entry.object->Release();
    return hr;
  }
  IUnknown* target = entry.object;
  // For another interface, the query runs on the owner's thread, the stored reference is released,
  // and target carries the new reference. For the same interface, the stored reference itself
  // passes on to Wrap.
  if (riid != entry.iid) {
    target = nullptr;
    hr = vx410::CallOnThread(entry.owner,
                             [&] { return entry.object->QueryInterface(riid, reinterpret_cast<void**>(&target)); });
    ReleaseOn(entry.owner, entry.object);
    if (FAILED(hr)) return hr;
  }
  return Wrap(entry.owner, target, riid, ppv);
}
