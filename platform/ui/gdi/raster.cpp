// Drawing on a DC's 32-bit pixels: origins, clipping, colours, fills, raster operations, text and
// focus rectangles. Each call is also handed to the DC's recorders.
#include "platform/ui/gdi/raster.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/ui/gdi/fonts.h"
#include "platform/ui/gdi/gdi_internal.h"

namespace {

using win::ui::detail::dc_access;

// Coordinates are held to this range so that origins and sizes add up without overflow.
constexpr long long coordinate_limit = 1LL << 27;

// Two held values add up to at most 2^28 in size, which fits an int. Callers do the sum in 64 bits
// first and clamp the result.
int held(long long v) { return static_cast<int>(std::clamp(v, -coordinate_limit, coordinate_limit)); }

// Puts the edges in order, for calls that accept a rectangle given from either corner.
RECT normalized(RECT r) {
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}

// Right and bottom edges are excluded, so rectangles that only touch do not overlap: {0,0,10,10}
// and {10,0,20,10} give the all-zero rectangle, which empty() accepts.
RECT intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) return {0, 0, 0, 0};
  return r;
}

bool empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

// Logical coordinates become device ones by adding the viewport origin. The edges are not
// reordered, so a reversed rectangle stays reversed and counts as empty unless the caller
// normalizes it.
RECT to_device(const dc_access& a, const RECT& logical) {
  const POINT v = a.settings->viewport;
  return {held(static_cast<long long>(logical.left) + v.x), held(static_cast<long long>(logical.top) + v.y),
          held(static_cast<long long>(logical.right) + v.x), held(static_cast<long long>(logical.bottom) + v.y)};
}

// Swaps red and blue between COLORREF and pixel order and leaves the top byte 0: 0x00112233
// becomes 0x00332211.
std::uint32_t pixel_of(COLORREF color) { return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF); }

// Calls f(first pixel, count, device x, device y) for each run of a row that the DC may draw on:
// inside its clipping and inside the surface's bounds. Called for every glyph and cell, so it
// allocates nothing.
template <typename F>
void each_run(const dc_access& a, const RECT& device, F&& f) {
  const win::ui::detail::surface& s = a.target;
  // A DC without pixels draws nothing here, yet the calls on it still succeed and are recorded.
  if (!s.pixels) return;
  // The surface's bounds are cut to the buffer as well, so no run can start or end outside the
  // memory.
  const RECT bounds = intersect(s.bounds, RECT{0, 0, s.width, s.height});
  auto piece_runs = [&](const RECT& piece) {
    // Device coordinates become buffer positions by adding the surface's origin; f gets them back
    // with the origin taken off, so patterns and glyph lookups work in device terms.
    RECT in_buffer{held(static_cast<long long>(piece.left) + s.origin.x), held(static_cast<long long>(piece.top) + s.origin.y),
                   held(static_cast<long long>(piece.right) + s.origin.x), held(static_cast<long long>(piece.bottom) + s.origin.y)};
    in_buffer = intersect(in_buffer, bounds);
    if (in_buffer.left >= in_buffer.right) return;
    for (LONG y = in_buffer.top; y < in_buffer.bottom; ++y)
      f(s.pixels + static_cast<std::ptrdiff_t>(y) * s.width + in_buffer.left,
        static_cast<std::size_t>(in_buffer.right - in_buffer.left), in_buffer.left - s.origin.x, y - s.origin.y);
  };
  // No clip list means no limit, while a list that is present but empty means that nothing may be
  // drawn. A pixel lying in two of the list's rectangles would be visited twice, which matters to
  // operations that invert.
  if (a.settings->clip) {
    for (const RECT& c : *a.settings->clip)
      if (RECT r = intersect(c, device); !empty(r)) piece_runs(r);
  } else if (!empty(device)) {
    piece_runs(device);
  }
}

