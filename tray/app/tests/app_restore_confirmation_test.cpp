// The restore confirmation driven as a user through the synchronizer: the short layout for one
// backup, the list for several, the choice made with OK, the file wording and the layout at two
// DPIs.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/tests/com_test_support.h"
#include "platform/tests/private_environment.h"
#include "platform/ui/core/metrics.h"
#include "platform/windows.h"
#include "testing/ui/driver.h"
#include "tray/app/synchronizer.h"
#include "tray/app/tests/scripted_sync_manager.h"
#include "tray/syncui/restore/confirm_restore_dialog.h"

namespace {

namespace ui = qm_testing::ui;
using namespace restore_dialog;
using tray_test::task;

// Each test scripts the tasks the manager reports, calls RestoreFromBackup on a second thread
// through restore(), and reads and answers the dialog from the test thread. What the dialog showed
// is copied out in the callback and checked after the call has returned, because the windows are
// gone by then.
class RestoreConfirmation : public ComBalance {
 protected:
  void SetUp() override {
    qm_test::private_environment_root("tray-restore-confirmation");
    ComBalance::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ATL::CComObject<CSynchronizerImpl>* made = nullptr;
    ASSERT_EQ(ATL::CComObject<CSynchronizerImpl>::CreateInstance(&made), S_OK);
    // CreateInstance hands back an object with a reference count of zero; this assignment takes
    // the first reference, so made stays valid only while synchronizer_ holds it.
    synchronizer_ = made;
    made->SetSyncManager(&manager_);
    backup_.source = L"C:\\Docs";
    backup_.destination = L"Q:\\Backups";
    backup_.item_name = L"Docs";
    second_.source = L"C:\\Docs";
    second_.destination = L"Q:\\Archive";
    second_.item_name = L"Docs";
    // Shares its source folder with both backups, so only the binding type can keep it out of the
    // restore choices.
    sync_.source = L"C:\\Docs";
    sync_.destination = L"Q:\\Docs";
  }
  void TearDown() override {
    // The object has to go before CoUninitialize. The DPI is reset because the layout test changes
    // it for the whole process.
    synchronizer_.Release();
    win::ui::set_dpi(96);
    CoUninitialize();
    ComBalance::TearDown();
  }

  // Runs RestoreFromBackup on a thread of its own, as a call from another process would; the
  // dialog is answered by `act`.
  HRESULT restore(const wchar_t* path, LONG folder, const std::function<void(HWND)>& act) {
    // Starts as a failure, so a call that never ran cannot pass for S_OK. It is written on the
    // calling thread and read after the join.
    std::atomic<HRESULT> result{E_FAIL};
    ISynchronizer* raw = synchronizer_;
    ui::ui_thread caller;
    std::thread call([&] {
      caller.run([&] {
        ATL::CComBSTR text(path);
        result = raw->RestoreFromBackup(0, text, folder);
        return 0;
      });
    });
    HWND dialog = ui::wait_for_window(L"", L"Reverse backup");
    EXPECT_NE(dialog, nullptr);
    // The callback must close the dialog: RestoreFromBackup returns only once it is answered, and
    // the join below waits for that without a time limit.
    if (dialog) act(dialog);
    call.join();
    return result;
  }
  static RECT rect_in(HWND dialog, int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    // Converts both corners from screen to dialog client coordinates, so the results can be
    // compared with each other and with GetClientRect.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  std::vector<std::string> shown() {
    std::vector<std::string> calls;
    for (const auto& call : manager_.all_calls())
      if (call.rfind("ShowBinding", 0) == 0) calls.push_back(call);
    return calls;
  }

