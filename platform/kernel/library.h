// Run-time binding of system functions by library and function name: LoadLibraryW, GetProcAddress, FreeLibrary.
#pragma once

#include "platform/core/types.h"

using FARPROC = void (*)();

// Why a library's entry point is called.
constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x00000001;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE = 0x00000040;

// The host has no system libraries to load, so these serve a table of built-in libraries and the
// functions they export ("propsys.dll": VariantToPropVariant, PropVariantToVariant;
// "kernel32.dll": GetProductInfo, IsWow64Process, GetNativeSystemInfo; "dbghelp.dll":
// MiniDumpWriteDump). Names are
// matched without regard to case, a folder is ignored and ".dll" is assumed without an extension.
// An unknown library gives ERROR_MOD_NOT_FOUND, an unknown function ERROR_PROC_NOT_FOUND. Each
// LoadLibraryW wants its FreeLibrary; a library freed as often as loaded answers no more lookups.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);

// With LOAD_LIBRARY_AS_DATAFILE (or ..._EXCLUSIVE, ..._AS_IMAGE_RESOURCE): any file, by its Windows
// path, opened as data: the handle (its low bit set, as Windows marks such handles) only keeps the
// file named until FreeLibrary; it exports nothing. A missing file gives its open's error
// (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND). Without those flags, as LoadLibraryW.
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);

// A module loaded in this process: null names the program; a name with a folder is compared with
// each module's full path, a bare name with each module's file name (".dll" assumed without an
// extension), both without case. ERROR_MOD_NOT_FOUND when none matches. Needs no release.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);

namespace win {

// Takes a function out of a built-in library (a null function: the whole library), as an older
// system would lack it; restore_builtin_libraries puts everything back. For tests.
void remove_builtin_export(LPCWSTR library, LPCSTR function);
void restore_builtin_libraries();

}  // namespace win
