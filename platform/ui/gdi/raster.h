// Drawing on 32-bit pixels: brushes, DC origins and clipping, fills, block transfers with raster
// operations, opaque and transparent text, focus rectangles and the system's icons.
#pragma once

#include "platform/ui/gdi/gdi.h"

// Raster operations of BitBlt and PatBlt: the third byte is the truth table over pattern (0xF0),
// source (0xCC) and destination (0xAA); every one of the 256 is carried out.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD SRCERASE = 0x00440328;
constexpr DWORD NOTSRCCOPY = 0x00330008;
constexpr DWORD NOTSRCERASE = 0x001100A6;
constexpr DWORD MERGECOPY = 0x00C000CA;
constexpr DWORD MERGEPAINT = 0x00BB0226;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD PATPAINT = 0x00FB0A09;
constexpr DWORD PATINVERT = 0x005A0049;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// ExtTextOutW options.
constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;

// Region kinds the clipping calls answer.
constexpr int ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;

// DrawIconEx flags.
constexpr UINT DI_MASK = 0x0001;
constexpr UINT DI_IMAGE = 0x0002;
constexpr UINT DI_NORMAL = 0x0003;
constexpr UINT DI_DEFAULTSIZE = 0x0008;

constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
constexpr DWORD ERROR_INVALID_CURSOR_HANDLE = 1402;

// The system's icons (instance null).
inline const LPCWSTR IDI_APPLICATION = reinterpret_cast<LPCWSTR>(32512);
inline const LPCWSTR IDI_HAND = reinterpret_cast<LPCWSTR>(32513);
inline const LPCWSTR IDI_QUESTION = reinterpret_cast<LPCWSTR>(32514);
inline const LPCWSTR IDI_EXCLAMATION = reinterpret_cast<LPCWSTR>(32515);
inline const LPCWSTR IDI_ASTERISK = reinterpret_cast<LPCWSTR>(32516);
// The shield shown beside commands that need an administrator's rights.
inline const LPCWSTR IDI_SHIELD = reinterpret_cast<LPCWSTR>(32518);
inline const LPCWSTR IDI_ERROR = IDI_HAND;
inline const LPCWSTR IDI_WARNING = IDI_EXCLAMATION;
inline const LPCWSTR IDI_INFORMATION = IDI_ASTERISK;

// A brush of one colour; a pattern brush repeats a bitmap's pixels (copied when it is made) from
// the DC's brush origin.
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH CreatePatternBrush(HBITMAP hbm);
// The brush of a system colour: a stock object that DeleteObject keeps.
HBRUSH GetSysColorBrush(int index);

// Origins in device pixels; each answers the previous one through the last argument when given.
BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
BOOL GetViewportOrgEx(HDC hdc, LPPOINT lppt);
BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
BOOL GetBrushOrgEx(HDC hdc, LPPOINT lppt);

// Clipping, in logical coordinates taken through the viewport origin at the time of the call.
// They answer the kind of region left, ERROR for an unknown DC.
int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom);
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);

// Text colours and the background mode; each answers the previous value (CLR_INVALID or 0 for an
// unknown DC).
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetBkColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);

// Fills with the brush (a system colour's index + 1 names that colour); the right and bottom
// edges are outside. 0 for an unknown DC or brush.
int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
// The rectangle's outline, one pixel wide, in the brush.
int FrameRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
// Inverts the outline in a dotted pattern (XOR), so drawing it twice restores the pixels.
BOOL DrawFocusRect(HDC hDC, const RECT* lprc);
// The pattern (the DC's brush) combined with the destination by the raster operation.
BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop);
// The source DC's pixels at (x1, y1) combined with the destination and the DC's brush by the
// raster operation; the source may be null for operations that do not read it.
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
// Text in the DC's font and text colour from (x, y) at its top left; the background of the
// characters' cells in the background colour when the mode is OPAQUE; ETO_OPAQUE fills the
// rectangle with the background colour first and ETO_CLIPPED keeps the text inside it. lpDx,
// when given, holds each character's advance.
BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCWSTR lpString, UINT c, const INT* lpDx);
BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c);

// The system's icons (IDI_*) with a null instance, drawn by the layer at any size; fixed handles
// that DestroyIcon keeps. Other names give NULL with ERROR_RESOURCE_NAME_NOT_FOUND.
HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
// Draws the icon at cxWidth x cyWidth (0: the icon's own size, SM_CXICON for the system's),
// blended over the destination by its alpha.
BOOL DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth, UINT istepIfAniCur,
                HBRUSH hbrFlickerFreeDraw, UINT diFlags);
BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon);
BOOL DestroyIcon(HICON hIcon);

namespace win::ui {

// Text metrics: the test metrics (every character the same width) are the default; the real
// ones measure and draw the fonts' own glyphs. Renderings use the real ones on their thread.
// set_real_metrics answers the previous process-wide choice.
bool set_real_metrics(bool real);
bool real_metrics();
class scoped_real_metrics {
 public:
  explicit scoped_real_metrics(bool real = true) : previous_(set_real_metrics(real)) {}
  ~scoped_real_metrics() { set_real_metrics(previous_); }
  scoped_real_metrics(const scoped_real_metrics&) = delete;
  scoped_real_metrics& operator=(const scoped_real_metrics&) = delete;

 private:
  bool previous_;
};

// The font file that gives a character of a font under the real metrics, and its family name,
// for tests of the face mapping and the fallback.
struct font_source {
  std::string file;
  std::string family;
  std::string style;
};
font_source font_source_of(const LOGFONTW& font, wchar_t character);

}  // namespace win::ui
