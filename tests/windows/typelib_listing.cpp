// typelib_listing: loads the type library embedded in this program (the one
// the module embeds, compiled by widl from resources/VX410.idl) with the
// system's LoadTypeLib and prints every type and member in the form of
// `vx410idl --members`, so that the system's reading can be compared with
// the member table.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "platform/com.h"

namespace {

std::string Narrow(const wchar_t* s) {
  std::string out;
  for (; s && *s; ++s) out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
  return out;
}

// Uppercase hex without braces: 36 characters plus the terminator fit the 40-byte buffer.
std::string Uuid(const GUID& g) {
  char b[40];
  std::snprintf(b, sizeof b, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned long>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return b;
}

// With MEMBERID_NIL this yields the type's own name. A failed lookup prints "?" instead of
// aborting the listing.
std::string Name(ITypeInfo* info, MEMBERID id) {
  BSTR name = nullptr;
  if (FAILED(info->GetDocumentation(id, &name, nullptr, nullptr, nullptr))) return "?";
  std::string out = Narrow(name);
  SysFreeString(name);
  return out;
}

// INVOKE_FUNC and any unlisted kind print as "func".
const char* Kind(INVOKEKIND k) {
  switch (k) {
    case INVOKE_PROPERTYGET: return "get";
    case INVOKE_PROPERTYPUT: return "put";
    case INVOKE_PROPERTYPUTREF: return "putref";
    default: return "func";
  }
}

// The members a type declares itself; a dual interface is read in its
// interface view, which leaves out what it inherits from IDispatch.
bool Members(ITypeInfo* info, bool dispatchIds, std::string& out) {
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return false;
  // The count is copied before ReleaseTypeAttr, because attr must not be read after it is
  // released.
  const WORD funcs = attr->cFuncs;
  info->ReleaseTypeAttr(attr);
  for (WORD i = 0; i < funcs; ++i) {
    FUNCDESC* f = nullptr;
    if (FAILED(info->GetFuncDesc(i, &f))) return false;
    VARTYPE result = VT_EMPTY;
    std::string params;
    int shown = 0;
    for (SHORT p = 0; p < f->cParams; ++p) {
      const ELEMDESC& e = f->lprgelemdescParam[p];
      // The retval parameter is left out of the parameter list and becomes the result type, one
      // pointer level removed. A `[out, retval] long*` prints as 3 (VT_I4). Without one, the
      // result stays VT_EMPTY (0).
      if (e.paramdesc.wParamFlags & PARAMFLAG_FRETVAL) {
        result = e.tdesc.vt == VT_PTR ? e.tdesc.lptdesc->vt : e.tdesc.vt;
        continue;
      }
      // Parameters print as numeric VARTYPE codes joined by commas, for example "3,8".
      params += (shown++ ? "," : "") + std::to_string(e.tdesc.vt);
    }
    // Line form: two spaces, name, member id (or "-" when dispatchIds is false), invoke kind,
    // result type, then the parameter list in parentheses.
    out += "  " + Name(info, f->memid) + " " + (dispatchIds ? std::to_string(f->memid) : std::string("-")) + " " +
           Kind(f->invkind) + " " + std::to_string(result) + "(" + params + ")\n";
    info->ReleaseFuncDesc(f);
  }
  return true;
}

}  // namespace

int main() {
  wchar_t self[MAX_PATH];
  if (!GetModuleFileNameW(nullptr, self, MAX_PATH)) return 1;
  ITypeLib* lib = nullptr;
  // REGKIND_NONE reads the library from this executable without registering it.
  HRESULT hr = LoadTypeLibEx(self, REGKIND_NONE, &lib);
  if (FAILED(hr)) {
    std::fprintf(stderr, "typelib_listing: LoadTypeLibEx failed (0x%08lX)\n", static_cast<unsigned long>(hr));
    return 1;
  }
  std::string out;
  bool ok = true;
  // Stops at the first type that cannot be read, since ok is part of the condition.
  for (UINT i = 0; ok && i < lib->GetTypeInfoCount(); ++i) {
    ITypeInfo* info = nullptr;
    if (FAILED(lib->GetTypeInfo(i, &info))) {
      ok = false;
      break;
    }
    TYPEATTR* attr = nullptr;
    info->GetTypeAttr(&attr);
    const TYPEKIND kind = attr->typekind;
    const WORD flags = attr->wTypeFlags;
    // Kind, flags and implementation count are copied before the attributes are released below.
    const WORD impls = attr->cImplTypes;
    out += "type " + Name(info, MEMBERID_NIL) + " " + Uuid(attr->guid) + "\n";
    info->ReleaseTypeAttr(attr);
    // A coclass lists each implemented interface with its IMPLTYPEFLAGS as a number, for example
    // "impl IFoo 1" for a default interface.
    if (kind == TKIND_COCLASS) {
      for (WORD k = 0; k < impls; ++k) {
        HREFTYPE ref = 0;
        ITypeInfo* impl = nullptr;
        INT implFlags = 0;
        if (FAILED(info->GetRefTypeOfImplType(k, &ref)) || FAILED(info->GetRefTypeInfo(ref, &impl)) ||
            FAILED(info->GetImplTypeFlags(k, &implFlags))) {
          ok = false;
          break;
        }
        out += "  impl " + Name(impl, MEMBERID_NIL) + " " + std::to_string(implFlags) + "\n";
        impl->Release();
      }
    } else if (kind == TKIND_DISPATCH && (flags & TYPEFLAG_FDUAL)) {
      // Index -1 on a dual dispinterface returns its interface half. Its members are listed with
      // their dispatch ids.
      HREFTYPE ref = 0;
      ITypeInfo* view = nullptr;
      ok = SUCCEEDED(info->GetRefTypeOfImplType(-1, &ref)) && SUCCEEDED(info->GetRefTypeInfo(ref, &view)) &&
           Members(view, true, out);
      if (view) view->Release();
    } else {
      // A pure dispinterface prints member ids; interfaces, enums and records print "-". Types
      // with no functions add only their "type" line.
      ok = Members(info, kind == TKIND_DISPATCH, out);
    }
    info->Release();
  }
  lib->Release();
  if (!ok) {
    std::fprintf(stderr, "typelib_listing: a type could not be read\n");
    return 1;
  }
  // Without binary mode the runtime would turn "\n" into "\r\n" and the output would not match
  // byte for byte.
  _setmode(_fileno(stdout), _O_BINARY);  // the listing's lines end as on Linux
  // Output is written only after every type was read, so a failure leaves stdout empty.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
