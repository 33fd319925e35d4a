// The item sheet's Links, Permissions, Versions and Sharing pages as a user meets them: the sheet
// opened through the extension's item menu over the cloud folders, as the file manager opens it,
// the page reached by its tab and driven through the sheet's own buttons, against the emulator.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/com/shell_message_box.h"
#include "platform/shell/file_dialog.h"
#include "platform/shell/shell_execute_ex.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/controls/listview.h"
#include "platform/ui/queue/queue.h"
#include "shellext/propsheets/async_progress.h"
#include "shellext/propsheets/item_pages_resources.h"
#include "shellext/propsheets/general_pages.h"
#include "shellext/propsheets/item_page.h"
#include "shellext/propsheets/item_page_support.h"
#include "shellext/propsheets/item_kinds.h"
#include "shellext/propsheets/versions_page.h"
#include "shellext/propsheets/tests/page_controls.h"
#include "shellext/propsheets/tests/sheet_menus_fixture.h"
#include "shellext/propsheets/tests/value_test_support.h"
#include "testing/ui/menu_tray_driver.h"

namespace {

using namespace item_pages;
using namespace std::chrono_literals;
using qm_namespace_test::held;
using qm_namespace_test::k_ann;
using qm_namespace_test::k_ben;
using qm_namespace_test::taken;
using propsheets_test::permissions_at;
namespace driver = qm_testing::ui;

// Cuts each wide character to a char for the failure messages and traces, which are narrow; a
// character beyond ASCII would not survive.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The page of each kind the sheet made last, kept while its sheet is open.
std::atomic<IPropertyPage*> g_made[item_sheet::k_page_kinds];

HRESULT RecordPage(item_sheet::page_kind kind, const item_sheet::page_context& context, IPropertyPage** page) {
  using maker = HRESULT (*)(const item_sheet::page_context&, IPropertyPage**);
  // The entries stand in the order of `page_kind`, because the kind is used as the index. The
  // static_assert below catches a missing or extra entry but not two that are swapped.
  static const maker makers[] = {
      &item_sheet::CreateGeneralFilesPage, &item_sheet::CreateGeneralFoldersPage, &item_sheet::CreatePermissionsPage,
      &item_sheet::CreateLinksPage,        &item_sheet::CreateVersionsPage,       &item_sheet::CreateSharingPage,
      &item_sheet::CreateSyncBackupPage};
  static_assert(sizeof(makers) / sizeof(makers[0]) == item_sheet::k_page_kinds);
  const HRESULT hr = makers[kind](context, page);
  // The pointer is stored without a reference of its own, so it is good only while the sheet holds
  // the page. A failed creation stores null, so that no page of an earlier sheet is left in the
  // slot.
  g_made[kind] = SUCCEEDED(hr) ? *page : nullptr;
  return hr;
}

// The first window below `parent` (at any depth) showing exactly this text.
HWND shown_with_text(HWND parent, const std::wstring& text) {
  for (HWND w = ::GetWindow(parent, GW_CHILD); w; w = ::GetWindow(w, GW_HWNDNEXT)) {
    // A hidden window is skipped together with everything below it, so a control on a page that is
    // not showing is not found.
    if (!::IsWindowVisible(w)) continue;
    if (driver::text(w) == text) return w;
    if (HWND inner = shown_with_text(w, text)) return inner;
  }
  return nullptr;
}

// Each test goes through `open`, which brings up the sheet by the item menu and leaves its window
// in `sheet_`, and `show_tab`, which leaves the visible page in `page_`. The helpers for controls
// and lists look up ids below `page_`, so they need a tab shown first and follow whichever tab was
// shown last.
class PagesInSheet : public propsheets_test::SheetMenus {
 protected:
  void SetUp() override {
    SheetMenus::SetUp();
    if (HasFatalFailure()) return;
    // The fixture starts with no page and with empty records of dialogs, launches and message
    // boxes, because the tests read entry [0] and exact counts.
    for (auto& made : g_made) made = nullptr;
    win::shell::reset_file_dialogs();
    win::shell::reset_shell_executes();
    win::reset_message_boxes();
    work_ = emulator_.add_folder(k_ann, "0", "Work");
    one_ = emulator_.add_file(k_ann, work_, "one.txt", "text");
    sheet_file_ = emulator_.add_file(k_ann, work_, "sheet.xlsx", "cells");
    // The spreadsheet is the one file that gets an edit link, which is what sets its case apart
    // from one.txt in the Links test.
    emulator_.set_edit_link(k_ann, sheet_file_, "https://edit.example/sheet");
    p1_ = emulator_.add_folder(k_ann, work_, "P1");
    p2_ = emulator_.add_folder(k_ann, work_, "P2");
    tree_ = emulator_.add_folder(k_ann, work_, "Tree");
    a_ = emulator_.add_folder(k_ann, tree_, "A");
    a1_ = emulator_.add_folder(k_ann, a_, "A1");
    emulator_.add_file(k_ann, a1_, "leaf.txt", "leaf");
    prepare_account();
  }
  // The sheet goes first, while the emulator and the account it talks to are still there, and only
  // then does the base take them down.
  void TearDown() override {
    close_sheet();
    emulator_.clear_faults();
    SheetMenus::TearDown();
  }
  item_sheet::page_maker maker_of_pages() const override { return &RecordPage; }

