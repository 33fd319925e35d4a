// What the item sheet's Links, Permissions, Versions and Sharing pages share: finding the page's
// property list among the objects the sheet handed it, reading a value, the load notifications
// posted to the page's window, and the sheet's icons copied to the page.
#pragma once

#include <string>
#include <vector>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "platform/atl/atlbase.h"
#include "platform/com/propvariant.h"
#include "platform/windows.h"
#include "shellext/propsheets/async_property.h"

namespace item_pages {

// The message the load notifications post to the page: wParam 1 begun, 2 ended, 3 failed; lParam
// the id.
constexpr UINT WM_PROPERTY_LOAD = WM_USER + 500;
// What a page sends the sheet window: wParam 1 a value changed, 0 applied.
constexpr UINT WM_PAGE_CHANGED = WM_USER + 1;

// The first of the objects that answers IAsyncPropertiesList, with a reference; null when none.
IAsyncPropertiesList* FindPropertyList(IUnknown** objects, ULONG count);
// The property of the id from the list.
HRESULT GetProperty(IAsyncPropertiesList* list, int id, IAsyncProperty** property);
// The property's value (which starts its computation when it has none yet).
HRESULT GetPropertyValue(IAsyncPropertiesList* list, int id, PROPVARIANT* value);
// The texts of a vector of texts (VT_VECTOR with VT_BSTR or VT_LPWSTR, VT_ARRAY with VT_BSTR);
// E_FAIL for any other type.
HRESULT ReadTexts(const PROPVARIANT& value, std::vector<std::wstring>& texts);
// A VT_VECTOR of VT_I4 of the numbers.
HRESULT IntsVector(const std::vector<LONG>& numbers, PROPVARIANT* out);

// The sheet window's small and big icons put on the page; the big one is answered.
HICON CopySheetIcons(HWND sheet, HWND page);
// The page keeps WS_EX_CONTROLPARENT whatever its extended style becomes.
void KeepControlParent(WPARAM which, LPARAM style);
// A control's text.
std::wstring ControlText(HWND dialog, int id);

// The two load notifications, posted to the page's window under the handler lock while it
// exists, and the lock that the page's other notifications take too.
class LoadNotifier {
 public:
  HRESULT Post(HWND page, WPARAM what, int id);
  boost::recursive_mutex lock;
};

// A PROPVARIANT cleared when it goes.
struct PropValue : PROPVARIANT {
  PropValue() { PropVariantInit(this); }
  ~PropValue() { PropVariantClear(this); }
  PropValue(const PropValue&) = delete;
  PropValue& operator=(const PropValue&) = delete;
};

}  // namespace item_pages
