// The camera object's persistence stream: the base version record, then the
// camera-specific section this model does not have.
#include "camera_fixture.h"
#include "resources/vx410_resources.h"

namespace camtest {
namespace {

// Fixture that builds in-memory streams from UTF-16 text and reads them back as raw bytes, so the
// camera's persistence records can be compared byte for byte.
class PersistenceTest : public CameraTest {
 protected:
  // Writes each UTF-16 code unit low byte first, so u"BA" becomes 42 00 41 00, then rewinds the
  // stream so Load reads from its start; empty text leaves a zero-length stream.
  static ComPtr<IStream> StreamWith(const std::u16string& text) {
    ComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
    std::vector<BYTE> bytes;
    for (char16_t c : text) {
      bytes.push_back(static_cast<BYTE>(c));
      bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    ULONG written = 0;
    // Skipped for empty text, so nothing is written from an empty vector's buffer.
    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    LARGE_INTEGER zero{};
    // Without this rewind Load would start at the end of what was written and find nothing to
    // read.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
  }
  // Takes the length from a seek to the end and then reads from the start, so the result does not
  // depend on where the last Save left the position.
  static std::vector<BYTE> Contents(IStream* stream) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    stream->Seek(zero, STREAM_SEEK_END, &end);
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::vector<BYTE> bytes(static_cast<size_t>(end.QuadPart));
    ULONG read = 0;
    if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    return bytes;
  }
};

// Save returns E_NOTIMPL but still leaves the base record in the stream.
TEST_F(PersistenceTest, SaveWritesTheBaseVersionRecordOnly) {
  ComPtr<IUnknown> camera = OpenCamera();
  auto persist = As<IPersistStream>(camera, IID_IPersistStream);
  CLSID id = GUID_NULL;
  EXPECT_EQ(persist->GetClassID(&id), S_OK);
  EXPECT_TRUE(id == CLSID_VX410Camera);
  EXPECT_EQ(persist->GetClassID(nullptr), E_POINTER);

  ComPtr<IStream> stream = StreamWith(u"");
  // The base record is written before the camera section is reached, so its bytes stay in the
  // stream despite the failure.
  EXPECT_EQ(persist->Save(stream.Get(), TRUE), E_NOTIMPL);
  std::u16string want = u"BASE VERSION = [1.001]\n";
  std::vector<BYTE> bytes = Contents(stream.Get());
  // The record is 23 UTF-16 characters at 2 bytes each.
  ASSERT_EQ(bytes.size(), 46u);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(bytes[2 * i], static_cast<BYTE>(want[i])) << i;
    // The record is plain ASCII, so every high byte is 0.
    EXPECT_EQ(bytes[2 * i + 1], 0) << i;
  }
  ULARGE_INTEGER size{};
  EXPECT_EQ(persist->GetSizeMax(&size), E_NOTIMPL);
  // GetSizeMax fills in the base record's estimate even though it also returns E_NOTIMPL.
  EXPECT_EQ(size.QuadPart, 48u) << "the base record's estimate, 2 bytes more than written";
  EXPECT_EQ(persist->Save(nullptr, TRUE), E_POINTER);
  EXPECT_EQ(persist->GetSizeMax(nullptr), E_POINTER);
}

TEST_F(PersistenceTest, DirtyAfterAChangeASaveWouldCarry) {
  ComPtr<IUnknown> camera = OpenCamera();
  auto persist = As<IPersistStream>(camera, IID_IPersistStream);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  // A resolution change away from the default index 0 is enough to make the object dirty.
  ASSERT_EQ(As<IOSRFixedResolution>(camera, IID_IOSRFixedResolution)->SetCurrentResolution(2), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_OK);
  // A save that does not finish leaves it dirty.
  ComPtr<IStream> stream = StreamWith(u"");
  EXPECT_EQ(persist->Save(stream.Get(), TRUE), E_NOTIMPL);
  EXPECT_EQ(persist->IsDirty(), S_OK);
}

TEST_F(PersistenceTest, LoadChecksTheRecordAndTheVersion) {
  struct Case {
    std::u16string stream;
    HRESULT hr;
    LONG messageId;  // 0: no report
  };
  // The exact base record reaches the missing camera section and returns E_NOTIMPL with no report;
  // a readable record whose value is not 1.001 gives IDS_PERSIST_WRONG_VERSION; a wrong name or
  // separator, a value with no room for its terminator, or a stream that runs out gives
  // IDS_PERSIST_READ with E_UNEXPECTED or E_FAIL as listed.
  const Case cases[] = {
      {u"BASE VERSION = [1.001]\n", E_NOTIMPL, 0},           // the camera section is not there
      {u"BASE VERSION = [1.002]\n", E_UNEXPECTED, IDS_PERSIST_WRONG_VERSION},
      {u"BASE VERSION = [1.0]\n", E_UNEXPECTED, IDS_PERSIST_WRONG_VERSION},
      {u"OTHER VERSION = [1.001]\n", E_UNEXPECTED, IDS_PERSIST_READ},
      {u"BASE VERSION : [1.001]\n", E_UNEXPECTED, IDS_PERSIST_READ},
      {u"BASE VERSION = [1.001xxxxxxxxxxx]\n", E_FAIL, IDS_PERSIST_READ},  // no end within 10
      {u"BASE VERSION = [1234567890]\n", E_UNEXPECTED, IDS_PERSIST_READ},   // no room for the NUL
      {u"BASE VERSION = [1.001", E_FAIL, IDS_PERSIST_READ},                 // short
      {u"BASE VER", E_FAIL, IDS_PERSIST_READ},
      {u"BASE VERSION = [1]x]\n", E_UNEXPECTED, IDS_PERSIST_WRONG_VERSION},  // "]x" is part of the value
  };
  for (const Case& c : cases) {
    // Narrows each UTF-16 unit to a char for the trace, which is enough because every case text is
    // ASCII.
    SCOPED_TRACE(std::string(c.stream.begin(), c.stream.end()));
    ComPtr<RecordingErrorSink> errors = RecordingErrorSink::Make();
    // A fresh, unopened object for each case, so its sink holds only the reports from this one
    // Load.
    ComPtr<IUnknown> camera = NewCamera();
    AdviseErrorSink(camera, errors.Get());
    auto persist = As<IPersistStream>(camera, IID_IPersistStream);  // Load needs no open object
    ComPtr<IStream> stream = StreamWith(c.stream);
    EXPECT_EQ(persist->Load(stream.Get()), c.hr);
    if (c.messageId == 0) {
      EXPECT_TRUE(errors->reports.empty());
      continue;
    }
    // Each failing case gives exactly one report, with IPersistStream as its source.
    ASSERT_EQ(errors->reports.size(), 1u);
    EXPECT_EQ(errors->reports[0].messageId, c.messageId);
    EXPECT_TRUE(errors->reports[0].source == IID_IPersistStream);
    // Read failures are descriptor-kind reports that name the BASE VERSION descriptor; for version
    // mismatches only the message id and source are checked.
    if (c.messageId == IDS_PERSIST_READ) {
      EXPECT_EQ(errors->reports[0].kind, OSR_ERROR_DESCRIPTOR);
      EXPECT_EQ(errors->reports[0].text2, "[ReadAttribute] Error processing Descriptor 'BASE VERSION'");
    }
  }
}

// On an unopened object Save and GetSizeMax fail with E_UNEXPECTED and nothing is written, while
// Load with a null stream gets E_POINTER because Load does not need the object open.
TEST_F(PersistenceTest, ClosedObjectRefusesSaveAndSize) {
  ComPtr<IUnknown> camera = NewCamera();
  auto persist = As<IPersistStream>(camera, IID_IPersistStream);
  ComPtr<IStream> stream = StreamWith(u"");
  ULARGE_INTEGER size{};
  EXPECT_EQ(persist->Save(stream.Get(), FALSE), E_UNEXPECTED);
  EXPECT_EQ(persist->GetSizeMax(&size), E_UNEXPECTED);
  EXPECT_EQ(persist->Load(nullptr), E_POINTER);
  EXPECT_TRUE(Contents(stream.Get()).empty());
}

}  // namespace
}  // namespace camtest
