// A person at a terminal answers a program's folder browser with the run's `ui` program, from
// another process: the browser listed with its tree, a folder chosen in the tree or typed into the
// name box and taken, or the browser left with Esc; and so the open and save dialogs: a folder
// chosen, a name typed, the dialog's button clicked, its picture taken.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/process/child_process.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The code stays -1 when the program did not exit in time, so a timeout never passes for one of
// the exit codes the tests expect, 0 or 1.
struct ran {
  int code = -1;
  std::string out;
};

// The `ui` program with the arguments; its exit code and what it printed (both streams).
ran ui(std::vector<std::string> args) {
  // The program's own path goes in front, so callers pass just the command and its operands, as in
  // {"list", window}.
  args.insert(args.begin(), QM_UI_PROGRAM);
  qm_testing::child_options options;
  options.input_pipe = false;
  // The process id keeps test processes that run side by side out of each other's logs. Calls
  // within one process share the name, so they must run one after another.
  const std::string log = (fs::temp_directory_path() / ("qm-ui-out-" + std::to_string(::getpid()))).string();
  options.output_file = log;
  options.error_file = log;
  ran r;
  {
    // The inner block ends the child object's life before the log is read and removed.
    qm_testing::child_process program(args, options);
    r.code = program.wait_exit_within(30s).value_or(-1);
  }
  std::ifstream in(log);
  r.out.assign(std::istreambuf_iterator<char>(in), {});
  fs::remove(log);
  return r;
}

class UiFolderBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qm-ui-browser-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and the pattern holds the
    // real folder name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // The key steps of the first test rely on this tree: with Photos chosen, Right expands it and
    // Down moves to its child 2024.
    fs::create_directories(folder_ + "/Docs/Photos/2024");
    fs::create_directories(folder_ + "/Docs/Music");
  }
  void TearDown() override {
    // With an error code passed in, remove_all reports a failed removal there instead of throwing
    // out of the teardown.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  std::string folder_;
};

// Each case starts a helper of its own that shows the browser, runs its steps as separate `ui`
// calls, and compares the one line the helper then prints.
TEST_F(UiFolderBrowser, AFolderIsChosenTypedOrLeftThroughTheUiProgram) {
  const std::string window = "Browse For Folder";
  const struct {
    const char* what;
    // Each inner list is one `ui` command line, run in order; the last one closes the browser.
    std::vector<std::vector<std::string>> steps;
    std::string answer;
  } cases[] = {
      {"chosen in the tree, expanded with a key, OK clicked",
       {{"choose", window, "Photos"}, {"key", window, "Right"}, {"key", window, "Down"}, {"click", window, "OK"}},
       "answer T:\\Docs\\Photos\\2024 name 2024"},
      {"typed into the name box, Enter", {{"type", window, "14148", "Music"}, {"key", window, "Enter"}},
       "answer T:\\Docs\\Music name Music"},
      {"left with Esc", {{"key", window, "Esc"}}, "answer (none)"},
  };
  for (const auto& c : cases) {
    qm_testing::child_process program({QM_FOLDER_BROWSER_HELPER, folder_, "T:\\Docs", "0x50"});
    ASSERT_EQ(program.read_line_within(10s).value_or(""), "showing") << c.what;
    ran listed;
    // The listing is retried until it succeeds or ten seconds pass; the last result is kept for
    // the failure message. The deadline is checked only between calls.
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      listed = ui({"list", window});
      if (listed.code == 0) break;
    }
    ASSERT_EQ(listed.code, 0) << c.what << ": " << listed.out;
    EXPECT_NE(listed.out.find(" SysTreeView32 \"\""), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(" Edit \"Docs\""), std::string::npos) << listed.out;
    // A failed step does not stop the case, so the helper's answer is still compared and reported.
    for (const auto& step : c.steps) {
      const ran done = ui(step);
      EXPECT_EQ(done.code, 0) << c.what << ", " << step[0] << ": " << done.out;
    }
    // The fallback text tells a helper that printed no line from one that answered "(none)".
    EXPECT_EQ(program.read_line_within(10s).value_or("(nothing)"), c.answer) << c.what;
    program.close_stdin();
    EXPECT_EQ(program.wait_exit_within(10s).value_or(-1), 0) << c.what;
  }
  // Once the browser has gone, `ui` says that no shown window has its name.
  const ran gone = ui({"choose", window, "Photos"});
  EXPECT_EQ(gone.code, 1);
  EXPECT_NE(gone.out.find("no shown window is \"" + window + "\""), std::string::npos) << gone.out;
}

