// The task allocator, SHStrDupW and BSTR over the C heap, counting the blocks that are alive.
#include "platform/com/allocators.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>

#include "platform/core/errors.h"

namespace {

// Atomic because blocks may be allocated and freed on different threads. Each family has its own
// count, so a block released through the other family's function would skew both.
std::atomic<long> g_task_blocks{0};
std::atomic<long> g_bstrs{0};

constexpr std::size_t k_prefix = sizeof(DWORD);
static_assert(alignof(OLECHAR) <= k_prefix, "the text after the prefix keeps its alignment");

// Steps back from the text to the start of the malloc block, so it needs a non-null pointer that
// SysAllocStringLen returned.
DWORD* prefix_of(BSTR s) { return reinterpret_cast<DWORD*>(reinterpret_cast<char*>(s) - k_prefix); }

}  // namespace

LPVOID CoTaskMemAlloc(SIZE_T cb) {
  // malloc(0) may return null, which callers would take for out of memory.
  void* p = std::malloc(cb == 0 ? 1 : cb);
  if (p) ++g_task_blocks;
  return p;
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (!pv) return CoTaskMemAlloc(cb);
  if (cb == 0) {
    CoTaskMemFree(pv);
    return nullptr;
  }
  // A successful resize swaps one live block for another, so the count stays as it is.
  return std::realloc(pv, cb);  // on failure the old block stays alive and counted
}

void CoTaskMemFree(LPVOID pv) {
  if (!pv) return;
  --g_task_blocks;
  std::free(pv);
}

HRESULT SHStrDupW(LPCWSTR psz, LPWSTR* ppwsz) {
  if (!ppwsz) return E_INVALIDARG;
  *ppwsz = nullptr;
  if (!psz) return E_INVALIDARG;
  std::size_t bytes = (std::wcslen(psz) + 1) * sizeof(WCHAR);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, psz, bytes);
  *ppwsz = copy;
  return S_OK;
}

BSTR SysAllocStringLen(const OLECHAR* pch, UINT ui) {
  // The prefix counts bytes in 32 bits.
  if (ui > (std::numeric_limits<DWORD>::max() - k_prefix) / sizeof(OLECHAR) - 1) return nullptr;
  std::size_t bytes = static_cast<std::size_t>(ui) * sizeof(OLECHAR);
  // With 4-byte units, ui = 3 takes 4 + 12 + 4 = 20 bytes, and the prefix holds 12, leaving out
  // the terminator.
  auto* block = static_cast<char*>(std::malloc(k_prefix + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  ++g_bstrs;
  DWORD length = static_cast<DWORD>(bytes);
  std::memcpy(block, &length, k_prefix);
  auto* text = reinterpret_cast<BSTR>(block + k_prefix);
  if (pch)
    std::memcpy(text, pch, bytes);
  else
    std::memset(text, 0, bytes);
  text[ui] = 0;
  return text;
}

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  std::size_t length = std::wcslen(psz);
  // Without this check the cast below would wrap and silently copy a shortened text.
  if (length > std::numeric_limits<UINT>::max()) return nullptr;
  return SysAllocStringLen(psz, static_cast<UINT>(length));
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (!pbstr) return FALSE;
  BSTR copy = nullptr;
  // Copying before the free lets psz point into the old *pbstr. A null psz skips the copy and
  // leaves *pbstr null, with TRUE returned.
  if (psz && !(copy = SysAllocString(psz))) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = copy;
  return TRUE;
}

void SysFreeString(BSTR bstrString) {
  if (!bstrString) return;
  --g_bstrs;
  std::free(prefix_of(bstrString));
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  DWORD length;
  std::memcpy(&length, prefix_of(bstr), k_prefix);
  return length;
}

// Taken from the prefix, so zeros inside the text count, unlike with wcslen.
UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }

namespace win::com {

long live_task_blocks() { return g_task_blocks.load(); }
long live_bstrs() { return g_bstrs.load(); }

}  // namespace win::com
