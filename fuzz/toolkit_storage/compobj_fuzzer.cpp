// Reads arbitrary bytes as a CompObj stream.
#include "fuzz_stream.h"
#include "toolkit/storage/compobj_stream.h"

// Inputs over 1 MiB are skipped. The error, both strings and the stream are deleted whatever the
// result, because deleting a null pointer does nothing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  FuzzFile file(data, size, "\x01" "CompObj");
  if (!file.ok()) return 0;
  PYXOLECompObjStream* stream = nullptr;
  GUID clsid{};
  char* programId = nullptr;
  char* userType = nullptr;
  PYXOLEError* e = file.root()->OpenStream("\x01" "CompObj", &stream, &clsid, programId, userType);
  delete e;
  delete[] programId;
  delete[] userType;
  if (stream) {
    PYXOLEError* commitError = nullptr;
    // Committing an opened stream writes back what was parsed, so the write path runs too.
    stream->Commit(commitError);
    delete commitError;
  }
  delete stream;
  return 0;
}
