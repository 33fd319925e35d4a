// A tray controller that records the notifications it is given, as "title | text".
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/atl/atlcom.h"
#include "tray/traycontroller/tray_controller.h"
#include "tray/traycontroller/tray_notifications.h"

// Turns a notification handed to AddNotification into one line of text, so that a test can compare
// whole lists. Delivery and reading may happen on different threads, hence the lock, and
// notifications() returns a copy that later deliveries don't touch.
class CRecordingController : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ITrayController {
 public:
  BEGIN_COM_MAP(CRecordingController)
  COM_INTERFACE_ENTRY(ITrayController)
  END_COM_MAP()
  STDMETHOD(Initialize)() override { return S_OK; }
  STDMETHOD(Uninitialize)() override { return S_OK; }
  STDMETHOD(UpdateTrayIcon)() override { return S_OK; }
  STDMETHOD(AddNotification)(ITrayNotification* notification) override {
    LPWSTR title = nullptr, text = nullptr;
    notification->GetTitle(&title);
    notification->GetText(&text);
    std::lock_guard guard(lock);
    // A getter that leaves its pointer null gives an empty part while the separator stays, so an
    // empty text yields "title | ".
    added.push_back(std::wstring(title ? title : L"") + L" | " + (text ? text : L""));
    CoTaskMemFree(title);
    CoTaskMemFree(text);
    return S_OK;
  }
  STDMETHOD(ShowNotification)(ITrayNotification*) override { return E_NOTIMPL; }
  std::vector<std::wstring> notifications() {
    std::lock_guard guard(lock);
    return added;
  }
  std::mutex lock;
  std::vector<std::wstring> added;
};

