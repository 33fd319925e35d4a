// The item sheet's Links, Permissions, Versions and Sharing pages against the cloud emulator, hosted
// as the sheet hosts them (the page's values in its property list, their events going to the page)
// and driven as a user; and the pages' window-free decisions as tables.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/shell_message_box.h"
#include "platform/shell/associations.h"
#include "platform/shell/file_dialog.h"
#include "platform/shell/shell_execute_ex.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/controls/listview.h"
#include "platform/ui/gdi/raster.h"
#include "shellext/propsheets/async_properties_list.h"
#include "shellext/propsheets/item_kinds.h"
#include "shellext/propsheets/item_page_support.h"
#include "shellext/propsheets/item_sheet.h"
#include "shellext/propsheets/item_pages_logic.h"
#include "shellext/propsheets/links_page.h"
#include "shellext/propsheets/permissions_page.h"
#include "shellext/propsheets/share_folder_page.h"
#include "shellext/propsheets/tests/page_controls.h"
#include "shellext/propsheets/tests/selection_fixture.h"
#include "shellext/propsheets/versions_page.h"
#include "testing/ui/driver.h"
#include "testing/ui/menu_tray_driver.h"

namespace {

using namespace propsheets_test;
using namespace item_pages;
namespace driver = qm_testing::ui;

// A list's columns as a user sees them with the fonts the pictures are drawn with: each column's
// width, checked to hold its header and each text given for it (the list's own texts of its rows
// and any longer text the column is meant for), all columns inside the list's client area.
std::vector<int> checked_columns(HWND list, const std::vector<std::vector<std::wstring>>& meant_for) {
  std::vector<int> widths;
  HFONT font = reinterpret_cast<HFONT>(::SendMessageW(list, WM_GETFONT, 0, 0));
  HDC dc = ::CreateCompatibleDC(nullptr);
  HGDIOBJ old = ::SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : ::GetStockObject(DEFAULT_GUI_FONT));
  const auto width_of = [&](const std::wstring& text) {
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return static_cast<int>(size.cx);
  };
  // Room the header (its edge and margins) and the cells keep beside a text, at this DPI.
  const int header_room = 2 + 2 * MulDiv(5, static_cast<int>(win::ui::dpi()), 96);
  const int cell_room = 2 * MulDiv(4, static_cast<int>(win::ui::dpi()), 96);
  const int rows = list_rows(list);
  int total = 0;
  for (int column = 0; column < static_cast<int>(meant_for.size()); ++column) {
    wchar_t title[64] = {};
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH;
    c.pszText = title;
    c.cchTextMax = 64;
    EXPECT_TRUE(::SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&c)));
    widths.push_back(c.cx);
    total += c.cx;
    EXPECT_LE(width_of(title) + header_room, c.cx) << "the header " << win::wide_to_utf8(title) << " is cut";
    std::vector<std::wstring> texts = meant_for[static_cast<std::size_t>(column)];
    for (int row = 0; row < rows; ++row) texts.push_back(list_cell(list, row, column));
    for (const auto& text : texts)
      EXPECT_LE(width_of(text) + cell_room, c.cx) << win::wide_to_utf8(text) << " is cut in " << win::wide_to_utf8(title);
  }
  ::SelectObject(dc, old);
  ::DeleteDC(dc);
  RECT client{};
  ::GetClientRect(list, &client);
  EXPECT_LE(total, client.right) << "the columns run past the list";
  return widths;
}

// ---- the decisions ------------------------------------------------------------------------------

TEST(ItemPageDecisions, NamesProposedForAVersion) {
  const struct {
    const wchar_t *name, *version, *proposed;
  } cases[] = {
      {L"report.docx", L"3", L"report_v3.docx"}, {L"report", L"2", L"report_v2"},
      {L"a.b.txt", L"10", L"a.b_v10.txt"},       {L".profile", L"4", L".profile_v4"},
      {L"notes.", L"1", L"notes_v1."},
  };
  for (const auto& c : cases) EXPECT_EQ(VersionSaveName(c.name, c.version), c.proposed) << c.name;
}

TEST(ItemPageDecisions, SelectionsAfterADeleteAndAReload) {
  const struct {
    int from, count, after_delete, after_reload;
  } cases[] = {
      // A row deleted from the middle keeps its position; the last gives the new last; none left, none.
      {1, 2, 1, 1}, {2, 2, 1, 1}, {0, 0, -1, -1}, {0, 3, 0, 0},
      // Nothing selected before a reload: row 0.
      {-1, 2, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SelectionAfterDelete(c.from, c.count), c.after_delete) << c.from << "/" << c.count;
    EXPECT_EQ(SelectionAfterReload(c.from, c.count), c.after_reload) << c.from << "/" << c.count;
  }
}

TEST(ItemPageDecisions, AccessBitsAndBoxStates) {
  EXPECT_EQ(AccessOfValue(0), 0);
  EXPECT_EQ(AccessOfValue(1), 1);
  EXPECT_EQ(AccessOfValue(2), 2);
  EXPECT_EQ(AccessOfValue(-1), -1);
  EXPECT_EQ(AccessOfValue(0xF002), 2);
  EXPECT_EQ(AccessValueToWrite(1, true), 0xF001);
  EXPECT_EQ(AccessValueToWrite(0, true), 0xF000);
  EXPECT_EQ(AccessValueToWrite(2, false), 2);
  EXPECT_EQ(AccessValueToWrite(-1, false), -1);
  for (const auto& [value, state] : {std::pair{0, 0u}, std::pair{-1, 2u}, std::pair{1, 1u}, std::pair{7, 1u}})
    EXPECT_EQ(BoxStateOfPermission(value), state) << value;
  for (const auto& [state, value] : {std::pair{0u, 0}, std::pair{1u, 1}, std::pair{2u, -1}})
    EXPECT_EQ(PermissionOfBoxState(state), value) << state;
  // A click never reaches the indeterminate state.
  EXPECT_EQ(BoxStateAfterClick(2), 1u);
  EXPECT_EQ(BoxStateAfterClick(1), 0u);
  EXPECT_EQ(BoxStateAfterClick(0), 1u);
}

