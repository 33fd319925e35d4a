// GetLastInputInfo over the tick of the last recorded input or a test's source.
#include "platform/ui/input.h"

#include <atomic>
#include <mutex>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/tick_count.h"

namespace {

// Atomic so that input can be recorded on one thread and read on another without taking the
// source's mutex.
std::atomic<DWORD> last_input_tick{0};

// Guards installed_source(); being a function static, it is built on first use.
std::mutex& source_mutex() {
  static std::mutex mutex;
  return mutex;
}

win::last_input_source& installed_source() {
  static win::last_input_source source;
  return source;
}

}  // namespace

BOOL GetLastInputInfo(PLASTINPUTINFO plii) {
  if (!plii || plii->cbSize != sizeof(LASTINPUTINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  win::last_input_source source;
  {
    std::lock_guard<std::mutex> lock(source_mutex());
    // The source is copied under the lock and called after its release, so it may itself call
    // set_last_input_source without deadlock.
    source = installed_source();
  }
  if (source) return source(*plii);
  plii->dwTime = last_input_tick.load(std::memory_order_acquire);
  return TRUE;
}

namespace win {

void note_user_input() {
  // The cast keeps the low 32 bits, so the value wraps about every 49.7 days.
  last_input_tick.store(static_cast<DWORD>(GetTickCount64()), std::memory_order_release);
}

last_input_source set_last_input_source(last_input_source source) {
  std::lock_guard<std::mutex> lock(source_mutex());
  last_input_source previous = std::move(installed_source());
  installed_source() = std::move(source);
  return previous;
}

}  // namespace win
