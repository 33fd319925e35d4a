// The controls' painting through one memory bitmap, their mouse and key handling and the link's
// opening.
#include "utils/ui/controls.h"

#include "platform/windows.h"

namespace Common::UI {

namespace {

// The right and bottom edges are outside, so an empty rectangle contains no point at all.
bool inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The macros extract signed values; a captured mouse left of or above the client area reports
// negative coordinates.
POINT point_of(LPARAM lParam) { return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

std::wstring window_text(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  // One unit more than the length, because GetWindowTextW also writes a terminator. The resize
  // then trims to the count really copied, which leaves an empty string when there is no text.
  std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), length + 1)));
  return text;
}

// One paint: the target (the DC given, else the window's paint DC), a memory DC over a bitmap of
// the client size to draw on, and one copy to the target at the end, so the control never shows
// a half-drawn state.
class buffered_paint {
 public:
  // With a given DC neither BeginPaint nor EndPaint is called, so that DC stays the caller's to
  // release.
  buffered_paint(HWND hwnd, HDC given = nullptr) : window_(hwnd), given_(given != nullptr) {
    target_ = given ? given : BeginPaint(hwnd, &paint_);
    GetClientRect(hwnd, &client_);
    memory_ = CreateCompatibleDC(target_);
    // The bitmap is made compatible with the target because a new memory DC holds a monochrome
    // bitmap, and one made to match it would lose the colours.
    bitmap_ = CreateCompatibleBitmap(target_ ? target_ : memory_, client_.right - client_.left,
                                     client_.bottom - client_.top);
    previous_ = SelectObject(memory_, bitmap_);
  }
  ~buffered_paint() {
    // The order counts: a bitmap cannot be deleted while it is selected into a DC, so the previous
    // one goes back first.
    SelectObject(memory_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(memory_);
    if (!given_) EndPaint(window_, &paint_);
  }
  buffered_paint(const buffered_paint&) = delete;
  buffered_paint& operator=(const buffered_paint&) = delete;

  HDC dc() const { return memory_; }
  const RECT& client() const { return client_; }
  // Nothing reaches the target without this call; the destructor only frees. Call it after the
  // last drawing step.
  void copy() {
    BitBlt(target_, client_.left, client_.top, client_.right - client_.left, client_.bottom - client_.top, memory_, 0, 0,
           SRCCOPY);
  }

 private:
  HWND window_;
  bool given_;
  PAINTSTRUCT paint_{};
  HDC target_ = nullptr;
  RECT client_{};
  HDC memory_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
};

// A change that the control repaints itself after: redrawing stays off while the previous
// procedure takes the message, then the control takes the change (then) and is invalidated once.
template <class Control, class Then>
LRESULT quietly(Control& control, UINT message, WPARAM wParam, LPARAM lParam, BOOL erase, Then then) {
  SendMessageW(control.m_hWnd, WM_SETREDRAW, FALSE, 0);
  const LRESULT result = control.DefWindowProc(message, wParam, lParam);
  SendMessageW(control.m_hWnd, WM_SETREDRAW, TRUE, 0);
  // Runs after the previous procedure has taken the message and before the invalidation, so the
  // next paint sees the control's new state.
  then();
  ::InvalidateRect(control.m_hWnd, nullptr, erase);
  return result;
}
template <class Control>
LRESULT quietly(Control& control, UINT message, WPARAM wParam, LPARAM lParam, BOOL erase) {
  return quietly(control, message, wParam, lParam, erase, [] {});
}

// The font and colours of a text control's paint, put back when it ends.
class text_settings {
 public:
  // The font belongs to the window and is only borrowed, so it is never deleted here. The
  // destructor puts back the font alone; text colour and background mode stay set on the DC, which
  // here is the short-lived memory DC.
  text_settings(HWND hwnd, HDC dc, COLORREF enabled_color) : dc_(dc) {
    font_ = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
    previous_ = SelectObject(dc, font_);
    enabled_ = IsWindowEnabled(hwnd) != FALSE;
    SetTextColor(dc, enabled_ ? enabled_color : GetSysColor(COLOR_GRAYTEXT));
    SetBkMode(dc, TRANSPARENT);
  }
  ~text_settings() { SelectObject(dc_, previous_); }
  text_settings(const text_settings&) = delete;
  text_settings& operator=(const text_settings&) = delete;
  HFONT font() const { return font_; }
  bool enabled() const { return enabled_; }

 private:
  HDC dc_;
  HFONT font_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  bool enabled_ = true;
};

}  // namespace

// ---- image static

