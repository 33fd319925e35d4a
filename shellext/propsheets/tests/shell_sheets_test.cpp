// The extension's pages in the shell's own property sheets: the handler base (its page, the page
// callback's references, the dialog procedure's answers), the drive's chart as drawn, and the
// drive's General page in the headless file manager's sheet against emulator accounts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/string_resources.h"
#include "platform/ui/gdi/lines.h"
#include "platform/ui/gdi/load_image_bitmap.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/resources/resources.h"
#include "platform/tests/shell_host_driver.h"
#include "platform/tests/shell_host_in_process.h"
#include "shellext/integration/tests/cloud_menu_fixture.h"
#include "shellext/propsheets/drive_page.h"
#include "shellext/propsheets/password_prompt.h"
#include "shellext/propsheets/item_page_factories.h"
#include "shellext/propsheets/sync_backup_page.h"
#include "shellext/propsheets/sync_tasks_page.h"
#include "shellext/propsheets/tests/selection_fixture.h"
#include "utils/settings/settings_groups.h"
#include "utils/ui/global_dialog.h"
#include "testing/process/child_process.h"
#include "testing/ui/driver.h"

namespace {

constexpr UINT k_test_dialog = 3980;
constexpr UINT k_long_title = 3981;
constexpr int k_test_button = 3982;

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

// The handler base's tests make their pages and sheet in the same surroundings as the file
// manager's tests below (its windows join the session those tests' processes share).
class ShellPropertyPage : public qm_integration_test::CloudMenuFixture {};

TEST_F(ShellPropertyPage, AddPagesBuildsThePageWithItsCutTitleAndTheCallbacksReferencesFollowTheirTable) {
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

TEST_F(ShellPropertyPage, ARefusedPageIsDestroyedAndAnswersFailWithItsReferenceGiven) {
  test_object* page = make_test_page();
  const std::size_t live = win::ui::live_property_sheet_pages();
  EXPECT_EQ(page->AddPages(refuse, 0), E_FAIL);
  EXPECT_EQ(win::ui::live_property_sheet_pages(), live);
  EXPECT_FALSE(page->ReferenceTaken());
  EXPECT_EQ(references(page), 1u);
  EXPECT_EQ(page->ReplacePage(0, take, 0), E_NOTIMPL);
  page->Release();
}

TEST_F(ShellPropertyPage, TheDialogProcedureAnswersSomeMessagesItselfAndTheRestThroughTheMessageResult) {
  test_object* page = make_test_page();
  g_taken.clear();
  ASSERT_EQ(page->AddPages(take, 0), 2);
  HWND owner = ui_test::top(L"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  PROPSHEETHEADERW header{};
  header.dwSize = sizeof(header);
  header.dwFlags = PSH_MODELESS;
  header.hwndParent = owner;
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
  DestroyWindow(owner);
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
  // The drive's sheet in the host, as the file manager opens it from the computer's folder.
  static HWND open_sheet(shell_test::host_in_process& shell) {
    shell.run("browse ::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
    shell.run("properties ::" + win::wide_to_utf8(k_drive_class));
    return shell->sheet();
  }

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
      EXPECT_EQ(SendDlgItemMessageW(page, IDC_DRIVE_ICON, STM_GETICON, 0, 0), SendMessageW(sheet, WM_GETICON, ICON_BIG, 0))
          << "the drive's icon beside its name, as on the sheet";
      EXPECT_NE(SendDlgItemMessageW(page, IDC_DRIVE_ICON, STM_GETICON, 0, 0), 0);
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
      EXPECT_EQ(visible(page, IDC_DRIVE_FREE_LEGEND), !r.unlimited);
      if (!r.unlimited) {
        // The legends show the chart's colours in their squares, framed in black.
        const struct {
          int control;
          std::uint32_t rgb;
        } legends[] = {{IDC_DRIVE_USED_LEGEND, 0x0000FF}, {IDC_DRIVE_FREE_LEGEND, 0xFF00FF}};
        for (const auto& legend : legends) {
          HWND control = GetDlgItem(page, legend.control);
          ASSERT_NE(SendMessageW(control, STM_GETIMAGE, IMAGE_BITMAP, 0), 0) << legend.control;
          RECT square{};
          GetClientRect(control, &square);
          EXPECT_EQ(square.right, 12) << "the control takes its bitmap's size";
          EXPECT_EQ(ui_test::rendered(sheet, control, 6, 6), legend.rgb) << legend.control;
          EXPECT_EQ(ui_test::rendered(sheet, control, 0, 0), 0u) << legend.control;
        }
      }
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

TEST_F(DriveSheet, SignedOutASignInThatFailsClosesTheSheetWithoutAMessage) {
  start_fake_tray("state 0\nresult ISession::Login 0x800704C7\n");
  win::reset_message_boxes();
  shell_test::host_in_process shell;
  HWND sheet = open_sheet(shell);
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(qm_testing::ui::select(GetDlgItem(sheet, IDC_PROPSHEET_TABS), 1));
  ui_test::pump_into(sheet);
  EXPECT_TRUE(qm_testing::ui::wait_until([&] {
    ui_test::pump_into(sheet);
    return !IsWindow(sheet) || !IsWindowVisible(sheet) || !SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0);
  })) << "the sheet closes";
  EXPECT_FALSE(tray_calls("ISession::Login").empty()) << "the tray was asked to sign in";
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  shell.run("sheet-close");
}

// The client failing to read the account (the service refusing the storage figures) shows its
// failure in an error box owned by the page, and the sheet closes; nothing is filled in.
TEST_F(DriveSheet, AClientThatFailsShowsItsErrorAndClosesTheSheet) {
  struct row {
    const char* name;
    qm_testing::fault_kind kind;
    int status;
  };
  const std::vector<row> table = {{"a bare status", qm_testing::fault_kind::status, 500},
                                  {"the service's error", qm_testing::fault_kind::service_error, 500},
                                  {"maintenance", qm_testing::fault_kind::maintenance, 503}};
  sign_in(account("failing@example.com", 1, 1, 0));
  for (const auto& r : table) {
    SCOPED_TRACE(r.name);
    win::reset_message_boxes();
    win::script_message_boxes({IDOK});
    qm_testing::fault f;
    f.kind = r.kind;
    f.path = "users/info.json";
    f.http_status = r.status;
    f.times = 1000;
    emulator_.add_fault(f);
    const LONG locks = ATL::_pAtlModule->GetLockCount();
    {
      shell_test::host_in_process shell;
      HWND sheet = open_sheet(shell);
      ASSERT_NE(sheet, nullptr);
      ASSERT_TRUE(qm_testing::ui::select(GetDlgItem(sheet, IDC_PROPSHEET_TABS), 1));
      // One message at a time until the box, so its owner is looked at while it still exists.
      EXPECT_TRUE(qm_testing::ui::wait_until([&] {
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
          TranslateMessage(&msg);
          DispatchMessageW(&msg);
        }
        return !win::recorded_message_boxes().empty();
      })) << "an error box";
      const auto boxes = win::recorded_message_boxes();
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].caption, L"Error");
      EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_ICONERROR));
      EXPECT_FALSE(boxes[0].text.empty()) << "the client's failure, as it told it";
      ASSERT_TRUE(IsWindow(boxes[0].owner));
      EXPECT_EQ(GetParent(boxes[0].owner), sheet) << "the page owns the box";
      EXPECT_NE(GetWindowLongPtrW(boxes[0].owner, GWLP_USERDATA), 0) << "the drive's page, not the host's";
      EXPECT_TRUE(qm_testing::ui::wait_until([&] {
        ui_test::pump_into(sheet);
        return !IsWindow(sheet) || !SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0);
      })) << "then the sheet closes";
      shell.run("sheet-close");
    }
    emulator_.clear_faults();
    EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), locks) << "the handler went with the sheet";
  }
}

