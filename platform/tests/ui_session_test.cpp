// Windows across processes: the session directory, the walk over every process's top-level
// windows, queries, marshalled sends and posts, bounded waits, atoms, the foreground, capacities,
// a holder dying inside the directory and hostile peers on the port. The other process is ui_peer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/atl/atlwin.h"
#include "platform/ui/notification_area/notification_area.h"
#include "platform/windows.h"
#include "testing/process/child_process.h"
#include "testing/ui/driver.h"
#include "ui_test_support.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Reads base 16, with or without the 0x prefix. Text that holds no number makes std::stoul throw,
// which fails the test.
HWND parse_handle(const std::string& text) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoul(text, nullptr, 16)));
}

// The result is compared as text with handles the peer prints, as in its foreground and walk
// answers, so both sides must keep the same form: 0x and lowercase digits without padding.
std::string hex(HWND hwnd) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(hwnd)));
  return text;
}

// A ui_peer process with its dialog.
struct peer {
  std::unique_ptr<qm_testing::child_process> process;
  HWND dialog = nullptr;
  HWND marker = nullptr;
  DWORD pid = 0;
  DWORD thread = 0;

  // Starts the peer and waits for its line "ready", followed by dialog, marker, process id and
  // thread id. The key ends up in the dialog's caption, and the answer is what the peer returns
  // for WM_USER + 100. If the line does not come, the dialog stays null, which tests check before
  // going on.
  explicit peer(const std::string& key, long answer = 1) {
    process = std::make_unique<qm_testing::child_process>(std::vector<std::string>{QM_UI_PEER, key, std::to_string(answer)});
    // Bounds for a loaded machine under a sanitizer; an answer ends the wait at once.
    const auto line = process->read_line_within(30s);
    if (!line) {
      // A constructor cannot use the ASSERT macros, which return from a void function, so the
      // failure is recorded and the constructor left by hand.
      ADD_FAILURE() << "ui_peer did not open its dialog";
      return;
    }
    std::istringstream words(*line);
    std::string ready, d, m;
    words >> ready >> d >> m >> pid >> thread;
    EXPECT_EQ(ready, "ready") << *line;
    dialog = parse_handle(d);
    marker = parse_handle(m);
  }
  // Commands and answers go in step, one line each. A line the peer writes on its own, such as
  // "ended 2" after WM_CLOSE, has to be read separately, or it would be taken for the next answer.
  // The fallback text makes a missing answer show up in the failed comparison.
  std::string ask(const std::string& command) {
    process->write_line(command);
    return process->read_line_within(30s).value_or("(no answer)");
  }
  // The slot in the dialog's handle.
  int slot() const { return static_cast<int>(reinterpret_cast<std::uintptr_t>(dialog) >> 22); }
  // The peak of its address space, in KiB.
  long peak_kib() const {
    // VmPeak is a high-water mark, so an allocation that was freed again still shows. The seven
    // characters of "VmPeak:" are skipped, and std::stol passes the blanks and stops before the
    // unit. Without such a line the result is -1.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmPeak:", 0) == 0) return std::stol(line.substr(7));
    return -1;
  }
};

std::vector<HWND> walk() {
  std::vector<HWND> all;
  // Follows the chain from the topmost window down. The bound of 10000 lies above the 4096 windows
  // a session holds and only keeps a chain that closes on itself from running for ever.
  for (HWND h = GetWindow(GetDesktopWindow(), GW_CHILD); h && all.size() < 10000; h = GetWindow(h, GW_HWNDNEXT))
    all.push_back(h);
  return all;
}

