// The user's last keyboard or mouse input as GetLastInputInfo reports it: a tick the window
// system's input moves, over a source tests can replace.
#pragma once

#include <functional>

#include "platform/core/types.h"

struct LASTINPUTINFO {
  UINT cbSize;
  DWORD dwTime;
};
using PLASTINPUTINFO = LASTINPUTINFO*;

// The low 32 bits of GetTickCount64 at the last input the window system took. cbSize must be
// sizeof(LASTINPUTINFO); another size or a null pointer gives FALSE with ERROR_INVALID_PARAMETER.
// Before any input the tick is 0, as for a session nobody has touched since the system started.
BOOL GetLastInputInfo(PLASTINPUTINFO plii);

namespace win {

// Records an input at the current tick. The window system calls it for every keyboard and mouse
// message it takes from the user.
void note_user_input();

// What GetLastInputInfo answers instead of the recorded input: sets dwTime and answers TRUE, or
// sets the last error and answers FALSE. Tests place the last input or make the call fail.
using last_input_source = std::function<BOOL(LASTINPUTINFO& info)>;

// Replaces the source for the whole process and answers the previous one; an empty source puts
// the recorded input back.
last_input_source set_last_input_source(last_input_source source);

}  // namespace win
