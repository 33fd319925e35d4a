// Window classes for the window-system tests: a procedure that logs what it gets and answers
// what a test asks of it.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <optional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/render/render.h"
#include "platform/windows.h"

namespace ui_test {

// Top-level windows are seen by every process of a session, and the window tests run in parallel:
// each test process keeps a session of its own (its own object folder) unless it was given one.
// The test launcher (cmake/test_launcher.sh) gives one folder to each program it starts; a
// folder named otherwise may be shared.
inline const bool private_session = [] {
  if (const char* given = std::getenv("QUILLMERE_KERNEL_OBJECTS")) {
    const char* launched = std::getenv("QUILLMERE_TEST_OBJECTS");
    return launched && std::string(given) == launched;
  }
  static std::string folder = (std::filesystem::temp_directory_path() / "qm-ui-test-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return false;
  ::setenv("QUILLMERE_KERNEL_OBJECTS", folder.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  return true;
}();

struct logged {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// One log for the process; tests clear it as they start.
inline std::mutex& log_lock() {
  static std::mutex lock;
  return lock;
}
inline std::vector<logged>& log() {
  static std::vector<logged> all;
  return all;
}
inline void clear_log() {
  std::lock_guard guard(log_lock());
  log().clear();
}
// The logged messages of the given kinds, in order.
inline std::vector<logged> messages(std::initializer_list<UINT> kinds) {
  std::lock_guard guard(log_lock());
  std::vector<logged> out;
  for (const auto& entry : log())
    for (UINT kind : kinds)
      if (entry.message == kind) out.push_back(entry);
  return out;
}

// Answers of the logging procedure by message, for one window or all (null).
using answer = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;
inline std::vector<answer>& answers() {
  static std::vector<answer> all;
  return all;
}

inline LRESULT logging_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard guard(log_lock());
    log().push_back(logged{hwnd, message, wParam, lParam});
  }
  std::vector<answer> current;
  {
    std::lock_guard guard(log_lock());
    current = answers();
  }
  for (auto& a : current)
    if (auto result = a(hwnd, message, wParam, lParam)) return *result;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

inline const wchar_t* logging_class() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = logging_proc;
    wc.lpszClassName = L"QuillmereTestLogging";
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.style = CS_GLOBALCLASS;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  return L"QuillmereTestLogging";
}

inline HWND top(const wchar_t* text = L"top", DWORD style = WS_OVERLAPPEDWINDOW, HWND owner = nullptr) {
  return CreateWindowExW(0, logging_class(), text, style, 100, 100, 400, 300, owner, nullptr, nullptr, nullptr);
}

inline HWND child(HWND parent, int id, int x = 10, int y = 10, int cx = 50, int cy = 20, DWORD style = WS_VISIBLE) {
  return CreateWindowExW(0, logging_class(), L"child", WS_CHILD | style, x, y, cx, cy, parent,
                         reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), nullptr, nullptr);
}

// Runs what waits for this thread (sent and posted messages, paint and due timers) until nothing does.
inline void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The same for a window with a dialog's keyboard handling.
inline void pump_into(HWND dialog) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (IsDialogMessageW(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

struct blocked_send {
  LRESULT result;
  DWORD error;
  std::chrono::steady_clock::duration waited;
};

// Sends a message to a window whose thread waits in WaitForSingleObject (so takes no sends),
// with the tick clock held still, then lets the thread go; what the send gave and how long it
// took in real time.
inline blocked_send send_to_blocked_thread(UINT message) {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND blocked = nullptr;
  std::promise<void> made;
  std::thread waiter([&] {
    blocked = top(L"blocked", WS_POPUP);
    made.set_value();
    WaitForSingleObject(release, INFINITE);
    pump();
    DestroyWindow(blocked);
  });
  made.get_future().wait();
  blocked_send outcome{};
  {
    win::manual_tick_clock clock(0);
    const auto start = std::chrono::steady_clock::now();
    SetLastError(0);
    outcome.result = SendMessageW(blocked, message, 0, 0);
    outcome.error = GetLastError();
    outcome.waited = std::chrono::steady_clock::now() - start;
  }
  SetEvent(release);
  waiter.join();
  CloseHandle(release);
  return outcome;
}

// The pixel (0x00RRGGBB) at a client point of a window in the rendering of its top-level window;
// 0xFF000000 when it cannot be rendered or lies outside.
inline std::uint32_t rendered(HWND top, HWND window, int x, int y) {
  win::ui::rendering picture;
  if (!win::ui::render_window_pixels(top, picture)) return 0xFF000000u;
  RECT frame{};
  GetWindowRect(top, &frame);
  POINT at{x, y};
  ClientToScreen(window, &at);
  const long column = at.x - frame.left, row = at.y - frame.top;
  if (column < 0 || row < 0 || column >= picture.width || row >= picture.height) return 0xFF000000u;
  return picture.pixels[static_cast<std::size_t>(row * picture.width + column)] & 0x00FFFFFF;
}

}  // namespace ui_test
