// Pictures of the extension's pages in the file manager's sheets: the sync tasks page of local
// folders in the headless file manager, and the drive's General page in a sheet of its own. The
// account comes from a client with fixed answers and the tasks from a tray object served in this
// process, so the pictures read nothing of the machine and need no network.
#include "shellext/propsheets/tests/gallery/shell_sheets_scene_module.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Quillmere_Tray.h"
#include "client/pending_cloud_client.h"
#include "platform/atl/atlcom.h"
#include "platform/atl/atlsvc.h"
#include "platform/com/namespace_name.h"
#include "platform/files/drives.h"
#include "platform/kernel/image_name.h"
#include "platform/shell/host/shell_host.h"
#include "shellext/namespace/quillmere_module.h"
#include "shellext/propsheets/drive_page.h"
#include "shellext/propsheets/sheet_handlers.h"
#include "shellext/propsheets/sync_tasks_page.h"

namespace {

// Handles the thread's messages until the time has passed. The queue is drained before the clock
// is checked, so even a wait of 0 runs one round.
void pump_for(ULONGLONG milliseconds) {
  const ULONGLONG until = GetTickCount64() + milliseconds;
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // With no handles to wait for, this wakes on any input or after 10 ms. The loop therefore
    // neither spins nor sleeps far past its deadline.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  } while (GetTickCount64() < until);
}

// Writes the default value of a key under the current user, creating the key if needed. When the
// key can't be opened it returns without a word, and the scene goes on without that registration.
void set_text(const std::wstring& key, const std::wstring& value) {
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
    return;
  // The size is in bytes and counts the closing null: a class id of 38 characters is stored as 39
  // * sizeof(wchar_t) bytes.
  RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
}

// A folder and hives of the scene's own, so the picture reads nothing of the machine it runs on.
class scene_folder {
 public:
  // Notes the hive variables that are set now, before overwriting them, so the destructor can put
  // them back.
  scene_folder() {
    for (const char* name : {"QUILLMERE_MACHINE_HIVE", "QUILLMERE_USER_HIVE"})
      if (const char* value = std::getenv(name)) kept_.emplace_back(name, value);
    // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a writable
    // string. folder_ is filled only on success, and the destructor takes an empty folder_ to mean
    // there is nothing to delete.
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-gallery-shell-sheets-XXXXXX").string();
    if (::mkdtemp(pattern.data())) folder_ = pattern;
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
  }
  // Both variables are unset first and the kept ones set again after, so a variable that did not
  // exist before the scene does not exist after it.
  ~scene_folder() {
    for (const char* name : {"QUILLMERE_MACHINE_HIVE", "QUILLMERE_USER_HIVE"}) ::unsetenv(name);
    for (const auto& [name, value] : kept_) ::setenv(name.c_str(), value.c_str(), 1);
    // With an error code, a file that can't be removed is passed over instead of throwing out of a
    // destructor.
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& path() const { return folder_; }

 private:
  std::string folder_;
  std::vector<std::pair<std::string, std::string>> kept_;
};

// ---- the account

struct pictured_account {
  // What the pictured client answers. Sizes are in bytes, and a level of 10 or more selects the
  // business plan's name.
  bool signed_in = true;
  int level = 1;
  std::int64_t used = 0, total = 0;
};
// Shared by every pictured client and read anew at each call, so a scene can change the account
// while a sheet is open and the next question gets the new answer.
pictured_account g_account;

class pictured_client : public vfs::pending_cloud_client {
 public:
  bool logged_in() override { return g_account.signed_in; }
  boost::shared_ptr<vfs::user_info> get_user_info() override {
    auto info = boost::shared_ptr<vfs::user_info>(new vfs::user_info());
    info->user_name = "ann@example.com";
    info->level = g_account.level;
    info->plan = g_account.level >= 10 ? "Business Unlimited" : "Personal 10 GB";
    return info;
  }
  void get_storage_info(vfs::storage_info& info) override {
    info.storage_used = g_account.used;
    info.max_storage = g_account.total;
  }
};
// The source handed to the module. Each call makes a new client, but all of them answer from
// g_account.
boost::shared_ptr<vfs::client> make_pictured_client() { return boost::shared_ptr<vfs::client>(new pictured_client()); }

// ---- the tray's tasks

// One task's texts by detail kind (0 name, 1 source, 2 destination, 4 type, 5 schedule, 6 filters).
using task_texts = std::map<int, std::wstring>;
// The list behind all the COM objects below. Tasks refer to it by index at the time of the call,
// so it must not shrink while a task object may still be asked.
std::vector<task_texts> g_tasks;

template <class T, class I>
HRESULT make(I** out) {
  ATL::CComObject<T>* made = nullptr;
  HRESULT hr = ATL::CComObject<T>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  made->AddRef();
  hr = made->QueryInterface(win::iid_of<I>(), reinterpret_cast<void**>(out));
  made->Release();
  return hr;
}

// Holds no texts of its own, just the position of its entry in g_tasks, which pictured_tasks sets
// before handing the object out.
class pictured_task : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public ATL::IDispatchImpl<ISyncTask> {
 public:
  BEGIN_COM_MAP(pictured_task)
  COM_INTERFACE_ENTRY(ISyncTask)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(GetDetails)(tagSyncTaskDetails kind, BSTR* details) override {
    *details = nullptr;
    // A kind the task has no text for answers S_OK with a null string. In scene 1 "Drafts" has no
    // entry 6, so its filters come back null while those of "Docs" read "All files".
    const auto found = g_tasks[index].find(static_cast<int>(kind));
    // The string is a fresh allocation that the caller owns and must free.
    if (found != g_tasks[index].end()) *details = SysAllocString(found->second.c_str());
    return S_OK;
  }
  STDMETHOD(InProgress)(LONG* in_progress) override {
    *in_progress = 0;
    return S_OK;
  }
  STDMETHOD(CreateEditDialog)(IInterprocessDialog**) override { return E_NOTIMPL; }
  STDMETHOD(GetType)(tagSyncTaskType*) override { return E_NOTIMPL; }
  STDMETHOD(GetLastResult)(tagSyncTaskLastResult*) override { return E_NOTIMPL; }
  std::size_t index = 0;
};

class pictured_tasks : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public ATL::IDispatchImpl<ISyncTasksArray> {
 public:
  BEGIN_COM_MAP(pictured_tasks)
  COM_INTERFACE_ENTRY(ISyncTasksArray)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(GetCount)(ULONG* count) override {
    *count = static_cast<ULONG>(g_tasks.size());
    return S_OK;
  }
  STDMETHOD(GetItemAt)(ULONG index, ISyncTask** task) override {
    *task = nullptr;
    // Valid indexes run from 0 to the count less one; with an empty list every index is refused,
    // and the out pointer is already null.
    if (index >= g_tasks.size()) return E_INVALIDARG;
    ATL::CComObject<pictured_task>* made = nullptr;
    HRESULT hr = ATL::CComObject<pictured_task>::CreateInstance(&made);
    if (FAILED(hr)) return hr;
    // Set on the concrete object before the interface leaves this method, which is why the steps
    // of make are written out here: make returns the interface alone.
    made->index = index;
    made->AddRef();
    hr = made->QueryInterface(win::iid_of<ISyncTask>(), reinterpret_cast<void**>(task));
    made->Release();
    return hr;
  }
  STDMETHOD(RemoveTask)(ULONG) override { return E_NOTIMPL; }
};

// Ignores the path it is asked about, so any folder, or several, gets the same tasks. What the
// scenes vary is g_tasks and the selection.
class pictured_synchronizer : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                              public ATL::IDispatchImpl<ISynchronizer> {
 public:
  BEGIN_COM_MAP(pictured_synchronizer)
  COM_INTERFACE_ENTRY(ISynchronizer)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(GetSyncTasksByPath)(BSTR, ISyncTasksArray** tasks) override { return make<pictured_tasks>(tasks); }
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

// Where a caller of the tray starts: GetSynchronizer leads to GetSyncTasksByPath, then GetItemAt,
// then GetDetails. The calls the pictures don't need answer E_NOTIMPL.
class pictured_tray : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public ATL::IDispatchImpl<IQMTrayApplication> {
 public:
  BEGIN_COM_MAP(pictured_tray)
  COM_INTERFACE_ENTRY(IQMTrayApplication)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(GetSession)(ISession**) override { return E_NOTIMPL; }
  STDMETHOD(GetUserInterface)(IUserInterface**) override { return E_NOTIMPL; }
  STDMETHOD(GetSynchronizer)(ISynchronizer** synchronizer) override { return make<pictured_synchronizer>(synchronizer); }
  STDMETHOD(SetFileAddedInSaveAs)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(CloseApp)(LONG) override { return E_NOTIMPL; }
};

// A class object registered for the scene's length.
class registered_class {
 public:
  // A null factory or a failed registration leaves the cookie at 0, and the destructor then
  // revokes nothing. REGCLS_MULTIPLEUSE lets the one class object serve repeated activations.
  registered_class(REFCLSID clsid, IUnknown* factory, DWORD context) {
    if (factory) CoRegisterClassObject(clsid, factory, context, REGCLS_MULTIPLEUSE, &cookie_);
  }
  ~registered_class() {
    if (cookie_) CoRevokeClassObject(cookie_);
  }
  // A copy would revoke the same cookie a second time.
  registered_class(const registered_class&) = delete;
  registered_class& operator=(const registered_class&) = delete;

