// MessageBoxW: answered from the script, or a real box built as a modal dialog.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/com/shell_message_box.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/raster.h"
#include "platform/ui/resources/dialog_template.h"

namespace {

struct box_button {
  int id;
  const wchar_t* text;
};

std::vector<box_button> buttons_of(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, L"OK"}, {IDCANCEL, L"Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, L"&Abort"}, {IDRETRY, L"&Retry"}, {IDIGNORE, L"&Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, L"&Yes"}, {IDNO, L"&No"}, {IDCANCEL, L"Cancel"}};
    case MB_YESNO: return {{IDYES, L"&Yes"}, {IDNO, L"&No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, L"&Retry"}, {IDCANCEL, L"Cancel"}};
    case MB_CANCELTRYCONTINUE: return {{IDCANCEL, L"Cancel"}, {IDTRYAGAIN, L"&Try Again"}, {IDCONTINUE, L"&Continue"}};
    default: return {{IDOK, L"OK"}};
  }
}

constexpr int k_text_id = 0xFFFF;
constexpr int k_icon_id = 20;

// The system icon a box's style asks for; null for none.
LPCWSTR icon_of(UINT type) {
  switch (type & 0xF0) {
    case MB_ICONHAND: return IDI_HAND;
    case MB_ICONQUESTION: return IDI_QUESTION;
    case MB_ICONEXCLAMATION: return IDI_EXCLAMATION;
    case MB_ICONASTERISK: return IDI_ASTERISK;
    default: return nullptr;
  }
}

// The box's procedure: a button ends it with its id; Esc (IDCANCEL) ends a box with a Cancel
// button, and a box with only OK, which then answers IDOK. The parameter is the box's style.
INT_PTR box_proc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    const UINT type = static_cast<UINT>(lParam);
    SetWindowLongPtrW(box, DWLP_USER, static_cast<LONG_PTR>(type));
    if (LPCWSTR icon = icon_of(type))
      SendDlgItemMessageW(box, k_icon_id, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, icon)), 0);
    const auto buttons = buttons_of(type);
    const std::size_t chosen = (type & MB_DEFMASK) >> 8;
    const int focus_id = buttons[chosen < buttons.size() ? chosen : 0].id;
    SetFocus(GetDlgItem(box, focus_id));
    SendMessageW(box, DM_SETDEFID, static_cast<WPARAM>(focus_id), 0);
    return FALSE;
  }
  if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return FALSE;
  const UINT type = static_cast<UINT>(GetWindowLongPtrW(box, DWLP_USER));
  const int id = LOWORD(wParam);
  if (id == IDCANCEL && !GetDlgItem(box, IDCANCEL)) {
    if ((type & MB_TYPEMASK) == MB_OK) EndDialog(box, IDOK);
    return TRUE;
  }
  EndDialog(box, id);
  return TRUE;
}

win::ui::dialog_description describe_box(const std::wstring& text, const std::wstring& caption, UINT type) {
  win::ui::dialog_description box;
  box.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
  box.caption = caption;
  box.base_units = win::ui::dialog_font_base_units(win::ui::dpi());
  const auto buttons = buttons_of(type);
  // An icon (32 pixels, about 21 x 20 dialog units) stands left of the text.
  const bool icon = icon_of(type) != nullptr;
  const short text_x = icon ? 39 : 10;
  // The box widens to its longest line (4 dialog units a character, with room for the wider
  // characters of a real font) up to a limit; longer lines wrap.
  constexpr std::size_t widest_text = 300;
  std::size_t longest = 0, lines_needed = 0;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    const std::size_t units = (end - start) * 9 / 2;
    longest = std::max(longest, units);
    lines_needed += std::max<std::size_t>(1, (units + widest_text - 1) / widest_text);
    start = end + 1;
  }
  const short width = static_cast<short>(
      std::max<std::size_t>({180, 12 + buttons.size() * 56, text_x + std::min(longest, widest_text) + 10}));
  const short lines = static_cast<short>(std::min<std::size_t>(lines_needed, 40));
  box.cx = width;
  box.cy = static_cast<short>(std::max(40 + 8 * lines, icon ? 52 : 0));
  using item = win::ui::dialog_item_description;
  if (icon) box.items.push_back(item{k_icon_id, L"Static", L"", 10, 10, 21, 20, WS_VISIBLE | SS_ICON, 0});
  box.items.push_back(item{k_text_id, L"Static", text, text_x, 10, static_cast<short>(width - text_x - 10),
                           static_cast<short>(8 * lines), WS_VISIBLE | SS_NOPREFIX, 0});
  short x = static_cast<short>(width - 6 - 56 * static_cast<short>(buttons.size()));
  const std::size_t chosen = (type & MB_DEFMASK) >> 8;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const DWORD kind = i == chosen ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    box.items.push_back(item{static_cast<DWORD>(buttons[i].id), L"Button", buttons[i].text, static_cast<short>(x + 6),
                             static_cast<short>(box.cy - 20), 50, 14,
                             WS_VISIBLE | WS_TABSTOP | kind | (i == 0 ? WS_GROUP : 0u), 0});
    x = static_cast<short>(x + 56);
  }
  return box;
}

// A real box a person answers; the box hooks record it.
int present_box(HWND owner, const std::wstring& text, const std::wstring& caption, UINT style) {
  return static_cast<int>(
      win::ui::run_modal_dialog(describe_box(text, caption, style), owner, box_proc, static_cast<LPARAM>(style)));
}

}  // namespace

namespace win::ui {

void show_message_boxes(bool shown) { win::set_message_box_presenter(shown ? &present_box : nullptr); }

}  // namespace win::ui

int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  const wchar_t* caption = lpCaption ? lpCaption : L"Error";
  const wchar_t* text = lpText ? lpText : L"";
  if (win::message_box_script_pending() || !win::ui::dialog_idle_handlers_pending())
    return ShellMessageBoxW(nullptr, hWnd, L"%s", caption, uType, text);
  const INT_PTR answer =
      win::ui::run_modal_dialog(describe_box(text, caption, uType), hWnd, box_proc, static_cast<LPARAM>(uType));
  win::record_message_box(win::message_box_call{hWnd, text, caption, uType, static_cast<int>(answer), false});
  return static_cast<int>(answer);
}
