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
#include "platform/tests/ui_test_support.h"
#include "platform/shell/shell_item.h"
#include "platform/ui/render/render.h"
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

// Each test starts from the same two small trees: Team, Backup/Old and Docs/report.docx in the
// cloud, and photos, Data/Projects, Copy and a/report.docx on the local side. The lookup helpers
// are public because the options cases call them from lambdas through a StepPages reference, where
// C++ would refuse protected members.
class StepPages : public wizard_fixture {
 protected:
  void SetUp() override {
    wizard_fixture::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so this check keeps the
    // rest from running on a half-built fixture.
    if (HasFatalFailure()) return;
    // The recording pages stay in the places of the pages built elsewhere.
    InstallStepPages();
    win::shell::register_namespace(k_cloud_class, &describe_cloud_item);
    // Scripted answers and recorded dialogs outlive a test, so both SetUp and TearDown clear them.
    // Otherwise a step left by one test would answer a picker of the next.
    win::shell::reset_file_dialogs();
    // The id is kept because the first test adds one more folder under Team for each of its rows.
    team_ = emulator.add_folder(user, "0", "Team");
    // The inner call makes Backup and returns its id, which is the parent of Old.
    emulator.add_folder(user, emulator.add_folder(user, "0", "Backup"), "Old");
    emulator.add_file(user, emulator.add_folder(user, "0", "Docs"), "report.docx", "cloud report");
    make_folder("photos/sub");
    write("photos/a.txt", "alpha");
    write("photos/sub/b.txt", "beta");
    make_folder("Data/Projects");
    make_folder("Copy");
    make_folder("a");
    // It has the same file name as the cloud's Docs/report.docx but other content, which gives the
    // checks a file pair with matching names that exists on both sides.
    write("a/report.docx", "local report");
  }
  // The cloud class is taken out of the shell before the base fixture goes down, so
  // describe_cloud_item is not reachable while the rest is dismantled.
  void TearDown() override {
    win::shell::register_namespace(k_cloud_class, nullptr);
    win::shell::reset_file_dialogs();
    wizard_fixture::TearDown();
  }


