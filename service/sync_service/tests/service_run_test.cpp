// The service program under the layer's service manager, with the cloud emulator and the sync manager: start-up order, events and their texts, two-factor sign-in, and stops racing the sign-in.
#include <fstream>

#include "service/sync_service/tests/service_test_support.h"

namespace {

using namespace qm_service_test;

class ServiceRun : public InstalledService {
 protected:
  static constexpr const char* guarded_user = "bob@example.com";
  static constexpr const char* guarded_password = "battery staple";

  void SetUp() override {
    InstalledService::SetUp();
    qm_testing::account_settings guarded;
    guarded.user_name = guarded_user;
    guarded.password = guarded_password;
    guarded.second_factor = true;
    emulator_.add_account(guarded);
    install(L"http://127.0.0.1///");
  }

  SERVICE_STATUS_PROCESS status() {
    SERVICE_STATUS_PROCESS s{};
    DWORD needed = 0;
    QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&s), sizeof(s), &needed);
    return s;
  }
  void start() { ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError(); }
  int requests_to(const std::string& path) const {
    int n = 0;
    for (const auto& r : emulator_.requests()) n += r.path == path;
    return n;
  }
  // The service's events as (id, text).
  static std::vector<std::pair<DWORD, std::wstring>> events() {
    std::vector<std::pair<DWORD, std::wstring>> found;
    for (const auto& e : win::event_log::read_entries()) {
      EXPECT_EQ(e.source, L"Quillmere_SyncService");
      found.emplace_back(e.event_id, e.strings.empty() ? std::wstring() : e.strings[0]);
    }
    return found;
  }
  static std::string dump() {
    std::string out;
    for (const auto& [id, text] : events()) out += std::to_string(id) + ": " + utils::wstring_to_utf8(text) + "\n";
    return out;
  }
  static bool has_event(DWORD id, const std::wstring& prefix) {
    for (const auto& [event_id, text] : events())
      if (event_id == id && text.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // STOPPED is reported before its event is written.
  void await_stopped() {
    ASSERT_TRUE(await([&] { return state() == SERVICE_STOPPED; }));
    ASSERT_TRUE(await([&] { return !events().empty() && events().back().second == L"Service stopped"; })) << dump();
  }
  std::string get(const std::string& path) {
    return qm_test::exchange(port_, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  }

};

TEST_F(ServiceRun, StartsServesSignsInAndStopsInOrder) {
  store_account(user, password);
  start();
  ASSERT_TRUE(await([&] { return state() == SERVICE_RUNNING; }));
  ASSERT_TRUE(await([&] { return requests_to("session/login.json") > 0; }));
  // The web interface answers: without a web session a page goes to the sign-in.
  ASSERT_TRUE(await([&] { return get("/").find("303") != std::string::npos; })) << get("/");
  SERVICE_STATUS stopped{};
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &stopped)) << GetLastError();
  await_stopped();
  EXPECT_EQ(status().dwWin32ExitCode, 0u);
  EXPECT_EQ(status().dwWaitHint, 0u);
  EXPECT_EQ(get("/"), "<refused>");
  const auto found = events();
  ASSERT_EQ(found.size(), 2u) << dump();
  EXPECT_EQ(found[0], (std::pair<DWORD, std::wstring>{0, L"Service started/resumed"}));
  EXPECT_EQ(found[1], (std::pair<DWORD, std::wstring>{0, L"Service stopped"}));
}

TEST_F(ServiceRun, WithoutAnAddressTheWebInterfaceFailsAndTheServiceStopsWithoutSignIn) {
  store_account(user, password);
  CSyncServiceHttpSettings().HttpAddress.DeleteValue();
  start();
  await_stopped();
  // A failed start still runs the whole stop sequence, whose steps add their own failures.
  const auto found = events();
  ASSERT_GE(found.size(), 4u) << dump();
  EXPECT_EQ(found[0].second, L"Service started/resumed");
  EXPECT_EQ(found[1].first, 101u);
  EXPECT_EQ(found[1].second.rfind(L"Can't register URL", 0), 0u) << dump();
  EXPECT_EQ(found[2], (std::pair<DWORD, std::wstring>{103, L"Starting http server failed"}));
  EXPECT_EQ(requests_to("session/login.json"), 0);
  for (const auto& e : win::event_log::read_entries())
    EXPECT_EQ(e.type, e.event_id ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE);
}

TEST_F(ServiceRun, AWrongPasswordIsLoggedAndStopsTheService) {
  store_account(user, "wrong");
  start();
  await_stopped();
  EXPECT_TRUE(has_event(101, L"Login to Quillmere failed.\nError: ")) << dump();
  const auto found = events();
  EXPECT_EQ(found.back().second, L"Service stopped");
}

TEST_F(ServiceRun, AStopDuringTheTokenWaitEndsPromptly) {
  store_account(guarded_user, guarded_password);
  start();
  ASSERT_TRUE(await([&] { return requests_to("session/login.json") > 0; }));
  // The sign-in waits for its token while the web interface serves.
  ASSERT_TRUE(await([&] { return get("/").find("303") != std::string::npos; }));
  const auto before = std::chrono::steady_clock::now();
  SERVICE_STATUS stopping{};
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &stopping)) << GetLastError();
  await_stopped();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
  EXPECT_TRUE(has_event(101, L"Login to Quillmere failed.\nError: Canceled by user")) << dump();
  EXPECT_EQ(events().back().second, L"Service stopped");
  EXPECT_EQ(requests_to("users/authylogin.json"), 0);
}

