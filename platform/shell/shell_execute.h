// ShellExecuteW: recorded, never run, and answered from a script; values above 32 mean success.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/shell_link.h"
#include "platform/core/types.h"

constexpr int SW_SHOW = 5;

using INT_PTR = std::intptr_t;

// Error answers (32 and below) a script may give.
constexpr INT_PTR SE_ERR_FNF = 2;
constexpr INT_PTR SE_ERR_PNF = 3;
constexpr INT_PTR SE_ERR_ACCESSDENIED = 5;
constexpr INT_PTR SE_ERR_NOASSOC = 31;

// Under the record policy nothing is started: the call is recorded and answers the next scripted
// value, or 42 once the script has run out. Under the launch policy (set_execute_policy in
// shell_execute_ex.h) an empty script lets the file start as ShellExecuteExW starts it, and the
// call is recorded with that answer. A null file is refused with SE_ERR_FNF and recorded all the
// same.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        INT nShowCmd);

namespace win::shell {

struct shell_execute_call {
  HWND owner;
  std::wstring verb;       // empty for a null verb
  std::wstring file;
  std::wstring parameters;
  std::wstring directory;
  int show;
  INT_PTR answer;
};

// The answers of the next calls, in order (replacing any left).
void script_shell_execute(std::vector<INT_PTR> answers);
// Every call since the last reset, oldest first.
std::vector<shell_execute_call> recorded_shell_executes();
// Forgets the record and the script.
void reset_shell_executes();

}  // namespace win::shell