RECT CStaticImage::ImageDestination(const RECT& c, int w, int h, int alignment) {
  // Alignment 0 centres, 1 is top left, 2 is bottom right and 3 stretches to the whole client
  // area. Centred in 100 x 50, a 40 x 30 image lands at {30, 10, 70, 40}; one 140 wide starts at
  // -20. Any other value gives an empty rectangle, for which OnPaint draws no image.
  switch (alignment) {
    case 0: {
      // Signed halves: an image larger than the control starts left of and above it.
      const int left = (static_cast<int>(c.right - c.left) - w) / 2, top = (static_cast<int>(c.bottom - c.top) - h) / 2;
      return RECT{left, top, left + w, top + h};
    }
    case 1: return RECT{c.left, c.top, c.left + w, c.top + h};
    case 2: return RECT{c.right - w, c.bottom - h, c.right, c.bottom};
    case 3: return c;
    default: return RECT{0, 0, 0, 0};
  }
}

LRESULT CStaticImage::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  buffered_paint paint(m_hWnd);
  FillBackground(paint.dc(), paint.client());
  const int w = static_cast<int>(m_image.GetWidth()), h = static_cast<int>(m_image.GetHeight());
  if (w > 0 && h > 0) {
    const RECT destination = ImageDestination(paint.client(), w, h, m_nAlignment);
    if (destination.right > destination.left && destination.bottom > destination.top)
      m_image.DrawRect(paint.dc(), destination, RECT{0, 0, w, h});
  }
  paint.copy();
  return 0;
}

LRESULT CStaticImage::OnSize(UINT, WPARAM, LPARAM, BOOL&) {
  // Not passed on: the background brush of the control's place stays.
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  return 1;
}

LRESULT CStaticImage::OnEnable(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  return quietly(*this, message, wParam, lParam, FALSE);
}

LRESULT CStaticImage::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  m_image.Release();
  // Unhandled on purpose: the message map then passes the destruction on to the previous
  // procedure.
  handled = FALSE;
  return 0;
}

// ---- text static

UINT CStaticEx::TextFormat(DWORD style) {
  // Either bit of 0x0C is enough for a single line. Style 0x4080 has neither, so it gives
  // DT_WORDBREAK with DT_END_ELLIPSIS and DT_NOPREFIX.
  UINT format = (style & 0x0C) ? DT_SINGLELINE : DT_WORDBREAK;
  // This bit has the same value in the style and in the format, so it is carried over as it is.
  if (style & 0x2000) format |= 0x2000;
  if (style & 0x4000) format |= DT_END_ELLIPSIS;
  if (style & 0x80) format |= DT_NOPREFIX;
  return format;
}

LRESULT CStaticEx::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  buffered_paint paint(m_hWnd);
  FillBackground(paint.dc(), paint.client());
  {
    // The inner block ends the settings before the copy, and so before the memory DC they refer to
    // is deleted.
    text_settings settings(m_hWnd, paint.dc(), m_clrText);
    const std::wstring text = window_text(m_hWnd);
    const DWORD style = GetStyle();
    const UINT format = TextFormat(style);
    const RECT& client = paint.client();
    RECT r = client;
    // Centre and right alignment move the rectangle instead of using DT_CENTER or DT_RIGHT, so
    // wrapped text moves as one block with its lines still flush left. In a client 200 wide, text
    // 80 wide is drawn from 60 to 140 when centred and from 120 to 200 when right-aligned.
    if (style & (SS_CENTER | SS_RIGHT)) {
      RECT measured = client;
      // DT_CALCRECT draws nothing and only adjusts the rectangle. The format must match the one
      // used for drawing, or the line breaks and the measured size would differ.
      DrawTextW(paint.dc(), text.c_str(), -1, &measured, format | DT_CALCRECT);
      const LONG w = measured.right - measured.left;
      if (style & SS_CENTER) {
        r.left = (client.right - client.left - w) / 2;
        r.right = r.left + w;
      } else {
        r.left = client.right - w;
        r.right = client.right;
      }
      r.top = client.top;
      r.bottom = measured.bottom;
    }
    DrawTextW(paint.dc(), text.c_str(), -1, &r, format);
  }
  paint.copy();
  return 0;
}

LRESULT CStaticEx::OnSetText(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  return quietly(*this, message, wParam, lParam, TRUE);
}

LRESULT CStaticEx::OnEnable(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  return quietly(*this, message, wParam, lParam, FALSE);
}

// ---- link static

CUrlStatic::CUrlStatic() : m_clrLink(GetSysColor(COLOR_HOTLIGHT)) { m_nBackgroundMode = 1; }

