// The launcher in real processes: a fresh run folder comes up with the emulator, the service and the signed-in tray, prints its seven lines, admits the printed sign-in and stops everything on SIGINT, the tray first; a second start keeps the password and the cloud state; a killed launcher leaves nothing running.
#include <curl/curl.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/process/child_process.h"
#include "platform/tests/http_test_client.h"
#include "platform/tests/private_environment.h"
#include "testing/cloud_emulator/tests/wire.h"
#include "testing/run/loopback.h"
#include "testing/run/run_folder.h"
#include "platform/windows.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The start of the whole run, under parallel load and sanitizers.
constexpr auto k_ready_limit = 120s;
constexpr auto k_stop_limit = 60s;

// What a ready launcher printed.
struct printed {
  std::string emulator;  // the API address
  std::string url;       // the list page
  std::string password;
  std::string drive_c;
  unsigned short emulator_port = 0;
  unsigned short web_port = 0;
};

std::string escaped(const std::string& text) {
  char* out = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  std::string result = out;
  curl_free(out);
  return result;
}

std::string between(const std::string& text, const std::string& open, const std::string& close) {
  const std::size_t at = text.find(open);
  if (at == std::string::npos) return {};
  const std::size_t end = text.find(close, at + open.size());
  return text.substr(at + open.size(), end == std::string::npos ? std::string::npos : end - at - open.size());
}

