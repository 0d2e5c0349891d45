// stgcheck: reads and writes compound files through the system's structured
// storage and through this project's engine, printing what it finds as JSON in
// the shape of `fpx tree --json` and `fpx props --json`, so that a script can
// compare the readers.
//
//   stgcheck tree [--ours] FILE    every element; streams with their bytes' hash
//   stgcheck props FILE            every property set, read with IPropertySetStorage
//   stgcheck write [--ours] FILE   a sample file (storages, small and large
//                                  streams, class ids; property sets when the
//                                  system writes)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/olechar.h"
#include "platform/win32/own_storage.h"

namespace {

// Holds one COM reference and releases it when destroyed; copying is deleted so no reference is
// released twice, and out() hands the empty slot to a call that creates the object.
template <class T>
struct Ptr {
  T* p = nullptr;
  Ptr() = default;
  Ptr(const Ptr&) = delete;
  Ptr& operator=(const Ptr&) = delete;
  ~Ptr() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

// UTF-16 to UTF-8; the first call measures including the terminator, so a null pointer, an empty
// string or a failed conversion all give "".
std::string Narrow(const wchar_t* s) {
  if (!s) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Wide(const char* s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  if (n <= 1) return {};
  std::wstring out(static_cast<std::size_t>(n - 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s, -1, out.data(), n);
  return out;
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The braced form StringFromGUID2 writes needs 39 characters with its terminator, which the
// 40-character buffer holds.
std::string Guid(const GUID& g) {
  wchar_t w[40];
  StringFromGUID2(g, w, 40);
  return Narrow(w);
}

// Two lowercase digits per byte, high half first: bytes 0xfe, 0x01 give "fe01".
std::string Hex(const unsigned char* p, std::size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}

// Returns 1, the exit status of every failed verb.
int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "stgcheck: %s failed (0x%08lX)\n", what, static_cast<unsigned long>(hr));
  return 1;
}

// FNV-1a over a stream's bytes: enough to tell two readers' bytes apart.
HRESULT HashStream(IStream* s, unsigned long long* hash, unsigned long long* total) {
  unsigned long long h = 1469598103934665603ull, n = 0;
  std::vector<unsigned char> buf(65536);
  // Reads 64 KiB at a time and stops only on a read of zero bytes, so short reads mid-stream do
  // not end it; the count read is returned beside the hash to be set against the directory's size.
  for (;;) {
    ULONG got = 0;
    HRESULT hr = s->Read(buf.data(), static_cast<ULONG>(buf.size()), &got);
    if (FAILED(hr)) return hr;
    for (ULONG i = 0; i < got; ++i) h = (h ^ buf[i]) * 1099511628211ull;
    n += got;
    if (got == 0) break;
  }
  *hash = h;
  *total = n;
  return S_OK;
}

struct Out {
  std::vector<std::string> items;
};

HRESULT Walk(IStorage* stg, const std::string& path, Out& out, int depth) {
  // A limit of 64 nested storages, so a malformed file whose storages nest without end yields an
  // error instead of unbounded recursion.
  if (depth > 64) return STG_E_DOCFILECORRUPT;
  Ptr<IEnumSTATSTG> e;
  HRESULT hr = stg->EnumElements(0, nullptr, 0, e.out());
  if (FAILED(hr)) return hr;
  struct Child {
    std::wstring name;
    STATSTG st;
  };
  std::vector<Child> children;
  for (;;) {
    STATSTG st{};
    ULONG got = 0;
    // Entries are fetched one by one; S_FALSE or a zero count ends the list.
    hr = e->Next(1, &st, &got);
    if (FAILED(hr)) return hr;
    if (hr != S_OK || got == 0) break;
    // The name is copied out and the enumerator's buffer freed at once; clearing the pointer
    // leaves no freed name in the kept STATSTG.
    children.push_back({st.pwcsName ? st.pwcsName : L"", st});
    CoTaskMemFree(st.pwcsName);
    children.back().st.pwcsName = nullptr;
  }
  // Sorted by UTF-16 units, as fpx sorts.
  std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
  for (const Child& c : children) {
    std::string child = (path == "/" ? "/" : path + "/") + Narrow(c.name.c_str());
    // Each storage is listed, with size 0 and its class id, before everything inside it.
    if (c.st.type == STGTY_STORAGE) {
      out.items.push_back("{\"path\": " + Quote(child) + ", \"type\": \"storage\", \"size\": 0, \"clsid\": " +
                          Quote(Guid(c.st.clsid)) + "}");
      Ptr<IStorage> sub;
      hr = stg->OpenStorage(c.name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, sub.out());
      // Any child that fails to open or walk ends the whole walk with its HRESULT.
      if (FAILED(hr)) return hr;
      hr = Walk(sub.p, child, out, depth + 1);
      if (FAILED(hr)) return hr;
    } else if (c.st.type == STGTY_STREAM) {
      Ptr<IStream> s;
      hr = stg->OpenStream(c.name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.out());
      if (FAILED(hr)) return hr;
      unsigned long long h = 0, n = 0;
      hr = HashStream(s.p, &h, &n);
      if (FAILED(hr)) return hr;
      char b[160];
      // "size" comes from the directory entry and "read" from the bytes actually read, so a reader
      // that disagrees with itself shows two different numbers.
      std::snprintf(b, sizeof b, "\"size\": %llu, \"read\": %llu, \"fnv\": \"%016llx\"",
                    static_cast<unsigned long long>(c.st.cbSize.QuadPart), n, h);
      out.items.push_back("{\"path\": " + Quote(child) + ", \"type\": \"stream\", " + b +
                          ", \"clsid\": " + Quote(Guid(c.st.clsid)) + "}");
    }
  }
  return S_OK;
}

// The whole file in an HGLOBAL-backed ILockBytes, for this project's engine.
HRESULT LoadLockBytes(const wchar_t* file, ILockBytes** out) {
  HANDLE h = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  LARGE_INTEGER size{};
  GetFileSizeEx(h, &size);
  // An empty file still gets a one-byte block; SetSize below brings the logical size back to 0.
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size.QuadPart) ? static_cast<SIZE_T>(size.QuadPart) : 1);
  if (!mem) {
    CloseHandle(h);
    return E_OUTOFMEMORY;
  }
  void* p = GlobalLock(mem);
  DWORD got = 0;
  BOOL ok = ReadFile(h, p, static_cast<DWORD>(size.QuadPart), &got, nullptr);
  GlobalUnlock(mem);
  CloseHandle(h);
  if (!ok || got != size.QuadPart) {
    GlobalFree(mem);
    return E_FAIL;
  }
  // Passing TRUE gives the block to the lock bytes, which free it on their last release.
  HRESULT hr = CreateILockBytesOnHGlobal(mem, TRUE, out);
  if (FAILED(hr)) return hr;
  ULARGE_INTEGER n{};
  n.QuadPart = static_cast<ULONGLONG>(size.QuadPart);
  // The block can be larger than asked for, so the size is set to the file's exact length.
  return (*out)->SetSize(n);
}

HRESULT SaveLockBytes(ILockBytes* bytes, const wchar_t* file) {
  HGLOBAL mem = nullptr;
  HRESULT hr = GetHGlobalFromILockBytes(bytes, &mem);
  if (FAILED(hr)) return hr;
  STATSTG st{};
  // Only Stat's size is written, not the whole block, which can be larger.
  hr = bytes->Stat(&st, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  HANDLE h = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  void* p = GlobalLock(mem);
  DWORD put = 0;
  BOOL ok = WriteFile(h, p, static_cast<DWORD>(st.cbSize.QuadPart), &put, nullptr);
  GlobalUnlock(mem);
  CloseHandle(h);
  return ok && put == st.cbSize.QuadPart ? S_OK : E_FAIL;
}

int Tree(const wchar_t* file, bool ours) {
  Ptr<IStorage> root;
  Ptr<ILockBytes> bytes;
  HRESULT hr;
  // --ours loads the file into memory and opens it with the project's engine; otherwise the system
  // opens the file itself, letting other readers share it.
  if (ours) {
    hr = LoadLockBytes(file, bytes.out());
    if (FAILED(hr)) return Fail("reading the file", hr);
    hr = VX410StgOpenStorageOnILockBytes(bytes.p, STGM_READ | STGM_SHARE_EXCLUSIVE, root.out());
  } else {
    hr = StgOpenStorage(file, nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, root.out());
  }
  if (FAILED(hr)) return Fail("opening the compound file", hr);
  STATSTG st{};
  hr = root->Stat(&st, STATFLAG_NONAME);
  if (FAILED(hr)) return Fail("Stat", hr);
  Out out;
  // Walk lists only children, so the root is added first with its class id from Stat.
  out.items.push_back("{\"path\": \"/\", \"type\": \"storage\", \"size\": 0, \"clsid\": " + Quote(Guid(st.clsid)) + "}");
  hr = Walk(root.p, "/", out, 0);
  if (FAILED(hr)) return Fail("walking the tree", hr);
  std::printf("[\n");
  // A comma follows every item but the last, keeping the array valid JSON.
  for (std::size_t i = 0; i < out.items.size(); ++i) std::printf("  %s%s\n", out.items[i].c_str(), i + 1 < out.items.size() ? "," : "");
  std::printf("]\n");
  return 0;
}

// The 64-bit count of 100-nanosecond intervals as one integer, with no date conversion, so readers
// compare exactly: high 1 and low 2 give 4294967298.
std::string FileTimeRaw(const FILETIME& t) {
  return std::to_string((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

std::string Value(const PROPVARIANT& v);

// Reads one value of type vt at p, both for a PROPVARIANT's inline value and for each element of a
// vector; the widths read must match ElementSize.
std::string Scalar(VARTYPE vt, const void* p) {
  char b[64];
  switch (vt) {
    case VT_I1: return std::to_string(*static_cast<const signed char*>(p));
    case VT_UI1: return std::to_string(*static_cast<const unsigned char*>(p));
    case VT_I2: return std::to_string(*static_cast<const short*>(p));
    case VT_UI2: return std::to_string(*static_cast<const unsigned short*>(p));
    // VT_BOOL prints its raw short, so true appears as -1.
    case VT_BOOL: return std::to_string(*static_cast<const short*>(p));
    case VT_I4: case VT_INT: return std::to_string(*static_cast<const long*>(p));
    case VT_UI4: case VT_UINT: return std::to_string(*static_cast<const unsigned long*>(p));
    case VT_I8: return std::to_string(*static_cast<const long long*>(p));
    case VT_UI8: return std::to_string(*static_cast<const unsigned long long*>(p));
    // 9 significant digits for a float and 17 for a double print each value so it reads back
    // identically.
    case VT_R4: std::snprintf(b, sizeof b, "%.9g", static_cast<double>(*static_cast<const float*>(p))); return b;
    case VT_R8: case VT_DATE: std::snprintf(b, sizeof b, "%.17g", *static_cast<const double*>(p)); return b;
    case VT_LPSTR: return Quote(*static_cast<char* const*>(p) ? *static_cast<char* const*>(p) : "");
    case VT_LPWSTR: return Quote(Narrow(*static_cast<wchar_t* const*>(p)));
    case VT_FILETIME: return "{\"raw\": " + FileTimeRaw(*static_cast<const FILETIME*>(p)) + "}";
    case VT_CLSID: return Quote(Guid(*static_cast<const CLSID*>(p)));
    case VT_VARIANT: return Value(*static_cast<const PROPVARIANT*>(p));
    // Unknown types print as a string naming the number and read nothing from p.
    default: return "\"type " + std::to_string(vt) + "\"";
  }
}

// The byte stride of one element in a counted array; it must agree with what Scalar reads for each
// type.
std::size_t ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_R4: case VT_INT: case VT_UINT: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_FILETIME: return 8;
    case VT_LPSTR: case VT_LPWSTR: return sizeof(void*);
    case VT_CLSID: return sizeof(CLSID);
    case VT_VARIANT: return sizeof(PROPVARIANT);
    // With 0 every element of an unknown type sits at offset 0, and Scalar's default reads nothing
    // from it.
    default: return 0;
  }
}

std::string Value(const PROPVARIANT& v) {
  const VARTYPE vt = v.vt;
  std::string type = "{\"type\": " + std::to_string(vt) + ", \"value\": ";
  if (vt & VT_VECTOR) {
    // Masking with 0x0FFF drops the flag bits: VT_VECTOR | VT_I4 (0x1003) leaves VT_I4.
    const VARTYPE base = vt & 0x0FFF;
    // Every CA* member of the union is a count followed by a pointer.
    const ULONG n = v.cac.cElems;
    const auto* data = static_cast<const unsigned char*>(static_cast<const void*>(v.cac.pElems));
    std::string out = "[";
    // A vector prints as a list, e.g. {"type": 4099, "value": [1, 2]} for two VT_I4 elements.
    for (ULONG i = 0; i < n; ++i) out += (i ? ", " : "") + Scalar(base, data + i * ElementSize(base));
    return type + out + "]}";
  }
  switch (vt) {
    case VT_EMPTY: case VT_NULL: return type + "null}";
    case VT_BLOB: return type + Quote(Hex(v.blob.pBlobData, v.blob.cbSize)) + "}";
    case VT_CF:
      if (!v.pclipdata) return type + "null}";
      // The 4-byte format is printed before the data, and cbSize counts those 4 bytes, hence
      // cbSize - 4.
      return type + Quote(Hex(reinterpret_cast<const unsigned char*>(&v.pclipdata->ulClipFmt), 4) +
                          Hex(v.pclipdata->pClipData, v.pclipdata->cbSize - 4)) + "}";
    // The class id is reached through a pointer, unlike the inline values Scalar reads.
    case VT_CLSID: return type + Quote(Guid(*v.puuid)) + "}";
    // Every inline value starts where cVal does, at the start of the union, so Scalar can read any
    // inline type there.
    default: return type + Scalar(vt, &v.cVal) + "}";
  }
}

// Builds one JSON object for the set: Stat supplies the set's class id, the enumerator the
// property ids, and each value is read by id.
HRESULT DumpSet(IPropertyStorage* props, const std::string& path, const FMTID& fmtid, std::string* out) {
  STATPROPSETSTG info{};
  HRESULT hr = props->Stat(&info);
  if (FAILED(hr)) return hr;
  Ptr<IEnumSTATPROPSTG> e;
  hr = props->Enum(e.out());
  if (FAILED(hr)) return hr;
  std::string list;
  for (;;) {
    STATPROPSTG st{};
    ULONG got = 0;
    hr = e->Next(1, &st, &got);
    if (FAILED(hr)) return hr;
    if (hr != S_OK || got == 0) break;
    // Only the id is used, so the name is freed at once.
    CoTaskMemFree(st.lpwstrName);
    PROPSPEC spec{};
    spec.ulKind = PRSPEC_PROPID;
    spec.propid = st.propid;
    PROPVARIANT v;
    PropVariantInit(&v);
    hr = props->ReadMultiple(1, &spec, &v);
    if (FAILED(hr)) return hr;
    // Value's text starts with "{"; dropping it below lets "id" lead the same object, e.g. {"id":
    // 2, "type": 2, "value": -1234}.
    std::string value = Value(v);
    // Cleared only after Value has turned the strings and blobs it points to into text.
    PropVariantClear(&v);
    // "id" then the type and value object's members.
    list += std::string(list.empty() ? "" : ",\n") + "      {\"id\": " + std::to_string(st.propid) + ", " + value.substr(1);
  }
  *out = "  {\"path\": " + Quote(path) + ", \"fmtid\": " + Quote(Guid(fmtid)) + ", \"clsid\": " +
         Quote(Guid(info.clsid)) + ", \"properties\": [\n" + list + "\n  ]}";
  return S_OK;
}

// Every property-set stream of the file, wherever it is. Each is opened on its
// stream (StgOpenPropStg) with the format id of its first section, since not
// every set's stream name is derived from its format id (FlashPix's are not).
HRESULT PropsIn(IStorage* stg, const std::string& path, std::vector<std::string>& items, int depth) {
  if (depth > 64) return STG_E_DOCFILECORRUPT;
  Ptr<IEnumSTATSTG> e;
  HRESULT hr = stg->EnumElements(0, nullptr, 0, e.out());
  if (FAILED(hr)) return hr;
  std::vector<STATSTG> children;
  for (;;) {
    STATSTG st{};
    ULONG got = 0;
    hr = e->Next(1, &st, &got);
    if (FAILED(hr)) return hr;
    if (hr != S_OK || got == 0) break;
    // Names stay in the STATSTGs until each child's turn ends, since opening the child needs them.
    children.push_back(st);
  }
  // Sorted by name, as Walk sorts, so the order of sets does not depend on the reader's
  // enumeration.
  std::sort(children.begin(), children.end(),
            [](const STATSTG& a, const STATSTG& b) { return std::wstring(a.pwcsName) < std::wstring(b.pwcsName); });
  for (STATSTG& c : children) {
    const std::string child = (path == "/" ? "/" : path + "/") + Narrow(c.pwcsName);
    if (c.type == STGTY_STORAGE) {
      Ptr<IStorage> sub;
      hr = stg->OpenStorage(c.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, sub.out());
      if (SUCCEEDED(hr)) hr = PropsIn(sub.p, child, items, depth + 1);
    } else if (c.type == STGTY_STREAM && c.pwcsName[0] == 5) {
      Ptr<IStream> s;
      hr = stg->OpenStream(c.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.out());
      // The first 44 bytes reach the end of the first section's format id, which occupies bytes 28
      // to 43.
      unsigned char head[44] = {};
      ULONG got = 0;
      if (SUCCEEDED(hr)) hr = s->Read(head, sizeof head, &got);
      // A stream too short to hold them counts as an invalid header.
      if (SUCCEEDED(hr) && got != sizeof head) hr = STG_E_INVALIDHEADER;
      FMTID fmtid{};
      if (SUCCEEDED(hr)) {
        // The fields are stored little-endian and assembled byte by byte, so bytes 10 04 58 56 at
        // 28 to 31 give Data1 0x56580410; Data4 is copied as bytes.
        fmtid.Data1 = head[28] | head[29] << 8 | head[30] << 16 | static_cast<unsigned long>(head[31]) << 24;
        fmtid.Data2 = static_cast<unsigned short>(head[32] | head[33] << 8);
        fmtid.Data3 = static_cast<unsigned short>(head[34] | head[35] << 8);
        std::memcpy(fmtid.Data4, head + 36, 8);
        LARGE_INTEGER zero{};
        // Rewinds, so the property storage reads the stream from its start rather than after the
        // 44 bytes.
        hr = s->Seek(zero, STREAM_SEEK_SET, nullptr);
      }
      Ptr<IPropertyStorage> props;
      if (SUCCEEDED(hr)) hr = StgOpenPropStg(s.p, fmtid, PROPSETFLAG_DEFAULT, 0, props.out());
      std::string item;
      if (SUCCEEDED(hr)) hr = DumpSet(props.p, child, fmtid, &item);
      if (SUCCEEDED(hr)) items.push_back(item);
      // A set that cannot be read is named on stderr, and its HRESULT then ends the walk below.
      if (FAILED(hr)) std::fprintf(stderr, "stgcheck: %s: 0x%08lX\n", child.c_str(), static_cast<unsigned long>(hr));
    }
    CoTaskMemFree(c.pwcsName);
    c.pwcsName = nullptr;
    if (FAILED(hr)) {
      // Names already freed are null, and CoTaskMemFree ignores null, so the loop can run over
      // every child.
      for (STATSTG& rest : children) CoTaskMemFree(rest.pwcsName), rest.pwcsName = nullptr;
      return hr;
    }
  }
  return S_OK;
}

// Property sets are read only through the system's reader; there is no --ours form.
int Props(const wchar_t* file) {
  Ptr<IStorage> root;
  HRESULT hr = StgOpenStorage(file, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, root.out());
  if (FAILED(hr)) return Fail("opening the compound file", hr);
  std::vector<std::string> items;
  hr = PropsIn(root.p, "/", items, 0);
  if (FAILED(hr)) return Fail("reading the property sets", hr);
  std::printf("[\n");
  for (std::size_t i = 0; i < items.size(); ++i) std::printf("%s%s\n", items[i].c_str(), i + 1 < items.size() ? "," : "");
  std::printf("]\n");
  return 0;
}

// The sample tree both writers make: nested storages with class ids, an
// empty stream, streams below and above the mini-stream cutoff, and one large
// enough (8 MiB) that its allocation table needs the DIFAT.
HRESULT WriteTree(IStorage* root) {
  // Fixed class ids, so files from both writers can be compared.
  static const CLSID kRootClass = {0x56580410, 0x1234, 0x4abc, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
  static const CLSID kSubClass = {0x56580410, 0x5678, 0x4def, {0x90, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}};
  HRESULT hr = root->SetClass(kRootClass);
  if (FAILED(hr)) return hr;
  struct Item {
    const wchar_t* storage;
    const wchar_t* name;
    std::size_t size;
  };
  // Cutoff at 4096 bytes and Contents at 4095 sit on either side of the mini-stream cutoff, Empty
  // has no bytes at all, and one name has non-ASCII characters.
  const Item items[] = {{nullptr, L"Empty", 0},          {nullptr, L"Small", 100},
                        {nullptr, L"Cutoff", 4096},      {nullptr, L"Large", 8u << 20},
                        {L"Data 1", L"Inner", 5000},     {L"Data 1", L"\x00e9t\x00e9", 77},
                        {L"Data 2", L"Contents", 4095}};
  for (const Item& it : items) {
    Ptr<IStorage> sub;
    IStorage* where = root;
    if (it.storage) {
      hr = root->OpenStorage(it.storage, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, sub.out());
      // A storage is created, and given kSubClass, only when it is not there yet; later items for
      // it reopen it.
      if (hr == STG_E_FILENOTFOUND) {
        hr = root->CreateStorage(it.storage, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, sub.out());
        if (SUCCEEDED(hr)) hr = sub->SetClass(kSubClass);
      }
      if (FAILED(hr)) return hr;
      where = sub.p;
    }
    Ptr<IStream> s;
    hr = where->CreateStream(it.name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.out());
    if (FAILED(hr)) return hr;
    std::vector<unsigned char> bytes(it.size);
    // The seed depends only on the size and the arithmetic wraps modulo 2^32, so both writers
    // produce the same bytes for each stream.
    unsigned x = static_cast<unsigned>(it.size) * 2654435761u + 1;
    for (auto& b : bytes) {
      x = x * 1103515245u + 12345u;
      // Each byte is bits 16 to 23 of the state.
      b = static_cast<unsigned char>(x >> 16);
    }
    ULONG put = 0;
    // An empty stream is created and left without a write.
    if (!bytes.empty()) {
      hr = s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &put);
      // A short write is reported as STG_E_WRITEFAULT.
      if (FAILED(hr) || put != bytes.size()) return FAILED(hr) ? hr : STG_E_WRITEFAULT;
    }
  }
  return root->Commit(STGC_DEFAULT);
}

// Property sets through the system's writer: the summary information and a
// section of our own with every simple type a reader meets.
HRESULT WriteProps(IStorage* root) {
  Ptr<IPropertySetStorage> sets;
  HRESULT hr = root->QueryInterface(IID_IPropertySetStorage, reinterpret_cast<void**>(sets.out()));
  if (FAILED(hr)) return hr;
  {
    Ptr<IPropertyStorage> ps;
    // PROPSETFLAG_ANSI stores strings in the set's code page, matching the VT_LPSTR values below.
    hr = sets->Create(FMTID_SummaryInformation, nullptr, PROPSETFLAG_ANSI, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                      ps.out());
    if (FAILED(hr)) return hr;
    PROPSPEC spec[4];
    PROPVARIANT v[4];
    for (int i = 0; i < 4; ++i) {
      spec[i].ulKind = PRSPEC_PROPID;
      PropVariantInit(&v[i]);
    }
    // The PROPVARIANTs point into these local arrays without owning them, so none is cleared
    // afterwards.
    char title[] = "Interop sample";
    char author[] = "stgcheck";
    spec[0].propid = PIDSI_TITLE;
    v[0].vt = VT_LPSTR;
    v[0].pszVal = title;
    spec[1].propid = PIDSI_AUTHOR;
    v[1].vt = VT_LPSTR;
    v[1].pszVal = author;
    spec[2].propid = PIDSI_CREATE_DTM;
    v[2].vt = VT_FILETIME;
    v[2].filetime.dwLowDateTime = 0x12345678;
    v[2].filetime.dwHighDateTime = 0x01DC0000;
    spec[3].propid = PIDSI_PAGECOUNT;
    v[3].vt = VT_I4;
    v[3].lVal = 42;
    // The last argument matters only for properties given by name; every one here is given by id.
    hr = ps->WriteMultiple(4, spec, v, 2);
    if (FAILED(hr)) return hr;
    hr = ps->Commit(STGC_DEFAULT);
    if (FAILED(hr)) return hr;
  }
  static const FMTID kOurs = {0x56580410, 0xabcd, 0x4321, {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7}};
  Ptr<IPropertyStorage> ps;
  hr = sets->Create(kOurs, nullptr, PROPSETFLAG_DEFAULT, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, ps.out());
  if (FAILED(hr)) return hr;
  // Wine's writer has no vectors, floating-point or VT_BOOL values (it
  // answers STG_E_INVALIDPARAMETER), so the sample keeps to the types it writes.
  std::vector<PROPSPEC> spec(7);
  std::vector<PROPVARIANT> v(7);
  for (std::size_t i = 0; i < spec.size(); ++i) {
    spec[i].ulKind = PRSPEC_PROPID;
    // Ids start at 2 because 0 and 1 are reserved in property sets for the dictionary and code
    // page.
    spec[i].propid = static_cast<PROPID>(2 + i);
    PropVariantInit(&v[i]);
  }
  wchar_t wide[] = L"wide text \x00e9\x4e2d";
  unsigned char blob[] = {0, 1, 2, 3, 0xfe, 0xff};
  CLSID clsid = kOurs;
  v[0].vt = VT_I2, v[0].iVal = -1234;
  v[1].vt = VT_UI2, v[1].uiVal = 65000;
  v[2].vt = VT_I4, v[2].lVal = -7654321;
  // A value above the signed 32-bit range shows whether a reader keeps VT_UI4 unsigned.
  v[3].vt = VT_UI4, v[3].ulVal = 4000000000u;
  v[4].vt = VT_LPWSTR, v[4].pwszVal = wide;
  v[5].vt = VT_BLOB, v[5].blob.cbSize = sizeof blob, v[5].blob.pBlobData = blob;
  v[6].vt = VT_CLSID, v[6].puuid = &clsid;
  hr = ps->WriteMultiple(static_cast<ULONG>(spec.size()), spec.data(), v.data(), 2);
  if (FAILED(hr)) return hr;
  return ps->Commit(STGC_DEFAULT);
}

// --ours builds the file in memory with the project's engine and saves the bytes; the system path
// writes the file directly and also adds the property sets.
int Write(const wchar_t* file, bool ours) {
  HRESULT hr;
  if (ours) {
    Ptr<ILockBytes> bytes;
    hr = CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.out());
    if (FAILED(hr)) return Fail("CreateILockBytesOnHGlobal", hr);
    {
      Ptr<IStorage> root;
      hr = VX410StgCreateDocfileOnILockBytes(bytes.p, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, root.out());
      if (FAILED(hr)) return Fail("creating the compound file", hr);
      hr = WriteTree(root.p);
      if (FAILED(hr)) return Fail("writing the tree", hr);
    }
    hr = SaveLockBytes(bytes.p, file);
    if (FAILED(hr)) return Fail("saving the file", hr);
    return 0;
  }
  Ptr<IStorage> root;
  hr = StgCreateDocfile(file, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, root.out());
  if (FAILED(hr)) return Fail("StgCreateDocfile", hr);
  hr = WriteTree(root.p);
  if (FAILED(hr)) return Fail("writing the tree", hr);
  hr = WriteProps(root.p);
  if (FAILED(hr)) return Fail("writing the property sets", hr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: stgcheck tree [--ours] FILE | props FILE | write [--ours] FILE\n");
    return 2;
  }
  const std::string verb = argv[1];
  // --ours counts only as the second argument with a file after it, so "tree --ours" alone takes
  // "--ours" as the file name.
  const bool ours = argc > 3 && std::strcmp(argv[2], "--ours") == 0;
  const std::wstring file = Wide(argv[argc - 1]);
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return Fail("CoInitializeEx", hr);
  int rc = 2;
  if (verb == "tree") rc = Tree(file.c_str(), ours);
  else if (verb == "props") rc = Props(file.c_str());
  else if (verb == "write") rc = Write(file.c_str(), ours);
  else std::fprintf(stderr, "stgcheck: unknown verb %s\n", verb.c_str());
  CoUninitialize();
  return rc;
}
