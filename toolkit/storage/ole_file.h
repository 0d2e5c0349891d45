// One compound file, on disk by name or in a caller's memory buffer. The file
// object lives as long as storages and streams refer to it.
#pragma once

#include <string>

#include "platform/objidl.h"
#include "toolkit/storage/ole_error.h"

class MemoryLockBytes;
class PYXOLEStorage;

class PYXOLEFile {
 public:
  // A named file; nothing is opened yet. The name is copied.
  explicit PYXOLEFile(char* const& name);
  // An in-memory file over a buffer the caller keeps alive.
  PYXOLEFile(char* buffer, ULONG size);
  virtual ~PYXOLEFile();
  PYXOLEFile(const PYXOLEFile&) = delete;
  PYXOLEFile& operator=(const PYXOLEFile&) = delete;

  int OpenIt(PYXOLEStorage** root, int writable);
  // Creates or replaces the file; the mode argument is not consulted.
  int CreateIt(PYXOLEStorage** root, ULONG mode);
  LONG GetSize();
  PYXOLEError* LastError();
  int IsReadOnly() const { return readOnly_; }
  PYXOLEFile* AddRef();
  void RemRef();

 private:
  int Finish(HRESULT hr, IStorage* storage, PYXOLEStorage** root);

  LONG refs_ = 0;
  std::string name_;
  PYXOLEStorage* root_ = nullptr;
  PYXOLEError* error_ = nullptr;
  MemoryLockBytes* lockBytes_ = nullptr;
  int inMemory_ = 0;
  int readOnly_ = 0;
};

// Each makes a file and creates or opens it; on success the caller receives
// the root storage and 1, on failure a copy of the file's error (or null) and 0.
int CreateOLEFile(char* name, PYXOLEStorage** root, PYXOLEError** error, ULONG mode);
int OpenOLEFileReadOnly(char* name, PYXOLEStorage** root, PYXOLEError** error);
int OpenOLEFileReadWrite(char* name, PYXOLEStorage** root, PYXOLEError** error);
int CreateOLEMemoryFile(char* buffer, ULONG size, PYXOLEStorage** root, PYXOLEError** error);
int OpenOLEMemoryFile(char* buffer, ULONG size, PYXOLEStorage** root, PYXOLEError** error);
