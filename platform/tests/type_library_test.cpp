// Type libraries: LoadTypeLib of the program's library, the keys of (Un)RegisterTypeLib and their
// per-user forms, the functions found by name in "oleaut32.dll", the module's type-library step,
// and ProgIDs read back with CLSIDFromProgID.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/atl/registrar.h"
#include "platform/com/prog_id.h"
#include "platform/com/type_library.h"
#include "platform/tests/private_environment.h"
#include "platform/tests/registry_test_support.h"
#include "platform/windows.h"

namespace {

using qm_test::registry_key_exists;
using qm_test::registry_text;

// The library ids and interface ids differ only in their last two digits, and the key paths below
// repeat them as text. Change a GUID here and its key must change with it.
const GUID k_libid = win::guid_from_text("6A1F22C0-7B3D-4E59-8C1A-2D4E6F809A10");
const GUID k_other_libid = win::guid_from_text("6A1F22C0-7B3D-4E59-8C1A-2D4E6F809A20");
const IID k_first = win::guid_from_text("6A1F22C0-7B3D-4E59-8C1A-2D4E6F809A11");
const IID k_second = win::guid_from_text("6A1F22C0-7B3D-4E59-8C1A-2D4E6F809A12");
const IID k_other_interface = win::guid_from_text("6A1F22C0-7B3D-4E59-8C1A-2D4E6F809A21");

const win::com::type_library_interface k_interfaces[] = {{&k_first, L"IFirst"}, {&k_second, L"ISecond"}};
// Version 1.7 and locale 0x409 come back in the registry as the subkeys 1.7 and 409.
const win::com::type_library_info k_library{&k_libid, 1, 7, L"Test 1.7 Type Library", k_interfaces, 0x409, L"TestLib"};
const win::com::type_library_interface k_other_interfaces[] = {{&k_other_interface, L"IOther"}};
// The locale is left out here, and the registration test finds this library under the locale
// subkey 0.
const win::com::type_library_info k_other_library{&k_other_libid, 1, 0, L"Other 1.0 Type Library", k_other_interfaces};

// This program's TYPELIB resource.
const win::com::type_library_resource k_resource{k_library};

// Relative to a root key, so the same paths serve both HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
const std::wstring k_classes = L"Software\\Classes\\";
const std::wstring k_library_key = k_classes + L"TypeLib\\{6A1F22C0-7B3D-4E59-8C1A-2D4E6F809A10}";
const std::wstring k_first_key = k_classes + L"Interface\\{6A1F22C0-7B3D-4E59-8C1A-2D4E6F809A11}";
const std::wstring k_second_key = k_classes + L"Interface\\{6A1F22C0-7B3D-4E59-8C1A-2D4E6F809A12}";
const std::wstring k_other_key = k_classes + L"Interface\\{6A1F22C0-7B3D-4E59-8C1A-2D4E6F809A21}";

// Builds the string from the returned length, not from a search for the terminator.
std::wstring program_path() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, length);
}

// Gives each test its own machine and user hives in a fresh folder, so keys written by one test
// cannot be seen by the next. It also counts the live BSTRs and task memory blocks before and
// after the body, which turns a forgotten SysFreeString or ReleaseTLibAttr into a test failure.
class TypeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = qm_test::private_environment_root("platform_type_library");
    folder_ = root + "/tmp/typelib-XXXXXX";
    // mkdtemp replaces the XXXXXX inside folder_ itself, so the hive paths below must be built
    // after this call.
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
    // The per-user flag belongs to the process, not to the fixture. It is reset here and in
    // TearDown so that a test which turns it on cannot affect another.
    ATL::AtlSetPerUserRegistration(false);
    // The counts are taken as a baseline instead of being expected to be zero, so blocks that were
    // live before the test do not matter.
    bstrs_ = win::com::live_bstrs();
    blocks_ = win::com::live_task_blocks();
  }
  void TearDown() override {
    EXPECT_EQ(win::com::live_bstrs(), bstrs_);
    EXPECT_EQ(win::com::live_task_blocks(), blocks_);
    ATL::AtlSetPerUserRegistration(false);
    // One test removes exports from oleaut32.dll for the whole process; without this, later
    // lookups of them would fail.
    win::restore_builtin_libraries();
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The caller owns the reference returned and must release it. A failed load is reported here,
  // but the pointer still needs the caller's own check, because an EXPECT does not stop the test.
  static ITypeLib* load() {
    ITypeLib* library = nullptr;
    EXPECT_EQ(LoadTypeLib(program_path().c_str(), &library), S_OK);
    return library;
  }

  std::string folder_;
  long bstrs_ = 0;
  long blocks_ = 0;
};

