// The notifications, texts, font cells, text measuring, labels and class registration the common
// controls share.
#include "platform/ui/controls/control_support.h"

#include "platform/ui/dialog/dialog.h"
#include "platform/ui/queue/queue.h"
#include "platform/ui/render/classic.h"

namespace win::ui::detail {


// The message is sent, not posted, so the parent has handled it before this returns and may
// already have changed the control. The control's id goes in the low word and the code in the high
// word.
void notify_command(HWND control, WORD code) {
  HWND parent = GetParent(control);
  if (!parent) return;
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), code),
               reinterpret_cast<LPARAM>(control));
}

// Fills the header even when there is no parent; the result is then 0, otherwise it is the
// parent's answer.
LRESULT notify_parent(HWND control, UINT code, NMHDR& header) {
  header.hwndFrom = control;
  header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
  header.code = code;
  HWND parent = GetParent(control);
  if (!parent) return 0;
  return SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

// Asks DefWindowProcW directly, which bypasses the control's own window procedure: a combo box
// with a text field would pass WM_GETTEXT on to that field.
std::wstring own_text(HWND control) {
  const auto length = static_cast<int>(DefWindowProcW(control, WM_GETTEXTLENGTH, 0, 0));
  // One extra character leaves room for the terminator, and the count copied then trims it: "OK"
  // needs a buffer of 3 and ends at length 2.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      DefWindowProcW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
  return text;
}

void paint_client(HWND hwnd, HFONT font, const std::function<void(HDC dc, const RECT& client)>& draw) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc) {
    RECT client{};
    GetClientRect(hwnd, &client);
    HGDIOBJ previous = SelectObject(dc, font ? font : gui_font());
    draw(dc, client);
    if (previous) SelectObject(dc, previous);
  }
  // Must follow BeginPaint even when nothing was drawn.
  EndPaint(hwnd, &ps);
}

SIZE font_cell(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, font ? font : gui_font());
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, previous);
  ReleaseDC(nullptr, dc);
  return SIZE{tm.tmAveCharWidth, tm.tmHeight};
}


namespace {

HFONT font_or_default(HFONT font) { return font ? font : gui_font(); }

}  // namespace

int text_line_height(HFONT font) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font_or_default(font));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  DeleteDC(dc);
  return tm.tmHeight;
}

int text_width(HFONT font, const std::wstring& text) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font_or_default(font));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  // The caller's font has to leave the DC before the DC is deleted.
  SelectObject(dc, old);
  DeleteDC(dc);
  return size.cx;
}

// The color is a system color index, not an RGB value. The font is put back afterwards, but the DC
// keeps the transparent mode and text color.
void draw_label(HDC dc, const std::wstring& text, RECT rect, HFONT font, int color, UINT align) {
  HGDIOBJ old = SelectObject(dc, font_or_default(font));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(color));
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
            align | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
  SelectObject(dc, old);
}

void register_control_class(const wchar_t* name, WNDPROC proc, UINT extra_style) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_GLOBALCLASS | CS_DBLCLKS | extra_style;
  wc.lpfnWndProc = proc;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A class brush given as a system color is its index plus one, so that index 0 differs from no
  // brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_BTNFACE + 1));
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

}  // namespace win::ui::detail