TEST(ItemPageDecisions, AddressesAndModes) {
  EXPECT_EQ(TrimBlanks(L"  b@example.com \t"), L"b@example.com");
  EXPECT_EQ(TrimBlanks(L"   "), L"");
  EXPECT_TRUE(SameAddress(L"B@Example.com", L"b@example.COM"));
  EXPECT_FALSE(SameAddress(L"b@example.com", L"b@example.co"));
  EXPECT_STREQ(ShareModeText(1), L"Edit");
  EXPECT_STREQ(ShareModeText(0), L"View");
  EXPECT_STREQ(ShareModeText(5), L"View");
}

// ---- the pages over the emulator ----------------------------------------------------------------

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class ItemPages : public Selection {
 protected:
  void SetUp() override {
    Selection::SetUp();
    if (HasFatalFailure()) return;
    win::shell::seed_associations();
    win::shell::reset_file_dialogs();
    win::shell::reset_shell_executes();
    work_ = emulator_.add_folder(k_ann, "0", "Work");
    one_ = emulator_.add_file(k_ann, work_, "one.txt", "text");
    emulator_.add_file(k_ann, work_, "two.txt", "more text");
    p1_ = emulator_.add_folder(k_ann, work_, "P1");
    p2_ = emulator_.add_folder(k_ann, work_, "P2");
    tree_ = emulator_.add_folder(k_ann, work_, "Tree");
    a_ = emulator_.add_folder(k_ann, tree_, "A");
    a1_ = emulator_.add_folder(k_ann, a_, "A1");
    emulator_.add_file(k_ann, a1_, "leaf.txt", "leaf");
    prepare_account();
    // The sheet's thread is a single-threaded apartment.
    ui_ = std::make_unique<driver::ui_thread>([] { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); });
  }
  void TearDown() override {
    close();
    ui_.reset();
    Selection::TearDown();
  }

  // Makes a value of the kind for the selection and puts it into the list.
  template <class Kind>
  void add_value(CAsyncPropertiesList* list, int id, const std::wstring& folder, const std::vector<std::wstring>& names) {
    ATL::CComObject<Kind>* value = make_value<Kind>(id, folder, names, nullptr);
    list->SetProperty(static_cast<unsigned>(id), value);
    values_.push_back(value);
  }
  void add_count(CAsyncPropertiesList* list, const std::wstring& folder, const std::vector<std::wstring>& names) {
    ATL::CComObject<CAsyncPropGeneralItemsCount>* count = nullptr;
    ASSERT_EQ(ATL::CComObject<CAsyncPropGeneralItemsCount>::CreateInstance(&count), S_OK);
    held<INSEItemArray> items(selection(folder, names));
    count->Initialize(property_id::items_count, items.p);
    list->SetProperty(property_id::items_count, count);
  }

  // Opens the page as the sheet does: made, its values' events going to it, the list handed over,
  // `setup` run before it is activated in the host window.
  template <class Page>
  // `shown` runs on the page's thread right after the page is shown, before it handles any posted
  // message (the values' load events among them).
  Page* open(const std::function<void(CAsyncPropertiesList*)>& fill, const std::function<void(Page*)>& setup = {},
             const std::function<void(Page*)>& shown = {}) {
    close();
    Page* made_page = nullptr;
    ui_->run([&] {
      sheet_host_ = ::CreateWindowExW(0, L"Static", L"Properties", WS_POPUP | WS_VISIBLE, 0, 0, 600, 560, nullptr, nullptr,
                                nullptr, nullptr);
      ATL::CComObject<CAsyncPropertiesList>* list = nullptr;
      ATL::CComObject<CAsyncPropertiesList>::CreateInstance(&list);
      ATL::CComPtr<IUnknown> keep_list(static_cast<IAsyncPropertiesList*>(list));
      fill(list);
      ATL::CComObject<Page>* made = nullptr;
      if (FAILED(ATL::CComObject<Page>::CreateInstance(&made))) return 0;
      page_ = static_cast<IPropertyPage*>(made);
      IAsyncPropertyEventHandler* handler = nullptr;
      made->QueryInterface(IID_IAsyncPropertyEventHandler, reinterpret_cast<void**>(&handler));
      for (auto* value : values_) value->SetEventHandler(handler);
      if (handler) handler->Release();
      IUnknown* objects[] = {keep_list.p};
      page_->SetObjects(1, objects);
      if (setup) setup(made);
      RECT r{0, 0, 560, 520};
      if (FAILED(page_->Activate(sheet_host_, &r, TRUE))) return 0;
      page_->Show(SW_SHOW);
      if (shown) shown(made);
      made_page = made;
      window_ = made->m_hWnd;
      return 0;
    });
    if (window_) driver::wait_idle(window_);
    return made_page;
  }
  void close() {
    if (!ui_) return;
    ui_->run([&] {
      for (auto* value : values_) value->SetEventHandler(nullptr);
      if (page_) {
        page_->Deactivate();
        page_->SetObjects(0, nullptr);
      }
      page_.Release();
      if (sheet_host_) ::DestroyWindow(sheet_host_);
      sheet_host_ = nullptr;
      window_ = nullptr;
      return 0;
    });
    for (auto* value : values_) {
      settle(value);
      value->Release();
    }
    values_.clear();
  }

  // What the sheet hands a page: the host as the sheet window.
  item_sheet::page_context context(bool has_folder, bool folders_only) const {
    item_sheet::page_context c;
    c.sheet = sheet_host_;
    c.has_folder = has_folder;
    c.folders_only = folders_only;
    return c;
  }

  // Every value's computation ended and its notifications handled.
  void settle_values() {
    for (auto* value : values_) settle(value);
    driver::wait_idle(window_);
  }

  HWND control(int id) const { return driver::child(window_, id); }
  std::wstring text_of(int id) const { return driver::text(control(id)); }
  bool visible(int id) const { return ::IsWindowVisible(control(id)) != FALSE; }
  bool enabled(int id) const { return ::IsWindowEnabled(control(id)) != FALSE; }
  UINT check_state(int id) const { return ::IsDlgButtonChecked(window_, id); }
  bool await_text(int id, const std::wstring& text) {
    const bool seen = driver::wait_until([&] { return text_of(id) == text; }, std::chrono::seconds(20));
    EXPECT_TRUE(seen) << id << ": " << narrow(text_of(id));
    return seen;
  }
  HRESULT apply() { return static_cast<HRESULT>(ui_->run([&] { return static_cast<LRESULT>(page_->Apply()); })); }
  HRESULT on_ui(const std::function<HRESULT()>& work) {
    return static_cast<HRESULT>(ui_->run([&] { return static_cast<LRESULT>(work()); }));
  }

  // List views.
  int rows(int id) const { return propsheets_test::list_rows(control(id)); }
  int selected_row(int id) const { return propsheets_test::list_selected(control(id)); }
  std::wstring cell(int id, int row, int column) const { return propsheets_test::list_cell(control(id), row, column); }
  POINT row_point(int id, int row) const { return propsheets_test::list_row_point(control(id), row); }

  std::string work_, one_, p1_, p2_, tree_, a_, a1_;
  std::unique_ptr<driver::ui_thread> ui_;
  HWND sheet_host_ = nullptr;
  HWND window_ = nullptr;
  ATL::CComPtr<IPropertyPage> page_;
  std::vector<CAsyncPropertyBase*> values_;
};

