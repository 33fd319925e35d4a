// Known folders through the table before code 9, and perceived types with the library's own
// lookup when the system has no function for them.
#include <cstring>

#include "platform/core/case_fold.h"
#include "shellutils/known_folder_table.h"
#include "shellutils/shellutils.h"
#include "shellutils/system_binding.h"

namespace {

// Answers two shell queries through the system's own function where it exists, and otherwise from
// the folder table or the registry. Both bind the function on each call and pass its HRESULT
// through unchanged. Texts handed out on the library's own routes are SHStrDupW copies, which the
// caller frees with CoTaskMemFree.
HRESULT pass_result(HRESULT hr) { return hr; }

// The perceived types the library knows by name; any other text is unspecified.
constexpr struct {
  const wchar_t* name;
  PERCEIVED type;
} k_perceived[] = {
    {L"text", PERCEIVED_TYPE_TEXT},           {L"image", PERCEIVED_TYPE_IMAGE},
    {L"audio", PERCEIVED_TYPE_AUDIO},         {L"video", PERCEIVED_TYPE_VIDEO},
    {L"compressed", PERCEIVED_TYPE_COMPRESSED}, {L"system", PERCEIVED_TYPE_SYSTEM},
    {L"application", PERCEIVED_TYPE_APPLICATION},
};

}  // namespace

namespace ShellUtils {

HRESULT GetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, LPWSTR* path) {
  if (!path) return E_POINTER;
  *path = nullptr;
  // From code 9 the system's answer is final, failures included; the table isn't tried after it.
  if (shellutils::windows_version_code() >= 9)
    return shellutils::call_system_function<HRESULT(REFKNOWNFOLDERID, DWORD, HANDLE, LPWSTR*)>(
        L"Shell32.dll", "SHGetKnownFolderPath", pass_result, id, flags, token, path);
  int csidl = 0;
  for (const auto& row : shellutils::k_known_folders)
    if (std::memcmp(row.id, &id, sizeof(KNOWNFOLDERID)) == 0) csidl = row.csidl;
  if (csidl == 0) return E_INVALIDARG;
  wchar_t buffer[MAX_PATH] = {};
  // SHGetFolderPathW needs room for MAX_PATH characters, which the buffer has.
  HRESULT hr = SHGetFolderPathW(nullptr, csidl, token, SHGFP_TYPE_CURRENT, buffer);
  if (FAILED(hr)) return hr;
  return SHStrDupW(buffer, path);
}

HRESULT AssocGetPerceivedType(LPCWSTR extension, PERCEIVED* type, PERCEIVEDFLAG* flags, LPWSTR* type_text) {
  HRESULT hr = shellutils::call_system_function<HRESULT(LPCWSTR, PERCEIVED*, PERCEIVEDFLAG*, LPWSTR*)>(
      L"shlwapi.dll", "AssocGetPerceivedType", pass_result, extension, type, flags, type_text);
  // Only this code means the function is absent; another failure is the system's real answer and
  // goes back as it is.
  if (hr != HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)) return hr;
  if (!extension || !type) return E_POINTER;
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyW(HKEY_CLASSES_ROOT, extension, &key);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  // A buffer of 255 bytes, zeroed, so the text always ends inside it.
  wchar_t text[255 / 2 + 1] = {};
  // 255 / 2 is 127 characters, so 254 bytes may be filled and the 128th character stays zero. A
  // longer value fails with ERROR_MORE_DATA.
  DWORD size = 255 / 2 * sizeof(wchar_t);
  status = RegQueryValueExW(key, L"PerceivedType", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  // These stay for a text outside the list, which still succeeds.
  PERCEIVED found = PERCEIVED_TYPE_UNSPECIFIED;
  PERCEIVEDFLAG flag = PERCEIVEDFLAG_UNDEFINED;
  for (const auto& known : k_perceived) {
    if (win::equal_ignoring_case(text, known.name)) {
      found = known.type;
      flag = PERCEIVEDFLAG_SOFTCODED;
    }
  }
  // The copy comes before the other outputs, so when it fails flags and type keep the caller's
  // values.
  if (type_text) {
    hr = SHStrDupW(text, type_text);
    if (FAILED(hr)) return hr;
  }
  if (flags) *flags = flag;
  *type = found;
  return S_OK;
}

}  // namespace ShellUtils
