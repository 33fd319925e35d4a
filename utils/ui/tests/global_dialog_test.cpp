// Single-instance dialogs across processes: this process requests dialogs that global_dialog_peer
// shows (or shows them itself), and the peer ends, stops, resumes or dies while it waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/namespace_name.h"
#include "testing/process/child_process.h"
#include "utils/ui/global_dialog.h"
#include "utils/ui/tests/ui_framework_test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace ui_framework_test;
using Common::UI::FindGlobalDialogWindow;

HWND parse_handle(const std::string& text) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoul(text, nullptr, 16)));
}

// A global_dialog_peer process with its dialog shown under the key.
struct peer {
  std::unique_ptr<qm_testing::child_process> process;
  HWND dialog = nullptr;
  int id = 0;

  explicit peer(const std::string& key) {
    process = std::make_unique<qm_testing::child_process>(std::vector<std::string>{QM_GLOBAL_DIALOG_PEER, key});
    // A bound for a loaded machine under a sanitizer; the answer ends the wait at once.
    const auto line = process->read_line_within(30s);
    if (!line) {
      ADD_FAILURE() << "global_dialog_peer did not show its dialog";
      return;
    }
    std::istringstream words(*line);
    std::string ready, handle;
    words >> ready >> handle >> id;
    EXPECT_EQ(ready, "ready") << *line;
    dialog = parse_handle(handle);
  }
  std::string ask(const std::string& command) {
    process->write_line(command);
    return process->read_line_within(30s).value_or("(no answer)");
  }
  // Ends the dialog; the peer's last word.
  std::string end(long value) {
    process->write_line("end " + std::to_string(value));
    std::string line;
    while (line.rfind("ended", 0) != 0) {
      auto next = process->read_line_within(30s);
      if (!next) return "(no answer)";
      line = *next;
    }
    return line;
  }
  HWND decoy(const std::string& kind, const std::string& key, int decoy_id) {
    const std::string answer = ask("decoy " + kind + " " + key + " " + std::to_string(decoy_id));
    EXPECT_EQ(answer.rfind("decoy 0x", 0), 0u) << answer;
    return answer.size() > 6 ? parse_handle(answer.substr(6)) : nullptr;
  }
};

// A single-instance dialog of this process on the test module's dialog.
class LocalGlobalDialog : public Common::UI::CGlobalDialog<LocalGlobalDialog, Common::UI::CUIDialog<LocalGlobalDialog>> {
 public:
  enum { IDD = IDD_FRAMEWORK };
  using Base = Common::UI::CGlobalDialog<LocalGlobalDialog, Common::UI::CUIDialog<LocalGlobalDialog>>;
  explicit LocalGlobalDialog(const std::string& key) : Base(std::wstring(key.begin(), key.end())) {}
};

// A window of this thread that runs work posted to it: posts are taken by the requester's own
// loop, never while it is inside a send, so the work runs once the requester waits on the mutex.
class PostedWork : public ATL::CWindowImpl<PostedWork, ATL::CWindow, ATL::CWinTraits<WS_POPUP, 0>> {
 public:
  static constexpr UINT k_work = WM_APP + 7;
  BEGIN_MSG_MAP(PostedWork)
    MESSAGE_HANDLER(k_work, OnWork)
  END_MSG_MAP()
  LRESULT OnWork(UINT, WPARAM, LPARAM, BOOL&) {
    if (work) work();
    done = true;
    return 0;
  }
  void OnFinalMessage(HWND) override {}

  std::function<void()> work;
  std::atomic<bool> done{false};
};

