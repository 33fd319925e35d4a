// The launcher `make run` starts: the cloud emulator, the sync service under an embedded service manager, the minifilter driver, the shell extension and the user's tray program, all inside one run folder, until Ctrl-C.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/class_entries.h"
#include "platform/windows.h"
#include "testing/process/child_process.h"
#include "testing/run/loopback.h"
#include "testing/run/run_folder.h"
#include "testing/run/service_setup.h"
#include "tray/app/tray_application.h"
#include "signin/login_base.h"
#include "tray/minifilter/driver_service.h"
#include "utils/pc_id.h"
#include "utils/settings/settings_groups.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* k_user = "demo@example.com";
constexpr const wchar_t* k_service_name = L"Quillmere_SyncService";
constexpr const wchar_t* k_web_address = L"http://127.0.0.1/quillmere";
constexpr unsigned short k_default_port = 53333;
constexpr auto k_start_limit = 60s;
constexpr auto k_stop_limit = 40s;

int g_signal_pipe[2] = {-1, -1};
// The read end of the run's browser: addresses the user's programs ask the desktop to open.
int g_browser_fd = -1;

void on_signal(int) {
  const int saved = errno;
  const char mark = 's';
  [[maybe_unused]] const ssize_t ignored = ::write(g_signal_pipe[1], &mark, 1);
  errno = saved;
}

bool signalled() {
  char mark;
  return ::read(g_signal_pipe[0], &mark, 1) == 1;
}

void usage() {
  std::cerr << "usage: quillmere_run [--run-folder DIR] [--port N]\n"
               "Starts the cloud emulator with a demo account, the sync service with its web interface, the\n"
               "minifilter driver, the shell extension and the tray program signed in as the demo user,\n"
               "everything kept in DIR (default: the folder \"run\" beside the program's folder), and prints\n"
               "the web interface's address and sign-in. The web interface takes port N (default 53333) or the\n"
               "next free one. Ctrl-C stops all of it.\n";
}

struct options {
  std::optional<fs::path> run_folder;
  unsigned short port = k_default_port;
};

std::optional<options> parse(int argc, char** argv) {
  options parsed;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--run-folder" && i + 1 < argc && argv[i + 1][0] != '\0') {
      parsed.run_folder = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      const std::string value = argv[++i];
      char* end = nullptr;
      errno = 0;
      const unsigned long port = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || errno != 0 || port == 0 || port > 65535 || value[0] == '-') return std::nullopt;
      parsed.port = static_cast<unsigned short>(port);
    } else {
      return std::nullopt;
    }
  }
  return parsed;
}

int fail(const std::string& message) {
  std::cerr << "quillmere_run: " << message << std::endl;
  return 1;
}

// "error N: <the system's text>".
std::string win32_text(DWORD code) {
  wchar_t buffer[512] = {};
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                      nullptr, code, 0, buffer, 512, nullptr);
  std::string text = length ? win::wide_to_utf8(std::wstring(buffer, length)) : "unknown error";
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return "error " + std::to_string(code) + ": " + text;
}

// The sync service's error events written after the first `seen` records of the log.
std::string service_errors(std::size_t seen) {
  std::string text;
  const auto entries = win::event_log::read_entries();
  for (std::size_t i = seen; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (e.source != k_service_name || e.type != EVENTLOG_ERROR_TYPE) continue;
    text += "\n  event " + std::to_string(e.event_id) + ": " + (e.strings.empty() ? "" : win::wide_to_utf8(e.strings[0]));
  }
  return text;
}

// Waits for the signal pipe, the emulator's end or the time, whichever comes first.
void wait_for_news(const qm_testing::child_process& emulator, std::chrono::milliseconds limit,
                   const qm_testing::child_process* tray = nullptr) {
  pollfd watched[4] = {{g_signal_pipe[0], POLLIN, 0}, {emulator.end_handle(), POLLIN, 0}, {g_browser_fd, POLLIN, 0},
                       {-1, POLLIN, 0}};
  if (tray) watched[3].fd = tray->end_handle();
  ::poll(watched, tray ? 4 : 3, static_cast<int>(limit.count()));
}

