// The extension's module: what it computes at load, its class objects and its registration.
#include "shellext/namespace/quillmere_module.h"

#include <atomic>
#include <exception>

#include "client/vfs/entry_points.h"
#include "platform/com/guid_text.h"
#include "platform/com/marshal.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/string_compare.h"
#include "platform/core/thread_locale.h"
#include "platform/files/special_folders.h"
#include "platform/kernel/string_resources.h"
#include "platform/ui/session/session.h"
#include "shellext/integration/extractors.h"
#include "shellext/integration/local_menus.h"
#include "shellext/integration/overlay_icons.h"
#include "shellext/namespace/object_factory.h"
#include "shellext/namespace/shell_folder.h"
#include "shellext/propsheets/sheet_handlers.h"

namespace {

// Sets up the extension's COM module at load and writes or removes its registry entries. One table
// of classes drives both: the constructor hands each creator to the module, and registration walks
// the same rows, fills in the placeholders of each row's script and passes the text to ATL's
// registrar. The constructor also notes which program it is running in and publishes the instance
// through an atomic pointer, which quillmere_module answers. Registering and unregistering both
// stop at the first failure; DllInstall follows a failed registration with an unregistration.
constexpr HRESULT k_insufficient_buffer = static_cast<HRESULT>(0x8007007A);

// The registry scripts, by REGISTRY resource number.
const ATL::registry_script_table k_scripts{
    {150, LR"(HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s '%APP_NAME%'
    '%APP_NAME%.DLL'
    {
      val AppID = s '%APPID%'
    }
  }
})"},
    {151, LR"(HKCR
{
  NoRemove CLSID
  {
    ForceRemove %CLSID% = s '%APP_NAME%'
    {
      val InfoTip = s '%DRIVE_NAME%'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
      DefaultIcon = s '%MODULE%,0'
      ProgID = s '%APP_NAME%'
      ForceRemove 'Implemented Categories'
      {
        ForceRemove {00021490-0000-0000-C000-000000000046} = s 'Browsable Shell Extension'
      }
      ShellFolder
      {
        val Attributes = d '4202692937'
        val PinToNameSpaceTree = s ''
        val CallForAttributes = s ''
      }
    }
  }
}
HKLM
{
  NoRemove Software { NoRemove Microsoft { NoRemove Windows { NoRemove CurrentVersion
  {
    NoRemove Explorer { NoRemove MyComputer { NoRemove NameSpace
    {
      ForceRemove %CLSID% = s '%APP_NAME%'
    } } }
    NoRemove 'Shell Extensions' { NoRemove Approved
    {
      val %CLSID% = s '%APP_NAME%'
    } }
  } } } }
})"},
    {152, LR"(HKCR
{
  NoRemove CLSID
  {
    ForceRemove %CLSID% = s '%APP_NAME% Property Sheet'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
    }
    NoRemove %DRIVECLSID% { NoRemove ShellEx { NoRemove PropertySheetHandlers
    {
      %CLSID% = s '%APP_NAME% Property Sheet'
    } } }
  }
  NoRemove %APP_NAME% = s '' { NoRemove ShellEx { NoRemove PropertySheetHandlers
  {
    %CLSID% = s '%APP_NAME% Property Sheet'
  } } }
}
HKLM
{
  NoRemove Software { NoRemove Microsoft { NoRemove Windows { NoRemove CurrentVersion
  {
    NoRemove 'Shell Extensions' { NoRemove Approved
    {
      val %CLSID% = s '%APP_NAME% Property Sheet'
    } }
  } } } }
})"},
    {153, LR"(HKCR
{
  NoRemove CLSID
  {
    ForceRemove %CLSID% = s 'ShellContextMenu Class'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
    }
  }
  NoRemove AllFileSystemObjects { NoRemove ShellEx { NoRemove ContextMenuHandlers
  {
    ForceRemove %APP_NAME%_ShellContextMenu = s '%CLSID%'
  } } }
  NoRemove Folder { NoRemove ShellEx { NoRemove ContextMenuHandlers
  {
    ForceRemove %APP_NAME%_ShellContextMenu = s '%CLSID%'
  } } }
})"},
    {154, LR"(HKCR
{
  NoRemove CLSID
  {
    ForceRemove %CLSID% = s '%APP_NAME%_Property_Sheet_Sync'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
    }
  }
  NoRemove AllFileSystemObjects { NoRemove ShellEx { NoRemove PropertySheetHandlers
  {
    ForceRemove %APP_NAME%_Property_Sheet_Sync = s '%CLSID%'
  } } }
})"},
    {155, LR"(HKCR
{
  %APP_NAME%.%CLSNAME%.1.3 = s '%CLSNAME% Class'
  {
    CLSID = s '%CLSID%'
  }
  %APP_NAME%.%CLSNAME% = s '%CLSNAME% Class'
  {
    CLSID = s '%CLSID%'
    CurVer = s '%APP_NAME%.%CLSNAME%.1.3'
  }
  NoRemove CLSID
  {
    ForceRemove %CLSID% = s '%CLSNAME% Class'
    {
      val AppID = s '%APPID%'
      ProgID = s '%APP_NAME%.%CLSNAME%.1.3'
      VersionIndependentProgID = s '%APP_NAME%.%CLSNAME%'
      ForceRemove Programmable
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
      TypeLib = s '%LIBID%'
    }
  }
}
HKLM
{
  NoRemove SOFTWARE { NoRemove Microsoft { NoRemove Windows { NoRemove CurrentVersion { NoRemove Explorer
  {
    NoRemove ShellIconOverlayIdentifiers
    {
      ForceRemove '    0%APP_NAME%_%CLSNAME%' = s '%CLSID%'
    }
  } } } } }
})"},
    {156, LR"(HKCR
{
  NoRemove CLSID
  {
    ForceRemove %CLSID% = s 'ShellContextMenuRoot Class'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
    }
    NoRemove %DRIVECLSID% { NoRemove ShellEx { NoRemove ContextMenuHandlers
    {
      ForceRemove %APP_NAME%_ShellContextMenuRoot = s '%CLSID%'
    } } }
  }
})"},
    {157, LR"(HKCR
{
  NoRemove CLSID
  {
    ForceRemove %CLSID% = s '%APP_NAME% ShellContextMenuWPD Class'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
    }
  }
  NoRemove WPDContextMenu.Device { NoRemove ShellEx { NoRemove ContextMenuHandlers
  {
    ForceRemove %APP_NAME%_ShellContextMenuWPD = s '%CLSID%'
  } } }
  NoRemove WPDContextMenu.Storage { NoRemove ShellEx { NoRemove ContextMenuHandlers
  {
    ForceRemove %APP_NAME%_ShellContextMenuWPD = s '%CLSID%'
  } } }
  NoRemove WPDContextMenu.Folder { NoRemove ShellEx { NoRemove ContextMenuHandlers
  {
    ForceRemove %APP_NAME%_ShellContextMenuWPD = s '%CLSID%'
  } } }
})"},
    {2515, LR"(HKCR
{
  NoRemove CLSID
  {
    ForceRemove %CLSID% = s '%APP_NAME%_ThumbnailProvider'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
    }
    %DRIVECLSID% { ShellEx { {E357FCCD-A995-4576-B01F-234630154E96}
    {
      %CLSID% = s '%APP_NAME%_ThumbnailProvider'
    } } }
  }
  %APP_NAME% = s '' { ShellEx { {E357FCCD-A995-4576-B01F-234630154E96}
  {
    %CLSID% = s '%APP_NAME%_ThumbnailProvider'
  } } }
}
HKLM
{
  NoRemove Software { NoRemove Microsoft { NoRemove Windows { NoRemove CurrentVersion
  {
    NoRemove 'Shell Extensions' { NoRemove Approved
    {
      val %CLSID% = s '%APP_NAME%_ThumbnailProvider'
    } }
  } } } }
})"},
};

