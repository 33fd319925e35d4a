// The sync manager window over the real sync manager, signed in at the emulator: the manager made
// for each test, the window opened on a pumping UI thread of its own and closed with it, and tasks
// of any kind made in the test's settings folder. Shared by the window's and the task menu's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/com/activation.h"
#include "syncmanager/api/manager/tests/sync_manager_test_support.h"
#include "testing/ui/driver.h"
#include "tray/syncui/window/sync_manager_dlg.h"
#include "tray/treelist/rows/sync_row_resources.h"
#include "tray/treelist/rows/sync_rows.h"

namespace real_window {

// The rows draw with the process's shared icons, loaded once for the whole program.
struct SharedIcons : ::testing::Environment {
  void SetUp() override { sync_rows::LoadSharedRowIcon(sync_rows::IDI_IDLE); }
};
inline const auto* const kSharedIcons = ::testing::AddGlobalTestEnvironment(new SharedIcons);

class over_the_manager : public manager_test::signed_in {
 protected:
  void SetUp() override {
    signed_in::SetUp();
    ASSERT_EQ(CreateSyncManagerImpl(&manager_), S_OK);
  }
  void TearDown() override {
    close();
    manager_.Release();
    signed_in::TearDown();
  }
  // Destroys the window on its own thread and ends that thread (nothing when none was opened).
  // `last` runs there before the apartment goes.
  void close(const std::function<void()>& last = {}) {
    if (!ui) return;
    ui->run([&] {
      if (window && ::IsWindow(window)) ::DestroyWindow(window);
      dialog.reset();
      if (last) last();
      CoUninitialize();
      return 0;
    });
    ui.reset();
  }
  void open() {
    ui = std::make_unique<qm_testing::ui::ui_thread>([] { CoInitialize(nullptr); });
    ui->run([&] {
      dialog = std::make_unique<CSyncManagerDlg>(manager_);
      window = dialog->Create(nullptr);
      return 0;
    });
    ASSERT_NE(window, nullptr);
  }
  template <class F>
  auto on_ui(F f) {
    using R = decltype(f());
    R result{};
    ui->run([&] {
      result = f();
      return 0;
    });
    return result;
  }
  bool loading() {
    return on_ui([&] { return dialog->IsLoading(); });
  }
  // A task of the type from a folder of that name in the settings folder to "\Cloud\<name>".
  boost::shared_ptr<sync::binding> make(int type, const wchar_t* name) {
    boost::shared_ptr<sync::binding> task;
    EXPECT_EQ(core->CreateBinding(task, type), S_OK);
    if (!task) return task;
    const win::path source = settings_folder / win::path(name);
    utils::filesystem::create_directories(source);
    task->set_src_path(source);
    task->set_dst_path(win::path(L"\\Cloud\\") / win::path(name));
    return task;
  }

  ATL::CComPtr<ISyncManager> manager_;
  std::unique_ptr<CSyncManagerDlg> dialog;
  std::unique_ptr<qm_testing::ui::ui_thread> ui;
  HWND window = nullptr;
};

}  // namespace real_window
