// StrCmpLogicalW: the order the file manager sorts names in, numbers by their value.
#pragma once

#include "platform/core/types.h"

// Compares the two texts without case, runs of digits by their numeric value ("file2" before
// "file10"); a shorter equal run of leading zeros sorts first. Negative, 0 or positive. A null text
// sorts before every other.
int StrCmpLogicalW(LPCWSTR psz1, LPCWSTR psz2);
