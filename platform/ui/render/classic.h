// The classic look's pieces the window frames and the controls share.
#pragma once

#include "platform/ui/gdi/raster.h"

namespace win::ui::detail {

// Fills a rectangle with a system colour.
void fill_sys(HDC dc, const RECT& rect, int color);
// A 3-D edge two pixels wide (outer and inner), raised or sunken; the rectangle shrinks by it.
void edge(HDC dc, RECT& rect, bool raised);
// A one-pixel edge: light top left and dark bottom right (or the other way round).
void thin_edge(HDC dc, RECT& rect, int top_left, int bottom_right);
// Fills a rectangle with a colour.
void fill_color(HDC dc, const RECT& rect, COLORREF color);
// A check mark (a tick down from the left third, then up to the right) inside a box.
void check_mark(HDC dc, const RECT& box, COLORREF color);
// The font controls draw with when they were given none.
HFONT gui_font();

}  // namespace win::ui::detail
