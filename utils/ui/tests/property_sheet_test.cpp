// Property sheets, pages and docking dialogs driven in dialogs of the test module: the sheet's
// calls to fake pages that log them, the dirty test of a real page typed into by the user, the
// positional comparison of value maps, and the bands and client of a docking dialog.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/atl/atlcom.h"
#include "utils/ui/docking_dialog.h"
#include "utils/ui/property_sheet.h"
#include "utils/ui/tests/page_rect_beside_list.h"
#include "utils/ui/tests/ui_framework_test_support.h"

namespace {

using namespace ui_framework_test;
namespace driver = qm_testing::ui;

// Builds small dialogs from templates in memory and drives sheets, pages and docking dialogs
// through them. LoggingPage stands in for a page and writes its calls into a log shared by the
// pages of a test, so the order of the sheet's calls can be compared as a list of strings.
// ValuesPage and MissingPage are real pages, one with controls whose values decide whether it is
// dirty, the other without a template. A sheet gets its window first where a page is to be shown,
// then its pages, then SetActivePage. The docking tests register bands at the edges and compare
// the rectangles after a layout.
enum : WORD {
  IDD_SHEET = 330,
  IDD_VALUES_PAGE,
  IDD_DOCKING,
  IDC_PAGE_EDIT = 1201,
  IDC_PAGE_CHECK,
};

// The size is in dialog units, not pixels, which is why the tests read the client rectangle
// instead of assuming one. DS_SETFONT is needed for the point size and the face to be used.
win::ui::dialog_template plain_dialog(short cx, short cy, DWORD style) {
  win::ui::dialog_template d;
  d.style = DS_SETFONT | style;
  d.cx = cx;
  d.cy = cy;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  return d;
}

// A page lives inside the sheet's window, hence WS_CHILD. BS_AUTOCHECKBOX lets a click toggle the
// box without any handler in ValuesPage.
win::ui::dialog_template values_page() {
  win::ui::dialog_template d = plain_dialog(150, 80, WS_CHILD);
  const DWORD child = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
  d.controls = {
      {IDC_PAGE_EDIT, L"Edit", L"", 8, 8, 100, 12, child | ES_AUTOHSCROLL, 0, 0, {}},
      {IDC_PAGE_CHECK, L"Button", L"Keep", 8, 26, 60, 10, child | BS_AUTOCHECKBOX, 0, 0, {}},
  };
  return d;
}

// The id 399 must stay out of this table, because MissingPage depends on it having no template.
const win::resource_table g_sheet_resources{
    win::ui::dialog_resource(IDD_SHEET, plain_dialog(200, 120, WS_POPUP | WS_CAPTION)),
    win::ui::dialog_resource(IDD_VALUES_PAGE, values_page()),
    win::ui::dialog_resource(IDD_DOCKING, plain_dialog(100, 100, WS_POPUP)),
};

// A page that logs every call into the shared log as "p<n>.<call>", answering what the test sets.
class LoggingPage : public IPropertyPage {
 public:
  // The log is borrowed and has to outlive the page.
  LoggingPage(int number, std::vector<std::string>* log) : number_(number), log_(log) {}
  // The test itself holds the first reference. A page with one sheet attached therefore shows 2.
  ULONG refs = 1;
  bool active = false;
  HRESULT show_result = S_OK;
  HRESULT apply_result = S_OK;

  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, win::iid_of<IPropertyPage>())) {
      *out = static_cast<IPropertyPage*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  // Nothing is deleted at 0, since the pages are elements of a vector and not separate
  // allocations.
  STDMETHOD_(ULONG, Release)() override { return --refs; }
  STDMETHOD(SetPageSite)(IPropertyPageSite*) override { return note("SetPageSite", S_OK); }
  STDMETHOD(Activate)(HWND, LPCRECT, BOOL modal) override {
    active = true;
    return note(std::string("Activate(") + (modal ? "modal" : "modeless") + ")", S_OK);
  }
  STDMETHOD(Deactivate)() override {
    active = false;
    return note("Deactivate", S_OK);
  }
  STDMETHOD(GetPageInfo)(PROPPAGEINFO*) override { return note("GetPageInfo", E_NOTIMPL); }
  STDMETHOD(SetObjects)(ULONG, IUnknown**) override { return note("SetObjects", S_OK); }
  // A page that was not activated refuses to show, whatever show_result says. This is what makes
  // the sheet's first attempt fail and lets the tests see that Activate follows. The visible flag
  // changes only when the call succeeds.
  STDMETHOD(Show)(UINT command) override {
    const HRESULT hr = !active ? E_UNEXPECTED : show_result;
    if (SUCCEEDED(hr)) visible = command != SW_HIDE;
    return note(command == SW_HIDE ? "Show(hide)" : "Show(show)", hr);
  }
  STDMETHOD(Move)(LPCRECT) override { return note("Move", S_OK); }
  STDMETHOD(IsPageDirty)() override { return note("IsPageDirty", S_FALSE); }
  STDMETHOD(Apply)() override { return note("Apply", apply_result); }
  STDMETHOD(Help)(LPCOLESTR) override { return note("Help", E_NOTIMPL); }
  STDMETHOD(TranslateAccelerator)(MSG*) override { return note("TranslateAccelerator", S_FALSE); }

  bool visible = false;

 private:
  HRESULT note(const std::string& call, HRESULT hr) {
    // The entry is written once the result is known, so a refused call reads like "p1.Apply
    // failed".
    log_->push_back("p" + std::to_string(number_) + "." + call + (FAILED(hr) ? " failed" : ""));
    return hr;
  }
  int number_;
  std::vector<std::string>* log_;
};