TEST_F(DriveSheet, TheButtonAndTheLinkOpenTheTraysWindows) {
  sign_in(account("tray@example.com", 1, 1, 0));
  start_fake_tray("");
  shell_test::host_in_process shell;
  HWND sheet = open_sheet(shell);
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

// What the user does in a prompt: types into its field, ticks its box.
void type_into(HWND edit, const std::wstring& text) {
  qm_testing::ui::type(edit, text);
  EXPECT_TRUE(qm_testing::ui::wait_until([&] { return qm_testing::ui::text(edit) == text; }));
}
void tick(HWND check_box) {
  qm_testing::ui::wait_idle(check_box);
  qm_testing::ui::click(check_box);
  EXPECT_TRUE(qm_testing::ui::wait_until([&] { return SendMessageW(check_box, BM_GETCHECK, 0, 0) == BST_CHECKED; }));
}
// The password the prompts remembered.
std::wstring stored() {
  const ATL::CStringW key = ModuleSettings().Key.GetValue();
  return std::wstring(key.GetString(), key.GetLength());
}

class PasswordPrompt : public qm_namespace_test::CloudAccount {
 protected:
  void SetUp() override {
    CloudAccount::SetUp();
    ModuleSettings().Key.SetValue(L"");
  }
  static HWND prompt() { return qm_testing::ui::wait_for_window(L"", L"Password required"); }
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

// How many mappings of the result block of the open single-instance dialog the process has (the
// kernel object's file "o_" and its name without "Local\\"): a request that waits for the
// dialog's result adds its view.
int result_block_views(pid_t pid, HWND dialog) {
  const int id = static_cast<int>(reinterpret_cast<INT_PTR>(GetPropW(dialog, Common::UI::k_global_dialog_id_prop)));
  const std::string file =
      "/o_" + win::wide_to_utf8(Common::UI::MakeGlobalDialogObjectName(id, Common::UI::k_global_dialog_block_prefix))
                  .substr(std::string("Local\\").size());
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  int views = 0;
  for (std::string line; std::getline(maps, line);)
    if (line.size() >= file.size() && line.compare(line.size() - file.size(), file.size(), file) == 0) ++views;
  return views;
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
    ASSERT_TRUE(
        qm_testing::ui::wait_until([&] { return GetPropW(dialog, Common::UI::k_global_dialog_marker_prop) != nullptr; }));
    const int views = result_block_views(::getpid(), dialog);
    prompt_thread second(FALSE);
    ASSERT_TRUE(qm_testing::ui::wait_until([&] {
      for (const auto& flash : win::ui::recorded_flashes())
        if (flash.hwnd == dialog && (flash.flags & FLASHW_CAPTION)) return true;
      return false;
    })) << "the open prompt comes to the front, flashing, for the waiting request";
    // The second request brings the prompt forward before it opens the prompt's result block: a
    // prompt closed in between is gone for it, and it would show one of its own. It waits for this
    // prompt once its view of the block is mapped beside the first's.
    ASSERT_TRUE(qm_testing::ui::wait_until([&] { return result_block_views(::getpid(), dialog) > views; },
                                           std::chrono::seconds(60)))
        << "the second request waits for the open prompt";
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

// The same with the second request in another process: this program again, running only the
// request below.
TEST_F(PasswordPrompt, ARequestOfAnotherProcessWaitsForTheOpenPromptAndTakesOnlyWhatItRemembered) {
  for (bool trust : {true, false}) {
    SCOPED_TRACE(trust ? "trusted" : "not trusted");
    ModuleSettings().Key.SetValue(L"");
    win::ui::reset_window_records();
    prompt_thread first(FALSE);
    HWND dialog = prompt();
    ASSERT_TRUE(dialog);
    ::setenv("QUILLMERE_TEST_PASSWORD_PEER", "1", 1);
    qm_testing::child_process second({"/proc/self/exe", "--gtest_filter=PasswordPeer.OneRequest"});
    ::unsetenv("QUILLMERE_TEST_PASSWORD_PEER");
    ASSERT_TRUE(qm_testing::ui::wait_until([&] {
      for (const auto& flash : win::ui::recorded_flashes())
        if (flash.hwnd == dialog && (flash.flags & FLASHW_CAPTION)) return true;
      return false;
    }, std::chrono::seconds(60))) << "the open prompt comes to the front, flashing, for the other process";
    // The other request brings the prompt forward before it opens the prompt's result block: a
    // prompt closed in between is gone for it, and it would show one of its own. It waits for this
    // prompt once the block is mapped in its address space.
    ASSERT_TRUE(qm_testing::ui::wait_until([&] { return result_block_views(second.pid(), dialog) > 0; },
                                           std::chrono::seconds(60)))
        << "the other request waits for the open prompt";
    type_into(qm_testing::ui::child(dialog, propsheets::IDC_FOLDER_PASSWORD), L"shared");
    if (trust) tick(qm_testing::ui::child(dialog, propsheets::IDC_FOLDER_TRUST));
    qm_testing::ui::click(qm_testing::ui::child(dialog, IDOK));
    ASSERT_TRUE(first.finish());
    EXPECT_EQ(first.answer, L"shared");
    // The bound only catches a hang: the line ends the wait as it comes, and a loaded machine once
    // took longer than 10 s between the other program's last line and its answer.
    std::optional<std::string> line;
    while ((line = second.read_line_within(std::chrono::seconds(60))) && line->rfind("peer ", 0) != 0) {
    }
    ASSERT_TRUE(line) << second.status();
    EXPECT_EQ(*line, trust ? "peer 0x00000000 shared" : "peer 0x800704C7 ");
  }
}

// The other process's request of the test above; it runs only when that test starts it.
TEST(PasswordPeer, OneRequest) {
  if (!std::getenv("QUILLMERE_TEST_PASSWORD_PEER")) GTEST_SKIP() << "run by the cross-process prompt test";
  CoInitialize(nullptr);
  LPWSTR password = nullptr;
  const HRESULT hr = propsheets::PromptPassword(nullptr, FALSE, &password, nullptr);
  std::printf("peer 0x%08X %s\n", static_cast<unsigned>(hr), password ? win::wide_to_utf8(password).c_str() : "");
  std::fflush(stdout);
  CoTaskMemFree(password);
  CoUninitialize();
}

// The same with the second request from the extension inside the headless file manager, another
// process: listing the account's secure folder asks for its password while this process's prompt
// is open. Its request waits; it then unlocks the folder with the password the first prompt
// remembered, and is cancelled when nothing was remembered.
class HostPasswordPrompt : public qm_integration_test::CloudMenuFixture {
 protected:
  void SetUp() override {
    CloudMenuFixture::SetUp();
    if (HasFatalFailure()) return;
    // The folder's password set by a client, then a new session that does not hold its key.
    const std::string secure = emulator_.add_folder(qm_namespace_test::k_ann, "0", "Secure");
    emulator_.make_secure(qm_namespace_test::k_ann, secure, false);
    emulator_.add_file(qm_namespace_test::k_ann, secure, "plain.txt", "x");
    sign_in(qm_namespace_test::k_ann);
    auto folder = boost::dynamic_pointer_cast<vfs::encrypted_directory>(cloud_->get_encrypted_directory());
    ASSERT_TRUE(folder);
    folder->initialize("open sesame");
    emulator_.set_encrypted_value(qm_namespace_test::k_ann, secure, 2);
    // The host finds the extension through its registration and the account through the
    // settings it shares with this process.
    set_text(L"Software\\Classes\\CLSID\\{5FA947B5-650A-4374-8A9A-5EFA4F126834}\\InprocServer32",
             win::from_host_path(QM_EXTENSION_LIBRARY).wstring());
  }
  void TearDown() override {
    ModuleSettings().Key.DeleteValue();
    CloudMenuFixture::TearDown();
  }
  qm_testing::ui::strict_policy policy_;
};

TEST_F(HostPasswordPrompt, TheExtensionInTheHostWaitsForTheOpenPromptAndTakesOnlyWhatItRemembered) {
  for (bool trust : {true, false}) {
    SCOPED_TRACE(trust ? "trusted" : "not trusted");
    // A new session each time, which does not hold the folder's key.
    sign_in(qm_namespace_test::k_ann);
    ModuleSettings().Key.SetValue(L"");
    win::ui::reset_window_records();
    prompt_thread first(FALSE);
    HWND dialog = qm_testing::ui::wait_for_window(L"", L"Password required");
    ASSERT_TRUE(dialog);
    shell_test::host_driver host(QM_SHELLHOST);
    const std::string drive = win::wide_to_utf8(qm_namespace_test::k_drive);
    const shell_test::answer browsed = host.run("browse " + drive + "\\Secure");
    ASSERT_TRUE(browsed.ok) << browsed.failure;
    // Listing the folder asks the extension for its password: the host's request finds the
    // prompt open here, brings it forward and waits.
    host.process().write_line("list");
    ASSERT_TRUE(qm_testing::ui::wait_until([&] {
      for (const auto& flash : win::ui::recorded_flashes())
        if (flash.hwnd == dialog && (flash.flags & FLASHW_CAPTION)) return true;
      return false;
    }, std::chrono::seconds(20))) << "the open prompt comes to the front, flashing, for the host; the host said "
                                   << ::testing::PrintToString(host.read_until([](const std::string& line) {
                                        return line == "ok list" || line.rfind("error list ", 0) == 0;
                                      }).lines);
    // The host's request brings the prompt forward before it opens the prompt's result block: a
    // prompt closed in between is gone for it, and it would show one of its own. It waits for this
    // prompt once the block is mapped in its address space.
    ASSERT_TRUE(qm_testing::ui::wait_until([&] { return result_block_views(host.process().pid(), dialog) > 0; },
                                           std::chrono::seconds(60)))
        << "the host's request waits for the open prompt";
    EXPECT_EQ(qm_testing::ui::wait_for_window(L"", L"Password required", std::chrono::milliseconds(300)), dialog)
        << "one prompt";
    type_into(qm_testing::ui::child(dialog, propsheets::IDC_FOLDER_PASSWORD), L"open sesame");
    if (trust) tick(qm_testing::ui::child(dialog, propsheets::IDC_FOLDER_TRUST));
    qm_testing::ui::click(qm_testing::ui::child(dialog, IDOK));
    ASSERT_TRUE(first.finish());
    EXPECT_EQ(first.result, S_OK);
    EXPECT_EQ(first.answer, L"open sesame");
    EXPECT_EQ(stored(), trust ? L"open sesame" : L"");
    const shell_test::answer listed = host.read_until(
        [](const std::string& line) { return line == "ok list" || line.rfind("error list ", 0) == 0; });
    if (trust) {
      ASSERT_TRUE(listed.ok) << listed.failure;
      EXPECT_TRUE(std::any_of(listed.lines.begin(), listed.lines.end(),
                              [](const std::string& line) { return line.rfind("item plain.txt\t", 0) == 0; }))
          << ::testing::PrintToString(listed.lines);
    } else {
      EXPECT_FALSE(listed.ok);
      EXPECT_EQ(listed.failure, "error list 0x800704C7") << ::testing::PrintToString(listed.lines);
    }
    const shell_test::answer quit = host.run("quit");
    EXPECT_TRUE(quit.ok) << quit.failure;
    EXPECT_EQ(host.process().wait_exit(), 0);
  }
}

// ---- the sync tasks page of local items

const std::wstring k_sync_handler = L"{44CDC918-DCCF-4A7B-9653-6D545B5530A9}";

// What runs on the test thread while a page waits for a tray dialog in its own message loop: the
// step is called on each tick until it answers true.
std::function<bool()> g_step;
LRESULT ticker_procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER && g_step && g_step()) {
    KillTimer(window, wParam);
    g_step = nullptr;
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
// A window of the test thread whose timer runs the step.
HWND make_ticker() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = ticker_procedure;
    wc.lpszClassName = L"QuillmereTestTicker";
    return RegisterClassExW(&wc) != 0;
  }();
  return registered ? CreateWindowExW(0, L"QuillmereTestTicker", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr)
                    : nullptr;
}

class SyncPage : public qm_integration_test::CloudMenuFixture {
 protected:
  void SetUp() override {
    CloudMenuFixture::SetUp();
    if (HasFatalFailure()) return;
    // As script 154 registers it.
    set_text(L"Software\\Classes\\AllFileSystemObjects\\ShellEx\\PropertySheetHandlers\\Quillmere_Property_Sheet_Sync",
             k_sync_handler);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(module_->DllGetClassObject(CLSID_PropertiesSyncLocalDlg, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_PropertiesSyncLocalDlg, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
    factory->Release();
  }
  void TearDown() override {
    g_step = nullptr;
    shell_.reset();
    if (cookie_) CoRevokeClassObject(cookie_);
    CloudMenuFixture::TearDown();
  }

  // A backup of T:\Docs into T:\Backup (the item is its source joined with its name) and a task
  // whose source is T:\Docs\Sub.
  static std::string two_tasks() {
    return "task 1 0\ndetail 0 Docs\ndetail 1 T:\\\ndetail 2 T:\\Backup\ndetail 4 Backup\ndetail 5 Daily\n"
           "task 0 0\ndetail 0 Work\ndetail 1 T:\\Docs\\Sub\ndetail 2 \\\\server\\share\ndetail 4 Sync\n";
  }

  // The sheet of T:\Docs (or of the items of T:\ named, separated by tabs) with the page's tab
  // opened: the handler's page object.
  CPropertiesSyncLocalDlg* open_docs(const std::string& selection = "Docs") {
    shell_ = std::make_unique<shell_test::host_in_process>();
    shell_->run("browse T:\\");
    const auto shown = shell_->run("properties " + selection);
    EXPECT_TRUE(shell_test::has_line(shown, "sheet-handler Quillmere_Property_Sheet_Sync added 1")) << ::testing::PrintToString(shown);
    sheet_ = (*shell_)->sheet();
    if (!sheet_) return nullptr;
    HWND tabs = GetDlgItem(sheet_, IDC_PROPSHEET_TABS);
    if (SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0) != 2) return nullptr;
    EXPECT_TRUE(qm_testing::ui::select(tabs, 1));
    ui_test::pump_into(sheet_);
    HWND host = reinterpret_cast<HWND>(SendMessageW(sheet_, PSM_GETCURRENTPAGEHWND, 0, 0));
    auto* handler = reinterpret_cast<CPropertiesSyncLocalDlg*>(GetWindowLongPtrW(host, GWLP_USERDATA));
    EXPECT_TRUE(handler && handler->PageWindow() == host) << "the handler's page is the one shown";
    EXPECT_TRUE(handler && GetAncestor(handler->Page().m_hWnd, GA_ROOT) == sheet_);
    return handler && handler->PageWindow() == host ? handler : nullptr;
  }
  std::wstring tab_title(int index) {
    wchar_t text[64] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 64;
    SendMessageW(GetDlgItem(sheet_, IDC_PROPSHEET_TABS), TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    return text;
  }
  static std::vector<std::wstring> lines(HWND page) {
    std::vector<std::wstring> out;
    HWND list = GetDlgItem(page, IDC_SYNC_LIST);
    const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      wchar_t text[260] = {};
      SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      out.push_back(text);
    }
    return out;
  }
  static std::wstring header(HWND page) { return qm_testing::ui::text(GetDlgItem(page, IDC_SYNC_HEADER)); }
  static bool enabled(HWND page, int id) { return IsWindowEnabled(GetDlgItem(page, static_cast<int>(id))) != FALSE; }
  static bool visible(HWND page, int id) { return (GetWindowLongW(GetDlgItem(page, id), GWL_STYLE) & WS_VISIBLE) != 0; }
  std::size_t loads() const { return tray_calls("ISynchronizer::GetSyncTasksByPath").size(); }
  // A fake tray of its own record for each row of a table.
  void restart_fake_tray(const std::string& script) {
    tray_.reset();
    std::error_code ignored;
    std::filesystem::remove(record_, ignored);
    start_fake_tray(script);
  }

  // Clicks the button; the tray's dialog it opens is ended by `during` (called on the page's wait
  // loop once the dialog was shown), and the time until the click returns.
  std::chrono::milliseconds click_during_dialog(HWND button, std::function<void()> during) {
    return press_with_step(button, [this, during] {
      if (tray_calls("IInterprocessDialog::ShowDialog").empty()) return false;
      sheet_enabled_during_ = IsWindowEnabled(sheet_) != FALSE;
      during();
      return true;
    });
  }
  // Presses the button while the step runs from this thread's timer every 20 ms (inside the page's
  // wait) until it answers true; answers how long the press took.
  std::chrono::milliseconds press_with_step(HWND button, std::function<bool()> step) {
    g_step = std::move(step);
    HWND ticker = make_ticker();
    EXPECT_NE(ticker, nullptr);
    SetTimer(ticker, 1, 20, nullptr);
    const auto start = std::chrono::steady_clock::now();
    SendMessageW(button, BM_CLICK, 0, 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    DestroyWindow(ticker);
    g_step = nullptr;
    return took;
  }

  std::unique_ptr<shell_test::host_in_process> shell_;
  HWND sheet_ = nullptr;
  DWORD cookie_ = 0;
  bool sheet_enabled_during_ = true;
  qm_testing::ui::strict_policy policy_;
};

TEST_F(SyncPage, AFolderThatIsATasksSourceShowsItsTasksByTheRule) {
  sign_in(qm_namespace_test::k_ann);
  start_fake_tray(two_tasks());
  CPropertiesSyncLocalDlg* handler = open_docs();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(tab_title(1), GetNamespaceDisplayName());
  HWND page = handler->Page().m_hWnd;
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(tray_calls("ISynchronizer::GetSyncTasksByPath"),
            std::vector<std::string>{"ISynchronizer::GetSyncTasksByPath T:\\Docs -> 0x00000000"});
  EXPECT_EQ(header(page), L"Folders, which this item synchronized with or backed up from/to");
  // The backup's source joined with its name is the item: its destination shows; the other task's
  // source shows.
  EXPECT_EQ(lines(page), (std::vector<std::wstring>{L"T:\\Backup", L"T:\\Docs\\Sub"}));
  EXPECT_EQ(SendDlgItemMessageW(page, IDC_SYNC_LIST, LB_GETCURSEL, 0, 0), 0);
  EXPECT_TRUE(enabled(page, IDC_SYNC_EDIT));
  EXPECT_TRUE(enabled(page, IDC_SYNC_REMOVE));
  EXPECT_TRUE(enabled(page, IDC_SYNC_ADD));
  // The first task's details, in their order (the fake answers the filters with no text).
  const auto& items = handler->Page().Details().m_items;
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[4]->m_strLabel, L"Filters");
  EXPECT_EQ(items[0]->m_strLabel, L"Type");
  EXPECT_EQ(items[0]->m_strValue, L"Backup");
  EXPECT_EQ(items[1]->m_strValue, L"T:\\");
  EXPECT_EQ(items[2]->m_strLabel, L"To");
  EXPECT_EQ(items[3]->m_strValue, L"Daily");
  // Another line shows that task's details.
  SendDlgItemMessageW(page, IDC_SYNC_LIST, LB_SETCURSEL, 1, 0);
  SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_SYNC_LIST, LBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(page, IDC_SYNC_LIST)));
  ASSERT_GE(handler->Page().Details().m_items.size(), 3u);
  EXPECT_EQ(handler->Page().Details().m_items[1]->m_strValue, L"T:\\Docs\\Sub");
  // The link opens the tray's sync manager.
  SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_SYNC_MANAGER_LINK, 0), 0);
  EXPECT_EQ(tray_calls("IUserInterface::ShowSyncWindow"), std::vector<std::string>{"IUserInterface::ShowSyncWindow 0 -> 0x00000000"});
  shell_->run("sheet-close");
}

