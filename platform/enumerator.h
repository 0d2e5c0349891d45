// An IEnumXXX object over a fixed list of values, taken at creation. What the
// list holds is kept alive by a copy policy: plain values need nothing,
// interface pointers and CONNECTDATA hold one reference each, and every value
// handed out by Next carries its own reference for the caller to release.
#pragma once

#include <new>
#include <utility>
#include <vector>

#include "platform/com.h"
#include "platform/kernel.h"

// Values that own nothing (GUID, CATEGORYINFO, ...).
struct EnumCopyValue {
  template <class Item>
  static void Hold(Item&) {}
  template <class Item>
  static void Drop(Item&) {}
};

// Interface pointers: one reference each.
struct EnumCopyInterface {
  static void Hold(IUnknown* p) { p->AddRef(); }
  static void Drop(IUnknown* p) { p->Release(); }
};

// Connections: one reference on each sink.
struct EnumCopyConnection {
  static void Hold(CONNECTDATA& c) { c.pUnk->AddRef(); }
  static void Drop(CONNECTDATA& c) { c.pUnk->Release(); }
};

template <class Interface, class Item, const IID& kIid, class Copy = EnumCopyValue>
class VectorEnum final : public Interface {
 public:
  // Makes an enumerator over items, at position, with one reference for *out.
  static HRESULT Make(std::vector<Item> items, size_t position, Interface** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* e = new (std::nothrow) VectorEnum(std::move(items), position);
    if (!e) return E_OUTOFMEMORY;
    e->AddRef();
    *out = e;
    return S_OK;
  }

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, kIid)) return E_NOINTERFACE;
    *ppv = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHOD_(ULONG, Release)() override {
    LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // The fetched count may be left out only when one value is asked for.
  STDMETHOD(Next)(ULONG celt, Item* rgelt, ULONG* pceltFetched) override {
    if (!rgelt || (celt != 1 && !pceltFetched)) return E_POINTER;
    ULONG fetched = 0;
    while (fetched < celt && position_ < items_.size()) {
      rgelt[fetched] = items_[position_++];
      Copy::Hold(rgelt[fetched]);
      ++fetched;
    }
    if (pceltFetched) *pceltFetched = fetched;
    return fetched == celt ? S_OK : S_FALSE;
  }
  STDMETHOD(Skip)(ULONG celt) override {
    size_t left = items_.size() - position_;
    if (celt > left) {
      position_ = items_.size();
      return S_FALSE;
    }
    position_ += celt;
    return S_OK;
  }
  STDMETHOD(Reset)() override {
    position_ = 0;
    return S_OK;
  }
  STDMETHOD(Clone)(Interface** ppenum) override { return Make(items_, position_, ppenum); }

 private:
  VectorEnum(std::vector<Item> items, size_t position) : items_(std::move(items)), position_(position) {
    for (Item& item : items_) Copy::Hold(item);
  }
  ~VectorEnum() {
    for (Item& item : items_) Copy::Drop(item);
  }

  LONG volatile refs_ = 0;
  std::vector<Item> items_;
  size_t position_;
};
