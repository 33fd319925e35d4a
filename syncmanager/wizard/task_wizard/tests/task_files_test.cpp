// Task files through the wizard the sync manager's launchers open: export with the name it
// proposes and the bytes it writes, import of good and bad files into a new wizard whose Finish
// creates the tasks, and the default settings saved by one wizard and loaded by the next.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/files/drives.h"
#include "platform/shell/file_dialog.h"
#include "platform/ui/render/render.h"
#include "syncmanager/api/library/tests/storage_test_support.h"
#include "syncmanager/wizard/task_wizard/filter_pages.h"
#include "syncmanager/wizard/task_wizard/sync_task_wizard.h"
#include "syncmanager/wizard/task_wizard/task_wizard_resources.h"
#include "syncmanager/wizard/task_wizard/tests/task_wizard_test_fixture.h"
#include "utils/text_conversion.h"

namespace {

using namespace task_wizard_test;
using namespace task_wizard;
using win::shell::file_dialog_step;

// Builds the property objects directly, with no task database behind them, one per tuple of type,
// source, destination and name. They are added in the order given, so a test can address them by
// index afterwards. The checks are EXPECT because an ASSERT cannot be used in a function that
// returns a value.
ATL::CComPtr<ISyncTaskPropertiesArray> properties_of(
    const std::vector<std::tuple<int, const wchar_t*, const wchar_t*, const wchar_t*>>& tasks) {
  // CreateInstance hands out the object with a reference count of zero. The smart pointer on the
  // next lines must take the first reference before the array is used, or a passing AddRef and
  // Release would destroy it.
  ATL::CComObject<CSyncTaskPropertiesArrayImpl>* array = nullptr;
  EXPECT_EQ(ATL::CComObject<CSyncTaskPropertiesArrayImpl>::CreateInstance(&array), S_OK);
  ATL::CComPtr<ISyncTaskPropertiesArray> held(array);
  for (const auto& [type, from, to, name] : tasks) {
    auto task = qm_test::new_task_properties();
    storage_test::set_type(task, type, 0);
    storage_test::set_paths(task, from, to, name);
    array->Add(task);
  }
  return held;
}

// A failed GetAt is recorded as a test failure but does not end the calling test, which goes on
// with whatever pointer came back.
ATL::CComPtr<ISyncTaskProperties> task_at(ISyncTaskPropertiesArray* tasks, UINT index) {
  ATL::CComPtr<ISyncTaskProperties> task;
  EXPECT_EQ(tasks->GetAt(index, &task), S_OK);
  return task;
}

int type_of(ISyncTaskProperties* task) {
  // Starts at -1, a type no test here uses, so that a GetType that stores nothing cannot pass for
  // type 0.
  int type = -1;
  qm_test::part_of<ISyncTaskTypeProperty>(task)->GetType(&type);
  return type;
}

// Runs the wizard with its real pages instead of recording ones. The default settings file lies
// outside any single wizard and feeds every new-task wizard that finds it, so it is removed on
// both sides of each test. File access goes through win::host_path, because paths such as S:\files
// are the test's own and the standard streams need the host's file.
class TaskFiles : public real_pages_fixture {
 protected:
  void SetUp() override {
    real_pages_fixture::SetUp();
    // An ASSERT that fails in the base SetUp only returns from that function, so the failure must
    // be asked for here before folders are made in a profile that may not exist.
    if (HasFatalFailure()) return;
    for (const char* folder : {"files", "A", "B", "C", "docs"}) make_folder(folder);
    // A default settings file of an earlier test would change what new wizards start from.
    std::remove(win::host_path(win::path(CSyncTaskWizard::GetDefaultSettingsPath())).c_str());
  }
  // Removes the settings file while the fixture is still up, since its path is asked for again
  // here, and only then lets the base class take the environment down.
  void TearDown() override {
    std::remove(win::host_path(win::path(CSyncTaskWizard::GetDefaultSettingsPath())).c_str());
    real_pages_fixture::TearDown();
  }
  // A file that does not exist gives an empty string, the same as an empty file; the tests use
  // this to check that nothing was written. Binary mode keeps line ends as they are, so the
  // comparisons are exact to the byte.
  std::string bytes_of(const std::wstring& path) {
    std::ifstream in(win::host_path(win::path(path)), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void put(const std::wstring& path, const std::string& content) {
    // The stream is a temporary that closes at the end of this statement, so the content is
    // complete on disk before a wizard is told to read it.
    std::ofstream(win::host_path(win::path(path)), std::ios::binary | std::ios::trunc) << content;
  }
  // Presses Import... of a new-task wizard with the file picked in the open dialog.
  HWND import_into_new_wizard(const std::wstring& file) {
    // The answer is queued before the wizard opens, because the open dialog takes it as soon as
    // the button is pressed. The helper does not wait for the import to end: callers wait for the
    // message box or the new window, and must script that box before calling.
    win::shell::script_file_dialogs({{file_dialog_step::pick, file}});
    first = show_new({}, FALSE);
    HWND wizard = wait_wizard(L"New task");
    // An ASSERT cannot return a handle, so a wizard that never appeared is passed on as null and
    // each caller asserts on it.
    if (!wizard) return nullptr;
    EXPECT_EQ(driver::text(driver::child(wizard, IDC_IMPORT_EXPORT)), L"Import...");
    press(wizard, IDC_IMPORT_EXPORT);
    return wizard;
  }
};

// The name an export proposes, as the save dialog records it, for each kind of source.
TEST_F(TaskFiles, ExportProposesANameFromTheSource) {
  const struct {
    std::vector<std::tuple<int, const wchar_t*, const wchar_t*, const wchar_t*>> tasks;
    const wchar_t* proposed;
  } cases[] = {
      {{{0, L"D:\\", L"Cloud\\D", L"D"}}, L"Sync properties of D Drive.xml"},
      {{{0, L"C:\\Data\\My.Photos", L"Cloud\\My.Photos", L"p"}}, L"Sync properties of My_Photos.xml"},
      {{{0, L"/", L"S:\\cloud", L"root"}}, L"Sync properties of .xml"},
      {{{0, L"S:\\docs", L"Cloud\\docs", L"docs"}, {1, L"S:\\A", L"Cloud\\A", L"A"}},
       L"Sync properties of multiple tasks.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::wstring_to_utf8(c.proposed));
    win::shell::reset_file_dialogs();
    win::shell::script_file_dialogs({{file_dialog_step::cancel, L""}});
    // This wizard never gets a window. Its task array is set directly, which is enough for
    // ExportTasks to propose a name and open the save dialog.
    CSyncTaskWizard wizard;
    wizard.m_spTaskProperties = properties_of(c.tasks);
    // Cancelling comes back as a failure code, yet it is no error to the user: the check at the
    // end of the round wants no message box.
    EXPECT_EQ(wizard.ExportTasks(), E_FAIL) << "cancelled";
    const auto shown = win::shell::recorded_file_dialogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].file_name, c.proposed);
    EXPECT_EQ(shown[0].title, L"Select XML file for saving Quillmere sync task properties");
    EXPECT_EQ(shown[0].filters, (std::vector<std::pair<std::wstring, std::wstring>>{
                                    {L"Sync or backup task properties (*.xml)", L"*.xml"}, {L"All files", L"*.*"}}));
    EXPECT_TRUE(boxes().empty()) << "a cancelled export tells nothing";
  }
}

// Export from the wizard of existing tasks: the file holds the declaration line and then the whole
// root on one line, one element per task; the message names the file only.
TEST_F(TaskFiles, ExportWritesTheTasksOnOneLine) {
  // A core task holds the parent folders and the item name apart, while the exported properties
  // hold full paths. Destination Cloud\Team with item docs is therefore read back below as
  // Cloud\Team\docs.
  std::vector<boost::shared_ptr<sync::binding>> tasks{
      core_task(sync::binding::backup, L"S:\\", L"Cloud\\Team", L"docs"),
      core_task(sync::binding::synchronization, L"S:\\", L"Cloud\\Team", L"A")};
  const struct {
    std::size_t count;
    const wchar_t *file, *proposed, *message;
  } cases[] = {
      {1, L"S:\\files\\one.xml", L"Sync properties of docs.xml",
       L"Task has been successfully exported to the file 'one.xml'"},
      {2, L"S:\\files\\two.xml", L"Sync properties of multiple tasks.xml",
       L"2 tasks has been successfully exported to the file 'two.xml'"},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    win::shell::reset_file_dialogs();
    win::shell::script_file_dialogs({{file_dialog_step::pick, c.file}});
    win::script_message_boxes({IDOK});
    // Passes the first one or two tasks, so docs is the first task in both rounds. Iterator
    // offsets are signed, hence the cast of the count.
    first = show_edit({tasks.begin(), tasks.begin() + static_cast<long>(c.count)}, L"Export" + std::to_wstring(++row));
    HWND wizard = wait_wizard(c.count > 1 ? L"Properties of multiple tasks" : L"Task properties");
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(driver::text(driver::child(wizard, IDC_IMPORT_EXPORT)), L"Export...");
    // Takes the boxes recorded up to now, so that the wait after the press ends on the export's
    // own message. The answer is scripted again after this for the same box.
    boxes();
    win::script_message_boxes({IDOK});
    press(wizard, IDC_IMPORT_EXPORT);
    ASSERT_TRUE(driver::wait_until([] { return !win::recorded_message_boxes().empty(); }));
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, c.message);
    // Comparing the whole style also shows that OK is the only button, as MB_OK is zero and adds
    // no bits.
    EXPECT_EQ(shown[0].style, static_cast<UINT>(MB_ICONINFORMATION));
    const auto dialogs = win::shell::recorded_file_dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].file_name, c.proposed);
    const std::string written = bytes_of(c.file);
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    ASSERT_EQ(written.substr(0, declaration.size()), declaration);
    const std::string rest = written.substr(declaration.size());
    EXPECT_EQ(rest.find('\n'), std::string::npos) << "everything after the declaration is one line";
    // rfind with position 0 can match only at the very start, so this tests a prefix without
    // searching the rest of the line.
    EXPECT_EQ(rest.rfind("<quillmere_sync_tasks><properties>", 0), 0u) << rest.substr(0, 80);
    std::size_t elements = 0;
    // Each search starts one character past the last match. The closing tags are not counted,
    // because their "<" is followed by a slash; two tasks thus give two matches.
    for (std::size_t at = rest.find("<properties>"); at != std::string::npos; at = rest.find("<properties>", at + 1)) ++elements;
    EXPECT_EQ(elements, c.count);
    EXPECT_TRUE(::IsWindowVisible(wizard)) << "the wizard stays";
    // An export does not end the wizard, so it is cancelled here to make the launcher return
    // before the next round assigns a new future.
    press(wizard, IDCANCEL);
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
    first.get();
    // Read back, the file gives the same tasks.
    CSyncTaskWizard reader;
    ATL::CComPtr<ISyncTaskPropertiesArray> read;
    // Called with a path, the reader needs neither a window nor the open dialog, so this checks
    // the file apart from the Import button.
    ASSERT_EQ(reader.ImportTasks(c.file, &read), S_OK);
    UINT count = 0;
    read->GetCount(&count);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(storage_test::to_of(task_at(read, 0)), L"Cloud\\Team\\docs");
  }
}