// Calls f(pixel, device x, device y) for each pixel each_run would hand over.
template <typename F>
void each_pixel(const dc_access& a, const RECT& device, F&& f) {
  each_run(a, device, [&](std::uint32_t* run, std::size_t count, int x, int y) {
    for (std::size_t i = 0; i < count; ++i) f(run[i], x + static_cast<int>(i), y);
  });
}

// Gives a remainder from 0 to n - 1 for negative values too: with n = 8, -1 becomes (-1 + 8) % 8 =
// 7. n must be above 0.
long long wrap(long long v, long long n) { return ((v % n) + n) % n; }

// The pattern repeats from the brush origin, in device coordinates: with an origin of 2 and a
// width of 8, device x 0 takes column wrap(-2, 8) = 6. An empty pattern stands for a solid colour.
std::uint32_t brush_pixel(const dc_access& a, const win::ui::detail::brush_paint& brush, int x, int y) {
  if (brush.pattern.empty()) return brush.color;
  const POINT o = a.settings->brush_origin;
  const long long px = wrap(static_cast<long long>(x) - o.x, brush.width);
  const long long py = wrap(static_cast<long long>(y) - o.y, brush.height);
  return brush.pattern[static_cast<std::size_t>(py * brush.width + px)] & 0x00FFFFFF;
}

// A ternary raster operation: each set bit i of the code adds the pixels' bits where pattern,
// source and destination are (i & 4, i & 2, i & 1). SRCCOPY keeps the source's top byte; the
// others leave it 0.
std::uint32_t rop3(std::uint8_t code, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
  if (code == 0xCC) return s;
  std::uint32_t r = 0;
  // Code 0x5A has bits 1, 3, 4 and 6 set, the cases where pattern and destination differ, so it
  // gives their exclusive or: pattern 0xFF over 0x0F leaves 0xF0.
  for (int i = 0; i < 8; ++i)
    if ((code >> i) & 1) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return r & 0x00FFFFFF;
}

// Compares the result bits for source 0 with those for source 1; if they agree, the source has no
// effect. For 0xCC they are 0x33 and 0x00, so it needs a source; for 0xF0 both are 0x30.
bool uses_source(std::uint8_t code) { return ((code >> 2) & 0x33) != (code & 0x33); }
// The same test for the pattern, whose two halves are the code's nibbles: 0x55 has 5 in both and
// ignores the brush, 0xF0 has F and 0 and needs it.
bool uses_pattern(std::uint8_t code) { return ((code >> 4) & 0x0F) != (code & 0x0F); }

void record(HDC dc, const wchar_t* function, const RECT& rect, UINT format = 0, std::wstring text = {}) {
  win::ui::drawing_call call;
  call.function = function;
  call.rect = rect;
  call.format = format;
  call.text = std::move(text);
  win::ui::detail::record(dc, std::move(call));
}

