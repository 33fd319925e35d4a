// Small drawing and geometry pieces the tree list, its header and its cells share: solid
// one-pixel lines, rectangle tests and moves, and the classic sort arrow.
#pragma once

#include "platform/windows.h"

namespace tree_list_drawing {

// A horizontal or vertical one-pixel line from (x1, y1) up to, not including, (x2, y2).
inline void Line(HDC dc, int x1, int y1, int x2, int y2, COLORREF colour) {
  RECT r{x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, 0, 0};
  r.right = (x1 == x2) ? r.left + 1 : (x1 < x2 ? x2 : x1);
  r.bottom = (y1 == y2) ? r.top + 1 : (y1 < y2 ? y2 : y1);
  if (r.right <= r.left || r.bottom <= r.top) return;
  HBRUSH brush = ::CreateSolidBrush(colour);
  ::FillRect(dc, &r, brush);
  ::DeleteObject(brush);
}

inline bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

inline RECT Moved(RECT r, int dx, int dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// A filled triangle of 4 rows pointing up or down, vertically centred, in the middle of the
// 20 pixels at the rectangle's left so that it stays beside the text before it.
inline void ClassicArrow(HDC dc, const RECT& r, bool up, COLORREF colour) {
  const int room = r.right - r.left < 20 ? r.right - r.left : 20;
  const int cx = r.left + room / 2, top = (r.top + r.bottom) / 2 - 2;
  for (int row = 0; row < 4; ++row) {
    const int half = up ? row : 3 - row;
    Line(dc, cx - half, top + row, cx + half + 1, top + row, colour);
  }
}

}  // namespace tree_list_drawing
