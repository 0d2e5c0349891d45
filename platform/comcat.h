// The component categories manager with the real platform's names, IIDs and
// slot order: ICatRegister writes categories and the categories a class
// implements or requires, ICatInformation reads them back. Both work on the
// registry store:
//   HKEY_CLASSES_ROOT\Component Categories\{catid}, one REG_SZ value per
//     locale named by the locale in hexadecimal ("409"), the description;
//   HKEY_CLASSES_ROOT\CLSID\{clsid}\Implemented Categories\{catid} and
//   ...\Required Categories\{catid}, empty keys.
// The manager is created with CoCreateInstance(CLSID_StdComponentCategoriesMgr).
#pragma once

#include "platform/combase.h"

inline constexpr CLSID CLSID_StdComponentCategoriesMgr = {0x0002E005, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IEnumGUID = {0x0002E000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IEnumCLSID = IID_IEnumGUID;
inline constexpr IID IID_IEnumCATID = IID_IEnumGUID;
inline constexpr IID IID_IEnumCATEGORYINFO = {0x0002E011, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ICatRegister = {0x0002E012, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ICatInformation = {0x0002E013, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

constexpr HRESULT CAT_E_CATIDNOEXIST = MakeHResult(0x80040160);
constexpr HRESULT CAT_E_NODESCRIPTION = MakeHResult(0x80040161);

struct CATEGORYINFO {
  CATID catid;
  LCID lcid;
  OLECHAR szDescription[128];
};
using LPCATEGORYINFO = CATEGORYINFO*;

struct IEnumGUID : IUnknown {
  STDMETHOD(Next)(ULONG celt, GUID* rgelt, ULONG* pceltFetched) = 0;
  STDMETHOD(Skip)(ULONG celt) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumGUID** ppenum) = 0;

 protected:
  ~IEnumGUID() = default;
};
using IEnumCLSID = IEnumGUID;
using IEnumCATID = IEnumGUID;

struct IEnumCATEGORYINFO : IUnknown {
  STDMETHOD(Next)(ULONG celt, CATEGORYINFO* rgelt, ULONG* pceltFetched) = 0;
  STDMETHOD(Skip)(ULONG celt) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumCATEGORYINFO** ppenum) = 0;

 protected:
  ~IEnumCATEGORYINFO() = default;
};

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
  // *pszDesc is a task-allocator string the caller frees.
  STDMETHOD(GetCategoryDesc)(REFCATID rcatid, LCID lcid, LPWSTR* pszDesc) = 0;
  // A count of (ULONG)-1 leaves that side out of the test.
  STDMETHOD(EnumClassesOfCategories)(ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired,
                                     const CATID rgcatidReq[], IEnumGUID** ppenumClsid) = 0;
  // S_OK when the class implements every category of rgcatidImpl and requires
  // none outside rgcatidReq; S_FALSE otherwise.
  STDMETHOD(IsClassOfCategories)(REFCLSID rclsid, ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired,
                                 const CATID rgcatidReq[]) = 0;
  STDMETHOD(EnumImplCategoriesOfClass)(REFCLSID rclsid, IEnumGUID** ppenumCatid) = 0;
  STDMETHOD(EnumReqCategoriesOfClass)(REFCLSID rclsid, IEnumGUID** ppenumCatid) = 0;

 protected:
  ~ICatInformation() = default;
};

// Not of the platform: the class object of CLSID_StdComponentCategoriesMgr
// (CLASS_E_CLASSNOTAVAILABLE for any other class). The platform library
// registers it as a class object of the process when it is loaded, so
// CoCreateInstance finds the manager as the real runtime finds its own
// built-in classes.
STDAPI VX410ComCatGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