  // Declared first, so it is constructed before the manager, the tasks and the synchronizer and
  // destroyed after them.
  CQuillmere_TrayModule module_;
  tray_test::sync_manager manager_;
  task backup_{L"1", syncManagerBindingType_backup}, second_{L"2", syncManagerBindingType_backup},
      sync_{L"3", syncManagerBindingType_sync};
  ATL::CComPtr<ISynchronizer> synchronizer_;
};

TEST_F(RestoreConfirmation, OneBackupAndASyncTaskGiveTheShortDialogAndOkStartsTheRestore) {
  manager_.tasks = {&sync_, &backup_};
  RECT window{}, client{}, ok{}, cancel{};
  // Both flags start at the opposite of the expected value, so the checks fail if the dialog never
  // appeared and the callback was skipped.
  bool list_visible = true, path_visible = false;
  std::wstring header, source, backup;
  const HRESULT hr = restore(L"C:\\Docs\\Docs", TRUE, [&](HWND dialog) {
    GetWindowRect(dialog, &window);
    GetClientRect(dialog, &client);
    ok = rect_in(dialog, IDOK);
    cancel = rect_in(dialog, IDCANCEL);
    list_visible = IsWindowVisible(GetDlgItem(dialog, IDC_BACKUPS_LIST));
    path_visible = IsWindowVisible(GetDlgItem(dialog, IDC_BACKUP_PATH));
    header = ui::text(GetDlgItem(dialog, IDC_HEADER));
    source = ui::text(GetDlgItem(dialog, IDC_SOURCE_PATH));
    backup = ui::text(GetDlgItem(dialog, IDC_BACKUP_PATH));
    ui::click(GetDlgItem(dialog, IDOK));
  });
  EXPECT_EQ(hr, S_OK);
  EXPECT_FALSE(list_visible);
  EXPECT_TRUE(path_visible);
  EXPECT_EQ(window.bottom - window.top, 250);
  EXPECT_EQ(ok.bottom, client.bottom - 11);
  EXPECT_EQ(cancel.bottom, client.bottom - 11);
  EXPECT_EQ(header, L"Folder has a backup and can be restored. The files in the source folder will be replaced by their backups.");
  EXPECT_EQ(source, L"C:\\Docs\\Docs");
  // The destination joined with the task's item name: Q:\Backups and Docs. The source side pairs
  // up the same way, C:\Docs and Docs.
  EXPECT_EQ(backup, L"Q:\\Backups\\Docs");
  EXPECT_EQ(backup_.calls, (std::vector<std::string>{"RestoreFromBackup"}));
  EXPECT_EQ(shown(), (std::vector<std::string>{"ShowBinding 1"}));
}

TEST_F(RestoreConfirmation, SeveralBackupsAreListedAndOkWaitsForAChoice) {
  // The sync task sits between the backups so that list rows and task positions differ: row 1 must
  // lead to second_, which is at position 2 here.
  manager_.tasks = {&backup_, &sync_, &second_};
  int rows = -1;
  bool path_visible = true, still_open = false;
  std::wstring label, first_row, second_type;
  RECT list{}, path{}, click{};
  const HRESULT hr = restore(L"C:\\Docs\\Docs", TRUE, [&](HWND dialog) {
    HWND list_window = GetDlgItem(dialog, IDC_BACKUPS_LIST);
    rows = static_cast<int>(SendMessageW(list_window, LVM_GETITEMCOUNT, 0, 0));
    path_visible = IsWindowVisible(GetDlgItem(dialog, IDC_BACKUP_PATH));
    label = ui::text(GetDlgItem(dialog, IDC_BACKUP_LABEL));
    list = rect_in(dialog, IDC_BACKUPS_LIST);
    path = rect_in(dialog, IDC_BACKUP_PATH);
    click = rect_in(dialog, IDC_CLICK_OK);
    wchar_t buffer[260] = {};
    LVITEMW item{};
    item.pszText = buffer;
    item.cchTextMax = 260;
    SendMessageW(list_window, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&item));
    first_row = buffer;
    // The message's WPARAM picks the row and iSubItem the column, so this reads the type column of
    // row 1. The buffer is reused, which is why the first text was copied out before.
    item.iSubItem = 1;
    SendMessageW(list_window, LVM_GETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&item));
    second_type = buffer;
    ui::click(GetDlgItem(dialog, IDOK));
    // Lets the dialog handle the click first; otherwise it would look open merely because OK had
    // not been processed yet.
    ui::wait_idle(dialog);
    still_open = IsWindow(dialog) && IsWindowVisible(dialog);
    auto second_row_selected = [&] {
      // Searching from -1 includes row 0, so a result of 1 means that row 1 is selected and row 0
      // is not.
      return SendMessageW(list_window, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED) == 1;
    };
    // A click injected right after the OK button's may still meet the button's capture: once more.
    EXPECT_TRUE(ui::select(list_window, 1));
    if (!ui::wait_until(second_row_selected, std::chrono::milliseconds(500))) ui::select(list_window, 1);
    EXPECT_TRUE(ui::wait_until(second_row_selected));
    ui::click(GetDlgItem(dialog, IDOK));
    // A dialog left open would keep the call waiting.
    if (!ui::wait_until([&] { return !IsWindow(dialog); })) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(rows, 2) << "the sync task is no backup";
  EXPECT_FALSE(path_visible);
  EXPECT_EQ(label, L"Backup folders paths. Choose one of them");
  // The hidden path control still has its rectangle, so its top can serve as the reference.
  EXPECT_EQ(list.top, path.top) << "the list takes the backup path's place";
  EXPECT_EQ(click.top, list.bottom + 10);
  EXPECT_EQ(first_row, L"Q:\\Backups\\Docs");
  EXPECT_EQ(second_type, L"Backup");
  EXPECT_TRUE(still_open) << "OK without a selection does nothing";
  EXPECT_TRUE(backup_.calls.empty());
  EXPECT_EQ(second_.calls, (std::vector<std::string>{"RestoreFromBackup"})) << "the second row gives its task";
  EXPECT_EQ(shown(), (std::vector<std::string>{"ShowBinding 2"}));
}

TEST_F(RestoreConfirmation, AFileGetsTheFileWordingAndCancelAborts) {
  backup_.item_name = L"report.txt";
  manager_.tasks = {&backup_};
  std::wstring header, source_label, backup_label;
  // The path given here lies on the backup side, destination plus item name; the last call of this
  // test names the same file by its source path.
  const HRESULT hr = restore(L"Q:\\Backups\\report.txt", FALSE, [&](HWND dialog) {
    header = ui::text(GetDlgItem(dialog, IDC_HEADER));
    source_label = ui::text(GetDlgItem(dialog, IDC_SOURCE_LABEL));
    backup_label = ui::text(GetDlgItem(dialog, IDC_BACKUP_LABEL));
    ui::click(GetDlgItem(dialog, IDCANCEL));
  });
  EXPECT_EQ(hr, E_ABORT);
  EXPECT_EQ(header, L"File has a backup and can be restored. The source file will be replaced by their backup.");
  EXPECT_EQ(source_label, L"Source file path:");
  EXPECT_EQ(backup_label, L"Backup file path:");
  EXPECT_TRUE(backup_.calls.empty());

  // Nothing covered by a backup: no dialog at all.
  manager_.tasks = {&sync_};
  ATL::CComBSTR path(L"C:\\Docs");
  // Called directly on the test thread, since no dialog is expected; one that did open would block
  // the test here.
  EXPECT_EQ(synchronizer_->RestoreFromBackup(0, path, TRUE), E_FAIL);
  backup_.restore_answer = E_UNEXPECTED;
  manager_.tasks = {&backup_};
  EXPECT_EQ(restore(L"C:\\Docs\\report.txt", FALSE, [](HWND dialog) { ui::click(GetDlgItem(dialog, IDOK)); }),
            E_UNEXPECTED)
      << "the restore's failure is returned";
  // Neither the cancelled call, the uncovered path nor the failed restore may lead to the binding
  // being shown.
  EXPECT_TRUE(shown().empty());
}

TEST_F(RestoreConfirmation, LayoutNumbersScaleWithTheScreen) {
  for (UINT dpi : {96u, 144u}) {
    SCOPED_TRACE(dpi);
    // Set before the dialog is opened, so that it is laid out at this DPI from the start.
    win::ui::set_dpi(dpi);
    const double scale = dpi / 96.0;
    manager_.tasks = {&backup_};
    RECT window{}, client{}, ok{}, list{};
    int path_width = 0, type_width = 0;
    int scroll = GetSystemMetrics(SM_CXVSCROLL);
    restore(L"C:\\Docs\\Docs", TRUE, [&](HWND dialog) {
      GetWindowRect(dialog, &window);
      GetClientRect(dialog, &client);
      ok = rect_in(dialog, IDOK);
      HWND list_window = GetDlgItem(dialog, IDC_BACKUPS_LIST);
      GetClientRect(list_window, &list);
      // With one backup the list is hidden, but it already has its size and columns, so the widths
      // can be read in the short layout.
      path_width = static_cast<int>(SendMessageW(list_window, LVM_GETCOLUMNWIDTH, 0, 0));
      type_width = static_cast<int>(SendMessageW(list_window, LVM_GETCOLUMNWIDTH, 1, 0));
      ui::click(GetDlgItem(dialog, IDCANCEL));
    });
    // At 144 DPI the scale is 1.5, so 250 becomes 375. The bottom margin of 11 gives 16.5 and is
    // cut to 16, not rounded up.
    EXPECT_EQ(window.bottom - window.top, static_cast<int>(250 * scale));
    EXPECT_EQ(ok.bottom, client.bottom - static_cast<int>(11 * scale));
    // The columns share the client width less a vertical scroll bar, 80 to 20. Each is truncated
    // separately: 403 pixels give 322 and 80, one short of the total.
    EXPECT_EQ(path_width, static_cast<int>(0.8 * (list.right - scroll)));
    EXPECT_EQ(type_width, static_cast<int>(0.2 * (list.right - scroll)));

    // A second backup brings up the list layout, where the gap below the list scales too: 10
    // pixels at 96 DPI, 15 at 144.
    manager_.tasks = {&backup_, &second_};
    RECT list_rect{}, click{};
    restore(L"C:\\Docs\\Docs", TRUE, [&](HWND dialog) {
      list_rect = rect_in(dialog, IDC_BACKUPS_LIST);
      click = rect_in(dialog, IDC_CLICK_OK);
      ui::click(GetDlgItem(dialog, IDCANCEL));
    });
    EXPECT_EQ(click.top, list_rect.bottom + static_cast<int>(10 * scale));
  }
}

}  // namespace
