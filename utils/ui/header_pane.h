// The header band of the framework's windows: an icon and a title on a solid background, placed
// by the icon's alignment inside margins that follow the screen's DPI.
#pragma once

#include "utils/ui/controls.h"
#include "utils/ui/map_dialog_pixels.h"

namespace Common::UI {

class CHeaderPane : public CCustomBackgroundCtrlBase<CHeaderPane, CUIWindow> {
 public:
  using Base = CCustomBackgroundCtrlBase<CHeaderPane, CUIWindow>;

  CMapDialogPixels m_dpi;
  CStaticEx m_title;
  CStaticImage m_icon;
  // 0 left, 1 centred, 2 right; any other value gives the icon no width.
  int m_nIconAlignment = 0;
  bool m_bTitleHidden = false;
  bool m_bIconHidden = false;

  CHeaderPane() {
    m_nBackgroundMode = 2;
    m_clrBackground = 0x00FFFFFF;
  }

  BEGIN_MSG_MAP(CHeaderPane)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  // Places the icon and the title inside the client area less 11 DPI-scaled pixels on each side.
  void UpdateLayout();

  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
    UpdateLayout();
    handled = FALSE;
    return 0;
  }

 private:
  // The title font's line height on the pane's DC; 20 when it cannot be read.
  int TitleLineHeight();
};

}  // namespace Common::UI