class GlobalDialogTest : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    owner_ = ::CreateWindowExW(0, L"Static", L"owner", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    RECT none{0, 0, 1, 1};
    probe_.Create(nullptr, none, L"probe");
  }
  void TearDown() override {
    if (checker_.joinable()) checker_.join();
    probe_.DestroyWindow();
    ::DestroyWindow(owner_);
    FrameworkTest::TearDown();
  }
  // Runs `steps` on another thread while this thread makes its request.
  void meanwhile(std::function<void()> steps) { checker_ = std::thread(std::move(steps)); }
  // From the other thread: waits until the peer has had the bring-to-front message, then runs
  // `work` inside the requester's waiting loop.
  void in_waiting_loop(peer& other, std::function<void()> work) {
    EXPECT_TRUE(qm_testing::ui::wait_until([&] { return other.ask("received").rfind("received 1 ", 0) == 0; }, 10s));
    probe_.work = std::move(work);
    probe_.done = false;
    ::PostMessageW(probe_.m_hWnd, PostedWork::k_work, 0, 0);
    EXPECT_TRUE(qm_testing::ui::wait_until([&] { return probe_.done.load(); }, 10s));
  }
  std::vector<win::message_box_call> boxes() { return win::recorded_message_boxes(); }

  HWND owner_ = nullptr;
  PostedWork probe_;
  std::thread checker_;
};

TEST_F(GlobalDialogTest, second_request_answers_the_open_dialogs_result_with_its_owner_disabled_meanwhile) {
  for (const long value : {long{IDOK}, long{IDCANCEL}, 42L}) {
    SCOPED_TRACE(value);
    peer other("Quillmere_Second");
    ASSERT_TRUE(other.dialog);
    BOOL enabled_while_waiting = TRUE;
    std::string received;
    meanwhile([&] {
      in_waiting_loop(other, [&] { enabled_while_waiting = ::IsWindowEnabled(owner_); });
      received = other.ask("received");
      EXPECT_EQ(other.ask("end " + std::to_string(value)), "ending");
    });
    LocalGlobalDialog dialog("Quillmere_Second");
    EXPECT_EQ(dialog.DoModal(owner_), value);
    checker_.join();
    EXPECT_FALSE(enabled_while_waiting);
    EXPECT_TRUE(::IsWindowEnabled(owner_));
    // One bring-to-front with wParam 1, and the caption flashed six times at 100 ms.
    EXPECT_EQ(received, "received 1 1 flashes 1 " + std::to_string(FLASHW_CAPTION) + " 6 100 1");
    EXPECT_EQ(other.process->read_line_within(30s).value_or(""), "ended " + std::to_string(value));
    EXPECT_TRUE(boxes().empty());
  }
}

TEST_F(GlobalDialogTest, keys_match_exactly_and_only_on_top_level_windows) {
  peer other("Quillmere_Keys");
  ASSERT_TRUE(other.dialog);
  EXPECT_EQ(FindGlobalDialogWindow(L"Quillmere_Keys"), other.dialog);
  // Another marker text on a top-level window with the property, and the right one on a child.
  const HWND longer = other.decoy("top", "Quillmere_KeysX", other.id);
  const HWND shorter = other.decoy("top", "Quillmere_Key", other.id);
  other.decoy("child", "Quillmere_Child", other.id);
  ASSERT_TRUE(longer && shorter);
  EXPECT_EQ(FindGlobalDialogWindow(L"Quillmere_Keys"), other.dialog);
  EXPECT_EQ(FindGlobalDialogWindow(L"Quillmere_KeysX"), longer);
  EXPECT_EQ(FindGlobalDialogWindow(L"Quillmere_Child"), nullptr);
  EXPECT_EQ(FindGlobalDialogWindow(L"quillmere_keys"), nullptr);

  // A key differing only in case opens a dialog of its own.
  HWND marker = nullptr;
  LONG style = 0;
  int control_id = -1;
  RECT place{};
  std::wstring marker_text;
  INT_PTR id_prop = 0;
  win::ui::add_dialog_idle_handler([&](HWND dialog) {
    marker = static_cast<HWND>(::GetPropW(dialog, L"prop_global_dialog_prop"));
    id_prop = reinterpret_cast<INT_PTR>(::GetPropW(dialog, L"prop_global_dialog_key"));
    style = ::GetWindowLongW(marker, GWL_STYLE);
    control_id = ::GetDlgCtrlID(marker);
    ::GetWindowRect(marker, &place);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
    marker_text = qm_testing::ui::text(marker);
    ::EndDialog(dialog, 5);
    return true;
  });
  LocalGlobalDialog other_case("quillmere_keys");
  EXPECT_EQ(other_case.DoModal(owner_), 5);
  EXPECT_EQ(other.ask("received"), "received 0 0 flashes 0");
  EXPECT_EQ(style, WS_CHILD);
  EXPECT_EQ(control_id, 0);
  EXPECT_EQ(place.left, 0);
  EXPECT_EQ(place.top, 0);
  EXPECT_EQ(place.right, 1);
  EXPECT_EQ(place.bottom, 1);
  EXPECT_EQ(marker_text, L"quillmere_keys");
  EXPECT_EQ(static_cast<int>(id_prop), other_case.GetDialogId());
  EXPECT_FALSE(::IsWindow(marker));

  // Once the peer's dialog has ended, a new request opens a new dialog under a new id.
  EXPECT_EQ(other.end(IDOK), "ended 1");
  EXPECT_EQ(FindGlobalDialogWindow(L"Quillmere_Keys"), nullptr);
  win::ui::add_dialog_idle_handler([&](HWND dialog) {
    ::EndDialog(dialog, 9);
    return true;
  });
  LocalGlobalDialog again("Quillmere_Keys");
  EXPECT_EQ(again.DoModal(owner_), 9);
  EXPECT_NE(again.GetDialogId(), other.id);
  EXPECT_TRUE(boxes().empty());
}

