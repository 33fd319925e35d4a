// The General page driven as a user over private hives: what it loads from the user's settings and
// the compatibility layer, the elevated commands it records, the quoted Run value, the temporary
// folder saved as its parent and shown with the product folder, and the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/com/shell_message_box.h"
#include "platform/files/drives.h"
#include "platform/shell/file_dialog.h"
#include "platform/shell/shell_execute_ex.h"
#include "platform/ui/controls/controls.h"
#include "shellutils/shellutils.h"
#include "testing/ui/driver.h"
#include "tray/settings/general_page.h"
#include "utils/filesystem/filesystem.h"
#include "utils/settings/settings_groups.h"
#include "tray/settings/tests/settings_page_fixture.h"
#include "utils/settings/tests/settings_test_support.h"

namespace {

namespace driver = qm_testing::ui;
using namespace tray_settings;

// Every test follows one path: write the stored values, open the page on its own user-interface
// thread, act on its controls, call apply() and read back the settings. Shell launches, message
// boxes and file dialogs are not looked for on the screen but in recorders shared by all tests, so
// SetUp empties them and longer tests empty them again between steps. The page takes in stored
// values when it opens, which is why a test calls open_page() again after changing one and uses
// the window it returns from then on.
constexpr wchar_t kLayers[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

class GeneralPageTest : public tray_settings_test::PageTest<CSettingsGeneralPage> {
 protected:

  // The base set-up runs first because the lines after it use folder_ and write to the settings.
  // The page thread starts last, when the drive and the stored folder are already in place.
  void SetUp() override {
    qm_test::SettingsTest::SetUp();
    win::reset_message_boxes();
    win::shell::reset_shell_executes();
    win::shell::reset_file_dialogs();
    std::filesystem::create_directories(folder_ + "/d");
    win::map_drive(L"D:", folder_ + "/d");
    // A temporary folder of our own, so that a fresh page has something to show.
    ASSERT_TRUE(ModuleSettings().Client.TempPath.WriteValue(L"D:\\"));
    // The tray's user-interface thread lives in an apartment; the folder picker is a COM object.
    start_ui(true);
  }
  // The order is the reverse of SetUp: the page goes while its thread still runs, then the thread,
  // and only then the drive and the base state the page may still be using.
  void TearDown() override {
    close_page();
    ui.reset();
    win::unmap_drive(L"D:");
    qm_test::SettingsTest::TearDown();
  }
  void set_folder(HWND window, const std::wstring& text) {
    // run hands back the result of the callable, so it has finished before set_folder returns and
    // the captured references stay valid.
    ui->run([&] {
      ::SetDlgItemTextW(window, IDC_TEMP_FOLDER, text.c_str());
      return 0;
    });
  }
  // A check box is clicked once its state has flipped; a push button once the page is idle.
  void click(HWND window, int id) {
    HWND control = driver::child(window, id);
    // The button type is a number under BS_TYPEMASK, not a set of flags. A plain bit test would go
    // wrong: BS_DEFPUSHBUTTON (1) shares a bit with BS_AUTOCHECKBOX (3).
    const bool check_box = (::GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX;
    // Read before the click. Read afterwards, it could already hold the new state, and the wait
    // below would then look for a second change that never comes.
    const bool before = checked(window, id);
    driver::click(control);
    if (check_box) {
      EXPECT_TRUE(driver::wait_until([&] { return checked(window, id) != before; })) << id;
    }
    // The flip of the box can be seen before its click handler is done, so wait until dependent
    // controls have been updated too.
    driver::wait_idle(window);
  }
  static std::wstring folder_text(HWND window) { return driver::text(driver::child(window, IDC_TEMP_FOLDER)); }
  static bool checked(HWND window, int id) { return ::IsDlgButtonChecked(window, id) == BST_CHECKED; }
  static bool enabled(HWND window, int id) { return ::IsWindowEnabled(driver::child(window, id)) != FALSE; }

  // The value is named by the program's full path, and the type is a parameter so that a test can
  // store text of the wrong kind. The size is in bytes with the terminating null: "~ RUNASADMIN"
  // has 12 characters, so 13 * sizeof(wchar_t). A failed ASSERT leaves only this helper, not the
  // calling test.
  static void set_layer(DWORD type, const std::wstring& text) {
    ASSERT_EQ(ShellUtils::SetRegValue(HKEY_CURRENT_USER, kLayers, TrayProgramPath().c_str(), type, text.c_str(),
                                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              S_OK);
  }
  // Empty text stands for no value at all, not for a stored empty string.
  static void set_run(const std::wstring& text) {
    if (text.empty())
      ModuleSettings().Login.TrayAutoStart.DeleteValue();
    else
      ASSERT_TRUE(ModuleSettings().Login.TrayAutoStart.WriteValue(ATL::CStringW(text.c_str())));
  }
  // The result tells whether the value exists; text is overwritten in either case.
  static bool run_value(std::wstring& text) {
    ATL::CStringW value;
    const bool found = ModuleSettings().Login.TrayAutoStart.ReadValue(value);
    text = value.GetString();
    return found;
  }
  // Gives the parameters in the order of the calls. Verb, program, owner and show state are
  // checked on the way, so each test that collects commands checks them too. A function with a
  // result can't use ASSERT, hence EXPECT.
  static std::vector<std::wstring> runas_commands() {
    std::vector<std::wstring> commands;
    for (const auto& call : win::shell::recorded_shell_execute_exs()) {
      EXPECT_EQ(call.verb, L"runas");
      EXPECT_EQ(call.file, TrayProgramPath());
      EXPECT_EQ(call.owner, nullptr);
      EXPECT_EQ(call.show, SW_SHOWNORMAL);
      commands.push_back(call.parameters);
    }
    return commands;
  }
};

// The layer wins over the Run value: with it set, the launch box is cleared and disabled even if a
// Run value exists. Without it, any Run text checks the box, even "x". RUNASADMIN is found among
// other words, but only in a REG_SZ value.
TEST_F(GeneralPageTest, TheAdministratorLayerAndTheRunValueDecideTheTwoLaunchBoxes) {
  const struct {
    const char* name;
    DWORD layer_type;  // 0: no layer value
    const wchar_t* layer;
    const wchar_t* run;
    bool admin, launch;
  } cases[] = {
      {"nothing stored", 0, L"", L"", false, false},
      {"an unquoted run value", 0, L"", L"C:\\Program Files\\Quillmere\\Quillmere_Tray.exe", false, true},
      {"a quoted run value", 0, L"", L"\"C:\\Program Files\\Quillmere\\Quillmere_Tray.exe\"", false, true},
      {"the layer", REG_SZ, L"~ RUNASADMIN", L"x", true, false},
      {"the layer among others", REG_SZ, L"~ HIGHDPIAWARE RUNASADMIN", L"", true, false},
      {"another layer", REG_SZ, L"~ WIN7RTM", L"x", false, true},
      {"the layer as expandable text", REG_EXPAND_SZ, L"~ RUNASADMIN", L"x", false, true},
  };
  // The rows share one hive, so each pass writes or deletes both values; otherwise a layer from
  // the row before would decide the next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.layer_type)
      set_layer(c.layer_type, c.layer);
    else
      ShellUtils::DeleteRegValue(HKEY_CURRENT_USER, kLayers, TrayProgramPath().c_str());
    set_run(c.run);
    EXPECT_EQ(IsRunAsAdminLayerSet() != FALSE, c.admin);
    HWND window = open_page();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(checked(window, IDC_RUN_AS_ADMIN), c.admin);
    EXPECT_EQ(checked(window, IDC_AUTO_LAUNCH), c.launch);
    EXPECT_EQ(enabled(window, IDC_AUTO_LAUNCH), !c.admin);
  }
}

// Nothing is applied here. The stored Run value gives the launch box a checked state to lose and
// to get back.
TEST_F(GeneralPageTest, TogglingAdministratorClearsAndRestoresAutomaticLaunch) {
  set_run(L"\"C:\\q.exe\"");
  HWND window = open_page();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(checked(window, IDC_AUTO_LAUNCH));
  click(window, IDC_RUN_AS_ADMIN);
  EXPECT_TRUE(checked(window, IDC_RUN_AS_ADMIN));
  EXPECT_FALSE(checked(window, IDC_AUTO_LAUNCH));
  EXPECT_FALSE(enabled(window, IDC_AUTO_LAUNCH));
  click(window, IDC_RUN_AS_ADMIN);
  EXPECT_TRUE(checked(window, IDC_AUTO_LAUNCH));
  EXPECT_TRUE(enabled(window, IDC_AUTO_LAUNCH));
}

TEST_F(GeneralPageTest, SavingStartsTheElevatedCommandsAndWritesTheRunValueQuoted) {
  const std::wstring quoted = L"\"" + TrayProgramPath() + L"\"";
  // Checking administrator: the elevated command, and the Run value left as it was.
  set_run(L"C:\\old.exe");
  HWND window = open_page();
  ASSERT_NE(window, nullptr);
  click(window, IDC_RUN_AS_ADMIN);
  ASSERT_TRUE(checked(window, IDC_RUN_AS_ADMIN));
  EXPECT_EQ(apply(), S_OK);
  // Comparing the whole list also proves that no second command was started.
  EXPECT_EQ(runas_commands(), std::vector<std::wstring>{L"/EnableElevation"});
  std::wstring run;
  ASSERT_TRUE(run_value(run));
  EXPECT_EQ(run, L"C:\\old.exe");

  // Unchecking it with the layer set: the other command, then the Run value as the box says.
  win::shell::reset_shell_executes();
  // The command of the first step was only recorded, so the layer has to be written by hand before
  // the page can open with the box checked.
  set_layer(REG_SZ, L"~ RUNASADMIN");
  window = open_page();
  ASSERT_TRUE(checked(window, IDC_RUN_AS_ADMIN));
  click(window, IDC_RUN_AS_ADMIN);
  // The Run value kept by the first step is what brings this box back once administrator is
  // unchecked.
  ASSERT_TRUE(checked(window, IDC_AUTO_LAUNCH));
  EXPECT_EQ(apply(), S_OK);
  EXPECT_EQ(runas_commands(), std::vector<std::wstring>{L"/DisableElevation"});
  ASSERT_TRUE(run_value(run));
  EXPECT_EQ(run, quoted) << "a path with blanks must not start another program at logon";

  // Without a change nothing is started; unchecking automatic launch deletes the value.
  win::shell::reset_shell_executes();
  // The recorded /DisableElevation left the layer in place. It must go, or the launch box would
  // open disabled and the click could not flip it.
  ShellUtils::DeleteRegValue(HKEY_CURRENT_USER, kLayers, TrayProgramPath().c_str());
  window = open_page();
  click(window, IDC_AUTO_LAUNCH);
  EXPECT_EQ(apply(), S_OK);
  EXPECT_TRUE(runas_commands().empty());
  EXPECT_FALSE(run_value(run));

  // The hidden root both ways, and notifications.
  for (DWORD hidden : {0u, 1u}) {
    win::shell::reset_shell_executes();
    ASSERT_TRUE(ModuleSettings().Explorer.HideRoot.WriteValue(hidden));
    ASSERT_TRUE(ModuleSettings().Sync.Notifications.WriteValue(1));
    window = open_page();
    EXPECT_EQ(checked(window, IDC_HIDE_ROOT), hidden != 0);
    ASSERT_TRUE(checked(window, IDC_SHOW_NOTIFICATIONS));
    click(window, IDC_HIDE_ROOT);
    click(window, IDC_SHOW_NOTIFICATIONS);
    EXPECT_EQ(apply(), S_OK);
    // The command follows the new state of the box: a stored 0 opens unchecked, the click checks
    // it and /HideRoot is started; a stored 1 gives /UnhideRoot.
    EXPECT_EQ(runas_commands(), std::vector<std::wstring>{hidden ? L"/UnhideRoot" : L"/HideRoot"});
    EXPECT_EQ(ModuleSettings().Explorer.HideRoot.GetValue(), hidden) << "the elevated command writes it, not the page";
    EXPECT_EQ(ModuleSettings().Sync.Notifications.GetValue(), 0u);
  }
}

// Only the parent is stored, and the page adds the product folder when it loads. D:\Work\Tmp is
// therefore stored as D:\Work and comes back as D:\Work\Quillmere, not as typed. A drive root has
// no parent and is stored as it is. A path already ending in Quillmere comes back unchanged.
TEST_F(GeneralPageTest, TheTemporaryFolderIsSavedAsItsParentAndShownWithTheProductFolder) {
  const struct {
    const wchar_t* typed;
    const wchar_t* stored;
    const wchar_t* shown;
    const char* made;  // host folder that exists afterwards
  } cases[] = {
      {L"D:\\Work\\Tmp", L"D:\\Work", L"D:\\Work\\Quillmere", "d/Work/Tmp"},
      {L"D:\\", L"D:\\", L"D:\\Quillmere", "d"},
      {L"D:\\Cache\\Quillmere", L"D:\\Cache", L"D:\\Cache\\Quillmere", "d/Cache/Quillmere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.typed)));
    HWND window = open_page();
    ASSERT_NE(window, nullptr);
    set_folder(window, c.typed);
    EXPECT_EQ(apply(), S_OK);
    // The folder created is the one typed, not the one shown later: the first row makes
    // d/Work/Tmp.
    EXPECT_TRUE(std::filesystem::is_directory(folder_ + "/" + c.made));
    EXPECT_EQ(std::wstring(ModuleSettings().Client.TempPath.GetValue().GetString()), c.stored);
    window = open_page();
    EXPECT_EQ(driver::text(driver::child(window, IDC_TEMP_FOLDER)), c.shown);
  }
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

TEST_F(GeneralPageTest, DefaultAndBrowseGiveTheProductFolder) {
  HWND window = open_page();
  ASSERT_NE(window, nullptr);
  click(window, IDC_TEMP_DEFAULT);
  // SetUp stored D:\, so the page opens with D:\Quillmere; any other text shows that the button
  // has done its work.
  EXPECT_TRUE(driver::wait_until([&] { return folder_text(window) != L"D:\\Quillmere"; }));
  EXPECT_EQ(driver::text(driver::child(window, IDC_TEMP_FOLDER)),
            utils::filesystem::get_temp_directory(win::path(L"Quillmere")).wstring());

  std::filesystem::create_directories(folder_ + "/d/Picked/Quillmere");
  const struct {
    const wchar_t* picked;
    const wchar_t* shown;
  } cases[] = {{L"D:\\Picked", L"D:\\Picked\\Quillmere"}, {L"D:\\Picked\\Quillmere", L"D:\\Picked\\Quillmere"}};
  for (const auto& c : cases) {
    // A marker that neither row expects. Both rows end in the same text, so without it the second
    // pass could not tell a new result from the old one.
    set_folder(window, L"unchanged");
    win::shell::reset_file_dialogs();
    // The answer has to be queued before the click, because the click opens the dialog.
    win::shell::script_file_dialogs({{win::shell::file_dialog_step::pick, c.picked}});
    click(window, IDC_TEMP_BROWSE);
    EXPECT_TRUE(driver::wait_until([&] { return folder_text(window) != L"unchanged"; }));
    EXPECT_EQ(folder_text(window), c.shown);
    const auto shown = win::shell::recorded_file_dialogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].owner, window);
    EXPECT_TRUE(shown[0].options & FOS_PICKFOLDERS);
    EXPECT_TRUE(shown[0].options & FOS_FORCEFILESYSTEM);
  }
  set_folder(window, L"unchanged");
  win::shell::reset_file_dialogs();
  win::shell::script_file_dialogs({{win::shell::file_dialog_step::cancel, L""}});
  click(window, IDC_TEMP_BROWSE);
  // A cancelled dialog changes no text to wait for, so the wait is for the recorded dialog; the
  // idle wait then lets the handler finish before the text is read.
  EXPECT_TRUE(driver::wait_until([&] { return win::shell::recorded_file_dialogs().size() == 1; }));
  driver::wait_idle(window);
  EXPECT_EQ(driver::text(driver::child(window, IDC_TEMP_FOLDER)), L"unchanged") << "cancel changes nothing";
}

// With no password stored the box is disabled and unchecked, so it can't be used to start
// trusting. With one stored it opens checked, and applying it unchecked empties the password.
TEST_F(GeneralPageTest, TrustThisComputerCanOnlyForgetAStoredPassword) {
  HWND window = open_page();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(checked(window, IDC_TRUST_COMPUTER));
  EXPECT_FALSE(enabled(window, IDC_TRUST_COMPUTER)) << "no password stored";
  EXPECT_EQ(apply(), S_OK);

  ASSERT_TRUE(ModuleSettings().Key.WriteValue(L"secret"));
  window = open_page();
  EXPECT_TRUE(checked(window, IDC_TRUST_COMPUTER));
  EXPECT_TRUE(enabled(window, IDC_TRUST_COMPUTER));
  EXPECT_EQ(apply(), S_OK);
  EXPECT_EQ(ModuleSettings().Key.GetValue(), ATL::CStringW(L"secret")) << "kept while checked";
  click(window, IDC_TRUST_COMPUTER);
  EXPECT_EQ(apply(), S_OK);
  EXPECT_TRUE(ModuleSettings().Key.GetValue().IsEmpty());
}

TEST_F(GeneralPageTest, AnEmptyOrUncreatableFolderIsRefusedAfterTheEarlierSteps) {
  // A plain file where a folder is needed makes D:\blocker\Tmp impossible to create. The temporary
  // stream closes at the end of the statement, so the file is there before the page opens.
  std::ofstream(folder_ + "/d/blocker") << "a file in the way";
  const struct {
    const wchar_t* typed;
    const wchar_t* message;
  } cases[] = {
      {L"", L"Saving General settings failed: One or more invalid values in General settings"},
      {L"D:\\blocker\\Tmp", L"Saving General settings failed: Can't create temporary folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.typed)));
    win::reset_message_boxes();
    // Notifications show how far saving got: stored as 1 and clicked off below, they read 0 only
    // if that step was reached.
    ASSERT_TRUE(ModuleSettings().Sync.Notifications.WriteValue(1));
    HWND window = open_page();
    ASSERT_NE(window, nullptr);
    set_folder(window, c.typed);
    click(window, IDC_SHOW_NOTIFICATIONS);
    // Queued before apply(), since the box is raised and answered inside that call.
    win::script_message_boxes({IDOK});
    EXPECT_EQ(apply(), E_FAIL);
    const auto boxes = win::recorded_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.message);
    EXPECT_EQ(boxes[0].owner, window);
    EXPECT_EQ(boxes[0].style & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(std::wstring(ModuleSettings().Client.TempPath.GetValue().GetString()), L"D:\\");
    // The empty text is refused before anything is saved; the folder only after the earlier steps.
    EXPECT_EQ(ModuleSettings().Sync.Notifications.GetValue(), *c.typed ? 0u : 1u);
  }
}

TEST_F(GeneralPageTest, ApplyOfAPageNeverOpenedDoesNothing) {
  // CreateInstance returns an object with a reference count of zero. The CComPtr below takes the
  // first reference and frees the page at the end of the test, which never gives it a window.
  ATL::CComObject<CSettingsGeneralPage>* made = nullptr;
  ASSERT_EQ(ATL::CComObject<CSettingsGeneralPage>::CreateInstance(&made), S_OK);
  ATL::CComPtr<IPropertyPage> unopened(made);
  EXPECT_EQ(unopened->Apply(), S_OK);
  EXPECT_TRUE(win::shell::recorded_shell_execute_exs().empty());
}

}  // namespace
