// The member table, the control's IDispatch and its type information, without
// a camera: names, DISPIDs, argument handling and what the platform's
// standard dispatch answers for calls that cannot be made.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "control/member_table.h"
#include "control/vx410_activex.h"
#include "control_host.h"

namespace {

using controltest::Var;

// Each test gets a fresh control, created without an outer object and asked for IDispatch
// directly, inside its own COM apartment.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_EQ(CreateVX410ActiveX(nullptr, IID_IDispatch, control.ReleaseAndGetVoidAddressOf()), S_OK);
  }
  void TearDown() override {
    // The control is released before CoUninitialize, so its last Release runs while COM is still
    // initialised.
    control.Reset();
    CoUninitialize();
  }

  // Callers list arguments last-first, the order DISPPARAMS.rgvarg uses. Named lists the DISPIDs
  // that the first entries of rgvarg stand for.
  HRESULT Invoke(DISPID id, WORD flags, std::vector<Var> reversed, std::vector<DISPID> named = {},
                 VARIANT* result = nullptr, EXCEPINFO* info = nullptr, UINT* argErr = nullptr) {
    std::vector<VARIANT> raw;
    // Each VARIANT is copied bitwise and the copies are never cleared. The Var objects in reversed
    // keep ownership and live until Invoke returns.
    for (Var& v : reversed) raw.push_back(*v);
    // Empty lists are passed as null pointers with a zero count, as a host with no arguments would
    // pass them.
    DISPPARAMS params{raw.empty() ? nullptr : raw.data(), named.empty() ? nullptr : named.data(),
                      static_cast<UINT>(raw.size()), static_cast<UINT>(named.size())};
    return control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, info, argErr);
  }

  ComPtr<IDispatch> control;
};

// Each UTF-16 unit is truncated to one byte, which is enough for the ASCII names and texts
// compared here. A null string gives "".
std::string Narrow(const OLECHAR* s) {
  std::string out;
  for (; s && *s; ++s) out += static_cast<char>(*s);
  return out;
}

// The table and the C++ interface agree: every entry calls the member in the
// slot the table's order gives it, so the type information and a generated
// IDL describe the vtable hosts call.
TEST(MemberTable, OrderIsTheVtableOrderAndDispidsAreThoseOfTheInterface) {
  const VX410TypeDesc& t = VX410ActiveXType();
  // 89 entries counts property gets and puts separately. The same count reappears as cFuncs in the
  // type information below.
  ASSERT_EQ(t.memberCount, 89);
  std::set<DISPID> dispids;
  for (WORD i = 0; i < t.memberCount; ++i) {
    const VX410MemberDesc& m = t.members[i];
    ASSERT_NE(m.vtableSlot, nullptr);
    // vtableSlot reports the slot the entry's member occupies, and a negative answer means the
    // slot cannot be found. In that case the whole test is skipped.
    const int slot = m.vtableSlot();
    if (slot < 0) GTEST_SKIP() << "slots cannot be told on this C++ ABI";
    // Slots 0 to 6 belong to IUnknown and IDispatch, so entry i must sit in slot 7 + i. For
    // example, entry 4 is in slot 11.
    EXPECT_EQ(slot, 7 + i) << Narrow(m.name);
    dispids.insert(m.dispid);
    if (i > 0) {
      // DISPIDs never go down in table order. They may repeat, because a property's get and put
      // share one DISPID.
      EXPECT_GE(m.dispid, t.members[i - 1].dispid) << Narrow(m.name);
    }
  }
  // DISPIDs 1 to 79; 42 and 43 are not used.
  EXPECT_EQ(dispids.size(), 77u);
  // 79 numbers minus the unused 42 and 43 leave 77 distinct DISPIDs, so 12 of the 89 entries
  // repeat a DISPID.
  EXPECT_EQ(*dispids.begin(), 1);
  EXPECT_EQ(*dispids.rbegin(), 79);
  EXPECT_EQ(dispids.count(42) + dispids.count(43), 0u);

  const VX410MemberDesc& hub = VX410HubObjectType().members[0];
  // The hub accessor's only member follows the three IUnknown slots directly, since that interface
  // has no IDispatch part.
  EXPECT_EQ(hub.vtableSlot(), 3);
}

