// The member table: one description of every interface the control's type
// library holds (IVX410ActiveX, _VX410Events, IOSRAccessHubObject and the
// coclass), read by IDispatch (dispatch.h), by the type information
// (type_info.h) and, on the Windows build, by the generator of the .idl.
//
// A member's argument and result types are deduced from the C++ signature of
// the interface method it calls, so the table cannot disagree with the
// vtable about types; a test checks that the table's order is the slot order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com.h"

constexpr UINT kVX410MaxParams = 3;

// Texts of the table are UTF-16 (char16_t); they become OLECHAR at the
// interfaces (vx410::Ole, platform/olechar.h).
struct VX410ParamDesc {
  const char16_t* name;
  VARTYPE vt;
};

// Calls the member on `self` (the interface the type describes) with the
// arguments already coerced to the parameter types, in declaration order.
// A result, when the member has one, goes to *result.
using VX410MemberCall = HRESULT (*)(void* self, VARIANT* args, VARIANT* result);

struct VX410MemberDesc {
  DISPID dispid;
  INVOKEKIND invkind;
  const char16_t* name;
  const char16_t* help;
  VARTYPE result;  // type of the [out, retval] parameter; VT_EMPTY when none
  const char16_t* resultName;  // its name
  UINT paramCount;  // without the result
  VX410ParamDesc params[kVX410MaxParams];
  VX410MemberCall call;  // null for the members of a pure dispinterface
  // The vtable slot the compiler gave the member function; -1 when it
  // cannot be told (a pure dispinterface, or an unknown C++ ABI). Tests use
  // it to hold the table to the declaration order.
  int (*vtableSlot)();
};

struct VX410TypeDesc;

struct VX410ImplTypeDesc {
  const VX410TypeDesc* type;
  INT flags;  // IMPLTYPEFLAG_*
};

struct VX410TypeDesc {
  const char16_t* name;
  const char16_t* help;
  const GUID* guid;
  TYPEKIND kind;      // TKIND_DISPATCH (dual or pure), TKIND_INTERFACE or TKIND_COCLASS
  WORD typeFlags;     // TYPEFLAG_*
  WORD vtableBase;    // slots before the first member: 7 after IDispatch, 3 after IUnknown
  const VX410MemberDesc* members;
  WORD memberCount;
  const VX410ImplTypeDesc* impls;  // coclass only
  WORD implCount;
};

// The library's types.
const VX410TypeDesc& VX410ActiveXType();      // IVX410ActiveX (dual)
const VX410TypeDesc& VX410EventsType();       // _VX410Events (dispinterface)
const VX410TypeDesc& VX410HubObjectType();    // IOSRAccessHubObject
const VX410TypeDesc& VX410ControlClassType();  // coclass VX410Camera
// Every type of the library, in library order.
const VX410TypeDesc* const* VX410LibraryTypes(UINT* count);

inline bool IsDual(const VX410TypeDesc& t) { return (t.typeFlags & TYPEFLAG_FDUAL) != 0; }

// ---- deduction of types and the call from a member function ------------------

namespace vx410::members {

template <class T>
struct InArg;
template <>
struct InArg<SHORT> {
  static constexpr VARTYPE vt = VT_I2;
  static SHORT Get(const VARIANT& v) { return v.iVal; }
};
template <>
struct InArg<LONG> {
  static constexpr VARTYPE vt = VT_I4;
  static LONG Get(const VARIANT& v) { return v.lVal; }
};
template <>
struct InArg<FLOAT> {
  static constexpr VARTYPE vt = VT_R4;
  static FLOAT Get(const VARIANT& v) { return v.fltVal; }
};
template <>
struct InArg<DATE> {
  static constexpr VARTYPE vt = VT_DATE;
  static DATE Get(const VARIANT& v) { return v.date; }
};
template <>
struct InArg<BSTR> {
  static constexpr VARTYPE vt = VT_BSTR;
  static BSTR Get(const VARIANT& v) { return v.bstrVal; }
};

// [out, retval] parameters: the value is stored into the result variant,
// which takes over strings and interface references.
template <class T>
struct OutArg {
  static constexpr bool kIs = false;
};
template <>
struct OutArg<SHORT*> {
  static constexpr bool kIs = true;
  static constexpr VARTYPE vt = VT_I2;
  static void Put(VARIANT* r, SHORT v) { r->iVal = v; }
};
template <>
struct OutArg<LONG*> {
  static constexpr bool kIs = true;
  static constexpr VARTYPE vt = VT_I4;
  static void Put(VARIANT* r, LONG v) { r->lVal = v; }
};
template <>
struct OutArg<FLOAT*> {
  static constexpr bool kIs = true;
  static constexpr VARTYPE vt = VT_R4;
  static void Put(VARIANT* r, FLOAT v) { r->fltVal = v; }
};
template <>
struct OutArg<DATE*> {
  static constexpr bool kIs = true;
  static constexpr VARTYPE vt = VT_DATE;
  static void Put(VARIANT* r, DATE v) { r->date = v; }
};
template <>
struct OutArg<BSTR*> {
  static constexpr bool kIs = true;
  static constexpr VARTYPE vt = VT_BSTR;
  static void Put(VARIANT* r, BSTR v) { r->bstrVal = v; }
};
template <>
struct OutArg<IUnknown**> {
  static constexpr bool kIs = true;
  static constexpr VARTYPE vt = VT_UNKNOWN;
  static void Put(VARIANT* r, IUnknown* v) { r->punkVal = v; }
};

template <auto F>
struct Traits;

template <class C, class... A, HRESULT (STDMETHODCALLTYPE C::*F)(A...)>
struct Traits<F> {
  using Args = std::tuple<A...>;
  static constexpr size_t kCount = sizeof...(A);
  template <size_t I>
  using Arg = std::tuple_element_t<I, Args>;
  static constexpr bool HasResult() {
    if constexpr (kCount == 0)
      return false;
    else
      return OutArg<Arg<kCount - 1>>::kIs;
  }
  static constexpr bool kHasResult = HasResult();
  static constexpr size_t kIn = kCount - (kHasResult ? 1 : 0);
  static_assert(kIn <= kVX410MaxParams, "raise kVX410MaxParams");

