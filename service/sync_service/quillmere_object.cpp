// The service's sign-in and its COM object: sign-in and sign-off sequences, pause and resume, the error object.
#include "service/sync_service/quillmere_object.h"

#include <chrono>
#include <cwchar>
#include <thread>

#include "servicecontroller/service_store.h"

// ---- CLogin ------------------------------------------------------------------------------------

namespace {

// ISyncManager::GetState while the sync manager starts.
constexpr int k_sync_manager_starting = 2;

}  // namespace

// The references are dropped here under the lock; the members' own destructors would run after the
// guard had released it.
CLogin::~CLogin() {
  std::lock_guard guard(m_lock);
  m_two_factor.Release();
  m_sync_manager.Release();
}

HRESULT CLogin::SetObjects(ISyncManager* sync_manager, ISyncService2FA* two_factor) {
  std::lock_guard guard(m_lock);
  m_sync_manager = sync_manager;
  m_two_factor = two_factor;
  return S_OK;
}

HRESULT CLogin::OnPostLogin() {
  // The pointer is copied under the lock and used outside it. The copy keeps the sync manager
  // alive through the wait below, and SetObjects is not blocked meanwhile.
  ATL::CComPtr<ISyncManager> sync_manager;
  {
    std::lock_guard guard(m_lock);
    sync_manager = m_sync_manager;
  }
  if (!sync_manager) return S_OK;
  if (FAILED(sync_manager->Initialize())) return E_FAIL;
  // The sync manager starts on a thread of its own. The service's sign-in ends only once that start
  // has: the stop sequence waits for the sign-in and then stops the sync manager, which a start
  // still under way would refuse, leaving the engine to start after the sign-off.
  int state = 0;
  // Looks again about every 5 ms while the state is 2. A failing GetState ends the wait too, and
  // the result is S_OK either way: it tells that the wait is over, not that the start succeeded.
  while (SUCCEEDED(sync_manager->GetState(&state)) && state == k_sync_manager_starting)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return S_OK;
}

HRESULT CLogin::OnPreLogoff() {
  ATL::CComPtr<ISyncManager> sync_manager;
  {
    std::lock_guard guard(m_lock);
    sync_manager = m_sync_manager;
  }
  if (!sync_manager) return S_OK;
  return SUCCEEDED(sync_manager->Uninitialize(3)) ? S_OK : E_FAIL;
}

HRESULT CLogin::RequestTwoFactorToken(LPCWSTR request_text, LPCWSTR previous_error, LPWSTR* token) {
  ATL::CComPtr<ISyncService2FA> two_factor;
  {
    std::lock_guard guard(m_lock);
    two_factor = m_two_factor;
  }
  if (!two_factor) return E_UNEXPECTED;
  // Null and empty both mean that there is no earlier error. If the message cannot be set, the
  // call ends before a token is asked for.
  if (previous_error && *previous_error)
    if (HRESULT hr = two_factor->SetPrevErrorMessage(previous_error); FAILED(hr)) return hr;
  return two_factor->RequestToken(request_text, token);
}

// ---- CQuillmereObject --------------------------------------------------------------------------

HRESULT CQuillmereObject::SetObjects(ISyncManager* sync_manager, ISyncService2FA* two_factor) {
  // A new pair does not reach m_login here; LoginAndStartSync hands it over at the next sign-in.
  std::lock_guard guard(m_lock);
  m_sync_manager = sync_manager;
  m_two_factor = two_factor;
  return S_OK;
}

void CQuillmereObject::SetError(const ATL::CStringW& text) {
  // This mutex is not recursive, so a caller must have released m_lock before it sets an error.
  std::lock_guard guard(m_lock);
  m_error = text;
}