TEST_F(SyncPage, WithoutTasksTheHeaderSaysSoAndOnlyAddIsOffered) {
  sign_in(qm_namespace_test::k_ann);
  start_fake_tray("");
  CPropertiesSyncLocalDlg* handler = open_docs();
  ASSERT_NE(handler, nullptr);
  HWND page = handler->Page().m_hWnd;
  EXPECT_EQ(header(page), L"For this item there are no any sync tasks.");
  EXPECT_TRUE(lines(page).empty());
  EXPECT_FALSE(enabled(page, IDC_SYNC_EDIT));
  EXPECT_FALSE(enabled(page, IDC_SYNC_REMOVE));
  EXPECT_TRUE(enabled(page, IDC_SYNC_ADD));
  shell_->run("sheet-close");
}

// Two folders selected in the file manager: one page for both, its header saying so, only Add
// offered (at the top left), and the tray's wizard given both paths.
TEST_F(SyncPage, TwoFoldersShowMultipleItemsAndAddGivesTheTrayBothPaths) {
  sign_in(qm_namespace_test::k_ann);
  make_folder("Photos");
  start_fake_tray(two_tasks() + "dialog_result 1\n");
  CPropertiesSyncLocalDlg* handler = open_docs("Docs\tPhotos");
  ASSERT_NE(handler, nullptr);
  HWND page = handler->Page().m_hWnd;
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(handler->Page().Paths(), (std::vector<std::wstring>{L"T:\\Docs", L"T:\\Photos"}));
  EXPECT_EQ(tray_calls("ISynchronizer::GetSyncTasksByPath"),
            std::vector<std::string>{"ISynchronizer::GetSyncTasksByPath T:\\Docs -> 0x00000000"});
  EXPECT_EQ(header(page), L"Multiple items");
  for (int id : {static_cast<int>(IDC_SYNC_LIST), static_cast<int>(IDC_SYNC_EDIT), static_cast<int>(IDC_SYNC_REMOVE)})
    EXPECT_FALSE(visible(page, id)) << id;
  EXPECT_TRUE(visible(page, IDC_SYNC_ADD));
  EXPECT_TRUE(enabled(page, IDC_SYNC_ADD));
  RECT add{};
  GetWindowRect(GetDlgItem(page, IDC_SYNC_ADD), &add);
  MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&add), 2);
  EXPECT_EQ(add.left, 15);
  EXPECT_EQ(add.top, 50);
  const std::size_t before = loads();
  click_during_dialog(GetDlgItem(page, IDC_SYNC_ADD), [this] { tray_->write_line("signal"); });
  EXPECT_FALSE(sheet_enabled_during_) << "the sheet is disabled while the tray's dialog is open";
  EXPECT_TRUE(IsWindowEnabled(sheet_));
  EXPECT_EQ(tray_calls("ISynchronizer::CreateAddTaskDialog"),
            std::vector<std::string>{"ISynchronizer::CreateAddTaskDialog T:\\Docs|T:\\Photos 0 0 -> 0x00000000"});
  EXPECT_EQ(loads(), before + 1) << "the dialog ended with OK: the page reads the tasks again";
  EXPECT_EQ(header(page), L"Multiple items");
  shell_->run("sheet-close");
}

