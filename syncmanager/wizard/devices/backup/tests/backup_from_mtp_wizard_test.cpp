// The media-device backup dialog opened through the sync manager for an attached phone, driven as a
// user would with the folder browser answered by its script: the task it makes or finds in the
// task database, the files it imports (and leaves on the phone), the settings it writes, the run
// that takes the files to the emulator, the tray's notification, and the failure paths.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/com/guid_text.h"
#include "platform/registry/registry.h"
#include "syncmanager/engine/binding_worker.h"
#include "syncmanager/shared/backup_import_settings.h"
#include "syncmanager/wizard/devices/backup/backup_from_mtp_wizard.h"
#include "syncmanager/wizard/devices/backup/tests/device_backup_fixture.h"
#include "testing/process/child_process.h"
#include "utils/settings/settings_groups.h"

namespace {

using namespace device_backup_test;
using namespace device_backup;
using win::shell::file_dialog_step;

constexpr wchar_t k_caption[] = L"Quillmere Backup from media device";
constexpr wchar_t k_progress_title[] = L"Import from media device";

class BackupFromMTP : public device_backup_fixture {
 protected:
  void SetUp() override {
    device_backup_fixture::SetUp();
    if (HasFatalFailure()) return;
    photos_ = emulator.add_folder(user, "0", "Photos");
    emulator.add_folder(user, "0", "Team");
    CBackupFromMTPTransferProgress::s_completed_pause_ms = 20;
    worker_calls.take();
  }
  void TearDown() override {
    CBackupFromMTPTransferProgress::s_completed_pause_ms = 2000;
    // The tray's class goes with its fake: a later import must not start the fake by COM.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\Quillmere_Tray.Application");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\{E82D2FC3-59E6-4F42-8E07-F28FF480A027}");
    tray_.reset();
    for (const auto& task : user_tasks()) core->RemoveBinding(task);
    device_backup_fixture::TearDown();
  }