class TestSheet : public Common::UI::CPropertySheetBase<TestSheet> {
 public:
  enum { IDD = IDD_SHEET };
  using Base = Common::UI::CPropertySheetBase<TestSheet>;
  BEGIN_MSG_MAP(TestSheet)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()
};

// A sheet whose pages leave a column of its own controls uncovered: left at the right edge of a
// list plus 15, top 15, bottom 15 above the OK button.
class SheetWithList : public Common::UI::CPropertySheetBase<SheetWithList> {
 public:
  enum { IDD = IDD_SHEET };
  using Base = Common::UI::CPropertySheetBase<SheetWithList>;
  // Both handles must be set before a page is shown or the rectangle is asked for, because
  // GetPageRect measures these windows.
  HWND list = nullptr, ok = nullptr;
  BEGIN_MSG_MAP(SheetWithList)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()
  HRESULT GetPageRect(int, RECT* rect) override {
    if (!rect) return E_POINTER;
    *rect = page_rect_beside_list(m_hWnd, list, ok);
    return S_OK;
  }
};

// A page with an edit and a check box whose values make its dirty test.
class ValuesPage : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                   public Common::UI::CCustomBackgroundDialog<ValuesPage>,
                   public Common::UI::CPropertyPageBase<ValuesPage> {
 public:
  enum { IDD = IDD_VALUES_PAGE };
  using Base = Common::UI::CCustomBackgroundDialog<ValuesPage>;
  // When this is false, GetControlValues still succeeds but leaves the map empty, so no control
  // can make the page dirty.
  bool reports_values = true;
  BEGIN_COM_MAP(ValuesPage)
    COM_INTERFACE_ENTRY(IPropertyPage)
  END_COM_MAP()
  BEGIN_MSG_MAP(ValuesPage)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()
  HRESULT GetControlValues(Common::UI::CControlValueMap& values) override {
    if (!reports_values) return S_OK;
    // The values are stored under their control ids and in the same order on each call. The
    // comparison of two maps goes by position, so a changing order could make equal values look
    // different.
    values.SetAt(IDC_PAGE_EDIT, ATL::CComVariant(driver::text(GetDlgItem(IDC_PAGE_EDIT)).c_str()));
    values.SetAt(IDC_PAGE_CHECK, ATL::CComVariant(::IsDlgButtonChecked(m_hWnd, IDC_PAGE_CHECK) == BST_CHECKED));
    return S_OK;
  }
};

