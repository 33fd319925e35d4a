// A program started with QUILLMERE_FLTMGR set has its opens, last closes, renames and listings
// put to the file-system filter that the Filter Manager's host runs, as on Windows every process's
// requests pass the loaded minifilters. Each helper takes the call itself and performs it.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/core/types.h"

namespace win::detail {

// CreateFileW's arguments; `open` performs the open of the name the filter leaves (maybe another).
HANDLE filtered_create(LPCWSTR name, DWORD desired_access, DWORD share_mode, DWORD disposition, DWORD flags,
                       const std::function<HANDLE(LPCWSTR)>& open);
// The last handle of a file that filtered_create opened has gone.
void filtered_cleanup(std::uint64_t filter_file);
BOOL filtered_move(LPCWSTR from, LPCWSTR to, DWORD flags, const std::function<BOOL()>& move);
HANDLE filtered_find(LPCWSTR search, const std::function<HANDLE()>& find);

}  // namespace win::detail
