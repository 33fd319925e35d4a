// The Filter Manager's host: the service manager starts it for a driver service with the driver's
// image and the service's name. It loads the image, calls its DriverEntry with the service key,
// serves the driver's ports and the file calls that programs route through it, and unloads the
// driver when the service stops. Started outside a manager it prints "dispatcher <error>" and
// exits with 3.
#include <dlfcn.h>
#include <stdlib.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/filter/flt_sim.h"
#include "platform/filter/host_io.h"
#include "platform/windows.h"

// The kernel routines a driver imports. Referenced here, so that the linker keeps every one of
// them in the program that exports them to the driver it loads.
extern const void* const qm_kernel_routines[];
const void* const qm_kernel_routines[] = {
    reinterpret_cast<const void*>(&ExAllocatePoolWithTag), reinterpret_cast<const void*>(&ExFreePoolWithTag),
    reinterpret_cast<const void*>(&ExAllocatePool), reinterpret_cast<const void*>(&ExFreePool),
    reinterpret_cast<const void*>(&DbgPrint), reinterpret_cast<const void*>(&RtlInitUnicodeString),
    reinterpret_cast<const void*>(&RtlCopyUnicodeString), reinterpret_cast<const void*>(&RtlCompareUnicodeString),
    reinterpret_cast<const void*>(&PsGetThreadId), reinterpret_cast<const void*>(&IoThreadToProcess),
    reinterpret_cast<const void*>(&PsGetProcessId), reinterpret_cast<const void*>(&PsGetCurrentProcess),
    reinterpret_cast<const void*>(&ZwOpenKey), reinterpret_cast<const void*>(&ZwQueryValueKey),
    reinterpret_cast<const void*>(&ZwClose), reinterpret_cast<const void*>(&ZwOpenSymbolicLinkObject),
    reinterpret_cast<const void*>(&ZwQuerySymbolicLinkObject), reinterpret_cast<const void*>(&SeLocateProcessImageName),
    reinterpret_cast<const void*>(&FltBuildDefaultSecurityDescriptor),
    reinterpret_cast<const void*>(&FltFreeSecurityDescriptor), reinterpret_cast<const void*>(&RtlSetDaclSecurityDescriptor),
    reinterpret_cast<const void*>(&RtlCreateAcl), reinterpret_cast<const void*>(&RtlAddAccessAllowedAce),
    reinterpret_cast<const void*>(&RtlLengthSid), reinterpret_cast<const void*>(&SeExports),
    reinterpret_cast<const void*>(&FltRegisterFilter), reinterpret_cast<const void*>(&FltStartFiltering),
    reinterpret_cast<const void*>(&FltUnregisterFilter), reinterpret_cast<const void*>(&FltSetCallbackDataDirty),
    reinterpret_cast<const void*>(&FltGetFileNameInformation), reinterpret_cast<const void*>(&FltParseFileNameInformation),
    reinterpret_cast<const void*>(&FltReleaseFileNameInformation),
    reinterpret_cast<const void*>(&FltGetDestinationFileNameInformation),
    reinterpret_cast<const void*>(&FltAllocateContext), reinterpret_cast<const void*>(&FltSetStreamHandleContext),
    reinterpret_cast<const void*>(&FltGetStreamHandleContext), reinterpret_cast<const void*>(&FltReleaseContext),
    reinterpret_cast<const void*>(&FltCreateCommunicationPort), reinterpret_cast<const void*>(&FltCloseCommunicationPort),
    reinterpret_cast<const void*>(&FltCloseClientPort), reinterpret_cast<const void*>(&FltSendMessage),
};

namespace {

std::string g_image;
SERVICE_STATUS_HANDLE g_status = nullptr;
std::mutex g_lock;
std::condition_variable g_changed;
bool g_stop = false;

void report(DWORD state, DWORD exit_code = 0, DWORD specific = 0) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_FILE_SYSTEM_DRIVER;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status.dwWin32ExitCode = exit_code;
  status.dwServiceSpecificExitCode = specific;
  SetServiceStatus(g_status, &status);
}

void handler(DWORD control) {
  if (control != SERVICE_CONTROL_STOP) return;
  std::lock_guard guard(g_lock);
  g_stop = true;
  g_changed.notify_all();
}

void service_main(DWORD argc, LPWSTR* argv) {
  const std::wstring service = argc > 0 ? argv[0] : L"";
  g_status = RegisterServiceCtrlHandlerW(service.c_str(), handler);
  if (!g_status) std::_Exit(4);
  report(SERVICE_START_PENDING);
  void* image = ::dlopen(g_image.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto* entry = image ? reinterpret_cast<DRIVER_INITIALIZE*>(::dlsym(image, "DriverEntry")) : nullptr;
  if (!entry) {
    std::fprintf(stderr, "qm_fltmgr_host: %s\n", image ? "no DriverEntry" : ::dlerror());
    if (image) ::dlclose(image);
    report(SERVICE_STOPPED, ERROR_BAD_EXE_FORMAT);
    return;
  }
  const NTSTATUS loaded = win::flt::sim::load(entry, service);
  if (!NT_SUCCESS(loaded)) {
    ::dlclose(image);
    report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(loaded));
    return;
  }
  std::unique_ptr<win::flt::host_io::server> calls;
  try {
    calls = win::flt::host_io::server::start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qm_fltmgr_host: %s\n", e.what());
    win::flt::sim::unload();
    ::dlclose(image);
    report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 1);
    return;
  }
  report(SERVICE_RUNNING);
  {
    std::unique_lock guard(g_lock);
    g_changed.wait(guard, [] { return g_stop; });
  }
  report(SERVICE_STOP_PENDING);
  // Unloading closes the driver's ports, which ends every send a routed call waits in.
  win::flt::sim::unload();
  calls->stop();
  ::dlclose(image);
  report(SERVICE_STOPPED);
}

}  // namespace

int main(int argc, char** argv) {
  // The host's own file calls are the file system's: they never come back to it.
  ::unsetenv("QUILLMERE_FLTMGR");
  if (argc < 3) {
    std::fprintf(stderr, "usage: qm_fltmgr_host <driver image> <service>\n");
    return 2;
  }
  g_image = argv[1];
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(L""), service_main}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    std::printf("dispatcher %lu\n", static_cast<unsigned long>(GetLastError()));
    return 3;
  }
  return 0;
}
