// Closes the clipboard at the end of a scope when its owner recorded that it opened it, so that
// no return path leaves the clipboard open and none closes another window's.
#pragma once

#include "platform/windows.h"

class ClipboardGuard {
 public:
  ClipboardGuard() = default;
  ClipboardGuard(const ClipboardGuard&) = delete;
  ClipboardGuard& operator=(const ClipboardGuard&) = delete;
  ~ClipboardGuard() {
    if (m_bOpened) ::CloseClipboard();
  }

  // Set by the owner to what OpenClipboard answered.
  BOOL m_bOpened = FALSE;
};
