// The extension's pages in the file manager's own sheets, pictured from a module of their own (their
// dialog and string numbers are taken in the gallery's own module).
#pragma once

#include <functional>

#include "platform/windows.h"

// The sync tasks page of a local folder in the headless file manager's sheet: no tasks (0), a list
// of two tasks (1), two folders selected (2) and the user signed out while the sheet was open (3).
__attribute__((visibility("default"))) void PictureSyncTasksSheet(const std::function<void(HWND)>& take, int scene);
// The drive's sheet with its General page for an account with a limit (0) and an unlimited one (1).
__attribute__((visibility("default"))) void PictureDriveSheet(const std::function<void(HWND)>& take, int scene);
