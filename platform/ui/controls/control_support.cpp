// The notifications, texts and font cells the common controls share.
#include "platform/ui/controls/control_support.h"

#include "platform/ui/dialog/dialog.h"
#include "platform/ui/queue/queue.h"
#include "platform/ui/render/classic.h"

namespace win::ui::detail {

void notify_command(HWND control, WORD code) {
  HWND parent = GetParent(control);
  if (!parent) return;
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), code),
               reinterpret_cast<LPARAM>(control));
}

LRESULT notify_parent(HWND control, UINT code, NMHDR& header) {
  header.hwndFrom = control;
  header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
  header.code = code;
  HWND parent = GetParent(control);
  if (!parent) return 0;
  return SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

std::wstring own_text(HWND control) {
  const auto length = static_cast<int>(DefWindowProcW(control, WM_GETTEXTLENGTH, 0, 0));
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

}  // namespace win::ui::detail
