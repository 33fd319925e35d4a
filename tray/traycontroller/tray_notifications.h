// The tray's balloon notifications: ITrayNotification and its five kinds (plain, welcome, service,
// task, and a task's request for a secure folder's password).
#pragma once

#include <string>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "platform/windows.h"
#include "syncmanager/api/binding_interfaces.h"

struct ITrayNotification : IUnknown {
  // A copy of the title or text for the caller to free with CoTaskMemFree; E_POINTER for no out
  // pointer.
  STDMETHOD(GetTitle)(LPWSTR* ppszTitle) PURE;
  STDMETHOD(GetText)(LPWSTR* ppszText) PURE;
  // What a click on the balloon does; the point and flags are not read.
  STDMETHOD(OnClick)(POINT pt, UINT uFlags) PURE;
  virtual ~ITrayNotification() = default;
};
QM_DECLARE_IID(ITrayNotification, "88721A03-2945-4B72-9B76-E2054DD30BB8");

// A title and a text; the kinds add what their click needs.
template <class T>
class CTrayNotificationBase : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ITrayNotification {
 public:
  BEGIN_COM_MAP(CTrayNotificationBase)
  COM_INTERFACE_ENTRY(ITrayNotification)
  END_COM_MAP()

  void SetTitle(const std::wstring& title) { m_title = title; }
  void SetText(const std::wstring& text) { m_text = text; }

  STDMETHOD(GetTitle)(LPWSTR* ppszTitle) override { return Copy(m_title, ppszTitle); }
  STDMETHOD(GetText)(LPWSTR* ppszText) override { return Copy(m_text, ppszText); }

 protected:
  static HRESULT Copy(const std::wstring& text, LPWSTR* out) {
    if (!out) return E_POINTER;
    return SHStrDupW(text.c_str(), out);
  }

  std::wstring m_title;
  std::wstring m_text;
};

// A message; its click does nothing.
class CTrayNotificationImpl : public CTrayNotificationBase<CTrayNotificationImpl> {
 public:
  STDMETHOD(OnClick)(POINT, UINT) override { return S_OK; }
};

// The first sign-in's welcome: its click opens the sync manager window.
class CTrayNotificationWelcomeImpl : public CTrayNotificationBase<CTrayNotificationWelcomeImpl> {
 public:
  STDMETHOD(OnClick)(POINT, UINT) override;
};

// A message of the service. Kind 1 announces a new version: its click runs the update without a
// question. Other kinds open their link in the browser, when it is a web address.
class CTrayNotificationServerImpl : public CTrayNotificationBase<CTrayNotificationServerImpl> {
 public:
  void SetKind(int kind) { m_kind = kind; }
  void SetLink(const std::wstring& link) { m_link = link; }
  STDMETHOD(OnClick)(POINT, UINT) override;

 private:
  int m_kind = 0;
  std::wstring m_link;
};

// About one task: its click opens the sync manager window with the task selected.
class CTrayNotificationBindingImpl : public CTrayNotificationBase<CTrayNotificationBindingImpl> {
 public:
  void SetBinding(ISyncManagerBinding* binding) { m_binding = binding; }
  STDMETHOD(OnClick)(POINT, UINT) override;

 private:
  ATL::CComPtr<ISyncManagerBinding> m_binding;
};

// A task that needs a secure folder's password: its click lets the task ask for it.
class CTrayNotificationEncryptedAuthImpl : public CTrayNotificationBase<CTrayNotificationEncryptedAuthImpl> {
 public:
  // Keeps the task and makes the title and text from it; E_FAIL for the built-in Save As task,
  // which asks for no password this way.
  HRESULT Initialize(ISyncManagerBinding* binding);
  STDMETHOD(OnClick)(POINT, UINT) override;

 private:
  ATL::CComPtr<ISyncManagerBinding> m_binding;
};

// Makes a notification of kind T with its title and text.
template <class T>
HRESULT CreateTrayNotification(LPCWSTR title, LPCWSTR text, ITrayNotification** out, T** made_out = nullptr) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ATL::CComObject<T>* made = nullptr;
  HRESULT hr = ATL::CComObject<T>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  made->SetTitle(title ? title : L"");
  made->SetText(text ? text : L"");
  hr = made->QueryInterface(win::iid_of<ITrayNotification>(), reinterpret_cast<void**>(out));
  if (SUCCEEDED(hr) && made_out) *made_out = made;
  return hr;
}

// Whether a service's link may be opened: an http or https address; anything else (a local path,
// a program, another scheme) could start a program of the server's choosing.
bool IsWebLink(const std::wstring& link);
