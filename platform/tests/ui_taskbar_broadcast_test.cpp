// The taskbar stand-in between processes: power, end-session and device-change broadcasts reaching
// the top-level windows of this process and of ui_peer, the port refusing a volume that is cut
// short, "TaskbarCreated" after a restart, icons of another process clicked and dropped when it
// dies; the clipboard shared with ui_peer; and the taskbar list's and device notifications'
// records.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cwchar>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/windows.h"
#include "testing/process/child_process.h"
#include "testing/ui/driver.h"
#include "testing/ui/menu_tray_driver.h"
#include "ui_test_support.h"

namespace {

using namespace std::chrono_literals;

// A ui_peer process with its dialog, asked with line commands.
struct peer {
  std::unique_ptr<qm_testing::child_process> process;
  HWND dialog = nullptr;
  // Blocks until the child prints its first line, whose second word is the dialog's handle in
  // hexadecimal. A constructor cannot use the ASSERT macros, so a timeout leaves dialog null and
  // each test checks it before going on.
  explicit peer(const std::string& key) {
    process = std::make_unique<qm_testing::child_process>(std::vector<std::string>{QM_UI_PEER, key});
    const auto line = process->read_line_within(30s);
    if (!line) {
      ADD_FAILURE() << "ui_peer did not open its dialog";
      return;
    }
    std::istringstream words(*line);
    std::string ready, handle;
    words >> ready >> handle;
    dialog = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoul(handle, nullptr, 16)));
  }
  std::string ask(const std::string& command) {
    // One command is paired with one line of answer. A command that ends the process is therefore
    // written to it directly, without waiting here for a reply.
    process->write_line(command);
    return process->read_line_within(30s).value_or("(no answer)");
  }
  // The peer's events until they include `wanted` (posted ones arrive in their own time).
  std::string events_until(const std::string& wanted) {
    std::string all;
    qm_testing::ui::wait_until([&] {
      // Cuts off the leading word "events" and keeps the rest, which starts with a semicolon when
      // there are events. The peer hands out its events once, so the pieces are joined; on timeout
      // the caller gets what has come so far and must search it itself.
      all += ask("events").substr(6);
      return all.find(wanted) != std::string::npos;
    }, 5s);
    return all;
  }
};

// What this process's window got of the broadcasts, read while each was sent.
struct seen {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  // Copied out while the message is being handled, because the structure behind lParam belongs to
  // the sender. It is 0 for the other messages and for a device change without a structure.
  DWORD unit_mask;
};

// Gives each test its own session folder and a top-level window living on a separate thread, so
// that window can answer while the test thread is busy sending a broadcast or waiting for the
// peer.
class TaskbarBroadcasts : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-ui-taskbar-XXXXXX";
    // mkdtemp writes the final name into the array itself, so the path is copied only afterwards.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ::setenv("QUILLMERE_KERNEL_OBJECTS", (folder_ + "/objects").c_str(), 1);
    previous_cap_ = win::ui::set_send_timeout(5000);
    ui_test::clear_log();
    {
      std::lock_guard guard(ui_test::log_lock());
      // Registered before the window exists: window_ is still null then, so messages sent during
      // creation do not match and get their usual handling.
      ui_test::answers().push_back([this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        if (hwnd != window_) return std::nullopt;
        if (message != WM_POWERBROADCAST && message != WM_QUERYENDSESSION && message != WM_ENDSESSION &&
            message != WM_DEVICECHANGE)
          return std::nullopt;
        // Only a cast so far. It is read through for WM_DEVICECHANGE alone, since lParam is a
        // plain number in messages such as WM_QUERYENDSESSION.
        const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lParam);
        // The handler runs on the window's thread while the test thread reads the list, so both
        // take this lock.
        std::lock_guard inner(seen_lock_);
        seen_.push_back({message, wParam, lParam, message == WM_DEVICECHANGE && volume ? volume->dbcv_unitmask : 0});
        if (message == WM_QUERYENDSESSION) return answer_;
        return TRUE;
      });
    }
    // The thread's run passes back an LRESULT, hence the handle is cast on the way out and back
    // again here.
    window_ = reinterpret_cast<HWND>(thread_->run([] { return reinterpret_cast<LRESULT>(ui_test::top(L"mine", WS_POPUP)); }));
  }
  void TearDown() override {
    // A window can be destroyed only by the thread that created it. The thread is ended next, and
    // only then are the answers cleared, as they refer to this fixture.
    thread_->run([this] { return static_cast<LRESULT>(DestroyWindow(window_)); });
    thread_.reset();
    {
      std::lock_guard guard(ui_test::log_lock());
      ui_test::answers().clear();
    }
    win::ui::set_send_timeout(previous_cap_);
    // The session is left before the folder holding its objects is removed.
    EXPECT_TRUE(win::ui::leave_session());
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::vector<seen> seen_messages() {
    std::lock_guard guard(seen_lock_);
    return seen_;
  }

  std::string folder_;
  DWORD previous_cap_ = 0;
  std::unique_ptr<qm_testing::ui::ui_thread> thread_ = std::make_unique<qm_testing::ui::ui_thread>();
  HWND window_ = nullptr;
  std::mutex seen_lock_;
  std::vector<seen> seen_;
  LRESULT answer_ = TRUE;
};