BOOL CUrlStatic::SubclassWindow(HWND hwnd) {
  const BOOL subclassed = Base::SubclassWindow(hwnd);
  // A subclassed window was created earlier, so OnCreate does not run for it and its text has to
  // be split here.
  if (subclassed && IsWindow()) ParseText(window_text(m_hWnd));
  return subclassed;
}

void CUrlStatic::ParseText(const std::wstring& text) {
  m_strPrefix.clear();
  m_strLink.clear();
  m_strSuffix.clear();
  const std::size_t open = text.find(L'<');
  // The search starts after the opening marker, so a '>' before it stays part of the prefix. Only
  // the first pair of markers counts.
  const std::size_t close = open == std::wstring::npos ? std::wstring::npos : text.find(L'>', open + 1);
  // Without a complete pair the whole text is the link, including a lone '<'.
  if (close == std::wstring::npos) {
    m_strLink = text;
    return;
  }
  m_strPrefix = text.substr(0, open);
  // For "See <help> now", open is 4 and close is 9: the prefix is "See ", the link is the 4
  // characters from index 5, and the suffix is " now".
  m_strLink = text.substr(open + 1, close - open - 1);
  m_strSuffix = text.substr(close + 1);
}

LRESULT CUrlStatic::OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
  ParseText(window_text(m_hWnd));
  handled = FALSE;
  return 0;
}

LRESULT CUrlStatic::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  buffered_paint paint(m_hWnd);
  HDC dc = paint.dc();
  FillBackground(dc, paint.client());
  {
    text_settings settings(m_hWnd, dc, m_clrText);
    const RECT& client = paint.client();
    const std::wstring* parts[] = {&m_strPrefix, &m_strLink, &m_strSuffix};
    SIZE sizes[3] = {};
    LONG total = 0;
    // All three parts are measured before any is drawn, since centre and right alignment need the
    // total width. An empty part keeps size 0 and takes no room.
    for (int i = 0; i < 3; ++i) {
      if (parts[i]->empty()) continue;
      RECT measured{0, 0, 0, 0};
      DrawTextW(dc, parts[i]->c_str(), -1, &measured, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
      sizes[i] = SIZE{measured.right - measured.left, measured.bottom - measured.top};
      total += sizes[i].cx;
    }
    const DWORD style = GetStyle();
    LONG x = client.left;
    if (style & SS_CENTER) x = (client.right - client.left - total) / 2;
    else if (style & SS_RIGHT) x = client.right - total;
    RECT places[3];
    // The parts are set side by side. With widths 30, 50 and 20 centred in 200, x starts at 50 and
    // the places run 50 to 80, 80 to 130 and 130 to 150.
    for (int i = 0; i < 3; ++i) {
      places[i] = RECT{x, client.top, x + sizes[i].cx, client.top + sizes[i].cy};
      x = places[i].right;
    }
    const UINT format = DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE;
    if (!m_strPrefix.empty()) DrawTextW(dc, m_strPrefix.c_str(), -1, &places[0], format);
    // Reset before the link is drawn, so a control with an empty link part has no area that reacts
    // to the mouse. The mouse handlers test against the rectangle stored by the latest paint.
    m_rcLink = RECT{0, 0, 0, 0};
    if (!m_strLink.empty()) {
      HFONT underlined = nullptr;
      LOGFONTW font{};
      // The underlined font is a copy of the control's own font with one field changed. If it
      // cannot be made, the link is drawn in the plain font.
      if (m_bUnderlineNow && GetObjectW(settings.font(), sizeof font, &font)) {
        font.lfUnderline = 1;
        underlined = CreateFontIndirectW(&font);
      }
      HGDIOBJ previous_font = underlined ? SelectObject(dc, underlined) : nullptr;
      const COLORREF previous_color = SetTextColor(dc, settings.enabled() ? m_clrLink : GetSysColor(COLOR_GRAYTEXT));
      DrawTextW(dc, m_strLink.c_str(), -1, &places[1], format);
      if (GetFocus() == m_hWnd) DrawFocusRect(dc, &places[1]);
      SetTextColor(dc, previous_color);
      if (underlined) {
        // The font has to leave the DC before it is deleted.
        SelectObject(dc, previous_font);
        DeleteObject(underlined);
      }
      m_rcLink = places[1];
    }
    if (!m_strSuffix.empty()) DrawTextW(dc, m_strSuffix.c_str(), -1, &places[2], format);
  }
  paint.copy();
  return 0;
}