// Files that cannot be imported show the reader's error and leave the wizard as it was.
TEST_F(TaskFiles, ABadFileShowsTheErrorAndTheWizardStays) {
  // The cases cover a well-formed file with a foreign root, a file that ends inside open elements,
  // and no file at all, which the empty content stands for.
  const struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"another root", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<other_tasks><properties/></other_tasks>"},
      {"malformed", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<quillmere_sync_tasks><properties>"},
      {"missing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring file = L"S:\\files\\bad.xml";
    // All rounds use the same path, so the file of the round before must go, or the "missing" case
    // would read the malformed one.
    std::remove(win::host_path(win::path(file)).c_str());
    if (!c.content.empty()) put(file, c.content);
    win::shell::reset_file_dialogs();
    // Scripted before the helper is called, since the press inside it can bring up the error box
    // before it returns.
    win::script_message_boxes({IDOK});
    HWND wizard = import_into_new_wizard(file);
    ASSERT_NE(wizard, nullptr);
    ASSERT_TRUE(driver::wait_until([] { return !win::recorded_message_boxes().empty(); }));
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].text.empty());
    EXPECT_EQ(shown[0].style, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(shown[0].owner, wizard);
    // Lets the wizard work off its pending messages first, so a close set off by the failed import
    // would show in the checks that follow.
    driver::wait_idle(wizard);
    EXPECT_TRUE(::IsWindowVisible(wizard));
    // A wait of zero only asks for the state: a timeout means the launcher's call has not
    // returned, which a hidden or closing window alone would not tell.
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "the wizard stays";
    press(wizard, IDCANCEL);
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(first.get(), IDCANCEL);
  }
}

