// Run-time binding of system functions by library and function name: LoadLibraryW, GetProcAddress, FreeLibrary.
#pragma once

#include "platform/core/types.h"

using FARPROC = void (*)();

// Why a library's entry point is called.
constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

// The host has no system libraries to load, so these serve a table of built-in libraries and the
// functions they export ("propsys.dll": VariantToPropVariant, PropVariantToVariant). Names are
// matched without regard to case, a folder is ignored and ".dll" is assumed without an extension.
// An unknown library gives ERROR_MOD_NOT_FOUND, an unknown function ERROR_PROC_NOT_FOUND. Each
// LoadLibraryW wants its FreeLibrary; a library freed as often as loaded answers no more lookups.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);

namespace win {

// Takes a function out of a built-in library (a null function: the whole library), as an older
// system would lack it; restore_builtin_libraries puts everything back. For tests.
void remove_builtin_export(LPCWSTR library, LPCSTR function);
void restore_builtin_libraries();

}  // namespace win