  // The dialog through ISyncManager, shown on a user-interface thread of its own.
  std::future<int> show(const std::wstring& path, BOOL show_last_settings, IUnknown* task = nullptr) {
    ATL::CComPtr<ISyncManager> manager;
    EXPECT_EQ(CreateSyncManagerImpl(&manager), S_OK);
    ATL::CComPtr<ISyncManagerBackupFromMTPWizard> wizard;
    EXPECT_EQ(manager->CreateBackupFromMTPWizard(L"MediaBackup", &wizard), S_OK);
    ATL::CComPtr<IUnknown> given(task);
    return std::async(std::launch::async, [wizard, path, show_last_settings, given] {
      ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      int result = -5;
      const HRESULT hr = wizard->Show(nullptr, path.c_str(), show_last_settings, given, &result);
      ::CoUninitialize();
      return SUCCEEDED(hr) ? result : static_cast<int>(hr);
    });
  }
  HWND wait_dialog() {
    opened = driver::wait_for_window(L"", k_caption, 10s);
    EXPECT_NE(opened, nullptr) << "the backup dialog is not shown";
    if (opened) driver::wait_idle(opened);
    return opened;
  }
  std::wstring text(int id) { return driver::text(driver::child(opened, id)); }
  // Clicks the control until what the click does is seen: a click the layer's input does not
  // deliver (seen now and then while other test programs run) is clicked again, as a user would.
  bool click_until(int id, const std::function<bool()>& done, std::chrono::milliseconds last_wait = 10s) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (HWND control = driver::child(opened, id); control && ::IsWindowEnabled(opened)) driver::click(control);
      if (driver::wait_until(done, attempt < 2 ? 2s : last_wait)) return true;
    }
    ADD_FAILURE() << "the click on " << id << " did nothing\n" << driver::dump(opened);
    return false;
  }
  // A Browse button: its folder browser is shown.
  void press(int id) {
    const std::size_t shown = win::shell::recorded_file_dialogs().size();
    click_until(id, [&] { return win::shell::recorded_file_dialogs().size() > shown; });
    driver::wait_idle(opened);
  }
  void close_with(int id) {
    click_until(id, [&] { return first.wait_for(0s) == std::future_status::ready; });
  }
  void toggle(int id) {
    HWND box = driver::child(opened, id);
    const LRESULT before = ::SendMessageW(box, BM_GETCHECK, 0, 0);
    click_until(id, [&] { return ::SendMessageW(box, BM_GETCHECK, 0, 0) != before; });
  }
  int checked_kinds() {
    int kinds = 0;
    for (int i = 0; i < 4; ++i)
      if (::SendMessageW(driver::child(opened, IDC_IMAGES + i), BM_GETCHECK, 0, 0) == BST_CHECKED) kinds |= 1 << i;
    return kinds;
  }
  // Backup, then the dialog's end code.
  int backup() {
    // Taken once the dialog has ended or the progress dialog holds it disabled.
    click_until(IDOK, [&] {
      return first.wait_for(0s) == std::future_status::ready || !::IsWindowEnabled(opened);
    });
    EXPECT_EQ(first.wait_for(30s), std::future_status::ready);
    const int result = first.get();
    first = {};
    opened = nullptr;
    return result;
  }
  std::vector<win::message_box_call> boxes() {
    auto all = win::recorded_message_boxes();
    win::reset_message_boxes();
    return all;
  }
  static std::wstring import_flags(const std::string& id) {
    CRegistryDword stored((L"SOFTWARE\\Quillmere\\MTPBackup\\" + utils::utf8_to_wstring(id)).c_str(), L"ImportFlags",
                          0xDEAD);
    return std::to_wstring(stored.GetValue());
  }
  static std::wstring last_binding_id() {
    return std::wstring(ModuleSettings().LastBindingId.GetValue().GetString());
  }
  static win::path settings_folder() { return vfs::quillmere()->get_user_settings_directory().get(); }
  fs::path import_folder(const std::string& id, const std::wstring& last) {
    return fs::path(win::host_path(vfs::quillmere()->get_user_settings_directory().get() /
                                   win::path(L"mtp_tasks_data") / win::path(utils::utf8_to_wstring(id)) / win::path(last)));
  }
  // Registers qm_fake_tray as the tray's application object and starts it; its calls go to record_.
  void start_fake_tray() {
    const std::wstring clsid = L"{E82D2FC3-59E6-4F42-8E07-F28FF480A027}";
    const auto set_text = [](const std::wstring& key, const std::wstring& value) {
      HKEY h = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
                ERROR_SUCCESS);
      RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
      RegCloseKey(h);
    };
    set_text(L"Software\\Classes\\Quillmere_Tray.Application\\CLSID", clsid);
    set_text(L"Software\\Classes\\CLSID\\" + clsid + L"\\LocalServer32", win::from_host_path(QM_FAKE_TRAY).wstring());
    const std::string script = host("tray-script");
    record_ = host("tray-record");
    std::ofstream(script) << "";
    tray_ = std::make_unique<qm_testing::child_process>(
        std::vector<std::string>{QM_FAKE_TRAY, "--script", script, "--record", record_});
    const auto ready = tray_->read_line_within(10s);
    ASSERT_TRUE(ready && ready->rfind("ready", 0) == 0) << tray_->status();
  }
  std::vector<std::string> tray_calls(const std::string& prefix) const {
    std::vector<std::string> out;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }
  // Runs the task with the engine's own worker until the run ends.
  void await_run(const boost::shared_ptr<sync::binding>& task) {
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
  // The writing end of a named pipe of the phone, once the copy waits on its reading end (a pipe
  // opens for writing without waiting only while a reader has it open); -1 when it never does.
  int pipe_reached(const std::string& relative) {
    int fd = -1;
    EXPECT_TRUE(driver::wait_until(
        [&] { return (fd = ::open((device_ / relative).c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 10s))
        << "the copy never opened " << relative;
    return fd;
  }
  // The copy may have seen the cancel or the pulled-out phone before it read, and closed its end:
  // the write then fails with EPIPE, which must not end the test program by its signal.
  static void feed(int fd, const std::string& data) {
    if (fd < 0) return;
    std::signal(SIGPIPE, SIG_IGN);
    const ssize_t wrote = ::write(fd, data.data(), data.size());
    const int error = errno;
    EXPECT_TRUE(wrote == static_cast<ssize_t>(data.size()) || (wrote < 0 && error == EPIPE))
        << "wrote " << wrote << ", " << std::strerror(error);
    ::close(fd);
  }

  std::string photos_;
  std::string record_;
  std::unique_ptr<qm_testing::child_process> tray_;
};

const std::map<std::string, std::string> k_camera = {{"Internal storage/DCIM/Camera/photo.jpg", "jpeg bytes"},
                                                      {"Internal storage/DCIM/Camera/clip.mp4", "video bytes"},
                                                      {"Internal storage/DCIM/Camera/song.mp3", "audio bytes"},
                                                      {"Internal storage/DCIM/Camera/notes.txt", "document bytes"},
                                                      {"Internal storage/Music/", ""}};

// From picked through the browser (a storage folder below the device), To a new cloud folder named
// like it, images and video only: the task in the task database, the import, the settings, the
// run to the emulator and the tray's balloon.
TEST_F(BackupFromMTP, BackupMakesTheTaskImportsTheChosenKindsAndItsRunTakesThemToTheEmulator) {
  attach(k_camera);
  start_fake_tray();
  const std::wstring camera = device_item(L"Internal storage\\DCIM\\Camera");
  first = show(k_phone, FALSE);
  ASSERT_TRUE(wait_dialog());
  EXPECT_EQ(text(IDC_FROM), L"Phone");
  EXPECT_EQ(text(IDC_TO), L"");
  EXPECT_EQ(checked_kinds(), 15);
  EXPECT_FALSE(::IsWindowVisible(driver::child(opened, IDC_LAST_SETTINGS)));
  EXPECT_EQ(driver::text(driver::child(opened, IDC_NOTE)).find(L"%APP_NAME%"), std::wstring::npos);

  win::shell::script_file_dialogs({{file_dialog_step::pick, camera}, {file_dialog_step::pick, k_cloud_root + L"\\Photos"}});
  press(IDC_BROWSE_FROM);
  EXPECT_TRUE(driver::wait_until([&] { return text(IDC_FROM) == L"Phone\\Internal storage\\DCIM\\Camera"; }))
      << win::wide_to_utf8(text(IDC_FROM));
  press(IDC_BROWSE_TO);
  EXPECT_TRUE(driver::wait_until([&] { return text(IDC_TO) == L"Cloud\\Photos\\Camera"; }))
      << win::wide_to_utf8(text(IDC_TO));
  const auto browsers = win::shell::recorded_file_dialogs();
  ASSERT_EQ(browsers.size(), 2u);
  EXPECT_EQ(browsers[0].title, L"Select a folder of media device");
  EXPECT_EQ(browsers[0].options, static_cast<UINT>(BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON));
  EXPECT_EQ(browsers[0].owner, opened);
  EXPECT_EQ(browsers[1].title, L"Select a Cloud folder");
  EXPECT_EQ(browsers[1].options, static_cast<UINT>(BIF_NEWDIALOGSTYLE));
  toggle(IDC_AUDIO);
  toggle(IDC_DOCUMENTS);

  auto previous = sync::set_binding_worker_factory(sync::binding_worker_factory());
  ASSERT_EQ(backup(), IDOK);
  EXPECT_TRUE(boxes().empty());
  auto tasks = user_tasks();
  ASSERT_EQ(tasks.size(), 1u);
  auto task = tasks.front();
  const std::string id = task->get_id();
  const fs::path imported = import_folder(id, L"Camera");
  EXPECT_EQ(task_database_rows("SELECT type, mode, item_name, device_id FROM bindings WHERE rid = " + id),
            (std::vector<std::vector<std::string>>{
                {"4", "1", "Camera", utils::wstring_to_utf8(k_phone) + "\\Internal storage\\DCIM\\Camera"}}));
  EXPECT_EQ(task->get_src_path(), settings_folder() / win::path(L"mtp_tasks_data") / win::path(utils::utf8_to_wstring(id)));
  EXPECT_EQ(task->get_dst_path().wstring(), L"Cloud\\Photos");
  EXPECT_EQ(task_database_rows("SELECT type FROM schedules WHERE binding_id = " + id),
            (std::vector<std::vector<std::string>>{{"1"}}));
  EXPECT_TRUE(task->get_enabled()) << "made disabled, resumed for its run";
  EXPECT_EQ(tree(imported), (std::map<std::string, std::string>{{"clip.mp4", "video bytes"}, {"photo.jpg", "jpeg bytes"}}));
  EXPECT_EQ(tree(device_ / "Internal storage/DCIM/Camera").size(), 4u) << "nothing deleted on the phone";
  EXPECT_EQ(import_flags(id), L"5");
  EXPECT_EQ(last_binding_id(), utils::utf8_to_wstring(id));
  EXPECT_TRUE(driver::wait_until([&] { return cloud_text("Photos/Camera/photo.jpg") == "jpeg bytes"; }, 30s));
  await_run(task);
  EXPECT_EQ(cloud_text("Photos/Camera/clip.mp4"), "video bytes");
  EXPECT_EQ(cloud_text("Photos/Camera/song.mp3"), "(missing)");
  EXPECT_TRUE(driver::wait_until([&] { return !tray_calls("IUserInterface::ShowTrayNotification").empty(); }))
      << [&] {
           std::string all;
           for (const auto& line : tray_calls("")) all += line + "\n";
           return all;
         }();
  EXPECT_EQ(tray_calls("IUserInterface::ShowTrayNotification"),
            (std::vector<std::string>{"IUserInterface::ShowTrayNotification Import from 'Phone' Import completed. You "
                                      "may now disconnect your media device. -> 0x00000000"}));

  sync::set_binding_worker_factory(previous);
}

// A second Backup of the same device folder to the same cloud folder finds the task the first made
// and imports into the same folder.
TEST_F(BackupFromMTP, ASecondBackupOfTheSameFolderFindsTheTask) {
  attach(k_camera);
  const std::wstring camera = device_item(L"Internal storage\\DCIM\\Camera");
  first = show(k_phone, FALSE);
  ASSERT_TRUE(wait_dialog());
  win::shell::script_file_dialogs({{file_dialog_step::pick, camera}, {file_dialog_step::pick, k_cloud_root + L"\\Photos"}});
  press(IDC_BROWSE_FROM);
  press(IDC_BROWSE_TO);
  ASSERT_EQ(backup(), IDOK);
  ASSERT_EQ(user_tasks().size(), 1u);
  auto task = user_tasks().front();
  const std::string id = task->get_id();
  const fs::path imported = import_folder(id, L"Camera");
  worker_calls.take();

  std::ofstream(device_ / "Internal storage/DCIM/Camera/second.jpg") << "second";
  first = show(k_phone + L"\\internal storage\\DCIM\\Camera", FALSE);
  ASSERT_TRUE(wait_dialog());
  EXPECT_EQ(text(IDC_FROM), L"Phone\\internal storage\\DCIM\\Camera") << "the folder as the host named it";
  win::shell::script_file_dialogs({{file_dialog_step::pick, k_cloud_root + L"\\Photos"}});
  press(IDC_BROWSE_TO);
  EXPECT_TRUE(driver::wait_until([&] { return text(IDC_TO) == L"Cloud\\Photos\\Camera"; }));
  toggle(IDC_VIDEO);
  ASSERT_EQ(backup(), IDOK);
  ASSERT_EQ(user_tasks().size(), 1u) << "the task was found (device ids compared without case), not made again";
  EXPECT_EQ(tree(imported).count("second.jpg"), 1u);
  EXPECT_EQ(import_flags(id), L"11");
  EXPECT_EQ(last_binding_id(), utils::utf8_to_wstring(id));
  const auto calls = worker_calls.take();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "start_run"), calls.end());
}

// A task handed with the show-last-settings flag clear keeps its folders; with it set the label is
// shown and a changed To makes a new task. The kinds come from the task's "ImportFlags".
TEST_F(BackupFromMTP, AGivenTaskKeepsItsFoldersUnlessTheLastSettingsAreShown) {
  attach(k_camera);
  const std::wstring camera = device_item(L"Internal storage\\DCIM\\Camera");
  first = show(k_phone, FALSE);
  ASSERT_TRUE(wait_dialog());
  win::shell::script_file_dialogs({{file_dialog_step::pick, camera}, {file_dialog_step::pick, k_cloud_root + L"\\Photos"}});
  press(IDC_BROWSE_FROM);
  press(IDC_BROWSE_TO);
  toggle(IDC_IMAGES);
  ASSERT_EQ(backup(), IDOK);
  auto task = user_tasks().front();
  const std::string id = task->get_id();
  EXPECT_EQ(import_flags(id), L"14");
  ATL::CComPtr<ISyncManagerBinding> object;
  ASSERT_EQ(CreateBindingObject(task, &object), S_OK);

  struct row {
    BOOL show_last;
    DWORD stored_flags;
    bool browse_enabled, label_shown;
    int kinds;
  } rows[] = {{FALSE, 2, false, false, 2}, {TRUE, 0, true, true, 15}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.show_last);
    SetMTPBackupImportFlags(utils::utf8_to_wstring(id).c_str(), r.stored_flags);
    first = show(k_phone, r.show_last, object);
    ASSERT_TRUE(wait_dialog());
    EXPECT_EQ(::IsWindowEnabled(driver::child(opened, IDC_BROWSE_FROM)) != FALSE, r.browse_enabled);
    EXPECT_EQ(::IsWindowEnabled(driver::child(opened, IDC_BROWSE_TO)) != FALSE, r.browse_enabled);
    EXPECT_EQ(::IsWindowVisible(driver::child(opened, IDC_LAST_SETTINGS)) != FALSE, r.label_shown);
    EXPECT_EQ(text(IDC_FROM), L"Phone\\Internal storage\\DCIM\\Camera");
    EXPECT_EQ(text(IDC_TO), L"Cloud\\Photos\\Camera");
    EXPECT_EQ(checked_kinds(), r.kinds);
    if (!r.show_last) {
      close_with(IDCANCEL);
      ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
      EXPECT_EQ(first.get(), IDCANCEL);
      first = {};
      continue;
    }
    win::shell::script_file_dialogs({{file_dialog_step::pick, k_cloud_root + L"\\Team"}});
    press(IDC_BROWSE_TO);
    EXPECT_TRUE(driver::wait_until([&] { return text(IDC_TO) == L"Cloud\\Team\\Camera"; }));
    ASSERT_EQ(backup(), IDOK);
  }
  auto tasks = user_tasks();
  ASSERT_EQ(tasks.size(), 2u) << "a changed To made a new task";
  const auto made = tasks.back()->get_id() == id ? tasks.front() : tasks.back();
  EXPECT_EQ(made->get_dst_path().wstring(), L"Cloud\\Team");
  EXPECT_EQ(last_binding_id(), utils::utf8_to_wstring(made->get_id()));
  EXPECT_EQ(task->get_dst_path().wstring(), L"Cloud\\Photos") << "the given task is left as it was";
}

