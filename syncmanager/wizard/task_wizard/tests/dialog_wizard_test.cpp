// The wizard frame driven as a user drives it over recording pages: Next and Back by the pages'
// answers, the header's title per page, the layout at several sizes, Finish and Cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "testing/process/child_process.h"

#include "syncmanager/wizard/task_wizard/tests/task_wizard_test_pages.h"

namespace {

using namespace task_wizard_test;
using namespace std::chrono_literals;

// The frame with the test's pages, the first one shown.
class TestFrame : public CDialogWizard {
 public:
  // Filled before DoModal starts, because OnInitDialog reads it on the dialog's thread. The
  // references held here keep the pages alive after the window is gone, so the fixture's raw page
  // pointers can still be read then.
  std::vector<ATL::CComPtr<IPropertyPage>> initial_pages;
  BEGIN_MSG_MAP(TestFrame)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_APP, OnRemoveButton)
    CHAIN_MSG_MAP(CDialogWizard)
  END_MSG_MAP()
  LRESULT OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    // The base handler runs before the pages are added, and its result is dropped in favour of
    // TRUE. A frame without pages skips SetActivePage.
    CDialogWizard::OnInitDialog(message, wParam, lParam, handled);
    for (auto& page : initial_pages) AddPage(page, nullptr);
    if (!initial_pages.empty()) SetActivePage(0);
    return TRUE;
  }
  // A window goes on its own thread: the test asks the dialog to take a button away.
  LRESULT OnRemoveButton(UINT, WPARAM wParam, LPARAM, BOOL&) {
    return ::DestroyWindow(GetDlgItem(static_cast<int>(wParam)));
  }
};

class WizardFrame : public ::testing::Test {
 protected:
  driver::strict_policy policy;
  call_log log;
  std::vector<RecordingPage*> pages;
  TestFrame frame;
  // Declared after frame, log and pages, so it is destroyed before them: the destructor of a
  // future from std::async waits for the dialog's thread, which still uses those objects.
  std::future<LONG_PTR> result;
  HWND window = nullptr;

  void TearDown() override {
    // A test that ended early may leave the wizard open, so it gets a posted Cancel, which does
    // not block this thread. The wait below is skipped after get(), when the future is no longer
    // valid.
    if (window && ::IsWindow(window)) ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    if (result.valid()) result.wait_for(10s);
  }

  // Four pages: 0 titled, 1 titled, 2 without a title string, 3 titled.
  void open(int count = 4, const std::wstring& key = L"WizardFrameTest") {
    const DWORD titles[] = {IDS_TITLE_FIRST, IDS_TITLE_FIRST + 1, 9999, IDS_TITLE_FIRST + 3};
    for (int i = 0; i < count; ++i) {
      RecordingPage* page = nullptr;
      frame.initial_pages.push_back(RecordingPage::make("p" + std::to_string(i), &log, titles[i], &page));
      pages.push_back(page);
    }
    frame.SetDialogKey(key);
    // DoModal returns only when the dialog has ended, so it runs on a thread of its own and the
    // future carries its answer.
    result = std::async(std::launch::async, [this] { return frame.DoModal(nullptr); });
    window = driver::wait_for_window(L"", L"Add a task");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(driver::wait_until([&] { return frame.m_nActivePage == 0; }));
  }
  std::wstring header() { return driver::text(frame.m_header.m_title.m_hWnd); }
  // A press on Back or Next, waited for until the current page was asked.
  void navigate(int id) {
    // The calls are counted before the click, so a quick answer cannot be missed. A change of page
    // would be no usable signal, since several presses leave the wizard where it is.
    const std::size_t asked = log.of("Next").size() + log.of("Back").size();
    driver::click(driver::child(window, id));
    EXPECT_TRUE(driver::wait_until([&] { return log.of("Next").size() + log.of("Back").size() > asked; }));
    // The page is asked before the frame acts on its answer, so the switch itself is waited for
    // here.
    driver::wait_idle(window);
  }
};

