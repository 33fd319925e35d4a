// The one DPI of the virtual screen, shared by device capabilities, stock fonts and metrics.
#include <atomic>

#include "platform/ui/gdi/gdi.h"

namespace {

std::atomic<UINT> g_dpi{96};

}  // namespace

namespace win::ui {

UINT set_dpi(UINT value) { return g_dpi.exchange(value); }
UINT dpi() { return g_dpi.load(); }

}  // namespace win::ui
