// Picture selection, resolutions, output formats, capture and delete.
#include "camera_fixture.h"

namespace camtest {
namespace {

class SelectionTest : public CameraTest {};

// Returns -1 when GetCurrentImageNum fails; the expectation inside has already recorded that
// failure.
LONG Current(const ComPtr<IUnknown>& camera) {
  LONG value = -1;
  EXPECT_EQ(CameraTest::As<IOSRSelectImage>(camera, IID_IOSRSelectImage)->GetCurrentImageNum(&value), S_OK);
  return value;
}

// The current picture stays within 0..count, and 0 means no selection; SetCurrentImageNum returns
// S_OK even when it ignores an out-of-range number.
TEST_F(SelectionTest, CountAndSelectionInvariants) {
  WriteCameraState(1, "", Pictures(5));
  ComPtr<IUnknown> camera = OpenCamera();
  auto select = As<IOSRSelectImage>(camera, IID_IOSRSelectImage);
  CVX410Camera* object = Object(camera);

  EXPECT_EQ(select->SetCurrentImageNum(5), S_OK);
  EXPECT_EQ(Current(camera), 5);
  // SetImageCount is called on the object itself to lower the count, which pulls the current
  // picture from 5 down to 3.
  object->SetImageCount(3);
  EXPECT_EQ(Current(camera), 3) << "the current picture follows a lower count";
  object->SetImageCount(5);
  // Raising the count back to 5 does not restore the old selection: current stays 3, and the
  // request for 7 is beyond the count and ignored.
  EXPECT_EQ(select->SetCurrentImageNum(7), S_OK);
  EXPECT_EQ(Current(camera), 3) << "a picture beyond the count is ignored";
  // A negative number is ignored in the same way, without an error.
  EXPECT_EQ(select->SetCurrentImageNum(-2), S_OK);
  EXPECT_EQ(Current(camera), 3);
  EXPECT_EQ(select->SetCurrentImageNum(0), S_OK);
  EXPECT_EQ(Current(camera), 0) << "0 clears the selection";
  EXPECT_EQ(select->SetCurrentImageNum(4), S_OK);
  // Dropping the count to 0 clears the selection of picture 4.
  object->SetImageCount(0);
  EXPECT_EQ(Current(camera), 0);
  EXPECT_EQ(select->SetCurrentImageNum(1), S_OK);
  EXPECT_EQ(Current(camera), 0) << "nothing to select without pictures";
  EXPECT_EQ(select->GetCurrentImageNum(nullptr), E_POINTER);
}

// Checks the three fixed resolutions and the three output formats, together with their defaults
// and what is refused.
TEST_F(SelectionTest, ResolutionsAndFormats) {
  ComPtr<IUnknown> camera = OpenCamera();
  auto resolution = As<IOSRFixedResolution>(camera, IID_IOSRFixedResolution);
  auto format = As<IOSRImageFormat>(camera, IID_IOSRImageFormat);

  LONG count = 0;
  OSRLIST pairs{};
  // The list holds 3 pairs of LONGs, 24 bytes, in memory the caller frees with CoTaskMemFree.
  ASSERT_EQ(resolution->GetResolutionPairs(&count, &pairs), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(pairs.lByteSize, 24);
  EXPECT_EQ(pairs.lCount, 3);
  const LONG* items = static_cast<const LONG*>(pairs.pItems);
  // Each pair is height then width: index 0 is 72 x 96, index 1 is 480 x 640, index 2 is 864 x
  // 1152.
  const LONG expected[] = {72, 96, 480, 640, 864, 1152};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(items[i], expected[i]) << i;
  CoTaskMemFree(pairs.pItems);

  LONG h = -1, w = -1;
  for (LONG index = 0; index <= 2; ++index) {
    CVX410Camera::ResolutionSize(index, &h, &w);
    EXPECT_EQ(h, expected[index * 2]);
    EXPECT_EQ(w, expected[index * 2 + 1]);
  }
  // An index outside 0..2 gives 0 x 0 rather than failing.
  CVX410Camera::ResolutionSize(5, &h, &w);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(w, 0);

  LONG index = -1;
  EXPECT_EQ(resolution->GetCurrentResolution(&index), S_OK);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(resolution->SetCurrentResolution(2), S_OK);
  // Index 3 is refused, and so is -1, which becomes a very large ULONG; current stays at 2.
  EXPECT_EQ(resolution->SetCurrentResolution(3), E_FAIL);
  EXPECT_EQ(resolution->SetCurrentResolution(static_cast<ULONG>(-1)), E_FAIL);
  EXPECT_EQ(resolution->GetCurrentResolution(&index), S_OK);
  EXPECT_EQ(index, 2);

  OSRLIST formats{};
  ASSERT_EQ(format->GetFormats(&formats), S_OK);
  // Three LONG format codes, 12 bytes, listed in the order 0, 14, 13.
  EXPECT_EQ(formats.lByteSize, 12);
  EXPECT_EQ(formats.lCount, 3);
  const LONG* f = static_cast<const LONG*>(formats.pItems);
  EXPECT_EQ(f[0], 0);
  EXPECT_EQ(f[1], 14);
  EXPECT_EQ(f[2], 13);
  CoTaskMemFree(formats.pItems);
  LONG value = -1;
  EXPECT_EQ(format->GetDefaultFormat(&value), S_OK);
  EXPECT_EQ(value, 0);
  // Each listed code is accepted and read back unchanged; 0 comes last so the refusal below can
  // show that current stays 0.
  for (LONG good : {13, 14, 0}) {
    EXPECT_EQ(format->SetCurrentFormat(good), S_OK);
    EXPECT_EQ(format->GetCurrentFormat(&value), S_OK);
    EXPECT_EQ(value, good);
  }
  // 12 is not in the list, so it is refused with E_INVALIDARG and the previous format is kept.
  EXPECT_EQ(format->SetCurrentFormat(12), E_INVALIDARG);
  EXPECT_EQ(format->GetCurrentFormat(&value), S_OK);
  EXPECT_EQ(value, 0);
}

// Every operation checks the state first, then its out pointers.
TEST_F(SelectionTest, ClosedObjectAndNullPointers) {
  ComPtr<IUnknown> closed = NewCamera();
  ComPtr<IUnknown> open = OpenCamera();
  for (const ComPtr<IUnknown>* camera : {&closed, &open}) {
    bool isOpen = camera == &open;
    // An open object passes the state check and then meets the null out pointer, giving E_POINTER;
    // a closed object fails the state check first, giving E_UNEXPECTED.
    HRESULT state = isOpen ? E_POINTER : E_UNEXPECTED;
    auto select = As<IOSRSelectImage>(*camera, IID_IOSRSelectImage);
    auto resolution = As<IOSRFixedResolution>(*camera, IID_IOSRFixedResolution);
    auto format = As<IOSRImageFormat>(*camera, IID_IOSRImageFormat);
    auto capture = As<IOSRCaptureImage>(*camera, IID_IOSRCaptureImage);
    LONG value = 0;
    EXPECT_EQ(select->GetImageCount(nullptr), state);
    EXPECT_EQ(select->GetCurrentImageNum(nullptr), state);
    EXPECT_EQ(resolution->GetResolutionPairs(nullptr, nullptr), state);
    // A valid count pointer with a null list pointer still fails with the same code.
    EXPECT_EQ(resolution->GetResolutionPairs(&value, nullptr), state);
    EXPECT_EQ(resolution->GetCurrentResolution(nullptr), state);
    EXPECT_EQ(format->GetFormats(nullptr), state);
    EXPECT_EQ(format->GetCurrentFormat(nullptr), state);
    EXPECT_EQ(format->GetDefaultFormat(nullptr), state);
    EXPECT_EQ(capture->TakePicture(nullptr), state);
    // Setters and actions with valid arguments are checked only on the closed object, where they
    // are refused before they can change anything.
    if (!isOpen) {
      EXPECT_EQ(select->SetCurrentImageNum(1), E_UNEXPECTED);
      EXPECT_EQ(select->DeleteCurrentImage(), E_UNEXPECTED);
      EXPECT_EQ(select->DeleteAllImages(), E_UNEXPECTED);
      EXPECT_EQ(resolution->SetCurrentResolution(1), E_UNEXPECTED);
      EXPECT_EQ(format->SetCurrentFormat(0), E_UNEXPECTED);
      EXPECT_EQ(capture->TakePicture(&value), E_UNEXPECTED);
    }
  }
}

// DeleteAll sends 0, then n*100/count after each picture n using integer division, then 100: with
// 3 pictures that gives 33, 66, 99, and with 0 pictures only 0 and 100.
TEST_F(SelectionTest, DeleteAllSendsProgress) {
  struct Case {
    int pictures;
    std::vector<SHORT> progress;
  };
  const Case cases[] = {
      {3, {0, 33, 66, 99, 100}},
      {7, {0, 14, 28, 42, 56, 70, 84, 98, 100}},
      {0, {0, 100}},
      {4, {0, 25, 50, 75, 100}},
  };
  for (const Case& c : cases) {
    WriteCameraState(1, "", Pictures(c.pictures));
    ComPtr<RecordingErrorSink> errors = RecordingErrorSink::Make();
    ComPtr<IUnknown> camera = OpenCamera(errors.Get());
    ComPtr<RecordingEventSink> events = RecordingEventSink::Make();
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(As<IConnectionPointContainer>(camera, IID_IConnectionPointContainer)
                  ->FindConnectionPoint(IID_IOSRInputEventSink, point.ReleaseAndGetAddressOf()),
              S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(events.Get(), &cookie), S_OK);
    // The advise cookie is passed as the context, and each event must carry it back.
    EXPECT_EQ(Object(camera)->DeleteAll(static_cast<LONG>(cookie)), S_OK) << c.pictures;
    EXPECT_EQ(events->progress, c.progress) << c.pictures;
    for (LONG context : events->contexts) EXPECT_EQ(context, static_cast<LONG>(cookie));
    LONG count = -1;
    EXPECT_EQ(As<IOSRSelectImage>(camera, IID_IOSRSelectImage)->GetImageCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(errors->reports.empty());
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
  }
}

// With the simulated delete failing, DeleteAll stops after 0 and 25, sends no 100, and leaves all
// 4 pictures.
TEST_F(SelectionTest, DeleteAllStopsAtTheFirstFailure) {
  WriteCameraState(1, "", Pictures(4));
  ComPtr<RecordingErrorSink> errors = RecordingErrorSink::Make();
  ComPtr<IUnknown> camera = OpenCamera(errors.Get());
  ComPtr<RecordingEventSink> events = RecordingEventSink::Make();
  ComPtr<IConnectionPoint> point;
  As<IConnectionPointContainer>(camera, IID_IConnectionPointContainer)
      ->FindConnectionPoint(IID_IOSRInputEventSink, point.ReleaseAndGetAddressOf());
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(events.Get(), &cookie), S_OK);
  SetFault("VX410_DeletePicture", -1022, 1);
  // This form makes no report to the error sink; the single report checked below comes from
  // DeleteAllImages.
  EXPECT_EQ(Object(camera)->DeleteAll(static_cast<LONG>(cookie)), E_FAIL);
  EXPECT_EQ(events->progress, (std::vector<SHORT>{0, 25})) << "no 100 after a failed delete";
  auto select = As<IOSRSelectImage>(camera, IID_IOSRSelectImage);
  LONG count = -1;
  EXPECT_EQ(select->GetImageCount(&count), S_OK);
  EXPECT_EQ(count, 4);

  // The synchronous form reports the failure to the object's sink and keeps
  // the count.
  SetFault("VX410_DeletePicture", -1022, 1);
  EXPECT_EQ(select->DeleteAllImages(), E_FAIL);
  ASSERT_EQ(errors->reports.size(), 1u);
  // The report carries context -1, and its text quotes the simulated SDK's own code and message.
  EXPECT_EQ(errors->reports[0].messageId, 1514);
  EXPECT_EQ(errors->reports[0].context, -1);
  EXPECT_EQ(errors->reports[0].text2, "Error: VX410 SDK: Memory Full Error (-1022)");
  // The selection is left on picture 1 and the count stays at 4.
  EXPECT_EQ(Current(camera), 1);
  EXPECT_EQ(select->GetImageCount(&count), S_OK);
  EXPECT_EQ(count, 4);
}

// DeleteAllImages sends no progress even with an event sink advised, and it clears the selection.
TEST_F(SelectionTest, SynchronousDeleteAllSendsNoProgress) {
  WriteCameraState(1, "", Pictures(3));
  ComPtr<IUnknown> camera = OpenCamera();
  ComPtr<RecordingEventSink> events = RecordingEventSink::Make();
  ComPtr<IConnectionPoint> point;
  As<IConnectionPointContainer>(camera, IID_IConnectionPointContainer)
      ->FindConnectionPoint(IID_IOSRInputEventSink, point.ReleaseAndGetAddressOf());
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(events.Get(), &cookie), S_OK);
  auto select = As<IOSRSelectImage>(camera, IID_IOSRSelectImage);
  EXPECT_EQ(select->DeleteAllImages(), S_OK);
  EXPECT_TRUE(events->progress.empty());
  EXPECT_EQ(Current(camera), 0);
  LONG count = -1;
  EXPECT_EQ(select->GetImageCount(&count), S_OK);
  EXPECT_EQ(count, 0);
  // With no pictures left, DeleteAll still succeeds, but DeleteCurrentImage fails because nothing
  // is selected.
  EXPECT_EQ(select->DeleteAllImages(), S_OK) << "nothing to delete succeeds";
  EXPECT_EQ(select->DeleteCurrentImage(), E_FAIL);
}

// The connection point can be found on an unopened object, but Advise there returns E_UNEXPECTED.
TEST_F(SelectionTest, EventSinkPointNeedsAnOpenObjectAndAnEventSink) {
  ComPtr<IUnknown> camera = NewCamera();
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(As<IConnectionPointContainer>(camera, IID_IConnectionPointContainer)
                ->FindConnectionPoint(IID_IOSRInputEventSink, point.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<RecordingEventSink> events = RecordingEventSink::Make();
  DWORD cookie = 0;
  EXPECT_EQ(point->Advise(events.Get(), &cookie), E_UNEXPECTED);
  // Reassigning releases the closed object; the point must then be fetched again from the open
  // one.
  camera = OpenCamera();
  ASSERT_EQ(As<IConnectionPointContainer>(camera, IID_IConnectionPointContainer)
                ->FindConnectionPoint(IID_IOSRInputEventSink, point.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<RecordingErrorSink> notEvents = RecordingErrorSink::Make();
  // A sink without IOSRInputEventSink is refused with CONNECT_E_CANNOTCONNECT.
  EXPECT_EQ(point->Advise(notEvents.Get(), &cookie), CONNECT_E_CANNOTCONNECT);
  ASSERT_EQ(point->Advise(events.Get(), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  // A cookie that was never issued gets CONNECT_E_NOCONNECTION.
  EXPECT_EQ(point->Unadvise(cookie + 1), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

TEST_F(SelectionTest, DeleteCurrentKeepsTheSelectionConsistent) {
  WriteCameraState(1, "", Pictures(4));
  ComPtr<IUnknown> camera = OpenCamera();
  auto select = As<IOSRSelectImage>(camera, IID_IOSRSelectImage);
  // Picture 2 deleted while it is current: the one before (1) becomes current.
  ASSERT_EQ(select->SetCurrentImageNum(2), S_OK);
  ASSERT_EQ(select->DeleteCurrentImage(), S_OK);
  EXPECT_EQ(Current(camera), 1);
  LONG count = 0;
  ASSERT_EQ(select->GetImageCount(&count), S_OK);
  EXPECT_EQ(count, 3);

  auto attributes = As<IOSRAttributes>(camera, IID_IOSRAttributes);
  ASSERT_EQ(select->SetCurrentImageNum(2), S_OK);
  OSRATTRIBUTE name{0, nullptr};
  // Attribute 1028 returns the current picture's file name as text the caller frees with
  // CoTaskMemFree.
  ASSERT_EQ(attributes->GetAttribute(1028, &name), S_OK);
  EXPECT_STREQ(reinterpret_cast<char*>(name.pData), "PICT0003.JPG") << "picture 2 was deleted before";
  CoTaskMemFree(name.pData);

  // With 3 left, deleting picture 3 moves current to 2; the next two deletes move it to 1 and then
  // 0.
  ASSERT_EQ(select->SetCurrentImageNum(3), S_OK);
  ASSERT_EQ(select->DeleteCurrentImage(), S_OK);
  EXPECT_EQ(Current(camera), 2) << "the last picture deleted: the one before becomes current";
  ASSERT_EQ(select->DeleteCurrentImage(), S_OK);
  ASSERT_EQ(select->DeleteCurrentImage(), S_OK);
  EXPECT_EQ(Current(camera), 0);
  ASSERT_EQ(select->GetImageCount(&count), S_OK);
  EXPECT_EQ(count, 0);
}

// The delete routine shared by the delete operations: a current picture at
// or after the deleted one moves to the one before, so the same picture stays
// current when an earlier one goes.
TEST_F(SelectionTest, DeletingAPictureMovesTheSelectionAfterIt) {
  struct Case {
    LONG current;
    LONG deleted;
    HRESULT result;
    LONG currentAfter;
    const char* currentName;  // the picture then current, by its file name
  };
  const Case cases[] = {
      {3, 2, S_OK, 2, "PICT0003.JPG"},    // picture 2 of 4 with 3 current: the old 3, now 2, stays current
      {2, 2, S_OK, 1, "PICT0001.JPG"},    // the current one goes: the one before
      {1, 3, S_OK, 1, "PICT0001.JPG"},    // a later one goes: no change
      {4, 4, S_OK, 3, "PICT0003.JPG"},    // the last one goes
      {1, 1, S_OK, 0, nullptr},           // the first one, current: no selection left
      {3, 5, E_FAIL, 3, "PICT0003.JPG"},  // no such picture: nothing deleted
      {3, 0, E_FAIL, 3, "PICT0003.JPG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "current " << c.current << ", delete " << c.deleted);
    WriteCameraState(1, "", Pictures(4));
    ComPtr<IUnknown> camera = OpenCamera();
    ASSERT_EQ(As<IOSRSelectImage>(camera, IID_IOSRSelectImage)->SetCurrentImageNum(c.current), S_OK);
    // Called on the object directly with -1 as the second argument, for one picture at a time.
    EXPECT_EQ(Object(camera)->DeletePicture(c.deleted, -1), c.result);
    EXPECT_EQ(Current(camera), c.currentAfter);
    LONG left = 0;
    ASSERT_EQ(As<IOSRSelectImage>(camera, IID_IOSRSelectImage)->GetImageCount(&left), S_OK);
    // A refused delete leaves all 4 pictures in place.
    EXPECT_EQ(left, c.result == S_OK ? 3 : 4);
    // When nothing is left selected there is no current picture whose name could be read.
    if (!c.currentName) continue;
    OSRATTRIBUTE name{0, nullptr};
    ASSERT_EQ(As<IOSRAttributes>(camera, IID_IOSRAttributes)->GetAttribute(1028, &name), S_OK);
    EXPECT_STREQ(reinterpret_cast<char*>(name.pData), c.currentName);
    CoTaskMemFree(name.pData);
  }
}

// The camera state starts at resolution 0, so a capture at index 0 sends no configuration change
// and never reaches the fault on VX410_SetConfig.
TEST_F(SelectionTest, CaptureKeepsTheCameraResolutionAtIndexZero) {
  WriteCameraState(1, "resolution = 0\n", {});
  ComPtr<RecordingErrorSink> errors = RecordingErrorSink::Make();
  ComPtr<IUnknown> camera = OpenCamera(errors.Get());
  auto capture = As<IOSRCaptureImage>(camera, IID_IOSRCaptureImage);
  auto resolution = As<IOSRFixedResolution>(camera, IID_IOSRFixedResolution);
  auto attributes = As<IOSRAttributes>(camera, IID_IOSRAttributes);

  // A configuration change would fail now; at index 0 none is sent.
  SetFault("VX410_SetConfig", -1020, 1);
  LONG number = 0;
  // The first picture is numbered 1 and becomes current because nothing was selected before.
  ASSERT_EQ(capture->TakePicture(&number), S_OK);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(Current(camera), 1) << "the first picture is selected";
  EXPECT_TRUE(errors->reports.empty());

  // Index 2 needs the high resolution: the change is sent, meets the fault.
  ASSERT_EQ(resolution->SetCurrentResolution(2), S_OK);
  // The failed configuration change is reported once, with id 1522.
  EXPECT_EQ(capture->TakePicture(&number), E_FAIL);
  ASSERT_EQ(errors->reports.size(), 1u);
  EXPECT_EQ(errors->reports[0].messageId, 1522);

  // The retry succeeds and takes picture 2.
  ASSERT_EQ(capture->TakePicture(&number), S_OK);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(Current(camera), 1) << "later pictures are not selected";
  ASSERT_EQ(As<IOSRSelectImage>(camera, IID_IOSRSelectImage)->SetCurrentImageNum(2), S_OK);
  OSRATTRIBUTE value{0, nullptr};
  ASSERT_EQ(attributes->GetAttribute(1005, &value), S_OK);
  // Attribute 1005 returns one block: an OSRLIST header padded to OSRLIST_INLINE_ITEMS bytes,
  // followed by 16 bytes of items that pItems points into, so one CoTaskMemFree frees both.
  ASSERT_EQ(value.lSize, static_cast<LONG>(OSRLIST_INLINE_ITEMS + 16));
  OSRLIST header;
  std::memcpy(&header, value.pData, sizeof header);
  EXPECT_EQ(header.lByteSize, 16);
  EXPECT_EQ(header.lCount, 2);
  EXPECT_EQ(header.pItems, value.pData + OSRLIST_INLINE_ITEMS);
  const LONG* items = reinterpret_cast<const LONG*>(value.pData + OSRLIST_INLINE_ITEMS);
  // Two height-and-width pairs: 72 x 96 and 864 x 1152.
  EXPECT_EQ(items[0], 72);
  EXPECT_EQ(items[1], 96);
  EXPECT_EQ(items[2], 864);
  EXPECT_EQ(items[3], 1152);
  CoTaskMemFree(value.pData);
}

// With a card capacity of 2 already holding 2 pictures, TakePicture fails but sends no report.
TEST_F(SelectionTest, CaptureOnAFullCardReportsNothing) {
  WriteConf(1, "VX410", 115200, "card_capacity = 2\n");
  WriteCameraState(1, "", Pictures(2));
  ComPtr<RecordingErrorSink> errors = RecordingErrorSink::Make();
  ComPtr<IUnknown> camera = OpenCamera(errors.Get());
  LONG number = 0;
  EXPECT_EQ(As<IOSRCaptureImage>(camera, IID_IOSRCaptureImage)->TakePicture(&number), E_FAIL);
  EXPECT_TRUE(errors->reports.empty());
}

}  // namespace
}  // namespace camtest
