// The component categories manager: which categories exist (with their
// descriptions) and which classes implement or require them, kept in the
// registry store as on the platform:
//   HKEY_CLASSES_ROOT\Component Categories\{catid}   "409" = description
//   HKEY_CLASSES_ROOT\CLSID\{clsid}\Implemented Categories\{catid}
//   HKEY_CLASSES_ROOT\CLSID\{clsid}\Required Categories\{catid}
// Create it with CoCreateInstance(CLSID_StdComponentCategoriesMgr, ...,
// IID_ICatRegister or IID_ICatInformation). The enumerations of
// ICatInformation are not offered (E_NOTIMPL).
#pragma once

#include "platform/unknwn.h"

inline constexpr CLSID CLSID_StdComponentCategoriesMgr = {0x0002E005, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ICatRegister = {0x0002E012, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ICatInformation = {0x0002E013, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct CATEGORYINFO {
  CATID catid;
  LCID lcid;
  OLECHAR szDescription[128];
};

struct IEnumGUID;
struct IEnumCATEGORYINFO;

struct ICatRegister : IUnknown {
  STDMETHOD(RegisterCategories)(ULONG cCategories, CATEGORYINFO rgCategoryInfo[]) = 0;
  STDMETHOD(UnRegisterCategories)(ULONG cCategories, CATID rgcatid[]) = 0;
  STDMETHOD(RegisterClassImplCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) = 0;
  STDMETHOD(UnRegisterClassImplCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) = 0;
  STDMETHOD(RegisterClassReqCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) = 0;
  STDMETHOD(UnRegisterClassReqCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) = 0;

 protected:
  ~ICatRegister() = default;
};

struct ICatInformation : IUnknown {
  STDMETHOD(EnumCategories)(LCID lcid, IEnumCATEGORYINFO** ppenumCategoryInfo) = 0;
  // The description for the locale, else for any locale; a task-allocator
  // string. CAT_E_CATIDNOEXIST when the category is not registered.
  STDMETHOD(GetCategoryDesc)(REFCATID rcatid, LCID lcid, LPWSTR* pszDesc) = 0;
  STDMETHOD(EnumClassesOfCategories)(ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired,
                                     const CATID rgcatidReq[], IEnumGUID** ppenumClsid) = 0;
  // S_OK when the class implements every category of rgcatidImpl and
  // requires none outside rgcatidReq (cRequired (ULONG)-1: not checked).
  STDMETHOD(IsClassOfCategories)(REFCLSID rclsid, ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired,
                                 const CATID rgcatidReq[]) = 0;
  STDMETHOD(EnumImplCategoriesOfClass)(REFCLSID rclsid, IEnumGUID** ppenumCatid) = 0;
  STDMETHOD(EnumReqCategoriesOfClass)(REFCLSID rclsid, IEnumGUID** ppenumCatid) = 0;

 protected:
  ~ICatInformation() = default;
};

constexpr HRESULT CAT_E_CATIDNOEXIST = MakeHResult(0x80040160);
constexpr HRESULT CAT_E_NODESCRIPTION = MakeHResult(0x80040161);
