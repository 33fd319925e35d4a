// Test support for the session object and the login sheet: login objects whose actions around the
// client library are scripted and recorded, a tray controller that records its notifications, and
// the stored sign-in values.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/vfs/exceptions.h"
#include "platform/atl/atlcom.h"
#include "tray/login/actions/login.h"
#include "signin/tests/login_test_support.h"
#include "tray/traycontroller/tray_controller.h"
#include "tray/traycontroller/tray_notifications.h"

namespace qm_session_test {

// What the tests' login objects did, in order, shared by all of them.
class action_log {
 public:
  void add(const std::wstring& entry) {
    std::lock_guard guard(lock_);
    entries_.push_back(entry);
  }
  std::vector<std::wstring> take() {
    std::lock_guard guard(lock_);
    return std::exchange(entries_, {});
  }
  int count(const std::wstring& entry) {
    std::lock_guard guard(lock_);
    int n = 0;
    for (const auto& e : entries_) n += e == entry;
    return n;
  }

 private:
  std::mutex lock_;
  std::vector<std::wstring> entries_;
};

// Records the notifications it is given, with their texts.
class CRecordingController : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ITrayController {
 public:
  BEGIN_COM_MAP(CRecordingController)
  COM_INTERFACE_ENTRY(ITrayController)
  END_COM_MAP()
  action_log* log = nullptr;
  STDMETHOD(Initialize)() override { return S_OK; }
  STDMETHOD(Uninitialize)() override { return S_OK; }
  STDMETHOD(UpdateTrayIcon)() override { return S_OK; }
  STDMETHOD(AddNotification)(ITrayNotification* notification) override {
    LPWSTR title = nullptr, text = nullptr;
    notification->GetTitle(&title);
    notification->GetText(&text);
    if (log) log->add(std::wstring(L"notification ") + title + L" | " + text);
    CoTaskMemFree(title);
    CoTaskMemFree(text);
    return S_OK;
  }
  STDMETHOD(ShowNotification)(ITrayNotification*) override { return E_NOTIMPL; }
};

// How the next login objects behave.
struct login_script {
  HRESULT pre_logoff = S_OK;
  bool pre_logoff_throws = false;
  bool update_required = false;  // the sign-in ends as the service's demand for a newer version
  // Runs on the sign-in's thread before the client library is called.
  std::function<void()> before_sign_in;
  // Runs when a login object is made (on the thread that makes it).
  std::function<void()> on_make;
};

class ScriptedLogin : public CLogin {
 public:
  ScriptedLogin(tray_login_parts parts, action_log* log, login_script script)
      : CLogin(std::move(parts)), log_(log), script_(std::move(script)) {}
  HRESULT OnPreLogin() override {
    log_->add(L"pre-login");
    if (script_.before_sign_in) script_.before_sign_in();
    if (script_.update_required)
      throw default_exception_impl<vfs::update_required_exception>("This version is out of date.");
    return S_OK;
  }
  HRESULT OnPostLogin() override {
    log_->add(L"post-login");
    return S_OK;
  }
  HRESULT OnPreLogoff() override {
    log_->add(L"pre-logoff");
    if (script_.pre_logoff_throws) throw std::runtime_error("The sign-out could not begin.");
    return script_.pre_logoff;
  }
  HRESULT OnPostLogoff() override {
    log_->add(L"post-logoff");
    return S_OK;
  }

 private:
  action_log* log_;
  login_script script_;
};

// The emulator with the login objects of the session and the pages replaced by scripted ones.
class SessionFixture : public qm_login_test::EmulatedSignIn {
 protected:
  void SetUp() override {
    EmulatedSignIn::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ATL::CComObject<CRecordingController>* made = nullptr;
    ASSERT_EQ(ATL::CComObject<CRecordingController>::CreateInstance(&made), S_OK);
    made->log = &log_;
    controller_ = made;
    SetLoginFactory([this]() -> std::unique_ptr<CLogin> {
      login_script script;
      {
        std::lock_guard guard(script_lock_);
        script = script_;
      }
      if (script.on_make) script.on_make();
      tray_login_parts parts;
      parts.controller = controller_;
      return std::make_unique<ScriptedLogin>(parts, &log_, script);
    });
  }
  void TearDown() override {
    SetLoginFactory(nullptr);
    controller_.Release();
    CoUninitialize();
    EmulatedSignIn::TearDown();
  }
  void set_script(login_script script) {
    std::lock_guard guard(script_lock_);
    script_ = std::move(script);
  }
  // The stored sign-in values, written by the login base's own save.
  static void store_credentials(const char* name, const char* secret, BOOL save_password, BOOL auto_login,
                                bool keep_other_users = false) {
    // A list a test left damaged is not written over by a save: start from an empty one.
    if (!keep_other_users) {
      const BYTE none[1] = {};
      ASSERT_TRUE(ModuleSettings().Login.UsersInfo.SetValue(REG_BINARY, none, 0));
    }
    ModuleSettings().Login.UsersInfo.Forget();
    CLogin saving{tray_login_parts{}};
    saving.SetSavePassword(save_password);
    saving.SetAutoLogin(auto_login);
    saving.SetLogin(qm_login_test::wide(name));
    saving.SetPassword(qm_login_test::wide(secret));
    saving.SaveSettings();
    saving.WaitForWorker();
    ASSERT_EQ(saving.GetLastResult(), S_OK);
    // SaveSettings writes AutoLogin only as the page sets it; the flag is the automatic sign-in's.
    ModuleSettings().Login.AutoLogin.SetValue(auto_login ? 1 : 0);
    ModuleSettings().Login.SavePass.SetValue(save_password ? 1 : 0);
  }

  action_log log_;
  std::mutex script_lock_;
  login_script script_;
  ATL::CComPtr<ITrayController> controller_;
};

}  // namespace qm_session_test
