// The settings sheet driven as a user over private hives: the page titles in order, the page
// rectangle, OK applying only the pages visited, a failing page keeping the sheet on the page shown,
// Cancel saving nothing, and a second request bringing the open sheet to the front.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/com/shell_message_box.h"
#include "platform/shell/shell_execute_ex.h"
#include "platform/ui/controls/controls.h"
#include "testing/ui/driver.h"
#include "tray/settings/general_page.h"
#include "tray/settings/proxy_page.h"
#include "tray/settings/transfers_page.h"
#include "tray/settings/settings_dialog.h"
#include "utils/settings/settings_groups.h"
#include "utils/settings/tests/settings_test_support.h"
#include "utils/ui/tests/second_request.h"

namespace {

namespace driver = qm_testing::ui;
using namespace tray_settings;
using namespace std::chrono_literals;

// Runs the real settings sheet modally on a second thread while the test's thread finds its
// windows, clicks, and waits for the effect. The modal thread writes the dialog's result and then
// raises a flag; tests poll the flag, join the thread, and only then read the result. What was
// saved is judged from the settings themselves, which start with known values. Because work in the
// sheet happens on the other thread, an action is followed by a wait before anything is checked.
class SettingsSheetTest : public qm_test::SettingsTest {
 protected:
  driver::strict_policy policy;
  // Used by the modal thread, so that thread has to be joined before the fixture is destroyed.
  CSettingsDlg dialog;
  std::thread modal;
  std::atomic<bool> ended{false};
  INT_PTR result = 0;
  HWND sheet = nullptr;

