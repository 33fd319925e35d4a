// ShellExecuteW and ShellExecuteExW as recorders with scripted answers.
#include "platform/shell/shell_execute.h"

#include "platform/atl/atlbase.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/kernel/process_start.h"
#include "platform/kernel/sync.h"
#include "platform/shell/shell_folder.h"
#include "platform/shell/associations.h"
#include "platform/shell/association_texts.h"
#include "platform/files/drives.h"
#include "platform/files/attributes.h"
#include "platform/shell/shell_execute_ex.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cwchar>
#include <cwctype>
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

win::shell::execute_policy& policy() {
  static win::shell::execute_policy the = win::shell::execute_policy::record;
  return the;
}

// A program of the project: a regular file the host may run, reached through the drive table.
bool is_program(const std::wstring& path) {
  try {
    const std::string host = win::host_path(path);
    struct stat facts {};
    return ::stat(host.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) && ::access(host.c_str(), X_OK) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

// The command template with the file put in for "%1" or "%L" (quoted when the template does not
// quote it), else appended.
std::wstring put_in(std::wstring line, const std::wstring& path) {
  for (const wchar_t* mark : {L"\"%1\"", L"%1", L"\"%L\"", L"%L"}) {
    const std::size_t at = line.find(mark);
    if (at == std::wstring::npos) continue;
    line.replace(at, std::wcslen(mark), L"\"" + path + L"\"");
    return line;
  }
  return line + L" \"" + path + L"\"";
}

// For an address ("scheme:..."), the command of the program registered for its protocol: a class
// named after the scheme marked "URL Protocol", with the verb's command (the default verb: open),
// the address put in. Empty for anything else; a drive letter is no scheme.
std::wstring protocol_command(const std::wstring& address, LPCWSTR verb) {
  const std::size_t colon = address.find(L':');
  if (colon == std::wstring::npos || colon < 2) return {};
  const std::wstring scheme = address.substr(0, colon);
  for (const wchar_t c : scheme)
    if (!(c < 0x80 && (std::iswalnum(c) || c == L'+' || c == L'-' || c == L'.'))) return {};
  HKEY protocol = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, scheme.c_str(), 0, KEY_READ, &protocol) != ERROR_SUCCESS) return {};
  DWORD type = 0, size = 0;
  const bool marked = RegQueryValueExW(protocol, L"URL Protocol", nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
  RegCloseKey(protocol);
  if (!marked) return {};
  const std::wstring command_key = scheme + L"\\shell\\" + (verb && *verb ? verb : L"open") + L"\\command";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, command_key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  wchar_t command[2048] = {};
  DWORD bytes = sizeof(command) - sizeof(wchar_t);
  const LSTATUS read = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(command), &bytes);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || !command[0]) return {};
  return put_in(command, address);
}

// Runs a command line; the answer is what hInstApp gets (above 32 for a start).
INT_PTR start_command(std::wstring line, HANDLE* process) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? SE_ERR_FNF : error == ERROR_PATH_NOT_FOUND ? SE_ERR_PNF : SE_ERR_ACCESSDENIED;
  }
  CloseHandle(started.hThread);
  if (process) *process = started.hProcess;
  else CloseHandle(started.hProcess);
  return 42;
}

// The association's command for the verb with the file put in for "%1" (quoted when the template
// does not quote it); empty without an association.
std::wstring associated_command(const std::wstring& path, LPCWSTR verb) {
  const std::wstring extension = PathFindExtensionW(path.c_str());
  if (extension.empty()) return {};
  HKEY key = nullptr;
  if (FAILED(AssocQueryKeyW(ASSOCF_INIT_IGNOREUNKNOWN, ASSOCKEY_CLASS, extension.c_str(), nullptr, &key))) return {};
  wchar_t command[2048];
  DWORD size = 2048;
  const HRESULT hr = AssocQueryStringByKeyW(ASSOCF_NOTRUNCATE, ASSOCSTR_COMMAND, key, verb, command, &size);
  RegCloseKey(key);
  if (hr != S_OK) return {};
  return put_in(command, path);
}

