// Namespaces registered as in-process servers: parsing names into them (the rest handed to the
// extension's folder with the caller's bind context), naming their items back, the class item's
// name and attributes from the registry, binding, and unloading the server once it may go.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "platform/tests/helpers/test_namespace_module.h"
#include "platform/tests/private_environment.h"
#include "platform/tests/shell_test_support.h"

namespace {

using namespace shell_test;

const std::wstring k_class_text = L"{6B1E6A2C-3F0D-4C55-9E0A-7C1D2B3E4F50}";
const std::wstring k_class_key = L"Software\\Classes\\CLSID\\" + k_class_text;
const std::wstring k_user_name_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CLSID\\" + k_class_text;
const std::wstring k_test_drive = std::wstring(k_computer) + L"\\::" + k_class_text;

void set_text(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

void set_dword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)), ERROR_SUCCESS);
  RegCloseKey(h);
}

// The module's record, found in the loaded module; null while it is not loaded.
test_namespace_record* module_record() {
  void* module = dlopen(QM_TEST_NAMESPACE_MODULE, RTLD_NOW | RTLD_NOLOAD);
  if (!module) return nullptr;
  auto record = reinterpret_cast<test_namespace_record_fn>(dlsym(module, "qm_test_namespace_record"));
  dlclose(module);
  return record ? record() : nullptr;
}

class ShellNamespaceBinding : public ShellOnTempDrive {
 protected:
  void SetUp() override {
    const std::string root = qm_test::private_environment_root("platform_shell_namespace_binding");
    folder_ = root + "/tmp/hives-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
    ShellOnTempDrive::SetUp();
    const std::wstring module = win::from_host_path(QM_TEST_NAMESPACE_MODULE).wstring();
    set_text(HKEY_CURRENT_USER, k_class_key, nullptr, L"Test Namespace");
    set_text(HKEY_CURRENT_USER, k_class_key + L"\\InprocServer32", nullptr, module);
    set_dword(HKEY_CURRENT_USER, k_class_key + L"\\ShellFolder", L"Attributes", SFGAO_FOLDER | SFGAO_CANCOPY);
    set_dword(HKEY_CURRENT_USER, k_class_key + L"\\ShellFolder", L"CallForAttributes", SFGAO_HASSUBFOLDER);
    set_text(HKEY_CURRENT_USER, k_user_name_key, nullptr, L"Test Drive");
    set_text(HKEY_LOCAL_MACHINE,
             L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace\\" + k_class_text, nullptr,
             L"Test Namespace");
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    EXPECT_TRUE(win::com::loaded_inproc_servers().empty()) << "the module stayed loaded";
    ShellOnTempDrive::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  static std::wstring name_of(PCIDLIST_ABSOLUTE pidl, SHGDNF flags) {
    ATL::CComPtr<IShellFolder> desktop;
    EXPECT_EQ(SHGetDesktopFolder(&desktop), S_OK);
    STRRET name{};
    const HRESULT hr = desktop->GetDisplayNameOf(pidl, flags, &name);
    if (FAILED(hr)) return L"<failed>";
    EXPECT_EQ(name.uType, STRRET_WSTR);
    return taken(name.pOleStr);
  }

  std::string folder_;
};

TEST_F(ShellNamespaceBinding, NamesParseAndNameBack) {
  win::scoped_drive share(L"\\\\srv\\docs", host_);
  const std::wstring lower = std::wstring(k_computer) + L"\\::{6b1e6a2c-3f0d-4c55-9e0a-7c1d2b3e4f50}";
  struct row {
    std::wstring name;
    HRESULT result;
    SFGAOF attributes;  // within SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_CANCOPY | SFGAO_STREAM
    std::wstring normal, in_folder, parsing, address;
  } rows[] = {
      {L"T:\\Docs", S_OK, SFGAO_FOLDER, L"Docs", L"Docs", L"T:\\Docs", L"T:\\Docs"},
      {L"T:\\DOCS", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0, L"", L"", L"", L""},
      {L"\\\\srv\\docs\\Docs\\a.txt", S_OK, SFGAO_STREAM, L"a.txt", L"a.txt", L"\\\\srv\\docs\\Docs\\a.txt",
       L"\\\\srv\\docs\\Docs\\a.txt"},
      {k_computer, S_OK, SFGAO_FOLDER, L"Computer", L"Computer", k_computer, L"Computer"},
      {lower, S_OK, SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_CANCOPY, L"Test Drive", L"Test Drive", k_test_drive,
       L"Computer\\Test Drive"},
      {lower + L"\\a\\b", S_OK, SFGAO_FOLDER | SFGAO_HASSUBFOLDER, L"b", L"b", k_test_drive + L"\\a\\b",
       L"Computer\\Test Drive\\a\\b"},
      {lower + L"\\a\\n.txt", S_OK, SFGAO_STREAM, L"n.txt", L"n.txt", k_test_drive + L"\\a\\n.txt",
       L"Computer\\Test Drive\\a\\n.txt"},
      {std::wstring(k_computer) + L"\\::{0F0E0D0C-0B0A-0908-0706-050403020100}", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
       0, L"", L"", L"", L""},
      {L"", E_INVALIDARG, 0, L"", L"", L"", L""},
      {L"rel\\x", E_INVALIDARG, 0, L"", L"", L"", L""},
  };
  ATL::CComPtr<IShellFolder> desktop;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.name.begin(), r.name.end()));
    ATL::CComPtr<IBindCtx> context;
    ASSERT_EQ(CreateBindCtx(0, &context), S_OK);
    std::wstring name = r.name;
    ULONG eaten = 0;
    ULONG attributes = SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_CANCOPY | SFGAO_STREAM;
    list_holder list;
    ASSERT_EQ(desktop->ParseDisplayName(nullptr, context, name.data(), &eaten, &list.pidl, &attributes), r.result);
    if (FAILED(r.result)) {
      EXPECT_EQ(list.pidl, nullptr);
      continue;
    }
    EXPECT_EQ(eaten, r.name.size());
    EXPECT_EQ(attributes, r.attributes);
    EXPECT_EQ(name_of(list.pidl, SHGDN_NORMAL), r.normal);
    EXPECT_EQ(name_of(list.pidl, SHGDN_INFOLDER), r.in_folder);
    EXPECT_EQ(name_of(list.pidl, SHGDN_FORPARSING), r.parsing);
    EXPECT_EQ(name_of(list.pidl, SHGDN_FORPARSING | SHGDN_FORADDRESSBAR), r.address);
    // The parsing name parses again to the same item.
    list_holder again;
    std::wstring parsing = r.parsing;
    ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, parsing.data(), nullptr, &again.pidl, nullptr), S_OK);
    EXPECT_TRUE(ILIsEqual(again.pidl, list.pidl));
    if (r.name.size() > lower.size() && r.name.compare(0, lower.size(), lower) == 0) {
      test_namespace_record* record = module_record();
      ASSERT_NE(record, nullptr);
      // The first parse handed the rest over unchanged, with the caller's context.
      EXPECT_EQ(record->parsed_name, parsing.substr(k_test_drive.size() + 1));
      EXPECT_EQ(record->parsed_bind_context, nullptr) << "the second parse had no context";
    }
  }
}

