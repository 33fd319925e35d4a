// A person at a terminal with a run removes a task in the sync manager: the question whether to
// remove it is a window of the tray that the run's `ui` lists, pictures and answers; No keeps the
// task, Yes removes it. The task is one a phone's backup made through AutoPlay.
#include "testing/run/tests/run_person.h"

#include <functional>
#include <regex>
#include <sstream>

namespace {

using namespace qm_run_test;
using namespace std::chrono_literals;

constexpr auto k_step_limit = 60s;
const std::string k_backup = "Quillmere Backup from media device";
const std::string k_manager = "Quillmere Drive sync and backup manager";
const std::string k_question = "Are you sure you want to remove selected task(s)?";

using RunSyncManagerQuestion = RunPerson;

// The count of tasks the manager's totals line shows (hidden ones included), -1 when none is shown.
int total_tasks(const std::string& listing) {
  static const std::regex total(R"(Total tasks: (\d+) )");
  std::smatch found;
  return std::regex_search(listing, found, total) ? std::stoi(found[1]) : -1;
}

// The handle of the first listed window (`ui list`) of the class "#32770" whose controls (`ui list
// WINDOW`) show the text; "" when none.
std::string box_showing(const std::function<ran(const std::vector<std::string>&)>& ui, const std::string& text) {
  std::istringstream lines(ui({"list"}).out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" #32770 ") == std::string::npos) continue;
    const std::string handle = line.substr(0, line.find(' '));
    if (ui({"list", handle}).out.find("\"" + text + "\"") != std::string::npos) return handle;
  }
  return {};
}

TEST_F(RunSyncManagerQuestion, RemovingATaskAsksInAWindowThatUiAnswersAndNoKeepsTheTask) {
  const std::string password = start();
  ASSERT_FALSE(password.empty());
  auto drive = [this](const std::vector<std::string>& args) { return ui(args); };
  ASSERT_TRUE(await([&] { return online(run_); }, k_step_limit)) << win::wide_to_utf8(tray_tip(run_));

  // A task: a phone's pictures backed up to the drive, made through AutoPlay's handler.
  const std::string phone = folder_ + "/phone";
  fs::create_directories(phone + "/Internal storage/DCIM/Camera");
  std::ofstream(phone + "/Internal storage/DCIM/Camera/photo.jpg") << "jpeg bytes of the phone";
  std::ofstream(phone + "/device.json")
      << R"({"interface_path": "\\\\?\\usb#vid_05c6&pid_9039#b7c8d9#{6ac27878-a6fa-4155-ba85-f98f491d4f33}",
             "friendly_name": "Phone", "autoplay_events": ["MTPMediaPlayerArrival"]})";
  qm_testing::child_process arrival({run_ + "/device", phone});
  ASSERT_TRUE(await([&] { return !window_line(ui({"list"}).out, k_backup).empty() || arrival.ended(); }, k_step_limit))
      << arrival.status();
  ASSERT_EQ(ui({"click", k_backup, "1014"}).code, 0);
  ASSERT_TRUE(await([&] { return !window_line(ui({"list"}).out, "Browse For Folder").empty(); }, k_step_limit));
  ASSERT_EQ(ui({"choose", "Browse For Folder", "Quillmere Drive"}).code, 0) << ui({"list", "Browse For Folder"}).out;
  ASSERT_EQ(ui({"click", "Browse For Folder", "OK"}).code, 0);
  ASSERT_TRUE(await([&] { return window_line(ui({"list"}).out, "Browse For Folder").empty(); }, k_step_limit));
  const ran backed_up = ui({"click", k_backup, "Backup"});
  ASSERT_EQ(backed_up.code, 0) << backed_up.out;
  for (auto line = arrival.read_line_within(k_step_limit); line; line = arrival.read_line_within(k_step_limit))
    if (line->rfind("attached ", 0) == 0) break;

  // The sync manager from the tray's menu, its one task selected by a click on its row.
  ASSERT_EQ(tray_menu("Sync and &Backup").code, 0);
  ASSERT_TRUE(await([&] { return !window_line(ui({"list"}).out, k_manager).empty(); }, k_step_limit)) << ui({"list"}).out;
  int tasks = -1;
  ASSERT_TRUE(await([&] { return (tasks = total_tasks(ui({"list", k_manager}).out)) >= 1; }, k_step_limit))
      << ui({"list", k_manager}).out;
  const ran selected = ui({"click", k_manager, "Phone"});
  ASSERT_EQ(selected.code, 0) << selected.out;

  // Delete asks; the question is a window of the tray, listed, pictured and in the run's snapshots.
  const auto snapshots_before = [&] {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(run_ + "/snapshots")) n += entry.path().extension() == ".png";
    return n;
  }();
  ASSERT_EQ(ui({"key", k_manager, "Delete"}).code, 0);
  std::string box;
  ASSERT_TRUE(await([&] { return !(box = box_showing(drive, k_question)).empty(); }, k_step_limit))
      << "no question shown: " << ui({"list"}).out << ui({"list", k_manager}).out;
  const std::string listed = ui({"list", box}).out;
  EXPECT_NE(listed.find(" Button \"&Yes\""), std::string::npos) << listed;
  EXPECT_NE(listed.find(" Button \"&No\""), std::string::npos) << listed;
  const std::string picture = folder_ + "/question.png";
  const ran pictured = ui({"picture", box, picture});
  EXPECT_EQ(pictured.code, 0) << pictured.out;
  std::string head(8, '\0');
  std::ifstream(picture, std::ios::binary).read(head.data(), 8);
  EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_TRUE(await(
      [&] {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(run_ + "/snapshots")) n += entry.path().extension() == ".png";
        return n > snapshots_before;
      },
      k_step_limit))
      << "the question's picture lands in the snapshots";

  // No: the question closes and the task stays.
  const ran declined = ui({"click", box, "No"});
  EXPECT_EQ(declined.code, 0) << declined.out;
  EXPECT_NE(declined.out.find("(closed)"), std::string::npos) << declined.out;
  ASSERT_TRUE(await([&] { return box_showing(drive, k_question).empty(); }, k_step_limit));
  EXPECT_EQ(total_tasks(ui({"list", k_manager}).out), tasks) << ui({"list", k_manager}).out;

  // The task is still there to be asked about again; Yes then removes it.
  ASSERT_EQ(ui({"click", k_manager, "Phone"}).code, 0);
  ASSERT_EQ(ui({"key", k_manager, "Delete"}).code, 0);
  ASSERT_TRUE(await([&] { return !(box = box_showing(drive, k_question)).empty(); }, k_step_limit))
      << "the kept task is asked about again";
  EXPECT_EQ(ui({"click", box, "Yes"}).code, 0);
  EXPECT_TRUE(await([&] { return total_tasks(ui({"list", k_manager}).out) == tasks - 1; }, k_step_limit))
      << ui({"list", k_manager}).out;
}

}  // namespace
