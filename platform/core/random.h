// rand_s: the C run time's cryptographically secure random numbers.
#pragma once

#include "platform/core/types.h"

// Fills *randomValue from the system's secure random source (getrandom). EINVAL for a null pointer.
errno_t rand_s(unsigned int* randomValue);
