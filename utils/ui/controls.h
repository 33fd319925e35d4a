// The framework's controls: an image static, a static that draws its own text, a link static, and
// buttons drawn from state images, all painted through one memory bitmap.
#pragma once

#include <string>

#include "utils/ui/ui_window.h"

namespace Common::UI {

// A static that shows one image: centred (0), at the top left (1) or bottom right (2) at its
// natural size, or stretched over the client area (3); any other alignment shows no image.
class CStaticImage : public CCustomBackgroundCtrlBase<CStaticImage, CUIWindow> {
 public:
  using Base = CCustomBackgroundCtrlBase<CStaticImage, CUIWindow>;

  CImageEx m_image;
  int m_nAlignment = 0;

  CStaticImage() { m_nBackgroundMode = 1; }
  ~CStaticImage() override { m_image.Release(); }

  BEGIN_MSG_MAP(CStaticImage)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_ENABLE, OnEnable)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEnable(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);

  // Where the image of that size goes in the client rectangle by the alignment.
  static RECT ImageDestination(const RECT& client, int width, int height, int alignment);
};

// A static that draws its text itself, in the text colour (grey when disabled), on its background.
class CStaticEx : public CCustomBackgroundCtrlBase<CStaticEx, CCustomFontCtrlBase<CStaticEx, CUIWindow>> {
 public:
  using Base = CCustomBackgroundCtrlBase<CStaticEx, CCustomFontCtrlBase<CStaticEx, CUIWindow>>;

  CStaticEx() { m_nBackgroundMode = 1; }

  BEGIN_MSG_MAP(CStaticEx)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_SETTEXT, OnSetText)
    MESSAGE_HANDLER(WM_ENABLE, OnEnable)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnSetText(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEnable(UINT, WPARAM, LPARAM, BOOL&);

  // The DrawTextW format of a static's style.
  static UINT TextFormat(DWORD style);
};

// A static that shows "prefix <link> suffix" with the link in the link colour; a click on the link
// or Space notifies the parent (kind 0), opens the link (1) or writes mail to it (2).
class CUrlStatic : public CCustomBackgroundCtrlBase<CUrlStatic, CCustomFontCtrlBase<CUrlStatic, CUIWindow>> {
 public:
  using Base = CCustomBackgroundCtrlBase<CUrlStatic, CCustomFontCtrlBase<CUrlStatic, CUIWindow>>;

  std::wstring m_strPrefix, m_strLink, m_strSuffix;
  RECT m_rcLink{0, 0, 0, 0};
  bool m_bHovering = false;
  bool m_bUnderlineNow = false;
  bool m_bUnderlineOnHover = true;
  COLORREF m_clrLink;
  HCURSOR m_hCursor = nullptr;
  int m_nLinkKind = 0;

  CUrlStatic();

  // Subclasses an existing static and takes its text.
  BOOL SubclassWindow(HWND hwnd);
  // Splits at the first '<' and the first '>' after it; otherwise the whole text is the link.
  void ParseText(const std::wstring& text);

  virtual void OnMouseLeave();
  virtual void OnMouseHover();

  BEGIN_MSG_MAP(CUrlStatic)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_SETTEXT, OnSetText)
    MESSAGE_HANDLER(WM_SETFOCUS, OnFocusChange)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnFocusChange)
    MESSAGE_HANDLER(WM_ENABLE, OnEnable)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeaveMessage)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnClick)
    MESSAGE_HANDLER(WM_KEYUP, OnKeyUp)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnSetText(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnFocusChange(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEnable(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseLeaveMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnClick(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnKeyUp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnKeyDown(UINT, WPARAM, LPARAM, BOOL&) { return 0; }

 private:
  void Notify();
};

// One state image with its nine-grid border widths.
struct CStateImage {
  CImageEx image;
  int left = 0, top = 0, right = 0, bottom = 0;
};

// A push button drawn from state images: normal (0), pressed (1), hot (2), disabled (3), each
// falling back to the normal one, with the window text over it unless hidden.
class CImageButton : public CCustomBackgroundCtrlBase<CImageButton, CCustomFontCtrlBase<CImageButton, CUIWindow>> {
 public:
  using Base = CCustomBackgroundCtrlBase<CImageButton, CCustomFontCtrlBase<CImageButton, CUIWindow>>;

  CStateImage m_imgDisabled, m_imgHot, m_imgNormal, m_imgPressed;
  bool m_bTextHidden = false;
  bool m_bMouseTracked = false;
  bool m_bHot = false;
  bool m_bPressed = false;

  CImageButton() { m_nBackgroundMode = 1; }
  ~CImageButton() override;

  // Draws the image of the state over the client rectangle: its result, E_INVALIDARG for a state
  // other than 0 to 3.
  virtual HRESULT DrawState(HDC dc, int state);

  BEGIN_MSG_MAP(CImageButton)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_MOVE, OnGeometryChange)
    MESSAGE_HANDLER(WM_SIZE, OnGeometryChange)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnButtonUp)
    MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnGeometryChange(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnButtonDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnButtonUp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);

 protected:
  // The image a state draws: its own when loaded, else the first one (the normal one).
  static HRESULT DrawStateImage(HDC dc, const RECT& client, int state, CStateImage* const images[4]);
  void ReleaseImages();
};

// An image button with a second set of images for the checked state; the owner sets the checked
// flag and repaints.
class CImageCheckButton : public CImageButton {
 public:
  bool m_bChecked = false;
  CStateImage m_imgCheckedNormal, m_imgCheckedPressed, m_imgCheckedHot, m_imgCheckedDisabled;

  // Handles what the image button handles; only the images drawn differ.
  HRESULT DrawState(HDC dc, int state) override;
};

}  // namespace Common::UI
