// The command marker that stands over a control in its place: a link static, told apart from the
// control's own commands by its id, that reports whether it is shown.
#pragma once

#include <string>

#include "utils/ui/controls.h"

namespace Common::UI {

class COverControlCommandMarker : public CUrlStatic {
 public:
  bool m_bVisible = false;

  // The window goes with the last holder of the marker.
  ~COverControlCommandMarker() {
    if (m_hWnd && ::IsWindow(m_hWnd)) DestroyWindow();
  }

  // A hidden child of the parent at the rectangle's place (WS_CHILD | SS_NOTIFY) with the text and
  // id, then as wide and high as its text on one line in its own font; null when it cannot be made.
  HWND CreateMarkerWindow(HWND parent, const RECT& rect, const std::wstring& text, UINT id);
};

}  // namespace Common::UI
