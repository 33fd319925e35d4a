// The service's configuration tool opened with the run's `config` script stops and starts the run's
// sync service as an administrator does, through the run's own service manager: the run goes on
// meanwhile (the tray signed in, the emulator up), the launcher tells each change, the service
// started again serves its web interface signed in to the emulator, and Ctrl-C still ends it all.
#include "testing/run/loopback.h"
#include "testing/run/tests/run_person.h"
#include "testing/run/tests/run_processes.h"

namespace {

using namespace qm_run_test;
using namespace std::chrono_literals;

using RunConfigTool = RunPerson;

// The web interface's sign-in with the printed pair, then its task list, as a browser does; the
// list shows once the service's own sign-in to the cloud is through.
bool web_list_after_sign_in(const std::string& web_url, const std::string& password) {
  const std::string port = web_url.substr(web_url.rfind(':') + 1, web_url.find('/', web_url.rfind(':')) - web_url.rfind(':') - 1);
  const std::string body = "user=demo%40example.com&password=" + password;
  const std::string answer = qm_test::exchange(
      static_cast<unsigned short>(std::stoi(port)),
      "POST /quillmere/signin HTTP/1.1\r\nHost: 127.0.0.1:" + port +
          "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body);
  const std::size_t cookie_at = answer.find("Set-Cookie: ");
  if (answer.rfind("HTTP/1.1 303", 0) != 0 || cookie_at == std::string::npos) return false;
  const std::string cookie = answer.substr(cookie_at + 12, answer.find(';', cookie_at) - cookie_at - 12);
  return await(
      [&] {
        const std::string page = qm_test::exchange(static_cast<unsigned short>(std::stoi(port)),
                                                   "GET /quillmere/ HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                                       "\r\nCookie: " + cookie + "\r\nConnection: close\r\n\r\n");
        return page.rfind("HTTP/1.1 200", 0) == 0 && page.find("Synchronization task list") != std::string::npos;
      },
      60s);
}

TEST_F(RunConfigTool, StopsAndStartsTheRunsServiceWhileTheRunGoesOn) {
  const std::string password = start();
  ASSERT_FALSE(password.empty());
  ASSERT_TRUE(await([&] { return online(run_); }, 30s)) << win::wide_to_utf8(tray_tip(run_));
  const std::string web = printed_["Web interface"];
  ASSERT_TRUE(qm_run::answers_http(web)) << web;
  const auto services = run_processes("Quillmere_SyncService", run_);
  ASSERT_EQ(services.size(), 1u);

  // The tool, opened as the README says, shows the running service.
  qm_testing::child_process tool({run_ + "/config"}, qm_testing::child_options{.input_pipe = false, .own_group = true});
  const std::string dialog = "Quillmere Sync Service settings";
  auto state_shown = [&](const std::string& state) {
    return ui({"list", dialog}).out.find(" Static \"" + state + "\"") != std::string::npos;
  };
  ASSERT_TRUE(await([&] { return state_shown("Running"); }, 60s)) << ui({"list"}).out << ui({"list", dialog}).out;
  EXPECT_NE(ui({"list", dialog}).out.find(" Edit \"demo@example.com\""), std::string::npos) << ui({"list", dialog}).out;

  // Stopped from the tool: the service ends, the run does not.
  const ran stopped = ui({"click", dialog, "Stop service"});
  ASSERT_EQ(stopped.code, 0) << stopped.out;
  const auto told_stop = launcher_->read_line_within(60s);
  ASSERT_TRUE(told_stop) << "the launcher said nothing: " << launcher_->status();
  EXPECT_EQ(*told_stop, "Sync service: stopped; start it again with " + run_ + "/config");
  EXPECT_TRUE(await([&] { return state_shown("Stopped"); }, 30s)) << ui({"list", dialog}).out;
  EXPECT_TRUE(await([&] { return run_processes("Quillmere_SyncService", run_).empty(); }, 30s));
  EXPECT_FALSE(qm_run::answers_http(web)) << "the web interface went with the service";
  EXPECT_FALSE(launcher_->ended()) << launcher_->status();
  EXPECT_TRUE(online(run_)) << win::wide_to_utf8(tray_tip(run_));

  // Saved and started from the tool: the run's manager starts it with the run's settings, so it
  // signs in to the emulator and serves the web interface again.
  const ran saved = ui({"click", dialog, "Save and start server"});
  ASSERT_EQ(saved.code, 0) << saved.out;
  const auto told_start = launcher_->read_line_within(60s);
  ASSERT_TRUE(told_start) << "the launcher said nothing: " << launcher_->status();
  EXPECT_EQ(*told_start, "Sync service: running");
  EXPECT_TRUE(await([&] { return state_shown("Running"); }, 60s)) << ui({"list", dialog}).out;
  EXPECT_TRUE(await([&] { return qm_run::answers_http(web); }, 60s)) << web;
  EXPECT_TRUE(web_list_after_sign_in(web, password));
  EXPECT_EQ(run_processes("Quillmere_SyncService", run_).size(), 1u);
  EXPECT_TRUE(run_processes("qm_services", run_).empty()) << "the tool started no manager of its own";
  EXPECT_TRUE(online(run_)) << win::wide_to_utf8(tray_tip(run_));
  EXPECT_FALSE(launcher_->ended()) << launcher_->status();

  // The tool closes (what `ui` tells of a click that closed its window is not looked at: the
  // window may be gone before the answer); Ctrl-C ends the run with the service the tool started.
  ui({"click", dialog, "Close"});
  EXPECT_EQ(tool.wait_exit_within(30s), std::optional<int>(0));
  ASSERT_EQ(::kill(launcher_->pid(), SIGINT), 0);
  EXPECT_EQ(launcher_->wait_exit_within(120s), std::optional<int>(0));
  EXPECT_TRUE(run_processes("Quillmere_SyncService", run_).empty());
  EXPECT_TRUE(run_processes("Quillmere_Tray", run_).empty());
}

}  // namespace
