// The screen's DPI scale factors, by which owners multiply design pixel values.
#pragma once

#include "platform/windows.h"

namespace Common::UI {

class CMapDialogPixels {
 public:
  // Read once: LOGPIXELSX / 96 and LOGPIXELSY / 96 of the screen.
  CMapDialogPixels() {
    HDC screen = ::GetDC(nullptr);
    if (!screen) return;
    m_dFactorX = ::GetDeviceCaps(screen, LOGPIXELSX) / 96.0;
    m_dFactorY = ::GetDeviceCaps(screen, LOGPIXELSY) / 96.0;
    ::ReleaseDC(nullptr, screen);
  }
  virtual ~CMapDialogPixels() = default;

  double m_dFactorX = 1.0;
  double m_dFactorY = 1.0;
};

}  // namespace Common::UI
