// Activation contexts as counted handles with no content; activation hands out cookies.
#include "platform/kernel/activation_context.h"

#include <map>
#include <mutex>
#include <set>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"

namespace {

// Holds activation contexts as bare numbers: a handle is a key in a map of reference counts, a
// cookie an entry in a set. One process-wide instance holds both, and each entry point takes its
// lock before touching them. A handle lives from creation until its count reaches zero; cookies
// live apart from it, from activation to deactivation.
struct contexts {
  std::mutex lock;
  std::map<std::uintptr_t, long> references;
  std::set<ULONG_PTR> cookies;
  std::uintptr_t next_handle = 0x5A000;
  ULONG_PTR next_cookie = 1;
};

contexts& all() {
  static auto* c = new contexts;
  return *c;
}

std::uintptr_t value_of(HANDLE h) { return reinterpret_cast<std::uintptr_t>(h); }

}  // namespace

HANDLE CreateActCtxW(PCACTCTXW pActCtx) {
  if (!pActCtx || pActCtx->cbSize < sizeof(ULONG) + sizeof(DWORD) + sizeof(LPCWSTR)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  contexts& c = all();
  std::lock_guard guard(c.lock);
  // The counter moves before use, so the first handle is 0x5A004. Numbers only go up, so a
  // released handle does not come to name a newer context.
  const std::uintptr_t handle = c.next_handle += 4;
  c.references[handle] = 1;
  return reinterpret_cast<HANDLE>(handle);
}

void AddRefActCtx(HANDLE hActCtx) {
  contexts& c = all();
  std::lock_guard guard(c.lock);
  if (auto found = c.references.find(value_of(hActCtx)); found != c.references.end()) ++found->second;
}

void ReleaseActCtx(HANDLE hActCtx) {
  contexts& c = all();
  std::lock_guard guard(c.lock);
  if (auto found = c.references.find(value_of(hActCtx)); found != c.references.end() && --found->second == 0)
    c.references.erase(found);
}

BOOL ActivateActCtx(HANDLE hActCtx, ULONG_PTR* lpCookie) {
  contexts& c = all();
  std::lock_guard guard(c.lock);
  // Null skips the lookup. Activating takes no reference, so the context may be released before
  // its cookie is given back.
  if (!lpCookie || (hActCtx && !c.references.count(value_of(hActCtx)))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpCookie = c.next_cookie++;
  c.cookies.insert(*lpCookie);
  return TRUE;
}

BOOL DeactivateActCtx(DWORD, ULONG_PTR ulCookie) {
  contexts& c = all();
  std::lock_guard guard(c.lock);
  // Erasing uses the cookie up, so a second deactivation with it fails.
  if (!c.cookies.erase(ulCookie)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

namespace win {
std::size_t live_activation_contexts() {
  contexts& c = all();
  std::lock_guard guard(c.lock);
  return c.references.size();
}
}  // namespace win
