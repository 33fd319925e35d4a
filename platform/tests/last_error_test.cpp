// The last error is kept per thread.
#include "platform/core/last_error.h"

#include <gtest/gtest.h>
#include <thread>

TEST(LastError, IsPerThread) {
  SetLastError(5);
  DWORD seen_in_other = 1234;
  std::thread([&] {
    seen_in_other = GetLastError();
    SetLastError(32);
  }).join();
  EXPECT_EQ(0u, seen_in_other);
  EXPECT_EQ(5u, GetLastError());
}
