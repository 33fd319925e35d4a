// GDI objects and device contexts: stock and created fonts, brushes, pens and bitmaps in a
// process-local handle table with live counts per kind, memory, screen and window DCs, device
// capabilities, text metrics and DrawTextW. Drawing reaches the 32-bit pixels of bitmaps and of
// windows being rendered, and any DC can carry a recorder of its drawing calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/types.h"
#include "platform/ui/core/metrics.h"
#include "platform/ui/core/ui_types.h"
#include "platform/ui/messages.h"

using HGDIOBJ = void*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct HPEN__;
using HPEN = HPEN__*;
struct HRGN__;
using HRGN = HRGN__*;

// (nNumber * nNumerator) / nDenominator over 64 bits, rounded half away from zero; -1 for a zero
// denominator or a result outside an int.
int MulDiv(int nNumber, int nNumerator, int nDenominator);

// Stock objects. The palette is not built: GetStockObject(DEFAULT_PALETTE) answers NULL.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int OEM_FIXED_FONT = 10;
constexpr int ANSI_FIXED_FONT = 11;
constexpr int ANSI_VAR_FONT = 12;
constexpr int SYSTEM_FONT = 13;
constexpr int DEVICE_DEFAULT_FONT = 14;
constexpr int DEFAULT_PALETTE = 15;
constexpr int SYSTEM_FIXED_FONT = 16;
constexpr int DEFAULT_GUI_FONT = 17;
constexpr int DC_BRUSH = 18;
constexpr int DC_PEN = 19;

constexpr int LF_FACESIZE = 32;

constexpr LONG FW_DONTCARE = 0;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_SEMIBOLD = 600;
constexpr LONG FW_BOLD = 700;
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE OEM_CHARSET = 255;
constexpr BYTE DEFAULT_PITCH = 0;
constexpr BYTE FIXED_PITCH = 1;
constexpr BYTE VARIABLE_PITCH = 2;
constexpr BYTE FF_DONTCARE = 0x00;
constexpr BYTE FF_SWISS = 0x20;
constexpr BYTE FF_MODERN = 0x30;

struct LOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};
using PLOGFONTW = LOGFONTW*;
using LPLOGFONTW = LOGFONTW*;

struct TEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
using LPTEXTMETRICW = TEXTMETRICW*;

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};

constexpr UINT BS_SOLID = 0;
constexpr UINT BS_NULL = 1;
constexpr UINT BS_HOLLOW = BS_NULL;
struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;
};

constexpr UINT PS_SOLID = 0;
constexpr UINT PS_NULL = 5;
struct LOGPEN {
  UINT lopnStyle;
  POINT lopnWidth;
  COLORREF lopnColor;
};

// GetDeviceCaps indexes.
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

// DrawTextW formats.
constexpr UINT DT_TOP = 0x00000000;
constexpr UINT DT_LEFT = 0x00000000;
constexpr UINT DT_CENTER = 0x00000001;
constexpr UINT DT_RIGHT = 0x00000002;
constexpr UINT DT_VCENTER = 0x00000004;
constexpr UINT DT_BOTTOM = 0x00000008;
constexpr UINT DT_WORDBREAK = 0x00000010;
constexpr UINT DT_SINGLELINE = 0x00000020;
// Accepted and without effect here: tabs are characters like others.
constexpr UINT DT_EXPANDTABS = 0x00000040;
constexpr UINT DT_NOCLIP = 0x00000100;
constexpr UINT DT_CALCRECT = 0x00000400;
constexpr UINT DT_NOPREFIX = 0x00000800;
// Accepted and without effect here: a word wider than the line is kept whole either way.
constexpr UINT DT_EDITCONTROL = 0x00002000;
constexpr UINT DT_PATH_ELLIPSIS = 0x00004000;
constexpr UINT DT_END_ELLIPSIS = 0x00008000;
constexpr UINT DT_MODIFYSTRING = 0x00010000;
constexpr UINT DT_HIDEPREFIX = 0x00100000;

// The stock object of that number; NULL for a number that names none.
HGDIOBJ GetStockObject(int i);
// A font of that description; NULL with ERROR_INVALID_PARAMETER for a null description.
HFONT CreateFontIndirectW(const LOGFONTW* lplf);
// Copies the object's description (LOGFONTW, BITMAP, LOGBRUSH, LOGPEN), at most cbBuffer bytes,
// and answers the bytes copied; a null buffer answers the size of the whole description. 0 for
// a handle that is no such object, a DC included.
int GetObjectW(HGDIOBJ h, int c, LPVOID pv);
// Selects a font, brush, pen or (into a memory DC only) a bitmap and answers the one it replaces.
// NULL with ERROR_INVALID_HANDLE for an unknown DC or object, or a bitmap already selected into
// another DC or offered to a DC that is not a memory DC.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
// The font, brush, pen or bitmap selected into the DC now (OBJ_ kinds); NULL for an unknown DC or
// another kind.
constexpr UINT OBJ_PEN = 1;
constexpr UINT OBJ_BRUSH = 2;
constexpr UINT OBJ_FONT = 6;
constexpr UINT OBJ_BITMAP = 7;
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
// Frees a created object. Stock objects are never freed and answer TRUE; an object still selected
// into a DC is kept and answers FALSE, as does a handle that is no object or a DC.
BOOL DeleteObject(HGDIOBJ ho);

