// The headless file manager's property sheets, driven in-process: the host's General page first,
// then the pages of the handlers registered for the item's classes; the page callbacks in order,
// handlers living until the sheet is gone, a refused page destroyed by its handler, handlers that
// fail or throw skipped, a namespace root's handler that leaves its page alone, and OK clicked as a
// user would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/tests/shell_host_in_process.h"
#include "platform/tests/shell_namespace_support.h"
#include "platform/tests/shell_test_classes.h"
#include "platform/tests/ui_test_support.h"
#include "platform/ui/resources/dialog_template.h"
#include "testing/ui/driver.h"

namespace {

using namespace shell_test;
namespace driver = qm_testing::ui;

// Tests how the host builds, applies and tears down property sheets, using handlers that write
// each call they receive into one shared record. The fixture registers four handler classes and
// starts the host, and each test hooks some of them to registry classes, sends commands and checks
// the sheet's tabs and the record. Host journal lines go into the same record with a "host "
// prefix, so the order between host and handlers can be checked. The record must be cleared before
// the host starts, and the host must be gone before live pages are counted.
call_record g_calls;

// Selects where a handler departs from normal behaviour: fails_initialize returns E_FAIL from
// Initialize, throws raises out of AddPages, and alone adds its page normally but removes the
// other pages once its dialog is initialised.
enum class handler_kind { plain, fails_initialize, throws, alone };

// The page structure carries only a pointer to these bytes (PSP_DLGINDIRECT), and the dialog is
// created from them when its tab is first shown, long after AddPages has returned. The
// function-local static builds them once and keeps them at a fixed address for every page.
const std::vector<BYTE>& page_template() {
  static const std::vector<BYTE> bytes = [] {
    win::ui::dialog_template d;
    d.style = WS_CHILD | DS_CONTROL | DS_SETFONT;
    d.cx = 200;
    d.cy = 120;
    d.point_size = 8;
    d.face = L"MS Shell Dlg";
    d.caption = L"Cloud";
    d.controls = {{500, L"Static", L"Kept in the cloud", 7, 7, 150, 8, WS_CHILD | WS_VISIBLE, 0, 0, {}}};
    return win::ui::build_dialog_template(d);
  }();
  return bytes;
}

// A property-sheet handler as the extension writes one: its page holds a reference to it from
// PSPCB_ADDREF to PSPCB_RELEASE, and a page the sheet refuses is destroyed here.
class test_sheet_handler final : public win::shell::detail::association_object<IShellExtInit, IShellPropSheetExt> {
 public:
  // Construction and destruction are both recorded, so a test can see when the last reference to a
  // handler went away.
  test_sheet_handler(std::string name, handler_kind kind) : name_(std::move(name)), kind_(kind) { g_calls.add(name_ + " created"); }
  ~test_sheet_handler() override { g_calls.add(name_ + " destroyed"); }

