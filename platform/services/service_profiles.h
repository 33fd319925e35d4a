// Where a service account's own settings live: the user hive the service manager gives a service running as that account.
#pragma once

#include <string>

namespace win::services {

// "profiles/<SID>/user.db3" beside the machine hive (so that account's protection key lies beside
// it too). Whoever configures such a service's own user settings writes them there.
std::string account_hive_path(const std::wstring& sid);

}  // namespace win::services
