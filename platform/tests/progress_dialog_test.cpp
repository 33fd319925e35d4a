// The shell's progress dialog: a real dialog on its own thread, drivable while the caller is busy,
// with its lines, bar, marquee, cancel message and modal owner.
#include <gtest/gtest.h>

#include "platform/tests/ui_test_support.h"
#include "testing/ui/driver.h"

namespace {

using namespace std::chrono_literals;
namespace driver = qm_testing::ui;

// Drives the shell's progress dialog through its COM interfaces and reads the result back from the
// real window: line texts, styles, bar positions. The tests that show a dialog follow one path:
// make the object, set its texts, start it, ask IOleWindow for the window, act on it, then stop
// and release. The window lives only from start to stop, while the object and its interface
// pointers go on until their last release. The helper below makes the object without class
// registration and hands its caller one reference to release.
template <class I>
I* create() {
  I* out = nullptr;
  // An ASSERT can't be used in a function that returns a value, so a failure is only recorded
  // here; the caller's ASSERT_TRUE on the pointer then ends the test.
  EXPECT_EQ(win::com::detail::create_progress_dialog(nullptr, win::iid_of<I>(), reinterpret_cast<void**>(&out)), S_OK);
  return out;
}

TEST(ProgressDialog, CancelWhileTheCallerIsBusySetsTheFlagAndTheDialogStaysDrivable) {
  driver::strict_policy policy;
  HWND owner = ui_test::top(L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  IProgressDialog* dialog = create<IProgressDialog>();
  ASSERT_TRUE(dialog);
  ASSERT_EQ(dialog->SetTitle(L"Copying"), S_OK);
  ASSERT_EQ(dialog->SetCancelMsg(L"Cancelling...", nullptr), S_OK);
  ASSERT_EQ(dialog->StartProgressDialog(owner, nullptr, PROGDLG_MODAL | PROGDLG_AUTOTIME, nullptr), S_OK);
  EXPECT_FALSE(IsWindowEnabled(owner)) << "a modal dialog disables its owner";
  IOleWindow* ole = nullptr;
  ASSERT_EQ(dialog->QueryInterface(win::iid_of<IOleWindow>(), reinterpret_cast<void**>(&ole)), S_OK);
  HWND window = nullptr;
  ASSERT_EQ(ole->GetWindow(&window), S_OK);
  // A window's messages are handled by the thread that made it, so a separate thread is what lets
  // the dialog react while this one is busy.
  EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId()) << "the dialog has a thread of its own";
  EXPECT_EQ(driver::text(window), L"Copying");
  ASSERT_EQ(dialog->SetLine(1, L"report.docx", FALSE, nullptr), S_OK);
  ASSERT_EQ(dialog->SetLine(2, L"C:\\Users\\me\\Documents", TRUE, nullptr), S_OK);
  // Lines are numbered from 1 to 3, so 4 is refused as an argument and not ignored.
  EXPECT_EQ(dialog->SetLine(4, L"x", FALSE, nullptr), E_INVALIDARG);
  // A path longer than its line is cut in the middle and keeps its last element.
  const std::wstring deep = L"C:\\Users\\me\\" + std::wstring(200, L'd') + L"\\file.txt";
  // The path has 12 + 200 + 9 = 221 characters, nearly all in one folder name, so the cut has to
  // fall inside that name.
  ASSERT_EQ(dialog->SetLine(2, deep.c_str(), TRUE, nullptr), S_OK);
  const std::wstring shown = driver::text(driver::child(window, IDC_PROGRESS_LINE2));
  RECT line{};
  GetClientRect(driver::child(window, IDC_PROGRESS_LINE2), &line);
  // A search backwards from position 0 can match only at the start, so this is a starts-with test.
  EXPECT_EQ(shown.rfind(L"C:\\Users", 0), 0u) << win::wide_to_utf8(shown);
  EXPECT_TRUE(shown.ends_with(L"...\\file.txt")) << win::wide_to_utf8(shown);
  // Reckons 6 pixels for each character: a text of 50 characters would need a line at least 300
  // pixels wide.
  EXPECT_LE(static_cast<LONG>(shown.size()) * 6, line.right) << win::wide_to_utf8(shown);
  ASSERT_EQ(dialog->SetProgress64(3, 4), S_OK);
  EXPECT_EQ(driver::text(driver::child(window, IDC_PROGRESS_LINE1)), L"report.docx");
  // The bar counts to 10000 whatever total is given: 3 of 4 is 3 * 10000 / 4 = 7500.
  EXPECT_EQ(SendMessageW(driver::child(window, IDC_PROGRESS_BAR), PBM_GETPOS, 0, 0), 7500);
  EXPECT_FALSE(dialog->HasUserCancelled());
  // This thread pumps nothing from here on: the dialog's own thread takes the click.
  driver::click(driver::child(window, IDCANCEL));
  // The click is handled on the other thread, so the flag may be set a little later; the wait
  // polls for up to 5 seconds.
  ASSERT_TRUE(driver::wait_until([&] { return dialog->HasUserCancelled() != FALSE; }, 5s));
  EXPECT_EQ(driver::text(driver::child(window, IDC_PROGRESS_LINE1)), L"Cancelling...");
  EXPECT_EQ(driver::text(driver::child(window, IDC_PROGRESS_LINE2)), L"");
  ASSERT_EQ(dialog->SetLine(3, L"still drivable", FALSE, nullptr), S_OK);
  EXPECT_EQ(driver::text(driver::child(window, IDC_PROGRESS_LINE3)), L"still drivable");
  EXPECT_EQ(dialog->StopProgressDialog(), S_OK);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_TRUE(IsWindowEnabled(owner));
  // The object outlives its window: after the stop it still answers calls but has no window to
  // give.
  EXPECT_EQ(ole->GetWindow(&window), E_FAIL);
  ole->Release();
  dialog->Release();
  DestroyWindow(owner);
}

TEST(ProgressDialog, AnActionRunsAMarqueeUntilItEndsAndTakesItsTexts) {
  win::manual_tick_clock clock(0);
  IActionProgressDialog* action_dialog = create<IActionProgressDialog>();
  ASSERT_TRUE(action_dialog);
  IActionProgress* action = nullptr;
  ASSERT_EQ(action_dialog->QueryInterface(win::iid_of<IActionProgress>(), reinterpret_cast<void**>(&action)), S_OK);
  ASSERT_EQ(action_dialog->Initialize(SPINITF_NORMAL, L"Deleting", L"Stopping"), S_OK);
  ASSERT_EQ(action->Begin(0, SPBEGINF_MARQUEEPROGRESS), S_OK);
  IOleWindow* ole = nullptr;
  ASSERT_EQ(action->QueryInterface(win::iid_of<IOleWindow>(), reinterpret_cast<void**>(&ole)), S_OK);
  HWND window = nullptr;
  ASSERT_EQ(ole->GetWindow(&window), S_OK);
  HWND bar = driver::child(window, IDC_PROGRESS_BAR);
  clock.advance(100);
  // The step is taken in the dialog's own time, so even with the clock moved by hand the test has
  // to poll.
  ASSERT_TRUE(driver::wait_until([&] { return win::ui::progress_marquee_steps(bar) >= 1; }, 5s));
  ASSERT_EQ(action->End(), S_OK);
  // The bar must lose the marquee style here, because the next action uses the same window and
  // shows a real position.
  EXPECT_FALSE(GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE);
  ASSERT_EQ(action->Begin(0, SPBEGINF_AUTOTIME), S_OK);
  ASSERT_EQ(action->UpdateText(SPTEXT_ACTIONDESCRIPTION, L"Deleting 3 items", FALSE), S_OK);
  ASSERT_EQ(action->UpdateText(SPTEXT_ACTIONDETAIL, L"From Documents", TRUE), S_OK);
  ASSERT_EQ(action->UpdateProgress(1, 2), S_OK);
  EXPECT_EQ(driver::text(driver::child(window, IDC_PROGRESS_LINE1)), L"Deleting 3 items");
  EXPECT_EQ(driver::text(driver::child(window, IDC_PROGRESS_LINE2)), L"From Documents");
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 5000);
  // Starts as TRUE so that the FALSE checked below must have been written by the call.
  BOOL cancelled = TRUE;
  ASSERT_EQ(action->QueryCancel(&cancelled), S_OK);
  EXPECT_FALSE(cancelled);
  driver::press(window, VK_ESCAPE);
  ASSERT_TRUE(driver::wait_until([&] { return action->QueryCancel(&cancelled) == S_OK && cancelled; }, 5s));
  EXPECT_EQ(driver::text(driver::child(window, IDC_PROGRESS_LINE1)), L"Stopping");
  // Clears the cancelled state so that the same dialog can serve another action.
  ASSERT_EQ(action->ResetCancel(), S_OK);
  ASSERT_EQ(action->QueryCancel(&cancelled), S_OK);
  EXPECT_FALSE(cancelled);
  IProgressDialog* progress = nullptr;
  ASSERT_EQ(action->QueryInterface(win::iid_of<IProgressDialog>(), reinterpret_cast<void**>(&progress)), S_OK);
  for (DWORD timer : {PDTIMER_RESET, PDTIMER_PAUSE, PDTIMER_RESUME}) EXPECT_EQ(progress->Timer(timer, nullptr), S_OK);
  EXPECT_EQ(progress->Timer(9, nullptr), E_INVALIDARG);
  // EndDialog on the modeless dialog hides it.
  EndDialog(window, IDCANCEL);
  EXPECT_FALSE(IsWindowVisible(window));
  ASSERT_EQ(action_dialog->Stop(), S_OK);
  // Hiding left the window in existence; only Stop destroys it.
  EXPECT_FALSE(IsWindow(window));
  progress->Release();
  ole->Release();
  action->Release();
  action_dialog->Release();
}

