// The handle table and CloseHandle.
#include <gtest/gtest.h>

#include "platform/windows.h"

namespace {

// Counts live objects in the caller's int, which must outlive every handle and pointer to them.
struct counted : win::handle_object {
  explicit counted(int* alive) : alive(alive) { ++*alive; }
  ~counted() override { --*alive; }
  int* alive;
};
struct other : win::handle_object {};

TEST(Handles, InsertLookupAndClose) {
  int alive = 0;
  // The table receives the only shared_ptr, so closing the handle destroys the object.
  HANDLE h = win::insert_handle(std::make_shared<counted>(&alive));
  ASSERT_NE(h, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  // Win32 handle values are multiples of four.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h) % 4, 0u);
  EXPECT_EQ(alive, 1);
  EXPECT_TRUE(win::lookup_handle(h));
  // The lookup's result is dropped within the statement, so it does not keep the object alive past
  // CloseHandle.
  EXPECT_TRUE(win::lookup_handle_as<counted>(h));
  SetLastError(0);
  // A live handle to an object of another type fails just as an unknown handle does.
  EXPECT_FALSE(win::lookup_handle_as<other>(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(alive, 0);
}

TEST(Handles, ClosingTwiceOrUnknownFailsWithInvalidHandle) {
  int alive = 0;
  HANDLE h = win::insert_handle(std::make_shared<counted>(&alive));
  ASSERT_TRUE(CloseHandle(h));
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(win::lookup_handle(h));
}

TEST(Handles, HandlesAreNotReusedAndSharedOwnersKeepTheObject) {
  int alive = 0;
  auto object = std::make_shared<counted>(&alive);
  HANDLE a = win::insert_handle(object);
  HANDLE b = win::insert_handle(object);
  EXPECT_NE(a, b);
  ASSERT_TRUE(CloseHandle(a));
  // Inserted right after a was closed, when a table that reused values could hand out a's again.
  HANDLE c = win::insert_handle(object);
  EXPECT_NE(c, a);
  // Handles b and c now hold the object alone, so it must survive closing b and go with c.
  object.reset();
  EXPECT_EQ(alive, 1);
  ASSERT_TRUE(CloseHandle(b));
  EXPECT_EQ(alive, 1);
  ASSERT_TRUE(CloseHandle(c));
  EXPECT_EQ(alive, 0);
}

TEST(Handles, NullObjectGivesNullHandle) { EXPECT_EQ(win::insert_handle(nullptr), nullptr); }

TEST(LocalMemory, AllocZeroAndFree) {
  // LPTR asks for fixed, zeroed memory, so the result is used directly as a pointer.
  auto* p = static_cast<unsigned char*>(LocalAlloc(LPTR, 16));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(LocalFree(p), nullptr);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}

TEST(Guids, CompareByValue) {
  GUID a{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  GUID b = a;
  EXPECT_TRUE(IsEqualGUID(a, b));
  // Changes only the last of the 16 bytes, so the comparison has to reach the end.
  b.Data4[7] = 0;
  EXPECT_FALSE(a == b);
}

}  // namespace
