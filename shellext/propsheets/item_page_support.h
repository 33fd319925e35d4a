// What the item sheet's Links, Permissions, Versions and Sharing pages share beyond the page base:
// texts and numbers of values, the sheet's icons copied to the page, a control's text, widths at
// the screen's DPI.
#pragma once

#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/com/propvariant.h"
#include "platform/windows.h"

namespace item_pages {

// The texts of a vector of texts (VT_VECTOR with VT_BSTR or VT_LPWSTR, VT_ARRAY with VT_BSTR);
// E_FAIL for any other type.
HRESULT ReadTexts(const PROPVARIANT& value, std::vector<std::wstring>& texts);
// A VT_VECTOR of VT_I4 of the numbers.
HRESULT IntsVector(const std::vector<LONG>& numbers, PROPVARIANT* out);

// The sheet window's small and big icons put on the page; the big one is answered.
HICON CopySheetIcons(HWND sheet, HWND page);
// A control's text.
std::wstring ControlText(HWND dialog, int id);
// A width the pages give in pixels at 96 DPI, at the screen's horizontal DPI, so that it grows
// with the page's dialog units and fonts.
int ScaledWidth(int pixels);

// A PROPVARIANT cleared when it goes.
struct PropValue : PROPVARIANT {
  PropValue() { PropVariantInit(this); }
  ~PropValue() { PropVariantClear(this); }
  PropValue(const PropValue&) = delete;
  PropValue& operator=(const PropValue&) = delete;
};

}  // namespace item_pages
