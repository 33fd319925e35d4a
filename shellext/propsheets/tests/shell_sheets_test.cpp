// The extension's pages in the shell's own property sheets: the handler base (its page, the page
// callback's references, the dialog procedure's answers), the drive's chart as drawn, and the
// drive's General page in the headless file manager's sheet against emulator accounts.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/string_resources.h"
#include "platform/ui/gdi/lines.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/resources/resources.h"
#include "platform/tests/shell_host_in_process.h"
#include "shellext/integration/tests/cloud_menu_fixture.h"
#include "shellext/propsheets/drive_page.h"
#include "shellext/propsheets/password_prompt.h"
#include "utils/settings/settings_groups.h"
#include "testing/ui/driver.h"

namespace {

constexpr UINT k_test_dialog = 3990;
constexpr UINT k_long_title = 3991;
constexpr int k_test_button = 3992;

win::ui::dialog_template test_dialog() {
  win::ui::dialog_template d;
  d.style = WS_CHILD | DS_CONTROL | DS_SETFONT;
  d.cx = 200;
  d.cy = 100;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  d.controls = {{k_test_button, L"Button", L"Press", 7, 7, 50, 14, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 0, {}}};
  return d;
}

const win::resource_table g_resources{win::ui::dialog_resource(k_test_dialog, test_dialog())};
// 85 characters: the page's title keeps 79 of them.
const win::string_table g_strings{
    {k_long_title, L"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234"}};

// A handler built on the base as the extension's handlers are; it counts its references and the
// messages its map saw.
class test_page : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public CShellPropertyPage<test_page> {
 public:
  enum { IDD = k_test_dialog };
  static constexpr UINT k_title = k_long_title;
  static constexpr HRESULT k_added = 2;

  BEGIN_COM_MAP(test_page)
  COM_INTERFACE_ENTRY(IShellPropSheetExt)
  END_COM_MAP()

  BEGIN_MSG_MAP(test_page)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnColor)
    COMMAND_ID_HANDLER(k_test_button, OnButton)
  END_MSG_MAP()

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    ++initialised;
    return FALSE;
  }
  LRESULT OnColor(UINT, WPARAM, LPARAM, BOOL&) { return 0x1234; }
  LRESULT OnButton(WORD, WORD, HWND, BOOL&) {
    seen_current = GetCurrentMessage() && GetCurrentMessage()->message == WM_COMMAND;
    return 77;
  }

  int initialised = 0;
  bool seen_current = false;
};

using test_object = ATL::CComObject<test_page>;

test_object* make_test_page() {
  test_object* made = nullptr;
  EXPECT_EQ(test_object::CreateInstance(&made), S_OK);
  made->AddRef();
  return made;
}