// ---- Links --------------------------------------------------------------------------------------

TEST_F(ItemPages, LinksOfFilesAndFolders) {
  emulator_.set_edit_link(k_ann, emulator_.add_file(k_ann, work_, "sheet.xlsx", "cells"), "https://edit.example/sheet");
  const auto link_of = [&](const std::wstring& path) {
    held<INSEItem> item(at(path));
    LPWSTR link = nullptr;
    item->GetLink(&link);
    return taken(link);
  };
  const std::wstring one_link = link_of(L"Work\\one.txt");
  ASSERT_FALSE(one_link.empty());

  const struct {
    const wchar_t* name;
    bool folder;
    std::vector<int> shown;
    std::vector<int> hidden;
  } cases[] = {
      {L"one.txt", false,
       {IDC_LINK_LABEL, IDC_LINK, IDC_DOWNLOAD_LINK_LABEL, IDC_DOWNLOAD_LINK, IDC_STREAM_LINK_LABEL, IDC_STREAM_LINK},
       {IDC_EDIT_LINK_LABEL, IDC_EDIT_LINK, IDC_EMBED_LABEL, IDC_EMBED, IDC_FILE_LINKS_TITLE, IDC_FOLDER_LINKS,
        IDC_FOLDER_DOWNLOAD_LINKS}},
      {L"sheet.xlsx", false,
       {IDC_LINK, IDC_DOWNLOAD_LINK, IDC_STREAM_LINK, IDC_EDIT_LINK_LABEL, IDC_EDIT_LINK},
       {IDC_EMBED_LABEL, IDC_EMBED, IDC_FILE_LINKS_TITLE, IDC_FOLDER_LINKS_LABEL, IDC_FOLDER_DOWNLOAD_LINKS_LABEL}},
      {L"Tree", true,
       {IDC_LINK_LABEL, IDC_LINK, IDC_FILE_LINKS_TITLE, IDC_FOLDER_LINKS_LABEL, IDC_FOLDER_LINKS,
        IDC_FOLDER_DOWNLOAD_LINKS_LABEL, IDC_FOLDER_DOWNLOAD_LINKS},
       {IDC_DOWNLOAD_LINK_LABEL, IDC_DOWNLOAD_LINK, IDC_STREAM_LINK, IDC_EDIT_LINK, IDC_EMBED_LABEL, IDC_EMBED}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.name));
    open<CPropertiesLinksDlg>(
        [&](CAsyncPropertiesList* list) {
          add_value<CAsyncPropGeneralLink>(list, property_id::links, L"Work", {c.name});
          if (c.folder) add_value<CAsyncPropGeneralLinksOfDir>(list, property_id::links_of_folder, L"Work", {c.name});
        },
        [&](CPropertiesLinksDlg* page) { page->SetContext(context(c.folder, false)); });
    ASSERT_NE(window_, nullptr);
    const std::wstring link = link_of(std::wstring(L"Work\\") + c.name);
    await_text(IDC_LINK, link);
    if (c.folder) {
      settle_values();
      ASSERT_TRUE(driver::wait_until([&] { return text_of(IDC_FOLDER_LINKS) != L"Loading..."; }, std::chrono::seconds(20)));
      // Tree holds no file of its own: its lists are empty once computed.
      EXPECT_EQ(text_of(IDC_FOLDER_LINKS), L"");
      EXPECT_EQ(text_of(IDC_FOLDER_DOWNLOAD_LINKS), L"");
    }
    if (std::wstring(c.name) == L"sheet.xlsx") {
      EXPECT_TRUE(driver::wait_until([&] { return visible(IDC_EDIT_LINK); }));
      EXPECT_EQ(text_of(IDC_EDIT_LINK), L"https://edit.example/sheet");
    }
    driver::wait_idle(window_);
    for (int id : c.shown) EXPECT_TRUE(visible(id)) << id;
    for (int id : c.hidden) EXPECT_FALSE(visible(id)) << id;
    if (c.folder) {
      // The lists sit right under the folder's link.
      RECT link_rect{}, title{}, lists{};
      ::GetWindowRect(control(IDC_LINK), &link_rect);
      ::GetWindowRect(control(IDC_FILE_LINKS_TITLE), &title);
      ::GetWindowRect(control(IDC_FOLDER_LINKS), &lists);
      EXPECT_LT(title.top, link_rect.bottom + 30);
      EXPECT_EQ(lists.top, title.bottom + 7);
    }
  }
}

