// The AutoPlay handler against a recording application object reached by its ProgID: the sign-in
// before the device-backup dialog, the dialog run over a hidden window, the failures handed back,
// the context menu's item as a table of flags.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/prog_id.h"
#include "platform/tests/private_environment.h"
#include "platform/windows.h"
#include "testing/process/child_process.h"
#include "tray/app/autoplay_handler.h"
#include "tray/app/tray_module.h"
#include "utils/product_text/product_text_macros.h"

namespace {

std::vector<std::wstring> g_log;
// The defaults describe a signed-in user for whom everything succeeds. The tests fill this by
// position, as in {state, login, show}; swapping the two HRESULT members would still compile and
// silently exchange their meaning.
struct answers {
  tagSessionState state = sessionState_loggedin;
  HRESULT login = S_OK;
  HRESULT show = S_OK;
};
answers g_answers;

class CSession : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ATL::IDispatchImpl<ISession> {
 public:
  BEGIN_COM_MAP(CSession)
  COM_INTERFACE_ENTRY(ISession)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(Login)(LONG_PTR owner) override {
    // The owner is logged as a number, so the expected "Login 0" also pins down that the sign-in
    // is asked for without an owner window.
    g_log.push_back(L"Login " + std::to_wstring(owner));
    return g_answers.login;
  }
  STDMETHOD(Login2)(LONG_PTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(Relogin)(LONG_PTR) override { return E_NOTIMPL; }
  STDMETHOD(LoginSilent)(BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(Logoff)(LONG, LONG) override { return E_NOTIMPL; }
  // Leaves no trace in the log: a signed-in row therefore starts directly with
  // CreateBackupFromMTPDialog, and only the presence or absence of "Login 0" shows how the state
  // was used.
  STDMETHOD(GetState)(tagSessionState* state) override {
    *state = g_answers.state;
    return S_OK;
  }
  STDMETHOD(Autologin)(LONG) override { return E_NOTIMPL; }
  STDMETHOD(StopAutologin)() override { return E_NOTIMPL; }
  STDMETHOD(ForgotPassword)(LONG_PTR, LPWSTR) override { return E_NOTIMPL; }
};

// The device-backup dialog: records the window it is shown over and closes at once.
class CDialog : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ATL::IDispatchImpl<IInterprocessDialog> {
 public:
  BEGIN_COM_MAP(CDialog)
  COM_INTERFACE_ENTRY(IInterprocessDialog)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(ShowDialog)(LONG_PTR parent, LONG_PTR* event) override {
    // The handle travels as a plain integer. It can be inspected here because the handler, and so
    // the window it passes, lives in this same process even when the event was raised by another
    // one.
    HWND window = reinterpret_cast<HWND>(parent);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    RECT place{};
    GetWindowRect(window, &place);
    // Size is derived from the edges: left -10 and right -9 give width 1, so the tests expect
    // "ShowDialog Static -10,-10 1x1 visible 0 owner 0".
    g_log.push_back(std::wstring(L"ShowDialog ") + name + L" " + std::to_wstring(place.left) + L"," +
                    std::to_wstring(place.top) + L" " + std::to_wstring(place.right - place.left) + L"x" +
                    std::to_wstring(place.bottom - place.top) + L" visible " +
                    std::to_wstring(IsWindowVisible(window) ? 1 : 0) + L" owner " +
                    std::to_wstring(GetWindow(window, GW_OWNER) ? 1 : 0));
    // A failure returns before an event is handed out, and the log must then end at ShowDialog. On
    // success the event is created already signalled, so a wait on it ends at once and the test
    // needs no user to close a dialog.
    if (FAILED(g_answers.show)) return g_answers.show;
    *event = reinterpret_cast<LONG_PTR>(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    return S_OK;
  }
  STDMETHOD(GetDialogHWND)(LONG_PTR*) override { return E_NOTIMPL; }
  // Answers as a cancelled dialog would. The rows still expect S_OK from HandleEvent, so
  // cancelling the backup does not count as a failure of the event.
  STDMETHOD(GetDialogResult)(int* result) override {
    g_log.push_back(L"GetDialogResult");
    *result = IDCANCEL;
    return S_OK;
  }
};

// Takes device identifiers as the tray's synchronizer does: only "\\?\" paths.
class CSynchronizer : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ATL::IDispatchImpl<ISynchronizer> {
 public:
  BEGIN_COM_MAP(CSynchronizer)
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
  STDMETHOD(CreateBackupFromMTPDialog)(BSTR id, LONG autoplay, IInterprocessDialog** dialog) override {
    // Logged before the check, so refused identifiers show up as well. A null id is turned into an
    // empty string first, since building a wstring from a null pointer is undefined; it appears as
    // "[]".
    g_log.push_back(L"CreateBackupFromMTPDialog [" + std::wstring(id ? id : L"") + L"] " + std::to_wstring(autoplay));
    // With a search start of 0, rfind can match only at the very beginning: a device path gives 0
    // and passes, "usb#1" gives npos and is refused with E_INVALIDARG.
    if (std::wstring(id ? id : L"").rfind(L"\\\\?\\", 0) != 0) return E_INVALIDARG;
    ATL::CComObject<CDialog>* made = nullptr;
    ATL::CComObject<CDialog>::CreateInstance(&made);
    return made->QueryInterface(win::iid_of<IInterprocessDialog>(), reinterpret_cast<void**>(dialog));
  }
  STDMETHOD(BlockFileForSync)(BSTR, UINT, LONG) override { return E_NOTIMPL; }
  STDMETHOD(UnblockFileForSync)(BSTR, LONG) override { return E_NOTIMPL; }
};

class CApplication : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                     public ATL::IDispatchImpl<IQMTrayApplication> {
 public:
  BEGIN_COM_MAP(CApplication)
  COM_INTERFACE_ENTRY(IQMTrayApplication)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  template <class T, class I>
  static HRESULT make(I** out) {
    // CreateInstance hands back an object with a reference count of zero; the QueryInterface below
    // takes the first reference, which belongs to the caller. Nothing is cached, so two calls give
    // two objects.
    ATL::CComObject<T>* made = nullptr;
    ATL::CComObject<T>::CreateInstance(&made);
    return made->QueryInterface(win::iid_of<I>(), reinterpret_cast<void**>(out));
  }
  STDMETHOD(GetSession)(ISession** out) override { return make<CSession>(out); }
  STDMETHOD(GetUserInterface)(IUserInterface**) override { return E_NOTIMPL; }
  STDMETHOD(GetSynchronizer)(ISynchronizer** out) override { return make<CSynchronizer>(out); }
  STDMETHOD(SetFileAddedInSaveAs)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(CloseApp)(LONG) override { return E_NOTIMPL; }
};

// Set-up goes from the environment through COM and the module lock to the class objects and
// registry entries, and TearDown undoes it. The registered class objects are what lead the handler
// to the stubs.
class AutoPlayHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = qm_test::private_environment_root("tray-autoplay");
    ::setenv("QUILLMERE_USER_HIVE", (root + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (root + "/machine.db3").c_str(), 1);
    // Makes this thread a single-threaded apartment: calls from another process are delivered
    // through its message queue and wait until it pumps.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // The test holds the server, as a running tray's own locks do: the last object's release must
    // not suspend the class objects registered here.
    module_.Lock();
    // The NoLock variant keeps the factory itself out of the module's lock count. It starts with
    // no references, so the AddRef below holds it until TearDown releases it.
    factory_ = new ATL::CComObjectNoLock<ATL::CComClassFactory>();
    factory_->SetCreator(&ATL::CComCreator<ATL::CComObject<CApplication>>::CreateInstance);
    factory_->AddRef();
    // Registered under the tray application's own class id, so a request for that class gets
    // CApplication.
    ASSERT_EQ(CoRegisterClassObject(CLSID_QMTrayApplication, factory_->GetUnknown(), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
    // The tray's classes per user: the application's ProgID and the handler's, served here.
    ATL::AtlSetPerUserRegistration(true);
    for (int i : {0, 2}) {
      ASSERT_EQ(module_.UpdateRegistryClass(CQuillmere_TrayModule::ObjectMap()[i], TRUE), S_OK);
      // Never this test program as the classes' server: a class not found here fails at once.
      wchar_t clsid[40] = {};
      // A GUID in braces takes 38 characters and the terminating null one more, so 40 is enough.
      StringFromGUID2(*CQuillmere_TrayModule::ObjectMap()[i].clsid, clsid, 40);
      const std::wstring key = std::wstring(L"Software\\Classes\\CLSID\\") + clsid + L"\\LocalServer32";
      HKEY server = nullptr;
      ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_ALL_ACCESS, &server), ERROR_SUCCESS);
      // The size passed below is in bytes and includes the terminating null: 31 characters plus
      // one, times the size of wchar_t.
      const std::wstring missing = L"\"C:\\missing\\Quillmere_Tray.exe\"";
      RegSetValueExW(server, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(missing.c_str()),
                     static_cast<DWORD>((missing.size() + 1) * sizeof(wchar_t)));
      RegCloseKey(server);
    }
    ASSERT_EQ(CoRegisterClassObject(CLSID_AutoPlayHandlerImpl, handler_factory(), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &handler_cookie_),
              S_OK);
    // The globals survive from one test to the next, so both are put back to a known start.
    g_log.clear();
    g_answers = answers();
  }
  void TearDown() override {
    CoRevokeClassObject(handler_cookie_);
    handler_->Release();
    // Must run before the per-user switch is turned off, so that the entries are removed from the
    // place they were written to.
    for (int i : {0, 2}) module_.UpdateRegistryClass(CQuillmere_TrayModule::ObjectMap()[i], FALSE);
    ATL::AtlSetPerUserRegistration(false);
    CoRevokeClassObject(cookie_);
    factory_->Release();
    module_.Unlock();
    CoUninitialize();
  }
  IUnknown* handler_factory() {
    handler_ = new ATL::CComObjectNoLock<ATL::CComClassFactory>();
    // Entry 2 of the map supplies the creator, so the class under test is the tray's real handler
    // and not a stub.
    handler_->SetCreator(CQuillmere_TrayModule::ObjectMap()[2].creator);
    handler_->AddRef();
    return handler_->GetUnknown();
  }
  // The handler as AutoPlay makes it: by its ProgID.
  static ATL::CComPtr<IHWEventHandler> make_handler() {
    // Failures here are only recorded, and a null pointer may come back; a caller that goes on to
    // use the handler should check it first.
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(L"Quillmere.AutoPlayHandler", &clsid), S_OK);
    ATL::CComPtr<IHWEventHandler> handler;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, win::iid_of<IHWEventHandler>(),
                               reinterpret_cast<void**>(&handler)),
              S_OK);
    return handler;
  }

