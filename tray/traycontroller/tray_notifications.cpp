// What a click on each kind of tray notification does, and the password request's texts.
#include "tray/traycontroller/tray_notifications.h"

#include <cwchar>
#include <cwctype>

#include "platform/core/wide_format.h"

#include "Quillmere_Tray.h"
#include "platform/com/prog_id.h"
#include "platform/shell/shell_execute.h"
#include "tray/app/tray_module.h"
#include "platform/kernel/string_resources.h"
#include "utils/product_text/product_text_macros.h"

namespace {

// Carries out the clicks on tray notifications and builds the texts of the password request. The
// welcome and task kinds reach the tray's application object through COM by its ProgID and ask its
// user interface for a window, the service kind uses the module in this process or the shell, and
// the password kind calls the task directly. The texts come from a string table held in whichever
// module this code is linked into.
constexpr UINT IDS_TASK_NEEDS_PASSWORD = 4030;
constexpr UINT IDS_TASK_NEEDS_PASSWORD_CLICK = 4031;

const win::string_table g_strings{
    {IDS_TASK_NEEDS_PASSWORD, L"%s task '%s' require a password"},
    {IDS_TASK_NEEDS_PASSWORD_CLICK, L"Click to enter a password"},
};

// The tray's application object as other programs reach it: by its ProgID.
HRESULT CreateApplication(ATL::CComPtr<IQMTrayApplication>& application) {
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(L"Quillmere_Tray.Application", &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, win::iid_of<IQMTrayApplication>(),
                          reinterpret_cast<void**>(&application));
}

// A string of the table above, from the module that holds it.
std::wstring LoadOwnString(UINT id) {
  // Looks the module up by the address of the table, so the right one is found whether this code
  // sits in the program or in a DLL. The reference count is left alone, so there is no handle to
  // free.
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&g_strings), &module);
  const wchar_t* text = nullptr;
  // With a buffer size of 0, LoadStringW returns a pointer to the resource itself. That text need
  // not end in a zero, so the string is built from the returned length.
  const int length = ::LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
  return length > 0 && text ? std::wstring(text, static_cast<std::size_t>(length)) : std::wstring();
}

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  for (std::size_t i = 0; prefix[i]; ++i)
    if (i >= text.size() || std::towlower(text[i]) != std::towlower(prefix[i])) return false;
  return true;
}

}  // namespace

bool IsWebLink(const std::wstring& link) {
  for (const wchar_t* scheme : {L"http://", L"https://"}) {
    const std::size_t length = std::wcslen(scheme);
    if (StartsWithNoCase(link, scheme) && link.size() > length) return true;
  }
  return false;
}

STDMETHODIMP CTrayNotificationWelcomeImpl::OnClick(POINT, UINT) {
  ATL::CComPtr<IQMTrayApplication> application;
  HRESULT hr = CreateApplication(application);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IUserInterface> user_interface;
  hr = application->GetUserInterface(&user_interface);
  if (FAILED(hr)) return hr;
  return user_interface->ShowSyncWindow(syncWindowSelect_none);
}

STDMETHODIMP CTrayNotificationServerImpl::OnClick(POINT, UINT) {
  if (m_kind == 1) {
    CQuillmere_TrayModule* module = CQuillmere_TrayModule::Instance();
    // A click with no module or application object is quietly answered with S_OK, unlike the COM
    // failures that the welcome and task kinds return.
    if (!module || !module->m_spTrayApplication) return S_OK;
    ATL::CComPtr<IUserInterface> user_interface;
    if (SUCCEEDED(module->m_spTrayApplication->GetUserInterface(&user_interface)) && user_interface)
      user_interface->RunUpdate(reinterpret_cast<LONG_PTR>(::GetDesktopWindow()), 0);
    return S_OK;
  }
  // The link comes from the server: only a web address goes to the shell, so that a path or a
  // program named there is never started.
  if (IsWebLink(m_link)) ShellExecuteW(::GetDesktopWindow(), L"open", m_link.c_str(), nullptr, nullptr, SW_SHOW);
  return S_OK;
}

STDMETHODIMP CTrayNotificationBindingImpl::OnClick(POINT, UINT) {
  // SetBinding must have been called with a task before the click.
  if (!m_binding) return E_UNEXPECTED;
  ATL::CComPtr<IQMTrayApplication> application;
  HRESULT hr = CreateApplication(application);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<ISynchronizer> synchronizer;
  hr = application->GetSynchronizer(&synchronizer);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IUserInterface> user_interface;
  hr = application->GetUserInterface(&user_interface);
  if (FAILED(hr)) return hr;
  return user_interface->ShowSyncBinding(m_binding);
}

HRESULT CTrayNotificationEncryptedAuthImpl::Initialize(ISyncManagerBinding* binding) {
  if (!binding) return E_POINTER;
  m_binding = binding;
  tagSyncManagerBindingType type{};
  HRESULT hr = binding->GetType(&type);
  if (FAILED(hr)) return hr;
  if (type == syncManagerBindingType_save_as) return E_FAIL;
  // Both start as null so that the two frees below can run on every path from here; CoTaskMemFree
  // ignores null.
  LPWSTR name = nullptr, type_text = nullptr;
  hr = binding->GetDetails(syncManagerBindingDetails_name, &name);
  if (SUCCEEDED(hr)) hr = binding->GetDetails(syncManagerBindingDetails_type, &type_text);
  if (SUCCEEDED(hr)) {
    // Macros are expanded in the template before the values go in, so macro-like text in a task's
    // name is left as it is. Type "Backup" and name "Photos" give "Backup task 'Photos' require a
    // password".
    const std::wstring format = ExpandAppFormatMacros(LoadOwnString(IDS_TASK_NEEDS_PASSWORD));
    wchar_t title[1024] = {};
    // _TRUNCATE cuts a long name so the title holds at most 1023 characters, where an overflow
    // would otherwise call the invalid-parameter handler.
    _snwprintf_s(title, 1024, _TRUNCATE, format.c_str(), type_text ? type_text : L"", name ? name : L"");
    m_title = title;
    m_text = ExpandAppStringMacros(LoadOwnString(IDS_TASK_NEEDS_PASSWORD_CLICK));
  }
  CoTaskMemFree(name);
  CoTaskMemFree(type_text);
  return hr;
}

STDMETHODIMP CTrayNotificationEncryptedAuthImpl::OnClick(POINT, UINT) {
  if (!m_binding) return E_UNEXPECTED;
  return m_binding->DoUserInteraction();
}
