// Local memory: the allocator whose blocks the system frees with LocalFree (texts returned by
// ConvertSidToStringSidW, FormatMessageW with FORMAT_MESSAGE_ALLOCATE_BUFFER, DPAPI blobs).
#pragma once

#include "platform/core/types.h"

constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

// A fixed block of the given size (zeroed with LMEM_ZEROINIT); null with ERROR_NOT_ENOUGH_MEMORY.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Frees a block of LocalAlloc; null is allowed. Returns null on success.
HLOCAL LocalFree(HLOCAL memory);
