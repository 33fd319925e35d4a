// Processor, process width and edition as the layer reports them.
#include "platform/kernel/system_info.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/kernel/process.h"
#include "platform/kernel/version.h"

namespace {

// Answers processor, process-width and edition queries from one process-wide setting, completed
// with facts of the host. Architecture queries take a copy through current(), which swaps UNKNOWN
// for the processor the code was built for, and fill the caller's record after the lock is
// released. The setters replace the whole setting under that same lock. The edition comes from the
// reported version, which has its own lock.
std::mutex g_lock;
win::reported_architecture g_architecture;

constexpr WORD host_architecture() {
#if defined(__x86_64__)
  return PROCESSOR_ARCHITECTURE_AMD64;
#elif defined(__aarch64__)
  return PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__i386__)
  return PROCESSOR_ARCHITECTURE_INTEL;
#else
  return PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
}

win::reported_architecture current() {
  std::lock_guard guard(g_lock);
  win::reported_architecture a = g_architecture;
  if (a.native == PROCESSOR_ARCHITECTURE_UNKNOWN) a.native = host_architecture();
  return a;
}

void fill(LPSYSTEM_INFO info, WORD architecture) {
  if (!info) return;
  // Fields not set below, such as processor type, level and revision, read as 0.
  std::memset(info, 0, sizeof(*info));
  info->u.s.wProcessorArchitecture = architecture;
  long page = ::sysconf(_SC_PAGESIZE);
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->dwAllocationGranularity = 65536;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(0x10000));
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(0x7FFFFFFEFFFFull));
  unsigned n = std::thread::hardware_concurrency();
  info->dwNumberOfProcessors = n ? n : 1;
  // One bit per processor: 4 of them give (1 << 4) - 1 = 0xF. From 64 up all bits are set, since
  // shifting a 64-bit value by its full width is undefined.
  info->dwActiveProcessorMask = info->dwNumberOfProcessors >= 64 ? ~DWORD_PTR{0}
                                                                : (DWORD_PTR{1} << info->dwNumberOfProcessors) - 1;
}

}  // namespace

void GetSystemInfo(LPSYSTEM_INFO info) {
  win::reported_architecture a = current();
  fill(info, a.wow64 ? PROCESSOR_ARCHITECTURE_INTEL : a.native);
}

void GetNativeSystemInfo(LPSYSTEM_INFO info) { fill(info, current().native); }

BOOL IsWow64Process(HANDLE process, BOOL* wow64) {
  if (!wow64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The handle is only checked to name a process; the answer comes from the setting, whichever
  // process it is.
  if (GetProcessId(process) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *wow64 = current().wow64 ? TRUE : FALSE;
  return TRUE;
}

// The requested version numbers are ignored, and product_type is written even when no edition
// makes the call return FALSE.
BOOL GetProductInfo(DWORD, DWORD, DWORD, DWORD, PDWORD product_type) {
  if (!product_type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto version = win::reported_version();
  *product_type = version ? version->product_info : PRODUCT_UNDEFINED;
  return *product_type != PRODUCT_UNDEFINED;
}

namespace win {

void set_reported_architecture(reported_architecture architecture) {
  std::lock_guard guard(g_lock);
  g_architecture = architecture;
}

void reset_reported_architecture() { set_reported_architecture({}); }

}  // namespace win
