// Activation contexts: the calls that select side-by-side assemblies on Windows. The layer has one
// version of each library, so a context records nothing and activating it changes nothing.
#pragma once

#include "platform/core/handle.h"
#include "platform/core/types.h"

struct ACTCTXW {
  ULONG cbSize;
  DWORD dwFlags;
  LPCWSTR lpSource;
  USHORT wProcessorArchitecture;
  WORD wLangId;
  LPCWSTR lpAssemblyDirectory;
  LPCWSTR lpResourceName;
  LPCWSTR lpApplicationName;
  HMODULE hModule;
};
using PCACTCTXW = const ACTCTXW*;

constexpr DWORD ACTCTX_FLAG_RESOURCE_NAME_VALID = 0x008;
constexpr DWORD ACTCTX_FLAG_HMODULE_VALID = 0x080;

// A context handle (never null), INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER for a null or
// short description. Each handle counts references: ReleaseActCtx drops one, AddRefActCtx adds one.
HANDLE CreateActCtxW(PCACTCTXW pActCtx);
void AddRefActCtx(HANDLE hActCtx);
void ReleaseActCtx(HANDLE hActCtx);
// TRUE with a cookie for a context CreateActCtxW gave (or null, the process's default), FALSE with
// ERROR_INVALID_PARAMETER otherwise; deactivating takes a cookie activation gave.
BOOL ActivateActCtx(HANDLE hActCtx, ULONG_PTR* lpCookie);
BOOL DeactivateActCtx(DWORD dwFlags, ULONG_PTR ulCookie);

namespace win {
// The contexts alive now, for tests that check each is released.
std::size_t live_activation_contexts();
}  // namespace win