  // Condenses the arguments into one line that tests compare whole, for example "Plain Initialize
  // folder key id-lists hdrop T:\Docs\a.txt|T:\Docs\b.txt" for two files. Changing a word or the
  // order of the parts breaks those comparisons. The failing kind returns first and records
  // nothing here.
  STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY key) override {
    if (kind_ == handler_kind::fails_initialize) return E_FAIL;
    FORMATETC drop{static_cast<CLIPFORMAT>(CF_HDROP), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    FORMATETC lists{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_SHELLIDLIST)), nullptr, DVASPECT_CONTENT, -1,
                    TYMED_HGLOBAL};
    std::string seen = name_ + " Initialize";
    seen += folder ? " folder" : " no-folder";
    seen += key ? " key" : " no-key";
    if (data && data->QueryGetData(&lists) == S_OK) seen += " id-lists";
    STGMEDIUM medium{};
    // Data without CF_HDROP simply leaves the " hdrop " part out, which is how the namespace test
    // tells that no file paths were offered.
    if (data && SUCCEEDED(data->GetData(&drop, &medium))) {
      // Index 0xFFFFFFFF asks DragQueryFileW for the number of files instead of a path.
      const UINT count = DragQueryFileW(static_cast<HDROP>(medium.hGlobal), 0xFFFFFFFF, nullptr, 0);
      seen += " hdrop ";
      for (UINT i = 0; i < count; ++i) {
        wchar_t path[MAX_PATH] = {};
        DragQueryFileW(static_cast<HDROP>(medium.hGlobal), i, path, MAX_PATH);
        seen += (i ? "|" : "") + win::wide_to_utf8(path);
      }
      // The medium filled by GetData belongs to the caller, so it is released here once the paths
      // have been copied into the string.
      ReleaseStgMedium(&medium);
    }
    g_calls.add(seen);
    return S_OK;
  }
  // Makes one page whose lParam is this handler and offers it to the sheet through `add`. Once
  // `add` accepts the page, the sheet is responsible for destroying it; until then this method is.
  STDMETHODIMP AddPages(LPFNSVADDPROPSHEETPAGE add, LPARAM lParam) override {
    g_calls.add(name_ + " AddPages");
    // Thrown before any page exists, so nothing is left to destroy when the exception leaves the
    // method.
    if (kind_ == handler_kind::throws) throw std::runtime_error("a handler that throws");
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof(page);
    page.dwFlags = PSP_DLGINDIRECT | PSP_USETITLE | PSP_USECALLBACK;
    page.pResource = reinterpret_cast<LPCDLGTEMPLATEW>(page_template().data());
    page.pszTitle = L"Cloud";
    page.pfnDlgProc = page_procedure;
    page.pfnCallback = page_callback;
    page.lParam = reinterpret_cast<LPARAM>(this);
    HPROPSHEETPAGE made = CreatePropertySheetPageW(&page);
    if (!made) return E_OUTOFMEMORY;
    if (!add(made, lParam)) {
      // Destroying the page runs page_callback with PSPCB_RELEASE before this call returns, so
      // "refused" is recorded directly after it. Reading name_ afterwards relies on the caller
      // still holding its own reference to the handler.
      DestroyPropertySheetPage(made);
      g_calls.add(name_ + " refused");
      return E_FAIL;
    }
    return S_OK;
  }
  STDMETHODIMP ReplacePage(EXPPS, LPFNSVADDPROPSHEETPAGE, LPARAM) override {
    g_calls.add(name_ + " ReplacePage");
    return E_NOTIMPL;
  }

 private:
  // Ties the handler's lifetime to its page: the reference taken at PSPCB_ADDREF is given back at
  // PSPCB_RELEASE, even if the page's window was never created.
  static UINT page_callback(HWND, UINT message, PROPSHEETPAGEW* page) {
    auto* self = reinterpret_cast<test_sheet_handler*>(page->lParam);
    // Indexed by the message value itself: PSPCB_ADDREF is 0, PSPCB_RELEASE is 1 and PSPCB_CREATE
    // is 2.
    const char* names[] = {"PSPCB_ADDREF", "PSPCB_RELEASE", "PSPCB_CREATE"};
    // Recorded before the Release below, which may delete the handler; nothing may touch `self`
    // after that.
    g_calls.add(self->name_ + " " + (message <= 2 ? names[message] : "?"));
    if (message == PSPCB_ADDREF) self->AddRef();
    if (message == PSPCB_RELEASE) self->Release();
    // For PSPCB_CREATE a zero would stop the page from being created; for the other two messages
    // the result is ignored.
    return 1;
  }
  static INT_PTR page_procedure(HWND window, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      // For a property page, the lParam of WM_INITDIALOG points to its PROPSHEETPAGEW, whose own
      // lParam holds the handler set in AddPages. It is kept in DWLP_USER because later messages
      // do not carry it.
      auto* self = reinterpret_cast<test_sheet_handler*>(reinterpret_cast<PROPSHEETPAGEW*>(lParam)->lParam);
      SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
      g_calls.add(self->name_ + " WM_INITDIALOG");
      if (self->kind_ == handler_kind::alone) {
        HWND sheet = GetParent(window);
        HWND tabs = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
        const int count = static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
        // Goes from the last index down, so a removal never shifts an index still to be visited.
        // With General, Alone and Plain, it removes 2, keeps 1 as its own window and removes 0. A
        // page not yet shown has no window, so it also differs from `window` and is removed.
        for (int i = count - 1; count > 1 && i >= 0; --i)
          if (reinterpret_cast<HWND>(SendMessageW(sheet, PSM_INDEXTOHWND, static_cast<WPARAM>(i), 0)) != window)
            SendMessageW(sheet, PSM_REMOVEPAGE, static_cast<WPARAM>(i), 0);
      }
      return TRUE;
    }
    // Still null for messages that arrive before WM_INITDIALOG, hence the check on `self` below.
    auto* self = reinterpret_cast<test_sheet_handler*>(GetWindowLongPtrW(window, DWLP_USER));
    if (self && message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == PSN_APPLY) {
      g_calls.add(self->name_ + " PSN_APPLY");
      // A dialog procedure returns the notification's result through DWLP_MSGRESULT; returning
      // TRUE only says that the message was handled.
      SetWindowLongPtrW(window, DWLP_MSGRESULT, PSNRET_NOERROR);
      return TRUE;
    }
    return FALSE;
  }

  std::string name_;
  handler_kind kind_;
};

