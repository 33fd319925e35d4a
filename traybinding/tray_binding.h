// The one way the extension reaches the tray program: its application object, created anew for
// each action, and the tray started when COM cannot reach it because it runs elevated.
#pragma once

#include "Quillmere_Tray.h"
#include "platform/atl/atlstr.h"

// The tray's application object with one reference for the caller; on failure the result of the
// last activation, of reading the server's path or of starting it.
HRESULT GetTrayApplication(IQMTrayApplication** app);
// One attempt, without starting the tray: the class of the application's ProgID created with
// every class context; the failure of either call as it came.
HRESULT CreateTrayApplication(IQMTrayApplication** app);
// The command line registered for the application object's class (its LocalServer32 default
// value, which must be REG_SZ).
HRESULT GetTrayLocalServerPath(ATL::CStringW& path);
