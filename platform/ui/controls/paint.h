// The classic painting of the basic controls, from what each control's state says.
#pragma once

#include <string>

#include "platform/ui/core/window.h"
#include "platform/ui/gdi/gdi.h"

namespace win::ui::detail {

enum class control_kind { button, static_text, progress, other };

struct control_look {
  control_kind kind = control_kind::other;
  DWORD style = 0;
  DWORD ex_style = 0;
  std::wstring text;
  HFONT font = nullptr;
  bool enabled = true;
  // Buttons.
  WPARAM check = 0;
  bool pushed = false, focused = false, is_default = false;
  // Statics with SS_ICON.
  HICON icon = nullptr;
  // Statics with SS_BITMAP.
  HBITMAP bitmap = nullptr;
  // Progress bars.
  int low = 0, high = 100, position = 0, marquee_steps = 0;
  WPARAM bar_state = 1;  // PBST_NORMAL
};

// Paints the control's client area on the DC.
void paint_control(HWND hwnd, HDC dc, const control_look& look);

}  // namespace win::ui::detail
