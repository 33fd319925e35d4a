// What the tray hands to the desktop in a run: the account's pages it asks the desktop to open reach
// the run's browser, which prints them on the launcher's output, and its update check asks the
// emulator, which the launcher points it at, so "Check for updates" answers that the suite is up to
// date.
#include "testing/run/tests/run_person.h"

namespace {

using namespace qm_run_test;
using namespace std::chrono_literals;

class RunHandOff : public RunPerson {
 protected:
  void SetUp() override {
    RunPerson::SetUp();
    // Every message box of the run's programs is written down here.
    boxes_ = folder_ + "/boxes.txt";
    ::setenv("QUILLMERE_DIALOG_RECORD", boxes_.c_str(), 1);
  }
  void TearDown() override {
    RunPerson::TearDown();
    ::unsetenv("QUILLMERE_DIALOG_RECORD");
  }
  std::string boxes() const {
    std::ifstream in(boxes_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string boxes_;
};

TEST_F(RunHandOff, TheAccountPagesGoToTheBrowserAndTheUpdateCheckAsksTheEmulator) {
  const std::string password = start();
  ASSERT_FALSE(password.empty());
  ASSERT_TRUE(await([&] { return online(run_); }, 30s)) << win::wide_to_utf8(tray_tip(run_));
  const std::string cloud = printed_["Cloud emulator"];

  // The account's pages, as the emulator names them, go to the browser: the launcher prints them.
  const struct {
    const char* item;
    const char* page;
  } pages[] = {{"account", "/account/1"}, {"upgrade", "/account/0"}};
  for (const auto& p : pages) {
    SCOPED_TRACE(p.item);
    ASSERT_EQ(tray_menu(p.item).code, 0);
    const auto line = launcher_->read_line_within(60s);
    ASSERT_TRUE(line) << "the launcher printed nothing: " << launcher_->status();
    EXPECT_EQ(*line, "Open in browser: " + cloud + p.page);
  }

  // The update check from the About dialog asks the emulator, which offers the installed version.
  ASSERT_EQ(tray_menu("about").code, 0);
  ASSERT_TRUE(await([&] { return ui({"list"}).out.find("\"About Quillmere\"") != std::string::npos; }, 30s))
      << ui({"list"}).out;
  const ran checked = ui({"click", "About Quillmere", "&Check for updates"});
  ASSERT_EQ(checked.code, 0) << checked.out;
  const std::string up_to_date = "The currently installed version of Quillmere is up to date.";
  EXPECT_TRUE(await(
      [&] {
        // Where the answer is a window a person answers, it is answered from here.
        if (ui({"list"}).out.find(" #32770 \"Quillmere Drive\"") != std::string::npos) ui({"key", "Quillmere Drive", "Enter"});
        return boxes().find("\t") != std::string::npos;
      },
      60s))
      << boxes();
  EXPECT_NE(boxes().find(up_to_date), std::string::npos) << boxes();
  EXPECT_EQ(boxes().find("Check for update failed"), std::string::npos) << boxes();
}

}  // namespace
