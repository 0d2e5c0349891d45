// Structured-storage and persistence interfaces, in COM slot order, with their
// real IIDs and flag values. The compound-file service behind them lives in
// platform/storage/.
#pragma once

#include "platform/unknwn.h"

// Each IID is matched by value in QueryInterface, so changing any digit makes that interface
// unreachable for callers that use the standard identifier.
inline constexpr IID IID_ISequentialStream = {0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ILockBytes = {0x0000000A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IStorage = {0x0000000B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IEnumSTATSTG = {0x0000000D, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersistStream = {0x00000109, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersistStreamInit = {0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
inline constexpr IID IID_IPersistStorage = {0x0000010A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// STGM access, share and creation modes.
constexpr DWORD STGM_DIRECT = 0x00000000;
// With STGM_TRANSACTED, changes stay buffered until Commit and are dropped by Revert. With
// STGM_DIRECT, which is 0 and so the default, writes take effect at once.
constexpr DWORD STGM_TRANSACTED = 0x00010000;
constexpr DWORD STGM_SIMPLE = 0x08000000;
constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
// Access is one value held in the low two bits, not a set of flags. STGM_READ is 0, so read access
// is tested as (mode & 3) == STGM_READ, never with a bit test.
constexpr DWORD STGM_READWRITE = 0x00000002;
// The share modes also form one field in bits 0x70. DENY_READ (0x30) contains the bits of both
// DENY_WRITE (0x20) and EXCLUSIVE (0x10), so (mode & 0x70) must be compared as a whole. For
// example, STGM_READWRITE | STGM_SHARE_EXCLUSIVE is 0x12, whose share field is 0x10.
constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
constexpr DWORD STGM_PRIORITY = 0x00040000;
constexpr DWORD STGM_DELETEONRELEASE = 0x04000000;
constexpr DWORD STGM_NOSCRATCH = 0x00100000;
// CREATE replaces an existing element of the same name. FAILIFTHERE is 0, so it is what any mode
// without CREATE or CONVERT means.
constexpr DWORD STGM_CREATE = 0x00001000;
constexpr DWORD STGM_CONVERT = 0x00020000;
constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
constexpr DWORD STGM_NOSNAPSHOT = 0x00200000;
constexpr DWORD STGM_DIRECT_SWMR = 0x00400000;

// The values stored in STATSTG::type.
enum STGTY : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };
// The origin argument of IStream::Seek.
enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
// STATFLAG_NONAME leaves pwcsName null, so the caller has no name block to free.
enum STATFLAG : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1, STATFLAG_NOOPEN = 2 };
// These are bit flags and may be OR'd together in the grfCommitFlags argument of Commit.
enum STGC : DWORD {
  STGC_DEFAULT = 0,
  STGC_OVERWRITE = 1,
  STGC_ONLYIFCURRENT = 2,
  STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4,
  STGC_CONSOLIDATE = 8
};
// glibc's <sys/file.h> defines LOCK_WRITE as a macro for its obsolete
// mandatory locks; the platform's enumerator takes the name here.
#ifdef LOCK_WRITE
#undef LOCK_WRITE
#endif
// These are bit flags. Stat reports the supported kinds OR'd together in grfLocksSupported, and
// LockRegion and UnlockRegion take one kind in lockType.
enum LOCKTYPE : DWORD { LOCK_WRITE = 1, LOCK_EXCLUSIVE = 2, LOCK_ONLYONCE = 4 };

// Filled by Stat and by IEnumSTATSTG::Next to describe a storage, a stream or a byte array.
struct STATSTG {
  LPOLESTR pwcsName;  // task-allocator block owned by the caller, or null
  DWORD type;
  // Length in bytes of a stream or byte array.
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  // The STGM mode the element was opened with.
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  // The bits last set through IStorage::SetStateBits.
  DWORD grfStateBits;
  DWORD reserved;
};

using SNB = LPOLESTR*;

// The vtable follows declaration order, which is COM slot order. Inserting, removing or reordering
// a method here or in any interface below breaks every caller on the binary boundary.
struct ISequentialStream : IUnknown {
  // The count actually transferred comes back through pcbRead, and it can be less than cb at the
  // end of the stream.
  STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

 protected:
  // The protected non-virtual destructor forbids delete through an interface pointer, so lifetime
  // runs only through AddRef and Release. Every interface below repeats this pattern.
  ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
  // move is signed and taken relative to origin, a STREAM_SEEK value. From position 100, Seek of
  // -10 with STREAM_SEEK_CUR lands at 90, which is written to newPosition when that pointer is
  // given.
  STDMETHOD(Seek)(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
  STDMETHOD(SetSize)(ULARGE_INTEGER newSize) = 0;
  // Copies cb bytes from this stream's seek position to target's seek position, reporting the
  // bytes read and the bytes written separately.
  STDMETHOD(CopyTo)(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) = 0;
  STDMETHOD(Commit)(DWORD grfCommitFlags) = 0;
  STDMETHOD(Revert)() = 0;
  STDMETHOD(LockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
  STDMETHOD(Stat)(STATSTG* statstg, DWORD grfStatFlag) = 0;
  // The clone sees the same bytes but has its own seek pointer, starting where this one is.
  STDMETHOD(Clone)(IStream** ppstm) = 0;

 protected:
  ~IStream() = default;
};
using LPSTREAM = IStream*;

// A flat byte array addressed by explicit offsets with no seek pointer, used as the medium on
// which a storage can be laid.
struct ILockBytes : IUnknown {
  STDMETHOD(ReadAt)(ULARGE_INTEGER offset, void* pv, ULONG cb, ULONG* pcbRead) = 0;
  STDMETHOD(WriteAt)(ULARGE_INTEGER offset, const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
  STDMETHOD(Flush)() = 0;
  STDMETHOD(SetSize)(ULARGE_INTEGER cb) = 0;
  STDMETHOD(LockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
  STDMETHOD(Stat)(STATSTG* statstg, DWORD grfStatFlag) = 0;

 protected:
  ~ILockBytes() = default;
};

// Next fills up to celt entries and reports the count through pceltFetched. The caller owns and
// frees the pwcsName of each entry returned.
struct IEnumSTATSTG : IUnknown {
  STDMETHOD(Next)(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) = 0;
  STDMETHOD(Skip)(ULONG celt) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumSTATSTG** ppenum) = 0;

 protected:
  ~IEnumSTATSTG() = default;
};

// Elements are addressed by name and are either streams or nested storages.
struct IStorage : IUnknown {
  STDMETHOD(CreateStream)(const OLECHAR* name, DWORD grfMode, DWORD reserved1, DWORD reserved2, IStream** ppstm) = 0;
  // reserved1 must be null and reserved2 zero.
  STDMETHOD(OpenStream)(const OLECHAR* name, void* reserved1, DWORD grfMode, DWORD reserved2, IStream** ppstm) = 0;
  STDMETHOD(CreateStorage)(const OLECHAR* name, DWORD grfMode, DWORD reserved1, DWORD reserved2, IStorage** ppstg) = 0;
  STDMETHOD(OpenStorage)(const OLECHAR* name, IStorage* priority, DWORD grfMode, SNB exclude, DWORD reserved, IStorage** ppstg) = 0;
  STDMETHOD(CopyTo)(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* dest) = 0;
  STDMETHOD(MoveElementTo)(const OLECHAR* name, IStorage* dest, const OLECHAR* newName, DWORD grfFlags) = 0;
  // Under STGM_TRANSACTED, changes to this storage and its children become visible only after
  // Commit, and Revert discards them.
  STDMETHOD(Commit)(DWORD grfCommitFlags) = 0;
  STDMETHOD(Revert)() = 0;
  STDMETHOD(EnumElements)(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** ppenum) = 0;
  STDMETHOD(DestroyElement)(const OLECHAR* name) = 0;
  STDMETHOD(RenameElement)(const OLECHAR* oldName, const OLECHAR* newName) = 0;
  STDMETHOD(SetElementTimes)(const OLECHAR* name, const FILETIME* ctime, const FILETIME* atime, const FILETIME* mtime) = 0;
  STDMETHOD(SetClass)(REFCLSID clsid) = 0;
  // Only the bits set in grfMask change. With state 1010 (binary), SetStateBits(0100, 0110) keeps
  // 1000 and sets 0100, giving 1100.
  STDMETHOD(SetStateBits)(DWORD grfStateBits, DWORD grfMask) = 0;
  STDMETHOD(Stat)(STATSTG* statstg, DWORD grfStatFlag) = 0;

 protected:
  ~IStorage() = default;
};
using LPSTORAGE = IStorage*;

// Reports the CLSID that can recreate the object from what it saved.
struct IPersist : IUnknown {
  STDMETHOD(GetClassID)(CLSID* pClassID) = 0;

 protected:
  ~IPersist() = default;
};

struct IPersistStream : IPersist {
  // Returns S_OK when the object changed since its last save, and S_FALSE otherwise.
  STDMETHOD(IsDirty)() = 0;
  STDMETHOD(Load)(IStream* stm) = 0;
  // When clearDirty is TRUE, a successful save resets the state that IsDirty reports.
  STDMETHOD(Save)(IStream* stm, BOOL clearDirty) = 0;
  // An upper bound on the bytes Save would write, so a stream can be sized beforehand.
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) = 0;

 protected:
  ~IPersistStream() = default;
};

// Has the same slots as IPersistStream plus InitNew, but does not derive from it. A pointer to one
// is therefore not a pointer to the other, and each must be obtained by its own IID.
struct IPersistStreamInit : IPersist {
  STDMETHOD(IsDirty)() = 0;
  STDMETHOD(Load)(IStream* stm) = 0;
  STDMETHOD(Save)(IStream* stm, BOOL clearDirty) = 0;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) = 0;
  // Initializes a fresh object, used in place of Load.
  STDMETHOD(InitNew)() = 0;

 protected:
  ~IPersistStreamInit() = default;
};

// InitNew or Load hands the object a storage. After Save, the object must not write to a storage
// until SaveCompleted. HandsOffStorage makes it let go of its storage until SaveCompleted supplies
// one again.
struct IPersistStorage : IPersist {
  STDMETHOD(IsDirty)() = 0;
  STDMETHOD(InitNew)(IStorage* pStg) = 0;
  STDMETHOD(Load)(IStorage* pStg) = 0;
  // fSameAsLoad is TRUE when pStgSave is the storage the object got from Load or InitNew.
  STDMETHOD(Save)(IStorage* pStgSave, BOOL fSameAsLoad) = 0;
  STDMETHOD(SaveCompleted)(IStorage* pStgNew) = 0;
  STDMETHOD(HandsOffStorage)() = 0;

 protected:
  ~IPersistStorage() = default;
};

// ---- data transfer and advise sinks -----------------------------------------

inline constexpr IID IID_IMoniker = {0x0000000F, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IEnumFORMATETC = {0x00000103, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IEnumSTATDATA = {0x00000105, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IAdviseSink = {0x0000010F, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IMoniker;  // monikers are not offered; only passed through

// One bit per aspect, so masks of several aspects can be OR'd.
enum DVASPECT : DWORD { DVASPECT_CONTENT = 1, DVASPECT_THUMBNAIL = 2, DVASPECT_ICON = 4, DVASPECT_DOCPRINT = 8 };
// Bit values. A FORMATETC may OR several to accept any of them, for example TYMED_HGLOBAL |
// TYMED_ISTREAM is 5, while a STGMEDIUM names exactly one.
enum TYMED : DWORD {
  TYMED_NULL = 0,
  TYMED_HGLOBAL = 1,
  TYMED_FILE = 2,
  TYMED_ISTREAM = 4,
  TYMED_ISTORAGE = 8,
  TYMED_GDI = 16,
  TYMED_MFPICT = 32,
  TYMED_ENHMF = 64
};
enum DATADIR : DWORD { DATADIR_GET = 1, DATADIR_SET = 2 };
enum ADVF : DWORD {
  ADVF_NODATA = 1,
  ADVF_PRIMEFIRST = 2,
  ADVF_ONLYONCE = 4,
  ADVF_DATAONSTOP = 64,
  ADVFCACHE_NOHANDLER = 8,
  ADVFCACHE_FORCEBUILTIN = 16,
  ADVFCACHE_ONSAVE = 32
};

// A variable-length block. tdSize counts the whole structure, and each offset counts from the
// start of the structure to a string stored in tdData, which runs past its declared single byte.
struct DVTARGETDEVICE {
  DWORD tdSize;
  WORD tdDriverNameOffset;
  WORD tdDeviceNameOffset;
  WORD tdPortNameOffset;
  WORD tdExtDevmodeOffset;
  BYTE tdData[1];
};

struct FORMATETC {
  CLIPFORMAT cfFormat;
  // Null means no particular target device.
  DVTARGETDEVICE* ptd;
  DWORD dwAspect;
  // -1 selects the whole content.
  LONG lindex;
  DWORD tymed;
};
using LPFORMATETC = FORMATETC*;

// tymed chooses which union member is valid: hGlobal for TYMED_HGLOBAL, lpszFileName for
// TYMED_FILE, pstm for TYMED_ISTREAM, pstg for TYMED_ISTORAGE, hBitmap for TYMED_GDI,
// hMetaFilePict for TYMED_MFPICT, hEnhMetaFile for TYMED_ENHMF, and none for TYMED_NULL.
struct STGMEDIUM {
  DWORD tymed;
  union {
    HBITMAP hBitmap;
    HANDLE hMetaFilePict;
    HANDLE hEnhMetaFile;
    HGLOBAL hGlobal;
    LPOLESTR lpszFileName;
    IStream* pstm;
    IStorage* pstg;
  };
  // When null, the receiver owns the data. Otherwise ReleaseStgMedium releases this object and
  // leaves the data to the giver.
  IUnknown* pUnkForRelease;
};
using LPSTGMEDIUM = STGMEDIUM*;

// The methods return void, so the sender never learns whether a notification failed.
struct IAdviseSink : IUnknown {
  STDMETHOD_(void, OnDataChange)(FORMATETC* pFormatetc, STGMEDIUM* pStgmed) = 0;
  STDMETHOD_(void, OnViewChange)(DWORD dwAspect, LONG lindex) = 0;
  STDMETHOD_(void, OnRename)(IMoniker* pmk) = 0;
  STDMETHOD_(void, OnSave)() = 0;
  STDMETHOD_(void, OnClose)() = 0;

 protected:
  ~IAdviseSink() = default;
};

// One advise connection: its format, ADVF flags, sink, and the cookie DAdvise returned.
struct STATDATA {
  FORMATETC formatetc;
  DWORD advf;
  IAdviseSink* pAdvSink;
  DWORD dwConnection;
};

struct IEnumFORMATETC : IUnknown {
  STDMETHOD(Next)(ULONG celt, FORMATETC* rgelt, ULONG* pceltFetched) = 0;
  STDMETHOD(Skip)(ULONG celt) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumFORMATETC** ppenum) = 0;

 protected:
  ~IEnumFORMATETC() = default;
};

struct IEnumSTATDATA : IUnknown {
  STDMETHOD(Next)(ULONG celt, STATDATA* rgelt, ULONG* pceltFetched) = 0;
  STDMETHOD(Skip)(ULONG celt) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumSTATDATA** ppenum) = 0;

 protected:
  ~IEnumSTATDATA() = default;
};

struct IDataObject : IUnknown {
  // The callee allocates the medium and the caller frees it with ReleaseStgMedium. GetDataHere
  // instead writes into a medium the caller supplies.
  STDMETHOD(GetData)(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) = 0;
  STDMETHOD(GetDataHere)(FORMATETC* pformatetc, STGMEDIUM* pmedium) = 0;
  STDMETHOD(QueryGetData)(FORMATETC* pformatetc) = 0;
  STDMETHOD(GetCanonicalFormatEtc)(FORMATETC* pformatectIn, FORMATETC* pformatetcOut) = 0;
  // When fRelease is TRUE, the callee takes ownership of the medium.
  STDMETHOD(SetData)(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease) = 0;
  // dwDirection is a DATADIR value.
  STDMETHOD(EnumFormatEtc)(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) = 0;
  // The cookie returned through pdwConnection is what DUnadvise takes to end the connection.
  STDMETHOD(DAdvise)(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink, DWORD* pdwConnection) = 0;
  STDMETHOD(DUnadvise)(DWORD dwConnection) = 0;
  STDMETHOD(EnumDAdvise)(IEnumSTATDATA** ppenumAdvise) = 0;

 protected:
  ~IDataObject() = default;
};