TEST(ProgressDialog, IsCreatedByItsClassId) {
  // COM must be running on this thread before the class can be created, and it is closed only
  // after the dialog's release.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  IProgressDialog* dialog = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ProgressDialog, nullptr, CLSCTX_INPROC_SERVER, win::iid_of<IProgressDialog>(),
                             reinterpret_cast<void**>(&dialog)),
            S_OK);
  IUnknown* unknown = nullptr;
  // A refused interface hands out no reference, so there is nothing to release for it.
  EXPECT_EQ(dialog->QueryInterface(win::iid_of<IShellItem>(), reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
  dialog->Release();
  CoUninitialize();
}

}  // namespace

namespace {

// Lines set before the dialog starts are kept and shown when it does, compacted as asked.
TEST(ProgressDialog, LinesSetBeforeTheStartShowWhenItStarts) {
  IProgressDialog* dialog = create<IProgressDialog>();
  ASSERT_TRUE(dialog);
  const std::wstring deep = L"C:\\Users\\me\\" + std::wstring(200, L'd') + L"\\file.txt";
  ASSERT_EQ(dialog->SetLine(1, L"Opening the folder", FALSE, nullptr), S_OK);
  // The request to shorten has to be remembered with the text, as the cut is looked for only after
  // the start.
  ASSERT_EQ(dialog->SetLine(2, deep.c_str(), TRUE, nullptr), S_OK);
  ASSERT_EQ(dialog->StartProgressDialog(nullptr, nullptr, PROGDLG_NORMAL, nullptr), S_OK);
  IOleWindow* ole = nullptr;
  ASSERT_EQ(dialog->QueryInterface(win::iid_of<IOleWindow>(), reinterpret_cast<void**>(&ole)), S_OK);
  HWND window = nullptr;
  ASSERT_EQ(ole->GetWindow(&window), S_OK);
  EXPECT_EQ(driver::text(driver::child(window, IDC_PROGRESS_LINE1)), L"Opening the folder");
  const std::wstring shown = driver::text(driver::child(window, IDC_PROGRESS_LINE2));
  EXPECT_LT(shown.size(), deep.size());
  EXPECT_TRUE(shown.ends_with(L"...\\file.txt")) << win::wide_to_utf8(shown);
  // A line that was never set shows as empty.
  EXPECT_EQ(driver::text(driver::child(window, IDC_PROGRESS_LINE3)), L"");
  EXPECT_EQ(dialog->StopProgressDialog(), S_OK);
  ole->Release();
  dialog->Release();
}

}  // namespace
