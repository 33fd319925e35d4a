// The login base's workers and the two-factor callback.
#include "signin/login_base.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <boost/make_shared.hpp>

#include "client/vfs/entry_points.h"
#include "client/vfs/exceptions.h"
#include "utils/filesystem/filesystem.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"

namespace {

// COM for the length of one worker run.
struct com_scope {
  HRESULT hr = CoInitialize(nullptr);
  ~com_scope() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

std::string utf8(const ATL::CStringW& text) { return utils::wstring_to_utf8(std::wstring(text.GetString(), text.GetLength())); }

ATL::CStringW wide(const std::string& text) { return ATL::CStringW(utils::utf8_to_wstring(text).c_str()); }

// The process's list of saved users lives in the settings of the module; reached under the state
// lock of whichever login base uses it.
std::mutex g_users_lock;

}  // namespace

CLoginBase::CLoginBase() = default;

CLoginBase::~CLoginBase() {
  if (m_worker && m_worker->joinable()) m_worker->detach();
}

HRESULT CLoginBase::RequestTwoFactorToken(LPCWSTR, LPCWSTR, LPWSTR* token) {
  if (token) *token = nullptr;
  return E_NOTIMPL;
}

void CLoginBase::RunWorker(int async, void (CLoginBase::*worker)()) {
  if (!async) {
    (this->*worker)();
    return;
  }
  WaitForWorker();
  m_worker = boost::make_shared<boost::thread>([this, worker] { (this->*worker)(); });
}

void CLoginBase::WaitForWorker() {
  if (m_worker && m_worker->joinable() && m_worker->get_id() != boost::this_thread::get_id()) m_worker->join();
}

bool CLoginBase::WaitForWorkerFor(int milliseconds) {
  if (!m_worker || !m_worker->joinable() || m_worker->get_id() == boost::this_thread::get_id()) return true;
  return m_worker->try_join_for(boost::chrono::milliseconds(milliseconds));
}

void CLoginBase::LoadSettings(int async, int mode) {
  m_mode = mode;
  RunWorker(async, &CLoginBase::LoadSettingsThread);
}

void CLoginBase::SaveSettings() {
  m_mode = 0;
  RunWorker(1, &CLoginBase::SaveSettingsThread);
}

void CLoginBase::Login(int async) { RunWorker(async, &CLoginBase::LoginThread); }

void CLoginBase::Logoff(int async) { RunWorker(async, &CLoginBase::LogoffThread); }

#define QM_STATE_GET(type, name, member) \
  type CLoginBase::Get##name() {         \
    std::lock_guard guard(m_state_lock); \
    return member;                       \
  }
#define QM_STATE_SET(type, name, member) \
  void CLoginBase::Set##name(type value) { \
    std::lock_guard guard(m_state_lock); \
    member = value;                      \
  }
QM_STATE_GET(BOOL, ADFSLogin, m_adfs_login)
QM_STATE_SET(BOOL, ADFSLogin, m_adfs_login)
QM_STATE_GET(ATL::CStringW, ADFSURI, m_adfs_uri)
QM_STATE_SET(const ATL::CStringW&, ADFSURI, m_adfs_uri)
QM_STATE_GET(ATL::CStringW, Login, m_login)
QM_STATE_SET(const ATL::CStringW&, Login, m_login)
QM_STATE_GET(ATL::CStringW, Password, m_password)
QM_STATE_SET(const ATL::CStringW&, Password, m_password)
QM_STATE_GET(BOOL, SavePassword, m_save_password)
QM_STATE_SET(BOOL, SavePassword, m_save_password)
QM_STATE_GET(BOOL, AutoLogin, m_auto_login)
QM_STATE_SET(BOOL, AutoLogin, m_auto_login)
QM_STATE_GET(BOOL, ADFSURIReadOnly, m_adfs_uri_read_only)
#undef QM_STATE_GET
#undef QM_STATE_SET