TEST_F(SyncPage, SignedOutTheHandlerAddsNoPageAndWithoutFilesItRefuses) {
  start_fake_tray("");
  shell_ = std::make_unique<shell_test::host_in_process>();
  shell_->run("browse T:\\");
  const auto shown = shell_->run("properties Docs");
  EXPECT_TRUE(shell_test::has_line(shown, "sheet-handler Quillmere_Property_Sheet_Sync added 0"));
  EXPECT_EQ(SendMessageW(GetDlgItem((*shell_)->sheet(), IDC_PROPSHEET_TABS), TCM_GETITEMCOUNT, 0, 0), 1);
  shell_->run("sheet-close");
  // Signed in, a data object without CF_HDROP gives no page and E_INVALIDARG.
  sign_in(qm_namespace_test::k_ann);
  ATL::CComPtr<IShellExtInit> init;
  ASSERT_EQ(CoCreateInstance(CLSID_PropertiesSyncLocalDlg, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit,
                             reinterpret_cast<void**>(&init)),
            S_OK);
  ATL::CComPtr<IDataObject> empty;
  PIDLIST_ABSOLUTE desktop = nullptr;
  ASSERT_EQ(SHParseDisplayName(L"T:\\Docs", nullptr, &desktop, 0, nullptr), S_OK);
  ASSERT_EQ(CIDLData_CreateFromIDArray(desktop, 0, nullptr, &empty), S_OK);
  ILFree(desktop);
  ASSERT_EQ(init->Initialize(nullptr, empty, nullptr), S_OK);
  ATL::CComPtr<IShellPropSheetExt> sheet;
  ASSERT_EQ(init->QueryInterface(IID_IShellPropSheetExt, reinterpret_cast<void**>(&sheet)), S_OK);
  g_taken.clear();
  EXPECT_EQ(sheet->AddPages(take, 0), E_INVALIDARG);
  EXPECT_TRUE(g_taken.empty());
  EXPECT_EQ(sheet->ReplacePage(0, take, 0), E_NOTIMPL);
}

