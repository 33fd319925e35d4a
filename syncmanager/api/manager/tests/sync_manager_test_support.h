// Fixtures of the sync manager tests: a host's callback that records every call in order, and a
// user signed in at the emulator whose settings and temporary folders lie in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <sqlite3.h>

#include "client/transport/https_client.h"
#include "client/transport/tests/transport_sandbox.h"
#include "client/vfs/entry_points.h"
#include "platform/com/allocators.h"
#include "platform/com/shell_message_box.h"
#include "platform/files/drives.h"
#include "syncmanager/api/manager/save_as_binding.h"
#include "syncmanager/api/sync_manager.h"
#include "syncmanager/engine/binding_worker.h"
#include "syncmanager/engine/filter.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

namespace manager_test {

// The host's side: every call as "Name" or "Name <state>", in the order the core made them.
class recording_callback : public ISyncManagerCallback {
 public:
  HRESULT ask_answer = S_OK;

  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == win::iid_of<IUnknown>() || iid == win::iid_of<ISyncManagerCallback>()) {
      *out = static_cast<ISyncManagerCallback*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override { return --refs_; }  // lives on the test's stack

  STDMETHOD(OnInitialized)() override { return note("OnInitialized"); }
  STDMETHOD(OnUninitialized)() override { return note("OnUninitialized"); }
  STDMETHOD(ShowSyncManager)(BOOL show) override { return note("ShowSyncManager " + std::to_string(show)); }
  STDMETHOD(ShowBinding)(ISyncManagerBinding* binding) override { return note("ShowBinding", binding); }
  STDMETHOD(ShowBindingLog)(ISyncManagerBinding*) override { return note("ShowBindingLog"); }
  STDMETHOD(OnBindingAdded)(ISyncManagerBinding* binding) override { return note("OnBindingAdded", binding); }
  STDMETHOD(OnBindingRemoved)(ISyncManagerBinding* binding) override { return note("OnBindingRemoved", binding); }
  STDMETHOD(OnBindingStateChanged)(int state, ISyncManagerBinding* binding) override {
    return note("OnBindingStateChanged " + std::to_string(state), binding);
  }
  STDMETHOD(OnTaskAdded)(ISyncManagerBinding* binding, ISyncManagerTask* task) override {
    return note(std::string("OnTaskAdded") + (task ? " task" : " null"), binding);
  }
  STDMETHOD(OnTaskRemoved)(ISyncManagerBinding* binding, ISyncManagerTask* task) override {
    return note(std::string("OnTaskRemoved") + (task ? " task" : " null"), binding);
  }
  STDMETHOD(OnTaskProgress)(ISyncManagerBinding* binding, ISyncManagerTask* task) override {
    return note(std::string("OnTaskProgress") + (task ? " task" : " null"), binding);
  }
  STDMETHOD(OnDatabaseRestored)() override { return note("OnDatabaseRestored"); }
  STDMETHOD(AskUser)(ISyncManagerBinding* binding, LPCWSTR, int kind) override {
    note("AskUser " + std::to_string(kind), binding);
    return ask_answer;
  }
  STDMETHOD(RequestFolderPassword)(ISyncManagerBinding*, LPCWSTR, int kind) override {
    return note("RequestFolderPassword " + std::to_string(kind));
  }
  STDMETHOD(OnSyncSessionStarted)(ISyncManagerBinding* binding) override {
    return note("OnSyncSessionStarted", binding);
  }
  STDMETHOD(OnSyncSessionFinished)(ISyncManagerBinding* binding, SYNC_SESSION_STATS*) override {
    return note("OnSyncSessionFinished", binding);
  }
  STDMETHOD(OnBindingMessage)(ISyncManagerBinding* binding, LPCWSTR) override { return note("OnBindingMessage", binding); }
  STDMETHOD(RefreshUI)() override { return note("RefreshUI"); }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }
  // The calls without the state and session reports, which depend on the workers' timing.
  std::vector<std::string> lifecycle_calls() {
    std::vector<std::string> kept;
    for (const auto& call : calls())
      if (call.rfind("OnBindingStateChanged", 0) != 0 && call.rfind("OnSyncSession", 0) != 0 &&
          call.rfind("OnTask", 0) != 0 && call.rfind("OnBindingMessage", 0) != 0)
        kept.push_back(call);
    return kept;
  }
  // The ids of the tasks handed with each call named `name`.
  std::vector<std::wstring> ids_of(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::wstring> ids;
    for (std::size_t i = 0; i < calls_.size(); ++i)
      if (calls_[i] == name) ids.push_back(ids_[i]);
    return ids;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.clear();
    ids_.clear();
  }
  bool await(const std::string& name, int count = 1, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, limit, [&] {
      int seen = 0;
      for (const auto& call : calls_) seen += call == name ? 1 : 0;
      return seen >= count;
    });
  }
  ULONG refs() const { return refs_; }

 private:
  HRESULT note(const std::string& call, ISyncManagerBinding* binding = nullptr) {
    std::wstring id;
    LPWSTR text = nullptr;
    if (binding && SUCCEEDED(binding->GetId(&text)) && text) {
      id = text;
      CoTaskMemFree(text);
    }
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(call);
    ids_.push_back(id);
    changed_.notify_all();
    return S_OK;
  }

  std::atomic<ULONG> refs_{0};
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::vector<std::wstring> ids_;
};

