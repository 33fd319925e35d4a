// Starting programs: CreateProcessW with a command line.
#pragma once

#include "platform/core/types.h"

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Starts the program a command line names (split as win::split_command_line does; the program is
// a Windows path through the drive table, a host path when it starts with "/") with the rest as
// its arguments, this process's environment and folder, and no handle inherited (descriptors
// above standard error are closed; blocked signals and handlers are reset). Only that form is
// offered: an application name, inherited handles, creation flags, another environment or folder
// give ERROR_NOT_SUPPORTED. The program's absence gives ERROR_FILE_NOT_FOUND (or the path's error),
// a file that cannot be run ERROR_ACCESS_DENIED or ERROR_BAD_EXE_FORMAT. hProcess waits for the
// end and gives the exit code (GetExitCodeProcess); hThread is a handle of its own that only
// closes; the thread id is the process id.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);
