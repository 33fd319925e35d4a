// The window-message filters, checked and recorded.
#include "platform/ui/message_filter.h"

#include <mutex>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/ui/core/window.h"

namespace {

// Both filter calls test their arguments first and then go through record, which appends to one
// list under g_lock, so a refused call leaves no entry. Readers get a copy of that list, made
// under the same lock, so later calls and resets do not disturb what they hold.
std::mutex g_lock;
std::vector<win::ui::message_filter_change> g_changes;

BOOL record(HWND window, UINT message, DWORD action) {
  std::lock_guard guard(g_lock);
  g_changes.push_back({window, message, action});
  return TRUE;
}

}  // namespace

BOOL ChangeWindowMessageFilter(UINT message, DWORD action) {
  if (action != MSGFLT_ADD && action != MSGFLT_REMOVE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return record(nullptr, message, action);
}

BOOL ChangeWindowMessageFilterEx(HWND window, UINT message, DWORD action, PCHANGEFILTERSTRUCT result) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if ((action != MSGFLT_RESET && action != MSGFLT_ALLOW && action != MSGFLT_DISALLOW) ||
      (result && result->cbSize != sizeof(CHANGEFILTERSTRUCT))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Written only once the checks have passed, so a refused call leaves the caller's record
  // untouched.
  if (result) result->ExtStatus = 0;
  return record(window, message, action);
}

namespace win::ui {

std::vector<message_filter_change> recorded_message_filter_changes() {
  std::lock_guard guard(g_lock);
  return g_changes;
}

void reset_message_filter_changes() {
  std::lock_guard guard(g_lock);
  g_changes.clear();
}

}  // namespace win::ui
