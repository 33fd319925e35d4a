// Windows across the processes of a session: registered message and clipboard-format atoms, and
// the layer's helpers that tests use to enter, leave and inspect the session.
#pragma once

#include <string>

#include "platform/core/types.h"

constexpr DWORD ERROR_NO_MORE_USER_HANDLES = 1158;
constexpr DWORD ERROR_MESSAGE_SYNC_ONLY = 1159;

// An atom of the session (0xC000 and above) for a name, the same in every process of the session
// and for names that differ only in case; messages and clipboard formats share the one table.
// 0 with ERROR_INVALID_PARAMETER for an empty name or one over 255 characters, with
// ERROR_NOT_ENOUGH_MEMORY when the table is full.
UINT RegisterWindowMessageW(LPCWSTR name);
UINT RegisterClipboardFormatW(LPCWSTR name);

namespace win::ui {

// What the session directory holds now (for tests).
struct session_census {
  unsigned processes = 0;      // live process slots
  unsigned windows = 0;        // top-level windows in the Z-order
  unsigned recoveries = 0;     // directories repaired after a holder died inside them
  int own_slot = -1;           // this process's slot, -1 before it joined
};
session_census session_state();

// Leaves the session when the process has no window left: the slot and the port go, and the next
// window joins the session of QUILLMERE_KERNEL_OBJECTS as it is then (tests that switch sessions).
// false while windows live.
bool leave_session();

// The path of a slot's port (for tests that speak to it directly); empty for a free slot.
std::string session_port_path(int slot);

// Takes the directory's lock, starts a change and kills the process inside it (for the test of a
// holder that dies in the middle of a change). Never returns.
[[noreturn]] void session_die_inside_directory();

}  // namespace win::ui
