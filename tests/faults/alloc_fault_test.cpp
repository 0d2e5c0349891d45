// Allocation failures, one at a time: the Nth `new` (anywhere in the
// process: compound files, toolkit, camera object, driver) or the Nth
// task-allocator allocation fails, for every N over a workload, until the
// workload runs without meeting the failure. Each failure comes back as the
// layer's out-of-memory result (STG_E_INSUFFICIENTMEMORY from compound
// files, 7 from the toolkit, a failed call with an error report from the
// camera object, -1011 from the driver); a workload that still succeeds
// gives the same result as a run without failures; nothing crashes, and
// nothing leaks (the AddressSanitizer build checks that at exit, with no
// leak excused).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../camera/transfer_fixture.h"
#include "platform/combase.h"
#include "platform/comptr.h"
#include "platform/internal/alloc_fault.h"
#include "platform/objidl.h"
#include "platform/storage/storage.h"
#include "toolkit/storage/ole_error.h"
#include "toolkit/storage/ole_file.h"
#include "toolkit/storage/ole_storage.h"
#include "toolkit/storage/ole_stream.h"
#include "toolkit/storage/property_set.h"
#include "toolkit/view/toolkit_api.h"
#include "toolkit/view/view_write.h"

namespace {

// Allocations are counted only while the code under test runs (inside
// Call), not while the test itself builds strings or reports.
std::atomic<bool> inside{false};

// One armed failure: the countdown reaches zero at the failing allocation.
struct Injection {
  std::atomic<bool> armed{false};
  std::atomic<long> countdown{0};
  std::atomic<bool> fired{false};

  bool Take() {
    if (!armed.load(std::memory_order_relaxed) || !inside.load(std::memory_order_relaxed)) return false;
    if (countdown.fetch_sub(1) != 1) return false;
    fired = true;
    return true;
  }
  void Arm(long n) {
    fired = false;
    countdown = n;
    armed = true;
  }
  void Disarm() { armed = false; }
};

Injection newFault, taskFault;

// Runs one call of the code under test with the injection live.
template <class F>
auto Call(F f) {
  struct Inside {
    Inside() { inside = true; }
    ~Inside() { inside = false; }
  } scope;
  return f();
}

void* Allocate(size_t n) {
  if (newFault.Take()) return nullptr;
  return std::malloc(n ? n : 1);
}

// Kept out of line: inlined into operator delete at -O3, GCC 12 takes the
// free() of a block from the replaced operator new for a mismatch.
[[gnu::noinline]] void Release(void* p) { std::free(p); }

}  // namespace

