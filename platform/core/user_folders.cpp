// Host folders of the user; relative XDG settings are ignored, as the XDG conventions ask.
#include "platform/core/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace win {
namespace {

const char* absolute_setting(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? value : nullptr;
}

}  // namespace

std::string home_folder() {
  if (const char* home = absolute_setting("HOME")) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::string data_home_folder() {
  if (const char* data = absolute_setting("XDG_DATA_HOME")) return data;
  return home_folder() + "/.local/share";
}

std::string config_home_folder() {
  if (const char* config = absolute_setting("XDG_CONFIG_HOME")) return config;
  return home_folder() + "/.config";
}

}  // namespace win
