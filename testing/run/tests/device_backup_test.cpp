// A person at a terminal with a run backs up a phone: signed out, the phone attached through the
// run's `device` script makes AutoPlay's choice, the tray's device handler, ask for the sign-in
// first; the login sheet and then the backup dialog are worked through the run's `ui` script (a
// kind of files unticked, the cloud folder picked in the folder browser, Backup pressed); the
// media-backup task made for the phone runs, and the chosen kinds of the phone's files are in the
// cloud under the picked folder.
#include <sqlite3.h>

#include <sstream>

#include "testing/cloud_emulator/tests/wire.h"
#include "testing/run/tests/run_person.h"

namespace {

using namespace qm_run_test;
using namespace std::chrono_literals;
namespace wire = qm_testing::wire;

constexpr auto k_step_limit = 60s;
const std::string k_phone_id = "\\\\?\\usb#vid_05c6&pid_9039#b7c8d9#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
const std::string k_dialog = "Quillmere Backup from media device";
const std::string k_sheet = "Quillmere login";

using RunDeviceBackup = RunPerson;

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program of a process, by the name of its image.
std::string program_of(const std::string& pid) {
  std::string command = file_text("/proc/" + pid + "/cmdline");
  command = command.substr(0, command.find('\0'));
  return fs::path(command).filename().string();
}

// Every file below a cloud folder, "relative/path" to its bytes.
void cloud_files(wire::client& cloud, const std::string& session, const std::string& folder, const std::string& prefix,
                 std::map<std::string, std::string>& out) {
  const auto listing = wire::parse(cloud.get("folder/list.json/" + session + "/" + folder));
  if (!listing) return;
  if (const auto files = listing->get_section("Files"))
    for (const auto& f : files->get_sections())
      out[prefix + f->get_value("Name")] =
          cloud.get("download/file.json/" + f->get_value("FileId") + "?session_id=" + session).body;
  if (const auto folders = listing->get_section("Folders"))
    for (const auto& f : folders->get_sections())
      cloud_files(cloud, session, f->get_value("FolderID"), prefix + f->get_value("Name") + "/", out);
}

// The media-backup tasks of the user's task database: "<destination>|<device id>|<last run time>".
std::vector<std::string> media_backup_tasks(const std::string& run_folder) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(run_folder + "/drive_c/home", ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->path().filename() != "sync_db.db3") continue;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(it->path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* query = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT dst_path, device_id, last_sync_time FROM bindings WHERE type = 4", -1, &query,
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

TEST_F(RunDeviceBackup, APhoneBackedUpThroughAutoPlayReachesTheCloud) {
  const std::string password = start();
  ASSERT_FALSE(password.empty());
  wire::client cloud(printed_["Cloud emulator"]);
  const auto login = cloud.post("session/login.json", {{"username", "demo@example.com"}, {"passwd", password}});
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string session = wire::parse(login)->get_value("SessionID");
  const auto made = cloud.post("folder.json", {{"session_id", session}, {"folder_id", "0"}, {"folder_name", "Backups"}});
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string backups = wire::parse(made)->get_value("FolderID");

  // The phone: a picture, a song, a document and an application's file of no kind.
  const std::string phone = folder_ + "/phone";
  const std::map<std::string, std::string> content{
      {"Internal storage/DCIM/Camera/photo.jpg", "jpeg bytes of the phone"},
      {"Internal storage/Music/song.mp3", "mp3 bytes of the phone"},
      {"Internal storage/Documents/notes.txt", "notes of the phone"},
      {"Internal storage/Android/cache.bin", "an application's cache"},
  };
  for (const auto& [path, bytes] : content) {
    fs::create_directories(fs::path(phone + "/" + path).parent_path());
    std::ofstream(phone + "/" + path, std::ios::binary) << bytes;
  }
  std::ofstream(phone + "/device.json")
      << R"({"interface_path": "\\\\?\\usb#vid_05c6&pid_9039#b7c8d9#{6ac27878-a6fa-4155-ba85-f98f491d4f33}",
             "friendly_name": "Phone", "manufacturer": "Maker", "description": "Phone model",
             "autoplay_events": ["MTPMediaPlayerArrival"]})";

  // Signed out, so the handler asks for the sign-in first.
  ASSERT_TRUE(await([&] { return online(run_); }, k_step_limit)) << win::wide_to_utf8(tray_tip(run_));
  ASSERT_EQ(tray_menu("logout").code, 0);
  ASSERT_TRUE(await([&] { return !online(run_); }, k_step_limit));

  qm_testing::child_process arrival({run_ + "/device", phone});
  auto told = [&] {
    std::string lines;
    while (auto line = arrival.read_line_within(100ms)) lines += *line + "\n";
    return lines + arrival.status() + "\n" + file_text(run_ + "/tray.log");
  };
  ASSERT_TRUE(await([&] { return !window_line(ui({"list"}).out, k_sheet).empty() || arrival.ended(); }, k_step_limit))
      << "no sign-in asked for: " << told();
  for (const auto& step : std::vector<std::vector<std::string>>{
           {"click", k_sheet, "902"}, {"key", k_sheet, "End"}, {"key", k_sheet, "shift+Home"},
           {"type", k_sheet, "902", password}, {"click", k_sheet, "&Log In"}}) {
    const ran done = ui(step);
    ASSERT_EQ(done.code, 0) << step[0] << ": " << done.out;
  }

