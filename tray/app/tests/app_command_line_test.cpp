// The tray's command line: the parser as a table of lines and maps, the commands as a table run
// against a recording application object (reached through COM by its ProgID) with the process's
// client signed in to the emulator, elevation over real hives, and the error texts.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/transport/https_client.h"
#include "client/transport/tests/transport_sandbox.h"
#include "client/vfs/entry_points.h"
#include "platform/atl/atlsvc.h"
#include "platform/core/text.h"
#include "platform/windows.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "tray/app/command_line.h"
#include "tray/app/tray_application.h"
#include "utils/filesystem/filesystem.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"

namespace {

using command_map = CParseCommandLine::command_map;

// Each row feeds one line to Parse and compares the whole map. The first word is taken as the
// program and dropped, so an unquoted path with a blank leaks its rest: in "C:\Program
// Files\Quillmere\tray.exe /Close", "Files\Quillmere\tray.exe" becomes an argument of Close.
TEST(CommandLineParser, TakesTheLinesAsTheTrayReadsThem) {
  const struct {
    const char* what;
    const char* line;
    // Keys carry no slash or dash, and a switch without arguments still has a key with an empty
    // list. Words before the first switch lead that switch's list, empty quotes add no argument,
    // and of a repeated switch the first list stays: "/Login a b /Close /Login c d" keeps a and b.
    command_map expected;
  } cases[] = {
      {"quoted blanks", "tray.exe /OpenShell \"My Folder\\Sub dir\"", {{"OpenShell", {"My Folder\\Sub dir"}}}},
      {"empty quotes", "tray.exe /OpenShell \"\" /Close", {{"OpenShell", {}}, {"Close", {}}}},
      {"-x inside a word", "tray.exe /SyncFrom C:\\a-x\\b/c -HideRoot", {{"SyncFrom", {"C:\\a-x\\b/c"}}, {"HideRoot", {}}}},
      {"a quote inside a word", "tray.exe /Login us\"er pw", {{"Login", {"us\"er", "pw"}}}},
      {"stray leading words", "tray.exe stray /SyncFrom D:\\ /Close", {{"SyncFrom", {"stray", "D:\\"}}, {"Close", {}}}},
      {"repeated switches", "tray.exe /Login a b /Close /Login c d", {{"Login", {"a", "b"}}, {"Close", {}}}},
      {"lower case is another name", "tray.exe /login a b", {{"login", {"a", "b"}}}},
      {"tabs", "tray.exe\t/Close\t-HideRoot\t\tx", {{"Close", {}}, {"HideRoot", {"x"}}}},
      {"program path quoted", "\"C:\\Program Files\\Quillmere\\tray.exe\" /Close", {{"Close", {}}}},
      {"program path unquoted", "C:\\Program Files\\Quillmere\\tray.exe /Close", {{"Close", {"Files\\Quillmere\\tray.exe"}}}},
      {"ends inside a quote", "tray.exe /OpenShell \"abc def", {{"OpenShell", {"abc def"}}}},
      {"program path ends inside a quote", "\"C:\\tray.exe /Close", {}},
      {"only the program", "tray.exe", {}},
      {"words and no switch", "tray.exe a b", {}},
      {"a switch after a quote is a word", "tray.exe /OpenShell \"a\"/b", {{"OpenShell", {"a", "/b"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh parser and map for each row, so no switch from an earlier line can satisfy a later
    // one.
    CParseCommandLine parser;
    command_map parsed;
    parser.Parse(c.line, parsed);
    EXPECT_EQ(parsed, c.expected);
  }
  // The constructor taking a line parses it at once, so the queries work on a const object.
  const CParseCommandLine line("tray.exe /Login a b");
  EXPECT_TRUE(line.HasCommand("Login"));
  EXPECT_FALSE(line.HasCommand("login"));
  EXPECT_EQ(line.GetArgumentCount("Login"), 2u);
  EXPECT_EQ(line.GetArgument("Login", 1), "b");
  // Asking for the count of an absent switch throws instead of giving 0, so callers have to ask
  // HasCommand first when the switch is optional.
  EXPECT_THROW(line.GetArgumentCount("Close"), std::exception);
  // Written out instead of using EXPECT_THROW because the message is checked as well as the throw.
  try {
    line.GetArgument("Close", 0);
    ADD_FAILURE() << "an absent switch has no arguments";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "command not found");
  }
}

TEST(CommandErrors, TheSystemTextOrTheDispatchNumberOrTheCode) {
  EXPECT_EQ(CommandErrorText(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), L"Access is denied.");
  // The number shown is the distance from 0x80040200: 0x80040205 gives 5, and 0x80040201 below
  // gives 1.
  EXPECT_EQ(CommandErrorText(static_cast<HRESULT>(0x80040205)), L"IDispatch error #5");
  EXPECT_EQ(CommandErrorText(static_cast<HRESULT>(0x80040201)), L"IDispatch error #1");
  // A code with neither a system text nor a dispatch number is printed as eight upper-case
  // hexadecimal digits.
  EXPECT_EQ(CommandErrorText(static_cast<HRESULT>(0xA0001234)), L"Unknown error 0xA0001234");
}

// What the recording objects were asked, in order.
std::vector<std::wstring> g_log;
// How they answer.
struct answers {
  std::vector<tagSessionState> states{sessionState_loggedin};  // GetState answers these, the last one staying
  // Failures are set here by a test before it runs a line; the objects log the call first and then
  // return this value, so a failed call still appears in g_log.
  HRESULT show_folder = S_OK;
  HRESULT start_task = S_OK;
  // 1 is IDOK, so by default the wizard counts as finished; the cancelling case puts IDCANCEL
  // here.
  int dialog_result = 1;
};
// Answers and log are globals because COM creates the objects inside the commands, and a test
// never holds a pointer to them.
answers g_answers;

// Holds no state of its own: every GetSession call on the application makes a new session, and
// what must last from one call to the next lives in g_answers.
class CRecordingSession : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ATL::IDispatchImpl<ISession> {
 public:
  BEGIN_COM_MAP(CRecordingSession)
  COM_INTERFACE_ENTRY(ISession)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(Login)(LONG_PTR window) override {
    g_log.push_back(L"Login " + std::to_wstring(window));
    return S_OK;
  }
  // Methods that no tested command needs answer E_NOTIMPL and leave no log line, so a command that
  // starts to depend on one meets a failure instead of a silent success.
  STDMETHOD(Login2)(LONG_PTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(Relogin)(LONG_PTR) override { return E_NOTIMPL; }
  STDMETHOD(LoginSilent)(BSTR user, BSTR password) override {
    g_log.push_back(std::wstring(L"LoginSilent ") + user + L" " + password);
    return S_OK;
  }
  STDMETHOD(Logoff)(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(GetState)(tagSessionState* state) override {
    *state = g_answers.states.front();
    // Logged as the number of the state just answered, which is how the expected logs tell a
    // sign-in's steps apart.
    g_log.push_back(L"GetState " + std::to_wstring(*state));
    // The last state is kept, so front() above has something to return however often a command
    // polls. With states 0, 2, 1 the calls answer 0, 2, 1, 1 and so on. A test that replaces the
    // list must leave at least one entry in it.
    if (g_answers.states.size() > 1) g_answers.states.erase(g_answers.states.begin());
    return S_OK;
  }
  STDMETHOD(Autologin)(LONG) override { return E_NOTIMPL; }
  STDMETHOD(StopAutologin)() override { return E_NOTIMPL; }
  STDMETHOD(ForgotPassword)(LONG_PTR, LPWSTR) override { return E_NOTIMPL; }
};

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
  STDMETHOD(ShowSyncBinding)(ISyncManagerBinding*) override { return E_NOTIMPL; }
  STDMETHOD(ShowAboutDialog)() override { return E_NOTIMPL; }
  STDMETHOD(RunUpdate)(LONG_PTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(ShowFolder)(BSTR path, tagUserInterfaceShowFolderMode mode, LONG separate) override {
    // A null BSTR counts as an empty string in COM, so both are logged as []; that is how opening
    // the root shows up as "ShowFolder [] 0 1".
    g_log.push_back(L"ShowFolder [" + std::wstring(path ? path : L"") + L"] " + std::to_wstring(mode) + L" " +
                    std::to_wstring(separate));
    return g_answers.show_folder;
  }
  STDMETHOD(ShowTrayNotification)(BSTR, BSTR) override { return E_NOTIMPL; }
};

// A dialog whose event is signalled as soon as it is shown.
class CRecordingDialog : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                         public ATL::IDispatchImpl<IInterprocessDialog> {
 public:
  BEGIN_COM_MAP(CRecordingDialog)
  COM_INTERFACE_ENTRY(IInterprocessDialog)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(ShowDialog)(LONG_PTR parent, LONG_PTR* event) override {
    // The parent window is described during the call, because the handle passed in is the only way
    // to see what the command created as the wizard's owner.
    wchar_t name[64] = {};
    GetClassNameW(reinterpret_cast<HWND>(parent), name, 64);
    RECT place{};
    GetWindowRect(reinterpret_cast<HWND>(parent), &place);
    // Width and height come from the edges: a window from -10,-10 to -9,-9 is logged as "Static
    // -10,-10 1x1 visible 0", that is, a hidden one-pixel window off the corner of the screen.
    g_log.push_back(std::wstring(L"ShowDialog ") + name + L" " + std::to_wstring(place.left) + L"," +
                    std::to_wstring(place.top) + L" " + std::to_wstring(place.right - place.left) + L"x" +
                    std::to_wstring(place.bottom - place.top) + L" visible " +
                    std::to_wstring(IsWindowVisible(reinterpret_cast<HWND>(parent)) ? 1 : 0));
    *event = reinterpret_cast<LONG_PTR>(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    // The event handed out is auto-reset and already signalled, so one wait on it returns at once.
    // This object keeps no copy of the handle and does not close it.
    return S_OK;
  }
  STDMETHOD(GetDialogHWND)(LONG_PTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetDialogResult)(int* result) override {
    *result = g_answers.dialog_result;
    return S_OK;
  }
};

class CRecordingSynchronizer : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                               public ATL::IDispatchImpl<ISynchronizer> {
 public:
  BEGIN_COM_MAP(CRecordingSynchronizer)
  COM_INTERFACE_ENTRY(ISynchronizer)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(GetSyncTasksByPath)(BSTR, ISyncTasksArray**) override { return E_NOTIMPL; }
  STDMETHOD(StartTaskManually)(BSTR id) override {
    g_log.push_back(std::wstring(L"StartTaskManually ") + id);
    return g_answers.start_task;
  }
  STDMETHOD(IsSyncTaskExist)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(IsSyncInProgress)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(RestoreFromBackup)(LONG_PTR, BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(IsFileSyncInProgress)(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(CreateAddTaskDialog)(SAFEARRAY* paths, LONG skip, tagSyncTaskTypeSM type,
                                 IInterprocessDialog** dialog) override {
    std::wstring text = L"CreateAddTaskDialog";
    // These bounds describe an empty range, so if the array's bounds cannot be read the loop below
    // runs zero times and no path is logged.
    LONG low = 0, high = -1;
    SafeArrayGetLBound(paths, 1, &low);
    SafeArrayGetUBound(paths, 1, &high);
    for (LONG i = low; i <= high; ++i) {
      BSTR path = nullptr;
      // SafeArrayGetElement hands back a copy of the string, which is why each one is freed after
      // it has been appended.
      SafeArrayGetElement(paths, &i, &path);
      text += L" [" + std::wstring(path ? path : L"") + L"]";
      SysFreeString(path);
    }
    g_log.push_back(text + L" " + std::to_wstring(skip) + L" " + std::to_wstring(type));
    ATL::CComObject<CRecordingDialog>* made = nullptr;
    ATL::CComObject<CRecordingDialog>::CreateInstance(&made);
    // CreateInstance leaves the reference count at zero; this QueryInterface takes the first
    // reference, and it belongs to the caller.
    return made->QueryInterface(win::iid_of<IInterprocessDialog>(), reinterpret_cast<void**>(dialog));
  }
  STDMETHOD(CreateBackupFromMTPDialog)(BSTR, LONG, IInterprocessDialog**) override { return E_NOTIMPL; }
  STDMETHOD(BlockFileForSync)(BSTR, UINT, LONG) override { return E_NOTIMPL; }
  STDMETHOD(UnblockFileForSync)(BSTR, LONG) override { return E_NOTIMPL; }
};

// Creates a T and returns it as the interface I, which is deduced from the out pointer, so callers
// name only the class. The new object starts with no references, and QueryInterface gives the
// caller the first one.
template <class T, class I>
HRESULT make(I** out) {
  ATL::CComObject<T>* made = nullptr;
  const HRESULT hr = ATL::CComObject<T>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  return made->QueryInterface(win::iid_of<I>(), reinterpret_cast<void**>(out));
}

// The root object the commands obtain through the ProgID. Each getter creates a new child, so
// identity between calls must not be relied on; the shared record is g_log.
class CRecordingApplication : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                              public ATL::IDispatchImpl<IQMTrayApplication> {
 public:
  BEGIN_COM_MAP(CRecordingApplication)
  COM_INTERFACE_ENTRY(IQMTrayApplication)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(GetSession)(ISession** out) override { return make<CRecordingSession>(out); }
  STDMETHOD(GetUserInterface)(IUserInterface** out) override { return make<CRecordingUserInterface>(out); }
  STDMETHOD(GetSynchronizer)(ISynchronizer** out) override { return make<CRecordingSynchronizer>(out); }
  STDMETHOD(SetFileAddedInSaveAs)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(CloseApp)(LONG extra) override {
    g_log.push_back(L"CloseApp " + std::to_wstring(extra));
    return S_OK;
  }
};

std::wstring text(const std::string& utf8) { return win::utf8_to_wide(utf8); }

// The tray's commands with the process's client signed in at the emulator; the recording
// application is this process's class for the tray's ProgID.
class CommandExecution : public ::testing::Test {
 protected:
  // Runs once for the suite, since signing in is shared by the tests. The order matters: the hive
  // paths are set before the client is used, the account exists before the emulator starts, and
  // the emulator runs before its address is read for the login.
  static void SetUpTestSuite() {
    folder_ = new std::string(qm_transport_test::sandbox() + "/tmp/commands-XXXXXX");
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and the
    // paths built afterwards use the final name.
    ASSERT_TRUE(::mkdtemp(folder_->data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (*folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (*folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "0", 1);
    holder_ = new qm_transport_test::session_holder_scope();
    emulator_ = new qm_testing::cloud_emulator();
    qm_testing::account_settings account;
    account.user_name = "commands@example.com";
    account.password = "cmd secret";
    emulator_->add_account(account);
    emulator_->start();
    utils::filesystem::create_directories(vfs::get_temp_directory().get());
    // Retries go through a sleeper that returns at once, so a repeated request costs the tests no
    // waiting time. TearDownTestSuite puts the default back with nullptr.
    vfs_quillmere::transport::https::set_retry_sleeper([](int) {});
    vfs::proxy_settings proxy;
    vfs::connection_settings connection;
    connection.ApiAddress = emulator_->base_address();
    vfs::quillmere()->login(account.user_name, account.password, proxy, connection, boost::shared_ptr<vfs::login_callback>());
  }
  static void TearDownTestSuite() {
    try {
      // Done while the emulator still runs, so the sign-off has a server to talk to. An exception
      // is swallowed because the rest of the cleanup must happen anyway.
      vfs::quillmere()->logoff();
    } catch (const std::exception&) {
    }
    vfs_quillmere::transport::https::set_retry_sleeper(nullptr);
    // The client is reset before the emulator stops and is deleted, so it is not left pointed at a
    // server that has gone.
    vfs_quillmere::transport::https::reset_https_client();
    emulator_->stop();
    delete emulator_;
    delete holder_;
    delete folder_;
  }

  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // The factory is registered by hand in place of a module's class table. Its creator makes a
    // CRecordingApplication, so creating CLSID_QMTrayApplication in this process yields the
    // recording object.
    factory_ = new ATL::CComObjectNoLock<ATL::CComClassFactory>();
    factory_->SetCreator(&ATL::CComCreator<ATL::CComObject<CRecordingApplication>>::CreateInstance);
    // The test's own reference, given back by Release in TearDown.
    factory_->AddRef();
    // REGCLS_MULTIPLEUSE keeps the class registered after the first creation, which tests that run
    // many lines depend on. The cookie is what TearDown needs to revoke it.
    ASSERT_EQ(CoRegisterClassObject(CLSID_QMTrayApplication, factory_->GetUnknown(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
    SetProgId(true);
    g_log.clear();
    g_answers = answers();
    win::reset_message_boxes();
  }
  // Command line and service mark are process-wide and would otherwise reach the next test. The
  // class is revoked before the factory's reference is dropped, and COM is closed last because
  // both steps need it.
  void TearDown() override {
    win::set_command_line(nullptr);
    win::mark_service_process(false);
    CoRevokeClassObject(cookie_);
    factory_->Release();
    CoUninitialize();
  }

  // Adds or removes the link from the ProgID to the class id in the user's hive. Without it the
  // lookup fails with CO_E_CLASSSTRING although the class object is still registered. Adding is
  // repeatable, since creating an existing key just opens it.
  static void SetProgId(bool present) {
    HKEY key = nullptr;
    if (present) {
      ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\Quillmere_Tray.Application\\CLSID", 0, nullptr,
                                0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      // A class id in text form is 38 characters with its braces, 39 with the terminator, so 40 is
      // enough.
      wchar_t clsid[40] = {};
      StringFromGUID2(CLSID_QMTrayApplication, clsid, 40);
      // The size of a REG_SZ value is in bytes and includes the terminator, hence the added 1 and
      // the multiplication.
      RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid),
                     static_cast<DWORD>((std::wcslen(clsid) + 1) * sizeof(wchar_t)));
      RegCloseKey(key);
    } else {
      // SHDeleteKeyW also removes the CLSID subkey; a plain RegDeleteKeyW refuses a key that has
      // subkeys.
      SHDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Classes\\Quillmere_Tray.Application");
    }
  }

  // The program path is quoted because it contains a blank; unquoted, its second half would become
  // a stray argument of the first switch.
  static HRESULT run(const std::wstring& arguments) {
    const std::wstring line = L"\"C:\\Program Files\\Quillmere\\Quillmere_Tray.exe\" " + arguments;
    win::set_command_line(&line);
    return ExecuteCommandLine();
  }
  static std::vector<std::wstring> box_texts() {
    std::vector<std::wstring> texts;
    for (const auto& box : win::recorded_message_boxes()) texts.push_back(box.caption + L" | " + box.text);
    return texts;
  }
  static std::wstring account_key() { return text(vfs::quillmere()->get_user_info()->user_key); }

  static std::string* folder_;
  static qm_transport_test::session_holder_scope* holder_;
  static qm_testing::cloud_emulator* emulator_;
  ATL::CComObjectNoLock<ATL::CComClassFactory>* factory_ = nullptr;
  DWORD cookie_ = 0;
};
std::string* CommandExecution::folder_ = nullptr;
qm_transport_test::session_holder_scope* CommandExecution::holder_ = nullptr;
qm_testing::cloud_emulator* CommandExecution::emulator_ = nullptr;

// The rows fix the order by command, not by position: "/Close /Login me ..." signs in first and
// closes last. A wrong argument count gives E_INVALIDARG with no calls and no box. An unknown name
// such as "login" is ignored with S_OK, and E_ABORT from ShowFolder counts as success, so Close
// still runs.
TEST_F(CommandExecution, CommandsRunInTheirOrderAndTheFirstFailureStops) {
  const std::wstring key = account_key();
  ASSERT_FALSE(key.empty());
  // One more character makes a key that cannot equal the signed-in account's. The shortcut
  // carrying it is refused after GetState and before any StartTaskManually.
  const std::wstring other_key = key + L"0";
  const std::wstring drive_caption = L"Quillmere";
  const struct {
    const char* what;
    std::wstring arguments;
    // Changes the default answers for this row; empty when the defaults will do. The sign-in row
    // gives states 0, 2, 1: the command calls Login after 0 and again after 2, and starts the task
    // once it reads 1.
    std::function<void()> arrange;
    HRESULT result;
    // Compared as a whole, so an extra call fails the row just as a missing or misplaced one does.
    // In the cancelled wizard row it is the absence of ShowSyncWindow that matters.
    std::vector<std::wstring> log;
    std::vector<std::wstring> boxes;
  } cases[] = {
      {"Login before Close", L"/Close /Login me \"p w\"", {}, S_OK, {L"LoginSilent me p w", L"CloseApp 1"}, {}},
      {"one Login argument", L"/Login me /Close", {}, E_INVALIDARG, {}, {}},
      {"three Login arguments", L"/Close /Login a b c", {}, E_INVALIDARG, {}, {}},
      {"a stray word before SyncFrom", L"stray /SyncFrom D:\\Photos /Close", {}, E_INVALIDARG, {}, {}},
      {"one StartTaskManually argument", L"/StartTaskManually t1 /Close", {}, E_INVALIDARG, {}, {}},
      {"login in lower case", L"/login me pw", {}, S_OK, {}, {}},
      {"OpenShell with two arguments opens the root", L"/OpenShell a b", {}, S_OK, {L"ShowFolder [] 0 1"}, {}},
      {"OpenShell with a quoted folder", L"/OpenShell \"My Folder\"", {}, S_OK, {L"ShowFolder [My Folder] 0 1"}, {}},
      {"OpenShell aborted", L"/OpenShell x /Close", [] { g_answers.show_folder = E_ABORT; }, S_OK,
       {L"ShowFolder [x] 0 1", L"CloseApp 1"}, {}},
      {"OpenShell failing", L"/OpenShell x /Close", [] { g_answers.show_folder = E_ACCESSDENIED; }, E_ACCESSDENIED,
       {L"ShowFolder [x] 0 1"},
       {L"Quillmere Tray | Error executing command 'OpenShell': Show Folder Error: Access is denied. (0x80070005)"}},
      {"OpenShell without the application", L"/OpenShell", [] { SetProgId(false); }, CO_E_CLASSSTRING, {},
       {L"Quillmere Tray | Error executing command 'OpenShell': Create Instance Error: Invalid class string "
        L"(0x800401F3)"}},
      {"SyncFrom shows the wizard and the window", L"/SyncFrom \"D:\\My Photos\"", {}, S_OK,
       {L"CreateAddTaskDialog [D:\\My Photos] 0 0", L"ShowDialog Static -10,-10 1x1 visible 0", L"ShowSyncWindow 3"},
       {}},
      {"SyncFrom cancelled", L"/SyncFrom D:\\", [] { g_answers.dialog_result = IDCANCEL; }, S_OK,
       {L"CreateAddTaskDialog [D:\\] 0 0", L"ShowDialog Static -10,-10 1x1 visible 0"}, {}},
      {"another account's shortcut", L"/StartTaskManually t1 " + other_key + L" /Close", {}, E_FAIL, {L"GetState 1"},
       {drive_caption + L" | The task cannot be started because the shortcut was created for another Quillmere "
                        L"account."}},
      {"an unknown task", L"/StartTaskManually t9 " + key,
       [] { g_answers.start_task = static_cast<HRESULT>(0x80070490); }, E_FAIL,
       {L"GetState 1", L"StartTaskManually t9"}, {drive_caption + L" | The task does not exist."}},
      {"a shortcut signs in first", L"/StartTaskManually t1 " + key,
       [] { g_answers.states = {sessionState_loggedoff, sessionState_login_dlg_opened, sessionState_loggedin}; }, S_OK,
       {L"GetState 0", L"Login 0", L"GetState 2", L"Login 0", L"GetState 1", L"StartTaskManually t1"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_log.clear();
    g_answers = answers();
    // Put back for every row because the row without the application deletes it.
    SetProgId(true);
    win::reset_message_boxes();
    // Has to follow the resets above, which would undo it. The test for emptiness is needed
    // because calling an empty std::function throws.
    if (c.arrange) c.arrange();
    EXPECT_EQ(run(c.arguments), c.result);
    EXPECT_EQ(g_log, c.log);
    EXPECT_EQ(box_texts(), c.boxes);
    for (const auto& box : win::recorded_message_boxes()) EXPECT_EQ(box.style, static_cast<UINT>(MB_ICONERROR));
  }
}

// The name under which the elevation value is stored: the path of the running executable, not the
// one that run() writes into the command line.
std::wstring program_path() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, length);
}

// Tells whether this program has a value in the Layers key below the given root; a missing key and
// a missing value both give false. The optional data receives text, registry type and length in
// characters, joined by blanks.
bool layer_value(HKEY root, std::wstring* data = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers", 0, KEY_READ,
                    &key) != ERROR_SUCCESS)
    return false;
  wchar_t value[64] = {};
  DWORD type = 0, size = sizeof value;
  const LSTATUS status =
      RegQueryValueExW(key, program_path().c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return false;
  // RegQueryValueExW reports bytes, so the size is divided to give characters, terminator
  // included.
  if (data) *data = std::wstring(value) + L" " + std::to_wstring(type) + L" " + std::to_wstring(size / sizeof(wchar_t));
  return true;
}

TEST_F(CommandExecution, ElevationWritesTheLayerOnlyWhereItMay) {
  // Without elevation the machine's value cannot be written: its text, and the user's stays unset.
  EXPECT_EQ(run(L"/EnableElevation /HideRoot"), E_ACCESSDENIED);
  // The machine's value is tried first, so its refusal leaves the user's value unwritten, as the
  // next check shows.
  EXPECT_EQ(box_texts(), (std::vector<std::wstring>{L"Quillmere Tray | Error executing command 'EnableElevation': "
                                                    L"Cannot set HKLM AppCompatFlags: Access is denied. (0x80070005)"}));
  EXPECT_FALSE(layer_value(HKEY_CURRENT_USER));
  EXPECT_EQ(CExplorerSettings().HideRoot.GetValue(), 0u) << "no command after the failure";

  // Neither value there: nothing to remove counts as done.
  ::setenv("QUILLMERE_ELEVATED", "1", 1);
  // Recorded boxes pile up across runs, so the one from the refused command has to go before
  // checking that none appears.
  win::reset_message_boxes();
  EXPECT_EQ(run(L"/DisableElevation"), S_OK);
  EXPECT_TRUE(box_texts().empty());

  EXPECT_EQ(run(L"/EnableElevation"), S_OK);
  std::wstring machine, user;
  EXPECT_TRUE(layer_value(HKEY_LOCAL_MACHINE, &machine));
  EXPECT_TRUE(layer_value(HKEY_CURRENT_USER, &user));
  // "~ RUNASADMIN" has 12 characters and is stored as REG_SZ, which is type 1; with the terminator
  // the length is 13.
  EXPECT_EQ(machine, L"~ RUNASADMIN 1 13");
  EXPECT_EQ(user, machine);
  ::setenv("QUILLMERE_ELEVATED", "0", 1);
  // The user's value alone cannot be removed while the machine's stays: the machine's refusal is shown.
  win::reset_message_boxes();
  EXPECT_EQ(run(L"/DisableElevation"), E_ACCESSDENIED);
  EXPECT_EQ(box_texts(), (std::vector<std::wstring>{L"Quillmere Tray | Error executing command 'DisableElevation': "
                                                    L"Cannot set AppCompatFlags: Access is denied. (0x80070005)"}));
  EXPECT_TRUE(layer_value(HKEY_CURRENT_USER));
  ::setenv("QUILLMERE_ELEVATED", "1", 1);
  // HideRoot rides along to show that later commands do run once the elevation command succeeds;
  // the setting is read as 1 below.
  EXPECT_EQ(run(L"/DisableElevation /HideRoot"), S_OK);
  EXPECT_FALSE(layer_value(HKEY_LOCAL_MACHINE));
  EXPECT_FALSE(layer_value(HKEY_CURRENT_USER));
  ::setenv("QUILLMERE_ELEVATED", "0", 1);
  EXPECT_EQ(CExplorerSettings().HideRoot.GetValue(), 1u);
  EXPECT_EQ(run(L"/UnhideRoot"), S_OK);
  EXPECT_EQ(CExplorerSettings().HideRoot.GetValue(), 0u);
}

TEST_F(CommandExecution, AServiceProcessShowsNoneOfTheBoxes) {
  // TearDown clears the mark again. In this mode the results stay the same as in a normal process
  // and only the boxes are left out.
  win::mark_service_process(true);
  EXPECT_EQ(run(L"/EnableElevation"), E_ACCESSDENIED);
  g_answers.show_folder = E_ACCESSDENIED;
  EXPECT_EQ(run(L"/OpenShell x"), E_ACCESSDENIED);
  // "other" is not the signed-in account's key, so this takes the path that otherwise shows the
  // wrong-account box.
  EXPECT_EQ(run(L"/StartTaskManually t1 other"), E_FAIL);
  // The log is not cleared between the three runs, so it holds them together. EnableElevation adds
  // nothing because it fails at the registry without calling the application.
  EXPECT_EQ(g_log, (std::vector<std::wstring>{L"ShowFolder [x] 0 1", L"GetState 1"}));
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

}  // namespace
