// Device-independent bitmaps: the headers that describe them, DIB sections (32-bit bitmaps whose
// memory the caller reads and writes) and the copies between bitmaps and DIB rows.
#pragma once

#include "platform/ui/gdi/gdi.h"

constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: rows from the bottom; negative: rows from the top
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
using LPBITMAPINFOHEADER = BITMAPINFOHEADER*;

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
using LPBITMAPINFO = BITMAPINFO*;

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
};

// A BI_RGB DIB section of the header's size and depth (32 or 24 bits a pixel, or 1, 4 or 8 bits of
// an entry into the colour table that follows the header: biClrUsed entries, 0 for all the depth
// names), its memory zero: rows from the bottom for a positive height, from the top for a negative
// one, each padded to 4 bytes. *ppvBits gets the memory, which lives until DeleteObject; GetObjectW
// gives it as bmBits with bmBitsPixel the depth (and the whole DIBSECTION to a buffer that holds
// one). Other depths and compressions, more entries than the depth names, a zero or outsized side,
// DIB_PAL_COLORS and a file-mapping section give NULL with ERROR_INVALID_PARAMETER. Drawing into
// an indexed section stores the nearest entry of its table.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection, DWORD offset);
// The colour table of the DIB section selected into a memory DC, from entry iStart: the entries
// copied, 0 when the DC holds no section with a table.
UINT GetDIBColorTable(HDC hdc, UINT iStart, UINT cEntries, RGBQUAD* prgbq);
UINT SetDIBColorTable(HDC hdc, UINT iStart, UINT cEntries, const RGBQUAD* prgbq);

// Copies cLines rows of the bitmap from scan line start (counted in the header's row order) into
// lpvBits as 32-bit rows of the header's width, from the top when biHeight is negative. A null
// lpvBits only fills in the header (size, 32 bits, BI_RGB, biSizeImage) with biBitCount 0, or
// checks it. Answers the rows copied (non-zero for a header filled in), 0 on failure.
int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT usage);
// The reverse: cLines 32-bit rows of lpBits into the bitmap. A non-zero biSizeImage is the size
// of the buffer, and a header claiming more rows than it holds is refused (0) before anything is
// read. Answers the rows copied.
int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const void* lpBits, const BITMAPINFO* lpbmi, UINT ColorUse);
