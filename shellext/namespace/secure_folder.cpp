// The secure folder's own answers and its unlock loop: a locked folder asks for the password
// (the remembered one first, again only after a wrong one), unlocks the session and carries on; a
// folder without a password gets one first.
#include <cstring>
#include <memory>

#include "client/vfs/exceptions.h"
#include "client/vfs/model.h"
#include "platform/ui/core/window.h"
#include "shellext/namespace/directory_item.h"
#include "shellext/namespace/object_factory.h"
#include "shellext/namespace/quillmere_module.h"
#include "shellext/propsheets/password_prompt.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"

namespace {

constexpr SFGAOF k_encrypted = 0x00002000;     // SFGAO_ENCRYPTED
constexpr SFGAOF k_move_rename_delete = 0x32;  // SFGAO_CANMOVE | SFGAO_CANRENAME | SFGAO_CANDELETE
constexpr DWORD k_encrypted_folder_flags = 0x00000200;
constexpr int k_secure_folder_icon = 4;

// The extension asks with its own prompt, which names no folder.
std::unique_ptr<CSecureFolderPasswordBase> tray_password() { return std::make_unique<propsheets::CSecureFolderPassword>(); }

nse::secure_password_source g_password_source = nullptr;

// The password asked through the holder; a holder that cannot be made is a failed prompt.
HRESULT QueryPassword(HWND owner, BOOL set_new, BOOL ask_again, LPWSTR* password) {
  *password = nullptr;
  try {
    std::unique_ptr<CSecureFolderPasswordBase> holder = (g_password_source ? g_password_source : tray_password)();
    return holder->QueryPassword(owner, password, set_new, ask_again);
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

// The remembered password, once a typed one or it failed to unlock.
void ForgetPassword() { ModuleSettings().Key.DeleteValue(); }

struct task_text {
  LPWSTR p = nullptr;
  task_text() = default;
  task_text(const task_text&) = delete;
  task_text& operator=(const task_text&) = delete;
  ~task_text() { CoTaskMemFree(p); }
};

// Runs a password operation of the client, its failures as the secure folder answers them.
template <class Call>
HRESULT PasswordCall(vfs::directory* directory, LPCWSTR password, Call call) {
  if (!password) return E_INVALIDARG;
  auto* encrypted = dynamic_cast<vfs::encrypted_directory*>(directory);
  if (!encrypted) return E_UNEXPECTED;
  try {
    call(*encrypted, utils::wstring_to_utf8(password));
    return S_OK;
  } catch (const vfs::encryption_key_required_exception& e) {
    ShowErrorMessage(GetForegroundWindow(), e);
    return E_ACCESSDENIED;
  } catch (const std::exception& e) {
    ShowErrorMessage(GetForegroundWindow(), e);
    return E_FAIL;
  }
}

}  // namespace

namespace nse {
void SetSecureFolderPasswordSource(secure_password_source source) { g_password_source = source; }
HRESULT QuerySecureFolderPassword(HWND owner, BOOL set_new, BOOL ask_again, LPWSTR* password) {
  if (!password) return E_POINTER;
  return QueryPassword(owner, set_new, ask_again, password);
}
void ForgetSecureFolderPassword() { ForgetPassword(); }
}  // namespace nse

STDMETHODIMP CNSEEncryptedDirImpl::SetPassword(LPCWSTR password) {
  return PasswordCall(item.get(), password,
                      [](vfs::encrypted_directory& folder, const std::string& text) { folder.initialize(text); });
}

STDMETHODIMP CNSEEncryptedDirImpl::Unlock(LPCWSTR password) {
  return PasswordCall(item.get(), password,
                      [](vfs::encrypted_directory& folder, const std::string& text) { folder.authorize(text); });
}

HRESULT CNSEEncryptedDirImpl::BelowRoot(bool* below) {
  *below = false;
  INSEObjectFactory* factory = nullptr;
  if (HRESULT hr = CreateObjectFactory(&factory); FAILED(hr)) return hr;
  ITEMIDLIST* root = nullptr;
  HRESULT hr = factory->GetRootIDList(&root);
  factory->Release();
  if (FAILED(hr)) return hr;
  ITEMIDLIST* own = nullptr;
  hr = GetAbsoluteIDList(&own);
  if (SUCCEEDED(hr)) {
    // The own list without its last item is the drive's list.
    ILRemoveLastID(own);
    const UINT size = ILGetSize(root);
    *below = size == ILGetSize(own) && std::memcmp(root, own, size) == 0;
  }
  ILFree(own);
  ILFree(root);
  return hr;
}

HRESULT CNSEEncryptedDirImpl::AllAttributes(SFGAOF* attributes) {
  if (HRESULT hr = CNSEDirectoryImpl::AllAttributes(attributes); FAILED(hr)) return hr;
  *attributes |= k_encrypted;
  bool below = false;
  if (HRESULT hr = BelowRoot(&below); FAILED(hr)) return hr;
  if (below) *attributes &= ~k_move_rename_delete;
  return S_OK;
}

STDMETHODIMP CNSEEncryptedDirImpl::GetShareIconLocation(LPWSTR* file, int* index) {
  if (!file || !index) return E_POINTER;
  *file = nullptr;
  bool below = false;
  if (HRESULT hr = BelowRoot(&below); FAILED(hr)) return hr;
  if (!below) return E_NOTIMPL;
  if (HRESULT hr = nse::DupText(CQuillmereModule::ModulePath(), file); FAILED(hr)) return hr;
  *index = k_secure_folder_icon;
  return S_OK;
}

STDMETHODIMP CNSEEncryptedDirImpl::IsActive(BOOL* active) { return nse::Give<BOOL>(TRUE, active); }

STDMETHODIMP CNSEEncryptedDirImpl::GetFolderFlags(DWORD* flags) {
  return nse::Give<DWORD>(k_encrypted_folder_flags, flags);
}

template <class Operation>
HRESULT CNSEEncryptedDirImpl::WithUnlock(wrapped which, Operation operation) {
  HRESULT hr = operation();
  if (hr != E_ACCESSDENIED && hr != nse::k_key_not_set) return hr;
  const HWND owner = GetForegroundWindow();
  if (hr == E_ACCESSDENIED) {
    // Locked: the remembered password first, then the user's, until one unlocks or the user gives
    // up. Only a wrong password is worth asking again: no password mends any other failure (the
    // service's block lost or damaged), which has been shown and ends the unlock.
    for (BOOL ask_again = FALSE;; ask_again = TRUE) {
      task_text password;
      if (HRESULT asked = QueryPassword(owner, FALSE, ask_again, &password.p); FAILED(asked)) return asked;
      const HRESULT unlocked = Unlock(password.p);
      if (SUCCEEDED(unlocked)) return which == wrapped::enum_objects ? operation() : E_ACCESSDENIED;
      if (unlocked != E_ACCESSDENIED) return unlocked;
      ForgetPassword();
    }
  }
  // No password yet: a new one, set and then used to unlock.
  task_text password;
  if (HRESULT asked = QueryPassword(owner, TRUE, FALSE, &password.p); FAILED(asked)) return asked;
  if (HRESULT set = SetPassword(password.p); FAILED(set)) return set;
  const HRESULT unlocked = Unlock(password.p);
  if (unlocked == E_ACCESSDENIED) ForgetPassword();
  if (FAILED(unlocked)) return unlocked;
  // Callers take a success of EnumItems with its array: the listing runs again, as EnumObjects's.
  return which == wrapped::refresh ? S_OK : operation();
}

STDMETHODIMP CNSEEncryptedDirImpl::EnumObjects(SHCONTF flags, PITEMID_CHILD** ids, UINT* count) {
  return WithUnlock(wrapped::enum_objects, [&] { return CNSEDirectoryImpl::EnumObjects(flags, ids, count); });
}

STDMETHODIMP CNSEEncryptedDirImpl::EnumItems(SHCONTF flags, INSEItemArray** items) {
  return WithUnlock(wrapped::enum_items, [&] { return CNSEDirectoryImpl::EnumItems(flags, items); });
}

STDMETHODIMP CNSEEncryptedDirImpl::Refresh() {
  return WithUnlock(wrapped::refresh, [&] { return CNSEDirectoryImpl::Refresh(); });
}
