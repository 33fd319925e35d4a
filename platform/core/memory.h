// Local and global memory: the allocators whose blocks the system frees with LocalFree (texts
// returned by ConvertSidToStringSidW, FormatMessageW with FORMAT_MESSAGE_ALLOCATE_BUFFER, DPAPI
// blobs) and GlobalFree (the proxy texts of WinHTTP), and the movable global blocks that streams
// and resources copied for them live in.
#pragma once

#include <cstddef>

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
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_DISCARDABLE = 0x0100;
constexpr UINT GMEM_SHARE = 0x2000;
constexpr UINT GMEM_DDESHARE = GMEM_SHARE;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// Global memory is the same heap as local memory here, as it is on Windows. A fixed block's
// handle is its address. GMEM_MOVEABLE gives a handle that is not an address: GlobalLock gives
// the address and counts the lock. GMEM_DISCARDABLE and GMEM_SHARE are accepted and change
// nothing (nothing is ever discarded; every block is the process's own). A movable block of size 0
// is a discarded block: GlobalLock answers null for it.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Frees a block of GlobalAlloc, locked or not; null is allowed. Returns null on success.
HGLOBAL GlobalFree(HGLOBAL memory);
// The block's address; for a movable block the lock count goes up. Null with ERROR_DISCARDED (157)
// for a movable block of size 0, ERROR_INVALID_HANDLE for null.
LPVOID GlobalLock(HGLOBAL memory);
// Counts a lock of a movable block down: TRUE while locks remain; FALSE with the last error 0 when
// this was the last lock, FALSE with ERROR_NOT_LOCKED (158) when the block was not locked. A fixed
// block answers TRUE.
BOOL GlobalUnlock(HGLOBAL memory);
// The size asked for a movable block; for a fixed block the usable size of its allocation, which may
// be larger. 0 with ERROR_INVALID_HANDLE for null or any handle that is not a live block (freed,
// or never one), so a size read from a block handed over by another party can be trusted.
SIZE_T GlobalSize(HGLOBAL memory);

namespace win {

// Movable global blocks not yet freed, for tests that check a block was let go.
std::size_t live_movable_blocks();
// Whether the handle is a live movable block (the clipboard takes text only in one).
bool is_movable_block(HGLOBAL memory);
// Gives a movable block a new size, keeping its contents (new bytes zeroed) and its lock count;
// its address may change. False (the block unchanged) when memory runs out or the handle is no
// movable block. Streams over global memory grow their block through it.
bool resize_movable_block(HGLOBAL memory, SIZE_T bytes);

}  // namespace win