// A page whose dialog template the module does not hold, so its window cannot be made.
class MissingPage : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                    public Common::UI::CCustomBackgroundDialog<MissingPage>,
                    public Common::UI::CPropertyPageBase<MissingPage> {
 public:
  // No template is registered under this id, so creating the window fails.
  enum { IDD = 399 };
  using Base = Common::UI::CCustomBackgroundDialog<MissingPage>;
  BEGIN_COM_MAP(MissingPage)
    COM_INTERFACE_ENTRY(IPropertyPage)
  END_COM_MAP()
  BEGIN_MSG_MAP(MissingPage)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()
};

// Offers three logging pages and a sheet that has no window until a test creates one. The members
// are destroyed in reverse order: the sheet first, which releases its pages while they still
// exist, and the log last.
class PropertySheets : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    // The vector may move its elements while it grows, so all pages are made here, before a sheet
    // takes their addresses. It must not grow later in a test.
    for (int i = 0; i < 3; ++i) pages.emplace_back(i, &log);
  }
  void TearDown() override {
    if (sheet.m_hWnd) sheet.DestroyWindow();
    FrameworkTest::TearDown();
  }
  // Adding a page does not show it, so no page is active when this returns.
  void open_with_pages(int count) {
    ASSERT_NE(sheet.Create(nullptr), nullptr);
    for (int i = 0; i < count; ++i) ASSERT_EQ(sheet.AddPage(&pages[static_cast<std::size_t>(i)], nullptr), S_OK);
  }
  // Returns the entries so far and empties the log, so each check sees only the calls made since
  // the last one.
  std::vector<std::string> take_log() { return std::exchange(log, {}); }

  std::vector<std::string> log;
  std::vector<LoggingPage> pages;
  TestSheet sheet;
};

TEST_F(PropertySheets, PagesAreShownBeforeTheOldOneIsHiddenAndActivatedOnlyOnce) {
  open_with_pages(3);
  using calls = std::vector<std::string>;
  // The rows are one sequence and each starts from the state the previous one left. Page 0 needs
  // Activate only in the second row; when it comes back in the fourth, its first Show succeeds.
  // The old page is hidden last, and choosing the page already shown hides nothing. An index out
  // of range makes no call and keeps the active page, which is -1 at the start.
  const struct {
    int index;
    HRESULT result;
    calls log;
    int active;
  } steps[] = {
      {3, E_FAIL, {}, -1},
      {0, S_OK, {"p0.Show(show) failed", "p0.Activate(modal)", "p0.Show(show)", "p0.Move"}, 0},
      {2, S_OK, {"p2.Show(show) failed", "p2.Activate(modal)", "p2.Show(show)", "p2.Move", "p0.Show(hide)"}, 2},
      {0, S_OK, {"p0.Show(show)", "p0.Move", "p2.Show(hide)"}, 0},
      {0, S_OK, {"p0.Show(show)", "p0.Move"}, 0},
      {-1, E_FAIL, {}, 0},
      {3, E_FAIL, {}, 0},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(sheet.SetActivePage(s.index), s.result) << "page " << s.index;
    EXPECT_EQ(take_log(), s.log) << "page " << s.index;
    EXPECT_EQ(sheet.m_nActivePage, s.active) << "page " << s.index;
  }
  EXPECT_TRUE(pages[0].visible);
  EXPECT_FALSE(pages[2].visible);
}

