// The manual-start shortcut of a task over the real sync manager, signed in at the emulator: the
// save dialog proposed on the desktop, the link file holding the program and the command for the
// task and account, the link run as a second tray process that hands its command to this one,
// and a cancelled dialog that saves nothing and shows nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/namespace_name.h"
#include "platform/core/text.h"
#include "platform/shell/file_dialog.h"
#include "testing/process/child_process.h"
#include "tray/app/command_line.h"
#include "tray/app/resource.h"
#include "tray/app/synchronizer.h"
#include "tray/app/tray_application.h"
#include "tray/app/tray_module.h"
#include "tray/login/session/session.h"
#include "tray/syncui/menu/sync_binding_context_menu.h"
#include "tray/syncui/window/tests/sync_manager_real_window_fixture.h"
#include "utils/product_text/product_text_macros.h"

namespace {

namespace driver = qm_testing::ui;
using namespace std::chrono_literals;
using win::shell::file_dialog_step;

class ManualStartShortcut : public real_window::over_the_manager {
 protected:
  void SetUp() override {
    over_the_manager::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // The user's desktop, as the XDG settings name it, in the test's own folder.
    // (The sandbox sets HOME and XDG_CONFIG_HOME below its own folder.)
    home = qm_transport_test::sandbox() + "/home";
    std::filesystem::remove_all(home + "/Bureau");
    std::filesystem::create_directories(home + "/Bureau");
    std::ofstream(qm_transport_test::sandbox() + "/config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
    win::shell::reset_file_dialogs();
  }
  void TearDown() override {
    close([&] {
      if (module_) module_->m_spTrayApplication.Release();
      if (served_) CoRevokeClassObject(served_);
      if (factory_) factory_->Release();
    });
    module_.reset();
    // The module's last lock ends the message loop of the thread that made it, this one.
    MSG quit;
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    manager_.Release();
    win::shell::reset_file_dialogs();
    CoUninitialize();
    over_the_manager::TearDown();
  }
  // A sync task named Photos, the window loaded with it, and its row.
  void open_with_task() {
    ASSERT_TRUE(start());
    ASSERT_TRUE(await_repaired());
    const auto task = make(sync::binding::synchronization, L"Photos");
    ASSERT_TRUE(task);
    task_id = win::utf8_to_wide(task->get_id());
    open();
    ASSERT_TRUE(driver::wait_until([&] { return !loading(); }, 10s));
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
  // The program and the arguments of the link file, read through the shell link.
  void read_link(const std::wstring& file, std::wstring& path, std::wstring& arguments) {
    ATL::CComPtr<IShellLinkW> link;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, win::iid_of<IShellLinkW>(),
                               reinterpret_cast<void**>(&link)),
              S_OK);
    ATL::CComPtr<IPersistFile> persist;
    ASSERT_EQ(link->QueryInterface(win::iid_of<IPersistFile>(), reinterpret_cast<void**>(&persist)), S_OK);
    ASSERT_EQ(persist->Load(file.c_str(), 0), S_OK);
    wchar_t program[MAX_PATH] = {}, words[1024] = {};
    ASSERT_EQ(link->GetPath(program, MAX_PATH, nullptr, 0), S_OK);
    ASSERT_EQ(link->GetArguments(words, 1024), S_OK);
    path = program;
    arguments = words;
  }
  // The tray's application class served as the running tray serves it: from the window's thread
  // (the tray's main thread takes its messages the same way), its objects over the process's
  // signed-in sync manager and the tray's own session. The ProgID names the class.
  void serve_tray_application() {
    tray_module_parts parts = tray_module_parts::defaults();
    parts.create_session = &CreateTraySession;
    module_ = std::make_unique<CQuillmere_TrayModule>(std::move(parts));
    module_->m_spSyncManager = manager_;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\Quillmere_Tray.Application\\CLSID", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    wchar_t clsid[40] = {};
    StringFromGUID2(CLSID_QMTrayApplication, clsid, 40);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid),
                   static_cast<DWORD>((std::wcslen(clsid) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    const HRESULT hr = on_ui([&] {
      factory_ = new ATL::CComObjectNoLock<ATL::CComClassFactory>();
      factory_->SetCreator(&ATL::CComCreator<ATL::CComObject<CQMTrayApplication>>::CreateInstance);
      factory_->AddRef();
      HRESULT registered = CoRegisterClassObject(CLSID_QMTrayApplication, factory_->GetUnknown(), CLSCTX_LOCAL_SERVER,
                                                 REGCLS_MULTIPLEUSE, &served_);
      // The tray holds its own application object for its lifetime, which keeps the class served
      // when the clients let go of theirs.
      if (SUCCEEDED(registered))
        registered = CreateTrayApplication(L"Quillmere_Tray.Application", &module_->m_spTrayApplication);
      return registered;
    });
    ASSERT_EQ(hr, S_OK);
  }
  // The tray program started with the link's arguments, as the shell starts a link (this test's
  // program stands in the link for the tray's): the process that finds the running tray hands its
  // command over and ends. The boxes it showed, as "<caption> | <text>".
  std::vector<std::string> run_second_tray(const std::wstring& arguments) {
    const std::string record = qm_transport_test::sandbox() + "/tmp/second-tray-boxes.txt";
    std::filesystem::remove(record);
    ::setenv("QUILLMERE_DIALOG_RECORD", record.c_str(), 1);
    // The program's boxes are answered at once by the test policy instead of waiting for a person.
    ::setenv("QUILLMERE_UI_POLICY", "test", 1);
    std::vector<std::string> args{QM_TRAY_PROGRAM};
    const CParseCommandLine line(("tray " + win::wide_to_utf8(arguments)).c_str());
    args.push_back("/StartTaskManually");
    for (std::size_t i = 0; i < line.GetArgumentCount("StartTaskManually"); ++i)
      args.push_back(line.GetArgument("StartTaskManually", i));
    qm_testing::child_options options;
    options.input_pipe = false;
    qm_testing::child_process tray(args, options);
    EXPECT_EQ(tray.wait_exit_within(60s), 0) << tray.status();
    ::unsetenv("QUILLMERE_DIALOG_RECORD");
    ::unsetenv("QUILLMERE_UI_POLICY");
    std::vector<std::string> boxes;
    std::ifstream in(record);
    for (std::string entry; std::getline(in, entry);) {
      // "<style>\t<answer>\t<caption>\t<text>"
      const auto caption = entry.find('\t', entry.find('\t') + 1) + 1;
      const auto text = entry.find('\t', caption);
      boxes.push_back(entry.substr(0, 8) + " " + entry.substr(caption, text - caption) + " | " + entry.substr(text + 1));
    }
    return boxes;
  }

  std::string home;
  std::wstring task_id;
  boost::shared_ptr<CTreeListBindingItem> row;
  ATL::CComObjectNoLock<ATL::CComClassFactory>* factory_ = nullptr;
  DWORD served_ = 0;
  std::unique_ptr<CQuillmere_TrayModule> module_;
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
  std::wstring path, arguments;
  read_link(file, path, arguments);
  wchar_t program[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  EXPECT_EQ(path, program);
  const std::wstring key = win::utf8_to_wide(vfs::quillmere()->get_user_info()->user_key);
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(arguments, L"/StartTaskManually " + task_id + L" " + key);
  EXPECT_TRUE(win::recorded_message_boxes().empty());

  // The link's command line as the tray reads it names the task, which the synchronizer starts
  // and shows.
  const CParseCommandLine line(win::wide_to_utf8(L"\"" + path + L"\" " + arguments).c_str());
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

TEST_F(ManualStartShortcut, RunAsASecondTrayTheLinkStartsAndShowsItsTaskOrSaysWhyNot) {
  open_with_task();
  win::shell::script_file_dialogs({{file_dialog_step::pick, L""}});
  ASSERT_EQ(create_shortcut(), S_OK);
  std::wstring path, arguments;
  read_link(desktop() + L"\\Start task (Photos).lnk", path, arguments);
  const std::wstring key = win::utf8_to_wide(vfs::quillmere()->get_user_info()->user_key);
  ASSERT_EQ(arguments, L"/StartTaskManually " + task_id + L" " + key);
  serve_tray_application();
  const std::string caption = "00000010 " + win::wide_to_utf8(GetNamespaceDisplayName()) + " | ";

  // Another account's link: the running tray is asked nothing about the task. (The engine runs
  // its own Save As task meanwhile: only the runs of this task count.)
  const auto runs_of_task = [&](const std::string& event) {
    const auto ids = callback.ids_of(event);
    return std::count(ids.begin(), ids.end(), task_id);
  };
  const int shown = count("ShowBinding");
  EXPECT_EQ(run_second_tray(L"/StartTaskManually " + task_id + L" " + key + L"0"),
            (std::vector<std::string>{caption + win::wide_to_utf8(LoadStringExpanded(IDS_SHORTCUT_OTHER_ACCOUNT))}));
  EXPECT_EQ(count("ShowBinding"), shown);
  EXPECT_EQ(runs_of_task("OnSyncSessionStarted"), 0) << "the other account's link started nothing";

  // The link itself: the task starts and the running tray shows it.
  EXPECT_TRUE(run_second_tray(arguments).empty());
  ASSERT_TRUE(callback.await("ShowBinding", shown + 1));
  EXPECT_EQ(callback.ids_of("ShowBinding").back(), task_id);
  EXPECT_TRUE(driver::wait_until([&] { return runs_of_task("OnSyncSessionStarted") == 1; }, 30s)) << "the task ran";
  ASSERT_TRUE(driver::wait_until([&] { return runs_of_task("OnSyncSessionFinished") == 1; }, 30s));

  // The same link once its task is removed.
  ATL::CComPtr<ISyncManagerBinding> task;
  ASSERT_EQ(manager_->GetBindingById(task_id.c_str(), &task), S_OK);
  ASSERT_EQ(manager_->RemoveBinding(task), S_OK);
  task.Release();
  EXPECT_EQ(run_second_tray(arguments),
            (std::vector<std::string>{caption + win::wide_to_utf8(LoadStringExpanded(IDS_SHORTCUT_NO_TASK))}));
  EXPECT_EQ(count("ShowBinding"), shown + 1);
  EXPECT_TRUE(win::recorded_message_boxes().empty()) << "the boxes are the second process's";
}

}  // namespace
