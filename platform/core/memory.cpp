// Local and global memory over the C allocator.
#include "platform/core/memory.h"

#include <cstdlib>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  void* block = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) { return LocalAlloc(flags & GMEM_ZEROINIT ? LMEM_ZEROINIT : LMEM_FIXED, bytes); }

HGLOBAL GlobalFree(HGLOBAL memory) { return LocalFree(memory); }
