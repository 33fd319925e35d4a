// CreateThread and GetExitCodeThread: the running thread's STILL_ACTIVE, its routine's value once
// it returned, the handle signalled at the end, the id it runs under and the refusals.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/kernel/threads.h"
#include "platform/windows.h"

namespace {

struct gate {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // set as the routine returns
  std::atomic<DWORD> seen_id{0};
  DWORD answer = 0x8000FFFF;
  ~gate() {
    CloseHandle(go);
    CloseHandle(ended);
  }
};

DWORD GatedRoutine(void* parameter) {
  auto* g = static_cast<gate*>(parameter);
  g->seen_id = GetCurrentThreadId();
  WaitForSingleObject(g->go, INFINITE);
  SetEvent(g->ended);
  return g->answer;
}

TEST(KernelThreads, ExitCodeIsStillActiveUntilTheRoutineReturnsThenItsValueAndTheHandleIsSignalled) {
  gate g;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, GatedRoutine, &g, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
  SetEvent(g.go);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  // A thread's handle stays signalled: every later wait is satisfied too.
  EXPECT_EQ(WaitForMultipleObjects(1, &thread, FALSE, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 0x8000FFFFu);
  EXPECT_EQ(g.seen_id.load(), id);
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_FALSE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(KernelThreads, ClosingTheHandleLeavesTheThreadRunningAndOtherHandlesAreRefused) {
  static gate g;  // outlives the detached thread
  HANDLE thread = CreateThread(nullptr, 0, GatedRoutine, &g, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(CloseHandle(thread));
  SetEvent(g.go);  // the routine still runs to its end with its parameter alive
  // Bounded for a loaded machine: a thread may wait long for its first turn on a core.
  ASSERT_EQ(WaitForSingleObject(g.ended, 60000), WAIT_OBJECT_0);
  EXPECT_NE(g.seen_id.load(), 0u);

  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeThread(event, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateThread(nullptr, 0, GatedRoutine, &g, CREATE_SUSPENDED, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