std::vector<HWND> enumerated() {
  std::vector<HWND> all;
  EnumWindows(
      [](HWND hwnd, LPARAM param) {
        // The callback captures nothing, as a plain function pointer is needed, so the vector
        // travels in the LPARAM. Returning TRUE keeps the enumeration going.
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

// Gives each test a session of its own by pointing the environment variable at a fresh folder.
// Peers started afterwards inherit the variable and so join the same session.
class UiSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this buffer, so it has to be a writable array and not a
    // literal.
    char pattern[] = "/tmp/qm-ui-session-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    objects_ = folder_ + "/objects";
    ::setenv("QUILLMERE_KERNEL_OBJECTS", objects_.c_str(), 1);
    previous_cap_ = win::ui::set_send_timeout(5000);
  }
  void TearDown() override {
    // The order matters: windows first, then the session, then the folder that holds its objects.
    // Windows that a test already destroyed are passed over.
    for (HWND h : windows_)
      if (IsWindow(h)) DestroyWindow(h);
    win::ui::set_send_timeout(previous_cap_);
    EXPECT_TRUE(win::ui::leave_session());
    // With an error code remove_all does not throw, so a leftover file cannot turn a passed test
    // into a failed one.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // The handle is recorded even when creation fails and it is null; the IsWindow check in TearDown
  // skips it.
  HWND own(const wchar_t* text) {
    HWND h = ui_test::top(text, WS_POPUP | WS_VISIBLE);
    windows_.push_back(h);
    return h;
  }

  std::string folder_;
  std::string objects_;
  std::vector<HWND> windows_;
  DWORD previous_cap_ = 0;
};

TEST_F(UiSession, ThePeersDialogIsWalkedInZOrderAndAnswersQueries) {
  HWND first = own(L"first");
  peer p("walk-key");
  ASSERT_TRUE(p.dialog);
  HWND second = own(L"second");
  // A new window goes on top, so the order is the reverse of creation: second, the peer's dialog,
  // first.
  EXPECT_EQ(walk(), (std::vector<HWND>{second, p.dialog, first}));
  EXPECT_EQ(enumerated(), walk());
  // GW_HWNDNEXT goes down the order and GW_HWNDPREV goes up, here across the process border in
  // both directions.
  EXPECT_EQ(GetWindow(p.dialog, GW_HWNDNEXT), first);
  EXPECT_EQ(GetWindow(p.dialog, GW_HWNDPREV), second);

  // A foreign window as insert-after: ours goes right below it.
  EXPECT_TRUE(SetWindowPos(second, p.dialog, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
  EXPECT_EQ(walk(), (std::vector<HWND>{p.dialog, second, first}));
  EXPECT_TRUE(BringWindowToTop(first));
  EXPECT_EQ(walk(), (std::vector<HWND>{first, p.dialog, second}));

  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(p.dialog, &pid), p.thread);
  EXPECT_EQ(pid, p.pid);
  EXPECT_NE(pid, static_cast<DWORD>(::getpid()));
  // All queries run while the table is built, and the loop then reports each failure by name.
  // WS_CAPTION is made of two bits, so the style is compared with the whole mask; a test for
  // non-zero would accept a window with a border only.
  struct {
    const char* what;
    bool holds;
  } queries[] = {
      {"IsWindow", IsWindow(p.dialog) == TRUE},
      {"class", qm_testing::ui::class_name(p.dialog) == L"#32770"},
      {"style", (GetWindowLongPtrW(p.dialog, GWL_STYLE) & WS_CAPTION) == WS_CAPTION},
      {"no owner", GetParent(p.dialog) == nullptr},
      {"marker's parent", GetParent(p.marker) == p.dialog},
      {"enabled", IsWindowEnabled(p.dialog) == TRUE},
      {"visible", IsWindowVisible(p.dialog) == TRUE},
      {"hidden marker", IsWindowVisible(p.marker) == FALSE},
      {"marker property", GetPropW(p.dialog, L"prop_global_dialog_prop") == p.marker},
      {"property names ignore case", GetPropW(p.dialog, L"PROP_GLOBAL_DIALOG_PROP") == p.marker},
      {"caption", qm_testing::ui::text(p.dialog) == L"Peer walk-key"},
  };
  for (const auto& q : queries) EXPECT_TRUE(q.holds) << q.what;
  RECT rect{};
  EXPECT_TRUE(GetWindowRect(p.dialog, &rect));
  EXPECT_GT(rect.right - rect.left, 0);
  EXPECT_GT(rect.bottom - rect.top, 0);

  // The two large values would come back changed if the value were sign-extended on its way
  // through 32 bits. The value 0 cannot be told from a missing property, since GetPropW returns
  // null for both.
  for (unsigned long long value : {0ull, 1ull, 0x7FFFFFFFull, 0xFFFFFFFFull}) {
    ASSERT_EQ(p.ask("prop prop_global_dialog_key " + std::to_string(value)), "ok");
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(GetPropW(p.dialog, L"prop_global_dialog_key")), value) << value;
  }

  ASSERT_EQ(p.ask("end 1"), "ended 1");
  EXPECT_FALSE(IsWindow(p.dialog));
  EXPECT_EQ(walk(), (std::vector<HWND>{first, second}));
  SetLastError(0);
  EXPECT_EQ(GetWindowThreadProcessId(p.dialog, &pid), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(UiSession, AnotherProcesssWindowTakesAPlaceInTheOrderButIsNotMovedAndADeadOnesFails) {
  HWND first = own(L"first");
  peer p("order-key");
  ASSERT_TRUE(p.dialog);
  HWND second = own(L"second");
  // With these flags only the place in the order can change, which is what this process may do to
  // another's window.
  constexpr UINT still = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
  // The rows build on each other. From second, dialog, first, the first row puts the dialog on
  // top, the next puts it last, and the third puts it below second. The remaining rows must leave
  // that order alone, so a new row has to be written against the order the row before it left.
  struct {
    const char* what;
    HWND insert_after;
    UINT flags;
    BOOL answer;
    DWORD error;
    std::vector<HWND> order;
  } rows[] = {
      {"to the top", HWND_TOP, still, TRUE, 0, {p.dialog, second, first}},
      {"to the bottom", HWND_BOTTOM, still, TRUE, 0, {second, first, p.dialog}},
      {"below one of ours", second, still, TRUE, 0, {second, p.dialog, first}},
      {"order kept", HWND_TOP, still | SWP_NOZORDER, TRUE, 0, {second, p.dialog, first}},
      {"moved", HWND_TOP, SWP_NOSIZE | SWP_NOACTIVATE, FALSE, ERROR_ACCESS_DENIED, {second, p.dialog, first}},
      {"sized", HWND_TOP, SWP_NOMOVE | SWP_NOACTIVATE, FALSE, ERROR_ACCESS_DENIED, {second, p.dialog, first}},
      {"hidden", HWND_TOP, still | SWP_HIDEWINDOW, FALSE, ERROR_ACCESS_DENIED, {second, p.dialog, first}},
  };
  for (const auto& r : rows) {
    SetLastError(0);
    // The position and size matter only in the rows that leave out SWP_NOMOVE or SWP_NOSIZE; those
    // are the ones refused as moved and sized.
    EXPECT_EQ(SetWindowPos(p.dialog, r.insert_after, 5, 5, 50, 50, r.flags), r.answer) << r.what;
    if (!r.answer) {
      EXPECT_EQ(GetLastError(), r.error) << r.what;
    }
    EXPECT_EQ(walk(), r.order) << r.what;
  }
  EXPECT_TRUE(IsWindowVisible(p.dialog));

  // Its procedure is out of reach: subclassing it fails and leaves the object as it was.
  SetLastError(0);
  EXPECT_EQ(SetWindowLongPtrW(p.dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcW)), 0);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  struct subclass : ATL::CWindowImpl<subclass> {
    BEGIN_MSG_MAP(subclass)
    END_MSG_MAP()
  } object;
  // Counted before the attempt, because SubclassWindow binds a procedure before it finds out that
  // the window cannot take it.
  const int bound = ATL::detail::live_thunks();
  EXPECT_FALSE(object.SubclassWindow(p.dialog));
  EXPECT_EQ(object.m_hWnd, nullptr);
  // Nothing was subclassed, so even a forced unsubclass has no window to give back.
  EXPECT_EQ(object.UnsubclassWindow(TRUE), nullptr);
  EXPECT_EQ(ATL::detail::live_thunks(), bound) << "the procedure it bound is freed again";

  // Raised with activation: its own thread activates it.
  EXPECT_TRUE(SetWindowPos(p.dialog, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_EQ(walk().front(), p.dialog);

  // A dead peer fails at once, not after the cap a wait for its answer would end at: the cap is
  // set far above what a loaded machine adds to one call.
  win::ui::set_send_timeout(20000);
  p.process->kill_hard();
  const auto start = clock_type::now();
  SetLastError(0);
  EXPECT_FALSE(SetWindowPos(p.dialog, HWND_TOP, 0, 0, 0, 0, still));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_LT(clock_type::now() - start, 5s) << "at once, not at the 20 s cap";
  EXPECT_EQ(walk(), (std::vector<HWND>{second, first}));
}

TEST_F(UiSession, AnotherProcesssThreadStateAndWindowInstanceComeFromItsPort) {
  HWND mine = own(L"mine");
  // This process gets an active window of its own, so an answer taken from local state instead of
  // the peer's would name the wrong window.
  SetActiveWindow(mine);
  peer p("gui-key");
  ASSERT_TRUE(IsWindow(p.dialog));
  std::istringstream words(p.ask("gui"));
  std::string word, active_text, window_text, instance_text;
  words >> word >> active_text >> window_text >> instance_text;
  ASSERT_EQ(word, "gui");
  const HWND window = parse_handle(window_text);
  const auto instance = static_cast<LONG_PTR>(std::stoull(instance_text, nullptr, 16));
  // GetWindowLongPtrW returns 0 on failure, so an instance of 0 would let the comparison below
  // pass without proving anything.
  ASSERT_NE(instance, 0);

  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetGUIThreadInfo(p.thread, &info));
  EXPECT_EQ(info.hwndActive, parse_handle(active_text));
  EXPECT_EQ(info.hwndActive, p.dialog);
  EXPECT_EQ(info.hwndCapture, nullptr);

  // The instance is the peer's own module handle, which names its program in that process.
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_HINSTANCE), instance);
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, p.pid);
  ASSERT_NE(process, nullptr);
  wchar_t file[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameExW(process, reinterpret_cast<HMODULE>(instance), file, MAX_PATH), 0u);
  EXPECT_STREQ(PathFindFileNameW(file), L"ui_peer");
  CloseHandle(process);

  // This process's own threads are answered here; 0 is the foreground window's thread.
  GUITHREADINFO own_info{};
  own_info.cbSize = sizeof own_info;
  ASSERT_TRUE(GetGUIThreadInfo(GetCurrentThreadId(), &own_info));
  EXPECT_EQ(own_info.hwndActive, mine);
  // After this the foreground belongs to the peer, while the window active in this process is
  // still ours. Thread 0 must therefore lead to the dialog and not to our window.
  ASSERT_EQ(p.ask("activate"), "ok");
  GUITHREADINFO foreground{};
  foreground.cbSize = sizeof foreground;
  ASSERT_TRUE(GetGUIThreadInfo(0, &foreground));
  EXPECT_EQ(foreground.hwndActive, p.dialog);

  // A size that is not the structure's, and a thread that does not exist, are refused.
  GUITHREADINFO wrong{};
  wrong.cbSize = sizeof wrong - 4;
  SetLastError(0);
  EXPECT_FALSE(GetGUIThreadInfo(p.thread, &wrong));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The size is right again, so only the thread id can be the cause of the refusal.
  info.cbSize = sizeof info;
  SetLastError(0);
  EXPECT_FALSE(GetGUIThreadInfo(0x7FFFFFF0, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_EQ(p.ask("end 1"), "ended 1");
}

TEST_F(UiSession, AKilledPeersWindowsArePurgedByTheNextCaller) {
  HWND mine = own(L"mine");
  peer p("killed-key");
  ASSERT_TRUE(IsWindow(p.dialog));
  // The two are this process, which joined with its window, and the peer.
  EXPECT_EQ(win::ui::session_state().processes, 2u);
  // The cap is raised far above the 5 s bound, so a call that waited for the dead peer until the
  // cap could not be mistaken for a prompt one.
  win::ui::set_send_timeout(20000);
  p.process->kill_hard();
  const auto start = clock_type::now();
  // This query is the next caller: it finds the peer dead and clears its slot, which the checks
  // after it rely on.
  EXPECT_FALSE(IsWindow(p.dialog));
  EXPECT_LT(clock_type::now() - start, 5s) << "at once, not at the 20 s cap";
  EXPECT_EQ(walk(), (std::vector<HWND>{mine}));
  EXPECT_EQ(win::ui::session_state().processes, 1u);
  // The purge takes the socket file along. The slot is still known, as it is computed from the
  // handle's number and not asked of the peer.
  EXPECT_FALSE(std::filesystem::exists(objects_ + "/Local/uiport." + std::to_string(p.slot())));
}

TEST_F(UiSession, TextsCrossMarshalledIntegersUnchangedAndPointersAreRefused) {
  peer p("text-key", 4242);
  // The text goes to the peer as UTF-8 and comes back as wide characters. The character outside
  // the basic plane catches a conversion that handles only the common ones.
  const std::wstring marker = L"Quillmere \U0001F600 marker";
  ASSERT_EQ(p.ask("text " + win::wide_to_utf8(marker)), "ok");
  const auto length = SendMessageW(p.marker, WM_GETTEXTLENGTH, 0, 0);
  ASSERT_EQ(length, static_cast<LRESULT>(marker.size()));
  // WM_GETTEXT counts the terminating null in the buffer size, hence the extra element.
  std::vector<wchar_t> whole(static_cast<std::size_t>(length) + 1, L'#');
  EXPECT_EQ(SendMessageW(p.marker, WM_GETTEXT, whole.size(), reinterpret_cast<LPARAM>(whole.data())), length);
  EXPECT_EQ(std::wstring(whole.data()), marker);
  // One element short: a buffer of n takes n - 1 characters and the null, so the last character is
  // cut off and the result is length - 1.
  std::vector<wchar_t> short_one(static_cast<std::size_t>(length), L'#');
  EXPECT_EQ(SendMessageW(p.marker, WM_GETTEXT, short_one.size(), reinterpret_cast<LPARAM>(short_one.data())), length - 1);
  EXPECT_EQ(std::wstring(short_one.data()), marker.substr(0, marker.size() - 1));

  // The peer was started with 4242 as its answer, so this number can only have come from its
  // procedure.
  EXPECT_EQ(SendMessageW(p.dialog, WM_USER + 100, 1, 0), 4242);
  EXPECT_EQ(SendMessageW(p.dialog, WM_NULL, 0, 0), 0);
  EXPECT_TRUE(SendMessageW(p.marker, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"sent over")));
  EXPECT_EQ(qm_testing::ui::text(p.marker), L"sent over");

  // These messages carry pointers, which a post cannot keep valid until the message is handled.
  // The last row has a null lParam and is refused as well, so the message number decides and not
  // the pointer's value.
  struct {
    UINT message;
    LPARAM lParam;
  } refused_posts[] = {{WM_SETTEXT, reinterpret_cast<LPARAM>(L"x")},
                       {WM_GETTEXT, reinterpret_cast<LPARAM>(whole.data())},
                       {WM_WINDOWPOSCHANGED, 0}};
  for (const auto& r : refused_posts) {
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(p.dialog, r.message, 8, r.lParam)) << r.message;
    EXPECT_EQ(GetLastError(), ERROR_MESSAGE_SYNC_ONLY) << r.message;
  }
  WINDOWPOS pos{};
  EXPECT_EQ(SendMessageW(p.dialog, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos)), 0);

  EXPECT_TRUE(PostMessageW(p.dialog, WM_CLOSE, 0, 0));
  // Closing the dialog acts as Cancel, and IDCANCEL is 2. The peer writes this line unasked, so it
  // is read directly and not through ask.
  EXPECT_EQ(p.process->read_line_within(30s).value_or(""), "ended 2");
  EXPECT_FALSE(IsWindow(p.dialog));
}

