// Text measuring, labels and class registration the common controls share.
#include "platform/ui/controls/control_support.h"

#include "platform/ui/render/classic.h"

namespace win::ui::detail {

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
  SelectObject(dc, old);
  DeleteDC(dc);
  return size.cx;
}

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
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_BTNFACE + 1));
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

}  // namespace win::ui::detail