// A dialog whose thread is busy is found at once: its marker's text is read without its thread,
// and a marker whose process has died goes with the process.
TEST_F(GlobalDialogTest, a_peer_whose_thread_is_busy_is_found_without_its_thread) {
  {
    peer other("Quillmere_Busy");
    ASSERT_TRUE(other.dialog);
    ASSERT_EQ(other.ask("stop"), "stopped");
    EXPECT_EQ(FindGlobalDialogWindow(L"Quillmere_Busy"), other.dialog);
    EXPECT_EQ(FindGlobalDialogWindow(L"Quillmere_Bus"), nullptr);
    EXPECT_EQ(other.ask("resume"), "resumed");
    EXPECT_EQ(other.end(IDOK), "ended 1");
  }
  {
    peer other("Quillmere_BusyDying");
    ASSERT_TRUE(other.dialog);
    ASSERT_EQ(other.ask("stop"), "stopped");
    EXPECT_EQ(FindGlobalDialogWindow(L"Quillmere_BusyDying"), other.dialog);
    other.process->kill_hard();
    EXPECT_TRUE(qm_testing::ui::wait_until([&] { return FindGlobalDialogWindow(L"Quillmere_BusyDying") == nullptr; }, 20s))
        << "a dead owner's dialog is gone";
  }
}

// A marked window of this process on a thread that takes no messages until it is let go.
class HeldMarkedWindow {
 public:
  explicit HeldMarkedWindow(const std::wstring& key) {
    thread_ = std::thread([this, key] {
      HWND window = ::CreateWindowExW(0, L"Static", L"held", WS_POPUP, 0, 0, 20, 20, nullptr, nullptr, nullptr, nullptr);
      HWND marker = ::CreateWindowExW(0, L"Static", key.c_str(), WS_CHILD, 0, 0, 1, 1, window, nullptr, nullptr, nullptr);
      ::SetPropW(window, Common::UI::k_global_dialog_marker_prop, marker);
      ::SetPropW(window, Common::UI::k_global_dialog_id_prop, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(0x51F1)));
      window_ = window;
      ::WaitForSingleObject(release_, INFINITE);
      ::DestroyWindow(window);
    });
    EXPECT_TRUE(qm_testing::ui::wait_until([&] { return window_.load() != nullptr; }, 10s));
  }
  ~HeldMarkedWindow() {
    release();
    thread_.join();
    ::CloseHandle(release_);
  }
  void release() { ::SetEvent(release_); }
  HWND window() const { return window_; }

 private:
  HANDLE release_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<HWND> window_{nullptr};
  std::thread thread_;
};

