// A second request for a dialog shown once in the session, run on a thread of its own, and the
// test's way to know that it waits for the open dialog before the test closes that one.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/atl/atlwin.h"
#include "platform/ui/core/window.h"
#include "platform/windows.h"
#include "testing/ui/driver.h"

namespace ui_framework_test {

// The request's thread makes a window of its own before it asks for the dialog. Posts to it are
// taken only by the request's waiting loop, not by its look-up, so a post that reached it means the
// request waits. A request that a loaded machine starts late could otherwise find the dialog
// closing and open one of its own, which nobody closes.
class second_request {
 public:
  explicit second_request(std::function<INT_PTR()> request)
      : thread_([this, request = std::move(request)] {
          RECT none{0, 0, 1, 1};
          note_.Create(nullptr, none, L"note");
          note_window_ = note_.m_hWnd;
          result_ = request();
          ended_ = true;
          note_.DestroyWindow();
        }) {}
  // A test that stopped early ends the request as a quit ends it: its wait, or the loop of a dialog
  // it opened itself.
  ~second_request() {
    if (!thread_.joinable()) return;
    if (!ended_ && qm_testing::ui::wait_until([&] { return note_window_.load() != nullptr; }, std::chrono::seconds(30)))
      ::PostThreadMessageW(::GetWindowThreadProcessId(note_window_.load(), nullptr), WM_QUIT, 0, 0);
    thread_.join();
  }
  second_request(const second_request&) = delete;
  second_request& operator=(const second_request&) = delete;

  // True once the request found the open dialog (it flashed) and waits for it; the limit is only
  // an upper bound.
  bool await_waiting(HWND open, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    namespace driver = qm_testing::ui;
    const bool flashed = driver::wait_until(
        [&] {
          for (const auto& flash : win::ui::recorded_flashes())
            if (flash.hwnd == open) return true;
          return false;
        },
        limit);
    if (!flashed || !driver::wait_until([&] { return note_window_.load() != nullptr; }, limit)) return false;
    ::PostMessageW(note_window_.load(), note::k_note, 0, 0);
    return driver::wait_until([&] { return note_.noted.load(); }, limit);
  }
  bool ended() const { return ended_.load(); }
  // After ended(): the request's answer.
  INT_PTR result() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  class note : public ATL::CWindowImpl<note, ATL::CWindow, ATL::CWinTraits<WS_POPUP, 0>> {
   public:
    static constexpr UINT k_note = WM_APP + 9;
    BEGIN_MSG_MAP(note)
      MESSAGE_HANDLER(k_note, OnNote)
    END_MSG_MAP()
    LRESULT OnNote(UINT, WPARAM, LPARAM, BOOL&) {
      noted = true;
      return 0;
    }
    void OnFinalMessage(HWND) override {}
    std::atomic<bool> noted{false};
  };

  note note_;
  std::atomic<HWND> note_window_{nullptr};
  std::atomic<bool> ended_{false};
  INT_PTR result_ = 0;
  std::thread thread_;
};

}  // namespace ui_framework_test