  // Opens the sheet of the names (children of `path`) through the item menu's Properties and shows
  // the tab; the page showing `control` is then `page_`.
  bool open(const std::wstring& path, const std::vector<std::wstring>& names, const std::wstring& tab, int control) {
    // Closing a sheet left from an earlier call lets a test open several in a loop without finding
    // the old window again.
    close_sheet();
    held<IShellFolder2> in(folder(path));
    // The order matters: item_menu has to succeed before `menu_` is used to invoke Properties. A
    // failure is recorded here and also returned, so the caller can stop with ASSERT_TRUE.
    if (!in.p || FAILED(item_menu(in.p, names)) || invoke(menu_, "properties") != S_OK) {
      ADD_FAILURE() << "no Properties for " << narrow(names[0]);
      return false;
    }
    // The title names the first item and marks further ones with dots: "one.txt Properties" for
    // one file, "P1, ... Properties" for two folders. The sheet is found by this text, so the
    // order of `names` counts.
    const std::wstring title = names[0] + (names.size() > 1 ? L", ..." : L"") + L" Properties";
    sheet_ = driver::wait_for_window(L"", title, 10s);
    if (!sheet_) {
      ADD_FAILURE() << "no sheet " << narrow(title);
      return false;
    }
    return show_tab(tab, control);
  }
  // Shows the tab of the open sheet; the page showing `control` is then `page_`.
  bool show_tab(const std::wstring& tab, int control) {
    HWND tabs = driver::child(sheet_, item_sheet::IDC_TABS);
    const int count = static_cast<int>(::SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
    int index = -1;
    for (int i = 0; i < count; ++i)
      if (tab_text(sheet_, i) == tab) index = i;
    if (index < 0) {
      ADD_FAILURE() << "no tab " << narrow(tab);
      return false;
    }
    // The tab is selected only when it is not the current one, so asking for the tab the sheet
    // opened with sends no selection.
    if (index != static_cast<int>(::SendMessageW(tabs, TCM_GETCURSEL, 0, 0))) driver::select(tabs, index);
    // Cleared first, so that the wait below cannot succeed with the page of the tab shown before.
    page_ = nullptr;
    // The page is recognised as the visible child of the sheet that contains the control, so the
    // control passed in has to be one that no other visible child has. The search is repeated
    // until the page has appeared.
    driver::wait_until([&] {
      for (HWND w = ::GetWindow(sheet_, GW_CHILD); w; w = ::GetWindow(w, GW_HWNDNEXT))
        if (::IsWindowVisible(w) && driver::child(w, control)) page_ = w;
      return page_ != nullptr;
    });
    EXPECT_NE(page_, nullptr) << narrow(tab);
    return page_ != nullptr;
  }
  void close_sheet() {
    // A sheet that OK has already closed is skipped. Cancel is posted and not sent, so this thread
    // does not wait inside the message, and the loop below then waits for the window to be gone.
    if (sheet_ && ::IsWindow(sheet_)) {
      ::PostMessageW(sheet_, WM_COMMAND, IDCANCEL, 0);
      EXPECT_TRUE(driver::wait_until([&] { return !::IsWindow(sheet_); }, 10s));
    }
    sheet_ = page_ = nullptr;
  }
  // Clicks one of the sheet's buttons (OK, Apply).
  void press_sheet_button(int id) { driver::click(driver::child(sheet_, id)); }
  bool sheet_closed() { return sheet_closed_within(20s); }
  // Returns false when the sheet is still there after `patience`. A test that expects the sheet to
  // stay open passes a short time, since it has to wait all of it.
  bool sheet_closed_within(std::chrono::milliseconds patience) {
    return driver::wait_until([&] { return !::IsWindow(sheet_); }, patience);
  }

  HWND control(int id) const { return driver::child(page_, id); }
  std::wstring text_of(int id) const { return driver::text(control(id)); }
  bool visible(int id) const { return ::IsWindowVisible(control(id)) != FALSE; }
  bool enabled(int id) const { return ::IsWindowEnabled(control(id)) != FALSE; }
  UINT check_state(int id) const { return ::IsDlgButtonChecked(page_, id); }
  // Polls for up to 20 seconds, records a failure with `what` and also returns the outcome. Used
  // bare it lets the test go on; inside ASSERT_TRUE it stops the test.
  bool await(const std::function<bool()>& condition, const std::string& what) {
    const bool seen = driver::wait_until(condition, 20s);
    EXPECT_TRUE(seen) << what;
    return seen;
  }
  bool await_text(int id, const std::wstring& text) {
    return await([&] { return text_of(id) == text; }, std::to_string(id) + ": " + narrow(text_of(id)));
  }
  bool await_check(int id, UINT state) {
    return await([&] { return check_state(id) == state; }, std::to_string(id) + " " + std::to_string(check_state(id)));
  }
  // Waits for the expected state after the click, so that the next click in a loop starts from a
  // box that has already changed.
  void click_box(int id, UINT expected) {
    driver::click(control(id));
    await_check(id, expected);
  }
  // Reads the link from the item itself for comparison with what the page shows. An item that is
  // missing leaves the pointer null.
  std::wstring link_of(const std::wstring& path) {
    held<INSEItem> item(at(path));
    LPWSTR link = nullptr;
    if (item.p) item->GetLink(&link);
    return taken(link);
  }

  // List views.
  int rows(int id) const { return propsheets_test::list_rows(control(id)); }
  int selected_row(int id) const { return propsheets_test::list_selected(control(id)); }
  std::wstring cell(int id, int row, int column) const { return propsheets_test::list_cell(control(id), row, column); }
  POINT row_point(int id, int row) const { return propsheets_test::list_row_point(control(id), row); }
  void click_row(int id, int row) {
    driver::click_at(control(id), row_point(id, row));
    await([&] { return selected_row(id) == row; }, "row " + std::to_string(row) + " selected");
  }

  // The ids the emulator gave the folders and files, by which the tests set access beforehand and
  // read back what a save wrote.
  std::string work_, one_, sheet_file_, p1_, p2_, tree_, a_, a1_;
  HWND sheet_ = nullptr;
  HWND page_ = nullptr;
};

// ---- Links --------------------------------------------------------------------------------------

TEST_F(PagesInSheet, LinksOfFilesAndFolders) {
  // Gives P1 one file, so its page has links to list, while P2 stays empty and serves the failing
  // case.
  emulator_.add_file(k_ann, p1_, "inner.txt", "inner");
  enum { plain, edit_link, listed, failing };
  // Each case names the item, how its page is expected to fill, the controls that must be visible
  // and those that must be hidden. The ids in `hidden` are as much part of the check as those in
  // `shown`.
  const struct {
    const wchar_t* name;
    int kind;
    std::vector<int> shown, hidden;
  } cases[] = {
      {L"one.txt", plain,
       {IDC_LINK_LABEL, IDC_LINK, IDC_DOWNLOAD_LINK_LABEL, IDC_DOWNLOAD_LINK, IDC_STREAM_LINK_LABEL, IDC_STREAM_LINK},
       {IDC_EDIT_LINK_LABEL, IDC_EDIT_LINK, IDC_EMBED_LABEL, IDC_EMBED, IDC_FILE_LINKS_TITLE, IDC_FOLDER_LINKS}},
      {L"sheet.xlsx", edit_link,
       {IDC_LINK, IDC_DOWNLOAD_LINK, IDC_STREAM_LINK, IDC_EDIT_LINK_LABEL, IDC_EDIT_LINK},
       {IDC_EMBED_LABEL, IDC_EMBED, IDC_FILE_LINKS_TITLE, IDC_FOLDER_LINKS_LABEL}},
      {L"P1", listed,
       {IDC_LINK_LABEL, IDC_LINK, IDC_FILE_LINKS_TITLE, IDC_FOLDER_LINKS_LABEL, IDC_FOLDER_LINKS,
        IDC_FOLDER_DOWNLOAD_LINKS_LABEL, IDC_FOLDER_DOWNLOAD_LINKS},
       {IDC_DOWNLOAD_LINK_LABEL, IDC_DOWNLOAD_LINK, IDC_STREAM_LINK, IDC_EDIT_LINK, IDC_EMBED}},
      {L"P2", failing, {IDC_LINK, IDC_FOLDER_LINKS, IDC_FOLDER_DOWNLOAD_LINKS}, {IDC_DOWNLOAD_LINK, IDC_EDIT_LINK}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.name));
    // The fault is in place before the sheet opens, so the first listing already meets it. It is
    // bound to the listing's path, so the folder's own link still loads, and it repeats often
    // enough to outlast retries.
    if (c.kind == failing) {
      qm_testing::fault f;
      f.kind = qm_testing::fault_kind::service_error;
      f.path = "folder/list.json";
      f.times = 1000;
      emulator_.add_fault(f);
    }
    const std::wstring link = link_of(std::wstring(L"Work\\") + c.name);
    // An empty expected link would match a box that has not been filled yet.
    ASSERT_FALSE(link.empty());
    ASSERT_TRUE(open(L"Work", {c.name}, L"Links", IDC_LINK));
    await_text(IDC_LINK, link);
    if (c.kind == edit_link) await_text(IDC_EDIT_LINK, L"https://edit.example/sheet");
    if (c.kind == listed) {
      // The box holds a list of links, so the file's link is looked for inside the text and not
      // compared with the whole of it.
      await([&] { return text_of(IDC_FOLDER_LINKS).find(link_of(L"Work\\P1\\inner.txt")) != std::wstring::npos; },
            "the folder's file links: " + narrow(text_of(IDC_FOLDER_LINKS)));
      await([&] { return text_of(IDC_FOLDER_DOWNLOAD_LINKS).find(L"/download") != std::wstring::npos; },
            "the folder's download links: " + narrow(text_of(IDC_FOLDER_DOWNLOAD_LINKS)));
    }
    if (c.kind == failing) {
      await_text(IDC_FOLDER_LINKS, L"Loading failed.");
      await_text(IDC_FOLDER_DOWNLOAD_LINKS, L"Loading failed.");
      emulator_.clear_faults();
    }
    // The visibility checks, above all those for hidden controls, mean something only once the
    // page has finished arranging itself.
    driver::wait_idle(page_);
    for (int id : c.shown) EXPECT_TRUE(visible(id)) << id;
    for (int id : c.hidden) EXPECT_FALSE(visible(id)) << id;
    // Nothing to apply: the sheet's Apply stays disabled.
    EXPECT_FALSE(::IsWindowEnabled(driver::child(sheet_, item_sheet::IDC_APPLY)));
  }
}

// ---- Permissions --------------------------------------------------------------------------------

class PermissionsInSheet : public PagesInSheet {
 protected:
  // An enabled access button is the sign that the access has loaded. A test whose access is not
  // meant to load has to call `open` itself, because this wait would fail there.
  bool open_permissions(const std::vector<std::wstring>& names, const std::wstring& path = L"Work") {
    if (!open(path, names, L"Permissions", IDC_ACCESS_PUBLIC)) return false;
    return await([&] { return enabled(IDC_ACCESS_PUBLIC); }, "the access loaded");
  }
  bool apply_enabled() const { return ::IsWindowEnabled(driver::child(sheet_, item_sheet::IDC_APPLY)) != FALSE; }
};

TEST_F(PermissionsInSheet, OneFileGetsTheChosenAccessThroughApply) {
  emulator_.set_access(k_ann, one_, 2);
  ASSERT_TRUE(open_permissions({L"one.txt"}));
  await_check(IDC_ACCESS_HIDDEN, BST_CHECKED);
  // A file has no tree and no folder permissions, so the recursive box and the permission boxes
  // are not shown.
  for (int id : {IDC_ACCESS_RECURSIVE, IDC_PERM_CONTENT, IDC_PERM_UPLOAD}) EXPECT_FALSE(visible(id)) << id;
  EXPECT_FALSE(apply_enabled());
  driver::click(control(IDC_ACCESS_PUBLIC));
  await_check(IDC_ACCESS_PUBLIC, BST_CHECKED);
  ASSERT_TRUE(await([&] { return apply_enabled(); }, "a changed access enables Apply"));
  press_sheet_button(item_sheet::IDC_APPLY);
  // Polled from the emulator, since the click on Apply can return before the save has reached the
  // service.
  await([&] { return emulator_.item(k_ann, one_)->access == 1; }, "the file made public");
  EXPECT_TRUE(::IsWindow(sheet_)) << "Apply keeps the sheet";
}

TEST_F(PermissionsInSheet, TwoFoldersThatDifferShowIndeterminateBoxesThatClicksCheckAndUncheck) {
  // The accesses 1 and 2 differ, so no access button may be checked once they have loaded.
  emulator_.set_access(k_ann, p1_, 1);
  emulator_.set_access(k_ann, p2_, 2);
  // The four flags are content, subfolders, download and upload, in the order permissions_at
  // prints them. The two folders agree on content and upload and differ on the two in the middle.
  emulator_.set_folder_permissions(k_ann, p1_, true, false, true, false);
  emulator_.set_folder_permissions(k_ann, p2_, true, true, false, false);
  ASSERT_TRUE(open_permissions({L"P1", L"P2"}));
  // Content is set on both folders, so its box being checked shows that the loaded values have
  // arrived.
  ASSERT_TRUE(await([&] { return enabled(IDC_PERM_CONTENT) && check_state(IDC_PERM_CONTENT) == BST_CHECKED; },
                    "the folder permissions loaded"));
  for (int id : {IDC_ACCESS_PUBLIC, IDC_ACCESS_HIDDEN, IDC_ACCESS_PRIVATE})
    EXPECT_EQ(check_state(id), BST_UNCHECKED) << id;
  // Both set gives checked, both clear gives unchecked, and a set and a clear one give
  // indeterminate, as for subfolders (0 and 1) and download (1 and 0).
  const struct {
    int box;
    UINT loaded;
  } boxes[] = {{IDC_PERM_CONTENT, BST_CHECKED},
               {IDC_PERM_SUBFOLDERS, BST_INDETERMINATE},
               {IDC_PERM_DOWNLOAD, BST_INDETERMINATE},
               {IDC_PERM_UPLOAD, BST_UNCHECKED}};
  for (const auto& b : boxes) EXPECT_EQ(check_state(b.box), b.loaded) << b.box;
  // Clicks cycle checked and unchecked, never back to indeterminate.
  for (UINT expected : {BST_CHECKED, BST_UNCHECKED, BST_CHECKED}) click_box(IDC_PERM_SUBFOLDERS, expected);
  // This box ends unchecked, just as it was loaded, so the save has to leave upload at 0 for both
  // folders.
  for (UINT expected : {BST_CHECKED, BST_UNCHECKED}) click_box(IDC_PERM_UPLOAD, expected);
  ASSERT_TRUE(await([&] { return apply_enabled(); }, "a box click enables Apply"));
  press_sheet_button(IDOK);
  ASSERT_TRUE(sheet_closed());
  // No access chosen: each folder keeps its own; the indeterminate download box keeps each bit.
  EXPECT_EQ(permissions_at(emulator_, k_ann, p1_), "access 1 content 1 subfolders 1 download 1 upload 0");
  // Subfolders was left checked and is 1 on both folders now. Download was not touched, so P1
  // keeps its 1 and P2 its 0.
  EXPECT_EQ(permissions_at(emulator_, k_ann, p2_), "access 2 content 1 subfolders 1 download 0 upload 0");
}

TEST_F(PermissionsInSheet, AnAccessChangeOfAMixedSelectionWithAFolderFirstLeavesItsPermissions) {
  // The folder gets a pattern of set and clear bits that differs from all clear and all set, so
  // any write of the permissions would be likely to show in the result.
  emulator_.set_folder_permissions(k_ann, p1_, false, true, false, true);
  ASSERT_TRUE(open_permissions({L"P1", L"one.txt"}));
  await_check(IDC_ACCESS_PRIVATE, BST_CHECKED);
  for (int id : {IDC_PERM_CONTENT, IDC_PERM_SUBFOLDERS, IDC_PERM_DOWNLOAD, IDC_PERM_UPLOAD})
    EXPECT_FALSE(visible(id)) << id;
  driver::click(control(IDC_ACCESS_HIDDEN));
  await_check(IDC_ACCESS_HIDDEN, BST_CHECKED);
  // Cleared just before OK, so the loop at the end looks at the requests from the save and not at
  // those that loaded the page.
  emulator_.clear_requests();
  press_sheet_button(IDOK);
  ASSERT_TRUE(sheet_closed());
  EXPECT_EQ(permissions_at(emulator_, k_ann, p1_), "access 2 content 0 subfolders 1 download 0 upload 1");
  EXPECT_EQ(emulator_.item(k_ann, one_)->access, 2);
  for (const auto& r : emulator_.requests())
    EXPECT_EQ(r.args.count("folder_display_subfolders"), 0u) << r.path << ": the permissions were never sent";
}

TEST_F(PermissionsInSheet, TheRecursiveBoxAloneLeavesApplyDisabledButOkGivesTheTreeTheAccess) {
  // Only the top folder is made public. A and A1 keep their own access, so finding 1 on them at
  // the end shows that the save went down the tree.
  emulator_.set_access(k_ann, tree_, 1);
  ASSERT_TRUE(open_permissions({L"Tree"}));
  await_check(IDC_ACCESS_PUBLIC, BST_CHECKED);
  driver::click(control(IDC_ACCESS_RECURSIVE));
  await_check(IDC_ACCESS_RECURSIVE, BST_CHECKED);
  // The sheet is given time to react to the click first; otherwise a disabled Apply could just
  // mean that the click had not been handled.
  driver::wait_idle(sheet_);
  EXPECT_FALSE(apply_enabled()) << "the recursive box alone changes nothing to apply";
  press_sheet_button(IDOK);
  ASSERT_TRUE(sheet_closed());
  // The current access went down the whole tree.
  for (const std::string& id : {tree_, a_, a1_}) EXPECT_EQ(emulator_.item(k_ann, id)->access, 1) << id;
}

TEST_F(PermissionsInSheet, OkWithNothingChangedStillShowsTheProgressAMoment) {
  ASSERT_TRUE(open_permissions({L"one.txt"}));
  await_check(IDC_ACCESS_PRIVATE, BST_CHECKED);
  // The counter belongs to the class and not to one sheet, so the test compares it with its value
  // before OK and does not expect a fixed number.
  const unsigned shown = CAsyncPropertyProgress::DialogsShown();
  emulator_.clear_requests();
  press_sheet_button(IDOK);
  ASSERT_TRUE(sheet_closed());
  EXPECT_EQ(CAsyncPropertyProgress::DialogsShown(), shown + 1);
  EXPECT_EQ(emulator_.item(k_ann, one_)->access, 0);
  for (const auto& r : emulator_.requests()) EXPECT_EQ(r.args.count("access"), 0u) << r.path << ": nothing was sent";
}

TEST_F(PermissionsInSheet, AnAccessThatNeverLoadedIsNeverWrittenAndARefusedSaveKeepsTheSheetOpen) {
  // An access the items cannot answer: the access buttons keep waiting, the boxes load.
  emulator_.set_access(k_ann, p1_, 7);
  emulator_.set_folder_permissions(k_ann, p1_, true, false, false, false);
  // Uses `open` and not `open_permissions`, which waits for the access buttons to be enabled and
  // would fail with this access.
  ASSERT_TRUE(open(L"Work", {L"P1"}, L"Permissions", IDC_ACCESS_PUBLIC));
  ASSERT_TRUE(await([&] { return enabled(IDC_PERM_CONTENT) && check_state(IDC_PERM_CONTENT) == BST_CHECKED; },
                    "the folder permissions loaded"));
  driver::wait_idle(page_);
  click_box(IDC_PERM_UPLOAD, BST_CHECKED);
  EXPECT_FALSE(enabled(IDC_ACCESS_PUBLIC)) << "the access never loaded";
  ASSERT_TRUE(await([&] { return apply_enabled(); }, "a box click enables Apply"));
  // The service refuses the first save of the boxes: its text is shown and OK leaves the sheet open.
  qm_testing::fault refused;
  refused.kind = qm_testing::fault_kind::service_error;
  refused.path = "folder/foldersettings.json";
  refused.http_status = 403;
  refused.message = "Folder settings refused";
  // The fault's repeat count is left at its default, and the test relies on that being one
  // refusal: the first OK is refused and the second goes through.
  emulator_.add_fault(refused);
  emulator_.clear_requests();
  press_sheet_button(IDOK);
  ASSERT_TRUE(await([] { return !win::recorded_message_boxes().empty(); }, "the refusal shown"));
  EXPECT_NE(win::recorded_message_boxes()[0].text.find(L"Folder settings refused"), std::wstring::npos)
      << narrow(win::recorded_message_boxes()[0].text);
  // Two seconds instead of the usual twenty, because the expected outcome is that nothing happens
  // and the whole time is spent waiting.
  EXPECT_FALSE(sheet_closed_within(2s)) << "a refused save is no success";
  EXPECT_TRUE(apply_enabled()) << "what was refused can be applied again";
  // The second OK writes the boxes and closes; the access was never sent.
  press_sheet_button(IDOK);
  ASSERT_TRUE(sheet_closed());
  // The upload box was clicked and is now 1, the other bits are as loaded, and the access is still
  // 7 because no access request was sent.
  EXPECT_EQ(permissions_at(emulator_, k_ann, p1_), "access 7 content 1 subfolders 0 download 0 upload 1");
  EXPECT_EQ(emulator_.request_count("folder/setaccess.json"), 0);
}

// ---- Versions -----------------------------------------------------------------------------------

class VersionsInSheet : public PagesInSheet {
 protected:
  void SetUp() override {
    PagesInSheet::SetUp();
    if (HasFatalFailure()) return;
    // The tests that list versions use this folder of the k_ben account and sign in there. The two
    // that need versioning to be off stay with the items in Work.
    mine_ = emulator_.add_folder(k_ben, "0", "Mine");
  }
  bool open_versions(const std::wstring& name, const std::wstring& title) {
    // The title is filled once the page knows what it can show, so waiting for its text also waits
    // for the load. If the sheet did not open, the second part is not tried.
    return open(L"Mine", {name}, L"Versions", IDC_VERSIONS_LIST) && await_text(IDC_VERSIONS_TITLE, title);
  }
  // The details pane's command of this text, shown.
  HWND pane_command(const std::wstring& text) const { return shown_with_text(page_, text); }
  // The tip the pane shows while the pointer rests on the command.
  std::wstring tip_over(const std::wstring& text) {
    HWND command = pane_command(text);
    // The missing command is named in the returned text, so the comparison in the test fails with
    // a message that says which one it was.
    if (!command) return L"no command " + text;
    driver::move_to(command, POINT{4, 6});
    driver::wait_until([&] { return !driver::tooltip_text(command).empty(); }, 5s);
    const std::wstring tip = driver::tooltip_text(command);
    // The pointer is moved off the command, so that the tip for the next one starts afresh.
    driver::move_to(page_, POINT{2, 2});
    return tip;
  }
  // Takes the command with the keyboard (a click lands only on its text, placed when it paints).
  void take_command(const std::wstring& text) {
    HWND command = pane_command(text);
    // A fatal assertion in this helper ends only the helper; the test goes on to its next wait and
    // fails there.
    ASSERT_NE(command, nullptr) << narrow(text);
    driver::focus(command);
    driver::press(command, VK_SPACE);
  }
  std::string mine_;
};

TEST_F(VersionsInSheet, OnlyTheInitialVersionHasNoDelete) {
  // With this set the first version carries no number, and the list shows it as "Initial" where
  // others show their number.
  emulator_.set_unnumbered_initial_version(true);
  emulator_.add_file(k_ben, mine_, "report", "first");
  sign_in(k_ben);
  ASSERT_TRUE(open_versions(L"report", L"Double click to open the file version"));
  ASSERT_EQ(rows(IDC_VERSIONS_LIST), 1);
  EXPECT_EQ(cell(IDC_VERSIONS_LIST, 0, 1), L"Initial");
  // The wait for Download makes the next check meaningful: Delete is missing from a pane that is
  // up, not from one still to be filled.
  ASSERT_TRUE(await([&] { return pane_command(L"Download") != nullptr; }, "the pane of the selected version"));
  EXPECT_EQ(pane_command(L"Delete"), nullptr);
  // The commands' tips say what they do.
  EXPECT_EQ(tip_over(L"report"), L"File name");
  EXPECT_EQ(tip_over(L"Download"), L"Download this version");
  driver::focus(control(IDC_VERSIONS_LIST));
  // The key must be as powerless as the pane: no question is asked and the row stays.
  driver::press(control(IDC_VERSIONS_LIST), VK_DELETE);
  driver::wait_idle(page_);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  EXPECT_EQ(rows(IDC_VERSIONS_LIST), 1);
}

TEST_F(VersionsInSheet, ThreeVersionsOpenedDownloadedAndDeletedDownToTheLastRow) {
  // Three contents of different lengths make three versions. The list shows the newest first, so
  // row 0 is version 3 and row 2 is version 1.
  const std::string file = emulator_.add_file(k_ben, mine_, "report.txt", "first");
  emulator_.replace_content(k_ben, file, "second!");
  emulator_.replace_content(k_ben, file, "third!!!");
  sign_in(k_ben);
  ASSERT_TRUE(open_versions(L"report.txt", L"Double click to open the file version"));
  ASSERT_EQ(rows(IDC_VERSIONS_LIST), 3);
  EXPECT_EQ(cell(IDC_VERSIONS_LIST, 0, 1), L"3");
  EXPECT_EQ(cell(IDC_VERSIONS_LIST, 1, 1), L"2");
  EXPECT_EQ(cell(IDC_VERSIONS_LIST, 2, 1), L"1");

  // A double click opens the version through its default handler.
  driver::double_click_at(control(IDC_VERSIONS_LIST), row_point(IDC_VERSIONS_LIST, 1));
  ASSERT_TRUE(await([] { return !win::shell::recorded_shell_execute_exs().empty(); }, "the version opened"));
  // Row 1 is version 2, and the version number is worked into the name of the opened file:
  // report.txt becomes report_v2.txt.
  EXPECT_NE(win::shell::recorded_shell_execute_exs()[0].file.find(L"report_v2.txt"), std::wstring::npos)
      << narrow(win::shell::recorded_shell_execute_exs()[0].file);

  // The pane's Download proposes the name and stores the version's bytes where the user chose.
  ASSERT_EQ(selected_row(IDC_VERSIONS_LIST), 1);
  // The answer is queued before the command is taken, because the dialog asks for it as soon as it
  // opens. Row 1 is still selected from the double click, so the pane acts on version 2.
  win::shell::script_file_dialogs({{win::shell::file_dialog_step::pick, L"T:\\kept.txt"}});
  ASSERT_TRUE(await([&] { return pane_command(L"Download") != nullptr; }, "the pane's Download"));
  take_command(L"Download");
  ASSERT_TRUE(await([] { return !win::shell::recorded_file_dialogs().empty(); }, "the save dialog"));
  EXPECT_EQ(win::shell::recorded_file_dialogs()[0].file_name, L"report_v2.txt");
  // The test waits for the complete content and not just for the file, which may exist before its
  // bytes are written.
  ASSERT_TRUE(await([&] { return read("kept.txt") == "second!"; }, "the version's bytes: " + read("kept.txt")));

  // The pane's Delete on the middle row (Yes): the row at its place is selected.
  EXPECT_EQ(tip_over(L"Delete"), L"Delete this version");
  win::script_message_boxes({IDYES});
  take_command(L"Delete");
  ASSERT_TRUE(await([&] { return rows(IDC_VERSIONS_LIST) == 2; }, "the middle row deleted"));
  ASSERT_EQ(win::recorded_message_boxes().size(), 1u);
  EXPECT_EQ(win::recorded_message_boxes()[0].text, L"Do you want to delete version '2' of the file 'report.txt'?");
  // Version 1 has moved up from row 2 to row 1, the place of the deleted one, and that row is the
  // selected one.
  EXPECT_EQ(cell(IDC_VERSIONS_LIST, 1, 1), L"1");
  EXPECT_EQ(selected_row(IDC_VERSIONS_LIST), 1);
  // The last row with the Delete key: the new last row is selected.
  win::script_message_boxes({IDYES});
  driver::focus(control(IDC_VERSIONS_LIST));
  driver::press(control(IDC_VERSIONS_LIST), VK_DELETE);
  ASSERT_TRUE(await([&] { return rows(IDC_VERSIONS_LIST) == 1; }, "the last row deleted"));
  // Version 1 is deleted from row 1, so version 3 is what remains, and the selection moves up to
  // row 0 because row 1 no longer exists.
  EXPECT_EQ(cell(IDC_VERSIONS_LIST, 0, 1), L"3");
  EXPECT_EQ(selected_row(IDC_VERSIONS_LIST), 0);
}

// Opening a version downloads it behind its progress dialog, which cancels it; the sheet keeps
// answering meanwhile.
TEST_F(VersionsInSheet, AVersionDownloadsBehindItsProgressWhichCancelsItWhileTheSheetKeepsAnswering) {
  const std::string file = emulator_.add_file(k_ben, mine_, "report.txt", "first");
  emulator_.replace_content(k_ben, file, "second!");
  sign_in(k_ben);
  ASSERT_TRUE(open_versions(L"report.txt", L"Double click to open the file version"));
  // The delay on the download gives the test time to find the progress dialog, probe the sheet and
  // cancel before the transfer is over.
  qm_testing::fault slow;
  slow.kind = qm_testing::fault_kind::delay;
  slow.path = "download/file.json";
  slow.wait = 2s;
  emulator_.add_fault(slow);
  driver::double_click_at(control(IDC_VERSIONS_LIST), row_point(IDC_VERSIONS_LIST, 1));
  HWND progress = driver::wait_for_window(L"", L"Downloading...", 10s);
  ASSERT_NE(progress, nullptr) << "no progress dialog";
  DWORD_PTR answer = 0;
  // WM_NULL does nothing, but it is answered only when the sheet's thread handles messages. With a
  // limit of one second against a delay of two, a thread stuck in the download would be noticed.
  EXPECT_NE(::SendMessageTimeoutW(sheet_, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &answer), 0)
      << "the sheet stopped answering while the version downloads";
  driver::click(driver::child(progress, IDCANCEL));
  ASSERT_TRUE(await([&] { return !::IsWindow(progress); }, "the progress dialog gone"));
  driver::wait_idle(page_);
  EXPECT_TRUE(win::shell::recorded_shell_execute_exs().empty()) << "a cancelled download opens nothing";
  EXPECT_TRUE(win::recorded_message_boxes().empty()) << "a cancel is no error";
}

// A download the service refuses is asked about, and taken again on Retry.
TEST_F(VersionsInSheet, ARefusedVersionDownloadIsAskedAboutAndOpenedOnRetry) {
  const std::string file = emulator_.add_file(k_ben, mine_, "report.txt", "first");
  emulator_.replace_content(k_ben, file, "second!");
  sign_in(k_ben);
  ASSERT_TRUE(open_versions(L"report.txt", L"Double click to open the file version"));
  qm_testing::fault refused;
  refused.kind = qm_testing::fault_kind::service_error;
  refused.path = "download/file.json";
  refused.http_status = 403;
  refused.message = "Version unavailable";
  emulator_.add_fault(refused);
  // The answer is queued before the double click. There is just one, which suffices because the
  // second try is meant to succeed without a question.
  win::script_message_boxes({IDRETRY});
  driver::double_click_at(control(IDC_VERSIONS_LIST), row_point(IDC_VERSIONS_LIST, 1));
  ASSERT_TRUE(await([] { return !win::shell::recorded_shell_execute_exs().empty(); }, "the version opened"));
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(L"Version unavailable"), std::wstring::npos) << narrow(boxes[0].text);
  // With two versions row 1 is version 1, hence report_v1.txt.
  EXPECT_NE(win::shell::recorded_shell_execute_exs()[0].file.find(L"report_v1.txt"), std::wstring::npos)
      << narrow(win::shell::recorded_shell_execute_exs()[0].file);
}

