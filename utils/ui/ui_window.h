// The framework's window and dialog bases: the control root, the dialog root with its
// bring-to-front message, the custom background of a window and its static and button children,
// and the control font.
#pragma once

#include "platform/atl/atlwin.h"
#include "platform/ui/gdi/raster.h"
#include "platform/ui/theme/theme.h"
#include "utils/ui/image_ex.h"

namespace Common::UI {

// Brings a framework dialog to the foreground; wParam not 0 also flashes its caption.
constexpr UINT WM_UI_BRING_TO_FRONT = WM_USER + 100;

namespace detail {

// The bring-to-front steps: activation with the foreground thread's input attached for its
// duration when that is another thread, then the caption's flash when asked.
void BringToFront(HWND window, bool flash);

// The settings a background brush is built from.
struct background_settings {
  int mode;
  COLORREF color;
  CImageEx* image;
  int left, top, right, bottom;
};
// A new brush for the window by mode, or null (mode 0, mode 1 on a window without WS_CHILD, any
// other mode, a GDI failure).
HBRUSH CreateBackgroundBrush(HWND window, const background_settings& settings);
// Where the window's client area starts inside its window: the offset of the client area in a
// WM_PRINT DC, which stands for the whole window.
POINT ClientOriginInWindow(HWND window);
// The colour message's handling with a brush: transparent text background, and the brush's origin
// moved so that a pattern lines up with the window's background behind the child.
void PrepareControlColor(HWND window, HDC dc, HWND child);
// A font from a description with the control's settings: weight 600 or 400, the underline, and the
// height unless it is 0.
HFONT CreateFontWithSettings(LOGFONTW font, BOOL bold, BOOL underline, int height);
// The description of a font; the stock GUI font's for a null one. false when it cannot be read.
bool ReadFont(HFONT font, LOGFONTW* out);

}  // namespace detail

// The base of every custom control.
class CUIWindow
    : public ATL::CWindowImpl<CUIWindow, ATL::CWindow,
                             ATL::CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0>> {
 public:
  BEGIN_MSG_MAP(CUIWindow)
  END_MSG_MAP()

  void OnFinalMessage(HWND) override {}
};

// The base of every dialog: template T::IDD of the module that holds T.
template <class T>
class CUIDialog : public ATL::CAxDialogImpl<T, ATL::CWindow> {
 public:
  using AxBase = ATL::CAxDialogImpl<T, ATL::CWindow>;

  BEGIN_MSG_MAP(CUIDialog)
    MESSAGE_HANDLER(WM_UI_BRING_TO_FRONT, OnBringToFront)
    CHAIN_MSG_MAP(AxBase)
  END_MSG_MAP()

  // Runs the steps and lets the message go on to the bases, with 1 as the result so far.
  LRESULT OnBringToFront(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    detail::BringToFront(this->m_hWnd, wParam != 0);
    handled = FALSE;
    return 1;
  }
};

// A window's background from one cached brush, shared by its static and button children: the
// parent's painting (1), a solid colour (2), the background image over white (3) or over the
// colour (4); 0 paints nothing of its own.
template <class T, class TBase>
class CCustomBackgroundCtrlBase : public TBase {
 public:
  int m_nBorderLeft = 0, m_nBorderTop = 0, m_nBorderRight = 0, m_nBorderBottom = 0;
  CImageEx m_imgBackground;
  int m_nBackgroundMode = 0;
  COLORREF m_clrBackground = 0x00FFFFFF;
  HBRUSH m_hBackgroundBrush = nullptr;

  ~CCustomBackgroundCtrlBase() {
    DropBackgroundBrush();
    m_imgBackground.Release();
  }

  BEGIN_MSG_MAP(CCustomBackgroundCtrlBase)
    MESSAGE_HANDLER(WM_CTLCOLORBTN, OnCtlColorMessage)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColorMessage)
    MESSAGE_HANDLER(WM_PRINT, OnPrint)
    MESSAGE_HANDLER(WM_MOVE, OnGeometry)
    MESSAGE_HANDLER(WM_SIZE, OnGeometry)
    MESSAGE_HANDLER(WM_THEMECHANGED, OnGeometry)
    MESSAGE_HANDLER(WM_DESTROY, OnBackgroundDestroy)
    CHAIN_MSG_MAP(TBase)
  END_MSG_MAP()

  // A new brush from the settings; the caller keeps it.
  HBRUSH CreateBackgroundBrush() {
    return detail::CreateBackgroundBrush(this->m_hWnd, {m_nBackgroundMode, m_clrBackground, &m_imgBackground,
                                                        m_nBorderLeft, m_nBorderTop, m_nBorderRight, m_nBorderBottom});
  }
  // The cached brush, built when none is cached; null when none can be built.
  HBRUSH BackgroundBrush() {
    if (!m_hBackgroundBrush) m_hBackgroundBrush = CreateBackgroundBrush();
    return m_hBackgroundBrush;
  }
  void DropBackgroundBrush() {
    if (m_hBackgroundBrush) ::DeleteObject(m_hBackgroundBrush);
    m_hBackgroundBrush = nullptr;
  }
  // Fills the rectangle of a DC with the cached brush (nothing without one).
  void FillBackground(HDC dc, const RECT& rect) {
    if (HBRUSH brush = BackgroundBrush()) ::FillRect(dc, &rect, brush);
  }

