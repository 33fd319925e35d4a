// "/SyncFrom <folder>" with the tray's own synchronizer and interprocess dialog: the scripted
// add-task wizard opens for the folder and is brought forward by the command's helper, and unless
// it is cancelled the sync window is shown with the last added task.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/guid_text.h"
#include "platform/kernel/command_line.h"
#include "platform/registry/registry.h"
#include "platform/tests/com_test_support.h"
#include "platform/tests/private_environment.h"
#include "platform/windows.h"
#include "testing/ui/driver.h"
#include "tray/app/command_line.h"
#include "tray/app/tests/scripted_sync_manager.h"
#include "tray/app/tray_application.h"

namespace {

namespace ui = qm_testing::ui;
using namespace std::chrono_literals;

std::vector<std::string> g_shown;

class CRecordingUserInterface : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                public ATL::IDispatchImpl<IUserInterface> {
 public:
  BEGIN_COM_MAP(CRecordingUserInterface)
  COM_INTERFACE_ENTRY(IUserInterface)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(ShowAccountWindow)(tagAccountWindowPages) override { return E_NOTIMPL; }
  STDMETHOD(ShowSyncWindow)(tagSyncWindowSelect select) override {
    g_shown.push_back("ShowSyncWindow " + std::to_string(select));
    return S_OK;
  }
  STDMETHOD(ShowSyncBinding)(ISyncManagerBinding*) override { return E_NOTIMPL; }
  STDMETHOD(ShowAboutDialog)() override { return E_NOTIMPL; }
  STDMETHOD(RunUpdate)(LONG_PTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(ShowFolder)(BSTR, tagUserInterfaceShowFolderMode, LONG) override { return E_NOTIMPL; }
  STDMETHOD(ShowTrayNotification)(BSTR, BSTR) override { return E_NOTIMPL; }
};

// The tray's application object, its synchronizer included, with a user interface that records.
class CApplicationWithRecordedWindows : public CQMTrayApplication {
 public:
  STDMETHOD(GetUserInterface)(IUserInterface** out) override {
    return ATL::CComCreator<ATL::CComObject<CRecordingUserInterface>>::CreateInstance(
        nullptr, win::iid_of<IUserInterface>(), reinterpret_cast<void**>(out));
  }
};

class SyncFrom : public ComBalance {
 protected:
  void SetUp() override {
    qm_test::private_environment_root("tray-sync-from");
    ComBalance::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    module_.m_spSyncManager = &manager_;
    // The server process stays held between the commands, as the running tray's is; otherwise the
    // last object going would suspend the class registered here.
    CoAddRefServerProcess();
    factory_ = new ATL::CComObjectNoLock<ATL::CComClassFactory>();
    factory_->SetCreator(&ATL::CComCreator<ATL::CComObject<CApplicationWithRecordedWindows>>::CreateInstance);
    factory_->AddRef();
    ASSERT_EQ(CoRegisterClassObject(CLSID_QMTrayApplication, factory_->GetUnknown(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\Quillmere_Tray.Application\\CLSID", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    wchar_t clsid[40] = {};
    StringFromGUID2(CLSID_QMTrayApplication, clsid, 40);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid),
                   static_cast<DWORD>((std::wcslen(clsid) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    g_shown.clear();
  }
  void TearDown() override {
    win::set_command_line(nullptr);
    CoRevokeClassObject(cookie_);
    factory_->Release();
    CoReleaseServerProcess();
    EXPECT_TRUE(tray_test::await_module_unlocked());
    module_.m_spSyncManager.Release();
    CoUninitialize();
    ComBalance::TearDown();
  }
  // Runs the command while a user answers the wizard once the command's helper has brought it
  // forward (so it found the wizard under its key).
  HRESULT run(const std::wstring& arguments, int answer) {
    manager_.script = {false, true, answer};
    std::thread user([&] {
      ui::wait_until([&] {
        const auto calls = manager_.record.all();
        return std::find(calls.begin(), calls.end(), "front 0") != calls.end();
      }, 10s);
      manager_.record.end();
    });
    const std::wstring line = L"\"C:\\Program Files\\Quillmere\\Quillmere_Tray.exe\" " + arguments;
    win::set_command_line(&line);
    const HRESULT hr = ExecuteCommandLine();
    user.join();
    return hr;
  }
  CQuillmere_TrayModule module_;
  tray_test::sync_manager manager_;
  ATL::CComObjectNoLock<ATL::CComClassFactory>* factory_ = nullptr;
  DWORD cookie_ = 0;
};

TEST_F(SyncFrom, TheFoldersWizardOpensAndTheSyncWindowFollowsUnlessCancelled) {
  EXPECT_EQ(run(L"/SyncFrom \"D:\\My Photos\"", IDOK), S_OK);
  EXPECT_EQ(manager_.record.all()[1], "AddPath D:\\My Photos");
  EXPECT_EQ(manager_.record.all()[2], "Show null 0 0");
  EXPECT_EQ(g_shown, (std::vector<std::string>{"ShowSyncWindow 3"}));
  manager_.record.calls.clear();
  g_shown.clear();
  EXPECT_EQ(run(L"/SyncFrom D:\\", IDCANCEL), S_OK);
  EXPECT_EQ(manager_.record.all()[1], "AddPath D:\\");
  EXPECT_TRUE(g_shown.empty()) << "a cancelled wizard shows nothing";
}

}  // namespace
