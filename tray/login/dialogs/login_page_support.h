// What the login sheet's pages share: waiting for a login worker while the page keeps serving its
// windows, the error box, the update prompt, and the busy message they send.
#pragma once

#include <string>

#include "platform/windows.h"
#include "signin/login_base.h"

namespace login_pages {

// WM_USER + 1 from a page to itself and on to the sheet: busy (wParam not 0) or idle.
constexpr UINT WM_LOGIN_BUSY = WM_USER + 1;

// Waits for the login object's worker by 1 ms joins, serving this thread's messages in between
// (the page's dialog keys first). A WM_QUIT is posted again and ends the wait: false then, and
// the worker may still run.
bool WaitForWorker(CLoginBase& login, HWND page);

// The text in an error box owned by the page, captioned with the drive's display name unless a
// caption is given.
void ShowError(HWND page, const std::wstring& text, const std::wstring& caption = std::wstring());

// A sign-in that needs a newer version: the question, then the tray's update without a further
// question. E_ABORT when the update was started, E_FAIL when the user declined or it failed.
HRESULT OfferUpdate(HWND page);

// The text of a control of the page.
std::wstring ControlText(HWND page, int id);

// Enables or disables every child window of the page.
void EnableChildren(HWND page, BOOL enable);

}  // namespace login_pages
