// The split button's own messages: its dialog code and the press on its drop-down part.
#include "platform/ui/controls/split_button.h"

#include "platform/ui/controls/control_support.h"
#include "platform/ui/core/metrics.h"

namespace win::ui::detail {

int split_part_width() { return GetSystemMetrics(SM_CXVSCROLL); }

bool split_button_message(HWND hwnd, UINT message, WPARAM, LPARAM lParam, LRESULT* result) {
  const DWORD type = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)) & BS_TYPEMASK;
  if (type != BS_SPLITBUTTON && type != BS_DEFSPLITBUTTON) return false;
  switch (message) {
    case WM_GETDLGCODE:
      // A split button takes part in the dialog's default button as a push button does.
      *result = DLGC_BUTTON | (type == BS_DEFSPLITBUTTON ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
      return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      RECT client{};
      GetClientRect(hwnd, &client);
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (p.x < client.right - split_part_width() || p.x >= client.right || p.y < 0 || p.y >= client.bottom)
        return false;
      // The drop-down part never clicks: the owner opens its menu, the button stays up.
      SetFocus(hwnd);
      NMBCDROPDOWN drop{};
      drop.rcButton = client;
      notify_parent(hwnd, BCN_DROPDOWN, drop.hdr);
      *result = 0;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace win::ui::detail
