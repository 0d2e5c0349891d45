// The camera object's readers of outside bytes: a JPEG file declaring a huge
// picture is refused before anything is allocated for it (the bitmap it
// would fill is the caller's, of a fixed size), and a persistence stream's
// record is read only as far as the record's buffer goes.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bounds.h"
#include "camera/jpeg_to_dib.h"
#include "camera/packed_dib.h"
#include "camera/vx410_camera.h"
#include "platform/com.h"
#include "platform/comptr.h"

// After the platform headers, whose TRUE and FALSE the library then keeps.
#include <jpeglib.h>

namespace {

// A 64 x 48 colour picture, baseline or progressive, made with libjpeg.
std::vector<uint8_t> Encode(bool progressive) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = 64;
  c.image_height = 48;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(64 * 3);
  while (c.next_scanline < c.image_height) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7 + c.next_scanline * 3);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

// Sets the frame header's height and width (the SOF0 or SOF2 segment).
void Declare(std::vector<uint8_t>& jpeg, uint16_t width, uint16_t height) {
  for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(height);
      jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(width);
      return;
    }
  }
  ADD_FAILURE() << "no frame header";
}

class JpegToDibMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = std::filesystem::temp_directory_path().string() + "/jpeg-memory-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ + "/picture.jpg";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return path;
  }
  std::string dir_;
};

TEST_F(JpegToDibMemory, AHugeDeclaredPictureIsRefusedBeforeTheLibraryAllocatesForIt) {
  // The caller's buffer: the camera's largest picture.
  std::vector<BYTE> out(DibSize(1152, 864));
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    const std::vector<uint8_t> sound = Encode(progressive);
    std::string message;
    ASSERT_EQ(JpegToDib(Write(sound).c_str(), out.data(), out.size(), &message), S_OK) << message;
    const memcount::Usage base = memcount::Measure([&] { JpegToDib(Write(sound).c_str(), out.data(), out.size(), nullptr); });
    // Larger than the output: refused before anything is allocated for it.
    for (auto [w, h] : {std::pair<uint16_t, uint16_t>{65500, 65500}, {1153, 864}, {65500, 48}, {64, 65500}}) {
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
      std::vector<uint8_t> huge = sound;
      Declare(huge, w, h);
      const std::string path = Write(huge);
      HRESULT hr = S_OK;
      const memcount::Usage u =
          memcount::Measure([&] { hr = JpegToDib(path.c_str(), out.data(), out.size(), &message); });
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_EQ(message, "the picture is larger than the output");
      // What decoding the sound 64 x 48 picture takes, and a little more.
      ExpectWithin(u, 2 * base.peak + 64 * 1024, "jpeg to dib");
    }
    // Within the output but far larger than the file's data: decoding fails
    // on the missing data, within a small multiple of the output's size.
    for (auto [w, h] : {std::pair<uint16_t, uint16_t>{65500, 1}, {1, 65500}}) {
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
      std::vector<uint8_t> wide = sound;
      Declare(wide, w, h);
      const std::string path = Write(wide);
      HRESULT hr = S_OK;
      const memcount::Usage u =
          memcount::Measure([&] { hr = JpegToDib(path.c_str(), out.data(), out.size(), &message); });
      EXPECT_EQ(hr, E_FAIL);
      ExpectWithin(u, 2 * out.size(), "jpeg to dib");
    }
  }
}

ComPtr<IStream> StreamOf(const std::u16string& text) {
  ComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  std::vector<BYTE> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  ULONG written = 0;
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

TEST(PersistenceMemory, ARecordWithoutItsEndIsReadOnlyAsFarAsItsBuffer) {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  {
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(CVX410Camera::CreateInstance({}, IID_IPersistStream, persist.ReleaseAndGetVoidAddressOf()), S_OK);
    ComPtr<IStream> sound = StreamOf(u"BASE VERSION = [1.001]\n");
    const memcount::Usage base = memcount::Measure([&] { persist->Load(sound.Get()); });
    // A value of 4 MiB that never ends, and one that ends after 4 MiB.
    const std::u16string endless = u"BASE VERSION = [" + std::u16string(2 << 20, u'9');
    for (const std::u16string& text : {endless, endless + u"]\n"}) {
      ComPtr<IStream> stream = StreamOf(text);
      HRESULT hr = S_OK;
      const memcount::Usage u = memcount::Measure([&] { hr = persist->Load(stream.Get()); });
      EXPECT_TRUE(FAILED(hr));
      ExpectWithin(u, 2 * base.peak + 64 * 1024, "persistence record");
    }
  }
  CoUninitialize();
}

}  // namespace
