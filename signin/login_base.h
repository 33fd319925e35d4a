// The login base that the tray and the sync service share: sign-in state, the settings loader, the sign-in and sign-out workers, and the two-factor callback handed to the client library.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "client/vfs/model.h"
#include "client/vfs/records.h"
#include "platform/atl/atlstr.h"
#include "platform/windows.h"

class CLoginBase {
 public:
  CLoginBase();
  CLoginBase(const CLoginBase&) = delete;
  CLoginBase& operator=(const CLoginBase&) = delete;
  // The last worker thread is released, not joined: owners wait for it before they go.
  virtual ~CLoginBase();

  // The owners' actions around the client library's sign-in and sign-out; a failure (negative)
  // fails the worker. The base's do nothing.
  virtual HRESULT OnPreLogin() { return S_OK; }
  virtual HRESULT OnPostLogin() { return S_OK; }
  virtual HRESULT OnPreLogoff() { return S_OK; }
  virtual HRESULT OnPostLogoff() { return S_OK; }
  // The token of a pending two-factor sign-in: S_OK with a CoTaskMem text in *token, E_ABORT when
  // the user gave up, another failure otherwise. The base has nobody to ask.
  virtual HRESULT RequestTwoFactorToken(LPCWSTR request_text, LPCWSTR previous_error, LPWSTR* token);

  // The settings loader: old per-user name files into the saved users, the proxy and connection
  // records, and (mode 0) the saved sign-in values of the current user. On this thread with async
  // 0, else on a new worker thread once the previous one has ended.
  void LoadSettings(int async, int mode);
  // Writes the sign-in values (and the user's entry in the saved users) on a new worker thread.
  void SaveSettings();
  // The sign-in worker: pre-login actions, the client library's sign-in with this object's
  // values, post-login actions.
  void Login(int async);
  // The sign-out worker: pre-logoff actions, the client library's sign-out, post-logoff actions.
  void Logoff(int async);
  // Waits for the worker started last, if any.
  void WaitForWorker();
  // Waits at most that long for it: true when none runs any more.
  bool WaitForWorkerFor(int milliseconds);

  BOOL GetADFSLogin();
  void SetADFSLogin(BOOL federation);
  ATL::CStringW GetADFSURI();
  void SetADFSURI(const ATL::CStringW& address);
  ATL::CStringW GetLogin();
  void SetLogin(const ATL::CStringW& user);
  ATL::CStringW GetPassword();
  void SetPassword(const ATL::CStringW& password);
  BOOL GetSavePassword();
  void SetSavePassword(BOOL save);
  BOOL GetAutoLogin();
  void SetAutoLogin(BOOL automatic);
  BOOL GetADFSURIReadOnly();

  // The saved users in the list's order; passwords stay empty unless with_passwords is not 0.
  // E_INVALIDARG when the stored list holds a negative length.
  HRESULT GetSavedUsers(std::vector<std::pair<ATL::CStringW, ATL::CStringW>>& users, int with_passwords);

  // Valid once the worker has ended.
  HRESULT GetLastResult() const { return m_result; }
  ATL::CStringW GetErrorMessage() const { return m_error; }

  const vfs::proxy_settings& GetProxySettings() const { return m_proxy; }
  const vfs::connection_settings& GetConnectionSettings() const { return m_connection; }

  // The workers themselves, on the calling thread.
  void LoadSettingsThread();
  void SaveSettingsThread();
  void LoginThread();
  void LogoffThread();

 private:
  void RunWorker(int async, void (CLoginBase::*worker)());
  void MoveLegacyUserFiles();
  // The process's saved users, read from the registry when the list in memory is empty; throws
  // std::invalid_argument when the stored list holds a negative length. Call under the users' lock.
  static void LoadUsersInfo();

  std::mutex m_state_lock;  // guards the sign-in values below
  ATL::CStringW m_adfs_uri;
  ATL::CStringW m_login;
  ATL::CStringW m_password;
  BOOL m_save_password = FALSE;
  BOOL m_auto_login = FALSE;
  BOOL m_adfs_uri_read_only = FALSE;
  BOOL m_adfs_login = FALSE;

  vfs::proxy_settings m_proxy;
  vfs::connection_settings m_connection;
  int m_mode = 0;
  HRESULT m_result = S_OK;
  ATL::CStringW m_error;
  boost::shared_ptr<boost::thread> m_worker;
};

// The client library's two-factor hook of a sign-in: asks the login base for the token.
class CLoginCallback : public vfs::login_callback {
 public:
  explicit CLoginCallback(CLoginBase* base) : m_base(base) {}
  // E_ABORT ends the sign-in as cancelled (vfs::algorithm_cancel_exception); any other failure
  // throws "Request of 2FA token failed."; without a login base "Invalid 'LoginBase' pointer".
  vfs::safe_data_between_modules<std::string> request_2fa_token(const std::string& session_id,
                                                                const std::string& message) override;

 private:
  CLoginBase* m_base;
};
