// The configuration tool beside the real sync service, each in its own process against private
// hives, the embedded service manager and the cloud emulator: the tool's event log viewer over the
// records the running service wrote, and the Secure Files password the tool stores, which the
// running service uses to open its account's secure folder for a task made in its web interface.
#include <boost/make_shared.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client/cloud/encrypted_directory.h"
#include "client/cloud/tests/cloud_test_session.h"
#include "client/vfs/cryptography.h"
#include "platform/files/drives.h"
#include "platform/kernel/command_line.h"
#include "platform/services/event_log.h"
#include "service/sync_service/tests/service_test_support.h"
#include "serviceconfig/resource.h"
#include "serviceconfig/service_config_tool.h"
#include "testing/ui/driver.h"

namespace {

using namespace std::chrono_literals;
using namespace qm_service_test;
namespace driver = qm_testing::ui;

class ToolBesideTheService : public InstalledService {
 protected:
  void SetUp() override {
    InstalledService::SetUp();
    install(L"http://127.0.0.1/quillmere");
    store_account(user, password);
  }
  void TearDown() override {
    if (runner_.joinable()) {
      if (dialog_ && IsWindow(dialog_)) PostMessageW(dialog_, WM_COMMAND, IDCANCEL, 0);
      runner_.join();
    }
    win::set_command_line(nullptr);
    InstalledService::TearDown();
  }

  // The service's own records, oldest first, as (type, first string).
  static std::vector<std::pair<WORD, std::wstring>> service_records() {
    std::vector<std::pair<WORD, std::wstring>> found;
    for (const auto& e : win::event_log::read_entries())
      if (e.source == L"Quillmere_SyncService") found.emplace_back(e.type, e.strings.empty() ? L"" : e.strings[0]);
    return found;
  }
  // The tool's entry on a thread of its own, as its program runs it, up to its settings dialog.
  HWND open_tool() {
    command_ = L"\"C:\\Program Files\\Quillmere\\Quillmere_SyncServiceConfig.exe\"";
    win::set_command_line(&command_);
    runner_ = std::thread([] { service_config::RunSyncServiceConfig(); });
    dialog_ = driver::wait_for_window(L"", L"Sync Service settings", 10s);
    return dialog_;
  }
  // Clicks a link near the end of its text (near its start when it is left-aligned) once it is drawn.
  void click_link(int id, bool right_aligned = true) {
    HWND link = driver::child(dialog_, id);
    UpdateWindow(link);
    RECT client{};
    GetClientRect(link, &client);
    driver::click_at(link, POINT{right_aligned ? client.right - 4 : 4, (client.top + client.bottom) / 2});
  }

  std::wstring command_;
  std::thread runner_;
  HWND dialog_ = nullptr;
};

TEST_F(ToolBesideTheService, TheEventLogViewerListsWhatTheRunningServiceLoggedNewestFirst) {
  ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(await([&] { return state() == SERVICE_RUNNING; }));
  SERVICE_STATUS stopping{};
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &stopping)) << GetLastError();
  ASSERT_TRUE(await([&] { return state() == SERVICE_STOPPED; }));
  // STOPPED is reported before its record is written.
  ASSERT_TRUE(await([&] {
    const auto records = service_records();
    return !records.empty() && records.back().second == L"Service stopped";
  }));
  // A source of another spelling writes beside it and is left out.
  HANDLE other = RegisterEventSourceW(nullptr, L"quillmere_syncservice");
  ASSERT_NE(other, nullptr);
  LPCWSTR text[] = {L"not the service"};
  ASSERT_TRUE(ReportEventW(other, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, text, nullptr));
  DeregisterEventSource(other);

  const auto written = service_records();
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(written.front().second, L"Service started/resumed");

  ASSERT_NE(open_tool(), nullptr);
  click_link(IDC_VIEW_EVENT_LOG);
  HWND viewer = driver::wait_for_window(L"", L"Event Log", 10s);
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(driver::wait_idle(viewer));
  HWND list = driver::child(viewer, IDC_EVENT_LIST);
  std::vector<std::pair<int, std::wstring>> shown;
  const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    wchar_t message[512] = {};
    LVITEMW item{};
    item.iSubItem = 1;
    item.pszText = message;
    item.cchTextMax = 512;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    LVITEMW image{};
    image.mask = LVIF_IMAGE;
    image.iItem = i;
    SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&image));
    shown.emplace_back(image.iImage, message);
  }
  // Newest first; information records show icon 0, errors icon 1, warnings icon 2.
  std::vector<std::pair<int, std::wstring>> expected;
  for (auto it = written.rbegin(); it != written.rend(); ++it)
    expected.emplace_back(it->first == EVENTLOG_ERROR_TYPE ? 1 : it->first == EVENTLOG_WARNING_TYPE ? 2 : 0, it->second);
  EXPECT_EQ(shown, expected);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), (std::pair<int, std::wstring>{0, L"Service stopped"}));
  driver::click(driver::child(viewer, IDCANCEL));
  EXPECT_TRUE(driver::wait_until([&] { return !IsWindow(viewer); }, 5s));
}

}  // namespace