// Becomes %APP_NAME% in the scripts and so part of key names and ProgIDs. After a change here,
// unregistering would look for other keys than those an earlier registration wrote.
constexpr const wchar_t* k_product = L"Quillmere";
// The same GUID as QUILLMERE_ITEMID_GUID in parsed_id_list.h, here in the braced form that the
// registry uses.
constexpr const wchar_t* k_appid_text = L"{94606AEB-2398-46B6-9DFC-1072D35058F1}";
// The same class as k_namespace_class in parsed_id_list.cpp, which GetRootIDList puts in the
// root's list. Scripts 152, 156 and 2515 add their handlers below its key, so if the two differed
// the handlers would belong to a class the root's list does not name.
constexpr const wchar_t* k_drive_clsid_text = L"{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
constexpr const wchar_t* k_libid_text = L"{FB02A5A4-B11F-4C9F-AA4C-485D4D03D779}";

// The module's string table.
const win::string_table k_strings{
    {1016, L"Move to %1"},
    {1017, L"Copy to %1"},
    {1500, L"Delete File"},
    {1501, L"Are you sure you want to move this file to the Trash?"},
    {1502, L"Delete Folder"},
    {1503, L"Are you sure you want to move this folder to the Trash?"},
    {1504, L"Delete Multiple Items"},
    {1505, L"Are you sure you want to move these %u items to the Trash?"},
    {1506, L"Are you sure you want to permanently delete this file?"},
    {1507, L"Are you sure you want to permanently delete these %d items?"},
    {1508, L"Are you sure you want to permanently delete all items from the Trash?"},
    {1509, L"Are you sure you want to permanently delete this folder?"},
    {1510, L"Name"},
    {1511, L"Type"},
    {1512, L"Size"},
    {1513, L"Date accessed"},
    {1514, L"Date modified"},
    {1515, L"Empty Trash"},
    {1516, L"Date deleted"},
    {1517, L"Item with name '%s' already exists."},
    {1518, L"File version"},
    {1675, L"Error"},
    {1676, L"Can't open '%s': %s"},
    {1677, L"Can't read from '%s': %s"},
    {1678, L"Can't write to '%s': %s"},
    {1679, L"Can't seek '%s': %s"},
    {1680, L"Can't close '%s': %s"},
    {1681, L"Can't open '%s'"},
    {1682, L"Can't read from '%s'"},
    {1683, L"Can't write to '%s'"},
    {1684, L"Can't seek '%s'"},
    {1685, L"Can't close '%s'"},
    {1705, L"New Folder"},
    {1720, L"File '%s' already exists in destination folder '%s'.\nDo you wish to overwrite destination file?"},
    {1721, L"Error occurred during the operation with item '%s':\n%s"},
    {1722, L"Directory with name '%s' already exists. Merge directory?"},
    {1723, L"File with name '%s' already exists. Do you wish to create new version of file?"},
    {1724, L"File '%s' already exists.\nDo you wish to overwrite destination file?"},
    {1725, L"File currently in sync. Try again after synchronization completes"},
    {1726, L"Caching (%u%%)"},
    {1727, L"Hash calculation (%u%%)"},
    {1850, L"One or more sync tasks performed at this time.\nAre you sure you want to stop sync all tasks?"},
    {1851, L"Application to open Stream Links not found.\nCheck settings of the 'Stream' action in the %APP_NAME% tray menu > Settings > Stream."},
};
// The module's icons, addressed by their position in resource-id order.
const win::resource_table k_icons(ModuleIconResources());