TEST_F(PropertySheets, AFailingShowIsAnsweredAndLeavesTheOldPageVisible) {
  open_with_pages(3);
  ASSERT_EQ(sheet.SetActivePage(0), S_OK);
  // Page 1 is activated here and then left. Its later failure thus comes from show_result and not
  // from a page that was never activated.
  ASSERT_EQ(sheet.SetActivePage(1), S_OK);
  ASSERT_EQ(sheet.SetActivePage(0), S_OK);
  take_log();
  pages[1].show_result = E_FAIL;
  EXPECT_EQ(sheet.SetActivePage(1), E_FAIL);
  // One entry only: the page is not activated a second time, and page 0 receives no hide.
  EXPECT_EQ(take_log(), std::vector<std::string>{"p1.Show(show) failed"});
  EXPECT_TRUE(pages[0].visible);
  EXPECT_EQ(sheet.m_nActivePage, 0);
}

TEST_F(PropertySheets, ApplyAllStopsAtTheFirstFailure) {
  const HRESULT failure = E_ACCESSDENIED;
  const struct {
    int pages;
    int failing;
    HRESULT result;
    std::vector<std::string> log;
  } cases[] = {
      {0, -1, S_OK, {}},
      {3, -1, S_OK, {"p0.Apply", "p1.Apply", "p2.Apply"}},
      {3, 1, failure, {"p0.Apply", "p1.Apply failed"}},
  };
  for (const auto& c : cases) {
    // This sheet never gets a window, so ApplyAll must work without one. Its destructor gives the
    // page references back at the end of each row.
    TestSheet local;
    // Clears the failure a previous row may have set.
    for (auto& p : pages) p.apply_result = S_OK;
    if (c.failing >= 0) pages[static_cast<std::size_t>(c.failing)].apply_result = failure;
    for (int i = 0; i < c.pages; ++i) local.AddPage(&pages[static_cast<std::size_t>(i)], nullptr);
    // In the last row page 1 fails, so page 2 is not asked at all, and the failure code of page 1
    // is the answer.
    EXPECT_EQ(local.ApplyAll(), c.result) << c.pages << " pages, failing " << c.failing;
    EXPECT_EQ(take_log(), c.log) << c.pages << " pages, failing " << c.failing;
  }
  for (const auto& p : pages) EXPECT_EQ(p.refs, 1u) << "each sheet released its pages";
}

TEST_F(PropertySheets, AddPageAndThePageRectangleCheckTheirArguments) {
  ASSERT_NE(sheet.Create(nullptr), nullptr);
  int index = -1;
  EXPECT_EQ(sheet.AddPage(nullptr, &index), E_POINTER);
  // A refused page leaves the output as it was.
  EXPECT_EQ(index, -1);
  EXPECT_EQ(sheet.AddPage(&pages[0], &index), S_OK);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(sheet.AddPage(&pages[1], &index), S_OK);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(pages[0].refs, 2u) << "the sheet holds one reference";
  EXPECT_EQ(sheet.GetPageRect(0, nullptr), E_POINTER);
  RECT r{}, client{};
  // Only two pages exist, so index 5 shows that the default rectangle does not depend on the page.
  EXPECT_EQ(sheet.GetPageRect(5, &r), S_OK);
  GetClientRect(sheet, &client);
  EXPECT_TRUE(same(r, client)) << describe(r);
}

TEST_F(PropertySheets, ASheetWithItsOwnControlsTakesThemOutOfThePageRectangle) {
  SheetWithList own;
  ASSERT_NE(own.Create(nullptr), nullptr);
  // The list starts at 10 and is 90 wide, so its right edge is 100 and the pages begin at 115.
  own.list = CreateWindowExW(0, L"ListBox", L"", WS_CHILD | WS_VISIBLE, 10, 10, 90, 150, own, nullptr, nullptr, nullptr);
  // The button's top is at 170, which puts the lower edge of the pages at 155.
  own.ok = CreateWindowExW(0, L"Button", L"OK", WS_CHILD | WS_VISIBLE, 200, 170, 60, 20, own, nullptr, nullptr, nullptr);
  RECT client{}, r{};
  GetClientRect(own, &client);
  ASSERT_EQ(own.GetPageRect(0, &r), S_OK);
  EXPECT_TRUE(same(r, RECT{100 + 15, 15, client.right, 170 - 15})) << describe(r);
  EXPECT_EQ(own.GetPageRect(0, nullptr), E_POINTER);
  own.DestroyWindow();
}

