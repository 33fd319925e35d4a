// Property sheets as the shell's sheet handlers use them: the page callbacks in order, pages that
// refuse to be made or shown, leaving a page, OK, Apply and Cancel with what each page answers,
// the messages between the pages and the sheet, and pages freed that no sheet took.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/control_test_support.h"
#include "platform/ui/resources/dialog_template.h"

namespace {

using namespace control_test;

// Opens real property sheets and checks them mostly by an event log. The page callback and the
// dialog procedure both write to that log, and each finds its page_script, which says how to
// answer, through the page's lParam. The fixture builds the pages, opens the sheet and pumps
// messages; a test usually clears the log, takes one step and compares the whole sequence. Scripts
// and template bytes must outlive the sheet that uses them. After each test no live page may
// remain.
constexpr int IDC_PAGE_EDIT = 500;

// Builds the template in memory. Its caption becomes the tab's text when a page gives no title of
// its own.
std::vector<BYTE> page_bytes(const wchar_t* caption) {
  win::ui::dialog_template d;
  d.style = WS_CHILD | DS_CONTROL | DS_SETFONT;
  d.cx = 180;
  d.cy = 90;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  d.caption = caption;
  d.controls = {{IDC_PAGE_EDIT, L"Edit", L"", 7, 7, 100, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 0, 0, {}}};
  return win::ui::build_dialog_template(d);
}

// What a page answers, and where its events are written.
struct page_script {
  std::string name;
  // Nonzero lets the dialog be made; 0 refuses the page.
  UINT create = 1;
  // 0 accepts being shown; -1 passes on to the next page.
  LRESULT set_active = 0;
  // TRUE refuses to be left, so the sheet stays on this page.
  LRESULT kill_active = FALSE;
  LRESULT apply = PSNRET_NOERROR;
  // Any value but 0 ends the sheet's round of the pages and becomes its answer.
  LRESULT siblings = 0;
  bool alone = false;  // removes every other page when its dialog is made
  // Set when the dialog is made and not cleared when it is destroyed, so null means that no dialog
  // was ever made.
  HWND window = nullptr;
};

// The callbacks are plain functions and can't reach the fixture, so the log is shared by all tests
// and the fixture empties it before each one.
std::vector<std::string>& events() {
  static std::vector<std::string> all;
  return all;
}

// The names stand in the order of the message values: 0 is PSPCB_ADDREF, 1 PSPCB_RELEASE and 2
// PSPCB_CREATE. The answer counts only for PSPCB_CREATE. The script is still read at the release,
// so it must live longer than the page.
UINT page_callback(HWND, UINT message, PROPSHEETPAGEW* page) {
  auto* script = reinterpret_cast<page_script*>(page->lParam);
  const char* names[] = {"ADDREF", "RELEASE", "CREATE"};
  events().push_back(std::string(message <= 2 ? names[message] : "?") + " " + script->name);
  return message == PSPCB_CREATE ? script->create : 0;
}

INT_PTR page_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // For a property page this parameter is the page's description, and the script is one step
    // further, in its lParam.
    auto* page = reinterpret_cast<PROPSHEETPAGEW*>(lParam);
    auto* script = reinterpret_cast<page_script*>(page->lParam);
    script->window = window;
    // Later messages don't carry the description, so the script is kept with the window for them.
    SetWindowLongPtrW(window, DWLP_USER, page->lParam);
    events().push_back("INITDIALOG " + script->name);
    if (script->alone) {
      HWND sheet = GetParent(window);
      HWND tabs = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
      // Goes from the last tab to the first so that a removal doesn't shift the indexes still to
      // come. With four pages and this one at 2, it removes 3, 1 and 0. A page without a dialog
      // has no window, so it differs from this one and goes too.
      for (int i = static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0)) - 1; i >= 0; --i)
        if (reinterpret_cast<HWND>(SendMessageW(sheet, PSM_INDEXTOHWND, static_cast<WPARAM>(i), 0)) != window)
          SendMessageW(sheet, PSM_REMOVEPAGE, static_cast<WPARAM>(i), 0);
    }
    return TRUE;
  }
  auto* script = reinterpret_cast<page_script*>(GetWindowLongPtrW(window, DWLP_USER));
  // A dialog gets some messages before WM_INITDIALOG, when no script is stored yet.
  if (!script) return FALSE;
  if (message == PSM_QUERYSIBLINGS) {
    events().push_back("QUERYSIBLINGS " + script->name + " " + std::to_string(wParam));
    // A dialog procedure returns only whether it handled the message; the answer itself travels in
    // DWLP_MSGRESULT.
    SetWindowLongPtrW(window, DWLP_MSGRESULT, script->siblings);
    return TRUE;
  }
  if (message != WM_NOTIFY) return FALSE;
  const auto* note = reinterpret_cast<const PSHNOTIFY*>(lParam);
  LRESULT result = 0;
  switch (note->hdr.code) {
    case PSN_SETACTIVE:
      events().push_back("SETACTIVE " + script->name);
      result = script->set_active;
      break;
    case PSN_KILLACTIVE:
      events().push_back("KILLACTIVE " + script->name);
      result = script->kill_active;
      break;
    case PSN_APPLY:
      // The notification's lParam tells OK, nonzero, from the Apply button, zero.
      events().push_back("APPLY " + script->name + (note->lParam ? " ok" : " apply"));
      result = script->apply;
      break;
    case PSN_RESET: events().push_back("RESET " + script->name); break;
    // Other notifications are left to the default handling and kept out of the log, so the exact
    // comparisons hold.
    default: return FALSE;
  }
  SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
  return TRUE;
}

