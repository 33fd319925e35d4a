// The server modules of the class library: registry scripts, type-library keys, suspended class objects and server locks, IDispatch from a table, switches and the run-mode choice.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/atl/atldispatch.h"
#include "platform/atl/atlsvc.h"
#include "platform/tests/private_environment.h"
#include "platform/tests/registry_test_support.h"
#include "platform/windows.h"

namespace {

using qm_test::registry_key_exists;
using qm_test::registry_text;

// One method succeeds and the other fails, which lets the dispatch test follow both outcomes of
// Invoke through the same table.
struct IGreeter : IDispatch {
  STDMETHOD(Greet)() PURE;
  STDMETHOD(Fail)() PURE;
};
QM_DECLARE_IID(IGreeter, "3C8D9B1E-55A0-4C47-9D1B-7C1F7B1E0A01");

}  // namespace

// The specialisation stands outside the unnamed namespace because C++ wants it in a namespace that
// encloses ATL.
template <>
struct ATL::dispatch_table<IGreeter> {
  // The span only points at the table, so the table is static and outlives the call.
  static std::span<const dispatch_member<IGreeter>> members() {
    // The numbers are the dispatch ids: GetIDsOfNames answers them for the names and Invoke takes
    // them to pick the method. The dispatch test repeats them, so both places change together.
    static const dispatch_member<IGreeter> table[] = {{L"Greet", 0x60020000, &IGreeter::Greet},
                                                      {L"Fail", 0x60020001, &IGreeter::Fail}};
    return table;
  }
};

namespace {

// The scripts and the tests spell this id and the library id out again as text; a change here has
// to be made there too.
const CLSID k_clsid = win::guid_from_text("3C8D9B1E-55A0-4C47-9D1B-7C1F7B1E0A02");
const GUID k_libid = win::guid_from_text("3C8D9B1E-55A0-4C47-9D1B-7C1F7B1E0A03");
constexpr const wchar_t* k_appid = L"{3C8D9B1E-55A0-4C47-9D1B-7C1F7B1E0A04}";

// Shared by every CGreeter and not reset between tests, so a test compares against a value it
// saved first.
std::atomic<int> g_greetings{0};

class CGreeter : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public ATL::IDispatchImpl<IGreeter> {
 public:
  BEGIN_COM_MAP(CGreeter)
  COM_INTERFACE_ENTRY(IGreeter)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(Greet)() override {
    ++g_greetings;
    return S_OK;
  }
  // A failure code that is easy to recognise when Invoke passes it on, either in EXCEPINFO or as
  // its own result.
  STDMETHOD(Fail)() override { return E_ACCESSDENIED; }
};

// The id 100 is the one given to the module's base class as a template argument, which finds the
// service name here.
const win::string_table k_strings{{100, L"Quillmere_TestService"}};

// Scripts by resource id: 201 writes the AppID, 202 the class, 203 exercises replacements.
// NoRemove marks keys shared with others, which stay when unregistering; ForceRemove clears a key
// before writing it, so old sub-keys go. A name between percent signs is replaced, and a doubled
// percent sign gives a single one.
const ATL::registry_script_table k_scripts{
    {201, LR"(HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s 'Quillmere_TestService'
    {
      val LocalService = s 'Quillmere_TestService'
    }
    'Quillmere_TestService.EXE'
    {
      val AppID = s '%APPID%'
    }
  }
})"},
    {202, LR"(HKCR
{
  Quillmere_TestService.Greeter.1 = s 'Greeter Class'
  {
    CLSID = s '{3C8D9B1E-55A0-4C47-9D1B-7C1F7B1E0A02}'
  }
  NoRemove CLSID
  {
    ForceRemove {3C8D9B1E-55A0-4C47-9D1B-7C1F7B1E0A02} = s 'Greeter Class'
    {
      ForceRemove Programmable
      LocalServer32 = s '%MODULE%'
      TypeLib = s '{3C8D9B1E-55A0-4C47-9D1B-7C1F7B1E0A03}'
    }
  }
})"},
    {203, LR"(HKCR
{
  Quillmere_TestService.Names = s '%APP_NAME% %APPID% %CLSID% 100%%'
})"}};

const ATL::type_library_interface k_interfaces[] = {{&win::iid_of<IGreeter>(), L"IGreeter"}};