// A marked dialog of another key whose thread is held, in another process or on another thread of
// this one, holds up no other dialog: the About opens at once beside it.
TEST_F(GlobalDialogTest, a_held_dialog_of_another_key_holds_up_no_other_dialog) {
  for (const bool other_process : {true, false}) {
    SCOPED_TRACE(other_process ? "another process" : "another thread");
    std::unique_ptr<peer> other;
    std::unique_ptr<HeldMarkedWindow> held;
    if (other_process) {
      other = std::make_unique<peer>("Quillmere_HeldOther");
      ASSERT_TRUE(other->dialog);
      ASSERT_EQ(other->ask("stop"), "stopped");
    } else {
      held = std::make_unique<HeldMarkedWindow>(L"Quillmere_HeldOther");
      ASSERT_TRUE(held->window());
    }
    std::atomic<bool> opened{false};
    bool opened_while_held = false;
    meanwhile([&] {
      // Only a look-up that hangs keeps the dialog from opening; letting the held one go then ends
      // the hang, so the test fails instead of hanging with it.
      opened_while_held = qm_testing::ui::wait_until([&] { return opened.load(); }, 20s);
      if (other) other->process->write_line("resume");
      if (held) held->release();
    });
    win::ui::add_dialog_idle_handler([&](HWND dialog) {
      opened = true;
      ::EndDialog(dialog, 4);
      return true;
    });
    LocalGlobalDialog about("Quillmere_AboutDlg");
    EXPECT_EQ(about.DoModal(nullptr), 4);
    checker_.join();
    EXPECT_TRUE(opened_while_held) << "the About opened while the other dialog was held";
    EXPECT_TRUE(boxes().empty());
    if (other) {
      EXPECT_EQ(other->process->read_line_within(30s).value_or(""), "resumed");
      EXPECT_EQ(other->end(IDOK), "ended 1");
    }
  }
}

// A dialog of the same key whose thread does not take the request to come forward is waited for
// within the bound, past the send cap of the layer; a thread held longer than that is reported in
// a box and the request answers -1, opening no second copy.
TEST_F(GlobalDialogTest, a_held_dialog_of_the_same_key_is_waited_for_within_its_bound) {
  const DWORD previous = win::ui::set_send_timeout(200);
  const std::size_t logged = win::ui::send_timeout_log().size();
  {
    peer other("Quillmere_Stopped");
    ASSERT_TRUE(other.dialog);
    EXPECT_EQ(other.ask("stop-at-bring"), "armed");
    std::string stopped, resumed;
    meanwhile([&] {
      stopped = other.process->read_line_within(30s).value_or("");
      // Held for longer than the layer's send cap, well within the request's bound.
      std::this_thread::sleep_for(1s);
      other.process->write_line("resume");
      resumed = other.process->read_line_within(30s).value_or("");
      // The dialog ends only once the request waits for it: posted work runs only in its loop.
      probe_.done = false;
      ::PostMessageW(probe_.m_hWnd, PostedWork::k_work, 0, 0);
      EXPECT_TRUE(qm_testing::ui::wait_until([&] { return probe_.done.load(); }, 30s));
      EXPECT_EQ(other.ask("end 11"), "ending");
    });
    LocalGlobalDialog dialog("Quillmere_Stopped");
    EXPECT_EQ(dialog.DoModal(owner_), 11);
    checker_.join();
    EXPECT_EQ(stopped, "stopped");
    EXPECT_EQ(resumed, "resumed");
    EXPECT_TRUE(::IsWindowEnabled(owner_));
    EXPECT_TRUE(boxes().empty());
  }
  {
    peer other("Quillmere_HeldSame");
    ASSERT_TRUE(other.dialog);
    ASSERT_EQ(other.ask("stop"), "stopped");
    std::atomic<bool> answered{false};
    meanwhile([&] {
      // A request that would wait for ever is let go on, so the test fails instead of hanging.
      if (qm_testing::ui::wait_until([&] { return answered.load(); },
                                     std::chrono::milliseconds(Common::UI::k_global_dialog_answer_ms) + 30s))
        return;
      other.process->write_line("resume");
      other.process->write_line("end 7");
    });
    bool opened = false;
    win::ui::add_dialog_idle_handler([&](HWND dialog) {
      opened = true;
      ::EndDialog(dialog, 5);
      return true;
    });
    win::script_message_boxes({IDOK});
    const auto start = std::chrono::steady_clock::now();
    LocalGlobalDialog dialog("Quillmere_HeldSame");
    const INT_PTR result = dialog.DoModal(owner_);
    const auto waited = std::chrono::steady_clock::now() - start;
    answered = true;
    checker_.join();
    win::ui::clear_dialog_idle_handlers();
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(opened) << "no second copy";
    EXPECT_GE(waited, std::chrono::milliseconds(Common::UI::k_global_dialog_answer_ms)) << "waited for within the bound";
    EXPECT_TRUE(::IsWindowEnabled(owner_));
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find(L"timeout period expired"), std::wstring::npos)
        << std::string(shown[0].text.begin(), shown[0].text.end());
    EXPECT_EQ(shown[0].caption, GetNamespaceDisplayName());
    win::reset_message_boxes();
    EXPECT_EQ(other.ask("resume"), "resumed");
    EXPECT_EQ(FindGlobalDialogWindow(L"Quillmere_HeldSame"), other.dialog) << "still the open one";
    EXPECT_EQ(other.end(IDOK), "ended 1");
  }
  EXPECT_EQ(win::ui::send_timeout_log().size(), logged) << "the bring is bound by its own wait, not the cap";
  win::ui::set_send_timeout(previous);
}

