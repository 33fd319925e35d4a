// AssocGetPerceivedType over HKEY_CLASSES_ROOT.
#include "platform/shell/perceived_type.h"

#include <string>

#include "platform/com/allocators.h"
#include "platform/com/namespace_name.h"
#include "platform/core/case_fold.h"
#include "platform/core/errors.h"

// Reads an extension's perceived type from the registry and matches its text against a fixed table
// of names, handing back the number, a flag and, on request, the text itself.
HRESULT AssocGetPerceivedType(LPCWSTR pszExt, PERCEIVED* ptype, PERCEIVEDFLAG* pflag, LPWSTR* ppszType) {
  if (ppszType) *ppszType = nullptr;
  if (!pszExt || !ptype) return E_INVALIDARG;
  HKEY key = nullptr;
  LSTATUS status = win::open_classes_root_key(pszExt, KEY_READ, &key);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  wchar_t text[128] = {};
  // Holds back one character so that the zeroed array stays terminated even if the stored value
  // isn't. That leaves 127 characters; a longer value fails with ERROR_MORE_DATA.
  DWORD size = sizeof(text) - sizeof(wchar_t);
  DWORD type = 0;
  status = RegQueryValueExW(key, L"PerceivedType", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  static constexpr struct {
    const wchar_t* name;
    PERCEIVED type;
  } k_names[] = {
      {L"text", PERCEIVED_TYPE_TEXT},         {L"image", PERCEIVED_TYPE_IMAGE},
      {L"audio", PERCEIVED_TYPE_AUDIO},       {L"video", PERCEIVED_TYPE_VIDEO},
      {L"compressed", PERCEIVED_TYPE_COMPRESSED}, {L"document", PERCEIVED_TYPE_DOCUMENT},
      {L"system", PERCEIVED_TYPE_SYSTEM},     {L"application", PERCEIVED_TYPE_APPLICATION},
      {L"gamemedia", PERCEIVED_TYPE_GAMEMEDIA}, {L"contacts", PERCEIVED_TYPE_CONTACTS},
  };
  // These values stand when no name matches, which is still a success.
  PERCEIVED found = PERCEIVED_TYPE_UNSPECIFIED;
  PERCEIVEDFLAG flag = PERCEIVEDFLAG_UNDEFINED;
  for (const auto& name : k_names) {
    if (win::equal_ignoring_case(text, name.name)) {
      found = name.type;
      flag = PERCEIVEDFLAG_SOFTCODED;
      break;
    }
  }
  if (ppszType) {
    // Copied before the other results are written, so running out of memory leaves ptype and pflag
    // untouched.
    HRESULT hr = SHStrDupW(text, ppszType);
    if (FAILED(hr)) return hr;
  }
  *ptype = found;
  if (pflag) *pflag = flag;
  return S_OK;
}