class CTestModule : public ATL::CAtlServiceModuleT<CTestModule, 100> {
 public:
  // Has to match the id of the AppID script in k_scripts.
  static constexpr UINT k_appid_script = 201;
  static LPCWSTR GetAppId() { return k_appid; }
  static const ATL::type_library_info& GetTypeLibrary() {
    // Holds pointers to k_libid and k_interfaces instead of copies, so those must live as long as
    // the module. The 1 and 0 are the version, which appears in the registry as "1.0".
    static const ATL::type_library_info library{&k_libid, 1, 0, L"Test 1.0 Type Library", k_interfaces};
    return library;
  }
  // The module's own common replacement next to the class library's.
  HRESULT AddCommonRGSReplacements(ATL::CRegObject* registrar) override {
    // The base goes first so that its own replacements, APPID among them, are there as well; if it
    // fails, its error is returned and APP_NAME is not added.
    const HRESULT hr = ATL::CAtlServiceModuleT<CTestModule, 100>::AddCommonRGSReplacements(registrar);
    return FAILED(hr) ? hr : registrar->AddReplacement(L"APP_NAME", L"Quillmere Test");
  }
  // Ties the class id to its creator and to script 202, which is what RegisterServer and
  // RegisterClassObjects work from. It reads k_clsid while the global module is being constructed,
  // so k_clsid must stay defined above _AtlModule.
  CTestModule() { AddClass(k_clsid, &ATL::CComCreator<ATL::CComObject<CGreeter>>::CreateInstance, 202); }

  // The run-mode tests look at the choice only: no class objects, no message loop.
  HRESULT PreMessageLoop(int) {
    ++pre_message_loops;
    // S_FALSE is a success code, so Start still ends with S_OK, as the run-mode test expects.
    return S_FALSE;
  }
  // Shows whether Start got as far as running the server here; the run-mode test sets it to 0
  // first.
  int pre_message_loops = 0;
};

// One module serves all the tests in the process, so whatever a test changes in it reaches the
// next one unless it is put back.
CTestModule _AtlModule;

class AtlServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string root = qm_test::private_environment_root("platform_atl_server");
    // mkdtemp overwrites the six X's in place, which is why it is given the string's own writable
    // buffer. Each test thereby gets a fresh folder and empty hives.
    folder_ = root + "/tmp/atl-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
    ::unsetenv("QUILLMERE_SERVICE_MANAGER");
    // The setting is process-wide; it is reset here and in TearDown so that the per-user test
    // cannot redirect the others.
    ATL::AtlSetPerUserRegistration(false);
    win::reset_message_boxes();
    // Registration asks the service manager whether the service is installed.
    manager_ = std::make_unique<win::services::manager>();
    // ATL's executable module sleeps this long when it ends, to let late releases finish; with 0
    // the tests do not wait.
    _AtlModule.m_dwPause = 0;
  }
  void TearDown() override {
    // The manager goes before the folder is deleted from under it.
    manager_.reset();
    ATL::AtlSetPerUserRegistration(false);
    win::set_command_line(nullptr);
    // The overload taking an error code does not throw on a failed removal, so leftovers cannot
    // fail a test that passed.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string folder_;
  std::unique_ptr<win::services::manager> manager_;
};

// HKEY_CLASSES_ROOT in a script ends up under this key, in the machine hive or, with per-user
// registration, the user's. The tests read it there to see which hive was written.
const std::wstring k_classes = L"Software\\Classes\\";
// Built from k_classes, so it has to stay below it.
const std::wstring k_clsid_key = k_classes + L"CLSID\\{3C8D9B1E-55A0-4C47-9D1B-7C1F7B1E0A02}";

