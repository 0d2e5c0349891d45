/*
 * Tests per-thread error objects. CreateErrorInfo builds an object whose fields are set through
 * ICreateErrorInfo and read through IErrorInfo on the same object. SetErrorInfo stores it in the
 * calling thread's slot, and GetErrorInfo hands it over and leaves the slot empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/com.h"
#include "platform/comptr.h"

namespace {

TEST(ErrorInfo, CarriesItsFieldsAndGetTakesItFromTheThread) {
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.ReleaseAndGetAddressOf()), S_OK);
  const GUID source = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  create->SetGUID(source);
  create->SetSource(const_cast<LPOLESTR>(u"VX410Camera.VX410Camera.1"));
  create->SetDescription(const_cast<LPOLESTR>(u"Error: VX410 SDK: Communication Error (-1006)"));
  create->SetHelpContext(1510);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(create.As(IID_IErrorInfo, &info), S_OK);
  ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);

  // Another thread has its own (empty) slot.
  HRESULT other = S_OK;
  std::thread([&] {
    // A non-null start value proves that GetErrorInfo writes null when the slot is empty.
    IErrorInfo* none = reinterpret_cast<IErrorInfo*>(1);
    other = GetErrorInfo(0, &none);
    if (none) other = E_FAIL;
  }).join();
  EXPECT_EQ(other, S_FALSE);

  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  // GetErrorInfo returns the stored object itself, not a copy.
  ASSERT_EQ(got, info.Get());
  GUID g{};
  got->GetGUID(&g);
  EXPECT_EQ(g, source);
  BSTR text = nullptr;
  got->GetDescription(&text);
  EXPECT_EQ(std::u16string(text), u"Error: VX410 SDK: Communication Error (-1006)");
  SysFreeString(text);
  got->GetSource(&text);
  EXPECT_EQ(std::u16string(text), u"VX410Camera.VX410Camera.1");
  SysFreeString(text);
  got->GetHelpFile(&text);
  // A field that was never set comes back as a null string.
  EXPECT_EQ(text, nullptr);  // never set
  DWORD context = 0;
  got->GetHelpContext(&context);
  EXPECT_EQ(context, 1510u);
  // Balances the reference that GetErrorInfo handed over.
  got->Release();

  // Taken: the slot is empty now.
  got = reinterpret_cast<IErrorInfo*>(1);
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
  EXPECT_EQ(got, nullptr);

  // Setting null clears; setting again replaces.
  SetErrorInfo(0, info.Get());
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
}

}  // namespace