TEST_F(ShellNamespaceBinding, TheRestGoesWithTheCallersContext) {
  ATL::CComPtr<IBindCtx> context;
  ASSERT_EQ(CreateBindCtx(0, &context), S_OK);
  list_holder list;
  ASSERT_EQ(SHParseDisplayName((k_test_drive + L"\\a\\b").c_str(), context, &list.pidl, 0, nullptr), S_OK);
  test_namespace_record* record = module_record();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->parsed_name, L"a\\b");
  EXPECT_EQ(record->parsed_bind_context, context.p);
  // The folder got the class item's absolute list through InitializeEx.
  EXPECT_GE(record->initialize_ex_calls, 1);
  EXPECT_EQ(record->initialize_calls, 0);
  list_holder head;
  ASSERT_EQ(SHParseDisplayName(k_test_drive.c_str(), nullptr, &head.pidl, 0, nullptr), S_OK);
  EXPECT_EQ(ILGetSize(head.pidl), 42u);
  EXPECT_EQ(record->initialized_list,
            std::vector<BYTE>(reinterpret_cast<const BYTE*>(head.pidl), reinterpret_cast<const BYTE*>(head.pidl) + 42));
  EXPECT_TRUE(ILIsParent(head.pidl, list.pidl, FALSE));
  EXPECT_FALSE(ILIsParent(head.pidl, list.pidl, TRUE));
}

TEST_F(ShellNamespaceBinding, TheClassItemIsNamedFromTheRegistry) {
  list_holder head;
  ASSERT_EQ(SHParseDisplayName(k_test_drive.c_str(), nullptr, &head.pidl, 0, nullptr), S_OK);
  EXPECT_EQ(name_of(head.pidl, SHGDN_NORMAL), L"Test Drive") << "the user's name first";
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, k_user_name_key.c_str()), ERROR_SUCCESS);
  EXPECT_EQ(name_of(head.pidl, SHGDN_NORMAL), L"Test Namespace") << "else the class's";
  EXPECT_EQ(name_of(head.pidl, SHGDN_FORPARSING | SHGDN_FORADDRESSBAR), L"Computer\\Test Namespace");
}