TEST_F(AtlServer, ScriptsRegisterWithReplacementsAndUnregisterWhatTheyOwn) {
  // The AppID script is run on its own here, because RegisterServer covers the class scripts.
  // FALSE leaves out the type library.
  ASSERT_EQ(_AtlModule.UpdateRegistryFromResource(201, TRUE), S_OK);
  ASSERT_EQ(_AtlModule.RegisterServer(FALSE), S_OK);
  const std::wstring appid = k_classes + L"AppID\\" + k_appid;
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, appid), L"Quillmere_TestService");
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, appid, L"LocalService"), L"Quillmere_TestService");
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, k_classes + L"AppID\\Quillmere_TestService.EXE", L"AppID"), k_appid);
  // The script gives only %MODULE%; the module supplies its own path already in quotes, so a path
  // with blanks stays one word of a command line.
  const auto server = registry_text(HKEY_LOCAL_MACHINE, k_clsid_key + L"\\LocalServer32");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->front(), L'"');
  EXPECT_EQ(server->back(), L'"');
  EXPECT_NE(server->find(L"atl_server_test"), std::wstring::npos);
  EXPECT_TRUE(registry_key_exists(HKEY_LOCAL_MACHINE, k_clsid_key + L"\\Programmable"));
  // Read back through the merged classes root as clients do.
  EXPECT_EQ(registry_text(HKEY_CLASSES_ROOT, L"Quillmere_TestService.Greeter.1\\CLSID"), L"{3C8D9B1E-55A0-4C47-9D1B-7C1F7B1E0A02}");

  // A stale sub-key under a ForceRemove key does not survive registering again.
  HKEY stale = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (k_clsid_key + L"\\InprocServer32").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &stale, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(stale);
  ASSERT_EQ(_AtlModule.RegisterServer(FALSE), S_OK);
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, k_clsid_key + L"\\InprocServer32"));

  // Taken down in two steps as it was put up: the classes by UnregisterServer, the AppID by its
  // own script.
  ASSERT_EQ(_AtlModule.UnregisterServer(FALSE), S_OK);
  ASSERT_EQ(_AtlModule.UpdateRegistryFromResource(201, FALSE), S_OK);
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, k_clsid_key));
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, k_classes + L"Quillmere_TestService.Greeter.1"));
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, appid));
  // NoRemove keys stay.
  EXPECT_TRUE(registry_key_exists(HKEY_LOCAL_MACHINE, k_classes + L"CLSID"));
  EXPECT_TRUE(registry_key_exists(HKEY_LOCAL_MACHINE, k_classes + L"AppID"));
  // Unregistering what is gone already is no failure.
  EXPECT_EQ(_AtlModule.UnregisterServer(FALSE), S_OK);
}

TEST_F(AtlServer, ReplacementsStayTextAndBadScriptsWriteNothing) {
  ATL::CRegObject registrar;
  // The text is full of characters that mean something in a script: braces, blanks, double quotes,
  // and an apostrophe that would end the quoted value if it were parsed after replacing. It must
  // arrive in the registry unchanged.
  registrar.AddReplacement(L"MODULE", L"\"C:\\Bob's {x}\\a.exe\"");
  ASSERT_EQ(registrar.StringRegister(L"HKLM { NoRemove Software { Quill { val Path = s '%MODULE%' val Pct = s '100%%' "
                                     L"val Count = d '42' val Raw = b '00FF10' } } }"),
            S_OK);
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, L"Software\\Quill", L"Path"), L"\"C:\\Bob's {x}\\a.exe\"");
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, L"Software\\Quill", L"Pct"), L"100%");

  // A root may come from a replacement; one that names no root is a syntax error.
  for (const wchar_t* root : {L"HKCU", L"HKLM"}) {
    ATL::CRegObject chooser;
    chooser.AddReplacement(L"ROOT", root);
    ASSERT_EQ(chooser.StringRegister(L"%ROOT% { NoRemove Software { Chosen { val Where = s '%ROOT%' } } }"), S_OK);
    const HKEY hive = std::wstring(root) == L"HKCU" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    EXPECT_EQ(registry_text(hive, L"Software\\Chosen", L"Where"), root);
    // Unregistering resolves %ROOT% again, so the replacement must still name the hive that was
    // written.
    ASSERT_EQ(chooser.StringUnregister(L"%ROOT% { NoRemove Software { Chosen { val Where = s '%ROOT%' } } }"), S_OK);
    EXPECT_FALSE(registry_key_exists(hive, L"Software\\Chosen"));
    // Adding a name a second time replaces its text: the same script form that just worked now
    // begins with HKXX and fails.
    chooser.AddReplacement(L"ROOT", L"HKXX");
    EXPECT_EQ(chooser.StringRegister(L"%ROOT% { Software }"), static_cast<HRESULT>(0x80020009));
  }

  // In order: a quote left open, an unknown replacement, an unknown root, an unknown value type q,
  // a missing closing brace, and a backslash inside a key name.
  const wchar_t* bad[] = {
      L"HKLM { Software { Other = s 'unterminated } }",
      L"HKLM { Software { Other = s '%UNKNOWN%' } }",
      L"HKXX { Software }",
      L"HKLM { Software { Other = q 'x' } }",
      L"HKLM { Software { Other { val = s 'x' } }",
      L"HKLM { Software { 'a\\b' } }",
  };
  for (const wchar_t* script : bad) {
    EXPECT_EQ(registrar.StringRegister(script), static_cast<HRESULT>(0x80020009)) << win::wide_to_utf8(script);
    // The fifth script goes wrong only at its very end, after Other was read, so finding no key
    // shows that the whole script is checked before anything is written.
    EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, L"Software\\Other"));
  }
}