// A command posted from another program reaches the dialog as a pressed button's: the peer's OK
// ends its dialog with 1, a sent Cancel with 2.
TEST_F(UiSession, CommandsCrossAsAPressedButtonsWould) {
  // Each round needs a new peer, because the command ends the dialog. OK goes as a post and Cancel
  // as a send, which covers both ways across.
  for (const auto& [id, ended] : {std::pair<WORD, const char*>{IDOK, "ended 1"}, {IDCANCEL, "ended 2"}}) {
    peer p(id == IDOK ? "command-ok" : "command-cancel");
    if (id == IDOK)
      EXPECT_TRUE(PostMessageW(p.dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0)) << GetLastError();
    else
      EXPECT_EQ(SendMessageW(p.dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0), 0);
    // A post returns before it is handled, so this line is the proof that the command arrived.
    EXPECT_EQ(p.process->read_line_within(10s).value_or(""), ended) << id;
  }
}

// The thread a send waits on: the number of the system call it is blocked in.
long blocked_call(pid_t thread) {
  std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  // For a thread that is not blocked the file holds the word "running", which leaves 0 here; a
  // file that cannot be opened leaves -1. Neither equals poll or ppoll, the two numbers the caller
  // looks for.
  file >> number;
  return number;
}

TEST_F(UiSession, ASendToAStuckPeerEndsAtTheCapAndToADeadOneAtOnce) {
  peer p("stuck-key", 7);
  win::ui::set_send_timeout(1000);
  // The peer stops handling messages but goes on reading commands, which is why "resume" can reach
  // it later.
  ASSERT_EQ(p.ask("stop"), "stopped");
  // The log is compared with its earlier length, so entries from before cannot stand in for the
  // one expected here.
  const std::size_t logged = win::ui::send_timeout_log().size();
  auto start = clock_type::now();
  SetLastError(0);
  EXPECT_EQ(SendMessageW(p.dialog, WM_USER + 100, 1, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  auto waited = clock_type::now() - start;
  EXPECT_GE(waited, 1000ms);
  EXPECT_LT(waited, 11000ms) << "ended at the cap, not much later";
  const auto log = win::ui::send_timeout_log();
  ASSERT_EQ(log.size(), logged + 1);
  EXPECT_NE(log.back().find(hex(p.dialog)), std::string::npos) << log.back();
  // WM_USER + 100 is 0x0400 + 0x64, so the entry reads 0x0464. It also has to name the window and
  // the peer's process.
  EXPECT_NE(log.back().find("0x0464"), std::string::npos) << log.back();
  EXPECT_NE(log.back().find("process " + std::to_string(p.pid)), std::string::npos) << log.back();
  // The abandoned send never runs; once the peer pumps again, a new one is answered.
  ASSERT_EQ(p.ask("resume"), "resumed");
  EXPECT_EQ(SendMessageW(p.dialog, WM_USER + 100, 1, 0), 7);

  win::ui::set_send_timeout(20000);
  ASSERT_EQ(p.ask("stop"), "stopped");
  std::atomic<pid_t> sender{0};
  LRESULT result = -1;
  DWORD error = 0;
  std::thread sending([&] {
    sender = static_cast<pid_t>(::syscall(SYS_gettid));
    const auto began = clock_type::now();
    result = SendMessageW(p.dialog, WM_USER + 100, 1, 0);
    error = GetLastError();
    waited = clock_type::now() - began;
  });
  // Killed while the sender waits for its answer (blocked in poll or ppoll).
  qm_testing::ui::wait_until([&] {
    // An id of 0 means the thread has not started its work yet. The outcome of the wait is not
    // checked: a kill that comes earlier is expected to give the same error.
    const long call = sender ? blocked_call(sender) : -1;
    return call == SYS_poll || call == SYS_ppoll;
  }, 5s);
  start = clock_type::now();
  p.process->kill_hard();
  // The result, error and waiting time are plain variables written by the thread, so they may be
  // read only after the join.
  sending.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error, ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_LT(clock_type::now() - start, 5000ms) << "at once, not at the 20 s cap";
  // This time starts before the send and includes up to 5 s spent waiting to see it blocked, so
  // its bound is wider than the one counted from the kill.
  EXPECT_LT(waited, 10000ms);
}

TEST_F(UiSession, ASendWithATimeOutToAStuckPeerEndsInTimeAndOnceItIsHungAtOnce) {
  peer p("hung-key", 7);
  ASSERT_EQ(p.ask("stop"), "stopped");
  const std::size_t logged = win::ui::send_timeout_log().size();
  // Starts at a value no answer gives, so the 0 checked below shows that the call wrote it.
  DWORD_PTR result = 99;
  SetLastError(0);
  auto start = clock_type::now();
  EXPECT_EQ(SendMessageTimeoutW(p.dialog, WM_USER + 100, 1, 0, SMTO_ABORTIFHUNG, 300, &result), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(result, 0u);
  EXPECT_GE(clock_type::now() - start, 300ms);
  EXPECT_LT(clock_type::now() - start, 4500ms) << "at the time-out, not at the 5 s cap";
  // The peer's thread counts as hung once a message has waited 5 s for it; from then on the
  // peer refuses at once instead of keeping the sender for its time-out.
  EXPECT_TRUE(qm_testing::ui::wait_until([&] {
    // While the peer is not yet counted as hung, each try uses up its full 1000 ms and fails the
    // 500 ms test, so the loop goes on. It ends with the first refusal that comes back without
    // that wait.
    const auto began = clock_type::now();
    const bool refused = SendMessageTimeoutW(p.dialog, WM_USER + 100, 1, 0, SMTO_ABORTIFHUNG, 1000, &result) == 0 &&
                         GetLastError() == ERROR_TIMEOUT;
    return refused && clock_type::now() - began < 500ms;
  }, 20s));
  EXPECT_EQ(win::ui::send_timeout_log().size(), logged) << "a time-out the caller chose is no send-cap event";
  ASSERT_EQ(p.ask("resume"), "resumed");
  // SMTO_NORMAL does not give up on a hung thread, so its answer shows that the peer handles
  // messages again before SMTO_ABORTIFHUNG is tried.
  EXPECT_NE(SendMessageTimeoutW(p.dialog, WM_USER + 100, 1, 0, SMTO_NORMAL, 5000, &result), 0);
  EXPECT_EQ(result, 7u);
  EXPECT_NE(SendMessageTimeoutW(p.dialog, WM_USER + 100, 1, 0, SMTO_ABORTIFHUNG, 5000, &result), 0);
  EXPECT_EQ(result, 7u);
}

TEST_F(UiSession, AtomsAndTheForegroundAreTheSessions) {
  HWND mine = own(L"mine");
  peer p("atom-key");
  // Registered names get numbers from 0xC000 up.
  const UINT atom = RegisterWindowMessageW(L"QuillmereSessionPing");
  EXPECT_GE(atom, 0xC000u);
  EXPECT_EQ(p.ask("atom quillmeresessionPING"), "atom " + std::to_string(atom));
  // Window messages and clipboard formats draw on one table in which case does not count, so the
  // same name gives the same number in either process and through either call.
  EXPECT_EQ(RegisterClipboardFormatW(L"QUILLMERESESSIONPING"), atom);
  EXPECT_NE(RegisterWindowMessageW(L"QuillmereSessionPong"), atom);
  SetLastError(0);
  EXPECT_EQ(RegisterWindowMessageW(L""), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  EXPECT_TRUE(SetForegroundWindow(mine));
  EXPECT_EQ(p.ask("foreground"), "foreground " + hex(mine));
  ASSERT_EQ(p.ask("activate"), "ok");
  EXPECT_EQ(GetForegroundWindow(), p.dialog);
  EXPECT_TRUE(SetForegroundWindow(mine));
  EXPECT_EQ(GetForegroundWindow(), mine);
  // Another process's window: its own thread activates it, and the session follows.
  EXPECT_TRUE(SetForegroundWindow(p.dialog));
  EXPECT_EQ(GetForegroundWindow(), p.dialog);
  EXPECT_EQ(p.ask("foreground"), "foreground " + hex(p.dialog));
  // Attaching and detaching are both expected to succeed although the other thread belongs to
  // another process.
  EXPECT_TRUE(AttachThreadInput(GetCurrentThreadId(), p.thread, TRUE));
  EXPECT_TRUE(AttachThreadInput(GetCurrentThreadId(), p.thread, FALSE));
}

TEST_F(UiSession, SessionsOfDifferentObjectFoldersNeverMeet) {
  HWND mine = own(L"mine");
  peer here("here-key");
  // A process picks its session from the variable it inherits at its start. The peer already
  // running keeps the first folder, the next one gets this one, and the variable is then set back
  // for this process.
  const std::string other = folder_ + "/other-objects";
  ::setenv("QUILLMERE_KERNEL_OBJECTS", other.c_str(), 1);
  peer there("there-key");
  ::setenv("QUILLMERE_KERNEL_OBJECTS", objects_.c_str(), 1);
  ASSERT_TRUE(here.dialog && there.dialog);
  // Handles name slots of their own session, so one of the other session may equal one of ours:
  // what tells the windows apart is the process they belong to.
  EXPECT_EQ(walk(), (std::vector<HWND>{here.dialog, mine}));
  for (HWND each : walk()) {
    DWORD pid = 0;
    GetWindowThreadProcessId(each, &pid);
    EXPECT_NE(pid, there.pid);
  }
  EXPECT_EQ(there.ask("walk"), "walk " + hex(there.dialog));
  // The peer of this session lists its own dialog first, because it was created after our window
  // and so lies above it.
  EXPECT_EQ(here.ask("walk"), "walk " + hex(here.dialog) + " " + hex(mine));
}

TEST_F(UiSession, The257thProcessIsRefusedUntilADeadSlotIsPurged) {
  // ui_peer forks the 256 holders at once, before this process joins: each makes a window, reports
  // its pid and waits; they all go with ui_peer's group.
  qm_testing::child_options options;
  options.own_group = true;
  options.parent_death_signal = SIGKILL;
  qm_testing::child_process holders(std::vector<std::string>{QM_UI_PEER, "--hold", "256"}, options);
  std::vector<pid_t> joined;
  for (unsigned i = 0; i < 256; ++i) {
    // A missing line becomes "none", which fails the check below with the number of the holder it
    // happened at.
    std::istringstream words(holders.read_line_within(60s).value_or("none"));
    std::string what;
    pid_t pid = 0;
    words >> what >> pid;
    ASSERT_EQ(what, "joined") << i;
    joined.push_back(pid);
  }
  // Asking for the state takes no slot, so the count is the holders alone and this process is
  // still outside.
  EXPECT_EQ(win::ui::session_state().processes, 256u);

  SetLastError(0);
  // Creating a window is what makes this process join. With all 256 slots held by live processes
  // there is none to purge, so the creation itself fails.
  EXPECT_EQ(CreateWindowExW(0, ui_test::logging_class(), L"257th", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                            nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_USER_HANDLES);

  // A holder killed: the next one to ask purges its slot and takes it.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, joined[17], 0));
  ASSERT_GE(pidfd, 0);
  ASSERT_EQ(::kill(joined[17], SIGKILL), 0);
  pollfd ended{pidfd, POLLIN, 0};
  // SIGKILL does its work after kill returns. Without this wait the next creation could still find
  // the holder alive and be refused.
  ASSERT_EQ(::poll(&ended, 1, 10000), 1);
  ::close(pidfd);
  HWND made = own(L"room again");
  EXPECT_TRUE(made);
  // 255 holders are left, and this process has taken the freed slot.
  EXPECT_EQ(win::ui::session_state().processes, 256u);
  holders.close_stdin();
  holders.stop(10s, SIGKILL, true);
}

TEST_F(UiSession, TheSessionHoldsAtMost4096TopLevelWindows) {
  peer p("full-key");
  // Starts at 1 because the peer's dialog already counts: 4095 windows here and that one make
  // 4096. The peer's marker is a child and takes no place.
  for (unsigned i = 1; i < 4096; ++i) ASSERT_TRUE(own(L"many")) << i;
  EXPECT_EQ(win::ui::session_state().windows, 4096u);
  SetLastError(0);
  EXPECT_EQ(ui_test::top(L"one too many", WS_POPUP), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_USER_HANDLES);
  // Children are no top-level windows: they still come.
  HWND child = ui_test::child(windows_.back(), 1);
  EXPECT_TRUE(child);
  // Ending the dialog frees exactly one place, which the window created next takes, so the walk
  // finds 4096 again.
  ASSERT_EQ(p.ask("end 1"), "ended 1");
  EXPECT_TRUE(own(L"room again"));
  EXPECT_EQ(walk().size(), 4096u);
}

TEST_F(UiSession, AHolderDyingInsideTheDirectoryLeavesItConsistent) {
  HWND mine = own(L"mine");
  peer dying("dying-key");
  ASSERT_EQ(walk(), (std::vector<HWND>{dying.dialog, mine}));
  const unsigned recovered = win::ui::session_state().recoveries;
  // Only written, not asked: the peer dies while carrying out this command, so there is no answer
  // to wait for.
  dying.process->write_line("die-in-directory");
  // An end by signal is reported as 128 plus its number, here 128 + 9 = 137.
  ASSERT_EQ(dying.process->wait_exit_within(30s), 128 + SIGKILL);
  // The next holder meets WAIT_ABANDONED: the half-made entry and the dead slot are gone.
  EXPECT_EQ(walk(), (std::vector<HWND>{mine}));
  const auto census = win::ui::session_state();
  EXPECT_EQ(census.recoveries, recovered + 1);
  EXPECT_EQ(census.processes, 1u);
  EXPECT_EQ(census.windows, 1u);
  // A newcomer has to be able to join and be listed, which shows that the directory still takes
  // changes after the recovery.
  peer next("next-key");
  EXPECT_EQ(walk(), (std::vector<HWND>{next.dialog, mine}));
}

int connect_to(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed and the copy stops one byte short of the field, so the path always ends
  // in a null.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the other end closed the connection within the bound, having answered nothing.
bool closed_without_answer(int fd, std::chrono::milliseconds bound) {
  pollfd p{fd, POLLIN, 0};
  // A time-out and a failed poll both count as not closed.
  if (::poll(&p, 1, static_cast<int>(bound.count())) <= 0) return false;
  char byte;
  // Reading 0 bytes is an orderly close and a negative result a reset connection; both mean no
  // answer. A byte that can be read means the port did answer.
  return ::read(fd, &byte, 1) <= 0;
}

// A frame is an eight-byte header, size then kind, followed by the body. The size is passed
// separately and not taken from the body, so that a test can claim more than it sends.
std::string raw_frame(std::uint32_t size, std::uint32_t kind, const std::string& body) {
  std::string out(8, '\0');
  std::memcpy(out.data(), &size, 4);
  std::memcpy(out.data() + 4, &kind, 4);
  return out + body;
}

// These copy the value as it lies in memory, so the bytes are little-endian only on a
// little-endian machine.
std::string le32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string le64(std::uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

TEST_F(UiSession, HostileFramesDropTheirConnectionAndThePortServesOthers) {
  peer p("hostile-key");
  ASSERT_EQ(p.ask("text marker"), "ok");
  const std::string port = win::ui::session_port_path(p.slot());
  ASSERT_FALSE(port.empty());
  const auto marker = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p.marker));
  // The body is honest about its own size, 4 + 4 + 8 + 8 + 4 = 28 bytes. Only the character count
  // inside it, 2^31, is out of bounds, so the check has to come after the frame is read.
  const std::string gettext = le32(marker) + le32(WM_GETTEXT) + le64(1ull << 31) + le64(0) + le32(0);
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a frame claiming 1 GiB", raw_frame(1u << 30, 1, std::string(64, 'x'))},
      {"a truncated frame", raw_frame(100, 1, std::string(10, 'x'))},
      {"an unknown request kind", raw_frame(4, 99, le32(0))},
      {"WM_GETTEXT for 2^31 characters", raw_frame(static_cast<std::uint32_t>(gettext.size()), 2, gettext)},
  };
  const long peak_before = p.peak_kib();
  for (const auto& c : cases) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0) << c.name;
    // The port may already have closed the connection. MSG_NOSIGNAL turns that into an error
    // return instead of a SIGPIPE that would end the whole test program.
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size())) << c.name;
    // Others are served meanwhile, whatever this connection still owes.
    EXPECT_TRUE(IsWindow(p.dialog)) << c.name;
    // The marker's text was set to "marker" above, which has 6 characters.
    EXPECT_EQ(SendMessageW(p.marker, WM_GETTEXTLENGTH, 0, 0), 6) << c.name;
    // Here 100 bytes are claimed and 10 sent, which could still be a slow sender, so the end of
    // the data has to be signalled. The 1 GiB frame gets no such signal and must be turned away
    // for its size alone.
    if (std::string(c.name) == "a truncated frame") ::shutdown(fd, SHUT_WR);
    EXPECT_TRUE(closed_without_answer(fd, 5s)) << c.name;
    ::close(fd);
  }
  // The peak is in KiB, so the limit is 64 MiB. A buffer for the claimed 1 GiB would add 1048576
  // KiB.
  EXPECT_LT(p.peak_kib() - peak_before, 64 * 1024) << "the port allocated what a frame claimed";
  EXPECT_TRUE(IsWindow(p.dialog));
}

