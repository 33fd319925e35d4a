// A service program whose behaviour its command line scripts: start and stop delays, wait hints, crashes, and a report of what it sees.
//
//   --start-ms=N      stays START_PENDING (wait hint N) for N ms before RUNNING
//   --start-hint=N    the wait hint of that START_PENDING instead
//   --stop-ms=N       a stop reports STOP_PENDING, then STOPPED N ms later (0: at once)
//   --start-gate=FILE, --stop-gate=FILE
//                     that START_PENDING or STOP_PENDING ends as soon as FILE exists, at the latest
//                     after its N ms: a test holds a pending state for as long as it needs to see it
//   --wait-hint=N     the wait hint of that STOP_PENDING (default 0)
//   --never-stop      a stop reports STOP_PENDING and nothing more
//   --no-stop         does not accept the stop control
//   --crash-after=N   ends abnormally N ms after RUNNING, without reporting STOPPED
//   --exit-code=N     the Win32 exit code reported with STOPPED
//   --report=FILE     once RUNNING, writes lines "pid", "service", "sid", "elevated", "hive", "args" into FILE
//   --linger-ms=N     once stopped, the program ends at once but a child of it keeps every descriptor
//                     it had (its manager's connection too) open for N ms
//   --stop-in-main=FILE  ServiceMain itself reports STOPPED once a stop came, then takes 300 ms more
//                     and writes FILE ("main ended") as its last act
//
// Options in the environment variable QM_STUB_SERVICE_OPTIONS (separated by blanks) come before
// the command line's, for a program whose command line its installer chooses.
//
// Started outside a manager, it prints "dispatcher <error>" and exits with 3.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/windows.h"

namespace {

struct options {
  unsigned start_ms = 0, start_hint = 0, stop_ms = 0, wait_hint = 0, exit_code = 0, linger_ms = 0;
  int crash_after = -1;
  bool never_stop = false, no_stop = false, start_hint_given = false;
  std::string report, stop_in_main, start_gate, stop_gate;
} g_options;

SERVICE_STATUS_HANDLE g_status_handle = nullptr;
std::atomic<bool> g_stopping{false};
std::mutex g_stop_lock;
std::condition_variable g_stop_asked;

void report_state(DWORD state, DWORD wait_hint = 0, DWORD exit_code = 0) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = (state == SERVICE_RUNNING && !g_options.no_stop) ? SERVICE_ACCEPT_STOP : 0;
  status.dwWin32ExitCode = exit_code;
  status.dwWaitHint = wait_hint;
  SetServiceStatus(g_status_handle, &status);
}

// Waits out a pending state: its whole time, or until its gate's file appears.
void stay_pending(unsigned ms, const std::string& gate) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  if (gate.empty()) {
    std::this_thread::sleep_until(end);
    return;
  }
  while (::access(gate.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void handler(DWORD control) {
  if (control != SERVICE_CONTROL_STOP || g_stopping.exchange(true)) return;
  report_state(SERVICE_STOP_PENDING, g_options.wait_hint);
  if (g_options.never_stop) return;
  if (!g_options.stop_in_main.empty()) {
    std::lock_guard guard(g_stop_lock);
    g_stop_asked.notify_all();
    return;
  }
  if (g_options.stop_ms == 0) {
    report_state(SERVICE_STOPPED, 0, g_options.exit_code);
    return;
  }
  std::thread([] {
    stay_pending(g_options.stop_ms, g_options.stop_gate);
    report_state(SERVICE_STOPPED, 0, g_options.exit_code);
  }).detach();
}

// Whole or not at all: tests wait for the file's name.
void write_whole(const std::string& file, const std::string& text) {
  const std::string temporary = file + ".part";
  std::ofstream(temporary) << text;
  std::rename(temporary.c_str(), file.c_str());
}

void write_report(DWORD argc, LPWSTR* argv) {
  if (g_options.report.empty()) return;
  std::string args;
  for (DWORD i = 0; i < argc; ++i) args += (i ? " " : "") + win::wide_to_utf8(argv[i]);
  std::ostringstream out;
  out << "pid " << ::getpid() << "\n"
      << "service " << (IsServiceProcess() == S_OK ? "yes" : "no") << "\n"
      << "sid " << win::wide_to_utf8(win::current_account_sid()) << "\n"
      << "elevated " << (win::is_elevated() ? 1 : 0) << "\n"
      << "hive " << win::user_hive_path() << "\n"
      << "session " << (std::getenv("QUILLMERE_SESSION") ? std::getenv("QUILLMERE_SESSION") : "") << "\n"
      << "args " << args << "\n";
  write_whole(g_options.report, out.str());
}

void service_main(DWORD argc, LPWSTR* argv) {
  g_status_handle = RegisterServiceCtrlHandlerW(argv[0], handler);
  if (!g_status_handle) std::_Exit(4);
  if (g_options.start_ms) {
    report_state(SERVICE_START_PENDING, g_options.start_hint_given ? g_options.start_hint : g_options.start_ms);
    stay_pending(g_options.start_ms, g_options.start_gate);
  }
  report_state(SERVICE_RUNNING);
  write_report(argc, argv);
  if (g_options.crash_after >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_options.crash_after));
    std::_Exit(3);
  }
  if (!g_options.stop_in_main.empty()) {
    {
      std::unique_lock guard(g_stop_lock);
      g_stop_asked.wait(guard, [] { return g_stopping.load(); });
    }
    report_state(SERVICE_STOPPED);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    write_whole(g_options.stop_in_main, "main ended\n");
  }
}