 private:
  DWORD cookie_ = 0;
};

// The surroundings every scene shares: its hives, the module with the pictured client and the tray
// object served in this process.
class scene_setting {
 public:
  // S_FALSE, meaning COM was already initialized on this thread, counts as success too and must
  // also be matched by a CoUninitialize.
  scene_setting() : com_(SUCCEEDED(CoInitialize(nullptr))) {
    module_ = std::make_unique<CQuillmereModule>();
    CQuillmereModule::set_client_source(&make_pictured_client);
    const std::wstring tray = L"{E82D2FC3-59E6-4F42-8E07-F28FF480A027}";
    set_text(L"Software\\Classes\\Quillmere_Tray.Application\\CLSID", tray);
    tray_factory_ = new ATL::CComObjectNoLock<ATL::CComClassFactory>();
    // The creator has to be in place before the class object is registered, since an activation
    // may use it from then on.
    tray_factory_->SetCreator(&ATL::CComCreator<ATL::CComObject<pictured_tray>>::CreateInstance);
    // The setting's own reference, given back in the destructor once the registration is gone.
    tray_factory_->AddRef();
    tray_ = std::make_unique<registered_class>(CLSID_QMTrayApplication, tray_factory_->GetUnknown(), CLSCTX_LOCAL_SERVER);
  }
  // Undoes the constructor backwards: the class is revoked before its factory is released, the
  // client source is cleared before the module goes, and COM is closed last.
  ~scene_setting() {
    tray_.reset();
    tray_factory_->Release();
    CQuillmereModule::set_client_source(nullptr);
    module_.reset();
    if (com_) CoUninitialize();
  }
  scene_setting(const scene_setting&) = delete;
  scene_setting& operator=(const scene_setting&) = delete;

