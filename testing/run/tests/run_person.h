// What the tests of a person at a terminal with a run share: the launcher started in a folder of
// its own and read up to "Ready", the run's scripts run with their output and exit code, and the
// tip of the tray's icon as the run's session shows it (read once per test program: the layer keeps
// the first session it looked into, so each such test program starts one run).
#pragma once

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/http_test_client.h"
#include "platform/tests/private_environment.h"
#include "platform/windows.h"
#include "testing/process/child_process.h"

namespace qm_run_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto k_ready_limit = 120s;

// Polls a condition another process changes.
template <class Condition>
inline bool await(Condition condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return condition();
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// What a command printed on its standard output and how it ended.
struct ran {
  int code = -1;
  std::string out;
};

// A file's bytes ("" when it cannot be read).
inline std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The line `ui list` gives a shown top-level window whose caption is `caption`, "" when none.
inline std::string window_line(const std::string& listing, const std::string& caption) {
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);)
    if (line.ends_with(" \"" + caption + "\"")) return line;
  return {};
}

inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline ran run_script(const std::string& script, const std::vector<std::string>& args) {
  std::string line = quoted(script);
  for (const auto& arg : args) line += " " + quoted(arg);
  ran result;
  FILE* pipe = ::popen((line + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) result.out.append(chunk, n);
  const int status = ::pclose(pipe);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The tip of the tray's icon as the run's user session shows it ("" when there is no icon).
inline std::wstring tray_tip(const std::string& run_folder) {
  const char* kept = std::getenv("QUILLMERE_KERNEL_OBJECTS");
  const std::string own = kept ? kept : "";
  ::setenv("QUILLMERE_KERNEL_OBJECTS", (run_folder + "/kernel").c_str(), 1);
  ::setenv("QUILLMERE_SESSION", "1", 1);
  std::wstring tip;
  for (const auto& icon : win::ui::notification_icons()) {
    wchar_t name[64] = {};
    GetClassNameW(icon.hwnd, name, 64);
    if (std::wstring(name) == L"Quillmere tray icon") tip = icon.tip;
  }
  ::unsetenv("QUILLMERE_SESSION");
  if (kept) {
    ::setenv("QUILLMERE_KERNEL_OBJECTS", own.c_str(), 1);
  } else {
    ::unsetenv("QUILLMERE_KERNEL_OBJECTS");
  }
  return tip;
}

inline bool online(const std::string& run_folder) {
  return tray_tip(run_folder).find(L" Online\nUser: demo@example.com") != std::wstring::npos;
}

// The process a listed window belongs to ("<handle> process <pid> <class> ...").
inline std::string process_of(const std::string& window) {
  const std::size_t at = window.find(" process ");
  if (at == std::string::npos) return {};
  return window.substr(at + 9, window.find(' ', at + 9) - at - 9);
}

class RunPerson : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = qm_test::private_environment_root("testing_run") + "/tmp/ui-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    run_ = folder_ + "/run";
  }
  void TearDown() override {
    if (launcher_ && !launcher_->ended()) {
      ::kill(launcher_->pid(), SIGINT);
      launcher_->wait_exit_within(60s);
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Starts the launcher and reads its lines up to "Ready"; the demo password.
  std::string start() {
    launcher_ = std::make_unique<qm_testing::child_process>(std::vector<std::string>{
        QM_RUN_PROGRAM, "--run-folder", run_, "--port", std::to_string(qm_test::unused_port())});
    std::string password;
    const auto until = std::chrono::steady_clock::now() + k_ready_limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      const auto line = launcher_->read_line_within(std::max(left, 1ms));
      if (!line) {
        ADD_FAILURE() << "the launcher did not get ready: " << launcher_->status();
        return {};
      }
      if (const auto colon = line->find(": "); colon != std::string::npos)
        printed_[line->substr(0, colon)] = line->substr(colon + 2);
      if (line->rfind("Password: ", 0) == 0) password = line->substr(10);
      if (line->rfind("Ready.", 0) == 0) return password;
    }
  }
  ran ui(const std::vector<std::string>& args) const { return run_script(run_ + "/ui", args); }
  ran tray_menu(const std::string& item) const { return run_script(run_ + "/tray-menu", {item}); }

  std::string folder_;
  std::string run_;
  std::unique_ptr<qm_testing::child_process> launcher_;
  std::map<std::string, std::string> printed_;  // the launcher's lines "<what>: <value>"
};

}  // namespace qm_run_test