TEST_F(TaskbarBroadcasts, PowerAndEndSessionReachWindowsOfBothProcesses) {
  peer p("broadcasts");
  ASSERT_TRUE(p.dialog);
  win::ui::broadcast_power(PBT_APMSUSPEND);
  win::ui::broadcast_power(PBT_APMRESUMEAUTOMATIC);
  // The two single answers and the result expected from both: one refusal on either side is enough
  // to make it FALSE.
  struct row {
    LRESULT mine;
    const char* peers;
    BOOL collective;
  };
  const row rows[] = {{TRUE, "1", TRUE}, {TRUE, "0", FALSE}, {FALSE, "1", FALSE}};
  for (const auto& r : rows) {
    answer_ = r.mine;
    // Waiting for "ok" makes sure the peer's answer is in place before the broadcast asks for it.
    ASSERT_EQ(p.ask(std::string("end-session-answer ") + r.peers), "ok");
    EXPECT_EQ(win::ui::broadcast_end_session(ENDSESSION_LOGOFF), r.collective);
  }
  // 4 and 18 are the suspend and automatic resume events, and 2147483648 is 0x80000000,
  // ENDSESSION_LOGOFF. Each query is followed by an end message with the collective result, so a
  // window that agreed still gets 0 when the other refused.
  EXPECT_EQ(p.ask("events"), "events;power 4;power 18;query 2147483648;end 1;query 2147483648;end 0;query "
                             "2147483648;end 0");
  const auto mine = seen_messages();
  const std::vector<std::pair<UINT, WPARAM>> expected = {
      {WM_POWERBROADCAST, PBT_APMSUSPEND}, {WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC},
      {WM_QUERYENDSESSION, 0},            {WM_ENDSESSION, TRUE},
      {WM_QUERYENDSESSION, 0},            {WM_ENDSESSION, FALSE},
      {WM_QUERYENDSESSION, 0},            {WM_ENDSESSION, FALSE}};
  ASSERT_EQ(mine.size(), expected.size());
  for (std::size_t i = 0; i < mine.size(); ++i) {
    EXPECT_EQ(mine[i].message, expected[i].first) << i;
    EXPECT_EQ(mine[i].wParam, expected[i].second) << i;
  }
  // Index 2 is the first query, after the two power messages.
  EXPECT_EQ(mine[2].lParam, ENDSESSION_LOGOFF);
}

TEST_F(TaskbarBroadcasts, DeviceChangesCarryTheVolumeAndThePortRefusesOneCutShort) {
  peer p("devices");
  ASSERT_TRUE(p.dialog);
  // Bit 0 of the mask stands for drive A, so bit 4 is drive E and reads as 16 in the peer's
  // events.
  DEV_BROADCAST_VOLUME volume{sizeof(DEV_BROADCAST_VOLUME), DBT_DEVTYP_VOLUME, 0, 1u << 4, DBTF_MEDIA};
  win::ui::broadcast_device_change(DBT_DEVICEARRIVAL, volume);
  volume.dbcv_flags = 0;
  win::ui::broadcast_device_change(DBT_DEVICEREMOVECOMPLETE, volume);
  // 32768 and 32772 are the arrival and removal codes (0x8000 and 0x8004), followed by the mask
  // and the flags: DBTF_MEDIA is 1, then 0 after the flags were cleared.
  EXPECT_EQ(p.ask("events"), "events;device 32768 16 1;device 32772 16 0");
  const auto mine = seen_messages();
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].wParam, DBT_DEVICEARRIVAL);
  EXPECT_EQ(mine[0].unit_mask, 1u << 4);
  EXPECT_EQ(mine[1].wParam, DBT_DEVICEREMOVECOMPLETE);

  // Sizes below the structure and headers of another kind go no further than this process.
  struct hostile {
    DWORD size;
    DWORD type;
  };
  // The full structure takes 20 bytes with padding, so the sizes tried are 16, 12 (the bare
  // header) and 0; the last case has the right size but the wrong type.
  for (const hostile& h : {hostile{sizeof(DEV_BROADCAST_VOLUME) - 4, DBT_DEVTYP_VOLUME},
                           hostile{sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_VOLUME}, hostile{0, DBT_DEVTYP_VOLUME},
                           hostile{sizeof(DEV_BROADCAST_VOLUME), DBT_DEVTYP_DEVICEINTERFACE}}) {
    SCOPED_TRACE(h.size);
    DEV_BROADCAST_VOLUME bad{h.size, h.type, 0, 1, 0};
    // Cleared in each round, so an error left by the round before cannot satisfy the check below.
    SetLastError(0);
    EXPECT_EQ(SendMessageW(p.dialog, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&bad)), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // A device change without a structure passes.
  SetLastError(0);
  SendMessageW(p.dialog, WM_DEVICECHANGE, 7, 0);
  EXPECT_EQ(GetLastError(), 0u);
  // Only the message without a structure is listed, which also shows that none of the four refused
  // ones reached the peer.
  EXPECT_EQ(p.ask("events"), "events;device 7");
  // Posting one is refused: its structure would be gone before it arrives.
  EXPECT_FALSE(PostMessageW(p.dialog, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume)));
}