const win::com::type_library_info k_type_library{
    &LIBID_QuillmereLib, 1, 3, L"QuillmereLib", {}, 0x0409, L"QuillmereLib"};

// Null until a module's constructor has finished and again once that module is destroyed. It is a
// plain pointer and keeps nothing alive.
std::atomic<CQuillmereModule*> g_module{nullptr};
// Null stands for default_client.
std::atomic<CQuillmereModule::client_source> g_client_source{nullptr};

boost::shared_ptr<vfs::client> default_client() { return vfs::quillmere(); }

// The thread's locale for the length of a registration.
class system_locale_scope {
 public:
  // The old locale is read in the initialiser, before the body replaces it. The destructor puts it
  // back on every way out, which the early returns of the registration methods depend on.
  system_locale_scope() : saved_(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~system_locale_scope() { SetThreadLocale(saved_); }
  system_locale_scope(const system_locale_scope&) = delete;
  system_locale_scope& operator=(const system_locale_scope&) = delete;

 private:
  LCID saved_;
};

std::wstring clsid_text(REFCLSID clsid) {
  // The braced text takes 38 characters and a terminator, so 50 is enough and the call's result
  // needs no check.
  wchar_t text[50] = {};
  StringFromGUID2(clsid, text, 50);
  return text;
}

}  // namespace