TEST_F(ItemPages, FolderLinksOfFilesAndAFailedListing) {
  open<CPropertiesLinksDlg>(
      [&](CAsyncPropertiesList* list) {
        add_value<CAsyncPropGeneralLink>(list, property_id::links, L"", {L"Work"});
        add_value<CAsyncPropGeneralLinksOfDir>(list, property_id::links_of_folder, L"", {L"Work"});
      },
      [&](CPropertiesLinksDlg* page) { page->SetContext(context(true, false)); });
  ASSERT_NE(window_, nullptr);
  ASSERT_TRUE(driver::wait_until([&] { return text_of(IDC_FOLDER_LINKS).find(L"\r\n") != std::wstring::npos; },
                                 std::chrono::seconds(20)));
  held<INSEItem> one(at(L"Work\\one.txt"));
  LPWSTR link = nullptr;
  one->GetLink(&link);
  EXPECT_NE(text_of(IDC_FOLDER_LINKS).find(taken(link)), std::wstring::npos);
  EXPECT_NE(text_of(IDC_FOLDER_DOWNLOAD_LINKS).find(L"/download"), std::wstring::npos);

  // A click into the link field selects the whole link.
  held<INSEItem> work(at(L"Work"));
  LPWSTR work_link = nullptr;
  work->GetLink(&work_link);
  await_text(IDC_LINK, taken(work_link));
  // The focus elsewhere first: the page may have given the link field the focus when it opened.
  driver::focus(control(IDC_FOLDER_LINKS));
  driver::wait_idle(window_);
  driver::click(control(IDC_LINK));
  EXPECT_TRUE(driver::wait_until([&] {
    DWORD start = 1, end = 0;
    ::SendMessageW(control(IDC_LINK), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return start == 0 && end == static_cast<DWORD>(text_of(IDC_LINK).size()) && end > 0;
  }));

  // A folder whose listing fails says so in both lists.
  qm_testing::fault f;
  f.kind = qm_testing::fault_kind::service_error;
  f.path = "folder/list.json";
  f.times = 1000;
  emulator_.add_fault(f);
  open<CPropertiesLinksDlg>(
      [&](CAsyncPropertiesList* list) {
        add_value<CAsyncPropGeneralLink>(list, property_id::links, L"Work", {L"P1"});
        add_value<CAsyncPropGeneralLinksOfDir>(list, property_id::links_of_folder, L"Work", {L"P1"});
      },
      [&](CPropertiesLinksDlg* page) { page->SetContext(context(true, false)); });
  await_text(IDC_FOLDER_LINKS, L"Loading failed.");
  await_text(IDC_FOLDER_DOWNLOAD_LINKS, L"Loading failed.");
  close();
  emulator_.clear_faults();
}


// ---- the pages in the item sheet --------------------------------------------------------------------

// The sheet runs modal on a thread of its own, as the extension runs it; the test finds it by title.
TEST_F(ItemPages, TheSheetShowsThePagesItStartsOn) {
  held<INSEItem> one(at(L"Work\\one.txt"));
  LPWSTR link = nullptr;
  one->GetLink(&link);
  const std::wstring one_link = taken(link);
  const struct {
    UINT start;
    int control;
  } cases[] = {{item_sheet::start_page::links, IDC_LINK}, {item_sheet::start_page::permissions, IDC_ACCESS_PRIVATE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    held<INSEItemArray> items(selection(L"Work", {L"one.txt"}));
    held<INSEDirectory> folder(parent(L"Work"));
    std::atomic<bool> ended{false};
    std::thread sheet([&] {
      ::CoInitialize(nullptr);
      item_sheet::RunItemsSheet(nullptr, folder.p, items.p, static_cast<int>(c.start));
      ::CoUninitialize();
      ended = true;
    });
    HWND window = driver::wait_for_window(L"", L"one.txt Properties", std::chrono::seconds(10));
    HWND page = nullptr;
    if (window)
      driver::wait_until([&] {
        for (HWND w = ::GetWindow(window, GW_CHILD); w; w = ::GetWindow(w, GW_HWNDNEXT))
          if (::IsWindowVisible(w) && driver::child(w, c.control)) page = w;
        return page != nullptr;
      });
    EXPECT_NE(page, nullptr);
    if (page && c.control == IDC_LINK) {
      EXPECT_TRUE(driver::wait_until([&] { return driver::text(driver::child(page, IDC_LINK)) == one_link; },
                                     std::chrono::seconds(20)));
    }
    if (page && c.control == IDC_ACCESS_PRIVATE) {
      EXPECT_TRUE(driver::wait_until([&] { return ::IsDlgButtonChecked(page, IDC_ACCESS_PRIVATE) == BST_CHECKED; },
                                     std::chrono::seconds(20)));
    }
    if (window) ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    sheet.join();
    EXPECT_TRUE(ended);
  }
}

// ---- Permissions --------------------------------------------------------------------------------

class PermissionPages : public ItemPages {
 protected:
  CPropertiesPermissionsDlg* open_permissions(const std::wstring& folder, const std::vector<std::wstring>& names,
                                              bool folders_only,
                                              const std::function<void(CPropertiesPermissionsDlg*)>& shown = {}) {
    auto* page = open<CPropertiesPermissionsDlg>(
        [&](CAsyncPropertiesList* list) {
          add_value<CAsyncPropGeneralPerm>(list, property_id::access, folder, names);
          add_value<CAsyncPropGeneralPermOfDir>(list, property_id::folder_permissions, folder, names);
          add_count(list, folder, names);
        },
        [&](CPropertiesPermissionsDlg* p) { p->SetContext(context(false, folders_only)); }, shown);
    EXPECT_NE(window_, nullptr);
    return page;
  }
  // The values computed and shown: the control enabled again.
  bool await_enabled(int id) {
    settle_values();
    const bool seen = driver::wait_until([&] { return enabled(id); }, std::chrono::seconds(20));
    EXPECT_TRUE(seen) << id;
    return seen;
  }
  void click_box(int id, UINT expected) {
    driver::click(control(id));
    EXPECT_TRUE(driver::wait_until([&] { return check_state(id) == expected; })) << id << " " << check_state(id);
  }
};

TEST_F(PermissionPages, AFileShowsOnlyTheAccessButtons) {
  emulator_.set_access(k_ann, one_, 2);
  open_permissions(L"Work", {L"one.txt"}, false);
  await_enabled(IDC_ACCESS_HIDDEN);
  EXPECT_TRUE(driver::wait_until([&] { return check_state(IDC_ACCESS_HIDDEN) == BST_CHECKED; }));
  for (int id : {IDC_ACCESS_LABEL, IDC_ACCESS_PUBLIC, IDC_ACCESS_HIDDEN, IDC_ACCESS_PRIVATE}) EXPECT_TRUE(visible(id)) << id;
  for (int id : {IDC_ACCESS_RECURSIVE, IDC_PERMISSIONS_LINE, IDC_PERM_CONTENT, IDC_PERM_SUBFOLDERS, IDC_PERM_DOWNLOAD,
                 IDC_PERM_UPLOAD})
    EXPECT_FALSE(visible(id)) << id;

  // Public chosen and applied.
  driver::click(control(IDC_ACCESS_PUBLIC));
  ASSERT_TRUE(driver::wait_until([&] { return check_state(IDC_ACCESS_PUBLIC) == BST_CHECKED; }));
  EXPECT_EQ(apply(), S_OK);
  EXPECT_EQ(emulator_.item(k_ann, one_)->access, 1);
}

TEST_F(PermissionPages, FoldersThatDifferShowIndeterminateBoxesThatClicksOnlyCheckAndUncheck) {
  emulator_.set_access(k_ann, p1_, 1);
  emulator_.set_access(k_ann, p2_, 2);
  emulator_.set_folder_permissions(k_ann, p1_, true, false, true, false);
  emulator_.set_folder_permissions(k_ann, p2_, true, true, false, false);
  open_permissions(L"Work", {L"P1", L"P2"}, true);
  await_enabled(IDC_PERM_CONTENT);
  await_enabled(IDC_ACCESS_PUBLIC);
  // The boxes are set together once their value arrived.
  ASSERT_TRUE(driver::wait_until([&] { return check_state(IDC_PERM_CONTENT) == BST_CHECKED; }, std::chrono::seconds(20)));
  // Access differs: no button.
  for (int id : {IDC_ACCESS_PUBLIC, IDC_ACCESS_HIDDEN, IDC_ACCESS_PRIVATE}) EXPECT_EQ(check_state(id), BST_UNCHECKED) << id;
  EXPECT_EQ(check_state(IDC_PERM_CONTENT), BST_CHECKED);
  EXPECT_EQ(check_state(IDC_PERM_SUBFOLDERS), BST_INDETERMINATE);
  EXPECT_EQ(check_state(IDC_PERM_DOWNLOAD), BST_INDETERMINATE);
  EXPECT_EQ(check_state(IDC_PERM_UPLOAD), BST_UNCHECKED);
  for (int id : {IDC_ACCESS_RECURSIVE, IDC_PERM_CONTENT, IDC_PERM_UPLOAD}) EXPECT_TRUE(visible(id)) << id;

  click_box(IDC_PERM_SUBFOLDERS, BST_CHECKED);
  click_box(IDC_PERM_SUBFOLDERS, BST_UNCHECKED);
  click_box(IDC_PERM_SUBFOLDERS, BST_CHECKED);
  // Applied without an access chosen: the access stays each folder's own, the boxes are written
  // (the indeterminate one keeps each folder's bit).
  EXPECT_EQ(apply(), S_OK);
  EXPECT_EQ(permissions_at(emulator_, k_ann, p1_), "access 1 content 1 subfolders 1 download 1 upload 0");
  EXPECT_EQ(permissions_at(emulator_, k_ann, p2_), "access 2 content 1 subfolders 1 download 0 upload 0");
}

// Values still being computed when the page opens stand disabled from the first moment, not only
// once their workers report that they began: nothing can be chosen over a value not yet loaded.
TEST_F(PermissionPages, ValuesStillToComeAreDisabledFromTheStart) {
  std::map<int, bool> enabled_at_start;
  open_permissions(L"Work", {L"P1"}, true, [&](CPropertiesPermissionsDlg* p) {
    for (int id : {IDC_ACCESS_PUBLIC, IDC_ACCESS_HIDDEN, IDC_ACCESS_PRIVATE, IDC_PERM_CONTENT, IDC_PERM_UPLOAD})
      enabled_at_start[id] = ::IsWindowEnabled(::GetDlgItem(p->m_hWnd, id)) != FALSE;
  });
  ASSERT_EQ(enabled_at_start.size(), 5u);
  for (const auto& [id, on] : enabled_at_start) EXPECT_FALSE(on) << id;
  await_enabled(IDC_ACCESS_PUBLIC);
  await_enabled(IDC_PERM_CONTENT);
}

TEST_F(PermissionPages, AnAccessChangeOfAMixedSelectionLeavesTheFoldersPermissions) {
  emulator_.set_folder_permissions(k_ann, p1_, false, true, false, true);
  open_permissions(L"Work", {L"P1", L"one.txt"}, false);
  await_enabled(IDC_ACCESS_PRIVATE);
  ASSERT_TRUE(driver::wait_until([&] { return check_state(IDC_ACCESS_PRIVATE) == BST_CHECKED; }, std::chrono::seconds(20)));
  driver::click(control(IDC_ACCESS_HIDDEN));
  ASSERT_TRUE(driver::wait_until([&] { return check_state(IDC_ACCESS_HIDDEN) == BST_CHECKED; }));
  emulator_.clear_requests();
  EXPECT_EQ(apply(), S_OK);
  EXPECT_EQ(permissions_at(emulator_, k_ann, p1_), "access 2 content 0 subfolders 1 download 0 upload 1");
  EXPECT_EQ(emulator_.item(k_ann, one_)->access, 2);
  for (const auto& r : emulator_.requests())
    EXPECT_EQ(r.args.count("folder_display_subfolders"), 0u) << r.path << ": the permissions were never sent";
}

TEST_F(PermissionPages, RecursiveAccessReachesEveryFolderOfTheTree) {
  open_permissions(L"Work", {L"Tree"}, true);
  await_enabled(IDC_ACCESS_PUBLIC);
  ASSERT_TRUE(driver::wait_until([&] { return check_state(IDC_ACCESS_PRIVATE) == BST_CHECKED; }, std::chrono::seconds(20)));
  // Only the recursive box checked: nothing is dirty for the sheet's Apply, but OK applies it.
  driver::click(control(IDC_ACCESS_RECURSIVE));
  ASSERT_TRUE(driver::wait_until([&] { return check_state(IDC_ACCESS_RECURSIVE) == BST_CHECKED; }));
  driver::click(control(IDC_ACCESS_PUBLIC));
  ASSERT_TRUE(driver::wait_until([&] { return check_state(IDC_ACCESS_PUBLIC) == BST_CHECKED; }));
  EXPECT_EQ(apply(), S_OK);
  for (const std::string& id : {tree_, a_, a1_}) EXPECT_EQ(emulator_.item(k_ann, id)->access, 1) << id;
}

// ---- Versions -----------------------------------------------------------------------------------

class VersionPages : public ItemPages {
 protected:
  void SetUp() override {
    ItemPages::SetUp();
    if (HasFatalFailure()) return;
    emulator_.set_unnumbered_initial_version(true);
  }
  // `before` runs once the values are made, before the page asks for them.
  CPropertiesVersionsDlg* open_versions(const std::wstring& folder, const std::wstring& name,
                                        const std::function<void()>& before = {}) {
    held<INSEItemArray> items(selection(folder, {name}));
    held<INSEDirectory> parent_folder(parent(folder));
    auto* page = open<CPropertiesVersionsDlg>(
        [&](CAsyncPropertiesList* list) {
          add_value<CAsyncPropVersioningEnabled>(list, property_id::versioning_enabled, folder, {name});
          add_value<CAsyncPropVersions>(list, property_id::versions, folder, {name});
        },
        [&](CPropertiesVersionsDlg* p) {
          item_sheet::page_context c = context(false, false);
          c.folder = parent_folder.p;
          c.items = items.p;
          p->SetContext(c);
          if (before) before();
        });
    EXPECT_NE(window_, nullptr);
    return page;
  }
};

// The columns hold their headers and what a version shows (a file's usual name, the version,
// its size, the longest date), at 96 DPI and grown with the dialog at 144.
TEST_F(VersionPages, ColumnsShowTheirHeadersAndTextsAndGrowWithTheDpi) {
  sign_in(k_ben);
  const std::string mine = emulator_.add_folder(k_ben, "0", "Mine");
  const std::string file = emulator_.add_file(k_ben, mine, "Quarterly report.docx", "first");
  emulator_.replace_content(k_ben, file, "second!");
  std::vector<int> at_96;
  for (UINT dpi : {96u, 144u}) {
    SCOPED_TRACE(dpi);
    win::ui::scoped_dpi scale(dpi);
    win::ui::scoped_real_metrics real;
    open_versions(L"Mine", L"Quarterly report.docx");
    ASSERT_TRUE(await_text(IDC_VERSIONS_TITLE, L"Double click to open the file version"));
    ASSERT_EQ(rows(IDC_VERSIONS_LIST), 2);
    const std::vector<int> widths =
        checked_columns(control(IDC_VERSIONS_LIST), {{}, {L"Initial", L"1234"}, {L"1023 KB"}, {L"12/31/2026 10:59:59 PM"}});
    if (dpi == 96) at_96 = widths;
    else
      for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_NEAR(widths[i], at_96[i] * 1.5, 1.0) << "column " << i;
    close();
  }
}

TEST_F(VersionPages, OnlyTheInitialVersionHasNoDelete) {
  sign_in(k_ben);
  const std::string mine = emulator_.add_folder(k_ben, "0", "Mine");
  emulator_.add_file(k_ben, mine, "report", "first");
  auto* page = open_versions(L"Mine", L"report");
  ASSERT_TRUE(await_text(IDC_VERSIONS_TITLE, L"Double click to open the file version"));
  ASSERT_EQ(rows(IDC_VERSIONS_LIST), 1);
  EXPECT_EQ(cell(IDC_VERSIONS_LIST, 0, 0), L"report");
  EXPECT_EQ(cell(IDC_VERSIONS_LIST, 0, 1), L"Initial");
  EXPECT_EQ(selected_row(IDC_VERSIONS_LIST), 0);
  const auto headers = [&] {
    std::vector<std::wstring> out;
    HWND header = reinterpret_cast<HWND>(::SendMessageW(control(IDC_VERSIONS_LIST), LVM_GETHEADER, 0, 0));
    (void)header;
    for (int i = 0; i < 4; ++i) {
      wchar_t text[64] = {};
      LVCOLUMNW column{};
      column.mask = LVCF_TEXT | LVCF_WIDTH;
      column.pszText = text;
      column.cchTextMax = 64;
      ::SendMessageW(control(IDC_VERSIONS_LIST), LVM_GETCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
      out.push_back(std::wstring(text) + L" " + std::to_wstring(column.cx));
    }
    return out;
  }();
  EXPECT_EQ(headers, (std::vector<std::wstring>{L"File name 108", L"Version 48", L"Size 49", L"Modified 128"}));
  // Neither the Delete key nor command 2 deletes it, and no box asks.
  driver::press(control(IDC_VERSIONS_LIST), VK_DELETE);
  driver::wait_idle(window_);
  EXPECT_EQ(on_ui([&] { return page->DeleteVersion(0); }), E_FAIL);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  EXPECT_EQ(rows(IDC_VERSIONS_LIST), 1);
}

TEST_F(VersionPages, ThreeVersionsOpenedDownloadedAndDeleted) {
  sign_in(k_ben);
  const std::string mine = emulator_.add_folder(k_ben, "0", "Mine");
  const std::string file = emulator_.add_file(k_ben, mine, "report.txt", "first");
  emulator_.replace_content(k_ben, file, "second!");
  emulator_.replace_content(k_ben, file, "third!!!");
  auto* page = open_versions(L"Mine", L"report.txt");
  ASSERT_TRUE(await_text(IDC_VERSIONS_TITLE, L"Double click to open the file version"));
  ASSERT_EQ(rows(IDC_VERSIONS_LIST), 3);
  EXPECT_EQ(cell(IDC_VERSIONS_LIST, 0, 1), L"3");
  EXPECT_EQ(cell(IDC_VERSIONS_LIST, 1, 1), L"2");
  EXPECT_EQ(cell(IDC_VERSIONS_LIST, 2, 1), L"Initial");

  // Open: downloaded, then handed to the default handler.
  win::shell::reset_shell_executes();
  driver::double_click_at(control(IDC_VERSIONS_LIST), row_point(IDC_VERSIONS_LIST, 1));
  ASSERT_TRUE(driver::wait_until([] { return !win::shell::recorded_shell_execute_exs().empty(); },
                                 std::chrono::seconds(20)));
  const std::wstring opened = win::shell::recorded_shell_execute_exs()[0].file;
  EXPECT_NE(opened.find(L"report_v2.txt"), std::wstring::npos) << narrow(opened);
  // Download: the proposed name through the save dialog, the version's bytes there.
  const std::wstring target = L"T:\\saved_v2.txt";
  win::shell::script_file_dialogs({{win::shell::file_dialog_step::pick, target}});
  EXPECT_EQ(on_ui([&] { return page->DownloadVersion(1); }), S_OK);
  const auto dialogs = win::shell::recorded_file_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].file_name, L"report_v2.txt");
  EXPECT_EQ(dialogs[0].title, L"Save As");
  EXPECT_EQ(read("saved_v2.txt"), "second!");

  // Delete the middle one (Yes), then the last: the selection follows.
  win::script_message_boxes({IDYES});
  EXPECT_EQ(on_ui([&] {
              LVITEMW state{};
              state.state = state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
              ::SendMessageW(control(IDC_VERSIONS_LIST), LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));
              return page->DeleteVersion(1);
            }),
            S_OK);
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Do you want to delete version '2' of the file 'report.txt'?");
  EXPECT_EQ(boxes[0].style, MB_YESNO | MB_ICONQUESTION);
  ASSERT_EQ(rows(IDC_VERSIONS_LIST), 2);
  EXPECT_EQ(selected_row(IDC_VERSIONS_LIST), 1);
  EXPECT_EQ(cell(IDC_VERSIONS_LIST, 1, 1), L"Initial");
  // A No keeps it.
  win::script_message_boxes({IDNO});
  EXPECT_EQ(on_ui([&] { return page->DeleteVersion(0); }), E_ABORT);
  EXPECT_EQ(rows(IDC_VERSIONS_LIST), 2);
  // A double click below the rows opens nothing.
  win::shell::reset_shell_executes();
  RECT list{};
  ::GetClientRect(control(IDC_VERSIONS_LIST), &list);
  driver::double_click_at(control(IDC_VERSIONS_LIST), POINT{20, list.bottom - 4});
  // The click on no row takes the selection away once it has landed.
  driver::wait_until([&] { return selected_row(IDC_VERSIONS_LIST) == -1; }, std::chrono::seconds(2));
  driver::wait_idle(window_);
  EXPECT_TRUE(win::shell::recorded_shell_execute_exs().empty());
}