struct PropertySheetTest : ::testing::Test {
  PropertySheetTest() {
    events().clear();
    for (auto& b : bytes) b = page_bytes(L"From template");
  }
  void TearDown() override {
    // Some tests destroy the sheet themselves and leave the handle set, hence the second check.
    // The sheet has to go before the count, because its end is what frees its pages.
    if (sheet && IsWindow(sheet)) DestroyWindow(sheet);
    EXPECT_EQ(win::ui::live_property_sheet_pages(), 0u);
  }
  // The callback is always filled in, but it is called only when the flags include
  // PSP_USECALLBACK.
  PROPSHEETPAGEW page(page_script& script, const wchar_t* title, DWORD flags = PSP_USETITLE | PSP_USECALLBACK) {
    PROPSHEETPAGEW p{};
    p.dwSize = sizeof p;
    p.dwFlags = flags | PSP_DLGINDIRECT;
    // The script's place in the array picks its buffer, so the argument must be an element of
    // scripts: for scripts[2] the difference is 2. The page points into that buffer and does not
    // own it.
    p.pResource = reinterpret_cast<LPCDLGTEMPLATEW>(bytes[&script - scripts].data());
    p.pszTitle = title;
    p.pfnDlgProc = page_proc;
    p.lParam = reinterpret_cast<LPARAM>(&script);
    p.pfnCallback = page_callback;
    return p;
  }
  // A modeless sheet of the first `count` scripts' pages.
  HWND open_sheet(int count, UINT start = 0, DWORD flags = 0) {
    const wchar_t* titles[] = {L"General", L"Sharing", L"Versions", L"Sync"};
    // Appends to the list, while the header takes it from the front; a test that opens a second
    // sheet must clear the list first.
    for (int i = 0; i < count; ++i) pages.push_back(page(scripts[i], titles[i]));
    PROPSHEETHEADERW h{};
    h.dwSize = sizeof h;
    h.dwFlags = PSH_PROPSHEETPAGE | PSH_MODELESS | flags;
    h.pszCaption = L"Item properties";
    h.nPages = static_cast<UINT>(count);
    h.nStartPage = start;
    h.ppsp = pages.data();
    // For a modeless sheet the return value is the window's handle, not a result.
    sheet = reinterpret_cast<HWND>(PropertySheetW(&h));
    EXPECT_NE(sheet, nullptr);
    ui_test::pump_into(sheet);
    return sheet;
  }
  void click(int id) {
    driver::click(GetDlgItem(sheet, id));
    ui_test::pump_into(sheet);
  }
  HWND current() { return reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)); }
  bool apply_enabled() { return IsWindowEnabled(GetDlgItem(sheet, ID_APPLY_NOW)) != FALSE; }

  page_script scripts[4] = {{"a"}, {"b"}, {"c"}, {"d"}};
  std::vector<BYTE> bytes[4];
  std::vector<PROPSHEETPAGEW> pages;
  HWND sheet = nullptr;
  driver::strict_policy policy;
};

using events_list = std::vector<std::string>;

