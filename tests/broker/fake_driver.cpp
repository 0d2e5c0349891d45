// A stand-in driver library for the cases the simulated camera cannot show:
// one camera, on port 4, whose open writes back speed code 0 (automatic).
// Every other call on it succeeds without doing anything.
#include "driver/vx410drv.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int16_t VX410_OpenCamera(const int32_t* version, VX410_CONNECTION* c) {
  if (!version || *version != VX410_VERSION_WORD) return VX410_E_VERSION;
  if (c->port != 4) return VX410_E_NOT_CONNECTED;
  c->speed = 0;
  c->model = VX410_MODEL_VX410;
  c->present = 1;
  return VX410_OK;
}
EXPORT int16_t VX410_CloseCamera(VX410_HANDLE) { return VX410_OK; }
EXPORT int16_t VX410_ResetCamera(VX410_HANDLE) { return VX410_OK; }
EXPORT int16_t VX410_GetStatus(VX410_HANDLE, VX410_STATUS1*, VX410_STATUS2*) { return VX410_OK; }
EXPORT int16_t VX410_GetConfig(VX410_HANDLE, VX410_CONFIG1*, VX410_CONFIG2*) { return VX410_OK; }
EXPORT int16_t VX410_SetConfig(VX410_HANDLE, const VX410_CONFIG1*, const VX410_CONFIG2*) { return VX410_OK; }
EXPORT int16_t VX410_GetCameraPictInfo(VX410_HANDLE, int16_t, int32_t, const VX410_THUMBREQ*, VX410_PICTURE*,
                                       VX410_PICTINFO*) {
  return VX410_OK;
}
EXPORT int16_t VX410_GetNativePicture(VX410_HANDLE, const VX410_PICTURE*, const VX410_BUFFER*,
                                      const VX410_PROGRESS*) {
  return VX410_OK;
}
EXPORT int16_t VX410_TakePicture(VX410_HANDLE, int32_t, int32_t, VX410_PICTURE*, int32_t) { return VX410_OK; }
EXPORT int16_t VX410_DeletePicture(VX410_HANDLE, int16_t) { return VX410_OK; }
