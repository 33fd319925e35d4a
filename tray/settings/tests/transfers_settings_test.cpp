// The Transfers page and the maximum simultaneous operations dialog, driven as a user over private
// hives: the stored limit shown by its unit, typing held to 100 with the balloon, the limit written
// in bytes, the empty number refused; the count corrected to 1 to 100 on OK.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/com/shell_message_box.h"
#include "platform/ui/controls/controls.h"
#include "testing/ui/driver.h"
#include "tray/settings/max_operations_dialog.h"
#include "tray/settings/transfers_page.h"
#include "utils/settings/settings_groups.h"
#include "utils/settings/tests/settings_test_support.h"

namespace {

namespace driver = qm_testing::ui;
using namespace tray_settings;

// Drives two windows that limit a typed number. The Transfers page is hosted in a bare window on a
// user-interface thread, without the sheet: a test stores a byte limit, opens the page, edits it,
// applies it on that thread, and reads the limit back. The operations dialog runs modally on a
// thread of its own, and its count is read from the dialog object after the thread is joined.
// Balloons and message boxes are checked from records. The constant, with all 64 bits set, is the
// stored form of "cache all".
constexpr ULONGLONG kAll = 0xFFFFFFFFFFFFFFFFull;

class TransfersPageTest : public qm_test::SettingsTest {
 protected:
  driver::strict_policy policy;
  std::unique_ptr<driver::ui_thread> ui;
  HWND host = nullptr;
  ATL::CComPtr<IPropertyPage> page;
  // A plain pointer to the same object as page, valid only while page holds its reference.
  CSettingsTransfersPage* object = nullptr;

  void SetUp() override {
    qm_test::SettingsTest::SetUp();
    win::reset_message_boxes();
    win::ui::reset_edit_balloons();
    ui = std::make_unique<driver::ui_thread>();
  }
  void TearDown() override {
    if (ui) {
      // A window can be destroyed only by the thread that created it, so the page and its host are
      // closed there, before the thread itself is ended and the settings are torn down.
      ui->run([&] {
        if (page) page->Deactivate();
        page.Release();
        if (host) ::DestroyWindow(host);
        return 0;
      });
      ui.reset();
    }
    qm_test::SettingsTest::TearDown();
  }
  void store(ULONGLONG value) { ASSERT_TRUE(ModuleSettings().Client.UploadCacheMaximumFileSize.WriteValue(value)); }
  ULONGLONG stored() { return ModuleSettings().Client.UploadCacheMaximumFileSize.GetValue(); }