// The checks in their order: no kind first, even with To empty; then To; then From.
TEST_F(BackupFromMTP, BackupChecksTheKindsThenToThenFrom) {
  attach(k_camera);
  first = show(k_phone, FALSE);
  ASSERT_TRUE(wait_dialog());
  // Each Backup waits for its box, so the texts set next reach the fields after it.
  const auto backup_shows_box = [&](std::size_t count) {
    click_until(IDOK, [&] { return win::recorded_message_boxes().size() == count; });
  };
  for (int id : {IDC_IMAGES, IDC_AUDIO, IDC_VIDEO, IDC_DOCUMENTS}) toggle(id);
  backup_shows_box(1);
  toggle(IDC_VIDEO);
  backup_shows_box(2);
  ::SendMessageW(driver::child(opened, IDC_TO), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Cloud\\Photos"));
  ::SendMessageW(driver::child(opened, IDC_FROM), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
  backup_shows_box(3);
  // A From that does not begin with the device's name does nothing at all.
  ::SendMessageW(driver::child(opened, IDC_FROM), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"phone"));
  driver::click(driver::child(opened, IDOK));
  driver::wait_idle(opened);
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 3u);
  const std::pair<std::wstring, UINT> expected[] = {{L"At least one content type should be chosen.", MB_ICONWARNING},
                                                    {L"'To' field is invalid or empty.", MB_ICONWARNING},
                                                    {L"'From' field is invalid or empty.", MB_ICONWARNING}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(shown[i].text, expected[i].first);
    EXPECT_EQ(shown[i].style & 0xF0, expected[i].second);
    EXPECT_EQ(shown[i].caption, L"Cloud");
    EXPECT_EQ(shown[i].owner, opened);
  }
  EXPECT_TRUE(::IsWindow(opened)) << "the dialog stays open";
  EXPECT_TRUE(user_tasks().empty());
  close_with(IDCANCEL);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get(), IDCANCEL);
  first = {};
}

