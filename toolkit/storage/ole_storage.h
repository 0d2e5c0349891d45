// One storage of a compound file: opens and creates the streams, substorages
// and property sets below it and reports failures as error objects.
#pragma once

#include "platform/objidl.h"
#include "toolkit/storage/ole_error.h"

class PYXOLEFile;
class PYXOLEStream;
class PYXOLEHeaderedStream;
class PYXOLECompObjStream;
class PYXOLEPropertySet;

// Every operation answering PYXOLEError* answers null on success, or an
// error that the caller deletes (never null for a failure, see
// PYXOLEOutOfMemoryError). OpenStorage and CreateStorage hand out a storage
// only with success.
class PYXOLEStorage {
 public:
  PYXOLEStorage(PYXOLEFile* file, IStorage* storage);
  PYXOLEStorage(PYXOLEStorage* parent, IStorage* storage);
  // Wraps a platform storage someone else owns: no file, nothing released.
  explicit PYXOLEStorage(IStorage* storage);
  virtual ~PYXOLEStorage();
  PYXOLEStorage(const PYXOLEStorage&) = delete;
  PYXOLEStorage& operator=(const PYXOLEStorage&) = delete;

  PYXOLEError* Commit();
  PYXOLEError* SetClass(const GUID& clsid);
  PYXOLEError* GetClass(GUID& clsid);

  PYXOLEError* OpenStream(const char* name, PYXOLEStream** stream);
  PYXOLEError* CreateStream(const char* name, PYXOLEStream** stream);
  PYXOLEError* OpenStream(const char* name, PYXOLEHeaderedStream** stream, GUID* clsid);
  PYXOLEError* CreateStream(const char* name, PYXOLEHeaderedStream** stream, const GUID* clsid);
  // The program identifier and user type come back as new copies the caller deletes (delete[]).
  PYXOLEError* OpenStream(const char* name, PYXOLECompObjStream** stream, GUID* clsid, char*& programId,
                          char*& userType);
  PYXOLEError* CreateStream(const char* name, PYXOLECompObjStream** stream, const GUID& clsid,
                            const char* programId, const char* userType);
  PYXOLEError* OpenStorage(const char* name, PYXOLEStorage** storage, GUID* clsid);
  PYXOLEError* CreateStorage(const char* name, PYXOLEStorage** storage, const GUID* clsid);
  PYXOLEError* OpenPropertySet(const char* name, PYXOLEPropertySet** set);
  PYXOLEError* CreatePropertySet(const GUID& fmtid, const char* name, PYXOLEPropertySet** set);
  PYXOLEError* DestroyElement(const char* name);

  PYXOLEError* Error();
  int IsReadOnly() const { return readOnly_; }
  // STGM_SHARE_EXCLUSIVE with read access when read-only, read-write otherwise.
  ULONG getAppropriateOLEMode() const;
  PYXOLEFile* GetFile() const { return file_; }
  IStorage* GetRealStorage() const { return storage_; }

 private:
  void ReadOnlyFromStat();
  // Replaces the last error with the translation of hr and answers a copy.
  PYXOLEError* Fail(HRESULT hr);
  PYXOLEError* FailWith(PYXOLEError* error);
  PYXOLEError* OpenPlatformStream(const char* name, const char* where, IStream** out);
  PYXOLEError* CreatePlatformStream(const char* name, const char* where, IStream** out);

  PYXOLEFile* file_ = nullptr;
  PYXOLEError* error_ = nullptr;
  IStorage* storage_ = nullptr;
  int owns_ = 1;
  int readOnly_ = 0;
};