 public:
  // The visible page of the wizard that holds the control.
  HWND page_with(HWND wizard, int id) {
    // Goes through the direct children only. Visibility has to be tested because the same id is
    // used on more than one page: IDC_FROM and IDC_TASK_NAME are on the source and destination
    // page and on the type and path page. The result is null when no visible page has the control.
    for (HWND child = ::GetWindow(wizard, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
      if (::IsWindowVisible(child) && ::GetDlgItem(child, id)) return child;
    return nullptr;
  }
  // The page is looked up again on each call, so after Next or Back the same id leads to the
  // control on the page now shown. Null means that it is not on a visible page.
  HWND control(HWND wizard, int id) {
    HWND page = page_with(wizard, id);
    return page ? ::GetDlgItem(page, id) : nullptr;
  }
  // Clicks a check box and waits until the page took the click.
  void toggle(HWND wizard, int id) {
    HWND box = control(wizard, id);
    // The state before the click is remembered and any other state ends the wait. This also works
    // for the three-state boxes, where the state after the click need not be the plain opposite.
    const LRESULT before = ::SendMessageW(box, BM_GETCHECK, 0, 0);
    driver::click(box);
    EXPECT_TRUE(driver::wait_until([&] { return ::SendMessageW(box, BM_GETCHECK, 0, 0) != before; })) << id;
  }
  std::wstring text_of(HWND wizard, int id) { return driver::text(control(wizard, id)); }
  // The message is sent, not posted, so the field has its new text when the call returns and a
  // press that follows finds it there.
  void set_text(HWND wizard, int id, const std::wstring& text) {
    ::SendMessageW(control(wizard, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // The page changes on the wizard's side after a press has returned, so the header is waited for
  // instead of compared once.
  bool shows(HWND wizard, const std::wstring& header) {
    return driver::wait_until([&] { return header_of(wizard) == header; });
  }

 protected:
  // The message boxes shown since the last call.
  std::vector<win::message_box_call> boxes() {
    // The list is taken before the record is cleared, so the next call reports only later boxes.
    // Tests also call it just to drop what was recorded so far.
    auto all = win::recorded_message_boxes();
    win::reset_message_boxes();
    return all;
  }

  // Cloud id of the Team folder, not its path.
  std::string team_;
};

// A new task from a local folder to a new cloud folder whose parent exists, for each type the
// task type page offers with its title and note: made through the pickers, written by Finish and
// run by the engine, whose files are then at the emulator.
TEST_F(StepPages, ANewTaskFromTheLocalFolderToANewCloudFolderRunsToTheEmulator) {
  // The entry is the position in the type list and not the stored type: one way mirror is entry 3
  // here, while the TaskTypes test below shows entry 3 for the stored type 4. Entry 2, which that
  // test shows for Move, has no row. Backup and one way mirror share one note, synchronization has
  // the other.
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
    // The folder must exist before the destination picker is scripted to pick it, and its number
    // keeps the rows apart: files copied for Row1 cannot satisfy the checks of Row2.
    const std::string parent_id = emulator.add_folder(user, team_, folder);
    // Clears the dialogs of the row before, so that exactly two are counted below. In the script
    // that follows a pick ends a dialog: the first pick answers the source picker, and the two
    // offers with the second pick belong to the destination picker.
    win::shell::reset_file_dialogs();
    // The cloud picker hides local items.
    win::shell::script_file_dialogs({{file_dialog_step::pick, L"S:\\photos"},
                                     {file_dialog_step::offer, L"S:\\photos"},
                                     {file_dialog_step::offer, k_cloud_root + L"\\Team"},
                                     {file_dialog_step::pick, k_cloud_root + L"\\Team\\" + utils::utf8_to_wstring(folder)}});
    // The wizard runs beside the test: the future in first becomes ready when it closes and then
    // holds the command that closed it.
    first = show_new({}, FALSE);
    HWND wizard = wait_wizard(L"New task");
    ASSERT_NE(wizard, nullptr);
    ASSERT_TRUE(shows(wizard, L"Select task type"));
    // Finish is off because the task has no paths yet, and Back is off because this is the first
    // page.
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
    // The two notes exclude each other, so the one that does not belong to the type has to be
    // hidden.
    EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(page, c.note == IDC_NOTE_BACKUP ? IDC_NOTE_TRANSFER : IDC_NOTE_BACKUP)));
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(page, IDC_SELECT_TO))) << "no source yet";

    driver::click(::GetDlgItem(page, IDC_SELECT_FROM));
    ASSERT_TRUE(driver::wait_until([&] { return text_of(wizard, IDC_FROM) == L"S:\\photos"; }));
    // The destination button is enabled by the change of the source, which may come a moment after
    // the text is in the field.
    EXPECT_TRUE(driver::wait_until([&] { return ::IsWindowEnabled(::GetDlgItem(page, IDC_SELECT_TO)) != FALSE; }));
    EXPECT_EQ(text_of(wizard, IDC_TASK_NAME), L"photos");
    driver::click(::GetDlgItem(page, IDC_SELECT_TO));
    // The field shows the picked folder with the source's last part added: Cloud\Team\Row1 picked
    // for S:\photos gives Cloud\Team\Row1\photos.
    const std::wstring destination = L"Cloud\\Team\\" + utils::utf8_to_wstring(folder) + L"\\photos";
    ASSERT_TRUE(driver::wait_until([&] { return text_of(wizard, IDC_TO) == destination; }))
        << utils::wstring_to_utf8(text_of(wizard, IDC_TO));

    // Each picker with its own memory, what it picks and its title.
    const auto pickers = win::shell::recorded_file_dialogs();
    // An ASSERT, because the lines below index both records.
    ASSERT_EQ(pickers.size(), 2u);
    EXPECT_EQ(pickers[0].client_guid, win::guid_from_text("E4AF5BFC-A5C3-40B3-ACF9-17C721BF390F"));
    EXPECT_EQ(pickers[0].title, L"Select local or Cloud folder");
    EXPECT_EQ(pickers[0].ok_label, L"Select Folder");
    EXPECT_TRUE(pickers[0].options & FOS_PICKFOLDERS);
    EXPECT_EQ(pickers[0].owner, page);
    EXPECT_EQ(pickers[1].client_guid, win::guid_from_text("DADC34C2-081A-4097-8199-6B9D4C764C8B"));
    EXPECT_EQ(pickers[1].title, L"Select a Cloud folder");
    EXPECT_EQ(pickers[1].folder, k_cloud_root) << "cloud-only pickers start at the cloud's root";
    EXPECT_TRUE(pickers[1].options & FOS_PICKFOLDERS);
    // S_FALSE is the picker's filter leaving the local folder out, S_OK is the cloud folder being
    // shown. The order is that of the offers in the script.
    EXPECT_EQ(pickers[1].offered, (std::vector<std::pair<std::wstring, HRESULT>>{{L"S:\\photos", S_FALSE},
                                                                                {k_cloud_root + L"\\Team", S_OK}}));

    // A default-constructed factory replaces the one the fixture uses, before Finish makes the
    // task, and the old one is kept to be put back after the run. With it run_task really copies,
    // as the cloud texts below prove.
    auto previous = sync::set_binding_worker_factory(sync::binding_worker_factory());
    press(wizard, IDC_FINISH);
    // The wait comes before get because get has no time limit and would hang the test if the
    // wizard stayed open.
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
    // The file in the subfolder shows that the run went below the first level.
    EXPECT_EQ(cloud_text("Team/" + folder + "/photos/sub/b.txt"), "beta");
    // All rows make a task named photos, and user_task finds it by that name, so it must be gone
    // before the next row looks for its own.
    ASSERT_EQ(core->RemoveBinding(task), S_OK);
    first = {};
  }
  (void)team_;
}

