// Interfaces that cross threads are marshalled by the system: the sinks the
// camera object calls from its worker are described [oleautomation] in the
// module's type library and registered with the system's automation
// marshaller (server/registration.cpp); error objects that travel with them
// marshal themselves (framework/com_error.h). So the hand-written proxies that
// other builds register beside an interface's declaration are not made here:
// the templates keep their names and do nothing.
#pragma once

#include "platform/combase.h"

namespace vx410 {

template <class I, const IID& kIid>
class Proxy : public I {
 public:
  using Interface = I;
  Proxy(I*, DWORD) {}

 protected:
  template <class F>
  HRESULT Call(F) {
    return E_NOTIMPL;
  }
};

template <class P, const IID& kIid>
struct ProxyRegistration {
  ProxyRegistration() {}
};

}  // namespace vx410
