// Local and global memory: the allocators whose blocks the system frees with LocalFree (texts
// returned by ConvertSidToStringSidW, FormatMessageW with FORMAT_MESSAGE_ALLOCATE_BUFFER, DPAPI
// blobs) and GlobalFree (the proxy texts of WinHTTP).
#pragma once

#include "platform/core/types.h"

constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

// A fixed block of the given size (zeroed with LMEM_ZEROINIT); null with ERROR_NOT_ENOUGH_MEMORY.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Frees a block of LocalAlloc; null is allowed. Returns null on success.
HLOCAL LocalFree(HLOCAL memory);

using HGLOBAL = void*;

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// Global memory is the same heap as local memory here, as it is on Windows: fixed blocks only.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Frees a block of GlobalAlloc; null is allowed. Returns null on success.
HGLOBAL GlobalFree(HGLOBAL memory);
