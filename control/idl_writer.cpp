/*
 * Turns the member table from VX410LibraryTypes into two texts: IDL source for the type library,
 * and a plain listing of types, implemented interfaces and members. VX410IdlText writes one
 * library block with its types in table order. Coclasses go through CoClass; every other type goes
 * through Interface, which calls Member, and Member calls Parameters. Member, Interface and
 * CoClass all treat a type as a dispinterface by the same test: dispatch kind and not IsDual.
 * VX410MemberListing writes numbers (dispids, impl flags, VARTYPEs) where the IDL writes words.
 */
#include "control/idl_writer.h"

#include <cstdio>

#include "control/member_table.h"
#include "control/vx410_ids.h"

namespace {

std::string Narrow(const char16_t* s) {
  std::string out;
  // The table's texts are ASCII.
  for (; s && *s; ++s) out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
  return out;
}

std::string Uuid(const GUID& g) {
  char b[40];
  // Registry form without braces, 8-4-4-4-12 uppercase hex digits: 36 characters plus the
  // terminator, which fits in 40.
  std::snprintf(b, sizeof b, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return b;
}

const char* IdlType(VARTYPE vt) {
  switch (vt) {
    case VT_I2: return "short";
    case VT_I4: return "long";
    case VT_R4: return "float";
    case VT_R8: return "double";
    case VT_DATE: return "DATE";
    case VT_BSTR: return "BSTR";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_VARIANT: return "VARIANT";
    case VT_UNKNOWN: return "IUnknown*";
    case VT_DISPATCH: return "IDispatch*";
    // Any VARTYPE not listed is written as "?".
    default: return "?";
  }
}

std::string Quoted(const char16_t* s) { return "\"" + Narrow(s) + "\""; }

// With retval, each parameter is marked [in], and a non-empty result becomes a trailing [out,
// retval] pointer. For example, one long x with a BSTR result gives "[in] long x, [out, retval]
// BSTR* <resultName>". Without retval (dispinterface methods), the result is not written.
std::string Parameters(const VX410MemberDesc& m, bool retval) {
  std::string out;
  for (UINT i = 0; i < m.paramCount; ++i) {
    if (i) out += ", ";
    out += (retval ? "[in] " : "") + std::string(IdlType(m.params[i].vt)) + " " + Narrow(m.params[i].name);
  }
  if (retval && m.result != VT_EMPTY) {
    if (m.paramCount) out += ", ";
    out += "[out, retval] " + std::string(IdlType(m.result)) + "* " + Narrow(m.resultName);
  }
  return out;
}

void Member(std::string& out, const VX410TypeDesc& t, const VX410MemberDesc& m) {
  // Dispinterface members return void and list bare parameters; all other members return HRESULT
  // and take the result as retval.
  const bool dispinterface = t.kind == TKIND_DISPATCH && !IsDual(t);
  std::string attrs;
  // Every dispatch type, dual or not, gets id(dispid); non-dispatch interfaces get none.
  if (t.kind == TKIND_DISPATCH) attrs += "id(" + std::to_string(m.dispid) + "), ";
  if (m.invkind == INVOKE_PROPERTYGET) attrs += "propget, ";
  if (m.invkind == INVOKE_PROPERTYPUT) attrs += "propput, ";
  attrs += "helpstring(" + Quoted(m.help) + ")";
  out += "    [" + attrs + "]\n    " + (dispinterface ? "void " : "HRESULT ") + Narrow(m.name) + "(" +
         Parameters(m, !dispinterface) + ");\n";
}

void Interface(std::string& out, const VX410TypeDesc& t) {
  const bool dispinterface = t.kind == TKIND_DISPATCH && !IsDual(t);
  out += "  [\n";
  // Custom and dual interfaces are marked "object"; dispinterfaces are not.
  if (!dispinterface) out += "    object,\n";
  out += "    uuid(" + Uuid(*t.guid) + "),\n";
  if (IsDual(t)) out += "    dual,\n";
  if (t.typeFlags & TYPEFLAG_FOLEAUTOMATION) out += "    oleautomation,\n";
  out += "    helpstring(" + Quoted(t.help) + ")\n  ]\n";
  if (dispinterface) {
    // Every member goes under "methods:" and "properties:" stays empty, so property accessors
    // appear as propget/propput methods.
    out += "  dispinterface " + Narrow(t.name) + "\n  {\n  properties:\n  methods:\n";
  } else {
    // Dual interfaces derive from IDispatch, and non-dispatch interfaces derive from IUnknown.
    out += "  interface " + Narrow(t.name) + " : " + (t.kind == TKIND_DISPATCH ? "IDispatch" : "IUnknown") + "\n  {\n";
  }
  for (WORD i = 0; i < t.memberCount; ++i) Member(out, t, t.members[i]);
  out += "  };\n\n";
}

void CoClass(std::string& out, const VX410TypeDesc& t) {
  out += "  [\n    uuid(" + Uuid(*t.guid) + "),\n";
  if (t.typeFlags & TYPEFLAG_FCONTROL) out += "    control,\n";
  out += "    helpstring(" + Quoted(t.help) + ")\n  ]\n  coclass " + Narrow(t.name) + "\n  {\n";
  for (WORD i = 0; i < t.implCount; ++i) {
    const VX410ImplTypeDesc& impl = t.impls[i];
    std::string attrs;
    if (impl.flags & IMPLTYPEFLAG_FDEFAULT) attrs += "default";
    // Both flags together give, for example, "[default, source] dispinterface Name;".
    if (impl.flags & IMPLTYPEFLAG_FSOURCE) attrs += attrs.empty() ? "source" : ", source";
    const bool dispinterface = impl.type->kind == TKIND_DISPATCH && !IsDual(*impl.type);
    out += "    " + (attrs.empty() ? std::string() : "[" + attrs + "] ") +
           (dispinterface ? "dispinterface " : "interface ") + Narrow(impl.type->name) + ";\n";
  }
  out += "  };\n";
}

const char* KindName(INVOKEKIND k) {
  switch (k) {
    case INVOKE_PROPERTYGET: return "get";
    case INVOKE_PROPERTYPUT: return "put";
    case INVOKE_PROPERTYPUTREF: return "putref";
    default: return "func";
  }
}

}  // namespace

std::string VX410IdlText() {
  std::string out =
      "// The control's type library. Written from the member table by vx410idl\n"
      "// (build/bin/vx410idl > resources/VX410.idl); a test holds the two to each other.\n"
      "import \"oaidl.idl\";\n"
      "import \"ocidl.idl\";\n\n";
  // The version comes from the major and minor constants; for example, 1 and 0 give
  // "version(1.0)".
  out += "[\n  uuid(" + Uuid(LIBID_VX410) + "),\n  version(" + std::to_string(kVX410TypeLibMajor) + "." +
         std::to_string(kVX410TypeLibMinor) + "),\n  helpstring(\"VX410 ActiveX V1.0\")\n]\nlibrary VX410Lib\n{\n" +
         "  importlib(\"stdole2.tlb\");\n\n";
  UINT count = 0;
  const VX410TypeDesc* const* types = VX410LibraryTypes(&count);
  for (UINT i = 0; i < count; ++i) {
    if (types[i]->kind == TKIND_COCLASS) CoClass(out, *types[i]);
    else Interface(out, *types[i]);
  }
  out += "};\n";
  return out;
}

std::string VX410MemberListing() {
  std::string out;
  UINT count = 0;
  const VX410TypeDesc* const* types = VX410LibraryTypes(&count);
  for (UINT i = 0; i < count; ++i) {
    const VX410TypeDesc& t = *types[i];
    out += "type " + Narrow(t.name) + " " + Uuid(*t.guid) + "\n";
    for (WORD k = 0; k < t.implCount; ++k)
      out += "  impl " + Narrow(t.impls[k].type->name) + " " + std::to_string(t.impls[k].flags) + "\n";
    for (WORD k = 0; k < t.memberCount; ++k) {
      const VX410MemberDesc& m = t.members[k];
      // Members of non-dispatch types show "-" in place of a dispid. The result and parameter
      // types are numeric VARTYPEs, and the parameters are comma-separated with no spaces.
      out += "  " + Narrow(m.name) + " " + (t.kind == TKIND_DISPATCH ? std::to_string(m.dispid) : std::string("-")) +
             " " + KindName(m.invkind) + " " + std::to_string(m.result) + "(";
      for (UINT p = 0; p < m.paramCount; ++p) out += (p ? "," : "") + std::to_string(m.params[p].vt);
      out += ")\n";
    }
  }
  return out;
}
