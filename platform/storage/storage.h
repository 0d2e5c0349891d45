// The compound-file service: compound files on disk (paths are UTF-16) and on
// any ILockBytes, in the standard compound file binary format. Writes version 3
// (512-byte sectors); reads and updates versions 3 and 4 (4096-byte sectors).
//
// Behaviour callers rely on:
// - Direct mode. STGM_TRANSACTED is accepted and behaves as direct; Revert
//   does nothing. Stream data goes to the file at once; Commit (storage or
//   stream) and the last release write the tables, directory and header, so
//   the file is complete after each.
// - Sub-elements are opened STGM_SHARE_EXCLUSIVE and only once at a time
//   (else STG_E_INVALIDFLAG / STG_E_ACCESSDENIED); write access below a
//   read-only storage is STG_E_ACCESSDENIED.
// - Files on disk are shared between opens, in any process, by whole-file
//   locks: writers and readers that deny writing conflict with a writer
//   (STG_E_SHAREVIOLATION).
// - StgCreateDocfile with a null name makes a private (0600) file with a unique
//   name in $TMPDIR (else /tmp), removed at the last release.
// - Damaged files give STG_E_FILEALREADYEXISTS (not a compound file),
//   STG_E_INVALIDHEADER or STG_E_DOCFILECORRUPT, at open or when the damaged
//   stream is opened.
// - One thread at a time per file is the expected use; calls are serialised
//   per file all the same.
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