// The whole device as the source: the import folder is the task's source, To its destination, no
// item name; the device's folders come over as they are.
TEST_F(BackupFromMTP, TheWholeDeviceIsATaskWithoutItemName) {
  attach({{"Internal storage/DCIM/a.jpg", "a"}, {"Card/b.jpg", "b"}});
  first = show(k_phone, FALSE);
  ASSERT_TRUE(wait_dialog());
  win::shell::script_file_dialogs({{file_dialog_step::pick, k_cloud_root + L"\\Photos"}});
  press(IDC_BROWSE_TO);
  EXPECT_TRUE(driver::wait_until([&] { return text(IDC_TO) == L"Cloud\\Photos"; })) << "a root From adds no name";
  ASSERT_EQ(backup(), IDOK);
  auto tasks = user_tasks();
  ASSERT_EQ(tasks.size(), 1u);
  const std::string id = tasks.front()->get_id();
  const fs::path imported = import_folder(id, L"Phone");
  EXPECT_EQ(task_database_rows("SELECT item_name, device_id FROM bindings WHERE rid = " + id),
            (std::vector<std::vector<std::string>>{{"", utils::wstring_to_utf8(k_phone)}}));
  const auto made = tasks.front();
  EXPECT_EQ(made->get_src_path(),
            settings_folder() / win::path(L"mtp_tasks_data") / win::path(utils::utf8_to_wstring(id)) / win::path(L"Phone"));
  EXPECT_EQ(made->get_dst_path().wstring(), L"Cloud\\Photos");
  EXPECT_EQ(tree(imported),
            (std::map<std::string, std::string>{{"Card/b.jpg", "b"}, {"Internal storage/DCIM/a.jpg", "a"}}));
  EXPECT_EQ(worker_calls.take().back(), "start_run");
}

