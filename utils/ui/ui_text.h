// The framework's message boxes and its expansion of the product-name macros in window texts.
#pragma once

#include <string>

#include "platform/com/unknown.h"
#include "platform/core/types.h"
#include "platform/ui/core/ui_types.h"

// Shows the description of the object's error information in a box without owner, with the
// caption and MB_ICONERROR (nothing in a service process). E_POINTER for no object; the failure of
// asking the object for IErrorInfo or for its description, with nothing shown; else S_OK.
HRESULT ShowErrorInfoMessageBox(LPCWSTR caption, IUnknown* object);

// Expands "%APP_NAME%" and "%DRIVE_NAME%" in the source and turns each "%%" into "%" (the
// drive's name, which the user chooses, comes out exactly as written). An empty result leaves the
// target alone and answers FALSE; otherwise it is assigned and the answer is TRUE.
BOOL AssignExpandedAppString(std::wstring& target, LPCWSTR source);

// Expands the macros of the window's text and sets the result as its text: the result of setting
// it, FALSE when nothing was set (an empty text or an empty expansion).
BOOL ExpandWindowTextMacros(HWND window);
