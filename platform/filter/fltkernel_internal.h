// What the stand-in's parts share: process and thread objects and the process a callback runs for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