  // As a fixture member it is built before SetUp and destroyed after TearDown, so it exists for as
  // long as the COM objects made in between.
  CQuillmere_TrayModule module_;
  ATL::CComObjectNoLock<ATL::CComClassFactory>* factory_ = nullptr;
  ATL::CComObjectNoLock<ATL::CComClassFactory>* handler_ = nullptr;
  DWORD cookie_ = 0, handler_cookie_ = 0;
};

TEST_F(AutoPlayHandler, ADeviceArrivingSignsInFirstThenRunsTheBackupDialogOverAHiddenWindow) {
  const std::wstring device = L"\\\\?\\usb#vid_0bb4&pid_0c02#serial#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
  const std::wstring hidden_owner = L"ShowDialog Static -10,-10 1x1 visible 0 owner 0";
  struct row {
    const char* what;
    tagSessionState state;
    HRESULT login, show;
    const wchar_t* id;
    HRESULT expected;
    std::vector<std::wstring> log;
  };
  const std::wstring create = L"CreateBackupFromMTPDialog [" + device + L"] 1";
  // Reading a row: the log stops where the chain breaks. A cancelled sign-in returns E_ABORT
  // before the synchronizer is asked, and a bad identifier ends with the synchronizer's error. A
  // dialog that cannot be shown is different: its E_FAIL is not passed on and the handler answers
  // S_OK.
  const row rows[] = {
      {"signed in", sessionState_loggedin, S_OK, S_OK, device.c_str(), S_OK, {create, hidden_owner, L"GetDialogResult"}},
      {"signed out", sessionState_loggedoff, S_OK, S_OK, device.c_str(), S_OK,
       {L"Login 0", create, hidden_owner, L"GetDialogResult"}},
      {"sign-in cancelled", sessionState_loggedoff, E_ABORT, S_OK, device.c_str(), E_ABORT, {L"Login 0"}},
      {"bad identifier", sessionState_loggedin, S_OK, S_OK, L"usb#1", E_INVALIDARG, {L"CreateBackupFromMTPDialog [usb#1] 1"}},
      {"no identifier", sessionState_loggedin, S_OK, S_OK, nullptr, E_INVALIDARG, {L"CreateBackupFromMTPDialog [] 1"}},
      {"dialog not shown", sessionState_loggedin, S_OK, E_FAIL, device.c_str(), S_OK, {create, hidden_owner}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    g_log.clear();
    g_answers = {r.state, r.login, r.show};
    ATL::CComPtr<IHWEventHandler> handler = make_handler();
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->Initialize(L""), S_OK);
    EXPECT_EQ(handler->HandleEvent(r.id, L"", L"MTPMediaPlayerArrival"), r.expected);
    EXPECT_EQ(g_log, r.log);
  }
  ATL::CComPtr<IHWEventHandler> handler = make_handler();
  EXPECT_EQ(handler->HandleEventWithContent(device.c_str(), L"", L"", L"", nullptr), E_NOTIMPL);
  // Its other interfaces.
  ATL::CComPtr<IShellExtInit> init;
  ASSERT_EQ(handler->QueryInterface(win::iid_of<IShellExtInit>(), reinterpret_cast<void**>(&init)), S_OK);
  EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), S_OK);
  ATL::CComPtr<IAutoPlayHandlerImpl> dual;
  EXPECT_EQ(handler->QueryInterface(win::iid_of<IAutoPlayHandlerImpl>(), reinterpret_cast<void**>(&dual)), S_OK);
}

