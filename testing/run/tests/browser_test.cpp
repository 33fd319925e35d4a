// The suite as `make run` starts it, driven through headless Chromium: sign in, make a task from a
// local folder to the cloud on the task page, start it from the list, find the files in the cloud,
// see that a program given the browser's cookie can change nothing, and sign out.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/http_test_client.h"
#include "platform/tests/private_environment.h"
#include "testing/cloud_emulator/tests/wire.h"
#include "testing/process/child_process.h"
#include "testing/webdriver/webdriver.h"

namespace {

namespace wd = qm_testing::webdriver;
namespace wire = qm_testing::wire;
using namespace std::chrono_literals;

// A sanitized build runs the launcher, the service and the engine several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto k_slow = 3;
#else
constexpr auto k_slow = 1;
#endif

// What the launcher prints once everything answers, by the text before ": ".
using launch_lines = std::map<std::string, std::string>;

// Some megabytes that do not repeat, so the run lasts a moment and its upload goes in chunks.
std::string sizeable_content() {
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  std::uint32_t state = 2026;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The source folder's files (relative path with "/", content); two sit in subfolders.
const std::vector<std::pair<std::string, std::string>> k_files = {
    {"notes.txt", "the first file\n"},
    {"numbers.csv", "1,2,3\n4,5,6\n"},
    {"sub/deep.bin", std::string("\0\1\2binary\xff", 10)},
    {"sub/media/large.bin", sizeable_content()},
};

// Another program of this host, listening on a port of its own: cookies are not kept apart by port,
// so the browser sends it the web interface's cookie. It answers each request with a short page
// and keeps the heads it was sent.
class cookie_catcher {
 public:
  cookie_catcher() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(socket_, 8) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int client = ::accept(socket_, nullptr, nullptr);
        if (client < 0) return;
        const std::string head = qm_test::read_until(client, "\r\n\r\n", 0, 5s);
        {
          std::lock_guard guard(lock_);
          heads_.push_back(head);
        }
        qm_test::send_all(client, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n"
                                  "Connection: close\r\n\r\ncaught");
        ::close(client);
      }
    });
  }
  ~cookie_catcher() {
    ::shutdown(socket_, SHUT_RDWR);
    ::close(socket_);
    if (thread_.joinable()) thread_.join();
  }
  unsigned short port() const { return port_; }
  // The value of the Cookie header of the latest head that had one; empty when none came.
  std::string cookie() {
    std::lock_guard guard(lock_);
    for (auto it = heads_.rbegin(); it != heads_.rend(); ++it) {
      std::smatch found;
      if (std::regex_search(*it, found, std::regex("\r\nCookie: ([^\r]*)\r\n", std::regex::icase))) return found[1];
    }
    return std::string();
  }

 private:
  int socket_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> heads_;
};

class BrowserRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& root = qm_test::private_environment_root("qm_browser_test");
    programs_ = wd::find_programs();
    if (!programs_.missing.empty()) GTEST_SKIP() << programs_.missing;
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    output_ = (std::filesystem::current_path() / "browser_output" / name).string();
    std::filesystem::remove_all(output_);
    std::filesystem::create_directories(output_);
    folder_ = root + "/" + name;
    std::filesystem::create_directories(folder_ + "/profile");

    // Its lines come through a pipe, its errors go to a file; killed with the test program.
    launcher_ = std::make_unique<qm_testing::child_process>(
        std::vector<std::string>{QM_RUN_PROGRAM, "--run-folder", folder_ + "/run", "--port",
                                 std::to_string(qm_test::unused_port())},
        qm_testing::child_options{.input_pipe = false, .error_file = output_ + "/launcher.err", .own_group = true,
                                  .parent_death_signal = SIGKILL});
    ASSERT_NO_FATAL_FAILURE(read_launch_lines());

    driver_ = std::make_unique<wd::driver_process>(programs_, output_);
    ASSERT_FALSE(driver_->address().empty()) << driver_->error_text();
    browser_ = std::make_unique<wd::session>(*driver_, programs_.chromium, folder_ + "/profile");
  }

  void TearDown() override {
    if (HasFailure() && browser_) keep_evidence();
    browser_.reset();
    driver_.reset();
    if (launcher_) {
      // Interrupted like Ctrl-C, the launcher stops service, manager and emulator and exits 0.
      const auto code = launcher_->stop(60s * k_slow, SIGINT);
      EXPECT_EQ(code, 0) << "the launcher did not end cleanly on SIGINT; its errors: " << output_ << "/launcher.err";
    }
  }

  // The launcher's lines up to "Ready.", each in the order the launcher promises.
  void read_launch_lines() {
    const std::vector<std::string> order = {"Cloud emulator", "Web interface", "User", "Password", "Drive C", "Tray"};
    std::vector<std::string> seen;
    for (;;) {
      auto line = launcher_->read_line_within(120s * k_slow);
      ASSERT_TRUE(line.has_value()) << "the launcher printed no \"Ready.\" line; its errors: " << output_
                                    << "/launcher.err; lines so far: " << seen.size();
      if (*line == "Ready. Press Ctrl-C to stop.") break;
      const auto colon = line->find(": ");
      ASSERT_NE(colon, std::string::npos) << *line;
      seen.push_back(line->substr(0, colon));
      launched_[line->substr(0, colon)] = line->substr(colon + 2);
    }
    EXPECT_EQ(seen, order);
    for (const auto& key : order) ASSERT_FALSE(launched_[key].empty()) << key;
    list_url_ = launched_["Web interface"];
    ASSERT_EQ(list_url_.rfind("http://127.0.0.1:", 0), 0u) << list_url_;
    ASSERT_EQ(list_url_.back(), '/') << list_url_;
  }

  // A screenshot and the page's source, kept where the test's output goes.
  void keep_evidence() {
    try {
      const std::string shot = output_ + "/failure.png";
      std::ofstream(shot, std::ios::binary) << browser_->screenshot_png();
      const std::string source = output_ + "/failure.html";
      std::ofstream(source, std::ios::binary) << browser_->page_source();
      std::cout << "Screenshot: " << shot << "\nPage source: " << source << "\nAt: " << browser_->current_url()
                << std::endl;
    } catch (const wd::error& e) {
      std::cout << "No screenshot: " << e.what() << std::endl;
    }
  }

  // Polls until the condition holds; a timeout fails the test with what was last seen.
  bool wait_for(const char* what, const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
    std::string last;
    if (wd::poll_until(condition, limit * k_slow, &last, 100ms)) return true;
    ADD_FAILURE() << "waited in vain for " << what << ". " << last;
    return false;
  }

  // The task rows of the list page as the page shows them (the empty list's sample row left out).
  nlohmann::json rows() {
    return browser_->execute(R"(
      var rows = Array.prototype.slice.call(document.querySelectorAll("#tasks tr.task"));
      return rows.filter(function (row) { return row.querySelector(".task-id").textContent !== ""; })
                 .map(function (row) {
                   function cell(name) { return row.querySelector(name).textContent; }
                   return { id: cell(".task-id"), name: cell(".name"), state: cell(".state"), type: cell(".type"),
                            uploaded: cell(".uploaded"), from: cell(".from"), to: cell(".to") };
                 });)");
  }
  // The list's summary line: all tasks, running tasks.
  std::pair<int, int> summary() {
    const std::string text = text_content("#summary");
    std::smatch found;
    static const std::regex format(R"(Total tasks: (\d+)\s+Running: (\d+)\s+Failed: \d+)");
    if (!std::regex_match(text, found, format)) {
      ADD_FAILURE() << "unexpected summary: " << text;
      return {-1, -1};
    }
    return {std::stoi(found[1]), std::stoi(found[2])};
  }
  bool on_list_page() {
    return browser_->current_url().rfind(list_url_, 0) == 0 && browser_->find("#tasks") && browser_->find("#summary");
  }
  std::string text_content(const std::string& css) { return browser_->property(browser_->get(css), "textContent"); }
  // Selects the option of a select element by its value, as a user's click would.
  void choose(const std::string& field, const std::string& value) {
    browser_->click(browser_->get("select[data-field=\"" + field + "\"]"));
    browser_->click(browser_->get("select[data-field=\"" + field + "\"] option[value=\"" + value + "\"]"));
    ASSERT_EQ(browser_->property(browser_->get("select[data-field=\"" + field + "\"]"), "value"), value);
  }
  void type_into(const std::string& field, const std::string& text) {
    const wd::element input = browser_->get("[data-field=\"" + field + "\"]");
    browser_->clear(input);
    browser_->send_keys(input, text);
  }

  wd::programs programs_;
  std::string output_, folder_, list_url_;
  launch_lines launched_;
  std::unique_ptr<qm_testing::child_process> launcher_;
  std::unique_ptr<wd::driver_process> driver_;
  std::unique_ptr<wd::session> browser_;
};

