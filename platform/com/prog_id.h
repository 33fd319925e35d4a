// ProgIDs: the class a ProgID names in the classes root.
#pragma once

#include "platform/com/allocators.h"
#include "platform/com/unknown.h"

using LPCLSID = CLSID*;

// The class of a ProgID: the default text of HKCR "<ProgID>\CLSID" (a CurVer is not followed).
// CO_E_CLASSSTRING when the ProgID or its CLSID key is missing or the text is no CLSID (the out
// value then stays as it was); E_INVALIDARG for null arguments.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
