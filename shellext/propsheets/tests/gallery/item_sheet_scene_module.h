// The item sheet's pictures, from the module that holds the sheet's resources.
#pragma once

#include <functional>

#include "platform/windows.h"

// Opens the sheet of scene 0 (one file), 1 (two files), 2 (a file in the Trash), 3 (one folder) or
// 4 (a folder and a file) and hands it to `take` while its General page shows its values.
__attribute__((visibility("default"))) void PictureItemSheet(const std::function<void(HWND)>& take, int scene);
// Shows the Links page of a file (0) or a folder (1), Permissions for files (2) or folders (3),
// Versions listed (4), empty (5) or disabled (6), or Sharing with two users (7), and hands it to
// `take`.
__attribute__((visibility("default"))) void PictureItemPage(const std::function<void(HWND)>& take, int scene);
// Fills the popup with the menu of a cloud folder's empty background, as the view asks for it.
__attribute__((visibility("default"))) HRESULT FillBackgroundMenu(HMENU menu);
// Fills the popup with the extension's part of the menu of a cloud document, as the view's menu
// asks its callback to merge it.
__attribute__((visibility("default"))) HRESULT FillItemMenu(HMENU menu);