TEST_F(ServiceRun, ControlsOtherThanStopChangeNothingAndAnUnknownOneIsLogged) {
  store_account(user, password);
  start();
  ASSERT_TRUE(await([&] { return state() == SERVICE_RUNNING; }));
  SERVICE_STATUS status{};
  // Only stopping is accepted: the manager refuses the others before the service sees them.
  EXPECT_FALSE(ControlService(service_, SERVICE_CONTROL_PAUSE, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  EXPECT_TRUE(ControlService(service_, SERVICE_CONTROL_INTERROGATE, &status)) << GetLastError();
  // A code of the services' own range reaches the handler, which logs it.
  ASSERT_TRUE(ControlService(service_, 200, &status)) << GetLastError();
  ASSERT_TRUE(await([&] { return has_event(0, L"Bad service request"); })) << dump();
  EXPECT_EQ(state(), SERVICE_RUNNING);
}

TEST_F(ServiceRun, StopsRacingTheSignInRunOneStopSequence) {
  store_account(user, password);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The last run's process may still be on its way out.
    DWORD start_error = ERROR_SERVICE_ALREADY_RUNNING;
    ASSERT_TRUE(await([&] {
      start_error = StartServiceW(service_, 0, nullptr) ? 0 : GetLastError();
      return start_error != ERROR_SERVICE_ALREADY_RUNNING;
    }));
    ASSERT_EQ(start_error, 0u) << "the start after " << round << " stops failed";
    ASSERT_TRUE(await([&] { return state() == SERVICE_RUNNING; }))
        << "state " << status().dwCurrentState << ", exit code " << status().dwWin32ExitCode << ", events:\n" << dump();
    SERVICE_STATUS stopping{};
    // A second stop while the first runs is refused by the manager, never run twice.
    ControlService(service_, SERVICE_CONTROL_STOP, &stopping);
    ControlService(service_, SERVICE_CONTROL_STOP, &stopping);
    await_stopped();
    // Not killed: it stopped itself, with STOPPED reported.
    EXPECT_NE(status().dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
    int stops = 0;
    for (const auto& [id, text] : events()) stops += text == L"Service stopped";
    EXPECT_EQ(stops, round + 1);
  }
}

}  // namespace

namespace {

using namespace qm_service_test;

// The two-factor pages end to end: the browser signs in to the web interface, sees the waiting
// sign-in's page, a wrong token brings the server's error back to it, the right one lets the
// service's sign-in through.
class TwoFactorRun : public ServiceRun {
 protected:
  void SetUp() override {
    ServiceRun::SetUp();
    const std::string web = folder_ + "/web";
    std::filesystem::create_directories(web);
    std::filesystem::copy_file(std::string(QM_WEB_TEMPLATES) + "/signin.html", web + "/signin.html");
    std::ofstream(web + "/2fa.html") << "{var%header1%} at {var%server_url%}: two-factor page "
                                          "prev:[{var%prev_error_message%}] csrf:[{var%csrf_token%}]";
    std::ofstream(web + "/redirect.html") << "redirecting";
    CSyncServiceHttpSettings().HtmlTemplateDirectory.SetValue(
        ATL::CStringW(win::from_host_path(web).wstring().c_str()));
  }

  std::string request(const std::string& method, const std::string& path, const std::string& body = "") {
    std::string head = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!cookie_.empty()) head += "Cookie: " + cookie_ + "\r\n";
    if (method == "POST")
      head += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return qm_test::exchange(port_, head + "\r\n" + body);
  }
  static std::string between(const std::string& text, const std::string& open, const std::string& close) {
    const std::size_t at = text.find(open);
    if (at == std::string::npos) return {};
    const std::size_t end = text.find(close, at + open.size());
    return text.substr(at + open.size(), end - at - open.size());
  }
  std::string page() { return request("GET", "/"); }

  std::string cookie_;
};

TEST_F(TwoFactorRun, AWrongTokenShowsTheErrorAndTheRightOneSignsIn) {
  store_account(guarded_user, guarded_password);
  start();
  ASSERT_TRUE(await([&] { return requests_to("session/login.json") > 0; }));
  const std::string signed_in =
      request("POST", "/signin", std::string("user=bob%40example.com&password=battery+staple"));
  ASSERT_NE(signed_in.find("303"), std::string::npos) << signed_in;
  cookie_ = between(signed_in, "Set-Cookie: ", ";");
  ASSERT_FALSE(cookie_.empty());
  // The tab's secret comes in the redirect's fragment; changes post it beside the form token.
  const std::string secret = between(signed_in, "#tab_secret=", "\r\n");
  ASSERT_EQ(secret.size(), 32u) << signed_in;
  std::string shown;
  ASSERT_TRUE(await([&] { return (shown = page()).find("two-factor page") != std::string::npos; })) << shown;
  EXPECT_EQ(between(shown, "prev:[", "]"), "");
  const std::string csrf = between(shown, "csrf:[", "]");
  ASSERT_FALSE(csrf.empty());

  request("POST", "/verify2fa", "2fa_token=000000&csrf_token=" + csrf + "&tab_secret=" + secret);
  ASSERT_TRUE(await([&] { return !between(shown = page(), "prev:[", "]").empty(); })) << shown;
  EXPECT_EQ(requests_to("users/authylogin.json"), 1);

  request("POST", "/verify2fa", "2fa_token=246810&csrf_token=" + csrf + "&tab_secret=" + secret);
  ASSERT_TRUE(await([&] { return requests_to("users/authylogin.json") == 2; }));
  // Signed in: the web interface leaves the two-factor pages.
  ASSERT_TRUE(await([&] { return page().find("two-factor page") == std::string::npos; }));
  EXPECT_EQ(state(), SERVICE_RUNNING);
  SERVICE_STATUS stopped{};
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &stopped));
  await_stopped();
  for (const auto& [id, text] : events()) EXPECT_EQ(id, 0u) << utils::wstring_to_utf8(text);
}

}  // namespace
