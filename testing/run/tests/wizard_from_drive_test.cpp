// A person at a terminal with a run makes a task from a cloud folder: "Synchronize or Backup..." of
// the folder's menu in the run's file manager (`run/shell`) opens the tray's task wizard, which the
// run's window driver (`run/ui`) takes page by page to Finish; the task is written with the cloud
// folder as its source, runs, and the folder's file lands in the local folder picked.
#include <sqlite3.h>

#include <sstream>

#include "testing/cloud_emulator/tests/wire.h"
#include "testing/run/tests/run_person.h"

namespace {

using namespace qm_run_test;
using namespace std::chrono_literals;
namespace wire = qm_testing::wire;

constexpr auto k_step_limit = 60s;
const std::string k_drive = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
const std::string k_wizard = "New task";

using RunWizardFromDrive = RunPerson;

// The run's file manager: a command written, its journal read up to a line `done` accepts.
struct file_manager {
  explicit file_manager(const std::string& run_folder) : host({run_folder + "/shell"}) {}
  template <class Done>
  std::vector<std::string> until(Done done) {
    std::vector<std::string> lines;
    for (auto line = host.read_line_within(k_step_limit); line; line = host.read_line_within(k_step_limit)) {
      lines.push_back(*line);
      if (done(*line)) return lines;
    }
    ADD_FAILURE() << "the file manager fell silent: " << ::testing::PrintToString(lines);
    return lines;
  }
  std::vector<std::string> run(const std::string& command) {
    host.write_line(command);
    const std::string name = command.substr(0, command.find(' '));
    return until([&](const std::string& line) { return line == "ok " + name || line.rfind("error " + name, 0) == 0; });
  }
  qm_testing::child_process host;
};

// The text a listed control shows ("<handle> id <id> <class> "<text>""), by its id.
std::string control_text(const std::string& listing, int id) {
  std::istringstream lines(listing);
  const std::string key = " id " + std::to_string(id) + " ";
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(key);
    if (at == std::string::npos) continue;
    const std::size_t open = line.find('"', at);
    if (open == std::string::npos) return {};
    return line.substr(open + 1, line.rfind('"') - open - 1);
  }
  return {};
}

// The user's tasks of a kind other than the built-in one: "<source>|<destination>|<last run time>".
std::vector<std::string> user_tasks(const std::string& run_folder) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(run_folder + "/drive_c/home", ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->path().filename() != "sync_db.db3") continue;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(it->path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* query = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT src_path, dst_path, last_sync_time FROM bindings WHERE type <> 1", -1, &query,
                             nullptr) == SQLITE_OK)
        while (sqlite3_step(query) == SQLITE_ROW) {
          auto text = [&](int column) {
            const auto* value = sqlite3_column_text(query, column);
            return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
          };
          found.push_back(text(0) + "|" + text(1) + "|" + std::to_string(sqlite3_column_int64(query, 2)));
        }
      sqlite3_finalize(query);
    }
    sqlite3_close(db);
  }
  return found;
}

TEST_F(RunWizardFromDrive, ATaskMadeFromACloudFolderReachesFinishAndRuns) {
  const std::string password = start();
  ASSERT_FALSE(password.empty());
  wire::client cloud(printed_["Cloud emulator"]);
  const auto login = cloud.post("session/login.json", {{"username", "demo@example.com"}, {"passwd", password}});
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string session = wire::parse(login)->get_value("SessionID");
  const auto made = cloud.post("folder.json", {{"session_id", session}, {"folder_id", "0"}, {"folder_name", "Photos"}});
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string photos = wire::parse(made)->get_value("FolderID");
  const std::string bytes = "the picture in the cloud";
  const auto created =
      cloud.post("upload/create_file.json", {{"session_id", session}, {"folder_id", photos}, {"file_name", "sea.png"}});
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = wire::parse(created)->get_value("FileId");
  const std::string location = wire::parse(created)->get_value("TempLocation");
  ASSERT_EQ(cloud.post_form("upload/upload_file_chunk.json",
                            {{"session_id", session}, {"temp_location", location}, {"chunk_offset", "0"},
                             {"chunk_size", std::to_string(bytes.size())}},
                            &bytes)
                .status,
            200);
  ASSERT_EQ(cloud.post("upload/close_file_upload.json", {{"session_id", session},
                                                         {"file_id", id},
                                                         {"file_size", std::to_string(bytes.size())},
                                                         {"temp_location", location}})
                .status,
            200);

  // The folder's menu in the file manager, and its "Synchronize or Backup..." chosen.
  file_manager files(run_);
  ASSERT_EQ(files.run("browse " + k_drive).back(), "ok browse");
  const auto menu = files.run("menu Photos");
  ASSERT_EQ(menu.back(), "ok menu");
  std::string offset;
  for (const auto& line : menu)
    if (line.rfind("menu-item ", 0) == 0 && line.find("ynchronize or Backup") != std::string::npos) {
      std::istringstream fields(line.substr(10));
      int depth = 0, item = 0;
      fields >> depth >> item;
      offset = std::to_string(item - 1);
    }
  ASSERT_FALSE(offset.empty()) << ::testing::PrintToString(menu);
  const auto invoked = files.run("invoke " + offset);
  ASSERT_EQ(invoked.back(), "ok invoke") << ::testing::PrintToString(invoked);

  // The tray's wizard, its first page the task type; Next leads to the paths, From the cloud folder.
  std::string shown;
  ASSERT_TRUE(await([&] { return !(shown = window_line(ui({"list"}).out, k_wizard)).empty(); }, k_step_limit))
      << ui({"list"}).out;
  const auto next = [&] {
    const ran pressed = ui({"click", k_wizard, "12324"});
    EXPECT_EQ(pressed.code, 0) << pressed.out;
  };
  next();
  std::string from;
  ASSERT_TRUE(await([&] { return !(from = control_text(ui({"list", k_wizard}).out, 691)).empty(); }, k_step_limit))
      << ui({"list", k_wizard}).out;
  EXPECT_EQ(from, "Quillmere Drive\\Photos");
  fs::create_directories(run_ + "/drive_c/home");
  ASSERT_EQ(ui({"type", k_wizard, "693", "C:\\home\\Photos"}).code, 0);

  // Next leaves the page: the paths were taken.
  next();
  EXPECT_TRUE(await([&] { return control_text(ui({"list", k_wizard}).out, 691).empty(); }, k_step_limit))
      << "still on the paths page: " << ui({"list", k_wizard}).out;
  const ran finished = ui({"click", k_wizard, "12325"});
  ASSERT_EQ(finished.code, 0) << finished.out;
  ASSERT_TRUE(await([&] { return window_line(ui({"list"}).out, k_wizard).empty(); }, k_step_limit))
      << "the wizard closed: " << ui({"list", k_wizard}).out;

  // The task is written with the cloud folder as its source, runs, and brings the file down.
  std::vector<std::string> tasks;
  ASSERT_TRUE(await([&] { return (tasks = user_tasks(run_)).size() == 1; }, k_step_limit))
      << ::testing::PrintToString(tasks);
  EXPECT_EQ(tasks[0].substr(0, tasks[0].rfind('|')), "Quillmere\\Photos|C:\\home\\Photos")
      << ::testing::PrintToString(tasks);
  EXPECT_TRUE(await([&] { return file_text(run_ + "/drive_c/home/Photos/sea.png") == bytes; }, k_step_limit))
      << file_text(run_ + "/tray.log");

  ASSERT_EQ(files.run("quit").back(), "ok quit");
  EXPECT_EQ(files.host.wait_exit_within(k_step_limit), std::optional<int>(0));
}

}  // namespace