TEST_F(AtlServer, UnmarkedKeysGoOnceEmptyOfKeysAndQuotedNamesKeepTheirBlanks) {
  ATL::CRegObject registrar;
  // Shared and Ours carry no mark, while Software and Overlays are NoRemove, so one script shows
  // both ways a key is treated when unregistering.
  const wchar_t* script =
      L"HKLM { NoRemove Software { Shared { Ours = s 'mine' { val Extra = s 'x' Leaf = s 'leaf' } } "
      L"NoRemove Overlays { '    0Quill_Mark' = s 'id' } } }";
  ASSERT_EQ(registrar.StringRegister(script), S_OK);
  // The blanks that open a quoted name are part of it.
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, L"Software\\Overlays\\    0Quill_Mark"), L"id");
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, L"Software\\Overlays\\0Quill_Mark"));

  // Another program's key below Shared keeps it; values alone keep nothing.
  HKEY other = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Shared\\Theirs", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &other, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(other);
  HKEY ours = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Shared\\Ours", 0, KEY_ALL_ACCESS, &ours), ERROR_SUCCESS);
  // A value in Ours that the script does not name, to show that it does not keep the key alive.
  const DWORD stray = 7;
  ASSERT_EQ(RegSetValueExW(ours, L"Stray", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&stray), sizeof(stray)),
            ERROR_SUCCESS);
  RegCloseKey(ours);

  // Ours has no sub-keys and goes in spite of Stray; Shared still holds Theirs and stays.
  ASSERT_EQ(registrar.StringUnregister(script), S_OK);
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, L"Software\\Shared\\Ours"));
  EXPECT_TRUE(registry_key_exists(HKEY_LOCAL_MACHINE, L"Software\\Shared\\Theirs"));
  EXPECT_TRUE(registry_key_exists(HKEY_LOCAL_MACHINE, L"Software\\Shared"));
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, L"Software\\Overlays\\    0Quill_Mark"));
  EXPECT_TRUE(registry_key_exists(HKEY_LOCAL_MACHINE, L"Software\\Overlays"));

  // Once the other program's key is gone, Shared goes too.
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Shared\\Theirs"), ERROR_SUCCESS);
  // The same script runs again although Ours is already missing; a key that is gone does not stop
  // the rest from being removed.
  ASSERT_EQ(registrar.StringUnregister(script), S_OK);
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, L"Software\\Shared"));
}

TEST_F(AtlServer, ScriptsTakeTheModulesCommonReplacementsAndTheCallersMap) {
  // The pair of nulls ends the map, which carries no count. CLSID comes from here alone, which the
  // call without the map below relies on.
  const ATL::_ATL_REGMAP_ENTRY map[] = {{L"CLSID", L"{3C8D9B1E-55A0-4C47-9D1B-7C1F7B1E0A02}"}, {nullptr, nullptr}};
  // The expected text joins three sources: APP_NAME from the module's override, APPID from the
  // class library, CLSID from the map; the closing 100%% turns into 100%.
  ASSERT_EQ(_AtlModule.UpdateRegistryFromResource(203, TRUE, map), S_OK);
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, k_classes + L"Quillmere_TestService.Names"),
            std::wstring(L"Quillmere Test ") + k_appid + L" {3C8D9B1E-55A0-4C47-9D1B-7C1F7B1E0A02} 100%");
  // Without the map the script names an unknown replacement and writes nothing.
  ASSERT_EQ(_AtlModule.UpdateRegistryFromResource(203, FALSE, map), S_OK);
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, k_classes + L"Quillmere_TestService.Names"));
  EXPECT_TRUE(FAILED(_AtlModule.UpdateRegistryFromResource(203, TRUE)));
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, k_classes + L"Quillmere_TestService.Names"));
}

