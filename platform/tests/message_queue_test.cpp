// Thread message queues, WM_QUIT, the record of message boxes (also in a file), the command line and CharUpperW.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/text.h"
#include "platform/tests/wake_ups.h"
#include "platform/windows.h"

namespace {

// Exercises thread message queues, the record of message boxes, the command line and upper-casing
// through the Windows calls. Queue tests that need a second thread get its id through a promise,
// and use further promises or posted messages to fix the order of events; the others post to their
// own thread and drain its queue again. The posed command line, the box record and the environment
// variable belong to the whole process, so the tests that change them put them back.
TEST(MessageQueue, AThreadGetsAQueueWhenItFirstAsksAndLosesItWhenItEnds) {
  std::promise<DWORD> id;
  std::promise<void> asked, may_end;
  std::thread worker([&] {
    id.set_value(GetCurrentThreadId());
    MSG msg;
    // Asking for a message is what gives the thread its queue; the answer is false because nothing
    // has been posted yet.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    asked.set_value();
    // Keeps the worker alive until the test has posted to it, since the queue goes away with the
    // thread.
    may_end.get_future().wait();
  });
  const DWORD thread = id.get_future().get();
  EXPECT_NE(thread, GetCurrentThreadId());
  asked.get_future().wait();
  EXPECT_TRUE(win::has_message_queue(thread));
  EXPECT_TRUE(PostThreadMessageW(thread, WM_USER, 1, 2));
  may_end.set_value();
  worker.join();
  EXPECT_FALSE(win::has_message_queue(thread));
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageW(thread, WM_USER, 1, 2));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST(MessageQueue, PostingToAThreadWithoutAQueueOrOfAnotherProcessFails) {
  std::promise<DWORD> id;
  std::promise<void> may_end;
  std::thread worker([&] {
    id.set_value(GetCurrentThreadId());
    may_end.get_future().wait();
  });
  const DWORD thread = id.get_future().get();
  // The worker is running but has never asked for a message, so it has no queue; 0 names no
  // thread.
  const DWORD targets[] = {thread, 0, 1 /* init's thread, another process */};
  for (DWORD target : targets) {
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageW(target, WM_USER, 0, 0)) << target;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID) << target;
  }
  may_end.set_value();
  worker.join();
}

TEST(MessageQueue, TheLoopGetsMessagesInOrderUntilQuit) {
  std::promise<DWORD> id;
  std::vector<MSG> got;
  // GetMessageW returns -1, 0 or a positive value, so -5 still standing at the end would show that
  // the loop never finished.
  int result_at_quit = -5;
  WPARAM exit_code = 0;
  std::thread loop([&] {
    MSG msg;
    // The queue must exist before the id is handed out, or the test's first post could come too
    // early and be refused.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    id.set_value(GetCurrentThreadId());
    BOOL r;
    // Zero means WM_QUIT and -1 an error. Testing for more than 0 ends the loop on both, and
    // result_at_quit tells them apart.
    while ((r = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
      TranslateMessage(&msg);
      // A message posted to a thread has no window, so there is no window procedure to call and
      // the result is 0.
      EXPECT_EQ(DispatchMessageW(&msg), 0);
      got.push_back(msg);
    }
    result_at_quit = r;
    // The loop ends with WM_QUIT still in msg, so wParam is the code given with the post, 7.
    exit_code = msg.wParam;
  });
  const DWORD thread = id.get_future().get();
  // Nothing may return before the join: the loop thread would outlive the test.
  for (UINT i = 0; i < 3; ++i) EXPECT_TRUE(PostThreadMessageW(thread, WM_USER + i, i, -static_cast<LPARAM>(i)));
  EXPECT_TRUE(PostThreadMessageW(thread, WM_QUIT, 7, 0));
  // After the quit: never read. The loop may already have ended, and its thread with it, so the
  // post itself may be refused.
  PostThreadMessageW(thread, WM_USER + 9, 0, 0);
  loop.join();
  ASSERT_EQ(got.size(), 3u);
  for (UINT i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].message, WM_USER + i);
    EXPECT_EQ(got[i].wParam, i);
    EXPECT_EQ(got[i].lParam, -static_cast<LPARAM>(i));
    EXPECT_EQ(got[i].hwnd, nullptr);
  }
  EXPECT_EQ(result_at_quit, 0);
  EXPECT_EQ(exit_code, 7u);
}