STDMETHODIMP CQuillmereObject::LoginAndStartSync() {
  SetError(ATL::CStringW());
  ATL::CComPtr<ISyncManager> sync_manager;
  ATL::CComPtr<ISyncService2FA> two_factor;
  {
    std::lock_guard guard(m_lock);
    sync_manager = m_sync_manager;
    two_factor = m_two_factor;
  }
  m_login.SetObjects(sync_manager, two_factor);
  // Loading comes before the account is set below, so that loaded values cannot replace it. A
  // failed load ends the sign-in before the stored user name and password are read.
  m_login.LoadSettings(0, 0);
  if (FAILED(m_login.GetLastResult())) {
    SetError(m_login.GetErrorMessage());
    return m_login.GetLastResult();
  }
  ATL::CStringW user, password;
  {
    CSyncServiceLoginSettings settings;
    user = settings.UserName.GetValue();
    password = settings.Password.GetValue();
  }
  // Whatever the service account's own saved sign-in says is replaced by the service's account.
  m_login.SetADFSLogin(FALSE);
  m_login.SetLogin(user);
  m_login.SetPassword(password);
  m_login.Login(0);
  const HRESULT hr = m_login.GetLastResult();
  if (FAILED(hr)) SetError(m_login.GetErrorMessage());
  return FAILED(hr) ? hr : S_OK;
}

// Works with the objects m_login got at the last sign-in. The error text is cleared first, so
// GetDescription does not return one from an earlier call.
STDMETHODIMP CQuillmereObject::LogoffAndStopSync() {
  SetError(ATL::CStringW());
  m_login.Logoff(0);
  const HRESULT hr = m_login.GetLastResult();
  if (FAILED(hr)) SetError(m_login.GetErrorMessage());
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CQuillmereObject::Pause(BOOL pause) {
  SetError(ATL::CStringW());
  ATL::CComPtr<ISyncManager> sync_manager;
  {
    std::lock_guard guard(m_lock);
    sync_manager = m_sync_manager;
  }
  // Without a sync manager the result is E_UNEXPECTED and the error text stays empty, since the
  // block below runs just for failures of PauseAll.
  const HRESULT hr = sync_manager ? sync_manager->PauseAll(pause) : E_UNEXPECTED;
  if (FAILED(hr) && sync_manager) {
    wchar_t* text = nullptr;
    // The system allocates the text and stores its address through the cast pointer, hence
    // LocalFree below. If no text is found for 0x80041234, say, the error reads "Unknown error
    // 80041234".
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       nullptr, static_cast<DWORD>(hr), LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (length && text) {
      SetError(ATL::CStringW(text));
    } else {
      wchar_t fallback[32];
      std::swprintf(fallback, 32, L"Unknown error %08X", static_cast<unsigned>(hr));
      SetError(ATL::CStringW(fallback));
    }
    if (text) LocalFree(text);
  }
  return hr;
}

STDMETHODIMP CQuillmereObject::PauseSync() { return Pause(TRUE); }

STDMETHODIMP CQuillmereObject::ResumeSync() { return Pause(FALSE); }

STDMETHODIMP CQuillmereObject::GetGUID(GUID* pGUID) {
  if (!pGUID) return E_POINTER;
  *pGUID = win::iid_of<IQuillmereObject>();
  return S_OK;
}

STDMETHODIMP CQuillmereObject::GetSource(BSTR*) { return E_NOTIMPL; }

STDMETHODIMP CQuillmereObject::GetDescription(BSTR* pBstrDescription) {
  if (!pBstrDescription) return E_POINTER;
  // The lock keeps SetError on another thread from changing the text during the copy. An empty
  // text still gives a non-null BSTR, so null means out of memory. The caller frees the BSTR.
  std::lock_guard guard(m_lock);
  *pBstrDescription = SysAllocStringLen(m_error.GetString(), static_cast<UINT>(m_error.GetLength()));
  return *pBstrDescription ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CQuillmereObject::GetHelpFile(BSTR*) { return E_NOTIMPL; }

STDMETHODIMP CQuillmereObject::GetHelpContext(DWORD*) { return E_NOTIMPL; }

ATL::CStringW ErrorTextOf(IUnknown* object) {
  if (!object) return L"Unknown";
  ATL::CComPtr<IErrorInfo> info;
  if (FAILED(object->QueryInterface(win::iid_of<IErrorInfo>(), reinterpret_cast<void**>(&info))) || !info)
    return L"Unknown";
  BSTR description = nullptr;
  if (FAILED(info->GetDescription(&description))) return L"Unknown";
  // A null description counts as empty text, not as "Unknown". The copy must be made before the
  // BSTR is freed.
  ATL::CStringW text(description ? description : L"");
  SysFreeString(description);
  return text;
}