TEST_F(SyncPage, AddOpensTheTraysDialogAndReloadsUnlessItWasCancelled) {
  sign_in(qm_namespace_test::k_ann);
  struct row {
    int result;
    bool reloads;
  };
  for (const auto& r : std::vector<row>{{1, true}, {2, false}, {-1, true}}) {
    SCOPED_TRACE(r.result);
    restart_fake_tray("dialog_result " + std::to_string(r.result) + "\n");
    CPropertiesSyncLocalDlg* handler = open_docs();
    ASSERT_NE(handler, nullptr);
    HWND page = handler->Page().m_hWnd;
    const std::size_t before = loads();
    click_during_dialog(GetDlgItem(page, IDC_SYNC_ADD), [this] { tray_->write_line("signal"); });
    EXPECT_FALSE(sheet_enabled_during_) << "the sheet is disabled while the tray's dialog is open";
    EXPECT_TRUE(IsWindowEnabled(sheet_));
    EXPECT_EQ(tray_calls("ISynchronizer::CreateAddTaskDialog"),
              std::vector<std::string>{"ISynchronizer::CreateAddTaskDialog T:\\Docs 0 0 -> 0x00000000"});
    EXPECT_EQ(loads(), before + (r.reloads ? 1 : 0));
    shell_->run("sheet-close");
    tray_.reset();
  }
}