TEST_F(TypeLibrary, TheProgramsPathOrFileNameLoadsItsLibraryAndNothingElseDoes) {
  const std::wstring path = program_path();
  // Takes what follows the last slash. Had the path no slash, npos + 1 would wrap to 0 and the
  // whole path would be used.
  const std::wstring file = path.substr(path.find_last_of(L'/') + 1);
  for (const std::wstring& name : {path, file}) {
    ITypeLib* library = nullptr;
    ASSERT_EQ(LoadTypeLib(name.c_str(), &library), S_OK) << win::wide_to_utf8(name);
    // The library describes itself but offers no type information, even though it lists two
    // interfaces. That is why index 0 is not found further down.
    EXPECT_EQ(library->GetTypeInfoCount(), 0u);
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->guid, k_libid);
    EXPECT_EQ(attributes->lcid, 0x409u);
    EXPECT_EQ(attributes->syskind, SYS_WIN64);
    EXPECT_EQ(attributes->wMajorVerNum, 1);
    EXPECT_EQ(attributes->wMinorVerNum, 7);
    // The attributes are handed back through the library, so this must come before its Release.
    library->ReleaseTLibAttr(attributes);
    BSTR name_text = nullptr, help = nullptr;
    // Index -1 asks for the documentation of the library itself. Both strings become the caller's
    // to free.
    ASSERT_EQ(library->GetDocumentation(-1, &name_text, &help, nullptr, nullptr), S_OK);
    EXPECT_STREQ(name_text, L"TestLib");
    EXPECT_STREQ(help, L"Test 1.7 Type Library");
    SysFreeString(name_text);
    SysFreeString(help);
    EXPECT_EQ(library->GetDocumentation(0, nullptr, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
    // A count of zero shows that the load gave exactly one reference and that the calls between
    // kept none.
    EXPECT_EQ(library->Release(), 0u);
  }
  // Starts from a pointer that is not null, so that the null check below proves the failing call
  // cleared it.
  ITypeLib* library = reinterpret_cast<ITypeLib*>(1);
  EXPECT_EQ(LoadTypeLib(L"C:\\Windows\\other.exe", &library), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(library, nullptr);
  EXPECT_EQ(LoadTypeLib(nullptr, &library), E_POINTER);
}

// Runs the same round trip for both forms of the calls. In each pass the root of the form must
// hold the keys and the other root must not, so the second pass also relies on the first having
// removed everything it wrote.
TEST_F(TypeLibrary, RegistrationWritesTheLibraryAndItsInterfacesBelowTheRootOfItsForm) {
  struct form {
    const char* name;
    HKEY root;
    HKEY other;
    bool for_user;
  };
  const form forms[] = {{"machine", HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, false},
                        {"per user", HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, true}};
  for (const form& f : forms) {
    SCOPED_TRACE(f.name);
    ITypeLib* library = load();
    ASSERT_TRUE(library);
    // The string is not const because the per-user call takes a mutable path.
    std::wstring path = L"C:\\Program Files\\Quillmere\\Test.exe";
    const HRESULT registered = f.for_user ? RegisterTypeLibForUser(library, path.data(), nullptr)
                                          : RegisterTypeLib(library, path.c_str(), nullptr);
    ASSERT_EQ(registered, S_OK);
    library->Release();
    EXPECT_EQ(registry_text(f.root, k_library_key + L"\\1.7"), L"Test 1.7 Type Library");
    // The locale is written in hexadecimal without a prefix, so 0x409 becomes the subkey 409. The
    // value below win64 is the path as it was passed in.
    EXPECT_EQ(registry_text(f.root, k_library_key + L"\\1.7\\409\\win64"), path);
    EXPECT_EQ(registry_text(f.root, k_library_key + L"\\1.7\\FLAGS"), L"0");
    // With no help folder given, the folder of the library's path is used: the last part,
    // Test.exe, and its backslash are dropped.
    EXPECT_EQ(registry_text(f.root, k_library_key + L"\\1.7\\HELPDIR"), L"C:\\Program Files\\Quillmere");
    for (const auto& [key, name] : {std::pair{k_first_key, L"IFirst"}, std::pair{k_second_key, L"ISecond"}}) {
      EXPECT_EQ(registry_text(f.root, key), name);
      EXPECT_EQ(registry_text(f.root, key + L"\\ProxyStubClsid32"), L"{00020424-0000-0000-C000-000000000046}");
      EXPECT_EQ(registry_text(f.root, key + L"\\ProxyStubClsid"), L"{00020424-0000-0000-C000-000000000046}");
      EXPECT_EQ(registry_text(f.root, key + L"\\TypeLib"), L"{6A1F22C0-7B3D-4E59-8C1A-2D4E6F809A10}");
      // The version is a named value beside the default one, which holds the library's id.
      // Together they lead from an interface back to its library.
      EXPECT_EQ(registry_text(f.root, key + L"\\TypeLib", L"Version"), L"1.7");
    }
    EXPECT_FALSE(registry_key_exists(f.other, k_library_key));
    EXPECT_FALSE(registry_key_exists(f.other, k_first_key));

    // Removal is addressed by id, version, locale and system kind, so no library object is needed
    // and the one above could already be released.
    const HRESULT removed = f.for_user ? UnRegisterTypeLibForUser(k_libid, 1, 7, 0x409, SYS_WIN64)
                                       : UnRegisterTypeLib(k_libid, 1, 7, 0x409, SYS_WIN64);
    ASSERT_EQ(removed, S_OK);
    EXPECT_FALSE(registry_key_exists(f.root, k_library_key));
    EXPECT_FALSE(registry_key_exists(f.root, k_first_key));
    EXPECT_FALSE(registry_key_exists(f.root, k_second_key));
    // Removal takes the emptied library key with it but stops short of the shared classes key,
    // under which other registrations live.
    EXPECT_TRUE(registry_key_exists(f.root, L"Software\\Classes"));
    // Gone already.
    EXPECT_EQ(f.for_user ? UnRegisterTypeLibForUser(k_libid, 1, 7, 0x409, SYS_WIN64)
                         : UnRegisterTypeLib(k_libid, 1, 7, 0x409, SYS_WIN64),
              TYPE_E_REGISTRYACCESS);
  }
}

// Removes one library in two steps, one locale at a time, and checks after each what has to
// survive. The interfaces must stay while a locale of version 1.7 remains and go with the last
// one.
TEST_F(TypeLibrary, UnregistrationLeavesOtherLocalesVersionsAndLibrariesInPlace) {
  ITypeLib* library = load();
  ASSERT_TRUE(library);
  ITypeLib* other = nullptr;
  ASSERT_EQ(win::com::make_type_library(k_other_library, &other), S_OK);
  ASSERT_EQ(RegisterTypeLib(library, L"C:\\q\\Test.exe", L"C:\\help"), S_OK);
  ASSERT_EQ(RegisterTypeLib(other, L"C:\\q\\Other.exe", nullptr), S_OK);
  // A help folder that is given is stored as it is, not derived from the path.
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, k_library_key + L"\\1.7\\HELPDIR"), L"C:\\help");
  EXPECT_EQ(registry_text(HKEY_LOCAL_MACHINE, k_classes + L"TypeLib\\{6A1F22C0-7B3D-4E59-8C1A-2D4E6F809A20}\\1.0\\0\\win64"),
            L"C:\\q\\Other.exe");
  // Another locale and another version of the same library, written as a second registration would.
  HKEY key = nullptr;
  // The key alone, without a value, is enough to count as another locale of version 1.7.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (k_library_key + L"\\1.7\\0\\win64").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // Version 1.6 gets no locale below it. It is there to show that removing 1.7 leaves its sibling,
  // and so the library key, in place.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (k_library_key + L"\\1.6").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);

  ASSERT_EQ(UnRegisterTypeLib(k_libid, 1, 7, 0x409, SYS_WIN64), S_OK);
  // Just the 409 branch goes. Locale 0 is still registered for 1.7, so the version key and the
  // interfaces are still in use.
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, k_library_key + L"\\1.7\\409"));
  EXPECT_TRUE(registry_key_exists(HKEY_LOCAL_MACHINE, k_library_key + L"\\1.7\\0\\win64"));
  EXPECT_TRUE(registry_key_exists(HKEY_LOCAL_MACHINE, k_first_key));

  // Locale 0 was the last one of version 1.7, so now the version key and both interfaces go,
  // although 1.6 keeps the library key alive.
  ASSERT_EQ(UnRegisterTypeLib(k_libid, 1, 7, 0, SYS_WIN64), S_OK);
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, k_library_key + L"\\1.7"));
  EXPECT_TRUE(registry_key_exists(HKEY_LOCAL_MACHINE, k_library_key + L"\\1.6"));
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, k_first_key));
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, k_second_key));
  // The other library's interface is untouched, since it belongs to a different library id.
  EXPECT_TRUE(registry_key_exists(HKEY_LOCAL_MACHINE, k_other_key));
  EXPECT_TRUE(registry_key_exists(HKEY_LOCAL_MACHINE, k_classes + L"TypeLib\\{6A1F22C0-7B3D-4E59-8C1A-2D4E6F809A20}"));
  library->Release();
  other->Release();
}