TEST_F(UiSession, AnotherAccountIsRefusedByThePort) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  peer p("account-key");
  const std::string port = win::ui::session_port_path(p.slot());
  ASSERT_FALSE(port.empty());
  // The object folder (0700) keeps other accounts away from the socket; a link outside it opens
  // that door so that the port's own check is what refuses them.
  const std::string door = folder_ + "/door";
  ASSERT_EQ(::mkdir(door.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  // A hard link leads to the same socket under a second path, and connecting through it reaches
  // the same port.
  ASSERT_EQ(::link(port.c_str(), (door + "/port").c_str()), 0);
  // Connecting to a Unix socket needs write permission on its file, which the other account would
  // otherwise lack.
  ASSERT_EQ(::chmod(port.c_str(), 0777), 0);
  const auto dialog = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p.dialog));
  // The frame is well formed and names a live window, with a body of 4 x 4 = 16 bytes, so its
  // content gives the port no reason to drop it.
  const std::string query = raw_frame(16, 1, le32(dialog) + le32(1) + le32(0) + le32(0));
  const std::string link = door + "/port";
  qm_testing::child_process other(
      [&] {
        // The group has to change first: once the user id is given up, the process may no longer
        // change its group.
        if (::syscall(SYS_setgid, 65534) != 0 || ::syscall(SYS_setuid, 65534) != 0) return 3;
        const int fd = connect_to(link);
        // A failed connection has its own code, so that file permissions stopping the child are
        // not taken for a refusal by the port.
        if (fd < 0) return 2;
        // If the port closes before the data is written, the send fails, and that counts as
        // refused too.
        if (::send(fd, query.data(), query.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(query.size())) return 0;
        return closed_without_answer(fd, 5s) ? 0 : 1;
      },
      qm_testing::child_options{false});
  EXPECT_EQ(other.wait_exit_within(10s), 0) << "0: refused, 1: answered, 2: could not connect, 3: no account change";
  EXPECT_TRUE(IsWindow(p.dialog));
}

