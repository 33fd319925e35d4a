// The owner subclass against a real dialog window of another process (the scripted tray's): what
// reaches the owner, how the dialog is raised and called to the front, the owner's place below it,
// and unsubclassing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Quillmere_Tray.h"
#include "platform/tests/private_environment.h"
#include "platform/tests/ui_test_support.h"
#include "platform/windows.h"
#include "shellext/propsheets/interprocess_dialog_helper.h"
#include "testing/process/child_process.h"
#include "testing/ui/driver.h"

namespace {

using propsheets::CInterprocessDialogHelper;
using namespace std::chrono_literals;
namespace driver = qm_testing::ui;

const std::wstring k_tray_clsid = L"{E82D2FC3-59E6-4F42-8E07-F28FF480A027}";

// A failed assertion here leaves this function alone; SetUp carries on to its next step with the
// test already marked as failed.
void set_text(const std::wstring& key, const std::wstring& value) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
}

// The desktop's first child is the topmost window of the whole session, so this also sees windows
// of other processes, as the dialog is.
HWND top_window() { return GetWindow(GetDesktopWindow(), GW_CHILD); }

// Gives each test its own tray process, hives and owner window, with the tray's dialog already
// shown for that owner. The tests attach the helper themselves. They judge it by three things: the
// messages logged for the owner, the order of the windows, and the lines the tray writes to its
// record.
class InterprocessOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = qm_test::private_environment_root("shellext_interprocess_owner");
    folder_ = root + "/tmp/owner-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    set_text(L"Software\\Classes\\CLSID\\" + k_tray_clsid + L"\\LocalServer32",
             win::from_host_path(QM_FAKE_TRAY).wstring());
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    record_ = folder_ + "/record";
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before the tray starts.
    std::ofstream(folder_ + "/script") << "dialog_window\n";
    tray_ = std::make_unique<qm_testing::child_process>(
        std::vector<std::string>{QM_FAKE_TRAY, "--script", folder_ + "/script", "--record", record_});
    // The tray must have printed its ready line before the class is activated below. rfind with
    // position 0 tests for a prefix, so more text may follow the word.
    const auto ready = tray_->read_line_within(10s);
    ASSERT_TRUE(ready && ready->rfind("ready", 0) == 0) << tray_->status();

    owner_ = ui_test::top(L"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    ASSERT_TRUE(owner_);
    ATL::CComPtr<IQMTrayApplication> app;
    ASSERT_EQ(app.CoCreateInstance(CLSID_QMTrayApplication, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    ATL::CComPtr<ISynchronizer> synchronizer;
    ASSERT_EQ(app->GetSynchronizer(&synchronizer), S_OK);
    ASSERT_EQ(synchronizer->CreateBackupFromMTPDialog(ATL::CComBSTR(L"device"), FALSE, &dialog_), S_OK);
    // Handles cross the interface as LONG_PTR and are cast back here. The event handle is closed
    // in TearDown.
    LONG_PTR event = 0;
    ASSERT_EQ(dialog_->ShowDialog(reinterpret_cast<LONG_PTR>(owner_), &event), S_OK);
    event_ = reinterpret_cast<HANDLE>(event);
    LONG_PTR window = 0;
    ASSERT_EQ(dialog_->GetDialogHWND(&window), S_OK);
    dialog_window_ = reinterpret_cast<HWND>(window);
    ASSERT_TRUE(IsWindow(dialog_window_));
    // Drops what the owner received while the dialog was being shown, so the tests count from
    // zero.
    ui_test::clear_log();
  }
  // Also runs when SetUp stopped halfway, hence the checks on the event and the owner. The
  // dialog's proxy is released while the tray process still runs and before COM is closed.
  void TearDown() override {
    if (event_) CloseHandle(event_);
    dialog_.Release();
    if (owner_) DestroyWindow(owner_);
    tray_.reset();
    CoUninitialize();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The dialog's "front" lines in the tray's record, in order.
  std::vector<std::string> fronts() const {
    // Reads the whole record again at each call, so the result covers everything since the tray
    // started, not just the latest step.
    std::vector<std::string> out;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("dialog front", 0) == 0) out.push_back(line);
    return out;
  }
  // Puts the dialog at the bottom of the session's order, so raising it shows.
  void sink_dialog() {
    ASSERT_TRUE(SetWindowPos(dialog_window_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
        << GetLastError();
    ASSERT_NE(top_window(), dialog_window_);
  }
  // Counts the messages of this kind logged since the last clear_log.
  std::size_t reached(UINT message) const { return ui_test::messages({message}).size(); }

  std::string folder_, record_;
  std::unique_ptr<qm_testing::child_process> tray_;
  ATL::CComPtr<IInterprocessDialog> dialog_;
  HANDLE event_ = nullptr;
  HWND owner_ = nullptr;
  HWND dialog_window_ = nullptr;
};

// Sends the subclassed owner one message per row and checks three effects: whether its own
// procedure saw it, whether the dialog came to the top, and what the dialog recorded. For
// WM_SETCURSOR the low word of lParam is the hit test and the high word the mouse message; Windows
// reports HTERROR over a disabled window.
TEST_F(InterprocessOwner, ClicksAndActivationSendTheUserToTheDialog) {
  CInterprocessDialogHelper helper(dialog_);
  helper.SetDialogWindow(dialog_window_);
  ASSERT_TRUE(helper.SubclassWindow(owner_));
  struct row {
    const char* what;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool reaches_owner;
    bool raises;
    const char* front;  // the line the dialog records, or none
  };
  const row rows[] = {
      {"left press", WM_SETCURSOR, 0, MAKELPARAM(HTERROR, WM_LBUTTONDOWN), false, true, "dialog front 1"},
      {"left release", WM_SETCURSOR, 0, MAKELPARAM(HTERROR, WM_LBUTTONUP), false, true, "dialog front 1"},
      {"pointer moving", WM_SETCURSOR, 0, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE), true, false, nullptr},
      {"right press", WM_SETCURSOR, 0, MAKELPARAM(HTERROR, WM_RBUTTONDOWN), true, false, nullptr},
      {"activated", WM_ACTIVATE, WA_ACTIVE, 0, true, true, "dialog front 0"},
      {"activated by a click", WM_ACTIVATE, WA_CLICKACTIVE, 0, true, true, "dialog front 0"},
      {"deactivated", WM_ACTIVATE, WA_INACTIVE, 0, true, false, nullptr},
  };
  // Grows along with the record, which is never emptied. After the seven rows it holds four lines:
  // "dialog front 1" twice, then "dialog front 0" twice.
  std::vector<std::string> expected;
  for (const row& r : rows) {
    // Without this the dialog would still be on top from the row before, and a row that must not
    // raise it would seem to.
    sink_dialog();
    ui_test::clear_log();
    SendMessageW(owner_, r.message, r.wParam, r.lParam);
    EXPECT_EQ(reached(r.message), r.reaches_owner ? 1u : 0u) << r.what;
    EXPECT_EQ(top_window() == dialog_window_, r.raises) << r.what;
    if (r.front) expected.push_back(r.front);
    // The tray writes its line in its own process, so it may come a little after SendMessage
    // returns. For a row without a line the condition already holds and nothing is waited for.
    EXPECT_TRUE(driver::wait_until([&] { return fronts().size() >= expected.size(); }, 5s)) << r.what;
    EXPECT_EQ(fronts(), expected) << r.what;
  }
  // Nothing else arrives late: a final send is handled after every earlier post.
  SendMessageW(dialog_window_, WM_NULL, 0, 0);
  EXPECT_EQ(fronts(), expected);
  EXPECT_EQ(helper.UnsubclassWindow(), owner_);
}

// Checks that the helper answers WM_WINDOWPOSCHANGING itself: a change of order puts the owner
// directly under the dialog, whatever place was asked for, while a plain move keeps its place. A
// third window is active throughout, which shows that no move activates the owner.
TEST_F(InterprocessOwner, TheOwnerStaysRightBelowTheDialogAndIsNeverActivatedByAMove) {
  CInterprocessDialogHelper helper(dialog_);
  helper.SetDialogWindow(dialog_window_);
  HWND other = ui_test::top(L"Other", WS_POPUP | WS_VISIBLE);
  SetActiveWindow(other);
  ASSERT_TRUE(helper.SubclassWindow(owner_));
  struct row {
    const char* what;
    HWND insert_after;
    UINT flags;
    bool below_dialog;
  };
  const row rows[] = {
      {"to the top", HWND_TOP, SWP_NOMOVE | SWP_NOSIZE, true},
      {"to the bottom", HWND_BOTTOM, SWP_NOMOVE | SWP_NOSIZE, true},
      {"moved only", nullptr, SWP_NOZORDER | SWP_NOSIZE, false},
  };
  for (const row& r : rows) {
    ASSERT_TRUE(SetWindowPos(other, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    // Read after the other window was raised, since that may change which window lies above the
    // owner.
    const HWND before = GetWindow(owner_, GW_HWNDPREV);
    ui_test::clear_log();
    ASSERT_TRUE(SetWindowPos(owner_, r.insert_after, 30, 40, 0, 0, r.flags)) << r.what;
    const auto changing = ui_test::messages({WM_WINDOWPOSCHANGING});
    EXPECT_TRUE(changing.empty()) << r.what << ": the owner's procedure never sees the change";
    if (r.below_dialog) {
      // GW_HWNDNEXT is the next window down, so nothing may lie between the dialog and the owner.
      EXPECT_EQ(GetWindow(dialog_window_, GW_HWNDNEXT), owner_) << r.what;
    } else {
      EXPECT_EQ(GetWindow(owner_, GW_HWNDPREV), before) << r.what;
    }
    EXPECT_EQ(GetActiveWindow(), other) << r.what;
  }
  RECT rect{};
  GetWindowRect(owner_, &rect);
  // The first two rows carry SWP_NOMOVE, so the 30 can come only from the "moved only" row.
  EXPECT_EQ(rect.left, 30) << "the move itself goes through";
  EXPECT_EQ(helper.UnsubclassWindow(), owner_);
  DestroyWindow(other);
}

// The helper has the dialog's interface but no window set. Clicks and activation then pass through
// to the owner, while position changes are still answered by the helper, with the request left as
// it was.
TEST_F(InterprocessOwner, WithoutADialogWindowClicksReachTheOwnerAndMovesAreStillTaken) {
  CInterprocessDialogHelper helper(dialog_);
  ASSERT_TRUE(helper.SubclassWindow(owner_));
  sink_dialog();
  SendMessageW(owner_, WM_SETCURSOR, 0, MAKELPARAM(HTERROR, WM_LBUTTONDOWN));
  SendMessageW(owner_, WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(reached(WM_SETCURSOR), 1u);
  EXPECT_EQ(reached(WM_ACTIVATE), 1u);
  // The message is sent by hand with a structure of the test's own, so the fields can be read
  // afterwards to show that the helper changed neither the place nor the flags.
  WINDOWPOS position{owner_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE};
  EXPECT_EQ(SendMessageW(owner_, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&position)), 0);
  EXPECT_EQ(reached(WM_WINDOWPOSCHANGING), 0u);
  EXPECT_EQ(position.hwndInsertAfter, HWND_TOP);
  EXPECT_EQ(position.flags, static_cast<UINT>(SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_NE(top_window(), dialog_window_);
  // This send returns only after the dialog's thread has handled it, so a call to the front posted
  // earlier would be in the record by now.
  SendMessageW(dialog_window_, WM_NULL, 0, 0);
  EXPECT_TRUE(fronts().empty());
}

// Covers the three ways a subclassing ends: an explicit call, the helper's destructor, and the
// owner's own destruction. The procedure found before any helper is attached is the measure for
// the first two.
TEST_F(InterprocessOwner, UnsubclassingPutsTheProcedureBackOrChangesNothing) {
  const LONG_PTR original = GetWindowLongPtrW(owner_, GWLP_WNDPROC);
  {
    CInterprocessDialogHelper helper(dialog_);
    helper.SetDialogWindow(dialog_window_);
    ASSERT_TRUE(helper.SubclassWindow(owner_));
    EXPECT_NE(GetWindowLongPtrW(owner_, GWLP_WNDPROC), original);
    EXPECT_EQ(helper.UnsubclassWindow(), owner_);
    EXPECT_EQ(GetWindowLongPtrW(owner_, GWLP_WNDPROC), original);
    EXPECT_EQ(helper.m_hWnd, nullptr);
    // The first call cleared m_hWnd, so a second one has no window to restore and answers null.
    EXPECT_EQ(helper.UnsubclassWindow(), nullptr) << "nothing is subclassed any more";
    // Clicks reach the owner again and call nobody to the front.
    SendMessageW(owner_, WM_SETCURSOR, 0, MAKELPARAM(HTERROR, WM_LBUTTONDOWN));
    EXPECT_EQ(reached(WM_SETCURSOR), 1u);
  }
  {
    // The destructor undoes a subclassing left in place.
    CInterprocessDialogHelper helper(dialog_);
    // No unsubclassing follows; the end of the block runs the destructor.
    ASSERT_TRUE(helper.SubclassWindow(owner_));
  }
  EXPECT_EQ(GetWindowLongPtrW(owner_, GWLP_WNDPROC), original);

  // An owner destroyed while subclassed: the procedure cannot be put back, and the helper answers
  // null and stays as it was left.
  HWND doomed = ui_test::top(L"Doomed", WS_POPUP | WS_VISIBLE);
  CInterprocessDialogHelper helper(dialog_);
  helper.SetDialogWindow(dialog_window_);
  ASSERT_TRUE(helper.SubclassWindow(doomed));
  // The window is gone when this returns, while the helper is still attached to it.
  DestroyWindow(doomed);
  EXPECT_EQ(helper.UnsubclassWindow(), nullptr);
  // A failed unsubclassing must not drop the dialog's window or interface from the helper.
  EXPECT_EQ(helper.GetDialogWindow(), dialog_window_);
  EXPECT_EQ(helper.GetDialog(), dialog_.p);
  SendMessageW(dialog_window_, WM_NULL, 0, 0);
  // Covers the whole test: the one click sent came after unsubclassing, so the dialog must never
  // have been called to the front.
  EXPECT_TRUE(fronts().empty());
}

}  // namespace
