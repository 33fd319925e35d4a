// Toolhelp snapshots of a process's modules, of the account's processes and of the system's
// threads: CreateToolhelp32Snapshot, Module32FirstW/NextW, Process32FirstW/NextW, Thread32First/Next.
#pragma once

#include "platform/core/types.h"

constexpr DWORD TH32CS_SNAPHEAPLIST = 0x00000001;
constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
constexpr DWORD TH32CS_SNAPTHREAD = 0x00000004;
constexpr DWORD TH32CS_SNAPMODULE = 0x00000008;
constexpr DWORD TH32CS_SNAPMODULE32 = 0x00000010;

constexpr DWORD MAX_MODULE_NAME32 = 255;

struct MODULEENTRY32W {
  DWORD dwSize;
  DWORD th32ModuleID;
  DWORD th32ProcessID;
  DWORD GlblcntUsage;
  DWORD ProccntUsage;
  BYTE* modBaseAddr;
  DWORD modBaseSize;
  HMODULE hModule;
  WCHAR szModule[MAX_MODULE_NAME32 + 1];
  WCHAR szExePath[MAX_PATH];
};
using LPMODULEENTRY32W = MODULEENTRY32W*;

struct PROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
};
using LPPROCESSENTRY32W = PROCESSENTRY32W*;

struct THREADENTRY32 {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ThreadID;
  DWORD th32OwnerProcessID;
  LONG tpBasePri;
  LONG tpDeltaPri;
  DWORD dwFlags;
};
using LPTHREADENTRY32 = THREADENTRY32*;

// A snapshot taken now, closed with CloseHandle. TH32CS_SNAPMODULE (or ...MODULE32) takes the
// modules of process_id (0: this process) as EnumProcessModules lists them, the program first;
// TH32CS_SNAPPROCESS takes the processes of this account, in the order of their ids, each with
// its program's file name (this process: the name GetModuleFileNameW gives), thread count and
// parent; TH32CS_SNAPTHREAD takes the threads of every process the account can see, whatever
// process_id says (both ignore it). Flags without either give ERROR_INVALID_PARAMETER; a process that cannot be read fails
// as EnumProcessModules does (ERROR_INVALID_PARAMETER for one that does not exist).
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id);
// The first or next entry; FALSE with ERROR_NO_MORE_FILES past the last, ERROR_BAD_LENGTH when
// dwSize is not the record's size, ERROR_INVALID_HANDLE for a handle that is no snapshot.
BOOL Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry);
BOOL Module32NextW(HANDLE snapshot, LPMODULEENTRY32W entry);
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Thread32First(HANDLE snapshot, LPTHREADENTRY32 entry);
BOOL Thread32Next(HANDLE snapshot, LPTHREADENTRY32 entry);
