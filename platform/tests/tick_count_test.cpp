// The system's millisecond tick and the manual clock that tests drive by hand.
#include "platform/core/tick_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Checks the millisecond tick against the kernel's boot-time clock, and the manual clock that
// replaces it while one exists. Real readings are bracketed between two of this helper's, so no
// exact value is expected. A manual clock works through its lifetime: GetTickCount64 follows it in
// all threads until it is destroyed.
ULONGLONG boot_milliseconds() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  // Fractions of a millisecond are dropped: 1,999,999 ns count as 1.
  return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

TEST(TickCount, CountsMillisecondsSinceTheSystemStarted) {
  const ULONGLONG before = boot_milliseconds();
  const ULONGLONG tick = GetTickCount64();
  const ULONGLONG after = boot_milliseconds();
  EXPECT_GE(tick, before);
  EXPECT_LE(tick, after);
}

TEST(TickCount, NeverGoesBackAcrossThreads) {
  std::atomic<bool> went_back{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      ULONGLONG last = GetTickCount64();
      for (int i = 0; i < 20000; ++i) {
        const ULONGLONG now = GetTickCount64();
        // Each thread compares with its own previous reading, and equal ticks are fine.
        if (now < last) went_back = true;
        last = now;
      }
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_FALSE(went_back);
}

TEST(TickCount, ManualClockHoldsStillUntilMoved) {
  {
    win::manual_tick_clock clock(5000);
    EXPECT_EQ(GetTickCount64(), 5000u);
    // Real time passing must not show.
    const ULONGLONG start = boot_milliseconds();
    while (boot_milliseconds() < start + 2) std::this_thread::yield();
    EXPECT_EQ(GetTickCount64(), 5000u);
    clock.advance(999);
    EXPECT_EQ(GetTickCount64(), 5999u);
    clock.set(1);
    EXPECT_EQ(GetTickCount64(), 1u);
    EXPECT_EQ(clock.now(), 1u);
    // Another thread reads the same clock.
    ULONGLONG seen = 0;
    // The join comes before "seen" is read, so a plain variable is enough.
    std::thread([&] { seen = GetTickCount64(); }).join();
    EXPECT_EQ(seen, 1u);
  }
  // Released, the tick is the system's again.
  const ULONGLONG before = boot_milliseconds();
  EXPECT_GE(GetTickCount64(), before);
}

TEST(TickCount, ASecondManualClockIsRefusedAndLeavesTheFirstAlone) {
  win::manual_tick_clock clock(42);
  // The refused constructor must not touch the value 42 set by the first clock.
  EXPECT_THROW(win::manual_tick_clock second(7), std::logic_error);
  EXPECT_EQ(GetTickCount64(), 42u);
  clock.advance(1);
  EXPECT_EQ(GetTickCount64(), 43u);
}

}  // namespace