// "user.dat" in each direct sub-folder of the settings folder: 2 ignored bytes, then 256 UTF-16LE
// characters of user name (the last forced to 0). All are read before any is deleted, so a file
// that cannot be read loses nobody.
void CLoginBase::MoveLegacyUserFiles() {
  try {
    const win::path settings = utils::filesystem::get_settings_directory(win::path(L"Quillmere"));
    std::vector<std::pair<std::string, std::wstring>> found;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(win::host_path(settings), error)) {
      if (!item.is_directory()) continue;
      const std::filesystem::path file = item.path() / "user.dat";
      if (!std::filesystem::exists(file)) continue;
      std::ifstream in(file, std::ios::binary);
      if (!in) return;
      std::vector<char> record(514, 0);
      in.read(record.data(), static_cast<std::streamsize>(record.size()));
      record[512] = record[513] = 0;
      const std::wstring name = win::utf16le_to_wide(record.data() + 2, 512);
      found.emplace_back(file.string(), std::wstring(name.c_str()));
    }
    if (found.empty()) return;
    {
      std::lock_guard guard(g_users_lock);
      auto& users = ModuleSettings().Login.UsersInfo;
      for (const auto& [file, name] : found) {
        if (name.empty()) continue;
        ATL::CStringW key(name.c_str());
        (void)users[key];  // an existing entry keeps its password, a new one is empty
        users.SetAt(key, users[key]);
      }
    }
    for (const auto& [file, name] : found) std::filesystem::remove(file, error);
  } catch (const std::exception&) {
    // The move is a courtesy to old installations: its trouble never fails the load.
  }
}

void CLoginBase::LoadSettingsThread() {
  com_scope com;
  try {
    {
      std::lock_guard guard(m_state_lock);
      MoveLegacyUserFiles();
    }
    LoadClientSettings(m_connection);
    LoadProxySettings(m_proxy);
    if (m_mode != 1) {
      CLoginSettings& settings = ModuleSettings().Login;
      std::lock_guard guard(m_state_lock);
      m_save_password = settings.SavePass.GetValue() != 0;
      m_auto_login = settings.AutoLogin.GetValue() != 0;
      m_adfs_login = settings.LoginMethod.GetValue() == 1;
      if (m_auto_login) m_save_password = TRUE;
      m_adfs_uri = settings.ADFSURI.GetValue();
      m_adfs_uri_read_only = settings.ADFSURIReadOnly.GetValue() != 0;
      if (m_save_password) {
        m_login = settings.Login.GetValue();
        std::lock_guard users(g_users_lock);
        LoadUsersInfo();
        m_password = settings.UsersInfo[m_login];
      }
    }
    m_result = S_OK;
    m_error.Empty();
  } catch (const std::exception& e) {
    m_result = E_FAIL;
    m_error = wide(e.what());
  }
}

void CLoginBase::LoadUsersInfo() {
  auto& users = ModuleSettings().Login.UsersInfo;
  (void)users.GetCount();  // reads the registry when the list in memory is empty
  if (users.StoppedAtNegativeLength())
    throw std::invalid_argument("The list of saved users is damaged: a record has a negative length.");
}

void CLoginBase::SaveSettingsThread() {
  com_scope com;
  try {
    CLoginSettings& settings = ModuleSettings().Login;
    BOOL save_password, auto_login, federation;
    ATL::CStringW address, login, password;
    {
      std::lock_guard guard(m_state_lock);
      save_password = m_save_password;
      auto_login = m_auto_login;
      federation = m_adfs_login;
      address = m_adfs_uri;
      login = m_login;
      password = m_password;
    }
    settings.SavePass.SetValue(save_password ? 1 : 0);
    settings.AutoLogin.SetValue(auto_login ? 1 : 0);
    settings.LoginMethod.SetValue(federation ? 1 : 0);
    // An administrator's fixed address is never replaced by the user's.
    if (federation && settings.ADFSURIReadOnly.GetValue() == 0) settings.ADFSURI.SetValue(address);
    {
      std::lock_guard users(g_users_lock);
      // A damaged list is not written back over: the records after the damage would be lost.
      LoadUsersInfo();
      if (save_password) {
        settings.Login.SetValue(login);
        settings.UsersInfo.SetAt(login, password);
      } else {
        settings.UsersInfo.SetAt(login, ATL::CStringW());
      }
    }
    m_result = S_OK;
    m_error.Empty();
  } catch (const std::exception& e) {
    m_result = E_FAIL;
    m_error = wide(e.what());
  }
}

