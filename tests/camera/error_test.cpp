// The error object, the raise routine and the driver result table.
#include <thread>

#include "framework/com_error.h"
#include "camera_fixture.h"
#include "resources/vx410_resources.h"

namespace camtest {
namespace {

// A fixed source GUID lets the tests compare sources. Its braced text form is what the error
// information's source shows when no program identifier is registered for it.
constexpr GUID kSource = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// Attach adopts the pointer Create returns without adding a reference, so the ComPtr's release
// balances it.
ComPtr<IOSRErrorCorrection> MakeError(BOOL o1, BOOL o2, BOOL o3, LPCSTR text1 = "one", LPCSTR text2 = "two") {
  CCOMError* e = CCOMError::Create(OSR_ERROR_RESPONSES, kSource, 42, text1, text2, o1, o2, o3, nullptr, "");
  return ComPtr<IOSRErrorCorrection>::Attach(e);
}

TEST(ErrorObject, ResponsesExcludeEachOther) {
  struct Case {
    BOOL offered[3];
    int first;   // response chosen first (1..3)
    int second;  // then this one
    HRESULT firstResult;
    HRESULT secondResult;
  };
  // Once a response is chosen, a different one is refused with E_FAIL, while choosing the same one
  // again succeeds (2 then 2). A response that is not offered is refused and leaves the way open,
  // so {0,1,1} with 1 then 2 gives E_FAIL then S_OK.
  const Case cases[] = {
      {{1, 1, 1}, 1, 2, S_OK, E_FAIL}, {{1, 1, 1}, 1, 3, S_OK, E_FAIL}, {{1, 1, 1}, 2, 1, S_OK, E_FAIL},
      {{1, 1, 1}, 3, 2, S_OK, E_FAIL}, {{1, 1, 1}, 2, 2, S_OK, S_OK},   {{0, 1, 1}, 1, 2, E_FAIL, S_OK},
      {{1, 0, 1}, 2, 3, E_FAIL, S_OK}, {{1, 1, 0}, 3, 1, E_FAIL, S_OK},
  };
  for (const Case& c : cases) {
    ComPtr<IOSRErrorCorrection> e = MakeError(c.offered[0], c.offered[1], c.offered[2]);
    // Any number other than 1 or 2 falls through to response 3.
    auto choose = [&](int r) {
      return r == 1 ? e->ChooseResponse1() : r == 2 ? e->ChooseResponse2() : e->ChooseResponse3();
    };
    EXPECT_EQ(choose(c.first), c.firstResult) << c.first << " then " << c.second;
    EXPECT_EQ(choose(c.second), c.secondResult) << c.first << " then " << c.second;
    // Choosing never changes what is offered: the offered queries still mirror the flags given to
    // Create.
    EXPECT_EQ(e->IsResponse1Offered(), c.offered[0] ? S_OK : E_FAIL);
    EXPECT_EQ(e->IsResponse2Offered(), c.offered[1] ? S_OK : E_FAIL);
    EXPECT_EQ(e->IsResponse3Offered(), c.offered[2] ? S_OK : E_FAIL);
  }
  // Response 1 stays chosen after a refused response 2.
  ComPtr<IOSRErrorCorrection> e = MakeError(1, 1, 1);
  ASSERT_EQ(e->ChooseResponse1(), S_OK);
  EXPECT_EQ(e->ChooseResponse2(), E_FAIL);
  // Chosen belongs to CCOMError, not to the interface. The cast holds because MakeError always
  // wraps a CCOMError.
  EXPECT_TRUE(static_cast<CCOMError*>(e.Get())->Chosen(1));
  EXPECT_FALSE(static_cast<CCOMError*>(e.Get())->Chosen(2));
}

TEST(ErrorObject, FieldsTextsAndInterfaces) {
  ComPtr<IOSRErrorCorrection> e = MakeError(0, 0, 0);
  LONG kind = -1, id = 0;
  GUID source = GUID_NULL;
  EXPECT_EQ(e->GetKind(&kind), S_OK);
  EXPECT_EQ(kind, OSR_ERROR_RESPONSES);
  EXPECT_EQ(e->GetMessageID(&id), S_OK);
  EXPECT_EQ(id, 42);
  EXPECT_EQ(e->GetSourceID(&source), S_OK);
  EXPECT_TRUE(source == kSource);
  // A null out-pointer is refused with E_POINTER before anything is written.
  EXPECT_EQ(e->GetKind(nullptr), E_POINTER);
  EXPECT_EQ(e->GetMessageID(nullptr), E_POINTER);
  EXPECT_EQ(e->GetSourceID(nullptr), E_POINTER);
  // GetTexts takes no buffer size, so these buffers must be at least as long as the longest text
  // it writes, which the cut test below shows is 511 characters plus a terminator.
  char t1[512], t2[512];
  EXPECT_EQ(e->GetTexts(nullptr, t2), E_POINTER);
  ASSERT_EQ(e->GetTexts(t1, t2), S_OK);
  EXPECT_STREQ(t1, "one");
  EXPECT_STREQ(t2, "two");

  // Texts not given come from the string table: message id and id + 1.
  ComPtr<IOSRErrorCorrection> fromTable = ComPtr<IOSRErrorCorrection>::Attach(
      CCOMError::Create(OSR_ERROR_RESPONSES, kSource, IDS_NOT_ENOUGH_MEMORY, nullptr, nullptr, 0, 0, 0, nullptr, ""));
  // Both texts are null here, so both come from the table. The entry after IDS_NOT_ENOUGH_MEMORY
  // yields an empty second text.
  ASSERT_EQ(fromTable->GetTexts(t1, t2), S_OK);
  EXPECT_STREQ(t1, "Not enough memory to complete the operation.");
  EXPECT_STREQ(t2, "");

  // A text longer than the caller's buffer is cut, terminated.
  std::string longText(2000, 'z');
  ComPtr<IOSRErrorCorrection> longError = MakeError(0, 0, 0, longText.c_str(), nullptr);
  ASSERT_EQ(longError->GetTexts(t1, t2), S_OK);
  // 2000 characters come back as 511 'z' plus the terminator, which fills the 512-byte buffer
  // exactly.
  EXPECT_EQ(std::string(t1), std::string(511, 'z'));

  void* p = nullptr;
  // Each interface handed out carries a reference, so it is released at once to keep the count
  // balanced.
  EXPECT_EQ(e->QueryInterface(IID_IUnknown, &p), S_OK);
  static_cast<IUnknown*>(p)->Release();
  EXPECT_EQ(e->QueryInterface(IID_IOSRErrorCorrection, &p), S_OK);
  static_cast<IUnknown*>(p)->Release();
  // An unsupported interface also nulls the out-pointer, as COM requires.
  EXPECT_EQ(e->QueryInterface(IID_IOSRErrorSink, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  // A null out-pointer gives E_INVALIDARG here, not E_POINTER as the getters above do.
  EXPECT_EQ(e->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
}

// Adds nothing to CameraTest; it only gives these raise tests their own name.
class RaiseTest : public CameraTest {};

TEST_F(RaiseTest, AnswersFollowTheSinksChoice) {
  using A = RecordingErrorSink::Answer;
  struct Case {
    A answer;
    LONG kind;
    BOOL offered[3];
    int expected;
  };
  // An information error answered at once counts as response 1. Choosing response 2 gives
  // OSR_RAISE_OTHER rather than a value of its own. A choice the error does not offer is refused
  // and also gives OTHER. A sink that refuses outright gives OSR_RAISE_NO_SINK, the same as having
  // no sink.
  const Case cases[] = {
      {A::DoneAtOnce, OSR_ERROR_INFORMATION, {0, 0, 0}, OSR_RAISE_RESPONSE1},
      {A::Choose1, OSR_ERROR_RESPONSES, {1, 1, 1}, OSR_RAISE_RESPONSE1},
      {A::Choose3, OSR_ERROR_RESPONSES, {1, 1, 1}, OSR_RAISE_RESPONSE3},
      {A::Choose2, OSR_ERROR_RESPONSES, {1, 1, 1}, OSR_RAISE_OTHER},
      {A::DoneAtOnce, OSR_ERROR_RESPONSES, {1, 0, 1}, OSR_RAISE_OTHER},
      {A::Choose1, OSR_ERROR_RESPONSES, {0, 1, 1}, OSR_RAISE_OTHER},  // not offered: refused
      {A::Refuse, OSR_ERROR_RESPONSES, {1, 1, 1}, OSR_RAISE_NO_SINK},
  };
  for (const Case& c : cases) {
    ComPtr<RecordingErrorSink> sink = RecordingErrorSink::Make(c.answer);
    // Context 5 must reach the sink unchanged, along with the kind and the reporter class.
    int r = RaiseOSRError(kSource, 7, "t1", "t2", CLSID_VX410Camera, sink.Get(), 5, c.offered[0], c.offered[1],
                          c.offered[2], c.kind, "");
    EXPECT_EQ(r, c.expected) << static_cast<int>(c.answer);
    ASSERT_EQ(sink->reports.size(), 1u);
    EXPECT_EQ(sink->reports[0].context, 5);
    EXPECT_EQ(sink->reports[0].kind, c.kind);
    EXPECT_TRUE(sink->reports[0].reporter == CLSID_VX410Camera);
  }
  // A null sink gives OSR_RAISE_NO_SINK without any report.
  EXPECT_EQ(RaiseOSRError(kSource, 7, "t1", "t2", CLSID_VX410Camera, nullptr, 5, 1, 1, 1, 1, ""), OSR_RAISE_NO_SINK);
}

// The sink answers later through this thread's message queue; the raise
// keeps dispatching the queue while it waits, so it ends.
TEST_F(RaiseTest, SinkAnsweringThroughTheSameThreadsQueueDoesNotBlock) {
  ComPtr<RecordingErrorSink> sink = RecordingErrorSink::Make(RecordingErrorSink::Answer::ThroughQueue);
  int r = RaiseOSRError(kSource, 9, "t1", "t2", CLSID_VX410Camera, sink.Get(), 3, 0, 0, 0, OSR_ERROR_INFORMATION, "");
  EXPECT_EQ(r, OSR_RAISE_RESPONSE1);
  ASSERT_EQ(sink->reports.size(), 1u);
  // The report comes in on this thread, the same thread that raised.
  EXPECT_EQ(sink->reports[0].thread, GetCurrentThreadId());
}

// Waits for the event while dispatching this thread's messages. Calls marshalled from the worker
// to the sink arrive here as messages, so plain waiting would never end.
void PumpUntil(HANDLE event) {
  for (;;) {
    // WAIT_OBJECT_0 + 1 means messages are waiting. Any other result, such as the 20-second
    // timeout, fails the assertion and returns.
    DWORD r = MsgWaitForMultipleObjects(1, &event, FALSE, 20000, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) return;
    ASSERT_EQ(r, WAIT_OBJECT_0 + 1) << "timed out";
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
}

// A raise on another thread reaches the sink on its own thread through the
// marshalled sink, and waits there until the sink is done.
TEST_F(RaiseTest, SinkOnAnotherThreadIsCalledOnItsOwnThread) {
  ComPtr<RecordingErrorSink> sink = RecordingErrorSink::Make(RecordingErrorSink::Answer::Choose3);
  IStream* stream = nullptr;
  // The sink lives in this thread's apartment, so the worker gets it through a marshalled stream.
  // CoGetInterfaceAndReleaseStream on the worker frees that stream.
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IOSRErrorSink, sink.Get(), &stream), S_OK);
  // A manual-reset event that starts unsignalled, so one SetEvent ends the pumping for good.
  HANDLE finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> result{-1};
  std::atomic<DWORD> raiser{0};
  std::thread worker([&] {
    CoInitialize(nullptr);
    raiser = GetCurrentThreadId();
    IOSRErrorSink* proxy = nullptr;
    if (SUCCEEDED(CoGetInterfaceAndReleaseStream(stream, IID_IOSRErrorSink, reinterpret_cast<void**>(&proxy)))) {
      // The proxy call blocks the worker until this thread dispatches it, which is why the main
      // thread pumps instead of joining at once.
      result = RaiseOSRError(kSource, 105, "t1", "t2", CLSID_VX410Camera, proxy, 8, 1, 1, 1, OSR_ERROR_RESPONSES, "");
      proxy->Release();
    }
    CoUninitialize();
    // The event is set only after CoUninitialize, so the pumping stops once the worker has
    // finished with COM.
    SetEvent(finished);
  });
  // Joining first would deadlock: the worker waits on a sink call that only this thread's message
  // loop can serve.
  PumpUntil(finished);
  worker.join();
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  CloseHandle(finished);
  EXPECT_EQ(result.load(), OSR_RAISE_RESPONSE3);
  ASSERT_EQ(sink->reports.size(), 1u);
  EXPECT_EQ(sink->reports[0].thread, GetCurrentThreadId());
  // The sink ran on its own thread and not on the thread that raised.
  EXPECT_NE(sink->reports[0].thread, raiser.load());
  EXPECT_EQ(sink->reports[0].context, 8);
  EXPECT_EQ(sink->reports[0].messageId, 105);
}

TEST_F(RaiseTest, SynchronousContextPublishesErrorInfo) {
  // The thread is emptied first, so whatever GetErrorInfo finds next came from this raise.
  SetErrorInfo(0, nullptr);
  // Context -1 with a null sink publishes COM error information carrying the source, the message
  // id as help context and text 1 as description.
  RaiseOSRError(kSource, 103, "Described", nullptr, CLSID_VX410Camera, nullptr, -1, 0, 0, 0, 0, "");
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.ReleaseAndGetAddressOf()), S_OK);
  GUID guid = GUID_NULL;
  DWORD help = 0;
  BSTR description = nullptr, source = nullptr;
  EXPECT_EQ(info->GetGUID(&guid), S_OK);
  EXPECT_TRUE(guid == kSource);
  EXPECT_EQ(info->GetHelpContext(&help), S_OK);
  EXPECT_EQ(help, 103u);
  ASSERT_EQ(info->GetDescription(&description), S_OK);
  EXPECT_EQ(std::u16string(description), u"Described");
  ASSERT_EQ(info->GetSource(&source), S_OK);
  // No program identifier is registered for the source: its text form.
  EXPECT_EQ(std::u16string(source), u"{11111111-2222-3333-0102-030405060708}");
  // The BSTRs belong to the caller and are freed here.
  SysFreeString(description);
  SysFreeString(source);

  // Another context publishes nothing.
  SetErrorInfo(0, nullptr);
  RaiseOSRError(kSource, 103, "Described", nullptr, CLSID_VX410Camera, nullptr, 4, 0, 0, 0, 0, "");
  // S_FALSE means no error object was published for context 4.
  EXPECT_EQ(GetErrorInfo(0, info.ReleaseAndGetAddressOf()), S_FALSE);
}

TEST(DriverMessages, TableGivesMessageIdAndText) {
  struct Case {
    LONG result;
    LONG id;
    const char* text;
  };
  // SDK codes map to ids that are not in code order (-1022 gives 1514, -1027 gives 1508). Ids
  // 1524, 1534 and 1536 map to themselves. Any other value, such as -1001, -1005 or 12345, falls
  // to 1528.
  const Case cases[] = {
      {-1000, 1500, "Error: VX410 SDK: Bad Argument (-1000)"},
      {-1002, 1502, "Error: VX410 SDK: Camera Not Connected (-1002)"},
      {-1003, 1504, "Error: VX410 SDK: Camera Function Not Supported (-1003)"},
      {-1004, 1506, "Error: VX410 SDK: Cancel Callback (-1004)"},
      {-1006, 1510, "Error: VX410 SDK: Communication Error (-1006)"},
      {-1011, 1512, "Error: VX410 SDK: Malloc Error (-1011)"},
      {-1013, 1516, "Error: VX410 SDK: Not Open Error (-1013)"},
      {-1016, 1518, "Error: VX410 SDK: ReOpen Err (-1016)"},
      {-1019, 1520, "Error: VX410 SDK: SDK Version Error (-1019)"},
      {-1020, 1522, "Error: VX410 SDK: System Error (-1020)"},
      {-1022, 1514, "Error: VX410 SDK: Memory Full Error (-1022)"},
      {-1027, 1508, "Error: VX410 SDK: Card Not Inserted (-1027)"},
      {1524, 1524, "Error: VX410: Unsupported resolution and image format selected"},
      {1534, 1534, "Error: VX410: No current image designated"},
      {1536, 1536, "Error: VX410: Memory allocation error"},
      {-1001, 1528, "Error: VX410: Unrecognized Error"},
      {-1005, 1528, "Error: VX410: Unrecognized Error"},
      {12345, 1528, "Error: VX410: Unrecognized Error"},
  };
  for (const Case& c : cases) {
    OSRDriverMessage m = LookupDriverMessage(c.result);
    EXPECT_EQ(m.messageId, c.id) << c.result;
    EXPECT_STREQ(m.text2, c.text) << c.result;
  }
}

class DriverReportTest : public CameraTest {};

TEST_F(DriverReportTest, ReportsReachTheConnectedSink) {
  ComPtr<RecordingErrorSink> sink = RecordingErrorSink::Make();
  ComPtr<IUnknown> camera = NewCamera();
  AdviseErrorSink(camera, sink.Get());
  // Object gives the implementation class, so ReportDriverResult can be called directly without a
  // driver call.
  CVX410Camera* object = Object(camera);

  object->ReportDriverResult(0, -1);
  EXPECT_TRUE(sink->reports.empty()) << "a result of 0 reports nothing";

  // -1001 is not in the table, so it is reported as 1528, the unrecognized message.
  object->ReportDriverResult(-1001, -1);
  object->ReportDriverResult(-1027, -1);
  ASSERT_EQ(sink->reports.size(), 2u);
  for (const auto& r : sink->reports) {
    EXPECT_EQ(r.kind, OSR_ERROR_INFORMATION);
    EXPECT_EQ(r.context, -1);
    EXPECT_TRUE(r.source == IID_IOSRErrorSink);
    EXPECT_TRUE(r.reporter == CLSID_VX410Camera);
    EXPECT_EQ(r.text1, "") << "driver messages have no text in the string table";
  }
  EXPECT_EQ(sink->reports[0].messageId, 1528);
  EXPECT_EQ(sink->reports[0].text2, "Error: VX410: Unrecognized Error");
  EXPECT_EQ(sink->reports[1].messageId, 1508);
  EXPECT_EQ(sink->reports[1].text2, "Error: VX410 SDK: Card Not Inserted (-1027)");
}

TEST_F(DriverReportTest, ErrorSinkPointAdviseAndUnadvise) {
  ComPtr<IUnknown> camera = NewCamera();
  ComPtr<IConnectionPointContainer> container = As<IConnectionPointContainer>(camera, IID_IConnectionPointContainer);
  ComPtr<IConnectionPoint> point;
  // IDispatch is not one of the points, so the container answers CONNECT_E_NOCONNECTION.
  EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, point.ReleaseAndGetAddressOf()), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container->FindConnectionPoint(IID_IOSRErrorSink, point.ReleaseAndGetAddressOf()), S_OK);
  IID iid = GUID_NULL;
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_TRUE(iid == IID_IOSRErrorSink);

