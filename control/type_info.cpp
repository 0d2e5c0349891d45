// ITypeInfo over the member table. A dual interface has two views, as in a
// type library: the dispatch view (TKIND_DISPATCH, what IDispatch::GetTypeInfo
// hands out) and the vtable view (TKIND_INTERFACE, reached through
// GetRefTypeOfImplType(-1)), whose functions return HRESULT and pass the
// result as an [out, retval] pointer.
#include <atomic>
#include <cstring>
#include <new>

#include "control/dispatch.h"
#include "framework/module_lock.h"
#include "platform/olechar.h"

namespace {

// A reference to a type of the library: its position, and whether it is the
// vtable view of a dual interface.
constexpr HREFTYPE kVtableView = 1;
// The type's position in VX410LibraryTypes goes above a low bit that selects the vtable view, so
// index 0 with the vtable view gives 1 and index 2 without it gives 4. GetRefTypeInfo splits the
// value back the same way.
HREFTYPE MakeRef(UINT index, bool vtable) { return (index << 1) | (vtable ? kVtableView : 0); }

// Finds a type's position in the library list by comparing addresses; -1 when the list does not
// hold that object.
int IndexOf(const VX410TypeDesc* type) {
  UINT count = 0;
  const VX410TypeDesc* const* types = VX410LibraryTypes(&count);
  for (UINT i = 0; i < count; ++i)
    if (types[i] == type) return static_cast<int>(i);
  return -1;
}

// Null text gives a null BSTR rather than an empty string, so GetDocumentation returns null for a
// missing name or help text.
BSTR Copy(const char16_t* text) { return text ? SysAllocString(vx410::Ole(text)) : nullptr; }

// One object per type and view. It keeps a reference to a table entry that lives for the program.
class CTableTypeInfo final : public ITypeInfo {
 public:
  // vtableView: the vtable view of a dual interface; a plain interface has
  // only that view.
  CTableTypeInfo(const VX410TypeDesc& type, bool vtableView)
      : type_(type), vtable_(vtableView || type.kind == TKIND_INTERFACE) {}

  // Only IUnknown and ITypeInfo are answered, and *ppv is cleared first so a refusal leaves no
  // stale pointer.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_ITypeInfo) return E_NOINTERFACE;
    *ppv = static_cast<ITypeInfo*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  // The count is atomic, so AddRef and Release may run on different threads. The object deletes
  // itself when the last reference goes, and the private destructor keeps callers from deleting it
  // directly.
  STDMETHOD_(ULONG, Release)() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  // *ppTypeAttr is set before the allocation is checked, so it is null on failure. The block is
  // zeroed, so every field not set here reads 0, and ReleaseTypeAttr frees it.
  STDMETHOD(GetTypeAttr)(TYPEATTR** ppTypeAttr) override {
    if (!ppTypeAttr) return E_INVALIDARG;
    auto* attr = static_cast<TYPEATTR*>(CoTaskMemAlloc(sizeof(TYPEATTR)));
    *ppTypeAttr = attr;
    if (!attr) return E_OUTOFMEMORY;
    std::memset(attr, 0, sizeof *attr);
    attr->guid = *type_.guid;
    attr->memidConstructor = MEMBERID_NIL;
    attr->memidDestructor = MEMBERID_NIL;
    attr->cbSizeInstance = sizeof(void*);
    attr->typekind = Kind();
    attr->cFuncs = type_.memberCount;
    attr->cImplTypes = type_.implCount;
    // Vtable size in slots: 0 for the coclass, IDispatch's 7 for a pure dispinterface, otherwise
    // the base plus the members. IOSRAccessHubObject gives 3 + 1 = 4.
    const WORD slots = Kind() == TKIND_COCLASS ? 0
                       : Kind() == TKIND_DISPATCH && !IsDual(type_) ? 7
                                                                     : static_cast<WORD>(type_.vtableBase + type_.memberCount);
    attr->cbSizeVft = static_cast<WORD>(slots * sizeof(void*));
    attr->cbAlignment = sizeof(void*);
    attr->wTypeFlags = type_.typeFlags;
    attr->wMajorVerNum = 1;
    attr->wMinorVerNum = 0;
    attr->tdescAlias.vt = VT_EMPTY;
    return S_OK;
  }

