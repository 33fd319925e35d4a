// Host folders of the user; relative XDG settings are ignored, as the XDG conventions ask.
#include "platform/core/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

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

namespace {

// A value of the user-dirs file: a quoted "$HOME/..." or absolute path; anything else (other
// variables, relative paths) does not count, as the file's own rules say.
bool user_dirs_value(std::string value, std::string& folder) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
  value = value.substr(1, value.size() - 2);
  std::string out;
  if (value == "$HOME" || value.rfind("$HOME/", 0) == 0)
    out = home_folder() + value.substr(5);
  else if (!value.empty() && value[0] == '/')
    out = value;
  else
    return false;
  // Backslash quotes the next character inside the quoted value.
  folder.clear();
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\\' && i + 1 < out.size()) ++i;
    folder.push_back(out[i]);
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return true;
}

}  // namespace

std::string desktop_folder() {
  std::ifstream dirs(config_home_folder() + "/user-dirs.dirs");
  std::string line, found;
  const std::string key = "XDG_DESKTOP_DIR=";
  while (std::getline(dirs, line)) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, key.size(), key) != 0) continue;
    std::string value = line.substr(at + key.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    std::string folder;
    if (user_dirs_value(value, folder)) found = folder;
  }
  if (!found.empty()) return found;
  if (const char* desktop = absolute_setting("XDG_DESKTOP_DIR")) return desktop;
  return home_folder() + "/Desktop";
}

}  // namespace win
