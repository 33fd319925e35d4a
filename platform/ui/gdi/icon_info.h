// Icons taken apart into their colour and mask bitmaps, and put together from them.
#pragma once

#include "platform/ui/gdi/gdi.h"

struct ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
};
using PICONINFO = ICONINFO*;

// New bitmaps of the icon, which the caller deletes: hbmColor holds its 0xAARRGGBB pixels (alpha
// in the top byte, as 32-bit DIBs carry it), hbmMask is white where the icon is fully transparent
// and black elsewhere. The system's icons are given at SM_CXICON. FALSE with
// ERROR_INVALID_CURSOR_HANDLE for a handle that is no icon.
BOOL GetIconInfo(HICON hIcon, PICONINFO piconinfo);
// An icon of the colour bitmap's pixels and size (the bitmaps are copied, not kept). When no
// pixel of the colour bitmap has an alpha, the mask gives it: white pixels are transparent, the
// others opaque. A missing colour bitmap, or a mask of another size, gives NULL with
// ERROR_INVALID_PARAMETER.
HICON CreateIconIndirect(PICONINFO piconinfo);