  CQuillmereModule& module() { return *module_; }
  const std::string& folder() const { return folder_.path(); }

 private:
  // Must stay the first member. It is then built before COM, the module and the registry writes,
  // which need the scene's hives, and destroyed after all of them.
  scene_folder folder_;
  bool com_;
  std::unique_ptr<CQuillmereModule> module_;
  ATL::CComObjectNoLock<ATL::CComClassFactory>* tray_factory_ = nullptr;
  std::unique_ptr<registered_class> tray_;
};

// The handler's class object, registered in-process as the extension's module registers it.
std::unique_ptr<registered_class> register_handler(CQuillmereModule& module, REFCLSID clsid) {
  IClassFactory* factory = nullptr;
  if (FAILED(module.DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) return nullptr;
  auto made = std::make_unique<registered_class>(clsid, factory, CLSCTX_INPROC_SERVER);
  // The registration holds its own reference to the factory, so this one can go at once.
  factory->Release();
  return made;
}

void sync_scene(const std::function<void(HWND)>& take, int scene) {
  scene_setting setting;
  // The account and tasks are globals that outlive a scene, so each scene starts by resetting
  // them.
  g_account = pictured_account{};
  g_tasks.clear();
  if (scene == 1)
    g_tasks = {
        {{0, L"Docs"}, {1, L"Q:\\"}, {2, L"\\\\nas\\backup\\Laptop"}, {4, L"Backup"}, {5, L"Every day at 21:00"},
         {6, L"All files"}},
        {{0, L"Drafts"}, {1, L"Q:\\Docs\\Reports"}, {2, L"Quillmere Drive\\Drafts"}, {4, L"Sync"},
         {5, L"When files change"}},
    };
  set_text(L"Software\\Classes\\AllFileSystemObjects\\ShellEx\\PropertySheetHandlers\\Quillmere_Property_Sheet_Sync",
           L"{44CDC918-DCCF-4A7B-9653-6D545B5530A9}");
  // Declared after the setting, so the handler is revoked while COM and the module are still up.
  // It has to live until the host is gone.
  const auto handler = register_handler(setting.module(), CLSID_PropertiesSyncLocalDlg);
  const std::string root = setting.folder() + "/drive";
  for (const char* sub : {"Docs", "Photos"}) std::filesystem::create_directories(root + "/" + sub);
  {
    // Q: stands for the scene's folder until the block ends, which is after the host in the inner
    // block has been destroyed.
    win::scoped_drive drive(L"Q:", root);
    {
      auto host = std::make_unique<win::shell::host::shell_host>(nullptr);
      // A tab separates the selected names.
      const char* selection = scene == 2 ? "properties Docs\tPhotos" : "properties Docs";
      // Each step needs the one before it. If any fails, no picture is taken, but the sheet is
      // still told to close.
      if (host->command("browse Q:\\") && host->command(selection) && host->sheet()) {
        // The user signed out after the sheet was opened, before turning to the page.
        if (scene == 3) g_account.signed_in = false;
        // Pages count from 0, so this turns to the second page of the sheet.
        SendMessageW(host->sheet(), PSM_SETCURSEL, 1, 0);
        pump_for(300);
        take(host->sheet());
      }
      host->command("sheet-close");
    }
    // The host poses as the file manager while it lives; the gallery's later scenes are itself.
    win::reset_image_name();
  }
}

std::vector<HPROPSHEETPAGE> g_pages;
// Keeps the page for the sheet built later. TRUE tells the handler that the page was accepted and
// now belongs to the receiver.
BOOL collect_page(HPROPSHEETPAGE page, LPARAM) {
  g_pages.push_back(page);
  return TRUE;
}

void drive_scene(const std::function<void(HWND)>& take, int scene) {
  scene_setting setting;
  constexpr std::int64_t gb = 1LL << 30;
  // Scene 0 uses 3.25 GB of 10 GB, 3489660928 of 10737418240 bytes. Otherwise the account has
  // level 12, which the client names "Business Unlimited", with 214 GB used and a total of 0.
  g_account = scene == 0 ? pictured_account{true, 1, 3 * gb + gb / 4, 10 * gb} : pictured_account{true, 12, 214 * gb, 0};
  ATL::CComPtr<IShellPropSheetExt> handler;
  if (FAILED(CreatePropertiesDriveDlgObject(nullptr, IID_IShellPropSheetExt, reinterpret_cast<void**>(&handler)))) return;
  g_pages.clear();
  if (FAILED(handler->AddPages(collect_page, 0)) || g_pages.empty()) return;
  const std::wstring caption = GetNamespaceDisplayName() + L" Properties";
  PROPSHEETHEADERW header{};
  header.dwSize = sizeof(header);
  // Modeless makes PropertySheetW return the sheet's window at once; a modal sheet would block
  // here until it was closed. Without PSH_PROPSHEETPAGE the header's page array is read as
  // handles, as collected.
  header.dwFlags = PSH_MODELESS;
  header.pszCaption = caption.c_str();
  header.nPages = static_cast<UINT>(g_pages.size());
  header.phpage = g_pages.data();
  HWND sheet = reinterpret_cast<HWND>(PropertySheetW(&header));
  // The sheet has taken over the pages, so the handles must not be used again.
  g_pages.clear();
  if (!sheet) return;
  pump_for(300);
  take(sheet);
  DestroyWindow(sheet);
  // Lets messages left by the closing sheet be handled while the module and COM still exist.
  pump_for(50);
}

}  // namespace

void PictureSyncTasksSheet(const std::function<void(HWND)>& take, int scene) { sync_scene(take, scene); }

// The sheet is destroyed before this returns, so `take` must be done with the window when it
// returns.
void PictureDriveSheet(const std::function<void(HWND)>& take, int scene) { drive_scene(take, scene); }
