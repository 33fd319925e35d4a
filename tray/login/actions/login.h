// The tray's sign-in and sign-out actions around the login base: the cloud drive's shell namespace,
// the sync manager, the minifilter client, the secure folder's remembered password, the first
// sign-in's welcome, the session's temporary folder, and the two-factor token dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/atl/atlbase.h"
#include "platform/windows.h"
#include "syncmanager/api/sync_manager.h"
#include "signin/login_base.h"
#include "tray/traycontroller/tray_controller.h"

class CQMMinifilterClient;

// What the actions drive: the module's objects in the program, stand-ins in tests. A missing
// controller drops the welcome (it is then shown at a later sign-in).
struct tray_login_parts {
  ATL::CComPtr<ISyncManager> sync_manager;
  std::shared_ptr<CQMMinifilterClient> minifilter;
  ATL::CComPtr<ITrayController> controller;
};

class CLogin : public CLoginBase {
 public:
  // Takes the running tray module's objects.
  CLogin();
  explicit CLogin(tray_login_parts parts);

  HRESULT OnPreLogin() override;
  HRESULT OnPostLogin() override;
  HRESULT OnPreLogoff() override;
  HRESULT OnPostLogoff() override;
  HRESULT RequestTwoFactorToken(LPCWSTR session_id, LPCWSTR message, LPWSTR* token) override;

  // The owner of the two-factor dialog; null means the thread's active window.
  void SetOwnerWindow(HWND owner) { m_owner = owner; }
  // Set for the time of a sign-out that ends the Windows session.
  void SetReboot(BOOL reboot) { m_reboot = reboot; }

  // Hands a notification to the tray controller of this sign-in; S_FALSE without one.
  HRESULT AddNotification(ITrayNotification* notification);

  static HRESULT RegisterExplorerNamespace();
  static HRESULT RemoveExplorerNamespaceEntries();
  static HRESULT RefreshExplorerNamespace();
  static HRESULT CleanTempFolder();

 private:
  tray_login_parts m_parts;
  HWND m_owner = nullptr;
  BOOL m_reboot = FALSE;
};

// The login object of one sign-in or sign-out of the session object and the login pages: a CLogin
// over the running tray's objects, or what a test installed (null: the default again).
std::unique_ptr<CLogin> MakeLogin();
void SetLoginFactory(std::function<std::unique_ptr<CLogin>()> factory);

// The formatted text (one "%08X"-like argument) in a plain OK box owned by the desktop; nothing in
// a service process.
void ShowErrorCodeMessage(LPCWSTR format, LPCWSTR caption, DWORD code);

namespace tray_login {

// The namespace root's class and its key under HKEY_CURRENT_USER.
inline constexpr wchar_t k_namespace_clsid[] = L"{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
inline constexpr wchar_t k_namespace_key[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CLSID\\{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
// The parsing name of the namespace root below the computer folder.
inline constexpr wchar_t k_namespace_parsing_name[] =
    L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

// The clock of the temporary folder's clean-up and the token dialog's countdown, in seconds since
// 1970 (UTC); tests replace it (null: the system's).
std::int64_t now_seconds();
void set_clock(std::function<std::int64_t()> clock);

}  // namespace tray_login