TEST_F(AtlServer, PerUserRegistrationWritesTheUsersClasses) {
  ATL::AtlSetPerUserRegistration(true);
  // TRUE registers the type library as well, so its key must follow the class into the user's
  // hive.
  ASSERT_EQ(_AtlModule.RegisterServer(TRUE), S_OK);
  EXPECT_TRUE(registry_key_exists(HKEY_CURRENT_USER, k_clsid_key));
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, k_clsid_key));
  EXPECT_TRUE(registry_key_exists(HKEY_CURRENT_USER, k_classes + L"TypeLib\\{3C8D9B1E-55A0-4C47-9D1B-7C1F7B1E0A03}\\1.0"));
  ASSERT_EQ(_AtlModule.UnregisterServer(TRUE), S_OK);
  EXPECT_FALSE(registry_key_exists(HKEY_CURRENT_USER, k_clsid_key));
}

TEST_F(AtlServer, TypeLibraryKeysNameTheModuleAndTheDualInterfaces) {
  ASSERT_EQ(_AtlModule.RegisterServer(TRUE), S_OK);
  const std::wstring lib = k_classes + L"TypeLib\\{3C8D9B1E-55A0-4C47-9D1B-7C1F7B1E0A03}";
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, lib + L"\\1.0"), L"Test 1.0 Type Library");
  // The path sits under version 1.0, locale 0 and the platform name. Unlike LocalServer32 it is
  // expected without quotes, equal to ModulePath().
  const auto path = registry_text(HKEY_LOCAL_MACHINE, lib + L"\\1.0\\0\\win64");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, ATL::CAtlExeModuleT<CTestModule>::ModulePath());
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, lib + L"\\1.0\\FLAGS"), L"0");
  const std::wstring iface = k_classes + L"Interface\\{3C8D9B1E-55A0-4C47-9D1B-7C1F7B1E0A01}";
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, iface), L"IGreeter");
  // This is OLE Automation's own proxy and stub class, which marshals an interface from its type
  // library; that is why the TypeLib key and version beside it are needed.
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, iface + L"\\ProxyStubClsid32"), L"{00020424-0000-0000-C000-000000000046}");
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, iface + L"\\TypeLib"), L"{3C8D9B1E-55A0-4C47-9D1B-7C1F7B1E0A03}");
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, iface + L"\\TypeLib", L"Version"), L"1.0");
  ASSERT_EQ(_AtlModule.UnregisterServer(TRUE), S_OK);
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, lib));
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, iface));
}