// A worker that stands still in one run state with one progress value: the summary's inputs
// without a real run.
class fixed_worker : public sync::binding_worker {
 public:
  fixed_worker(int state, int progress) : state_(state), progress_(progress) {}
  void start() override {}
  void stop(bool, bool, bool, int) override {}
  std::int64_t get_next_occurence_time() override { return 0; }
  std::int64_t get_next_stop_time(bool& delayed) override {
    delayed = false;
    return 0;
  }
  void sync_all(bool) override {}
  void stop_sync(bool, bool, bool, int) override {}
  bool is_running() override { return state_ == state_running; }
  sync::task_list get_sync_tasks() override { return {}; }
  int get_sync_progress() override { return progress_; }
  sync::progress_block get_sync_progress_info() override {
    sync::progress_block block{};
    block[0] = progress_;
    return block;
  }
  std::wstring get_sync_progress_folder() override { return {}; }
  int get_state() override { return state_; }
  int get_stop_sync_reason() override { return 0; }
  void pause(bool) override {}
  void do_user_interaction(unsigned char) override {}
  bool ask_user(int, const std::wstring&, int) override { return false; }
  void notify_event(int) override {}

 private:
  int state_;
  int progress_;
};

// Installs fixed workers for the length of a test.
struct fixed_workers {
  fixed_workers(int state, int progress) {
    sync::set_binding_worker_factory([state, progress](int, int, boost::weak_ptr<sync::binding>,
                                                       boost::shared_ptr<sync::binding_impl::activate_extra_parameters>) {
      return boost::shared_ptr<sync::binding_worker>(boost::make_shared<fixed_worker>(state, progress));
    });
  }
  ~fixed_workers() { sync::set_binding_worker_factory({}); }
};

