// SHGetKnownFolderPath and the known folder manager: the known folders that map onto the user's
// folders.
#include "platform/shell/known_folders.h"

#include <cstring>
#include <iterator>

#include <new>

#include "platform/com/allocators.h"
#include "platform/core/errors.h"
#include "platform/files/special_folders.h"
#include "platform/shell/association_object.h"
#include "platform/shell/shell_item.h"

namespace {

// Resolves a known folder id to a path by looking up its CSIDL in one table and asking
// SHGetFolderPathW. The COM objects go the same way: a folder object keeps just its id and calls
// SHGetKnownFolderPath on each request, so no path is cached. The manager hands out folder objects
// for ids in the table and refuses others. Returned path strings are task memory that the caller
// frees.
struct mapped_folder {
  const KNOWNFOLDERID* id;
  int csidl;
};

// Both the path function and the manager consult this table, so a new row makes a folder available
// through both.
constexpr mapped_folder k_mapped[] = {
    {&FOLDERID_Profile, CSIDL_PROFILE},         {&FOLDERID_Documents, CSIDL_PERSONAL},
    {&FOLDERID_Music, CSIDL_MYMUSIC},           {&FOLDERID_Pictures, CSIDL_MYPICTURES},
    {&FOLDERID_Videos, CSIDL_MYVIDEO},          {&FOLDERID_Desktop, CSIDL_DESKTOPDIRECTORY},
    {&FOLDERID_RoamingAppData, CSIDL_APPDATA},  {&FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA},
    {&FOLDERID_ProgramData, CSIDL_COMMON_APPDATA},
};

const mapped_folder* find_mapped(REFKNOWNFOLDERID id) {
  for (const auto& folder : k_mapped)
    if (std::memcmp(folder.id, &id, sizeof(GUID)) == 0) return &folder;
  return nullptr;
}

class known_folder final : public win::shell::detail::association_object<IKnownFolder> {
 public:
  explicit known_folder(const KNOWNFOLDERID& id) : id_(id) {}

  STDMETHODIMP GetId(KNOWNFOLDERID* pkfid) override {
    if (!pkfid) return E_POINTER;
    *pkfid = id_;
    return S_OK;
  }
  STDMETHODIMP GetShellItem(DWORD dwFlags, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    LPWSTR path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id_, dwFlags, nullptr, &path);
    if (FAILED(hr)) return hr;
    hr = SHCreateItemFromParsingName(path, nullptr, riid, ppv);
    // The path is needed just for parsing, so it is freed whether or not the item was created.
    CoTaskMemFree(path);
    return hr;
  }
  STDMETHODIMP GetPath(DWORD dwFlags, LPWSTR* ppszPath) override {
    return SHGetKnownFolderPath(id_, dwFlags, nullptr, ppszPath);
  }

 private:
  KNOWNFOLDERID id_;
};

class known_folder_manager final : public win::shell::detail::association_object<IKnownFolderManager> {
 public:
  STDMETHODIMP GetFolder(REFKNOWNFOLDERID rfid, IKnownFolder** ppkf) override {
    if (!ppkf) return E_POINTER;
    *ppkf = nullptr;
    // Checked before creation, so each folder object made here has an id that SHGetKnownFolderPath
    // can map.
    if (!find_mapped(rfid)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *ppkf = new (std::nothrow) known_folder(rfid);
    return *ppkf ? S_OK : E_OUTOFMEMORY;
  }
};

}  // namespace

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE hToken, PWSTR* ppszPath) {
  if (!ppszPath) return E_POINTER;
  *ppszPath = nullptr;
  const mapped_folder* folder = find_mapped(rfid);
  if (!folder) return E_INVALIDARG;
  wchar_t path[MAX_PATH];
  // KF_FLAG_CREATE is the one flag carried over; the other bits of dwFlags have no effect.
  const int csidl = folder->csidl | ((dwFlags & KF_FLAG_CREATE) ? CSIDL_FLAG_CREATE : 0);
  HRESULT hr = SHGetFolderPathW(nullptr, csidl, hToken, SHGFP_TYPE_CURRENT, path);
  if (FAILED(hr)) return hr;
  // path is a local buffer, so the caller gets a copy in task memory.
  return SHStrDupW(path, ppszPath);
}

BOOL SHGetSpecialFolderPathW(HWND hwnd, LPWSTR pszPath, int csidl, BOOL fCreate) {
  if (!pszPath) return FALSE;
  // pszPath must have room for MAX_PATH characters, as SHGetFolderPathW is given no length.
  return SUCCEEDED(SHGetFolderPathW(hwnd, csidl | (fCreate ? CSIDL_FLAG_CREATE : 0), nullptr, 0, pszPath));
}

namespace win::com::detail {

HRESULT create_known_folder_manager(IUnknown*, REFIID riid, void** ppv) {
  auto* manager = new (std::nothrow) known_folder_manager();
  if (!manager) return E_OUTOFMEMORY;
  HRESULT hr = manager->QueryInterface(riid, ppv);
  // Drops the creation reference. After a successful query the caller's reference keeps the
  // manager alive; after a failed one this destroys it.
  manager->Release();
  return hr;
}

}  // namespace win::com::detail
