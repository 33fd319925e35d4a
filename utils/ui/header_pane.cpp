// The header pane's children, painting and layout.
#include "utils/ui/header_pane.h"

namespace Common::UI {

namespace {
// SWP_NOCOPYBITS drops the old pixels on a move, so a child repaints in full instead of carrying
// along a stale picture.
constexpr UINT kMoveFlags = SWP_NOZORDER | SWP_NOCOPYBITS | SWP_NOACTIVATE;
constexpr DWORD kChildStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
}  // namespace

// The children start with empty rectangles and get their places from UpdateLayout, which comes
// last because it measures the title's font and so needs CreateControlFont to have run.
LRESULT CHeaderPane::OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&) {
  const LRESULT result = DefWindowProc(uMsg, wParam, lParam);
  RECT none{0, 0, 0, 0};
  m_title.Create(m_hWnd, none, nullptr, kChildStyle);
  m_icon.Create(m_hWnd, none, nullptr, kChildStyle);
  m_title.m_nHeight = 25;
  m_title.m_clrText = 0x00535353;
  m_title.CreateControlFont();
  m_icon.m_nBackgroundMode = 1;
  UpdateLayout();
  return result;
}

// Fills only the background, since both children are windows of their own. BeginPaint and EndPaint
// run even without a DC, because the update region must be validated or WM_PAINT would keep
// coming.
LRESULT CHeaderPane::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  PAINTSTRUCT paint{};
  HDC dc = ::BeginPaint(m_hWnd, &paint);
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  if (dc) FillBackground(dc, client);
  ::EndPaint(m_hWnd, &paint);
  return 0;
}

int CHeaderPane::TitleLineHeight() {
  HDC dc = ::GetDC(m_hWnd);
  if (!dc) return 20;
  HGDIOBJ previous = ::SelectObject(dc, m_title.m_hFont);
  TEXTMETRICW metrics{};
  const BOOL read = ::GetTextMetricsW(dc, &metrics);
  ::SelectObject(dc, previous);
  ::ReleaseDC(m_hWnd, dc);
  return read ? metrics.tmHeight : 20;
}

// The margin is truncated: at a factor of 1.25, 11 becomes 13, so a client width of 400 leaves 13
// to 387, which is 374. A 32-pixel icon then starts at 13 on the left, at 184 when centred and at
// 355 on the right. The icon keeps its image's pixel size; the DPI factor scales the margins only.
void CHeaderPane::UpdateLayout() {
  RECT r{};
  ::GetClientRect(m_hWnd, &r);
  const int margin = static_cast<int>(m_dpi.m_dFactorX * 11);
  r.left += margin;
  r.right -= margin;
  const int width = r.right - r.left, height = r.bottom - r.top;

  const bool icon_shown = m_icon.m_hWnd && !m_bIconHidden;
  RECT icon{0, 0, 0, 0};
  if (icon_shown) {
    const int w = static_cast<int>(m_icon.m_image.GetWidth()), h = static_cast<int>(m_icon.m_image.GetHeight());
    switch (m_nIconAlignment) {
      case 0: icon.left = r.left; break;
      case 1: icon.left = r.left + (width - w) / 2; break;
      case 2: icon.left = r.right - w; break;
      default: break;
    }
    icon.right = (m_nIconAlignment >= 0 && m_nIconAlignment <= 2) ? icon.left + w : 0;
    icon.top = r.top + (height - h) / 2;
    icon.bottom = icon.top + h;
    ::SetWindowPos(m_icon, nullptr, icon.left, icon.top, icon.right - icon.left, h, kMoveFlags);
  }

  if (m_title.m_hWnd && !m_bTitleHidden) {
    const int line = TitleLineHeight();
    int left = r.left, right = r.right;
    // Only an icon at a side takes room from the title, plus a gap of 5 unscaled pixels; beside a
    // centred icon the title keeps the full width.
    if (icon_shown && m_nIconAlignment == 0) left = icon.right + 5;
    if (icon_shown && m_nIconAlignment == 2) right = icon.left - 5;
    const int top = r.top + (height - line) / 2;
    ::SetWindowPos(m_title, nullptr, left, top, right - left, line, kMoveFlags);
  }
}

}  // namespace Common::UI