// Runs the action on the DC's state and sets ERROR_INVALID_HANDLE when that fails. A true answer
// says that the action ran, not that a pixel changed.
template <typename F>
bool on_dc(HDC dc, F&& action) {
  if (!win::ui::detail::with_dc(dc, std::forward<F>(action))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

// Takes device coordinates and applies the DC's clipping through each_run. A null brush leaves the
// pixels as they are, and the calling function still reports success.
void fill_device(const dc_access& a, const RECT& device, const win::ui::detail::brush_paint& brush) {
  if (brush.null) return;
  // Most fills are solid and cover whole dialogs; they go a run at a time.
  if (brush.pattern.empty())
    each_run(a, device, [&](std::uint32_t* run, std::size_t count, int, int) { std::fill_n(run, count, brush.color); });
  else
    each_pixel(a, device, [&](std::uint32_t& px, int x, int y) { px = brush_pixel(a, brush, x, y); });
}

}  // namespace

namespace win::ui::detail {
void fill_device_rect(const dc_access& access, const RECT& device, const brush_paint& paint) {
  fill_device(access, device, paint);
}
}  // namespace win::ui::detail

namespace {

// Mixes each colour byte by alpha, with 127 added to round to the nearest: 200 over 100 at alpha
// 128 is (25600 + 12700 + 127) / 255 = 150. Alpha 0 returns the pixel untouched, top byte
// included; other values leave the top byte 0.
std::uint32_t blend(std::uint32_t under, std::uint32_t over, unsigned alpha) {
  if (alpha >= 255) return over & 0x00FFFFFF;
  if (alpha == 0) return under;
  std::uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const unsigned u = (under >> shift) & 0xFF, o = (over >> shift) & 0xFF;
    out |= ((o * alpha + u * (255 - alpha) + 127) / 255) << shift;
  }
  return out;
}

// Clipping: rectangles minus one rectangle, as at most four pieces each.
std::vector<RECT> subtract(const std::vector<RECT>& from, const RECT& cut) {
  std::vector<RECT> out;
  for (const RECT& r : from) {
    const RECT overlap = intersect(r, cut);
    if (empty(overlap)) {
      out.push_back(r);
      continue;
    }
    // The strips above and below take the full width and the side pieces only the rows of the
    // overlap, so the pieces never share a pixel. {0,0,10,10} minus {3,4,6,8} gives {0,0,10,4},
    // {0,8,10,10}, {0,4,3,8} and {6,4,10,8}, together 100 - 12 = 88 pixels.
    if (r.top < overlap.top) out.push_back({r.left, r.top, r.right, overlap.top});
    if (overlap.bottom < r.bottom) out.push_back({r.left, overlap.bottom, r.right, r.bottom});
    if (r.left < overlap.left) out.push_back({r.left, overlap.top, overlap.left, overlap.bottom});
    if (overlap.right < r.right) out.push_back({overlap.right, overlap.top, r.right, overlap.bottom});
  }
  return out;
}

// Goes by the number of rectangles, not by the shape they form, so two pieces that together make
// one rectangle still answer COMPLEXREGION.
int region_kind(const std::vector<RECT>& rects) {
  return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Covers the whole range that held() allows and so stands for "no limit" where a rectangle is
// needed.
const RECT everywhere{-static_cast<LONG>(coordinate_limit), -static_cast<LONG>(coordinate_limit),
                      static_cast<LONG>(coordinate_limit), static_cast<LONG>(coordinate_limit)};

}  // namespace

namespace {

// An origin of the DC set (handing back the previous one when asked) or read.
BOOL set_origin(HDC hdc, POINT win::ui::detail::dc_settings::*member, int x, int y, LPPOINT previous) {
  return on_dc(hdc, [&](dc_access& a) {
    const POINT old = std::exchange(a.settings->*member, POINT{x, y});
    if (previous) *previous = old;
  });
}

BOOL get_origin(HDC hdc, POINT win::ui::detail::dc_settings::*member, LPPOINT out) {
  if (!out) return FALSE;
  return on_dc(hdc, [&](dc_access& a) { *out = a.settings->*member; });
}

}  // namespace

BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
  return set_origin(hdc, &win::ui::detail::dc_settings::viewport, x, y, lppt);
}

BOOL GetViewportOrgEx(HDC hdc, LPPOINT lppt) { return get_origin(hdc, &win::ui::detail::dc_settings::viewport, lppt); }

BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
  return set_origin(hdc, &win::ui::detail::dc_settings::brush_origin, x, y, lppt);
}

