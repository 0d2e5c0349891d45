/*
 * Tests global memory, the clipboard and streams over global blocks. Movable blocks are handles
 * that GlobalLock turns into pointers under a lock count, while a fixed block's handle is its
 * pointer; a freed handle answers size 0 and a null lock. SetClipboardData hands a block to the
 * clipboard, which frees it on EmptyClipboard. CreateStreamOnHGlobal streams read and write one
 * global block, grow it on write and share it with their clones.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/winuser.h"

namespace {

TEST(GlobalMemory, MovableBlocksLockToTheirBytes) {
  HGLOBAL h = GlobalAlloc(GHND, 100);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 100u);
  auto* p = static_cast<BYTE*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), h);  // a movable handle is not the pointer
  for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0);  // zero-initialised
  p[99] = 7;
  // Locking again returns the same pointer and raises the lock count to two.
  EXPECT_EQ(GlobalLock(h), p);
  EXPECT_TRUE(GlobalUnlock(h));   // still locked once
  EXPECT_FALSE(GlobalUnlock(h));  // now unlocked
  // Reaching a count of zero returns FALSE but is not an error, so the last error stays NO_ERROR.
  EXPECT_EQ(GetLastError(), NO_ERROR);
  EXPECT_FALSE(GlobalUnlock(h));  // not locked at all
  // Growing to 200 keeps the first 100 bytes, p[99] included, and zero-fills the new tail.
  h = GlobalReAlloc(h, 200, GMEM_MOVEABLE | GMEM_ZEROINIT);
  ASSERT_NE(h, nullptr);
  p = static_cast<BYTE*>(GlobalLock(h));
  EXPECT_EQ(p[99], 7);
  EXPECT_EQ(p[150], 0);
  GlobalUnlock(h);
  EXPECT_EQ(GlobalFree(h), nullptr);
  // After the free the handle is dead: size 0, lock null, and a second free returns the handle
  // itself as its failure value.
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalFree(h), h);  // a second free fails

  HGLOBAL fixed = GlobalAlloc(GPTR, 16);
  EXPECT_EQ(GlobalLock(fixed), fixed);  // a fixed block's handle is its pointer
  EXPECT_EQ(GlobalSize(fixed), 16u);
  EXPECT_EQ(GlobalFree(fixed), nullptr);
}

// Hosts keep a movable block's handle in a 32-bit value and turn it back.
TEST(GlobalMemory, MovableHandlesSurviveAThirtyTwoBitValue) {
  std::vector<HGLOBAL> handles;
  for (int i = 0; i < 64; ++i) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, 8);
    ASSERT_NE(h, nullptr);
    // The handle passes through a LONG and is widened back; it must return unchanged and positive,
    // and all 64 must be distinct.
    const LONG kept = static_cast<LONG>(reinterpret_cast<intptr_t>(h));
    HGLOBAL back = reinterpret_cast<HGLOBAL>(static_cast<intptr_t>(kept));
    EXPECT_EQ(back, h);
    EXPECT_GT(kept, 0);
    for (HGLOBAL other : handles) EXPECT_NE(other, h);
    handles.push_back(h);
  }
  for (HGLOBAL h : handles) EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(Clipboard, HoldsADibForTheProcessAndOwnsIt) {
  HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, 40 + 12);
  BYTE* p = static_cast<BYTE*>(GlobalLock(dib));
  // The 52 bytes are filled only so their last byte can be checked after the round trip.
  std::memset(p, 0xAB, 52);
  GlobalUnlock(dib);

  EXPECT_EQ(SetClipboardData(CF_DIB, dib), nullptr);  // not open
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  ASSERT_TRUE(OpenClipboard(nullptr));
  // Another thread cannot open it meanwhile.
  BOOL other = TRUE;
  // This thread holds the clipboard open, so an open from another thread returns FALSE.
  std::thread([&] { other = OpenClipboard(nullptr); }).join();
  EXPECT_FALSE(other);
  ASSERT_TRUE(EmptyClipboard());
  // Success returns the same handle, and from here the clipboard owns dib.
  EXPECT_EQ(SetClipboardData(CF_DIB, dib), dib);
  ASSERT_TRUE(CloseClipboard());
  // A second close fails since the clipboard is no longer open.
  EXPECT_FALSE(CloseClipboard());

  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  HANDLE read = nullptr;
  // Reading from another thread shows the data is held for the process, not for the setting
  // thread, and comes back as the very same handle.
  std::thread([&] {
    if (OpenClipboard(nullptr)) {
      read = GetClipboardData(CF_DIB);
      CloseClipboard();
    }
  }).join();
  ASSERT_EQ(read, dib);
  EXPECT_EQ(GlobalSize(read), 52u);
  EXPECT_EQ(static_cast<BYTE*>(GlobalLock(read))[51], 0xAB);
  GlobalUnlock(read);

  // Emptying frees what the clipboard owned.
  ASSERT_TRUE(OpenClipboard(nullptr));
  // Emptying frees dib, which is why GlobalSize(dib) reads 0 below.
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_EQ(GetClipboardData(CF_DIB), nullptr);
  EXPECT_EQ(SetClipboardData(CF_DIB, reinterpret_cast<HANDLE>(0x1234)), nullptr);  // not a global block
  CloseClipboard();
  EXPECT_EQ(GlobalSize(dib), 0u);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
}

TEST(HGlobalStream, GrowsItsBlockAndSharesItWithClones) {
  ComPtr<IStream> s;
  // A null block makes the stream allocate its own, starting empty.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, s.ReleaseAndGetAddressOf()), S_OK);
  ULONG n = 0;
  ASSERT_EQ(s->Write("persistence", 11, &n), S_OK);
  EXPECT_EQ(n, 11u);
  HGLOBAL h = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(s.Get(), &h), S_OK);
  // The block is exactly as large as what was written, 11 bytes.
  EXPECT_EQ(GlobalSize(h), 11u);
  EXPECT_EQ(std::memcmp(GlobalLock(h), "persistence", 11), 0);
  GlobalUnlock(h);

  LARGE_INTEGER move{};
  ULARGE_INTEGER at{};
  move.QuadPart = 4;
  ASSERT_EQ(s->Seek(move, STREAM_SEEK_SET, &at), S_OK);
  char buf[16] = {};
  // From offset 4 of the 11 bytes, 7 remain, "istence"; the zeroed rest of buf terminates it.
  ASSERT_EQ(s->Read(buf, sizeof buf, &n), S_OK);
  EXPECT_EQ(n, 7u);
  EXPECT_STREQ(buf, "istence");
  ASSERT_EQ(s->Read(buf, sizeof buf, &n), S_OK);
  EXPECT_EQ(n, 0u);  // at the end
  move.QuadPart = -1;
  // A negative absolute position is refused with STG_E_INVALIDFUNCTION.
  EXPECT_EQ(s->Seek(move, STREAM_SEEK_SET, &at), STG_E_INVALIDFUNCTION);

  ComPtr<IStream> clone;
  ASSERT_EQ(s->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
  move.QuadPart = 0;
  // The clone has its own position: its end is at 11, and its 2-byte write lands in the shared
  // block, so s then reports 13.
  clone->Seek(move, STREAM_SEEK_END, &at);
  EXPECT_EQ(at.QuadPart, 11u);
  clone->Write("!!", 2, &n);
  STATSTG st{};
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 13u);  // the clone wrote into the shared block
  EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STREAM));

  ULARGE_INTEGER size{};
  size.QuadPart = 3;
  // After shrinking to 3, copying from the start moves only those 3 bytes although 100 were asked
  // for.
  ASSERT_EQ(s->SetSize(size), S_OK);
  ComPtr<IStream> copy;
  CreateStreamOnHGlobal(nullptr, TRUE, copy.ReleaseAndGetAddressOf());
  move.QuadPart = 0;
  s->Seek(move, STREAM_SEEK_SET, nullptr);
  ULARGE_INTEGER all{}, read{}, written{};
  all.QuadPart = 100;
  ASSERT_EQ(s->CopyTo(copy.Get(), all, &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 3u);
  EXPECT_EQ(written.QuadPart, 3u);
}

TEST(HGlobalStream, OverAGivenBlockThatOutlivesIt) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 5);
  std::memcpy(GlobalLock(h), "abcde", 5);
  GlobalUnlock(h);
  IStream* s = nullptr;
  // FALSE leaves the block with the caller, so it is still valid after Release.
  ASSERT_EQ(CreateStreamOnHGlobal(h, FALSE, &s), S_OK);
  char buf[8] = {};
  ULONG n = 0;
  s->Read(buf, 8, &n);
  EXPECT_EQ(n, 5u);
  EXPECT_STREQ(buf, "abcde");
  s->Release();
  EXPECT_EQ(GlobalSize(h), 5u);  // still there
  GlobalFree(h);
  // A value that is not a global block is rejected with E_INVALIDARG.
  EXPECT_EQ(CreateStreamOnHGlobal(reinterpret_cast<HGLOBAL>(0x10), FALSE, &s), E_INVALIDARG);
}

}  // namespace