// Types come from the signatures: a few members of each shape.
TEST(MemberTable, TypesFollowTheSignatures) {
  struct Case {
    const char* name;
    INVOKEKIND kind;
    DISPID dispid;
    VARTYPE result;
    std::vector<VARTYPE> params;
  };
  // VT_EMPTY as result marks a member with no return value. CurCamera and CameraID are the put
  // entries, so their parameter is the value being set.
  const Case cases[] = {
      {"InitControl", INVOKE_FUNC, 1, VT_EMPTY, {}},
      {"InitControlForSpecificCamera", INVOKE_FUNC, 2, VT_EMPTY, {VT_I2, VT_I4, VT_I2}},
      {"LastErrorString", INVOKE_PROPERTYGET, 5, VT_BSTR, {VT_I4}},
      {"CurCamera", INVOKE_PROPERTYPUT, 7, VT_EMPTY, {VT_I4}},
      {"BatteryLevel", INVOKE_PROPERTYGET, 26, VT_I2, {}},
      {"CameraID", INVOKE_PROPERTYPUT, 33, VT_EMPTY, {VT_BSTR}},
      {"DateTime", INVOKE_PROPERTYPUT, 38, VT_EMPTY, {VT_DATE}},
      {"CurImageLightValue", INVOKE_PROPERTYGET, 50, VT_R4, {}},
      {"CurImageTimeStamp", INVOKE_PROPERTYGET, 57, VT_DATE, {}},
      {"IndexedZoomPosition", INVOKE_PROPERTYGET, 61, VT_I2, {VT_I2}},
      {"GetHubObject", INVOKE_FUNC, 71, VT_UNKNOWN, {}},
      {"CopyCurImageToBMPFileSync", INVOKE_FUNC, 73, VT_EMPTY, {VT_I4, VT_BSTR}},
  };
  const VX410TypeDesc& t = VX410ActiveXType();
  for (const Case& c : cases) {
    const VX410MemberDesc* found = nullptr;
    // Gets and puts share a name, so the search matches the kind as well. When both match, the
    // last entry found wins.
    for (WORD i = 0; i < t.memberCount; ++i)
      if (Narrow(t.members[i].name) == c.name && t.members[i].invkind == c.kind) found = &t.members[i];
    ASSERT_NE(found, nullptr) << c.name;
    EXPECT_EQ(found->dispid, c.dispid) << c.name;
    EXPECT_EQ(found->result, c.result) << c.name;
    // The parameter count is checked with ASSERT so the loop below never reads past the entry's
    // parameter array.
    ASSERT_EQ(found->paramCount, c.params.size()) << c.name;
    for (size_t p = 0; p < c.params.size(); ++p) EXPECT_EQ(found->params[p].vt, c.params[p]) << c.name;
  }
}

