// IDispatch and ITypeInfo over the member table: what the platform's standard
// dispatch does for a dual interface described by a type library, with names
// compared without regard to case, arguments coerced with VariantChangeType,
// named arguments matched to parameters, and the DISP_E_* results for what
// cannot be called.
#pragma once

#include "control/member_table.h"
#include "platform/com.h"

// rgszNames[0] names a member of `type`, the further names its parameters;
// their DISPIDs go to ids (DISPID_UNKNOWN, and DISP_E_UNKNOWNNAME, for a
// name that is not there).
HRESULT VX410GetIDsOfNames(const VX410TypeDesc& type, LPOLESTR* names, UINT count, DISPID* ids);

// Calls member `dispid` of `type` on `self`, a pointer to that interface.
// A member that fails gives DISP_E_EXCEPTION with its result in
// excepInfo->scode. Arguments that cannot be used give DISP_E_BADPARAMCOUNT,
// DISP_E_PARAMNOTFOUND, DISP_E_PARAMNOTOPTIONAL or the coercion's result
// (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW, ...) with the argument's position in
// rgvarg in *argErr.
HRESULT VX410Invoke(const VX410TypeDesc& type, void* self, DISPID dispid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

// A new type information object for `type`: for a dual interface its
// dispatch view, whose GetRefTypeOfImplType(-1) leads to the vtable view.
HRESULT VX410CreateTypeInfo(const VX410TypeDesc& type, ITypeInfo** info);
