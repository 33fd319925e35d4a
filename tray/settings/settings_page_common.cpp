// The settings pages' shared behaviour: the invalid-values message, tooltips and the extended style.
#include "tray/settings/settings_page_common.h"

#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "tray/settings/settings_resources.h"
#include "utils/product_text/product_text_macros.h"

namespace tray_settings {

// Gives the settings pages one way to report rejected values, attach tips to controls and keep
// their extended style, with the page's window passed in on each call.
void ShowInvalidValuesMessage(HWND page, const std::wstring& title) {
  // Built by concatenation: a page title is never read as a format.
  const std::wstring text =
      L"Saving " + title + L" settings failed: One or more invalid values in " + title + L" settings";
  ShowShellMessageBox(page, text.c_str(), GetNamespaceDisplayName().c_str(), MB_ICONERROR);
}

HWND CreatePageToolTip(HWND page) {
  HWND tooltip = ::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, page, nullptr, nullptr, nullptr);
  // Setting a maximum width also makes the control honour line breaks, which some tip strings
  // contain.
  if (tooltip) ::SendMessageW(tooltip, TTM_SETMAXTIPWIDTH, 0, 0x7FFFFFFF);
  return tooltip;
}

void AddPageToolTip(HWND tooltip, HWND page, HWND control, UINT string_id) {
  if (!tooltip || !control) return;
  // The buffer has to last just until the SendMessage call below returns.
  std::wstring text = LoadStringExpanded(SettingsModule(), string_id);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  // TTF_IDISHWND makes uId a window handle; TTF_SUBCLASS lets the tooltip watch the control's
  // mouse messages itself, so the page relays none.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = page;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = text.data();
  ::SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void KeepControlParent(WPARAM which, LPARAM style) {
  if (static_cast<int>(which) != GWL_EXSTYLE || !style) return;
  auto* change = reinterpret_cast<STYLESTRUCT*>(style);
  // WM_STYLECHANGING arrives before the change takes effect, so editing styleNew alters what is
  // applied.
  change->styleNew |= WS_EX_CONTROLPARENT;
}

}  // namespace tray_settings
