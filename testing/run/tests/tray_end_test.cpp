// A tray that ends while the run goes on: the launcher reaps it and tells so, with how to start it
// again, and the tray started again that way is closed with the rest of the run.
#include <sstream>

#include "testing/run/tests/run_person.h"

namespace {

using namespace qm_run_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using RunTrayEnd = RunPerson;

// The launcher's children that ended and were not yet reaped.
std::vector<pid_t> dead_children(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state == 'Z') out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

TEST_F(RunTrayEnd, ATrayClosedFromItsMenuIsToldWithHowToStartItAgain) {
  const std::string password = start();
  ASSERT_FALSE(password.empty());
  ASSERT_TRUE(await([&] { return online(run_); }, 30s)) << win::wide_to_utf8(tray_tip(run_));
  // Closed from its menu, the tray signs out and ends.
  ASSERT_EQ(run_script(run_ + "/tray-menu", {"close"}).code, 0);
  const auto told = launcher_->read_line_within(30s);
  ASSERT_TRUE(told) << "the launcher said nothing; dead children: " << dead_children(launcher_->pid()).size();
  EXPECT_EQ(*told, "Tray: ended (exit code 0); start it again with " + run_ + "/tray");
  EXPECT_EQ(dead_children(launcher_->pid()), std::vector<pid_t>{}) << "the ended tray was reaped";

  // Started again as told, the tray signs in by itself, and Ctrl-C closes it with the rest.
  qm_testing::child_process again({run_ + "/tray"});
  EXPECT_TRUE(await([&] { return online(run_); }, 60s)) << win::wide_to_utf8(tray_tip(run_));
  ASSERT_EQ(::kill(launcher_->pid(), SIGINT), 0);
  const auto code = launcher_->wait_exit_within(60s);
  ASSERT_TRUE(code) << "the launcher did not stop";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(again.wait_exit_within(30s).has_value()) << "the tray started again was closed too";
}

}  // namespace
