// Perceived types of file extensions (AssocGetPerceivedType).
#pragma once

#include "platform/core/types.h"

enum PERCEIVED : int {
  PERCEIVED_TYPE_CUSTOM = -3,
  PERCEIVED_TYPE_UNSPECIFIED = -2,
  PERCEIVED_TYPE_FOLDER = -1,
  PERCEIVED_TYPE_UNKNOWN = 0,
  PERCEIVED_TYPE_TEXT = 1,
  PERCEIVED_TYPE_IMAGE = 2,
  PERCEIVED_TYPE_AUDIO = 3,
  PERCEIVED_TYPE_VIDEO = 4,
  PERCEIVED_TYPE_COMPRESSED = 5,
  PERCEIVED_TYPE_DOCUMENT = 6,
  PERCEIVED_TYPE_SYSTEM = 7,
  PERCEIVED_TYPE_APPLICATION = 8,
  PERCEIVED_TYPE_GAMEMEDIA = 9,
  PERCEIVED_TYPE_CONTACTS = 10,
};

using PERCEIVEDFLAG = DWORD;
constexpr PERCEIVEDFLAG PERCEIVEDFLAG_UNDEFINED = 0x0000;
constexpr PERCEIVEDFLAG PERCEIVEDFLAG_SOFTCODED = 0x0001;

// The type named by the extension's "PerceivedType" value under HKEY_CLASSES_ROOT (its key is the
// extension with its dot): "text", "image", "audio", "video", "compressed", "document", "system",
// "application", "gamemedia" and "contacts" (any case) with PERCEIVEDFLAG_SOFTCODED; any other
// text PERCEIVED_TYPE_UNSPECIFIED with PERCEIVEDFLAG_UNDEFINED. A missing key or value gives
// HRESULT_FROM_WIN32 of the registry's error; a null extension or type pointer E_INVALIDARG. The
// value's text, when asked for, comes in task memory (CoTaskMemFree); pflag may be null.
HRESULT AssocGetPerceivedType(LPCWSTR pszExt, PERCEIVED* ptype, PERCEIVEDFLAG* pflag, LPWSTR* ppszType);