inline long long scalar(const win::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  long long value = -1;
  if (sqlite3_open_v2(win::host_path(database).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // The manager may be writing at that moment: wait for its lock rather than read nothing.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

// "Laufwerk Jürgen 日本": the account's drive name, outside ASCII on purpose.
inline const std::wstring k_drive_name = L"Laufwerk J\x00fcrgen \x65e5\x672c";

// A user signed in at the emulator through the client library, with fresh settings and temporary
// folders, a recording callback set on the core and the core released afterwards.
class signed_in : public ::testing::Test {
 protected:
  signed_in() {
    qm_transport_test::sandbox();
    ::setenv("QUILLMERE_USER_HIVE", (qm_transport_test::sandbox() + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (qm_transport_test::sandbox() + "/machine.db3").c_str(), 1);
    utils::filesystem::create_directories(vfs::get_temp_directory().get());
    qm_testing::account_settings account;
    account.user_name = user;
    account.password = "pw";
    account.drive_name = utils::wstring_to_utf8(k_drive_name);
    emulator.add_account(account);
    emulator.start();
    connection.ApiAddress = emulator.base_address();
    vfs_quillmere::transport::https::set_retry_sleeper([](int) {});
    win::reset_message_boxes();
  }

  void SetUp() override {
    cloud->login(user, "pw", proxy, connection, boost::shared_ptr<vfs::login_callback>());
    ASSERT_TRUE(cloud->logged_in());
    // The same account signs in for every test of the program: start each from empty folders.
    settings_folder = CSyncManager::GetUserSettingsDirectory();
    temp_folder = CSyncSaveAsBinding::GetUserTempDirectory();
    for (const auto& folder : {settings_folder, temp_folder}) {
      std::filesystem::remove_all(win::host_path(folder));
      utils::filesystem::create_directories(folder);
    }
    CSyncManager::ReleaseInstance();
    core = CSyncManager::GetInstance();
    core->SetCallback(&callback);
  }

  void TearDown() override {
    if (core) {
      core->Stop(0);
      core->SetCallback(nullptr);
    }
    core.reset();
    CSyncManager::ReleaseInstance();
  }

  ~signed_in() override {
    if (cloud->logged_in()) cloud->logoff();
    vfs_quillmere::transport::https::set_retry_sleeper(nullptr);
    vfs_quillmere::transport::https::reset_https_client();
  }

  // Starts the core on its own thread and waits for the host to hear the end of the start.
  bool start() {
    const int before = count("OnInitialized");
    core->StartInitializeThread();
    return callback.await("OnInitialized", before + 1);
  }
  int count(const std::string& name) {
    int seen = 0;
    for (const auto& call : callback.calls()) seen += call == name ? 1 : 0;
    return seen;
  }
  win::path settings() const { return settings_folder / win::path(L"settings"); }
  std::string host(const win::path& path) const { return win::host_path(path); }
  void put(const win::path& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(host(path)).parent_path());
    std::ofstream(host(path), std::ios::binary) << content;
  }
  bool exists(const win::path& path) const { return std::filesystem::exists(host(path)); }
  std::string read(const win::path& path) const { return qm_transport_test::read_file(host(path)); }
  // Waits for the repair of the save-as task: the rate and both exclusions.
  bool await_repaired() {
    return qm_transport_test::await([&] {
      auto task = save_as_task();
      if (!task || task->get_permanent_full_sync_rate() != 3600) return false;
      // A new filter is made before its type is set: wait for both types, enabled and excluding.
      bool hidden = false, temp = false;
      for (const auto& f : task->get_filters()) {
        if (!f->get_enabled() || f->get_allow()) continue;
        hidden = hidden || f->get_type() == 0;
        temp = temp || f->get_type() == 1;
      }
      return hidden && temp;
    });
  }
  boost::shared_ptr<sync::binding> save_as_task() {
    std::list<boost::shared_ptr<sync::binding>> tasks;
    if (FAILED(core->GetBindings(tasks))) return {};
    for (const auto& task : tasks)
      if (task->get_type() == sync::binding::save_as) return task;
    return {};
  }

  qm_transport_test::session_holder_scope holder;
  qm_testing::cloud_emulator emulator;
  const std::string user = "mara@example.com";
  vfs::proxy_settings proxy;
  vfs::connection_settings connection;
  boost::shared_ptr<vfs::client> cloud = vfs::quillmere();
  recording_callback callback;
  boost::shared_ptr<CSyncManager> core;
  win::path settings_folder;
  win::path temp_folder;
};

}  // namespace manager_test
