// The layer's own way into the service manager, beside OpenSCManagerW.
#pragma once

#include "platform/services/services.h"

namespace win::services {

// OpenSCManagerW, except that without start_on_demand no manager is started: a process that only
// wants to know whether it is a service need not bring one up (none running means no services).
SC_HANDLE open_manager(DWORD desired_access, bool start_on_demand);

}  // namespace win::services
