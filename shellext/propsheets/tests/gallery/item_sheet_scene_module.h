// The item sheet's pictures, from the module that holds the sheet's resources.
#pragma once

#include <functional>

#include "platform/windows.h"

// Opens the sheet of scene 0 (one file), 1 (two files), 2 (a file in the Trash), 3 (one folder) or
// 4 (a folder and a file) and hands it to `take` while its General page shows its values.
__attribute__((visibility("default"))) void PictureItemSheet(const std::function<void(HWND)>& take, int scene);