TEST_F(PropertySheets, DestroyingTheSheetDeactivatesEveryPageInOrderAndTheObjectReleasesThem) {
  {
    TestSheet local;
    ASSERT_NE(local.Create(nullptr), nullptr);
    for (auto& p : pages) local.AddPage(&p, nullptr);
    ASSERT_EQ(local.SetActivePage(1), S_OK);
    take_log();
    local.DestroyWindow();
    // Only page 1 was ever activated, yet all three are deactivated, in the order they were added.
    EXPECT_EQ(take_log(), (std::vector<std::string>{"p0.Deactivate", "p1.Deactivate", "p2.Deactivate"}));
    // Destroying the window does not release the pages. The sheet object keeps its references
    // until the end of the block, where the count drops to 1.
    for (const auto& p : pages) EXPECT_EQ(p.refs, 2u);
  }
  for (const auto& p : pages) EXPECT_EQ(p.refs, 1u);
}

// The dirty test of a real page in a sheet, as the user types into it.
TEST_F(PropertySheets, APageIsDirtyWhileItsValuesDifferFromTheirFirstShowing) {
  ATL::CComObject<ValuesPage>* values = nullptr;
  ASSERT_EQ(ATL::CComObject<ValuesPage>::CreateInstance(&values), S_OK);
  values->AddRef();
  // The sheet is on the heap so that the test can choose when it dies: after its window is
  // destroyed, and before the test gives up its own reference to the page.
  auto own_sheet = std::make_unique<TestSheet>();
  TestSheet& own = *own_sheet;
  ASSERT_NE(own.Create(nullptr), nullptr);
  ShowWindow(own, SW_SHOW);
  own.AddPage(values, nullptr);
  own.AddPage(&pages[1], nullptr);
  // The first showing records the values that later dirty checks compare with: an empty edit and a
  // cleared box.
  ASSERT_EQ(own.SetActivePage(0), S_OK);
  ui_test::pump();
  HWND edit = GetDlgItem(values->m_hWnd, IDC_PAGE_EDIT);
  HWND check = GetDlgItem(values->m_hWnd, IDC_PAGE_CHECK);
  ASSERT_TRUE(IsWindowVisible(edit));
  EXPECT_EQ(values->m_snapshot.GetCount(), 2u);
  EXPECT_EQ(values->IsPageDirty(), S_FALSE) << "as first shown";

  driver::type(edit, L"sync");
  ui_test::pump();
  ASSERT_EQ(driver::text(edit), L"sync");
  EXPECT_EQ(values->IsPageDirty(), S_OK) << "typed into";

  // Showing the page again keeps the snapshot of its first showing.
  ASSERT_EQ(own.SetActivePage(1), S_OK);
  EXPECT_FALSE(IsWindowVisible(values->m_hWnd));
  ASSERT_EQ(own.SetActivePage(0), S_OK);
  // A snapshot renewed at the second showing would already contain "sync" and would answer S_FALSE
  // here.
  EXPECT_EQ(values->IsPageDirty(), S_OK) << "shown again";

  // The edit was hidden along with its page in between, so the focus is set again before any keys
  // are sent.
  ASSERT_TRUE(driver::focus(edit));
  // Four backspaces for the four letters of "sync" bring back the empty text. The page is clean
  // again because values are compared, not because changes are counted.
  for (int i = 0; i < 4; ++i) driver::press(edit, VK_BACK);
  ui_test::pump();
  ASSERT_EQ(driver::text(edit), L"");
  EXPECT_EQ(values->IsPageDirty(), S_FALSE) << "the old text typed back";

  driver::click(check);
  ui_test::pump();
  EXPECT_EQ(values->IsPageDirty(), S_OK) << "the box checked";
  driver::click(check);
  ui_test::pump();
  EXPECT_EQ(values->IsPageDirty(), S_FALSE) << "the box cleared again";

  // A page that reports no values is dirty only by its flag.
  values->reports_values = false;
  // The snapshot must be emptied too. Its two old entries would otherwise differ from the now
  // empty map and make the page dirty without the flag.
  values->m_snapshot.RemoveAll();
  EXPECT_EQ(values->IsPageDirty(), S_FALSE);
  values->SetDirty(TRUE);
  EXPECT_EQ(values->IsPageDirty(), S_OK);

  own.DestroyWindow();
  // Deactivate destroyed the page's window, while the page object lives on through the references
  // still held.
  EXPECT_EQ(values->m_hWnd, nullptr) << "deactivated with the sheet";
  own_sheet.reset();
  values->Release();
}