TEST_F(TypeLibrary, TheMachinesKeysNeedElevationAndTheUsersDoNot) {
  ::setenv("QUILLMERE_ELEVATED", "0", 1);
  ITypeLib* library = load();
  ASSERT_TRUE(library);
  std::wstring path = L"C:\\q\\Test.exe";
  // The refusal comes as the Win32 access error wrapped in an HRESULT, and the next check shows
  // that no library key was left behind by the attempt.
  EXPECT_EQ(RegisterTypeLib(library, path.c_str(), nullptr), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, k_library_key));
  // The same path registers without elevation, because this form writes below the user's root.
  EXPECT_EQ(RegisterTypeLibForUser(library, path.data(), nullptr), S_OK);
  EXPECT_EQ(UnRegisterTypeLibForUser(k_libid, 1, 7, 0x409, SYS_WIN64), S_OK);
  EXPECT_FALSE(registry_key_exists(HKEY_CURRENT_USER, k_library_key));
  library->Release();
}

TEST_F(TypeLibrary, OleAutomationsLibraryExportsTheCallsByName) {
  // The name is in capitals on purpose: the library is found whatever the case.
  HMODULE oleaut = LoadLibraryW(L"OLEAUT32.DLL");
  ASSERT_TRUE(oleaut);
  struct named {
    const char* name;
    FARPROC function;
  };
  const named exports[] = {{"LoadTypeLib", reinterpret_cast<FARPROC>(&::LoadTypeLib)},
                           {"RegisterTypeLib", reinterpret_cast<FARPROC>(&::RegisterTypeLib)},
                           {"UnRegisterTypeLib", reinterpret_cast<FARPROC>(&::UnRegisterTypeLib)},
                           {"RegisterTypeLibForUser", reinterpret_cast<FARPROC>(&::RegisterTypeLibForUser)},
                           {"UnRegisterTypeLibForUser", reinterpret_cast<FARPROC>(&::UnRegisterTypeLibForUser)}};
  // The addresses must be equal, so a call through GetProcAddress runs the very function a direct
  // call does.
  for (const named& e : exports) EXPECT_EQ(GetProcAddress(oleaut, e.name), e.function) << e.name;
  // One letter more than a real export. Names must match as a whole, not by their beginning.
  EXPECT_EQ(GetProcAddress(oleaut, "RegisterTypeLibForUsers"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(oleaut));
}

// The module's step: per user it takes the ForUser calls while the library has them, else the
// machine's.
TEST_F(TypeLibrary, TheModulesStepRegistersPerUserThroughTheForUserCallsWhenTheyExist) {
  const std::wstring path = L"C:\\q\\Test.exe";
  // Stays on for the whole test, including the part after the exports are removed, so the change
  // of root there comes from the missing exports alone.
  ATL::AtlSetPerUserRegistration(true);
  ASSERT_EQ(ATL::RegisterTypeLibrary(k_library, path.c_str()), S_OK);
  EXPECT_TRUE(registry_key_exists(HKEY_CURRENT_USER, k_library_key + L"\\1.7\\409\\win64"));
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, k_library_key));
  ASSERT_EQ(ATL::UnregisterTypeLibrary(k_library), S_OK);
  EXPECT_FALSE(registry_key_exists(HKEY_CURRENT_USER, k_library_key));
  // A library already gone is no failure of the step.
  EXPECT_EQ(ATL::UnregisterTypeLibrary(k_library), S_OK);

  // Both calls go, since registering and unregistering look for their own ForUser form. From here
  // the step has to fall back to the machine's keys, which the fixture's elevation allows.
  win::remove_builtin_export(L"oleaut32.dll", "RegisterTypeLibForUser");
  win::remove_builtin_export(L"oleaut32.dll", "UnRegisterTypeLibForUser");
  ASSERT_EQ(ATL::RegisterTypeLibrary(k_library, path.c_str()), S_OK);
  EXPECT_TRUE(registry_key_exists(HKEY_LOCAL_MACHINE, k_library_key + L"\\1.7\\409\\win64"));
  EXPECT_FALSE(registry_key_exists(HKEY_CURRENT_USER, k_library_key));
  ASSERT_EQ(ATL::UnregisterTypeLibrary(k_library), S_OK);
  EXPECT_FALSE(registry_key_exists(HKEY_LOCAL_MACHINE, k_library_key));
}