TEST_F(SyncPage, EditOpensTheSelectedTasksDialog) {
  sign_in(qm_namespace_test::k_ann);
  start_fake_tray(two_tasks() + "dialog_result 1\n");
  CPropertiesSyncLocalDlg* handler = open_docs();
  ASSERT_NE(handler, nullptr);
  HWND page = handler->Page().m_hWnd;
  SendDlgItemMessageW(page, IDC_SYNC_LIST, LB_SETCURSEL, 1, 0);
  const std::size_t before = loads();
  click_during_dialog(GetDlgItem(page, IDC_SYNC_EDIT), [this] { tray_->write_line("signal"); });
  EXPECT_FALSE(sheet_enabled_during_);
  EXPECT_TRUE(shell_test::has_line(tray_calls("ISyncTasksArray::GetItemAt"), "ISyncTasksArray::GetItemAt 1 -> 0x00000000"));
  EXPECT_EQ(tray_calls("ISyncTask::CreateEditDialog").size(), 1u);
  EXPECT_EQ(loads(), before + 1);
  shell_->run("sheet-close");
}

TEST_F(SyncPage, RemoveAsksAndOnlyYesRemoves) {
  sign_in(qm_namespace_test::k_ann);
  struct row {
    const char* name;
    int answer;
    bool removes;
  };
  for (const auto& r : std::vector<row>{{"Yes", IDYES, true}, {"No", IDNO, false}, {"a box that failed", 0, false}}) {
    SCOPED_TRACE(r.name);
    win::reset_message_boxes();
    restart_fake_tray(two_tasks());
    CPropertiesSyncLocalDlg* handler = open_docs();
    ASSERT_NE(handler, nullptr);
    HWND page = handler->Page().m_hWnd;
    const std::size_t before = loads();
    win::script_message_boxes({r.answer});
    SendMessageW(GetDlgItem(page, IDC_SYNC_REMOVE), BM_CLICK, 0, 0);
    const auto boxes = win::recorded_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Are you sure you want to remove selected sync task?");
    EXPECT_EQ(boxes[0].caption, GetNamespaceDisplayName());
    EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(tray_calls("ISyncTasksArray::RemoveTask").size(), r.removes ? 1u : 0u);
    EXPECT_EQ(loads(), before + (r.removes ? 1 : 0));
    shell_->run("sheet-close");
    tray_.reset();
  }
}