TEST_F(VersionsInSheet, VersioningOffLeadsToTheAccountSettingsInTheTray) {
  start_fake_tray("");
  ASSERT_TRUE(open(L"Work", {L"one.txt"}, L"Versions", IDC_VERSIONS_LIST));
  ASSERT_TRUE(await_text(IDC_VERSIONS_TITLE, L"Versioning is disabled for the current account"));
  EXPECT_FALSE(visible(IDC_VERSIONS_LIST));
  ASSERT_TRUE(visible(IDC_ACCOUNT_SETTINGS_LINK));
  // The link taken with the keyboard: a click lands only on the link's text, placed when it paints.
  driver::focus(control(IDC_ACCOUNT_SETTINGS_LINK));
  driver::press(control(IDC_ACCOUNT_SETTINGS_LINK), VK_SPACE);
  ASSERT_TRUE(await([&] { return !tray_calls("IUserInterface::ShowAccountWindow").empty(); }, "the tray called"));
  // The whole list is compared, so the tray must have been called exactly once, with this argument
  // and with S_OK as the answer.
  EXPECT_EQ(tray_calls("IUserInterface::ShowAccountWindow"),
            std::vector<std::string>{"IUserInterface::ShowAccountWindow 2 -> 0x00000000"});
}

TEST_F(VersionsInSheet, AFlagThatFailsTwiceIsToldOnce) {
  // The sheet opens at General; the Versions page's flag is first asked when its tab is shown.
  ASSERT_TRUE(open(L"Work", {L"one.txt"}, L"General", general_page::IDC_FILE_NAME));
  // The sheet has made the Versions page although its tab has not been shown, so the test can
  // reach the flag before it is asked for the first time. The cast relies on this slot being
  // filled by CreateVersionsPage.
  auto* page = static_cast<CPropertiesVersionsDlg*>(g_made[item_sheet::versions].load());
  ASSERT_NE(page, nullptr);
  ATL::CComPtr<IAsyncProperty> value;
  ASSERT_EQ(page->ValueList()->GetProperty(property_id::versioning_enabled, reinterpret_cast<void**>(&value)), S_OK);
  auto* flag = static_cast<CAsyncPropertyBase*>(value.p);
  // Signed out, the flag cannot be had; the pauses between the tries pass on the test's clock.
  auto clock = std::make_shared<propsheets_test::manual_clock>();
  // Both the clock and the sign-out have to be in place before the tab is shown, because showing
  // it starts the first computation.
  flag->SetClock(clock);
  cloud_->logoff();
  ASSERT_TRUE(show_tab(L"Versions", IDC_VERSIONS_LIST));
  // The n-th computation has ended: nothing runs, or a later one has started.
  const auto ended = [&](unsigned n) {
    return await([&] { return flag->ThreadsStarted() > n || (flag->ThreadsStarted() == n && !flag->Running()); },
                 "computation " + std::to_string(n) + " ended");
  };
  ASSERT_TRUE(ended(1));
  // The first failure brings up one message box. The same count is checked again at the end, after
  // a second failure.
  ASSERT_TRUE(await([] { return win::recorded_message_boxes().size() == 1; }, "the failure told"))
      << win::recorded_message_boxes().size() << " boxes; started " << flag->ThreadsStarted();
  // Asked again, as the page asks at the end of each computation (its own request may already have
  // started the next one): the retry waits out its pause.
  const auto ask_again = [&](unsigned before) {
    // On the page's thread, as the value is only ever asked there.
    LRESULT ignored = 0;
    EXPECT_TRUE(win::ui::call_on_window_thread(page_, [&] {
      PropValue v;
      return static_cast<LRESULT>(flag->GetValue(&v));
    }, &ignored));
    return await([&] { return flag->ThreadsStarted() > before; }, "retry " + std::to_string(before));
  };
  ASSERT_TRUE(ask_again(1));
  // The test waits until the retry is really waiting on the clock before it moves the time on; an
  // advance made too early would pass before the pause had begun.
  ASSERT_TRUE(clock->await_waits(1));
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(ended(2));
  // The second failure leaves the title as it is while the page goes on trying.
  EXPECT_EQ(text_of(IDC_VERSIONS_TITLE), L"Loading...");
  // Signing in before the third try makes it the one that succeeds. Its pause is two seconds,
  // after one second for the second try.
  sign_in(k_ann);
  ASSERT_TRUE(ask_again(2));
  ASSERT_TRUE(clock->await_waits(2));
  clock->advance(std::chrono::seconds(2));
  ASSERT_TRUE(await_text(IDC_VERSIONS_TITLE, L"Versioning is disabled for the current account"));
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u) << "the second failure is not told";
  EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_ICONERROR));
}