// A cancel in the progress dialog and a device pulled out during the import: the task runs all
// the same, the right box is shown, nothing is deleted on the phone.
TEST_F(BackupFromMTP, ACancelledOrBrokenImportStillStartsTheTask) {
  struct row {
    const char* what;
    bool detach;
    const wchar_t* text;
    UINT icon;
  } rows[] = {
      {"cancelled", false, L"Import was interrupted by the user. But files which had imported will be uploaded.",
       MB_ICONINFORMATION},
      {"detached", true, L"Import was interrupted due to an error. But files which had imported will be uploaded.",
       MB_ICONERROR},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The copy of a.jpg waits until the test has cancelled or pulled the phone out.
    attach({{"Internal storage/DCIM/a.jpg|", ""}, {"Internal storage/DCIM/b.jpg", "b"},
            {"Internal storage/DCIM/c.jpg", "c"}, {"Internal storage/DCIM/z/d.jpg", "d"}});
    const std::wstring dcim = device_item(L"Internal storage\\DCIM");
    first = show(k_phone, FALSE);
    ASSERT_TRUE(wait_dialog());
    win::shell::script_file_dialogs({{file_dialog_step::pick, dcim}, {file_dialog_step::pick, k_cloud_root + L"\\Photos"}});
    press(IDC_BROWSE_FROM);
    press(IDC_BROWSE_TO);
    toggle(IDC_DELETE_SOURCE);
    HWND progress = nullptr;
    click_until(IDOK, [&] { return (progress = driver::wait_for_window(L"", k_progress_title, 0s)) != nullptr; });
    ASSERT_NE(progress, nullptr);
    const int pipe = pipe_reached("Internal storage/DCIM/a.jpg");
    if (r.detach)
      ASSERT_TRUE(win::devices::detach(k_phone));
    else
      ::SendMessageW(progress, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    feed(pipe, "aa");
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(first.get(), IDOK);
    first = {};
    opened = nullptr;
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, r.text);
    EXPECT_EQ(shown[0].style & 0xF0, r.icon);
    auto tasks = user_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    const auto calls = worker_calls.take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "start_run"), calls.end()) << "the task runs all the same";
    EXPECT_EQ(tree(device_ / "Internal storage/DCIM").size(), 3u) << "nothing deleted on the phone";
    EXPECT_EQ(tree(import_folder(tasks.front()->get_id(), L"DCIM")).count("b.jpg"), 0u) << "stopped after a.jpg";
    EXPECT_FALSE(::IsWindow(progress));
    core->RemoveBinding(tasks.front());
    win::devices::detach_all();
  }
}

