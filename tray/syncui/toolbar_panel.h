// The band that holds two toolbars side by side: commands on the left, a narrow toolbar at the
// right edge; commands and notifications of both go on to the panel's parent, except the
// toolbars' own questions (button pictures, custom drawing), which they answer themselves.
#pragma once

#include "platform/atl/atlwin.h"
#include "utils/ui/toolbar.h"

class CToolBarPanel : public ATL::CWindowImpl<CToolBarPanel> {
 public:
  DECLARE_WND_CLASS(L"QuillmereToolBarPanel")

  BEGIN_MSG_MAP(CToolBarPanel)
  MESSAGE_HANDLER(WM_SIZE, OnSize)
  MESSAGE_HANDLER(WM_COMMAND, OnForward)
  MESSAGE_HANDLER(WM_NOTIFY, OnForward)
  REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  void OnFinalMessage(HWND) override {}

  // The panel and its two toolbars as children of the parent; null when the panel cannot be made
  // (the toolbars are then not made).
  HWND Create(HWND parent);

  Common::UI::CToolBar left_toolbar;
  Common::UI::CToolBar right_toolbar;
  // Non-zero: the left toolbar gets this width and the right one the rest.
  int fixed_left_width = 0;

 private:
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnForward(UINT, WPARAM, LPARAM, BOOL&);
};
