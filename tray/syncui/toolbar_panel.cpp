// The toolbar panel: two toolbars with their background strip and padding, laid out on resize.
#include "tray/syncui/toolbar_panel.h"

#include "tray/syncui/sync_pane_pictures.h"

namespace {
constexpr UINT kToolbarBackground = 360;
}  // namespace

HWND CToolBarPanel::Create(HWND parent) {
  if (!ATL::CWindowImpl<CToolBarPanel>::Create(parent, nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP))
    return nullptr;
  SyncPanePictures();
  for (Common::UI::CToolBar* toolbar : {&left_toolbar, &right_toolbar}) {
    if (!toolbar->Create(m_hWnd)) continue;
    ::SendMessageW(toolbar->m_hWnd, TB_SETPADDING, 0, MAKELPARAM(6, 0));
    toolbar->m_imgBackground.LoadFromResource(::GetModuleHandleW(nullptr),
                                              MAKEINTRESOURCEW(kToolbarBackground), L"PNG");
  }
  return m_hWnd;
}

LRESULT CToolBarPanel::OnSize(UINT, WPARAM, LPARAM, BOOL&) {
  if (!left_toolbar.m_hWnd || !right_toolbar.m_hWnd) return 0;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  const int width = client.right - client.left, height = client.bottom - client.top;
  const int right_width =
      fixed_left_width ? width - fixed_left_width
                       : LOWORD(::SendMessageW(right_toolbar.m_hWnd, TB_GETBUTTONSIZE, 0, 0)) + 5;
  const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS;
  ::SetWindowPos(left_toolbar.m_hWnd, nullptr, 0, 0, width - right_width, height, flags);
  ::SetWindowPos(right_toolbar.m_hWnd, nullptr, client.right - right_width, 0, right_width, height, flags);
  return 0;
}

LRESULT CToolBarPanel::OnForward(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  // A toolbar's own questions, the picture of a button that asks for it and its custom drawing,
  // go back to the toolbar as a reflected notification: only it knows the answers. The rest go
  // on to the parent.
  if (message == WM_NOTIFY) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    const bool from_toolbar =
        header && header->hwndFrom && (header->hwndFrom == left_toolbar.m_hWnd || header->hwndFrom == right_toolbar.m_hWnd);
    if (from_toolbar && (header->code == TBN_GETDISPINFOW || header->code == NM_CUSTOMDRAW))
      return ::SendMessageW(header->hwndFrom, OCM_NOTIFY, wParam, lParam);
  }
  return ::SendMessageW(::GetParent(m_hWnd), message, wParam, lParam);
}
