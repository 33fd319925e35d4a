// Scripted message boxes and the service mark.
#include "platform/com/shell_message_box.h"

#include "platform/kernel/process.h"
#include "platform/services/client.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstdarg>
#include <deque>
#include <mutex>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/kernel/string_resources.h"
#include "platform/kernel/process.h"
#include "platform/services/client.h"

namespace {

std::mutex g_lock;
std::deque<int> g_script;
std::atomic<win::message_box_presenter> g_presenter{nullptr};
std::vector<win::message_box_call> g_record;
std::atomic<bool> g_service{false};

bool is_resource_number(LPCWSTR text) { return reinterpret_cast<ULONG_PTR>(text) <= 0xFFFF; }

// A resource number reads the module's string table (null: the program's); a number without a
// string is an empty text.
std::wstring text_of(LPCWSTR text, HINSTANCE module = nullptr) {
  if (!is_resource_number(text)) return std::wstring(text);
  const wchar_t* found = nullptr;
  const int length = LoadStringW(module, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(text)),
                                 reinterpret_cast<LPWSTR>(&found), 0);
  return length > 0 && found ? std::wstring(found, static_cast<std::size_t>(length)) : std::wstring();
}

std::wstring format(const std::wstring& pattern, va_list args) {
  std::wstring out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != L'%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    wchar_t kind = pattern[i + 1];
    if (kind == L's') {
      const wchar_t* s = va_arg(args, const wchar_t*);
      out += s ? s : L"(null)";
    } else if (kind == L'd') {
      out += std::to_wstring(va_arg(args, int));
    } else if (kind == L'u') {
      out += std::to_wstring(va_arg(args, unsigned int));
    } else if (kind == L'%') {
      out += L'%';
    } else {
      out += L'%';
      continue;
    }
    ++i;
  }
  return out;
}

int first_button(UINT style) {
  switch (style & MB_TYPEMASK) {
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    case MB_CANCELTRYCONTINUE: return IDCANCEL;
    default: return IDOK;
  }
}

// The buttons of each set, left to right.
std::vector<int> buttons_of(UINT style) {
  switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE: return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default: return {IDOK};
  }
}

// Under the test driver's strict policy an unscripted box is answered at once with Cancel, or
// with its default button where it has no Cancel.
int strict_answer(UINT style) {
  const std::vector<int> buttons = buttons_of(style);
  for (int button : buttons)
    if (button == IDCANCEL) return IDCANCEL;
  const std::size_t default_index = (style & MB_DEFMASK) >> 8;
  return default_index < buttons.size() ? buttons[default_index] : buttons.front();
}

std::string one_line(const std::wstring& text) { return win::one_line_utf8(text); }

// Another process's test reads the boxes of this one from the file QUILLMERE_DIALOG_RECORD names:
// one line per box, "<style in hex>\t<answer>\t<caption>\t<text>", appended in one write so that
// the processes sharing the file never mix their lines.
void append_to_record_file(const win::message_box_call& call) {
  const char* file = std::getenv("QUILLMERE_DIALOG_RECORD");
  if (!file || !*file) return;
  char style[16];
  std::snprintf(style, sizeof style, "%08X", call.style);
  const std::string line = std::string(style) + "\t" + std::to_string(call.answer) + "\t" + one_line(call.caption) +
                           "\t" + one_line(call.text) + "\n";
  const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

bool strict_policy() {
  const char* policy = std::getenv("QUILLMERE_UI_POLICY");
  return policy && std::string(policy) == "test";
}

}  // namespace

