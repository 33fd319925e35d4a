// Locale identifiers and the calling thread's locale.
#pragma once

#include "platform/core/types.h"

using LCID = DWORD;

constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
// The one locale the layer speaks: English (United States).
constexpr LCID LOCALE_EN_US = 0x0409;

// Each thread starts in LOCALE_EN_US; the two default identifiers stand for it as well, since the
// host's texts are English whatever its own locale. Other identifiers are kept as given.
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID Locale);