HRESULT CLoginBase::GetSavedUsers(std::vector<std::pair<ATL::CStringW, ATL::CStringW>>& out, int with_passwords) {
  std::lock_guard guard(m_state_lock);
  std::lock_guard users(g_users_lock);
  try {
    LoadUsersInfo();
  } catch (const std::invalid_argument&) {
    return E_INVALIDARG;
  }
  auto& list = ModuleSettings().Login.UsersInfo;
  for (POSITION pos = list.GetStartPosition(); pos;) {
    const auto* pair = list.GetNext(pos);
    out.emplace_back(pair->m_key, with_passwords ? pair->m_value : ATL::CStringW());
  }
  return S_OK;
}

void CLoginBase::LoginThread() {
  com_scope com;
  try {
    if (FAILED(OnPreLogin())) throw std::runtime_error("One or more pre-login actions failed.");
    boost::shared_ptr<vfs::client> client = vfs::quillmere();
    if (GetADFSLogin()) {
      client->login(utf8(GetADFSURI()), m_proxy, m_connection);
    } else {
      auto callback = boost::make_shared<CLoginCallback>(this);
      client->login(utf8(GetLogin()), utf8(GetPassword()), m_proxy, m_connection, callback);
    }
    if (FAILED(OnPostLogin())) throw std::runtime_error("One or more post-login actions failed.");
    m_result = S_OK;
    m_error.Empty();
  } catch (const vfs::update_required_exception& e) {
    m_result = static_cast<HRESULT>(0x80070666);
    m_error = wide(e.what());
  } catch (const vfs::transport_exception& e) {
    m_result = static_cast<HRESULT>(0x800704CD);
    m_error = wide(e.what());
  } catch (const vfs::algorithm_cancel_exception&) {
    m_result = E_ABORT;
    m_error = L"Canceled by user";
  } catch (const std::exception& e) {
    m_result = E_FAIL;
    m_error = wide(e.what());
  }
}

// The sign-out happens whatever its actions answer: a failing action (an engine that would not
// stop, a namespace entry that was never written) does not make it a failed sign-out, which its
// owner would report and whose state it would keep. Only a step that throws ends the worker, with
// that step's text.
void CLoginBase::LogoffThread() {
  com_scope com;
  HRESULT result = S_OK;
  ATL::CStringW error;
  try {
    OnPreLogoff();
    vfs::quillmere()->logoff();
    OnPostLogoff();
  } catch (const std::exception& e) {
    result = E_FAIL;
    error = wide(e.what());
  } catch (...) {
  }
  m_result = result;
  m_error = error;
}

vfs::safe_data_between_modules<std::string> CLoginCallback::request_2fa_token(const std::string& session_id,
                                                                               const std::string& message) {
  if (!m_base) throw std::runtime_error("Invalid 'LoginBase' pointer");
  LPWSTR token = nullptr;
  const HRESULT hr = m_base->RequestTwoFactorToken(utils::utf8_to_wstring(session_id).c_str(),
                                                   utils::utf8_to_wstring(message).c_str(), &token);
  if (hr == E_ABORT) {
    CoTaskMemFree(token);
    throw default_exception_impl<vfs::algorithm_cancel_exception>("Canceled by user");
  }
  if (FAILED(hr) || !token) {
    CoTaskMemFree(token);
    throw std::runtime_error("Request of 2FA token failed.");
  }
  std::string text = utils::wstring_to_utf8(token);
  CoTaskMemFree(token);
  return vfs::safe_data_between_modules<std::string>(text);
}
