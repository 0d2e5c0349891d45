// The control framework's module object: the object map (the classes handed
// out through the standard class-object machinery, here the control), the
// module's instance handle, and the registration of the map's classes and of
// the type library.
#pragma once

#include <string>

#include "platform/com.h"

// Makes an object of the class, aggregated when outer is given; asks it for
// riid.
using VX410CreatorFn = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

struct VX410ObjectMapEntry {
  const CLSID* clsid;
  VX410CreatorFn create;  // null: the class cannot be made by this build
  HRESULT (*registerClass)(const std::string& modulePath);
  HRESULT (*unregisterClass)();
};

class CVX410ServerModule {
 public:
  constexpr CVX410ServerModule() = default;

  // At process attach and detach.
  void Init(const VX410ObjectMapEntry* map, size_t count, HINSTANCE instance);
  void Term();

  HINSTANCE Instance() const { return instance_; }
  // The module's full path, from its instance handle; empty when unknown.
  std::string ModulePath() const;

  // The class object of a class of the map; CLASS_E_CLASSNOTAVAILABLE for
  // any other class.
  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
  // Every class of the map, then the type library; the first failure.
  HRESULT RegisterServer();
  // The type library, then every class of the map; always S_OK.
  HRESULT UnregisterServer();

 private:
  const VX410ObjectMapEntry* map_ = nullptr;
  size_t count_ = 0;
  HINSTANCE instance_ = nullptr;
};

// The module's one module object.
CVX410ServerModule& VX410Module();
