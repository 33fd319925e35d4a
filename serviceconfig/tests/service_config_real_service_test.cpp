// The configuration tool beside the real sync service, each in its own process against private
// hives, the embedded service manager and the cloud emulator: the tool's event log viewer over the
// records the running service wrote.
#include <string>
#include <thread>
#include <vector>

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
  // Clicks a link near the end of its text once it is drawn.
  void click_link(int id) {
    HWND link = driver::child(dialog_, id);
    UpdateWindow(link);
    RECT client{};
    GetClientRect(link, &client);
    driver::click_at(link, POINT{client.right - 4, (client.top + client.bottom) / 2});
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
