// SHGetKnownFolderPath: the known folders that map onto the user's folders.
#include "platform/shell/known_folders.h"

#include <cstring>
#include <iterator>

#include "platform/com/allocators.h"
#include "platform/core/errors.h"
#include "platform/files/special_folders.h"

namespace {

struct mapped_folder {
  const KNOWNFOLDERID* id;
  int csidl;
};

constexpr mapped_folder k_mapped[] = {
    {&FOLDERID_Profile, CSIDL_PROFILE},         {&FOLDERID_Documents, CSIDL_PERSONAL},
    {&FOLDERID_Music, CSIDL_MYMUSIC},           {&FOLDERID_Pictures, CSIDL_MYPICTURES},
    {&FOLDERID_Videos, CSIDL_MYVIDEO},          {&FOLDERID_Desktop, CSIDL_DESKTOPDIRECTORY},
    {&FOLDERID_RoamingAppData, CSIDL_APPDATA},  {&FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA},
    {&FOLDERID_ProgramData, CSIDL_COMMON_APPDATA},
};

}  // namespace

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE hToken, PWSTR* ppszPath) {
  if (!ppszPath) return E_POINTER;
  *ppszPath = nullptr;
  for (const auto& folder : k_mapped) {
    if (std::memcmp(folder.id, &rfid, sizeof(GUID)) != 0) continue;
    wchar_t path[MAX_PATH];
    const int csidl = folder.csidl | ((dwFlags & KF_FLAG_CREATE) ? CSIDL_FLAG_CREATE : 0);
    HRESULT hr = SHGetFolderPathW(nullptr, csidl, hToken, SHGFP_TYPE_CURRENT, path);
    if (FAILED(hr)) return hr;
    return SHStrDupW(path, ppszPath);
  }
  return E_INVALIDARG;
}

BOOL SHGetSpecialFolderPathW(HWND hwnd, LPWSTR pszPath, int csidl, BOOL fCreate) {
  if (!pszPath) return FALSE;
  return SUCCEEDED(SHGetFolderPathW(hwnd, csidl | (fCreate ? CSIDL_FLAG_CREATE : 0), nullptr, 0, pszPath));
}
