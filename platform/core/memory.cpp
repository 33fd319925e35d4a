// Local and global memory over the C allocator; movable global blocks in a table of their own.
#include "platform/core/memory.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"

namespace {

// A movable block: its handle is the address of this record, so it can never be mistaken for the
// address of a live fixed block (both are live allocations of the same heap).
struct movable_block {
  // Null while the size is 0, which is how GlobalLock recognises a discarded block; otherwise
  // owned by this record.
  void* data = nullptr;
  // The size asked for; resize_movable_block needs it to know where the new bytes begin.
  SIZE_T size = 0;
  // Raised by GlobalLock and lowered by GlobalUnlock; freeing and resizing do not look at it.
  unsigned locks = 0;
};

struct movable_table {
  std::mutex lock;
  // Keyed by the record's own address, so a caller's handle is dereferenced only once it has been
  // found here.
  std::unordered_map<HGLOBAL, movable_block*> blocks;
  // Live fixed blocks, so that a handle that is neither kind is told apart from them.
  std::unordered_set<void*> fixed;
};

// Never destroyed: blocks may be freed by static objects at exit.
movable_table& movables() {
  static auto* table = new movable_table;
  return *table;
}

movable_block* find_movable(movable_table& t, HGLOBAL memory) {
  auto it = t.blocks.find(memory);
  return it == t.blocks.end() ? nullptr : it->second;
}

}  // namespace

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  // A request for 0 bytes is served as 1, since malloc(0) may return null, which would read as
  // running out of memory.
  void* block = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  movable_table& t = movables();
  std::lock_guard guard(t.lock);
  t.fixed.insert(block);
  return block;
}

HLOCAL LocalFree(HLOCAL memory) {
  if (!memory) return nullptr;
  {
    movable_table& t = movables();
    std::lock_guard guard(t.lock);
    // Erased before the free: afterwards another thread could be given the same address, and this
    // erase would drop the new block's entry.
    t.fixed.erase(memory);
  }
  std::free(memory);
  return nullptr;
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (!(flags & GMEM_MOVEABLE)) return LocalAlloc(flags & GMEM_ZEROINIT ? LMEM_ZEROINIT : LMEM_FIXED, bytes);
  auto* block = new (std::nothrow) movable_block;
  // The contents are zeroed whether or not GMEM_ZEROINIT was given.
  void* data = bytes ? std::calloc(1, bytes) : nullptr;
  // Either allocation can fail alone; delete and free both accept null, so whichever succeeded is
  // released.
  if (!block || (bytes && !data)) {
    delete block;
    std::free(data);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  block->data = data;
  block->size = bytes;
  movable_table& t = movables();
  std::lock_guard guard(t.lock);
  t.blocks.emplace(block, block);
  return block;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  movable_block* block = nullptr;
  {
    movable_table& t = movables();
    std::lock_guard guard(t.lock);
    block = find_movable(t, memory);
    if (block) t.blocks.erase(memory);
  }
  // A handle not in the table, null included, goes on as a fixed block. The lock is already
  // released here because LocalFree takes the same mutex.
  if (!block) return LocalFree(memory);
  std::free(block->data);
  delete block;
  return nullptr;
}

LPVOID GlobalLock(HGLOBAL memory) {
  movable_table& t = movables();
  std::lock_guard guard(t.lock);
  movable_block* block = find_movable(t, memory);
  if (!block) {
    if (!memory) SetLastError(ERROR_INVALID_HANDLE);
    // A fixed block's handle is its address, so it is returned as it is and no lock is counted.
    return memory;
  }
  if (!block->data) {
    SetLastError(ERROR_DISCARDED);
    return nullptr;
  }
  ++block->locks;
  return block->data;
}

BOOL GlobalUnlock(HGLOBAL memory) {
  movable_table& t = movables();
  std::lock_guard guard(t.lock);
  movable_block* block = find_movable(t, memory);
  if (!block) return TRUE;
  if (block->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  // With two locks held, the first unlock leaves one and returns TRUE; the second reaches 0 and
  // returns FALSE, which only the last error tells from a failure.
  if (--block->locks > 0) return TRUE;
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}

SIZE_T GlobalSize(HGLOBAL memory) {
  movable_table& t = movables();
  std::lock_guard guard(t.lock);
  if (movable_block* block = find_movable(t, memory)) return block->size;
  // The set must be asked first: malloc_usable_size is undefined for a pointer that is not a live
  // allocation.
  if (!memory || t.fixed.find(memory) == t.fixed.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return malloc_usable_size(memory);
}

namespace win {

std::size_t live_movable_blocks() {
  movable_table& t = movables();
  std::lock_guard guard(t.lock);
  return t.blocks.size();
}

bool is_movable_block(HGLOBAL memory) {
  movable_table& t = movables();
  std::lock_guard guard(t.lock);
  return find_movable(t, memory) != nullptr;
}

bool resize_movable_block(HGLOBAL memory, SIZE_T bytes) {
  movable_table& t = movables();
  std::lock_guard guard(t.lock);
  movable_block* block = find_movable(t, memory);
  if (!block) return false;
  // Kept apart from realloc, which may free the block and return null for size 0, and that would
  // read as a failure.
  if (bytes == 0) {
    std::free(block->data);
    block->data = nullptr;
    block->size = 0;
    return true;
  }
  void* grown = std::realloc(block->data, bytes);
  // A failed realloc leaves the old allocation intact, so the record still holds.
  if (!grown) return false;
  // Growing from 10 to 16 bytes zeroes bytes 10 to 15, which realloc leaves undefined.
  if (bytes > block->size) std::memset(static_cast<char*>(grown) + block->size, 0, bytes - block->size);
  block->data = grown;
  block->size = bytes;
  return true;
}

}  // namespace win