TEST_F(VersionPages, VersioningOffLeadsToTheAccountSettings) {
  start_fake_tray("");
  auto* page = open_versions(L"Work", L"one.txt");
  ASSERT_TRUE(await_text(IDC_VERSIONS_TITLE, L"Versioning is disabled for the current account"));
  EXPECT_FALSE(visible(IDC_VERSIONS_LIST));
  EXPECT_TRUE(visible(IDC_ACCOUNT_SETTINGS_LINK));
  RECT link{}, page_rect{};
  ::GetWindowRect(control(IDC_ACCOUNT_SETTINGS_LINK), &link);
  ::GetWindowRect(window_, &page_rect);
  EXPECT_LT(link.top - page_rect.top, 60);
  EXPECT_EQ(on_ui([&] { return page->ShowAccountSettings(); }), S_OK);
  const auto calls = tray_calls("IUserInterface::ShowAccountWindow");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "IUserInterface::ShowAccountWindow 2 -> 0x00000000");
}

TEST_F(VersionPages, AFlagThatFailsTwiceIsToldOnce) {
  // Signed out, the flag cannot be had: the first failure is told, the retry after the pause is
  // not; signed in again, the next retry gets it. The pauses pass on the test's clock.
  auto clock = std::make_shared<manual_clock>();
  open_versions(L"Work", L"one.txt", [&] {
    values_[0]->SetClock(clock);
    cloud_->logoff();
  });
  CAsyncPropertyBase* flag = values_[0];
  // The n-th computation has ended: nothing runs, or a later one has started (the page asks again
  // at the end of each, and that request may start the next one, which then waits for its pause).
  const auto ended = [&](unsigned n) {
    return driver::wait_until(
        [&] { return flag->ThreadsStarted() > n || (flag->ThreadsStarted() == n && !flag->Running()); },
        std::chrono::seconds(20));
  };
  ASSERT_TRUE(ended(1));
  EXPECT_EQ(win::recorded_message_boxes().size(), 1u);
  // Asked again, as the page asks at the end of each computation (its own request may already
  // have started the next one): the computation waits out its pause on the test's clock.
  const auto ask_again = [&](unsigned before) {
    // On the page's thread, as the value is only ever asked there.
    on_ui([&] {
      PropValue v;
      return flag->GetValue(&v);
    });
    return driver::wait_until([&] { return flag->ThreadsStarted() > before; }, std::chrono::seconds(20));
  };
  ASSERT_TRUE(ask_again(1));
  ASSERT_TRUE(clock->await_waits(1));
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(ended(2));
  EXPECT_EQ(text_of(IDC_VERSIONS_TITLE), L"Loading...");
  sign_in(k_ann);
  ASSERT_TRUE(ask_again(2));
  ASSERT_TRUE(clock->await_waits(2));
  clock->advance(std::chrono::seconds(2));
  ASSERT_TRUE(await_text(IDC_VERSIONS_TITLE, L"Versioning is disabled for the current account"));
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_ICONERROR));
}

