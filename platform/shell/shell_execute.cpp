// ShellExecuteW as a recorder with scripted answers.
#include "platform/shell/shell_execute.h"

#include <deque>
#include <mutex>

namespace {

struct shell_execute_record {
  std::mutex lock;
  std::deque<INT_PTR> script;
  std::vector<win::shell::shell_execute_call> calls;
};

shell_execute_record& record() {
  static shell_execute_record the;
  return the;
}

std::wstring text_or_empty(LPCWSTR text) { return text ? std::wstring(text) : std::wstring(); }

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

void reset_shell_executes() {
  auto& the = record();
  std::lock_guard<std::mutex> guard(the.lock);
  the.script.clear();
  the.calls.clear();
}

}  // namespace win::shell
