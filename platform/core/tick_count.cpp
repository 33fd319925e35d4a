// The system's millisecond tick over the host's boot clock, and the manual clock that replaces it.
#include "platform/core/tick_count.h"

#include <atomic>
#include <ctime>
#include <stdexcept>

#include "platform/kernel/alertable_waits.h"

namespace {

// Whether a manual clock exists, whether it is in force, and its value; read on every tick without a
// lock.
std::atomic<bool> manual_owned{false};
std::atomic<bool> manual_set{false};
std::atomic<ULONGLONG> manual_value{0};

}  // namespace

ULONGLONG GetTickCount64() {
  if (manual_set.load(std::memory_order_acquire)) return manual_value.load(std::memory_order_acquire);
  // The boot clock also counts the time the machine slept, as the Windows tick does.
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

namespace win {

manual_tick_clock::manual_tick_clock(ULONGLONG start) {
  bool expected = false;
  // A second clock would silently take the first one's time away from its test.
  if (!manual_owned.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
    throw std::logic_error("a manual tick clock is already set");
  manual_value.store(start, std::memory_order_release);
  manual_set.store(true, std::memory_order_release);
  kernel::wake_waits();
}

// Waits for a tick (timers) sleep until the clock moves: each move wakes them to look again.
manual_tick_clock::~manual_tick_clock() {
  manual_set.store(false, std::memory_order_release);
  manual_owned.store(false, std::memory_order_release);
  kernel::wake_waits();
}

void manual_tick_clock::set(ULONGLONG ticks) {
  manual_value.store(ticks, std::memory_order_release);
  kernel::wake_waits();
}

void manual_tick_clock::advance(ULONGLONG milliseconds) {
  manual_value.fetch_add(milliseconds, std::memory_order_acq_rel);
  kernel::wake_waits();
}

bool manual_tick_clock_in_force() { return manual_set.load(std::memory_order_acquire); }

ULONGLONG manual_tick_clock::now() const { return manual_value.load(std::memory_order_acquire); }

}  // namespace win