// A device folder whose name is not one plain local name ends the Backup on the task error's path:
// no task, no import folder, no setting written.
TEST_F(BackupFromMTP, AHostileFolderNameMakesNoTaskAndWritesNothing) {
  const fs::path all_imports = fs::path(win::host_path(vfs::quillmere()->get_user_settings_directory().get())) /
                               "mtp_tasks_data";
  const auto before = tree(all_imports);
  for (const char* name : {"..", "a:b"}) {
    SCOPED_TRACE(name);
    attach({{"Internal storage/X/a.jpg", "a"}},
           std::string(R"({"Internal storage/X": {"name": ")") + name + R"("}})");
    ModuleSettings().LastBindingId.SetValue(ATL::CStringW(L"earlier"));
    const std::wstring hostile = utils::utf8_to_wstring(name);
    first = show(k_phone + L"\\Internal storage\\" + hostile, FALSE);
    ASSERT_TRUE(wait_dialog());
    EXPECT_EQ(text(IDC_FROM), L"Phone\\Internal storage\\" + hostile);
    ::SendMessageW(driver::child(opened, IDC_TO), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Cloud\\Photos\\X"));
    ASSERT_EQ(backup(), IDOK);
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, L"Error while creating new backup task.");
    EXPECT_EQ(shown[0].style & 0xF0, static_cast<UINT>(MB_ICONERROR));
    EXPECT_TRUE(user_tasks().empty());
    EXPECT_EQ(last_binding_id(), L"earlier");
    EXPECT_EQ(tree(all_imports), before) << "nothing imported";
    const auto calls = worker_calls.take();
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "start_run"), calls.end()) << "no task ran";
  }
}

TEST_F(BackupFromMTP, InitializeRefusesPathsItCannotOpen) {
  attach(k_camera);
  struct row {
    std::wstring path;
    HRESULT result;
  } rows[] = {
      {L"usb#no-prefix", E_INVALIDARG},
      {L"\\\\?\\usb#unknown#{6ac27878-a6fa-4155-ba85-f98f491d4f33}", HRESULT_FROM_WIN32(ERROR_NOT_FOUND)},
      {k_phone + L"\\Internal storage\\Missing", HRESULT_FROM_WIN32(ERROR_NOT_FOUND)},
      {k_phone + L"\\internal storage\\dcim", S_OK},
  };
  for (const auto& r : rows) {
    CBackupFromMTPWizard wizard(L"Check");
    EXPECT_EQ(wizard.Initialize(r.path.c_str(), FALSE, nullptr), r.result) << win::wide_to_utf8(r.path);
  }
}

}  // namespace