// Starts the file: a program itself, a document through its association. The answer is what
// hInstApp gets (above 32 for a start).
INT_PTR launch(const SHELLEXECUTEINFOW& info, const std::wstring& file, HANDLE* process) {
  std::wstring path = file;
  if (info.lpDirectory && *info.lpDirectory && path.size() > 1 && path[1] != L':' && path[0] != L'\\')
    path = std::wstring(info.lpDirectory) + (info.lpDirectory[std::wcslen(info.lpDirectory) - 1] == L'\\' ? L"" : L"\\") + path;
  if (path.empty() || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return SE_ERR_FNF;
  std::wstring line;
  if (is_program(path)) {
    line = L"\"" + path + L"\"";
    if (info.lpParameters && *info.lpParameters) line += std::wstring(L" ") + info.lpParameters;
  } else {
    line = associated_command(path, info.lpVerb && *info.lpVerb ? info.lpVerb : nullptr);
    if (line.empty()) return SE_ERR_NOASSOC;
  }
  return start_command(std::move(line), process);
}

}  // namespace

HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        INT nShowCmd) {
  auto& the = record();
  INT_PTR answer = 42;
  bool scripted = false;
  {
    std::lock_guard<std::mutex> guard(the.lock);
    if (!lpFile) {
      answer = SE_ERR_FNF;
      scripted = true;
    } else if (!the.script.empty()) {
      answer = the.script.front();
      the.script.pop_front();
      scripted = true;
    }
  }
  // An address goes to its protocol's program under either policy, as the desktop hands it to the
  // browser.
  const std::wstring handler = scripted ? std::wstring() : protocol_command(lpFile, lpOperation);
  if (!handler.empty()) {
    answer = start_command(handler, nullptr);
  } else if (!scripted && policy() == win::shell::execute_policy::launch) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.hwnd = hwnd;
    info.lpVerb = lpOperation;
    info.lpFile = lpFile;
    info.lpParameters = lpParameters;
    info.lpDirectory = lpDirectory;
    info.nShow = nShowCmd;
    answer = launch(info, lpFile, nullptr);
  }
  std::lock_guard<std::mutex> guard(the.lock);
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
  bool scripted = false;
  {
    std::lock_guard<std::mutex> guard(the.lock);
    if (!the.script.empty()) {
      answer = the.script.front();
      the.script.pop_front();
      scripted = true;
    }
  }
  std::wstring id_list;
  // The list is kept as its parsing name, as the desktop gives it.
  if ((pExecInfo->fMask & SEE_MASK_IDLIST) && pExecInfo->lpIDList)
    id_list = parsing_name(static_cast<PCIDLIST_ABSOLUTE>(pExecInfo->lpIDList));
  HANDLE started = nullptr;
  HANDLE* keep = (pExecInfo->fMask & SEE_MASK_NOCLOSEPROCESS) ? &started : nullptr;
  const std::wstring handler =
      scripted || !id_list.empty() ? std::wstring() : protocol_command(text_or_empty(pExecInfo->lpFile), pExecInfo->lpVerb);
  const bool launching = !scripted && (!handler.empty() || policy() == win::shell::execute_policy::launch);
  if (!handler.empty()) answer = start_command(handler, keep);
  else if (launching) answer = launch(*pExecInfo, id_list.empty() ? text_or_empty(pExecInfo->lpFile) : id_list,
                                 keep);
  {
    std::lock_guard<std::mutex> guard(the.lock);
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
                                           id_list,
                                           std::wstring()};
    // The class key's bits include the class name's: the key wins when both are set.
    if ((pExecInfo->fMask & SEE_MASK_CLASSKEY) == SEE_MASK_CLASSKEY) {
      call.class_key = pExecInfo->hkeyClass;
      wchar_t program[MAX_PATH * 2] = {};
      DWORD chars = MAX_PATH * 2;
      if (pExecInfo->hkeyClass && SUCCEEDED(AssocQueryStringByKeyW(ASSOCF_NONE, ASSOCSTR_EXECUTABLE, pExecInfo->hkeyClass,
                                                                  pExecInfo->lpVerb, program, &chars)))
        call.application = program;
    }
    else if (pExecInfo->fMask & SEE_MASK_CLASSNAME) call.class_name = text_or_empty(pExecInfo->lpClass);
    the.extended_calls.push_back(std::move(call));
  }
  pExecInfo->hInstApp = reinterpret_cast<HINSTANCE>(answer);
  pExecInfo->hProcess = started;
  // A caller that keeps the process gets one, already ended, as a started program would end.
  if (!launching && answer > 32 && (pExecInfo->fMask & SEE_MASK_NOCLOSEPROCESS)) pExecInfo->hProcess = ended_process();
  if (answer > 32) return TRUE;
  SetLastError(answer == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION : static_cast<DWORD>(answer));
  return FALSE;
}

namespace win::shell {

void set_execute_policy(execute_policy chosen) { policy() = chosen; }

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
