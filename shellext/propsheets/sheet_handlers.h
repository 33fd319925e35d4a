// The class objects' makers of the extension's handlers for the shell's property sheets, for the
// module's object map.
#pragma once

#include "platform/com/unknown.h"

HRESULT CreatePropertiesDriveDlgObject(void* outer, REFIID riid, void** ppv);
HRESULT CreatePropertiesSyncLocalDlgObject(void* outer, REFIID riid, void** ppv);