// ---- Sharing ------------------------------------------------------------------------------------

class SharingInSheet : public PagesInSheet {
 protected:
  void SetUp() override {
    PagesInSheet::SetUp();
    if (HasFatalFailure()) return;
    // The second address has to exist as an account before the test shares the folder with it.
    qm_testing::account_settings b;
    b.user_name = "b@example.com";
    b.password = "secret";
    emulator_.add_account(b);
    shared_ = emulator_.add_folder(k_ben, "0", "Shared");
    // The k_ann account gets the folder beforehand with the access that the list shows as "Edit",
    // so each test starts with one row.
    emulator_.share_folder(k_ben, shared_, k_ann, 1);
    sign_in(k_ben);
  }
  std::vector<std::wstring> listed() const {
    std::vector<std::wstring> out;
    for (int i = 0; i < rows(IDC_SHARE_USERS); ++i)
      out.push_back(cell(IDC_SHARE_USERS, i, 0) + L" " + cell(IDC_SHARE_USERS, i, 1));
    return out;
  }
  int row_of(const std::wstring& entry) const {
    const auto all = listed();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i] == entry) return static_cast<int>(i);
    return -1;
  }
  // The entries of the open menu that carry the radio mark.
  static std::vector<UINT> marked() {
    return propsheets_test::radio_marked({ID_SHARE_VIEW, ID_SHARE_EDIT, ID_SHARE_REMOVE});
  }
  bool menu_of_row(int row) {
    // The list gets the focus first, then the right click lands on the row. The wait makes sure
    // that a menu is open before its entries are read or chosen.
    driver::focus(control(IDC_SHARE_USERS));
    driver::right_click_at(control(IDC_SHARE_USERS), row_point(IDC_SHARE_USERS, row));
    return await([] { return !driver::open_menus().empty(); }, "the row's menu");
  }
  std::string shared_;
};