BOOL GetBrushOrgEx(HDC hdc, LPPOINT lppt) { return get_origin(hdc, &win::ui::detail::dc_settings::brush_origin, lppt); }

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  // ERROR stays the answer when the DC is unknown, because the action that sets the kind never
  // runs.
  int kind = ERROR;
  on_dc(hdc, [&](dc_access& a) {
    auto& clip = a.settings->clip;
    // An unclipped DC has no list to cut from, so it first gets the one rectangle that covers
    // everything. The list is in device coordinates: moving the viewport later does not move the
    // clipping.
    if (!clip) clip = std::vector<RECT>{everywhere};
    *clip = subtract(*clip, normalized(to_device(a, RECT{left, top, right, bottom})));
    kind = region_kind(*clip);
  });
  return kind;
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  int kind = ERROR;
  on_dc(hdc, [&](dc_access& a) {
    const RECT device = normalized(to_device(a, RECT{left, top, right, bottom}));
    auto& clip = a.settings->clip;
    if (!clip) clip = std::vector<RECT>{everywhere};
    // Each old rectangle is cut to the new one and dropped when nothing is left. The clipping can
    // only shrink here, and an empty result blocks all drawing.
    std::vector<RECT> kept;
    for (const RECT& r : *clip)
      if (RECT i = intersect(r, device); !empty(i)) kept.push_back(i);
    *clip = std::move(kept);
    kind = region_kind(*clip);
  });
  return kind;
}

// A DC setting exchanged for a new value (answering the old one, or `missing` for an unknown DC)
// or read.
template <typename T>
T exchange_setting(HDC hdc, T win::ui::detail::dc_settings::*member, T value, T missing) {
  T previous = missing;
  on_dc(hdc, [&](dc_access& a) { previous = std::exchange(a.settings->*member, value); });
  return previous;
}

// The value is read inside the DC's access and handed out as a copy; an unknown DC gives `missing`
// and sets ERROR_INVALID_HANDLE.
template <typename T>
T read_setting(HDC hdc, T win::ui::detail::dc_settings::*member, T missing) {
  T value = missing;
  on_dc(hdc, [&](dc_access& a) { value = a.settings->*member; });
  return value;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  // The mask keeps stored colours to 24 bits, so an old colour handed back cannot be mistaken for
  // CLR_INVALID, which has all its bits set.
  return exchange_setting(hdc, &win::ui::detail::dc_settings::text_color, color & 0x00FFFFFF, CLR_INVALID);
}

COLORREF GetTextColor(HDC hdc) { return read_setting(hdc, &win::ui::detail::dc_settings::text_color, CLR_INVALID); }

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  return exchange_setting(hdc, &win::ui::detail::dc_settings::bk_color, color & 0x00FFFFFF, CLR_INVALID);
}

COLORREF GetBkColor(HDC hdc) { return read_setting(hdc, &win::ui::detail::dc_settings::bk_color, CLR_INVALID); }

int SetBkMode(HDC hdc, int mode) {
  // Rejected before the DC is touched, so a wrong mode leaves the old one in force; 0 is neither
  // mode and can serve as the failure answer.
  if (mode != TRANSPARENT && mode != OPAQUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return exchange_setting(hdc, &win::ui::detail::dc_settings::bk_mode, mode, 0);
}

int GetBkMode(HDC hdc) { return read_setting(hdc, &win::ui::detail::dc_settings::bk_mode, 0); }

int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
  win::ui::detail::brush_paint brush;
  if (!lprc || !win::ui::detail::brush_of(hbr, brush)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // An unknown DC returns before the recording, so recorders see only calls that reached a DC.
  // They get the rectangle in logical coordinates, as the caller gave it.
  if (!on_dc(hDC, [&](dc_access& a) { fill_device(a, to_device(a, *lprc), brush); })) return 0;
  record(hDC, L"FillRect", *lprc);
  return 1;
}

int FrameRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
  win::ui::detail::brush_paint brush;
  if (!lprc || !win::ui::detail::brush_of(hbr, brush)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!on_dc(hDC, [&](dc_access& a) {
        const RECT d = to_device(a, *lprc);
        if (empty(d)) return;
        // Top and bottom rows span the full width and the sides leave out the corners. In a frame
        // one pixel high or wide two edges coincide, which does no harm because filling twice
        // gives the same pixels.
        fill_device(a, {d.left, d.top, d.right, d.top + 1}, brush);
        fill_device(a, {d.left, d.bottom - 1, d.right, d.bottom}, brush);
        fill_device(a, {d.left, d.top + 1, d.left + 1, d.bottom - 1}, brush);
        fill_device(a, {d.right - 1, d.top + 1, d.right, d.bottom - 1}, brush);
      }))
    return 0;
  record(hDC, L"FrameRect", *lprc);
  return 1;
}