TEST_F(PropertySheetTest, CallbacksComeInOrderAndARefusedPageIsNotShown) {
  // Page b refuses when its dialog is about to be made.
  scripts[1].create = 0;
  open_sheet(3);
  // All pages are referenced on opening, but only the start page gets a dialog; the others wait
  // until they are first shown.
  EXPECT_EQ(events(), (events_list{"ADDREF a", "ADDREF b", "ADDREF c", "CREATE a", "INITDIALOG a", "SETACTIVE a"}));
  EXPECT_EQ(current(), scripts[0].window);
  EXPECT_EQ(driver::class_name(scripts[0].window), L"#32770");
  EXPECT_EQ(GetParent(scripts[0].window), sheet);
  // The tab of the refused page passes on to the next.
  events().clear();
  HWND tabs = GetDlgItem(sheet, IDC_PROPSHEET_TABS);
  ASSERT_TRUE(driver::select(tabs, 1));
  ui_test::pump_into(sheet);
  EXPECT_EQ(events(), (events_list{"KILLACTIVE a", "CREATE b", "CREATE c", "INITDIALOG c", "SETACTIVE c"}));
  EXPECT_EQ(current(), scripts[2].window);
  EXPECT_FALSE(IsWindowVisible(scripts[0].window));
  EXPECT_EQ(scripts[1].window, nullptr);
  // OK applies every page made, then the sheet's end releases all three.
  events().clear();
  click(IDOK);
  // The current page is first asked whether it may be left. Page b never had a dialog, so it is
  // not asked to apply.
  EXPECT_EQ(events(), (events_list{"KILLACTIVE c", "APPLY a ok", "APPLY c ok"}));
  // A null current page is how a modeless sheet tells its owner that it has ended; the owner then
  // destroys the window.
  EXPECT_EQ(current(), nullptr);
  events().clear();
  DestroyWindow(sheet);
  EXPECT_EQ(events(), (events_list{"RELEASE a", "RELEASE b", "RELEASE c"}));
}

TEST_F(PropertySheetTest, SetActiveMinusOneSkipsAndKillActiveTrueKeepsThePage) {
  scripts[1].set_active = -1;
  open_sheet(3, 1);
  // Unlike a refused page, b gets its dialog and turns the activation down only afterwards; then c
  // is made.
  EXPECT_EQ(events(), (events_list{"ADDREF a", "ADDREF b", "ADDREF c", "CREATE b", "INITDIALOG b", "SETACTIVE b", "CREATE c",
                                   "INITDIALOG c", "SETACTIVE c"}));
  EXPECT_EQ(current(), scripts[2].window);
  EXPECT_EQ(SendDlgItemMessageW(sheet, IDC_PROPSHEET_TABS, TCM_GETCURSEL, 0, 0), 2);
  scripts[2].kill_active = TRUE;
  events().clear();
  EXPECT_FALSE(SendMessageW(sheet, PSM_SETCURSEL, 0, 0));
  ASSERT_TRUE(driver::select(GetDlgItem(sheet, IDC_PROPSHEET_TABS), 0));
  ui_test::pump_into(sheet);
  // One entry for the message and one for the tab: both ways of changing page ask the current one
  // first.
  EXPECT_EQ(events(), (events_list{"KILLACTIVE c", "KILLACTIVE c"}));
  EXPECT_EQ(current(), scripts[2].window);
  // The tab control has to return to the page still shown, although tab 0 was the one selected.
  EXPECT_EQ(SendDlgItemMessageW(sheet, IDC_PROPSHEET_TABS, TCM_GETCURSEL, 0, 0), 2);
  scripts[2].kill_active = FALSE;
  EXPECT_TRUE(SendMessageW(sheet, PSM_SETCURSEL, 0, 0));
  EXPECT_EQ(current(), scripts[0].window);
}

TEST_F(PropertySheetTest, AnInvalidApplyKeepsTheSheetOpenOnThatPage) {
  const struct {
    const char* what;
    LRESULT answer;
    int shown;
    events_list seen;
  } cases[] = {{"PSNRET_INVALID shows the page that refused", PSNRET_INVALID, 0, {"KILLACTIVE b", "APPLY a ok", "SETACTIVE a"}},
               {"PSNRET_INVALID_NOCHANGEPAGE keeps the current page", PSNRET_INVALID_NOCHANGEPAGE, 1, {"KILLACTIVE b", "APPLY a ok"}}};
  for (const auto& c : cases) {
    events().clear();
    // Puts every answer and window back to its default and keeps only the name.
    for (auto& s : scripts) s = page_script{s.name};
    pages.clear();
    scripts[0].apply = c.answer;
    open_sheet(2, 1);
    // Visits a and comes back, so that both pages have dialogs and a is asked to apply while b is
    // current.
    SendMessageW(sheet, PSM_SETCURSEL, 0, 0);
    SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
    events().clear();
    click(IDOK);
    // Pages apply in tab order and the first refusal stops the round, so b is never asked.
    EXPECT_EQ(events(), c.seen) << c.what;
    EXPECT_TRUE(IsWindowVisible(sheet)) << c.what;
    EXPECT_EQ(current(), scripts[c.shown].window) << c.what;
    DestroyWindow(sheet);
    sheet = nullptr;
  }
}

