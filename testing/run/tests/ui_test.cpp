// A person at a terminal drives the run's windows through the run's `ui` script: the tray signed
// out from its menu, its login sheet opened from the menu, the password typed and Log In pressed,
// as the README shows; what the driver answers, and that it never shows a password.
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/http_test_client.h"
#include "platform/tests/private_environment.h"
#include "platform/windows.h"
#include "testing/process/child_process.h"
#include "testing/run/loopback.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto k_ready_limit = 120s;

// Polls a condition another process changes.
template <class Condition>
bool await(Condition condition, std::chrono::milliseconds limit) {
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

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

ran run_script(const std::string& script, const std::vector<std::string>& args) {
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
std::wstring tray_tip(const std::string& run_folder) {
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

bool online(const std::string& run_folder) {
  return tray_tip(run_folder).find(L" Online\nUser: demo@example.com") != std::wstring::npos;
}

class RunUi : public ::testing::Test {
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
      if (line->rfind("Password: ", 0) == 0) password = line->substr(10);
      if (line->rfind("Ready.", 0) == 0) return password;
    }
  }
  ran ui(const std::vector<std::string>& args) const { return run_script(run_ + "/ui", args); }
  ran tray_menu(const std::string& item) const { return run_script(run_ + "/tray-menu", {item}); }

  std::string folder_;
  std::string run_;
  std::unique_ptr<qm_testing::child_process> launcher_;
};

TEST_F(RunUi, ASignInThroughTheLoginSheetOpenedFromTheTrayMenu) {
  const std::string password = start();
  ASSERT_FALSE(password.empty());
  ASSERT_TRUE(await([&] { return online(run_); }, 30s)) << win::wide_to_utf8(tray_tip(run_));

  // Signed out from the menu, the tray offers its Log In item again, which opens the sheet.
  ASSERT_EQ(tray_menu("logout").code, 0);
  ASSERT_TRUE(await([&] { return !online(run_); }, 30s));
  ASSERT_TRUE(await([&] { return tray_menu("login").code == 0; }, 30s));
  const std::string sheet = "Quillmere login";
  ASSERT_TRUE(await([&] { return ui({"list"}).out.find(" #32770 \"" + sheet + "\"") != std::string::npos; }, 30s))
      << ui({"list"}).out;
  const ran listed = ui({"list", sheet});
  EXPECT_EQ(listed.code, 0);
  EXPECT_NE(listed.out.find(" Edit \"demo@example.com\""), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(" Button \"&Log In\""), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find(password), std::string::npos) << "a password field shows stars";

  // The sheet's picture, rendered by the tray.
  const std::string picture = folder_ + "/login.png";
  const ran pictured = ui({"picture", sheet, picture});
  EXPECT_EQ(pictured.code, 0) << pictured.out;
  std::string head(8, '\0');
  std::ifstream(picture, std::ios::binary).read(head.data(), 8);
  EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));

  // The field's old text selected and typed over, then Log In pressed.
  for (const auto& step : std::vector<std::vector<std::string>>{{"click", sheet, "902"},
                                                                {"key", sheet, "End"},
                                                                {"key", sheet, "shift+Home"}}) {
    const ran done = ui(step);
    EXPECT_EQ(done.code, 0) << step[0] << ": " << done.out;
  }
  const ran typed = ui({"type", sheet, "902", password});
  EXPECT_EQ(typed.code, 0) << typed.out;
  EXPECT_EQ(typed.out.rfind("typed " + std::to_string(password.size()) + " characters into ", 0), 0u) << typed.out;
  EXPECT_NE(ui({"list", sheet}).out.find(" Edit \"" + std::string(password.size(), '*') + "\""), std::string::npos)
      << "the field holds what was typed, no more";
  const ran pressed = ui({"click", sheet, "&Log In"});
  EXPECT_EQ(pressed.code, 0) << pressed.out;
  EXPECT_EQ(pressed.out.rfind("clicked ", 0), 0u) << pressed.out;

  EXPECT_TRUE(await([&] { return online(run_); }, 60s)) << win::wide_to_utf8(tray_tip(run_));
  EXPECT_TRUE(await([&] { return ui({"list"}).out.find(sheet) == std::string::npos; }, 30s)) << "the sheet closed";

  // An item of the tray's open menu chosen by its text: the About dialog opens, and Esc closes it.
  ASSERT_EQ(tray_menu("open").code, 0);
  const ran chosen = ui({"choose", "menu", "About"});
  EXPECT_EQ(chosen.code, 0) << chosen.out;
  EXPECT_TRUE(await([&] { return ui({"list"}).out.find("\"About Quillmere\"") != std::string::npos; }, 30s))
      << ui({"list"}).out;
  const ran escaped = ui({"key", "About Quillmere", "Esc"});
  EXPECT_EQ(escaped.code, 0) << escaped.out;
  EXPECT_TRUE(await([&] { return ui({"list"}).out.find("\"About Quillmere\"") == std::string::npos; }, 30s))
      << ui({"list"}).out;

  // What cannot be done is told, with exit code 1; a bad command line is 2.
  const ran missing = ui({"click", sheet, "&Log In"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.out.find("no shown window is \"" + sheet + "\""), std::string::npos) << missing.out;
  EXPECT_EQ(ui({"press"}).code, 2);
}

}  // namespace
