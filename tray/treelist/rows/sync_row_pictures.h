// The rows' icons, drawn by the build: one icon file per resource number.
#pragma once

#include <vector>

#include "platform/windows.h"

struct SyncRowIcon {
  WORD id;
  WORD first_image;
  std::vector<BYTE> ico;
};

std::vector<SyncRowIcon> SyncRowIcons();