TEST_F(TaskbarBroadcasts, IconsOfAnotherProcessAreClickedAndGoWithIt) {
  peer p("icons");
  ASSERT_TRUE(p.dialog);
  ASSERT_EQ(p.ask("tray 3"), "tray added");
  // An icon is known by its window and id together, so adding the same pair twice fails.
  ASSERT_EQ(p.ask("tray 3"), "tray refused");
  auto icons = win::ui::notification_icons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].hwnd, p.dialog);
  EXPECT_EQ(icons[0].tip, L"Peer");
  // This process cannot change another's icon it names wrongly, and sees the same list.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = p.dialog;
  // The peer's icon has id 3, so this names one that does not exist.
  data.uID = 4;
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));
  ASSERT_TRUE(qm_testing::ui::click_tray_icon(p.dialog, 3));
  // 513 and 514 are WM_LBUTTONDOWN and WM_LBUTTONUP. Waiting for the release means the press
  // before it has arrived too.
  EXPECT_NE(p.events_until("tray 3 514").find("tray 3 513;tray 3 514"), std::string::npos);

  win::ui::restart_taskbar();
  EXPECT_NE(p.events_until("taskbar-created").find("taskbar-created"), std::string::npos);
  EXPECT_TRUE(win::ui::notification_icons().empty());
  // The same id that was refused as a duplicate is accepted again, because the restart dropped the
  // old icon.
  ASSERT_EQ(p.ask("tray 3"), "tray added");
  ASSERT_EQ(win::ui::notification_icons().size(), 1u);

  p.process->write_line("crash");
  // The exit must be waited for, as the icon is expected to go only once its process is dead.
  ASSERT_TRUE(p.process->wait_exit_within(10s).has_value());
  EXPECT_TRUE(win::ui::notification_icons().empty());
}

// Returns a marker text when the clipboard cannot be opened or lacks the format, so a failed
// comparison tells which it was.
std::wstring read_clipboard(UINT format) {
  if (!OpenClipboard(nullptr)) return L"(not opened)";
  std::wstring text = L"(none)";
  if (HANDLE block = GetClipboardData(format)) {
    // The text is copied while the block is locked. The block stays the clipboard's, so it is
    // unlocked but not freed.
    text = static_cast<const wchar_t*>(GlobalLock(block));
    GlobalUnlock(block);
  }
  CloseClipboard();
  return text;
}

bool write_clipboard(UINT format, const std::wstring& text) {
  if (!OpenClipboard(nullptr)) return false;
  // One more character than the text for the terminating null: 12 for "Copied here", which has 11.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  std::wmemcpy(static_cast<wchar_t*>(GlobalLock(block)), text.c_str(), text.size() + 1);
  GlobalUnlock(block);
  EmptyClipboard();
  // Once this succeeds the block belongs to the clipboard and must not be freed or written here.
  const bool set = SetClipboardData(format, block) != nullptr;
  CloseClipboard();
  return set;
}