BOOL DrawFocusRect(HDC hDC, const RECT* lprc) {
  if (!lprc) return FALSE;
  if (!on_dc(hDC, [&](dc_access& a) {
        const RECT d = to_device(a, *lprc);
        if (empty(d)) return;
        // Every other pixel of the outline, each inverted once (corners too).
        auto dotted = [&](const RECT& edge) {
          // The dots follow the parity of the device coordinates, not the distance from a corner.
          // Drawing the same rectangle again inverts the same pixels and so removes it.
          each_pixel(a, edge, [](std::uint32_t& px, int x, int y) {
            if (((x + y) & 1) == 0) px ^= 0x00FFFFFF;
          });
        };
        dotted({d.left, d.top, d.right, d.top + 1});
        // For a rectangle one pixel high this row would be the top row again, and the second
        // inversion would erase the first. The test on the width guards the right column in the
        // same way.
        if (d.bottom - d.top > 1) dotted({d.left, d.bottom - 1, d.right, d.bottom});
        dotted({d.left, d.top + 1, d.left + 1, d.bottom - 1});
        if (d.right - d.left > 1) dotted({d.right - 1, d.top + 1, d.right, d.bottom - 1});
      }))
    return FALSE;
  record(hDC, L"DrawFocusRect", *lprc);
  return TRUE;
}

BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
  const auto code = static_cast<std::uint8_t>(rop >> 16);
  // Negative sizes extend to the left or upwards: x = 10 with w = -4 covers 6 up to 10, the right
  // edge excluded.
  const RECT logical = normalized(RECT{x, y, held(static_cast<long long>(x) + w), held(static_cast<long long>(y) + h)});
  // No source DC is given here, so codes whose result depends on a source are refused.
  if (uses_source(code)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!on_dc(hdc, [&](dc_access& a) {
        each_pixel(a, to_device(a, logical), [&](std::uint32_t& px, int dx, int dy) {
          const std::uint32_t p = a.brush.null ? 0 : brush_pixel(a, a.brush, dx, dy);
          // With a null brush, codes that need the pattern change nothing, while those that ignore
          // it, such as the inversion 0x55, still work.
          if (!uses_pattern(code) || !a.brush.null) px = rop3(code, p, 0, px);
        });
      }))
    return FALSE;
  record(hdc, L"PatBlt", logical, rop);
  return TRUE;
}

namespace {

// Whether the common raster operations take their shortcuts; the general per-pixel path is what
// they must match, and tests compare the two.
std::atomic<bool> g_shortcuts{true};

// SRCCOPY, row by row. The source pixel of device pixel (x, y) lies at (x + shift_x, y + shift_y)
// of the source's buffer; device pixels whose source pixel lies outside what the source may be
// read at are left alone, as the general path does.
void copy_source(const dc_access& a, const dc_access& src, const RECT& device, long long shift_x, long long shift_y) {
  const win::ui::detail::surface& s = src.target;
  if (!s.pixels) return;
  const RECT readable = intersect(s.bounds, RECT{0, 0, s.width, s.height});
  // The readable area is moved into the destination's device coordinates by taking the shift off.
  // After this cut, each pixel of the covered area has a source pixel inside the buffer.
  const RECT covered = intersect(device, RECT{held(readable.left - shift_x), held(readable.top - shift_y),
                                              held(readable.right - shift_x), held(readable.bottom - shift_y)});
  if (empty(covered)) return;
  const std::uint32_t* base = s.pixels;
  std::size_t stride = static_cast<std::size_t>(s.width);
  // Within one buffer the block is read whole before anything is written, so overlapping copies
  // see the pixels as they were.
  std::vector<std::uint32_t> block;
  if (s.pixels == a.target.pixels) {
    const std::size_t w = static_cast<std::size_t>(covered.right - covered.left);
    block.resize(w * static_cast<std::size_t>(covered.bottom - covered.top));
    for (LONG y = covered.top; y < covered.bottom; ++y)
      std::memcpy(block.data() + static_cast<std::size_t>(y - covered.top) * w,
                  s.pixels + static_cast<std::size_t>(y + shift_y) * stride + static_cast<std::size_t>(covered.left + shift_x),
                  w * sizeof(std::uint32_t));
    base = block.data();
    stride = w;
    // The block's first pixel stands for the covered area's top left corner, so the shifts are
    // replaced to make that corner index 0.
    shift_x = -static_cast<long long>(covered.left);
    shift_y = -static_cast<long long>(covered.top);
  }
  each_run(a, covered, [&](std::uint32_t* run, std::size_t count, int x, int y) {
    std::memmove(run, base + static_cast<std::size_t>(y + shift_y) * stride + static_cast<std::size_t>(x + shift_x),
                 count * sizeof(std::uint32_t));
  });
}

}  // namespace