// A dialog that closes just as a second request finds it: the request neither shows an internal
// failure nor answers -1, it opens the dialog itself.
TEST_F(GlobalDialogTest, a_dialog_closing_as_it_is_found_leaves_the_request_to_open_its_own) {
  peer other("Quillmere_Holder");
  ASSERT_TRUE(other.dialog);
  // A marked window that loses its marks as it is asked to come forward, as a closing dialog does.
  other.decoy("closing", "Quillmere_Closing", 0x51F0);
  win::script_message_boxes({IDOK});
  bool opened = false;
  win::ui::add_dialog_idle_handler([&](HWND dialog) {
    opened = true;
    ::EndDialog(dialog, 5);
    return true;
  });
  LocalGlobalDialog dialog("Quillmere_Closing");
  EXPECT_EQ(dialog.DoModal(owner_), 5);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(::IsWindowEnabled(owner_));
  EXPECT_TRUE(boxes().empty());
  win::reset_message_boxes();
  EXPECT_EQ(other.end(IDOK), "ended 1");
}

TEST(GlobalDialogNames, ids_are_written_as_unsigned_lower_case_hexadecimal) {
  const struct {
    int id;
    const wchar_t* digits;
  } table[] = {
      {0, L"0"}, {255, L"ff"}, {0x7FFFFFFF, L"7fffffff"}, {static_cast<int>(0xFFFFFFFFu), L"ffffffff"}, {-2, L"fffffffe"},
  };
  for (const auto& row : table) {
    EXPECT_EQ(Common::UI::MakeGlobalDialogObjectName(row.id, L"Local\\mutex_global_dialog"),
              std::wstring(L"Local\\mutex_global_dialog") + row.digits);
    EXPECT_EQ(Common::UI::MakeGlobalDialogObjectName(row.id, L"Local\\shared_mem_global_dialog"),
              std::wstring(L"Local\\shared_mem_global_dialog") + row.digits);
  }
}

TEST_F(GlobalDialogTest, a_request_without_owner_disables_no_window) {
  peer other("Quillmere_AboutDlg");
  ASSERT_TRUE(other.dialog);
  BOOL owner_enabled = FALSE, probe_enabled = FALSE;
  meanwhile([&] {
    in_waiting_loop(other, [&] {
      owner_enabled = ::IsWindowEnabled(owner_);
      probe_enabled = ::IsWindowEnabled(probe_.m_hWnd);
    });
    other.process->write_line("end 1");
  });
  LocalGlobalDialog about("Quillmere_AboutDlg");
  EXPECT_EQ(about.DoModal(nullptr), 1);
  checker_.join();
  EXPECT_TRUE(owner_enabled);
  EXPECT_TRUE(probe_enabled);
}