// One helper serves the three kinds of dialog; the kind picks which it shows, and the caption is
// the window name that `ui` looks for.
TEST_F(UiFolderBrowser, TheOpenAndSaveDialogsAreFilledInThroughTheUiProgram) {
  // The open case picks this file in the tree, so it must exist before the dialog is shown.
  std::ofstream(folder_ + "/Docs/Music/song.mp3") << "song";
  const struct {
    const char* what;
    std::string kind, caption;
    std::vector<std::vector<std::string>> steps;
    std::string answer;
  } cases[] = {
      {"saved as the name proposed in a folder chosen in the tree", "save", "Save As",
       {{"choose", "Save As", "Music"}, {"click", "Save As", "Save"}}, "answer T:\\Docs\\Music\\v2.txt"},
      {"a name typed over the proposed one, Enter", "save", "Save As",
       {{"type", "Save As", "1152", "renamed.txt"}, {"key", "Save As", "Enter"}}, "answer T:\\Docs\\renamed.txt"},
      {"a full path typed into the save dialog object", "save-item", "Save As",
       {{"type", "Save As", "1152", "T:\\Docs\\Photos\\kept.txt"}, {"click", "Save As", "Save"}},
       "answer T:\\Docs\\Photos\\kept.txt"},
      {"a file chosen in the tree and opened", "open", "Open",
       {{"choose", "Open", "Music"}, {"key", "Open", "Right"}, {"choose", "Open", "song.mp3"}, {"click", "Open", "Open"}},
       "answer T:\\Docs\\Music\\song.mp3"},
      {"left with Cancel", "save", "Save As", {{"click", "Save As", "Cancel"}}, "answer (none)"},
  };
  for (const auto& c : cases) {
    // The last argument is the proposed name. It stays in the answer unless a step replaces it:
    // choosing Music and clicking Save gives T:\Docs\Music\v2.txt.
    qm_testing::child_process program({QM_FOLDER_BROWSER_HELPER, folder_, c.kind, "T:\\Docs", "v2.txt"});
    ASSERT_EQ(program.read_line_within(10s).value_or(""), "showing") << c.what;
    ran listed;
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      listed = ui({"list", c.caption});
      if (listed.code == 0) break;
    }
    ASSERT_EQ(listed.code, 0) << c.what << ": " << listed.out;
    EXPECT_NE(listed.out.find(" SysTreeView32 \"\""), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(" id 1152 Edit \"v2.txt\""), std::string::npos) << listed.out;
    // The picture is taken before the steps, since the last of them closes the dialog.
    const std::string picture = folder_ + "/" + c.kind + ".png";
    const ran pictured = ui({"picture", c.caption, picture});
    EXPECT_EQ(pictured.code, 0) << pictured.out;
    // The buffer starts as zero bytes, so a missing or too short picture fails the comparison with
    // the eight-byte PNG signature.
    std::string head(8, '\0');
    std::ifstream(picture, std::ios::binary).read(head.data(), 8);
    EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8)) << c.what;
    for (const auto& step : c.steps) {
      const ran done = ui(step);
      EXPECT_EQ(done.code, 0) << c.what << ", " << step[0] << ": " << done.out;
    }
    EXPECT_EQ(program.read_line_within(10s).value_or("(nothing)"), c.answer) << c.what;
    // The helper is expected to exit with 0 once its input is closed, so this comes after its
    // answer is read.
    program.close_stdin();
    EXPECT_EQ(program.wait_exit_within(10s).value_or(-1), 0) << c.what;
  }
}

}  // namespace