ULONG references(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

std::vector<HPROPSHEETPAGE> g_taken;
BOOL take(HPROPSHEETPAGE page, LPARAM) {
  g_taken.push_back(page);
  return TRUE;
}
BOOL refuse(HPROPSHEETPAGE, LPARAM) { return FALSE; }

TEST(ShellPropertyPage, AddPagesBuildsThePageWithItsCutTitleAndTheCallbacksReferencesFollowTheirTable) {
  struct step {
    UINT message;
    UINT answer;
    ULONG references_after;
  };
  struct sequence {
    const char* name;
    bool created_through_sheet;  // the page made by AddPages sends PSPCB_ADDREF itself
    std::vector<step> steps;
  };
  const std::vector<sequence> table = {
      {"ADDREF then CREATE", true, {{PSPCB_CREATE, 1, 2}, {PSPCB_CREATE, 1, 2}, {PSPCB_RELEASE, 0, 1}}},
      {"CREATE without ADDREF", false, {{PSPCB_CREATE, 1, 2}, {PSPCB_CREATE, 1, 2}, {PSPCB_RELEASE, 0, 1}}},
      {"RELEASE without a reference", false, {{PSPCB_RELEASE, 0, 1}, {PSPCB_CREATE, 1, 2}, {PSPCB_RELEASE, 0, 1}}},
  };
  for (const auto& s : table) {
    test_object* page = make_test_page();
    PROPSHEETPAGEW description{};
    description.lParam = reinterpret_cast<LPARAM>(static_cast<test_page*>(page));
    g_taken.clear();
    const std::size_t live = win::ui::live_property_sheet_pages();
    if (s.created_through_sheet) {
      EXPECT_EQ(page->AddPages(take, 0), 2) << s.name;
      ASSERT_EQ(g_taken.size(), 1u);
      EXPECT_EQ(win::ui::live_property_sheet_pages(), live + 1);
      EXPECT_TRUE(page->ReferenceTaken()) << s.name;
      EXPECT_EQ(references(page), 2u) << s.name;
      EXPECT_EQ(std::wstring(page->Title()).size(), 79u);
      EXPECT_EQ(std::wstring(page->Title()), std::wstring(L"0123456789012345678901234567890123456789012345678901234567890123456789012345678"));
    }
    for (const auto& st : s.steps) {
      EXPECT_EQ(test_page::PageCallback(nullptr, st.message, &description), st.answer) << s.name;
      EXPECT_EQ(references(page), st.references_after) << s.name << " after " << st.message;
    }
    if (s.created_through_sheet) {
      // The page's own end sends PSPCB_RELEASE again: with no reference held it takes none away.
      EXPECT_TRUE(DestroyPropertySheetPage(g_taken[0]));
      EXPECT_EQ(references(page), 1u);
    }
    EXPECT_EQ(win::ui::live_property_sheet_pages(), live);
    EXPECT_EQ(test_page::PageCallback(nullptr, PSPCB_CREATE, nullptr), 0u) << "no page, no object";
    page->Release();
  }
}

TEST(ShellPropertyPage, ARefusedPageIsDestroyedAndAnswersFailWithItsReferenceGiven) {
  test_object* page = make_test_page();
  const std::size_t live = win::ui::live_property_sheet_pages();
  EXPECT_EQ(page->AddPages(refuse, 0), E_FAIL);
  EXPECT_EQ(win::ui::live_property_sheet_pages(), live);
  EXPECT_FALSE(page->ReferenceTaken());
  EXPECT_EQ(references(page), 1u);
  EXPECT_EQ(page->ReplacePage(0, take, 0), E_NOTIMPL);
  page->Release();
}

TEST(ShellPropertyPage, TheDialogProcedureAnswersSomeMessagesItselfAndTheRestThroughTheMessageResult) {
  test_object* page = make_test_page();
  g_taken.clear();
  ASSERT_EQ(page->AddPages(take, 0), 2);
  PROPSHEETHEADERW header{};
  header.dwSize = sizeof(header);
  header.dwFlags = PSH_MODELESS;
  header.pszCaption = L"Sheet";
  header.nPages = 1;
  header.phpage = g_taken.data();
  HWND sheet = reinterpret_cast<HWND>(PropertySheetW(&header));
  ASSERT_NE(sheet, nullptr);
  HWND window = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(page->initialised, 1);
  EXPECT_EQ(page->PageWindow(), window);
  // WM_CTLCOLORSTATIC answers the brush itself; a command goes through DWLP_MSGRESULT.
  EXPECT_EQ(test_page::DialogProc(window, WM_CTLCOLORSTATIC, 0, 0), 0x1234);
  EXPECT_EQ(test_page::DialogProc(window, WM_COMMAND, MAKEWPARAM(k_test_button, BN_CLICKED), 0), TRUE);
  EXPECT_EQ(GetWindowLongPtrW(window, DWLP_MSGRESULT), 77);
  EXPECT_TRUE(page->seen_current);
  EXPECT_EQ(page->GetCurrentMessage(), nullptr) << "the record is restored after the map";
  EXPECT_EQ(test_page::DialogProc(window, WM_USER + 50, 0, 0), FALSE) << "not handled";
  EXPECT_EQ(test_page::DialogProc(nullptr, WM_COMMAND, 0, 0), FALSE) << "no object before WM_INITDIALOG";
  DestroyWindow(sheet);
  EXPECT_EQ(page->PageWindow(), nullptr) << "WM_NCDESTROY unbinds the window";
  EXPECT_EQ(references(page), 1u);
  page->Release();
}

// ---- the chart

class canvas {
 public:
  canvas(int width, int height) : width_(width) {
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateCompatibleBitmap(dc_, width, height);
    previous_ = SelectObject(dc_, bitmap_);
    RECT all{0, 0, width, height};
    FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  ~canvas() {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  // The pixel as a COLORREF (0x00BBGGRR).
  COLORREF at(int x, int y) const {
    const std::uint32_t p = win::ui::bitmap_pixels(bitmap_)[static_cast<std::size_t>(y * width_ + x)];
    return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
  }

 private:
  int width_;
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ previous_;
};

std::vector<std::wstring> functions(const win::ui::drawing_recorder& recorder) {
  std::vector<std::wstring> out;
  for (const auto& call : recorder.calls()) out.push_back(call.function);
  return out;
}

TEST(PieChart, EachValueDrawsItsCallsColoursAndSplitPoint) {
  // A chart of 120 x 69 pixels: rx 60, ry 30, centre (59, 29), the top's bottom at 60.
  constexpr int width = 120, height = 69, cx = 59, cy = 29;
  const COLORREF white = 0xFFFFFF, blue = CPieChart::k_used, magenta = CPieChart::k_free, rim = CPieChart::k_rim,
                 used_rim = CPieChart::k_used_rim;
  struct row {
    UINT value;
    std::vector<std::wstring> calls;
    POINT split;              // where the pie ends (its second ray), when one is drawn
    COLORREF upper, lower;     // the top face above and below the centre, left of it
    COLORREF rim_left, rim_right;
  };
  const std::vector<std::wstring> empty_or_full_used = {L"FillRgn", L"FillRgn", L"Ellipse"};
  const std::vector<row> table = {
      {0, {L"FillRgn", L"Ellipse"}, {0, 0}, magenta, magenta, rim, rim},
      {250, {L"FillRgn", L"Ellipse", L"Pie", L"Arc", L"LineTo", L"LineTo"}, {cx, cy - 30}, blue, magenta, rim, rim},
      {500, {L"FillRgn", L"Ellipse", L"Pie", L"Arc", L"LineTo", L"LineTo"}, {cx + 60, cy}, blue, magenta, rim, rim},
      {750,
       {L"FillRgn", L"FillRgn", L"Ellipse", L"Pie", L"Arc", L"LineTo", L"LineTo", L"LineTo"},
       {cx, cy + 30},
       blue,
       magenta,
       rim,
       used_rim},
      {1000, empty_or_full_used, {0, 0}, blue, blue, used_rim, used_rim},
      {1500, empty_or_full_used, {0, 0}, blue, blue, used_rim, used_rim},
  };
  for (const auto& r : table) {
    const auto before = win::ui::live_gdi_objects();
    canvas c(width, height);
    win::ui::drawing_recorder recorder(c.dc());
    CPieChart::DrawPie(c.dc(), RECT{0, 0, width, height}, r.value);
    EXPECT_EQ(functions(recorder), r.calls) << r.value;
    for (const auto& call : recorder.calls()) {
      if (call.function != L"Pie") continue;
      EXPECT_EQ(call.rect.left, 0);
      EXPECT_EQ(call.rect.right, 120);
      EXPECT_EQ(call.rect.bottom, 60);
      EXPECT_EQ(call.source.left, 0) << "the pie starts at the left end of the axis";
      EXPECT_EQ(call.source.top, cy);
      EXPECT_EQ(call.source.right, r.split.x) << r.value;
      EXPECT_EQ(call.source.bottom, r.split.y) << r.value;
    }
    // The face left of the centre, a quarter up and down; the rim below the face at a quarter
    // from each side.
    EXPECT_EQ(c.at(cx - 20, cy - 10), r.upper) << r.value;
    EXPECT_EQ(c.at(cx - 20, cy + 10), r.lower) << r.value;
    EXPECT_EQ(c.at(30, 65), r.rim_left) << r.value;
    EXPECT_EQ(c.at(90, 65), r.rim_right) << r.value;
    EXPECT_EQ(c.at(0, 0), white) << "outside the disc";
    // Every pen, brush and region it made is gone.
    EXPECT_EQ(win::ui::live_gdi_objects().brushes, before.brushes + 0) << r.value;
    EXPECT_EQ(win::ui::live_gdi_objects().pens, before.pens) << r.value;
    EXPECT_EQ(win::ui::live_gdi_objects().regions, before.regions) << r.value;
  }
}

TEST(PieChart, TheOutlineOfAHalfShowsTheRimEdgesInBlack) {
  canvas c(120, 69);
  CPieChart::DrawPie(c.dc(), RECT{0, 0, 120, 69}, 500);
  EXPECT_EQ(c.at(0, 33), 0u) << "the left edge of the rim";
  EXPECT_EQ(c.at(119, 33), 0u) << "the right edge of the rim";
  EXPECT_EQ(c.at(59, 68), 0u) << "the bottom of the rim";
}

TEST(PieChart, AChartNarrowerThan22OrLowerThan31PixelsDrawsNothing) {
  struct size_case {
    int width, height;
    bool drawn;
  };
  for (const auto& s : std::vector<size_case>{{21, 40, false}, {40, 30, false}, {22, 31, true}}) {
    canvas c(s.width, s.height);
    win::ui::drawing_recorder recorder(c.dc());
    CPieChart::DrawPie(c.dc(), RECT{0, 0, s.width, s.height}, 500);
    EXPECT_EQ(recorder.calls().empty(), !s.drawn) << s.width << "x" << s.height;
  }
}

TEST(DrivePage, TheChartValueAndTheUnlimitedLevels) {
  EXPECT_EQ(CPropertiesDriveGeneralDlg::ChartValue(0, 0), 0u);
  EXPECT_EQ(CPropertiesDriveGeneralDlg::ChartValue(500, 1000), 500u);
  EXPECT_EQ(CPropertiesDriveGeneralDlg::ChartValue(1, 1000), 1u);
  EXPECT_EQ(CPropertiesDriveGeneralDlg::ChartValue(1000, 1000), 1000u);
  EXPECT_EQ(CPropertiesDriveGeneralDlg::ChartValue(3000, 1000), 3000u);
  for (int level : {9, 16, -1, 0}) EXPECT_FALSE(CPropertiesDriveGeneralDlg::IsUnlimitedLevel(level)) << level;
  for (int level : {10, 12, 15}) EXPECT_TRUE(CPropertiesDriveGeneralDlg::IsUnlimitedLevel(level)) << level;
}

// ---- the drive's sheet in the headless file manager

const std::wstring k_drive_class = L"{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
const std::wstring k_drive_handler = L"{EAD140F5-1353-4001-915D-26E29BA8C9A8}";

class DriveSheet : public qm_integration_test::CloudMenuFixture {
 protected:
  void SetUp() override {
    CloudMenuFixture::SetUp();
    if (HasFatalFailure()) return;
    set_text(L"Software\\Classes\\CLSID\\" + k_drive_class + L"\\ShellEx\\PropertySheetHandlers\\" + k_drive_handler,
             L"Quillmere Property Sheet");
    IClassFactory* factory = nullptr;
    ASSERT_EQ(module_->DllGetClassObject(CLSID_PropertiesDriveDlg, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_PropertiesDriveDlg, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &handler_cookie_),
              S_OK);
    factory->Release();
    pages_ = win::ui::live_property_sheet_pages();
  }
  void TearDown() override {
    if (handler_cookie_) CoRevokeClassObject(handler_cookie_);
    EXPECT_EQ(win::ui::live_property_sheet_pages(), pages_);
    CloudMenuFixture::TearDown();
  }

  // An account of that level and plan size (MB) holding one file of `used` bytes.
  std::string account(const std::string& name, int level, std::int64_t max_mb, std::size_t used) {
    qm_testing::account_settings settings;
    settings.user_name = name;
    settings.password = qm_namespace_test::k_password;
    settings.level = level;
    settings.plan = "Plan " + std::to_string(level);
    settings.max_storage_mb = max_mb;
    emulator_.add_account(settings);
    if (used) emulator_.add_file(name, "0", "filler.bin", std::string(used, 'x'));
    return name;
  }

  static std::wstring text_of(HWND page, int control) {
    wchar_t text[128] = {};
    GetDlgItemTextW(page, control, text, 128);
    return text;
  }
  static std::wstring size_text(std::int64_t size, bool short_form) {
    LPWSTR text = nullptr;
    EXPECT_EQ(short_form ? ShellUtils::SizeToString(size, 0, 4, 1, &text) : ShellUtils::SizeToString(size, 0, 0, 0, &text), S_OK);
    return shell_test::taken(text);
  }
  static bool visible(HWND page, int control) { return (GetWindowLongW(GetDlgItem(page, control), GWL_STYLE) & WS_VISIBLE) != 0; }

  DWORD handler_cookie_ = 0;
  std::size_t pages_ = 0;
  qm_testing::ui::strict_policy policy_;
};

TEST_F(DriveSheet, TheGeneralPageShowsTheAccountAloneInTheSheetForEachLevelAndSpace) {
  struct row {
    const char* user;
    int level;
    std::int64_t max_mb;
    std::size_t used;
    bool unlimited;
    UINT chart;
  };
  constexpr std::size_t mb = 1 << 20;
  const std::vector<row> table = {
      {"level9@example.com", 9, 1, mb / 2, false, 500},      {"level10@example.com", 10, 1, mb / 2, true, 0},
      {"level15@example.com", 15, 0, 0, true, 0},            {"level16@example.com", 16, 0, 0, false, 0},
      {"over@example.com", 1, 1, 2 * mb, false, 2000},      {"one@example.com", 1, 1, 1049, false, 1},
      {"full@example.com", 1, 1, mb, false, 1000},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.user);
    sign_in(account(r.user, r.level, r.max_mb, r.used));
    const LONG locks = ATL::_pAtlModule->GetLockCount();
    {
      shell_test::host_in_process shell;
      shell.run("browse ::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
      const auto shown = shell.run("properties ::" + win::wide_to_utf8(k_drive_class));
      ASSERT_TRUE(shell_test::has_line(shown, "sheet-handler " + win::wide_to_utf8(k_drive_handler) + " added 1"));
      HWND sheet = shell->sheet();
      ASSERT_NE(sheet, nullptr);
      HWND tabs = GetDlgItem(sheet, IDC_PROPSHEET_TABS);
      ASSERT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 2);
      // The user opens the drive's tab: the page removes the host's own General page.
      ASSERT_TRUE(qm_testing::ui::select(tabs, 1));
      ui_test::pump_into(sheet);
      ASSERT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 1);
      HWND page = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
      ASSERT_NE(page, nullptr);
      EXPECT_EQ(text_of(page, IDC_DRIVE_NAME), GetNamespaceDisplayName());
      EXPECT_EQ(text_of(page, IDC_DRIVE_USER), win::utf8_to_wide(r.user));
      EXPECT_EQ(text_of(page, IDC_DRIVE_PLAN), L"Plan " + std::to_wstring(r.level));
      EXPECT_EQ(text_of(page, IDC_DRIVE_USED_BYTES), size_text(static_cast<std::int64_t>(r.used), false));
      EXPECT_EQ(text_of(page, IDC_DRIVE_USED_SHORT), size_text(static_cast<std::int64_t>(r.used), true));
      const std::int64_t total = r.max_mb << 20;
      const std::int64_t free_space = static_cast<std::int64_t>(r.used) < total ? total - static_cast<std::int64_t>(r.used) : 0;
      if (r.unlimited) {
        EXPECT_EQ(text_of(page, IDC_DRIVE_FREE_BYTES), L"Unlimited");
        EXPECT_EQ(text_of(page, IDC_DRIVE_FREE_SHORT), L"");
        EXPECT_EQ(text_of(page, IDC_DRIVE_CAPACITY_BYTES), L"Unlimited");
        EXPECT_EQ(text_of(page, IDC_DRIVE_CAPACITY_SHORT), L"");
        // The labels move to the legends' left edge, each on its own line.
        RECT legend{}, used_label{}, capacity_label{};
        GetWindowRect(GetDlgItem(page, IDC_DRIVE_USED_LEGEND), &legend);
        GetWindowRect(GetDlgItem(page, IDC_DRIVE_USED_LABEL), &used_label);
        GetWindowRect(GetDlgItem(page, IDC_DRIVE_CAPACITY_LABEL), &capacity_label);
        EXPECT_EQ(used_label.left, legend.left);
        EXPECT_EQ(capacity_label.left, legend.left);
        EXPECT_GT(capacity_label.top, used_label.top);
      } else {
        EXPECT_EQ(text_of(page, IDC_DRIVE_FREE_BYTES), size_text(free_space, false));
        EXPECT_EQ(text_of(page, IDC_DRIVE_FREE_SHORT), size_text(free_space, true));
        EXPECT_EQ(text_of(page, IDC_DRIVE_CAPACITY_BYTES), size_text(total, false));
        EXPECT_EQ(text_of(page, IDC_DRIVE_CAPACITY_SHORT), size_text(total, true));
      }
      EXPECT_EQ(visible(page, IDC_DRIVE_CHART), !r.unlimited);
      EXPECT_EQ(visible(page, IDC_DRIVE_USED_LEGEND), !r.unlimited);
      const auto* object = reinterpret_cast<CPropertiesDriveGeneralDlg*>(GetWindowLongPtrW(page, GWLP_USERDATA));
      ASSERT_NE(object, nullptr);
      EXPECT_EQ(object->Unlimited(), r.unlimited);
      if (!r.unlimited) {
        EXPECT_EQ(object->Chart().GetValue(), r.chart);
      }
      shell.run("sheet-close");
    }
    // The handler went with the sheet and its page.
    EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), locks);
  }
}