const CLSID k_plain = win::guid_from_text("6C1D2E3F-4A5B-4C6D-8E7F-90A1B2C3D401");
const CLSID k_fails = win::guid_from_text("6C1D2E3F-4A5B-4C6D-8E7F-90A1B2C3D402");
const CLSID k_throws = win::guid_from_text("6C1D2E3F-4A5B-4C6D-8E7F-90A1B2C3D403");
const CLSID k_alone = win::guid_from_text("6C1D2E3F-4A5B-4C6D-8E7F-90A1B2C3D404");

class ShellHostSheets : public ShellWithTestNamespace {
 protected:
  ShellHostSheets() : ShellWithTestNamespace("platform_shell_host_sheets", QM_TEST_NAMESPACE_MODULE) {}
  void SetUp() override {
    ShellWithTestNamespace::SetUp();
    if (HasFatalFailure()) return;
    g_calls.clear();
    // Baseline taken before the host can make any page; TearDown expects the same number again, so
    // a page leaked by any test fails there.
    pages_ = win::ui::live_property_sheet_pages();
    classes_.push_back(registered_class::add(k_plain, make_object<test_sheet_handler>(std::string("Plain"), handler_kind::plain)));
    classes_.push_back(
        registered_class::add(k_fails, make_object<test_sheet_handler>(std::string("Fails"), handler_kind::fails_initialize)));
    classes_.push_back(registered_class::add(k_throws, make_object<test_sheet_handler>(std::string("Throws"), handler_kind::throws)));
    classes_.push_back(registered_class::add(k_alone, make_object<test_sheet_handler>(std::string("Alone"), handler_kind::alone)));
    shell_ = std::make_unique<host_in_process>([](const std::string& line) { g_calls.add("host " + line); });
  }
  void TearDown() override {
    // The host goes first, taking any sheet still open with it, so that its pages are released
    // before the classes are removed and the live pages compared.
    shell_.reset();
    for (auto* c : classes_) c->remove();
    EXPECT_EQ(win::ui::live_property_sheet_pages(), pages_);
    ShellWithTestNamespace::TearDown();
  }
  // `name` becomes the key under PropertySheetHandlers and is what the host's "sheet-handler"
  // lines show; the class identifier is the key's value.
  static void add_handler(const std::wstring& class_path, const std::wstring& name, REFCLSID clsid) {
    set_registry_text(HKEY_CURRENT_USER, L"Software\\Classes\\" + class_path + L"\\ShellEx\\PropertySheetHandlers\\" + name,
                      nullptr, clsid_text(clsid));
  }
  // The positions of lines in what the objects and the host wrote, in that order.
  static std::vector<std::size_t> positions(const std::vector<std::string>& wanted) {
    const auto lines = g_calls.lines();
    std::vector<std::size_t> at;
    for (const auto& w : wanted) at.push_back(static_cast<std::size_t>(std::find(lines.begin(), lines.end(), w) - lines.begin()));
    return at;
  }
  HWND tabs() { return GetDlgItem(host().sheet(), IDC_PROPSHEET_TABS); }
  std::wstring tab_text(int index) {
    wchar_t text[64] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 64;
    SendMessageW(tabs(), TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    return text;
  }

  std::vector<std::string> run(const std::string& line) { return shell_->run(line); }
  win::shell::host::shell_host& host() { return **shell_; }

  std::unique_ptr<host_in_process> shell_;
  std::vector<registered_class*> classes_;
  std::size_t pages_ = 0;
  driver::strict_policy policy_;
};

TEST_F(ShellHostSheets, ALocalFileShowsGeneralThenTheHandlersPageUntilOkEndsTheSheet) {
  add_handler(L"*", L"A_Plain", k_plain);
  add_handler(L"*", L"B_Fails", k_fails);
  add_handler(L"AllFileSystemObjects", L"Throws", k_throws);
  run("browse T:\\Docs");
  const auto shown = run("properties a.txt");
  EXPECT_TRUE(has_line(shown, "sheet-handler A_Plain added 1"));
  EXPECT_TRUE(has_line(shown, "sheet-handler B_Fails skipped initialize 0x80004005"));
  EXPECT_TRUE(has_line(shown, "sheet-handler Throws skipped throw 0x8000FFFF"));
  ASSERT_NE(host().sheet(), nullptr);
  wchar_t caption[64] = {};
  GetWindowTextW(host().sheet(), caption, 64);
  EXPECT_STREQ(caption, L"a.txt Properties");
  // General and Plain's page only: the handler that failed and the one that threw each contributed
  // none.
  ASSERT_EQ(SendMessageW(tabs(), TCM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(tab_text(0), L"General");
  EXPECT_EQ(tab_text(1), L"Cloud");
  EXPECT_TRUE(g_calls.has("Plain Initialize folder key id-lists hdrop T:\\Docs\\a.txt"));
  // The handler's page is made when its tab is first shown.
  EXPECT_FALSE(g_calls.has("Plain PSPCB_CREATE"));
  ASSERT_TRUE(driver::select(tabs(), 1));
  ui_test::pump_into(host().sheet());
  EXPECT_TRUE(g_calls.has("Plain WM_INITDIALOG"));
  driver::click(GetDlgItem(host().sheet(), IDOK));
  ui_test::pump_into(host().sheet());
  host().idle();
  EXPECT_EQ(host().sheet(), nullptr);
  // OK applies the pages in order; the handler lives until the sheet and its page are gone.
  const auto at = positions({"Plain created", "Plain PSPCB_ADDREF", "Plain PSPCB_CREATE", "Plain WM_INITDIALOG",
                             "host sheet-general apply", "Plain PSN_APPLY", "Plain PSPCB_RELEASE", "Plain destroyed",
                             "host sheet-handler A_Plain released", "host sheet-closed"});
  // The first loop proves that every line was recorded at all, the second that each comes strictly
  // after the one before.
  const auto end = g_calls.lines().size();
  for (std::size_t i = 0; i < at.size(); ++i) EXPECT_LT(at[i], end) << i;
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_LT(at[i - 1], at[i]) << i;
  EXPECT_FALSE(g_calls.has("Plain ReplacePage"));
  // The failed and throwing handlers are gone already.
  EXPECT_TRUE(g_calls.has("Fails destroyed"));
  EXPECT_TRUE(g_calls.has("Throws destroyed"));
}

TEST_F(ShellHostSheets, SeveralItemsGoToTheHandlersInOneDataObjectAndTheFirstNamesTheSheet) {
  add_handler(L"*", L"A_Plain", k_plain);
  run("browse T:\\Docs");
  const auto shown = run("properties a.txt\tb.txt");
  EXPECT_TRUE(has_line(shown, "sheet-handler A_Plain added 1"));
  ASSERT_NE(host().sheet(), nullptr);
  wchar_t caption[64] = {};
  GetWindowTextW(host().sheet(), caption, 64);
  EXPECT_STREQ(caption, L"a.txt Properties");
  EXPECT_TRUE(g_calls.has("Plain Initialize folder key id-lists hdrop T:\\Docs\\a.txt|T:\\Docs\\b.txt"));
  // Closed first, so that a null sheet() below shows that the failing command opened none.
  run("sheet-close");
  // An empty name or one the folder does not know fails the command, and no sheet opens.
  const struct {
    const char* line;
    const char* answer;
  } failing[] = {{"properties a.txt\t", "error properties 0x80070057"},
                 {"properties a.txt\tmissing.txt", "error properties 0x80070002"}};
  for (const auto& f : failing) {
    const auto failed = shell_->attempt(f.line);
    EXPECT_EQ(host().sheet(), nullptr) << f.line;
    // Comparing the whole vector also proves that the error was the command's only journal line.
    EXPECT_EQ(failed, std::vector<std::string>{f.answer}) << f.line;
  }
}

TEST_F(ShellHostSheets, APageNeverShownGetsNoInitialisationAndARefusedOneIsDestroyedByItsHandler) {
  add_handler(L"*", L"A_Plain", k_plain);
  run("browse T:\\Docs");
  run("properties b.txt");
  run("sheet-close");
  EXPECT_TRUE(g_calls.has("Plain PSPCB_RELEASE"));
  EXPECT_FALSE(g_calls.has("Plain PSPCB_CREATE"));
  EXPECT_FALSE(g_calls.has("Plain WM_INITDIALOG"));
  EXPECT_TRUE(g_calls.has("Plain destroyed"));
  // The sheet takes only General now: the handler destroys its page and answers E_FAIL.
  g_calls.clear();
  // General uses up the single place, so `add` returns false for the handler's page.
  run("sheet-limit 1");
  const auto refused = run("properties b.txt");
  EXPECT_TRUE(has_line(refused, "sheet-page-refused A_Plain"));
  EXPECT_TRUE(has_line(refused, "sheet-handler A_Plain skipped add-pages 0x80004005"));
  // Adjacent positions show that the release came from the handler's own DestroyPropertySheetPage
  // call, with nothing recorded in between.
  EXPECT_EQ(positions({"Plain refused"})[0], positions({"Plain PSPCB_RELEASE"})[0] + 1);
  EXPECT_EQ(SendMessageW(tabs(), TCM_GETITEMCOUNT, 0, 0), 1);
  EXPECT_TRUE(g_calls.has("Plain destroyed"));
  run("sheet-close");
}

TEST_F(ShellHostSheets, ANamespaceRootsHandlerGetsItsIdListsAndLeavesItsPageAlone) {
  add_handler(L"CLSID\\" + k_test_class_text, L"Alone", k_alone);
  // The root's program id names a second class of handlers.
  set_registry_text(HKEY_CURRENT_USER, k_test_class_key + L"\\ProgID", nullptr, L"Quillmere.TestDrive");
  add_handler(L"Quillmere.TestDrive", L"Plain", k_plain);
  run("browse ::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
  const auto shown = run("properties ::" + win::wide_to_utf8(k_test_class_text));
  EXPECT_TRUE(has_line(shown, "sheet-handler Alone added 1"));
  EXPECT_TRUE(has_line(shown, "sheet-handler Plain added 1"));
  EXPECT_TRUE(g_calls.has("Alone Initialize folder key id-lists")) << "no CF_HDROP for a namespace";
  ASSERT_EQ(SendMessageW(tabs(), TCM_GETITEMCOUNT, 0, 0), 3);
  // Selecting index 1 creates Alone's page, and its WM_INITDIALOG removes the other two while this
  // message is still being handled. The count therefore falls from 3 to 1 by the next line.
  EXPECT_TRUE(SendMessageW(host().sheet(), PSM_SETCURSEL, 1, 0));
  EXPECT_EQ(SendMessageW(tabs(), TCM_GETITEMCOUNT, 0, 0), 1);
  EXPECT_EQ(tab_text(0), L"Cloud");
  // Both handlers title their page "Cloud", so the tab text cannot tell them apart; the window at
  // index 0 must also be the current page's.
  HWND page = reinterpret_cast<HWND>(SendMessageW(host().sheet(), PSM_GETCURRENTPAGEHWND, 0, 0));
  EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(host().sheet(), PSM_INDEXTOHWND, 0, 0)), page);
  // Plain's page is released on removal, while the sheet is still open.
  EXPECT_TRUE(g_calls.has("Plain PSPCB_RELEASE"));
  run("sheet-close");
  EXPECT_TRUE(g_calls.has("Alone destroyed"));
}

TEST_F(ShellHostSheets, AHandlerKeyNamedByItsClassMayCarryADescription) {
  // As registration scripts write it: the key is the class identifier, its value a description.
  set_registry_text(HKEY_CURRENT_USER,
                    L"Software\\Classes\\CLSID\\" + k_test_class_text + L"\\ShellEx\\PropertySheetHandlers\\" +
                        clsid_text(k_plain),
                    nullptr, L"Test Property Sheet");
  run("browse ::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
  const auto shown = run("properties ::" + win::wide_to_utf8(k_test_class_text));
  // The value here is no class identifier, so the handler can only have been found through the
  // key's name, which the journal line then shows.
  EXPECT_TRUE(has_line(shown, "sheet-handler " + win::wide_to_utf8(clsid_text(k_plain)) + " added 1"));
  run("sheet-close");
  EXPECT_TRUE(g_calls.has("Plain destroyed"));
}

}  // namespace
