// A person at a terminal drives the run's windows through the run's `ui` script: the tray signed
// out from its menu, its login sheet opened from the menu, the password typed and Log In pressed,
// as the README shows; the About dialog chosen in the open menu; what the driver answers, and that
// it never shows a password.
#include "testing/run/tests/run_person.h"

namespace {

using namespace qm_run_test;
using namespace std::chrono_literals;

using RunUi = RunPerson;

TEST_F(RunUi, ASignInThroughTheLoginSheetOpenedFromTheTrayMenu) {
  const std::string password = start();
  ASSERT_FALSE(password.empty());
  ASSERT_TRUE(await([&] { return online(run_); }, 30s)) << win::wide_to_utf8(tray_tip(run_));

  // Signed out from the menu, the tray offers its Log In item again, which opens the sheet.
  ASSERT_EQ(tray_menu("logout").code, 0);
  ASSERT_TRUE(await([&] { return !online(run_); }, 30s));
  ASSERT_TRUE(await([&] { return tray_menu("login").code == 0; }, 30s));
  const std::string sheet = "Quillmere login";
  ASSERT_TRUE(await([&] { return ui({"list"}).out.find(" #32770 \"" + sheet + "\"") != std::string::npos; }, 30s))
      << ui({"list"}).out;
  const ran listed = ui({"list", sheet});
  EXPECT_EQ(listed.code, 0);
  EXPECT_NE(listed.out.find(" Edit \"demo@example.com\""), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(" Button \"&Log In\""), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find(password), std::string::npos) << "a password field shows stars";

  // The sheet's picture, rendered by the tray.
  const std::string picture = folder_ + "/login.png";
  const ran pictured = ui({"picture", sheet, picture});
  EXPECT_EQ(pictured.code, 0) << pictured.out;
  std::string head(8, '\0');
  std::ifstream(picture, std::ios::binary).read(head.data(), 8);
  EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));

  // The field's old text selected and typed over, then Log In pressed.
  for (const auto& step : std::vector<std::vector<std::string>>{{"click", sheet, "902"},
                                                                {"key", sheet, "End"},
                                                                {"key", sheet, "shift+Home"}}) {
    const ran done = ui(step);
    EXPECT_EQ(done.code, 0) << step[0] << ": " << done.out;
  }
  const ran typed = ui({"type", sheet, "902", password});
  EXPECT_EQ(typed.code, 0) << typed.out;
  EXPECT_EQ(typed.out.rfind("typed " + std::to_string(password.size()) + " characters into ", 0), 0u) << typed.out;
  EXPECT_NE(ui({"list", sheet}).out.find(" Edit \"" + std::string(password.size(), '*') + "\""), std::string::npos)
      << "the field holds what was typed, no more";
  const ran pressed = ui({"click", sheet, "&Log In"});
  EXPECT_EQ(pressed.code, 0) << pressed.out;
  EXPECT_EQ(pressed.out.rfind("clicked ", 0), 0u) << pressed.out;

  EXPECT_TRUE(await([&] { return online(run_); }, 60s)) << win::wide_to_utf8(tray_tip(run_));
  EXPECT_TRUE(await([&] { return ui({"list"}).out.find(sheet) == std::string::npos; }, 30s)) << "the sheet closed";

  // An item of the tray's open menu chosen by its text: the About dialog opens, and Esc closes it.
  ASSERT_EQ(tray_menu("open").code, 0);
  const ran chosen = ui({"choose", "menu", "About"});
  EXPECT_EQ(chosen.code, 0) << chosen.out;
  EXPECT_TRUE(await([&] { return ui({"list"}).out.find("\"About Quillmere\"") != std::string::npos; }, 30s))
      << ui({"list"}).out;
  const ran escaped = ui({"key", "About Quillmere", "Esc"});
  EXPECT_EQ(escaped.code, 0) << escaped.out;
  EXPECT_TRUE(await([&] { return ui({"list"}).out.find("\"About Quillmere\"") == std::string::npos; }, 30s))
      << ui({"list"}).out;

  // What cannot be done is told, with exit code 1; a bad command line is 2.
  const ran missing = ui({"click", sheet, "&Log In"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.out.find("no shown window is \"" + sheet + "\""), std::string::npos) << missing.out;
  EXPECT_EQ(ui({"press"}).code, 2);
}

}  // namespace