TEST_F(DriveSheet, APageNeverShownHoldsItsHandlerUntilTheSheetEnds) {
  sign_in(account("unseen@example.com", 1, 1, 0));
  const LONG locks = ATL::_pAtlModule->GetLockCount();
  shell_test::host_in_process shell;
  shell.run("browse ::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
  const auto shown = shell.run("properties ::" + win::wide_to_utf8(k_drive_class));
  ASSERT_TRUE(shell_test::has_line(shown, "sheet-handler " + win::wide_to_utf8(k_drive_handler) + " added 1"));
  ASSERT_NE(shell->sheet(), nullptr);
  EXPECT_EQ(SendMessageW(GetDlgItem(shell->sheet(), IDC_PROPSHEET_TABS), TCM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(shell->sheet(), PSM_INDEXTOHWND, 1, 0), 0) << "never shown, never initialised";
  EXPECT_GT(ATL::_pAtlModule->GetLockCount(), locks) << "the page holds its handler";
  shell.run("sheet-close");
  EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), locks);
}

TEST_F(DriveSheet, TheButtonAndTheLinkOpenTheTraysWindows) {
  sign_in(account("tray@example.com", 1, 1, 0));
  start_fake_tray("");
  shell_test::host_in_process shell;
  shell.run("browse ::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
  shell.run("properties ::" + win::wide_to_utf8(k_drive_class));
  HWND sheet = shell->sheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(qm_testing::ui::select(GetDlgItem(sheet, IDC_PROPSHEET_TABS), 1));
  ui_test::pump_into(sheet);
  HWND page = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
  ASSERT_NE(page, nullptr);
  SendMessageW(GetDlgItem(page, IDC_DRIVE_SYNC_MANAGER), BM_CLICK, 0, 0);
  ui_test::pump_into(sheet);
  EXPECT_EQ(tray_calls("IUserInterface::ShowSyncWindow"), std::vector<std::string>{"IUserInterface::ShowSyncWindow 0 -> 0x00000000"});
  // The link notifies the page as a click on it does.
  SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_DRIVE_ACCOUNT_LINK, 0),
               reinterpret_cast<LPARAM>(GetDlgItem(page, IDC_DRIVE_ACCOUNT_LINK)));
  EXPECT_EQ(tray_calls("IUserInterface::ShowAccountWindow"),
            std::vector<std::string>{"IUserInterface::ShowAccountWindow 0 -> 0x00000000"});
  shell.run("sheet-close");
}