  STDMETHOD(GetTypeComp)(ITypeComp** ppTComp) override {
    if (ppTComp) *ppTComp = nullptr;
    return E_NOTIMPL;
  }

  // Looks the member up by its position in the table, not by DISPID.
  STDMETHOD(GetFuncDesc)(UINT index, FUNCDESC** ppFuncDesc) override {
    if (!ppFuncDesc) return E_INVALIDARG;
    *ppFuncDesc = nullptr;
    if (index >= type_.memberCount) return TYPE_E_ELEMENTNOTFOUND;
    const VX410MemberDesc& m = type_.members[index];
    // Only the vtable view turns the result into a trailing [out, retval] pointer parameter. For
    // CameraDescription (one in-parameter and a result) the vtable view reports 2 parameters and
    // the dispatch view 1.
    const bool retvalParam = vtable_ && m.result != VT_EMPTY;
    const UINT cParams = m.paramCount + (retvalParam ? 1 : 0);
    // One block: the description, its parameters and the pointed-to type of
    // an [out, retval] parameter; ReleaseFuncDesc frees it whole.
    const size_t bytes = sizeof(FUNCDESC) + (kVX410MaxParams + 1) * sizeof(ELEMDESC) + sizeof(TYPEDESC);
    // The block has room for the most parameters any member can have plus the retval slot, so
    // cParams never exceeds it. Zeroing leaves unused fields and pointers null.
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
    if (!block) return E_OUTOFMEMORY;
    std::memset(block, 0, bytes);
    auto* fd = reinterpret_cast<FUNCDESC*>(block);
    auto* params = reinterpret_cast<ELEMDESC*>(block + sizeof(FUNCDESC));
    // The pointed-to TYPEDESC sits at the end of the same block, so freeing the FUNCDESC pointer
    // releases everything.
    auto* pointee = reinterpret_cast<TYPEDESC*>(block + sizeof(FUNCDESC) + (kVX410MaxParams + 1) * sizeof(ELEMDESC));
    fd->memid = m.dispid;
    fd->lprgelemdescParam = cParams ? params : nullptr;
    fd->invkind = m.invkind;
    fd->callconv = CC_STDCALL;
    fd->cParams = static_cast<SHORT>(cParams);
    for (UINT p = 0; p < m.paramCount; ++p) {
      params[p].tdesc.vt = m.params[p].vt;
      params[p].paramdesc.wParamFlags = PARAMFLAG_FIN;
    }
    // The offset is the slot times the pointer size, so IVX410ActiveX's entry at index 2 gets slot
    // 9. A pure dispinterface gets no offset and keeps 0.
    if (HasVtable()) fd->oVft = static_cast<SHORT>((type_.vtableBase + index) * sizeof(void*));
    if (vtable_) {
      fd->funckind = FUNC_PUREVIRTUAL;
      fd->elemdescFunc.tdesc.vt = VT_HRESULT;
      // The retval parameter goes after the in-parameters, at position paramCount, as VT_PTR to
      // the result type.
      if (retvalParam) {
        pointee->vt = m.result;
        params[m.paramCount].tdesc.vt = VT_PTR;
        params[m.paramCount].tdesc.lptdesc = pointee;
        params[m.paramCount].paramdesc.wParamFlags = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
      }
    } else {
      fd->funckind = FUNC_DISPATCH;
      // A member without a result reports VT_VOID in the dispatch view.
      fd->elemdescFunc.tdesc.vt = m.result != VT_EMPTY ? m.result : static_cast<VARTYPE>(VT_VOID);
    }
    *ppFuncDesc = fd;
    return S_OK;
  }

  STDMETHOD(GetVarDesc)(UINT, VARDESC** ppVarDesc) override {
    if (ppVarDesc) *ppVarDesc = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }

