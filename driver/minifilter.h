// The minifilter driver's entry point, for the host that loads it and for tests that load its code
// in their own process.
#pragma once

#include "platform/filter/fltkernel.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

// How long a notification waits for the client's reply before the request goes on unreported.
constexpr LONGLONG QMMINIFILTER_SEND_TIMEOUT_SECONDS = 120;
