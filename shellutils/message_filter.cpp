// The window-message filter export, bound by version from "User32.dll" on each call.
#include "shellutils/shellutils.h"
#include "shellutils/system_binding.h"

namespace {

// Only exactly TRUE counts as success.
HRESULT true_or_fail(BOOL result) { return result == TRUE ? S_OK : E_FAIL; }

}  // namespace

namespace ShellUtils {

HRESULT ChangeWindowMessageFilter(HWND window, UINT message, DWORD action) {
  const long code = shellutils::windows_version_code();
  if (code == 9)
    return shellutils::call_system_function<BOOL(UINT, DWORD)>(L"User32.dll", "ChangeWindowMessageFilter", true_or_fail,
                                                               message, action);
  if (code >= 10)
    return shellutils::call_system_function<BOOL(HWND, UINT, DWORD, PCHANGEFILTERSTRUCT)>(
        L"User32.dll", "ChangeWindowMessageFilterEx", true_or_fail, window, message, action, nullptr);
  return E_NOTIMPL;
}

}  // namespace ShellUtils