namespace {

using namespace std::chrono_literals;
using namespace qm_service_test;
namespace driver = qm_testing::ui;

// The service's web interface over loopback, as a browser signed in to it would use it: the
// session's cookie, the tab's secret and the page's form token go with every change.
class web_user {
 public:
  web_user(unsigned short port, std::string base) : port_(port), base_(std::move(base)) {}

  std::string request(const std::string& method, const std::string& path, const std::string& body = "") {
    std::string head = method + " " + base_ + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!cookie_.empty()) head += "Cookie: " + cookie_ + "\r\n";
    if (method == "POST")
      head += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n";
    return qm_test::exchange(port_, head + "\r\n" + body);
  }
  // Signs in with the service's account; answers what went wrong, empty on success.
  std::string sign_in(const std::string& user, const std::string& password) {
    const std::string answer =
        request("POST", "/signin", "user=" + qm_test::form_encode(user) + "&password=" + qm_test::form_encode(password));
    cookie_ = find(answer, "Set-Cookie: ([^;\r]*)");
    secret_ = find(answer, "#tab_secret=([0-9a-f]+)");
    csrf_ = find(request("GET", "/"), "data-var=\"csrf_token\">([0-9a-f]{32})<");
    return cookie_.empty() || secret_.empty() || csrf_.empty() ? answer : std::string();
  }
  std::string post(const std::string& path, const std::string& form) {
    return request("POST", path, form + "&csrf_token=" + csrf_ + "&tab_secret=" + secret_);
  }
  // The task rows of the list page: id and state.
  std::vector<std::pair<std::string, std::string>> tasks() {
    std::vector<std::pair<std::string, std::string>> rows;
    const std::string page = request("GET", "/");
    static const std::regex row("class=\"task-id\" hidden>([^<]+)</span>[\\s\\S]*?<td class=\"state[^\"]*\">([^<]*)</td>");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), row); it != std::sregex_iterator(); ++it)
      rows.emplace_back((*it)[1], (*it)[2]);
    return rows;
  }


 private:
  static std::string find(const std::string& text, const char* pattern) {
    std::smatch found;
    return std::regex_search(text, found, std::regex(pattern)) ? std::string(found[1]) : std::string();
  }

  unsigned short port_;
  std::string base_;
  std::string cookie_, secret_, csrf_;
};

// The account has a secure folder "Safe" set up with a password, as a client of the account
// would have left it; a task of the service syncs a local folder into it.
class SecureFolderBesideTheService : public ToolBesideTheService {
 protected:
  static constexpr const char* folder_password = "folder-secret";
  static constexpr const char* plain = "the plans nobody may read at the service\n";