  // Names come back as the member name, then its parameters, then, in the vtable view only, the
  // result name. At most cMaxNames are copied. On allocation failure the copies already made are
  // freed and *pcNames stays 0.
  STDMETHOD(GetNames)(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override {
    if (!pcNames || (cMaxNames && !rgBstrNames)) return E_INVALIDARG;
    *pcNames = 0;
    const VX410MemberDesc* m = Find(memid);
    if (!m) return TYPE_E_ELEMENTNOTFOUND;
    const char16_t* names[kVX410MaxParams + 2] = {m->name};
    UINT n = 1;
    for (UINT p = 0; p < m->paramCount; ++p) names[n++] = m->params[p].name;
    if (vtable_ && m->result != VT_EMPTY) names[n++] = m->resultName;
    UINT given = 0;
    for (; given < n && given < cMaxNames; ++given) {
      rgBstrNames[given] = SysAllocString(vx410::Ole(names[given]));
      if (!rgBstrNames[given]) {
        for (UINT k = 0; k < given; ++k) SysFreeString(rgBstrNames[k]);
        return E_OUTOFMEMORY;
      }
    }
    *pcNames = given;
    return S_OK;
  }

  STDMETHOD(GetRefTypeOfImplType)(UINT index, HREFTYPE* pRefType) override {
    if (!pRefType) return E_INVALIDARG;
    // -1 on the dispatch view of a dual interface: its vtable view.
    if (index == static_cast<UINT>(-1)) {
      // Only the dispatch view of a dual type has a vtable view to refer to. On the vtable view
      // itself Kind is TKIND_INTERFACE, so the call fails.
      if (Kind() != TKIND_DISPATCH || !IsDual(type_)) return TYPE_E_ELEMENTNOTFOUND;
      *pRefType = MakeRef(static_cast<UINT>(IndexOf(&type_)), true);
      return S_OK;
    }
    if (index >= type_.implCount) return TYPE_E_ELEMENTNOTFOUND;
    *pRefType = MakeRef(static_cast<UINT>(IndexOf(type_.impls[index].type)), false);
    return S_OK;
  }

  STDMETHOD(GetImplTypeFlags)(UINT index, INT* pImplTypeFlags) override {
    if (!pImplTypeFlags) return E_INVALIDARG;
    if (index >= type_.implCount) return TYPE_E_ELEMENTNOTFOUND;
    *pImplTypeFlags = type_.impls[index].flags;
    return S_OK;
  }

  STDMETHOD(GetIDsOfNames)(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override {
    return VX410GetIDsOfNames(type_, rgszNames, cNames, pMemId);
  }

  // Works through the type's table. A type whose first member has no call is taken as a pure
  // dispinterface, and the call is passed to pvInstance as IDispatch; the events are such a type.
  STDMETHOD(Invoke)(LPVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                    EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    if (!pvInstance) return E_INVALIDARG;
    // The coclass has no members to call.
    if (Kind() == TKIND_COCLASS) return TYPE_E_BADMODULEKIND;
    // A pure dispinterface has no vtable of its own: the object's IDispatch
    // serves it.
    if (type_.memberCount > 0 && !type_.members[0].call)
      return static_cast<IDispatch*>(pvInstance)->Invoke(memid, IID_NULL, 0, wFlags, pDispParams, pVarResult,
                                                          pExcepInfo, puArgErr);
    return VX410Invoke(type_, pvInstance, memid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  }

  STDMETHOD(GetDocumentation)(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                              BSTR* pBstrHelpFile) override {
    const char16_t* name = type_.name;
    const char16_t* help = type_.help;
    // MEMBERID_NIL asks about the type itself. Any other memid is looked up by DISPID, and for a
    // property the get entry, found first, supplies the name and help.
    if (memid != MEMBERID_NIL) {
      const VX410MemberDesc* m = Find(memid);
      if (!m) return TYPE_E_ELEMENTNOTFOUND;
      name = m->name;
      help = m->help;
    }
    if (pBstrName) *pBstrName = Copy(name);
    if (pBstrDocString) *pBstrDocString = Copy(help);
    if (pdwHelpContext) *pdwHelpContext = 0;
    if (pBstrHelpFile) *pBstrHelpFile = nullptr;
    return S_OK;
  }

  STDMETHOD(GetDllEntry)(MEMBERID, INVOKEKIND, BSTR* pBstrDllName, BSTR* pBstrName, WORD* pwOrdinal) override {
    if (pBstrDllName) *pBstrDllName = nullptr;
    if (pBstrName) *pBstrName = nullptr;
    if (pwOrdinal) *pwOrdinal = 0;
    return TYPE_E_BADMODULEKIND;
  }

  STDMETHOD(GetRefTypeInfo)(HREFTYPE hRefType, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_INVALIDARG;
    *ppTInfo = nullptr;
    UINT count = 0;
    const VX410TypeDesc* const* types = VX410LibraryTypes(&count);
    // Splits the reference as MakeRef built it. An index past the list, or the vtable bit on a
    // type that is not dual, is refused.
    const UINT index = hRefType >> 1;
    const bool vtable = (hRefType & kVtableView) != 0;
    if (index >= count || (vtable && !IsDual(*types[index]))) return TYPE_E_ELEMENTNOTFOUND;
    // Each call makes a new object whose count of 1 belongs to the caller. A reference to a plain
    // interface without the vtable bit still gives its vtable view, because the constructor forces
    // it.
    auto* info = new (std::nothrow) CTableTypeInfo(*types[index], vtable);
    if (!info) return E_OUTOFMEMORY;
    *ppTInfo = info;
    return S_OK;
  }

  STDMETHOD(AddressOfMember)(MEMBERID, INVOKEKIND, LPVOID* ppv) override {
    if (ppv) *ppv = nullptr;
    return TYPE_E_BADMODULEKIND;
  }

  // Only the coclass creates instances, through in-process activation by its class id.
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, LPVOID* ppvObj) override {
    if (!ppvObj) return E_INVALIDARG;
    *ppvObj = nullptr;
    if (Kind() != TKIND_COCLASS) return TYPE_E_BADMODULEKIND;
    return CoCreateInstance(*type_.guid, pUnkOuter, CLSCTX_INPROC_SERVER, riid, ppvObj);
  }

  STDMETHOD(GetMops)(MEMBERID, BSTR* pBstrMops) override {
    if (!pBstrMops) return E_INVALIDARG;
    *pBstrMops = nullptr;
    return S_OK;
  }

  STDMETHOD(GetContainingTypeLib)(ITypeLib** ppTLib, UINT* pIndex) override {
    if (ppTLib) *ppTLib = nullptr;
    if (pIndex) *pIndex = 0;
    return E_NOTIMPL;
  }

  STDMETHOD_(void, ReleaseTypeAttr)(TYPEATTR* pTypeAttr) override { CoTaskMemFree(pTypeAttr); }
  STDMETHOD_(void, ReleaseFuncDesc)(FUNCDESC* pFuncDesc) override { CoTaskMemFree(pFuncDesc); }
  STDMETHOD_(void, ReleaseVarDesc)(VARDESC* pVarDesc) override { CoTaskMemFree(pVarDesc); }

 private:
  ~CTableTypeInfo() = default;

  // The vtable view of a dual interface reports TKIND_INTERFACE; every other view keeps the
  // table's kind.
  TYPEKIND Kind() const { return vtable_ ? TKIND_INTERFACE : type_.kind; }
  // Whether the functions have vtable slots (not so in a pure dispinterface).
  bool HasVtable() const { return vtable_ || type_.kind == TKIND_INTERFACE || IsDual(type_); }
  // Searches by DISPID and returns the first match, so a property's get and put entries resolve to
  // whichever comes first in the table.
  const VX410MemberDesc* Find(MEMBERID memid) const {
    for (WORD m = 0; m < type_.memberCount; ++m)
      if (type_.members[m].dispid == memid) return &type_.members[m];
    return nullptr;
  }

  const VX410TypeDesc& type_;
  const bool vtable_;
  // Starts at 1 for the reference handed to whoever made the object.
  std::atomic<ULONG> refs_{1};
  CModuleLockHolder lock_;
};

}  // namespace

// Hands out the default view: the dispatch view for a dual interface or dispinterface, and the
// vtable view for a plain interface. The caller owns the one reference.
HRESULT VX410CreateTypeInfo(const VX410TypeDesc& type, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  auto* made = new (std::nothrow) CTableTypeInfo(type, false);
  if (!made) return E_OUTOFMEMORY;
  *info = made;
  return S_OK;
}