  // Exactly two points: the event sink and the error sink.
  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.ReleaseAndGetAddressOf()), S_OK);
  // Room for three with a request for three: S_FALSE together with two fetched proves there are
  // exactly two points.
  IConnectionPoint* all[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(points->Next(3, all, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  std::vector<IID> iids;
  for (ULONG i = 0; i < fetched; ++i) {
    all[i]->GetConnectionInterface(&iid);
    iids.push_back(iid);
    all[i]->Release();
  }
  // The order is fixed: the event sink comes before the error sink.
  EXPECT_TRUE(iids[0] == IID_IOSRInputEventSink);
  EXPECT_TRUE(iids[1] == IID_IOSRErrorSink);

  ComPtr<RecordingErrorSink> first = RecordingErrorSink::Make();
  ComPtr<RecordingErrorSink> second = RecordingErrorSink::Make();
  DWORD c1 = 0, c2 = 0;
  ASSERT_EQ(point->Advise(first.Get(), &c1), S_OK);
  ASSERT_EQ(point->Advise(second.Get(), &c2), S_OK);
  // Cookies are nonzero and distinct, so either sink can be unadvised alone.
  EXPECT_NE(c1, 0u);
  EXPECT_NE(c1, c2);

  // A sink that is not an error sink cannot connect.
  ComPtr<RecordingEventSink> wrong = RecordingEventSink::Make();
  DWORD c3 = 0;
  // The point checks that the sink is an error sink and rejects an event sink with
  // CONNECT_E_CANNOTCONNECT.
  EXPECT_EQ(point->Advise(wrong.Get(), &c3), CONNECT_E_CANNOTCONNECT);

  // The last one connected gets the reports.
  Object(camera)->ReportDriverResult(-1000, -1);
  // The second Advise took the place of the first, so only the second sink receives reports.
  EXPECT_TRUE(first->reports.empty());
  EXPECT_EQ(second->reports.size(), 1u);

  // An unknown cookie, and a cookie already removed, both give CONNECT_E_NOCONNECTION.
  EXPECT_EQ(point->Unadvise(c2 + 100), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(c2), S_OK);
  EXPECT_EQ(point->Unadvise(c2), CONNECT_E_NOCONNECTION);
  Object(camera)->ReportDriverResult(-1000, -1);
  // After the second sink is removed, the first is not restored: the report reaches neither sink.
  EXPECT_EQ(second->reports.size(), 1u) << "unadvised sinks get nothing";
  EXPECT_TRUE(first->reports.empty());
  EXPECT_EQ(point->Unadvise(c1), S_OK);
}

TEST_F(DriverReportTest, SupportsErrorInfoForEveryInterface) {
  ComPtr<IUnknown> camera = NewCamera();
  ComPtr<ISupportErrorInfo> support = As<ISupportErrorInfo>(camera, IID_ISupportErrorInfo);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IOSRAttributes), S_OK);
  // Two unrelated interfaces both answer S_OK, so the answer does not depend on the interface
  // asked about.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_OK);
}

}  // namespace
}  // namespace camtest
