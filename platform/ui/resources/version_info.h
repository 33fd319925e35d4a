// Version resources: the record a module declares, the block built from it (in its resource table
// and in a named section of its file), and GetFileVersionInfoSizeW, GetFileVersionInfoW and
// VerQueryValueW, which read the block from any module file, loaded or not.
#pragma once

#include <vector>

#include "platform/core/types.h"
#include "platform/ui/resources/resources.h"

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x0000003F;
constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004;
constexpr DWORD VFT_APP = 0x00000001;

// The size of the buffer GetFileVersionInfoW wants for the file's version block (0 with the error:
// ERROR_RESOURCE_TYPE_NOT_FOUND for a file without one, the open's error for a file that cannot
// be read). The buffer holds the block (UTF-16LE, as Windows lays it out) and room behind it where
// VerQueryValueW puts the wide copies of texts it hands out.
DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
// Copies the block into data (len bytes, which must hold the size above: ERROR_INSUFFICIENT_BUFFER
// otherwise).
BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// "\" the VS_FIXEDFILEINFO (its size in bytes), "\VarFileInfo\Translation" the array of language
// and code page words (its size in bytes), "\StringFileInfo\<lang><codepage>\<name>" (eight hex
// digits, any case) a wide text (its length in characters with the terminator). Names match
// without case. FALSE with ERROR_RESOURCE_TYPE_NOT_FOUND for a path the block does not hold.
BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);

namespace win {

// A module's version, as the module declares it with QM_VERSION_RECORD. `strings` holds UTF-8
// name and value pairs, each terminated, the list ended by an empty name:
// "FileDescription\0Quillmere Tray\0ProductName\0Quillmere\0".
struct version_record {
  char magic[8];
  WORD file_version[4];
  WORD product_version[4];
  WORD language;
  WORD code_page;
  char strings[1024];
};

// The VS_VERSIONINFO block of a record, UTF-16LE, its length a multiple of 4.
std::vector<BYTE> version_block(const version_record& record);
// The RT_VERSION resource (number 1) of a record, for the module's resource table.
resource version_resource(const version_record& record);

}  // namespace win

// Declares the module's version record in the file section "qm_version", where
// GetFileVersionInfoW finds it whether or not the module is loaded; the module's resource table
// names it with win::version_resource. One per module. After the name: the file version and the
// product version ({1, 2, 3, 4}), the language, the code page and the strings.
#define QM_VERSION_RECORD(name, ...)                                                 \
  [[gnu::section("qm_version"), gnu::used]] const ::win::version_record name = { \
      {'Q', 'M', 'V', 'E', 'R', 'S', '0', '1'}, __VA_ARGS__}
