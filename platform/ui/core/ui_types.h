// The window system's basic types: rectangles, sizes, colours and the handle kinds of windows,
// drawing and cursors.
#pragma once

#include <cstdint>

#include "platform/core/types.h"
#include "platform/ui/messages.h"

// These are the plain value types and bit-packing helpers that the window, drawing and cursor code
// shares. Handles are pointers to structs that are only declared, so the compiler keeps the kinds
// apart, and messages carry pairs of 16-bit values through the packing functions.
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;
using PRECT = RECT*;

struct SIZE {
  LONG cx;
  LONG cy;
};
using LPSIZE = SIZE*;
using LPPOINT = POINT*;

using ATOM = WORD;
using UINT_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using COLORREF = DWORD;

struct HDC__;
using HDC = HDC__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HFONT__;
using HFONT = HFONT__*;
struct HMENU__;
using HMENU = HMENU__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HDWP__;
using HDWP = HDWP__*;

constexpr WORD LOWORD(std::uintptr_t value) { return static_cast<WORD>(value & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t value) { return static_cast<WORD>((value >> 16) & 0xFFFF); }
// Both words are widened to DWORD before the shift, so a high word of 0x8000 or more does not
// shift into a signed int's sign bit. MAKELONG(1, 2) is 0x00020001.
constexpr LONG MAKELONG(WORD low, WORD high) {
  return static_cast<LONG>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
constexpr LPARAM MAKELPARAM(WORD low, WORD high) { return static_cast<LPARAM>(MAKELONG(low, high)); }
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) { return static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(low, high))); }
// The cast to short restores the sign, so a packed 0xFFFF reads as -1, as a point left of the
// origin needs.
constexpr short GET_X_LPARAM(LPARAM value) { return static_cast<short>(LOWORD(static_cast<std::uintptr_t>(value))); }
constexpr short GET_Y_LPARAM(LPARAM value) { return static_cast<short>(HIWORD(static_cast<std::uintptr_t>(value))); }
// Red sits in the lowest byte: RGB(0, 120, 215) is 0x00D77800.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
