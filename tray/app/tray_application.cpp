// The application object: sub-objects, the Save As hint and closing the tray.
#include "tray/app/tray_application.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/com/prog_id.h"
#include "platform/ui/messages.h"
#include "tray/app/synchronizer.h"
#include "tray/app/tray_module.h"
#include "tray/app/user_interface.h"

namespace {
// Workers a limited wait gave up on. Never destroyed: the process's very end reads it.
std::mutex left_lock;
std::vector<boost::thread>& left_workers() {
  static auto* made = new std::vector<boost::thread>;
  return *made;
}
}  // namespace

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
      std::lock_guard guard(left_lock);
      left_workers().push_back(std::move(worker));
      break;
    }
  }
  if (quit) PostQuitMessage(*quit);
  return ended;
}

int EndTrayProcess(int code) {
  std::vector<boost::thread> left;
  {
    std::lock_guard guard(left_lock);
    left.swap(left_workers());
  }
  bool running = false;
  for (boost::thread& worker : left)
    if (!worker.try_join_for(boost::chrono::milliseconds(0))) running = true;
  if (!running) return code;
  // The libraries' exit-time clean-up would free what the worker may still be using. A process's
  // end stops its other threads before its libraries go; here it ends without that clean-up, its
  // streams flushed.
  std::fflush(nullptr);
  std::_Exit(code);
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
    boost::thread worker([self]() mutable {
      {
        ATL::CComPtr<ISession> session;
        if (SUCCEEDED(self->GetSession(&session)) && session) session->Logoff(1, 0);
      }
      // Let go here: the thread's record, and this function with it, is kept until it is joined.
      self.Release();
    });
    const auto limit = CloseWaitLimit();
    JoinDispatchingMessages(worker, bExtra ? &limit : nullptr);
  } catch (const std::exception&) {
    return E_FAIL;  // no worker: the tray keeps running
  }
  PostQuitMessage(0);
  return S_OK;
}