TEST_F(AtlServer, ClassObjectsStaySuspendedUntilResumedAndGoWhenRevokedOrTheLastLockGoes) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  // Suspended registration lets a server set up all its classes before a client can reach any;
  // until CoResumeClassObjects the class looks unregistered.
  ASSERT_EQ(_AtlModule.RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED), S_OK);
  IGreeter* greeter = nullptr;
  EXPECT_EQ(CoCreateInstance(k_clsid, nullptr, CLSCTX_LOCAL_SERVER, win::iid_of<IGreeter>(),
                             reinterpret_cast<void**>(&greeter)),
            REGDB_E_CLASSNOTREG);
  ASSERT_EQ(CoResumeClassObjects(), S_OK);
  // Registered for the local server only: not an in-process class.
  EXPECT_EQ(CoCreateInstance(k_clsid, nullptr, CLSCTX_INPROC_SERVER, win::iid_of<IGreeter>(),
                             reinterpret_cast<void**>(&greeter)),
            REGDB_E_CLASSNOTREG);
  // The count belongs to the process and need not start at 0, so the next checks are relative to
  // it.
  const ULONG before = win::com::server_process_count();
  ASSERT_EQ(CoCreateInstance(k_clsid, nullptr, CLSCTX_LOCAL_SERVER, win::iid_of<IGreeter>(),
                             reinterpret_cast<void**>(&greeter)),
            S_OK);
  EXPECT_EQ(win::com::server_process_count(), before + 1);
  EXPECT_EQ(_AtlModule.GetLockCount(), 1);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(k_clsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  // One for the greeter and one for LockServer. The factory pointer itself adds nothing, or this
  // would be before + 3.
  EXPECT_EQ(win::com::server_process_count(), before + 2);
  // The object goes first while the lock still holds the server up, so it is LockServer(FALSE)
  // that drops the count to 0.
  greeter->Release();
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  // The last lock went: the server suspended its classes, so no new object starts while it ends.
  EXPECT_EQ(win::com::server_process_count(), 0u);
  EXPECT_EQ(CoCreateInstance(k_clsid, nullptr, CLSCTX_LOCAL_SERVER, win::iid_of<IGreeter>(),
                             reinterpret_cast<void**>(&greeter)),
            REGDB_E_CLASSNOTREG);
  // Resumed before revoking, so that the failure below comes from the revocation and not from the
  // suspension.
  ASSERT_EQ(CoResumeClassObjects(), S_OK);
  ASSERT_EQ(_AtlModule.RevokeClassObjects(), S_OK);
  EXPECT_EQ(CoCreateInstance(k_clsid, nullptr, CLSCTX_LOCAL_SERVER, win::iid_of<IGreeter>(),
                             reinterpret_cast<void**>(&greeter)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoReleaseServerProcess(), 0u);  // never below 0
  EXPECT_EQ(_AtlModule.GetLockCount(), 0);
  CoUninitialize();
}

TEST_F(AtlServer, DispatchNamesAndCallsTheTablesMethods) {
  ATL::CComObject<CGreeter>* object = nullptr;
  // In ATL a new CComObject starts with no references. QueryInterface below takes the first, and
  // the smart pointer's release then destroys the object.
  ASSERT_EQ(ATL::CComObject<CGreeter>::CreateInstance(&object), S_OK);
  ATL::CComPtr<IDispatch> dispatch;
  ASSERT_EQ(object->QueryInterface(win::iid_of<IDispatch>(), reinterpret_cast<void**>(&dispatch)), S_OK);
  const GUID null_iid{};

  struct name_row {
    const wchar_t* name;
    HRESULT hr;
    DISPID id;
  };
  // Names match without regard to case but as a whole: "Greeting" is not found although it begins
  // with "Greet", and its id is set to DISPID_UNKNOWN.
  const name_row names[] = {{L"Greet", S_OK, 0x60020000},
                            {L"GREET", S_OK, 0x60020000},
                            {L"fail", S_OK, 0x60020001},
                            {L"Greeting", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}};
  for (const name_row& r : names) {
    LPWSTR name = const_cast<LPWSTR>(r.name);
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(null_iid, &name, 1, 0, &id), r.hr) << win::wide_to_utf8(r.name);
    EXPECT_EQ(id, r.id) << win::wide_to_utf8(r.name);
  }
  // Names after the first stand for parameters. The table keeps none, so "who" is unknown even
  // though the method itself exists.
  LPWSTR with_parameter[] = {const_cast<LPWSTR>(L"Greet"), const_cast<LPWSTR>(L"who")};
  DISPID ids[2] = {};
  EXPECT_EQ(dispatch->GetIDsOfNames(null_iid, with_parameter, 2, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  const int greeted = g_greetings;
  EXPECT_EQ(dispatch->Invoke(0x60020000, null_iid, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(g_greetings, greeted + 1);
  EXCEPINFO info{};
  // With an EXCEPINFO, a failing method gives DISP_E_EXCEPTION and its own code goes into scode;
  // without one, as in the next call, Invoke returns the method's code directly.
  EXPECT_EQ(dispatch->Invoke(0x60020001, null_iid, 0, DISPATCH_METHOD, &none, nullptr, &info, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, E_ACCESSDENIED);
  EXPECT_EQ(dispatch->Invoke(0x60020001, null_iid, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            E_ACCESSDENIED);
  // One past the last id in the table.
  EXPECT_EQ(dispatch->Invoke(0x60020002, null_iid, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  // The id is valid, but the table holds methods, not properties, so asking for a property finds
  // no member.
  EXPECT_EQ(dispatch->Invoke(0x60020000, null_iid, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  VARIANT argument;
  VariantInit(&argument);
  DISPPARAMS one{&argument, nullptr, 1, 0};
  EXPECT_EQ(dispatch->Invoke(0x60020000, null_iid, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
  // The interface id argument is reserved and must be the null id, even when the one passed is the
  // object's own interface.
  EXPECT_EQ(dispatch->Invoke(0x60020000, win::iid_of<IGreeter>(), 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  // Starts at 9 so that the 0 below must have been written by the call. It means that no type
  // information is offered.
  UINT count = 9;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  // Still one more than at the start: none of the refused calls reached Greet.
  EXPECT_EQ(g_greetings, greeted + 1);
}

TEST_F(AtlServer, SwitchesAreWordsAfterAHyphenOrSlashMatchedWithoutCase) {
  struct row {
    const wchar_t* command_line;
    bool handled;
    bool class_registered;
  };
  // A switch must be a whole word, so RegServerX does not count, nor does RegServer without a
  // hyphen or slash. The fifth row is the surprising one: quotes are not respected, so a hyphen
  // within the program's path starts a switch too.
  const row rows[] = {
      {L"\"C:\\svc.exe\" /regserver", true, true},
      {L"\"C:\\svc.exe\" -REGSERVER", true, true},
      {L"\"C:\\svc.exe\" /RegServerX", false, false},
      {L"\"C:\\svc.exe\" RegServer", false, false},
      {L"\"C:\\my -RegServer dir\\svc.exe\"", true, true},
      {L"\"C:\\svc.exe\" -UnregServer", true, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(win::wide_to_utf8(r.command_line));
    // Starts as a failure so that S_OK shows ParseCommandLine set it, also when it found no
    // switch.
    HRESULT hr = E_FAIL;
    // The result is true when the program should carry on and run, false when a switch was dealt
    // with, hence the negation.
    EXPECT_EQ(_AtlModule.ParseCommandLine(r.command_line, &hr), !r.handled);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(registry_key_exists(HKEY_LOCAL_MACHINE, k_clsid_key), r.class_registered);
    // All rows share one registry; without this, a class registered by one row would still be
    // there for the next.
    _AtlModule.UnregisterServer(TRUE);
  }
}

TEST_F(AtlServer, TheAppIdsLocalServiceChoosesTheRunMode) {
  // No AppID: the registry's error is the exit code and nothing runs.
  _AtlModule.pre_message_loops = 0;
  // The exit code is the plain registry error, not an HRESULT made from it.
  EXPECT_EQ(_AtlModule.Start(0), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(_AtlModule.pre_message_loops, 0);

  // Script 201 writes LocalService as text; the steps below overwrite that value to try the other
  // cases.
  ASSERT_EQ(_AtlModule.UpdateRegistryAppId(TRUE), S_OK);
  HKEY appid = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (k_classes + L"AppID\\" + k_appid).c_str(), 0, KEY_ALL_ACCESS, &appid),
            ERROR_SUCCESS);
  // An empty text still names a service; started from a console the dispatcher refuses.
  const wchar_t empty[] = L"";
  // The size counts just the terminator, which a REG_SZ value stores along with its text.
  ASSERT_EQ(RegSetValueExW(appid, L"LocalService", 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), sizeof(empty)),
            ERROR_SUCCESS);
  EXPECT_EQ(_AtlModule.Start(0), static_cast<HRESULT>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
  EXPECT_TRUE(_AtlModule.m_bService);
  EXPECT_EQ(_AtlModule.pre_message_loops, 0);
  // A value of another type: a local server, run here.
  const DWORD number = 1;
  // The type decides, not the content: since this is not text, m_bService turns false and Start
  // goes on to PreMessageLoop.
  ASSERT_EQ(RegSetValueExW(appid, L"LocalService", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
            ERROR_SUCCESS);
  EXPECT_EQ(_AtlModule.Start(0), S_OK);
  EXPECT_FALSE(_AtlModule.m_bService);
  EXPECT_EQ(_AtlModule.pre_message_loops, 1);
  // Start left COM initialised on this thread. It is balanced here, and the flag is cleared so
  // that the module does not do it a second time.
  if (_AtlModule.m_bComInitialized) {
    CoUninitialize();
    _AtlModule.m_bComInitialized = false;
  }
  RegCloseKey(appid);
  EXPECT_EQ(_AtlModule.UpdateRegistryAppId(FALSE), S_OK);
}

}  // namespace
