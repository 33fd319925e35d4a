// The drive page's chart of used against free space: a tilted disc with a rim, used space in blue
// from the left end of its horizontal axis clockwise, free space in magenta.
#pragma once

#include "platform/atl/atlwin.h"
#include "platform/windows.h"

class CPieChart : public ATL::CWindowImpl<CPieChart, ATL::CWindow,
                                          ATL::CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0>> {
 public:
  // The colours (0x00BBGGRR): the top's used and free parts, the rim, and the rim below used space.
  static constexpr COLORREF k_used = 0xFF0000;
  static constexpr COLORREF k_free = 0xFF00FF;
  static constexpr COLORREF k_rim = 0x800080;
  static constexpr COLORREF k_used_rim = 0x800000;
  static constexpr int k_rim_depth = 9;

  CPieChart() = default;
  ~CPieChart() override = default;

  BEGIN_MSG_MAP(CPieChart)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
  END_MSG_MAP()

  // The used share in per mille; above 1000 is drawn as 1000.
  void SetValue(UINT value) { m_value = value; }
  UINT GetValue() const { return m_value; }

  // Draws the chart of `value` into the rectangle; nothing when the rectangle is narrower than 22
  // or lower than 31 pixels. Everything it creates is deleted again.
  static void DrawPie(HDC dc, const RECT& rect, UINT value);

 private:
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);

  UINT m_value = 0;
};