  static constexpr VARTYPE ResultType() {
    if constexpr (kHasResult)
      return OutArg<Arg<kCount - 1>>::vt;
    else
      return VT_EMPTY;
  }

  template <size_t... I>
  static constexpr void FillTypes(VX410ParamDesc* params, std::index_sequence<I...>) {
    ((params[I].vt = InArg<Arg<I>>::vt), ...);
  }

  template <size_t... I>
  static HRESULT CallWith(C* self, VARIANT* args, VARIANT* result, std::index_sequence<I...>) {
    if constexpr (kHasResult) {
      using Out = Arg<kCount - 1>;
      std::remove_pointer_t<Out> value{};
      HRESULT hr = (self->*F)(InArg<Arg<I>>::Get(args[I])..., &value);
      VariantInit(result);
      if (SUCCEEDED(hr)) {
        result->vt = OutArg<Out>::vt;
        OutArg<Out>::Put(result, value);
      } else if constexpr (std::is_same_v<Out, BSTR*>) {
        SysFreeString(value);  // a failing member may still have left a string
      } else if constexpr (std::is_same_v<Out, IUnknown**>) {
        if (value) value->Release();
      }
      return hr;
    } else {
      VariantInit(result);
      return (self->*F)(InArg<Arg<I>>::Get(args[I])...);
    }
  }

  static HRESULT Call(void* self, VARIANT* args, VARIANT* result) {
    return CallWith(static_cast<C*>(self), args, result, std::make_index_sequence<kIn>());
  }
};

// The slot of virtual member function F, from its pointer-to-member as the
// Itanium C++ ABI lays it out on x86 (the GCC and Clang ABI, also of the
// mingw-w64 build): 1 + the byte offset in the vtable.
template <auto F>
int SlotOf() {
#if defined(__x86_64__) || defined(__i386__)
  struct Layout {
    uintptr_t ptr;
    ptrdiff_t adj;
  };
  static_assert(sizeof(F) == sizeof(Layout));
  Layout layout;
  const auto f = F;
  std::memcpy(&layout, &f, sizeof layout);
  if ((layout.ptr & 1) == 0) return -1;
  return static_cast<int>((layout.ptr - 1) / sizeof(void*));
#else
  return -1;
#endif
}

// Reached only when a table entry names more or fewer parameters than its
// member has; in a constant expression that stops the build.
void ParameterNamesDisagreeWithTheSignature();

// A table entry for member function F with the given parameter names.
template <auto F>
constexpr VX410MemberDesc Member(DISPID dispid, INVOKEKIND kind, const char16_t* name, const char16_t* help,
                                 const char16_t* p0 = nullptr, const char16_t* p1 = nullptr,
                                 const char16_t* p2 = nullptr) {
  using T = Traits<F>;
  VX410MemberDesc d{dispid,
                    kind,
                    name,
                    help,
                    T::ResultType(),
                    T::kHasResult ? u"pVal" : nullptr,
                    static_cast<UINT>(T::kIn),
                    {{p0, VT_EMPTY}, {p1, VT_EMPTY}, {p2, VT_EMPTY}},
                    &T::Call,
                    &SlotOf<F>};
  T::FillTypes(d.params, std::make_index_sequence<T::kIn>());
  const UINT named = (p0 ? 1u : 0u) + (p1 ? 1u : 0u) + (p2 ? 1u : 0u);
  if (named != T::kIn) ParameterNamesDisagreeWithTheSignature();
  return d;
}

// The same entry with another name for the result parameter.
constexpr VX410MemberDesc ResultNamed(VX410MemberDesc d, const char16_t* name) {
  d.resultName = name;
  return d;
}

}  // namespace vx410::members