// The run's browser: a pipe in the run folder that the script "browser" writes each address to,
// registered for http and https as a desktop's browser is, so that what the tray asks the desktop
// to open shows on the launcher's output. Its reader and a writer stay open here, so a line never
// meets a closed pipe while the run is up.
class browser_pipe {
 public:
  explicit browser_pipe(const fs::path& file) : file_(file) {
    ::unlink(file.c_str());
    if (::mkfifo(file.c_str(), 0600) != 0) throw std::runtime_error("cannot make " + file.string() + ": " + std::strerror(errno));
    read_ = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    write_ = read_ >= 0 ? ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (write_ < 0) {
      const int error = errno;
      close();
      throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(error));
    }
    g_browser_fd = read_;
  }
  ~browser_pipe() {
    close();
    ::unlink(file_.c_str());
  }
  browser_pipe(const browser_pipe&) = delete;
  browser_pipe& operator=(const browser_pipe&) = delete;

  // Prints the whole lines that arrived.
  void relay() {
    char chunk[4096];
    for (ssize_t n; (n = ::read(read_, chunk, sizeof chunk)) > 0;) pending_.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1))
      std::cout << pending_.substr(0, end) << std::endl;
  }

 private:
  void close() {
    for (int* fd : {&read_, &write_})
      if (*fd >= 0) ::close(std::exchange(*fd, -1));
    g_browser_fd = -1;
  }
  fs::path file_;
  int read_ = -1;
  int write_ = -1;
  std::string pending_;
};

// Registers the run's browser for the web's protocols in the machine's classes, as a browser's
// installer does.
LSTATUS register_browser(const fs::path& script) {
  for (const wchar_t* scheme : {L"http", L"https"}) {
    const std::wstring key = std::wstring(L"SOFTWARE\\Classes\\") + scheme;
    const std::pair<std::wstring, std::pair<const wchar_t*, std::wstring>> values[] = {
        {key, {nullptr, L"URL:HyperText Transfer Protocol"}},
        {key, {L"URL Protocol", L""}},
        {key + L"\\shell\\open\\command", {nullptr, L"\"" + win::utf8_to_wide(script.string()) + L"\" \"%1\""}},
    };
    for (const auto& [path, value] : values) {
      HKEY opened = nullptr;
      LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr);
      if (status != ERROR_SUCCESS) return status;
      const std::wstring& text = value.second;
      status = RegSetValueExW(opened, value.first, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
      RegCloseKey(opened);
      if (status != ERROR_SUCCESS) return status;
    }
  }
  return ERROR_SUCCESS;
}

// A text as one word of a shell script.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A shell script of the run folder that runs a program in the run's environment with the
// script's arguments.
void write_script(const fs::path& file, const std::string& what, const fs::path& program,
                  const std::vector<std::pair<std::string, std::string>>& environment) {
  std::ofstream out(file, std::ios::trunc);
  out << "#!/bin/sh\n# " << what << "\n";
  for (const char* name : {"QUILLMERE_SERVICE_MANAGER", "QUILLMERE_SCM_ENDPOINT", "QUILLMERE_SCM_TOKEN",
                           "QUILLMERE_USER_SID", "QUILLMERE_RECYCLE_BIN"})
    out << "unset " << name << "\n";
  for (const auto& [name, value] : environment) out << "export " << name << "=" << quoted(value) << "\n";
  out << "exec " << quoted(program.string()) << " \"$@\"\n";
  out.close();
  if (!out || ::chmod(file.c_str(), 0700) != 0) throw std::runtime_error("cannot write " + file.string());
}

// The tray's application object over COM, null when no tray serves it (yet). Only a running
// tray is asked: an activation would start one.
ATL::CComPtr<IQMTrayApplication> tray_application() {
  ATL::CComPtr<IQMTrayApplication> application;
  win::com::class_entry entry;
  if (!win::com::detail::find_class_entry(CLSID_QMTrayApplication, &entry)) return application;
  if (FAILED(CreateTrayApplication(L"Quillmere_Tray.Application", &application))) application.Release();
  return application;
}

// The tray's session state as its session object answers, -1 when it cannot be asked.
int tray_session_state() {
  ATL::CComPtr<IQMTrayApplication> application = tray_application();
  ATL::CComPtr<ISession> session;
  tagSessionState state = sessionState_loggedoff;
  if (!application || FAILED(application->GetSession(&session)) || !session || FAILED(session->GetState(&state)))
    return -1;
  return state;
}

