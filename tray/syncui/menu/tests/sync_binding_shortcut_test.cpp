// The manual-start shortcut of a task over the real sync manager, signed in at the emulator: the
// save dialog proposed on the desktop, the link file holding the program and the command for the
// task and account, and a cancelled dialog that saves nothing and shows nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/com/activation.h"
#include "platform/com/shell_link.h"
#include "platform/core/text.h"
#include "platform/shell/file_dialog.h"
#include "syncmanager/api/manager/tests/sync_manager_test_support.h"
#include "testing/ui/driver.h"
#include "tray/app/command_line.h"
#include "tray/app/synchronizer.h"
#include "tray/syncui/menu/sync_binding_context_menu.h"
#include "tray/syncui/window/sync_manager_dlg.h"
#include "tray/treelist/rows/sync_row_resources.h"
#include "tray/treelist/rows/sync_rows.h"

namespace {

namespace driver = qm_testing::ui;
using namespace std::chrono_literals;
using win::shell::file_dialog_step;

struct SharedIcons : ::testing::Environment {
  void SetUp() override { sync_rows::LoadSharedRowIcon(sync_rows::IDI_IDLE); }
};
const auto* const kSharedIcons = ::testing::AddGlobalTestEnvironment(new SharedIcons);

class ManualStartShortcut : public manager_test::signed_in {
 protected:
  void SetUp() override {
    signed_in::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // The user's desktop, as the XDG settings name it, in the test's own folder.
    // (The sandbox sets HOME and XDG_CONFIG_HOME below its own folder.)
    home = qm_transport_test::sandbox() + "/home";
    std::filesystem::remove_all(home + "/Bureau");
    std::filesystem::create_directories(home + "/Bureau");
    std::ofstream(qm_transport_test::sandbox() + "/config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
    win::shell::reset_file_dialogs();
    ASSERT_EQ(CreateSyncManagerImpl(&manager_), S_OK);
  }
  void TearDown() override {
    if (ui) {
      ui->run([&] {
        if (window && ::IsWindow(window)) ::DestroyWindow(window);
        dialog.reset();
        CoUninitialize();
        return 0;
      });
      ui.reset();
    }
    manager_.Release();
    win::shell::reset_file_dialogs();
    CoUninitialize();
    signed_in::TearDown();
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
  // A sync task named Photos, the window loaded with it, and its row.
  void open_with_task() {
    ASSERT_TRUE(start());
    ASSERT_TRUE(await_repaired());
    boost::shared_ptr<sync::binding> task;
    ASSERT_EQ(core->CreateBinding(task, sync::binding::synchronization), S_OK);
    const win::path source = settings_folder / win::path(L"Photos");
    utils::filesystem::create_directories(source);
    task->set_src_path(source);
    task->set_dst_path(win::path(L"\\Cloud\\Photos"));
    task_id = win::utf8_to_wide(task->get_id());
    ui = std::make_unique<driver::ui_thread>([] { CoInitialize(nullptr); });
    ui->run([&] {
      dialog = std::make_unique<CSyncManagerDlg>(manager_);
      window = dialog->Create(nullptr);
      return 0;
    });
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(driver::wait_until([&] { return on_ui([&] { return !dialog->IsLoading(); }); }, 10s));
    row = on_ui([&] {
      std::vector<CTreeListItemBase::Ptr> items;
      dialog->tree_list.GetItems(nullptr, items);
      for (const auto& item : items)
        if (std::wstring(item->GetText(0)) == L"Photos") return boost::dynamic_pointer_cast<CTreeListBindingItem>(item);
      return boost::shared_ptr<CTreeListBindingItem>();
    });
    ASSERT_TRUE(row);
  }
  HRESULT create_shortcut() {
    return on_ui([&] {
      ATL::CComPtr<IContextMenu> menu;
      HRESULT hr = row->GetContextMenu(1, &menu);
      if (FAILED(hr)) return hr;
      CMINVOKECOMMANDINFO info{};
      info.cbSize = sizeof(info);
      info.lpVerb = MAKEINTRESOURCEA(sync_menu::ID_CREATE_SHORTCUT);
      return menu->InvokeCommand(&info);
    });
  }
  std::wstring desktop() const { return win::from_host_path(home + "/Bureau").wstring(); }

  std::string home;
  std::wstring task_id;
  ATL::CComPtr<ISyncManager> manager_;
  std::unique_ptr<CSyncManagerDlg> dialog;
  std::unique_ptr<driver::ui_thread> ui;
  HWND window = nullptr;
  boost::shared_ptr<CTreeListBindingItem> row;
};

TEST_F(ManualStartShortcut, TheLinkOnTheDesktopStartsTheTrayWithTheTaskAndTheAccountKey) {
  open_with_task();
  win::shell::script_file_dialogs({{file_dialog_step::pick, L""}});
  ASSERT_EQ(create_shortcut(), S_OK);

  const auto records = win::shell::recorded_file_dialogs();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.owner, window) << "owned by the sync manager window";
  EXPECT_EQ(r.client_guid, sync_menu::kShortcutDialogGuid);
  EXPECT_EQ(r.options, 0x46u);
  EXPECT_EQ(r.title.rfind(L"Create shortcut for manual start of ", 0), 0u);
  EXPECT_EQ(r.title.find(L"%APP_NAME%"), std::wstring::npos) << r.title;
  EXPECT_EQ(r.title.substr(r.title.size() - 10), L" sync task");
  EXPECT_EQ(r.file_name, L"Start task (Photos).lnk");
  EXPECT_EQ(r.default_extension, L"lnk");
  EXPECT_EQ(r.default_folder, desktop());
  EXPECT_EQ(r.result, S_OK);

  const std::wstring file = desktop() + L"\\Start task (Photos).lnk";
  ATL::CComPtr<IShellLinkW> link;
  ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, win::iid_of<IShellLinkW>(),
                             reinterpret_cast<void**>(&link)),
            S_OK);
  ATL::CComPtr<IPersistFile> persist;
  ASSERT_EQ(link->QueryInterface(win::iid_of<IPersistFile>(), reinterpret_cast<void**>(&persist)), S_OK);
  ASSERT_EQ(persist->Load(file.c_str(), 0), S_OK);
  wchar_t path[MAX_PATH] = {}, program[MAX_PATH] = {}, arguments[1024] = {};
  ASSERT_EQ(link->GetPath(path, MAX_PATH, nullptr, 0), S_OK);
  ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  EXPECT_STREQ(path, program);
  ASSERT_EQ(link->GetArguments(arguments, 1024), S_OK);
  const std::wstring key = win::utf8_to_wide(vfs::quillmere()->get_user_info()->user_key);
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(std::wstring(arguments), L"/StartTaskManually " + task_id + L" " + key);
  EXPECT_TRUE(win::recorded_message_boxes().empty());

