// Movable global memory and the stream over a global block: locks and sizes, growth by writing,
// seeking, clones, and the block's lifetime under fDeleteOnRelease.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/windows.h"

namespace {

// Seek takes a signed distance, so moves back from the end or the current position can be passed
// as negative values.
LARGE_INTEGER offset(long long value) {
  LARGE_INTEGER v;
  v.QuadPart = value;
  return v;
}

ULARGE_INTEGER size(unsigned long long value) {
  ULARGE_INTEGER v;
  v.QuadPart = value;
  return v;
}

// Rewinds first, so the result is the whole stream wherever the position was, and leaves the
// position at the end. The loop tests the count as well as the result because Read still answers
// S_OK at the end, with 0 bytes.
std::string read_all(IStream* stream) {
  EXPECT_EQ(stream->Seek(offset(0), STREAM_SEEK_SET, nullptr), S_OK);
  std::string text;
  // Smaller than the texts read, so one text takes several reads: "hello" comes as 3 bytes, then
  // 2, then 0.
  char buffer[3];
  ULONG read = 0;
  while (stream->Read(buffer, sizeof buffer, &read) == S_OK && read) text.append(buffer, read);
  return text;
}

TEST(MovableMemory, LocksCountAndTheHandleIsNotTheAddress) {
  // Counts are compared with this starting value, so blocks that are already live do not matter.
  std::size_t before = win::live_movable_blocks();
  // Only GHND asks for zeroed memory, yet the zero check below holds for every row.
  for (UINT flags : {GMEM_MOVEABLE, GHND, GMEM_MOVEABLE | GMEM_DISCARDABLE, GMEM_MOVEABLE | GMEM_SHARE}) {
    HGLOBAL block = GlobalAlloc(flags, 10);
    ASSERT_NE(block, nullptr) << flags;
    EXPECT_EQ(win::live_movable_blocks(), before + 1);
    EXPECT_EQ(GlobalSize(block), 10u);
    auto* first = static_cast<char*>(GlobalLock(block));
    ASSERT_NE(first, nullptr);
    EXPECT_NE(static_cast<void*>(first), block) << "a movable handle is no address";
    EXPECT_EQ(std::string(first, 10), std::string(10, '\0')) << "new movable blocks are zeroed";
    std::memcpy(first, "abcdefghij", 10);
    // The count is now 2. The three unlocks below find it at 2, 1 and 0, and only the first
    // returns TRUE.
    auto* second = static_cast<char*>(GlobalLock(block));
    EXPECT_EQ(second, first);
    // FALSE from GlobalUnlock means either the last lock went or there was none, and only the last
    // error tells which. Starting from 1234 shows that the last unlock itself sets ERROR_SUCCESS.
    SetLastError(1234);
    EXPECT_TRUE(GlobalUnlock(block)) << "one lock is left";
    EXPECT_FALSE(GlobalUnlock(block)) << "the last lock";
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    // The contents outlive the unlocked state. This lock is left in place on purpose for the free
    // that follows.
    EXPECT_EQ(std::string(static_cast<char*>(GlobalLock(block)), 10), "abcdefghij");
    // A locked block may be freed.
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(win::live_movable_blocks(), before);
  }
}

TEST(MovableMemory, AnEmptyBlockIsDiscardedAndFixedBlocksAreTheirAddress) {
  // A movable block of zero bytes still gets a handle, which must be freed although there is no
  // memory to lock.
  HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(GlobalSize(empty), 0u);
  EXPECT_EQ(GlobalLock(empty), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DISCARDED);
  EXPECT_EQ(GlobalFree(empty), nullptr);

  HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 16);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(GlobalLock(fixed), fixed);
  EXPECT_TRUE(GlobalUnlock(fixed));
  // At least 16, since a fixed block may be rounded up, while the movable blocks above report
  // exactly 10.
  EXPECT_GE(GlobalSize(fixed), 16u);
  EXPECT_EQ(GlobalFree(fixed), nullptr);

