// What the stand-in's parts share: process and thread objects and the process a callback runs for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "platform/filter/fltkernel.h"

struct EPROCESS {
  std::uint32_t id = 0;
};

struct ETHREAD {
  std::uint32_t id = 0;
  PEPROCESS process = nullptr;
};

namespace win::flt::detail {

// The one object of a process id.
PEPROCESS process_object(std::uint32_t id);

// Makes `process` the current process of this thread while it lives.
class acting_for {
 public:
  explicit acting_for(PEPROCESS process);
  ~acting_for();
  acting_for(const acting_for&) = delete;
  acting_for& operator=(const acting_for&) = delete;

 private:
  PEPROCESS previous_;
};

std::u16string_view view(PCUNICODE_STRING text);

}  // namespace win::flt::detail

namespace win::flt::detail {

// Closes the filter's server ports and forgets its client ports; for FltUnregisterFilter.
void close_ports_of(PFLT_FILTER filter);

}  // namespace win::flt::detail

namespace win::flt::detail {

// The SIDs a port's descriptor lets connect; nothing when it guards nothing (no descriptor, or a
// null DACL).
std::optional<std::vector<std::wstring>> connecting_sids(PSECURITY_DESCRIPTOR descriptor);
// Whether a process of the host account `uid` holds one of those SIDs. Root is the system, an
// administrator and logged on. The account this process runs as is the system too (the layer runs
// the services of LocalSystem under its service manager's account) and the one logged on. Any
// other account is only itself, everyone and an authenticated user.
bool account_admitted(const std::vector<std::wstring>& sids, unsigned uid);

}  // namespace win::flt::detail