// ---- Sharing ------------------------------------------------------------------------------------

class SharingPages : public ItemPages {
 protected:
  void SetUp() override {
    ItemPages::SetUp();
    if (HasFatalFailure()) return;
    qm_testing::account_settings b;
    b.user_name = "b@example.com";
    b.password = "secret";
    emulator_.add_account(b);
    // Folders are shared from accounts that keep versions.
    shared_ = emulator_.add_folder(k_ben, "0", "Shared");
    sign_in(k_ben);
  }
  CPropertiesShareFolderDlg* open_sharing() {
    held<INSEItemArray> items(selection(L"", {L"Shared"}));
    held<INSEDirectory> top(root());
    auto* page = open<CPropertiesShareFolderDlg>([](CAsyncPropertiesList*) {},
                                                 [&](CPropertiesShareFolderDlg* p) {
                                                   item_sheet::page_context c = context(true, true);
                                                   c.folder = top.p;
                                                   c.items = items.p;
                                                   p->SetContext(c);
                                                 });
    EXPECT_NE(window_, nullptr);
    return page;
  }
  std::vector<std::wstring> listed() const {
    std::vector<std::wstring> out;
    for (int i = 0; i < rows(IDC_SHARE_USERS); ++i)
      out.push_back(cell(IDC_SHARE_USERS, i, 0) + L" " + cell(IDC_SHARE_USERS, i, 1));
    return out;
  }
  std::string shared_;
  // The entries of the open menu that carry the radio mark.
  static std::vector<UINT> marked() {
    return propsheets_test::radio_marked({ID_SHARE_VIEW, ID_SHARE_EDIT, ID_SHARE_REMOVE});
  }
  void right_click_row(int row) {
    driver::focus(control(IDC_SHARE_USERS));
    driver::right_click_at(control(IDC_SHARE_USERS), row_point(IDC_SHARE_USERS, row));
  }
};

