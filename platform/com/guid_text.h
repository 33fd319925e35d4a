// GUIDs as text ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}") and new random GUIDs.
#pragma once

#include "platform/com/allocators.h"
#include "platform/core/guid.h"
#include "platform/core/types.h"

// Writes the 38-character upper-case text with braces and its terminator; gives the characters
// written with the terminator (39), or 0 when cchMax is below 39 or lpsz is null.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The text with braces, in either case; CO_E_CLASSSTRING for any other form (E_POINTER for a
// null out pointer).
HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid);
// A random (version 4) GUID.
HRESULT CoCreateGuid(GUID* pguid);
