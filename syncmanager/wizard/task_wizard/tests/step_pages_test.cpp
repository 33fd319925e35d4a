// The step pages in the wizard the sync manager's launchers open, over the real sync manager with
// the cloud emulator signed in: new tasks made through the task type page and the two pickers
// (answered by the file dialog's script) and then run by the engine to the emulator; the source
// and destination checks with their messages; the type and path and the options pages over
// existing tasks, read back from the task database after Finish.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client/vfs/entry_points.h"
#include "platform/shell/file_dialog.h"
#include "platform/shell/shell_item.h"
#include "syncmanager/engine/binding_worker.h"
#include "syncmanager/wizard/task_wizard/step_pages.h"
#include "syncmanager/wizard/task_wizard/task_wizard_resources.h"
#include "syncmanager/wizard/task_wizard/tests/task_wizard_test_fixture.h"
#include "testing/ui/menu_tray_driver.h"
#include "utils/settings/settings_groups.h"

namespace {

using namespace task_wizard_test;
using namespace task_wizard;
using win::shell::file_dialog_step;

constexpr CLSID k_cloud_class = win::guid_from_text("5FA947B5-650A-4374-8A9A-5EFA4F126834");
const std::wstring k_cloud_root = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

// The cloud drive's shell items, described by the signed-in client from the emulator's folders.
HRESULT describe_cloud_item(const std::wstring& rest, win::shell::namespace_item& out) {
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

class StepPages : public wizard_fixture {
 protected:
  void SetUp() override {
    wizard_fixture::SetUp();
    if (HasFatalFailure()) return;
    // The recording pages stay in the places of the pages built elsewhere.
    InstallStepPages();
    win::shell::register_namespace(k_cloud_class, &describe_cloud_item);
    win::shell::reset_file_dialogs();
    team_ = emulator.add_folder(user, "0", "Team");
    emulator.add_folder(user, emulator.add_folder(user, "0", "Backup"), "Old");
    emulator.add_file(user, emulator.add_folder(user, "0", "Docs"), "report.docx", "cloud report");
    make_folder("photos/sub");
    write("photos/a.txt", "alpha");
    write("photos/sub/b.txt", "beta");
    make_folder("Data/Projects");
    make_folder("Copy");
    make_folder("a");
    write("a/report.docx", "local report");
  }
  void TearDown() override {
    win::shell::register_namespace(k_cloud_class, nullptr);
    win::shell::reset_file_dialogs();
    wizard_fixture::TearDown();
  }

  // The visible page of the wizard that holds the control.
  HWND page_with(HWND wizard, int id) {
    for (HWND child = ::GetWindow(wizard, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
      if (::IsWindowVisible(child) && ::GetDlgItem(child, id)) return child;
    return nullptr;
  }
  HWND control(HWND wizard, int id) {
    HWND page = page_with(wizard, id);
    return page ? ::GetDlgItem(page, id) : nullptr;
  }
  std::wstring text_of(HWND wizard, int id) { return driver::text(control(wizard, id)); }
  void set_text(HWND wizard, int id, const std::wstring& text) {
    ::SendMessageW(control(wizard, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  bool shows(HWND wizard, const std::wstring& header) {
    return driver::wait_until([&] { return header_of(wizard) == header; });
  }
  // The message boxes shown since the last call.
  std::vector<win::message_box_call> boxes() {
    auto all = win::recorded_message_boxes();
    win::reset_message_boxes();
    return all;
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

  std::string team_;
};

// A new task from a local folder to a new cloud folder whose parent exists, for each type the
// task type page offers with its title and note: made through the pickers, written by Finish and
// run by the engine, whose files are then at the emulator.
TEST_F(StepPages, ANewTaskFromTheLocalFolderToANewCloudFolderRunsToTheEmulator) {
  const struct {
    const char* what;
    int entry;
    const wchar_t* title;
    int note;
    int stored_type;
  } cases[] = {
      {"backup", 0, L"Select files to backup", IDC_NOTE_BACKUP, sync::binding::backup},
      {"synchronization", 1, L"Select files to synchronize", IDC_NOTE_TRANSFER, sync::binding::synchronization},
      {"one way mirror", 3, L"Select files to one way mirror", IDC_NOTE_BACKUP, sync::binding::one_way_mirror},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row its own folder in the cloud: the task names it after the local folder.
    const std::string folder = "Row" + std::to_string(++row);
    const std::string parent_id = emulator.add_folder(user, team_, folder);
    win::shell::reset_file_dialogs();
    win::shell::script_file_dialogs({{file_dialog_step::pick, L"S:\\photos"},
                                     {file_dialog_step::pick, k_cloud_root + L"\\Team\\" + utils::utf8_to_wstring(folder)}});
    first = show_new({}, FALSE);
    HWND wizard = wait_wizard(L"New task");
    ASSERT_NE(wizard, nullptr);
    ASSERT_TRUE(shows(wizard, L"Select task type"));
    EXPECT_FALSE(::IsWindowEnabled(driver::child(wizard, IDC_FINISH)));
    EXPECT_FALSE(::IsWindowEnabled(driver::child(wizard, IDC_BACK)));
    HWND types = control(wizard, IDC_TASK_TYPES);
    ASSERT_TRUE(driver::select(types, c.entry));
    ASSERT_TRUE(driver::wait_until([&] { return ::SendMessageW(types, CB_GETCURSEL, 0, 0) == c.entry; }));
    press(wizard, IDC_NEXT);
    ASSERT_TRUE(shows(wizard, c.title));
    HWND page = page_with(wizard, IDC_FROM);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(page, c.note)));
    EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(page, c.note == IDC_NOTE_BACKUP ? IDC_NOTE_TRANSFER : IDC_NOTE_BACKUP)));
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(page, IDC_SELECT_TO))) << "no source yet";

    driver::click(::GetDlgItem(page, IDC_SELECT_FROM));
    ASSERT_TRUE(driver::wait_until([&] { return text_of(wizard, IDC_FROM) == L"S:\\photos"; }));
    EXPECT_TRUE(driver::wait_until([&] { return ::IsWindowEnabled(::GetDlgItem(page, IDC_SELECT_TO)) != FALSE; }));
    EXPECT_EQ(text_of(wizard, IDC_TASK_NAME), L"photos");
    driver::click(::GetDlgItem(page, IDC_SELECT_TO));
    const std::wstring destination = L"Cloud\\Team\\" + utils::utf8_to_wstring(folder) + L"\\photos";
    ASSERT_TRUE(driver::wait_until([&] { return text_of(wizard, IDC_TO) == destination; }))
        << utils::wstring_to_utf8(text_of(wizard, IDC_TO));

    // Each picker with its own memory, what it picks and its title.
    const auto pickers = win::shell::recorded_file_dialogs();
    ASSERT_EQ(pickers.size(), 2u);
    EXPECT_EQ(pickers[0].client_guid, win::guid_from_text("E4AF5BFC-A5C3-40B3-ACF9-17C721BF390F"));
    EXPECT_EQ(pickers[0].title, L"Select local or Cloud folder");
    EXPECT_EQ(pickers[0].ok_label, L"Select Folder");
    EXPECT_TRUE(pickers[0].options & FOS_PICKFOLDERS);
    EXPECT_EQ(pickers[0].owner, page);
    EXPECT_EQ(pickers[1].client_guid, win::guid_from_text("DADC34C2-081A-4097-8199-6B9D4C764C8B"));
    EXPECT_EQ(pickers[1].title, L"Select an Cloud folder");
    EXPECT_EQ(pickers[1].folder, k_cloud_root) << "cloud-only pickers start at the cloud's root";
    EXPECT_TRUE(pickers[1].options & FOS_PICKFOLDERS);

    auto previous = sync::set_binding_worker_factory(sync::binding_worker_factory());
    press(wizard, IDC_FINISH);
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(first.get(), IDC_FINISH);
    EXPECT_TRUE(boxes().empty());
    auto task = user_task(L"photos");
    ASSERT_TRUE(task) << "the task is in the task database";
    EXPECT_EQ(task->get_type(), c.stored_type);
    EXPECT_EQ(task->get_src_path().wstring(), L"S:\\");
    EXPECT_EQ(task->get_dst_path().wstring(), L"Cloud\\Team\\" + utils::utf8_to_wstring(folder));
    run_task(task);
    sync::set_binding_worker_factory(previous);
    EXPECT_EQ(cloud_text("Team/" + folder + "/photos/a.txt"), "alpha");
    EXPECT_EQ(cloud_text("Team/" + folder + "/photos/sub/b.txt"), "beta");
    ASSERT_EQ(core->RemoveBinding(task), S_OK);
    first = {};
  }
  (void)team_;
}

// What a picked source does to the destination, what the destination picker makes of its folder,
// and the names a source proposes.
TEST(SourceAndDestination, PickedPathsAndProposedNames) {
  const struct {
    const wchar_t *source, *destination, *recomputed;
  } sources[] = {
      {L"C:\\Data\\Projects", L"/Backup/Old", L"/Backup\\Projects"},
      {L"C:\\Data\\Projects", L"D:\\Copy", L""},
      {L"C:\\", L"/Team", L"/Team"},
      {L"\\\\server\\share", L"/Team/Old", L"/Team/Old"},
      {L"D:\\", L"/Team/Old", L"/Team/Old"},
      {L"/Team/Photos", L"D:\\Copy\\Old", L"D:\\Copy\\Photos"},
      {L"/Team/Photos", L"D:\\", L"D:\\Photos"},
      {L"/Team/Photos", L"/Other", L""},
      {L"C:\\a\\report.docx", L"", L""},
  };
  for (const auto& c : sources)
    EXPECT_EQ(CSyncWizardStepSrcDst::DestinationForSource(c.source, c.destination), c.recomputed)
        << utils::wstring_to_utf8(c.source) << " to " << utils::wstring_to_utf8(c.destination);
  const struct {
    const wchar_t *folder, *source, *destination;
  } folders[] = {
      {L"/Work", L"C:\\Data\\Projects", L"/Work\\Projects"},
      {L"/Work", L"C:\\", L"/Work"},
      {L"Cloud\\Team", L"\\\\server\\share", L"Cloud\\Team"},
      {L"D:\\Copy", L"/Team/Photos", L"D:\\Copy\\Photos"},
  };
  for (const auto& c : folders)
    EXPECT_EQ(CSyncWizardStepSrcDst::DestinationInFolder(c.folder, c.source), c.destination) << utils::wstring_to_utf8(c.source);
  const struct {
    const wchar_t *source, *name;
  } names[] = {
      {L"C:\\Users\\Ann\\Pictures", L"Pictures"},
      {L"\\\\server\\share", L"share (\\\\server)"},
      {L"D:\\", L"D:\\"},
      {L"/Team/Photos", L"Photos"},
      {L"C:\\a\\report.docx", L"report.docx"},
      {L"", L""},
  };
  for (const auto& c : names)
    EXPECT_EQ(CSyncWizardStepSrcDst::ProposedName(c.source), c.name) << utils::wstring_to_utf8(c.source);
}

// The checks of Next on the source and destination page: a refusal tells the page's title and,
// when there is one, the reason on a line of its own; an accepted pair goes on to the options.
TEST_F(StepPages, TheSourceAndDestinationChecks) {
  const std::wstring refused = L"Incorrect data on step 'Select files to backup'";
  const struct {
    const wchar_t *from, *to, *name;
    std::wstring message;  // empty: accepted
  } cases[] = {
      {L"S:\\photos", L"Cloud\\Backup\\New", L"photos", L""},
      {L"S:\\photos", L"/Backup/New", L"photos", L""},
      {L"S:\\a\\report.docx", L"/Docs/report.docx", L"report", L""},
      {L"Cloud\\Team", L"S:\\Copy\\Team", L"Team", L""},
      {L"S:\\a\\report.docx", L"/Docs/summary.docx", L"report",
       refused + L"\nThe file name in the 'From' and 'To' fields must be the same"},
      {L"S:\\photos", L"s:\\PHOTOS", L"photos", refused},
      {L"Cloud\\Team", L"cloud\\TEAM", L"Team", refused},
      {L"S:\\photos", L"S:\\Copy", L"photos", refused},
      {L"S:\\photos", L"Cloud\\Team\\photos", L"", refused},
      {L"S:\\missing", L"Cloud\\Team\\missing", L"missing", refused + L"\nPath in the 'From' field does not exist"},
      {L"S:\\photos", L"Cloud\\Nowhere\\photos", L"photos", refused + L"\nParent path in the 'To' field does not exist"},
      {L"Cloud\\Team", L"S:\\Nowhere\\Team", L"Team", refused + L"\nParent path in the 'To' field does not exist"},
  };
  first = show_new({}, FALSE);
  HWND wizard = wait_wizard(L"New task");
  ASSERT_NE(wizard, nullptr);
  press(wizard, IDC_NEXT);
  ASSERT_TRUE(shows(wizard, L"Select files to backup"));
  boxes();
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::wstring_to_utf8(std::wstring(c.from) + L" to " + c.to));
    win::script_message_boxes({IDOK});
    set_text(wizard, IDC_FROM, c.from);
    set_text(wizard, IDC_TO, c.to);
    set_text(wizard, IDC_TASK_NAME, c.name);
    press(wizard, IDC_NEXT);
    if (c.message.empty()) {
      ASSERT_TRUE(shows(wizard, L"Task options"));
      EXPECT_TRUE(boxes().empty());
      press(wizard, IDC_BACK);
      ASSERT_TRUE(shows(wizard, L"Select files to backup"));
      continue;
    }
    ASSERT_TRUE(driver::wait_until([] { return !win::recorded_message_boxes().empty(); }));
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, c.message);
    EXPECT_EQ(shown[0].caption, L"Cloud");
    EXPECT_EQ(shown[0].style, static_cast<UINT>(MB_ICONEXCLAMATION));
    driver::wait_idle(wizard);
    EXPECT_EQ(header_of(wizard), L"Select files to backup") << "the wizard stays on the page";
  }
  press(wizard, IDCANCEL);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get(), IDCANCEL);
}