  // The backup dialog, shown by the tray: From is the phone, To is still to be picked.
  std::string shown;
  ASSERT_TRUE(await(
      [&] {
        shown = window_line(ui({"list"}).out, k_dialog);
        return !shown.empty() || arrival.ended();
      },
      k_step_limit))
      << "no backup dialog: " << told();
  ASSERT_FALSE(shown.empty()) << told();
  EXPECT_EQ(program_of(process_of(shown)), "Quillmere_Tray") << shown;
  const ran fields = ui({"list", k_dialog});
  EXPECT_NE(fields.out.find(" id 1021 Edit \"Phone\""), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find(" id 1013 Edit \"\""), std::string::npos) << fields.out;

  // Documents unticked; the cloud folder picked in the folder browser the To button opens.
  ASSERT_EQ(ui({"click", k_dialog, "Documents"}).code, 0);
  const ran browse = ui({"click", k_dialog, "1014"});
  ASSERT_EQ(browse.code, 0) << browse.out;
  const std::string browser = "Browse For Folder";
  std::string opened;
  ASSERT_TRUE(await(
      [&] {
        opened = window_line(ui({"list"}).out, browser);
        return !opened.empty();
      },
      k_step_limit))
      << "no folder browser: " << ui({"list"}).out;
  EXPECT_EQ(process_of(opened), process_of(shown)) << "the browser is the tray's: " << opened;
  // The drive's folders, as the browser opens on the drive: the one made for backups chosen.
  const ran picked = ui({"choose", browser, "Backups"});
  ASSERT_EQ(picked.code, 0) << picked.out << ui({"list", browser}).out;
  const ran confirmed = ui({"click", browser, "OK"});
  ASSERT_EQ(confirmed.code, 0) << confirmed.out;
  ASSERT_TRUE(await([&] { return window_line(ui({"list"}).out, browser).empty(); }, k_step_limit)) << "the browser closed";
  EXPECT_NE(ui({"list", k_dialog}).out.find(" id 1013 Edit \"Quillmere Drive\\Backups\""), std::string::npos)
      << ui({"list", k_dialog}).out;
  // The browser named the drive's folders by their local copies in the save-as folder, which the
  // save-as task carries to the cloud root: the copies mirror the drive there, so no folder named
  // after the drive is made (it would reach the cloud as a folder of the user's that they never made).
  std::vector<std::string> copies;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(run_ + "/drive_c", ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored))
    if (it->path().parent_path().filename() == "sa") copies.push_back(it->path().filename().string());
  EXPECT_NE(std::find(copies.begin(), copies.end(), "Backups"), copies.end())
      << "the picked folder's local copy lies below the save-as folder: " << ::testing::PrintToString(copies);
  EXPECT_EQ(std::find(copies.begin(), copies.end(), "Quillmere Drive"), copies.end())
      << ::testing::PrintToString(copies);

  // Backup: the import runs behind its progress, the dialog closes and the handler returns.
  const ran backed_up = ui({"click", k_dialog, "Backup"});
  ASSERT_EQ(backed_up.code, 0) << backed_up.out;
  std::vector<std::string> lines;
  while (auto line = arrival.read_line_within(k_step_limit)) {
    lines.push_back(*line);
    if (line->rfind("attached ", 0) == 0) break;
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "autoplay-handle-event 0x00000000"), lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_EQ(arrival.wait_exit_within(k_step_limit), std::optional<int>(0));

  // The task made for the phone ran, and what it uploaded is in the cloud under the picked folder:
  // the picture and the song, not the unticked document nor the file of no kind.
  const std::map<std::string, std::string> expected{
      {"Internal storage/DCIM/Camera/photo.jpg", "jpeg bytes of the phone"},
      {"Internal storage/Music/song.mp3", "mp3 bytes of the phone"},
  };
  std::map<std::string, std::string> uploaded;
  EXPECT_TRUE(await(
      [&] {
        uploaded.clear();
        cloud_files(cloud, session, backups, "", uploaded);
        return uploaded == expected;
      },
      k_step_limit))
      << ::testing::PrintToString(uploaded);
  std::vector<std::string> tasks;
  EXPECT_TRUE(await(
      [&] {
        tasks = media_backup_tasks(run_);
        return tasks.size() == 1 && tasks[0].substr(tasks[0].rfind('|')) != "|0";
      },
      k_step_limit))
      << ::testing::PrintToString(tasks);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].substr(0, tasks[0].rfind('|')), "Quillmere\\Backups|" + k_phone_id)
      << "the cloud folder in the engine's form: the account's drive, then the folder";
  EXPECT_EQ(file_text(phone + "/Internal storage/DCIM/Camera/photo.jpg"), "jpeg bytes of the phone")
      << "the phone keeps its files unless asked to delete them";
  const auto root = wire::parse(cloud.get("folder/list.json/" + session + "/0"));
  ASSERT_TRUE(root);
  if (const auto folders = root->get_section("Folders"))
    for (const auto& f : folders->get_sections())
      EXPECT_NE(f->get_value("Name"), "Quillmere Drive") << "no folder named after the drive at the cloud root";
}

}  // namespace