namespace win::ui::detail {
// Returns the previous setting so that a caller can put it back afterwards.
bool set_raster_shortcuts(bool on) { return g_shortcuts.exchange(on); }
}  // namespace win::ui::detail

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  const auto code = static_cast<std::uint8_t>(rop >> 16);
  if (uses_source(code) && !hdcSrc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Unlike PatBlt, a negative width or height counts as 0 and copies nothing.
  const RECT logical{x, y, held(static_cast<long long>(x) + std::max(cx, 0)), held(static_cast<long long>(y) + std::max(cy, 0))};
  const bool shortcuts = g_shortcuts.load(std::memory_order_relaxed);
  // A source DC is passed on only when the code reads one, so for other codes hdcSrc is ignored,
  // whatever it holds.
  bool ok = win::ui::detail::with_dcs(hdc, uses_source(code) ? hdcSrc : nullptr, [&](dc_access& a, dc_access* src) {
    const RECT device = to_device(a, logical);
    const int w = device.right - device.left, h = device.bottom - device.top;
    if (shortcuts && code == 0xCC && src && w > 0 && h > 0) {
      const win::ui::detail::surface& s = src->target;
      // The shift is the source position in its buffer minus the device position: with both
      // origins 0, x1 = 3 and a left edge of 10 give -7, so device pixel 12 reads source pixel 5.
      copy_source(a, *src, device,
                  static_cast<long long>(x1) + src->settings->viewport.x + s.origin.x - device.left,
                  static_cast<long long>(y1) + src->settings->viewport.y + s.origin.y - device.top);
      return;
    }
    // The source is read before anything is written, so a DC may copy onto itself.
    std::vector<std::uint32_t> source;
    // Marks which source pixels could be read, since a 0 in `source` may also be a real black
    // pixel.
    std::vector<bool> present;
    if (src) {
      source.assign(static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0)), 0);
      present.assign(source.size(), false);
      const win::ui::detail::surface& s = src->target;
      const long long sx0 = static_cast<long long>(x1) + src->settings->viewport.x + s.origin.x;
      const long long sy0 = static_cast<long long>(y1) + src->settings->viewport.y + s.origin.y;
      const RECT readable = intersect(s.bounds, RECT{0, 0, s.width, s.height});
      for (int j = 0; j < h && s.pixels; ++j)
        for (int i = 0; i < w; ++i) {
          const long long sx = sx0 + i, sy = sy0 + j;
          if (sx < readable.left || sx >= readable.right || sy < readable.top || sy >= readable.bottom) continue;
          const std::size_t k = static_cast<std::size_t>(j) * static_cast<std::size_t>(w) + static_cast<std::size_t>(i);
          source[k] = s.pixels[static_cast<std::size_t>(sy) * static_cast<std::size_t>(s.width) + static_cast<std::size_t>(sx)];
          present[k] = true;
        }
    }
    each_pixel(a, device, [&](std::uint32_t& px, int dx, int dy) {
      std::uint32_t s = 0;
      if (src) {
        const std::size_t k = static_cast<std::size_t>(dy - device.top) * static_cast<std::size_t>(w) + static_cast<std::size_t>(dx - device.left);
        // Pixels outside the source are left alone.
        if (!present[k]) return;
        s = source[k];
      }
      const std::uint32_t p = a.brush.null ? 0 : brush_pixel(a, a.brush, dx, dy);
      px = rop3(code, p, s, px);
    });
  });
  if (!ok) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  record(hdc, L"BitBlt", logical, rop);
  return TRUE;
}

