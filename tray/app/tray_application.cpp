// The application object: sub-objects, the Save As hint and closing the tray.
#include "tray/app/tray_application.h"

#include <exception>
#include <optional>

#include "platform/com/prog_id.h"
#include "platform/ui/messages.h"
#include "tray/app/synchronizer.h"
#include "tray/app/tray_module.h"
#include "tray/app/user_interface.h"

bool JoinDispatchingMessages(boost::thread& worker, const std::chrono::steady_clock::duration* limit) {
  const auto deadline = limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
  std::optional<int> quit;  // kept for the thread's own loop
  bool ended = false;
  for (;;) {
    if (worker.try_join_for(boost::chrono::milliseconds(1))) {
      ended = true;
      break;
    }
    // The worker may be sending to this thread's windows (a sign-out closes its dialogs), which
    // only a thread that retrieves its messages answers.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = static_cast<int>(msg.wParam);
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (limit && std::chrono::steady_clock::now() >= deadline) {
      worker.detach();
      break;
    }
  }
  if (quit) PostQuitMessage(*quit);
  return ended;
}

HRESULT CreateTrayApplication(LPCWSTR progId, IQMTrayApplication** application) {
  if (!application) return E_POINTER;
  *application = nullptr;
  CLSID clsid{};
  const HRESULT hr = CLSIDFromProgID(progId, &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, win::iid_of<IQMTrayApplication>(), reinterpret_cast<void**>(application));
}

STDMETHODIMP CQMTrayApplication::GetSession(ISession** ppSession) {
  if (!ppSession) return E_POINTER;
  *ppSession = nullptr;
  CQuillmere_TrayModule* module = CQuillmere_TrayModule::Instance();
  return module ? module->CreateSession(ppSession) : E_NOTIMPL;
}

STDMETHODIMP CQMTrayApplication::GetUserInterface(IUserInterface** ppUserInterface) {
  if (!ppUserInterface) return E_POINTER;
  *ppUserInterface = nullptr;
  // A new object for each call, over the process's sync manager.
  ATL::CComObject<CUserInterface>* made = nullptr;
  const HRESULT hr = ATL::CComObject<CUserInterface>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IUserInterface> held(made);
  CQuillmere_TrayModule* module = CQuillmere_TrayModule::Instance();
  made->SetSyncManager(module ? module->m_spSyncManager.p : nullptr);
  *ppUserInterface = held.Detach();
  return S_OK;
}

STDMETHODIMP CQMTrayApplication::GetSynchronizer(ISynchronizer** ppSynchronizer) {
  if (!ppSynchronizer) return E_POINTER;
  *ppSynchronizer = nullptr;
  // A new synchronizer for each call, over the process's sync manager.
  ATL::CComObject<CSynchronizerImpl>* made = nullptr;
  const HRESULT hr = ATL::CComObject<CSynchronizerImpl>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<ISynchronizer> held(made);
  CQuillmere_TrayModule* module = CQuillmere_TrayModule::Instance();
  made->SetSyncManager(module ? module->m_spSyncManager.p : nullptr);
  *ppSynchronizer = held.Detach();
  return S_OK;
}

STDMETHODIMP CQMTrayApplication::SetFileAddedInSaveAs(BSTR bstrFilePath) {
  CQuillmere_TrayModule* module = CQuillmere_TrayModule::Instance();
  if (!module || !module->m_spMinifilterClient) return E_UNEXPECTED;
  try {
    return module->m_spMinifilterClient->SetFileAddedInSaveAs(std::wstring(bstrFilePath ? bstrFilePath : L""));
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

STDMETHODIMP CQMTrayApplication::CloseApp(LONG bExtra) {
  try {
    // The worker holds the object, which a limited wait may leave behind.
    ATL::CComPtr<IQMTrayApplication> self(this);
    boost::thread worker([self] {
      ATL::CComPtr<ISession> session;
      if (FAILED(self->GetSession(&session)) || !session) return;
      session->Logoff(1, 0);
    });
    const auto limit = CloseWaitLimit();
    JoinDispatchingMessages(worker, bExtra ? &limit : nullptr);
  } catch (const std::exception&) {
    return E_FAIL;  // no worker: the tray keeps running
  }
  PostQuitMessage(0);
  return S_OK;
}
