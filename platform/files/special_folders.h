// Special folders and module paths: GetTempPathW, SHGetFolderPathW, GetModuleHandleExW, GetModuleFileNameW.
#pragma once

#include <string>
#include <vector>

#include "platform/core/types.h"

constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_MYMUSIC = 0x000d;
constexpr int CSIDL_MYVIDEO = 0x000e;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr int CSIDL_APPDATA = 0x001a;
constexpr int CSIDL_LOCAL_APPDATA = 0x001c;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_MYPICTURES = 0x0027;
constexpr int CSIDL_PROFILE = 0x0028;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr int CSIDL_FLAG_MASK = 0xFF00;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;
constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x00000001;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x00000002;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x00000004;

// The user's temporary folder ($TMPDIR, else /tmp) as a Windows path ending with "\". Returns its
// length without the terminator, or the size needed with it when nBufferLength is too small; 0 with
// ERROR_PATH_NOT_FOUND when the folder lies on no mapped drive.
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);

// A folder as a Windows path without a trailing separator, into a buffer of MAX_PATH characters:
// CSIDL_PROFILE the home folder; CSIDL_PERSONAL, MYMUSIC, MYPICTURES, MYVIDEO and DESKTOP or
// DESKTOPDIRECTORY its "Documents", "Music", "Pictures", "Videos" and "Desktop"; CSIDL_APPDATA the
// XDG configuration folder; CSIDL_LOCAL_APPDATA the XDG data folder ($XDG_DATA_HOME, else
// ~/.local/share), always created when missing; CSIDL_COMMON_APPDATA $QUILLMERE_PROGRAM_DATA, else
// /var/lib/quillmere. The others are created only with CSIDL_FLAG_CREATE. Other folders give
// E_INVALIDARG; a folder on no mapped drive gives HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND).
HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);

// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS: the module (program or shared library) that holds
// the address; with a null name: the program. Named modules are not looked up
// (ERROR_MOD_NOT_FOUND). Module handles need no release.
BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);

// The module's file as a Windows path (null: the program; with an image name set, see
// platform/kernel/image_name.h, the program answers that). A path longer than the buffer is cut to
// nSize - 1 characters and terminated, and the call returns nSize with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

namespace win::detail {

// The bases of this process's modules: the program first, then the libraries with a file, in
// load order.
std::vector<HMODULE> loaded_modules();
// A host file's Windows path handed out by GetModuleFileNameW's rules (cut to nSize - 1
// characters, returning nSize with ERROR_INSUFFICIENT_BUFFER, when it does not fit).
DWORD hand_out_module_path(const std::string& host, LPWSTR lpFilename, DWORD nSize);
// A Windows path handed out by the same rules.
DWORD hand_out_text(const std::wstring& text, LPWSTR lpFilename, DWORD nSize);

}  // namespace win::detail
