// Helper for the cross-process binding test: binds a camera object to the
// port lock named on the command line, prints "bound" (or "refused") and
// holds the lock until its standard input closes.
#include <unistd.h>

#include <cstdio>

#include "camera/vx410_camera.h"
#include "platform/comptr.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  CoInitialize(nullptr);
  int status = 1;
  {
    ComPtr<IUnknown> camera;
    ComPtr<IOSRBindCOMPortDevice> bind;
    if (SUCCEEDED(CVX410Camera::CreateInstance(OSRModuleLock{}, IID_IUnknown, camera.ReleaseAndGetVoidAddressOf())) &&
        SUCCEEDED(camera->QueryInterface(IID_IOSRBindCOMPortDevice, bind.ReleaseAndGetVoidAddressOf()))) {
      HRESULT hr = bind->BindCOMPort(3, 0, argv[1]);
      std::printf("%s\n", hr == S_OK ? "bound" : "refused");
      std::fflush(stdout);
      char c;
      while (read(0, &c, 1) > 0) {
      }
      status = hr == S_OK ? 0 : 1;
    }
  }
  CoUninitialize();
  return status;
}
