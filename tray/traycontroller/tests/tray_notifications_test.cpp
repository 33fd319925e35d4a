// The tray's notifications: their texts, and what a click on each kind does, against a recording
// application object (the module's, and the one reached by its ProgID) and the shell's record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Quillmere_Tray.h"
#include "client/transport/tests/transport_sandbox.h"
#include "platform/shell/shell_execute.h"
#include "platform/windows.h"
#include "tray/app/tray_module.h"
#include "tray/traycontroller/tray_notifications.h"

namespace {

// The user interface and the fake task append here in call order. Tests compare the whole list, so
// an extra call fails them just as a missing one does.
std::vector<std::wstring> g_log;

// Supplies the override and a failing body, so a line below needs only the method's signature. A
// call that a test did not foresee gets E_NOTIMPL instead of passing as a success.
#define QM_NOT_USED(...) override { return E_NOTIMPL; }

// Stands in for the tray's windows: the sync window, the task view and the update are recorded,
// and the other methods refuse with E_NOTIMPL.
class CRecordingUserInterface : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                public ATL::IDispatchImpl<IUserInterface> {
 public:
  BEGIN_COM_MAP(CRecordingUserInterface)
  COM_INTERFACE_ENTRY(IUserInterface)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(ShowAccountWindow)(tagAccountWindowPages) override { return E_NOTIMPL; }
  STDMETHOD(ShowSyncWindow)(tagSyncWindowSelect select) override {
    g_log.push_back(L"ShowSyncWindow " + std::to_wstring(select));
    return S_OK;
  }
  // The task is logged by the name it reports, which shows that the click passed on the right
  // binding. GetDetails hands over the string, so it is freed here; with CFakeBinding the entry is
  // "ShowSyncBinding Docs".
  STDMETHOD(ShowSyncBinding)(ISyncManagerBinding* binding) override {
    LPWSTR name = nullptr;
    binding->GetDetails(syncManagerBindingDetails_name, &name);
    g_log.push_back(std::wstring(L"ShowSyncBinding ") + name);
    CoTaskMemFree(name);
    return S_OK;
  }
  STDMETHOD(ShowAboutDialog)() override { return E_NOTIMPL; }
  // The window is logged as "desktop" or "other" because a handle's value differs from run to run
  // and could not be written into an expectation.
  STDMETHOD(RunUpdate)(LONG_PTR window, LONG confirm) override {
    g_log.push_back(std::wstring(L"RunUpdate ") + (window == reinterpret_cast<LONG_PTR>(::GetDesktopWindow()) ? L"desktop" : L"other") +
                    L" " + std::to_wstring(confirm));
    return E_FAIL;  // ignored by the click
  }
  STDMETHOD(ShowFolder)(BSTR, tagUserInterfaceShowFolderMode, LONG) override { return E_NOTIMPL; }
  STDMETHOD(ShowTrayNotification)(BSTR, BSTR) override { return E_NOTIMPL; }
};

// Records nothing and refuses each call; it gives GetSynchronizer an object to return.
class CRecordingSynchronizer : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                               public ATL::IDispatchImpl<ISynchronizer> {
 public:
  BEGIN_COM_MAP(CRecordingSynchronizer)
  COM_INTERFACE_ENTRY(ISynchronizer)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(GetSyncTasksByPath)(BSTR, ISyncTasksArray**) override { return E_NOTIMPL; }
  STDMETHOD(StartTaskManually)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(IsSyncTaskExist)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(IsSyncInProgress)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(RestoreFromBackup)(LONG_PTR, BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(IsFileSyncInProgress)(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(CreateAddTaskDialog)(SAFEARRAY*, LONG, tagSyncTaskTypeSM, IInterprocessDialog**) override { return E_NOTIMPL; }
  STDMETHOD(CreateBackupFromMTPDialog)(BSTR, LONG, IInterprocessDialog**) override { return E_NOTIMPL; }
  STDMETHOD(BlockFileForSync)(BSTR, UINT, LONG) override { return E_NOTIMPL; }
  STDMETHOD(UnblockFileForSync)(BSTR, LONG) override { return E_NOTIMPL; }
};

template <class T, class I>
HRESULT make(I** out) {
  ATL::CComObject<T>* made = nullptr;
  const HRESULT hr = ATL::CComObject<T>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  return made->QueryInterface(win::iid_of<I>(), reinterpret_cast<void**>(out));
}

// Serves both as the module's application object and as the class behind the ProgID, so a click is
// recorded whichever way it reaches the application.
class CRecordingApplication : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                              public ATL::IDispatchImpl<IQMTrayApplication> {
 public:
  BEGIN_COM_MAP(CRecordingApplication)
  COM_INTERFACE_ENTRY(IQMTrayApplication)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(GetSession)(ISession**) override { return E_NOTIMPL; }
  // Each call makes a new object, which does no harm to the expectations because the recorders
  // keep their entries in the shared g_log.
  STDMETHOD(GetUserInterface)(IUserInterface** out) override { return make<CRecordingUserInterface>(out); }
  STDMETHOD(GetSynchronizer)(ISynchronizer** out) override { return make<CRecordingSynchronizer>(out); }
  STDMETHOD(SetFileAddedInSaveAs)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(CloseApp)(LONG) override { return E_NOTIMPL; }
};

// A task with a type and a name; its user interaction is recorded.
class CFakeBinding : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncManagerBinding {
 public:
  BEGIN_COM_MAP(CFakeBinding)
  COM_INTERFACE_ENTRY(ISyncManagerBinding)
  END_COM_MAP()
  tagSyncManagerBindingType type = syncManagerBindingType_backup;
  STDMETHOD(GetType)(tagSyncManagerBindingType* out) override {
    *out = type;
    return S_OK;
  }
  // Only the name and the type are answered, the two details that the password request's title is
  // built from. SHStrDupW allocates with the COM task allocator, so the caller frees the string
  // with CoTaskMemFree.
  STDMETHOD(GetDetails)(tagSyncManagerBindingDetails id, LPWSTR* out) override {
    if (id == syncManagerBindingDetails_name) return SHStrDupW(L"Docs", out);
    if (id == syncManagerBindingDetails_type) return SHStrDupW(L"Backup", out);
    return E_NOTIMPL;
  }
  STDMETHOD(DoUserInteraction)() override {
    g_log.push_back(L"DoUserInteraction");
    return S_OK;
  }
  // The rest of the interface has to be implemented for the class to be instantiable at all.
  STDMETHOD(StartSync)() QM_NOT_USED()
  STDMETHOD(StopSync)(BOOL, tagSyncManagerStopReason) QM_NOT_USED()
  STDMETHOD(IsEqual)(ISyncManagerBinding*, BOOL*) QM_NOT_USED()
  STDMETHOD(GetId)(LPWSTR*) QM_NOT_USED()
  STDMETHOD(GetSrcPath)(LPWSTR*) QM_NOT_USED()
  STDMETHOD(GetDstPath)(LPWSTR*) QM_NOT_USED()
  STDMETHOD(GetItemName)(LPWSTR*) QM_NOT_USED()
  STDMETHOD(GetMode)(tagSyncManagerBindingMode*) QM_NOT_USED()
  STDMETHOD(GetState)(tagSyncManagerBindingState*) QM_NOT_USED()
  STDMETHOD(GetLastResult)(tagSyncManagerBindingResult*) QM_NOT_USED()
  STDMETHOD(GetStopReason)(tagSyncManagerBindingStopReason*) QM_NOT_USED()
  STDMETHOD(GetTasks)(IComPtrArray**) QM_NOT_USED()
  STDMETHOD(IsPaused)(BOOL*) QM_NOT_USED()
  STDMETHOD(Pause)(BOOL) QM_NOT_USED()
  STDMETHOD(GetProgressInfo)(SYNC_MANAGER_BINDING_PROGRESS_INFO*) QM_NOT_USED()
  STDMETHOD(GetLastProcessingDir)(LPWSTR*) QM_NOT_USED()
  STDMETHOD(SetMaxThreads)(UINT) QM_NOT_USED()
  STDMETHOD(GetMaxThreads)(UINT*) QM_NOT_USED()
  STDMETHOD(GetDirection)(tagSyncManagerBindingDirection*) QM_NOT_USED()
  STDMETHOD(BlockFile)(LPCWSTR, UINT) QM_NOT_USED()
  STDMETHOD(UnblockFile)(LPCWSTR) QM_NOT_USED()
  STDMETHOD(SetHidden)(BOOL) QM_NOT_USED()
  STDMETHOD(IsHidden)(BOOL*) QM_NOT_USED()
  STDMETHOD(SetPermanentFullSyncRate)(UINT) QM_NOT_USED()
  STDMETHOD(GetPermanentFullSyncRate)(UINT*) QM_NOT_USED()
  STDMETHOD(GetLog)(ISyncManagerBindingLog**) QM_NOT_USED()
  STDMETHOD(InProgress)(BOOL*) QM_NOT_USED()
  STDMETHOD(ShowSource)() QM_NOT_USED()
  STDMETHOD(ShowDestination)() QM_NOT_USED()
};

// The tray's module with a recording application object, and the same class registered for the
// tray's ProgID in private hives.
class TrayNotifications : public ::testing::Test {
 protected:
  // The order matters: the hive variables are set before the first registry call, so that the
  // ProgID is written to private files, and COM is initialized before the class object is
  // registered.
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the path must sit in a writable string;
    // afterwards folder_ holds the real name.
    folder_ = qm_transport_test::sandbox() + "/tmp/notifications-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // The first way to the application: the object that the module itself holds.
    ASSERT_EQ(make<CRecordingApplication>(&module_.m_spTrayApplication), S_OK);
    // The second way: a class factory whose creator makes the same recording class. The NoLock
    // form keeps the factory from counting as a lock on the module.
    factory_ = new ATL::CComObjectNoLock<ATL::CComClassFactory>();
    factory_->SetCreator(&ATL::CComCreator<ATL::CComObject<CRecordingApplication>>::CreateInstance);
    // The object starts with a count of zero; this reference keeps the factory alive until
    // TearDown releases it.
    factory_->AddRef();
    // REGCLS_MULTIPLEUSE lets the one registration serve repeated creations. The cookie is what
    // TearDown needs to revoke it.
    ASSERT_EQ(CoRegisterClassObject(CLSID_QMTrayApplication, factory_->GetUnknown(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
    HKEY key = nullptr;
    // The CLSID key below a ProgID is where COM looks up the class id for that name.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\Quillmere_Tray.Application\\CLSID", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // A GUID in braces takes 38 characters, 39 with the terminating zero, so 40 is enough.
    wchar_t clsid[40] = {};
    StringFromGUID2(CLSID_QMTrayApplication, clsid, 40);
    // The size is given in bytes and has to include the terminating zero, hence the length plus
    // one times the character size.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid),
                   static_cast<DWORD>((std::wcslen(clsid) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    g_log.clear();
    win::shell::reset_shell_executes();
  }
  // Undoes SetUp backwards: the class object is revoked before its factory is released, and the
  // module's application is released while COM is still initialized. The folder goes last, and a
  // failed removal does not fail the test.
  void TearDown() override {
    CoRevokeClassObject(cookie_);
    factory_->Release();
    module_.m_spTrayApplication.Release();
    CoUninitialize();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  static std::vector<std::wstring> opened() {
    std::vector<std::wstring> out;
    for (const auto& call : win::shell::recorded_shell_executes())
      out.push_back(call.verb + L" " + call.file + L" " + std::to_wstring(call.show));
    return out;
  }

  std::string folder_;
  CQuillmere_TrayModule module_;
  ATL::CComObjectNoLock<ATL::CComClassFactory>* factory_ = nullptr;
  DWORD cookie_ = 0;
};

TEST_F(TrayNotifications, AServiceNotificationOpensOnlyWebLinksAndKindOneRunsTheUpdate) {
  struct row {
    int kind;
    const wchar_t* link;
    std::vector<std::wstring> opened;
    std::vector<std::wstring> log;
  };
  const std::wstring show = std::to_wstring(SW_SHOW);
  // A link counts as a web link by its http or https scheme in either case, and is opened exactly
  // as written. Local and network paths, bare program names, other schemes and a scheme with
  // nothing behind it open nothing. Kind 3 acts like kind 0 here, while kind 1 runs the update and
  // leaves its link unopened.
  const row rows[] = {
      {0, L"https://example.com/news", {L"open https://example.com/news " + show}, {}},
      {3, L"HTTP://example.com/offer", {L"open HTTP://example.com/offer " + show}, {}},
      {0, L"C:\\Users\\Public\\setup.exe", {}, {}},
      {0, L"\\\\server\\share\\run.cmd", {}, {}},
      {0, L"calc.exe", {}, {}},
      {0, L"file:///C:/Windows/notepad.exe", {}, {}},
      {0, L"javascript:alert(1)", {}, {}},
      {0, L"https://", {}, {}},
      {0, L"", {}, {}},
      {1, L"https://example.com/download", {}, {L"RunUpdate desktop 0"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.kind << " " << win::wide_to_utf8(r.link));
    // Both records outlive a row, so they are emptied before each one.
    win::shell::reset_shell_executes();
    g_log.clear();
    ATL::CComPtr<ITrayNotification> notification;
    CTrayNotificationServerImpl* made = nullptr;
    // SetKind and SetLink are called on the class, not on ITrayNotification, hence the second
    // pointer to the same object. It owns nothing and is good only while notification holds the
    // object.
    ASSERT_EQ(CreateTrayNotification<CTrayNotificationServerImpl>(L"News", L"Text", &notification, &made), S_OK);
    made->SetKind(r.kind);
    made->SetLink(r.link);
    // The click reports S_OK in each row, also where the link is refused or the update has failed.
    EXPECT_EQ(notification->OnClick(POINT{}, 0), S_OK);
    EXPECT_EQ(opened(), r.opened);
    EXPECT_EQ(g_log, r.log);
  }
}

TEST_F(TrayNotifications, ClicksOpenTheSyncWindowTheTaskOrItsPasswordRequest) {
  ATL::CComPtr<ITrayNotification> plain, welcome, task, untasked, password;
  ASSERT_EQ(CreateTrayNotification<CTrayNotificationImpl>(L"T", L"X", &plain), S_OK);
  ASSERT_EQ(CreateTrayNotification<CTrayNotificationWelcomeImpl>(L"T", L"X", &welcome), S_OK);
  CTrayNotificationBindingImpl* binding_made = nullptr;
  ASSERT_EQ(CreateTrayNotification<CTrayNotificationBindingImpl>(L"T", L"X", &task, &binding_made), S_OK);
  ASSERT_EQ(CreateTrayNotification<CTrayNotificationBindingImpl>(L"T", L"X", &untasked), S_OK);
  ATL::CComPtr<ISyncManagerBinding> binding;
  ASSERT_EQ(make<CFakeBinding>(&binding.p), S_OK);
  // Only the first of the two task notifications gets a task; the other stays without one for the
  // E_UNEXPECTED case below.
  binding_made->SetBinding(binding);

  EXPECT_EQ(plain->OnClick(POINT{}, 0), S_OK);
  EXPECT_EQ(welcome->OnClick(POINT{}, 0), S_OK);
  EXPECT_EQ(task->OnClick(POINT{}, 0), S_OK);
  EXPECT_EQ(untasked->OnClick(POINT{}, 0), E_UNEXPECTED);
  // Four clicks leave two entries: the welcome notification succeeds without opening anything, and
  // the one without a task fails before it reaches the user interface.
  EXPECT_EQ(g_log, (std::vector<std::wstring>{L"ShowSyncWindow 0", L"ShowSyncBinding Docs"}));
  EXPECT_TRUE(opened().empty());

  // A task asking for a secure folder's password: its texts, and its click lets it ask.
  g_log.clear();
  CTrayNotificationEncryptedAuthImpl* request = nullptr;
  ASSERT_EQ(CreateTrayNotification<CTrayNotificationEncryptedAuthImpl>(L"", L"", &password, &request), S_OK);
  // Initialize composes the texts from the task's details: type "Backup" and name "Docs" give the
  // title expected below.
  ASSERT_EQ(request->Initialize(binding), S_OK);
  LPWSTR title = nullptr, text = nullptr;
  ASSERT_EQ(password->GetTitle(&title), S_OK);
  ASSERT_EQ(password->GetText(&text), S_OK);
  EXPECT_EQ(std::wstring(title), L"Backup task 'Docs' require a password");
  EXPECT_EQ(std::wstring(text), L"Click to enter a password");
  CoTaskMemFree(title);
  CoTaskMemFree(text);
  // This click goes to the task's own DoUserInteraction; the tray's user interface is not asked
  // for anything.
  EXPECT_EQ(password->OnClick(POINT{}, 0), S_OK);
  EXPECT_EQ(g_log, (std::vector<std::wstring>{L"DoUserInteraction"}));
}

TEST_F(TrayNotifications, NoPasswordRequestForTheSaveAsTaskAndNoTextWithoutAPointer) {
  CFakeBinding* fake = nullptr;
  ATL::CComPtr<ISyncManagerBinding> save_as;
  ATL::CComObject<CFakeBinding>* made = nullptr;
  // Created by hand instead of through make, because the test needs the class pointer to change
  // the type before Initialize reads it.
  ASSERT_EQ(ATL::CComObject<CFakeBinding>::CreateInstance(&made), S_OK);
  fake = made;
  // Takes the first reference; fake and made stay plain pointers to the object that save_as now
  // owns.
  save_as = made;
  fake->type = syncManagerBindingType_save_as;
  ATL::CComPtr<ITrayNotification> password;
  CTrayNotificationEncryptedAuthImpl* request = nullptr;
  ASSERT_EQ(CreateTrayNotification<CTrayNotificationEncryptedAuthImpl>(L"", L"", &password, &request), S_OK);
  EXPECT_EQ(request->Initialize(save_as), E_FAIL);

  ATL::CComPtr<ITrayNotification> plain;
  ASSERT_EQ(CreateTrayNotification<CTrayNotificationImpl>(L"Title", L"Text", &plain), S_OK);
  // A null out pointer is refused with E_POINTER and leaves the notification usable, as the
  // successful GetTitle below shows.
  EXPECT_EQ(plain->GetTitle(nullptr), E_POINTER);
  EXPECT_EQ(plain->GetText(nullptr), E_POINTER);
  LPWSTR title = nullptr;
  ASSERT_EQ(plain->GetTitle(&title), S_OK);
  EXPECT_EQ(std::wstring(title), L"Title");
  CoTaskMemFree(title);
}

}  // namespace
