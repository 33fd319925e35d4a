// The tray program's module: object map, script replacements and the registration sequence.
#include "tray/app/tray_module.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/com/guid_text.h"
#include "platform/com/namespace_name.h"
#include "tray/app/tray_application.h"

// Defined beside the scripts; naming it here keeps the scripts in any program that has the module.
void qm_keep_tray_registry_scripts();

namespace {

constexpr const wchar_t* k_app_name = L"Quillmere";

CQuillmere_TrayModule* g_instance = nullptr;

std::wstring guid_text(const GUID& guid) {
  wchar_t text[39] = {};
  return StringFromGUID2(guid, text, 39) ? std::wstring(text) : std::wstring();
}

const CQuillmere_TrayModule::object_map_entry k_object_map[] = {
    {&CLSID_QMTrayApplication, IDR_QMTRAYAPPLICATION, &CQMTrayApplication::_CreatorClass::CreateInstance},
    {&CLSID_Session, IDR_SESSION, nullptr},
    {&CLSID_AutoPlayHandlerImpl, IDR_AUTOPLAYHANDLERIMPL, nullptr},
    {&CLSID_SyncTaskImpl, IDR_SYNCTASKIMPL, nullptr},
    {&CLSID_InterprocessBackupFromMTP, IDR_INTERPROCESSBACKUPFROMMTP, nullptr},
    {&CLSID_InterprocessSyncTaskWizardImpl, IDR_INTERPROCESSSYNCTASKWIZARDIMPL, nullptr},
    {&CLSID_Synchronizer, IDR_SYNCHRONIZER, nullptr},
    {&CLSID_UserInterface, IDR_USERINTERFACE, nullptr},
    {&CLSID_SyncTasksArrayImpl, IDR_SYNCTASKSARRAYIMPL, nullptr},
};

// A class's replacements: the product word, its CLSID and the LIBID, made once for the process.
struct class_replacements {
  std::wstring clsid;
  std::wstring libid;
};

const class_replacements& replacements_of(const CLSID& clsid) {
  static const std::vector<std::pair<CLSID, class_replacements>> tables = [] {
    std::vector<std::pair<CLSID, class_replacements>> made;
    const std::wstring libid = guid_text(LIBID_Quillmere_TrayLib);
    for (const auto& entry : k_object_map) made.push_back({*entry.clsid, {guid_text(*entry.clsid), libid}});
    return made;
  }();
  for (const auto& [id, table] : tables)
    if (id == clsid) return table;
  static const class_replacements none;
  return none;
}

}  // namespace

const ATL::type_library_info& CQuillmere_TrayModule::GetTypeLibrary() { return Quillmere_TrayLib_type_library(); }

std::span<const CQuillmere_TrayModule::object_map_entry> CQuillmere_TrayModule::ObjectMap() { return k_object_map; }

CQuillmere_TrayModule::CQuillmere_TrayModule() : previous_(g_instance) {
  qm_keep_tray_registry_scripts();
  g_instance = this;
  for (const object_map_entry& entry : k_object_map)
    if (entry.creator) AddClass(*entry.clsid, entry.creator, entry.script);
}

CQuillmere_TrayModule::~CQuillmere_TrayModule() {
  if (g_instance == this) g_instance = previous_;
}

CQuillmere_TrayModule* CQuillmere_TrayModule::Instance() { return g_instance; }

HRESULT CQuillmere_TrayModule::AddCommonRGSReplacements(ATL::CRegObject* pRegistrar) {
  return base::AddCommonRGSReplacements(pRegistrar);
}

HRESULT CQuillmere_TrayModule::UpdateRegistryAppId(BOOL bRegister) {
  const ATL::_ATL_REGMAP_ENTRY map[] = {{L"APP_NAME", k_app_name}, {nullptr, nullptr}};
  return UpdateRegistryFromResource(k_appid_script, bRegister, map);
}

HRESULT CQuillmere_TrayModule::UpdateRegistryClass(const object_map_entry& entry, BOOL bRegister) {
  const class_replacements& table = replacements_of(*entry.clsid);
  std::vector<ATL::_ATL_REGMAP_ENTRY> map = {
      {L"APP_NAME", k_app_name}, {L"CLSID", table.clsid.c_str()}, {L"LIBID", table.libid.c_str()}};
  std::wstring drive_name;
  if (entry.script == IDR_AUTOPLAYHANDLERIMPL) {
    drive_name = GetNamespaceDisplayName();
    map.push_back({L"DRIVE_NAME", drive_name.c_str()});
    // The AutoPlay handlers are the machine's, or the user's under per-user registration, which
    // must not need the machine's rights.
    bool per_user = false;
    ATL::AtlGetPerUserRegistration(&per_user);
    map.push_back({L"AUTOPLAY_ROOT", per_user ? L"HKCU" : L"HKLM"});
  }
  map.push_back({nullptr, nullptr});
  return UpdateRegistryFromResource(entry.script, bRegister, map.data());
}

HRESULT CQuillmere_TrayModule::RegisterServer(BOOL bRegTypeLib) {
  // The minifilter driver's installation belongs between the AppID and the classes; its failures
  // will not stop the registration.
  for (const object_map_entry& entry : k_object_map)
    if (HRESULT hr = UpdateRegistryClass(entry, TRUE); FAILED(hr)) return hr;
  if (bRegTypeLib) return ATL::RegisterTypeLibrary(GetTypeLibrary(), ModulePath().c_str());
  return S_OK;
}

HRESULT CQuillmere_TrayModule::UnregisterServer(BOOL bUnRegTypeLib) {
  // The driver's removal and the request to a running tray to close belong before the classes.
  for (const object_map_entry& entry : k_object_map)
    if (HRESULT hr = UpdateRegistryClass(entry, FALSE); FAILED(hr)) return hr;
  if (bUnRegTypeLib) return ATL::UnregisterTypeLibrary(GetTypeLibrary());
  return S_OK;
}