// Importing three tasks: the count and the file's name, then a wizard of their properties whose
// Finish creates them; a file without tasks opens a wizard over none.
TEST_F(TaskFiles, ImportedTasksOpenANewWizardThatCreatesThem) {
  const std::wstring three = L"S:\\files\\three.xml";
  {
    // WriteTasks makes the input without any dialog. The middle task has type 1 so that the types,
    // too, can be followed through the file into the database.
    CSyncTaskWizard writer;
    ASSERT_EQ(writer.WriteTasks(three, properties_of({{0, L"S:\\A", L"Cloud\\Team\\A", L"A"},
                                                      {1, L"S:\\B", L"Cloud\\Team\\B", L"B"},
                                                      {0, L"S:\\C", L"Cloud\\Team\\C", L"C"}})),
              S_OK);
  }
  win::script_message_boxes({IDOK});
  HWND wizard = import_into_new_wizard(three);
  ASSERT_NE(wizard, nullptr);
  // Three tasks give the plural title, by which the new window is told from the "New task" wizard
  // that started the import.
  HWND imported = driver::wait_for_window(L"", L"Properties of multiple tasks", 10s);
  ASSERT_NE(imported, nullptr);
  driver::wait_idle(imported);
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, L"3 tasks has been successfully imported from the file 'three.xml'");
  EXPECT_EQ(shown[0].style, static_cast<UINT>(MB_ICONINFORMATION));
  EXPECT_FALSE(::IsWindowVisible(wizard)) << "the imported wizard took the first one's place";
  EXPECT_FALSE(::IsWindowVisible(driver::child(imported, IDC_IMPORT_EXPORT)));
  press(imported, IDC_FINISH);
  // The import opens the second wizard inside the first launcher call, so the same future delivers
  // its result and there is no second one to wait for.
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get(), IDC_FINISH) << "the launcher gets the imported wizard's result";
  for (const wchar_t* item : {L"A", L"B", L"C"}) {
    auto task = user_task(item);
    ASSERT_TRUE(task) << utils::wstring_to_utf8(item);
    // The file held Cloud\Team\A; the task in the core has the last part split off as its item
    // name, which leaves the same parent folder for all three.
    EXPECT_EQ(task->get_dst_path().wstring(), L"Cloud\\Team");
  }
  EXPECT_EQ(user_task(L"B")->get_type(), sync::binding::synchronization);

  // A file with the root and no tasks.
  const std::wstring empty = L"S:\\files\\empty.xml";
  // The right root with a child that is no task counts as a valid file of zero tasks, not as an
  // error. The wizard over it has the singular title, as zero is not more than one.
  put(empty, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<quillmere_sync_tasks><other/></quillmere_sync_tasks>");
  win::shell::reset_file_dialogs();
  win::script_message_boxes({IDOK});
  wizard = import_into_new_wizard(empty);
  ASSERT_NE(wizard, nullptr);
  ASSERT_TRUE(driver::wait_until([] { return !win::recorded_message_boxes().empty(); }));
  EXPECT_EQ(boxes().front().text, L"0 tasks has been successfully imported from the file 'empty.xml'");
  HWND none = driver::wait_for_window(L"", L"Task properties", 10s);
  ASSERT_NE(none, nullptr);
  press(none, IDCANCEL);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get(), IDCANCEL);
  // Still the three tasks of the first import: cancelling the wizard over the empty file added
  // none.
  EXPECT_EQ(user_tasks().size(), 3u);
}