TEST_F(PropertySheetTest, ApplyFollowsChangesAndCancelResets) {
  open_sheet(2);
  // Shows b once and returns, as the messages below need both pages' windows.
  SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
  SendMessageW(sheet, PSM_SETCURSEL, 0, 0);
  EXPECT_FALSE(apply_enabled());
  SendMessageW(sheet, PSM_CHANGED, reinterpret_cast<WPARAM>(scripts[0].window), 0);
  SendMessageW(sheet, PSM_CHANGED, reinterpret_cast<WPARAM>(scripts[1].window), 0);
  EXPECT_TRUE(apply_enabled());
  // Changes are tracked for each page, so clearing one leaves Apply enabled while another is
  // marked.
  SendMessageW(sheet, PSM_UNCHANGED, reinterpret_cast<WPARAM>(scripts[0].window), 0);
  EXPECT_TRUE(apply_enabled()) << "the second page is still changed";
  SendMessageW(sheet, PSM_UNCHANGED, reinterpret_cast<WPARAM>(scripts[1].window), 0);
  EXPECT_FALSE(apply_enabled());
  SendMessageW(sheet, PSM_CHANGED, reinterpret_cast<WPARAM>(scripts[0].window), 0);
  events().clear();
  click(ID_APPLY_NOW);
  // Page b applies as well although only a was marked: apply reaches every page that has a dialog.
  EXPECT_EQ(events(), (events_list{"KILLACTIVE a", "APPLY a apply", "APPLY b apply"}));
  EXPECT_FALSE(apply_enabled()) << "a successful apply disables it";
  EXPECT_TRUE(IsWindowVisible(sheet));
  // A failed apply leaves it enabled.
  SendMessageW(sheet, PSM_CHANGED, reinterpret_cast<WPARAM>(scripts[0].window), 0);
  // Page a accepts and b then refuses, which is enough for the whole apply to count as failed.
  scripts[1].apply = PSNRET_INVALID_NOCHANGEPAGE;
  click(ID_APPLY_NOW);
  EXPECT_TRUE(apply_enabled());
  events().clear();
  click(IDCANCEL);
  // Cancel doesn't ask the current page whether it may be left; both pages are simply told to
  // reset.
  EXPECT_EQ(events(), (events_list{"RESET a", "RESET b"}));
  EXPECT_FALSE(IsWindowVisible(sheet));
}

TEST_F(PropertySheetTest, QuerySiblingsAsksEachPageUntilOneAnswers) {
  scripts[1].siblings = 42;
  scripts[2].siblings = 7;
  open_sheet(3);
  // Page a was shown on opening, and these two visits give c and b their dialogs. Only then does
  // c's absence from the log show that the round stopped at b.
  SendMessageW(sheet, PSM_SETCURSEL, 2, 0);
  SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
  events().clear();
  // The 5 is passed on to the pages, and b's 42 is returned; c's 7 is never reached.
  EXPECT_EQ(SendMessageW(sheet, PSM_QUERYSIBLINGS, 5, 0), 42);
  EXPECT_EQ(events(), (events_list{"QUERYSIBLINGS a 5", "QUERYSIBLINGS b 5"}));
}

