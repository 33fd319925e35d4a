// What the item sheet's Links, Permissions, Versions and Sharing pages share beyond the page base.
#include "shellext/propsheets/item_page_support.h"

#include <cmath>

#include "platform/com/safearray.h"
#include "utils/ui/map_dialog_pixels.h"

namespace item_pages {

// Converts property values to and from plain vectors for the pages and does their small window
// chores, keeping no state between calls. ReadTexts copies the texts out, so the caller still owns
// the value and may clear it afterwards; a null element becomes an empty text, which keeps
// positions in step with the source. IntsVector goes the other way and hands out task memory that
// the caller frees with PropVariantClear.
HRESULT ReadTexts(const PROPVARIANT& value, std::vector<std::wstring>& texts) {
  texts.clear();
  if (value.vt == (VT_VECTOR | VT_BSTR)) {
    for (ULONG i = 0; i < value.cabstr.cElems; ++i)
      texts.emplace_back(value.cabstr.pElems[i] ? value.cabstr.pElems[i] : L"");
    return S_OK;
  }
  if (value.vt == (VT_VECTOR | VT_LPWSTR)) {
    for (ULONG i = 0; i < value.calpwstr.cElems; ++i)
      texts.emplace_back(value.calpwstr.pElems[i] ? value.calpwstr.pElems[i] : L"");
    return S_OK;
  }
  if (value.vt == (VT_ARRAY | VT_BSTR) && value.parray) {
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(value.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(value.parray, 1, &upper)))
      return E_FAIL;
    for (LONG i = lower; i <= upper; ++i) {
      // SafeArrayGetElement answers a copy of the BSTR, so it is freed below once its text is
      // taken.
      BSTR element = nullptr;
      if (HRESULT hr = SafeArrayGetElement(value.parray, &i, &element); FAILED(hr)) return hr;
      texts.emplace_back(element ? element : L"");
      SysFreeString(element);
    }
    return S_OK;
  }
  return E_FAIL;
}

HRESULT IntsVector(const std::vector<LONG>& numbers, PROPVARIANT* out) {
  if (!out) return E_POINTER;
  PropVariantInit(out);
  // An empty list still gets room for one number, so a null pointer here means a failed allocation
  // and nothing else; cElems stays 0.
  auto* elements = static_cast<LONG*>(CoTaskMemAlloc(sizeof(LONG) * (numbers.empty() ? 1 : numbers.size())));
  if (!elements) return E_OUTOFMEMORY;
  for (std::size_t i = 0; i < numbers.size(); ++i) elements[i] = numbers[i];
  out->vt = VT_VECTOR | VT_I4;
  out->cal.cElems = static_cast<ULONG>(numbers.size());
  out->cal.pElems = elements;
  return S_OK;
}

int ScaledWidth(int pixels) {
  const Common::UI::CMapDialogPixels scale;
  // Rounds to the nearest pixel: at a factor of 1.25, 50 gives 62.5 and so 63.
  return static_cast<int>(std::lround(pixels * scale.m_dFactorX));
}

// The page gets the sheet's own icon handles, not duplicates, so the caller must not destroy the
// result.
HICON CopySheetIcons(HWND sheet, HWND page) {
  if (!sheet || !::IsWindow(sheet)) return nullptr;
  const auto small_icon = ::SendMessageW(sheet, WM_GETICON, ICON_SMALL, 0);
  const auto big_icon = ::SendMessageW(sheet, WM_GETICON, ICON_BIG, 0);
  ::SendMessageW(page, WM_SETICON, ICON_SMALL, small_icon);
  ::SendMessageW(page, WM_SETICON, ICON_BIG, big_icon);
  return reinterpret_cast<HICON>(big_icon);
}

std::wstring ControlText(HWND dialog, int id) {
  HWND control = ::GetDlgItem(dialog, id);
  // The length leaves out the terminating null, hence the extra place. A missing control has
  // length 0 and gives an empty text.
  std::vector<wchar_t> text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1);
  ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
  return text.data();
}

}  // namespace item_pages
