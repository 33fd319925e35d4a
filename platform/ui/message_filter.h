// The window-message filters of user-interface privilege isolation: ChangeWindowMessageFilter and
// ChangeWindowMessageFilterEx. The host has no integrity levels, so nothing is filtered; the calls
// are checked, recorded for tests and succeed.
#pragma once

#include <vector>

#include "platform/core/types.h"

// Actions of the process-wide filter, and of the window's.
constexpr DWORD MSGFLT_ADD = 1;
constexpr DWORD MSGFLT_REMOVE = 2;
constexpr DWORD MSGFLT_RESET = 0;
constexpr DWORD MSGFLT_ALLOW = 1;
constexpr DWORD MSGFLT_DISALLOW = 2;

struct CHANGEFILTERSTRUCT {
  DWORD cbSize;
  DWORD ExtStatus;
};
using PCHANGEFILTERSTRUCT = CHANGEFILTERSTRUCT*;

// TRUE; FALSE with ERROR_INVALID_PARAMETER for an action other than MSGFLT_ADD and MSGFLT_REMOVE.
BOOL ChangeWindowMessageFilter(UINT message, DWORD action);
// TRUE; FALSE with ERROR_INVALID_WINDOW_HANDLE for a handle that is no window, with
// ERROR_INVALID_PARAMETER for an action other than MSGFLT_RESET, MSGFLT_ALLOW and MSGFLT_DISALLOW or
// an extended-result record whose cbSize is not its size. The record's ExtStatus is set to 0.
BOOL ChangeWindowMessageFilterEx(HWND window, UINT message, DWORD action, PCHANGEFILTERSTRUCT result);

namespace win::ui {

// One call that succeeded: the window is null for the process-wide filter.
struct message_filter_change {
  HWND window;
  UINT message;
  DWORD action;
};
std::vector<message_filter_change> recorded_message_filter_changes();
void reset_message_filter_changes();

}  // namespace win::ui
