// What the text functions and the window core need of the object table: a DC's font, the
// recorders of its calls and its viewport origin.
#pragma once

#include "platform/ui/gdi/gdi.h"

namespace win::ui::detail {

// The description of the font selected into the DC and its handle; false for an unknown DC.
bool selected_font(HDC dc, LOGFONTW& font, HFONT& handle);
// Hands the call to the recorders of its DC or of the DC's window.
void record(HDC dc, drawing_call call);
// Moves the DC's viewport origin by (dx, dy), giving the origin it had; false for an unknown DC.
// WM_PRINT places each child's drawing with it.
bool offset_viewport_origin(HDC dc, int dx, int dy, POINT* previous);

}  // namespace win::ui::detail
