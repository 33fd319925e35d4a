// A person at a terminal with a run downloads an earlier version of a cloud file: the file's sheet
// opened in the run's file manager (`run/shell`), its Versions page chosen, the older version's row
// clicked and its "Download" link, then the Save As window that asks where is filled in through the
// run's `ui` (a path typed, Save), and the file lands there with that version's bytes.
#include "testing/cloud_emulator/tests/wire.h"
#include "testing/run/tests/run_person.h"

namespace {

using namespace qm_run_test;
using namespace std::chrono_literals;
namespace wire = qm_testing::wire;

constexpr auto k_step_limit = 60s;
const std::string k_drive = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
const std::string k_sheet = "notes.txt Properties";

using RunVersionDownload = RunPerson;

// The content of a cloud file at the root: made, or a new version of the one of that name.
void upload(wire::client& cloud, const std::string& session, const std::string& name, const std::string& bytes) {
  const auto created = cloud.post("upload/create_file.json", {{"session_id", session},
                                                             {"folder_id", "0"},
                                                             {"file_name", name},
                                                             {"open_if_exists", "1"}});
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
}

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(RunVersionDownload, AnEarlierVersionIsDownloadedThroughTheSaveAsWindowAnsweredFromUi) {
  const std::string password = start();
  ASSERT_FALSE(password.empty());
  wire::client cloud(printed_["Cloud emulator"]);
  const auto login = cloud.post("session/login.json", {{"username", "demo@example.com"}, {"passwd", password}});
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string session = wire::parse(login)->get_value("SessionID");
  upload(cloud, session, "notes.txt", "the first words");
  upload(cloud, session, "notes.txt", "the words of today");
  ASSERT_TRUE(await([&] { return online(run_); }, k_step_limit)) << win::wide_to_utf8(tray_tip(run_));

  // The file's sheet in the run's file manager, on its Versions page.
  qm_testing::child_process files({run_ + "/shell"});
  auto run = [&](const std::string& command) {
    files.write_line(command);
    const std::string name = command.substr(0, command.find(' '));
    std::vector<std::string> lines;
    for (auto line = files.read_line_within(k_step_limit); line; line = files.read_line_within(k_step_limit)) {
      lines.push_back(*line);
      if (*line == "ok " + name) return true;
      if (line->rfind("error " + name, 0) == 0) break;
    }
    ADD_FAILURE() << command << ": " << ::testing::PrintToString(lines);
    return false;
  };
  ASSERT_TRUE(run("browse " + k_drive));
  ASSERT_TRUE(run("properties notes.txt"));
  ASSERT_TRUE(await([&] { return !window_line(ui({"list"}).out, k_sheet).empty(); }, k_step_limit)) << ui({"list"}).out;
  const ran page = ui({"click", k_sheet, "Versions"});
  ASSERT_EQ(page.code, 0) << page.out;

  // The earlier version's row, once listed, then its Download link.
  ran row;
  ASSERT_TRUE(await([&] { return (row = ui({"click", k_sheet, "1"})).code == 0; }, k_step_limit))
      << row.out << ui({"list", k_sheet}).out;
  const ran download = ui({"click", k_sheet, "Download"});
  ASSERT_EQ(download.code, 0) << download.out;

  // The Save As window asks where: listed, pictured, a path typed, Save.
  const std::string window = "Save As";
  ASSERT_TRUE(await([&] { return !window_line(ui({"list"}).out, window).empty(); }, k_step_limit))
      << "no Save As window: " << ui({"list"}).out;
  const std::string listed = ui({"list", window}).out;
  EXPECT_NE(listed.find(" SysTreeView32 "), std::string::npos) << listed;
  EXPECT_NE(listed.find(" id 1152 Edit \"notes"), std::string::npos) << "the name proposed: " << listed;
  const std::string picture = folder_ + "/save-as.png";
  const ran pictured = ui({"picture", window, picture});
  EXPECT_EQ(pictured.code, 0) << pictured.out;
  std::string head(8, '\0');
  std::ifstream(picture, std::ios::binary).read(head.data(), 8);
  EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
  const ran typed = ui({"type", window, "1152", "C:\\home\\earlier.txt"});
  ASSERT_EQ(typed.code, 0) << typed.out;
  const ran saved = ui({"click", window, "Save"});
  ASSERT_EQ(saved.code, 0) << saved.out;
  EXPECT_NE(saved.out.find("(closed)"), std::string::npos) << saved.out;

  const fs::path target = run_ + "/drive_c/home/earlier.txt";
  EXPECT_TRUE(await([&] { return file_text(target) == "the first words"; }, k_step_limit))
      << "what arrived: \"" << file_text(target) << "\"";

  ASSERT_TRUE(run("sheet-close"));
  ASSERT_TRUE(run("quit"));
  EXPECT_EQ(files.wait_exit_within(k_step_limit), std::optional<int>(0));
}

}  // namespace
