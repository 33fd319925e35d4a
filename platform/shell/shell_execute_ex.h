// ShellExecuteExW: recorded beside ShellExecuteW and answered from the same script.
#pragma once

#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/shell/shell_execute.h"

constexpr ULONG SEE_MASK_DEFAULT = 0x00000000;
constexpr ULONG SEE_MASK_CLASSNAME = 0x00000001;
constexpr ULONG SEE_MASK_CLASSKEY = 0x00000003;
constexpr ULONG SEE_MASK_IDLIST = 0x00000004;
constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
constexpr ULONG SEE_MASK_CONNECTNETDRV = 0x00000080;
constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;
constexpr ULONG SEE_MASK_WAITFORINPUTIDLE = 0x02000000;

struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  union {
    HANDLE hIcon;
    HANDLE hMonitor;
  };
  HANDLE hProcess;
};
static_assert(sizeof(SHELLEXECUTEINFOW) == 112, "the 64-bit record");
using LPSHELLEXECUTEINFOW = SHELLEXECUTEINFOW*;

// Under the record policy (the default) nothing is started: the call is recorded (the class name with SEE_MASK_CLASSNAME, the class key
// with SEE_MASK_CLASSKEY) and answers the next scripted value of win::shell::script_shell_execute,
// or 42, into hInstApp; an ID list (SEE_MASK_IDLIST) is kept as its parsing name. An answer of 32
// or below gives FALSE with the last error: SE_ERR_NOASSOC as ERROR_NO_ASSOCIATION (1155), any
// other as itself (2, 3 and 5 are the Win32 codes of the same meaning). hProcess stays null, but
// with SEE_MASK_NOCLOSEPROCESS a success hands the caller the handle of a process that has ended. A null record or one whose cbSize is not 112 gives FALSE with
// ERROR_INVALID_PARAMETER and is not recorded.
// Under the launch policy (win::shell::set_execute_policy) a scripted answer still comes first;
// otherwise the file (or the ID list's parsing name; a relative name below lpDirectory) is started
// and the call recorded with its answer: a program of the project (a file the host may run,
// through the drive table) with lpParameters, a document by its extension's association for the
// verb ("%1" or "%L" replaced by the quoted path). A missing file answers 2 (FALSE, last error 2),
// a document without association 31 (ERROR_NO_ASSOCIATION); a start 42, with
// SEE_MASK_NOCLOSEPROCESS the started process's handle in hProcess.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo);

namespace win::shell {

enum class execute_policy { record, launch };
// Chooses how ShellExecuteExW answers for the whole process.
void set_execute_policy(execute_policy chosen);

struct shell_execute_ex_call {
  HWND owner;
  ULONG mask;
  std::wstring verb;  // empty for a null verb
  std::wstring file;
  std::wstring parameters;
  std::wstring directory;
  int show;
  std::wstring class_name;
  HKEY class_key;
  INT_PTR answer;
  std::wstring id_list;  // the parsing name of lpIDList with SEE_MASK_IDLIST
  // With a class key: the program its verb (lpVerb, else its default verb) runs, read at the call.
  std::wstring application;
};

// Every ShellExecuteExW call since the last reset_shell_executes, oldest first.
std::vector<shell_execute_ex_call> recorded_shell_execute_exs();

}  // namespace win::shell
