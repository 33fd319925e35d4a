// Rendering windows to pictures: a screen buffer for a window, its tree repainted on its own
// thread with the real text metrics, written as PNG; and the snapshots of every dialog of a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/core/window.h"

namespace win::ui {

// A window as the screen would show it: 0x00RRGGBB pixels, rows from the top.
struct rendering {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

// Gives the window (with its frame) a screen buffer, repaints it and its visible children on the
// window's thread and answers the pixels. False (last error ERROR_INVALID_WINDOW_HANDLE, or
// ERROR_TIMEOUT when the thread does not take the request) when it could not.
bool render_window_pixels(HWND hwnd, rendering& out);
// The same, written as a PNG to a host file; false also when the file cannot be written.
bool render_window(HWND hwnd, const std::string& host_file);

// With QUILLMERE_UI_SNAPSHOT_DIR set, a dialog is saved there the first time its loop goes
// idle: "<pid>-<sequence>-<caption>.png" ("menu" for a popup menu, which has no caption). The
// dialog manager and the popup menu's loop call it; answers the file written, empty when none was
// (a second call for the same window writes nothing). Afterwards the window is saved again, under
// a new sequence number, when its content changed: 200 ms after the first change since its last
// picture, once its thread's GetMessageW is idle, and only when the pixels differ; six pictures
// per window at most. So texts filled in after the first idle ("Copying...") are pictured too.
std::string snapshot_dialog(HWND dialog);
// Invalidation calls it: the window's top-level window, when pictured, is due for another picture.
void note_content_change(HWND hwnd);
// A modeless top-level dialog has no loop of its own: it is pictured once its thread's GetMessageW finds
// nothing to do, at least 500 ms after it was made (so that a window that fills itself from its
// first timers is pictured filled) and while it is visible. Nothing happens without the folder.
void queue_modeless_snapshot(HWND dialog);
// Pictures this thread's queued modeless dialogs that are due, and its pictured windows whose
// content changed a moment ago; true while some still wait.
bool take_due_snapshots();

namespace detail {
// DefWindowProcW's WM_NCPAINT: the frame its styles give, through GetWindowDC.
void paint_default_frame(HWND hwnd);
}  // namespace detail

}  // namespace win::ui
