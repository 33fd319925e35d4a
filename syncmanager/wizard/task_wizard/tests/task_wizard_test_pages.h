// Recording pages for the task wizard's tests: real pages of the page base on a dialog of the test
// module, which log the frame's calls and answer what a test sets, made in the wizard's places.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/atl/atlcom.h"
#include "platform/kernel/string_resources.h"
#include "platform/tests/ui_test_support.h"
#include "platform/ui/resources/dialog_template.h"
#include "syncmanager/wizard/task_wizard/sync_task_wizard.h"
#include "testing/ui/driver.h"
#include "utils/ui/ui_window.h"

namespace task_wizard_test {

namespace driver = qm_testing::ui;

// Builds an in-memory dialog and strings for a small test page, plus a page class that logs the
// frame's calls and answers from fields a test sets. recording_page_makers registers a maker for
// each listed wizard place. A maker creates the page, sets its dirty flag, runs the test's prepare
// hook, logs the creation and passes its reference to the wizard. Pages reach the log through a
// raw pointer, so the log must outlive them, and the page pointers kept for a test own nothing.
enum : WORD {
  IDD_TEST_PAGE = 9610,
  IDC_PAGE_EDIT = 1036,
  IDC_PAGE_CHECK = 1037,
  IDS_TITLE_FIRST = 9701,  // page titles of the test module
};

// The dialog is a child without a caption, because a page lives inside the wizard's window.
// WS_EX_CONTROLPARENT lets the dialog manager step from the wizard into the page's controls.
inline win::ui::dialog_template test_page_dialog() {
  win::ui::dialog_template d;
  d.style = DS_SETFONT | WS_CHILD | DS_CONTROL;
  d.ex_style = WS_EX_CONTROLPARENT;
  d.cx = 300;
  d.cy = 120;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  const DWORD child = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
  d.controls = {
      {IDC_PAGE_EDIT, L"Edit", L"", 10, 10, 150, 14, child | ES_AUTOHSCROLL | WS_BORDER, 0, 0, {}},
      {IDC_PAGE_CHECK, L"Button", L"Keep", 10, 32, 80, 10, child | BS_AUTOCHECKBOX, 0, 0, {}},
  };
  return d;
}

inline const win::resource_table g_test_resources{win::ui::dialog_resource(IDD_TEST_PAGE, test_page_dialog())};
// The ids run without gaps from 9701 to 9708. The table in recording_page_makers uses the same
// offsets, so a new title has to be added in both places.
inline const win::string_table g_test_strings{
    {IDS_TITLE_FIRST, L"Select task type"},
    {IDS_TITLE_FIRST + 1, L"Select files to synchronize"},
    {IDS_TITLE_FIRST + 2, L"Schedule your synchronization"},
    {IDS_TITLE_FIRST + 3, L"Set up filter for your synchronization"},
    {IDS_TITLE_FIRST + 4, L"Set up task email notifications"},
    {IDS_TITLE_FIRST + 5, L"Task options"},
    {IDS_TITLE_FIRST + 6, L"Task type, source and destination"},
    {IDS_TITLE_FIRST + 7, L"Source and destination for multiple tasks"},
};

// Every page's calls, in order, as "<name>.<call>".
class call_log {
 public:
  void add(const std::string& entry) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.push_back(entry);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> guard(lock_);
    // Copying out and emptying happen under one lock, so an entry added at the same time lands
    // either in this result or in the next one.
    return std::exchange(entries_, {});
  }
  // The entries that end with the call, in order.
  std::vector<std::string> of(const std::string& call) {
    std::lock_guard<std::mutex> guard(lock_);
    // This is a suffix match that needs at least one character before the call: "Apply" finds
    // "filter.Apply" at offset 7, while "Show" does not find "filter.Show(hide)".
    std::vector<std::string> out;
    for (const auto& e : entries_)
      if (e.size() > call.size() && e.compare(e.size() - call.size(), call.size(), call) == 0) out.push_back(e);
    return out;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> entries_;
};

class RecordingPage : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                      public CSyncTaskWizardPropertyPageImpl<RecordingPage>,
                      public Common::UI::CCustomBackgroundDialog<RecordingPage> {
 public:
  enum { IDD = IDD_TEST_PAGE };
  using PageBase = CSyncTaskWizardPropertyPageImpl<RecordingPage>;
  using DialogBase = Common::UI::CCustomBackgroundDialog<RecordingPage>;

  std::string name = "page";
  call_log* log = nullptr;
  // E_NOTIMPL matches the page base's own answer, so an untouched page lets the frame go on in
  // page order.
  HRESULT next_answer = E_NOTIMPL;
  // Read only when next_answer is S_OK.
  int next_target = -1;
  HRESULT back_answer = E_NOTIMPL;
  HRESULT apply_answer = S_OK;
  // Ids of controls in the page's parent window, not in the page, that are disabled after each
  // successful show.
  std::vector<int> disable_on_show;
  std::vector<int> commands;
  // What Apply does before answering, on the wizard's thread.
  std::function<void(RecordingPage&)> on_apply;

  RecordingPage() { m_nBackgroundMode = 1; }

  BEGIN_COM_MAP(RecordingPage)
    COM_INTERFACE_ENTRY(IPropertyPage)
    COM_INTERFACE_ENTRY(IWizardPage)
  END_COM_MAP()

  BEGIN_MSG_MAP(RecordingPage)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    CHAIN_MSG_MAP(PageBase)
    CHAIN_MSG_MAP(DialogBase)
  END_MSG_MAP()

  LRESULT OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    commands.push_back(LOWORD(wParam));
    // ATL marks a message as handled before it calls the handler. Resetting that lets the chained
    // base maps see the command too.
    handled = FALSE;
    return 0;
  }