  void SetUp() override {
    ToolBesideTheService::SetUp();
    // The service keeps its tasks in its account's data folder: one of this test's own.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      const char* old = std::getenv(name);
      saved_environment_.emplace_back(name, old ? old : "");
      const std::string fresh = folder_ + "/" + name;
      std::filesystem::create_directories(fresh);
      ::setenv(name, fresh.c_str(), 1);
    }
    CSyncServiceHttpSettings().HtmlTemplateDirectory.SetValue(
        ATL::CStringW(win::from_host_path(QM_WEB_TEMPLATES).wstring().c_str()));
    safe_id_ = emulator_.add_folder(user, "0", "Safe");
    ASSERT_NO_FATAL_FAILURE(set_up_secure_folder());
  }

  void TearDown() override {
    ToolBesideTheService::TearDown();
    for (const auto& [name, value] : saved_environment_) ::setenv(name.c_str(), value.c_str(), 1);
  }

  // The folder's password block at the service, made by the client library as a client's
  // set-up makes it; this process stays locked out.
  void set_up_secure_folder() {
    qm_transport_test::session_holder_scope holder;
    // The transport keeps its client between tests; this test's emulator listens elsewhere.
    vfs_quillmere::transport::https::reset_https_client();
    auto session = boost::make_shared<qm_cloud_test::emulator_session>();
    session->sign_in(emulator_.open_session(user), "", emulator_.base_address());
    vfs_quillmere::directory_cache_storage_db::record_directories row;
    row.id.set(safe_id_);
    row.name.set(std::string("Safe"));
    row.encrypted.set(0);
    boost::make_shared<vfs_quillmere::encrypted_directory>(session, row)->initialize(folder_password);
    ASSERT_TRUE(session->get_encryption_key().size == 0);
    vfs_quillmere::transport::https::reset_https_client();
  }

  // Types the password into the tool's Secure Files dialog over whatever it shows, and saves it;
  // an empty text empties the field.
  void store_password_with_the_tool(const std::wstring& text) {
    if (!dialog_) { ASSERT_NE(open_tool(), nullptr); }
    click_link(IDC_SECURE_FILES_LINK, false);
    HWND box = driver::wait_for_window(L"", L"Secure Files password", 10s);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(driver::wait_idle(box));
    HWND field = driver::child(box, IDC_SECURE_FILES_PASSWORD);
    ASSERT_TRUE(driver::focus(field));
    SendMessageW(field, EM_SETSEL, 0, -1);
    if (text.empty())
      driver::press(field, VK_DELETE);
    else
      driver::type(field, text);
    ASSERT_TRUE(driver::wait_until([&] { return driver::text(field) == text; }));
    driver::click(driver::child(box, IDOK));
    ASSERT_TRUE(driver::wait_until([&] { return !IsWindow(box); }, 5s));
  }

  // Starts the service and signs in to its web interface.
  void start_service() {
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(await([&] { return state() == SERVICE_RUNNING; }));
    web_ = std::make_unique<web_user>(port_, "/quillmere");
    std::string failure;
    ASSERT_TRUE(await([&] { return (failure = web_->sign_in(user, password)).empty(); })) << failure;
  }
  // Makes the local folder `name` with one file, a task from it to "/Safe/<name>" in the web
  // interface, and starts the task; answers the task's id.
  std::string run_task(const std::string& name) {
    const std::string source = folder_ + "/" + name;
    std::filesystem::create_directories(source);
    std::ofstream(source + "/notes.txt", std::ios::binary) << plain;
    std::vector<std::pair<std::string, std::string>> before = web_->tasks(), rows;
    const std::string from = utils::wstring_to_utf8(win::from_host_path(source).wstring());
    const std::string made = web_->post("/createnewtask", "sync_type=sync&schedule_type=manual&task_from_value=" +
                                                              qm_test::form_encode(from) + "&task_to_value=" +
                                                              qm_test::form_encode("/Safe/" + name) +
                                                              "&task_custom_name_value=" + name);
    EXPECT_EQ(made.rfind("HTTP/1.1 200", 0), 0u) << made;
    EXPECT_TRUE(await([&] { return (rows = web_->tasks()).size() == before.size() + 1; })) << rows.size();
    for (const auto& row : rows) {
      const auto known = [&](const auto& other) { return other.first == row.first; };
      if (std::find_if(before.begin(), before.end(), known) != before.end()) continue;
      const std::string started = web_->post("/start", "id=" + row.first);
      EXPECT_EQ(started.rfind("HTTP/1.1 200", 0), 0u) << started;
      return row.first;
    }
    return std::string();
  }
  // The task's state as the list shows it, once its run has ended.
  std::string final_state(const std::string& id) {
    std::string shown;
    await(
        [&] {
          for (const auto& [task, state] : web_->tasks())
            if (task == id) shown = state;
          return shown == "Succeeded" || shown == "Failed";
        },
        60s);
    return shown;
  }
  // The requests to the path, as (method, status).
  std::vector<std::pair<std::string, int>> requests_to(const std::string& path) const {
    std::vector<std::pair<std::string, int>> found;
    for (const auto& r : emulator_.requests())
      if (r.path == path) found.emplace_back(r.method, r.status);
    return found;
  }
  // What the task's log page shows.
  std::string task_log(const std::string& id) { return web_ ? web_->request("GET", "/viewlog?id=" + id) : ""; }

  std::vector<std::pair<std::string, std::string>> saved_environment_;
  std::string safe_id_;
  std::unique_ptr<web_user> web_;
};