int ShellMessageBoxW(HINSTANCE hAppInst, HWND hWnd, LPCWSTR lpcText, LPCWSTR lpcTitle, UINT fuStyle, ...) {
  va_list args;
  va_start(args, fuStyle);
  std::wstring text = format(text_of(lpcText, hAppInst), args);
  va_end(args);
  std::unique_lock lock(g_lock);
  int answer = first_button(fuStyle);
  const bool unscripted = g_script.empty();
  if (const auto presenter = g_presenter.load(); unscripted && presenter && !strict_policy()) {
    // A person answers; the lock is not held while the box waits.
    lock.unlock();
    const std::wstring title = lpcTitle ? text_of(lpcTitle, hAppInst) : std::wstring();
    answer = presenter(hWnd, text, title, fuStyle);
    lock.lock();
    g_record.push_back({hWnd, std::move(text), title, fuStyle, answer, false});
    append_to_record_file(g_record.back());
    return answer;
  }
  if (!unscripted) {
    answer = g_script.front();
    g_script.pop_front();
  } else if (strict_policy()) {
    answer = strict_answer(fuStyle);
  }
  g_record.push_back({hWnd, std::move(text), lpcTitle ? text_of(lpcTitle, hAppInst) : std::wstring(), fuStyle, answer, unscripted});
  append_to_record_file(g_record.back());
  return answer;
}

HRESULT IsServiceProcess() {
  if (g_service.load()) return S_OK;
  // Without a manager serving, nothing runs as a service; none is started just to ask.
  SC_HANDLE scm = win::services::open_manager(SC_MANAGER_ENUMERATE_SERVICE, false);
  if (!scm) return GetLastError() == RPC_S_SERVER_UNAVAILABLE ? S_FALSE : HRESULT_FROM_WIN32(GetLastError());
  // Answers come in a buffer of 5600 bytes, one after the other through the resume handle; one
  // answer of more than 100 entries is more than the buffer can hold and is refused as E_FAIL.
  alignas(ENUM_SERVICE_STATUS_PROCESSW) BYTE buffer[5600];
  DWORD resume = 0;
  HRESULT result = S_FALSE;
  for (;;) {
    DWORD needed = 0, returned = 0;
    const BOOL done = EnumServicesStatusExW(scm, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, buffer,
                                            sizeof(buffer), &needed, &returned, &resume, nullptr);
    const DWORD error = done ? ERROR_SUCCESS : GetLastError();
    if (!done && error != ERROR_MORE_DATA) {
      result = HRESULT_FROM_WIN32(error);
      break;
    }
    if (returned > 100) {
      result = E_FAIL;
      break;
    }
    const auto* services = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer);
    for (DWORD i = 0; i < returned && result != S_OK; ++i)
      if (services[i].ServiceStatusProcess.dwProcessId == GetCurrentProcessId()) result = S_OK;
    if (result == S_OK || done) break;
    // An answer that brought nothing although more is said to follow would never end.
    if (returned == 0) {
      result = E_FAIL;
      break;
    }
  }
  CloseServiceHandle(scm);
  return result;
}

int ShowShellMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
  if (IsServiceProcess() == S_OK) return IDOK;
  std::wstring body = text ? text_of(text) : std::wstring();
  std::wstring title = caption ? text_of(caption) : std::wstring();
  return ShellMessageBoxW(nullptr, owner, L"%s", title.c_str(), style, body.c_str());
}

int ShowShellMessageBoxCaption(HWND owner, LPCWSTR caption, LPCWSTR text, UINT style) {
  return ShowShellMessageBox(owner, text, caption, style);
}

namespace win {

bool message_box_script_pending() {
  std::lock_guard lock(g_lock);
  return !g_script.empty();
}

void record_message_box(message_box_call call) {
  std::lock_guard lock(g_lock);
  g_record.push_back(std::move(call));
  append_to_record_file(g_record.back());
}

void script_message_boxes(std::vector<int> answers) {
  std::lock_guard lock(g_lock);
  g_script.assign(answers.begin(), answers.end());
}

std::vector<message_box_call> recorded_message_boxes() {
  std::lock_guard lock(g_lock);
  return g_record;
}

void reset_message_boxes() {
  std::lock_guard lock(g_lock);
  g_script.clear();
  g_record.clear();
}

void mark_service_process(bool service) { g_service = service; }

void set_message_box_presenter(message_box_presenter presenter) { g_presenter = presenter; }

}  // namespace win