unsigned number_after(const char* arg, const char* prefix) {
  return static_cast<unsigned>(std::strtoul(arg + std::strlen(prefix), nullptr, 10));
}

void take_option(const char* a) {
  if (std::strncmp(a, "--start-hint=", 13) == 0) {
    g_options.start_hint = number_after(a, "--start-hint=");
    g_options.start_hint_given = true;
  } else if (std::strncmp(a, "--start-ms=", 11) == 0) g_options.start_ms = number_after(a, "--start-ms=");
  else if (std::strncmp(a, "--stop-ms=", 10) == 0) g_options.stop_ms = number_after(a, "--stop-ms=");
  else if (std::strncmp(a, "--wait-hint=", 12) == 0) g_options.wait_hint = number_after(a, "--wait-hint=");
  else if (std::strncmp(a, "--exit-code=", 12) == 0) g_options.exit_code = number_after(a, "--exit-code=");
  else if (std::strncmp(a, "--crash-after=", 14) == 0) g_options.crash_after = static_cast<int>(number_after(a, "--crash-after="));
  else if (std::strcmp(a, "--never-stop") == 0) g_options.never_stop = true;
  else if (std::strcmp(a, "--no-stop") == 0) g_options.no_stop = true;
  else if (std::strncmp(a, "--report=", 9) == 0) g_options.report = a + 9;
  else if (std::strncmp(a, "--linger-ms=", 12) == 0) g_options.linger_ms = number_after(a, "--linger-ms=");
  else if (std::strncmp(a, "--stop-in-main=", 15) == 0) g_options.stop_in_main = a + 15;
  else if (std::strncmp(a, "--start-gate=", 13) == 0) g_options.start_gate = a + 13;
  else if (std::strncmp(a, "--stop-gate=", 12) == 0) g_options.stop_gate = a + 12;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* from_environment = std::getenv("QM_STUB_SERVICE_OPTIONS")) {
    std::string options = from_environment;
    for (std::size_t start = 0; start < options.size();) {
      std::size_t end = options.find(' ', start);
      if (end == std::string::npos) end = options.size();
      if (end > start) take_option(options.substr(start, end - start).c_str());
      start = end + 1;
    }
  }
  for (int i = 1; i < argc; ++i) take_option(argv[i]);
  static wchar_t name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{name, service_main}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    std::printf("dispatcher %lu\n", static_cast<unsigned long>(GetLastError()));
    std::fflush(stdout);
    return 3;
  }
  if (g_options.linger_ms && ::fork() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_options.linger_ms));
    std::_Exit(0);
  }
  return 0;
}