TEST_F(SharingInSheet, ShareChangeAndRemove) {
  ASSERT_TRUE(open(L"", {L"Shared"}, L"Sharing", IDC_SHARE_USERS));
  ASSERT_TRUE(await([&] { return rows(IDC_SHARE_USERS) == 1; }, "the users listed"));
  EXPECT_EQ(listed(), (std::vector<std::wstring>{L"ann@example.com Edit"}));

  // Shared with an address typed between blanks: sent trimmed, its row selected.
  emulator_.clear_requests();
  driver::type(control(IDC_SHARE_ADDRESS), L" b@example.com ");
  driver::click(control(IDC_SHARE_ADD));
  ASSERT_TRUE(await([&] { return rows(IDC_SHARE_USERS) == 2; }, "the new user listed"));
  driver::wait_idle(page_);
  bool sent_trimmed = false;
  for (const auto& r : emulator_.requests())
    if (r.args.count("username")) sent_trimmed = r.args.at("username") == "b@example.com";
  EXPECT_TRUE(sent_trimmed);
  // The row is looked up by its text, so the test does not depend on where the new user is placed.
  // A user added this way starts with View.
  const int b = row_of(L"b@example.com View");
  ASSERT_GE(b, 0);
  EXPECT_EQ(selected_row(IDC_SHARE_USERS), b);

  // Edit and back to View; the checked entry still sends.
  ASSERT_TRUE(menu_of_row(b));
  EXPECT_EQ(marked(), (std::vector<UINT>{ID_SHARE_VIEW}));
  ASSERT_TRUE(driver::choose_menu_item(ID_SHARE_EDIT));
  ASSERT_TRUE(await([&] { return cell(IDC_SHARE_USERS, b, 1) == L"Edit"; }, "changed to Edit"));
  EXPECT_EQ(selected_row(IDC_SHARE_USERS), b);
  // Cleared so that any request seen after choosing the entry that is already checked must come
  // from that choice.
  emulator_.clear_requests();
  ASSERT_TRUE(menu_of_row(b));
  EXPECT_EQ(marked(), (std::vector<UINT>{ID_SHARE_EDIT}));
  ASSERT_TRUE(driver::choose_menu_item(ID_SHARE_EDIT));
  ASSERT_TRUE(await([&] { return !emulator_.requests().empty(); }, "the checked entry sent"));
  // The page finishes with the answer before the next menu is opened on the same row.
  driver::wait_idle(page_);
  ASSERT_TRUE(menu_of_row(b));
  ASSERT_TRUE(driver::choose_menu_item(ID_SHARE_VIEW));
  ASSERT_TRUE(await([&] { return cell(IDC_SHARE_USERS, b, 1) == L"View"; }, "back to View"));

  // Removing through the menu: No and a box that fails keep the user; Yes removes.
  for (int answer : {IDNO, 0}) {
    // Reset in each round; otherwise the box from the first answer would satisfy the wait of the
    // second. The answer 0 is what a message box returns when it cannot be shown.
    win::reset_message_boxes();
    win::script_message_boxes({answer});
    ASSERT_TRUE(menu_of_row(b));
    ASSERT_TRUE(driver::choose_menu_item(ID_SHARE_REMOVE));
    ASSERT_TRUE(await([] { return !win::recorded_message_boxes().empty(); }, "the question"));
    // The user must still be listed, so the page is given time to act on the answer before the
    // rows are counted.
    driver::wait_idle(page_);
    EXPECT_EQ(rows(IDC_SHARE_USERS), 2) << answer;
  }
  EXPECT_EQ(win::recorded_message_boxes()[0].text, L"Are you sure you want to remove user?");
  win::reset_message_boxes();
  win::script_message_boxes({IDYES});
  ASSERT_TRUE(menu_of_row(b));
  ASSERT_TRUE(driver::choose_menu_item(ID_SHARE_REMOVE));
  ASSERT_TRUE(await([&] { return rows(IDC_SHARE_USERS) == 1; }, "removed"));
  EXPECT_EQ(listed(), (std::vector<std::wstring>{L"ann@example.com Edit"}));
  // The removed row was selected, and the selection has moved to the remaining one, which the
  // Delete key below then acts on.
  EXPECT_EQ(selected_row(IDC_SHARE_USERS), 0);

  // The Delete key removes after a Yes and reloads the list.
  win::reset_message_boxes();
  win::script_message_boxes({IDYES});
  driver::focus(control(IDC_SHARE_USERS));
  driver::press(control(IDC_SHARE_USERS), VK_DELETE);
  ASSERT_TRUE(await([&] { return rows(IDC_SHARE_USERS) == 0; }, "removed with the Delete key"));
  EXPECT_EQ(win::recorded_message_boxes().size(), 1u);
  // Removing the last user ends the sharing but not the folder, which must still exist in its
  // owner's account.
  EXPECT_TRUE(emulator_.item(k_ben, shared_).has_value());
  // Nothing to apply.
  EXPECT_FALSE(::IsWindowEnabled(driver::child(sheet_, item_sheet::IDC_APPLY)));
}

}  // namespace
