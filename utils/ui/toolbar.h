// The framework's flat toolbar with text and drop-down buttons, images asked for by button index
// from three image lists, an optional background image, and the image lists' PNG loader.
#pragma once

#include "platform/atl/atlwin.h"
#include "platform/windows.h"
#include "utils/ui/image_ex.h"

// Appends the module's "PNG" resource (or, for id 0, a blank 32-bit image of the list's size) to
// the list as a 32-bit bitmap without a mask. The new image's index, or -1 with the list unchanged
// when the image cannot be loaded, made or read.
int ImageListAddPng(HIMAGELIST list, HINSTANCE module, UINT id);

namespace Common::UI {

class CToolBar : public ATL::CWindowImpl<CToolBar> {
 public:
  DECLARE_WND_SUPERCLASS(nullptr, TOOLBARCLASSNAMEW)

  // AddButton flags.
  enum : UINT {
    BUTTON_IMAGE = 1,       // the image is asked for by callback, as the button's index
    BUTTON_TEXT = 2,        // the text is shown
    BUTTON_DROPDOWN = 4,    // an arrow beside the button
    BUTTON_WHOLEDROPDOWN = 8,
    BUTTON_AUTOSIZE = 16,   // as wide as what it shows, not the toolbar's standard button width
  };

  CImageEx m_imgBackground;
  HIMAGELIST m_hImageList = nullptr;
  HIMAGELIST m_hHotImageList = nullptr;
  HIMAGELIST m_hSpareImageList = nullptr;
  HIMAGELIST m_hDisabledImageList = nullptr;

  ~CToolBar() override;

  // The toolbar as a child of the parent with its styles and image lists; null (and nothing more)
  // when the window cannot be made.
  HWND Create(HWND parent);
  // One enabled button; the result of TB_ADDBUTTONSW.
  LRESULT AddButton(LPCWSTR text, int command, UINT flags);

  BEGIN_MSG_MAP(CToolBar)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_NCCALCSIZE, OnNcCalcSize)
    MESSAGE_HANDLER(WM_NCPAINT, OnNcPaint)
    MESSAGE_HANDLER(OCM_NOTIFY, OnReflectedNotify)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  END_MSG_MAP()

  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnNcCalcSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNcPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnReflectedNotify(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);

  void OnFinalMessage(HWND) override {}

 private:
  void DestroyImageLists();
  // The background image stretched over the window rectangle, given in the DC's coordinates.
  void DrawBackground(HDC dc, const RECT& window_in_dc);
};

}  // namespace Common::UI