LRESULT CUrlStatic::OnSetText(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  // The parts are split from the message's own text once the previous procedure has stored it; a
  // null pointer counts as empty text.
  return quietly(*this, message, wParam, lParam, TRUE,
                 [&] { ParseText(lParam ? reinterpret_cast<LPCWSTR>(lParam) : L""); });
}

LRESULT CUrlStatic::OnFocusChange(UINT, WPARAM, LPARAM, BOOL&) {
  ::InvalidateRect(m_hWnd, &m_rcLink, TRUE);
  return 0;
}

LRESULT CUrlStatic::OnEnable(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  return quietly(*this, message, wParam, lParam, FALSE);
}

LRESULT CUrlStatic::OnSetCursor(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  // The high word of lParam is the mouse message that caused this one and the low word is the
  // hit-test code. m_hCursor is set only while the mouse is over the link; otherwise the previous
  // procedure chooses the cursor.
  const UINT mouse = HIWORD(static_cast<std::uintptr_t>(lParam));
  const bool pointer = mouse == WM_MOUSEMOVE || mouse == WM_LBUTTONDOWN || mouse == WM_LBUTTONUP;
  if (pointer && LOWORD(static_cast<std::uintptr_t>(lParam)) == HTCLIENT && m_hCursor) {
    SetCursor(m_hCursor);
    return 0;
  }
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CUrlStatic::OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL&) {
  if (inside(m_rcLink, point_of(lParam))) {
    // The flag limits the hover work to the moment of entering the link, not every move across it.
    if (!m_bHovering) {
      // Hovering only once the leave can be told; otherwise asked again at the next move.
      TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 0};
      if (TrackMouseEvent(&track)) {
        m_bHovering = true;
        OnMouseHover();
      }
    }
  } else if (m_bHovering) {
    m_bHovering = false;
    OnMouseLeave();
  }
  return 0;
}

LRESULT CUrlStatic::OnMouseLeaveMessage(UINT, WPARAM, LPARAM, BOOL&) {
  // Covers a mouse that goes straight from the link out of the window. After a leave already seen
  // by OnMouseMove this runs again and just sets the same values.
  m_bHovering = false;
  OnMouseLeave();
  return 0;
}

void CUrlStatic::OnMouseHover() {
  if (m_bUnderlineOnHover) {
    m_bUnderlineNow = true;
    ::InvalidateRect(m_hWnd, &m_rcLink, TRUE);
  }
  // A predefined system cursor is shared, so it is never destroyed; OnMouseLeave simply clears the
  // handle.
  m_hCursor = LoadCursorW(nullptr, IDC_HAND);
}

void CUrlStatic::OnMouseLeave() {
  if (m_bUnderlineOnHover) {
    m_bUnderlineNow = false;
    ::InvalidateRect(m_hWnd, &m_rcLink, TRUE);
  }
  m_hCursor = nullptr;
}

void CUrlStatic::Notify() {
  // Laid out like a control's click notification: the control id in the low word, code 0 in the
  // high word and the window as lParam. SendMessageW returns only after the parent has handled it.
  SendMessageW(GetParent(), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID()), 0), reinterpret_cast<LPARAM>(m_hWnd));
}

LRESULT CUrlStatic::OnClick(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  // A click on the prefix, the suffix or the empty space does nothing and is not passed on.
  if (!inside(m_rcLink, point_of(lParam))) return 0;
  switch (m_nLinkKind) {
    case 0:
      Notify();
      return 0;
    case 1:
    case 2:
      // The link part only: prefix, suffix and markers are no part of an address.
      if (!m_strLink.empty()) {
        // Kind 1 opens the link text as it stands and kind 2 puts "mailto:" in front; kind 0 above
        // leaves the action to the parent.
        const std::wstring target = m_nLinkKind == 1 ? m_strLink : L"mailto:" + m_strLink;
        ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      }
      return DefWindowProc(message, wParam, lParam);
    default:
      return DefWindowProc(message, wParam, lParam);
  }
}

LRESULT CUrlStatic::OnKeyUp(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // Acting on the release gives one notification per key press, because a held key repeats only
  // its key-down message.
  if (wParam == VK_SPACE) Notify();
  return 0;
}

// ---- image buttons

CImageButton::~CImageButton() { ReleaseImages(); }

// Called from both the destructor and OnDestroy, so it has to cope with images that are already
// released.
void CImageButton::ReleaseImages() {
  for (CStateImage* image : {&m_imgDisabled, &m_imgHot, &m_imgNormal, &m_imgPressed}) image->image.Release();
}

