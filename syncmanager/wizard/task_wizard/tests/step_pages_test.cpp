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

}  // namespace
