// An edit control that turns Enter into a command to its parent, so that Enter in a filter box
// applies the filter.
#pragma once

#include "platform/atl/atlwin.h"
#include "platform/windows.h"

class CEditFilterMask : public ATL::CWindowImpl<CEditFilterMask> {
 public:
  DECLARE_WND_SUPERCLASS(nullptr, L"Edit")

  BEGIN_MSG_MAP(CEditFilterMask)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
  END_MSG_MAP()

  void OnFinalMessage(HWND) override {}

  // Enter: WM_COMMAND (the edit's id, 0, the edit) to the parent, and the key goes no further.
  LRESULT OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (wParam != VK_RETURN) {
      handled = FALSE;
      return 0;
    }
    ::SendMessageW(GetParent(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), 0), reinterpret_cast<LPARAM>(m_hWnd));
    return 0;
  }
};