// Registration follows the order of the rows, and the folder has to stay first. Its script 151
// opens the class key with ForceRemove, which deletes an existing key with all below it; scripts
// 152, 156 and 2515 then add handlers under that key and would lose them if 151 ran later. The two
// overlay classes share script 155 and are told apart by name and CLSID.
const std::array<extension_class, 9>& extension_classes() {
  static const std::array<extension_class, 9> classes = {{
      {&CLSID_ShellFolderImpl, L"ShellFolderImpl", 151, true, &CShellFolderImpl::_CreatorClass::CreateInstance},
      {&CLSID_PropertiesDriveDlg, L"PropertiesDriveDlg", 152, false, &CreatePropertiesDriveDlgObject},
      {&CLSID_PropertiesSyncLocalDlg, L"PropertiesSyncLocalDlg", 154, false, &CreatePropertiesSyncLocalDlgObject},
      {&CLSID_ShellContextMenu, L"ShellContextMenu", 153, false, &CreateShellContextMenuObject},
      {&CLSID_ShellContextMenuRoot, L"ShellContextMenuRoot", 156, false, &CreateShellContextMenuRootObject},
      {&CLSID_ShellContextMenuWPD, L"ShellContextMenuWPD", 157, false, &CreateShellContextMenuWPDObject},
      {&CLSID_ThumbnailProviderImpl, L"ThumbnailProviderImpl", 2515, false, &CreateThumbnailProviderObject},
      {&CLSID_ShellOverlayIcon, L"ShellOverlayIcon", 155, false, &CreateShellOverlayIconObject},
      {&CLSID_ShellOverlayIconSyncing, L"ShellOverlayIconSyncing", 155, false, &CreateShellOverlayIconSyncingObject},
  }};
  return classes;
}

CQuillmereModule::CQuillmereModule() {
  for (const extension_class& entry : extension_classes()) AddClass(*entry.clsid, entry.creator);

  // The path is read into 260 characters: a longer one is cut, so its file name matches nothing.
  wchar_t path[MAX_PATH] = {};
  // A null module means the program of the process, not this DLL, whose path ModulePath finds. If
  // the call fails, the zeroed buffer leaves an empty name.
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  const wchar_t* file = path;
  // Leaves file just after the last separator: C:\Windows\explorer.exe gives explorer.exe. A path
  // without a separator is taken whole.
  for (const wchar_t* p = path; *p; ++p)
    if (*p == L'\\' || *p == L'/' || *p == L':') file = p + 1;
  for (const wchar_t* host : KnownHostProcesses) {
    if (_wcsicmp(file, host) == 0) {
      known_host_ = 1;
      break;
    }
  }
  // Tested apart from the list of hosts, so both flags can be set for one process.
  if (_wcsicmp(file, L"Quillmere_Tray.exe") == 0) tray_process_ = 1;

  // Entry i of formats_ belongs to name i, so reordering the names changes what each index means.
  // Windows answers the same number for the same name in other processes too, which lets them
  // exchange data in these formats.
  for (std::size_t i = 0; i < k_extension_format_names.size(); ++i)
    formats_[i] = RegisterClipboardFormatW(k_extension_format_names[i]);

  // Comes last, so a thread that gets the pointer from quillmere_module finds the flags and
  // formats already filled in.
  g_module.store(this);
}

CQuillmereModule::~CQuillmereModule() {
  if (git_) git_->Release();
  CQuillmereModule* self = this;
  // Clears the pointer only if it still names this module. If a second module was constructed
  // meanwhile, the exchange fails and that one stays published.
  g_module.compare_exchange_strong(self, nullptr);
}

