// Waiting out a sign-in that the tray runs on its own, before asking its session for one.
#pragma once

#include "Quillmere_Tray.h"

// While the tray's session reports a silent or automatic sign-in running, waits 1000 ms with
// `wait` and asks again. S_OK to go on (nothing was running, or it ended other than signed out);
// E_ABORT when it was waited for and ended signed out, or when `wait` answered false (the thread
// is going away); GetState's failure as it came.
HRESULT WaitOutRunningSignIn(ISession* session, bool (*wait)(DWORD milliseconds));