// ---- the password prompt

constexpr HRESULT k_cancelled = static_cast<HRESULT>(0x800704C7);

// One prompt on a thread of its own, as an operation of the extension makes it.
struct prompt_thread {
  explicit prompt_thread(BOOL set_new) {
    thread = std::thread([this, set_new] {
      CoInitialize(nullptr);
      LPWSTR password = nullptr;
      result = propsheets::PromptPassword(nullptr, set_new, &password, &trust);
      if (password) answer = password;
      CoTaskMemFree(password);
      CoUninitialize();
      done = true;
    });
  }
  // Waits for the prompt to end; one still open then is cancelled, so a lost click fails the test
  // instead of hanging it.
  bool finish() {
    const bool ended = qm_testing::ui::wait_until([&] { return done.load(); }, std::chrono::seconds(10));
    for (int i = 0; !ended && i < 4; ++i)
      if (HWND open = qm_testing::ui::wait_for_window(L"", L"Password required", std::chrono::milliseconds(100)))
        PostMessageW(open, WM_COMMAND, IDCANCEL, 0);
    if (thread.joinable()) thread.join();
    return ended;
  }
  ~prompt_thread() { finish(); }
  std::thread thread;
  std::atomic<bool> done{false};
  HRESULT result = E_FAIL;
  int trust = -1;
  std::wstring answer;
};

