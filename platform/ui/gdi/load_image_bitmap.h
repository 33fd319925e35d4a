// LoadImageW for bitmaps (a module's bitmap resources and bitmap files, as device bitmaps or as
// DIB sections of the file's depth) and for a module's icons.
#pragma once

#include "platform/ui/gdi/gdi.h"

constexpr UINT IMAGE_BITMAP = 0;
constexpr UINT IMAGE_ICON = 1;
constexpr UINT IMAGE_CURSOR = 2;

constexpr UINT LR_DEFAULTCOLOR = 0x0000;
constexpr UINT LR_LOADFROMFILE = 0x0010;
constexpr UINT LR_LOADTRANSPARENT = 0x0020;
constexpr UINT LR_DEFAULTSIZE = 0x0040;
constexpr UINT LR_CREATEDIBSECTION = 0x2000;
constexpr UINT LR_SHARED = 0x8000;

// IMAGE_ICON: the module's RT_GROUP_ICON of that name (see win::icon_resources), its picture
// nearest cx by cy (the system's icon size where 0) brought to that size; a 0 keeps the picture's
// own unless LR_DEFAULTSIZE is given. The icon is the caller's to destroy. A null module has none
// here (ERROR_RESOURCE_NAME_NOT_FOUND); LR_SHARED and LR_LOADFROMFILE are not taken
// (ERROR_INVALID_PARAMETER); a damaged directory or picture gives ERROR_INVALID_DATA.
// IMAGE_BITMAP (other types NULL with ERROR_INVALID_PARAMETER): the bitmap comes from the
// module's RT_BITMAP resource of that name (a DIB without its file header; a null module has none
// here, ERROR_RESOURCE_NAME_NOT_FOUND) or, with LR_LOADFROMFILE, from the BMP file at that Windows
// path (the file's errors; ERROR_INVALID_DATA for what is no readable BMP). cx and cy other than 0
// stretch it (nearest pixels). LR_LOADTRANSPARENT gives the colour-table entry of the first pixel
// of the rows as stored (the bottom left one of a bottom-up DIB) the window colour (COLOR_WINDOW),
// so every pixel of that entry takes it; images without a colour table are left as they are.
// LR_CREATEDIBSECTION makes a bottom-up DIB section of the file's depth (1, 4 or 8 bits with the
// file's colour table, 24 or 32 bits; 16-bit files become 24), else a device bitmap of 32 bits.
HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);