// Whether something listens on the loopback port.
bool accepts(unsigned short port) {
  const int fd = qm_test::connect_loopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A listener on 127.0.0.1:port, as another program taking the port would hold it; -1 on failure.
int listen_on(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Polls a condition another process changes.
template <class Condition>
bool await(Condition condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return condition();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class RunLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = qm_test::private_environment_root("testing_run") + "/tmp/run-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    run_ = folder_ + "/run";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::unique_ptr<qm_testing::child_process> start(unsigned short port, const std::string& run_folder = "") {
    return std::make_unique<qm_testing::child_process>(std::vector<std::string>{
        QM_RUN_PROGRAM, "--run-folder", run_folder.empty() ? run_ : run_folder, "--port", std::to_string(port)});
  }

  // Reads the seven lines of a ready launcher, each in its form and order.
  static void read_ready(qm_testing::child_process& launcher, const std::string& run_folder, printed& out) {
    std::vector<std::string> lines;
    const auto until = std::chrono::steady_clock::now() + k_ready_limit;
    while (lines.size() < 7) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      const auto line = launcher.read_line_within(std::max(left, 1ms));
      ASSERT_TRUE(line) << "after " << lines.size() << " lines";
      lines.push_back(*line);
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, std::regex(R"(Cloud emulator: (http://127\.0\.0\.1:(\d+)))"))) << lines[0];
    out.emulator = m[1];
    out.emulator_port = static_cast<unsigned short>(std::stoi(m[2]));
    ASSERT_TRUE(std::regex_match(lines[1], m, std::regex(R"(Web interface: (http://127\.0\.0\.1:(\d+)/quillmere/))")))
        << lines[1];
    out.url = m[1];
    out.web_port = static_cast<unsigned short>(std::stoi(m[2]));
    EXPECT_EQ(lines[2], "User: demo@example.com");
    ASSERT_TRUE(std::regex_match(lines[3], m, std::regex(R"(Password: (\S{16,}))"))) << lines[3];
    out.password = m[1];
    ASSERT_EQ(lines[4], "Drive C: " + run_folder + "/drive_c");
    out.drive_c = run_folder + "/drive_c";
    EXPECT_TRUE(fs::is_directory(out.drive_c));
    EXPECT_EQ(lines[5], "Tray: signed in as demo@example.com");
    EXPECT_EQ(lines[6], "Ready. Press Ctrl-C to stop.");
  }

  // Signs in as the sign-in page's form does and answers the session cookie ("" when refused).
  static std::string sign_in(unsigned short port, const std::string& user, const std::string& password) {
    const std::string body = "user=" + escaped(user) + "&password=" + escaped(password);
    const std::string answer = qm_test::exchange(
        port, "POST /quillmere/signin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    if (answer.rfind("HTTP/1.1 303", 0) != 0) return {};
    return between(answer, "Set-Cookie: ", ";");
  }
  static std::string list_page(unsigned short port, const std::string& cookie) {
    return qm_test::exchange(port, "GET /quillmere/ HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                       "\r\nCookie: " + cookie + "\r\nConnection: close\r\n\r\n");
  }
  // The printed pair opens the task list (once the service's own sign-in to the cloud is through).
  static void expect_list_after_sign_in(const printed& p) {
    const std::string cookie = sign_in(p.web_port, "demo@example.com", p.password);
    ASSERT_EQ(cookie.rfind("qm_session=", 0), 0u) << cookie;
    std::string page;
    EXPECT_TRUE(await(
        [&] {
          page = list_page(p.web_port, cookie);
          return page.find("Synchronization task list") != std::string::npos;
        },
        30s))
        << page;
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page;
    EXPECT_TRUE(sign_in(p.web_port, "demo@example.com", p.password + "x").empty());
  }
  // SIGINT: exit 0 in time, and neither the emulator nor the web interface answers after it.
  static void interrupt(qm_testing::child_process& launcher, const printed& p) {
    // A second SIGINT while it stops changes nothing.
    ASSERT_EQ(::kill(launcher.pid(), SIGINT), 0);
    const auto code = launcher.wait_exit_within(k_stop_limit);
    ASSERT_TRUE(code) << "still running";
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(accepts(p.web_port));
    EXPECT_FALSE(accepts(p.emulator_port));
  }

  std::string folder_;
  std::string run_;
};

// A process's state letter ('Z' for one ended but not yet reaped), 0 when there is none.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}
bool process_runs(pid_t pid) {
  const char state = process_state(pid);
  return state != 0 && state != 'Z' && state != 'X';
}

// The run's sync service: the process of that program whose environment names the run folder.
pid_t run_service_pid(const std::string& run_folder) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string program;
    std::getline(comm, program);
    if (program.rfind("Quillmere_SyncS", 0) != 0) continue;
    std::ifstream environ_file(entry.path() / "environ", std::ios::binary);
    std::string environment((std::istreambuf_iterator<char>(environ_file)), std::istreambuf_iterator<char>());
    if (environment.find(run_folder + "/registry") != std::string::npos) return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// The tray's icon as the user's session of the run shows it.
struct tray_icon_seen {
  std::wstring tip;
  bool has_icon = false;
  pid_t pid = 0;
};
std::optional<tray_icon_seen> run_tray_icon(const std::string& run_folder) {
  // The test looks into the run's user session, as the run's own programs do.
  const char* kept = std::getenv("QUILLMERE_KERNEL_OBJECTS");
  const std::string own = kept ? kept : "";
  ::setenv("QUILLMERE_KERNEL_OBJECTS", (run_folder + "/kernel").c_str(), 1);
  ::setenv("QUILLMERE_SESSION", "1", 1);
  std::optional<tray_icon_seen> seen;
  for (const auto& icon : win::ui::notification_icons()) {
    wchar_t name[64] = {};
    GetClassNameW(icon.hwnd, name, 64);
    if (std::wstring(name) != L"Quillmere tray icon") continue;
    DWORD pid = 0;
    GetWindowThreadProcessId(icon.hwnd, &pid);
    seen = tray_icon_seen{icon.tip, icon.has_icon, static_cast<pid_t>(pid)};
  }
  ::unsetenv("QUILLMERE_SESSION");
  if (kept) ::setenv("QUILLMERE_KERNEL_OBJECTS", own.c_str(), 1);
  else ::unsetenv("QUILLMERE_KERNEL_OBJECTS");
  return seen;
}

TEST_F(RunLauncher, ComesUpInAFreshFolderAdmitsThePrintedSignInAndStopsEverythingOnInterrupt) {
  // The asked port is taken: the web interface goes to the next free one.
  const unsigned short taken = qm_test::unused_port();
  const int holder = listen_on(taken);
  ASSERT_GE(holder, 0);

  auto launcher = start(taken);
  printed p;
  read_ready(*launcher, run_, p);
  if (HasFatalFailure()) return;
  ::close(holder);
  EXPECT_GT(p.web_port, taken);

  // Everything lies in the run folder, private to the account.
  struct stat st {};
  ASSERT_EQ(::stat(run_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((run_ + "/demo-password").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string kept;
  std::getline(std::ifstream(run_ + "/demo-password"), kept);
  EXPECT_EQ(kept, p.password);
  EXPECT_TRUE(fs::exists(run_ + "/registry/machine.db3"));
  EXPECT_TRUE(fs::exists(run_ + "/cloud/state.db"));
  // The password never shows in the process list.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream command_line(entry.path() / "cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(command_line)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find(p.password), std::string::npos) << entry.path();
  }

  // The emulator holds the demo account with that password.
  qm_testing::wire::client cloud(p.emulator);
  EXPECT_EQ(cloud.post("session/login.json", {{"username", "demo@example.com"}, {"passwd", p.password}}).status, 200);

  expect_list_after_sign_in(p);

  // The tray signed in: its icon shows the demo user from its next round on, and the run's scripts
  // stand beside it.
  std::optional<tray_icon_seen> tray;
  EXPECT_TRUE(await(
      [&] {
        tray = run_tray_icon(run_);
        return tray && tray->tip.find(L" Online\nUser: demo@example.com") != std::wstring::npos;
      },
      10s))
      << (tray ? win::wide_to_utf8(tray->tip) : "no icon");
  ASSERT_TRUE(tray);
  EXPECT_TRUE(tray->has_icon);
  ASSERT_TRUE(process_runs(tray->pid));
  for (const char* script : {"tray", "tray-menu"}) {
    ASSERT_EQ(::stat((run_ + "/" + script).c_str(), &st), 0) << script;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << script;
  }
  // The tray's menu opens the sync manager window, whose picture lands in the snapshots.
  EXPECT_EQ(std::system(("'" + run_ + "/tray-menu' 'Sync and &Backup' >/dev/null 2>&1").c_str()), 0);
  EXPECT_TRUE(await(
      [&] {
        for (const auto& entry : fs::directory_iterator(run_ + "/snapshots"))
          if (entry.path().filename().string().find("sync_and_backup_manager.png") != std::string::npos) return true;
        return false;
      },
      10s))
      << "no picture of the sync manager window";
  // Its "Ab&out" opens the About dialog, pictured the same way; it stays open until the tray ends.
  EXPECT_EQ(std::system(("'" + run_ + "/tray-menu' 'Ab&out' >/dev/null 2>&1").c_str()), 0);
  EXPECT_TRUE(await(
      [&] {
        for (const auto& entry : fs::directory_iterator(run_ + "/snapshots"))
          if (entry.path().filename().string().find("About_Quillmere.png") != std::string::npos) return true;
        return false;
      },
      10s))
      << "no picture of the About dialog";
  // Ctrl-C closes the tray before it stops the service.
  const pid_t service = run_service_pid(run_);
  ASSERT_NE(service, 0);
  ASSERT_EQ(::kill(launcher->pid(), SIGINT), 0);
  bool service_ran_after_the_tray = false;
  EXPECT_TRUE(await(
      [&] {
        if (!process_runs(tray->pid)) {
          service_ran_after_the_tray = service_ran_after_the_tray || process_runs(service);
          return true;
        }
        return false;
      },
      k_stop_limit));
  EXPECT_TRUE(service_ran_after_the_tray) << "the service stopped before the tray";
  interrupt(*launcher, p);
  EXPECT_FALSE(process_runs(service));

  // Nothing went to the folders this test's own environment names (home, data, configuration,
  // runtime, kernel objects, file shares): the launcher pointed every process of the run elsewhere.
  const std::string own = qm_test::private_environment_root("testing_run");
  for (const char* sub : {"home", "data", "config", "runtime", "objects", "recycle", "shares"})
    EXPECT_TRUE(fs::is_empty(own + "/" + sub)) << sub;
}

TEST_F(RunLauncher, ASecondStartKeepsThePasswordAndTheCloudAndAKilledLauncherLeavesNothingRunning) {
  auto first = start(qm_test::unused_port());
  printed before;
  read_ready(*first, run_, before);
  if (HasFatalFailure()) return;
  // Signed in and its task database made: the kill below comes at a quiet moment.
  expect_list_after_sign_in(before);
  {
    qm_testing::wire::client cloud(before.emulator);
    const auto login = cloud.post("session/login.json", {{"username", "demo@example.com"}, {"passwd", before.password}});
    ASSERT_EQ(login.status, 200) << login.body;
    const std::string session = qm_testing::wire::parse(login)->get_value("SessionID");
    ASSERT_EQ(cloud.post("folder.json", {{"session_id", session}, {"folder_id", "0"}, {"folder_name", "Kept folder"}}).status,
              200);
  }
  // A second launcher over the same folder while the first runs is refused, and harms nothing.
  {
    auto rival = start(qm_test::unused_port());
    const auto code = rival->wait_exit_within(k_stop_limit);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1);
    EXPECT_TRUE(accepts(before.web_port));
  }

  // Killed outright, the launcher takes the emulator (parent-death signal) and the service (its
  // manager's end) along.
  first->kill_hard();
  EXPECT_TRUE(await([&] { return !accepts(before.web_port) && !accepts(before.emulator_port); }, 30s));

  auto second = start(qm_test::unused_port());
  printed after;
  read_ready(*second, run_, after);
  if (HasFatalFailure()) return;
  EXPECT_EQ(after.password, before.password);
  {
    qm_testing::wire::client cloud(after.emulator);
    const auto login = cloud.post("session/login.json", {{"username", "demo@example.com"}, {"passwd", after.password}});
    ASSERT_EQ(login.status, 200) << login.body;
    const std::string session = qm_testing::wire::parse(login)->get_value("SessionID");
    EXPECT_NE(cloud.get("folder/list.json/" + session + "/0").body.find("Kept folder"), std::string::npos);
  }
  expect_list_after_sign_in(after);
  interrupt(*second, after);
}

// The kept cloud knows the first password; a password file changed since makes the service's
// sign-in fail, which ends the run with the service's own words on stderr.
TEST_F(RunLauncher, AServiceThatCannotSignInEndsTheRunWithItsErrorEvent) {
  auto first = start(qm_test::unused_port());
  printed before;
  read_ready(*first, run_, before);
  if (HasFatalFailure()) return;
  expect_list_after_sign_in(before);
  interrupt(*first, before);
  std::ofstream(run_ + "/demo-password", std::ios::trunc) << "another password\n";

  const std::string errors = folder_ + "/stderr";
  qm_testing::child_process launcher({"/bin/sh", "-c", "f=$1; shift; exec \"$@\" 2>\"$f\"", "sh", errors, QM_RUN_PROGRAM,
                                   "--run-folder", run_, "--port", std::to_string(qm_test::unused_port())});
  const auto code = launcher.wait_exit_within(k_ready_limit);
  ASSERT_TRUE(code) << "still running";
  EXPECT_EQ(*code, 1);
  std::stringstream told;
  told << std::ifstream(errors).rdbuf();
  EXPECT_NE(told.str().find("quillmere_run: the sync service stopped"), std::string::npos) << told.str();
  EXPECT_NE(told.str().find("event 101: Login to Quillmere failed."), std::string::npos) << told.str();
}

TEST_F(RunLauncher, RefusesBadArgumentsWithoutStartingAnything) {
  const std::vector<std::vector<std::string>> cases = {
      {"--port", "0"}, {"--port", "65536"}, {"--port", "80x"}, {"--port", "-1"}, {"--port"},
      {"--run-folder"}, {"--run-folder", ""}, {"--verbose"}, {"extra"},
  };
  for (const auto& arguments : cases) {
    std::vector<std::string> command{QM_RUN_PROGRAM};
    command.insert(command.end(), arguments.begin(), arguments.end());
    qm_testing::child_process launcher(command);
    const auto code = launcher.wait_exit_within(10s);
    ASSERT_TRUE(code) << arguments.front();
    EXPECT_EQ(*code, 2) << arguments.front();
  }
  EXPECT_FALSE(fs::exists(run_));
}

// The pieces the launcher is made of, on their own.
TEST(RunPieces, TheDemoPasswordIsMadeOnceKeptPrivateAndTakenFromNoLink) {
  const std::string root = qm_test::private_environment_root("testing_run") + "/tmp/pieces-XXXXXX";
  std::string made = root;
  ASSERT_TRUE(::mkdtemp(made.data()));
  qm_run::run_folder run{made};
  qm_run::prepare(run);
  const std::string first = qm_run::demo_password(run);
  EXPECT_GE(first.size(), 16u);
  EXPECT_EQ(qm_run::demo_password(run), first);
  struct stat st {};
  ASSERT_EQ(::stat(run.password_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Left readable by others, it is made private again before it is used.
  ::chmod(run.password_file().c_str(), 0644);
  EXPECT_EQ(qm_run::demo_password(run), first);
  ASSERT_EQ(::stat(run.password_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Another run folder gets another password.
  qm_run::run_folder other{made + "/other"};
  qm_run::prepare(other);
  EXPECT_NE(qm_run::demo_password(other), first);
  // A link in its place, or an empty file, is refused rather than read or replaced.
  fs::remove(other.password_file());
  fs::create_symlink(run.password_file(), other.password_file());
  EXPECT_THROW(qm_run::demo_password(other), std::runtime_error);
  fs::remove(other.password_file());
  std::ofstream(other.password_file()) << "\n";
  EXPECT_THROW(qm_run::demo_password(other), std::runtime_error);
  fs::remove_all(made);
}

TEST(RunPieces, TheWebPortIsTheFirstFreeOneFromTheAskedOneUp) {
  const unsigned short port = qm_test::unused_port();
  EXPECT_TRUE(qm_run::port_free(port));
  const int holder = listen_on(port);
  ASSERT_GE(holder, 0);
  EXPECT_FALSE(qm_run::port_free(port));
  const auto chosen = qm_run::first_free_port(port);
  ASSERT_TRUE(chosen);
  EXPECT_GT(*chosen, port);
  EXPECT_TRUE(qm_run::port_free(*chosen));
  ::close(holder);
  EXPECT_EQ(qm_run::first_free_port(0), std::nullopt);
}

}  // namespace