TEST_F(WizardFrame, NextAndBackFollowThePagesAnswers) {
  open();
  pages[0]->next_answer = E_NOTIMPL;
  pages[1]->next_answer = S_FALSE;
  pages[2]->next_answer = S_OK;
  // No page has index 7, so S_OK with this target leaves the wizard on page 2 until a later step
  // sets the target to 3.
  pages[2]->next_target = 7;
  pages[3]->next_answer = E_NOTIMPL;
  const struct {
    const char* what;
    int button;
    std::function<void()> before;
    int active;
    std::wstring header;
  } steps[] = {
      {"back on the first page", task_wizard::IDC_BACK, {}, 0, L"Select task type"},
      {"E_NOTIMPL goes on", task_wizard::IDC_NEXT, {}, 1, L"Select files to synchronize"},
      {"S_FALSE stays", task_wizard::IDC_NEXT, {}, 1, L"Select files to synchronize"},
      {"a failure goes on", task_wizard::IDC_NEXT, [&] { pages[1]->next_answer = E_FAIL; }, 2, L""},
      {"S_OK with no page stays", task_wizard::IDC_NEXT, {}, 2, L""},
      {"S_OK with a page goes there", task_wizard::IDC_NEXT, [&] { pages[2]->next_target = 3; }, 3,
       L"Set up filter for your synchronization"},
      {"next on the last page", task_wizard::IDC_NEXT, {}, 3, L"Set up filter for your synchronization"},
      {"back", task_wizard::IDC_BACK, {}, 2, L""},
      {"back again", task_wizard::IDC_BACK, {}, 1, L"Select files to synchronize"},
  };
  // The steps form one path over the pages 0, 0, 1, 1, 2, 2, 3, 3, 2, 1, each starting where the
  // one before ended, so they cannot be reordered or run alone.
  for (const auto& step : steps) {
    if (step.before) step.before();
    navigate(step.button);
    EXPECT_EQ(frame.m_nActivePage, step.active) << step.what;
    EXPECT_EQ(header(), step.header) << step.what;
    // A page not reached yet may have no window; IsWindowVisible answers FALSE for a null handle,
    // which counts as hidden.
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(::IsWindowVisible(pages[static_cast<std::size_t>(i)]->m_hWnd) != FALSE, i == step.active)
          << step.what << ": page " << i;
  }
  // Each page was asked once per press on it; pages are activated once and shown again later.
  EXPECT_EQ(log.of("Next").size(), 6u);
  EXPECT_EQ(log.of("Back").size(), 3u);
}

TEST_F(WizardFrame, ButtonsAreEnabledBeforeTheNewPageIsShown) {
  open(2);
  // The page turns these two buttons off while it is being shown. If the frame enabled its buttons
  // after showing the page, it would undo that.
  pages[1]->disable_on_show = {task_wizard::IDC_NEXT, task_wizard::IDC_FINISH};
  navigate(task_wizard::IDC_NEXT);
  ASSERT_EQ(frame.m_nActivePage, 1);
  EXPECT_FALSE(::IsWindowEnabled(driver::child(window, task_wizard::IDC_NEXT)));
  EXPECT_FALSE(::IsWindowEnabled(driver::child(window, task_wizard::IDC_FINISH)));
  navigate(task_wizard::IDC_BACK);
  ASSERT_EQ(frame.m_nActivePage, 0);
  EXPECT_TRUE(::IsWindowEnabled(driver::child(window, task_wizard::IDC_NEXT)));
  EXPECT_TRUE(::IsWindowEnabled(driver::child(window, task_wizard::IDC_FINISH)));
}

