// The module object in place and the registration of the program's own.
#include "platform/atl/atlbase.h"

namespace ATL {

namespace {
// Constant-initialized, so it is in place before any other object of the program is made.
constinit CAtlModule g_default_module{CAtlModule::default_module_tag{}};
}  // namespace

constinit CAtlModule* _pAtlModule = &g_default_module;

CAtlModule::CAtlModule() : previous_(_pAtlModule), registered_(true) { _pAtlModule = this; }

namespace {
std::atomic<bool> g_per_user_registration{false};
}  // namespace

HRESULT AtlSetPerUserRegistration(bool bEnable) {
  g_per_user_registration = bEnable;
  return S_OK;
}

HRESULT AtlGetPerUserRegistration(bool* pbEnabled) {
  if (!pbEnabled) return E_POINTER;
  *pbEnabled = g_per_user_registration;
  return S_OK;
}

CAtlModule::~CAtlModule() {
  if (registered_ && _pAtlModule == this) _pAtlModule = previous_;
}

}  // namespace ATL