TEST_F(PropertySheetTest, AModalSheetAnswersWhetherChangesWereApplied) {
  for (const int button : {IDOK, IDCANCEL}) {
    events().clear();
    // Leaves out PSP_USETITLE and the title, so the tab's text has to come from the template.
    pages = {page(scripts[0], nullptr, PSP_USECALLBACK)};
    PROPSHEETHEADERW h{};
    h.dwSize = sizeof h;
    h.dwFlags = PSH_PROPSHEETPAGE;
    h.nPages = 1;
    h.ppsp = pages.data();
    std::wstring tab_text;
    // PropertySheetW doesn't return until the modal sheet closes, so the click must be arranged
    // beforehand and made from inside its message loop. The tab's text is read there too, while
    // the sheet still exists.
    win::ui::add_dialog_idle_handler([&](HWND dialog) {
      wchar_t text[64] = {};
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = text;
      item.cchTextMax = 64;
      SendDlgItemMessageW(dialog, IDC_PROPSHEET_TABS, TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
      tab_text = text;
      driver::click(GetDlgItem(dialog, button));
      return true;
    });
    EXPECT_EQ(PropertySheetW(&h), button == IDOK ? 1 : 0);
    EXPECT_EQ(tab_text, L"From template") << "without PSP_USETITLE the template's caption";
    // By the time the modal call returns, the page has already been released.
    EXPECT_EQ(events().back(), "RELEASE a");
  }
}

TEST_F(PropertySheetTest, APageNoSheetTookIsFreedWithItsRelease) {
  PROPSHEETPAGEW p = page(scripts[0], L"Alone");
  HPROPSHEETPAGE handle = CreatePropertySheetPageW(&p);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(win::ui::live_property_sheet_pages(), 1u);
  EXPECT_TRUE(DestroyPropertySheetPage(handle));
  EXPECT_EQ(events(), (events_list{"ADDREF a", "RELEASE a"}));
  // The handle is known to be dead, so freeing it a second time is refused.
  EXPECT_FALSE(DestroyPropertySheetPage(handle));
  PROPSHEETPAGEW no_procedure = p;
  // A page needs a dialog procedure, and the size must cover the structure. Neither refused
  // description may leave a live page behind, which TearDown checks.
  no_procedure.pfnDlgProc = nullptr;
  EXPECT_EQ(CreatePropertySheetPageW(&no_procedure), nullptr);
  PROPSHEETPAGEW short_size = p;
  short_size.dwSize = 8;
  EXPECT_EQ(CreatePropertySheetPageW(&short_size), nullptr);
}

TEST_F(PropertySheetTest, HandlesGivenToTheSheetAreItsToFree) {
  PROPSHEETPAGEW descriptions[2] = {page(scripts[0], L"One"), page(scripts[1], L"Two")};
  HPROPSHEETPAGE handles[2] = {CreatePropertySheetPageW(&descriptions[0]), CreatePropertySheetPageW(&descriptions[1])};
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  // Without PSH_PROPSHEETPAGE the header is read as an array of finished handles, not of
  // descriptions.
  h.dwFlags = PSH_MODELESS;
  h.nPages = 2;
  h.nStartPage = 7;
  h.phpage = handles;
  sheet = reinterpret_cast<HWND>(PropertySheetW(&h));
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(current(), scripts[1].window) << "a start page past the end is the last";
  DestroyWindow(sheet);
  EXPECT_EQ(events().back(), "RELEASE b");
  // The test never frees the two handles; destroying the sheet does.
  EXPECT_EQ(win::ui::live_property_sheet_pages(), 0u);
}

TEST_F(PropertySheetTest, PagesComeThroughTheCommonControlsLibraryInAnActivationContext) {
  HMODULE library = LoadLibraryW(L"Comctl32.dll");
  ASSERT_NE(library, nullptr);
  using create_fn = HPROPSHEETPAGE (*)(LPCPROPSHEETPAGEW);
  using destroy_fn = BOOL (*)(HPROPSHEETPAGE);
  // Found by name at run time, as a module that loads the library itself would find them.
  auto create = reinterpret_cast<create_fn>(GetProcAddress(library, "CreatePropertySheetPageW"));
  auto destroy = reinterpret_cast<destroy_fn>(GetProcAddress(library, "DestroyPropertySheetPage"));
  ASSERT_NE(create, nullptr);
  ASSERT_NE(destroy, nullptr);
  ACTCTXW context{};
  context.cbSize = sizeof context;
  context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID | ACTCTX_FLAG_HMODULE_VALID;
  context.lpResourceName = MAKEINTRESOURCEW(2);
  HANDLE handle = CreateActCtxW(&context);
  // CreateActCtxW reports failure with INVALID_HANDLE_VALUE, so a test against null would miss it.
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  ULONG_PTR cookie = 0;
  ASSERT_TRUE(ActivateActCtx(handle, &cookie));
  PROPSHEETPAGEW p = page(scripts[0], L"In context", PSP_USETITLE | PSP_USECALLBACK | PSP_USEFUSIONCONTEXT);
  // The page carries the context with it, so the context can be deactivated before the sheet is
  // opened.
  p.hActCtx = handle;
  HPROPSHEETPAGE made = create(&p);
  EXPECT_TRUE(DeactivateActCtx(0, cookie));
  // A cookie is good for one deactivation only.
  EXPECT_FALSE(DeactivateActCtx(0, cookie));
  ASSERT_NE(made, nullptr);
  // The page shows as any other.
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  h.dwFlags = PSH_MODELESS;
  h.nPages = 1;
  // A single handle passed as an array of one.
  h.phpage = &made;
  sheet = reinterpret_cast<HWND>(PropertySheetW(&h));
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(current(), scripts[0].window);
  DestroyWindow(sheet);
  EXPECT_EQ(events(), (events_list{"ADDREF a", "CREATE a", "INITDIALOG a", "SETACTIVE a", "RELEASE a"}));
  EXPECT_FALSE(destroy(made)) << "the sheet freed it";
  ReleaseActCtx(handle);
  // Reaching zero after the test's one release shows that the freed page holds no context either.
  EXPECT_EQ(win::live_activation_contexts(), 0u);
  EXPECT_EQ(CreateActCtxW(nullptr), INVALID_HANDLE_VALUE);
  FreeLibrary(library);
}

TEST_F(PropertySheetTest, APageThatRemovesTheOthersStaysAloneAndTheRemovedAreReleased) {
  scripts[2].alone = true;
  open_sheet(4);
  EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0)), GetDlgItem(sheet, IDC_PROPSHEET_TABS));
  EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(sheet, PSM_INDEXTOHWND, 0, 0)), scripts[0].window);
  EXPECT_EQ(SendMessageW(sheet, PSM_INDEXTOHWND, 1, 0), 0);  // not shown yet
  // The index 0 is a real answer here: page a stands first.
  EXPECT_EQ(SendMessageW(sheet, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(scripts[0].window), 0), 0);
  events().clear();
  // Making c's dialog sets off the removals, so they happen in the middle of this call, before c
  // is activated.
  EXPECT_TRUE(SendMessageW(sheet, PSM_SETCURSEL, 2, 0));
  // Page d was never shown: released without a dialog; a, shown before, loses its dialog too.
  EXPECT_EQ(events(), (events_list{"KILLACTIVE a", "CREATE c", "INITDIALOG c", "RELEASE d", "RELEASE b", "RELEASE a",
                                   "SETACTIVE c"}));
  EXPECT_EQ(SendDlgItemMessageW(sheet, IDC_PROPSHEET_TABS, TCM_GETITEMCOUNT, 0, 0), 1);
  EXPECT_EQ(current(), scripts[2].window);
  // With the tabs before it gone, c has moved from index 2 to 0, and the selection has moved with
  // it.
  EXPECT_EQ(SendDlgItemMessageW(sheet, IDC_PROPSHEET_TABS, TCM_GETCURSEL, 0, 0), 0);
  EXPECT_FALSE(IsWindow(scripts[0].window));
  EXPECT_EQ(SendMessageW(sheet, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(scripts[2].window), 0), 0);
  events().clear();
  click(IDOK);
  EXPECT_EQ(events(), (events_list{"KILLACTIVE c", "APPLY c ok"}));
  // A page added later belongs to the sheet; removing the current one shows another.
  PROPSHEETPAGEW added = page(scripts[3], L"Added");
  scripts[3].alone = false;
  DestroyWindow(sheet);
  sheet = nullptr;
  events().clear();
  pages.clear();
  // Takes back the script's setting so that it can't act in the second part, which opens a new
  // sheet with page a alone.
  scripts[2].alone = false;
  open_sheet(1);
  HPROPSHEETPAGE later = CreatePropertySheetPageW(&added);
  // From here the sheet owns the handle and frees it at its end, so the test doesn't.
  EXPECT_TRUE(SendMessageW(sheet, PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(later)));
  EXPECT_EQ(SendDlgItemMessageW(sheet, IDC_PROPSHEET_TABS, TCM_GETITEMCOUNT, 0, 0), 2);
  events().clear();
  SendMessageW(sheet, PSM_REMOVEPAGE, 0, 0);
  // Page a is removed without being asked whether it may be left, and d gets its dialog only now
  // that it is needed.
  EXPECT_EQ(events(), (events_list{"RELEASE a", "CREATE d", "INITDIALOG d", "SETACTIVE d"}));
  EXPECT_EQ(current(), scripts[3].window);
}

}  // namespace