  // The link's command line as the tray reads it names the task, which the synchronizer starts
  // and shows.
  const CParseCommandLine line(win::wide_to_utf8(L"\"" + std::wstring(path) + L"\" " + arguments).c_str());
  ASSERT_EQ(line.GetArgumentCount("StartTaskManually"), 2u);
  EXPECT_EQ(line.GetArgument("StartTaskManually", 1), win::wide_to_utf8(key));
  ATL::CComObject<CSynchronizerImpl>* synchronizer = nullptr;
  ASSERT_EQ(ATL::CComObject<CSynchronizerImpl>::CreateInstance(&synchronizer), S_OK);
  ATL::CComPtr<ISynchronizer> held(synchronizer);
  synchronizer->SetSyncManager(manager_);
  const int shown = count("ShowBinding");
  EXPECT_EQ(synchronizer->StartTaskManually(
                ATL::CComBSTR(win::utf8_to_wide(line.GetArgument("StartTaskManually", 0)).c_str())),
            S_OK);
  EXPECT_EQ(count("ShowBinding"), shown + 1);
}

TEST_F(ManualStartShortcut, ACancelledDialogAnswersItsCancelAndSavesNothing) {
  open_with_task();
  win::shell::script_file_dialogs({{file_dialog_step::cancel, L""}});
  EXPECT_EQ(create_shortcut(), HRESULT_FROM_WIN32(ERROR_CANCELLED));
  EXPECT_TRUE(std::filesystem::is_empty(home + "/Bureau"));
  EXPECT_TRUE(win::recorded_message_boxes().empty()) << "the command shows nothing";
  // A desktop folder that is not there ends the command before any dialog.
  std::filesystem::remove_all(home + "/Bureau");
  EXPECT_EQ(create_shortcut(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(win::shell::recorded_file_dialogs().size(), 1u);
}

}  // namespace