// A new task for a folder the user chose opens on the source page with that folder, its name
// proposed and the destination picker offered; the picked destination makes the task.
TEST_F(StepPages, ANewTaskForAFolderStartsFromItsSource) {
  // One step is enough: the source comes with the call below, so only the destination picker
  // opens.
  win::shell::script_file_dialogs({{file_dialog_step::pick, k_cloud_root + L"\\Backup"}});
  // With a path and TRUE the wizard opens past the task type page. No type is chosen on the way,
  // and the stored type is expected to be backup.
  first = show_new({L"S:\\photos"}, TRUE);
  HWND wizard = wait_wizard(L"New task");
  ASSERT_NE(wizard, nullptr);
  ASSERT_TRUE(shows(wizard, L"Select files to backup"));
  EXPECT_EQ(text_of(wizard, IDC_FROM), L"S:\\photos");
  EXPECT_EQ(text_of(wizard, IDC_TASK_NAME), L"photos");
  HWND page = page_with(wizard, IDC_FROM);
  EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(page, IDC_SELECT_TO)));
  driver::click(::GetDlgItem(page, IDC_SELECT_TO));
  ASSERT_TRUE(driver::wait_until([&] { return text_of(wizard, IDC_TO) == L"Cloud\\Backup\\photos"; }));
  press(wizard, IDC_FINISH);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get(), IDC_FINISH);
  auto task = user_task(L"photos");
  ASSERT_TRUE(task);
  EXPECT_EQ(task->get_type(), sync::binding::backup);
  EXPECT_EQ(task->get_dst_path().wstring(), L"Cloud\\Backup");
  // Reads the row itself to show that the last part of the path is kept as the item name, apart
  // from the parent folder checked above.
  EXPECT_EQ(task_database_rows("SELECT item_name FROM bindings WHERE rid = " + task->get_id()),
            (std::vector<std::vector<std::string>>{{"photos"}}));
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
  // The functions are static and work on text alone, so this test needs no wizard and none of the
  // paths has to exist.
  for (const auto& c : sources)
    EXPECT_EQ(CSyncWizardStepSrcDst::DestinationForSource(c.source, c.destination), c.recomputed)
        << utils::wstring_to_utf8(c.source) << " to " << utils::wstring_to_utf8(c.destination);
  // Here the folder is one the user picked, so the name is added and nothing is replaced: /Work
  // with Projects gives /Work\Projects. Sources without a name of their own, a drive root or a
  // share, leave the folder alone.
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
  // The last part is proposed with its extension. A share adds its server in brackets, a drive
  // root proposes itself, and an empty source proposes nothing.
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
  // Nothing is selected on the type page, so the list's first entry applies and the title is that
  // of a backup.
  press(wizard, IDC_NEXT);
  ASSERT_TRUE(shows(wizard, L"Select files to backup"));
  boxes();
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::wstring_to_utf8(std::wstring(c.from) + L" to " + c.to));
    // The answer has to be in place before Next, because the box opens on the wizard's side while
    // the test goes on.
    win::script_message_boxes({IDOK});
    // All three fields are written for each row, so no value of the row before can decide the
    // outcome.
    set_text(wizard, IDC_FROM, c.from);
    set_text(wizard, IDC_TO, c.to);
    set_text(wizard, IDC_TASK_NAME, c.name);
    press(wizard, IDC_NEXT);
    if (c.message.empty()) {
      ASSERT_TRUE(shows(wizard, L"Task options"));
      EXPECT_TRUE(boxes().empty());
      // An accepted pair has left the page, so Back is needed before the next row can fill the
      // fields again.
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
    // Lets the wizard finish its pending work first; a page change that came late would otherwise
    // slip past the header check.
    driver::wait_idle(wizard);
    EXPECT_EQ(header_of(wizard), L"Select files to backup") << "the wizard stays on the page";
  }

  // A cloud that cannot be asked: its failure first, then the page's refusal.
  cloud->logoff();
  // Two answers for two boxes. Team exists at the emulator and the same kind of path was accepted
  // above, so the refusal comes from the sign-off alone.
  win::script_message_boxes({IDOK, IDOK});
  set_text(wizard, IDC_FROM, L"S:\\photos");
  set_text(wizard, IDC_TO, L"Cloud\\Team\\photos");
  set_text(wizard, IDC_TASK_NAME, L"photos");
  press(wizard, IDC_NEXT);
  // Waits for both boxes, since the first is already recorded while the second is still to come.
  ASSERT_TRUE(driver::wait_until([] { return win::recorded_message_boxes().size() == 2; }));
  const auto shown = boxes();
  EXPECT_EQ(shown[0].style, static_cast<UINT>(MB_ICONERROR));
  EXPECT_EQ(shown[0].caption, L"Cloud");
  // Only some text is required, because the wording belongs to the failure that the cloud reports
  // and not to the page.
  EXPECT_FALSE(shown[0].text.empty());
  EXPECT_EQ(shown[1].text, refused + L"\nParent path in the 'To' field does not exist");
  driver::wait_idle(wizard);
  EXPECT_EQ(header_of(wizard), L"Select files to backup");

  press(wizard, IDCANCEL);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get(), IDCANCEL);
}