TEST_F(BrowserRun, SignsInMakesATaskRunsItAndTheFilesReachTheCloud) {
  // The source folder on drive C:, made where the launcher says drive C: is.
  const std::filesystem::path drive_c = launched_["Drive C"];
  ASSERT_TRUE(std::filesystem::is_directory(drive_c)) << drive_c;
  for (const auto& [relative, content] : k_files) {
    const auto file = drive_c / "Data" / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

  // Without a session every page leads to the sign-in form.
  browser_->navigate(list_url_);
  ASSERT_TRUE(wait_for("the sign-in form", [&] { return browser_->find("input#user") && browser_->find("input#password"); }));
  EXPECT_FALSE(browser_->find(".failed")) << "a fresh sign-in page reports a failure";
  browser_->send_keys(browser_->get("input#user"), launched_["User"]);
  browser_->send_keys(browser_->get("input#password"), launched_["Password"]);
  browser_->click(browser_->get("button[type=submit]"));

  // The empty task list.
  ASSERT_TRUE(wait_for("the task list", [&] { return on_list_page(); }));
  EXPECT_EQ(rows().size(), 0u) << rows().dump();
  EXPECT_EQ(browser_->property(browser_->get("#no-tasks"), "hidden"), false);
  // The summary counts the tasks the service's sync manager keeps.
  // The run's tray signs in beside the service and may be running a task of its own for a moment:
  // the list is read again until none runs.
  ASSERT_TRUE(wait_for("no running task", [&] {
    browser_->navigate(list_url_);
    return on_list_page() && summary().second == 0;
  }));
  const auto [total_before, running_before] = summary();
  EXPECT_EQ(running_before, 0);

  // The new-task page: a destination whose name differs from the source's is refused by the page's
  // own check, before anything is posted.
  browser_->click(browser_->get("#new-task"));
  ASSERT_TRUE(wait_for("the new-task page", [&] { return browser_->find("#task-form") && browser_->find("#save"); }));
  EXPECT_EQ(browser_->property(browser_->get(".new-only"), "hidden"), false);
  ASSERT_NO_FATAL_FAILURE(choose("sync_type", "sync"));
  ASSERT_NO_FATAL_FAILURE(choose("schedule_type", "manual"));
  type_into("task_from_value", "C:\\Data");
  type_into("task_to_value", "/Elsewhere");
  type_into("task_custom_name_value", "Data to the cloud");
  browser_->click(browser_->get("#save"));
  ASSERT_TRUE(wait_for("the refusal of differing names", [&] {
    return browser_->property(browser_->get("#form-error"), "hidden") == false &&
           text_content("#form-error") == "The name of source and destination folder/file should be the same.";
  }));
  EXPECT_NE(browser_->current_url().find("/newtask"), std::string::npos) << browser_->current_url();

  // Corrected, the form passes the check, is posted and the browser returns to the list.
  type_into("task_to_value", "/Data");
  browser_->click(browser_->get("#save"));
  ASSERT_TRUE(wait_for("the new task in the list", [&] { return on_list_page() && rows().size() == 1; }));
  nlohmann::json row = rows()[0];
  EXPECT_EQ(row["name"], "Data to the cloud") << row.dump();
  // The list shows the task's item ("Data" on both sides) below the folders that hold it: the
  // drive's root and the cloud's root, under its display name.
  EXPECT_EQ(row["from"], "C:\\Data") << row.dump();
  EXPECT_EQ(row["to"], "Quillmere\\Data") << row.dump();
  EXPECT_EQ(row["state"], "Idle") << row.dump();
  EXPECT_TRUE(browser_->property(browser_->get("#no-tasks"), "hidden").get<bool>());
  EXPECT_EQ(summary().first, total_before + 1) << text_content("#summary");
  const std::string task_id = row["id"];

  // Started from the list: select its row, press Start.
  browser_->click(browser_->get("#tasks tr.task .select"));
  const wd::element start = browser_->get("button[data-action=start]");
  EXPECT_EQ(browser_->property(start, "disabled"), false);
  browser_->click(start);

  // The list, reloaded until the run is over, shows it running and then finished.
  std::vector<std::string> states;
  ASSERT_TRUE(wait_for(
      "the run to finish",
      [&] {
        browser_->navigate(list_url_);
        const nlohmann::json now = rows();
        if (now.size() != 1 || now[0]["id"] != task_id) return false;
        const std::string state = now[0]["state"];
        if (states.empty() || states.back() != state) states.push_back(state);
        return state == "Succeeded";
      },
      120s));
  std::string seen;
  for (const auto& s : states) seen += "[" + s + "] ";
  const std::regex running(R"((Starting|In Progress) \(\d+%\))");
  EXPECT_TRUE(std::any_of(states.begin(), states.end(), [&](const std::string& s) { return std::regex_match(s, running); }))
      << "the run was never shown running: " << seen;
  EXPECT_EQ(states.back(), "Succeeded") << seen;
  std::cout << "States shown: " << seen << std::endl;
  row = rows()[0];
  EXPECT_NE(row["uploaded"], "0 bytes") << row.dump();

  // The files are in the cloud, read back through the emulator's API as the demo account.
  wire::client cloud(launched_["Cloud emulator"]);
  auto signed_in = wire::parse(cloud.post("session/login.json", {{"username", launched_["User"]}, {"passwd", launched_["Password"]}}));
  const std::string session = signed_in->get_value("SessionID");
  ASSERT_FALSE(session.empty());
  // The id of a named child folder of a folder, "" when it has none.
  auto child_folder = [&](const std::string& parent, const std::string& name) {
    auto listing = wire::parse(cloud.get("folder/list.json/" + session + "/" + parent));
    for (const auto& f : listing->get_section("Folders")->get_sections())
      if (f->get_value("Name") == name) return f->get_value("FolderID");
    return std::string();
  };
  std::map<std::string, std::string> found;  // relative path -> content
  std::function<void(const std::string&, const std::string&)> collect = [&](const std::string& id,
                                                                         const std::string& prefix) {
    auto listing = wire::parse(cloud.get("folder/list.json/" + session + "/" + id));
    for (const auto& f : listing->get_section("Files")->get_sections()) {
      wire::result content = cloud.get("download/file.json/" + f->get_value("FileId") + "?session_id=" + session);
      ASSERT_EQ(content.status, 200) << f->get_value("Name");
      found[prefix + f->get_value("Name")] = content.body;
    }
    for (const auto& f : listing->get_section("Folders")->get_sections())
      collect(f->get_value("FolderID"), prefix + f->get_value("Name") + "/");
  };
  const std::string data = child_folder("0", "Data");
  ASSERT_FALSE(data.empty()) << "no folder \"Data\" in the cloud's root";
  collect(data, "");
  const std::map<std::string, std::string> expected(k_files.begin(), k_files.end());
  EXPECT_EQ(found.size(), expected.size());
  for (const auto& [path, content] : expected) {
    ASSERT_TRUE(found.count(path)) << path << " is not in the cloud";
    EXPECT_TRUE(found[path] == content) << path << ": " << found[path].size() << " bytes arrived of " << content.size();
  }

  // A program on another port of this host gets the session's cookie from the browser...
  cookie_catcher catcher;
  ASSERT_NE(catcher.port(), 0);
  browser_->navigate("http://127.0.0.1:" + std::to_string(catcher.port()) + "/quillmere/");
  std::string cookie;
  ASSERT_TRUE(wait_for("the cookie at the other port", [&] { return !(cookie = catcher.cookie()).empty(); }, 10s));
  ASSERT_NE(cookie.find("qm_session="), std::string::npos) << cookie;
  // ...and with it reads the pages, the form token among them...
  const std::string web_port = list_url_.substr(std::string("http://127.0.0.1:").size(),
                                                list_url_.find('/', 17) - std::string("http://127.0.0.1:").size());
  std::string base_path = list_url_.substr(list_url_.find('/', 17));
  base_path.pop_back();  // the list's address ends in "/"
  auto replay = [&](const std::string& method, const std::string& path, const std::string& form) {
    const std::string request = method + " " + base_path + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + web_port +
                                "\r\nCookie: " + cookie + "\r\nConnection: close\r\n" +
                                (method == "POST" ? "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                                        std::to_string(form.size()) + "\r\n"
                                                  : std::string()) +
                                "\r\n" + form;
    return qm_test::exchange(static_cast<unsigned short>(std::stoi(web_port)), request, 10s * k_slow);
  };
  const std::string page = replay("GET", "/", "");
  ASSERT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page.substr(0, 200);
  std::smatch token;
  ASSERT_TRUE(std::regex_search(page, token, std::regex("data-var=\"csrf_token\">([0-9a-f]{32})<")));
  const std::string form_token = "csrf_token=" + std::string(token[1]);
  // ...but its posts, each with the session's token, change nothing.
  const std::vector<std::pair<std::string, std::string>> posts = {
      {"pause", "id=" + task_id + "&" + form_token},
      {"start", "id=" + task_id + "&" + form_token},
      {"remove", "id=" + task_id + "&" + form_token},
      {"editsave", "id=" + task_id + "&task_custom_name_value=Taken&" + form_token},
      {"createnewtask", "sync_type=sync&task_from_value=C%3A%5CData&task_to_value=%2FElsewhere&" + form_token},
      {"signout", form_token},
  };
  for (const auto& [path, form] : posts) {
    const std::string answer = replay("POST", "/" + path, form);
    EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u) << path << ": " << answer.substr(0, 200);
  }
  browser_->navigate(list_url_);
  ASSERT_TRUE(wait_for("the task list again", [&] { return on_list_page(); }));
  const nlohmann::json after = rows();
  ASSERT_EQ(after.size(), 1u) << after.dump();
  EXPECT_EQ(after[0]["name"], "Data to the cloud") << after.dump();
  EXPECT_EQ(after[0]["state"], "Succeeded") << after.dump();

  // Signing out ends the session: the browser is back at the sign-in form, the list leads there,
  // and the cookie the other program kept opens nothing any more.
  browser_->click(browser_->get("#sign-out"));
  ASSERT_TRUE(wait_for("the sign-in form after signing out",
                       [&] { return browser_->find("input#user") && browser_->find("input#password"); }));
  browser_->navigate(list_url_);
  ASSERT_TRUE(wait_for("the sign-in form for the list", [&] { return browser_->find("input#user").has_value(); }));
  EXPECT_FALSE(on_list_page());
  EXPECT_EQ(replay("GET", "/", "").rfind("HTTP/1.1 303", 0), 0u);
}

}  // namespace