TEST_F(UiSession, IdleConnectionsLockNoOneOutAndAreClosedAfterTheirDeadline) {
  peer p("idle-key");
  ASSERT_EQ(p.ask("text marker"), "ok");
  const std::string port = win::ui::session_port_path(p.slot());
  ASSERT_FALSE(port.empty());
  // More connections than the port serves at once, none of which ever sends a frame.
  std::vector<int> idle;
  for (int i = 0; i < 100; ++i) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // Whoever asks meanwhile is served.
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(IsWindow(p.dialog)) << round;
    EXPECT_EQ(SendMessageW(p.marker, WM_GETTEXTLENGTH, 0, 0), 6) << round;
  }
  // And none of the idle ones stays: each is closed unanswered, the last within 10 s.
  const auto until = clock_type::now() + 10s;
  std::size_t closed = 0;
  for (int fd : idle) {
    // All connections share one deadline, so the time left shrinks from one to the next and the
    // whole loop stays within 10 s.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_type::now());
    // Past the deadline the bound is held at 0, which still accepts a connection already closed. A
    // negative value would make poll wait without limit.
    if (closed_without_answer(fd, std::max(left, 0ms))) ++closed;
    ::close(fd);
  }
  EXPECT_EQ(closed, idle.size());
  EXPECT_TRUE(IsWindow(p.dialog));
}

