// Error information shown in a box, and window texts with the product-name macros expanded.
#include "utils/ui/ui_text.h"

#include "platform/windows.h"
#include "utils/product_text/product_text_macros.h"

HRESULT ShowErrorInfoMessageBox(LPCWSTR caption, IUnknown* object) {
  if (!object) return E_POINTER;
  object->AddRef();
  IErrorInfo* info = nullptr;
  HRESULT result = object->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
  if (SUCCEEDED(result) && info) {
    BSTR description = nullptr;
    result = info->GetDescription(&description);
    if (SUCCEEDED(result)) {
      ShowShellMessageBox(nullptr, description ? description : L"", caption, MB_ICONERROR);
      result = S_OK;
    }
    SysFreeString(description);
    info->Release();
  }
  object->Release();
  return result;
}

BOOL AssignExpandedAppString(std::wstring& target, LPCWSTR source) {
  // The expansion is never used as a printf format: the drive's name goes in with its "%" doubled,
  // and the one pass below undoes every doubling, so "%s" or "%n" in a name is only text.
  const std::wstring expanded = ExpandAppFormatMacros(source ? source : L"");
  std::wstring text;
  text.reserve(expanded.size());
  for (std::size_t i = 0; i < expanded.size(); ++i) {
    text += expanded[i];
    if (expanded[i] == L'%' && i + 1 < expanded.size() && expanded[i + 1] == L'%') ++i;
  }
  if (text.empty()) return FALSE;
  target = std::move(text);
  return TRUE;
}

BOOL ExpandWindowTextMacros(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return FALSE;
  std::wstring current(static_cast<std::size_t>(length) + 1, L'\0');
  current.resize(static_cast<std::size_t>(GetWindowTextW(window, current.data(), length + 1)));
  std::wstring expanded;
  if (!AssignExpandedAppString(expanded, current.c_str())) return FALSE;
  return SetWindowTextW(window, expanded.c_str());
}
