// The fixture of the shell folder tests: the module's drive reachable through the desktop in a
// chosen program, a headless file manager on the test's thread, and helpers over ID lists.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/namespace_name.h"
#include "platform/shell/host/shell_host.h"
#include "shellext/namespace/shell_folder.h"
#include "shellext/namespace/tests/cloud_account_fixture.h"

namespace qm_namespace_test {

// An ID list freed at the end of its scope.
struct idl {
  ITEMIDLIST* p = nullptr;
  idl() = default;
  explicit idl(ITEMIDLIST* q) : p(q) {}
  idl(const idl&) = delete;
  idl& operator=(const idl&) = delete;
  ~idl() { ILFree(p); }
};

constexpr wchar_t k_drive[] = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

class ShellFolder : public CloudAccount {
 public:
  void SetUp() override {
    CloudAccount::SetUp();
    if (HasFatalFailure()) return;
    win::shell::register_namespace(shell_test::k_cloud_class, nullptr);
  }
  void TearDown() override {
    revoke_class();
    // The user's local cache outlives the test's folder; the next test starts without it.
    if (cloud_->logged_in()) {
      std::error_code ignored;
      std::filesystem::remove_all(win::host_path(win::path(cache_root())), ignored);
      std::filesystem::remove_all(win::host_path(cloud_->get_user_temp_directory(0).get()), ignored);
    }
    ::unsetenv("QUILLMERE_IMAGE_NAME");
    CloudAccount::TearDown();
  }

  // The module as loaded into `program`, its shell folder class reachable through the desktop.
  void load_into(const std::wstring& program) {
    revoke_class();
    host(program);
    ::setenv("QUILLMERE_IMAGE_NAME", std::string(program.begin(), program.end()).c_str(), 1);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(module_->DllGetClassObject(CLSID_ShellFolderImpl, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_ShellFolderImpl, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_), S_OK);
    factory->Release();
    // The keys the module's registration writes and the desktop reads.
    const std::wstring key = L"Software\\Classes\\CLSID\\{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
    set_text(key, GetNamespaceDisplayName());
    set_text(key + L"\\InprocServer32", L"Quillmere.so");
  }
  static void set_text(const std::wstring& key, const std::wstring& value) { set_text(HKEY_CURRENT_USER, key, value); }
  static void set_text(HKEY root, const std::wstring& key, const std::wstring& value) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
  }
  void revoke_class() {
    if (cookie_) CoRevokeClassObject(cookie_);
    cookie_ = 0;
  }

  // Commands run in a host on this thread; its journal lines.
  std::vector<std::string> run_host(const std::vector<std::string>& commands) {
    std::vector<std::string> journal;
    win::shell::host::shell_host shell([&journal](const std::string& line) { journal.push_back(line); });
    for (const std::string& command : commands) shell.command(command);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return journal;
  }

  // The drive's folder as the desktop would make it: created plain and initialised with the root
  // list.
  IShellFolder2* drive_folder() {
    IShellFolder2* folder = nullptr;
    EXPECT_EQ(CShellFolderImpl::_CreatorClass::CreateInstance(nullptr, IID_IShellFolder2, reinterpret_cast<void**>(&folder)),
              S_OK);
    held<IPersistFolder3> persist;
    EXPECT_EQ(folder->QueryInterface(IID_IPersistFolder3, persist.out()), S_OK);
    PIDLIST_ABSOLUTE root = nullptr;
    EXPECT_EQ(GetRootIDList(&root), S_OK);
    EXPECT_EQ(persist->InitializeEx(nullptr, root, nullptr), S_OK);
    ILFree(root);
    return folder;
  }
  // A child's list as the folder parses its name.
  static PIDLIST_RELATIVE child(IShellFolder* folder, const std::wstring& name) {
    PIDLIST_RELATIVE list = nullptr;
    EXPECT_EQ(folder->ParseDisplayName(nullptr, nullptr, const_cast<LPWSTR>(name.c_str()), nullptr, &list, nullptr), S_OK)
        << std::string(name.begin(), name.end());
    return list;
  }
  static IShellFolder2* open(IShellFolder* folder, const std::wstring& name) {
    idl list(child(folder, name));
    IShellFolder2* out = nullptr;
    EXPECT_EQ(folder->BindToObject(list.p, nullptr, IID_IShellFolder2, reinterpret_cast<void**>(&out)), S_OK);
    return out;
  }
  // The display name, or "error 0x…".
  static std::wstring display(IShellFolder* folder, LPCITEMIDLIST list, SHGDNF flags) {
    STRRET name{};
    const HRESULT hr = folder->GetDisplayNameOf(list, flags, &name);
    if (FAILED(hr)) return L"error " + hex(hr);
    EXPECT_EQ(name.uType, STRRET_WSTR);
    return taken(name.pOleStr);
  }
  static std::wstring hex(HRESULT hr) {
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08X", static_cast<unsigned>(hr));
    return text;
  }
  // Makes the client list a folder again, so it knows what the test added at the service.
  void relist(const std::wstring& path) {
    held<INSEDirectory> folder(folder_at(path));
    ASSERT_TRUE(folder.p);
    folder->Refresh();
  }
  // The drive's local cache folder in an ordinary program.
  std::wstring cache_root() const { return cloud_->get_user_temp_directory(1).get().wstring(); }
  bool exists(const std::wstring& path) const { return utils::filesystem::exists(win::path(path)); }

  DWORD cookie_ = 0;
};

}  // namespace qm_namespace_test
