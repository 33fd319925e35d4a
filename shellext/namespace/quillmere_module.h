// The extension's module: host flags and clipboard formats fixed at load, the object map of the
// creatable classes, their cached class factories, and registration through the registry scripts
// and the type library.
#pragma once

#include <array>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

#include "platform/atl/atlcom.h"
#include "platform/atl/registrar.h"
#include "platform/com/dispatch.h"
#include "platform/ui/resources/resources.h"
#include "shellext/namespace/item_model.h"

namespace vfs {
class client;
}
struct IGlobalInterfaceTable;

// The host programs in which the namespace is purely virtual, compared without case with the file
// name of the loading program.
inline constexpr std::array<const wchar_t*, 17> KnownHostProcesses = {
    L"explorer.exe",      L"dwm.exe",          L"Velbrix_Desktop.exe", L"Quillmere_Tray.exe", L"dopus.exe",
    L"dopusrt.exe",       L"verclsid.exe",     L"MultiCommander.exe",  L"Totalcmd.exe",       L"Totalcmd64.exe",
    L"FreeCommander.exe", L"Explorer++.exe",   L"xplorer2_64.exe",     L"xplorer2_UC.exe",    L"xplorer2.exe",
    L"XYplorer.exe",      L"dllhost.exe"};

// The clipboard formats the module registers at load, in this order.
enum class extension_format : unsigned {
  file_group_descriptor,
  file_contents,
  paste_succeeded,
  logical_performed_drop_effect,
  performed_drop_effect,
  preferred_drop_effect,
  shell_id_list,
  ole_clipboard_persist_on_flush,
  data_object,
  drop_description,
  target_clsid,
};
inline constexpr std::array<const wchar_t*, 11> k_extension_format_names = {
    L"FileGroupDescriptorW",         L"FileContents",       L"Paste Succeeded",
    L"Logical Performed DropEffect", L"Performed DropEffect", L"Preferred DropEffect",
    L"Shell IDList Array",           L"OleClipboardPersistOnFlush", L"Quillmere_DataObject",
    L"DropDescription",              L"TargetCLSID"};

inline constexpr CLSID CLSID_ShellFolderImpl = win::guid_from_text("5FA947B5-650A-4374-8A9A-5EFA4F126834");
inline constexpr CLSID CLSID_PropertiesDriveDlg = win::guid_from_text("EAD140F5-1353-4001-915D-26E29BA8C9A8");
inline constexpr CLSID CLSID_PropertiesSyncLocalDlg = win::guid_from_text("44CDC918-DCCF-4A7B-9653-6D545B5530A9");
inline constexpr CLSID CLSID_ShellContextMenu = win::guid_from_text("B01DA3B5-7AAE-4E91-8D0F-01949CF14A58");
inline constexpr CLSID CLSID_ShellContextMenuRoot = win::guid_from_text("336E2EBB-CC8F-442B-80DA-D98060647C2F");
inline constexpr CLSID CLSID_ShellContextMenuWPD = win::guid_from_text("B1A85582-B2FA-45DB-8EAA-3D10C8B69121");
inline constexpr CLSID CLSID_ThumbnailProviderImpl = win::guid_from_text("19ACDE5B-1E3A-4E2B-8E88-B74181E8C91D");
inline constexpr CLSID CLSID_ShellOverlayIcon = win::guid_from_text("3268FFAC-39F2-4058-BE09-7396DB121F4A");
inline constexpr CLSID CLSID_ShellOverlayIconSyncing = win::guid_from_text("D50AFE3E-88FF-41DA-94F1-1814381BD56F");
// In the type library only: never registered, never made from outside.
inline constexpr CLSID CLSID_DataObjectImpl = win::guid_from_text("5BF325D2-53AC-4951-AA35-AF0DE34ADD1F");
inline constexpr GUID LIBID_QuillmereLib = win::guid_from_text("FB02A5A4-B11F-4C9F-AA4C-485D4D03D779");
inline constexpr GUID APPID_Quillmere = win::guid_from_text("94606AEB-2398-46B6-9DFC-1072D35058F1");

// The type library's own interfaces: dual markers of the overlay classes, without operations.
struct IShellOverlayIcon : IDispatch {};
QM_DECLARE_IID(IShellOverlayIcon, "10CB142B-E382-4928-8B6A-7B2B32EACC64");
struct IShellOverlayIconSyncing : IDispatch {};
QM_DECLARE_IID(IShellOverlayIconSyncing, "F3C64333-0382-406D-A33E-4AA4EB4846D9");

// One creatable class of the module, in registration order.
struct extension_class {
  const CLSID* clsid;
  const wchar_t* name;  // the coclass's name in the type library
  UINT script;          // its REGISTRY resource
  bool aggregatable;
  ATL::_ATL_CREATORFUNC creator;
};
// The module's icon groups 101, 102 and 2000 to 2004 with their images, registered at load.
std::vector<win::resource> ModuleIconResources();

// The nine classes, in the order of registration and of the class-object search.
const std::array<extension_class, 9>& extension_classes();

class CQuillmereModule : public ATL::CAtlDllModuleT<CQuillmereModule>, public INSEModule {
 public:
  static constexpr UINT k_appid_script = 150;

  CQuillmereModule();
  ~CQuillmereModule() override;

  STDMETHOD(GetObjectFactory)(INSEObjectFactory** factory) override;

  // The process's global interface table, made on first use and kept until the module ends; the
  // caller gets a reference of its own.
  HRESULT GetGITPtr(IGlobalInterfaceTable** table);

  int IsKnownHost() const { return known_host_; }
  int IsTrayProcess() const { return tray_process_; }
  UINT GetClipboardFormat(extension_format format) const { return formats_[static_cast<unsigned>(format)]; }

  HRESULT DllRegisterServer();
  HRESULT DllUnregisterServer();
  HRESULT DllInstall(BOOL install, LPCWSTR command_line);

  // Every script of the module gets "APPID".
  virtual HRESULT AddCommonRGSReplacements(ATL::CRegObject* registrar);
  // Runs script `id` with "Module"/"Module_Raw" (this library's path), the common replacements and
  // the map's; a path that fills 260 characters fails with 0x8007007A.
  HRESULT UpdateRegistryFromResource(UINT id, BOOL do_register, const ATL::_ATL_REGMAP_ENTRY* map = nullptr);
  HRESULT UpdateRegistryAppId(BOOL do_register);
  // One class's registration routine (the shell folder's installs the client first).
  HRESULT UpdateRegistry(const extension_class& entry, BOOL do_register);

  // The client whose install the shell folder's registration runs: the cloud provider unless a
  // test sets another.
  using client_source = boost::shared_ptr<vfs::client> (*)();
  static void set_client_source(client_source source);
  // The client the extension works with: the test's when one is set, else the cloud provider.
  static boost::shared_ptr<vfs::client> client();

  // This library's file, read into 260 characters ("" when it does not fit).
  static std::wstring ModulePath();

 private:
  int known_host_ = 0;
  int tray_process_ = 0;
  std::array<UINT, 11> formats_{};
  std::mutex git_lock_;
  IGlobalInterfaceTable* git_ = nullptr;
};

// The module object of the running library (the last one made).
CQuillmereModule* quillmere_module();
