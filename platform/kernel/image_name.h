// The program's image name as GetModuleFileNameW(NULL) answers it, changeable for programs that
// stand in for another (a headless file manager reads as "explorer.exe").
#pragma once

#include <string>

namespace win {

// The name the program's module answers from now on: a bare file name replaces the program's own
// in its folder, a Windows path (with a "\") is answered as it stands; empty goes back to the
// program's file. Without a call (or after reset_image_name), the environment variable
// QUILLMERE_IMAGE_NAME is read.
void set_image_name(const std::wstring& name);
void reset_image_name();
// The override in force ("" for none).
std::wstring image_name();

}  // namespace win