TEST_F(SecureFolderBesideTheService, TheStoredPasswordOpensTheSecureFolderAndTheUploadArrivesEnciphered) {
  ASSERT_NO_FATAL_FAILURE(store_password_with_the_tool(utils::utf8_to_wstring(folder_password)));
  ASSERT_NO_FATAL_FAILURE(start_service());
  const std::string id = run_task("Docs");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(final_state(id), "Succeeded") << task_log(id);

  // The service proved the password, asking for the folder's block and having its proof taken:
  // once for the run's question and once for the password request that follows it, each with
  // the password read afresh.
  const std::vector<std::pair<std::string, int>> unlocked = {{"GET", 200}, {"POST", 200}, {"GET", 200}, {"POST", 200}};
  EXPECT_EQ(requests_to("securefolders/auth.json"), unlocked);

  // The file is in the secure folder with its plain size, but the service holds only the block the
  // password's key opens.
  const auto file = emulator_.find(user, "Safe/Docs/notes.txt");
  ASSERT_TRUE(file) << "nothing arrived in the secure folder";
  EXPECT_EQ(file->size, static_cast<std::int64_t>(std::string(plain).size()));
  const auto stored = emulator_.content(user, file->id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find("nobody may read"), std::string::npos);
  const auto crypto = vfs::get_cryptography();
  std::vector<unsigned char> key(crypto->hash(std::string(), nullptr, 0));
  crypto->hash(folder_password, key.data(), static_cast<std::uint32_t>(key.size()));
  const auto* block = reinterpret_cast<const unsigned char*>(stored->data());
  const auto block_size = static_cast<std::uint32_t>(stored->size());
  std::vector<unsigned char> opened(crypto->decrypt(block, block_size, nullptr, 0, nullptr, 0));
  const std::uint32_t opened_size = crypto->decrypt(block, block_size, opened.data(),
                                                    static_cast<std::uint32_t>(opened.size()), key.data(),
                                                    static_cast<std::uint32_t>(key.size()));
  EXPECT_EQ(std::string(opened.begin(), opened.begin() + opened_size), plain);
}

// Whatever keeps the folder locked, the task fails at once with the reason in its log, and nothing
// goes up in the clear or otherwise. The password is read afresh for every question, so one
// running service serves all the cases.
TEST_F(SecureFolderBesideTheService, WhenThePasswordCannotOpenTheFolderTheTaskFailsAndNothingIsUploaded) {
  struct locked_case {
    const char* name;
    const wchar_t* typed;
    bool block_missing;  // the service answers as for an account whose secure folder block is empty
    std::vector<std::pair<std::string, int>> unlock;
  };
  const locked_case cases[] = {
      {"NoPassword", L"", false, {}},
      {"WrongPassword", L"not-the-password", false, {{"GET", 200}, {"POST", 403}}},
      {"NoBlock", L"folder-secret", true, {{"GET", 404}}},
  };
  ASSERT_NO_FATAL_FAILURE(start_service());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(store_password_with_the_tool(c.typed));
    EXPECT_EQ(std::wstring(CSyncServiceKeySetting().Key.GetValue()), c.typed);
    emulator_.clear_faults();
    if (c.block_missing) {
      qm_testing::fault missing;
      missing.kind = qm_testing::fault_kind::service_error;
      missing.method = "GET";
      missing.path = "securefolders/auth.json";
      missing.http_status = 404;
      missing.message = "Secure folders are not set up";
      missing.times = 1000;
      emulator_.add_fault(missing);
    }
    emulator_.clear_requests();
    const std::string id = run_task(c.name);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(final_state(id), "Failed") << task_log(id);
    const std::string log = task_log(id);
    EXPECT_NE(log.find("Error while synchronizing " + std::string(c.name) + ": Encryption key not set"),
              std::string::npos)
        << log;
    EXPECT_EQ(requests_to("securefolders/auth.json"), c.unlock);
    EXPECT_FALSE(emulator_.find(user, "Safe/" + std::string(c.name)));
    EXPECT_EQ(emulator_.request_count("upload/open_file_upload.json") +
                  emulator_.request_count("upload/create_file.json"),
              0);
  }
  EXPECT_TRUE(emulator_.children(user, safe_id_).empty());
}

}  // namespace
