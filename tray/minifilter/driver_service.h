// The minifilter driver's kernel service: its installation with the tray's registration, its
// registry values, and its stop and removal with the tray's unregistration.
#pragma once

#include <functional>
#include <string>

#include "platform/windows.h"

// The driver's service, as the installation creates it and the minifilter client finds its port.
inline constexpr const wchar_t* k_minifilter_service_name = L"Quillmere_minifilter";

// How a wait for the service sleeps between two queries; tests pass one that moves a manual clock.
using service_sleep = std::function<void(DWORD milliseconds)>;

// Creates the driver service for the driver file "Quillmere_FSMinifilter.sys" in the folder
// "Quillmere_FSMinifilter" below the tray's folder, writes its values and starts it. An existing
// service is left as it is: creation fails with its code and nothing is written or started.
HRESULT InstallMinifilterService(const std::wstring& tray_folder);

// The driver's six values under the service's key, in order; stops at the first failure and
// returns the last write's result.
HRESULT WriteMinifilterServiceRegistry(const std::wstring& service_name);

// 0 when the service is stopped, 1 when it is in any other state but stop pending, or a failure.
// A stop pending is polled every tenth of its wait hint (1 to 10 s) and given up with
// HRESULT_FROM_WIN32(ERROR_TIMEOUT) once 30 s have passed on the tick clock.
HRESULT WaitForServiceState(SC_HANDLE service, const service_sleep& sleep = {});

// Stops the driver service when it runs and deletes it once it is stopped or was never running; a
// failing stop, query or wait leaves it installed. Nothing is reported.
void RemoveMinifilterService(const service_sleep& sleep = {});

// The first process of this account, other than this one, whose program is named
// "Quillmere_Tray.exe" (without regard to case); 0 when there is none.
DWORD FindOtherTrayProcess();

// Deletes the compatibility-layer value of the program path under the machine's key, and under
// the user's when the machine's deletion succeeded or found nothing.
void DeleteTrayCompatibilityLayer(const std::wstring& program_path);