// Whether the tray is signed in and its sync manager has loaded the user's tasks, so that what the
// user's programs ask of it (AutoPlay's device backup among them) is answered: its synchronizer
// answers E_UNEXPECTED until then.
bool tray_ready() {
  if (tray_session_state() != sessionState_loggedin) return false;
  ATL::CComPtr<IQMTrayApplication> application = tray_application();
  ATL::CComPtr<ISynchronizer> synchronizer;
  ATL::CComPtr<ISyncTasksArray> tasks;
  ATL::CComBSTR every(L"");
  return application && SUCCEEDED(application->GetSynchronizer(&synchronizer)) && synchronizer &&
         synchronizer->GetSyncTasksByPath(every, &tasks) == S_OK;
}

// One run: the manager, the emulator, the service and the tray, stopped in the order they depend
// on each other however the run ends.
class run_session {
 public:
  run_session(const fs::path& programs, std::vector<std::pair<std::string, std::string>> environment)
      : programs_(programs), environment_(std::move(environment)) {}
  ~run_session() { stop(); }

  int start(const qm_run::run_folder& run, const std::string& password, unsigned short first_port) {
    const fs::path emulator_program = programs_ / "quillmere_cloud_emulator";
    const fs::path service_program = programs_ / "Quillmere_SyncService";
    const fs::path tray_program = programs_ / "Quillmere_Tray";
    for (const auto& program : {emulator_program, service_program, tray_program, programs_ / "quillmere_tray_menu",
                                programs_ / "qm_fltmgr_host", programs_ / "qm_shellhost", programs_ / "quillmere_open",
                                programs_ / "quillmere_register_module", programs_ / "quillmere_device",
                                programs_ / "quillmere_ui", programs_ / "Quillmere_SyncServiceConfig"})
      if (::access(program.c_str(), X_OK) != 0) return fail(program.string() + " is missing: build it first (make build)");
    for (const auto& module : {driver_module(), extension_module()})
      if (::access(module.c_str(), R_OK) != 0) return fail(module.string() + " is missing: build it first (make build)");

    const auto port = qm_run::first_free_port(first_port);
    if (!port) return fail("no free port from " + std::to_string(first_port) + " upward for the web interface");

    try {
      manager_ = std::make_unique<win::services::manager>();
    } catch (const std::exception& e) {
      return fail("the service manager did not start (is another run using " + run.root.string() + "?): " + e.what());
    }

    // Its stdin is /dev/null, its stdout a pipe to the launcher, its stderr the launcher's. It gets
    // SIGTERM when the launcher's main thread ends (so also on a SIGKILL of the launcher), and its
    // group of its own keeps a terminal's Ctrl-C to the launcher, which stops everything in order.
    try {
      emulator_ = std::make_unique<qm_testing::child_process>(
          std::vector<std::string>{emulator_program.string(), "--state", run.cloud_state().string(), "--user", k_user,
                                   "--password-file", run.password_file().string()},
          qm_testing::child_options{.input_pipe = false, .own_group = true, .parent_death_signal = SIGTERM});
    } catch (const std::exception& e) {
      return fail(std::string("the cloud emulator did not start: ") + e.what());
    }
    const auto api_address = emulator_->read_line_within(30s);
    if (!api_address || api_address->rfind("http", 0) != 0) {
      emulator_->stop(5s);
      return fail("the cloud emulator did not start (" + emulator_->status() + ")");
    }

    qm_run::make_client_temp_root();
    qm_run::point_account_at(win::utf8_to_wide(*api_address));
    qm_run::configure_web(k_web_address, *port, L"T:\\");
    if (const LSTATUS status = qm_run::store_account(win::utf8_to_wide(k_user), win::utf8_to_wide(password));
        status != ERROR_SUCCESS)
      return fail("the service's account could not be stored: " + win32_text(static_cast<DWORD>(status)));

    if (const int code = qm_run::run_program(service_program.string(), {"/Service"}); code != 0)
      return fail("registering the sync service (" + service_program.string() + " /Service) failed with exit code " +
                  std::to_string(code));

    scm_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm_) return fail("the service manager cannot be opened: " + win32_text(GetLastError()));
    service_ = OpenServiceW(scm_, k_service_name, SERVICE_ALL_ACCESS);
    if (!service_) return fail("the sync service cannot be opened: " + win32_text(GetLastError()));
    events_seen_ = win::event_log::read_entries().size();
    if (!StartServiceW(service_, 0, nullptr)) return fail("the sync service did not start: " + win32_text(GetLastError()));
    // The service runs in the services' session; the launcher and the user's programs from here
    // on in the user's logon session, with its own windows, COM classes and session holder.
    environment_.emplace_back("QUILLMERE_SESSION", "1");
    ::setenv("QUILLMERE_SESSION", "1", 1);