  // The page activated in a host window on the user-interface thread.
  HWND open_page() {
    // Stays null when creating or activating the page fails, which the tests check before going
    // on.
    HWND window = nullptr;
    ui->run([&] {
      host = ::CreateWindowExW(0, L"Static", L"Settings", WS_POPUP | WS_VISIBLE, 0, 0, 600, 400, nullptr, nullptr,
                               nullptr, nullptr);
      ATL::CComObject<CSettingsTransfersPage>* made = nullptr;
      if (FAILED(ATL::CComObject<CSettingsTransfersPage>::CreateInstance(&made))) return 0;
      // CreateInstance hands out the object with a reference count of zero; this assignment takes
      // the first reference.
      page = made;
      object = made;
      RECT r{10, 10, 560, 360};
      if (FAILED(page->Activate(host, &r, TRUE))) return 0;
      page->Show(SW_SHOW);
      window = made->m_hWnd;
      return 0;
    });
    return window;
  }
  HRESULT apply() {
    // Apply runs on the thread that owns the page's controls. The result passes through LRESULT,
    // and the cast back restores failure codes such as E_FAIL.
    return static_cast<HRESULT>(ui->run([&] { return static_cast<LRESULT>(page->Apply()); }));
  }
  int unit(HWND window) {
    // The entries run from 0 for bytes through 1 and 2 to 3, each 1024 times the one before, so
    // 2048 bytes show as 2 with entry 1.
    return static_cast<int>(::SendMessageW(driver::child(window, IDC_CACHE_UNIT), CB_GETCURSEL, 0, 0));
  }
  bool checked(HWND window) { return ::IsDlgButtonChecked(window, IDC_CACHE_ALL) == BST_CHECKED; }
  // Types over the whole number and waits until the edit shows what it should then.
  void type_number(HWND window, const std::wstring& text, const std::wstring& shown) {
    HWND edit = driver::child(window, IDC_CACHE_SIZE);
    ui->run([&] {
      ::SendMessageW(edit, EM_SETSEL, 0, -1);
      return 0;
    });
    driver::type(edit, text);
    // Waits for the final text, which differs from the typed one when the page corrects it, as
    // with 250 becoming 100.
    EXPECT_TRUE(driver::wait_until([&] { return driver::text(edit) == shown; })) << driver::text(edit);
  }
};

TEST_F(TransfersPageTest, TheStoredLimitShowsByItsUnit) {
  // The limit shows in the largest unit that divides it evenly. 1536 is not a multiple of 1024 and
  // stays in bytes; 3 GB plus 1 MB is 3072 + 1 = 3073 MB. Zero shows in bytes, and "cache all"
  // shows 1 with entry 3 in disabled fields.
  const struct {
    ULONGLONG value;
    bool all;
    const wchar_t* number;
    int unit;
  } cases[] = {
      {kAll, true, L"1", 3},          {0, false, L"0", 0},
      {1ull << 30, false, L"1", 3},   {5ull << 30, false, L"5", 3},
      {2048, false, L"2", 1},         {1536, false, L"1536", 0},
      {5000, false, L"5000", 0},      {3ull << 20, false, L"3", 2},
      {3ull << 30 | 1ull << 20, false, L"3073", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    store(c.value);
    HWND window = open_page();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(checked(window), c.all);
    EXPECT_EQ(driver::text(driver::child(window, IDC_CACHE_SIZE)), c.number);
    EXPECT_EQ(unit(window), c.unit);
    for (int id : {IDC_CACHE_SIZE, IDC_CACHE_UNIT, IDC_CACHE_SIZE_LABEL})
      EXPECT_EQ(::IsWindowEnabled(driver::child(window, id)) != FALSE, !c.all) << id;
    // Numbers above 100, such as 1536 and 3073, are left alone on loading; the cap applies to what
    // is typed.
    EXPECT_TRUE(win::ui::recorded_edit_balloons().empty()) << "what the page loads is not corrected";
    EXPECT_EQ(apply(), S_OK);
    EXPECT_EQ(stored(), c.value) << "opening and OK keep the stored limit";
    // Done by hand so that the next case starts with a new page, host window and balloon record.
    // The framework's own TearDown then pairs with the last SetUp.
    TearDown();
    SetUp();
  }
}

TEST_F(TransfersPageTest, TypingMoreThanAHundredShowsTheBalloonAndAHundred) {
  // Opens as 5 with the megabyte unit, so the capped number is stored below as 100 megabytes.
  store(5ull << 20);
  HWND window = open_page();
  ASSERT_NE(window, nullptr);
  type_number(window, L"250", L"100");
  HWND edit = driver::child(window, IDC_CACHE_SIZE);
  EXPECT_EQ(driver::text(edit), L"100");
  const auto balloons = win::ui::recorded_edit_balloons();
  // Must hold before back() is used, which needs at least one element.
  ASSERT_FALSE(balloons.empty());
  EXPECT_EQ(balloons.back().edit, edit);
  EXPECT_EQ(balloons.back().title, L"Out of range");
  EXPECT_EQ(balloons.back().text, L"The entered value is out of its valid range and its maximum allowable value was set");
  EXPECT_EQ(balloons.back().icon, TTI_ERROR);
  EXPECT_EQ(apply(), S_OK);
  EXPECT_EQ(stored(), 100ull << 20);
}

TEST_F(TransfersPageTest, AHundredMegabytesAreStoredInBytesAndCacheAllAsAllOnes) {
  // Opens as 7 bytes, so the unit has to be changed as well.
  store(7);
  HWND window = open_page();
  ASSERT_NE(window, nullptr);
  // Exactly 100 is still allowed and stays as typed.
  type_number(window, L"100", L"100");
  // Changing the unit leaves the number alone: 100 × 1,048,576 = 104,857,600 bytes.
  ASSERT_TRUE(driver::select(driver::child(window, IDC_CACHE_UNIT), 2));
  ASSERT_TRUE(driver::wait_until([&] { return unit(window) == 2; }));
  EXPECT_EQ(apply(), S_OK);
  EXPECT_EQ(stored(), 104857600ull);

  driver::click(driver::child(window, IDC_CACHE_ALL));
  ASSERT_TRUE(driver::wait_until([&] { return checked(window); }));
  driver::wait_idle(window);
  EXPECT_FALSE(::IsWindowEnabled(driver::child(window, IDC_CACHE_SIZE)));
  EXPECT_EQ(apply(), S_OK);
  // The edit's 100 no longer counts once the box is checked.
  EXPECT_EQ(stored(), kAll);
}

TEST_F(TransfersPageTest, AnEmptyNumberShowsTheInvalidValuesMessageAndStoresNothing) {
  store(3ull << 20);
  HWND window = open_page();
  ASSERT_NE(window, nullptr);
  ui->run([&] {
    ::SetDlgItemTextW(window, IDC_CACHE_SIZE, L"");
    return 0;
  });
  // Has to be ready before apply(), which blocks this thread until the page's Apply, message box
  // included, has returned.
  win::script_message_boxes({IDOK});
  EXPECT_EQ(apply(), E_FAIL);
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Saving Transfers settings failed: One or more invalid values in Transfers settings");
  EXPECT_EQ(boxes[0].owner, window);
  // Only the icon bits are compared, so the button style is left open.
  EXPECT_EQ(boxes[0].style & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));
  EXPECT_EQ(stored(), 3ull << 20);
}

TEST_F(TransfersPageTest, ApplyOfAPageNeverOpenedDoesNothing) {
  store(5000);
  ATL::CComObject<CSettingsTransfersPage>* made = nullptr;
  ASSERT_EQ(ATL::CComObject<CSettingsTransfersPage>::CreateInstance(&made), S_OK);
  ATL::CComPtr<IPropertyPage> unopened(made);
  // Without activation the page has no controls to read; Apply reports success and the stored 5000
  // stays.
  EXPECT_EQ(unopened->Apply(), S_OK);
  EXPECT_EQ(stored(), 5000u);
}

// The dialog run modally on its own thread, found by its caption, and filled in as a user.
class MaxOperationsDialogTest : public ::testing::Test {
 protected:
  driver::strict_policy policy;
};

TEST_F(MaxOperationsDialogTest, OkCorrectsACountOutsideOneToAHundredAndKeepsTheDialogOpen) {
  // Values below the range, and an empty field, become 1; values above it become 100.
  const struct {
    const wchar_t* typed;
    const wchar_t* corrected;
  } cases[] = {{L"0", L"1"}, {L"101", L"100"}, {L"", L"1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.typed)));
    CSetMaxSimultaneousOperations dialog;
    dialog.m_strTaskName = L"Photos";
    // In range and different from both corrected values, so the count checked at the end must have
    // come from the dialog.
    dialog.m_uCount = 7;
    INT_PTR result = 0;
    std::thread modal;
    // Declared outside the thread's function, like the dialog and the result, and kept alive until
    // join() below.
    std::atomic<bool> ended{false};
    HWND window = nullptr;
    modal = std::thread([&] {
      result = dialog.DoModal(nullptr);
      ended = true;
    });
    window = driver::wait_for_window(L"", L"Set max simultaneous operations");
    ASSERT_NE(window, nullptr);
    driver::wait_idle(window);
    EXPECT_EQ(driver::text(driver::child(window, IDC_TASK_NAME)), L"Photos");
    HWND edit = driver::child(window, IDC_MAX_OPERATIONS);
    EXPECT_EQ(driver::text(edit), L"7");
    EXPECT_EQ(::SendMessageW(driver::child(window, IDC_MAX_OPERATIONS_SPIN), UDM_GETPOS32, 0, 0), 7);
    ::SendMessageW(edit, EM_SETSEL, 0, -1);
    // An empty text has no keys to type, so the field is cleared directly.
    if (*c.typed)
      driver::type(edit, c.typed);
    else
      ::SetWindowTextW(edit, L"");
    // The typed 0 or 101 stays in the field until OK; unlike the Transfers page, this dialog does
    // not correct while typing.
    ASSERT_TRUE(driver::wait_until([&] { return driver::text(edit) == c.typed; }));
    driver::click(driver::child(window, IDOK));
    ASSERT_TRUE(driver::wait_until([&] { return driver::text(edit) == c.corrected; }));
    driver::wait_idle(window);
    EXPECT_TRUE(::IsWindow(window)) << "the dialog stays";
    EXPECT_FALSE(ended.load());
    EXPECT_EQ(driver::text(edit), c.corrected);
    // The selection must span the whole number: 0 to 3 for "100", 0 to 1 for "1". Typing then
    // replaces it.
    DWORD start = 0, end = 0;
    ::SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, std::wstring(c.corrected).size()) << "the corrected number is selected";
    // The corrected number is within range, so this second OK closes the dialog.
    driver::click(driver::child(window, IDOK));
    ASSERT_TRUE(driver::wait_until([&] { return ended.load(); }));
    modal.join();
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.m_uCount, std::wstring(c.corrected) == L"1" ? 1u : 100u);
  }
}

}  // namespace
