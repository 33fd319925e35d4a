// The desktop the launcher gives a user: the cloud drive in the file manager of the run (`shell`), browsed, entered, copied into and out of; a file of the drive's local folder opened by a program (`open`) and fetched by the tray through the real driver; a tray killed while signed in leaving no drive entry behind once started again.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tests/http_test_client.h"
#include "platform/tests/private_environment.h"
#include "platform/windows.h"
#include "testing/cloud_emulator/tests/wire.h"
#include "testing/process/child_process.h"
#include "testing/ui/driver.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace wire = qm_testing::wire;

// The start of the whole run, under parallel load and sanitizers.
constexpr auto k_ready_limit = 120s;
constexpr auto k_step_limit = 60s;
// The cloud drive below This PC, as the file manager parses it.
const std::string k_drive = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
const std::string k_drive_key =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CLSID\\{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls a condition another process changes.
template <class Condition>
bool await(Condition condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return condition();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The run's program whose command starts with `program` and whose environment names the run
// folder; 0 when none runs.
pid_t run_process(const std::string& run_folder, const std::string& program) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream command_line(entry.path() / "cmdline", std::ios::binary);
    std::string command;
    std::getline(command_line, command, '\0');
    if (fs::path(command).filename() != program) continue;
    const std::string environment = file_text(entry.path() / "environ");
    if (environment.find(run_folder + "/registry") != std::string::npos) return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// The file manager of the run (`run/shell`), one command at a time.
class shell {
 public:
  explicit shell(const std::string& run_folder) : host_({run_folder + "/shell"}) {}
  ~shell() {
    host_.write_line("quit");
    host_.wait_exit_within(k_step_limit);
  }
  // The journal lines of one command up to its "ok" (true) or "error" (false) line.
  bool run(const std::string& command, std::vector<std::string>* lines = nullptr) {
    host_.write_line(command);
    const std::string verb = command.substr(0, command.find(' '));
    while (auto line = host_.read_line_within(k_step_limit)) {
      if (lines) lines->push_back(*line);
      if (*line == "ok " + verb) return true;
      if (line->rfind("error " + verb, 0) == 0) return false;
    }
    return false;
  }
  // The in-folder names `list` journals for the browsed folder.
  std::vector<std::string> names() {
    std::vector<std::string> lines, found;
    if (!run("list", &lines)) return {"(list failed)"};
    for (const auto& line : lines)
      if (line.rfind("item ", 0) == 0) found.push_back(line.substr(5, line.find('\t') - 5));
    return found;
  }

 private:
  qm_testing::child_process host_;
};

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = qm_test::private_environment_root("testing_run") + "/tmp/desktop-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    run_ = folder_ + "/run";
    launcher_ = std::make_unique<qm_testing::child_process>(
        std::vector<std::string>{QM_RUN_PROGRAM, "--run-folder", run_, "--port", std::to_string(qm_test::unused_port())});
    const auto until = std::chrono::steady_clock::now() + k_ready_limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      const auto line = launcher_->read_line_within(std::max(left, 1ms));
      ASSERT_TRUE(line) << "the launcher did not get ready (" << launcher_->status() << ")";
      if (const auto colon = line->find(": "); colon != std::string::npos)
        printed_[line->substr(0, colon)] = line->substr(colon + 2);
      if (*line == "Ready. Press Ctrl-C to stop.") break;
    }
    cloud_ = std::make_unique<wire::client>(printed_["Cloud emulator"]);
    const auto login = cloud_->post("session/login.json", {{"username", "demo@example.com"}, {"passwd", printed_["Password"]}});
    ASSERT_EQ(login.status, 200) << login.body;
    session_ = wire::parse(login)->get_value("SessionID");
  }
  void TearDown() override {
    if (launcher_) {
      ::kill(launcher_->pid(), SIGINT);
      EXPECT_EQ(launcher_->wait_exit_within(k_step_limit), std::optional<int>(0));
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // A folder and a file of the demo account, made as the service's own clients make them.
  std::string make_folder(const std::string& parent, const std::string& name) {
    const auto made = cloud_->post("folder.json", {{"session_id", session_}, {"folder_id", parent}, {"folder_name", name}});
    EXPECT_EQ(made.status, 200) << made.body;
    return wire::parse(made)->get_value("FolderID");
  }
  void put_file(const std::string& folder, const std::string& name, const std::string& bytes) {
    const auto created =
        cloud_->post("upload/create_file.json", {{"session_id", session_}, {"folder_id", folder}, {"file_name", name}});
    ASSERT_EQ(created.status, 200) << created.body;
    const auto record = wire::parse(created);
    const std::string id = record->get_value("FileId"), location = record->get_value("TempLocation");
    ASSERT_EQ(cloud_->post_form("upload/upload_file_chunk.json",
                                {{"session_id", session_}, {"temp_location", location}, {"chunk_offset", "0"},
                                 {"chunk_size", std::to_string(bytes.size())}},
                                &bytes)
                  .status,
              200);
    const auto committed = cloud_->post("upload/close_file_upload.json", {{"session_id", session_},
                                                                         {"file_id", id},
                                                                         {"file_size", std::to_string(bytes.size())},
                                                                         {"temp_location", location}});
    ASSERT_EQ(committed.status, 200) << committed.body;
  }
  // The files of a cloud folder by name, with their bytes.
  std::map<std::string, std::string> cloud_files(const std::string& folder) {
    std::map<std::string, std::string> found;
    const auto listing = wire::parse(cloud_->get("folder/list.json/" + session_ + "/" + folder));
    for (const auto& f : listing->get_section("Files")->get_sections())
      found[f->get_value("Name")] =
          cloud_->get("download/file.json/" + f->get_value("FileId") + "?session_id=" + session_).body;
    return found;
  }

  std::string driver_log() const { return file_text(run_ + "/driver.log"); }

  std::string folder_, run_, session_;
  std::map<std::string, std::string> printed_;
  std::unique_ptr<qm_testing::child_process> launcher_;
  std::unique_ptr<wire::client> cloud_;
};

TEST_F(Desktop, TheCloudDriveIsBrowsedCopiedIntoAndOutOfAndItsFilesOpenThroughTheDriver) {
  const std::string docs = make_folder("0", "Docs");
  put_file("0", "hello.txt", "hello from the cloud\n");
  put_file("0", "notes.txt", "line one\nline two, fetched on open\n");
  put_file(docs, "inside.txt", "inside Docs\n");
  if (HasFatalFailure()) return;

  // The drive stands under This PC by the name the account gives it.
  {
    shell files(run_);
    ASSERT_TRUE(files.run("browse ::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"));
    std::vector<std::string> lines;
    ASSERT_TRUE(files.run("list", &lines));
    bool listed = false;
    for (const auto& line : lines) listed = listed || line.find("\t" + k_drive + "\t") != std::string::npos;
    EXPECT_TRUE(listed) << ::testing::PrintToString(lines);

    // The account's files, a folder entered.
    ASSERT_TRUE(files.run("browse " + k_drive));
    EXPECT_EQ(files.names(), (std::vector<std::string>{"Docs", "hello.txt", "notes.txt", "Trash"}));
    ASSERT_TRUE(files.run("browse " + k_drive + "\\Docs"));
    EXPECT_EQ(files.names(), std::vector<std::string>{"inside.txt"});

    // A file dropped on the folder goes up; one copied out comes down with the cloud's bytes.
    fs::create_directories(run_ + "/drive_c/home/out");
    std::ofstream(run_ + "/drive_c/home/mine.txt") << "made on this computer\n";
    ASSERT_TRUE(files.run("drop-files " + k_drive + "\\Docs|C:\\home\\mine.txt"));
    EXPECT_EQ(cloud_files(docs),
              (std::map<std::string, std::string>{{"inside.txt", "inside Docs\n"}, {"mine.txt", "made on this computer\n"}}));
    std::vector<std::string> copied;
    ASSERT_TRUE(files.run("transfer copy " + k_drive + "\\hello.txt|C:\\home\\out", &copied))
        << ::testing::PrintToString(copied);
    EXPECT_EQ(file_text(run_ + "/drive_c/home/out/hello.txt"), "hello from the cloud\n");
  }

  // The tray gave the driver the drive's local folder; a file there that was never fetched is
  // fetched by the tray when a program opens it, and the program reads the cloud's bytes.
  const std::string marker = "Set QM virtual folder: \\Device\\HarddiskVolume1\\";
  ASSERT_NE(driver_log().find(marker), std::string::npos) << driver_log();
  std::string local = driver_log().substr(driver_log().find(marker) + marker.size());
  local = local.substr(0, local.find('\n'));
  // The driver's own query for the file, in the device form the filter sees.
  const std::string query = "Sending a query for file reparsing \\Device\\HarddiskVolume1\\" + local + "notes.txt";
  std::replace(local.begin(), local.end(), '\\', '/');
  local = run_ + "/drive_c/" + local;
  ASSERT_TRUE(fs::is_directory(local)) << local;
  ASSERT_FALSE(fs::exists(local + "notes.txt"));
  const std::string read = folder_ + "/read.txt";
  qm_testing::child_process program({run_ + "/open", local + "notes.txt"},
                                    qm_testing::child_options{.input_pipe = false, .output_file = read});
  EXPECT_EQ(program.wait_exit_within(k_step_limit), std::optional<int>(0));
  EXPECT_EQ(file_text(read), "line one\nline two, fetched on open\n");
  EXPECT_EQ(file_text(local + "notes.txt"), "line one\nline two, fetched on open\n");
  EXPECT_NE(driver_log().find(query), std::string::npos) << query << "\n" << driver_log();

  // A file the cloud lacks stays missing, and the program says so.
  qm_testing::child_process missing({run_ + "/open", local + "absent.txt"},
                                    qm_testing::child_options{.input_pipe = false, .output_file = read,
                                                              .error_file = read});
  EXPECT_EQ(missing.wait_exit_within(k_step_limit), std::optional<int>(1));
  EXPECT_NE(file_text(read).find("error 2"), std::string::npos) << file_text(read);
}

// The run's user session, whose windows this process then sees and drives as the run's own
// programs see them.
class run_session_windows {
 public:
  explicit run_session_windows(const std::string& run_folder) {
    for (const char* name : {"QUILLMERE_KERNEL_OBJECTS", "QUILLMERE_SESSION"}) {
      const char* value = std::getenv(name);
      kept_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("QUILLMERE_KERNEL_OBJECTS", (run_folder + "/kernel").c_str(), 1);
    ::setenv("QUILLMERE_SESSION", "1", 1);
    // This process has no windows: what it looks at next is the run's session.
    win::ui::leave_session();
  }
  ~run_session_windows() {
    win::ui::leave_session();
    for (const auto& [name, value] : kept_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

// A phone plugged in: AutoPlay offers it to the suite's device backup, which the tray serves: its
// backup dialog opens in the tray for the whole device, and the arrival's handler returns once
// the user closed it.
TEST_F(Desktop, APhoneThatArrivesOpensTheBackupDialogInTheTrayThroughAutoPlay) {
  namespace driver = qm_testing::ui;
  const std::string phone = folder_ + "/phone";
  fs::create_directories(phone + "/Internal storage/DCIM/Camera");
  std::ofstream(phone + "/Internal storage/DCIM/Camera/photo.jpg", std::ios::binary) << "jpeg bytes of the phone";
  std::ofstream(phone + "/device.json")
      << R"({"interface_path": "\\\\?\\usb#vid_05c6&pid_9039#b7c8d9#{6ac27878-a6fa-4155-ba85-f98f491d4f33}",
             "friendly_name": "Phone", "manufacturer": "Maker", "description": "Phone model",
             "autoplay_events": ["MTPMediaPlayerArrival"], "objects": {}})";
  qm_testing::child_process arrival({run_ + "/device", phone});

  run_session_windows session(run_);
  HWND dialog = nullptr;
  driver::wait_until(
      [&] {
        dialog = driver::wait_for_window(L"", L"Quillmere Backup from media device", 0ms);
        return dialog || arrival.ended();
      },
      k_step_limit);
  if (!dialog) {
    std::string told;
    while (auto line = arrival.read_line_within(1s)) told += *line + "\n";
    FAIL() << "no backup dialog (the arrival: " << arrival.status() << ")\n" << told << file_text(run_ + "/tray.log");
  }
  DWORD owner = 0;
  GetWindowThreadProcessId(dialog, &owner);
  EXPECT_EQ(static_cast<pid_t>(owner), run_process(run_, "Quillmere_Tray")) << "shown by the tray";
  EXPECT_TRUE(await(
      [&] {
        for (const auto& entry : fs::directory_iterator(run_ + "/snapshots"))
          if (entry.path().filename().string().find("Backup_from_media_device.png") != std::string::npos) return true;
        return false;
      },
      k_step_limit))
      << "no picture of the backup dialog";
  PostMessageW(dialog, WM_CLOSE, 0, 0);

  // The handler returns once the dialog has closed; the arrival tells what AutoPlay did.
  std::vector<std::string> told;
  while (auto line = arrival.read_line_within(k_step_limit)) {
    told.push_back(*line);
    if (line->rfind("attached ", 0) == 0) break;
  }
  for (const char* step : {"autoplay-offer MTPMediaPlayerArrival QuillmereEventHandlerMTP action=Backup to Quillmere provider=Quillmere",
                           "autoplay-chosen QuillmereEventHandlerMTP", "autoplay-initialize 0x00000000",
                           "autoplay-handle-event 0x00000000",
                           "attached \\\\?\\usb#vid_05c6&pid_9039#b7c8d9#{6ac27878-a6fa-4155-ba85-f98f491d4f33}"})
    EXPECT_NE(std::find(told.begin(), told.end(), step), told.end()) << step << "\n" << ::testing::PrintToString(told);
  EXPECT_EQ(arrival.wait_exit_within(k_step_limit), std::optional<int>(0));
  EXPECT_EQ(file_text(phone + "/Internal storage/DCIM/Camera/photo.jpg"), "jpeg bytes of the phone")
      << "nothing taken from the phone";
}

// The run's user hive, read and written by this process as the run's own programs do.
class run_user_hive {
 public:
  explicit run_user_hive(const std::string& run_folder) {
    const char* kept = std::getenv("QUILLMERE_USER_HIVE");
    kept_ = kept ? std::optional<std::string>(kept) : std::nullopt;
    ::setenv("QUILLMERE_USER_HIVE", (run_folder + "/registry/user.db3").c_str(), 1);
  }
  ~run_user_hive() {
    if (kept_) ::setenv("QUILLMERE_USER_HIVE", kept_->c_str(), 1);
    else ::unsetenv("QUILLMERE_USER_HIVE");
  }
  bool has_key(const std::string& key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, win::utf8_to_wide(key).c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
      return false;
    RegCloseKey(opened);
    return true;
  }
  LSTATUS set_number(const std::string& key, const std::string& name, DWORD value) {
    HKEY opened = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, win::utf8_to_wide(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                     nullptr, &opened, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(opened, win::utf8_to_wide(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                            sizeof value);
    RegCloseKey(opened);
    return status;
  }

 private:
  std::optional<std::string> kept_;
};

// The cloud drive's entry in the user's settings (its name under This PC) goes with the session:
// a tray killed while signed in leaves it, and the tray's next start removes it.
TEST_F(Desktop, ATrayKilledWhileSignedInLeavesNoDriveEntryOnceStartedAgain) {
  {
    run_user_hive hive(run_);
    ASSERT_TRUE(hive.has_key(k_drive_key)) << "the signed-in tray named no drive";
  }
  const pid_t tray = run_process(run_, "Quillmere_Tray");
  ASSERT_NE(tray, 0);
  ASSERT_EQ(::kill(tray, SIGKILL), 0);
  // Gone with everything it held (its kernel objects are released once its files are closed): none,
  // or an ended process that is not reaped yet and has no thread left. Its first thread ends
  // before the others: while they end the files stay open, and a tray started then finds the old
  // one's session still held and only hands its command over.
  const std::string process = "/proc/" + std::to_string(tray);
  ASSERT_TRUE(await(
      [&] {
        const std::string stat = file_text(process + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size()) return true;
        if (stat[close + 2] != 'Z') return false;
        std::error_code error;
        std::size_t threads = 0;
        for (fs::directory_iterator it(process + "/task", error), end; !error && it != end; it.increment(error))
          ++threads;
        return threads <= 1;
      },
      k_step_limit));
  {
    run_user_hive hive(run_);
    ASSERT_TRUE(hive.has_key(k_drive_key)) << "nothing stale to remove";
    // The user unticked Auto login: the next start leaves the tray signed out, so a drive entry
    // after it can only be the old session's.
    ASSERT_EQ(hive.set_number("SOFTWARE\\Quillmere\\Login", "AutoLogin", 0), ERROR_SUCCESS);
  }
  qm_testing::child_process again({run_ + "/tray"}, qm_testing::child_options{.input_pipe = false,
                                                                             .output_file = folder_ + "/tray-again.log",
                                                                             .error_file = folder_ + "/tray-again.log",
                                                                             .own_group = true});
  ASSERT_TRUE(await([&] { return run_process(run_, "Quillmere_Tray") != 0; }, k_step_limit));
  run_user_hive hive(run_);
  EXPECT_TRUE(await([&] { return !hive.has_key(k_drive_key); }, 30s)) << "the old session's drive entry stayed";
  EXPECT_FALSE(again.ended()) << again.status() << "\n" << file_text(folder_ + "/tray-again.log");
}

}  // namespace
