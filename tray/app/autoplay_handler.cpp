// The AutoPlay handler of portable devices: sign-in, then the device-backup dialog run modally
// over a hidden window; its one-item context menu.
#include "tray/app/autoplay_handler.h"

#include "platform/windows.h"
#include "tray/app/interprocess_dialog_helper.h"
#include "tray/app/tray_application.h"
#include "utils/product_text/product_text_macros.h"

STDMETHODIMP CAutoPlayHandlerImpl::Initialize(LPCWSTR) { return S_OK; }

STDMETHODIMP CAutoPlayHandlerImpl::HandleEvent(LPCWSTR pszDeviceID, LPCWSTR, LPCWSTR) {
  ATL::CComPtr<IQMTrayApplication> application;
  HRESULT hr = CreateTrayApplication(L"Quillmere_Tray.Application", &application);
  if (FAILED(hr)) return hr;

  ATL::CComPtr<ISession> session;
  if (FAILED(hr = application->GetSession(&session))) return hr;
  tagSessionState state = sessionState_loggedoff;
  if (FAILED(hr = session->GetState(&state))) return hr;
  if (state != sessionState_loggedin && FAILED(hr = session->Login(0))) return hr;

  ATL::CComPtr<ISynchronizer> synchronizer;
  if (FAILED(hr = application->GetSynchronizer(&synchronizer))) return hr;
  BSTR device = SysAllocString(pszDeviceID ? pszDeviceID : L"");
  ATL::CComPtr<IInterprocessDialog> dialog;
  hr = synchronizer->CreateBackupFromMTPDialog(device, TRUE, &dialog);
  SysFreeString(device);
  if (FAILED(hr)) return hr;
  if (!dialog) return S_OK;

  // A process of its own would show the dialog over its window; AutoPlay gives none, so a hidden
  // one stands in for it.
  HWND owner = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, -10, -10, 1, 1, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (owner) {
    {
      CInterprocessDialogHelper helper(dialog);
      helper.DoModal(owner);
    }
    DestroyWindow(owner);
  }
  // Whatever the dialog answered, and also when it could not be shown.
  return S_OK;
}

STDMETHODIMP CAutoPlayHandlerImpl::HandleEventWithContent(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, IDataObject*) {
  return E_NOTIMPL;
}

STDMETHODIMP CAutoPlayHandlerImpl::Initialize(PCIDLIST_ABSOLUTE, IDataObject*, HKEY) { return S_OK; }

STDMETHODIMP CAutoPlayHandlerImpl::QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT, UINT uFlags) {
  if (uFlags & (CMF_DEFAULTONLY | CMF_VERBSONLY)) return 0;
  // The device handler's action text, as its registration shows it.
  const std::wstring text = ExpandAppStringMacros(L"Backup to %DRIVE_NAME%");
  InsertMenuW(hmenu, indexMenu, MF_BYPOSITION | MF_STRING, idCmdFirst + 1, text.c_str());
  // Three identifiers taken, as the handler has always answered.
  return 3;
}

STDMETHODIMP CAutoPlayHandlerImpl::InvokeCommand(CMINVOKECOMMANDINFO*) { return S_OK; }

STDMETHODIMP CAutoPlayHandlerImpl::GetCommandString(UINT_PTR, UINT, UINT*, CHAR*, UINT) { return S_OK; }