// A cloud source gets the local picker for its destination; a file source comes from the menu of
// the source button's arrow and empties a destination on its own side.
TEST_F(StepPages, ACloudSourcePicksALocalFolderAndTheMenuPicksAFile) {
  // Three dialogs in the order they open: the local folder picker, which is first offered a cloud
  // folder and then picks S:\Copy; the file picker from the menu; and a folder picker that is
  // cancelled.
  win::shell::script_file_dialogs({{file_dialog_step::offer, k_cloud_root + L"\\Team"},
                                   {file_dialog_step::pick, L"S:\\Copy"},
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
  // The source is typed and not picked, so the first dialog on record is that of the destination.
  // The click is then posted: the test does not wait inside a handler that opens a dialog.
  set_text(wizard, IDC_FROM, L"Cloud\\Team");
  ::PostMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_SELECT_TO, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(page, IDC_SELECT_TO)));
  // The cloud folder's name is added to the picked local folder, so S:\Copy becomes S:\Copy\Team.
  ASSERT_TRUE(driver::wait_until([&] { return text_of(wizard, IDC_TO) == L"S:\\Copy\\Team"; }));

  // The arrow's menu below the button; its file command.
  HWND button = ::GetDlgItem(page, IDC_SELECT_FROM);
  RECT client{};
  ::GetClientRect(button, &client);
  // The arrow is at the button's right edge. Three pixels in from it and halfway down hits the
  // arrow and not the main part, whose click opens the folder picker.
  driver::click_at(button, POINT{client.right - 3, client.bottom / 2});
  ASSERT_TRUE(driver::wait_until([] { return !driver::open_menus().empty(); }));
  RECT menu{}, below{};
  ::GetWindowRect(driver::open_menus().front(), &menu);
  ::GetWindowRect(button, &below);
  // Both rectangles are in screen coordinates: the menu's top left corner must meet the button's
  // bottom left corner.
  EXPECT_EQ(menu.left, below.left);
  EXPECT_EQ(menu.top, below.bottom);
  ASSERT_TRUE(driver::choose_menu_item(ID_SELECT_SOURCE_FILE));
  ASSERT_TRUE(driver::wait_until([&] { return text_of(wizard, IDC_FROM) == L"S:\\a\\report.docx"; }));
  EXPECT_EQ(text_of(wizard, IDC_TO), L"") << "both local: the destination is emptied";
  // The name follows the new source, extension included.
  EXPECT_EQ(text_of(wizard, IDC_TASK_NAME), L"report.docx");
  // A cancelled picker changes nothing.
  ::PostMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_SELECT_FROM, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  // The third record shows that the cancelled dialog did open; without it the unchanged field
  // would prove nothing.
  ASSERT_TRUE(driver::wait_until([] { return win::shell::recorded_file_dialogs().size() == 3; }));
  driver::wait_idle(wizard);
  EXPECT_EQ(text_of(wizard, IDC_FROM), L"S:\\a\\report.docx");

  const auto pickers = win::shell::recorded_file_dialogs();
  ASSERT_EQ(pickers.size(), 3u);
  // The local picker has an id of its own, different from that of the source picker and that of
  // the cloud picker in the first test.
  EXPECT_EQ(pickers[0].client_guid, win::guid_from_text("09800964-406A-4F89-BAB1-13C0A40FD7E3"));
  EXPECT_EQ(pickers[0].title, L"Select a local folder");
  EXPECT_EQ(pickers[0].ok_label, L"Select Folder");
  EXPECT_EQ(pickers[0].offered, (std::vector<std::pair<std::wstring, HRESULT>>{{k_cloud_root + L"\\Team", S_FALSE}}));
  // The file command uses the same id as the source's folder picker in the first test; only the
  // options and the label differ.
  EXPECT_EQ(pickers[1].client_guid, win::guid_from_text("E4AF5BFC-A5C3-40B3-ACF9-17C721BF390F"));
  EXPECT_EQ(pickers[1].ok_label, L"Select File");
  EXPECT_FALSE(pickers[1].options & FOS_PICKFOLDERS);
  EXPECT_EQ(pickers[1].folder, k_cloud_root + L"\\Team") << "the source field's folder first";
  EXPECT_EQ(pickers[2].ok_label, L"Select Folder");
  // The source is now S:\a\report.docx, and a folder picker cannot start in a file, so it starts
  // in the file's parent.
  EXPECT_EQ(pickers[2].folder, L"S:\\a") << "a file's folder";
  press(wizard, IDCANCEL);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get(), IDCANCEL);
}

// The type and path page over existing tasks: common values shown, "Multiple values" where the
// tasks differ, and the name of one task written only when it changed (letter case included).
TEST_F(StepPages, TheTypeAndPathPageOverExistingTasks) {
  const std::wstring multiple = L"Multiple values";
  // Types, destinations, names and stored names belong together by index, one of each for a task.
  // The name field is enabled as long as the names agree, even over several tasks, but a name
  // typed there is written only for a single task: in the second row both keep "same".
  const struct {
    const char* what;
    std::vector<int> types;
    std::vector<const wchar_t*> destinations, names;
    const wchar_t* typed;  // the name field's text before Finish; null leaves it
    // shown: type, source, destination, name and whether the name field is enabled
    std::wstring type, source, destination, name;
    bool name_enabled;
    std::vector<std::string> stored_names;  // custom names after Finish
  } cases[] = {
      {"two tasks, one source, two destinations, two names",
       {sync::binding::backup, sync::binding::backup}, {L"Cloud\\a", L"Cloud\\b"}, {L"alpha", L"beta"}, nullptr,
       L"Backup", L"S:\\docs", multiple, multiple, false, {"alpha", "beta"}},
      {"two tasks of two types with one name: a new name is written to neither",
       {sync::binding::backup, sync::binding::synchronization}, {L"Cloud\\a", L"Cloud\\a"}, {L"same", L"same"},
       L"changed", multiple, L"S:\\docs", L"Cloud\\a\\docs", L"same", true, {"same", "same"}},
      {"one task renamed to its own name", {sync::binding::move}, {L"Cloud\\a"}, {L"Docs"}, L"Docs", L"Move",
       L"S:\\docs", L"Cloud\\a\\docs", L"Docs", true, {"Docs"}},
      {"one task whose name changes only in letter case", {sync::binding::one_way_mirror}, {L"Cloud\\a"}, {L"Docs"},
       L"DOCS", L"One way mirror", L"S:\\docs", L"Cloud\\a\\docs", L"Docs", true, {"DOCS"}},
      {"one synchronization task", {sync::binding::synchronization}, {L"Cloud\\a"}, {L"Docs"}, nullptr,
       L"Synchronization", L"S:\\docs", L"Cloud\\a\\docs", L"Docs", true, {"Docs"}},
  };
  make_folder("docs");
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<boost::shared_ptr<sync::binding>> tasks;
    for (std::size_t i = 0; i < c.types.size(); ++i) {
      tasks.push_back(core_task(c.types[i], L"S:\\", c.destinations[i], L"docs"));
      tasks.back()->set_custom_name(utils::wstring_to_utf8(c.names[i]));
    }
    first = show_edit(tasks, L"TypeAndPath" + std::to_wstring(++row));
    HWND wizard = wait_wizard(tasks.size() > 1 ? L"Properties of multiple tasks" : L"Task properties");
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(header_of(wizard), tasks.size() > 1 ? L"Type, source and destination for multiple tasks"
                                                    : L"Task type, source and destination");
    EXPECT_FALSE(::IsWindowEnabled(driver::child(wizard, IDC_BACK)));
    EXPECT_EQ(text_of(wizard, IDC_TYPE), c.type);
    EXPECT_EQ(text_of(wizard, IDC_FROM), c.source);
    EXPECT_EQ(text_of(wizard, IDC_TO), c.destination);
    EXPECT_EQ(text_of(wizard, IDC_TASK_NAME), c.name);
    EXPECT_EQ(::IsWindowEnabled(control(wizard, IDC_TASK_NAME)) != FALSE, c.name_enabled);
    // These fields are read-only whatever the number of tasks; only the name can be edited on this
    // page.
    for (int id : {IDC_TYPE, IDC_FROM, IDC_TO})
      EXPECT_TRUE(::GetWindowLongPtrW(control(wizard, id), GWL_STYLE) & ES_READONLY) << id;
    if (c.typed) set_text(wizard, IDC_TASK_NAME, c.typed);
    press(wizard, IDC_FINISH);
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(first.get(), IDC_FINISH);
    std::vector<std::string> stored;
    // The rows are read in the order of the tasks. A task without a row would make the list
    // shorter, and the comparison below would fail.
    for (const auto& task : tasks)
      for (const auto& r : task_database_rows("SELECT custom_name FROM bindings WHERE rid = " + task->get_id()))
        stored.push_back(r.at(0));
    EXPECT_EQ(stored, c.stored_names);
    // The next row makes tasks over the same S:\docs again, so those of this row are removed
    // first.
    for (const auto& task : tasks) ASSERT_EQ(core->RemoveBinding(task), S_OK);
  }
}

