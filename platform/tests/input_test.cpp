// GetLastInputInfo: the tick of the last input the window system took, and the source tests put in
// its place.
#include "platform/ui/input.h"

#include <gtest/gtest.h>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/tick_count.h"

namespace {

// Declared first: nothing in this program has taken input before it.
TEST(LastInput, NoInputYetReadsAsTheSystemStart) {
  LASTINPUTINFO info{sizeof(LASTINPUTINFO), 77};
  ASSERT_TRUE(GetLastInputInfo(&info));
  EXPECT_EQ(info.dwTime, 0u);
}

TEST(LastInput, InputRecordsTheLow32BitsOfTheTick) {
  win::manual_tick_clock clock(5000);
  const struct {
    ULONGLONG tick;
    DWORD expected;
  } cases[] = {
      {5000, 5000},
      {0xFFFFFFFFull, 0xFFFFFFFFu},
      // Past the 32-bit wrap the tick starts again from its low bits.
      {0x100000010ull, 0x10u},
      {0x2000003E8ull, 1000u},
  };
  for (const auto& c : cases) {
    clock.set(c.tick);
    win::note_user_input();
    // Time passing without input leaves the recorded tick alone.
    clock.advance(123456);
    LASTINPUTINFO info{sizeof(LASTINPUTINFO), 0};
    ASSERT_TRUE(GetLastInputInfo(&info));
    EXPECT_EQ(info.dwTime, c.expected) << c.tick;
  }
}

TEST(LastInput, WrongSizeOrNullIsRefused) {
  for (UINT size : {0u, 4u, 16u}) {
    LASTINPUTINFO info{size, 99};
    SetLastError(0);
    EXPECT_FALSE(GetLastInputInfo(&info)) << size;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(info.dwTime, 99u);
  }
  SetLastError(0);
  EXPECT_FALSE(GetLastInputInfo(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(LastInput, ATestSourceStandsInUntilRemoved) {
  win::manual_tick_clock clock(700);
  win::note_user_input();
  auto previous = win::set_last_input_source([](LASTINPUTINFO& info) {
    info.dwTime = 42;
    return TRUE;
  });
  EXPECT_FALSE(previous);
  LASTINPUTINFO info{sizeof(LASTINPUTINFO), 0};
  ASSERT_TRUE(GetLastInputInfo(&info));
  EXPECT_EQ(info.dwTime, 42u);

  win::set_last_input_source([](LASTINPUTINFO&) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  });
  EXPECT_FALSE(GetLastInputInfo(&info));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  EXPECT_TRUE(win::set_last_input_source({}));
  ASSERT_TRUE(GetLastInputInfo(&info));
  EXPECT_EQ(info.dwTime, 700u);
}

}  // namespace