TEST_F(WizardFrame, LayoutAtEverySize) {
  open(1);
  struct rect_row {
    int id;
    RECT expected;
  };
  // The rows are in client coordinates and follow one rule: buttons of 90 by 23 pixels, 11 from
  // the right and bottom edges, 7 apart. At 665 by 480, Cancel ends at 654 and starts at 564, so
  // Finish ends at 557. Without Next at 800, Back ends at 602 - 7 = 595.
  const struct {
    int width, height;
    int removed;  // a button destroyed before the resize, 0 for none
    std::vector<rect_row> rects;
  } sizes[] = {
      {665, 480, 0, {{IDCANCEL, {564, 446, 654, 469}}, {task_wizard::IDC_FINISH, {467, 446, 557, 469}},
                     {task_wizard::IDC_NEXT, {370, 446, 460, 469}}, {task_wizard::IDC_BACK, {273, 446, 363, 469}}}},
      {500, 300, 0, {{IDCANCEL, {399, 266, 489, 289}}, {task_wizard::IDC_FINISH, {302, 266, 392, 289}},
                     {task_wizard::IDC_NEXT, {205, 266, 295, 289}}, {task_wizard::IDC_BACK, {108, 266, 198, 289}}}},
      {800, 600, task_wizard::IDC_NEXT,
       {{IDCANCEL, {699, 566, 789, 589}}, {task_wizard::IDC_FINISH, {602, 566, 692, 589}},
        {task_wizard::IDC_BACK, {505, 566, 595, 589}}}},
  };
  for (const auto& size : sizes) {
    // The button stays gone for later sizes, so a row that removes one belongs last. SendMessage
    // returns after the dialog's thread has handled the request.
    if (size.removed) ::SendMessageW(window, WM_APP, static_cast<WPARAM>(size.removed), 0);
    RECT frame_rect{0, 0, size.width, size.height};
    ::AdjustWindowRectEx(&frame_rect, static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE)));
    ::SetWindowPos(window, nullptr, 0, 0, frame_rect.right - frame_rect.left, frame_rect.bottom - frame_rect.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    driver::wait_idle(window);
    RECT client{};
    ::GetClientRect(window, &client);
    ASSERT_EQ(client.right, size.width);
    ASSERT_EQ(client.bottom, size.height);
    for (const auto& row : size.rects) {
      const RECT r = client_rect_of(driver::child(window, row.id));
      EXPECT_EQ(r.left, row.expected.left) << size.width << " button " << row.id;
      EXPECT_EQ(r.top, row.expected.top) << size.width << " button " << row.id;
      EXPECT_EQ(r.right, row.expected.right) << size.width << " button " << row.id;
      EXPECT_EQ(r.bottom, row.expected.bottom) << size.width << " button " << row.id;
    }
    const RECT header_rect = client_rect_of(frame.m_header.m_hWnd);
    EXPECT_EQ(header_rect.top, 0);
    EXPECT_EQ(header_rect.bottom, 64);
    EXPECT_EQ(header_rect.right, size.width);
    // The page fills the space between the 64 pixel header and the 50 pixels left for the buttons:
    // from 64 to 430 at a height of 480.
    const RECT page_rect = client_rect_of(pages[0]->m_hWnd);
    EXPECT_EQ(page_rect.top, 64);
    EXPECT_EQ(page_rect.bottom, size.height - 50);
    EXPECT_EQ(page_rect.right, size.width);
  }
}

TEST_F(WizardFrame, FinishAppliesEveryPageAndStaysWhenOneFails) {
  open(3);
  pages[1]->apply_answer = E_FAIL;
  // Taking the log also empties it, so the calls made while opening do not count as part of
  // Finish.
  log.take();
  driver::click(driver::child(window, task_wizard::IDC_FINISH));
  ASSERT_TRUE(driver::wait_until([&] { return log.of("Apply").size() == 2; }));
  driver::wait_idle(window);
  // Page 2 is missing from the log: Finish asks in page order and stops at the first failure.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"p0.Apply", "p1.Apply"}));
  EXPECT_TRUE(::IsWindow(window));
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
  pages[1]->apply_answer = S_OK;
  driver::click(driver::child(window, task_wizard::IDC_FINISH));
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), task_wizard::IDC_FINISH);
  EXPECT_EQ(log.of("Apply"), (std::vector<std::string>{"p0.Apply", "p1.Apply", "p2.Apply"}));
}