// A memory DC with a 1x1 monochrome stock bitmap, the system font, a white brush and a black pen
// selected. NULL (or the screen) is the only device: another DC handle that is not live fails.
HDC CreateCompatibleDC(HDC hdc);
// Frees a DC made by CreateCompatibleDC; what it had selected stays alive for its owner to free.
BOOL DeleteDC(HDC hdc);
// A bitmap of 32-bit pixels (all zero) the size given; 0 for either side gives a 1x1 bitmap, a
// negative side NULL with ERROR_INVALID_PARAMETER.
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
// A bitmap from the caller's pixels: one plane of 32 bits per pixel (0xAARRGGBB each, rows top
// down, alpha kept), all zero for null bits. Other depths or plane counts, a side not above 0 or
// more than 2^28 pixels give NULL with ERROR_INVALID_PARAMETER.
HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits);
// A DC for the screen (NULL) or for a window the window system knows (win::ui::set_window_check);
// NULL with ERROR_INVALID_WINDOW_HANDLE for a window it does not.
HDC GetDC(HWND hWnd);
// The same for the whole window, frame included: (0, 0) is the window's top left. Freed with
// ReleaseDC.
HDC GetWindowDC(HWND hWnd);
// Frees a DC from GetDC of that window: 1, or 0 when hDC is not such a DC of hWnd.
int ReleaseDC(HWND hWnd, HDC hDC);
// The window a DC from GetDC belongs to; NULL for the screen and memory DCs.
HWND WindowFromDC(HDC hDC);
// LOGPIXELSX/Y (the layer's DPI), HORZRES/VERTRES (the 1920x1080 desktop), BITSPIXEL 32,
// PLANES 1; 0 for other indexes or an unknown DC.
int GetDeviceCaps(HDC hdc, int index);

// Metrics of the DC's font under the test metrics: for a character height e, tmHeight is
// round(1.2e), tmAscent e and every character advances by tmAveCharWidth, round(0.55e).
BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm);
// c characters of the DC's font: c advances wide, one tmHeight high.
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE lpsz);
// Lays the text out in the rectangle and records it on the DC's recorders; with DT_CALCRECT it
// only measures, widening or narrowing the rectangle to the text. Answers the text's height (the
// offset of its bottom from lpRect->top with DT_VCENTER or DT_BOTTOM), 0 on failure. cchText -1
// takes a terminated text.
int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format);

namespace win::ui {

// Sets the DPI for a scope and puts the previous one back after it.
class scoped_dpi {
 public:
  explicit scoped_dpi(UINT dpi);
  ~scoped_dpi();
  scoped_dpi(const scoped_dpi&) = delete;
  scoped_dpi& operator=(const scoped_dpi&) = delete;

 private:
  UINT previous_;
};

// The paint DC of a window for BeginPaint (acquire) and EndPaint (release): a window DC from GetDC,
// released with ReleaseDC.
HDC window_paint_dc(HWND window, bool acquire, HDC release);

// How GetDC learns which windows exist: the window system installs its check; without one, every
// window handle is unknown.
void set_window_check(std::function<bool(HWND)> is_window);

// The test metrics of a font: what GetTextMetricsW answers for a DC that has it selected.
TEXTMETRICW font_metrics(const LOGFONTW& font);

// Live created objects and DCs per kind; stock objects do not count.
struct gdi_counts {
  std::size_t dcs = 0, fonts = 0, bitmaps = 0, brushes = 0, pens = 0, icons = 0, regions = 0;
  bool operator==(const gdi_counts&) const = default;
};
gdi_counts live_gdi_objects();
// One line per live created object or DC, for a test's failure message.
std::string describe_live_gdi_objects();

// A 32-bit bitmap's own pixels (0x00RRGGBB rows from the top), empty for a handle that is no bitmap.
std::vector<std::uint32_t> bitmap_pixels(HBITMAP bitmap);

// One line of text as DrawTextW placed it: its origin, characters and the index of the character
// an "&" marks (-1 for none).
struct text_line {
  POINT origin;
  std::wstring text;
  int underline = -1;
};

// One drawing call on a DC. Drawing functions log themselves through detail::record
// (gdi_internal.h).
struct drawing_call {
  HDC dc = nullptr;
  HWND window = nullptr;  // the DC's window, NULL for the screen and memory DCs
  std::wstring function;  // "DrawTextW"
  std::wstring text;      // as passed
  RECT rect{};            // as passed
  UINT format = 0;
  HFONT font = nullptr;   // the font selected at the time
  std::vector<text_line> lines;
  RECT source{};          // the source rectangle of a call that copies pixels ("DrawImage")
  COLORREF text_color = 0;  // the DC's text colour, background mode and brush origin at the time
  int bk_mode = 0;
  POINT brush_origin{0, 0};
};

// Records the drawing calls made on one DC, or on every DC of one window (those got while the
// recorder lives, and the memory DCs made compatible with them, which buffer its painting), until
// it is destroyed.
class drawing_recorder {
 public:
  explicit drawing_recorder(HDC dc);
  explicit drawing_recorder(HWND window);
  ~drawing_recorder();
  drawing_recorder(const drawing_recorder&) = delete;
  drawing_recorder& operator=(const drawing_recorder&) = delete;

  std::vector<drawing_call> calls() const;
  void clear();

  struct state;

 private:
  std::shared_ptr<state> state_;
};

}  // namespace win::ui
