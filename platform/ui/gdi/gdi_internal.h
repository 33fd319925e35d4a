// What the text functions need of the object table: a DC's font and the recorders of its calls.
#pragma once

#include "platform/ui/gdi/gdi.h"

namespace win::ui::detail {

// The description of the font selected into the DC and its handle; false for an unknown DC.
bool selected_font(HDC dc, LOGFONTW& font, HFONT& handle);
// Hands the call to the recorders of its DC or of the DC's window.
void record(HDC dc, drawing_call call);

}  // namespace win::ui::detail