TEST_F(SyncPage, ATrayThatDiesDuringItsDialogGivesTheSheetBackWithinAboutASecond) {
  sign_in(qm_namespace_test::k_ann);
  start_fake_tray("dialog_window\n");
  CPropertiesSyncLocalDlg* handler = open_docs();
  ASSERT_NE(handler, nullptr);
  HWND page = handler->Page().m_hWnd;
  std::chrono::steady_clock::time_point killed;
  const auto took = click_during_dialog(GetDlgItem(page, IDC_SYNC_ADD), [&] {
    // Nothing starts the tray again for the reload that follows.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\{E82D2FC3-59E6-4F42-8E07-F28FF480A027}");
    killed = std::chrono::steady_clock::now();
    tray_->kill_hard();
  });
  EXPECT_FALSE(sheet_enabled_during_);
  EXPECT_TRUE(IsWindowEnabled(sheet_)) << "the sheet is usable again";
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count(), 3000)
      << "took " << took.count() << " ms";
  shell_->run("sheet-close");
}

// While the tray's dialog is open the sheet is disabled: a click on it brings the dialog to the
// front (and flashes it) instead of reaching the page.
TEST_F(SyncPage, AClickOnTheDisabledSheetBringsTheTraysDialogForward) {
  sign_in(qm_namespace_test::k_ann);
  start_fake_tray("dialog_window\n");
  CPropertiesSyncLocalDlg* handler = open_docs();
  ASSERT_NE(handler, nullptr);
  HWND page = handler->Page().m_hWnd;
  bool clicked = false;
  bool enabled_at_click = true;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const auto step = [&] {
    // The page asks for the dialog's window before it takes the sheet's clicks for it.
    if (tray_calls("IInterprocessDialog::GetDialogHWND").empty()) return false;
    if (!clicked) {
      clicked = true;
      enabled_at_click = IsWindowEnabled(sheet_) != FALSE;
      qm_testing::ui::click(GetDlgItem(page, IDC_SYNC_LIST));
      return false;
    }
    // Bounded: the dialog is closed all the same, and the assertions below tell what was missing.
    if (tray_calls("dialog front 1").empty() && std::chrono::steady_clock::now() < give_up) return false;
    tray_->write_line("signal");
    return true;
  };
  press_with_step(GetDlgItem(page, IDC_SYNC_ADD), step);
  EXPECT_TRUE(clicked);
  EXPECT_FALSE(enabled_at_click) << "the sheet is disabled while the tray's dialog is open";
  EXPECT_EQ(tray_calls("dialog front 1"), (std::vector<std::string>{"dialog front 1", "dialog front 1"}))
      << "the click's press and release each raised and flashed it";
  EXPECT_TRUE(IsWindowEnabled(sheet_));
  shell_->run("sheet-close");
}

// ---- the item sheet's Sync and Backup page

