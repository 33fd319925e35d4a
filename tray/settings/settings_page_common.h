// What every page of the settings sheet shares: the invalid-values message, the tooltip of a
// page's controls and the extended style that lets the sheet's keyboard navigation enter a page.
#pragma once

#include <string>

#include "platform/windows.h"

namespace tray_settings {

// "Saving <title> settings failed: One or more invalid values in <title> settings" in an error box
// owned by the page, captioned with the cloud drive's display name.
void ShowInvalidValuesMessage(HWND page, const std::wstring& title);

// A tooltip window owned by the page, with no practical limit on the tip's width; null on failure.
HWND CreatePageToolTip(HWND page);
// One tool for the control (identified by its window, subclassed) with the string's text, its
// macros expanded.
void AddPageToolTip(HWND tooltip, HWND page, HWND control, UINT string_id);

// WM_STYLECHANGING of a page: keeps WS_EX_CONTROLPARENT in a changing extended style.
void KeepControlParent(WPARAM which, LPARAM style);

}  // namespace tray_settings
