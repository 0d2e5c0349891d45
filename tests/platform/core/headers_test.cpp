/*
 * Checks that the platform headers give result codes the real platform's numeric values and the
 * expected success and failure tests, and that ComPtr keeps the reference count of what it holds
 * exact through copy, move, assignment and destruction.
 */
#include <gtest/gtest.h>

#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/storage/storage.h"

namespace {

// The result values and interface identifiers are those of the real platform,
// so code above the platform layer can compare them with published numbers.
TEST(PlatformHeaders, ResultValuesMatchThePlatform) {
  EXPECT_EQ(static_cast<uint32_t>(E_FAIL), 0x80004005u);
  EXPECT_EQ(static_cast<uint32_t>(E_UNEXPECTED), 0x8000FFFFu);
  EXPECT_EQ(static_cast<uint32_t>(E_INVALIDARG), 0x80070057u);
  EXPECT_EQ(static_cast<uint32_t>(E_OUTOFMEMORY), 0x8007000Eu);
  EXPECT_EQ(static_cast<uint32_t>(CLASS_E_NOAGGREGATION), 0x80040110u);
  EXPECT_EQ(static_cast<uint32_t>(CONNECT_E_NOCONNECTION), 0x80040200u);
  EXPECT_EQ(static_cast<uint32_t>(STG_E_FILENOTFOUND), 0x80030002u);
  EXPECT_TRUE(FAILED(E_POINTER));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

TEST(PlatformHeaders, ComPtrHoldsExactlyOneReference) {
  // The object lives on the stack with a count of 1 for that owner; Release never frees it, so the
  // count itself is what is checked.
  struct Counted : IUnknown {
    ULONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  } obj;
  {
    ComPtr<IUnknown> a(&obj);
    EXPECT_EQ(obj.refs, 2u);
    ComPtr<IUnknown> b = a;
    EXPECT_EQ(obj.refs, 3u);
    ComPtr<IUnknown> c = std::move(b);
    EXPECT_EQ(obj.refs, 3u);
    EXPECT_FALSE(b);
    // Both already point to obj, so the AddRef and Release done by the assignment cancel out.
    a = c;
    EXPECT_EQ(obj.refs, 3u);
  }
  EXPECT_EQ(obj.refs, 1u);
}

}  // namespace