  // The brush for a child's (or, with the window itself, the window's own) colour message;
  // handled only when a brush exists.
  HBRUSH OnCtlColor(HDC dc, HWND child, BOOL& handled) {
    HBRUSH brush = BackgroundBrush();
    handled = brush != nullptr;
    if (!brush) return nullptr;
    detail::PrepareControlColor(this->m_hWnd, dc, child);
    return brush;
  }

  LRESULT OnCtlColorMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    return reinterpret_cast<LRESULT>(OnCtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), handled));
  }
  LRESULT OnPrint(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    HBRUSH brush = (lParam & PRF_CLIENT) ? BackgroundBrush() : nullptr;
    if (!brush) {
      handled = FALSE;
      return 0;
    }
    RECT client{};
    ::GetClientRect(this->m_hWnd, &client);
    const POINT origin = detail::ClientOriginInWindow(this->m_hWnd);
    client = RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    ::FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
    return 0;
  }
  LRESULT OnGeometry(UINT, WPARAM, LPARAM, BOOL&) {
    if (m_nBackgroundMode != 0) DropBackgroundBrush();
    return 0;
  }
  LRESULT OnBackgroundDestroy(UINT, WPARAM, LPARAM, BOOL&) {
    if (m_nBackgroundMode != 0) DropBackgroundBrush();
    m_imgBackground.Release();
    return 0;
  }
};

// A dialog whose own surface takes the same brush as its statics and buttons.
template <class T, class TBase = CUIDialog<T>>
class CCustomBackgroundDialog : public CCustomBackgroundCtrlBase<T, TBase> {
 public:
  using BackgroundBase = CCustomBackgroundCtrlBase<T, TBase>;

  BEGIN_MSG_MAP(CCustomBackgroundDialog)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColorDialog)
    CHAIN_MSG_MAP(BackgroundBase)
  END_MSG_MAP()

  LRESULT OnCtlColorDialog(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    return reinterpret_cast<LRESULT>(this->OnCtlColor(reinterpret_cast<HDC>(wParam), this->m_hWnd, handled));
  }
};

// A control's own font, made from the stock GUI font or from a font handed with WM_SETFONT
// (whose settings it takes, never the handle: the handed font stays its owner's), and the colour
// of its enabled text.
template <class T, class TBase = CUIWindow>
class CCustomFontCtrlBase : public TBase {
 public:
  HFONT m_hFont = nullptr;
  COLORREF m_clrText = 0;
  BOOL m_bBold = FALSE;
  BOOL m_bUnderline = FALSE;
  int m_nHeight = 0;

  CCustomFontCtrlBase() { CreateControlFont(); }
  ~CCustomFontCtrlBase() {
    if (m_hFont) ::DeleteObject(m_hFont);
  }

  BEGIN_MSG_MAP(CCustomFontCtrlBase)
    MESSAGE_HANDLER(WM_CREATE, OnFontCreate)
    MESSAGE_HANDLER(WM_SETFONT, OnSetFont)
    MESSAGE_HANDLER(WM_GETFONT, OnGetFont)
    CHAIN_MSG_MAP(TBase)
  END_MSG_MAP()

  // Remakes the font from the one held (the stock GUI font when none), with the current settings.
  void CreateControlFont() {
    LOGFONTW font{};
    if (!detail::ReadFont(m_hFont, &font)) return;
    Replace(detail::CreateFontWithSettings(font, m_bBold, m_bUnderline, m_nHeight));
  }

  LRESULT OnFontCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&) {
    const LRESULT result = this->DefWindowProc(uMsg, wParam, lParam);
    if (result >= 0) CreateControlFont();
    return result;
  }
  LRESULT OnSetFont(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    LOGFONTW font{};
    if (!detail::ReadFont(reinterpret_cast<HFONT>(wParam), &font)) return 0;
    m_nHeight = font.lfHeight;
    m_bBold = font.lfWeight > FW_NORMAL;
    m_bUnderline = font.lfUnderline;
    Replace(detail::CreateFontWithSettings(font, m_bBold, m_bUnderline, m_nHeight));
    if (LOWORD(lParam)) ::InvalidateRect(this->m_hWnd, nullptr, TRUE);
    return 0;
  }
  LRESULT OnGetFont(UINT, WPARAM, LPARAM, BOOL&) { return reinterpret_cast<LRESULT>(m_hFont); }

 private:
  void Replace(HFONT made) {
    if (!made) return;
    if (m_hFont) ::DeleteObject(m_hFont);
    m_hFont = made;
  }
};

}  // namespace Common::UI
