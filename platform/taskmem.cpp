// The task allocator: blocks that cross a COM interface and belong to the
// receiver.
#include <malloc.h>

#include <atomic>
#include <cstdlib>

#include "platform/combase.h"
#include "platform/internal/alloc_fault.h"

namespace {

std::atomic<vx410::internal::AllocFaultHook> faultHook{nullptr};

bool InjectedFailure(SIZE_T cb) {
  vx410::internal::AllocFaultHook hook = faultHook.load(std::memory_order_relaxed);
  return hook && hook(cb);
}

}  // namespace

vx410::internal::AllocFaultHook vx410::internal::SetTaskAllocFaultHook(AllocFaultHook hook) {
  return faultHook.exchange(hook);
}

STDAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb) { return InjectedFailure(cb) ? nullptr : std::malloc(cb ? cb : 1); }

STDAPI_(LPVOID) CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (InjectedFailure(cb)) return nullptr;  // the block stays as it was
  return std::realloc(pv, cb ? cb : 1);
}

STDAPI_(void) CoTaskMemFree(LPVOID pv) { std::free(pv); }

namespace {

// The process's task allocator as an IMalloc; one static object that is
// never freed, so its reference count does not matter.
class TaskAllocator final : public IMalloc {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMalloc) {
      *ppv = static_cast<IMalloc*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  void* STDMETHODCALLTYPE Alloc(SIZE_T cb) override { return CoTaskMemAlloc(cb); }
  void* STDMETHODCALLTYPE Realloc(void* pv, SIZE_T cb) override { return CoTaskMemRealloc(pv, cb); }
  void STDMETHODCALLTYPE Free(void* pv) override { CoTaskMemFree(pv); }
  // The usable size, which may exceed what was asked for.
  SIZE_T STDMETHODCALLTYPE GetSize(void* pv) override { return pv ? malloc_usable_size(pv) : static_cast<SIZE_T>(-1); }
  int STDMETHODCALLTYPE DidAlloc(void*) override { return -1; }  // cannot tell
  void STDMETHODCALLTYPE HeapMinimize() override {}
};

TaskAllocator taskAllocator;

}  // namespace

STDAPI CoGetMalloc(DWORD memContext, IMalloc** ppMalloc) {
  if (!ppMalloc) return E_INVALIDARG;
  *ppMalloc = nullptr;
  if (memContext != 1) return E_INVALIDARG;  // MEMCTX_TASK only
  *ppMalloc = &taskAllocator;
  return S_OK;
}