// A cloud source gets the local picker for its destination; a file source comes from the menu of
// the source button's arrow and empties a destination on its own side.
TEST_F(StepPages, ACloudSourcePicksALocalFolderAndTheMenuPicksAFile) {
  win::shell::script_file_dialogs({{file_dialog_step::pick, L"S:\\Copy"},
                                   {file_dialog_step::pick, L"S:\\a\\report.docx"},
                                   {file_dialog_step::cancel, L""}});
  first = show_new({}, FALSE);
  HWND wizard = wait_wizard(L"New task");
  ASSERT_NE(wizard, nullptr);
  ASSERT_TRUE(driver::select(control(wizard, IDC_TASK_TYPES), 1));
  ASSERT_TRUE(driver::wait_until([&] { return ::SendMessageW(control(wizard, IDC_TASK_TYPES), CB_GETCURSEL, 0, 0) == 1; }));
  press(wizard, IDC_NEXT);
  ASSERT_TRUE(shows(wizard, L"Select files to synchronize"));
  HWND page = page_with(wizard, IDC_FROM);
  set_text(wizard, IDC_FROM, L"Cloud\\Team");
  ::PostMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_SELECT_TO, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(page, IDC_SELECT_TO)));
  ASSERT_TRUE(driver::wait_until([&] { return text_of(wizard, IDC_TO) == L"S:\\Copy\\Team"; }));

  // The arrow's menu below the button; its file command.
  HWND button = ::GetDlgItem(page, IDC_SELECT_FROM);
  RECT client{};
  ::GetClientRect(button, &client);
  driver::click_at(button, POINT{client.right - 3, client.bottom / 2});
  ASSERT_TRUE(driver::wait_until([] { return !driver::open_menus().empty(); }));
  RECT menu{}, below{};
  ::GetWindowRect(driver::open_menus().front(), &menu);
  ::GetWindowRect(button, &below);
  EXPECT_EQ(menu.left, below.left);
  EXPECT_EQ(menu.top, below.bottom);
  ASSERT_TRUE(driver::choose_menu_item(ID_SELECT_SOURCE_FILE));
  ASSERT_TRUE(driver::wait_until([&] { return text_of(wizard, IDC_FROM) == L"S:\\a\\report.docx"; }));
  EXPECT_EQ(text_of(wizard, IDC_TO), L"") << "both local: the destination is emptied";
  EXPECT_EQ(text_of(wizard, IDC_TASK_NAME), L"report.docx");
  // A cancelled picker changes nothing.
  ::PostMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_SELECT_FROM, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  ASSERT_TRUE(driver::wait_until([] { return win::shell::recorded_file_dialogs().size() == 3; }));
  driver::wait_idle(wizard);
  EXPECT_EQ(text_of(wizard, IDC_FROM), L"S:\\a\\report.docx");

  const auto pickers = win::shell::recorded_file_dialogs();
  ASSERT_EQ(pickers.size(), 3u);
  EXPECT_EQ(pickers[0].client_guid, win::guid_from_text("09800964-406A-4F89-BAB1-13C0A40FD7E3"));
  EXPECT_EQ(pickers[0].title, L"Select a local folder");
  EXPECT_EQ(pickers[0].ok_label, L"Select Folder");
  EXPECT_EQ(pickers[1].client_guid, win::guid_from_text("E4AF5BFC-A5C3-40B3-ACF9-17C721BF390F"));
  EXPECT_EQ(pickers[1].ok_label, L"Select File");
  EXPECT_FALSE(pickers[1].options & FOS_PICKFOLDERS);
  EXPECT_EQ(pickers[1].folder, k_cloud_root + L"\\Team") << "the source field's folder first";
  EXPECT_EQ(pickers[2].ok_label, L"Select Folder");
  EXPECT_EQ(pickers[2].folder, L"S:\\a") << "a file's folder";
  press(wizard, IDCANCEL);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get(), IDCANCEL);
}

}  // namespace