TEST_F(GlobalDialogTest, a_quit_during_the_wait_answers_minus_one_and_is_left_for_the_caller) {
  peer other("Quillmere_Quit");
  ASSERT_TRUE(other.dialog);
  const DWORD thread = ::GetCurrentThreadId();
  meanwhile([&] {
    EXPECT_TRUE(qm_testing::ui::wait_until([&] { return other.ask("received").rfind("received 1 ", 0) == 0; }, 10s));
    ::PostThreadMessageW(thread, WM_QUIT, 7, 0);
  });
  LocalGlobalDialog dialog("Quillmere_Quit");
  EXPECT_EQ(dialog.DoModal(owner_), -1);
  checker_.join();
  EXPECT_TRUE(::IsWindowEnabled(owner_));
  MSG msg{};
  ASSERT_TRUE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_FALSE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(FindGlobalDialogWindow(L"Quillmere_Quit"), other.dialog);
  EXPECT_EQ(other.end(3), "ended 3");
}

TEST_F(GlobalDialogTest, a_peer_killed_while_shown_hands_over_nothing_written) {
  peer other("Quillmere_Killed");
  ASSERT_TRUE(other.dialog);
  BOOL enabled_while_waiting = TRUE;
  meanwhile([&] {
    in_waiting_loop(other, [&] { enabled_while_waiting = ::IsWindowEnabled(owner_); });
    other.process->kill_hard();
  });
  LocalGlobalDialog dialog("Quillmere_Killed");
  EXPECT_EQ(dialog.DoModal(owner_), 0);
  checker_.join();
  EXPECT_FALSE(enabled_while_waiting);
  EXPECT_TRUE(::IsWindowEnabled(owner_));
  EXPECT_TRUE(boxes().empty());
}

TEST_F(GlobalDialogTest, hostile_and_stale_windows_end_in_a_box_and_minus_one) {
  peer other("Quillmere_Host");
  ASSERT_TRUE(other.dialog);
  const std::wstring caption = GetNamespaceDisplayName();

  // A window naming an id whose objects do not exist.
  other.decoy("top", "Quillmere_NoObjects", 0x51ED);
  for (const bool service : {false, true}) {
    SCOPED_TRACE(service);
    win::reset_message_boxes();
    win::mark_service_process(service);
    win::script_message_boxes({IDOK});
    LocalGlobalDialog dialog("Quillmere_NoObjects");
    EXPECT_EQ(dialog.DoModal(owner_), -1);
    win::mark_service_process(false);
    EXPECT_TRUE(::IsWindowEnabled(owner_));
    const auto shown = boxes();
    if (service) {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].text, L"::CreateMutexW(NULL, FALSE, name): Local item not found.");
      EXPECT_EQ(shown[0].caption, caption);
      EXPECT_EQ(shown[0].owner, nullptr);
      EXPECT_EQ(shown[0].style, static_cast<UINT>(MB_OK));
    }
  }
  win::reset_message_boxes();

  // A marker property naming a window that is gone matches nothing.
  other.decoy("dead", "Quillmere_Dead", 0x51EE);
  EXPECT_EQ(FindGlobalDialogWindow(L"Quillmere_Dead"), nullptr);

  // A block smaller than the 8-byte result is refused rather than read past.
  other.decoy("small", "Quillmere_Small", 0x51EF);
  win::script_message_boxes({IDOK});
  LocalGlobalDialog small("Quillmere_Small");
  EXPECT_EQ(small.DoModal(owner_), -1);
  EXPECT_TRUE(::IsWindowEnabled(owner_));
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text.rfind(L"::MapViewOfFile(name, 8): ", 0), 0u) << std::string(shown[0].text.begin(), shown[0].text.end());
  EXPECT_EQ(shown[0].caption, caption);
  win::reset_message_boxes();
  EXPECT_EQ(other.end(IDCANCEL), "ended 2");
}

}  // namespace
