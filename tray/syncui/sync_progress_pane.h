// The dark band of the sync manager window: the totals line, an overall progress bar and one
// large Pause All / Resume All button, painted over a stretched background picture.
#pragma once

#include "platform/atl/atlwin.h"
#include "utils/ui/controls.h"
#include "utils/ui/image_ex.h"
#include "utils/ui/map_dialog_pixels.h"

class CSyncProgressPane : public ATL::CAxDialogImpl<CSyncProgressPane> {
 public:
  enum { IDD = 630 };
  enum : int {
    IDC_PROGRESS = 631,
    IDC_PAUSE = 632,
    IDC_RESUME = 633,
    IDC_BUTTON_LABEL = 634,
    IDC_LINE2 = 635,
    IDC_LINE1 = 636,
  };

  ~CSyncProgressPane() override;

  BEGIN_MSG_MAP(CSyncProgressPane)
  MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
  MESSAGE_HANDLER(WM_SIZE, OnSize)
  MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
  MESSAGE_HANDLER(WM_PAINT, OnPaint)
  MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
  MESSAGE_HANDLER(WM_COMMAND, OnCommand)
  MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  void OnFinalMessage(HWND) override {}

  // Positions the controls in the client area; FALSE (after telling the user) when a move failed.
  BOOL RecalcLayout();

  Common::UI::CMapDialogPixels scale;
  Common::UI::CStaticEx line1;
  Common::UI::CStaticEx line2;
  BOOL line2_hidden = FALSE;
  Common::UI::CImageButton pause_button;
  Common::UI::CImageButton resume_button;
  Common::UI::CStaticEx button_label;
  CImageEx background_picture;
  HBITMAP background_bitmap = nullptr;

 private:
  void DropBackground();
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
};
