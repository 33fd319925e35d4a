// The library's message box with one or two inserted values.
#pragma once

#include "platform/com/shell_message_box.h"
#include "platform/core/types.h"

// Shows `text` with its "%s" replaced by `value`; nothing is shown in a service process (answer
// IDOK). Text and caption not above 0xFFFF are string numbers of the program's table, used
// without macro expansion; no caption is an empty one. The text is formatted once and passed on
// as it came out, so "%" in the value (an item's name) shows as written: "%%" gives "%", "%s" the
// value, and any other "%" stays as it is.
int ShowShellMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style, LPCWSTR value);
// The same with two values: the first "%s" takes `value`, the second `second`.
int ShowShellMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style, LPCWSTR value, LPCWSTR second);