class SyncBackupPage : public propsheets_test::Selection {
 protected:
  void SetUp() override {
    Selection::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    prepare_account();
    owner_ = ui_test::top(L"Sheet", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  }
  void TearDown() override {
    if (page_) {
      page_->Deactivate();
      page_.Release();
    }
    DestroyWindow(owner_);
    CoUninitialize();
    Selection::TearDown();
  }
  // The page the sheet's factory makes for the selection, shown in the owner.
  CPropertiesSyncQMDlg* show(const std::wstring& folder, const std::vector<std::wstring>& names) {
    qm_namespace_test::held<INSEItemArray> items(selection(folder, names));
    qm_namespace_test::held<INSEDirectory> directory(parent(folder));
    item_sheet::page_context context;
    context.sheet = owner_;
    context.folder = directory.p;
    context.items = items.p;
    EXPECT_EQ(item_sheet::CreateSyncBackupPage(context, &page_), S_OK);
    if (!page_) return nullptr;
    RECT area{0, 0, 400, 400};
    EXPECT_EQ(page_->Activate(owner_, &area, FALSE), S_OK);
    return static_cast<CPropertiesSyncQMDlg*>(static_cast<ATL::CComObject<CPropertiesSyncQMDlg>*>(page_.p));
  }
  static std::wstring header(CPropertiesSyncQMDlg* page) {
    return qm_testing::ui::text(GetDlgItem(page->Page().m_hWnd, IDC_SYNC_HEADER));
  }

  HWND owner_ = nullptr;
  ATL::CComPtr<IPropertyPage> page_;
  qm_testing::ui::strict_policy policy_;
};

TEST_F(SyncBackupPage, ACloudFolderAsksForItsTasksByItsPathInTheDrive) {
  start_fake_tray(
      "task 1 0\ndetail 0 Docs\ndetail 1 C:\\Work\ndetail 2 Quillmere\\Docs\ndetail 4 Backup\n");
  CPropertiesSyncQMDlg* page = show(L"", {L"Docs"});
  ASSERT_NE(page, nullptr);
  const auto asked = tray_calls("ISynchronizer::GetSyncTasksByPath");
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(page->Page().Paths().size(), 1u);
  const std::wstring path = page->Page().Paths()[0];
  EXPECT_EQ(asked[0], "ISynchronizer::GetSyncTasksByPath " + win::wide_to_utf8(path) + " -> 0x00000000");
  EXPECT_EQ(path.substr(path.size() - 5), L"\\Docs") << "the folder's path joined with the item's name";
  EXPECT_EQ(header(page), L"Folders, which this item synchronized with or backed up from/to");
  EXPECT_EQ(SendDlgItemMessageW(page->Page().m_hWnd, IDC_SYNC_LIST, LB_GETCOUNT, 0, 0), 1);
  EXPECT_EQ(page_->Apply(), S_OK);
}

TEST_F(SyncBackupPage, SeveralItemsShowOnlyTheHeaderAndAddWithEveryPath) {
  start_fake_tray("");
  CPropertiesSyncQMDlg* page = show(L"", {L"Docs", L"README"});
  ASSERT_NE(page, nullptr);
  HWND inner = page->Page().m_hWnd;
  EXPECT_EQ(header(page), L"Multiple items");
  for (int id : {static_cast<int>(IDC_SYNC_LIST), static_cast<int>(IDC_SYNC_EDIT), static_cast<int>(IDC_SYNC_REMOVE)})
    EXPECT_FALSE(GetWindowLongW(GetDlgItem(inner, id), GWL_STYLE) & WS_VISIBLE) << id;
  RECT add{};
  GetWindowRect(GetDlgItem(inner, IDC_SYNC_ADD), &add);
  MapWindowPoints(nullptr, inner, reinterpret_cast<POINT*>(&add), 2);
  EXPECT_EQ(add.left, 15);
  EXPECT_EQ(add.top, 50);
  ASSERT_EQ(page->Page().Paths().size(), 2u);
  // The tray's wizard gets every path; a tray that gives no dialog only reloads the list.
  tray_.reset();
  std::error_code ignored;
  std::filesystem::remove(record_, ignored);
  start_fake_tray("result ISynchronizer::CreateAddTaskDialog 0x80004005\n");
  EXPECT_EQ(page->Page().OnAddTask(), E_FAIL);
  EXPECT_EQ(tray_calls("ISynchronizer::CreateAddTaskDialog"),
            std::vector<std::string>{"ISynchronizer::CreateAddTaskDialog " + win::wide_to_utf8(page->Page().Paths()[0]) + "|" +
                                     win::wide_to_utf8(page->Page().Paths()[1]) + " 0 0 -> 0x80004005"});
}

TEST_F(SyncBackupPage, SignedOutThePageSaysSoAndOffersNoAdd) {
  start_fake_tray("");
  qm_namespace_test::held<INSEItemArray> items(selection(L"", {L"Docs"}));
  qm_namespace_test::held<INSEDirectory> directory(parent(L""));
  cloud_->logoff();
  item_sheet::page_context context;
  context.sheet = owner_;
  context.folder = directory.p;
  context.items = items.p;
  ASSERT_EQ(item_sheet::CreateSyncBackupPage(context, &page_), S_OK);
  RECT area{0, 0, 400, 400};
  ASSERT_EQ(page_->Activate(owner_, &area, FALSE), S_OK);
  auto* page = static_cast<CPropertiesSyncQMDlg*>(static_cast<ATL::CComObject<CPropertiesSyncQMDlg>*>(page_.p));
  EXPECT_EQ(header(page), L"Not logged in");
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page->Page().m_hWnd, IDC_SYNC_ADD)));
}

}  // namespace