    const std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/quillmere/";
    const auto deadline = std::chrono::steady_clock::now() + k_start_limit;
    while (!qm_run::answers_http(url)) {
      if (signalled()) {
        interrupted_ = true;
        return 0;
      }
      if (const int failed = check_running(); failed) return failed;
      if (std::chrono::steady_clock::now() > deadline)
        return fail("the web interface did not answer at " + url + " within " +
                    std::to_string(std::chrono::seconds(k_start_limit).count()) + " s" + service_errors(events_seen_));
      wait_for_news(*emulator_, 100ms);
    }

    std::cout << "Cloud emulator: " << *api_address << "\n"
              << "Web interface: " << url << "\n"
              << "User: " << k_user << "\n"
              << "Password: " << password << "\n"
              << "Drive C: " << run.drive_c().string() << std::endl;

    if (const int failed = start_tray(run, password, *api_address, tray_program); failed || interrupted_) return failed;
    std::cout << "Tray: signed in as " << k_user << "\n"
              << "Ready. Press Ctrl-C to stop." << std::endl;
    return 0;
  }

  // The user's tray, left as a user who ticked Auto login leaves it: the sign-in stored in the
  // user's settings, the emulator as the cloud's address. Installed as its installer does: the
  // tray registered for the machine (which installs the minifilter driver's service), the shell
  // extension registered; the driver started, as the system starts an automatic driver, before
  // the tray connects to it.
  int start_tray(const qm_run::run_folder& run, const std::string& password, const std::string& api_address,
                 const fs::path& tray_program) {
    // The launcher asks the tray over COM from this thread.
    if (FAILED(CoInitialize(nullptr))) return fail("the launcher's apartment could not be entered");
    apartment_ = true;
    CClientSettings().ApiAddress.SetValue(ATL::CStringW(win::utf8_to_wide(api_address).c_str()));
    // The emulator also answers the update check, which the tray asks of this address.
    const std::string update_server = api_address + (api_address.ends_with('/') ? "" : "/");
    environment_.emplace_back("QUILLMERE_UPDATE_SERVER", update_server);
    ::setenv("QUILLMERE_UPDATE_SERVER", update_server.c_str(), 1);
    {
      CLoginBase saving;
      saving.SetLogin(ATL::CStringW(win::utf8_to_wide(k_user).c_str()));
      saving.SetPassword(ATL::CStringW(win::utf8_to_wide(password).c_str()));
      saving.SetSavePassword(TRUE);
      saving.SetAutoLogin(TRUE);
      saving.SaveSettings();
      saving.WaitForWorker();
      if (FAILED(saving.GetLastResult())) return fail("the tray's sign-in could not be stored");
      ModuleSettings().Login.SavePass.SetValue(1);
      ModuleSettings().Login.AutoLogin.SetValue(1);
    }
    // The driver only admits the program registered for the machine as the tray's server.
    if (const int code = qm_run::run_program(tray_program.string(), {"/RegServer"}); code != 0)
      return fail("registering the tray (" + tray_program.string() + " /RegServer) failed with exit code " +
                  std::to_string(code));
    // The extension's registration reads the machine's identifier, which a fresh machine lacks
    // until something stores one; the run stores it as an installer would.
    try {
      utils::init_pc_id();
    } catch (const std::exception& e) {
      return fail(std::string("the machine's identifier could not be stored: ") + e.what());
    }
    if (const int code = qm_run::run_program((programs_ / "quillmere_register_module").string(),
                                             {extension_module().string()});
        code != 0)
      return fail("registering the shell extension " + extension_module().string() + " failed with exit code " +
                  std::to_string(code));
    if (const int failed = start_driver(); failed || interrupted_) return failed;
    try {
      tray_script_ = run.root / "tray";
      write_script(tray_script_, "Runs the tray program of this run, e.g. \"tray /Close\".", tray_program,
                   environment_);
      write_script(run.root / "tray-menu", "Chooses an item of the running tray's menu, e.g. \"tray-menu about\".",
                   programs_ / "quillmere_tray_menu", environment_);
      write_script(run.root / "ui", "Drives the run's windows, e.g. \"ui list\" or \"ui click 'Log In' 'Log In'\".",
                   programs_ / "quillmere_ui", environment_);
      write_script(run.root / "shell",
                   "The file manager of this run without a screen: commands on standard input, e.g. \"browse desktop\".",
                   programs_ / "qm_shellhost", environment_);
      auto filtered = environment_;
      filtered.emplace_back("QUILLMERE_FLTMGR", "1");
      write_script(run.root / "open", "Opens a file as a user's program does, through the filter, and prints its bytes.",
                   programs_ / "quillmere_open", filtered);
      write_script(run.root / "device",
                   "A folder-backed device arrives and AutoPlay offers it to the backup, e.g. \"device /path/to/phone\".",
                   programs_ / "quillmere_device", environment_);
      browser_ = std::make_unique<browser_pipe>(run.root / "browser.pipe");
      {
        const fs::path browser = run.root / "browser";
        std::ofstream out(browser, std::ios::trunc);
        out << "#!/bin/sh\n# The run's web browser: the address goes to the launcher's output.\n"
            << "printf 'Open in browser: %s\\n' \"$1\" > " << quoted((run.root / "browser.pipe").string()) << "\n";
        out.close();
        if (!out || ::chmod(browser.c_str(), 0700) != 0) throw std::runtime_error("cannot write " + browser.string());
        if (const LSTATUS status = register_browser(browser); status != ERROR_SUCCESS)
          return fail("the run's browser could not be registered: " + win32_text(static_cast<DWORD>(status)));
      }
      config_script_ = run.root / "config";
      write_script(config_script_, "Opens the sync service's configuration tool, which stops and starts the run's service.",
                   programs_ / "Quillmere_SyncServiceConfig", environment_);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    try {
      tray_ = std::make_unique<qm_testing::child_process>(
          std::vector<std::string>{tray_program.string()},
          qm_testing::child_options{.input_pipe = false,
                                    .output_file = (run.root / "tray.log").string(),
                                    .error_file = (run.root / "tray.log").string(),
                                    .own_group = true,
                                    .parent_death_signal = SIGTERM});
    } catch (const std::exception& e) {
      return fail(std::string("the tray did not start: ") + e.what());
    }
    const auto deadline = std::chrono::steady_clock::now() + k_start_limit;
    while (!tray_ready()) {
      if (signalled()) {
        interrupted_ = true;
        return 0;
      }
      if (tray_->ended()) return fail("the tray ended (" + tray_->status() + "); its output is in " + (run.root / "tray.log").string());
      if (const int failed = check_running(); failed) return failed;
      if (std::chrono::steady_clock::now() > deadline)
        return fail("the tray did not sign in within " + std::to_string(std::chrono::seconds(k_start_limit).count()) +
                    " s; its output is in " + (run.root / "tray.log").string());
      // This thread is an apartment: calls back from the tray are served while it waits.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    return 0;
  }

  // The minifilter driver's service, which the tray's registration installed (or an earlier run
  // did): started unless it runs, and awaited until the Filter Manager's host serves its port.
  int start_driver() {
    driver_ = OpenServiceW(scm_, k_minifilter_service_name, SERVICE_ALL_ACCESS);
    if (!driver_)
      return fail("the tray's registration installed no driver service: " + win32_text(GetLastError()));
    if (state_of(driver_) == SERVICE_STOPPED && !StartServiceW(driver_, 0, nullptr) &&
        GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
      return fail("the minifilter driver did not start: " + win32_text(GetLastError()));
    const auto deadline = std::chrono::steady_clock::now() + k_start_limit;
    for (DWORD state; (state = state_of(driver_)) != SERVICE_RUNNING;) {
      if (state == SERVICE_STOPPED) {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        QueryServiceStatusEx(driver_, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status, &needed);
        return fail("the minifilter driver stopped while starting" +
                    (status.dwWin32ExitCode ? " with " + win32_text(status.dwWin32ExitCode) : std::string()));
      }
      if (signalled()) {
        interrupted_ = true;
        return 0;
      }
      if (std::chrono::steady_clock::now() > deadline)
        return fail("the minifilter driver did not start within " +
                    std::to_string(std::chrono::seconds(k_start_limit).count()) + " s");
      // The manager tells nobody in this process when a service's state changes.
      ::poll(nullptr, 0, 20);
    }
    return 0;
  }

  bool interrupted() const { return interrupted_; }

  // Until a signal (0) or until the emulator ends on its own (1). A tray that ends (closed from its
  // menu) is told once, with how to start it again; the run goes on without it. So does a service
  // that stops (from the configuration tool, or on its own): its manager stays, and a start from
  // the tool reaches it; each change between stopped and started is told.
  int serve() {
    for (;;) {
      if (signalled()) return 0;
      if (emulator_->ended()) return fail("the cloud emulator ended (" + emulator_->status() + ")");
      tell_service_state();
      if (browser_) browser_->relay();
      const bool watching_tray = tray_ && !tray_told_;
      if (watching_tray && tray_->ended()) {
        tray_told_ = true;
        std::cout << "Tray: ended (" << tray_->status() << "); start it again with " << tray_script_.string()
                  << std::endl;
        continue;
      }
      wait_for_news(*emulator_, 500ms, watching_tray ? tray_.get() : nullptr);
    }
  }

  // The tray first (it signs out and closes), then the service (its sign-off still reaches the
  // emulator), then the manager (which ends whatever it started), then the emulator. Answers
  // whether everything stopped on its own.
  bool stop() {
    bool clean = true;
    if (apartment_) {
      // Whichever tray serves the user, the launcher's or one started again with run/tray, closes.
      if (ATL::CComPtr<IQMTrayApplication> application = tray_application()) application->CloseApp(0);
      win::com::class_entry entry;
      const auto deadline = std::chrono::steady_clock::now() + k_stop_limit;
      while (((tray_ && !tray_->ended()) || win::com::detail::find_class_entry(CLSID_QMTrayApplication, &entry)) &&
             std::chrono::steady_clock::now() < deadline) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      }
      if ((tray_ && !tray_->ended()) || win::com::detail::find_class_entry(CLSID_QMTrayApplication, &entry)) {
        std::cerr << "quillmere_run: the tray did not close within " << std::chrono::seconds(k_stop_limit).count()
                  << " s" << (tray_ ? "; it is ended" : "") << std::endl;
        clean = false;
      }
    }
    tray_.reset();
    if (apartment_) {
      CoUninitialize();
      apartment_ = false;
    }
    // The driver once its client is gone, then the sync service.
    clean = stop_service(driver_, "the minifilter driver") && clean;
    clean = stop_service(service_, "the sync service") && clean;
    if (scm_) {
      CloseServiceHandle(scm_);
      scm_ = nullptr;
    }
    manager_.reset();
    if (emulator_ && !emulator_->stop(10s).has_value()) {
      std::cerr << "quillmere_run: the cloud emulator did not stop within 10 s; it was killed" << std::endl;
      clean = false;
    }
    emulator_.reset();
    if (browser_) browser_->relay();
    browser_.reset();
    return clean;
  }

 private:
  // Where the tray's installer points the driver service: below the tray's folder.
  fs::path driver_module() const { return programs_ / "Quillmere_FSMinifilter" / "Quillmere_FSMinifilter.sys"; }
  fs::path extension_module() const { return programs_ / QM_RUN_EXTENSION; }

  static DWORD state_of(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status, &needed))
      return SERVICE_STOPPED;
    return status.dwCurrentState;
  }

  // Stops a service of the run and closes its handle; answers whether it stopped in time.
  static bool stop_service(SC_HANDLE& service, const char* what) {
    if (!service) return true;
    bool clean = true;
    const auto deadline = std::chrono::steady_clock::now() + k_stop_limit;
    bool asked = false;
    for (DWORD state; (state = state_of(service)) != SERVICE_STOPPED;) {
      // A service still starting takes the stop once it runs.
      if (!asked && state == SERVICE_RUNNING) {
        SERVICE_STATUS status{};
        asked = ControlService(service, SERVICE_CONTROL_STOP, &status) || GetLastError() == ERROR_SERVICE_NOT_ACTIVE;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        std::cerr << "quillmere_run: " << what << " did not stop within " << std::chrono::seconds(k_stop_limit).count()
                  << " s; it is ended" << std::endl;
        clean = false;
        break;
      }
      // The manager tells nobody in this process when a service's state changes.
      ::poll(nullptr, 0, 20);
    }
    CloseServiceHandle(service);
    service = nullptr;
    return clean;
  }

  // Tells on the output when the sync service has stopped or runs again.
  void tell_service_state() {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status, &needed))
      return;
    if (status.dwCurrentState == SERVICE_STOPPED && !service_stopped_) {
      service_stopped_ = true;
      std::cout << "Sync service: stopped" << (status.dwWin32ExitCode ? " with " + win32_text(status.dwWin32ExitCode) : "")
                << "; start it again with " << config_script_.string() << std::endl;
      // Its error events since the last time, as a failed start tells them.
      if (const std::string errors = service_errors(events_seen_); !errors.empty())
        std::cerr << "quillmere_run: the sync service's errors:" << errors << std::endl;
      events_seen_ = win::event_log::read_entries().size();
    } else if (status.dwCurrentState == SERVICE_RUNNING && service_stopped_) {
      service_stopped_ = false;
      std::cout << "Sync service: running" << std::endl;
    }
  }

  // 0 while both run; else the failure, told on stderr.
  int check_running() {
    if (emulator_->ended()) return fail("the cloud emulator ended (" + emulator_->status() + ")");
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status, &needed))
      return fail("the sync service's state cannot be read: " + win32_text(GetLastError()));
    if (status.dwCurrentState != SERVICE_STOPPED) return 0;
    std::string why = status.dwWin32ExitCode ? " with " + win32_text(status.dwWin32ExitCode) : "";
    return fail("the sync service stopped" + why + service_errors(events_seen_));
  }

  fs::path programs_;
  std::vector<std::pair<std::string, std::string>> environment_;
  std::unique_ptr<win::services::manager> manager_;
  std::unique_ptr<qm_testing::child_process> tray_;
  fs::path tray_script_;
  fs::path config_script_;
  std::unique_ptr<browser_pipe> browser_;
  bool service_stopped_ = false;  // its stop was told
  bool tray_told_ = false;  // its end was told
  bool apartment_ = false;
  std::unique_ptr<qm_testing::child_process> emulator_;
  SC_HANDLE scm_ = nullptr;
  SC_HANDLE service_ = nullptr;
  SC_HANDLE driver_ = nullptr;
  std::size_t events_seen_ = 0;
  bool interrupted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = parse(argc, argv);
  if (!parsed) {
    usage();
    return 2;
  }
  std::error_code error;
  const fs::path programs = fs::read_symlink("/proc/self/exe", error).parent_path();
  if (error) return fail("cannot find the program's own folder: " + error.message());
  qm_run::run_folder run{fs::absolute(parsed->run_folder.value_or(programs / ".." / "run")).lexically_normal()};
  // "dir/" names the same folder as "dir", and the drive table wants no trailing separator.
  if (!run.root.has_filename()) run.root = run.root.parent_path();

  const fs::path templates = QM_RUN_TEMPLATES;
  if (!fs::is_directory(templates, error)) return fail("the web interface's pages are missing: " + templates.string());

  std::string password;
  std::vector<std::pair<std::string, std::string>> environment;
  try {
    qm_run::prepare(run);
    // P: holds the programs (the service is registered under its Windows path), T: the pages.
    environment = qm_run::run_environment(run, {{"P", programs}, {"T", templates}});
    qm_run::apply_environment(environment);
    password = qm_run::demo_password(run);
  } catch (const std::exception& e) {
    return fail(e.what());
  }

  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
  struct sigaction action {};
  action.sa_handler = &on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  run_session session(programs, environment);
  if (const int failed = session.start(run, password, parsed->port); failed) {
    session.stop();
    return failed;
  }
  const int served = session.interrupted() ? 0 : session.serve();
  const bool clean = session.stop();
  return served ? served : (clean ? 0 : 1);
}