TEST_F(TypeLibrary, ProgIdsNameTheirClassThroughTheMergedClassesRoot) {
  // Sets the default value of a key below the classes key, creating the key if needed. An ASSERT
  // in here leaves only the lambda, not the test.
  auto write = [](HKEY root, const std::wstring& key, const wchar_t* text) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, (k_classes + key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminator: a GUID text in braces has 38 characters,
    // so 39 times sizeof(wchar_t) is passed.
    ASSERT_EQ(RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(h);
  };
  write(HKEY_LOCAL_MACHINE, L"Test.Machine\\CLSID", L"{6A1F22C0-7B3D-4E59-8C1A-2D4E6F809A31}");
  // The same ProgID is written to both roots with different classes. The row for Test.Both expects
  // the one ending in 33, so the user's entry wins over the machine's.
  write(HKEY_LOCAL_MACHINE, L"Test.Both\\CLSID", L"{6A1F22C0-7B3D-4E59-8C1A-2D4E6F809A32}");
  write(HKEY_CURRENT_USER, L"Test.Both\\CLSID", L"{6A1F22C0-7B3D-4E59-8C1A-2D4E6F809A33}");
  // A CLSID without its braces, which must not be accepted.
  write(HKEY_LOCAL_MACHINE, L"Test.Garbled\\CLSID", L"6A1F22C0-7B3D-4E59-8C1A-2D4E6F809A34");
  // The ProgID exists but has no CLSID subkey, which must fail just like a ProgID that is missing
  // altogether.
  write(HKEY_LOCAL_MACHINE, L"Test.NoClass", L"Test");
  // A failure leaves the out value as it was.
  constexpr CLSID untouched = win::guid_from_text("6A1F22C0-7B3D-4E59-8C1A-2D4E6F809AFF");
  struct row {
    const wchar_t* prog_id;
    HRESULT expected;
    CLSID clsid;
  };
  // The second row differs from the first only in case and must find the same class.
  const row rows[] = {
      {L"Test.Machine", S_OK, win::guid_from_text("6A1F22C0-7B3D-4E59-8C1A-2D4E6F809A31")},
      {L"test.machine", S_OK, win::guid_from_text("6A1F22C0-7B3D-4E59-8C1A-2D4E6F809A31")},
      {L"Test.Both", S_OK, win::guid_from_text("6A1F22C0-7B3D-4E59-8C1A-2D4E6F809A33")},
      {L"Test.Garbled", CO_E_CLASSSTRING, untouched},
      {L"Test.NoClass", CO_E_CLASSSTRING, untouched},
      {L"Test.Missing", CO_E_CLASSSTRING, untouched},
      {L"", CO_E_CLASSSTRING, untouched},
  };
  for (const row& r : rows) {
    // Reset for every row, so a value left over from an earlier success cannot pass for the result
    // of this one.
    CLSID clsid = untouched;
    EXPECT_EQ(CLSIDFromProgID(r.prog_id, &clsid), r.expected) << win::wide_to_utf8(r.prog_id);
    EXPECT_EQ(clsid, r.clsid) << win::wide_to_utf8(r.prog_id);
  }
  CLSID clsid{};
  // A null argument on either side gives a different error from a name that is not found.
  EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
  EXPECT_EQ(CLSIDFromProgID(L"Test.Machine", nullptr), E_INVALIDARG);
}

}  // namespace