TEST_F(TaskbarBroadcasts, TheClipboardIsSharedWithTheOtherProcess) {
  peer p("clipboard");
  ASSERT_TRUE(p.dialog);
  // Counted before anything is copied, to be compared after the clipboard is emptied at the end.
  const std::size_t blocks = win::live_movable_blocks();
  // Text the peer sets is read here, and the other way round.
  ASSERT_EQ(p.ask("clip-set 13 Log line one"), "set 13");
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_EQ(read_clipboard(CF_UNICODETEXT), L"Log line one");
  ASSERT_TRUE(write_clipboard(CF_UNICODETEXT, L"Copied here"));
  EXPECT_EQ(p.ask("clip-get 13"), "clip Copied here");
  EXPECT_EQ(read_clipboard(CF_UNICODETEXT), L"Copied here");

  // A registered format has the one id in both processes and carries its data.
  const UINT format = RegisterClipboardFormatW(L"Quillmere_Paths");
  // Registered formats have ids from 0xC000 up, apart from the predefined ones such as
  // CF_UNICODETEXT, which is 13.
  ASSERT_GE(format, 0xC000u);
  // The peer spells the name in capitals on purpose of the check: format names ignore case, so it
  // must get the same id.
  EXPECT_EQ(p.ask("clip-set QUILLMERE_PATHS C:\\Sync\\a.txt"), "set " + std::to_string(format));
  EXPECT_EQ(read_clipboard(format), L"C:\\Sync\\a.txt");
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT)) << "the peer emptied the clipboard before setting";

  // Open in one process, refused in the other until it closes.
  ASSERT_EQ(p.ask("clip-hold"), "held");
  SetLastError(0);
  EXPECT_FALSE(OpenClipboard(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_EQ(p.ask("clip-release"), "released");
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The reverse of the refusal above: now this process holds the clipboard and the peer reports
  // error 5, ERROR_ACCESS_DENIED.
  EXPECT_EQ(p.ask("clip-hold"), "refused 5");
  ASSERT_TRUE(CloseClipboard());

  // A peer that dies holding it open lets it go.
  ASSERT_EQ(p.ask("clip-hold"), "held");
  EXPECT_FALSE(OpenClipboard(nullptr));
  p.process->write_line("crash");
  ASSERT_TRUE(p.process->wait_exit_within(10s).has_value());
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_TRUE(CloseClipboard());
  EXPECT_EQ(win::live_movable_blocks(), blocks) << "the blocks read back were the clipboard's, freed when emptied";
}

TEST_F(TaskbarBroadcasts, TaskbarListAndDeviceNotificationsAreRecorded) {
  // Starts the record afresh, since the number of calls is checked below.
  win::ui::reset_taskbar_records();
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  ITaskbarList3* list = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, win::iid_of<ITaskbarList3>(),
                             reinterpret_cast<void**>(&list)),
            S_OK);
  EXPECT_EQ(list->HrInit(), S_OK);
  struct step {
    // Kept as a function so that each call is made in the loop, just before its outcome is read,
    // and not while the table is built.
    std::function<HRESULT()> call;
    TBPFLAG state;
    ULONGLONG completed, total;
  };
  const step steps[] = {
      {[&] { return list->SetProgressState(window_, TBPF_NORMAL); }, TBPF_NORMAL, 0, 0},
      {[&] { return list->SetProgressValue(window_, 5, 10); }, TBPF_NORMAL, 5, 10},
      {[&] { return list->SetProgressState(window_, TBPF_PAUSED); }, TBPF_PAUSED, 5, 10},
      {[&] { return list->SetProgressValue(window_, 7, 10); }, TBPF_PAUSED, 7, 10},  // paused stays paused
      {[&] { return list->SetProgressState(window_, TBPF_NOPROGRESS); }, TBPF_NOPROGRESS, 7, 10},
  };
  // The rows build on each other: a state change keeps the last value, so 5 of 10 is still there
  // after pausing, and removing the progress leaves 7 of 10.
  for (const auto& s : steps) {
    EXPECT_EQ(s.call(), S_OK);
    const auto p = win::ui::taskbar_progress_of(window_);
    EXPECT_EQ(p.state, s.state);
    EXPECT_EQ(p.completed, s.completed);
    EXPECT_EQ(p.total, s.total);
  }
  EXPECT_EQ(list->SetProgressState(reinterpret_cast<HWND>(0x4321), TBPF_NORMAL), E_INVALIDARG);
  // HrInit and the five steps make six, so the call refused for an unknown window is not recorded.
  EXPECT_EQ(win::ui::taskbar_calls().size(), 6u);
  EXPECT_EQ(win::ui::taskbar_calls().front(), "init");
  // The interface is released before COM is shut down on this thread.
  list->Release();
  CoUninitialize();

  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = win::guid_from_text("6AC27878-A6FA-4155-BA85-F98F491D4F33");
  HDEVNOTIFY handle = RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(handle, nullptr);
  auto registered = win::ui::device_notifications();
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].recipient, window_);
  EXPECT_EQ(registered[0].device_type, DBT_DEVTYP_DEVICEINTERFACE);
  EXPECT_EQ(registered[0].interface_class, filter.dbcc_classguid);
  // A stated size of 2 is less than the header itself, so the registration must fail.
  DEV_BROADCAST_HDR short_header{2, DBT_DEVTYP_VOLUME, 0};
  SetLastError(0);
  EXPECT_EQ(RegisterDeviceNotificationW(window_, &short_header, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_TRUE(UnregisterDeviceNotification(handle));
  // The first call used up the handle, so a second one with it fails.
  EXPECT_FALSE(UnregisterDeviceNotification(handle));
  EXPECT_TRUE(win::ui::device_notifications().empty());
}

}  // namespace
