// The COM objects over a CompoundFile: storages, streams and element
// enumerators. Every object holds the file; the last one released writes the
// file's tables and closes it.
#pragma once

#include <memory>

#include "platform/objidl.h"
#include "platform/storage/compound_file.h"

namespace vx410::storage {

// The root storage of an opened or created file.
HRESULT MakeRootStorage(std::shared_ptr<CompoundFile> file, DWORD mode, IStorage** out);

// Checks flag combinations every Stg* function and element call shares.
HRESULT CheckModeFlags(DWORD mode);
inline bool ModeWrites(DWORD mode) { return (mode & 3) == STGM_WRITE || (mode & 3) == STGM_READWRITE; }

}  // namespace vx410::storage