  STDMETHOD(Show)(UINT command) override {
    const HRESULT hr = PageBase::Show(command);
    note(command == SW_HIDE ? "Show(hide)" : "Show(show)");
    // The controls are disabled after the base has shown the page, and only if that succeeded.
    // Hiding leaves them alone.
    if (SUCCEEDED(hr) && command != SW_HIDE)
      for (int id : disable_on_show) ::EnableWindow(::GetDlgItem(::GetParent(m_hWnd), id), FALSE);
    return hr;
  }
  STDMETHOD(Apply)() override {
    note("Apply");
    // The hook runs before apply_answer is read, so it can still change the answer of this very
    // call.
    if (on_apply) on_apply(*this);
    return apply_answer;
  }
  STDMETHOD(SetObjects)(ULONG count, IUnknown** objects) override {
    note("SetObjects");
    return PageBase::SetObjects(count, objects);
  }
  STDMETHOD(OnWizardNext)(int* page) override {
    note("Next");
    // For any other answer the target keeps the value the frame put there.
    if (next_answer == S_OK) *page = next_target;
    return next_answer;
  }
  STDMETHOD(OnWizardBack)(int*) override {
    // No target is written, so even a back_answer of S_OK leaves the frame's own value in place.
    note("Back");
    return back_answer;
  }
  // Only controls that exist have values: a page never shown reports none.
  HRESULT GetControlValues(Common::UI::CControlValueMap& values) override {
    if (!m_hWnd) return S_OK;
    values.SetAt(IDC_PAGE_EDIT, ATL::CComVariant(driver::text(GetDlgItem(IDC_PAGE_EDIT)).c_str()));
    values.SetAt(IDC_PAGE_CHECK, ATL::CComVariant(::IsDlgButtonChecked(m_hWnd, IDC_PAGE_CHECK) == BST_CHECKED));
    return S_OK;
  }

  void note(const std::string& call) {
    // A page without a log works normally and just records nothing.
    if (log) log->add(name + "." + call);
  }

  // A new page with one reference held by the caller.
  static ATL::CComPtr<IPropertyPage> make(const std::string& name, call_log* log, DWORD title, RecordingPage** out = nullptr) {
    // CreateInstance returns an object with a reference count of zero. The CComPtr returned below
    // takes the first reference, and the raw pointer given through out adds none.
    ATL::CComObject<RecordingPage>* page = nullptr;
    EXPECT_EQ(ATL::CComObject<RecordingPage>::CreateInstance(&page), S_OK);
    page->name = name;
    page->log = log;
    page->m_dwTitleID = title;
    if (out) *out = page;
    return ATL::CComPtr<IPropertyPage>(page);
  }
};

// The wizard's page places filled with recording pages, each named after its place; the pages
// made are kept for the test.
class recording_page_makers {
 public:
  call_log log;
  // Borrowed pointers, valid only while someone else holds the page. Making a place's page again
  // replaces its entry.
  std::map<std::string, RecordingPage*> pages;
  // Given to each page as it is made (by its place's name).
  std::function<void(const std::string& name, RecordingPage& page)> prepare;

  recording_page_makers() {
    using task_wizard::page_kind;
    const struct {
      page_kind kind;
      const char* name;
      DWORD title;
    } places[] = {
        {page_kind::task_type, "task_type", IDS_TITLE_FIRST},
        {page_kind::source_destination, "source", IDS_TITLE_FIRST + 1},
        {page_kind::schedule, "schedule", IDS_TITLE_FIRST + 2},
        {page_kind::filter, "filter", IDS_TITLE_FIRST + 3},
        {page_kind::notifications, "notifications", IDS_TITLE_FIRST + 4},
        {page_kind::options, "options", IDS_TITLE_FIRST + 5},
        {page_kind::type_and_path, "type_and_path", IDS_TITLE_FIRST + 6},
        {page_kind::multiple_sources, "multiple_sources", IDS_TITLE_FIRST + 7},
    };
    for (const auto& place : places) {
      // Name and title are copied into the maker because the table is gone by the time it runs.
      // The maker also captures this, so it must not be called after this object is destroyed.
      const std::string name = place.name;
      const DWORD title = place.title;
      task_wizard::SetPageMaker(place.kind, [this, name, title](bool dirty, IPropertyPage** out) {
        RecordingPage* page = nullptr;
        auto made = RecordingPage::make(name, &log, title, &page);
        // The flag is set before prepare runs, so a test can override it there. The log entry
        // still reports the flag the wizard asked for.
        page->m_bDirty = dirty ? TRUE : FALSE;
        if (prepare) prepare(name, *page);
        log.add(name + ".made" + (dirty ? " dirty" : " clean"));
        {
          // The lock covers only the map, so prepare may call page() without blocking itself.
          std::lock_guard<std::mutex> guard(lock_);
          pages[name] = page;
        }
        *out = made.Detach();
        return S_OK;
      });
    }
  }
  ~recording_page_makers() {
    // The registered makers point to this object, so they are replaced with empty ones before it
    // goes away. Kinds are walked by number, so one numbered after options would not be reached.
    for (int kind = 0; kind <= static_cast<int>(task_wizard::page_kind::options); ++kind)
      task_wizard::SetPageMaker(static_cast<task_wizard::page_kind>(kind), {});
  }
  RecordingPage* page(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = pages.find(name);
    // Null means that the wizard has not made this place's page yet.
    return found == pages.end() ? nullptr : found->second;
  }

 private:
  std::mutex lock_;
};

// The rectangle of a child in its parent's client coordinates.
inline RECT client_rect_of(HWND child) {
  // A RECT is handled as two points here, and the null source window stands for screen
  // coordinates.
  RECT r{};
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

}  // namespace task_wizard_test