namespace win::ui::detail {

// Answers false for an unknown DC as well as for one without pixels, and sets no error of its own.
bool draws_pixels(HDC dc) {
  bool pixels = false;
  with_dc(dc, [&](dc_access& a) { pixels = a.target.pixels != nullptr; });
  return pixels;
}

// Fills with the DC's text colour. Both rectangles are logical; nothing is recorded and an unknown
// DC is passed over silently.
void fill_text_color(HDC dc, const RECT& rect, const RECT* clip) {
  with_dc(dc, [&](dc_access& a) {
    brush_paint paint;
    paint.null = false;
    paint.color = pixel_of(a.settings->text_color);
    RECT device = to_device(a, rect);
    if (clip) device = intersect(device, to_device(a, *clip));
    fill_device(a, device, paint);
  });
}

// Works in three steps: glyphs and pen positions are prepared, background and ink are drawn in one
// access to the DC, then the call is recorded if `tell` is set. When given, `dx` must hold one
// advance for each character and replaces the font's own.
BOOL text_out(HDC dc, int x, int y, UINT options, const RECT* rect, std::wstring_view text, const INT* dx, bool tell) {
  LOGFONTW font{};
  HFONT handle = nullptr;
  if (!selected_font(dc, font, handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const TEXTMETRICW tm = metrics_of(font);
  // Glyphs are made before the table is locked (the font engine has its own lock), and only for
  // a DC whose output reaches pixels.
  const bool visible = draws_pixels(dc);
  const bool shortcuts = g_shortcuts.load(std::memory_order_relaxed);
  struct placed {
    long long pen;
    const glyph_image* image;
  };
  std::vector<placed> glyphs;
  glyphs.reserve(text.size());
  // The shortcut finds the whole text's glyphs under one lock and keeps the cached ones; the
  // general path asks for each character's advance and a copy of its glyph.
  std::vector<placed_glyph> found;
  std::vector<glyph_image> copies;
  long long pen = x;
  if (shortcuts) {
    glyphs_of(font, text, visible, found);
    for (std::size_t i = 0; i < text.size(); ++i) {
      glyphs.push_back(placed{pen, found[i].image.get()});
      pen += dx ? dx[i] : found[i].advance;
    }
  } else {
    // Sized once before the loop, because growing it later would move the glyphs that `placed`
    // already points to.
    copies.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool drawn = visible && glyph_of(font, text[i], copies[i]);
      glyphs.push_back(placed{pen, drawn ? &copies[i] : nullptr});
      pen += dx ? dx[i] : advance_of(font, text[i]);
    }
  }
  const long long end = pen;
  bool ok = with_dc(dc, [&](dc_access& a) {
    brush_paint background;
    background.null = false;
    background.color = pixel_of(a.settings->bk_color);
    const bool clipped = rect && (options & ETO_CLIPPED);
    const RECT limit = clipped ? normalized(to_device(a, *rect)) : everywhere;
    // The rectangle's fill comes before the text's own background and the ink, which would
    // otherwise be painted over.
    if (rect && (options & ETO_OPAQUE)) fill_device(a, normalized(to_device(a, *rect)), background);
    // The cell behind the text runs from x to the final pen position and is one text height tall;
    // advances that end at or before x give no cell.
    if (a.settings->bk_mode == OPAQUE && end > x)
      fill_device(a, intersect(to_device(a, RECT{x, y, held(end), held(static_cast<long long>(y) + tm.tmHeight)}), limit), background);
    const std::uint32_t ink = pixel_of(a.settings->text_color);
    // Glyphs hang from a common baseline: with y = 10, an ascent of 12 and an image.top of 9, the
    // first glyph row is 10 + 12 - 9 = 13.
    const long long baseline = static_cast<long long>(y) + tm.tmAscent;
    for (const placed& g : glyphs) {
      if (!g.image) continue;
      const glyph_image& image = *g.image;
      const RECT box = to_device(a, RECT{held(g.pen + image.left), held(baseline - image.top),
                                          held(g.pen + image.left + image.width), held(baseline - image.top + image.rows)});
      if (shortcuts) {
        each_run(a, intersect(box, limit), [&](std::uint32_t* run, std::size_t count, int px_x, int px_y) {
          // A run may start inside the glyph when clipping cuts it, so the coverage is looked up
          // by the distance from the uncut box, not from the run's start.
          const std::uint8_t* coverage = image.coverage.data() +
                                         static_cast<std::size_t>(px_y - box.top) * static_cast<std::size_t>(image.width) +
                                         static_cast<std::size_t>(px_x - box.left);
          for (std::size_t i = 0; i < count; ++i)
            if (coverage[i]) run[i] = blend(run[i], ink, coverage[i]);
        });
        continue;
      }
      each_pixel(a, intersect(box, limit), [&](std::uint32_t& px, int px_x, int px_y) {
        const std::size_t k = static_cast<std::size_t>(px_y - box.top) * static_cast<std::size_t>(image.width) +
                              static_cast<std::size_t>(px_x - box.left);
        px = blend(px, ink, image.coverage[k]);
      });
    }
  });
  if (!ok) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (tell) {
    drawing_call call;
    call.function = L"ExtTextOutW";
    call.text.assign(text);
    // Without a rectangle the text's own extent is recorded, in logical coordinates: from the
    // start to the final pen position, one text height tall.
    call.rect = rect ? *rect : RECT{x, y, held(end), held(static_cast<long long>(y) + tm.tmHeight)};
    call.format = options;
    call.font = handle;
    call.lines.push_back(text_line{{x, y}, std::wstring(text), -1});
    record(dc, std::move(call));
  }
  return TRUE;
}

}  // namespace win::ui::detail

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCWSTR lpString, UINT c, const INT* lpDx) {
  if (c > 0 && !lpString) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A null string with a count of 0 becomes an empty text, so a call that only fills the rectangle
  // is possible.
  return win::ui::detail::text_out(hdc, x, y, options, lprect, std::wstring_view(lpString ? lpString : L"", c), lpDx, true);
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c) {
  // The count must be checked while it is signed; as a UINT a negative one would become a huge
  // length.
  if (c < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ExtTextOutW(hdc, x, y, 0, nullptr, lpString, static_cast<UINT>(c), nullptr);
}

namespace win::ui::detail {

// Used by the icon code: blends straight-alpha pixels of the given size at a logical position.
bool blend_pixels(HDC dc, int x, int y, int width, int height, const std::vector<std::uint32_t>& argb) {
  return with_dc(dc, [&](dc_access& a) {
    const RECT box = to_device(a, RECT{x, y, held(static_cast<long long>(x) + width), held(static_cast<long long>(y) + height)});
    each_pixel(a, box, [&](std::uint32_t& px, int dx, int dy) {
      // `argb` must hold width * height pixels, row by row from the top. The index is taken from
      // the unclipped box, so clipped parts skip their pixels without shifting the rest.
      const std::uint32_t s = argb[static_cast<std::size_t>(dy - box.top) * static_cast<std::size_t>(width) + static_cast<std::size_t>(dx - box.left)];
      px = blend(px, s, s >> 24);
    });
  });
}

}  // namespace win::ui::detail
