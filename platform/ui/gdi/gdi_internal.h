// What the text functions need of the object table: a DC's font and the recorders of its calls.
#pragma once

#include "platform/ui/gdi/gdi.h"

namespace win::ui::detail {

// The description of the font selected into the DC and its handle; false for an unknown DC.
bool selected_font(HDC dc, LOGFONTW& font, HFONT& handle);
// Hands the call to the recorders of its DC or of the DC's window.
void record(HDC dc, drawing_call call);

// The pixels that drawing on a DC reaches: the 32-bit bitmap selected into a memory DC (rows from
// the top), and where the DC's logical origin lies in them.
struct dc_surface {
  std::uint32_t* pixels = nullptr;
  int width = 0, height = 0;
  POINT origin{0, 0};
};
// Runs `draw` on the DC's surface under the object table's lock (so `draw` calls no GDI function).
// False for an unknown DC; true without calling `draw` for a DC whose output reaches no pixels.
bool with_dc_surface(HDC dc, const std::function<void(dc_surface&)>& draw);
// A bitmap holding the given pixels (width x height of them, rows from the top).
HBITMAP create_bitmap(int width, int height, std::vector<std::uint32_t> pixels);

}  // namespace win::ui::detail