// A client of the account churning idle connections through the port (each newcomer takes the
// place of the quietest) never makes a live window look gone: a caller whose request the port
// turned away unread asks again, and what it cannot get in time is a time-out, never 1400.
TEST_F(UiSession, AChurnOfIdleConnectionsNeverMakesALiveWindowLookGone) {
  peer p("churn-key");
  ASSERT_EQ(p.ask("text marker"), "ok");
  // Gives the dialog an icon in the notification area, which the loop below looks for in each
  // round.
  ASSERT_EQ(p.ask("tray 7"), "tray added");
  const std::string port = win::ui::session_port_path(p.slot());
  ASSERT_FALSE(port.empty());
  std::atomic<bool> stop{false};
  std::atomic<long> churned{0};
  std::thread churn([&] {
    std::vector<int> open;
    while (!stop) {
      // Non-blocking, unlike connect_to: with the port's backlog full, connect returns at once,
      // and the thread goes on to look at the stop flag.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, port.c_str(), sizeof address.sun_path - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        open.push_back(fd);
        ++churned;
      } else {
        ::close(fd);
      }
      // Keeps at most 96 connections open by closing the oldest, so the newcomers never cease and
      // the thread does not run out of descriptors.
      if (open.size() > 96) {
        ::close(open.front());
        open.erase(open.begin());
      }
    }
    for (int fd : open) ::close(fd);
  });
  // The questions start only once the churn is well under way; otherwise the first of them would
  // meet an idle port.
  ASSERT_TRUE(qm_testing::ui::wait_until([&] { return churned.load() > 1000; }, 30s));
  int alive = 0, timed_out = 0, gone = 0, icon_missing = 0;
  std::vector<DWORD> others;
  for (int i = 0; i < 300; ++i) {
    // Whoever lists the notification area meanwhile keeps the live window's icon.
    const auto icons = win::ui::notification_icons();
    if (std::none_of(icons.begin(), icons.end(), [&](const win::ui::notification_icon& icon) { return icon.hwnd == p.dialog; }))
      ++icon_missing;
    // IsWindow returns FALSE both for a window that is gone and for a question that timed out.
    // Only the last error tells them apart, so it is cleared before each call.
    SetLastError(ERROR_SUCCESS);
    if (IsWindow(p.dialog)) {
      ++alive;
    } else if (GetLastError() == ERROR_TIMEOUT) {
      ++timed_out;
    } else if (GetLastError() == ERROR_INVALID_WINDOW_HANDLE) {
      ++gone;
    } else {
      others.push_back(GetLastError());
    }
  }
  stop = true;
  churn.join();
  EXPECT_EQ(gone, 0) << alive << " answered, " << timed_out << " timed out, " << churned.load() << " churned";
  EXPECT_EQ(icon_missing, 0) << "the icon of a live window was dropped from the list";
  EXPECT_TRUE(others.empty()) << ::testing::PrintToString(others);
  // Time-outs are allowed, so without this check a port that answered nobody would pass.
  EXPECT_GT(alive, 0) << "no question got through the churn";
  EXPECT_TRUE(IsWindow(p.dialog));
}

}  // namespace
