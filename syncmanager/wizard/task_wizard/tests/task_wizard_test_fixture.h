// Fixture of the tests that open the task wizard through the sync manager's launchers: the real
// sync manager over a task database in a temporary profile with the cloud emulator signed in, the
// launchers run on a thread of their own, and recording pages in the page places a test leaves.
#pragma once

#include <future>
#include <thread>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "client/vfs/entry_points.h"
#include "platform/shell/file_dialog.h"
#include "platform/shell/shell_item.h"
#include "syncmanager/api/binding/binding_object.h"
#include "syncmanager/api/library/tests/core_test_support.h"
#include "syncmanager/api/manager/sync_manager_object.h"
#include "syncmanager/wizard/task_wizard/filter_pages.h"
#include "syncmanager/wizard/task_wizard/tests/task_wizard_test_pages.h"

namespace task_wizard_test {

using namespace std::chrono_literals;

// The cloud drive in the shell namespace, as the pickers see it.
inline constexpr CLSID k_cloud_class = win::guid_from_text("5FA947B5-650A-4374-8A9A-5EFA4F126834");
inline const std::wstring k_cloud_root =
    L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

// The cloud drive's shell items, described by the signed-in client from the emulator's folders.
inline HRESULT describe_cloud_item(const std::wstring& rest, win::shell::namespace_item& out) {
  try {
    const win::path path(L"Cloud" + rest);
    auto client = vfs::quillmere();
    if (rest.empty()) {
      out.editing_name = L"Cloud";
      out.attributes = SFGAO_FOLDER;
      return S_OK;
    }
    auto item = client->get_directory(path.parent_path(), false)->get_item(path.filename().wstring(), false);
    out.editing_name = path.filename().wstring();
    out.attributes = item->get_type() == 1 ? SFGAO_FOLDER : SFGAO_STREAM;
    return S_OK;
  } catch (const std::exception&) {
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
}

class wizard_fixture : public storage_test::core_fixture {
 protected:
  void TearDown() override {
    for (auto* open : {&first, &second})
      if (open->valid()) {
        if (HWND window = opened) ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        // The launcher lives in the call's state until the result is taken.
        if (open->wait_for(20s) == std::future_status::ready) open->get();
      }
    task_wizard::SetFileCommands({});
    core_fixture::TearDown();
  }

  std::future<int> show_new(const std::vector<std::wstring>& paths, BOOL skip_type_selection) {
    ATL::CComObject<CSyncManagerNewBindingWizardImpl>* launcher = nullptr;
    EXPECT_EQ(ATL::CComObject<CSyncManagerNewBindingWizardImpl>::CreateInstance(&launcher), S_OK);
    ATL::CComPtr<ISyncManagerNewBindingWizard> held(launcher);
    for (const auto& path : paths) held->AddPath(path.c_str());
    return std::async(std::launch::async, [held, skip_type_selection] {
      // A host's user-interface thread is a single-threaded apartment.
      ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      int result = -5;
      EXPECT_EQ(held->Show(nullptr, skip_type_selection, 0, &result), S_OK);
      ::CoUninitialize();
      return result;
    });
  }
  std::future<int> show_edit(const std::vector<boost::shared_ptr<sync::binding>>& tasks, const std::wstring& key) {
    ATL::CComObject<CSyncManagerEditBindingWizardImpl>* launcher = nullptr;
    EXPECT_EQ(ATL::CComObject<CSyncManagerEditBindingWizardImpl>::CreateInstance(&launcher), S_OK);
    ATL::CComPtr<ISyncManagerEditBindingWizard> held(launcher);
    launcher->SetText(key);
    for (const auto& task : tasks) {
      ATL::CComPtr<ISyncManagerBinding> object;
      EXPECT_EQ(CreateBindingObject(task, &object), S_OK);
      held->AddBinding(object);
    }
    return std::async(std::launch::async, [held] {
      ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      int result = -5;
      EXPECT_EQ(held->Show(nullptr, FALSE, &result), S_OK);
      ::CoUninitialize();
      return result;
    });
  }
  HWND wait_wizard(const std::wstring& title) {
    opened = driver::wait_for_window(L"", title, 10s);
    EXPECT_NE(opened, nullptr) << "no wizard titled " << utils::wstring_to_utf8(title);
    if (opened) driver::wait_idle(opened);
    return opened;
  }
  std::wstring header_of(HWND wizard) {
    // The header pane is the wizard's first child without an id that holds a static.
    for (HWND child = ::GetWindow(wizard, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
      if (::GetDlgCtrlID(child) == 0 && ::GetWindow(child, GW_CHILD)) return driver::text(::GetWindow(child, GW_CHILD));
    return L"(none)";
  }
  void press(HWND wizard, int id) { driver::click(driver::child(wizard, id)); }
  boost::shared_ptr<sync::binding> user_task(const wchar_t* item) {
    for (const auto& task : user_tasks())
      if (task->get_item_name().wstring() == item) return task;
    return {};
  }

  // The rows of the core's task database file, read apart from the engine, as texts.
  std::vector<std::vector<std::string>> task_database_rows(const std::string& query) {
    std::vector<std::vector<std::string>> result;
    sqlite3* db = nullptr;
    const auto file = CSyncManager::GetUserSettingsDirectory() / win::path(L"settings") / win::path(L"sync_db.db3");
    if (sqlite3_open_v2(win::host_path(file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      ADD_FAILURE() << "no task database";
      return result;
    }
    // The service may be writing the task it has just been handed: wait for its lock as it would.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(db, query.c_str(), -1, &rows, nullptr);
    while (rows && sqlite3_step(rows) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(rows); ++i) {
        const unsigned char* text = sqlite3_column_text(rows, i);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      result.push_back(std::move(row));
    }
    if (!rows) ADD_FAILURE() << sqlite3_errmsg(db);
    sqlite3_finalize(rows);
    sqlite3_close(db);
    return result;
  }

  // Runs the task with the engine's own worker and waits for the run's end.
  void run_task(const boost::shared_ptr<sync::binding>& task) {
    task->start_sync(true);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      if (task->get_last_sync_result() != 0 && task->get_sync_state() == 1) return;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the run did not end; state " << task->get_sync_state();
  }
  std::string cloud_text(const std::string& path) {
    const auto found = emulator.find(user, path);
    if (!found || found->is_folder) return "(missing)";
    return emulator.content(user, found->id).value_or("(no content)");
  }

  recording_page_makers pages;
  std::future<int> first, second;
  HWND opened = nullptr;
};

// The wizard with the real pages and task files in their places (recording pages only where the
// schedule and notifications belong), the cloud drive in the pickers' namespace and its "Team"
// folder at the emulator.
class real_pages_fixture : public wizard_fixture {
 protected:
  void SetUp() override {
    wizard_fixture::SetUp();
    if (HasFatalFailure()) return;
    task_wizard::InstallStepPages();
    task_wizard::InstallFilterPages();
    task_wizard::InstallTaskFiles();
    win::shell::register_namespace(k_cloud_class, &describe_cloud_item);
    win::shell::reset_file_dialogs();
    emulator.add_folder(user, "0", "Team");
  }
  void TearDown() override {
    win::shell::register_namespace(k_cloud_class, nullptr);
    win::shell::reset_file_dialogs();
    wizard_fixture::TearDown();
  }
  // The message boxes shown since the last call.
  std::vector<win::message_box_call> boxes() {
    auto all = win::recorded_message_boxes();
    win::reset_message_boxes();
    return all;
  }
  bool shows(HWND wizard, const std::wstring& header) {
    return driver::wait_until([&] { return header_of(wizard) == header; });
  }
  // Next, and the wait until another page shows (a click while the previous one is handled is lost).
  void next_page(HWND wizard) {
    const std::wstring before = header_of(wizard);
    ASSERT_TRUE(driver::wait_until([&] { return ::IsWindowEnabled(driver::child(wizard, task_wizard::IDC_NEXT)) != FALSE; }));
    press(wizard, task_wizard::IDC_NEXT);
    driver::wait_until([&] { return header_of(wizard) != before; });
    driver::wait_idle(wizard);
  }
  // The visible page of the wizard that holds the control.
  HWND visible_page_with(HWND wizard, int id) {
    for (HWND child = ::GetWindow(wizard, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
      if (::IsWindowVisible(child) && ::GetDlgItem(child, id)) return child;
    return nullptr;
  }
};

}  // namespace task_wizard_test