TEST_F(ShellNamespaceBinding, BoundFoldersHoldTheServerUntilReleased) {
  std::vector<std::string> unloaded;
  win::com::set_inproc_unload_observer([&](const std::string& path) { unloaded.push_back(path); });
  list_holder folder_list;
  ASSERT_EQ(SHParseDisplayName((k_test_drive + L"\\a").c_str(), nullptr, &folder_list.pidl, 0, nullptr), S_OK);
  ATL::CComPtr<IShellFolder> desktop, bound;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  ASSERT_EQ(desktop->BindToObject(folder_list.pidl, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&bound)), S_OK);
  ATL::CComPtr<IPersistFolder2> persist;
  ASSERT_EQ(bound->QueryInterface(IID_IPersistFolder2, reinterpret_cast<void**>(&persist)), S_OK);
  PIDLIST_ABSOLUTE current = nullptr;
  ASSERT_EQ(persist->GetCurFolder(&current), S_OK);
  EXPECT_TRUE(ILIsEqual(current, folder_list.pidl)) << "the bound folder stands over the whole list";
  ILFree(current);
  persist.Release();

  CoFreeUnusedLibraries();
  ASSERT_EQ(win::com::loaded_inproc_servers().size(), 1u) << "a live folder keeps its server";
  EXPECT_TRUE(unloaded.empty());
  bound.Release();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(win::com::loaded_inproc_servers().empty());
  ASSERT_EQ(unloaded.size(), 1u);
  EXPECT_EQ(unloaded[0], std::string(QM_TEST_NAMESPACE_MODULE));
  win::com::set_inproc_unload_observer(nullptr);
}

TEST_F(ShellNamespaceBinding, ActivationFailuresOfInprocServers) {
  const std::wstring other = L"{0F0E0D0C-0B0A-0908-0706-050403020101}";
  set_text(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\" + other + L"\\InprocServer32", nullptr,
           L"T:\\missing-module.so");
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromString(other.c_str(), &clsid), S_OK);
  ATL::CComPtr<IUnknown> made;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&made)),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  CLSID unknown{};
  ASSERT_EQ(CLSIDFromString(L"{0F0E0D0C-0B0A-0908-0706-050403020102}", &unknown), S_OK);
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&made)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(k_test_namespace_class, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&made)),
            REGDB_E_CLASSNOTREG)
      << "an in-process server serves in-process requests only";
}

TEST_F(ShellNamespaceBinding, BindContextsKeepOptionsAndObjects) {
  ATL::CComPtr<IBindCtx> context;
  ASSERT_EQ(CreateBindCtx(0, &context), S_OK);
  IBindCtx* refused = reinterpret_cast<IBindCtx*>(&refused);
  EXPECT_EQ(CreateBindCtx(1, &refused), E_INVALIDARG);
  EXPECT_EQ(refused, nullptr);
  BIND_OPTS options{sizeof(BIND_OPTS), 0, 0, 0};
  ASSERT_EQ(context->GetBindOptions(&options), S_OK);
  EXPECT_EQ(options.grfMode, 2u);
  options.grfMode = STGM_CREATE;
  ASSERT_EQ(context->SetBindOptions(&options), S_OK);
  BIND_OPTS read{sizeof(BIND_OPTS), 0, 0, 0};
  ASSERT_EQ(context->GetBindOptions(&read), S_OK);
  EXPECT_EQ(read.grfMode, 0x1000u);
  BIND_OPTS short_options{4, 0, 0, 0};
  EXPECT_EQ(context->GetBindOptions(&short_options), E_INVALIDARG);

  ATL::CComPtr<IBindCtx> object;
  ASSERT_EQ(CreateBindCtx(0, &object), S_OK);
  wchar_t key[] = L"Key";
  wchar_t other_key[] = L"key";
  ASSERT_EQ(context->RegisterObjectParam(key, object), S_OK);
  ATL::CComPtr<IUnknown> found;
  ASSERT_EQ(context->GetObjectParam(key, &found), S_OK);
  EXPECT_EQ(found.p, static_cast<IUnknown*>(object.p));
  found.Release();
  EXPECT_EQ(context->GetObjectParam(other_key, &found), E_FAIL) << "names keep their case";
  EXPECT_EQ(context->RevokeObjectParam(key), S_OK);
  EXPECT_EQ(context->RevokeObjectParam(key), S_FALSE);
  EXPECT_EQ(context->GetObjectParam(key, &found), E_FAIL);
}

}  // namespace
