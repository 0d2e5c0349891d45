// Any bytes as the camera object's persistence stream: Load reads records
// only as far as they are there and answers with a result, never a crash.
#include <cstdint>

#include "camera/vx410_camera.h"
#include "platform/com.h"
#include "platform/comptr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool initialised = SUCCEEDED(CoInitialize(nullptr));
  if (!initialised) return 0;
  ComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()))) return 0;
  ULONG written = 0;
  if (size) stream->Write(data, static_cast<ULONG>(size), &written);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ComPtr<IPersistStream> persist;
  if (FAILED(CVX410Camera::CreateInstance({}, IID_IPersistStream, persist.ReleaseAndGetVoidAddressOf()))) return 0;
  persist->Load(stream.Get());
  return 0;
}
