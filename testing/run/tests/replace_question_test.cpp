// A person at a terminal with a run answers the file manager's question: a local file pasted into
// a cloud folder that holds one of its name asks whether to replace it, the question is a window of
// the run's file manager (`run/shell`) that the run's window driver (`run/ui`) lists and answers,
// and the cloud then holds the pasted bytes.
#include "testing/cloud_emulator/tests/wire.h"
#include "testing/run/tests/run_person.h"

namespace {

using namespace qm_run_test;
using namespace std::chrono_literals;
namespace wire = qm_testing::wire;

// The place `browse` opens: the test appends `\Photos`, the name of the folder it makes in the
// cloud first.
const std::string k_drive = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

using RunReplaceQuestion = RunPerson;

// The run's file manager: a command written, its journal read up to a line `done` accepts.
struct file_manager {
  // Starts the run's `shell` script as a child process, so it is constructed only after start()
  // has read "Ready".
  explicit file_manager(const std::string& run_folder) : host({run_folder + "/shell"}) {}
  // Reads on until `done` accepts a line, which is then the last one returned. The 60 seconds
  // apply to each line, not to the whole wait. When no further line comes, the test is marked
  // failed but goes on with the lines read so far, so a result that isn't empty doesn't prove that
  // the awaited line came.
  template <class Done>
  std::vector<std::string> until(Done done) {
    std::vector<std::string> lines;
    for (auto line = host.read_line_within(60s); line; line = host.read_line_within(60s)) {
      lines.push_back(*line);
      if (done(*line)) return lines;
    }
    ADD_FAILURE() << "the file manager fell silent: " << ::testing::PrintToString(lines);
    return lines;
  }
  // Sends a command and waits for the line that closes it, known by the command's first word:
  // "copy C:\home\holiday.png" ends at "ok copy" or at a line starting with "error copy". Lines
  // read before that are dropped.
  bool run(const std::string& command) {
    host.write_line(command);
    const std::string name = command.substr(0, command.find(' '));
    const auto lines = until([&](const std::string& line) { return line == "ok " + name || line.rfind("error " + name, 0) == 0; });
    return !lines.empty() && lines.back() == "ok " + name;
  }
  qm_testing::child_process host;
};

TEST_F(RunReplaceQuestion, TheReplaceQuestionOfAPasteIsAnsweredThroughTheWindowDriver) {
  const std::string password = start();
  ASSERT_FALSE(password.empty());
  // start() fills `printed_` from the launcher's output, so the address is there only after it.
  wire::client cloud(printed_["Cloud emulator"]);
  const auto login = cloud.post("session/login.json", {{"username", "demo@example.com"}, {"passwd", password}});
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string session = wire::parse(login)->get_value("SessionID");
  const auto made = cloud.post("folder.json", {{"session_id", session}, {"folder_id", "0"}, {"folder_name", "Photos"}});
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string photos = wire::parse(made)->get_value("FolderID");
  const std::string old_bytes = "the picture of last year";
  // An upload takes three requests: this one gives the file's id and a temporary location, the
  // next sends the bytes there, and the last closes the file with its total size.
  const auto created =
      cloud.post("upload/create_file.json", {{"session_id", session}, {"folder_id", photos}, {"file_name", "holiday.png"}});
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = wire::parse(created)->get_value("FileId");
  const std::string location = wire::parse(created)->get_value("TempLocation");
  ASSERT_EQ(cloud.post_form("upload/upload_file_chunk.json",
                            {{"session_id", session}, {"temp_location", location}, {"chunk_offset", "0"},
                             {"chunk_size", std::to_string(old_bytes.size())}},
                            &old_bytes)
                .status,
            200);
  ASSERT_EQ(cloud.post("upload/close_file_upload.json", {{"session_id", session},
                                                         {"file_id", id},
                                                         {"file_size", std::to_string(old_bytes.size())},
                                                         {"temp_location", location}})
                .status,
            200);
  // Both texts are 24 bytes long, so a size could not tell the old file from the new; only the
  // content can.
  const std::string new_bytes = "the picture of this year";
  fs::create_directories(run_ + "/drive_c/home");
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // the file manager copies the file.
  std::ofstream(run_ + "/drive_c/home/holiday.png") << new_bytes;

  file_manager files(run_);
  ASSERT_TRUE(files.run("copy C:\\home\\holiday.png"));
  ASSERT_TRUE(files.run("browse " + k_drive + "\\Photos"));
  ASSERT_TRUE(files.run("background-menu"));
  // Written directly, because run() would read past the question while looking for "ok invoke".
  files.host.write_line("invoke paste");
  const auto asked = files.until([](const std::string& line) { return line.rfind("question ", 0) == 0; });
  ASSERT_FALSE(asked.empty());
  const std::string question = asked.back();
  EXPECT_NE(question.find("holiday.png"), std::string::npos) << question;
  // The second word is the window: in "question 42 ..." `at` is 9, the next space is at 11, and
  // the two characters between give "42".
  const std::size_t at = question.find(' ') + 1;
  const std::string window = question.substr(at, question.find(' ', at) - at);

  // The question seen and answered from the terminal, as a person would.
  const ran listed = ui({"list", window});
  EXPECT_EQ(listed.code, 0);
  EXPECT_NE(listed.out.find(" Button \"Yes\""), std::string::npos) << listed.out;
  const ran answered = ui({"click", window, "Yes"});
  EXPECT_EQ(answered.code, 0) << answered.out;
  // These lines also hold the "answered" line checked below, which has to name the window that
  // asked.
  const auto pasted = files.until([](const std::string& line) { return line.rfind("paste-result ", 0) == 0; });
  ASSERT_FALSE(pasted.empty());
  EXPECT_EQ(pasted.back(), "paste-result 1");
  EXPECT_NE(std::find(pasted.begin(), pasted.end(), "answered " + window + " 6"), pasted.end())
      << ::testing::PrintToString(pasted);
  const auto listing = wire::parse(cloud.get("folder/list.json/" + session + "/" + photos));
  // Stays in place if the listing has no holiday.png, so a lost file reads differently from an
  // empty one.
  std::string content = "<missing>";
  for (const auto& f : listing->get_section("Files")->get_sections())
    if (f->get_value("Name") == "holiday.png")
      content = cloud.get("download/file.json/" + f->get_value("FileId") + "?session_id=" + session).body;
  EXPECT_EQ(content, new_bytes);

  // The file manager confirms the command before it ends, so its answer is read first and its exit
  // code after.
  ASSERT_TRUE(files.run("quit"));
  EXPECT_EQ(files.host.wait_exit_within(60s), std::optional<int>(0));
}

}  // namespace
