// ShellExecuteW and ShellExecuteExW as recorders with scripted answers.
#include "platform/shell/shell_execute.h"

#include "platform/atl/atlbase.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/kernel/process_start.h"
#include "platform/kernel/sync.h"
#include "platform/shell/shell_folder.h"
#include "platform/shell/associations.h"
#include "platform/shell/shell_execute_ex.h"

#include <deque>
#include <mutex>

namespace {

struct shell_execute_record {
  std::mutex lock;
  std::deque<INT_PTR> script;
  std::vector<win::shell::shell_execute_call> calls;
  std::vector<win::shell::shell_execute_ex_call> extended_calls;
};

shell_execute_record& record() {
  static shell_execute_record the;
  return the;
}

std::wstring text_or_empty(LPCWSTR text) { return text ? std::wstring(text) : std::wstring(); }

std::wstring parsing_name(PCIDLIST_ABSOLUTE pidl) {
  ATL::CComPtr<IShellFolder> desktop;
  STRRET name{};
  if (FAILED(SHGetDesktopFolder(&desktop)) || FAILED(desktop->GetDisplayNameOf(pidl, SHGDN_FORPARSING, &name)))
    return std::wstring();
  LPWSTR text = nullptr;
  if (FAILED(StrRetToStrW(&name, pidl, &text))) return std::wstring();
  std::wstring out = text;
  CoTaskMemFree(text);
  return out;
}

// The handle of a process that has ended (a program that only exits, waited for).
HANDLE ended_process() {
  std::wstring command = L"/bin/true";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
    return nullptr;
  CloseHandle(started.hThread);
  WaitForSingleObject(started.hProcess, INFINITE);
  return started.hProcess;
}

}  // namespace

HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        INT nShowCmd) {
  auto& the = record();
  std::lock_guard<std::mutex> guard(the.lock);
  INT_PTR answer = 42;
  if (!lpFile) {
    answer = SE_ERR_FNF;
  } else if (!the.script.empty()) {
    answer = the.script.front();
    the.script.pop_front();
  }
  the.calls.push_back({hwnd, text_or_empty(lpOperation), text_or_empty(lpFile), text_or_empty(lpParameters),
                       text_or_empty(lpDirectory), nShowCmd, answer});
  return reinterpret_cast<HINSTANCE>(answer);
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo) {
  if (!pExecInfo || pExecInfo->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& the = record();
  INT_PTR answer = 42;
  {
    std::lock_guard<std::mutex> guard(the.lock);
    if (!the.script.empty()) {
      answer = the.script.front();
      the.script.pop_front();
    }
    win::shell::shell_execute_ex_call call{pExecInfo->hwnd,
                                           pExecInfo->fMask,
                                           text_or_empty(pExecInfo->lpVerb),
                                           text_or_empty(pExecInfo->lpFile),
                                           text_or_empty(pExecInfo->lpParameters),
                                           text_or_empty(pExecInfo->lpDirectory),
                                           pExecInfo->nShow,
                                           std::wstring(),
                                           nullptr,
                                           answer,
                                           std::wstring()};
    // The list is kept as its parsing name, as the desktop gives it.
    if ((pExecInfo->fMask & SEE_MASK_IDLIST) && pExecInfo->lpIDList)
      call.id_list = parsing_name(static_cast<PCIDLIST_ABSOLUTE>(pExecInfo->lpIDList));
    // The class key's bits include the class name's: the key wins when both are set.
    if ((pExecInfo->fMask & SEE_MASK_CLASSKEY) == SEE_MASK_CLASSKEY) call.class_key = pExecInfo->hkeyClass;
    else if (pExecInfo->fMask & SEE_MASK_CLASSNAME) call.class_name = text_or_empty(pExecInfo->lpClass);
    the.extended_calls.push_back(std::move(call));
  }
  pExecInfo->hInstApp = reinterpret_cast<HINSTANCE>(answer);
  pExecInfo->hProcess = nullptr;
  // A caller that keeps the process gets one, already ended, as a started program would end.
  if (answer > 32 && (pExecInfo->fMask & SEE_MASK_NOCLOSEPROCESS)) pExecInfo->hProcess = ended_process();
  if (answer > 32) return TRUE;
  SetLastError(answer == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION : static_cast<DWORD>(answer));
  return FALSE;
}

namespace win::shell {

void script_shell_execute(std::vector<INT_PTR> answers) {
  auto& the = record();
  std::lock_guard<std::mutex> guard(the.lock);
  the.script.assign(answers.begin(), answers.end());
}

std::vector<shell_execute_call> recorded_shell_executes() {
  auto& the = record();
  std::lock_guard<std::mutex> guard(the.lock);
  return the.calls;
}

std::vector<shell_execute_ex_call> recorded_shell_execute_exs() {
  auto& the = record();
  std::lock_guard<std::mutex> guard(the.lock);
  return the.extended_calls;
}

void reset_shell_executes() {
  auto& the = record();
  std::lock_guard<std::mutex> guard(the.lock);
  the.script.clear();
  the.calls.clear();
  the.extended_calls.clear();
}

}  // namespace win::shell