// The options page over existing tasks, on the properties layout's second page: sizes in their
// largest whole unit, the application's setting, the marker over differing sizes and its refusal,
// the move tasks' option and the three-state warning boxes, read back from the task database after
// Finish.
TEST_F(StepPages, TheOptionsPageOverExistingTasks) {
  auto& setting = ModuleSettings().Client.UploadCacheMaximumFileSize;
  const auto previous_setting = setting.GetValue();
  // In severity, 1 is the locked item warning and 2 the access denied warning. In flags, 2 is what
  // the only newer box sets, and 1 is what toggling the delete source box clears in the move row.
  struct task_setup {
    int type = sync::binding::backup;
    int flags = 0, severity = 0;
    bool own_cache = true;
    std::int64_t size = 0;
  };
  struct stored {
    int flags, severity;
    bool own_cache;
    std::int64_t size;
    bool operator==(const stored&) const = default;
  };
  // A task's own cache size at the largest value means every file, and the page shows it as a
  // checked box, not as a number.
  const std::int64_t every = std::numeric_limits<std::int64_t>::max();
  // The unit is the largest that divides the size evenly: 10485760 is 10 x 1024 x 1024 and shows
  // as 10 MB, 5120 as 5 KB and 3221225472 as 3 GB, while 1500 is no multiple of 1024 and stays in
  // bytes. Where every file is cached, the disabled size field shows 1 GB.
  const struct {
    const char* what;
    std::vector<task_setup> tasks;
    // shown
    const wchar_t* number;  // null: the marker covers the size
    const wchar_t* unit;
    UINT use_application, all_files;
    bool size_enabled, delete_source_shown;
    // Indeterminate where the tasks differ in that bit: severities 1 and 0 differ in the locked
    // bit, and neither has the denied bit, so that box is unchecked.
    UINT locked, denied;
    // the user's steps before Finish, and whether Finish refuses at first
    std::function<void(StepPages&, HWND)> change;
    bool refused_once;
    // One entry for each task, in the order of the tasks.
    std::vector<stored> after;
  } cases[] = {
      {"10 MB", {{sync::binding::backup, 0, 0, true, 10485760}}, L"10", L"MB", BST_UNCHECKED, BST_UNCHECKED, true,
       false, BST_UNCHECKED, BST_UNCHECKED, nullptr, false, {{0, 0, true, 10485760}}},
      {"5 KB", {{sync::binding::backup, 0, 1, true, 5120}}, L"5", L"KB", BST_UNCHECKED, BST_UNCHECKED, true, false,
       BST_CHECKED, BST_UNCHECKED, nullptr, false, {{0, 1, true, 5120}}},
      {"1500 bytes", {{sync::binding::backup, 2, 2, true, 1500}}, L"1500", L"Bytes", BST_UNCHECKED, BST_UNCHECKED, true,
       false, BST_UNCHECKED, BST_CHECKED, nullptr, false, {{2, 2, true, 1500}}},
      {"3 GB", {{sync::binding::backup, 0, 0, true, 3221225472}}, L"3", L"GB", BST_UNCHECKED, BST_UNCHECKED, true,
       false, BST_UNCHECKED, BST_UNCHECKED, nullptr, false, {{0, 0, true, 3221225472}}},
      {"the application's setting of every file", {{sync::binding::backup, 0, 0, false, 4096}}, L"1", L"GB",
       BST_CHECKED, BST_CHECKED, false, false, BST_UNCHECKED, BST_UNCHECKED, nullptr, false, {{0, 0, false, 4096}}},
      {"unchecking every file with 2 MB", {{sync::binding::backup, 0, 0, true, every}}, L"1", L"GB", BST_UNCHECKED,
       BST_CHECKED, false, false, BST_UNCHECKED, BST_UNCHECKED,
       [](StepPages& t, HWND wizard) {
         // Unchecking the box is what enables the size field, so that is waited for before the
         // size is typed.
         driver::click(t.control(wizard, IDC_CACHE_ALL_FILES));
         ASSERT_TRUE(driver::wait_until([&] { return ::IsWindowEnabled(t.control(wizard, IDC_CACHE_SIZE)) != FALSE; }));
         t.set_text(wizard, IDC_CACHE_SIZE, L"2");
         // Entry 2 of the units is MB, so 2 becomes 2 x 1024 x 1024 = 2097152 bytes in the task.
         ASSERT_TRUE(driver::select(t.control(wizard, IDC_CACHE_UNIT), 2));
       },
       false, {{0, 0, true, 2097152}}},
      {"two sizes under the marker, refused until a size is entered",
       {{sync::binding::backup, 0, 0, true, 10485760}, {sync::binding::backup, 0, 0, true, 20971520}}, nullptr, nullptr,
       BST_UNCHECKED, BST_UNCHECKED, true, false, BST_UNCHECKED, BST_UNCHECKED,
       [](StepPages& t, HWND wizard) { t.toggle(wizard, IDC_ONLY_NEWER); }, true,
       {{2, 0, true, 7340032}, {2, 0, true, 7340032}}},
      {"one move task offers to delete the source", {{sync::binding::move, 1, 0, true, 1024}}, L"1", L"KB",
       BST_UNCHECKED, BST_UNCHECKED, true, true, BST_UNCHECKED, BST_UNCHECKED,
       [](StepPages& t, HWND wizard) { t.toggle(wizard, IDC_DELETE_EXISTING_SOURCE); }, false,
       {{0, 0, true, 1024}}},
      {"two move tasks keep their own flags; an indeterminate box keeps each bit",
       {{sync::binding::move, 1, 1, true, 1024}, {sync::binding::move, 0, 0, true, 1024}}, L"1", L"KB", BST_UNCHECKED,
       BST_UNCHECKED, true, false, BST_INDETERMINATE, BST_UNCHECKED,
       [](StepPages& t, HWND wizard) { t.toggle(wizard, IDC_ACCESS_DENIED_WARNING); }, false,
       {{1, 3, true, 1024}, {0, 2, true, 1024}}},
  };
  make_folder("docs");
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Here -1 stands for every file. It is set before the wizard opens, so a task that uses the
    // application's setting shows the box for every file checked, and not its own 4096 bytes.
    setting.SetValue(static_cast<decltype(setting.GetValue())>(-1));
    std::vector<boost::shared_ptr<sync::binding>> tasks;
    for (const auto& t : c.tasks) {
      tasks.push_back(core_task(t.type, L"S:\\", L"Cloud\\a", L"docs"));
      tasks.back()->set_flags(t.flags);
      tasks.back()->set_errors_severity(t.severity);
      tasks.back()->enable_upload_cache(t.own_cache);
      tasks.back()->set_upload_cache_max_size(t.size);
    }
    first = show_edit(tasks, L"Options" + std::to_wstring(++row));
    HWND wizard = wait_wizard(tasks.size() > 1 ? L"Properties of multiple tasks" : L"Task properties");
    ASSERT_NE(wizard, nullptr);
    press(wizard, IDC_NEXT);
    ASSERT_TRUE(shows(wizard, L"Task options"));
    HWND page = page_with(wizard, IDC_CACHE_UNIT);
    ASSERT_NE(page, nullptr);
    // A marker's id is that of the control it covers plus a fixed offset. The result may be null
    // when the page has no marker, which the first branch accepts.
    HWND marker = ::GetDlgItem(page, IDC_CACHE_SIZE + k_marker_id_offset);
    if (c.number) {
      EXPECT_EQ(text_of(wizard, IDC_CACHE_SIZE), c.number);
      HWND unit = ::GetDlgItem(page, IDC_CACHE_UNIT);
      const LRESULT chosen = ::SendMessageW(unit, CB_GETCURSEL, 0, 0);
      // Zeroed, so that with no unit selected the text stays empty and the comparison fails
      // cleanly.
      wchar_t text[32] = {};
      ::SendMessageW(unit, CB_GETLBTEXT, static_cast<WPARAM>(chosen), reinterpret_cast<LPARAM>(text));
      EXPECT_EQ(std::wstring(text), c.unit);
      EXPECT_TRUE(::IsWindowVisible(unit));
      EXPECT_FALSE(marker && ::IsWindowVisible(marker));
    } else {
      ASSERT_NE(marker, nullptr);
      EXPECT_TRUE(::IsWindowVisible(marker));
      EXPECT_EQ(driver::text(marker), L"Multiple values");
      EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(page, IDC_CACHE_SIZE)));
      // One marker stands for the number and its unit, so both controls have to be hidden under
      // it.
      EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(page, IDC_CACHE_UNIT)));
    }
    EXPECT_EQ(::IsDlgButtonChecked(page, IDC_USE_APP_SETTINGS), c.use_application);
    EXPECT_EQ(::IsDlgButtonChecked(page, IDC_CACHE_ALL_FILES), c.all_files);
    // The size can be edited only when neither the application's setting nor every file is
    // checked. Under the marker the field is hidden but still counts as enabled.
    EXPECT_EQ(::IsWindowEnabled(::GetDlgItem(page, IDC_CACHE_SIZE)) != FALSE, c.size_enabled);
    EXPECT_EQ(::IsWindowEnabled(::GetDlgItem(page, IDC_CACHE_ALL_FILES)) != FALSE, c.use_application == BST_UNCHECKED);
    // Shown for a single move task only; two move tasks each keep their own flag.
    EXPECT_EQ(::IsWindowVisible(::GetDlgItem(page, IDC_DELETE_EXISTING_SOURCE)) != FALSE, c.delete_source_shown);
    EXPECT_EQ(::IsDlgButtonChecked(page, IDC_ITEM_LOCKED_WARNING), c.locked);
    EXPECT_EQ(::IsDlgButtonChecked(page, IDC_ACCESS_DENIED_WARNING), c.denied);
    if (c.change) c.change(*this, wizard);
    driver::wait_idle(wizard);
    // Drops whatever the steps may have shown, so the one box counted below is that of Finish.
    boxes();
    if (c.refused_once) {
      win::script_message_boxes({IDOK});
      press(wizard, IDC_FINISH);
      ASSERT_TRUE(driver::wait_until([] { return !win::recorded_message_boxes().empty(); }));
      const auto shown = boxes();
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].text, L"Incorrect data on step 'Task options'");
      EXPECT_EQ(shown[0].style, static_cast<UINT>(MB_ICONEXCLAMATION));
      // The wizard is disabled while its message box is open, and a press before it is enabled
      // again would be lost.
      ASSERT_TRUE(driver::wait_until([&] { return ::IsWindowEnabled(wizard) != FALSE; }));
      // A wait of zero only asks for the state: a timeout means that the wizard has not returned.
      EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "the wizard stays";
      // A size entered through the marker, clicked where it is drawn (its link is placed when it paints).
      win::ui::rendering seen;
      ASSERT_TRUE(win::ui::render_window_pixels(marker, seen));
      driver::click(marker);
      ASSERT_TRUE(driver::wait_until([&] {
        return ::IsWindowVisible(::GetDlgItem(page, IDC_CACHE_SIZE)) && ::IsWindowVisible(::GetDlgItem(page, IDC_CACHE_UNIT));
      }));
      EXPECT_FALSE(::IsWindowVisible(marker));
      set_text(wizard, IDC_CACHE_SIZE, L"7");
      // 7 with entry 2, MB, is 7340032 bytes, written to both tasks. The only newer box was
      // toggled before the refused Finish, so the stored flag 2 also shows that the refusal lost
      // none of the user's changes.
      ASSERT_TRUE(driver::select(::GetDlgItem(page, IDC_CACHE_UNIT), 2));
      driver::wait_idle(wizard);
    }
    press(wizard, IDC_FINISH);
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(first.get(), IDC_FINISH);
    std::vector<stored> after;
    // Only the two low flag bits are compared. The columns come back as text, and the conversions
    // make 0 of an empty one.
    for (const auto& task : tasks)
      for (const auto& r : task_database_rows(
               "SELECT flags, errors_severity, enable_upload_cache_max, upload_cache_max FROM bindings WHERE rid = " +
               task->get_id()))
        // The engine stores a 0 of some columns as no value.
        after.push_back({std::atoi(r.at(0).c_str()) & 3, std::atoi(r.at(1).c_str()), r.at(2) == "1",
                         std::atoll(r.at(3).c_str())});
    EXPECT_EQ(after.size(), c.after.size());
    // The shorter length bounds the loop, so a missing row is reported by the size check above and
    // does not lead to a read past the end.
    for (std::size_t i = 0; i < std::min(after.size(), c.after.size()); ++i) {
      EXPECT_EQ(after[i].flags, c.after[i].flags) << "task " << i;
      EXPECT_EQ(after[i].severity, c.after[i].severity) << "task " << i;
      EXPECT_EQ(after[i].own_cache, c.after[i].own_cache) << "task " << i;
      EXPECT_EQ(after[i].size, c.after[i].size) << "task " << i;
    }
    for (const auto& task : tasks) ASSERT_EQ(core->RemoveBinding(task), S_OK);
  }
  setting.SetValue(previous_setting);
}

