/*
 * Test support shared by the driver tests. It resolves the driver library's exported C functions
 * once per process into a DriverApi table. It gives each test a fresh scratch directory and points
 * the driver at that directory's state subdirectory through the environment. SetUp must run before
 * any driver call so that VX410_SIM_HOME, XDG_RUNTIME_DIR and the cleared fault settings are in
 * force; TearDown closes and frees every record handed out by open() and deletes the scratch tree.
 * The other helpers wrap common call sequences, run the vx410sim tool through a shell, and convert
 * between JPEG bytes and packed RGB with libjpeg, or with vx410sim::decode_native for compound
 * files.
 */
#include "tests/driver/driver_fixture.h"

#include "driver/sim.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <jpeglib.h>

// The table is a function-local static built by an immediately called lambda, so the library is
// opened and the symbols looked up once, on the first call, and every later call returns the same
// table. RTLD_NOW resolves all of the library's references at load time, and RTLD_LOCAL keeps its
// symbols out of the global namespace. A load failure is recorded with ADD_FAILURE and then aborts
// the process, because no test can run without the library.
const DriverApi& DriverApi::get() {
  static DriverApi api = [] {
    DriverApi a;
    a.lib = dlopen(VX410DRV_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!a.lib) {
      ADD_FAILURE() << "dlopen: " << dlerror();
      std::abort();
    }
    // Each lookup aborts on a missing name, so every function pointer in the returned table is
    // non-null.
    auto sym = [&](const char* n) {
      void* p = dlsym(a.lib, n);
      if (!p) {
        ADD_FAILURE() << "missing " << n;
        std::abort();
      }
      return p;
    };
    a.Open = reinterpret_cast<VX410_OpenCamera_fn>(sym("VX410_OpenCamera"));
    a.Close = reinterpret_cast<VX410_CloseCamera_fn>(sym("VX410_CloseCamera"));
    a.Reset = reinterpret_cast<VX410_ResetCamera_fn>(sym("VX410_ResetCamera"));
    a.GetStatus = reinterpret_cast<VX410_GetStatus_fn>(sym("VX410_GetStatus"));
    a.GetConfig = reinterpret_cast<VX410_GetConfig_fn>(sym("VX410_GetConfig"));
    a.SetConfig = reinterpret_cast<VX410_SetConfig_fn>(sym("VX410_SetConfig"));
    a.PictInfo = reinterpret_cast<VX410_GetCameraPictInfo_fn>(sym("VX410_GetCameraPictInfo"));
    a.Native = reinterpret_cast<VX410_GetNativePicture_fn>(sym("VX410_GetNativePicture"));
    a.Take = reinterpret_cast<VX410_TakePicture_fn>(sym("VX410_TakePicture"));
    a.Delete = reinterpret_cast<VX410_DeletePicture_fn>(sym("VX410_DeletePicture"));
    // The VX410SIM_ fault-injection entry points come from the same library as the driver
    // functions, so they act on the same process state.
    a.SetFault = reinterpret_cast<VX410SIM_SetFault_fn>(sym("VX410SIM_SetFault"));
    a.AddFaults = reinterpret_cast<VX410SIM_AddFaults_fn>(sym("VX410SIM_AddFaults"));
    a.ClearFaults = reinterpret_cast<VX410SIM_ClearFaults_fn>(sym("VX410SIM_ClearFaults"));
    a.StoreFaults = reinterpret_cast<VX410SIM_StoreFaults_fn>(sym("VX410SIM_StoreFaults"));
    a.PendingFaults = reinterpret_cast<VX410SIM_PendingFaults_fn>(sym("VX410SIM_PendingFaults"));
    return a;
  }();
  return api;
}

// TMPDIR is used only when it is set and non-empty, otherwise /tmp. The fault and line-delay
// variables are unset, and the in-process fault list is cleared, so that nothing set by an earlier
// test in this process carries over.
void DriverTest::SetUp() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/vx410drv-test-XXXXXX";
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy of
  // the template rather than the string's own buffer.
  std::vector<char> name(base.begin(), base.end());
  name.push_back('\0');
  // On failure the ASSERT returns from SetUp before scratch and the environment are set.
  ASSERT_NE(mkdtemp(name.data()), nullptr);
  scratch = name.data();
  home = scratch + "/state";  // created by the driver on first use
  setenv("VX410_SIM_HOME", home.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", scratch.c_str(), 1);
  unsetenv("VX410_SIM_FAULTS");
  unsetenv("VX410_SIM_LINE_DELAY");
  d.ClearFaults();
}

// Records already closed by the test are closed again here; that call's result is ignored. Each
// record was allocated with new in open(), so it is deleted here. The error_code overload of
// remove_all reports failure through ec instead of throwing.
void DriverTest::TearDown() {
  for (auto* c : opened_) {
    d.Close(c);
    delete c;
  }
  d.ClearFaults();
  unsetenv("VX410_SIM_FAULTS");
  unsetenv("VX410_SIM_LINE_DELAY");
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}

// The whole record is rewritten before every call: the given port and speed, the VX400 model
// constant, and zeros in the last two fields. The driver's code is returned unchecked, so tests
// that expect a refusal can use this.
int16_t DriverTest::open_rc(VX410_CONNECTION* c, int port, int speed) {
  const int32_t version = VX410_VERSION_WORD;
  *c = VX410_CONNECTION{port, speed, VX410_MODEL_VX400, 0, 0};
  return d.Open(&version, c);
}