// A page whose window cannot be made says so from Activate, and the sheet keeps the page it shows.
TEST_F(PropertySheets, APageWithoutAWindowFailsToActivateAndTheOldPageStays) {
  ATL::CComObject<MissingPage>* missing = nullptr;
  ASSERT_EQ(ATL::CComObject<MissingPage>::CreateInstance(&missing), S_OK);
  // Keeps the object alive after the sheet has released it, until the Release at the end.
  missing->AddRef();
  {
    auto own = std::make_unique<TestSheet>();
    ASSERT_NE(own->Create(nullptr), nullptr);
    own->AddPage(&pages[0], nullptr);
    own->AddPage(missing, nullptr);
    ASSERT_EQ(own->SetActivePage(0), S_OK);
    RECT r{0, 0, 50, 50};
    // The page is first asked directly with a usable rectangle, so E_FAIL stands for the missing
    // window. A null rectangle gets its own answer, E_POINTER.
    EXPECT_EQ(missing->Activate(*own, &r, TRUE), E_FAIL);
    EXPECT_EQ(missing->Activate(*own, nullptr, TRUE), E_POINTER);
    // The failure of Activate comes back through the sheet. Page 0 is not hidden, because the old
    // page goes only after the new one is shown.
    EXPECT_EQ(own->SetActivePage(1), E_FAIL);
    EXPECT_EQ(missing->m_hWnd, nullptr);
    EXPECT_TRUE(pages[0].visible);
    EXPECT_EQ(own->m_nActivePage, 0);
    own->DestroyWindow();
  }
  missing->Release();
}

// Two maps count as equal only when walking both side by side meets the same key and the same
// value at each step. Equal content is therefore not enough if the walk meets it in another order.
TEST(CompareVariantMaps, ComparesCountsKeysAndValuesInBinOrder) {
  using Map = Common::UI::CControlValueMap;
  using entries = std::vector<std::pair<UINT, ATL::CComVariant>>;
  // 1000 and 1017 share a bin of the 17, so their order there follows the order of insertion.
  const struct {
    const char* what;
    // Vectors and not maps, because the order of insertion is part of each case. 1000 and 1017
    // both leave 14 when divided by 17, while 1001 leaves 15. Swapping the first two therefore
    // changes the walk, and swapping 1000 and 1001 does not.
    entries left, right;
    // A number 1 and a true value count as different, since the variant's type is compared along
    // with its content.
    BOOL equal;
  } cases[] = {
      {"both empty", {}, {}, TRUE},
      {"equal maps", {{1000, L"abc"}, {1001, true}}, {{1000, L"abc"}, {1001, true}}, TRUE},
      {"different counts", {{1000, L"abc"}}, {{1000, L"abc"}, {1001, true}}, FALSE},
      {"same keys, different values", {{1000, L"abc"}, {1001, true}}, {{1000, L"abd"}, {1001, true}}, FALSE},
      {"different types", {{1000, ATL::CComVariant(LONG{1})}}, {{1000, ATL::CComVariant(true)}}, FALSE},
      {"different keys", {{1000, L"abc"}}, {{1002, L"abc"}}, FALSE},
      {"same ids in another order", {{1000, L"a"}, {1017, L"b"}}, {{1017, L"b"}, {1000, L"a"}}, FALSE},
      {"same ids in another order, other bins", {{1000, L"a"}, {1001, L"b"}}, {{1001, L"b"}, {1000, L"a"}}, TRUE},
  };
  for (const auto& c : cases) {
    Map left, right;
    for (const auto& [key, value] : c.left) left.SetAt(key, value);
    for (const auto& [key, value] : c.right) right.SetAt(key, value);
    EXPECT_EQ(Common::UI::CompareVariantMaps(left, right), c.equal) << c.what;
  }
}

