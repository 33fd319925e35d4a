// What the text functions and the window core need of the object table: a DC's font, the
// recorders of its calls and its viewport origin.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/ui/gdi/dib_section.h"
#include "platform/ui/gdi/gdi.h"

namespace win::ui::detail {

// The description of the font selected into the DC and its handle; false for an unknown DC.
bool selected_font(HDC dc, LOGFONTW& font, HFONT& handle);
// Hands the call to the recorders of its DC or of the DC's window.
void record(HDC dc, drawing_call call);
// Moves the DC's viewport origin by (dx, dy), giving the origin it had; false for an unknown DC.
// WM_PRINT places each child's drawing with it.
bool offset_viewport_origin(HDC dc, int dx, int dy, POINT* previous);

// A DC's drawing settings. Clipping is kept in device pixels as disjoint rectangles; none means
// the whole surface.
struct dc_settings {
  POINT viewport{0, 0};
  POINT brush_origin{0, 0};
  std::optional<std::vector<RECT>> clip;
  int bk_mode = 2;  // OPAQUE
  int poly_fill_mode = 1;  // ALTERNATE
  COLORREF bk_color = 0x00FFFFFF;
  COLORREF text_color = 0;
  POINT position{0, 0};  // where LineTo starts (MoveToEx)
};

// The pixels a DC draws on, while the table is locked: (0, 0) of the device lies at origin of the
// buffer, and only bounds (buffer coordinates) may be touched. No pixels: output is discarded.
struct surface {
  std::uint32_t* pixels = nullptr;
  int width = 0, height = 0;
  POINT origin{0, 0};
  RECT bounds{0, 0, 0, 0};
};

// A brush as drawing needs it: nothing, one colour (0x00RRGGBB) or a pattern of pixels.
struct brush_paint {
  bool null = true;
  std::uint32_t color = 0;
  std::vector<std::uint32_t> pattern;
  int width = 0, height = 0;
};

// Everything drawing reads of a DC, valid only inside with_dc's callback.
struct dc_access {
  HDC handle = nullptr;
  dc_settings* settings = nullptr;
  surface target;
  brush_paint brush;  // the selected brush
  LOGPEN pen{PS_NULL, {0, 0}, 0};  // the selected pen
  LOGFONTW font{};
  HFONT font_handle = nullptr;
};

// Runs the callback with the DC under the table's lock; false for an unknown DC. The second form
// gives the source DC too (null when src is null); false when either is unknown.
bool with_dc(HDC dc, const std::function<void(dc_access&)>& action);
bool with_dcs(HDC dst, HDC src, const std::function<void(dc_access&, dc_access*)>& action);
// A brush's paint: a handle of the table, or a system colour's index + 1; false when unknown.
bool brush_of(HBRUSH brush, brush_paint& out);

// An icon in the table: its size and straight-alpha 0xAARRGGBB pixels, or a painter that draws it
// at any size (the system's icons). Counted and freed with DestroyIcon unless shared.
struct icon_image {
  int width = 32, height = 32;
  std::vector<std::uint32_t> pixels;
  std::function<std::vector<std::uint32_t>(int width, int height)> painter;
};
HICON make_icon(icon_image image, bool shared);
// LoadImageW's IMAGE_ICON: a module's icon group (see load_image_bitmap.h).
HANDLE load_icon_resource(HINSTANCE module, LPCWSTR name, int cx, int cy, UINT flags);
// A module's icon group as an icon of cx by cy (0: the picture's own size, or the system's when
// system_size): the group's picture nearest that size, brought to it. Null with the error set.
HICON load_module_icon(HINSTANCE module, LPCWSTR name, int cx, int cy, bool system_size, bool shared);
bool icon_of(HICON icon, icon_image& out);
// False for a handle that is no icon; a shared icon stays.
bool destroy_icon(HICON icon);

// Whether drawing on the DC reaches pixels (a bitmap, or a window being rendered).
bool draws_pixels(HDC dc);
// Blends straight-alpha 0xAARRGGBB pixels (width x height) onto the DC at a logical position.
bool blend_pixels(HDC dc, int x, int y, int width, int height, const std::vector<std::uint32_t>& argb);

// Window DCs draw into a rendering's buffer while the window is attached to it: the window's
// client area lies at origin of the buffer and drawing stays inside clip. Otherwise their output
// is discarded.
void attach_window_surface(HWND window, std::shared_ptr<std::vector<std::uint32_t>> buffer, int width, int height,
                           POINT origin, RECT clip);
// The same for the window's GetWindowDC DCs: the window's top left lies at origin.
void attach_window_frame_surface(HWND window, std::shared_ptr<std::vector<std::uint32_t>> buffer, int width, int height,
                                 POINT origin, RECT clip);
// Ends every attachment to the buffer.
void detach_window_surfaces(const std::shared_ptr<std::vector<std::uint32_t>>& buffer);

// The pixels that drawing on a DC reaches: the 32-bit bitmap selected into a memory DC (rows from
// the top), and where the DC's logical origin lies in them.
struct dc_surface {
  std::uint32_t* pixels = nullptr;
  int width = 0, height = 0;
  POINT origin{0, 0};
  // The part of the buffer the DC may touch (a window's DC: its area of a rendering).
  RECT bounds{0, 0, 0, 0};
};
// Runs `draw` on the DC's surface under the object table's lock (so `draw` calls no GDI function).
// False for an unknown DC; true without calling `draw` for a DC whose output reaches no pixels.
bool with_dc_surface(HDC dc, const std::function<void(dc_surface&)>& draw);
// A bitmap holding the given pixels (width x height of them, rows from the top).
HBITMAP create_bitmap(int width, int height, std::vector<std::uint32_t> pixels);

// A DIB section whose memory the caller gets through bits: 32-bit pixels, 24-bit ones, or entries
// of 1, 4 or 8 bits into the colour table (RGBQUAD values) given.
HBITMAP create_dib_section(int width, int height, bool bottom_up, void** bits, int bit_count = 32,
                           std::vector<std::uint32_t> colours = {});
// The header GetObjectW gives for a DIB section described by bitmap.
DIBSECTION describe_dib_section(const BITMAP& bitmap, bool bottom_up, std::size_t colours_used);
// Runs the callback on the colour table of the DIB section selected into a memory DC, under the
// table's lock; false when the DC holds none with a table.
bool dib_colour_table(HDC dc, const std::function<void(std::vector<std::uint32_t>&)>& action);
// A created bitmap's pixels (rows from the top) under the table's lock; a DIB section's memory is
// read before and written after, so the callback calls no GDI function.
struct bitmap_access {
  std::vector<std::uint32_t>* pixels = nullptr;
  int width = 0, height = 0;
  bool dib = false, bottom_up = false;
};
bool with_bitmap(HBITMAP bitmap, const std::function<void(bitmap_access&)>& action);

// Regions as disjoint rectangles in the handle table; false for a handle that is no region.
HRGN make_region(std::vector<RECT> rects);
bool region_rects(HRGN region, std::vector<RECT>& out);
bool set_region_rects(HRGN region, std::vector<RECT> rects);

// Fills a rectangle of device pixels with a paint, inside the DC's clipping and surface.
void fill_device_rect(const dc_access& access, const RECT& device, const brush_paint& paint);

// Turns the shortcuts of the common raster operations (SRCCOPY row copies, glyphs drawn from the
// cache in place) on or off for the process, answering the previous setting. Off, every call
// takes the general per-pixel path; tests compare the two.
bool set_raster_shortcuts(bool on);

}  // namespace win::ui::detail