// The record is added to opened_ before the open is attempted, so TearDown frees it even when the
// open fails. EXPECT rather than ASSERT lets the test go on with the record either way.
VX410_CONNECTION* DriverTest::open(int port, int speed) {
  auto* c = new VX410_CONNECTION{};
  opened_.push_back(c);
  int16_t rc = open_rc(c, port, speed);
  EXPECT_EQ(rc, 0) << "open port " << port;
  return c;
}

// Only the second status record is requested; the first is passed as null, which the driver
// accepts.
int DriverTest::picture_count(VX410_CONNECTION* h) {
  VX410_STATUS2 s2{};
  EXPECT_EQ(d.GetStatus(h, nullptr, &s2), 0);
  return s2.picture_count;
}

// Thumbnail mode 0 with a null request asks for no thumbnail, and pinfo may be null when the
// caller needs only the picture record.
VX410_PICTURE DriverTest::info(VX410_CONNECTION* h, int number, VX410_PICTINFO* pinfo) {
  VX410_PICTURE p{};
  EXPECT_EQ(d.PictInfo(h, static_cast<int16_t>(number), 0, nullptr, &p, pinfo), 0) << "picture " << number;
  return p;
}

// The buffer is sized from the native_size that info() reports, so a correct transfer fills it
// exactly. When rc_out is given, the caller checks the code; the zero-filled vector is returned
// even when the transfer fails.
std::vector<uint8_t> DriverTest::native(VX410_CONNECTION* h, int number, int16_t* rc_out) {
  VX410_PICTURE p = info(h, number);
  std::vector<uint8_t> data(static_cast<size_t>(p.native_size));
  VX410_BUFFER buf{data.data(), p.native_size};
  int16_t rc = d.Native(h, &p, &buf, nullptr);
  if (rc_out) *rc_out = rc;
  else EXPECT_EQ(rc, 0);
  return data;
}

// The arguments are pasted into a shell command line unquoted, so callers quote anything the shell
// would split, such as a ';' in a fault list. Adding 2>&1 makes out hold stderr as well as stdout.
// pclose waits for the tool, and the result is its exit status, or -1 when popen fails or the tool
// did not exit normally.
int DriverTest::sim(const std::string& args, std::string* out) {
  std::string cmd = std::string(VX410SIM_PATH) + " " + args + " 2>&1";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  int status = pclose(f);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A failed ASSERT here marks the test failed but returns only from this helper.
void DriverTest::write_file(const std::string& path, const std::string& text) {
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o << text;
  ASSERT_TRUE(o.good()) << path;
}

std::string DriverTest::read_text(const std::string& path) {
  std::ifstream i(path, std::ios::binary);
  std::stringstream s;
  s << i.rdbuf();
  return s.str();
}

namespace {
// mgr is the first member, so the jpeg_error_mgr pointer that libjpeg stores in c->err can be cast
// back to the enclosing Err to reach jump.
struct Err {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};
// This replaces libjpeg's default fatal-error handler, which would end the process, with a jump
// back to the setjmp in decode_rgb or encode_rgb. quiet drops libjpeg's warning messages.
void error_exit(j_common_ptr c) { longjmp(reinterpret_cast<Err*>(c->err)->jump, 1); }
void quiet(j_common_ptr) {}
}  // namespace

bool decode_rgb(const std::vector<uint8_t>& jpeg, int& w, int& h, std::vector<uint8_t>& rgb) {
  // FlashPix pictures (compound files) decode with the FlashPix toolkit.
  if (jpeg.size() >= 4 && jpeg[0] == 0xD0 && jpeg[1] == 0xCF && jpeg[2] == 0x11 && jpeg[3] == 0xE0) {
    // The four bytes checked above are the compound-file signature named in the comment; such data
    // goes to vx410sim::decode_native, and its result is moved into the caller's outputs.
    vx410sim::Image img;
    if (!vx410sim::decode_native(jpeg, img)) return false;
    w = img.width, h = img.height, rgb = std::move(img.rgb);
    return true;
  }
  jpeg_decompress_struct c;
  Err e;
  c.err = jpeg_std_error(&e.mgr);
  e.mgr.error_exit = error_exit;
  e.mgr.output_message = quiet;
  // setjmp returns nonzero only after error_exit jumps back. The decompressor is then destroyed
  // and false is returned, leaving w, h and rgb as far as they had got.
  if (setjmp(e.jump)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, const_cast<unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&c, TRUE);
  // RGB output is requested whatever the file's own colour space, so rgb always holds three bytes
  // per pixel, rows top-down with no padding.
  c.out_color_space = JCS_RGB;
  jpeg_start_decompress(&c);
  w = static_cast<int>(c.output_width);
  h = static_cast<int>(c.output_height);
  rgb.assign(static_cast<size_t>(w) * h * 3, 0);
  // One scanline is read per call into its row of rgb, at output_scanline * w * 3. For example,
  // row 2 of a 640-wide image starts at byte 3840.
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = &rgb[static_cast<size_t>(c.output_scanline) * w * 3];
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}

// rgb must hold w * h * 3 bytes of top-down RGB. jpeg_mem_dest has libjpeg allocate the output,
// and out and size are valid only after jpeg_finish_compress. The bytes are then copied into jpeg
// and the buffer is released with free. jpeg_set_defaults picks the library's default quality.
bool encode_rgb(int w, int h, const std::vector<uint8_t>& rgb, std::vector<uint8_t>& jpeg) {
  jpeg_compress_struct c;
  Err e;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  c.err = jpeg_std_error(&e.mgr);
  e.mgr.error_exit = error_exit;
  if (setjmp(e.jump)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<size_t>(c.next_scanline) * w * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg.assign(out, out + size);
  free(out);
  jpeg_destroy_compress(&c);
  return true;
}