// ---- docking

class DockingDialog : public Common::UI::CDockingDialog<DockingDialog> {
 public:
  enum { IDD = IDD_DOCKING };
  using Base = Common::UI::CDockingDialog<DockingDialog>;
  BEGIN_MSG_MAP(DockingDialog)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()
};

// Opens a docking dialog of a known client size and makes small child windows to dock in it. It
// remembers the DPI in force before open and restores it after the dialog is gone.
class Docking : public FrameworkTest {
 protected:
  void TearDown() override {
    if (dialog.m_hWnd) dialog.DestroyWindow();
    win::ui::set_dpi(previous_dpi_);
    FrameworkTest::TearDown();
  }
  void open(UINT dpi) {
    // The DPI is set before the dialog is created, and the call returns the old value, which is
    // kept for the restore.
    previous_dpi_ = win::ui::set_dpi(dpi);
    ASSERT_NE(dialog.Create(nullptr), nullptr);
    SetWindowPos(dialog, nullptr, 0, 0, 600, 400, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client{};
    GetClientRect(dialog, &client);
    // The popup style has no frame, so the client area equals the window size. The expected
    // rectangles depend on this.
    ASSERT_EQ(client.right, 600);
    ASSERT_EQ(client.bottom, 400);
  }
  // Each band starts at {1, 1, 6, 6}, a place no layout in these tests would give it, so an
  // unmoved window is easy to tell.
  HWND band(int id) { return ui_test::child(dialog, id, 1, 1, 5, 5); }
  RECT where(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }

  DockingDialog dialog;
  UINT previous_dpi_ = 96;
};

TEST_F(Docking, BandsTakeTheEdgesInOrderAndTheClientTheRestAtEveryDpi) {
  for (UINT dpi : {96u, 144u}) {
    open(dpi);
    HWND top1 = band(1), top2 = band(2), left = band(3), client = band(9);
    // The client window has to be set before the layout, because UpdateLayout refuses to run
    // without one.
    dialog.m_hWndClient = client;
    // Sides are 0 for top, 1 for bottom, 2 for left and 3 for right. The two top bands stack to 50
    // + 32 = 82, where the left band and the client begin. The expected numbers are the same at 96
    // and 144 DPI, so the thickness passed in is not scaled.
    EXPECT_TRUE(dialog.DockWindow(top1, 50, 0));
    EXPECT_TRUE(dialog.DockWindow(top2, 32, 0));
    EXPECT_TRUE(dialog.DockWindow(left, 250, 2));
    EXPECT_TRUE(dialog.UpdateLayout());
    EXPECT_TRUE(same(where(top1), RECT{0, 0, 600, 50})) << dpi << " " << describe(where(top1));
    EXPECT_TRUE(same(where(top2), RECT{0, 50, 600, 82})) << dpi << " " << describe(where(top2));
    EXPECT_TRUE(same(where(left), RECT{0, 82, 250, 400})) << dpi << " " << describe(where(left));
    EXPECT_TRUE(same(where(client), RECT{250, 82, 600, 400})) << dpi << " " << describe(where(client));

    // Bottom and right bands, laid out again on the next resize.
    HWND bottom = band(4), right = band(5);
    EXPECT_TRUE(dialog.DockWindow(bottom, 100, 1));
    EXPECT_TRUE(dialog.DockWindow(right, 40, 3));
    // There is no call to UpdateLayout here; the new size alone must trigger it. The bottom band
    // then starts at 500 - 100 = 400 and the right one at 700 - 40 = 660.
    SetWindowPos(dialog, nullptr, 0, 0, 700, 500, SWP_NOZORDER | SWP_NOACTIVATE);
    ui_test::pump();
    EXPECT_TRUE(same(where(top1), RECT{0, 0, 700, 50})) << dpi;
    // The bottom band spans the full width although the left one was docked before it. Top and
    // bottom bands thus take their space first, and left and right share the height that remains.
    EXPECT_TRUE(same(where(bottom), RECT{0, 400, 700, 500})) << dpi << " " << describe(where(bottom));
    EXPECT_TRUE(same(where(left), RECT{0, 82, 250, 400})) << dpi << " " << describe(where(left));
    EXPECT_TRUE(same(where(right), RECT{660, 82, 700, 400})) << dpi << " " << describe(where(right));
    EXPECT_TRUE(same(where(client), RECT{250, 82, 660, 400})) << dpi << " " << describe(where(client));
    dialog.DestroyWindow();
    // Restored before the next pass, because open stores the current DPI as the one to go back to.
    win::ui::set_dpi(previous_dpi_);
  }
}

TEST_F(Docking, ADockedWindowAndSidesOutsideTheFourAreRefused) {
  open(96);
  HWND a = band(1), b = band(2);
  EXPECT_TRUE(dialog.DockWindow(a, 10, 0));
  // A window docked once is refused on every side, including the one it already occupies.
  for (int side : {0, 1, 2, 3}) EXPECT_FALSE(dialog.DockWindow(a, 10, side)) << "side " << side;
  EXPECT_FALSE(dialog.DockWindow(b, 10, 4));
  EXPECT_FALSE(dialog.DockWindow(b, 10, -1));
  // The refused calls must not leave entries behind, or a later layout would move the same window
  // twice.
  EXPECT_EQ(dialog.m_top.size(), 1u);
  EXPECT_TRUE(dialog.m_bottom.empty() && dialog.m_left.empty() && dialog.m_right.empty());
}

TEST_F(Docking, WithoutAClientWindowNothingMoves) {
  open(96);
  HWND a = band(1);
  // Docking succeeds without a client window, as it only records the band. The window itself moves
  // at the next layout that runs.
  EXPECT_TRUE(dialog.DockWindow(a, 30, 0));
  SetWindowPos(dialog, nullptr, 0, 0, 500, 300, SWP_NOZORDER | SWP_NOACTIVATE);
  ui_test::pump();
  EXPECT_TRUE(same(where(a), RECT{1, 1, 6, 6})) << describe(where(a));
  EXPECT_FALSE(dialog.UpdateLayout());
}

TEST_F(Docking, ABandThatCannotBeQueuedTakesNoSpace) {
  open(96);
  HWND gone = band(1), client = band(9);
  dialog.m_hWndClient = client;
  EXPECT_TRUE(dialog.DockWindow(gone, 50, 0));
  // The band remains in the dialog's list, but its handle is no longer a window when the layout
  // reaches it.
  DestroyWindow(gone);
  // The positions are queued and applied as one batch. A band that cannot be queued makes the
  // layout answer FALSE, and the client, although still valid, keeps its starting rectangle.
  EXPECT_FALSE(dialog.UpdateLayout());
  EXPECT_TRUE(same(where(client), RECT{1, 1, 6, 6})) << "the batch was given up: " << describe(where(client));
}

}  // namespace
