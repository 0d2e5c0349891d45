// The compound-file service: compound files on disk (paths are UTF-16) and on
// any ILockBytes, in the standard compound file binary format.
#pragma once

#include "platform/objidl.h"

STDAPI StgCreateDocfile(const OLECHAR* name, DWORD grfMode, DWORD reserved, IStorage** ppstg);
STDAPI StgOpenStorage(const OLECHAR* name, IStorage* priority, DWORD grfMode, SNB exclude, DWORD reserved,
                      IStorage** ppstg);
STDAPI StgCreateDocfileOnILockBytes(ILockBytes* lkbyt, DWORD grfMode, DWORD reserved, IStorage** ppstg);
STDAPI StgOpenStorageOnILockBytes(ILockBytes* lkbyt, IStorage* priority, DWORD grfMode, SNB exclude, DWORD reserved,
                                  IStorage** ppstg);
STDAPI StgIsStorageFile(const OLECHAR* name);  // S_OK, S_FALSE, or an STG_E_* code
STDAPI ReadClassStg(IStorage* stg, CLSID* clsid);
STDAPI WriteClassStg(IStorage* stg, REFCLSID clsid);