  void SetUp() override {
    qm_test::SettingsTest::SetUp();
    win::reset_message_boxes();
    win::shell::reset_shell_executes();
    // Known starting values: a test that expects nothing to be saved looks for 5000 and 1 again
    // afterwards.
    ASSERT_TRUE(ModuleSettings().Client.UploadCacheMaximumFileSize.WriteValue(5000));
    ASSERT_TRUE(ModuleSettings().Sync.Notifications.WriteValue(1));
  }
  void TearDown() override {
    // Still joinable when a test stopped early or left the sheet open. Destroying a joinable
    // std::thread would terminate the process.
    if (modal.joinable()) {
      // Without the Cancel, join() would wait for a sheet that nobody closes. It is posted, so
      // this thread does not wait for its handling.
      if (!ended && sheet) ::PostMessageW(sheet, WM_COMMAND, IDCANCEL, 0);
      modal.join();
    }
    qm_test::SettingsTest::TearDown();
  }
  void open() {
    // DoModal returns only when the sheet closes, hence the thread. The apartment is entered
    // inside it because COM is initialised per thread.
    modal = std::thread([&] {
      ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      result = dialog.DoModal(nullptr);
      ended = true;
      ::CoUninitialize();
    });
    sheet = driver::wait_for_window(L"", L"Quillmere Settings", 30s);
    ASSERT_NE(sheet, nullptr);
    driver::wait_idle(sheet);
  }
  HWND list() { return driver::child(sheet, IDC_PAGE_LIST); }
  // The page dialogs made so far, in the sheet's child order.
  std::vector<HWND> page_windows() {
    std::vector<HWND> pages;
    // #32770 is the window class of dialogs, so the page list and the buttons, which are also
    // children of the sheet, are left out.
    for (HWND child = ::GetWindow(sheet, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
      if (driver::class_name(child) == L"#32770") pages.push_back(child);
    return pages;
  }
  // Returns null when no page is visible, as can happen between hiding one page and showing the
  // next.
  HWND shown_page() {
    for (HWND page : page_windows())
      if (::IsWindowVisible(page)) return page;
    return nullptr;
  }
  // Chooses another page than the one shown and waits until it is shown.
  void choose(int index) {
    // Taken before the selection, because the change is recognised by a different handle. Choosing
    // the page already shown would never satisfy the last wait.
    HWND before = shown_page();
    ASSERT_TRUE(driver::select(list(), index));
    // The list's selection can change before the pages are swapped, so both are waited for.
    ASSERT_TRUE(driver::wait_until([&] { return ::SendMessageW(list(), LB_GETCURSEL, 0, 0) == index; }));
    ASSERT_TRUE(driver::wait_until([&] { return shown_page() && shown_page() != before; }));
    driver::wait_idle(sheet);
  }
  void press(int id) {
    driver::click(driver::child(sheet, id));
    driver::wait_idle(sheet);
  }
  // Empty until the General page has been applied, so the tests use it as the sign that this page
  // was saved.
  std::wstring temp_path() { return ModuleSettings().Client.TempPath.GetValue().GetString(); }
};

TEST_F(SettingsSheetTest, TheTitlesAreListedInOrderAndThePageFillsTheRectangleBesideTheList) {
  open();
  const wchar_t* titles[] = {L"General", L"Stream", L"Logging", L"Proxy server", L"Sync & Backup Manager", L"Transfers"};
  ASSERT_EQ(::SendMessageW(list(), LB_GETCOUNT, 0, 0), static_cast<LRESULT>(std::size(titles)));
  for (int i = 0; i < static_cast<int>(std::size(titles)); ++i) {
    wchar_t text[64] = {};
    ::SendMessageW(list(), LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, titles[i]);
    EXPECT_EQ(::SendMessageW(list(), LB_GETITEMDATA, static_cast<WPARAM>(i), 0), i) << "item data is the page index";
  }
  EXPECT_EQ(::SendMessageW(list(), LB_GETCURSEL, 0, 0), 0);

  // The list's items are a third higher than a plain list box's in the same font.
  LRESULT plain = 0;
  {
    // A plain list box to measure against, given the sheet's own list font so that both heights
    // come from the same text size.
    HWND probe = ::CreateWindowExW(0, L"ListBox", L"", WS_CHILD, 0, 0, 50, 50, sheet, nullptr, nullptr, nullptr);
    ::SendMessageW(probe, WM_SETFONT, ::SendMessageW(list(), WM_GETFONT, 0, 0), 0);
    plain = ::SendMessageW(probe, LB_GETITEMHEIGHT, 0, 0);
    ::DestroyWindow(probe);
  }
  // A height of 0 would make the comparison below hold for a list of height 0 as well.
  ASSERT_GT(plain, 0);
  // Whole-number division: a plain height of 16 gives 16 + 5 = 21.
  EXPECT_EQ(::SendMessageW(list(), LB_GETITEMHEIGHT, 0, 0), plain + plain / 3);

  // Pages are created when first chosen, so the count grows with the visits: 1 here, 2 after
  // choosing index 5, and still 2 after returning to index 0.
  ASSERT_EQ(page_windows().size(), 1u) << "only the page shown first exists";
  HWND page = shown_page();
  ASSERT_NE(page, nullptr);
  RECT client{}, list_rect{}, ok{}, page_rect{};
  ::GetClientRect(sheet, &client);
  ::GetWindowRect(list(), &list_rect);
  ::GetWindowRect(driver::child(sheet, IDOK), &ok);
  ::GetWindowRect(page, &page_rect);
  // GetWindowRect gives screen coordinates, while client is relative to the sheet. Each RECT is
  // mapped as its two corner points, so that all four can be compared.
  for (RECT* r : {&list_rect, &ok, &page_rect}) ::MapWindowPoints(nullptr, sheet, reinterpret_cast<POINT*>(r), 2);
  // The page keeps 15 pixels from the list, the top edge and the OK button, but reaches the right
  // edge. With the list ending at 150 and OK starting at 400, it runs from 165 to a bottom of 385.
  EXPECT_EQ(page_rect.left, list_rect.right + 15);
  EXPECT_EQ(page_rect.top, client.top + 15);
  EXPECT_EQ(page_rect.right, client.right);
  EXPECT_EQ(page_rect.bottom, ok.top - 15);

  choose(5);
  EXPECT_EQ(page_windows().size(), 2u);
  EXPECT_NE(shown_page(), page);
  choose(0);
  EXPECT_EQ(shown_page(), page) << "a visited page is shown again, not made anew";
  EXPECT_EQ(page_windows().size(), 2u);
}

TEST_F(SettingsSheetTest, OkAtOnceAppliesOnlyTheGeneralPage) {
  open();
  press(IDOK);
  ASSERT_TRUE(driver::wait_until([&] { return ended.load(); }));
  // Makes result readable here and leaves nothing for TearDown to join.
  modal.join();
  EXPECT_EQ(result, IDOK);
  EXPECT_FALSE(temp_path().empty()) << "the General page saved its folder";
  EXPECT_EQ(ModuleSettings().Client.UploadCacheMaximumFileSize.GetValue(), 5000u);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

TEST_F(SettingsSheetTest, AFailingPageKeepsTheSheetOnThePageShownAfterEarlierPagesSaved) {
  // With no server stored, switching to the manual choice below makes the Proxy page invalid.
  ASSERT_TRUE(ModuleSettings().Proxy.Mode.WriteValue(0));
  ASSERT_TRUE(ModuleSettings().Proxy.Server.WriteValue(L""));
  open();
  HWND general = shown_page();
  choose(3);
  HWND proxy = shown_page();
  ASSERT_NE(proxy, general);
  driver::click(driver::child(proxy, IDC_PROXY_MANUAL));
  ASSERT_TRUE(driver::wait_until([&] { return ::IsDlgButtonChecked(proxy, IDC_PROXY_MANUAL) == BST_CHECKED; }));
  win::script_message_boxes({IDOK});
  press(IDOK);
  ASSERT_TRUE(driver::wait_until([&] { return win::recorded_message_boxes().size() == 1; }));
  driver::wait_idle(sheet);
  EXPECT_FALSE(ended.load()) << "the sheet stays open";
  EXPECT_EQ(win::recorded_message_boxes()[0].text,
            L"Saving Proxy server settings failed: One or more invalid values in Proxy server settings");
  EXPECT_EQ(shown_page(), proxy);
  // Pages are applied in list order: General, index 0, was saved before Proxy, index 3, failed,
  // and the failure does not take that back.
  EXPECT_FALSE(temp_path().empty()) << "the General page before it is already saved";
  EXPECT_EQ(ModuleSettings().Proxy.Mode.GetValue(), 0u);

  // A later page failing while an earlier one is shown: the shown page stays.
  choose(5);
  HWND transfers = shown_page();
  ::SendMessageW(driver::child(proxy, IDC_PROXY_SERVER), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"proxy.example"));
  ::SendMessageW(driver::child(transfers, IDC_CACHE_SIZE), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
  // Back to Proxy, so that the page that fails, Transfers with its empty size, is not the one
  // shown.
  choose(3);
  // The first failure's box would otherwise already satisfy the wait for one recorded box.
  win::reset_message_boxes();
  win::script_message_boxes({IDOK});
  press(IDOK);
  ASSERT_TRUE(driver::wait_until([&] { return win::recorded_message_boxes().size() == 1; }));
  driver::wait_idle(sheet);
  EXPECT_EQ(win::recorded_message_boxes()[0].text,
            L"Saving Transfers settings failed: One or more invalid values in Transfers settings");
  EXPECT_EQ(shown_page(), proxy);
  EXPECT_FALSE(ended.load());
  // Mode goes from 0 to 2, since the manual choice now has a server; Transfers comes later in the
  // order and fails without touching its 5000.
  EXPECT_EQ(ModuleSettings().Proxy.Mode.GetValue(), 2u) << "the Proxy page before it is saved";
  EXPECT_EQ(ModuleSettings().Client.UploadCacheMaximumFileSize.GetValue(), 5000u);
}

TEST_F(SettingsSheetTest, CancelAfterEditsOnSeveralPagesSavesNothing) {
  open();
  HWND general = shown_page();
  // The stored 1 opens the box checked, so one click clears it; an unwanted save would leave 0.
  driver::click(driver::child(general, IDC_SHOW_NOTIFICATIONS));
  ASSERT_TRUE(driver::wait_until([&] { return ::IsDlgButtonChecked(general, IDC_SHOW_NOTIFICATIONS) == BST_UNCHECKED; }));
  choose(5);
  HWND transfers = shown_page();
  ::SendMessageW(driver::child(transfers, IDC_CACHE_SIZE), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"9"));
  press(IDCANCEL);
  ASSERT_TRUE(driver::wait_until([&] { return ended.load(); }));
  modal.join();
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(ModuleSettings().Sync.Notifications.GetValue(), 1u);
  EXPECT_EQ(ModuleSettings().Client.UploadCacheMaximumFileSize.GetValue(), 5000u);
  // Though General was shown throughout the first edit, it is saved only by OK, so even its folder
  // is not written.
  EXPECT_TRUE(temp_path().empty());
  EXPECT_TRUE(win::shell::recorded_shell_execute_exs().empty());
}

TEST_F(SettingsSheetTest, ASecondRequestBringsTheOpenSheetForwardAndSharesItsResult) {
  open();
  ui_framework_test::second_request second([] {
    CSettingsDlg again;
    return again.DoModal(nullptr);
  });
  // OK only once the request waits for the sheet: a request that found it closing would open one
  // of its own instead.
  ASSERT_TRUE(second.await_waiting(sheet)) << "the open sheet flashes and the request waits for it";
  // The second call stays blocked as long as the sheet is open.
  EXPECT_FALSE(second.ended());
  press(IDOK);
  // Both calls have to return, each on its own thread, before either result is read.
  ASSERT_TRUE(driver::wait_until([&] { return ended.load() && second.ended(); }, 30s));
  modal.join();
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(second.result(), IDOK);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

}  // namespace