// "Finish and save these settings as default" of a one-task wizard writes the task's settings
// without its paths and type; the next new-task wizard starts from them.
TEST_F(TaskFiles, DefaultSettingsCarryOverToTheNextNewTask) {
  // The answer for the destination's folder dialog. The picked Team folder gets the source's last
  // part appended, which gives the Cloud\Team\docs awaited below.
  win::shell::script_file_dialogs({{file_dialog_step::pick, k_cloud_root + L"\\Team"}});
  first = show_new({L"S:\\docs"}, TRUE);
  HWND wizard = wait_wizard(L"New task");
  ASSERT_NE(wizard, nullptr);
  HWND page = nullptr;
  // The pages are direct children of the wizard, and GetDlgItem looks only at a window's direct
  // children, so the page wanted is the visible child that owns the control.
  for (HWND child = ::GetWindow(wizard, GW_CHILD); child && !page; child = ::GetWindow(child, GW_HWNDNEXT))
    if (::IsWindowVisible(child) && ::GetDlgItem(child, IDC_SELECT_TO)) page = child;
  ASSERT_NE(page, nullptr);
  driver::click(::GetDlgItem(page, IDC_SELECT_TO));
  ASSERT_TRUE(driver::wait_until([&] { return driver::text(::GetDlgItem(page, IDC_TO)) == L"Cloud\\Team\\docs"; }));
  // To the filter page (after options and schedule): the system files are no longer ignored.
  HWND filters = nullptr;
  // Stops at the first page with the control. The limit of four steps turns a page that never
  // comes into a failed assertion instead of an endless loop.
  for (int step = 0; step < 4 && !filters; ++step) {
    next_page(wizard);
    for (HWND child = ::GetWindow(wizard, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
      if (::IsWindowVisible(child) && ::GetDlgItem(child, IDC_SYSTEM)) filters = child;
  }
  ASSERT_NE(filters, nullptr);
  EXPECT_EQ(header_of(wizard), L"Set up filter for your backup");
  HWND system = ::GetDlgItem(filters, IDC_SYSTEM);
  // With the settings file removed in SetUp, this is the state a wizard has without saved
  // defaults; the second half of the test needs it to differ from what is saved.
  EXPECT_EQ(::SendMessageW(system, BM_GETCHECK, 0, 0), BST_CHECKED);
  driver::click(system);
  // The new state must be in the control before Finish is posted, or the old value could be saved.
  ASSERT_TRUE(driver::wait_until([&] { return ::SendMessageW(system, BM_GETCHECK, 0, 0) == BST_UNCHECKED; }));
  ::PostMessageW(wizard, WM_COMMAND, MAKEWPARAM(ID_FINISH_SAVE_DEFAULT, 0), 0);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get(), static_cast<int>(ID_FINISH_SAVE_DEFAULT));
  auto task = user_task(L"docs");
  ASSERT_TRUE(task) << "the task itself is written whole";
  EXPECT_EQ(task->get_dst_path().wstring(), L"Cloud\\Team");

  const std::wstring defaults = CSyncTaskWizard::GetDefaultSettingsPath();
  EXPECT_EQ(win::path(defaults).filename().wstring(), L"default_settings.xml");
  const std::string written = bytes_of(defaults);
  // The defaults have a bare properties element as their root, unlike an export, which wraps its
  // tasks in quillmere_sync_tasks.
  EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<properties>", 0), 0u) << written.substr(0, 80);
  // The source, the destination and the task's name all contain "docs", so this one search covers
  // the three of them.
  EXPECT_EQ(written.find("docs"), std::string::npos) << "no paths or name: " << written;
  ATL::CComPtr<ISyncTaskPropertiesArray> loaded;
  ASSERT_EQ(CSyncTaskWizard::LoadDefaultSettings(defaults, &loaded), S_OK);
  UINT count = 0;
  loaded->GetCount(&count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(type_of(task_at(loaded, 0)), 0);
  EXPECT_EQ(storage_test::from_of(task_at(loaded, 0)), L"");

  // The next new task starts from them: its filter page shows the system files kept.
  first = show_new({}, FALSE);
  wizard = wait_wizard(L"New task");
  ASSERT_NE(wizard, nullptr);
  filters = nullptr;
  for (HWND child = ::GetWindow(wizard, GW_CHILD); child && !filters; child = ::GetWindow(child, GW_HWNDNEXT))
    if (::GetDlgItem(child, IDC_SYSTEM)) filters = child;
  // Pages are made when first shown: walk there.
  for (int step = 0; step < 6 && !filters; ++step) {
    // This launcher got no folder, so the walk begins earlier than the one above and is allowed
    // more steps.
    next_page(wizard);
    for (HWND child = ::GetWindow(wizard, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
      if (::IsWindowVisible(child) && ::GetDlgItem(child, IDC_SYSTEM)) filters = child;
    // No source was given to this wizard, so the walk fills in the paths and the name itself when
    // it reaches this page; S:\A exists since SetUp.
    if (!filters && header_of(wizard) == L"Select files to backup") {
      ::SendMessageW(driver::child(wizard, IDC_FROM), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"S:\\A"));
      ::SendMessageW(driver::child(wizard, IDC_TO), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Cloud\\Team\\A"));
      ::SendMessageW(driver::child(wizard, IDC_TASK_NAME), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"A"));
    }
  }
  ASSERT_NE(filters, nullptr);
  // Only the box changed in the first wizard is clear. The hidden files' box beside it is still
  // checked, so the state comes from the saved settings and not from a page with everything off.
  EXPECT_EQ(::IsDlgButtonChecked(filters, IDC_SYSTEM), static_cast<UINT>(BST_UNCHECKED));
  EXPECT_EQ(::IsDlgButtonChecked(filters, IDC_HIDDEN), static_cast<UINT>(BST_CHECKED));
  press(wizard, IDCANCEL);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  first.get();
}

// The defaults are made from a copy: the wizard's own task keeps its paths and type, so a later
// Finish still writes them; more than one task writes nothing.
TEST_F(TaskFiles, SavingDefaultsLeavesTheTasksAsTheyWere) {
  const std::wstring defaults = CSyncTaskWizard::GetDefaultSettingsPath();
  auto two = properties_of({{1, L"S:\\A", L"Cloud\\Team\\A", L"A"}, {1, L"S:\\B", L"Cloud\\Team\\B", L"B"}});
  EXPECT_EQ(CSyncTaskWizard::SaveDefaultSettings(defaults, two), E_FAIL);
  EXPECT_EQ(bytes_of(defaults), "") << "nothing written";
  // The type is 4 rather than 0 because a task loaded from saved defaults reads as type 0: had the
  // save cleared the type in the caller's array instead of in a copy, the check below would see
  // it.
  auto one = properties_of({{4, L"S:\\A", L"Cloud\\Team\\A", L"A"}});
  EXPECT_EQ(CSyncTaskWizard::SaveDefaultSettings(defaults, one), S_OK);
  auto task = task_at(one, 0);
  EXPECT_EQ(type_of(task), 4);
  EXPECT_EQ(storage_test::from_of(task), L"S:\\A");
  EXPECT_EQ(storage_test::to_of(task), L"Cloud\\Team\\A");
  EXPECT_EQ(storage_test::name_of(task), L"A");
  EXPECT_EQ(CSyncTaskWizard::SaveDefaultSettings(defaults, nullptr), E_INVALIDARG);
  ATL::CComPtr<ISyncTaskPropertiesArray> loaded;
  // A null result pointer and a file that is not there are told apart by their codes, E_POINTER
  // and E_FAIL.
  EXPECT_EQ(CSyncTaskWizard::LoadDefaultSettings(defaults, nullptr), E_POINTER);
  EXPECT_EQ(CSyncTaskWizard::LoadDefaultSettings(L"S:\\files\\missing.xml", &loaded), E_FAIL);
  // Covers every failed call above. An import reports such errors in a box, while these functions
  // leave it to the returned code.
  EXPECT_TRUE(boxes().empty()) << "default settings are never reported on";
}

// The edit launcher's export-only mode: no wizard shows, the save dialog and the message do.
TEST_F(TaskFiles, ExportOnlyWritesTheFileWithoutAWizard) {
  auto task = core_task(sync::binding::backup, L"S:\\", L"Cloud\\Team", L"docs");
  const struct {
    std::vector<file_dialog_step> steps;
    int result;
  } cases[] = {
      {{{file_dialog_step::pick, L"S:\\files\\only.xml"}}, 1},
      {{{file_dialog_step::cancel, L""}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    // The first round writes this file, so it must be gone before the second for the empty read
    // there to show that cancelling wrote nothing.
    std::remove(win::host_path(win::path(L"S:\\files\\only.xml")).c_str());
    win::shell::reset_file_dialogs();
    win::shell::script_file_dialogs(c.steps);
    win::script_message_boxes({IDOK});
    ATL::CComObject<CSyncManagerEditBindingWizardImpl>* launcher = nullptr;
    ASSERT_EQ(ATL::CComObject<CSyncManagerEditBindingWizardImpl>::CreateInstance(&launcher), S_OK);
    ATL::CComPtr<ISyncManagerEditBindingWizard> held(launcher);
    ATL::CComPtr<ISyncManagerBinding> object;
    ASSERT_EQ(CreateBindingObject(task, &object), S_OK);
    held->AddBinding(object);
    // A value neither case expects, so a Show that leaves the result untouched fails the
    // comparison.
    int result = -5;
    // Called on the test's own thread and back only when the export is over, so no future is
    // needed. Both outcomes return S_OK; the result alone tells a written file, 1, from a
    // cancelled dialog, 2.
    EXPECT_EQ(held->Show(nullptr, TRUE, &result), S_OK);
    EXPECT_EQ(result, c.result);
    const auto shown = boxes();
    if (c.result == 1) {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].text, L"Task has been successfully exported to the file 'only.xml'");
      EXPECT_EQ(bytes_of(L"S:\\files\\only.xml").rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<quillmere_sync_tasks>", 0), 0u);
    } else {
      EXPECT_TRUE(shown.empty());
      EXPECT_EQ(bytes_of(L"S:\\files\\only.xml"), "");
    }
    EXPECT_EQ(win::shell::recorded_file_dialogs().at(0).file_name, L"Sync properties of docs.xml");
  }
}

// A task save that fails (an exclude expression the engine cannot compile) writes no defaults; the
// wizard's task keeps its paths and type, so the next Finish writes it whole, and the defaults then.
TEST_F(TaskFiles, DefaultsFollowOnlyAWrittenSaveAndTheTaskKeepsItsPaths) {
  make_folder("docs");
  auto task = core_task(sync::binding::synchronization, L"S:\\", L"Cloud\\Team", L"docs");
  first = show_edit({task}, L"Defaults");
  HWND wizard = wait_wizard(L"Task properties");
  ASSERT_NE(wizard, nullptr);
  HWND page = nullptr;
  for (int step = 0; step < 4 && !page; ++step) {
    next_page(wizard);
    page = visible_page_with(wizard, IDC_EXCLUDE_LINK);
  }
  ASSERT_NE(page, nullptr);
  HWND custom = ::GetDlgItem(page, IDC_EXCLUDE_CUSTOM);
  driver::click(custom);
  ASSERT_TRUE(driver::wait_until([&] { return ::SendMessageW(custom, BM_GETCHECK, 0, 0) == BST_CHECKED; }));
  // Opens the manager through the link (clicked on its drawn text) and lets `edit` work in it.
  auto in_manager = [&](const std::function<void(HWND list)>& edit) {
    // An ASSERT in this lambda leaves only the lambda, so the test itself goes on after a failure
    // in here.
    HWND link = ::GetDlgItem(page, IDC_EXCLUDE_LINK);
    win::ui::rendering seen;
    // The pixels are not looked at; the call makes sure the link can be drawn before it is clicked
    // near the left end of its text.
    ASSERT_TRUE(win::ui::render_window_pixels(link, seen));
    RECT client{};
    ::GetClientRect(link, &client);
    driver::click_at(link, {8, client.bottom / 2});
    HWND manager = driver::wait_for_window(L"", L"Custom filter manager");
    ASSERT_NE(manager, nullptr);
    driver::wait_idle(manager);
    edit(::GetDlgItem(manager, IDC_FILTER_LIST));
    // Closing the manager with Cancel does not undo the edits: the page's exclude list shows the
    // new expression afterwards.
    driver::click(::GetDlgItem(manager, IDCANCEL));
    ASSERT_TRUE(driver::wait_until([&] { return !::IsWindow(manager); }));
  };
  in_manager([](HWND list) {
    RECT row{};
    // LVM_GETITEMRECT reads the kind of rectangle wanted from the left field before it overwrites
    // the structure, so this must be set before the message is sent.
    row.left = LVIR_BOUNDS;
    ::SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
    driver::double_click_at(list, {(row.left + row.right) / 2, (row.top + row.bottom) / 2});
    HWND edit = nullptr;
    // The edit box appears some time after the double click, so the message is repeated until it
    // returns a window, which the condition stores for the typing below.
    ASSERT_TRUE(driver::wait_until([&] { return (edit = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETEDITCONTROL, 0, 0))) != nullptr; }));
    // Asks for at least two and at most one repetition, which no regular expression can satisfy,
    // so the engine refuses to compile it when the task is saved.
    driver::type(edit, L"a{2,1}");
    driver::press(edit, VK_RETURN);
    // Two rows means the expression was taken in as row 0, with one further row after it; deleting
    // row 0 later brings the count back to one.
    ASSERT_TRUE(driver::wait_until([&] { return ::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == 2; }));
  });
  ASSERT_TRUE(driver::wait_until([&] { return driver::text(::GetDlgItem(page, IDC_EXCLUDE_LIST)) == L"a{2,1}"; }));
  boxes();
  win::script_message_boxes({IDOK, IDOK});
  ::PostMessageW(wizard, WM_COMMAND, MAKEWPARAM(ID_FINISH_SAVE_DEFAULT, 0), 0);
  ASSERT_TRUE(driver::wait_until([] { return !win::recorded_message_boxes().empty(); }));
  // The error box comes up while the save still holds the wizard disabled, and clicks on a
  // disabled window are lost, so the page cannot be used before this.
  ASSERT_TRUE(driver::wait_until([&] { return ::IsWindowEnabled(wizard) != FALSE; }));
  driver::wait_idle(wizard);
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "the wizard stays";
  const auto refused = boxes();
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(refused.front().style & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));
  // Only the beginning is compared, because the engine's own reason follows the colon.
  EXPECT_EQ(refused.front().text.rfind(L"The filter \"a{2,1}\" cannot be used, so the task was not saved: ", 0), 0u)
      << utils::wstring_to_utf8(refused.front().text);
  EXPECT_EQ(bytes_of(CSyncTaskWizard::GetDefaultSettingsPath()), "") << "no defaults after a failed save";

  in_manager([](HWND list) {
    ASSERT_TRUE(driver::select(list, 0));
    driver::press(list, VK_DELETE);
    ASSERT_TRUE(driver::wait_until([&] { return ::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == 1; }));
  });
  // The plain Finish is enough here: the request to save defaults made with the first, failed
  // attempt still holds, so this save writes the settings file too.
  press(wizard, IDC_FINISH);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get(), IDC_FINISH);
  auto saved = user_task(L"docs");
  ASSERT_TRUE(saved);
  // The type and both paths are those of the task as it was opened, so the failed attempt did not
  // strip them from the wizard's copy on the way to the defaults.
  EXPECT_EQ(saved->get_type(), sync::binding::synchronization);
  EXPECT_EQ(saved->get_src_path().wstring(), L"S:\\");
  EXPECT_EQ(saved->get_dst_path().wstring(), L"Cloud\\Team");
  const std::string defaults = bytes_of(CSyncTaskWizard::GetDefaultSettingsPath());
  EXPECT_EQ(defaults.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<properties>", 0), 0u) << defaults;
  EXPECT_EQ(defaults.find("docs"), std::string::npos) << defaults;
}

}  // namespace