HRESULT CImageButton::DrawStateImage(HDC dc, const RECT& client, int state, CStateImage* const images[4]) {
  // Checked before the state is used as an index into the four images.
  if (state < 0 || state > 3) return E_INVALIDARG;
  // A state without its own image falls back to the normal one at index 0, so a button can do with
  // a single image.
  CStateImage* chosen = images[state]->image.IsLoaded() ? images[state] : images[0];
  return chosen->image.Draw(dc, client, chosen->left, chosen->top, chosen->right, chosen->bottom);
}

HRESULT CImageButton::DrawState(HDC dc, int state) {
  RECT client{};
  GetClientRect(&client);
  // The order must match the state numbers chosen in OnPaint: 0 normal, 1 pressed, 2 hot, 3
  // disabled.
  CStateImage* const images[4] = {&m_imgNormal, &m_imgPressed, &m_imgHot, &m_imgDisabled};
  return DrawStateImage(dc, client, state, images);
}

HRESULT CImageCheckButton::DrawState(HDC dc, int state) {
  if (!m_bChecked) return CImageButton::DrawState(dc, state);
  RECT client{};
  GetClientRect(&client);
  // Same order as in the base class, but a missing image falls back to the checked normal one, so
  // the button still looks checked.
  CStateImage* const images[4] = {&m_imgCheckedNormal, &m_imgCheckedPressed, &m_imgCheckedHot, &m_imgCheckedDisabled};
  return DrawStateImage(dc, client, state, images);
}

LRESULT CImageButton::OnPaint(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // A DC passed in wParam is painted on directly; when it is 0 the window's paint DC is used.
  buffered_paint paint(m_hWnd, reinterpret_cast<HDC>(wParam));
  HDC dc = paint.dc();
  FillBackground(dc, paint.client());
  // The first match wins: disabled hides the pressed and hot looks, and pressed hides hot.
  const int state = !IsWindowEnabled() ? 3 : m_bPressed ? 1 : m_bHot ? 2 : 0;
  DrawState(dc, state);
  if (!m_bTextHidden) {
    HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    const RECT& c = paint.client();
    const RECT band{c.left + 5, c.top + 5, c.right - 5, c.bottom - 5};
    // DT_CENTER centres only horizontally, so the height is worked out here. With a client 40 high
    // and a font 16 high, the band runs from 5 to 35 and the line from 5 + (30 - 16) / 2 = 12 to
    // 28.
    const LONG top = band.top + (band.bottom - band.top - metrics.tmHeight) / 2;
    RECT line{band.left, top, band.right, top + metrics.tmHeight};
    SetBkMode(dc, TRANSPARENT);
    // The text colour holds in every state: the disabled look comes from the image.
    SetTextColor(dc, m_clrText);
    const std::wstring text = window_text(m_hWnd);
    DrawTextW(dc, text.c_str(), -1, &line, DT_SINGLELINE | DT_CENTER);
    SelectObject(dc, previous);
  }
  paint.copy();
  return 0;
}

LRESULT CImageButton::OnGeometryChange(UINT, WPARAM, LPARAM, BOOL&) {
  if (m_nBackgroundMode != 0) DropBackgroundBrush();
  return 0;
}

LRESULT CImageButton::OnMouseMove(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  RECT client{};
  GetClientRect(&client);
  if (inside(client, point_of(lParam))) {
    // Leave tracking ends once its message is delivered, so OnMouseLeave clears the flag and the
    // next move asks again. If the request fails, the flag stays false and the next move retries.
    if (!m_bMouseTracked) {
      TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 0};
      m_bMouseTracked = TrackMouseEvent(&track) != FALSE;
    }
    m_bHot = true;
  } else {
    // Reached while the mouse is captured, for example during a drag off the button, when moves
    // outside the client area still arrive.
    m_bHot = false;
  }
  ::InvalidateRect(m_hWnd, nullptr, FALSE);
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CImageButton::OnButtonDown(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (!m_bPressed) {
    m_bPressed = true;
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
  }
  // Passed on so that the previous procedure still does its own button work; this class only adds
  // the look.
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CImageButton::OnButtonUp(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  RECT client{};
  GetClientRect(&client);
  // A release inside a pressed button keeps the pressed look until the mouse leaves.
  if (!m_bPressed || !inside(client, point_of(lParam))) {
    m_bPressed = false;
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
  }
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CImageButton::OnMouseLeave(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  m_bMouseTracked = false;
  m_bHot = false;
  // Cleared here as well, because a release inside the button leaves the pressed look on.
  m_bPressed = false;
  ::InvalidateRect(m_hWnd, nullptr, FALSE);
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CImageButton::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  ReleaseImages();
  handled = FALSE;
  return 0;
}

}  // namespace Common::UI
