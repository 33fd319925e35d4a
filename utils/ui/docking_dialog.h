// A dialog that lays child windows out in bands along its edges and gives the rest of its client
// area to one client window, at every resize.
#pragma once

#include <vector>

#include "utils/ui/ui_window.h"

namespace Common::UI {

template <class T, class TBase = CUIDialog<T>>
class CDockingDialog : public TBase {
 public:
  struct CBand {
    HWND window;
    int size;
  };

  // Sides of DockWindow.
  enum { DOCK_TOP = 0, DOCK_BOTTOM = 1, DOCK_LEFT = 2, DOCK_RIGHT = 3 };

  HWND m_hWndClient = nullptr;
  std::vector<CBand> m_top, m_bottom, m_left, m_right;

  BEGIN_MSG_MAP(CDockingDialog)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(TBase)
  END_MSG_MAP()

  // Appends a band of that height (top, bottom) or width (left, right) in pixels; FALSE for a
  // window already docked on any side or a side other than 0 to 3.
  BOOL DockWindow(HWND window, int size, int side) {
    if (side < DOCK_TOP || side > DOCK_RIGHT) return FALSE;
    for (const auto* list : {&m_top, &m_bottom, &m_left, &m_right})
      for (const CBand& band : *list)
        if (band.window == window) return FALSE;
    side_list(side).push_back(CBand{window, size});
    return TRUE;
  }

  // Top bands downwards, bottom bands upwards, left bands rightwards, right bands leftwards, then
  // the client over what is left, in one deferred positioning; sizes are pixels as docked. A band
  // that cannot be queued takes no space. Without a client window nothing is positioned (FALSE).
  BOOL UpdateLayout() {
    if (!m_hWndClient) return FALSE;
    RECT r{};
    ::GetClientRect(this->m_hWnd, &r);
    HDWP positions = ::BeginDeferWindowPos(1);
    const UINT flags = SWP_NOCOPYBITS | SWP_NOACTIVATE;
    // A failed queueing gives the batch up; the null record makes every later one fail too.
    auto queue = [&](HWND window, int x, int y, int cx, int cy) {
      positions = ::DeferWindowPos(positions, window, nullptr, x, y, cx, cy, flags);
      return positions != nullptr;
    };
    for (const CBand& band : m_top)
      if (queue(band.window, r.left, r.top, r.right - r.left, band.size)) r.top += band.size;
    for (const CBand& band : m_bottom)
      if (queue(band.window, r.left, r.bottom - band.size, r.right - r.left, band.size)) r.bottom -= band.size;
    for (const CBand& band : m_left)
      if (queue(band.window, r.left, r.top, band.size, r.bottom - r.top)) r.left += band.size;
    for (const CBand& band : m_right)
      if (queue(band.window, r.right - band.size, r.top, band.size, r.bottom - r.top)) r.right -= band.size;
    queue(m_hWndClient, r.left, r.top, r.right - r.left, r.bottom - r.top);
    return ::EndDeferWindowPos(positions);
  }

  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
    UpdateLayout();
    handled = FALSE;
    return 0;
  }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    m_top.clear();
    m_bottom.clear();
    m_left.clear();
    m_right.clear();
    m_hWndClient = nullptr;
    handled = FALSE;
    return 0;
  }

 private:
  std::vector<CBand>& side_list(int side) {
    switch (side) {
      case DOCK_TOP: return m_top;
      case DOCK_BOTTOM: return m_bottom;
      case DOCK_LEFT: return m_left;
      default: return m_right;
    }
  }
};

}  // namespace Common::UI