// A loop waiting for messages with a timer far off sleeps until the timer is due, in GetMessageW
// as in MsgWaitForMultipleObjects, instead of looking at the clock many times a second; a timer
// that comes due still ends the wait.
TEST(MessageQueue, AWaitWithATimerFarOffSleepsUntilItIsDue) {
  for (const bool msg_wait : {false, true}) {
    SCOPED_TRACE(msg_wait ? "MsgWaitForMultipleObjects" : "GetMessageW");
    // Two ids for one thread: the Windows id is for posting to it, the kernel's task id for
    // reading its count of wake-ups.
    std::promise<std::pair<DWORD, pid_t>> ids;
    std::atomic<int> ticks{0};
    std::thread loop([&] {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
      // Ten minutes is well past the end of the test, so this timer only gives the wait a distant
      // deadline. Without a window SetTimer chooses the id itself, which is why the returned value
      // is kept.
      const UINT_PTR far = SetTimer(nullptr, 0, 600000, nullptr);
      ids.set_value({GetCurrentThreadId(), static_cast<pid_t>(::syscall(SYS_gettid))});
      for (;;) {
        if (msg_wait) {
          MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
          // A wake-up does not promise a message, so an empty queue sends the loop back to
          // waiting.
          if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) continue;
          // PeekMessageW returns true for WM_QUIT as for other messages, unlike GetMessageW, so
          // the quit has to be recognised by its number.
          if (msg.message == WM_QUIT) break;
        } else if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
          break;
        }
        if (msg.message == WM_TIMER && msg.wParam != far) {
          ++ticks;
          // A timer repeats until it is killed. Left running, the 50 ms timer could tick again
          // before the test compares the count with 1.
          KillTimer(nullptr, msg.wParam);
        }
        // A soon timer asked for by the test.
        if (msg.message == WM_USER) SetTimer(nullptr, 0, 50, nullptr);
      }
      KillTimer(nullptr, far);
    });
    const auto [thread, task] = ids.get_future().get();
    const long long before = qm_test::thread_wakeups(task);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long long woke = qm_test::thread_wakeups(task) - before;
    // Polling every few milliseconds wakes hundreds of times; waiting, only the scheduler's own
    // rare preemptions would count.
    EXPECT_LT(woke, 20) << "wake-ups in one second";
    EXPECT_TRUE(PostThreadMessageW(thread, WM_USER, 0, 0));
    // Only an upper limit for a slow machine: the polling below stops at the first tick, due about
    // 50 ms after the post.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ticks == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ticks, 1) << "the soon timer came";
    EXPECT_TRUE(PostThreadMessageW(thread, WM_QUIT, 0, 0));
    // The thread refers to ticks and ids, which are local to this pass, so it must have ended
    // before the next pass begins.
    loop.join();
  }
}

TEST(MessageQueue, PostQuitMessageEndsTheOwnLoopAndPeekLeavesOrTakes) {
  MSG msg;
  PostQuitMessage(3);
  // PM_NOREMOVE leaves the quit in the queue, so the next peek finds it again and takes it, and
  // the third finds nothing.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  PostQuitMessage(4);
  // The result is 0 although msg has been filled in, so the exit code can still be read from it.
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 4u);
}

TEST(MessageQueue, AFloodStopsAtTheQueuesLimit) {
  MSG msg;
  // Makes sure this thread has a queue, so that the posting loop ends at the quota and not for
  // want of a queue.
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  const DWORD self = GetCurrentThreadId();
  int posted = 0;
  while (PostThreadMessageW(self, WM_USER, 0, 0)) ++posted;
  // 10000 posts are accepted and the next one is refused.
  EXPECT_EQ(posted, 10000);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) --posted;
  // Counting down once for each message taken must end at 0: no accepted post was lost, and the
  // refused one left nothing behind.
  EXPECT_EQ(posted, 0);
}

