// The user's home, data and configuration folders on the host, as the XDG conventions place them.
#pragma once

#include <string>

namespace win {

// $HOME when it is absolute, else the account's home folder, else "/".
std::string home_folder();
// $XDG_DATA_HOME when it is absolute, else "<home>/.local/share".
std::string data_home_folder();
// $XDG_CONFIG_HOME when it is absolute, else "<home>/.config".
std::string config_home_folder();
// The desktop: XDG_DESKTOP_DIR of "<config home>/user-dirs.dirs" (its "$HOME/..." or absolute
// form; the last setting wins), else $XDG_DESKTOP_DIR when absolute, else "<home>/Desktop".
std::string desktop_folder();

}  // namespace win
