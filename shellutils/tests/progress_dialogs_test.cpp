// The operation and simple progress dialogs, against the window system's progress dialog and
// against a recording stand-in registered for its class: titles, lines and progress by kind, the
// switch from the marquee, the periodic refresh, threads reporting at once, cancel, modal owners,
// and a class that cannot be made.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/atl/atlcom.h"
#include "platform/tests/com_test_support.h"
#include "platform/tests/ui_test_support.h"
#include "shellutils/progress_clock.h"
#include "shellutils/progress_dialog.h"
#include "shellutils/shellutils.h"
#include "testing/ui/driver.h"

namespace {

using namespace std::chrono_literals;
namespace driver = qm_testing::ui;

// What the stand-in was told, one line per call.
struct call_log {
  // Guards calls, since the dialog may be told things from several reporting threads at once.
  std::mutex lock;
  std::vector<std::wstring> calls;
  void add(std::wstring call) {
    std::lock_guard guard(lock);
    calls.push_back(std::move(call));
  }
  // Returns the lines so far and leaves the log empty in one step under the lock. Each check in
  // the tests therefore sees only the calls made since the previous take.
  std::vector<std::wstring> take() {
    std::lock_guard guard(lock);
    return std::exchange(calls, {});
  }
};

// The system's progress dialog as a recorder: every interface the objects use, each call logged.
class recording_dialog : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                         public IProgressDialog,
                         public IActionProgressDialog,
                         public IActionProgress,
                         public IOleWindow {
 public:
  // Each of the four interfaces brings its own IUnknown. The first entry of the map is the one ATL
  // uses as the object's identity and returns from GetUnknown.
  BEGIN_COM_MAP(recording_dialog)
    COM_INTERFACE_ENTRY(IActionProgress)
    COM_INTERFACE_ENTRY(IProgressDialog)
    COM_INTERFACE_ENTRY(IActionProgressDialog)
    COM_INTERFACE_ENTRY(IOleWindow)
  END_COM_MAP()

  call_log* log_ = nullptr;

  // Only the flags are logged. The owner is dropped, so tests of the owner's state need the window
  // system's dialog.
  STDMETHODIMP StartProgressDialog(HWND, IUnknown*, DWORD flags, LPCVOID) override {
    return log(L"start " + std::to_wstring(flags));
  }
  STDMETHODIMP StopProgressDialog() override { return log(L"stop"); }
  STDMETHODIMP SetTitle(PCWSTR title) override { return log(std::wstring(L"title ") + title); }
  STDMETHODIMP SetAnimation(HINSTANCE, UINT) override { return S_OK; }
  // Answers no and is not logged, like the other calls here that just return S_OK, so these never
  // have to appear in an expected list.
  STDMETHODIMP_(BOOL) HasUserCancelled() override { return FALSE; }
  STDMETHODIMP SetProgress(DWORD, DWORD) override { return S_OK; }
  STDMETHODIMP SetProgress64(ULONGLONG done, ULONGLONG total) override {
    return log(L"progress64 " + std::to_wstring(done) + L" " + std::to_wstring(total));
  }
  STDMETHODIMP SetLine(DWORD line, PCWSTR text, BOOL compact, LPCVOID) override {
    return log(L"line " + std::to_wstring(line) + L" " + text + (compact ? L" (compact)" : L""));
  }
  STDMETHODIMP SetCancelMsg(PCWSTR, LPCVOID) override { return S_OK; }
  STDMETHODIMP Timer(DWORD action, LPCVOID) override { return log(L"timer " + std::to_wstring(action)); }

  STDMETHODIMP Initialize(SPINITF flags, LPCWSTR title, LPCWSTR cancel) override {
    return log(L"initialize " + std::to_wstring(flags) + L" " + title + L" / " + cancel);
  }
  STDMETHODIMP Stop() override { return log(L"dialog stop"); }

  STDMETHODIMP Begin(SPACTION action, SPBEGINF flags) override {
    return log(L"begin " + std::to_wstring(action) + L" " + std::to_wstring(flags));
  }
  STDMETHODIMP UpdateProgress(ULONGLONG done, ULONGLONG total) override {
    return log(L"progress " + std::to_wstring(done) + L" " + std::to_wstring(total));
  }
  STDMETHODIMP UpdateText(SPTEXT which, LPCWSTR text, BOOL compact) override {
    return log(L"text " + std::to_wstring(which) + L" " + text + (compact ? L" (compact)" : L""));
  }
  // Always says yes, the opposite of an untouched dialog, so a test can see that the answer came
  // from here.
  STDMETHODIMP QueryCancel(BOOL* cancelled) override {
    *cancelled = TRUE;
    return S_OK;
  }
  STDMETHODIMP ResetCancel() override { return S_OK; }
  STDMETHODIMP End() override { return log(L"end"); }

  // A fixed handle that is no real window, which lets a test recognise that it was passed through
  // unchanged.
  STDMETHODIMP GetWindow(HWND* window) override {
    *window = reinterpret_cast<HWND>(0x4242);
    return S_OK;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

 private:
  // Needs log_ to be set already. The factory does this between creating the recorder and handing
  // it out.
  HRESULT log(std::wstring call) {
    log_->add(std::move(call));
    return S_OK;
  }
};

// Makes recorders, or with no log fails as a class that cannot be made.
class dialog_factory : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IClassFactory {
 public:
  BEGIN_COM_MAP(dialog_factory)
    COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()

  call_log* log_ = nullptr;

  // The result is cleared before the first possible failure, as COM callers expect. With a log, a
  // new recorder is made for each call and all of them write to the same log.
  STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (!log_) return REGDB_E_CLASSNOTREG;
    ATL::CComObject<recording_dialog>* made = nullptr;
    if (FAILED(ATL::CComObject<recording_dialog>::CreateInstance(&made))) return E_OUTOFMEMORY;
    // Has to come before the recorder reaches its caller, whose first call would otherwise go
    // through a null pointer.
    made->log_ = log_;
    // A new ATL object has a count of zero. This reference keeps it alive through QueryInterface
    // and destroys it on return if the interface asked for was refused.
    ATL::CComPtr<IUnknown> held(made->GetUnknown());
    return made->QueryInterface(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// Atomic because the reporting threads move the time forward while the dialog reads it from both
// of them.
std::atomic<LONGLONG> g_now{1000};
LONGLONG test_clock() { return g_now.load(); }

class ProgressDialogs : public ComBalance {
 protected:
  void SetUp() override {
    ComBalance::SetUp();
    // S_OK means the first initialization on this thread. One left behind by another test would
    // give S_FALSE and stop here.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // The clock is replaced for the whole library, so the former one is kept for TearDown.
    previous_clock_ = shellutils::set_progress_clock(test_clock);
    g_now = 1000;
  }
  void TearDown() override {
    // The cookie stays 0 in tests that use the system's own class. Revoking must come before
    // CoUninitialize and while the log still exists, because the registered factory keeps a plain
    // pointer to it.
    if (cookie_) CoRevokeClassObject(cookie_);
    shellutils::set_progress_clock(previous_clock_);
    CoUninitialize();
    ComBalance::TearDown();
  }
  // Puts a stand-in in place of the system's class: a recorder, or with no log one that cannot be made.
  void stand_in(call_log* log) {
    // Call this at most once per test. There is room for one cookie, so a second registration
    // would overwrite the first and leave it without a revoke.
    ATL::CComObject<dialog_factory>* factory = nullptr;
    ASSERT_EQ(ATL::CComObject<dialog_factory>::CreateInstance(&factory), S_OK);
    factory->log_ = log;
    // Holds the new factory while it is being registered. Afterwards the registration keeps its
    // own reference, and the local one can go.
    ATL::CComPtr<IUnknown> held(factory->GetUnknown());
    // Multiple use lets one registration serve every dialog a test creates, which the tests that
    // loop over kinds depend on.
    ASSERT_EQ(CoRegisterClassObject(CLSID_ProgressDialog, held, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
  }

  // The interface asked for selects which of the two dialogs is made. On failure the result is a
  // null pointer and only a recorded failure, so a caller that goes on to use it should assert on
  // it first.
  template <class I>
  ATL::CComPtr<I> make() {
    ATL::CComPtr<I> dialog;
    EXPECT_EQ(ShellUtils::CreateProgressDialog(win::iid_of<I>(), reinterpret_cast<void**>(&dialog)), S_OK);
    return dialog;
  }

  driver::strict_policy policy;
  call_log log;

 private:
  shellutils::progress_clock previous_clock_ = nullptr;
  DWORD cookie_ = 0;
};

struct kind_case {
  int kind;
  int action;
  std::wstring title, item, detail_from, detail_to;  // empty detail: not sent
};

const std::vector<kind_case>& kinds() {
  // Kinds 1 and 2 send no source line, and kinds 3 and 4 no destination line. Kind 9 is none of
  // the named operations: it gets action 0, an empty title and an empty item line, but both detail
  // lines. The destination is the folder and the name joined, so C:\dst and b become C:\dst\b.
  static const std::vector<kind_case> all{
      {1, 2, L"Copying...", L"Copying 'a.txt'", L"", L"To C:\\dst\\b"},
      {2, 1, L"Moving...", L"Moving 'a.txt'", L"", L"To C:\\dst\\b"},
      {3, 10, L"Deleting...", L"Deleting 'a.txt'", L"From C:\\src", L""},
      {4, 5, L"Downloading...", L"Downloading 'a.txt'", L"From C:\\src", L""},
      {5, 8, L"Uploading...", L"Uploading 'a.txt'", L"From C:\\src", L"To C:\\dst\\b"},
      {6, 2, L"Restoring...", L"Restoring 'a.txt'", L"From C:\\src", L"To C:\\dst\\b"},
      {9, 0, L"", L"", L"From C:\\src", L"To C:\\dst\\b"},
  };
  return all;
}

TEST_F(ProgressDialogs, EachKindTellsItsTitleActionAndLinesToTheSystemDialog) {
  stand_in(&log);
  for (const auto& c : kinds()) {
    auto dialog = make<IShellUtilsProgressDialog>();
    ASSERT_TRUE(dialog);
    // Only kind 2 is started modal, so both initialize flags are covered in one pass through the
    // kinds.
    ASSERT_EQ(dialog->Start(nullptr, c.kind == 2, c.kind), S_OK);
    ASSERT_EQ(dialog->SetCurrentItem(L"a.txt", L"C:\\src"), S_OK);
    ASSERT_EQ(dialog->SetDestination(L"C:\\dst", L"b"), S_OK);
    ASSERT_EQ(dialog->Stop(), S_OK);
    // The list is in call order and compared whole, so an extra or a swapped call fails too. For
    // kind 1 it reads initialize, begin 2, the item line, the destination line, end and dialog
    // stop, with no source line in between.
    std::vector<std::wstring> expected{
        L"initialize " + std::to_wstring(c.kind == 2 ? SPINITF_MODAL : SPINITF_NORMAL) + L" " + c.title +
            L" / Canceling...",
        L"begin " + std::to_wstring(c.action) + L" " + std::to_wstring(SPBEGINF_MARQUEEPROGRESS)};
    // A kind without an item line still sends the line, empty.
    expected.push_back(L"text 1 " + c.item + L" (compact)");
    if (!c.detail_from.empty()) expected.push_back(L"text 2 " + c.detail_from + L" (compact)");
    if (!c.detail_to.empty()) expected.push_back(L"text 2 " + c.detail_to + L" (compact)");
    expected.push_back(L"end");
    expected.push_back(L"dialog stop");
    EXPECT_EQ(log.take(), expected) << "kind " << c.kind;
    // Releasing the operation dialog does not stop it again.
    dialog.Release();
    // The log was emptied after Stop, so any line found here could come only from the release.
    EXPECT_TRUE(log.take().empty());
  }
}

TEST_F(ProgressDialogs, EachKindShowsItsTitleAndLinesInTheWindowSystemsDialog) {
  for (const auto& c : kinds()) {
    auto dialog = make<IShellUtilsProgressDialog>();
    ASSERT_TRUE(dialog);
    ASSERT_EQ(dialog->Start(nullptr, FALSE, c.kind), S_OK);
    HWND window = nullptr;
    ASSERT_EQ(dialog->GetWindow(&window), S_OK);
    EXPECT_EQ(driver::text(window), c.title);
    ASSERT_EQ(dialog->SetCurrentItem(L"a.txt", L"C:\\src"), S_OK);
    EXPECT_EQ(driver::text(driver::child(window, IDC_PROGRESS_LINE1)), c.item) << c.kind;
    EXPECT_EQ(driver::text(driver::child(window, IDC_PROGRESS_LINE2)), c.detail_from) << c.kind;
    ASSERT_EQ(dialog->SetDestination(L"C:\\dst", L"b"), S_OK);
    // Source and destination share the second line. The destination replaces the source, and for a
    // kind that sends no destination, such as 3, the source stays on show.
    EXPECT_EQ(driver::text(driver::child(window, IDC_PROGRESS_LINE2)),
              c.detail_to.empty() ? c.detail_from : c.detail_to)
        << c.kind;
    // A description goes to the first line as it is and takes the place of the item text, whatever
    // the kind.
    ASSERT_EQ(dialog->SetDescription(L"Preparing 3 items"), S_OK);
    EXPECT_EQ(driver::text(driver::child(window, IDC_PROGRESS_LINE1)), L"Preparing 3 items");
    // Starts as TRUE so that the FALSE checked below must have been written by the call.
    BOOL flag = TRUE;
    ASSERT_EQ(dialog->IsPaused(&flag), S_OK);
    EXPECT_FALSE(flag);
    ASSERT_EQ(dialog->QueryCancel(&flag), S_OK);
    EXPECT_FALSE(flag);
    ASSERT_EQ(dialog->Stop(), S_OK);
    EXPECT_FALSE(IsWindow(window));
  }
}

TEST_F(ProgressDialogs, TheMarqueeTurnsIntoATimedBarOnceAtTheFirstProgress) {
  stand_in(&log);
  auto dialog = make<IShellUtilsProgressDialog>();
  ASSERT_EQ(dialog->Start(nullptr, FALSE, 1), S_OK);
  ASSERT_EQ(dialog->SetCurrentItem(L"a.txt", L"C:\\src"), S_OK);
  // Drops the lines of Start and SetCurrentItem, so the first step sees only what its own report
  // sends.
  log.take();
  const std::wstring autotime = std::to_wstring(SPBEGINF_AUTOTIME);
  // A report of 0 keeps the marquee, and the very first one also sends the item line again. The
  // step from 0 to 10 ends the running action, sends timer action 1 and begins action 2 again with
  // automatic timing before it reports 10 of 100. After that, 20 of 100 is a plain update, because
  // the switch happens only once.
  const struct {
    ULONGLONG done, total;
    std::vector<std::wstring> calls;
  } steps[] = {
      {0, 100, {L"text 1 Copying 'a.txt' (compact)", L"progress 0 100"}},
      {0, 100, {L"progress 0 100"}},
      {10, 100, {L"end", L"timer 1", L"begin 2 " + autotime, L"progress 10 100"}},
      {20, 100, {L"progress 20 100"}},
  };
  for (const auto& s : steps) {
    ASSERT_EQ(dialog->SetSizeProgress(s.done, s.total), S_OK);
    EXPECT_EQ(log.take(), s.calls) << s.done;
  }
  ASSERT_EQ(dialog->PauseTimer(), S_OK);
  ASSERT_EQ(dialog->ResumeTimer(), S_OK);
  // Pause and resume reach the system dialog as timer actions 2 and 3.
  EXPECT_EQ(log.take(), (std::vector<std::wstring>{L"timer 2", L"timer 3"}));
  HWND window = nullptr;
  ASSERT_EQ(dialog->GetWindow(&window), S_OK);
  EXPECT_EQ(window, reinterpret_cast<HWND>(0x4242));
  BOOL cancelled = FALSE;
  ASSERT_EQ(dialog->QueryCancel(&cancelled), S_OK);
  EXPECT_TRUE(cancelled);
}

TEST_F(ProgressDialogs, TheWindowSystemsBarLeavesTheMarqueeAtTheFirstProgress) {
  auto dialog = make<IShellUtilsProgressDialog>();
  ASSERT_EQ(dialog->Start(nullptr, FALSE, 1), S_OK);
  HWND window = nullptr;
  ASSERT_EQ(dialog->GetWindow(&window), S_OK);
  HWND bar = driver::child(window, IDC_PROGRESS_BAR);
  EXPECT_TRUE(GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE);
  // Zero done is not yet progress, so the bar has to stay a marquee after this call.
  ASSERT_EQ(dialog->SetSizeProgress(0, 100), S_OK);
  EXPECT_TRUE(GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE);
  ASSERT_EQ(dialog->SetSizeProgress(25, 100), S_OK);
  EXPECT_FALSE(GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE);
  // The bar counts in ten-thousandths: 25 of 100 is 2500.
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 2500);
  ASSERT_EQ(dialog->Stop(), S_OK);
}

TEST_F(ProgressDialogs, TheProgressShownFollowsTheKind) {
  stand_in(&log);
  // Kind 3 shows the items, 2 of 5, and the other named kinds show the bytes, 3 of 9. Kind 2 turns
  // to the items when the byte total is 0. Kinds 0 and 7 show 0 of 0, whatever was reported.
  const struct {
    int kind;
    ULONGLONG bytes_total;
    ULONGLONG done, total;
  } cases[] = {
      {1, 9, 3, 9}, {2, 9, 3, 9}, {2, 0, 2, 5}, {3, 9, 2, 5}, {4, 9, 3, 9}, {5, 9, 3, 9}, {6, 9, 3, 9}, {0, 9, 0, 0}, {7, 9, 0, 0},
  };
  for (const auto& c : cases) {
    auto dialog = make<IShellUtilsProgressDialog>();
    ASSERT_EQ(dialog->Start(nullptr, FALSE, c.kind), S_OK);
    ASSERT_EQ(dialog->SetSizeProgress(c.bytes_total ? 3 : 0, c.bytes_total), S_OK);
    ASSERT_EQ(dialog->SetItemsProgress(2, 5), S_OK);
    // 99 is in no expected pair, so a value left unwritten is noticed.
    ULONGLONG done = 99, total = 99;
    ASSERT_EQ(dialog->GetProgress(&done, &total), S_OK);
    EXPECT_EQ(done, c.done) << c.kind << " " << c.bytes_total;
    EXPECT_EQ(total, c.total) << c.kind << " " << c.bytes_total;
    // The last call before this was the item report. For a kind that shows bytes it has to send
    // the byte numbers once more, and not the 2 of 5 it was given.
    EXPECT_EQ(log.take().back(), L"progress " + std::to_wstring(c.done) + L" " + std::to_wstring(c.total));
    // Both results are optional, and leaving out both is still a success.
    EXPECT_EQ(dialog->GetProgress(nullptr, nullptr), S_OK);
  }
}

TEST_F(ProgressDialogs, AnUploadWithoutAnItemNameChangesOnlyTheDetailAndIsNotRefreshed) {
  stand_in(&log);
  auto dialog = make<IShellUtilsProgressDialog>();
  ASSERT_EQ(dialog->Start(nullptr, FALSE, 5), S_OK);
  log.take();
  // With an empty name there is no item line to build, so only the source detail is sent.
  ASSERT_EQ(dialog->SetCurrentItem(L"", L"C:\\src"), S_OK);
  EXPECT_EQ(log.take(), (std::vector<std::wstring>{L"text 2 From C:\\src (compact)"}));
  ASSERT_EQ(dialog->SetItemsProgress(0, 1), S_OK);
  // The first report normally sends the item line again, as the test of the marquee shows, but
  // here there is none to send. The numbers are 0 of 0 because an upload shows bytes and only
  // items were reported.
  EXPECT_EQ(log.take(), (std::vector<std::wstring>{L"progress 0 0"}));
}

TEST_F(ProgressDialogs, TheItemLineGoesOutAgainWhenMoreThanTwoSecondsHavePassed) {
  stand_in(&log);
  auto dialog = make<IShellUtilsProgressDialog>();
  ASSERT_EQ(dialog->Start(nullptr, FALSE, 3), S_OK);
  ASSERT_EQ(dialog->SetCurrentItem(L"a.txt", L"C:\\src"), S_OK);
  // Zero done keeps the marquee in place throughout the test, so the calls of the switch do not
  // mix with those of the refresh.
  ASSERT_EQ(dialog->SetItemsProgress(0, 5), S_OK);  // the first report refreshes
  log.take();
  const std::vector<std::wstring> refreshed{L"text 1 Deleting 'a.txt' (compact)", L"text 2 From C:\\src (compact)",
                                            L"progress 0 5"};
  // The time counts from the last refresh and has to exceed 2. The first refresh was at 0, so 1
  // and 2 are too early and 3 refreshes. At 4 only 1 has passed since then, and at 6 it is 3, so
  // the lines go out again.
  const struct {
    LONGLONG later;
    bool refresh;
  } steps[] = {{1, false}, {2, false}, {3, true}, {4, false}, {6, true}};
  for (const auto& s : steps) {
    g_now = 1000 + s.later;
    ASSERT_EQ(dialog->SetItemsProgress(0, 5), S_OK);
    EXPECT_EQ(log.take(), s.refresh ? refreshed : std::vector<std::wstring>{L"progress 0 5"}) << s.later;
  }
}

TEST_F(ProgressDialogs, TwoThreadsReportingAtOnceSwitchTheBarOnce) {
  // The first pass uses the window system's dialog. The second registers the recorder, which then
  // stays in place until TearDown, so the order of the two passes matters.
  for (bool recorded : {false, true}) {
    if (recorded) stand_in(&log);
    auto dialog = make<IShellUtilsProgressDialog>();
    ASSERT_EQ(dialog->Start(nullptr, FALSE, 1), S_OK);
    ASSERT_EQ(dialog->SetCurrentItem(L"a.txt", L"C:\\src"), S_OK);
    // A plain pointer is enough for the threads, since both are joined before dialog goes out of
    // scope.
    IShellUtilsProgressDialog* shared = dialog;
    auto reporter = [shared](bool bytes) {
      for (ULONGLONG i = 1; i <= 200; ++i) {
        if (bytes) {
          shared->SetSizeProgress(i, 200);
        } else {
          shared->SetItemsProgress(i, 200);
        }
        // Each thread moves the clock 4 times by 3, more than the 2 a refresh waits for, so
        // refreshes fall in between the reports of both threads.
        if (i % 50 == 0) g_now += 3;
      }
    };
    std::thread first(reporter, true);
    std::thread second(reporter, false);
    first.join();
    second.join();
    ULONGLONG done = 0, total = 0;
    // Kind 1 shows the bytes, and only one thread reports those, in rising order. The final 200 of
    // 200 therefore does not depend on which thread finishes last.
    ASSERT_EQ(dialog->GetProgress(&done, &total), S_OK);
    EXPECT_EQ(done, 200u);
    EXPECT_EQ(total, 200u);
    ASSERT_EQ(dialog->Stop(), S_OK);
    if (recorded) {
      int switches = 0;
      // Counts the calls that begin the timed bar. Two would mean that both threads saw the
      // marquee still running and each switched it.
      for (const auto& call : log.take()) switches += call == L"begin 2 " + std::to_wstring(SPBEGINF_AUTOTIME);
      EXPECT_EQ(switches, 1);
    }
  }
}

TEST_F(ProgressDialogs, WithoutTheSystemDialogEveryMethodAnswersUnexpected) {
  // A factory without a log fails each creation with REGDB_E_CLASSNOTREG.
  stand_in(nullptr);
  // Making the object still succeeds without the system's class, so a caller meets the failure at
  // its first method call and not here.
  auto operation = make<IShellUtilsProgressDialog>();
  ASSERT_TRUE(operation);
  ULONGLONG number = 0;
  BOOL flag = FALSE;
  HWND window = nullptr;
  // The arguments are valid ones, so the single reason left for each answer is the missing system
  // dialog.
  const HRESULT answers[] = {
      operation->Start(nullptr, FALSE, 1),     operation->SetSizeProgress(1, 2),
      operation->SetItemsProgress(1, 2),       operation->GetProgress(&number, &number),
      operation->SetCurrentItem(L"a", L"b"),   operation->SetDestination(L"a", L"b"),
      operation->QueryCancel(&flag),           operation->IsPaused(&flag),
      operation->PauseTimer(),                 operation->ResumeTimer(),
      operation->GetWindow(&window),           operation->SetDescription(L"a"),
      operation->Stop(),
  };
  for (HRESULT hr : answers) EXPECT_EQ(hr, E_UNEXPECTED);
  // Initialize is the one method that gives the underlying error, where the others answer
  // E_UNEXPECTED.
  EXPECT_EQ(operation->Initialize(), REGDB_E_CLASSNOTREG);

  auto simple = make<IShellUtilsSimpleProgressDialog>();
  ASSERT_TRUE(simple);
  const HRESULT simple_answers[] = {
      simple->Start(nullptr, FALSE),      simple->SetProgress(1, 2), simple->SetTitle(L"a"),
      simple->SetLine(1, L"a", FALSE),    simple->HasUserCancelled(&flag), simple->GetWindow(&window),
      simple->Stop(),
  };
  for (HRESULT hr : simple_answers) EXPECT_EQ(hr, E_UNEXPECTED);
}

TEST_F(ProgressDialogs, TheFactoryAnswersOnlyItsTwoInterfaces) {
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(ShellUtils::CreateProgressDialog(win::iid_of<IShellUtilsProgressDialog>(), nullptr), E_POINTER);
  // The system's own interface is refused although the dialog works through it, and so is IUnknown
  // below. A caller has to name one of the library's two interfaces.
  EXPECT_EQ(ShellUtils::CreateProgressDialog(win::iid_of<IProgressDialog>(), &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(ShellUtils::CreateProgressDialog(IID_IUnknown, &object), E_NOINTERFACE);
  auto dialog = make<IShellUtilsProgressDialog>();
  // A dialog that was never started still counts as a live object and keeps the library loaded.
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  // Bad arguments are reported even before Start, so these checks do not depend on a running
  // dialog.
  EXPECT_EQ(dialog->SetDescription(nullptr), E_INVALIDARG);
  EXPECT_EQ(dialog->IsPaused(nullptr), E_POINTER);
  EXPECT_EQ(dialog->QueryCancel(nullptr), E_POINTER);
  EXPECT_EQ(dialog->GetWindow(nullptr), E_POINTER);
  dialog.Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(ProgressDialogs, TheSimpleDialogIsModalToItsOwnerUntilStopAndTakesCancel) {
  HWND owner = ui_test::top(L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  auto dialog = make<IShellUtilsSimpleProgressDialog>();
  // The title and the line are set before the window exists and have to appear in it once Start
  // has made it.
  ASSERT_EQ(dialog->SetTitle(L"Saving tasks"), S_OK);
  ASSERT_EQ(dialog->SetLine(1, L"Saving the task properties", FALSE), S_OK);
  ASSERT_EQ(dialog->Start(owner, TRUE), S_OK);
  // Modal here means that the owner is disabled for as long as the dialog runs.
  EXPECT_FALSE(IsWindowEnabled(owner));
  HWND window = nullptr;
  ASSERT_EQ(dialog->GetWindow(&window), S_OK);
  EXPECT_EQ(driver::text(window), L"Saving tasks");
  EXPECT_EQ(driver::text(driver::child(window, IDC_PROGRESS_LINE1)), L"Saving the task properties");
  // With 280 characters in one folder name the path is longer than MAX_PATH, so a fixed buffer of
  // that size could not hold it. Compacting has to shorten it and still keep the file name at the
  // end.
  const std::wstring path = L"C:\\Users\\me\\" + std::wstring(280, L'd') + L"\\file.txt";
  ASSERT_EQ(dialog->SetLine(2, path.c_str(), TRUE), S_OK);
  const std::wstring shown = driver::text(driver::child(window, IDC_PROGRESS_LINE2));
  EXPECT_LT(shown.size(), path.size());
  EXPECT_TRUE(shown.ends_with(L"\\file.txt")) << win::wide_to_utf8(shown);
  ASSERT_EQ(dialog->SetProgress(1, 4), S_OK);
  // 1 of 4 is 2500 on the bar's scale of ten thousand.
  EXPECT_EQ(SendMessageW(driver::child(window, IDC_PROGRESS_BAR), PBM_GETPOS, 0, 0), 2500);
  BOOL cancelled = TRUE;
  ASSERT_EQ(dialog->HasUserCancelled(&cancelled), S_OK);
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(dialog->HasUserCancelled(nullptr), E_POINTER);
  driver::click(driver::child(window, IDCANCEL));
  // The cancel is polled for and not read once, so the test does not depend on when the click is
  // handled.
  EXPECT_TRUE(driver::wait_until([&] { return dialog->HasUserCancelled(&cancelled) == S_OK && cancelled; }));
  ASSERT_EQ(dialog->Stop(), S_OK);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(GetActiveWindow(), owner) << "the owner comes back";
  dialog.Release();
  DestroyWindow(owner);
}

TEST_F(ProgressDialogs, TheSimpleDialogsLastReleaseStopsIt) {
  for (bool recorded : {false, true}) {
    if (recorded) stand_in(&log);
    HWND owner = ui_test::top(L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    auto dialog = make<IShellUtilsSimpleProgressDialog>();
    ASSERT_EQ(dialog->Start(owner, TRUE), S_OK);
    HWND window = nullptr;
    ASSERT_EQ(dialog->GetWindow(&window), S_OK);
    // Stop was not called, so this last reference going away has to close the window and enable
    // the owner again.
    dialog.Release();
    if (recorded) {
      // Automatic timing is requested in every case, and the modal flag is added only when Start
      // asks for it, as the modeless dialog below shows.
      EXPECT_EQ(log.take(), (std::vector<std::wstring>{
                                L"start " + std::to_wstring(PROGDLG_MODAL | PROGDLG_AUTOTIME), L"stop"}));
    } else {
      EXPECT_FALSE(IsWindow(window));
      EXPECT_TRUE(IsWindowEnabled(owner));
    }
    DestroyWindow(owner);
  }
  // The recorder registered in the second pass is still in place, so this dialog writes to the log
  // too.
  auto modeless = make<IShellUtilsSimpleProgressDialog>();
  ASSERT_EQ(modeless->Start(nullptr, FALSE), S_OK);
  ASSERT_EQ(modeless->Stop(), S_OK);
  // Taken while the object is still alive, so the one stop in the list comes from the call to Stop
  // and not from a release.
  EXPECT_EQ(log.take(), (std::vector<std::wstring>{L"start " + std::to_wstring(PROGDLG_AUTOTIME), L"stop"}));
}

}  // namespace