// The columns hold their headers and a usual address, at 96 DPI and grown with the dialog at 144.
TEST_F(SharingPages, ColumnsShowTheirHeadersAndTextsAndGrowWithTheDpi) {
  emulator_.share_folder(k_ben, shared_, k_ann, 1);
  std::vector<int> at_96;
  for (UINT dpi : {96u, 144u}) {
    SCOPED_TRACE(dpi);
    win::ui::scoped_dpi scale(dpi);
    win::ui::scoped_real_metrics real;
    open_sharing();
    ASSERT_TRUE(driver::wait_until([&] { return rows(IDC_SHARE_USERS) == 1; }, std::chrono::seconds(20)));
    const std::vector<int> widths =
        checked_columns(control(IDC_SHARE_USERS), {{L"firstname.lastname@example.com"}, {L"Edit", L"View"}});
    if (dpi == 96) at_96 = widths;
    else
      for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_NEAR(widths[i], at_96[i] * 1.5, 1.0) << "column " << i;
    close();
  }
}

TEST_F(SharingPages, ShareChangeAndRemove) {
  emulator_.share_folder(k_ben, shared_, k_ann, 1);
  open_sharing();
  EXPECT_EQ(text_of(IDC_SHARE_FOLDER_NAME), L"Shared");
  EXPECT_EQ(text_of(IDC_SHARE_STATE), L"Shared");
  EXPECT_EQ(listed(), (std::vector<std::wstring>{L"ann@example.com Edit"}));

  // Shared with an address typed between blanks: sent trimmed, its row selected.
  ui_->run([&] {
    ::SetDlgItemTextW(window_, IDC_SHARE_ADDRESS, L"  b@example.com ");
    return 0;
  });
  emulator_.clear_requests();
  driver::click(control(IDC_SHARE_ADD));
  ASSERT_TRUE(driver::wait_until([&] { return rows(IDC_SHARE_USERS) == 2; }, std::chrono::seconds(20)));
  driver::wait_idle(window_);
  bool sent_trimmed = false;
  for (const auto& r : emulator_.requests())
    if (r.args.count("username")) sent_trimmed = r.args.at("username") == "b@example.com";
  EXPECT_TRUE(sent_trimmed);
  EXPECT_EQ(text_of(IDC_SHARE_ADDRESS), L"");
  const std::vector<std::wstring> both = listed();
  int b_row = -1;
  for (int i = 0; i < 2; ++i)
    if (both[static_cast<std::size_t>(i)] == L"b@example.com View") b_row = i;
  ASSERT_GE(b_row, 0) << narrow(both[0]) << " / " << narrow(both[1]);
  EXPECT_EQ(selected_row(IDC_SHARE_USERS), b_row);

  // Edit through the menu, then back to View; the checked entry still sends. The radio mark is on
  // the user's permission.
  right_click_row(b_row);
  ASSERT_TRUE(driver::wait_until([] { return !driver::open_menus().empty(); }));
  EXPECT_EQ(marked(), (std::vector<UINT>{ID_SHARE_VIEW}));
  ASSERT_TRUE(driver::choose_menu_item(ID_SHARE_EDIT));
  ASSERT_TRUE(driver::wait_until([&] { return cell(IDC_SHARE_USERS, b_row, 1) == L"Edit"; }, std::chrono::seconds(20)));
  EXPECT_EQ(selected_row(IDC_SHARE_USERS), b_row);
  emulator_.clear_requests();
  right_click_row(b_row);
  ASSERT_TRUE(driver::wait_until([] { return !driver::open_menus().empty(); }));
  EXPECT_EQ(marked(), (std::vector<UINT>{ID_SHARE_EDIT}));
  ASSERT_TRUE(driver::choose_menu_item(ID_SHARE_EDIT));
  ASSERT_TRUE(driver::wait_until([&] { return !emulator_.requests().empty(); }, std::chrono::seconds(20)));
  driver::wait_idle(window_);
  right_click_row(b_row);
  ASSERT_TRUE(driver::choose_menu_item(ID_SHARE_VIEW));
  ASSERT_TRUE(driver::wait_until([&] { return cell(IDC_SHARE_USERS, b_row, 1) == L"View"; }, std::chrono::seconds(20)));

  // Remove: No and a box that fails keep the user; Yes removes.
  for (int answer : {IDNO, 0}) {
    win::reset_message_boxes();
    win::script_message_boxes({answer});
    right_click_row(b_row);
    ASSERT_TRUE(driver::choose_menu_item(ID_SHARE_REMOVE));
    ASSERT_TRUE(driver::wait_until([] { return !win::recorded_message_boxes().empty(); }));
    driver::wait_idle(window_);
    EXPECT_EQ(rows(IDC_SHARE_USERS), 2) << answer;
  }
  EXPECT_EQ(win::recorded_message_boxes()[0].text, L"Are you sure you want to remove user?");
  win::reset_message_boxes();
  win::script_message_boxes({IDYES});
  right_click_row(b_row);
  ASSERT_TRUE(driver::choose_menu_item(ID_SHARE_REMOVE));
  ASSERT_TRUE(driver::wait_until([&] { return rows(IDC_SHARE_USERS) == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(listed(), (std::vector<std::wstring>{L"ann@example.com Edit"}));
  EXPECT_EQ(selected_row(IDC_SHARE_USERS), 0);

  // The Delete key removes after a Yes and reloads the list.
  win::reset_message_boxes();
  win::script_message_boxes({IDYES});
  driver::focus(control(IDC_SHARE_USERS));
  driver::press(control(IDC_SHARE_USERS), VK_DELETE);
  ASSERT_TRUE(driver::wait_until([&] { return rows(IDC_SHARE_USERS) == 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(win::recorded_message_boxes().size(), 1u);

  // A right click below the last row does nothing.
  driver::right_click_at(control(IDC_SHARE_USERS), POINT{20, 100});
  driver::wait_idle(window_);
  EXPECT_TRUE(driver::open_menus().empty());
}

}  // namespace
