// The sync manager library's module object and what loading the library does.
#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "utils/settings/settings_groups.h"

// Every COM object of the library counts in this module's lock; the library registers no class,
// so its class list stays empty.
class CQuillmere_SyncManager_Module : public ATL::CAtlDllModuleT<CQuillmere_SyncManager_Module> {};

namespace {

CQuillmere_SyncManager_Module g_module;

// Loading the library builds the five settings groups of the user's registry settings; they go
// when the library unloads.
const bool g_settings_built = (ModuleSettings(), true);

}  // namespace
