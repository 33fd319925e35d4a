// The page rectangle of a test sheet with its own controls: right of its page list by 15 pixels,
// 15 from the top and 15 above its OK button, so that the pages leave both uncovered.
#pragma once

#include "platform/windows.h"

namespace ui_framework_test {

inline RECT page_rect_beside_list(HWND sheet, HWND list, HWND ok) {
  RECT client{}, l{}, o{};
  ::GetClientRect(sheet, &client);
  ::GetWindowRect(list, &l);
  ::GetWindowRect(ok, &o);
  ::MapWindowPoints(nullptr, sheet, reinterpret_cast<POINT*>(&l), 2);
  ::MapWindowPoints(nullptr, sheet, reinterpret_cast<POINT*>(&o), 2);
  return RECT{client.left + l.right + 15, client.top + 15, client.right, o.top - 15};
}

}  // namespace ui_framework_test