TEST_F(WizardFrame, CancelEndsAtOnceWithoutApplying) {
  open(2);
  log.take();
  driver::click(driver::child(window, IDCANCEL));
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), IDCANCEL);
  EXPECT_TRUE(log.of("Apply").empty());
  // The frame's end deactivated every page: no page window is left.
  for (auto* page : pages) EXPECT_EQ(page->m_hWnd, nullptr);
}

// The showings of one key: the first shown, the others only bring it forward and answer its result.
TEST_F(WizardFrame, ASecondShowingOfTheKeyWaitsForTheFirstFromThisProcessAndAnother) {
  open(1, L"WizardFrameSingle");
  // The record may already hold flashes from earlier; the count below starts behind them.
  const std::size_t flashes_before = win::ui::recorded_flashes().size();
  TestFrame same_process;
  same_process.SetDialogKey(L"WizardFrameSingle");
  // A request holds the showing's objects only once its wait serves messages; ending the wizard
  // before that would leave it nothing to open. A message posted ahead of the request says when.
  static std::atomic<bool> here_waits{false};
  // The flag is static because a window procedure cannot capture locals, so a repeated run in the
  // same process has to reset it.
  here_waits = false;
  auto from_here = std::async(std::launch::async, [&] {
    WNDCLASSEXW announce{};
    announce.cbSize = sizeof announce;
    announce.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      if (message == WM_APP) here_waits = true;
      return ::DefWindowProcW(hwnd, message, wParam, lParam);
    };
    announce.lpszClassName = L"WizardFrameTestAnnounce";
    ::RegisterClassExW(&announce);
    // The window belongs to the thread that calls DoModal below, so its posted message stays in
    // that thread's queue until DoModal's wait dispatches messages.
    HWND announcer = ::CreateWindowExW(0, announce.lpszClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ::PostMessageW(announcer, WM_APP, 0, 0);
    const LONG_PTR answer = same_process.DoModal(nullptr);
    ::DestroyWindow(announcer);
    return answer;
  });
  qm_testing::child_process other({QM_TASK_WIZARD_PEER, "WizardFrameSingle"});
  ASSERT_EQ(other.read_line_within(30s).value_or("(none)"), "showing");
  ASSERT_EQ(other.read_line_within(30s).value_or("(none)"), "waiting");
  ASSERT_TRUE(driver::wait_until([&] { return here_waits.load(); }, 30s));
  // Both requests brought the open wizard forward with a flash of its caption.
  ASSERT_TRUE(driver::wait_until([&] {
    std::size_t ours = 0;
    const auto flashes = win::ui::recorded_flashes();
    // One flash comes from the thread here and one from the other process; flashes of other
    // windows are left out.
    for (std::size_t i = flashes_before; i < flashes.size(); ++i) ours += flashes[i].hwnd == window ? 1 : 0;
    return ours >= 2;
  }, 30s));
  EXPECT_EQ(same_process.m_hWnd, nullptr) << "no second window";
  int windows = 0;
  for (HWND top = ::GetTopWindow(nullptr); top; top = ::GetWindow(top, GW_HWNDNEXT))
    windows += driver::text(top) == L"Add a task" ? 1 : 0;
  EXPECT_EQ(windows, 1);
  driver::click(driver::child(window, task_wizard::IDC_FINISH));
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), task_wizard::IDC_FINISH);
  ASSERT_EQ(from_here.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(from_here.get(), task_wizard::IDC_FINISH);
  EXPECT_EQ(other.read_line_within(30s).value_or("(none)"), "result 12325");
}

}  // namespace
