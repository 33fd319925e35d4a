// Types of the generator's sample library declared by hand, which its IDL describes as external.
#pragma once

#include "platform/core/types.h"

enum tagSampleShape {
  sampleShape_round = 0,
  SampleShape_Square = 1,  // spelled as callers have always compiled against it
};

struct tagSAMPLE_POINT {
  LONG x;
  ULONGLONG y;
};