// May answer null, and the pointer comes without a reference, so callers must not use it beyond
// the module's life.
CQuillmereModule* quillmere_module() { return g_module.load(); }

STDMETHODIMP CQuillmereModule::GetObjectFactory(INSEObjectFactory** factory) { return CreateObjectFactory(factory); }

HRESULT CQuillmereModule::GetGITPtr(IGlobalInterfaceTable** table) {
  if (!table) return E_POINTER;
  *table = nullptr;
  // Held over both the test and the creation, so two threads calling at once cannot each create a
  // table and lose one reference.
  std::lock_guard guard(git_lock_);
  if (!git_) {
    const HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&git_));
    // git_ stays null after a failure, so the next call tries again; the caller has already been
    // given null.
    if (FAILED(hr)) return hr;
  }
  // This reference is the caller's to release. The one from the creation stays with the module
  // until its destructor.
  git_->AddRef();
  *table = git_;
  return S_OK;
}

void CQuillmereModule::set_client_source(client_source source) { g_client_source.store(source); }

boost::shared_ptr<vfs::client> CQuillmereModule::client() {
  // Read once into a local: with two reads, another thread could set the source to null between
  // the test and the call.
  client_source source = g_client_source.load();
  return source ? source() : default_client();
}

// Answers the full path of the DLL that holds this code, or an empty string when it cannot be had
// whole; the registration methods turn empty into an error.
std::wstring CQuillmereModule::ModulePath() {
  HMODULE self = nullptr;
  static const int anchor = 0;
  // The address of a static variable lies inside this DLL, so it leads to the DLL's handle even
  // though another program is the host. The handle is taken without a reference, so there is none
  // to give back.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&anchor), &self))
    return std::wstring();
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  // A path that was cut answers the buffer's size, 260, so the longest one accepted has 259
  // characters. A cut path in the registry would point COM at a file that is not there.
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  return std::wstring(path, length);
}

// Runs for every script, whatever its own map holds. Script 155 relies on this for %APPID%, which
// the map for the overlay classes does not list.
HRESULT CQuillmereModule::AddCommonRGSReplacements(ATL::CRegObject* registrar) {
  return registrar->AddReplacement(L"APPID", k_appid_text);
}

HRESULT CQuillmereModule::UpdateRegistryFromResource(UINT id, BOOL do_register, const ATL::_ATL_REGMAP_ENTRY* map) {
  // Looked up first, so an unknown number fails before anything in the registry is touched.
  const wchar_t* script = ATL::registry_script_table::find(id);
  if (!script) return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
  // The registrar replaces inside the script's tokens, so the path goes in as it is: an apostrophe
  // in it stays one apostrophe in the registry.
  const std::wstring module = ModulePath();
  if (module.empty()) return k_insufficient_buffer;
  ATL::CRegObject registrar;
  registrar.AddReplacement(L"Module", module.c_str());
  registrar.AddReplacement(L"Module_Raw", module.c_str());
  if (HRESULT hr = AddCommonRGSReplacements(&registrar); FAILED(hr)) return hr;
  // The map ends at its null key, so each map needs that closing pair; a null map adds nothing.
  // All replacements must be in place before the script is run below.
  for (const ATL::_ATL_REGMAP_ENTRY* entry = map; entry && entry->szKey; ++entry)
    if (HRESULT hr = registrar.AddReplacement(entry->szKey, entry->szData); FAILED(hr)) return hr;
  // One script serves both directions. When unregistering, keys marked NoRemove, such as CLSID or
  // Software, stay, since other programs keep entries below them.
  return do_register ? registrar.StringRegister(script) : registrar.StringUnregister(script);
}

HRESULT CQuillmereModule::UpdateRegistryAppId(BOOL do_register) {
  const ATL::_ATL_REGMAP_ENTRY map[] = {{L"APPID", k_appid_text}, {L"APP_NAME", k_product}, {nullptr, nullptr}};
  return UpdateRegistryFromResource(k_appid_script, do_register, map);
}

