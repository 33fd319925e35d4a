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

}  // namespace win