  EXPECT_EQ(GlobalLock(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GlobalSize(nullptr), 0u);
}

TEST(GlobalStream, WritesGrowTheBlockAndReadsStopAtTheEnd) {
  std::size_t before = win::live_movable_blocks();
  IStream* stream = nullptr;
  // With no block given, the stream allocates its own, and TRUE makes the last Release free it.
  // The test therefore never frees the handle it asks for below.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  HGLOBAL block = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(stream, &block), S_OK);
  EXPECT_EQ(GlobalSize(block), 0u);

  ULONG written = 0;
  EXPECT_EQ(stream->Write("hello world", 11, &written), S_OK);
  EXPECT_EQ(written, 11u);
  // The block may be larger than what was written, so the exact length is taken from Stat further
  // down.
  EXPECT_GE(GlobalSize(block), 11u);
  EXPECT_EQ(std::string(static_cast<char*>(GlobalLock(block)), 11), "hello world");
  GlobalUnlock(block);

  ULARGE_INTEGER position{};
  // 11 bytes less 5 gives position 6, the "w" of "world".
  EXPECT_EQ(stream->Seek(offset(-5), STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 6u);
  char buffer[16] = {};
  ULONG read = 0;
  EXPECT_EQ(stream->Read(buffer, sizeof buffer, &read), S_OK);
  EXPECT_EQ(std::string(buffer, read), "world");
  EXPECT_EQ(stream->Read(buffer, sizeof buffer, &read), S_OK);
  EXPECT_EQ(read, 0u) << "at the end";

  // Before the start is refused and the position stays; past the end is allowed, and writing
  // there fills the gap with zeros.
  EXPECT_EQ(stream->Seek(offset(-12), STREAM_SEEK_CUR, &position), STG_E_INVALIDFUNCTION);
  // A move of 0 from the current position only reports it, here still 11 after the refused move.
  EXPECT_EQ(stream->Seek(offset(0), STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 11u);
  // Position 13 is two past the end at 11, so the single byte written there makes 14 bytes, with
  // 11 and 12 zero.
  EXPECT_EQ(stream->Seek(offset(13), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(stream->Write("!", 1, nullptr), S_OK);
  // The length is given because the text holds zeros, and a plain literal would end at the first
  // one.
  EXPECT_EQ(read_all(stream), std::string("hello world\0\0!", 14));

  STATSTG stat{};
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.type, STGTY_STREAM);
  EXPECT_EQ(stat.cbSize.QuadPart, 14u);
  EXPECT_EQ(stream->SetSize(size(5)), S_OK);
  EXPECT_EQ(read_all(stream), "hello");
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 5u);

  EXPECT_EQ(stream->Read(nullptr, 1, &read), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->LockRegion(size(0), size(1), 0), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Release(), 0u);
  EXPECT_EQ(win::live_movable_blocks(), before);
}

TEST(GlobalStream, ReadsAnExistingBlockFromItsStart) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
  std::memcpy(GlobalLock(block), "data", 4);
  GlobalUnlock(block);
  IStream* stream = nullptr;
  // FALSE leaves the block to the test, which must release the stream before freeing it.
  ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &stream), S_OK);
  EXPECT_EQ(read_all(stream), "data");
  ISequentialStream* sequential = nullptr;
  ASSERT_EQ(stream->QueryInterface(&sequential), S_OK);
  EXPECT_EQ(static_cast<void*>(sequential), static_cast<void*>(stream));
  sequential->Release();
  stream->Release();
  EXPECT_EQ(GlobalFree(block), nullptr) << "the stream left the block to its owner";

  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
}

// The block goes with the last stream over it, clones included, and only under fDeleteOnRelease.
TEST(GlobalStream, DeleteOnReleaseFreesTheBlockWithTheLastClone) {
  // The blocks left are counted relative to the start of each row.
  struct row {
    BOOL delete_on_release;
    std::size_t left_after_release;
  };
  for (const row& r : {row{TRUE, 0}, row{FALSE, 1}}) {
    std::size_t before = win::live_movable_blocks();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 3);
    std::memcpy(GlobalLock(block), "abc", 3);
    GlobalUnlock(block);
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(block, r.delete_on_release, &stream), S_OK);
    // Moved off the start before cloning, so reading 'b' rather than 'a' shows that the clone took
    // over the position.
    EXPECT_EQ(stream->Seek(offset(1), STREAM_SEEK_SET, nullptr), S_OK);
    IStream* clone = nullptr;
    ASSERT_EQ(stream->Clone(&clone), S_OK);
    HGLOBAL under_clone = nullptr;
    EXPECT_EQ(GetHGlobalFromStream(clone, &under_clone), S_OK);
    EXPECT_EQ(under_clone, block);
    char c = 0;
    EXPECT_EQ(clone->Read(&c, 1, nullptr), S_OK);
    EXPECT_EQ(c, 'b') << "a clone starts at its original's position";
    // Reaches 0 with the clone alive, so each stream counts its own references while the block is
    // shared between them.
    EXPECT_EQ(stream->Release(), 0u);
    EXPECT_EQ(win::live_movable_blocks(), before + 1) << "the clone still holds the block";
    // The clone's read moved it from 1 to 2, so "Z" replaces the "c".
    EXPECT_EQ(clone->Write("Z", 1, nullptr), S_OK);
    EXPECT_EQ(read_all(clone), "abZ");
    EXPECT_EQ(clone->Release(), 0u);
    EXPECT_EQ(win::live_movable_blocks(), before + r.left_after_release) << r.delete_on_release;
    // Only the FALSE row may still use the handle, as in the TRUE row the block went with the
    // clone.
    if (r.left_after_release) {
      EXPECT_EQ(std::string(static_cast<char*>(GlobalLock(block)), 3), "abZ");
      GlobalUnlock(block);
      GlobalFree(block);
    }
  }
}

TEST(GlobalStream, CopyToMovesTheBytesFromThePosition) {
  IStream* from = nullptr;
  IStream* to = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &from), S_OK);
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &to), S_OK);
  std::string text(10000, 'x');
  // A last byte unlike the rest shows up a copy that loses or repeats its end.
  text[9999] = 'y';
  from->Write(text.data(), static_cast<ULONG>(text.size()), nullptr);
  from->Seek(offset(1), STREAM_SEEK_SET, nullptr);
  ULARGE_INTEGER read{}, written{};
  // Asks for far more than is there and beyond 32 bits. The copy ends at the source's end without
  // an error, after 10000 - 1 = 9999 bytes.
  EXPECT_EQ(from->CopyTo(to, size(1ULL << 40), &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 9999u);
  EXPECT_EQ(written.QuadPart, 9999u);
  EXPECT_EQ(read_all(to), text.substr(1));
  from->Release();
  to->Release();
}

}  // namespace