TEST_F(AutoPlayHandler, TheContextMenuAddsItsOneItemOnlyForAFullMenu) {
  ATL::CComPtr<IContextMenu> menu;
  // The temporary handler pointer is released at the end of this statement; the menu interface
  // keeps its own reference on the object.
  ASSERT_EQ(make_handler()->QueryInterface(win::iid_of<IContextMenu>(), reinterpret_cast<void**>(&menu)), S_OK);
  struct row {
    UINT flags;
    HRESULT expected;
    int items;
  };
  // The count includes the "Open" item added beforehand, so 1 means nothing was inserted and 2
  // means one item was. CMF_NORMAL is zero: a full menu is recognised by the absence of the other
  // flags.
  const row rows[] = {{CMF_DEFAULTONLY, 0, 1}, {CMF_VERBSONLY, 0, 1}, {CMF_NORMAL, 3, 2}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.flags);
    HMENU popup = CreatePopupMenu();
    // Identifier 7 lies outside the 100 to 200 offered to the handler, so the two items cannot be
    // confused.
    AppendMenuW(popup, MF_STRING, 7, L"Open");
    EXPECT_EQ(menu->QueryContextMenu(popup, 0, 100, 200, r.flags), r.expected);
    ASSERT_EQ(GetMenuItemCount(popup), r.items);
    if (r.items == 2) {
      // Inserted at the index with the first identifier plus one.
      EXPECT_EQ(GetMenuItemID(popup, 0), 101u);
      wchar_t text[128] = {};
      MENUITEMINFOW info{};
      info.cbSize = sizeof(info);
      info.fMask = MIIM_STRING;
      info.dwTypeData = text;
      info.cch = 128;
      ASSERT_TRUE(GetMenuItemInfoW(popup, 0, TRUE, &info));
      EXPECT_EQ(std::wstring(text), L"Backup to " + GetNamespaceDisplayName());
      // The existing item has moved down from position 0 with its identifier unchanged.
      EXPECT_EQ(GetMenuItemID(popup, 1), 7u);
    }
    DestroyMenu(popup);
  }
  EXPECT_EQ(menu->InvokeCommand(nullptr), S_OK);
}