// Each branch supplies the placeholders its script uses. For the row ShellOverlayIcon, script 155
// turns %APP_NAME%.%CLSNAME%.1.3 into Quillmere.ShellOverlayIcon.1.3.
HRESULT CQuillmereModule::UpdateRegistry(const extension_class& entry, BOOL do_register) {
  // Kept in a variable because the maps below hold bare pointers into it, which must last until
  // the script has run.
  const std::wstring clsid = clsid_text(*entry.clsid);
  if (*entry.clsid == CLSID_ShellFolderImpl) {
    if (do_register) {
      try {
        // Done before the folder's keys are written, so a failure here leaves the class
        // unregistered. The exception becomes E_FAIL because the callers of DllRegisterServer
        // expect an HRESULT. Unregistering skips this step.
        client()->install();
      } catch (const std::exception&) {
        return E_FAIL;
      }
    }
    const ATL::_ATL_REGMAP_ENTRY map[] = {
        {L"CLSID", clsid.c_str()}, {L"APP_NAME", k_product}, {L"DRIVE_NAME", k_product}, {nullptr, nullptr}};
    return UpdateRegistryFromResource(entry.script, do_register, map);
  }
  if (entry.script == 155) {
    const ATL::_ATL_REGMAP_ENTRY map[] = {{L"CLSNAME", entry.name},
                                          {L"CLSID", clsid.c_str()},
                                          {L"LIBID", k_libid_text},
                                          {L"APP_NAME", k_product},
                                          {nullptr, nullptr}};
    return UpdateRegistryFromResource(entry.script, do_register, map);
  }
  // These menu scripts hang their handlers on file system and portable device classes, so they
  // need no %DRIVECLSID%.
  if (entry.script == 153 || entry.script == 157) {
    const ATL::_ATL_REGMAP_ENTRY map[] = {{L"CLSID", clsid.c_str()}, {L"APP_NAME", k_product}, {nullptr, nullptr}};
    return UpdateRegistryFromResource(entry.script, do_register, map);
  }
  // Reached by scripts 152, 154, 156 and 2515. Script 154 has no %DRIVECLSID%, and the spare
  // replacement changes nothing in it.
  const ATL::_ATL_REGMAP_ENTRY map[] = {
      {L"CLSID", clsid.c_str()}, {L"DRIVECLSID", k_drive_clsid_text}, {L"APP_NAME", k_product}, {nullptr, nullptr}};
  return UpdateRegistryFromResource(entry.script, do_register, map);
}

// A failure part way leaves the entries written so far in place; the attempt to remove them is
// made by DllInstall, not here.
HRESULT CQuillmereModule::DllRegisterServer() {
  system_locale_scope locale;
  if (HRESULT hr = UpdateRegistryAppId(TRUE); FAILED(hr)) return hr;
  for (const extension_class& entry : extension_classes())
    if (HRESULT hr = UpdateRegistry(entry, TRUE); FAILED(hr)) return hr;
  const std::wstring module = ModulePath();
  if (module.empty()) return k_insufficient_buffer;
  return ATL::RegisterTypeLibrary(k_type_library, module.c_str());
}

// The AppID is written first and removed last, so the overlay classes, whose entries name it, are
// gone before it. The classes themselves go in the same order as on registration.
HRESULT CQuillmereModule::DllUnregisterServer() {
  system_locale_scope locale;
  for (const extension_class& entry : extension_classes())
    if (HRESULT hr = UpdateRegistry(entry, FALSE); FAILED(hr)) return hr;
  if (HRESULT hr = ATL::UnregisterTypeLibrary(k_type_library); FAILED(hr)) return hr;
  return UpdateRegistryAppId(FALSE);
}

HRESULT CQuillmereModule::DllInstall(BOOL install, LPCWSTR) {
  if (!install) return DllUnregisterServer();
  const HRESULT hr = DllRegisterServer();
  // The result of this clean-up is dropped, so the caller learns why the registration failed and
  // not how the removal went.
  if (FAILED(hr)) DllUnregisterServer();
  return hr;
}
