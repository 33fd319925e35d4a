// The processor and edition a process sees: GetSystemInfo, GetNativeSystemInfo, IsWow64Process and
// GetProductInfo, with the knob that decides what they report.
#pragma once

#include "platform/core/types.h"

constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM = 5;
constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

constexpr DWORD PRODUCT_UNDEFINED = 0;

struct SYSTEM_INFO {
  union {
    DWORD dwOemId;
    struct {
      WORD wProcessorArchitecture;
      WORD wReserved;
    } s;
  } u;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;

// The system as this process sees it: a 32-bit process on a 64-bit system sees x86.
void GetSystemInfo(LPSYSTEM_INFO info);
// The system's own processor, whatever the process is.
void GetNativeSystemInfo(LPSYSTEM_INFO info);
// Whether the process (this one or any other: the layer answers alike for all) is a 32-bit process
// on a 64-bit system. ERROR_INVALID_HANDLE for a handle that is no process.
BOOL IsWow64Process(HANDLE process, BOOL* wow64);
// The edition the reported version holds (PRODUCT_ numbers); FALSE with PRODUCT_UNDEFINED when it
// holds none (0).
BOOL GetProductInfo(DWORD os_major, DWORD os_minor, DWORD sp_major, DWORD sp_minor, PDWORD product_type);

namespace win {

// The processor the layer reports. The host's own by default (amd64 or arm64 by how the layer was
// built, a native process); tests pose other systems and a 32-bit process.
struct reported_architecture {
  WORD native = PROCESSOR_ARCHITECTURE_UNKNOWN;  // UNKNOWN here: the host's own
  bool wow64 = false;
};
void set_reported_architecture(reported_architecture architecture);
void reset_reported_architecture();

}  // namespace win
