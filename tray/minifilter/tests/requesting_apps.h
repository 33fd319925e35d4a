// The requesting applications of the decision tests as real processes, and a signed-in client
// started against the scripted driver with the real sync manager and its Save As task.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "platform/atl/atlcom.h"
#include "syncmanager/api/manager/sync_manager_object.h"
#include "syncmanager/api/manager/tests/sync_manager_test_support.h"
#include "tray/minifilter/minifilter_client.h"
#include "tray/minifilter/minifilter_paths.h"
#include "tray/minifilter/tests/minifilter_test_support.h"

namespace qm_minifilter_test {

// A program copied under `image` that owns its active window through `module`: a module file name
// (the window module is copied under it), "-" (the program's own module) or "none" (no window).
class requesting_app {
 public:
  requesting_app(const std::string& folder, const std::string& image, const std::string& module = "-") {
    const std::filesystem::path apps = std::filesystem::path(folder) / "apps" / image;
    std::filesystem::create_directories(apps);
    const auto program = apps / image;
    std::filesystem::copy_file(QM_REQUESTING_APP, program, std::filesystem::copy_options::overwrite_existing);
    std::string argument = module;
    if (module != "-" && module != "none") {
      const auto library = apps / module;
      std::filesystem::copy_file(QM_WINDOW_MODULE, library, std::filesystem::copy_options::overwrite_existing);
      argument = library.string();
    }
    process_ = std::make_unique<qm_testing::child_process>(std::vector<std::string>{program.string(), argument});
    const auto line = process_->read_line_within(std::chrono::seconds(30));
    std::istringstream words(line.value_or(""));
    std::string ready;
    words >> ready >> pid >> thread;
    EXPECT_EQ(ready, "ready") << image << " " << module;
  }
  std::uint32_t pid = 0;
  std::uint32_t thread = 0;

 private:
  std::unique_ptr<qm_testing::child_process> process_;
};

template <class T, class I>
ATL::CComPtr<I> make_object() {
  ATL::CComObject<T>* made = nullptr;
  EXPECT_EQ(ATL::CComObject<T>::CreateInstance(&made), S_OK);
  ATL::CComPtr<I> held;
  if (made) made->QueryInterface(win::iid_of<I>(), reinterpret_cast<void**>(&held));
  return held;
}

// Signed in, the engine started with its Save As task, the driver scripted and the client started.
class StartedClient : public SignedInClient {
 protected:
  void SetUp() override {
    SignedInClient::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    CSyncManager::ReleaseInstance();
    std::error_code ignored;
    std::filesystem::remove_all(win::host_path(CSyncManager::GetUserSettingsDirectory()), ignored);
    sync_manager_ = make_object<CSyncManagerImpl, ISyncManager>();
    sync_manager_->SetCallback(&engine_events_);
    ASSERT_EQ(sync_manager_->Initialize(), S_OK);
    ASSERT_TRUE(engine_events_.await("OnInitialized"));
    ASSERT_EQ(sync_manager_->GetSaveAsBinding(win::iid_of<ISyncManagerSaveAsBinding>(),
                                              reinterpret_cast<void**>(&save_as_)),
              S_OK);
    // The start repairs the Save As task (its rate and two exclusions) and restarts it; it takes
    // blocks once its worker runs again.
    ASSERT_TRUE(qm_transport_test::await([&] {
      std::list<boost::shared_ptr<sync::binding>> tasks;
      if (FAILED(CSyncManager::GetInstance()->GetBindings(tasks))) return false;
      for (const auto& task : tasks) {
        if (task->get_type() != sync::binding::save_as || task->get_permanent_full_sync_rate() != 3600) continue;
        bool hidden = false, temporary = false;
        for (const auto& f : task->get_filters()) {
          if (!f->get_enabled() || f->get_allow()) continue;
          hidden = hidden || f->get_type() == 0;
          temporary = temporary || f->get_type() == 1;
        }
        return hidden && temporary;
      }
      return false;
    }));
    const std::wstring probe = temp_ + L"\\probe";
    ASSERT_TRUE(qm_transport_test::await([&] {
      BOOL is = FALSE;
      save_as_->BlockFile(probe.c_str(), 120);
      return SUCCEEDED(save_as_->IsFileBlocked(probe.c_str(), &is)) && is;
    }));
    save_as_->UnblockFile(probe.c_str());
    // The account's folders outlive a test: each starts from empty ones.
    for (const std::wstring& folder : {temp_, session_temp_ + L"\\mf"}) {
      std::error_code ignored;
      std::filesystem::remove_all(win::host_path(win::path(folder)), ignored);
    }
    std::filesystem::create_directories(win::host_path(win::path(temp_)));
    driver_ = std::make_unique<scripted_driver>();
    client_ = std::make_unique<CQMMinifilterClient>(sync_manager_);
    ASSERT_EQ(client_->Start(), S_OK);
  }
  void TearDown() override {
    if (client_) {
      client_->Stop();
      if (driver_) {
        EXPECT_EQ(driver_->stray_replies(), 0u) << "every message gets exactly one reply";
      }
    }
    client_.reset();
    driver_.reset();
    save_as_.Release();
    if (sync_manager_) {
      sync_manager_->Uninitialize(0);
      sync_manager_->SetCallback(nullptr);
      sync_manager_.Release();
    }
    std::error_code ignored;
    std::filesystem::remove_all(win::host_path(CSyncManager::GetUserSettingsDirectory()), ignored);
    CSyncManager::ReleaseInstance();
    CoUninitialize();
    SignedInClient::TearDown();
  }

  // The device form of a file under the user temporary folder.
  std::wstring device(const std::wstring& relative) const {
    win::path drive(qm_minifilter::join_parts(temp_, relative)), out;
    EXPECT_EQ(DrivePathToDevicePath(drive, out), S_OK);
    return out.wstring();
  }
  std::string host(const std::wstring& relative) const {
    return win::host_path(win::path(qm_minifilter::join_parts(temp_, relative)));
  }
  bool blocked(const std::wstring& relative) {
    BOOL is = FALSE;
    EXPECT_EQ(save_as_->IsFileBlocked(qm_minifilter::join_parts(temp_, relative).c_str(), &is), S_OK);
    return is != FALSE;
  }

  manager_test::recording_callback engine_events_;
  ATL::CComPtr<ISyncManager> sync_manager_;
  ATL::CComPtr<ISyncManagerSaveAsBinding> save_as_;
  std::unique_ptr<scripted_driver> driver_;
  std::unique_ptr<CQMMinifilterClient> client_;
};

}  // namespace qm_minifilter_test
