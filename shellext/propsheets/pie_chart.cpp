// The drive page's chart, drawn with integer arithmetic only so that every size gives the same
// pixels on every machine.
#include "shellext/propsheets/pie_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/ui/gdi/lines.h"

namespace {

// Gives the exact floor of the root, such as 9 for 99. The double is only a first guess: the two
// loops correct it in 64 bits, where the squares cannot wrap, so floating-point rounding never
// reaches the pixels.
std::uint32_t isqrt(std::uint32_t v) {
  auto r = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(v)));
  while (static_cast<std::uint64_t>(r) * r > v) --r;
  while (static_cast<std::uint64_t>(r + 1) * (r + 1) <= v) ++r;
  return r;
}

}  // namespace

void CPieChart::DrawPie(HDC dc, const RECT& rect, UINT value) {
  const int left = rect.left, top = rect.top;
  const int rx = (rect.right - rect.left) / 2;
  const int ry = (rect.bottom - rect.top - k_rim_depth) / 2;
  if (rx <= 10 || ry <= 10) return;
  const int right = left + 2 * rx, bottom_of_top = top + 2 * ry;
  const int cx = left + rx - 1, cy = top + ry - 1;

  // Each 250 per mille is a quarter turn from the left end: 250 is the top, 500 the right end, 750
  // the bottom. d is the distance from the nearest vertical position, so d = 250 lies on the
  // horizontal axis.
  const std::uint32_t m = std::min<UINT>(value, 1000);
  const std::uint32_t q = m / 250;
  const int off = static_cast<int>(m % 500) - 250;
  const std::uint32_t d = static_cast<std::uint32_t>(off < 0 ? -off : off);
  const std::uint32_t e = (250 - d) * (250 - d);
  const std::uint32_t rx2 = static_cast<std::uint32_t>(rx) * static_cast<std::uint32_t>(rx);
  const std::uint32_t ry2 = static_cast<std::uint32_t>(ry) * static_cast<std::uint32_t>(ry);
  std::uint32_t ug = 0, uf = 0;
  if (d >= 120) {
    // The direction is the ratio d to 250 - d, not a true angle. One offset comes from that ratio
    // and the other from the ellipse's equation, which keeps the point on the edge. At m = 125, d
    // is 125 and both offsets are about 0.71 of their radius.
    uf = isqrt(e * ry2 / (e + d * d));
    ug = isqrt(rx2 * (ry2 - uf * uf) / ry2);
  } else {
    ug = isqrt(d * d * rx2 / (e + d * d));
    uf = isqrt((rx2 - ug * ug) * ry2 / rx2);
  }
  int g = static_cast<int>(ug), f = static_cast<int>(uf);
  // The offsets are unsigned until here; the quarter gives the signs. Quarter 2 keeps both
  // positive (right and down), and 1000 falls in quarter 4, back at the left end.
  if (q == 0 || q == 4) {
    g = -g;
    f = -f;
  } else if (q == 1) {
    f = -f;
  } else if (q == 3) {
    g = -g;
  }
  const int xs = std::max(cx + g, 0), ys = cy + f;

  // The rim: the top moved down by its depth, with the band between, less the top itself.
  HRGN rim = CreateEllipticRgn(left, top, right, bottom_of_top);
  // Moved by 10 here and by 1 for the face cut out below, the two ellipses lie k_rim_depth apart.
  OffsetRgn(rim, 0, 10);
  HRGN band = CreateRectRgn(left, cy, right, cy + k_rim_depth);
  CombineRgn(rim, rim, band, RGN_OR);
  HRGN face = CreateEllipticRgn(left, top, right, bottom_of_top);
  OffsetRgn(face, 0, 1);
  CombineRgn(rim, rim, face, RGN_DIFF);
  HBRUSH rim_brush = CreateSolidBrush(k_rim);
  FillRgn(dc, rim, rim_brush);
  HBRUSH used_rim_brush = nullptr;
  // Used space reaches the visible front rim only past the right end; from there it covers the rim
  // between xs and the right edge.
  if (m > 500) {
    HRGN part = CreateRectRgn(xs, cy, right, rect.bottom);
    CombineRgn(part, part, rim, RGN_AND);
    used_rim_brush = CreateSolidBrush(k_used_rim);
    FillRgn(dc, part, used_rim_brush);
    DeleteObject(part);
  }

  HPEN pen = CreatePen(PS_SOLID, 1, 0);
  HGDIOBJ old_pen = SelectObject(dc, pen);
  HBRUSH used_brush = CreateSolidBrush(k_used);
  HBRUSH free_brush = CreateSolidBrush(k_free);
  HGDIOBJ old_brush = GetCurrentObject(dc, OBJ_BRUSH);
  bool outline = true;
  // A sliver with f = 0 ends where it starts, and GDI draws a pie with equal ends as the whole
  // ellipse. With ry = 30 and m = 995, the free wedge would cover the used disc, so slivers at
  // both ends paint just the larger share's colour.
  if (m < 100 && f == 0) {
    SelectObject(dc, free_brush);
    if (m == 0) {
      Ellipse(dc, left, top, right, bottom_of_top);
      outline = false;
    } else {
      Pie(dc, left, top, right, bottom_of_top, left, cy, xs, ys);
    }
  } else if (m > 900 && f == 0) {
    SelectObject(dc, used_brush);
    if (m == 1000) {
      Ellipse(dc, left, top, right, bottom_of_top);
      outline = false;
    } else {
      Pie(dc, left, top, right, bottom_of_top, left, cy, xs, ys);
    }
  } else {
    SelectObject(dc, used_brush);
    Ellipse(dc, left, top, right, bottom_of_top);
    SelectObject(dc, free_brush);
    // GDI fills counterclockwise by default, so the wedge from the left end through the bottom to
    // (xs, ys) is the free share.
    Pie(dc, left, top, right, bottom_of_top, left, cy, xs, ys);
    outline = m != 0 && m != 1000;
  }
  if (outline) {
    Arc(dc, left, top + k_rim_depth, right, bottom_of_top + k_rim_depth, left, cy + k_rim_depth, right, cy + 8);
    MoveToEx(dc, left, cy, nullptr);
    LineTo(dc, left, cy + k_rim_depth);
    MoveToEx(dc, right - 1, cy, nullptr);
    LineTo(dc, right - 1, cy + k_rim_depth);
    if (m > 500) {
      MoveToEx(dc, xs, ys, nullptr);
      LineTo(dc, xs, ys + k_rim_depth);
    }
  }
  // The old objects go back first, because a pen or brush still selected into a DC must not be
  // deleted.
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
  DeleteObject(pen);
  DeleteObject(used_brush);
  DeleteObject(free_brush);
  DeleteObject(rim_brush);
  if (used_rim_brush) DeleteObject(used_rim_brush);
  DeleteObject(face);
  DeleteObject(band);
  DeleteObject(rim);
}

LRESULT CPieChart::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  PAINTSTRUCT paint{};
  HDC dc = ::BeginPaint(m_hWnd, &paint);
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  DrawPie(dc, client, m_value);
  ::EndPaint(m_hWnd, &paint);
  return 0;
}
