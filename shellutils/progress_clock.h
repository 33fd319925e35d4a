// The clock by which the operation dialog decides that its item line is due to be shown again.
#pragma once

#include "shellutils/shellutils.h"

namespace shellutils {

// Whole seconds; only differences between readings matter.
using progress_clock = LONGLONG (*)();

// Replaces the clock (null: the system clock again) and answers the one it replaces, so that
// tests can move time without waiting.
SHELLUTILS_API progress_clock set_progress_clock(progress_clock clock);

}  // namespace shellutils