// The task type page and the type field of the type and path page over tasks whose types the
// launchers do not make: differing types and the type stored as 5, in a page hosted as the wizard
// hosts it.
TEST(TaskTypes, DifferingTypesAndTypeFiveShowBackupAndAreWrittenAsBackup) {
  // Types that differ, and the types 5 and 7, select entry 0 and are written as 0 to each task.
  // Type 3 is entry 2 and type 4 is entry 3, and both are written back unchanged. The type field
  // treats 5 as Backup but leaves 7 empty.
  const struct {
    std::vector<int> types;
    int entry;           // selected on the task type page
    const wchar_t* name;  // the type field of the type and path page
    std::vector<int> written;
  } cases[] = {
      {{1, 4}, 0, L"Multiple values", {0, 0}},
      {{5}, 0, L"Backup", {0}},
      {{3}, 2, L"Move", {3}},
      {{4, 4}, 3, L"One way mirror", {4, 4}},
      {{7}, 0, L"", {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.types.front());
    ATL::CComObject<CSyncTaskPropertiesArrayImpl>* array = nullptr;
    ASSERT_EQ(ATL::CComObject<CSyncTaskPropertiesArrayImpl>::CreateInstance(&array), S_OK);
    // CreateInstance returns an object without a reference. This pointer takes the first one and
    // keeps the object alive, while the raw pointer stays in use for Add.
    ATL::CComPtr<ISyncTaskPropertiesArray> tasks(array);
    for (int type : c.types) {
      ATL::CComPtr<ISyncTaskProperties> task;
      ASSERT_EQ(CreateTaskPropertiesObject(task), S_OK);
      storage_test::set_type(task, type, 0);
      storage_test::set_paths(task, L"S:\\docs", L"Cloud\\docs", L"docs");
      ASSERT_EQ(array->Add(task), S_OK);
    }
    // The pages get one object, the array itself, however many tasks it holds; that is why
    // SetObjects is called with 1.
    IUnknown* objects[] = {tasks};
    driver::ui_thread thread;
    ATL::CComObject<CSyncWizardStepTaskType>* type_page = nullptr;
    ATL::CComObject<CSyncWizardStepTypeAndPath>* path_page = nullptr;
    ASSERT_EQ(ATL::CComObject<CSyncWizardStepTaskType>::CreateInstance(&type_page), S_OK);
    ASSERT_EQ(ATL::CComObject<CSyncWizardStepTypeAndPath>::CreateInstance(&path_page), S_OK);
    // As with the array, these pointers hold the first references; the raw ones are kept to reach
    // the members of the classes.
    ATL::CComPtr<IPropertyPage> first_page(type_page), second_page(path_page);
    // Nobody selects anything in this test, so the page is marked as changed by hand before
    // OnWizardNext is called.
    type_page->m_bDirty = TRUE;
    HWND host = nullptr;
    // A green host, so that the page's background tells from the window colour.
    HBRUSH green = ::CreateSolidBrush(0x0000C000);
    // Installed before the host exists and holding it by reference: while host is null no window
    // matches, and from its creation on its background is painted green. No value leaves a message
    // to the normal handling, and 1 tells Windows that the background is erased.
    ui_test::answers().push_back([&](HWND hwnd, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
      if (hwnd != host || message != WM_ERASEBKGND) return std::nullopt;
      RECT client{};
      ::GetClientRect(hwnd, &client);
      ::FillRect(reinterpret_cast<HDC>(wParam), &client, green);
      return 1;
    });
    // A window belongs to the thread that creates it, so the host and the pages are made, used and
    // destroyed through this one.
    thread.run([&] {
      host = ui_test::top(L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
      RECT place{0, 0, 600, 400};
      for (IPropertyPage* page : {first_page.p, second_page.p}) {
        EXPECT_EQ(page->SetObjects(1, objects), S_OK);
        EXPECT_EQ(page->Activate(host, &place, TRUE), S_OK);
        EXPECT_EQ(page->Show(SW_SHOW), S_OK);
      }
      return 0;
    });
    EXPECT_EQ(::SendDlgItemMessageW(type_page->m_hWnd, IDC_TASK_TYPES, CB_GETCURSEL, 0, 0), c.entry);
    // The read-only fields keep the window colour over the page's background, which shows the host's.
    {
      win::ui::rendering shown;
      ASSERT_TRUE(win::ui::render_window_pixels(host, shown));
      RECT frame{};
      ::GetWindowRect(host, &frame);
      // The picture covers the whole window with its frame, so a client point goes to screen
      // coordinates first and then loses the frame's corner; the index is row times width plus
      // column. The mask drops the top byte, which is no part of the colour.
      const auto pixel_at = [&](HWND window, int x, int y) {
        POINT at{x, y};
        ::ClientToScreen(window, &at);
        return shown.pixels[static_cast<std::size_t>((at.y - frame.top) * shown.width + at.x - frame.left)] & 0x00FFFFFFu;
      };
      // Red and blue are both zero in the brush colour, so the value is the same in the brush's
      // byte order and in that of the pixels.
      EXPECT_EQ(pixel_at(path_page->m_hWnd, 2, 2), 0x00C000u) << "the page shows the host's background";
      for (int id : {IDC_TYPE, IDC_FROM, IDC_TO}) {
        HWND field = ::GetDlgItem(path_page->m_hWnd, id);
        RECT client{};
        ::GetClientRect(field, &client);
        // The point is at the right end of the field, away from the start of its text, so it meets
        // the background.
        EXPECT_EQ(pixel_at(field, client.right - 4, client.bottom / 2), 0xFFFFFFu) << id;
      }
    }
    // The number of tasks decides, not whether their types differ: two tasks of type 4 also get
    // the plural title.
    EXPECT_EQ(type_page->m_dwTitleID, c.types.size() > 1 ? IDS_TITLE_TASK_TYPES : IDS_TITLE_TASK_TYPE);
    EXPECT_EQ(path_page->m_dwTitleID, c.types.size() > 1 ? IDS_TITLE_TYPES_AND_PATHS : IDS_TITLE_TYPE_AND_PATH);
    EXPECT_EQ(driver::text(::GetDlgItem(path_page->m_hWnd, IDC_TYPE)), c.name);
    int target = -1;
    // E_NOTIMPL is the expected answer here and no failure: the types read back below were written
    // all the same.
    EXPECT_EQ(thread.run([&] { return static_cast<LRESULT>(type_page->OnWizardNext(&target)); }), E_NOTIMPL);
    // The source and destination page works on one task only.
    ATL::CComObject<CSyncWizardStepSrcDst>* paths_page = nullptr;
    ASSERT_EQ(ATL::CComObject<CSyncWizardStepSrcDst>::CreateInstance(&paths_page), S_OK);
    ATL::CComPtr<IPropertyPage> third_page(paths_page);
    EXPECT_EQ(thread.run([&] {
      RECT place{0, 0, 600, 400};
      third_page->SetObjects(1, objects);
      const HRESULT activated = third_page->Activate(host, &place, TRUE);
      // Only a page that was activated is deactivated; with two tasks Activate is expected to
      // fail.
      if (SUCCEEDED(activated)) third_page->Deactivate();
      return static_cast<LRESULT>(activated);
    }),
              c.types.size() == 1 ? S_OK : E_FAIL);
    std::vector<int> written;
    for (UINT i = 0; i < c.types.size(); ++i) {
      ATL::CComPtr<ISyncTaskProperties> task;
      tasks->GetAt(i, &task);
      // Starts at a value that no row expects, so a read that fails shows up in the comparison.
      int type = -1;
      qm_test::part_of<ISyncTaskTypeProperty>(task)->GetType(&type);
      written.push_back(type);
    }
    EXPECT_EQ(written, c.written);
    // The pages go before their host, and all on the thread that made them, because DestroyWindow
    // refuses a window of another thread.
    thread.run([&] {
      first_page->Deactivate();
      second_page->Deactivate();
      ::DestroyWindow(host);
      return 0;
    });
    // The answer refers to host and green, which end with this row, so it is removed before the
    // brush is deleted and the next row adds its own.
    ui_test::answers().clear();
    ::DeleteObject(green);
  }
}

}  // namespace