TEST(MessageQueue, RangeFiltersTakeOnlyTheirMessagesAndAnUnknownWindowIsRefused) {
  const struct {
    // Both ends belong to the range, and 0 with 0 means no filter. WM_USER + 1 to WM_USER + 5
    // therefore takes the message at its upper end.
    UINT min, max;
    std::vector<UINT> taken;  // in order, out of WM_USER, WM_USER + 5, WM_APP, WM_TIMER
  } cases[] = {
      {0, 0, {WM_USER, WM_USER + 5, WM_APP, WM_TIMER}},
      {WM_USER, WM_USER, {WM_USER}},
      {WM_USER + 1, WM_USER + 5, {WM_USER + 5}},
      {WM_USER, WM_APP, {WM_USER, WM_USER + 5, WM_APP}},
      {WM_APP + 1, 0xFFFF, {}},
      {WM_TIMER, WM_TIMER, {WM_TIMER}},
  };
  const DWORD self = GetCurrentThreadId();
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  for (const auto& c : cases) {
    // WM_TIMER is posted by hand here, so no timer is involved. Its number lies below WM_USER,
    // which is why the range from WM_USER to WM_APP leaves it queued.
    for (UINT m : {WM_USER, WM_USER + 5, WM_APP, WM_TIMER}) ASSERT_TRUE(PostThreadMessageW(self, m, 0, 0));
    std::vector<UINT> got;
    while (PeekMessageW(&msg, nullptr, c.min, c.max, PM_REMOVE)) got.push_back(msg.message);
    EXPECT_EQ(got, c.taken) << c.min << ".." << c.max;
    // What the filter left stays queued, in order.
    std::size_t left = 0;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ++left;
    // Four were posted, so a range that takes three must leave one.
    EXPECT_EQ(left, 4 - c.taken.size());
  }
  // Together with the loop below this puts two WM_USER messages ahead of WM_USER + 1, so the
  // filtered GetMessageW has to reach past them.
  ASSERT_TRUE(PostThreadMessageW(self, WM_USER, 0, 0));
  for (UINT m : {WM_USER, WM_USER + 1}) {
    ASSERT_TRUE(PostThreadMessageW(self, m, 0, 0));
  }
  EXPECT_TRUE(GetMessageW(&msg, nullptr, WM_USER + 1, WM_USER + 1));
  EXPECT_EQ(msg.message, WM_USER + 1u);
  // Takes out the two WM_USER messages that were passed over, so they do not stay in this thread's
  // queue for a later test.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }

  HWND window = reinterpret_cast<HWND>(0x1234);
  SetLastError(0);
  // The failure value -1 is not zero, so a loop that tests the result only for truth would take it
  // for a message.
  EXPECT_EQ(GetMessageW(&msg, window, 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(PeekMessageW(&msg, window, 0, 0, PM_REMOVE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(MessageBox, IsRecordedWithItsTextTakenAsWrittenAndAnsweredFromTheScript) {
  win::reset_message_boxes();
  // The script holds one answer, which the first box uses up; the second has only an OK button and
  // is expected to answer IDOK without one.
  win::script_message_boxes({IDCANCEL});
  EXPECT_EQ(MessageBoxW(nullptr, L"Could not open service: 100%s", L"Quillmere_SyncService", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBoxW(nullptr, L"second", L"caption", MB_OK), IDOK);
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, L"Could not open service: 100%s");
  EXPECT_EQ(boxes[0].caption, L"Quillmere_SyncService");
  EXPECT_EQ(boxes[0].style, MB_OKCANCEL);
  EXPECT_EQ(boxes[1].text, L"second");
  win::reset_message_boxes();
}

TEST(CommandLine, HoldsTheProgramAndCanBePosedForTests) {
  // Copied before another line is posed, so that the last check can tell whether passing null
  // brings the real one back.
  const std::wstring own = GetCommandLineW();
  EXPECT_NE(own.find(L"message_queue_test"), std::wstring::npos) << win::wide_to_utf8(own);
  const std::wstring posed = L"\"C:\\Program Files\\svc.exe\" /RegServer";
  win::set_command_line(&posed);
  LPWSTR first = GetCommandLineW();
  EXPECT_EQ(std::wstring(first), posed);
  EXPECT_EQ(GetCommandLineW(), first);  // one text for the process, as on Windows
  win::set_command_line(nullptr);
  EXPECT_EQ(std::wstring(GetCommandLineW()), own);
}

TEST(CommandLine, TheNarrowLineIsTheUtf8OfTheWideOneAndTheArgumentsFollowThePath) {
  const std::wstring posed = L"\"C:\\Program Files\\Tr\u00e4y.exe\"  \t/Login \"\u00fcser x\" pw";
  win::set_command_line(&posed);
  LPSTR narrow = GetCommandLineA();
  EXPECT_EQ(std::string(narrow), win::wide_to_utf8(posed));
  EXPECT_EQ(GetCommandLineA(), narrow) << "the same text while the line stays";
  const std::wstring other = L"tray.exe /Close";
  win::set_command_line(&other);
  EXPECT_EQ(std::string(GetCommandLineA()), "tray.exe /Close");
  EXPECT_EQ(std::string(narrow), win::wide_to_utf8(posed)) << "a text handed out stays valid";
  win::set_command_line(nullptr);
  EXPECT_EQ(std::string(GetCommandLineA()), win::wide_to_utf8(GetCommandLineW()));

  // The program part ends at the first blank outside quotes. A quote that is never closed
  // therefore swallows the rest and leaves no arguments, while the c.exe directly after a closing
  // quote still belongs to the program.
  const struct {
    std::wstring line, arguments;
  } cases[] = {
      {L"\"C:\\Program Files\\tray.exe\"  \t/Login a b", L"/Login a b"},
      {L"C:\\tray.exe /RegServer", L"/RegServer"},
      {L"C:\\tray.exe", L""},
      {L"C:\\tray.exe   ", L""},
      {L"\"C:\\open quote /x", L""},
      {L"\"C:\\a b\"c.exe /x", L"/x"},
  };
  for (const auto& c : cases) {
    // The function takes writable text and returns a pointer into it, so each row works on its own
    // copy. With no arguments the pointer may stand at the end of the text, which the range check
    // below allows.
    std::wstring text = c.line;
    LPWSTR arguments = win::command_line_arguments(text.data());
    EXPECT_EQ(std::wstring(arguments), c.arguments) << win::wide_to_utf8(c.line);
    EXPECT_TRUE(arguments >= text.data() && arguments <= text.data() + text.size()) << "a pointer into the text";
  }
}

TEST(CommandLine, SplitsByWindowsQuotingRulesIntoOneFreeableBlock) {
  // Without the C++ escapes, the third line reads a\\"b c" d: two backslashes before a quote
  // become one and the quote opens a group, giving a\b c. With three, one backslash and a literal
  // quote remain and no group opens, so the blank splits off c. In "C:\temp\" x the last quote is
  // literal as well, so the group never closes and x joins the argument.
  const struct {
    std::wstring line;
    std::vector<std::wstring> args;
  } cases[] = {
      {L"\"C:\\Program Files\\r.exe\" --crash --ini \"C:\\T\u00e9mp dir\\r_exe_1.ini\"",
       {L"C:\\Program Files\\r.exe", L"--crash", L"--ini", L"C:\\T\u00e9mp dir\\r_exe_1.ini"}},
      // The program name takes no escapes: its backslash before the quote stays.
      {L"\"C:\\dir\\\" a", {L"C:\\dir\\", L"a"}},
      {L"r.exe a\\\\\"b c\" d", {L"r.exe", L"a\\b c", L"d"}},   // 2n backslashes: n, the quote groups
      {L"r.exe a\\\\\\\"b c", {L"r.exe", L"a\\\"b", L"c"}},    // 2n+1: n and a literal quote
      {L"r.exe C:\\a\\b\\ x", {L"r.exe", L"C:\\a\\b\\", L"x"}},    // backslashes before no quote stay
      {L"r.exe \"C:\\temp\\\" x", {L"r.exe", L"C:\\temp\" x"}},      // the classic trailing-backslash trap
      {L"r.exe \"a\"\"b\" \"\"", {L"r.exe", L"a\"b", L""}},              // a doubled quote inside quotes
      {L"r.exe a\"b c\"d \t  e  ", {L"r.exe", L"ab cd", L"e"}},
      {L"  r.exe a", {L"", L"r.exe", L"a"}},                           // leading blanks: an empty name
  };
  for (const auto& c : cases) {
    int count = -1;
    LPWSTR* argv = CommandLineToArgvW(c.line.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    std::vector<std::wstring> got(argv, argv + count);
    EXPECT_EQ(got, c.args) << win::wide_to_utf8(c.line);
    // A null pointer follows the last argument and is not part of the count.
    EXPECT_EQ(argv[count], nullptr);
    // LocalFree returns null on success. This one call releases the pointers and the texts
    // together, so no argument may be used after it.
    EXPECT_EQ(LocalFree(argv), nullptr);
  }
  // An empty line is the program itself.
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(L"", &count);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(count, 1);
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  EXPECT_EQ(std::wstring(argv[0]), module);
  LocalFree(argv);
  SetLastError(0);
  EXPECT_EQ(CommandLineToArgvW(L"a b", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
}

TEST(MessageBoxRecord, EveryBoxIsAppendedToTheFileTheEnvironmentNames) {
  // A writable array, since mkdtemp replaces the X characters in place with the name it chose.
  char folder[] = "/tmp/qm-box-record-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/boxes.txt";
  ::setenv("QUILLMERE_DIALOG_RECORD", file.c_str(), 1);
  win::reset_message_boxes();
  win::script_message_boxes({IDNO});
  // The shell variant formats its text, so the extra argument takes the place of %s, which
  // MessageBoxW would leave as written.
  EXPECT_EQ(ShellMessageBoxW(nullptr, nullptr, L"line 1\nC:\\x\t%s", L"Caption", MB_YESNO | MB_ICONERROR, L"\u00e9"), IDNO);
  ShowShellMessageBox(nullptr, L"second", L"Two", MB_ICONERROR);
  // The box shown while the process is marked as a service must not reach the file, and neither
  // must the fourth, shown after the variable is gone.
  win::mark_service_process(true);
  ShowShellMessageBox(nullptr, L"in a service", L"Three", MB_ICONERROR);
  win::mark_service_process(false);
  ::unsetenv("QUILLMERE_DIALOG_RECORD");
  ShowShellMessageBox(nullptr, L"not written", L"Four", MB_OK);
  win::reset_message_boxes();

  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A line holds the style in eight hex digits, the answer, the caption and the text, parted by
  // tabs. MB_YESNO (4) with MB_ICONERROR (0x10) gives 00000014, and IDNO is 7. Line breaks, tabs
  // and backslashes in the text are escaped so that a box stays on one line, and the accented
  // letter is written as UTF-8.
  EXPECT_EQ(content, "00000014\t7\tCaption\tline 1\\nC:\\\\x\\t\xc3\xa9\n"
                     "00000010\t1\tTwo\tsecond\n");
  std::filesystem::remove_all(folder);
}

TEST(CharUpper, ConvertsOneCharacterOrATextInPlace) {
  // U+0131, the dotless i, becomes a plain I, so one letter leaves the non-ASCII range while the
  // text keeps its length.
  wchar_t text[] = L"regserver \x00e9\x0131x";
  EXPECT_EQ(CharUpperW(text), text);
  EXPECT_EQ(std::wstring(text), L"REGSERVER \x00c9IX");
  // A pointer value that is only a character code stands for that character, not for an address,
  // and the result comes back in the same form: q in, Q out.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(L'q')))),
            static_cast<std::uintptr_t>(L'Q'));
}

}  // namespace