TEST_F(Dispatch, NamesAreFoundWithoutRegardToCaseAndParametersByPosition) {
  struct Case {
    std::vector<const char16_t*> names;
    HRESULT hr;
    std::vector<DISPID> ids;
  };
  // Names after the first are parameter names, mapped to positions. lerror is parameter 0 of
  // LastErrorString, and ConnectionType is parameter 2 of the method whose PortNumber is 0.
  const Case cases[] = {
      {{u"InitControl"}, S_OK, {1}},
      {{u"initcontrol"}, S_OK, {1}},
      {{u"LASTERRORSTRING", u"lerror"}, S_OK, {5, 0}},
      {{u"InitControlForSpecificCamera", u"ConnectionType", u"PortNumber"}, S_OK, {2, 2, 0}},
      {{u"CurCamera", u"newVal"}, S_OK, {7, 0}},
      {{u"LastErrorString", u"nothing"}, DISP_E_UNKNOWNNAME, {5, DISPID_UNKNOWN}},
      {{u"NoSuchMember", u"lError"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN, DISPID_UNKNOWN}},
      {{u"InitControlX"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
  };
  for (const Case& c : cases) {
    std::vector<LPOLESTR> names;
    for (const char16_t* n : c.names) names.push_back(const_cast<LPOLESTR>(n));
    // Filling the ids with 12345 shows that every slot is written, even when a name is unknown and
    // the call fails.
    std::vector<DISPID> ids(names.size(), 12345);
    EXPECT_EQ(control->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), 0, ids.data()), c.hr)
        << Narrow(c.names[0]);
    // An unknown parameter name fails the call yet still returns the member's DISPID, with
    // DISPID_UNKNOWN only in that name's slot.
    EXPECT_EQ(ids, c.ids) << Narrow(c.names[0]);
  }
  LPOLESTR name = const_cast<LPOLESTR>(u"InitControl");
  DISPID id = 0;
  // GetIDsOfNames accepts only IID_NULL as its reserved interface argument.
  EXPECT_EQ(control->GetIDsOfNames(IID_IDispatch, &name, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
}

TEST_F(Dispatch, CallsThatCannotBeMadeGetThePlatformsResults) {
  struct Case {
    const char* what;
    DISPID id;
    WORD flags;
    std::vector<Var> reversed;
    std::vector<DISPID> named;
    HRESULT hr;
    // ~0 in argErr means the position is not checked for that case. The position counts within
    // rgvarg, that is, the reversed list.
    UINT argErr;  // checked when not ~0
  };
  // DISPID 42 is one of the unused numbers, and DISPID 3 has only a get. A put needs the named
  // DISPID_PROPERTYPUT entry, and one argument more or fewer than the parameter count gives
  // DISP_E_BADPARAMCOUNT.
  const Case cases[] = {
      {"unknown DISPID", 42, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND, ~0u},
      {"put of a read-only property", 3, DISPATCH_PROPERTYPUT, {Var(1)}, {DISPID_PROPERTYPUT}, DISP_E_MEMBERNOTFOUND, ~0u},
      {"method called as a put", 1, DISPATCH_PROPERTYPUT, {Var(1)}, {DISPID_PROPERTYPUT}, DISP_E_MEMBERNOTFOUND, ~0u},
      {"putref", 7, DISPATCH_PROPERTYPUTREF, {Var(1)}, {DISPID_PROPERTYPUT}, DISP_E_MEMBERNOTFOUND, ~0u},
      {"too many arguments", 3, DISPATCH_PROPERTYGET, {Var(1)}, {}, DISP_E_BADPARAMCOUNT, ~0u},
      {"too few arguments", 5, DISPATCH_PROPERTYGET, {}, {}, DISP_E_BADPARAMCOUNT, ~0u},
      {"put without DISPID_PROPERTYPUT", 7, DISPATCH_PROPERTYPUT, {Var(1)}, {}, DISP_E_PARAMNOTFOUND, ~0u},
      {"named argument of no parameter", 5, DISPATCH_PROPERTYGET, {Var(1)}, {3}, DISP_E_PARAMNOTFOUND, 0},
      {"argument left out", 5, DISPATCH_PROPERTYGET, {[] {
                                                          // A VT_ERROR holding DISP_E_PARAMNOTFOUND is the
                                                          // Automation marker for an omitted argument.
                                                          // LastErrorString's parameter is not optional, so it
                                                          // is rejected.
                                                          Var v;
                                                          v.get()->vt = VT_ERROR;
                                                          v.get()->scode = DISP_E_PARAMNOTFOUND;
                                                          return v;
                                                        }()},
       {}, DISP_E_PARAMNOTOPTIONAL, 0},
      {"text that is no number", 5, DISPATCH_PROPERTYGET, {Var(u"five")}, {}, DISP_E_TYPEMISMATCH, 0},
      {"number too large for a short", 2, DISPATCH_METHOD, {Var::I2(0), Var(9600), Var(70000)}, {}, DISP_E_OVERFLOW, 2},
      {"interface for a number", 5, DISPATCH_PROPERTYGET, {[] {
                                                             // An interface value has no conversion to the long
                                                             // parameter, so position 0 is reported as a type
                                                             // mismatch.
                                                             Var v;
                                                             v.get()->vt = VT_UNKNOWN;
                                                             return v;
                                                           }()},
       {}, DISP_E_TYPEMISMATCH, 0},
  };
  for (const Case& c : cases) {
    VARIANT result;
    VariantInit(&result);
    // argErr starts at ~0, so the check below only applies where the case names a position.
    UINT argErr = ~0u;
    EXPECT_EQ(Invoke(c.id, c.flags, c.reversed, c.named, &result, nullptr, &argErr), c.hr) << c.what;
    // Example: in the overflow case rgvarg holds {0, 9600, 70000}. Position 2 is the first
    // parameter, a short, and 70000 is above its largest value of 32767.
    if (c.argErr != ~0u) {
      EXPECT_EQ(argErr, c.argErr) << c.what;
    }
    // A call rejected before reaching the member leaves the result VARIANT untouched, as
    // VariantInit set it.
    EXPECT_EQ(result.vt, VT_EMPTY) << c.what;
  }
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // Invoke also rejects any reserved interface argument other than IID_NULL.
  EXPECT_EQ(control->Invoke(1, IID_IDispatch, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

// Arguments are coerced between Automation types; named arguments land on
// their parameters; a member's failure comes back as an exception carrying
// its result.
TEST_F(Dispatch, ArgumentsAreCoercedAndFailuresComeAsExceptions) {
  VARIANT result;
  VariantInit(&result);
  // Text to a long, and named arguments in any order.
  EXPECT_EQ(Invoke(5, DISPATCH_PROPERTYGET, {Var(u" 5 ")}, {}, &result), S_OK);
  // Text with spaces around a number converts to the long 5, and the string returned is the text
  // for code 5.
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(Narrow(result.bstrVal), "You must call InitControl before checking this property or calling this method!");
  VariantClear(&result);
  // Method and property-get flags together are accepted. The double 0.4 passed as named parameter
  // 0 converts to the long 0 and gives the text for code 0.
  EXPECT_EQ(Invoke(5, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {Var::R8(0.4)}, {0}, &result), S_OK);
  EXPECT_EQ(Narrow(result.bstrVal), "No Error.");
  VariantClear(&result);

  // Without an open camera the member fails with E_FAIL: the caller sees
  // DISP_E_EXCEPTION with that result.
  EXCEPINFO info{};
  // DISPID 26 is BatteryLevel. It reaches the camera guard, and the member's E_FAIL comes back in
  // EXCEPINFO.scode while the result stays empty.
  EXPECT_EQ(Invoke(26, DISPATCH_PROPERTYGET, {}, {}, &result, &info), DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, E_FAIL);
  EXPECT_EQ(result.vt, VT_EMPTY);
  // The put's value may be text too.
  EXPECT_EQ(Invoke(30, DISPATCH_PROPERTYPUT, {Var(u"2")}, {DISPID_PROPERTYPUT}, nullptr, &info), DISP_E_EXCEPTION);
  // The text "2" converted without error, so the failure comes from the member itself, not from
  // coercion.
  EXPECT_EQ(info.scode, E_FAIL);
  // DISPID 3 reads LastError, which the failed calls above set to 7.
  EXPECT_EQ(Invoke(3, DISPATCH_PROPERTYGET, {}, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 7);  // the camera-open guard

  // A result nobody asked for is dropped; by-reference arguments are read.
  EXPECT_EQ(Invoke(5, DISPATCH_PROPERTYGET, {Var(4)}, {}, nullptr), S_OK);
  // A by-reference long holding 5 is read through its pointer, so the text returned is again the
  // one for code 5.
  LONG byRef = 5;
  Var ref;
  ref.get()->vt = VT_BYREF | VT_I4;
  ref.get()->plVal = &byRef;
  EXPECT_EQ(Invoke(5, DISPATCH_PROPERTYGET, {ref}, {}, &result), S_OK);
  EXPECT_EQ(Narrow(result.bstrVal), "You must call InitControl before checking this property or calling this method!");
  VariantClear(&result);
}

TEST_F(Dispatch, TypeInformationDescribesTheDualInterfaceAndTheClass) {
  UINT count = 0;
  EXPECT_EQ(control->GetTypeInfoCount(&count), S_OK);
  // Only one type information is offered, so index 1 is rejected with DISP_E_BADINDEX.
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> info;
  EXPECT_EQ(control->GetTypeInfo(1, 0, info.ReleaseAndGetAddressOf()), DISP_E_BADINDEX);
  ASSERT_EQ(control->GetTypeInfo(0, 0, info.ReleaseAndGetAddressOf()), S_OK);

  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IID_IVX410ActiveX);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  EXPECT_EQ(attr->cFuncs, 89);
  // A dual interface is described as a dispinterface flagged FDUAL, and its 89 functions match the
  // member table.
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
  info->ReleaseTypeAttr(attr);

  // Every function: its DISPID, kind and names as the dispatch view shows
  // them, and the same DISPIDs from ITypeInfo::GetIDsOfNames.
  for (UINT i = 0; i < 89; ++i) {
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &fd), S_OK);
    const VX410MemberDesc& m = VX410ActiveXType().members[i];
    EXPECT_EQ(fd->memid, m.dispid);
    EXPECT_EQ(fd->invkind, m.invkind);
    EXPECT_EQ(fd->funckind, FUNC_DISPATCH);
    // oVft ties each dispatch function to its vtable offset: slot 7 + i times the pointer size.
    // For example, function 0 sits at 7 × 8 = 56 bytes on a 64-bit build.
    EXPECT_EQ(fd->oVft, static_cast<SHORT>((7 + i) * sizeof(void*)));
    EXPECT_EQ(fd->cParams, static_cast<SHORT>(m.paramCount));
    // The type information describes a member with no return value as VT_VOID, where the table
    // uses VT_EMPTY.
    EXPECT_EQ(fd->elemdescFunc.tdesc.vt, m.result == VT_EMPTY ? static_cast<VARTYPE>(VT_VOID) : m.result);
    // Room for four names covers the member name plus up to three parameters, the most any member
    // checked in these tests has.
    BSTR names[4] = {};
    UINT got = 0;
    ASSERT_EQ(info->GetNames(fd->memid, names, 4, &got), S_OK);
    ASSERT_GE(got, 1u);
    LPOLESTR asked = names[0];
    MEMBERID id = 0;
    // Looking a function's own first name back up must return its DISPID, so names and DISPIDs
    // agree in both directions.
    EXPECT_EQ(info->GetIDsOfNames(&asked, 1, &id), S_OK);
    EXPECT_EQ(id, m.dispid);
    for (UINT n = 0; n < got; ++n) SysFreeString(names[n]);
    info->ReleaseFuncDesc(fd);
  }
  FUNCDESC* fd = nullptr;
  EXPECT_EQ(info->GetFuncDesc(89, &fd), TYPE_E_ELEMENTNOTFOUND);

  // The vtable view: results are [out, retval] pointers and HRESULTs.
  HREFTYPE ref = 0;
  // Index -1 on a dual dispinterface gives the vtable interface behind it.
  ASSERT_EQ(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
  ComPtr<ITypeInfo> vtable;
  ASSERT_EQ(info->GetRefTypeInfo(ref, vtable.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(vtable->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
  EXPECT_EQ(attr->cbSizeVft, static_cast<WORD>((7 + 89) * sizeof(void*)));
  vtable->ReleaseTypeAttr(attr);
  // Vtable function 4 is the fifth member, LastErrorString. It returns an HRESULT and hands its
  // text back through a BSTR pointer marked [out, retval].
  ASSERT_EQ(vtable->GetFuncDesc(4, &fd), S_OK);  // LastErrorString(lError, pVal)
  EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_HRESULT);
  ASSERT_EQ(fd->cParams, 2);
  EXPECT_EQ(fd->lprgelemdescParam[0].tdesc.vt, VT_I4);
  EXPECT_EQ(fd->lprgelemdescParam[1].tdesc.vt, VT_PTR);
  EXPECT_EQ(fd->lprgelemdescParam[1].tdesc.lptdesc->vt, VT_BSTR);
  EXPECT_EQ(fd->lprgelemdescParam[1].paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
  vtable->ReleaseFuncDesc(fd);

  BSTR name = nullptr, doc = nullptr;
  // MEMBERID_NIL asks for the documentation of the type itself, not of a member.
  EXPECT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Narrow(name), "IVX410ActiveX");
  SysFreeString(name);
  SysFreeString(doc);

  // The class: its interfaces and the default source of events.
  ComPtr<IProvideClassInfo2> classInfo;
  ASSERT_EQ(control->QueryInterface(IID_IProvideClassInfo2, classInfo.ReleaseAndGetVoidAddressOf()), S_OK);
  GUID events{};
  // Kind 1 asks for the default source interface, the events. Kind 2 is not a kind the control
  // answers.
  EXPECT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), S_OK);
  EXPECT_EQ(events, DIID__VX410Events);
  EXPECT_EQ(classInfo->GetGUID(2, &events), E_INVALIDARG);
  ComPtr<ITypeInfo> coclass;
  ASSERT_EQ(classInfo->GetClassInfo(coclass.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  EXPECT_EQ(attr->guid, CLSID_VX410ActiveX);
  const WORD impls = attr->cImplTypes;
  coclass->ReleaseTypeAttr(attr);
  struct Impl {
    GUID guid;
    INT flags;
    TYPEKIND kind;
    WORD funcs;
  };
  // The coclass lists, in order, the default dual interface, the hub accessor with one function,
  // and the default event source with three events.
  const Impl expected[] = {{IID_IVX410ActiveX, IMPLTYPEFLAG_FDEFAULT, TKIND_DISPATCH, 89},
                           {IID_IOSRAccessHubObject, 0, TKIND_INTERFACE, 1},
                           {DIID__VX410Events, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE, TKIND_DISPATCH, 3}};
  ASSERT_EQ(impls, std::size(expected));
  for (UINT i = 0; i < impls; ++i) {
    INT flags = -1;
    EXPECT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
    EXPECT_EQ(flags, expected[i].flags);
    ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &ref), S_OK);
    ComPtr<ITypeInfo> implemented;
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, implemented.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(implemented->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, expected[i].guid);
    EXPECT_EQ(attr->typekind, expected[i].kind);
    EXPECT_EQ(attr->cFuncs, expected[i].funcs);
    implemented->ReleaseTypeAttr(attr);
  }

  // The events, by name: Progress(short sPercent).
  ASSERT_EQ(coclass->GetRefTypeOfImplType(2, &ref), S_OK);
  ComPtr<ITypeInfo> eventsInfo;
  ASSERT_EQ(coclass->GetRefTypeInfo(ref, eventsInfo.ReleaseAndGetAddressOf()), S_OK);
  // Event function 0 has DISPID 1 and one short parameter. GetNames returns the event name
  // followed by its parameter name.
  ASSERT_EQ(eventsInfo->GetFuncDesc(0, &fd), S_OK);
  EXPECT_EQ(fd->memid, 1);
  ASSERT_EQ(fd->cParams, 1);
  EXPECT_EQ(fd->lprgelemdescParam[0].tdesc.vt, VT_I2);
  BSTR names[2] = {};
  UINT got = 0;
  EXPECT_EQ(eventsInfo->GetNames(1, names, 2, &got), S_OK);
  ASSERT_EQ(got, 2u);
  EXPECT_EQ(Narrow(names[0]), "Progress");
  EXPECT_EQ(Narrow(names[1]), "sPercent");
  SysFreeString(names[0]);
  SysFreeString(names[1]);
  eventsInfo->ReleaseFuncDesc(fd);
}

// ITypeInfo::Invoke reaches the same members as IDispatch::Invoke.
TEST_F(Dispatch, TypeInfoInvokeCallsTheMember) {
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(control->GetTypeInfo(0, 0, info.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IVX410ActiveX> dual;
  // ITypeInfo::Invoke calls through the dual interface's vtable, so it needs an IVX410ActiveX
  // pointer, not the IDispatch one.
  ASSERT_EQ(control->QueryInterface(IID_IVX410ActiveX, dual.ReleaseAndGetVoidAddressOf()), S_OK);
  Var arg(7);
  DISPPARAMS params{arg.get(), nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  // DISPID 5 with the argument 7 returns the text for code 7, the same as IDispatch::Invoke would.
  ASSERT_EQ(info->Invoke(dual.Get(), 5, DISPATCH_PROPERTYGET, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(Narrow(result.bstrVal),
            "You must call InitCurCamera before checking this property or calling this method!");
  VariantClear(&result);
}

// Aggregation: an outer object gets the control's own IUnknown, and every
// other interface answers through the outer one.
TEST(Aggregation, TheInnerUnknownOnlyAndEverythingElseThroughTheOuter) {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  // A minimal outer object on the stack. Its Release never deletes, and it forwards every
  // interface but IUnknown to the inner object.
  struct Outer final : IUnknown {
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
      if (riid == IID_IUnknown) {
        *ppv = this;
        AddRef();
        return S_OK;
      }
      // Delegation to the inner object only works once inner is set, which the create call below
      // does.
      return inner->QueryInterface(riid, ppv);
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
    STDMETHOD_(ULONG, Release)() override { return --refs; }
    ULONG refs = 1;
    IUnknown* inner = nullptr;
  } outer;
  void* p = reinterpret_cast<void*>(1);
  // With an outer object only IID_IUnknown may be asked for. Any other request fails and nulls the
  // out pointer.
  EXPECT_EQ(CreateVX410ActiveX(&outer, IID_IDispatch, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  // The pointer returned is the inner, non-delegating IUnknown, which holds the only reference to
  // the control.
  ASSERT_EQ(CreateVX410ActiveX(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  {
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(outer.QueryInterface(IID_IDispatch, dispatch.ReleaseAndGetVoidAddressOf()), S_OK);
    // Interfaces obtained through the aggregate count their references on the outer object,
    // raising it from 1 to 2.
    EXPECT_EQ(outer.refs, 2u);  // the interface's reference is the outer object's
    ComPtr<IUnknown> identity;
    ASSERT_EQ(dispatch->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf()), S_OK);
    // Asking any interface for IUnknown gives the outer object, so the aggregate shows a single
    // identity.
    EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
  }
  // Leaving the scope released both references, so the outer count is back to its starting 1.
  EXPECT_EQ(outer.refs, 1u);
  // The inner IUnknown's own count was one, and its final Release returns 0.
  EXPECT_EQ(outer.inner->Release(), 0u);
  CoUninitialize();
}

}  // namespace
