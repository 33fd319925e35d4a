// The user's private folder for the layer's runtime state (kernel objects, share records).
#pragma once

#include <string>

namespace win {

// "quillmere-<uid>" under XDG_RUNTIME_DIR, or under /tmp without one, made with mode 0700. Empty,
// with ERROR_ACCESS_DENIED as the last error, when the folder is not a folder of this user that only
// this user can write to: in a shared folder such as /tmp someone else could have prepared it.
std::string user_runtime_folder();

}  // namespace win
