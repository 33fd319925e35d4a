// The modules of a process, as the process-status functions list and name them.
#pragma once

#include "platform/core/types.h"

// The module handles of a process: the program first, then its shared libraries in load order.
// Fills as many as cb bytes hold and reports the bytes all of them need in lpcbNeeded. Another
// process's modules are read from the kernel's map list (ERROR_ACCESS_DENIED when the host does
// not let this account read it; ERROR_INVALID_HANDLE for a handle that is no process).
BOOL EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, DWORD cb, LPDWORD lpcbNeeded);

// The file of a module of a process as a Windows path (a null module: the program), by the rules
// of GetModuleFileNameW: a path longer than the buffer is cut to nSize - 1 characters and the
// call returns nSize with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameExW(HANDLE hProcess, HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// The program file of a process in its device form ("\Device\HarddiskVolume1\usr\bin\x", see
// QueryDosDeviceW). Returns the characters stored without the terminator; a buffer too small gives
// 0 with ERROR_INSUFFICIENT_BUFFER, a program on no mapped drive ERROR_PATH_NOT_FOUND.
DWORD GetProcessImageFileNameW(HANDLE hProcess, LPWSTR lpImageFileName, DWORD nSize);
