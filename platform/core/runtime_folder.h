// The user's private folder for the layer's runtime state (kernel objects).
#pragma once

#include <string>

namespace win {

// "quillmere-<uid>" in the account's runtime folder "/run/user/<uid>" when that is the account's
// own and private, else in /tmp; the environment (XDG_RUNTIME_DIR) does not move it, so every
// process of the account agrees on it. Made with mode 0700. Empty, with ERROR_ACCESS_DENIED as the
// last error, when the folder is not a folder of this user that only this user can write to: in a
// shared folder such as /tmp someone else could have prepared it.
std::string user_runtime_folder();

// "quillmere-<uid>" in `base`, made and checked as user_runtime_folder does (tests choose the base).
std::string user_runtime_folder_in(const std::string& base);

}  // namespace win
