// The user's host folders: absolute XDG settings win, relative ones are ignored.
#include "platform/core/user_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Checks how HOME, XDG_DATA_HOME and XDG_CONFIG_HOME decide the home, data and config folders.
// Each row is written into the process environment, null meaning unset, before the three folder
// functions are asked. A relative or unset HOME falls back to the account's folder, which
// resolve() takes from the password database to complete the expected texts.
struct folder_case {
  const char* home;
  const char* data;
  const char* config;
  std::string expected_home;  // "<account>" stands for the account's home folder
  std::string expected_data;
  std::string expected_config;
};

std::string resolve(std::string text) {
  const std::string account = ::getpwuid(::getuid())->pw_dir;
  // 9 is the length of the mark; a text without it is returned unchanged.
  if (auto at = text.find("<account>"); at != std::string::npos) text.replace(at, 9, account);
  return text;
}

void set_or_clear(const char* name, const char* value) {
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

TEST(UserFolders, FollowTheSettingsThatAreAbsolute) {
  const folder_case cases[] = {
      {"/h", nullptr, nullptr, "/h", "/h/.local/share", "/h/.config"},
      {"/h", "/d", "/c", "/h", "/d", "/c"},
      {"/h", "rel/d", "rel/c", "/h", "/h/.local/share", "/h/.config"},
      {"relative", nullptr, nullptr, "<account>", "<account>/.local/share", "<account>/.config"},
      {nullptr, "/d", nullptr, "<account>", "/d", "<account>/.config"},
  };
  for (const folder_case& c : cases) {
    // Each row sets or clears the three variables, so nothing carries over from the row before.
    set_or_clear("HOME", c.home);
    set_or_clear("XDG_DATA_HOME", c.data);
    set_or_clear("XDG_CONFIG_HOME", c.config);
    SCOPED_TRACE(std::string("HOME=") + (c.home ? c.home : "(unset)"));
    EXPECT_EQ(resolve(c.expected_home), win::home_folder());
    EXPECT_EQ(resolve(c.expected_data), win::data_home_folder());
    EXPECT_EQ(resolve(c.expected_config), win::config_home_folder());
  }
}

}  // namespace