class PasswordPrompt : public qm_namespace_test::CloudAccount {
 protected:
  void SetUp() override {
    CloudAccount::SetUp();
    ModuleSettings().Key.SetValue(L"");
  }
  static HWND prompt() { return qm_testing::ui::wait_for_window(L"", L"Password required"); }
  static void type_into(HWND edit, const std::wstring& text) {
    qm_testing::ui::type(edit, text);
    EXPECT_TRUE(qm_testing::ui::wait_until([&] { return qm_testing::ui::text(edit) == text; }));
  }
  static void tick(HWND check_box) {
    qm_testing::ui::wait_idle(check_box);
    qm_testing::ui::click(check_box);
    EXPECT_TRUE(qm_testing::ui::wait_until([&] { return SendMessageW(check_box, BM_GETCHECK, 0, 0) == BST_CHECKED; }));
  }
  static std::wstring stored() {
    const ATL::CStringW key = ModuleSettings().Key.GetValue();
    return std::wstring(key.GetString(), key.GetLength());
  }
  qm_testing::ui::strict_policy policy_;
};

TEST_F(PasswordPrompt, OneRequestAnswersWhatTheUserDid) {
  struct row {
    const char* name;
    const wchar_t* typed;
    bool trust;
    int button;
    HRESULT result;
    int trust_flag;
  };
  const std::vector<row> rows = {
      {"OK with trust", L"s3cret", true, IDOK, S_OK, 1},
      {"OK without trust", L"s3cret", false, IDOK, S_OK, 0},
      {"OK with an empty field", L"", false, IDOK, S_OK, 0},
      {"Cancel", L"s3cret", true, IDCANCEL, k_cancelled, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ModuleSettings().Key.SetValue(L"");
    prompt_thread request(FALSE);
    HWND dialog = prompt();
    ASSERT_TRUE(dialog);
    // The text is fixed and names no folder.
    EXPECT_TRUE(qm_testing::ui::wait_until([&] {
      for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (qm_testing::ui::text(c) == L"This folder requires a password.") return true;
      return false;
    }));
    if (*r.typed) type_into(qm_testing::ui::child(dialog, propsheets::IDC_FOLDER_PASSWORD), r.typed);
    if (r.trust) tick(qm_testing::ui::child(dialog, propsheets::IDC_FOLDER_TRUST));
    qm_testing::ui::click(qm_testing::ui::child(dialog, r.button));
    ASSERT_TRUE(request.finish());
    EXPECT_EQ(request.result, r.result);
    if (r.result == S_OK) {
      EXPECT_EQ(request.answer, r.typed);
      EXPECT_EQ(request.trust, r.trust_flag);
    }
  }
}

TEST_F(PasswordPrompt, ANewPasswordIsSetInItsOwnDialogWithoutTrust) {
  prompt_thread request(TRUE);
  HWND dialog = prompt();
  ASSERT_TRUE(dialog);
  type_into(qm_testing::ui::child(dialog, IDC_NEW_PASSWORD), L"fresh");
  type_into(qm_testing::ui::child(dialog, IDC_CONFIRM_PASSWORD), L"fresh");
  qm_testing::ui::click(qm_testing::ui::child(dialog, IDOK));
  ASSERT_TRUE(request.finish());
  EXPECT_EQ(request.result, S_OK);
  EXPECT_EQ(request.answer, L"fresh");
  EXPECT_EQ(request.trust, 0);
}

// Two requests at once: the second finds the first's prompt open, brings it to the front and
// waits. It answers the password the first remembered, and cancelled when nothing was remembered,
// never the empty text of a prompt it did not run.
TEST_F(PasswordPrompt, ASecondRequestWaitsForTheOpenPromptAndTakesOnlyWhatItRemembered) {
  for (bool trust : {true, false}) {
    SCOPED_TRACE(trust ? "trusted" : "not trusted");
    ModuleSettings().Key.SetValue(L"");
    win::ui::reset_window_records();
    prompt_thread first(FALSE);
    HWND dialog = prompt();
    ASSERT_TRUE(dialog);
    prompt_thread second(FALSE);
    ASSERT_TRUE(qm_testing::ui::wait_until([&] {
      for (const auto& flash : win::ui::recorded_flashes())
        if (flash.hwnd == dialog && (flash.flags & FLASHW_CAPTION)) return true;
      return false;
    })) << "the open prompt comes to the front, flashing, for the waiting request";
    EXPECT_FALSE(second.done.load());
    type_into(qm_testing::ui::child(dialog, propsheets::IDC_FOLDER_PASSWORD), L"shared");
    if (trust) tick(qm_testing::ui::child(dialog, propsheets::IDC_FOLDER_TRUST));
    qm_testing::ui::click(qm_testing::ui::child(dialog, IDOK));
    ASSERT_TRUE(first.finish());
    ASSERT_TRUE(second.finish());
    EXPECT_EQ(first.result, S_OK);
    EXPECT_EQ(first.answer, L"shared");
    EXPECT_EQ(second.result, trust ? S_OK : k_cancelled);
    EXPECT_EQ(second.answer, trust ? L"shared" : L"");
    EXPECT_EQ(stored(), trust ? L"shared" : L"");
  }
}

}  // namespace
