// The command marker's window: made hidden, then fitted to its text.
#include "utils/ui/over_control_marker.h"

namespace Common::UI {

HWND COverControlCommandMarker::CreateMarkerWindow(HWND parent, const RECT& rect, const std::wstring& text, UINT id) {
  RECT place = rect;
  // Only the rectangle's position lasts, as the size is replaced below. SS_NOTIFY makes a static
  // report its clicks to the parent, which it otherwise does not.
  if (!Create(parent, place, text.c_str(), WS_CHILD | SS_NOTIFY, 0, id)) return nullptr;
  // Stays 0 by 0 when no DC can be had, which leaves the window without area.
  SIZE extent{0, 0};
  if (HDC dc = ::GetDC(m_hWnd)) {
    HGDIOBJ previous = ::SelectObject(dc, m_hFont ? static_cast<HGDIOBJ>(m_hFont) : ::GetStockObject(DEFAULT_GUI_FONT));
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    ::SelectObject(dc, previous);
    ::ReleaseDC(m_hWnd, dc);
  }
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, extent.cx, extent.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return m_hWnd;
}

}  // namespace Common::UI
