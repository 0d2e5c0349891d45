// Name lookup and invocation over the member table.
#include "control/dispatch.h"

#include <cstring>

#include "platform/olechar.h"

namespace {

char16_t FoldCase(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Names are compared as the platform does for the type library's (ASCII)
// names: letters without regard to case.
bool SameName(const char16_t* a, const char16_t* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (FoldCase(*a) != FoldCase(*b)) return false;
  return *a == *b;
}

bool KindMatches(INVOKEKIND kind, WORD flags) {
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    if (kind == INVOKE_PROPERTYPUT) return (flags & DISPATCH_PROPERTYPUT) != 0;
    if (kind == INVOKE_PROPERTYPUTREF) return (flags & DISPATCH_PROPERTYPUTREF) != 0;
    return false;
  }
  return (static_cast<WORD>(kind) & flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) != 0;
}

void ClearArgs(VARIANT* args, UINT n) {
  for (UINT i = 0; i < n; ++i) VariantClear(&args[i]);
}

void FillException(EXCEPINFO* info, HRESULT hr) {
  if (!info) return;
  std::memset(info, 0, sizeof *info);
  info->scode = hr;
}

}  // namespace

HRESULT VX410GetIDsOfNames(const VX410TypeDesc& type, LPOLESTR* names, UINT count, DISPID* ids) {
  if (count == 0) return S_OK;
  if (!names || !ids) return E_INVALIDARG;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  const VX410MemberDesc* first = nullptr;
  for (WORD m = 0; m < type.memberCount && !first; ++m)
    if (SameName(type.members[m].name, vx410::U16(names[0]))) first = &type.members[m];
  if (!first) return DISP_E_UNKNOWNNAME;
  ids[0] = first->dispid;

  // A parameter's DISPID is its position; the put of a property names its
  // value parameter as well, so every member of that DISPID is searched.
  HRESULT hr = S_OK;
  for (UINT i = 1; i < count; ++i) {
    for (WORD m = 0; m < type.memberCount && ids[i] == DISPID_UNKNOWN; ++m) {
      const VX410MemberDesc& member = type.members[m];
      if (member.dispid != first->dispid) continue;
      for (UINT p = 0; p < member.paramCount; ++p)
        if (SameName(member.params[p].name, vx410::U16(names[i]))) {
          ids[i] = static_cast<DISPID>(p);
          break;
        }
    }
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT VX410Invoke(const VX410TypeDesc& type, void* self, DISPID dispid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  if (!params) return E_INVALIDARG;
  const VX410MemberDesc* member = nullptr;
  for (WORD m = 0; m < type.memberCount && !member; ++m)
    if (type.members[m].dispid == dispid && KindMatches(type.members[m].invkind, flags)) member = &type.members[m];
  if (!member || !member->call) return DISP_E_MEMBERNOTFOUND;

  const UINT cArgs = params->cArgs, cNamed = params->cNamedArgs;
  if (cNamed > cArgs || (cArgs && !params->rgvarg) || (cNamed && !params->rgdispidNamedArgs)) return E_INVALIDARG;
  const bool put = member->invkind == INVOKE_PROPERTYPUT || member->invkind == INVOKE_PROPERTYPUTREF;
  const UINT cParams = member->paramCount;

  // The value of a put travels as the named argument DISPID_PROPERTYPUT.
  if (put) {
    bool found = false;
    for (UINT j = 0; j < cNamed && !found; ++j) found = params->rgdispidNamedArgs[j] == DISPID_PROPERTYPUT;
    if (!found) return DISP_E_PARAMNOTFOUND;
  }
  if (cArgs != cParams) return DISP_E_BADPARAMCOUNT;

  // Which rgvarg entry serves each parameter: named ones by their DISPID,
  // the rest in order from the end of rgvarg (arguments come reversed).
  int slot[kVX410MaxParams] = {-1, -1, -1};
  for (UINT j = 0; j < cNamed; ++j) {
    DISPID id = params->rgdispidNamedArgs[j];
    LONG p = put && id == DISPID_PROPERTYPUT ? static_cast<LONG>(cParams) - 1 : id;
    if (p < 0 || p >= static_cast<LONG>(cParams) || slot[p] != -1) {
      if (argErr) *argErr = j;
      return DISP_E_PARAMNOTFOUND;
    }
    slot[p] = static_cast<int>(j);
  }
  UINT positional = 0;
  for (UINT p = 0; p < cParams; ++p)
    if (slot[p] == -1) slot[p] = static_cast<int>(cArgs - 1 - positional++);

  VARIANT args[kVX410MaxParams];
  for (VARIANT& a : args) VariantInit(&a);
  for (UINT p = 0; p < cParams; ++p) {
    VARIANT* src = &params->rgvarg[slot[p]];
    HRESULT hr = S_OK;
    // A caller leaves out an argument with this marker; none is optional.
    if (src->vt == VT_ERROR && src->scode == DISP_E_PARAMNOTFOUND)
      hr = DISP_E_PARAMNOTOPTIONAL;
    else
      hr = VariantChangeType(&args[p], src, 0, member->params[p].vt);
    if (FAILED(hr)) {
      ClearArgs(args, cParams);
      if (argErr) *argErr = static_cast<UINT>(slot[p]);
      return hr;
    }
  }

  VARIANT out;
  VariantInit(&out);
  HRESULT hr = member->call(self, args, &out);
  ClearArgs(args, cParams);
  if (FAILED(hr)) {
    VariantClear(&out);
    FillException(excepInfo, hr);
    return DISP_E_EXCEPTION;
  }
  if (result)
    *result = out;
  else
    VariantClear(&out);
  return S_OK;
}