void* operator new(size_t n) {
  void* p = Allocate(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) {
  void* p = Allocate(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace {

bool TaskAllocFails(std::size_t) { return taskFault.Take(); }

}  // namespace

namespace {
const bool hookSet = (vx410::internal::SetTaskAllocFaultHook(&TaskAllocFails), true);

// Runs `workload` with the Nth allocation of `fault` failing, N = 1, 2, ...
// until a run does not meet it; `workload` gets whether this run had a
// failure injected (known only afterwards, so it checks results itself
// against the clean run). Returns the number of failing runs.
template <class Workload>
long EveryAllocation(Injection& fault, Workload workload) {
  long n = 1;
  for (;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    fault.Arm(n);
    workload();
    fault.Disarm();
    if (!fault.fired || ::testing::Test::HasFatalFailure()) break;
    if (n > 200000) {
      ADD_FAILURE() << "the workload does not end";
      break;
    }
  }
  return n - 1;
}

struct Scratch {
  std::string dir;
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vx410-alloc-XXXXXX";
    if (mkdtemp(templ.data())) dir = templ;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// ---- compound files ---------------------------------------------------------------

// Creates a compound file with a storage and streams, commits it, opens it
// again, walks and reads it. Every failing call must answer
// STG_E_INSUFFICIENTMEMORY; the first failure ends the run. Returns what
// was read (empty when a call failed).
std::string CompoundFileWorkload(const std::string& path) {
  std::string read;
  auto check = [](HRESULT hr) {
    if (SUCCEEDED(hr)) return true;
    EXPECT_EQ(hr, STG_E_INSUFFICIENTMEMORY);
    return false;
  };
  // Releases count too: a root storage writes its file on the last one.
  auto release = [](auto& p) { Call([&] { p.Reset(); }); };
  const std::u16string name = U16(path);
  const DWORD create = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  const DWORD readOnly = STGM_READ | STGM_SHARE_EXCLUSIVE;
  {
    ComPtr<IStorage> root, sub;
    ComPtr<IStream> stream;
    bool ok = check(Call([&] { return StgCreateDocfile(name.c_str(), create, 0, root.ReleaseAndGetAddressOf()); })) &&
              check(Call([&] { return root->CreateStorage(u"Sub", create, 0, 0, sub.ReleaseAndGetAddressOf()); }));
    const std::string small(300, 's'), big(9000, 'b');  // one in the mini stream, one in sectors
    for (auto [parent, element, bytes] : {std::tuple{root.Get(), u"Small", &small}, {sub.Get(), u"Big", &big}}) {
      ok = ok && check(Call([&] { return parent->CreateStream(element, create, 0, 0, stream.ReleaseAndGetAddressOf()); }));
      ULONG written = 0;
      ok = ok && check(Call([&] { return stream->Write(bytes->data(), static_cast<ULONG>(bytes->size()), &written); }));
      if (ok) {
        EXPECT_EQ(written, bytes->size());
      }
      release(stream);
    }
    ok = ok && check(Call([&] { return sub->Commit(STGC_DEFAULT); })) &&
         check(Call([&] { return root->Commit(STGC_DEFAULT); }));
    release(sub);
    release(root);
    if (!ok) return {};
  }
  ComPtr<IStorage> root, sub;
  ComPtr<IEnumSTATSTG> walk;
  bool ok =
      check(Call([&] { return StgOpenStorage(name.c_str(), nullptr, readOnly, nullptr, 0, root.ReleaseAndGetAddressOf()); })) &&
      check(Call([&] { return root->EnumElements(0, nullptr, 0, walk.ReleaseAndGetAddressOf()); }));
  while (ok) {
    STATSTG stat{};
    ULONG got = 0;
    HRESULT hr = Call([&] { return walk->Next(1, &stat, &got); });
    ok = check(hr);
    if (hr != S_OK) break;
    for (const OLECHAR* c = stat.pwcsName; *c; ++c) read += static_cast<char>(*c);
    read += ';';
    CoTaskMemFree(stat.pwcsName);
  }
  release(walk);
  ok = ok && check(Call([&] { return root->OpenStorage(u"Sub", nullptr, readOnly, nullptr, 0, sub.ReleaseAndGetAddressOf()); }));
  for (auto [parent, element] : {std::pair{root.Get(), u"Small"}, {sub.Get(), u"Big"}}) {
    if (!ok) break;
    ComPtr<IStream> stream;
    STATSTG stat{};
    ok = check(Call([&] { return parent->OpenStream(element, nullptr, readOnly, 0, stream.ReleaseAndGetAddressOf()); })) &&
         check(Call([&] { return stream->Stat(&stat, STATFLAG_DEFAULT); }));
    if (!ok) break;
    CoTaskMemFree(stat.pwcsName);
    std::string bytes(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
    ULONG got = 0;
    ok = check(Call([&] { return stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got); }));
    bytes.resize(got);
    read += bytes;
    release(stream);
  }
  release(sub);
  release(root);
  return ok ? read : std::string();
}

TEST(AllocationFailures, CompoundFilesAnswerInsufficientMemory) {
  Scratch scratch;
  ASSERT_FALSE(scratch.dir.empty());
  const std::string path = scratch.dir + "/c.cfb";
  const std::string clean = CompoundFileWorkload(path);
  ASSERT_FALSE(clean.empty());
  for (Injection* fault : {&newFault, &taskFault}) {
    SCOPED_TRACE(fault == &newFault ? "operator new" : "task allocator");
    const long points = EveryAllocation(*fault, [&] {
      std::filesystem::remove(path);
      const std::string got = CompoundFileWorkload(path);
      if (!fault->fired) {
        EXPECT_EQ(got, clean);
      }
      if (!got.empty()) {
        EXPECT_EQ(got, clean);
      }
    });
    EXPECT_GT(points, 0);
    std::printf("compound files, %s: %ld injection points\n", fault == &newFault ? "new" : "task allocator", points);
  }
}

// ---- toolkit ----------------------------------------------------------------------

const PYXColorSpace_T kRGB = PYXMakeColorSpace({3, 4, 5});

PYXImageDesc Desc(uint8_t* origin, uint32_t w) {
  PYXImageDesc d;
  d.numberOfComponents = 3;
  for (uint32_t i = 0; i < 3; ++i) {
    d.components[i].myColorType = 3 + i;
    d.components[i].columnStride = 3;
    d.components[i].lineStride = static_cast<int32_t>(w * 3);
    d.components[i].theData = origin + i;
  }
  return d;
}

// A toolkit result: success, or memory exhausted (7), whichever layer met it.
bool ToolkitOk(int rc, const char* call) {
  if (rc == 0 || rc == 9000 || rc == 9001) return true;
  EXPECT_EQ(rc, PYX_RC_MEMORY) << call;
  return false;
}

// Writes a 200 x 150 FlashPix image view, then opens it and reads every
// resolution. Returns the pixels read (empty when a call failed).
std::vector<uint8_t> ToolkitWorkload(const std::string& path) {
  constexpr uint32_t kW = 200, kH = 150;
  std::vector<uint8_t> px(size_t{kW} * kH * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 7) ^ (i / 600));
  PYXImageHandle h = nullptr;
  bool ok = ToolkitOk(Call([&] { return PYX_CreateImageByFilename(kW, kH, 64, 64, &kRGB, path.c_str(), &h, 1); }), "create");
  PYXImageDesc desc = Desc(px.data(), kW);
  ok = ok && ToolkitOk(Call([&] { return PYX_WriteImageRectangle(&h, 0, 0, kW - 1, kH - 1, &desc); }), "write");
  uint32_t size = 0;
  const int closeRc = Call([&] { return PYX_CloseImage(&h, nullptr, &size, nullptr); });
  if (h != nullptr) {
    ADD_FAILURE() << "a closed handle is gone whatever happened";
  }
  ok = ok && ToolkitOk(closeRc, "close after writing");
  if (!ok) return {};

  std::vector<uint8_t> read;
  uint32_t w = 0, hh = 0, tw = 0, th = 0;
  PYXColorSpace_T space{};
  ok = ToolkitOk(Call([&] { return PYX_OpenImageByFilename(&w, &hh, &tw, &th, &space, path.c_str(), nullptr, &h, PYX_OPEN_READ_ONLY); }),
                 "open");
  PYXResolution rec{};
  ok = ok && ToolkitOk(Call([&] { return PYX_GetResolutionInfo(&h, &rec); }), "resolution info");
  for (int r = 0; ok && r < rec.numberOfResolutions; ++r) {
    const PYXResolutionEntry& e = rec.entries[r];
    std::vector<uint8_t> out(size_t{e.width} * e.height * 3);
    PYXImageDesc d = Desc(out.data(), e.width);
    ok = ToolkitOk(Call([&] { return PYX_ReadImageRectangle(&h, 0, 0, e.width - 1, e.height - 1, r, &d, nullptr, nullptr); }), "read");
    read.insert(read.end(), out.begin(), out.end());
  }
  // The handle itself may be what could not be allocated.
  if (h) {
    const int readCloseRc = Call([&] { return PYX_CloseImage(&h, nullptr, nullptr, nullptr); });
    EXPECT_EQ(readCloseRc, 0) << "closing a read-only handle";
  }
  return ok ? read : std::vector<uint8_t>();
}

TEST(AllocationFailures, ToolkitAnswersOutOfMemory) {
  Scratch scratch;
  ASSERT_FALSE(scratch.dir.empty());
  ASSERT_EQ(PYX_InitToolkit(), 0);
  const std::string path = scratch.dir + "/t.fpx";
  // Reads on the calling thread alone, then with decoding threads, whose
  // failures count for the call they work for.
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    setenv("VX410_FPX_THREADS", threads, 1);
    const std::vector<uint8_t> clean = ToolkitWorkload(path);
    ASSERT_FALSE(clean.empty());
    const long points = EveryAllocation(newFault, [&] {
      std::filesystem::remove(path);
      const std::vector<uint8_t> got = ToolkitWorkload(path);
      if (!newFault.fired) {
        EXPECT_EQ(got, clean);
      }
      if (!got.empty()) {
        EXPECT_TRUE(got == clean) << "a run that succeeds reads what a clean run reads";
      }
    });
    EXPECT_GT(points, 0);
    std::printf("toolkit, new, %s threads: %ld injection points\n", threads, points);
  }
  unsetenv("VX410_FPX_THREADS");
  EXPECT_EQ(PYX_ExitToolkit(), 0);
}

// A failing call of the container layer answers an error even when memory
// runs out while the error itself is made: its callers take a null error for
// success. Each case fails in a clean run; with every allocation failing in
// turn it must still answer an error (or throw): the clean run's, or one
// that says memory ran out; and hand out nothing.
TEST(AllocationFailures, FailingStorageCallsAlwaysAnswerAnError) {
  Scratch scratch;
  ASSERT_FALSE(scratch.dir.empty());
  std::string path = scratch.dir + "/e.cfb";
  {
    ComPtr<IStorage> made;
    ASSERT_EQ(StgCreateDocfile(U16(path).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                               made.ReleaseAndGetAddressOf()),
              S_OK);
    ASSERT_EQ(made->Commit(STGC_DEFAULT), S_OK);
  }
  PYXOLEStorage* opened = nullptr;
  PYXOLEError* openError = nullptr;
  ASSERT_EQ(OpenOLEFileReadOnly(path.data(), &opened, &openError), 1);
  ASSERT_EQ(openError, nullptr);
  const std::unique_ptr<PYXOLEStorage> root(opened);
  const PYXOLEError existing(PYX_ERR_STORAGE, "an error to copy");

  struct Case {
    const char* what;
    // Answers the call's error; handedOut tells whether it also gave an object.
    std::function<PYXOLEError*(bool& handedOut)> call;
  };
  const Case cases[] = {
      {"a status translated", [](bool&) { return PYXOLETranslateStatus(STG_E_FILENOTFOUND); }},
      {"an error copied", [&](bool&) { return PYXOLECopyError(&existing); }},
      {"an internal error", [](bool&) { return PYXOLEInternalError("made on purpose"); }},
      {"a missing stream opened",
       [&](bool& handedOut) {
         PYXOLEStream* stream = nullptr;
         PYXOLEError* e = root->OpenStream("Missing", &stream);
         handedOut = stream != nullptr;
         delete stream;
         return e;
       }},
      {"a missing storage opened",
       [&](bool& handedOut) {
         PYXOLEStorage* storage = nullptr;
         GUID clsid = GUID_NULL;
         PYXOLEError* e = root->OpenStorage("Missing", &storage, &clsid);
         handedOut = storage != nullptr;
         delete storage;
         return e;
       }},
      {"a missing property set opened",
       [&](bool& handedOut) {
         PYXOLEPropertySet* set = nullptr;
         PYXOLEError* e = root->OpenPropertySet("\005Missing", &set);
         handedOut = set != nullptr;
         delete set;
         return e;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool handedOut = false;
    PYXOLEError* clean = c.call(handedOut);
    ASSERT_NE(clean, nullptr) << "the call fails in a clean run";
    const LONG cleanCode = clean->Code();
    delete clean;
    EXPECT_FALSE(handedOut);
    const long points = EveryAllocation(newFault, [&] {
      handedOut = false;
      PYXOLEError* e = nullptr;
      try {
        e = Call([&] { return c.call(handedOut); });
      } catch (const std::bad_alloc&) {
        return;  // inside the toolkit a thrown failure is a failure too; its entry functions catch it
      }
      EXPECT_NE(e, nullptr) << "a failure answered as success";
      if (e) {
        const bool memory = e->Code() == PYX_ERR_ALLOCATION || e->Status() == STG_E_INSUFFICIENTMEMORY ||
                            e->Status() == E_OUTOFMEMORY;
        EXPECT_TRUE(e->Code() == cleanCode || memory) << e->Code() << " " << e->Message();
      }
      EXPECT_FALSE(handedOut);
      delete e;
    });
    EXPECT_GT(points, 0);
  }
}

// ---- camera transfers ---------------------------------------------------------------

class AllocationFailuresCamera : public camtest::TransferTest {};

TEST_F(AllocationFailuresCamera, TransfersFailWithAReportAndLeaveNoFile) {
  // The embedded default camera: JPEG and FlashPix pictures.
  std::filesystem::remove(home_ + "/sim/cameras.conf");
  ComPtr<camtest::RecordingErrorSink> errors = camtest::RecordingErrorSink::Make(camtest::RecordingErrorSink::Answer::Choose3);
  ComPtr<IUnknown> camera = OpenCamera(errors.Get());
  auto memory = As<IOSRImportImagePtr>(camera, IID_IOSRImportImagePtr);
  auto file = As<IOSRImportImage>(camera, IID_IOSRImportImage);
  const std::string out = home_ + "/out.bmp";
  // Picture 1 (JPEG) as a bitmap in memory, picture 2 (FlashPix) as a BMP
  // file.
  auto workload = [&]() -> std::vector<BYTE> {
    std::vector<BYTE> got;
    Select(camera, 1, 1, OSR_FORMAT_BITMAP);
    OSRIMAGEBUFFER result{0, nullptr};
    HRESULT hr = Call([&] { return memory->ImportToMemory(&result); });
    if (FAILED(hr)) {
      EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == E_FAIL) << std::hex << hr;
      EXPECT_EQ(result.pData, nullptr);
      return {};
    }
    got.insert(got.end(), result.pData, result.pData + result.lSize);
    CoTaskMemFree(result.pData);
    Select(camera, 2, 1, OSR_FORMAT_BITMAP);
    hr = Call([&] { return file->ImportToFile(out.c_str()); });
    if (FAILED(hr)) {
      EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == E_FAIL) << std::hex << hr;
      EXPECT_FALSE(std::filesystem::exists(out)) << "no output from a failed transfer";
      return {};
    }
    std::vector<BYTE> bytes = ReadAll(out);
    got.insert(got.end(), bytes.begin(), bytes.end());
    std::filesystem::remove(out);
    return got;
  };
  const std::vector<BYTE> clean = workload();
  ASSERT_FALSE(clean.empty());
  ASSERT_TRUE(errors->reports.empty());
  for (Injection* fault : {&newFault, &taskFault}) {
    SCOPED_TRACE(fault == &newFault ? "operator new" : "task allocator");
    const long points = EveryAllocation(*fault, [&] {
      errors->reports.clear();
      const std::vector<BYTE> got = workload();
      if (got.empty()) {
        EXPECT_FALSE(errors->reports.empty()) << "a failure is reported to the error sink";
      }
      if (!got.empty()) {
        EXPECT_TRUE(got == clean) << "a transfer that succeeds delivers the whole picture";
      }
      EXPECT_TRUE(FilesIn(home_ + "/tmp").empty()) << "no temporary file";
    });
    EXPECT_GT(points, 0);
    std::printf("camera transfers, %s: %ld injection points\n", fault == &newFault ? "new" : "task allocator", points);
  }
  // Still usable.
  EXPECT_EQ(workload(), clean);
}

// The simulated driver loaded into this process: reading the camera's state
// when memory runs out answers the driver's "malloc error" (-1011), never
// "system error" (-1020, a damaged state), and changing a setting either
// fails with -1011 and leaves the state file as it was, or writes it whole.
TEST_F(AllocationFailuresCamera, DriverAnswersMallocErrorAndKeepsItsState) {
  auto fn = [&](const char* name) {
    void* f = dlsym(driver_, name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  };
  const auto open = reinterpret_cast<VX410_OpenCamera_fn>(fn("VX410_OpenCamera"));
  const auto close = reinterpret_cast<VX410_CloseCamera_fn>(fn("VX410_CloseCamera"));
  const auto status = reinterpret_cast<VX410_GetStatus_fn>(fn("VX410_GetStatus"));
  const auto getConfig = reinterpret_cast<VX410_GetConfig_fn>(fn("VX410_GetConfig"));
  const auto setConfig = reinterpret_cast<VX410_SetConfig_fn>(fn("VX410_SetConfig"));
  const auto pictInfo = reinterpret_cast<VX410_GetCameraPictInfo_fn>(fn("VX410_GetCameraPictInfo"));
  const auto native = reinterpret_cast<VX410_GetNativePicture_fn>(fn("VX410_GetNativePicture"));
  ASSERT_FALSE(HasFailure());
  // The embedded default camera: three pictures.
  std::filesystem::remove(home_ + "/sim/cameras.conf");
  const int32_t version = VX410_VERSION_WORD;
  VX410_CONNECTION conn{};
  auto reopen = [&] {
    conn = VX410_CONNECTION{1, 0, VX410_MODEL_VX400, 0, 0};
    return Call([&] { return open(&version, &conn); });
  };
  ASSERT_EQ(reopen(), 0);
  ASSERT_EQ(close(&conn), 0);
  const std::string confPath = home_ + "/sim/cameras.conf", statePath = home_ + "/sim/port1/camera.state";
  const std::vector<BYTE> conf = ReadAll(confPath), state = ReadAll(statePath);
  ASSERT_FALSE(conf.empty());
  ASSERT_FALSE(state.empty());

  // Everything a host reads, as text; the first result other than 0 ends it.
  int16_t failed = 0;
  auto step = [&](int16_t rc) {
    if (rc != 0 && failed == 0) failed = rc;
    return failed == 0;
  };
  auto readEverything = [&]() -> std::string {
    failed = 0;
    std::string seen;
    if (!step(reopen())) return {};
    VX410_STATUS2 s2{};
    VX410_CONFIG1 c1{};
    char identifier[VX410_IDENTIFIER_MAX + 1] = {};
    c1.identifier = identifier;
    VX410_CONFIG3 c3{};
    VX410_CONFIG2 c2{0, &c3};
    if (step(Call([&] { return status(&conn, nullptr, &s2); })) &&
        step(Call([&] { return getConfig(&conn, &c1, &c2); }))) {
      seen = std::to_string(s2.picture_count) + " " + identifier + " q" + std::to_string(c3.quality);
    }
    for (int16_t n = 1; failed == 0 && n <= s2.picture_count; ++n) {
      VX410_PICTURE p{};
      VX410_PICTINFO info{};
      if (!step(Call([&] { return pictInfo(&conn, n, 0, nullptr, &p, &info); }))) break;
      seen += std::string(" ") + info.name + ":" + std::to_string(p.native_size);
      if (n == 1) {
        std::vector<BYTE> bytes(static_cast<size_t>(p.native_size));
        VX410_BUFFER buffer{bytes.data(), p.native_size};
        if (step(Call([&] { return native(&conn, &p, &buffer, nullptr); })))
          seen += " " + std::to_string(std::accumulate(bytes.begin(), bytes.end(), 0u));
      }
    }
    close(&conn);
    return failed == 0 ? seen : std::string();
  };
  const std::string clean = readEverything();
  ASSERT_FALSE(clean.empty());
  ASSERT_EQ(clean.substr(0, 2), "3 ");
  long points = EveryAllocation(newFault, [&] {
    const std::string got = readEverything();
    if (failed != 0) {
      EXPECT_EQ(failed, VX410_E_MALLOC);
    } else {
      EXPECT_EQ(got, clean);
    }
    EXPECT_TRUE(ReadAll(confPath) == conf) << "reading changed cameras.conf";
    EXPECT_TRUE(ReadAll(statePath) == state) << "reading changed camera.state";
  });
  EXPECT_GT(points, 0);
  std::printf("driver reads, new: %ld injection points\n", points);

  // Changing the identifier rewrites camera.state: run n names it "Run n".
  int run = 0;
  std::string before = "VX410 on port 1";
  points = EveryAllocation(newFault, [&] {
    const std::string name = "Run " + std::to_string(++run);
    conn = VX410_CONNECTION{1, 0, VX410_MODEL_VX400, 0, 0};
    ASSERT_EQ(open(&version, &conn), 0);
    VX410_CONFIG1 c1{};
    char identifier[VX410_IDENTIFIER_MAX + 1] = {};
    c1.identifier = identifier;
    VX410_CONFIG3 c3{};
    VX410_CONFIG2 c2{0, &c3};
    ASSERT_EQ(getConfig(&conn, &c1, &c2), 0);
    std::snprintf(identifier, sizeof identifier, "%s", name.c_str());
    const int16_t rc = Call([&] { return setConfig(&conn, &c1, &c2); });
    EXPECT_TRUE(rc == 0 || rc == VX410_E_MALLOC) << rc;
    std::memset(identifier, 0, sizeof identifier);
    VX410_STATUS2 s2{};
    EXPECT_EQ(status(&conn, nullptr, &s2), 0) << "the state file reads after the change";
    EXPECT_EQ(s2.picture_count, 3) << "no picture lost";
    EXPECT_EQ(getConfig(&conn, &c1, &c2), 0);
    EXPECT_EQ(std::string(identifier), rc == 0 ? name : before);
    before = identifier;
    close(&conn);
  });
  EXPECT_GT(points, 0);
  std::printf("driver settings, new: %ld injection points\n", points);
}

}  // namespace
