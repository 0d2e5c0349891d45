// Reads arbitrary bytes as a property set; a set that reads is written back
// and read again, which must succeed.
#include <cstdlib>

#include "fuzz_stream.h"
#include "toolkit/storage/property_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  FuzzFile file(data, size, "P");
  if (!file.ok()) return 0;
  PYXOLEPropertySet* set = nullptr;
  if (PYXOLEError* e = file.root()->OpenPropertySet("P", &set)) {
    delete e;
    return 0;
  }
  if (set->NbSections() > 0) {
    for (ULONG i = 0; i < set->NbSections(); ++i) {
      PYXOLEPropSection* section = nullptr;
      set->GetSection(i, &section);
      for (ULONG j = 0; j < section->NbProps(); ++j) {
        ULONG n = 0;
        delete[] section->PropertyAt(j)->Serialize(n);
      }
    }
    PYXOLEError* commitError = nullptr;
    const int failed = set->Commit(commitError);
    delete commitError;
    delete set;
    set = nullptr;
    if (!failed) {
      PYXOLEError* again = file.root()->OpenPropertySet("P", &set);
      if (again) std::abort();  // what we wrote must read back
    }
  }
  delete set;
  return 0;
}