// Serves this thread's apartment, where the peer's calls to the handler arrive, until the peer
// prints its next line; that line.
std::string serve_until_line(qm_testing::child_process& peer) {
  // Written by the reader thread and read here only after the join, so it needs no lock of its
  // own.
  std::optional<std::string> line;
  std::atomic<bool> done{false};
  // Taken before the thread starts: inside the lambda the same call would give the reader's own
  // id, and the wake-up would go to the wrong queue.
  const DWORD self = GetCurrentThreadId();
  std::thread reader([&] {
    line = peer.read_line_within(std::chrono::seconds(60));
    done = true;
    // GetMessageW sleeps until a message comes and would not notice the flag alone. A message
    // posted between the check of done and the call stays in the queue, so the wake-up is not
    // lost.
    PostThreadMessageW(self, WM_NULL, 0, 0);
  });
  MSG msg;
  while (!done && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Also reached when the loop ends early on WM_QUIT; the join then waits for the line or the 60 s
  // limit. No line gives an empty string, which fails the callers' comparisons.
  reader.join();
  return line.value_or("");
}

TEST_F(AutoPlayHandler, AnotherProcessRaisingTheArrivalGetsTheDialogShownHereAndTheAnswerBack) {
  const std::wstring device = L"\\\\?\\usb#vid_0bb4&pid_0c02#serial#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
  qm_testing::child_process peer({QM_IPC_DIALOG_PEER});
  // The peer's first line is awaited with the same pumping loop, so this apartment stays reachable
  // from the start.
  ASSERT_EQ(serve_until_line(peer).rfind("ready ", 0), 0u);
  struct row {
    const char* what;
    tagSessionState state;
    const std::wstring id;  // "-" for none
    const char* answer;
    std::vector<std::wstring> log;
  };
  const std::wstring create = L"CreateBackupFromMTPDialog [" + device + L"] 1";
  // The hidden owner is a window of this process, the tray's: the dialog is shown here.
  const std::wstring hidden_owner = L"ShowDialog Static -10,-10 1x1 visible 0 owner 0";
  // The number in the answer is the HRESULT in hexadecimal: 80070057 is the E_INVALIDARG that
  // CSynchronizer returned in this process, carried back through the handler to the peer.
  const row rows[] = {
      {"signed out", sessionState_loggedoff, device, "handled 00000000",
       {L"Login 0", create, hidden_owner, L"GetDialogResult"}},
      {"signed in", sessionState_loggedin, device, "handled 00000000", {create, hidden_owner, L"GetDialogResult"}},
      {"bad identifier", sessionState_loggedin, L"usb#1", "handled 80070057", {L"CreateBackupFromMTPDialog [usb#1] 1"}},
      {"no identifier", sessionState_loggedin, L"-", "handled 80070057", {L"CreateBackupFromMTPDialog [] 1"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    g_log.clear();
    g_answers = {r.state, S_OK, S_OK};
    peer.write_line("autoplay " + win::wide_to_utf8(r.id));
    // A plain blocking read would stall both sides: the peer waits for its call to return while
    // this thread, which has to serve the call, waits for the peer's line. The answer carries the
    // call's result, so the log is complete when it is compared.
    EXPECT_EQ(serve_until_line(peer), r.answer);
    EXPECT_EQ(g_log, r.log);
  }
  peer.write_line("exit");
  EXPECT_EQ(peer.wait_exit_within(std::chrono::seconds(30)), 0);
}

}  // namespace
