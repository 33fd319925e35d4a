// The exports of Quillmere_ShellUtils: the ShellUtils functions and the library's COM entry points.
#pragma once

#include "platform/windows.h"

// Only what this header declares leaves the library; the rest of its code stays inside it.
#define SHELLUTILS_API __attribute__((visibility("default")))

namespace ShellUtils {

// Every export answers E_POINTER for a null out pointer before doing anything else. Texts handed
// out are SHStrDupW copies that the caller frees with CoTaskMemFree.

// -1 not recognised, 0-2 the 9x releases, 5-8 NT 4 to Server 2003, 9 Vista, 13 Windows 7 and later.
SHELLUTILS_API HRESULT GetWindowsVersion(long* code);
SHELLUTILS_API HRESULT VariantToPropVariant(const VARIANT* from, PROPVARIANT* to);
SHELLUTILS_API HRESULT PropVariantToVariant(const PROPVARIANT* from, VARIANT* to);
SHELLUTILS_API HRESULT CompareVariants(const VARIANT* left, const VARIANT* right, int* equal);

// Sizes, speeds, durations, numbers and times.
SHELLUTILS_API HRESULT SizeToString(LONGLONG size, int first_unit, int last_unit, int decimals, LPWSTR* text);
SHELLUTILS_API HRESULT SpeedToString(LONGLONG bytes_per_second, int bits, LPWSTR* text);
SHELLUTILS_API HRESULT MillisecondsToString(LONGLONG milliseconds, int show_milliseconds, int always_show_hours,
                                            LPWSTR* text);
SHELLUTILS_API HRESULT ULongLongToString(ULONGLONG number, LPWSTR* text, WCHAR group_separator);
SHELLUTILS_API HRESULT DoubleToString(double number, LPWSTR* text, int decimals, WCHAR decimal_separator,
                                      WCHAR group_separator);
SHELLUTILS_API HRESULT DateToString(DATE utc, LPWSTR* text);
SHELLUTILS_API HRESULT MakeTimezoneCorrection(DATE utc, DATE* local);
SHELLUTILS_API HRESULT TimeToDate(LONGLONG seconds, DATE* date);
SHELLUTILS_API HRESULT DateToTime(DATE date, LONGLONG* seconds);
SHELLUTILS_API HRESULT TimeToFILETIME(LONGLONG seconds, FILETIME* time);
SHELLUTILS_API HRESULT DateToFILETIME(DATE date, FILETIME* time);
SHELLUTILS_API HRESULT FILETIMEToTime(FILETIME time, LONGLONG* seconds);

// Registry and processes.
SHELLUTILS_API HRESULT GetRegValue(HKEY root, LPCWSTR sub_key, LPCWSTR value_name, LPDWORD type, LPVOID data,
                                   LPDWORD size);
SHELLUTILS_API HRESULT SetRegValue(HKEY root, LPCWSTR sub_key, LPCWSTR value_name, DWORD type, LPCVOID data,
                                   DWORD size);
SHELLUTILS_API HRESULT DeleteRegValue(HKEY root, LPCWSTR sub_key, LPCWSTR value_name);
// The plain Win32 code of the deletion (2 for a missing key), not an HRESULT made of it.
SHELLUTILS_API HRESULT DeleteRegKey(HKEY root, LPCWSTR sub_key);
SHELLUTILS_API HRESULT GetProcessFileName(DWORD process_id, LPWSTR* path);

// The extended message box (IShellUtilsExtendedMessageBox) and the progress dialogs
// (IShellUtilsProgressDialog, IShellUtilsSimpleProgressDialog), by interface id.
SHELLUTILS_API HRESULT CreateExtendedMessageBox(REFIID iid, void** object);
SHELLUTILS_API HRESULT CreateProgressDialog(REFIID iid, void** object);

// The open and save dialogs: the chosen path, or E_FAIL when the user cancels or the dialog fails
// (the out pointer is then left as it was). `filter` is the common dialogs' list of pairs.
SHELLUTILS_API HRESULT OpenFileDialog(HWND owner, LPCWSTR title, LPCWSTR initial_name, LPCWSTR filter, LPWSTR* path);
SHELLUTILS_API HRESULT SaveFileDialog(HWND owner, LPCWSTR title, LPCWSTR initial_name, LPCWSTR filter, LPWSTR* path);

// Lets a message through the privilege isolation of a process with a higher integrity level (action 1)
// or stops it (2): process-wide on code 9, for the window from code 10 on, E_NOTIMPL below.
SHELLUTILS_API HRESULT ChangeWindowMessageFilter(HWND window, UINT message, DWORD action);

}  // namespace ShellUtils

#include "shellutils/shell_item_exports.h"
#include "shellutils/file_association_exports.h"

// The library's entry points, exported under their plain names.
extern "C" {
SHELLUTILS_API BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
SHELLUTILS_API HRESULT DllCanUnloadNow();
SHELLUTILS_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object);
SHELLUTILS_API HRESULT DllRegisterServer();
SHELLUTILS_API HRESULT DllUnregisterServer();
SHELLUTILS_API HRESULT DllInstall(BOOL install, LPCWSTR command_line);
}
