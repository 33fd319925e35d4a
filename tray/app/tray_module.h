// The tray program's module: the object map of its COM classes, the replacements of their registry
// scripts, the registration switches and the process-wide objects the application object acts on.
#pragma once

#include <memory>

#include "Quillmere_Tray.h"
#include "platform/atl/atlsvc.h"
#include "tray/app/resource.h"
#include "tray/app/tray_minifilter_link.h"

class CQuillmere_TrayModule : public ATL::CAtlExeModuleT<CQuillmere_TrayModule> {
 public:
  using base = ATL::CAtlExeModuleT<CQuillmere_TrayModule>;

  static constexpr UINT k_appid_script = IDR_QUILLMERE_TRAY;
  static LPCWSTR GetAppId() { return L"{9132D439-782D-4836-A59B-FB2C6A7B8DED}"; }
  static const ATL::type_library_info& GetTypeLibrary();

  // One class of the object map: its identity, its script, and how it is made (null while the
  // class is only registered, not served, by this program).
  struct object_map_entry {
    const CLSID* clsid;
    UINT script;
    ATL::_ATL_CREATORFUNC creator;
  };
  // The nine classes in the map's order.
  static std::span<const object_map_entry> ObjectMap();

  // Becomes the program's module for its lifetime, like the class library's module object.
  CQuillmere_TrayModule();
  ~CQuillmere_TrayModule() override;
  // The module of the running program (the one made last).
  static CQuillmere_TrayModule* Instance();

  HRESULT AddCommonRGSReplacements(ATL::CRegObject* pRegistrar) override;
  // The AppID's script with the product word.
  HRESULT UpdateRegistryAppId(BOOL bRegister);
  // One class's script with its CLSID, the LIBID and the product word (the AutoPlay class adds the
  // drive's display name and where its handlers go).
  HRESULT UpdateRegistryClass(const object_map_entry& entry, BOOL bRegister);
  // Each class's script in the map's order, then the type library; the first failure ends it.
  HRESULT RegisterServer(BOOL bRegTypeLib = FALSE);
  HRESULT UnregisterServer(BOOL bUnRegTypeLib = FALSE);

  // The minifilter client that Save As hints go to; null until the program makes one.
  std::shared_ptr<ITrayMinifilterClient> m_spMinifilterClient;

 private:
  CQuillmere_TrayModule* previous_;
};
