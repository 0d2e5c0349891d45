// Synchronous transfers through IOSRImportImagePtr, IOSRImportImage2 and the
// acquire family against pictures the simulated camera took.
#include <algorithm>
#include <map>

#include "camera/fpx_to_dib.h"
#include "camera/jpeg_to_dib.h"
#include "transfer_fixture.h"

namespace camtest {
namespace {

// The type values that TakePictures takes; it stores type minus 3 in attribute 1038.
constexpr int kJpeg = 3, kFlashPix = 4;

// DibStride rounds 3 bytes per pixel up to a multiple of 4, so 101 pixels need 303 bytes and get
// 304; DibSize adds the 40-byte header, so 96 x 72 gives 288*72 + 40 = 20776.
TEST(PackedDib, SizesAndStrides) {
  struct Case {
    uint32_t width, height;
    size_t stride, size;
  };
  const Case cases[] = {
      {640, 480, 1920, 921640}, {1152, 864, 3456, 2985984 + 40}, {96, 72, 288, 20776}, {101, 1, 304, 344},
      {1, 1, 4, 44},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DibStride(c.width), c.stride) << c.width;
    EXPECT_EQ(DibSize(c.width, c.height), c.size) << c.width;
  }
  // A size that would not fit a LONG comes back as 0.
  EXPECT_EQ(DibSize(0x7FFFFFFF, 2), 0u) << "too large for a LONG size";
}

class SyncTransferTest : public TransferTest {};

// Every picture is tried at every resolution in every format, both to memory and to a file.
TEST_F(SyncTransferTest, EveryResolutionAndFormatOfJpegAndFlashPixPictures) {
  ComPtr<RecordingErrorSink> errors = RecordingErrorSink::Make();
  ComPtr<IUnknown> camera = OpenCamera(errors.Get());
  // 1: JPEG 640 x 480, 2: JPEG 1152 x 864, 3: FlashPix 640 x 480, 4: FlashPix 1152 x 864.
  TakePictures(camera, {{kJpeg, 1}, {kJpeg, 2}, {kFlashPix, 1}, {kFlashPix, 2}});
  auto memory = As<IOSRImportImagePtr>(camera, IID_IOSRImportImagePtr);
  auto file = As<IOSRImportImage2>(camera, IID_IOSRImportImage2);
  std::map<int, std::vector<BYTE>> reference;  // the bitmap of each picture

  for (int picture = 1; picture <= 4; ++picture) {
    const int type = picture <= 2 ? kJpeg : kFlashPix;
    const bool high = picture % 2 == 0;
    const std::vector<BYTE> native = NativeFile(1, picture);
    ASSERT_FALSE(native.empty());
    // FlashPix references are decoded at toolkit resolution 5 for the 1152 x 864 picture and 4 for
    // the 640 x 480 one.
    reference[picture] = type == kJpeg ? ReferenceJpegDib(native) : ReferenceFlashPixDib(native, high ? 5 : 4);
    // 1152*3*864 + 40 for the large pictures and 1920*480 + 40 for the small ones.
    ASSERT_EQ(reference[picture].size(), high ? 2985984u + 40 : 921640u);

    for (LONG r : {0, 1, 2}) {
      for (LONG format : {OSR_FORMAT_BITMAP, OSR_FORMAT_JPEG, OSR_FORMAT_FLASHPIX}) {
        SCOPED_TRACE("picture " + std::to_string(picture) + " resolution " + std::to_string(r) + " format " +
                     std::to_string(format));
        Select(camera, picture, r, format);
        // Cleared so that each combination's reports are counted on their own.
        errors->reports.clear();
        // Starting from -1 and nullptr shows whether a failed call reset the buffer to 0 and
        // nullptr.
        OSRIMAGEBUFFER out{-1, nullptr};
        HRESULT hr = memory->ImportToMemory(&out);
        const bool nativeFormat = format != OSR_FORMAT_BITMAP;
        const bool wrongType = (format == OSR_FORMAT_JPEG && type != kJpeg) ||
                               (format == OSR_FORMAT_FLASHPIX && type != kFlashPix);
        // Resolution 0 in a native format gives an output size of 0 and fails without a report.
        if (r == 0 && nativeFormat) {
          // Nothing to deliver: output size 0.
          EXPECT_EQ(hr, E_FAIL);
          EXPECT_TRUE(errors->reports.empty());
          continue;
        }
        // Asking for the other file type's native format is reported once with id 1524.
        if (wrongType) {
          EXPECT_EQ(hr, E_FAIL);
          ASSERT_EQ(errors->reports.size(), 1u);
          EXPECT_EQ(errors->reports[0].messageId, 1524);
          EXPECT_EQ(errors->reports[0].text2, "Error: VX410: Unsupported resolution and image format selected");
          EXPECT_EQ(out.pData, nullptr);
          EXPECT_EQ(out.lSize, 0);
          continue;
        }
        ASSERT_EQ(hr, S_OK);
        ASSERT_NE(out.pData, nullptr);
        std::vector<BYTE> got(out.pData, out.pData + out.lSize);
        CoTaskMemFree(out.pData);
        // At index 0 the output is a 96 x 72 bitmap; only its header is compared.
        if (r == 0) {
          ASSERT_EQ(got.size(), 20776u);
          std::vector<BYTE> header(40, 0);
          WriteDibHeader(header.data(), 96, 72);
          EXPECT_TRUE(std::equal(header.begin(), header.end(), got.begin()));
        } else if (nativeFormat) {
          // A native format hands back the camera's file unchanged.
          EXPECT_EQ(got, native);
        } else {
          // The picture's own size, whichever index 1 or 2 asked for it.
          EXPECT_TRUE(SamePixels(reference[picture], got.data(), got.size()));
        }
        // The same through a file.
        std::string path = home_ + "/out.bin";
        // The file path must produce the same bytes as the memory path.
        ASSERT_EQ(file->ImportToFile(path.c_str()), S_OK);
        EXPECT_EQ(ReadAll(path), got);
        std::remove(path.c_str());
      }
    }
  }
  EXPECT_TRUE(FilesIn(home_ + "/tmp").empty()) << "temporary files are always removed";
}

TEST_F(SyncTransferTest, DamagedJpegFailsWithReportAndLeavesNothing) {
  ComPtr<RecordingErrorSink> errors = RecordingErrorSink::Make();
  ComPtr<IUnknown> camera = OpenCamera(errors.Get());
  TakePictures(camera, {{kJpeg, 1}});
  const std::vector<BYTE> good = NativeFile(1, 1);
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
  };
  std::vector<BYTE> corrupt = good;
  // Overwrites 64 bytes at a third of the file with 0xFF.
  for (size_t i = corrupt.size() / 3; i < corrupt.size() / 3 + 64; ++i) corrupt[i] = 0xFF;
  const Case cases[] = {
      {"truncated", std::vector<BYTE>(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
      {"not a JPEG", std::vector<BYTE>(5000, 'x')},
      {"markers in the data", corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PictureSpec spec;
    spec.name = "PICT0001.JPG";
    spec.bytes = c.bytes.size();
    // Replaces the picture list with one picture whose size matches the bytes written next, so the
    // simulated camera serves exactly those bytes.
    WriteCameraState(1, "", {spec});
    WriteAll(home_ + "/sim/port1/PICT0001.JPG", c.bytes);
    Select(camera, 1, 1, OSR_FORMAT_BITMAP);
    errors->reports.clear();
    OSRIMAGEBUFFER out{-1, nullptr};
    EXPECT_EQ(As<IOSRImportImagePtr>(camera, IID_IOSRImportImagePtr)->ImportToMemory(&out), E_FAIL);
    EXPECT_EQ(out.pData, nullptr);
    std::string path = home_ + "/out.bmp";
    EXPECT_EQ(As<IOSRImportImage2>(camera, IID_IOSRImportImage2)->ImportToFile(path.c_str()), E_FAIL);
    EXPECT_FALSE(std::filesystem::exists(path));
    // One report for each of the two calls; the first carries id 1528 with the decoder's text.
    ASSERT_EQ(errors->reports.size(), 2u);
    EXPECT_EQ(errors->reports[0].messageId, 1528);
    EXPECT_NE(errors->reports[0].text1.find("JPEG picture could not be decoded"), std::string::npos)
        << errors->reports[0].text1;
    EXPECT_TRUE(FilesIn(home_ + "/tmp").empty());
    std::vector<std::string> left = FilesIn(home_);
    std::sort(left.begin(), left.end());
    // Only the fixture's own directories remain, so neither call left a partial output behind.
    EXPECT_EQ(left, (std::vector<std::string>{"run", "sim", "tmp"}));
  }
}

// JPEG to DIB on its own: an odd width gets fill bytes, a picture larger
// than the output is refused, a missing file fails.
TEST_F(SyncTransferTest, JpegToDibLaysOutRowsAndRefusesWhatDoesNotFit) {
  // An odd width makes each row 303 bytes, stored in 304 with one fill byte.
  const uint32_t w = 101, h = 7;
  std::vector<BYTE> rgb(size_t{w} * h * 3);
  // i * 7 wraps modulo 256 through the cast, which gives varied pixel values.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<BYTE>(i * 7);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  jpeg_mem_dest(&cinfo, &mem, &memSize);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < h) {
    JSAMPROW row = rgb.data() + size_t{cinfo.next_scanline} * w * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<BYTE> jpeg(mem, mem + memSize);
  // The buffer that jpeg_mem_dest allocated is released with free.
  free(mem);
  std::string path = home_ + "/small.jpg";
  WriteAll(path, jpeg);

  std::vector<BYTE> want = ReferenceJpegDib(jpeg);
  // 40 + 304*7 = 2168 bytes.
  ASSERT_EQ(want.size(), 40u + 304 * h);
  std::vector<BYTE> out(want.size());
  std::string message;
  ASSERT_EQ(JpegToDib(path.c_str(), out.data(), out.size(), &message), S_OK) << message;
  EXPECT_TRUE(SamePixels(want, out.data(), out.size()));
  // An output one byte short is refused with a message.
  EXPECT_EQ(JpegToDib(path.c_str(), out.data(), out.size() - 1, &message), E_FAIL);
  EXPECT_EQ(message, "the picture is larger than the output");
  EXPECT_EQ(JpegToDib((home_ + "/none.jpg").c_str(), out.data(), out.size(), &message), E_FAIL);
}

// FlashPix to DIB refuses a file without an image view, and fails when the
// read fails instead of handing out what the toolkit left in the buffer.
TEST_F(SyncTransferTest, FlashPixToDibFailsOnRefusedOpenAndFailedRead) {
  ComPtr<IUnknown> camera = OpenCamera();
  TakePictures(camera, {{kFlashPix, 1}});
  // plain.fpx is made by decoding the camera's FlashPix file to a BMP and re-encoding it with
  // --plain.
  std::string view = home_ + "/view.fpx", plain = home_ + "/plain.fpx", bmp = home_ + "/in.bmp";
  WriteAll(view, NativeFile(1, 1));
  std::string tool = std::string(VX410_TEST_BUILD_DIR) + "/bin/fpx ";
  ASSERT_EQ(std::system((tool + "decode " + view + " " + bmp + " >/dev/null").c_str()), 0);
  ASSERT_EQ(std::system((tool + "encode " + bmp + " " + plain + " --plain >/dev/null").c_str()), 0);

  // The output is sized for 640 x 480 in every case.
  const size_t size = DibSize(640, 480);
  std::vector<BYTE> out(size);
  struct Case {
    const std::string* path;
    LONG width, height;
    int resolution;
    HRESULT hr;
    int toolkit;
  };
  const Case cases[] = {
      {&view, 640, 480, 4, S_OK, 0},
      {&plain, 640, 480, 4, E_FAIL, 10220},  // no image view
      {&view, 640, 480, 7, E_FAIL, 10},     // no such resolution
      {&view, 640, 480, 3, E_FAIL, 57},     // 320 x 240 holds no 640 x 480 rectangle
  };
  for (const Case& c : cases) {
    // Starting at -1 shows that the toolkit code was written, 0 included.
    int toolkit = -1;
    EXPECT_EQ(FlashPixToDib(c.path->c_str(), c.width, c.height, c.resolution, size, out.data(), out.size(), &toolkit),
              c.hr)
        << c.resolution;
    EXPECT_EQ(toolkit, c.toolkit) << c.resolution;
  }
  // The first stored line is the picture's bottom line.
  std::vector<BYTE> want = ReadAll(bmp);
  // The overload without the toolkit code out parameter.
  ASSERT_EQ(FlashPixToDib(view.c_str(), 640, 480, 4, size, out.data(), out.size()), S_OK);
  // The tool's BMP is compared without its 14-byte file header.
  EXPECT_TRUE(SamePixels(std::vector<BYTE>(want.begin() + 14, want.end()), out.data(), out.size()));
}

TEST_F(SyncTransferTest, AcquireTakesTransfersAndDeletesTheNewPicture) {
  ComPtr<RecordingErrorSink> errors = RecordingErrorSink::Make();
  ComPtr<IUnknown> camera = OpenCamera(errors.Get());
  TakePictures(camera, {{kJpeg, 1}, {kJpeg, 1}});
  // Picture 1 (640 x 480) is current; the new one is taken at 1152 x 864 and
  // the output is sized for it, not for the current picture.
  Select(camera, 1, 2, OSR_FORMAT_BITMAP);
  LONG fileType = 0;
  OSRATTRIBUTE value{4, reinterpret_cast<BYTE*>(&fileType)};
  // Attribute 1038 set to 0, the same value TakePictures stores for kJpeg.
  ASSERT_EQ(As<IOSRAttributes>(camera, IID_IOSRAttributes)->SetAttribute(1038, &value), S_OK);
  auto acquire = As<IOSRAcquireImagePtr>(camera, IID_IOSRAcquireImagePtr);
  auto select = As<IOSRSelectImage>(camera, IID_IOSRSelectImage);
  OSRIMAGEBUFFER out{0, nullptr};
  ASSERT_EQ(acquire->AcquireToMemory(&out), S_OK);
  ASSERT_EQ(out.lSize, 2985984 + 40);
  // The low 16 bits of the little-endian width field, which is enough to hold 1152.
  const uint32_t width = out.pData[4] | out.pData[5] << 8;
  EXPECT_EQ(width, 1152u);
  CoTaskMemFree(out.pData);
  LONG count = 0, current = 0;
  EXPECT_EQ(select->GetImageCount(&count), S_OK);
  // The new picture is deleted after the transfer, so the count is back to 2 and picture 1 stays
  // current.
  EXPECT_EQ(count, 2) << "the new picture was deleted";
  EXPECT_EQ(select->GetCurrentImageNum(&current), S_OK);
  EXPECT_EQ(current, 1);

  // A failed transfer leaves the new picture in the camera, selected.
  SetFault("VX410_GetNativePicture", -1020, 1);
  EXPECT_EQ(acquire->AcquireToMemory(&out), E_FAIL);
  EXPECT_EQ(out.pData, nullptr);
  EXPECT_EQ(select->GetImageCount(&count), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(select->GetCurrentImageNum(&current), S_OK);
  EXPECT_EQ(current, 3);

  // To a file.
  std::string path = home_ + "/acquired.bmp";
  ASSERT_EQ(As<IOSRAcquireImage2>(camera, IID_IOSRAcquireImage2)->AcquireToFile(path.c_str()), S_OK);
  EXPECT_EQ(std::filesystem::file_size(path), 2985984u + 40);
  EXPECT_EQ(select->GetImageCount(&count), S_OK);
  // The acquire to a file deletes its new picture 4 afterward, so the count stays 3.
  EXPECT_EQ(count, 3);
}

}  // namespace
}  // namespace camtest
