// Regions kept as horizontal bands of disjoint spans, so that equal shapes compare equal and their
// kind follows from their rectangle count; clipping to them, and the filled shapes.
#include "platform/ui/gdi/regions.h"

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/ui/gdi/gdi_internal.h"
#include "platform/ui/gdi/lines.h"
#include "platform/ui/gdi/raster.h"

namespace {

using spans = std::vector<std::pair<LONG, LONG>>;

// Coordinates are held to this range so that sizes and origins add up without overflow.
constexpr long long coordinate_limit = 1LL << 27;
// Callers form the sum in long long and clamp it here last, so a coordinate plus a viewport offset
// cannot wrap before it is cut to range, and the cast to LONG loses nothing.
LONG held(long long v) { return static_cast<LONG>(std::clamp(v, -coordinate_limit, coordinate_limit)); }

// The spans of the rectangles that cover the band [top, bottom), sorted and merged.
spans band_spans(const std::vector<RECT>& rects, LONG top, LONG bottom) {
  // A rectangle counts only when it covers the whole height of the band. That is enough because
  // combine cuts bands at every top and bottom in use, so no rectangle ends partway through one.
  spans out;
  for (const RECT& r : rects)
    if (r.top <= top && r.bottom >= bottom && r.left < r.right) out.emplace_back(r.left, r.right);
  std::sort(out.begin(), out.end());
  // Spans that merely touch are merged too: [0, 5) and [5, 9) become [0, 9). The max keeps the
  // longer end when one span lies within another, as with [0, 10) and [2, 4).
  spans merged;
  for (const auto& s : out) {
    if (!merged.empty() && s.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, s.second);
    else
      merged.push_back(s);
  }
  return merged;
}

// Looking for one span that holds the whole interval works because band_spans leaves no two spans
// touching or overlapping.
bool inside(const spans& s, LONG x0, LONG x1) {
  for (const auto& [l, r] : s)
    if (l <= x0 && x1 <= r) return true;
  return false;
}

// Decides for one cell of the grid in combine, where a and b say whether each operand covers it.
// RGN_DIFF is the one mode here where the order of the operands matters; modes not listed keep the
// first operand.
bool keep(int mode, bool a, bool b) {
  switch (mode) {
    case RGN_AND: return a && b;
    case RGN_OR: return a || b;
    case RGN_XOR: return a != b;
    case RGN_DIFF: return a && !b;
    default: return a;
  }
}

// The two sets of rectangles combined, as bands from the top: within a band one rectangle per span,
// and a band joined to the one above when their spans are the same.
std::vector<RECT> combine(const std::vector<RECT>& a, const std::vector<RECT>& b, int mode) {
  // Every top and bottom of a non-empty rectangle becomes a cut, so coverage is constant down each
  // band between neighbouring cuts. Rectangles without area add no cuts and so vanish from the
  // result.
  std::vector<LONG> ys;
  for (const auto* set : {&a, &b})
    for (const RECT& r : *set)
      if (r.left < r.right && r.top < r.bottom) {
        ys.push_back(r.top);
        ys.push_back(r.bottom);
      }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  struct band {
    LONG top, bottom;
    spans s;
  };
  std::vector<band> bands;
  for (std::size_t i = 0; i + 1 < ys.size(); ++i) {
    // The same cutting is repeated across the band. For {0,0,10,10} XOR {5,5,15,15}, the band 5 to
    // 10 has the cuts 0, 5, 10, 15; [0, 5) and [10, 15) are kept, while [5, 10) is in both and is
    // dropped.
    const spans sa = band_spans(a, ys[i], ys[i + 1]), sb = band_spans(b, ys[i], ys[i + 1]);
    std::vector<LONG> xs;
    for (const auto* set : {&sa, &sb})
      for (const auto& [l, r] : *set) {
        xs.push_back(l);
        xs.push_back(r);
      }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    spans out;
    for (std::size_t j = 0; j + 1 < xs.size(); ++j) {
      if (!keep(mode, inside(sa, xs[j], xs[j + 1]), inside(sb, xs[j], xs[j + 1]))) continue;
      // Kept cells that meet are joined, so the spans do not depend on how the operands happened
      // to be cut up. The comparison of whole bands below relies on this.
      if (!out.empty() && out.back().second == xs[j])
        out.back().second = xs[j + 1];
      else
        out.emplace_back(xs[j], xs[j + 1]);
    }
    // An empty band leaves a gap in the list, which is why joining also checks that the band above
    // ends exactly at ys[i]; equal spans alone would bridge the gap. {0,0,10,5} and {0,5,10,10} do
    // meet and become the single rectangle {0,0,10,10}.
    if (out.empty()) continue;
    if (!bands.empty() && bands.back().bottom == ys[i] && bands.back().s == out)
      bands.back().bottom = ys[i + 1];
    else
      bands.push_back({ys[i], ys[i + 1], std::move(out)});
  }
  std::vector<RECT> rects;
  for (const band& bd : bands)
    for (const auto& [l, r] : bd.s) rects.push_back({l, bd.top, r, bd.bottom});
  return rects;
}

// A union with nothing changes no coverage, but it passes the list through the banding, which
// drops empty rectangles and merges overlapping ones.
std::vector<RECT> canonical(const std::vector<RECT>& rects) { return combine(rects, {}, RGN_OR); }

// The count tells the kind only for lists in banded form; a plain rectangle split in two would
// otherwise be reported as complex.
int kind_of(const std::vector<RECT>& rects) {
  return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

RECT ordered(int x1, int y1, int x2, int y2) {
  return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// Whether a point lies inside the ellipse the rectangle bounds.
bool in_ellipse(const RECT& box, double x, double y) {
  // Radii are halved as doubles so that an odd side keeps its half pixel. A box without width or
  // height is refused before the divisions below.
  const double rx = (box.right - box.left) / 2.0, ry = (box.bottom - box.top) / 2.0;
  if (rx <= 0 || ry <= 0) return false;
  // In a 4 x 4 box at the origin, the centre (0.5, 0.5) gives 0.5625 + 0.5625 = 1.125 and is
  // outside, while (1.5, 0.5) gives 0.0625 + 0.5625 = 0.625 and is inside. The shape is the square
  // without its four corner pixels.
  const double dx = (x - (box.left + rx)) / rx, dy = (y - (box.top + ry)) / ry;
  return dx * dx + dy * dy <= 1.0;
}

// The pixels of the box whose centres the test takes, as one span list per row of the box.
template <typename Inside>
std::vector<spans> rasterize(const RECT& box, Inside&& is_inside) {
  std::vector<spans> rows;
  for (LONG y = box.top; y < box.bottom; ++y) {
    spans row;
    for (LONG x = box.left; x < box.right; ++x) {
      if (!is_inside(x + 0.5, y + 0.5)) continue;
      if (!row.empty() && row.back().second == x)
        ++row.back().second;
      else
        row.emplace_back(x, x + 1);
    }
    // Empty rows are pushed as well: rects_of, draw_shape and Arc find the row for y at index y -
    // box.top.
    rows.push_back(std::move(row));
  }
  return rows;
}

// Each rectangle is one pixel high, so the result is not yet in banded form; CreateEllipticRgn
// passes it through canonical, which joins equal neighbouring rows.
std::vector<RECT> rects_of(const RECT& box, const std::vector<spans>& rows) {
  std::vector<RECT> rects;
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (const auto& [l, r] : rows[i]) rects.push_back({l, box.top + static_cast<LONG>(i), r, box.top + static_cast<LONG>(i) + 1});
  return rects;
}

// Swaps the red and blue bytes, since a COLORREF holds red lowest: 0x00112233 becomes 0x00332211.
// The top byte comes out zero.
std::uint32_t pixel_of(COLORREF color) { return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF); }

// Rectangles are passed on in logical coordinates, before the viewport is added. The source field
// is reused by Pie and Arc to carry the two points of their rays.
void record(HDC dc, const wchar_t* function, const RECT& rect, const RECT& source = RECT{0, 0, 0, 0}) {
  win::ui::drawing_call call;
  call.function = function;
  call.rect = rect;
  call.source = source;
  win::ui::detail::record(dc, std::move(call));
}

// Whether a point lies within the counter-clockwise sweep from the ray through (x1, y1) to the ray
// through (x2, y2), both from the box's centre; rays that coincide sweep the whole turn.
class sweep_test {
 public:
  sweep_test(const RECT& box, int x1, int y1, int x2, int y2)
      : cx_((box.left + box.right) / 2.0), cy_((box.top + box.bottom) / 2.0), start_(angle(x1, y1)) {
    // A negative or zero difference gains a full turn: from 270 to 90 degrees gives -180, hence a
    // sweep of 180. Equal angles give 0 and so the whole turn.
    sweep_ = angle(x2, y2) - start_;
    if (sweep_ <= 0) sweep_ += 2 * std::numbers::pi;
  }
  bool operator()(double x, double y) const {
    double from_start = angle(x, y) - start_;
    if (from_start < 0) from_start += 2 * std::numbers::pi;
    return from_start <= sweep_;
  }

 private:
  // Angles grow counter-clockwise on the screen, where y grows downwards.
  double angle(double x, double y) const {
    // The y difference is reversed to make angles grow counter-clockwise on the screen, and
    // negative results of atan2 are moved up by a full turn so that angles can be subtracted from
    // one another.
    const double a = std::atan2(cy_ - y, x - cx_);
    return a < 0 ? a + 2 * std::numbers::pi : a;
  }
  // The order of declaration matters: start_ is initialized by calling angle, which reads cx_ and
  // cy_, so those two must come first.
  double cx_, cy_, start_, sweep_ = 0;
};

// The pen's paint, or nothing for a null pen.
std::optional<win::ui::detail::brush_paint> pen_paint(const win::ui::detail::dc_access& a) {
  if (a.pen.lopnStyle == PS_NULL) return std::nullopt;
  win::ui::detail::brush_paint pen;
  pen.null = false;
  pen.color = pixel_of(a.pen.lopnColor);
  return pen;
}

// Fills the shape's pixels (logical coordinates within box) with the DC's brush, then those with a
// neighbour outside it with the pen's colour.
BOOL draw_shape(HDC dc, const wchar_t* function, const RECT& box, const std::function<bool(double, double)>& is_inside,
                const RECT& rays = RECT{0, 0, 0, 0}) {
  // The shape is sampled once, before the DC is entered, and both the fill and the outline work
  // from these rows.
  const std::vector<spans> rows = rasterize(box, is_inside);
  // The check on y must come before the indexing, as the outline asks about rows just above and
  // below the box. Columns beyond the box need no check because no span reaches them.
  auto in_shape = [&](LONG x, LONG y) {
    if (y < box.top || y >= box.bottom) return false;
    for (const auto& [l, r] : rows[static_cast<std::size_t>(y - box.top)])
      if (l <= x && x < r) return true;
    return false;
  };
  const bool known = win::ui::detail::with_dc(dc, [&](win::ui::detail::dc_access& a) {
    const POINT v = a.settings->viewport;
    auto device = [&](LONG l, LONG t, LONG r, LONG b) {
      return RECT{held(static_cast<long long>(l) + v.x), held(static_cast<long long>(t) + v.y),
                  held(static_cast<long long>(r) + v.x), held(static_cast<long long>(b) + v.y)};
    };
    // The fill goes first so that the pen's pixels replace the brush along the edge; the outline
    // lies inside the shape, not around it.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const LONG y = box.top + static_cast<LONG>(i);
      for (const auto& [l, r] : rows[i]) win::ui::detail::fill_device_rect(a, device(l, y, r, y + 1), a.brush);
    }
    const auto outline = pen_paint(a);
    // This leaves only the lambda: with a null pen the fill stands, and the call is still recorded
    // and answers TRUE.
    if (!outline) return;
    const win::ui::detail::brush_paint& pen = *outline;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const LONG y = box.top + static_cast<LONG>(i);
      for (const auto& [l, r] : rows[i])
        for (LONG x = l; x < r; ++x)
          if (!in_shape(x - 1, y) || !in_shape(x + 1, y) || !in_shape(x, y - 1) || !in_shape(x, y + 1))
            win::ui::detail::fill_device_rect(a, device(x, y, x + 1, y + 1), pen);
    }
  });
  if (!known) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  record(dc, function, box, rays);
  return TRUE;
}

// A box bounded to sizes the rasterizing can walk.
bool drawable(const RECT& box) {
  // Each side may be up to 32768 pixels. The differences are taken in long long because opposite
  // extremes of int would overflow a LONG.
  constexpr long long max_side = 1 << 15;
  return static_cast<long long>(box.right) - box.left <= max_side && static_cast<long long>(box.bottom) - box.top <= max_side;
}

}  // namespace

HRGN CreateRectRgn(int x1, int y1, int x2, int y2) {
  // Corners may come in any order. Equal x or y values give a region with no rectangles, not a
  // failure.
  const RECT r = ordered(x1, y1, x2, y2);
  return win::ui::detail::make_region(canonical({r}));
}

HRGN CreateEllipticRgn(int x1, int y1, int x2, int y2) {
  const RECT box = ordered(x1, y1, x2, y2);
  if (!drawable(box)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto rows = rasterize(box, [&](double x, double y) { return in_ellipse(box, x, y); });
  return win::ui::detail::make_region(canonical(rects_of(box, rows)));
}

int CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode) {
  std::vector<RECT> a, b, unused;
  // The destination must already be a region, so its rectangles are read just to check the handle.
  // The second source is not looked at for RGN_COPY.
  if (iMode < RGN_AND || iMode > RGN_COPY || !win::ui::detail::region_rects(hrgnDst, unused) ||
      !win::ui::detail::region_rects(hrgnSrc1, a) || (iMode != RGN_COPY && !win::ui::detail::region_rects(hrgnSrc2, b))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR;
  }
  // The result is completed in a vector of its own before the destination is replaced, so the
  // destination may also be one of the sources.
  std::vector<RECT> result = iMode == RGN_COPY ? a : combine(a, b, iMode);
  const int kind = kind_of(result);
  win::ui::detail::set_region_rects(hrgnDst, std::move(result));
  return kind;
}

BOOL PtInRegion(HRGN hrgn, int x, int y) {
  std::vector<RECT> rects;
  if (!win::ui::detail::region_rects(hrgn, rects)) return FALSE;
  // Left and top edges belong to the region, right and bottom do not. An unknown region also
  // answers FALSE, without setting an error here.
  for (const RECT& r : rects)
    if (r.left <= x && x < r.right && r.top <= y && y < r.bottom) return TRUE;
  return FALSE;
}

int SelectClipRgn(HDC hdc, HRGN hrgn) {
  // An empty optional, from a null region, means no clip list at all; a region without rectangles
  // gives a list that is present but empty. The two must stay distinct, and they answer
  // SIMPLEREGION and NULLREGION.
  std::optional<std::vector<RECT>> clip;
  if (hrgn) {
    std::vector<RECT> rects;
    if (!win::ui::detail::region_rects(hrgn, rects)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return ERROR;
    }
    clip = std::move(rects);
  }
  // The kind has to be worked out before the lambda moves the list into the DC's settings.
  const int kind = clip ? kind_of(*clip) : SIMPLEREGION;
  if (!win::ui::detail::with_dc(hdc, [&](win::ui::detail::dc_access& a) { a.settings->clip = std::move(clip); })) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR;
  }
  return kind;
}

BOOL FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr) {
  std::vector<RECT> rects;
  win::ui::detail::brush_paint paint;
  if (!win::ui::detail::region_rects(hrgn, rects) || !win::ui::detail::brush_of(hbr, paint)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECT bounds{0, 0, 0, 0};
  const bool known = win::ui::detail::with_dc(hdc, [&](win::ui::detail::dc_access& a) {
    const POINT v = a.settings->viewport;
    for (const RECT& r : rects)
      win::ui::detail::fill_device_rect(a, RECT{held(static_cast<long long>(r.left) + v.x), held(static_cast<long long>(r.top) + v.y),
                                                held(static_cast<long long>(r.right) + v.x), held(static_cast<long long>(r.bottom) + v.y)},
                                        paint);
  });
  if (!known) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The bounds start from the first rectangle, since starting from the zero rectangle would
  // stretch them to the origin. An empty region is recorded with zero bounds and still succeeds.
  if (!rects.empty()) {
    bounds = rects.front();
    for (const RECT& r : rects)
      bounds = {std::min(bounds.left, r.left), std::min(bounds.top, r.top), std::max(bounds.right, r.right), std::max(bounds.bottom, r.bottom)};
  }
  record(hdc, L"FillRgn", bounds);
  return TRUE;
}

int SetPolyFillMode(HDC hdc, int mode) {
  if (mode != ALTERNATE && mode != WINDING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The 0 answered on failure is neither of the two modes, so callers can tell it from a previous
  // mode.
  int previous = 0;
  if (!win::ui::detail::with_dc(hdc, [&](win::ui::detail::dc_access& a) { previous = std::exchange(a.settings->poly_fill_mode, mode); }))
    SetLastError(ERROR_INVALID_HANDLE);
  return previous;
}

int GetPolyFillMode(HDC hdc) {
  int mode = 0;
  if (!win::ui::detail::with_dc(hdc, [&](win::ui::detail::dc_access& a) { mode = a.settings->poly_fill_mode; }))
    SetLastError(ERROR_INVALID_HANDLE);
  return mode;
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  const RECT box = ordered(left, top, right, bottom);
  if (!drawable(box)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return draw_shape(hdc, L"Ellipse", box, [&](double x, double y) { return in_ellipse(box, x, y); });
}

BOOL Pie(HDC hdc, int left, int top, int right, int bottom, int xr1, int yr1, int xr2, int yr2) {
  const RECT box = ordered(left, top, right, bottom);
  if (!drawable(box)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The wedge is cut out before draw_shape looks for edges, so its two straight sides receive the
  // pen's outline as well as the curve.
  const sweep_test in_sweep(box, xr1, yr1, xr2, yr2);
  return draw_shape(
      hdc, L"Pie", box, [&](double x, double y) { return in_ellipse(box, x, y) && in_sweep(x, y); },
      RECT{xr1, yr1, xr2, yr2});
}

BOOL Polygon(HDC hdc, const POINT* apt, int cpt) {
  if (!apt || cpt < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECT box{apt[0].x, apt[0].y, apt[0].x, apt[0].y};
  for (int i = 1; i < cpt; ++i)
    box = {std::min(box.left, apt[i].x), std::min(box.top, apt[i].y), std::max(box.right, apt[i].x), std::max(box.bottom, apt[i].y)};
  if (!drawable(box)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The mode is fetched ahead of the drawing because the test runs while draw_shape samples the
  // box, before it enters the DC. For an unknown DC this yields 0, and draw_shape then reports the
  // failure.
  const int mode = GetPolyFillMode(hdc);
  // The winding number of the outline about a point: edges crossing the ray to its right count +1
  // going up and -1 going down.
  auto winding = [&](double x, double y) {
    int count = 0, crossings = 0;
    for (int i = 0; i < cpt; ++i) {
      const POINT p = apt[i], q = apt[(i + 1) % cpt];
      // Edges with both ends on the same side of the ray are skipped. This includes horizontal
      // ones, so the division below never has a zero divisor, and a vertex shared by two edges is
      // not counted twice when the outline passes through it.
      if ((p.y <= y) == (q.y <= y)) continue;
      const double at = p.x + (y - p.y) * (q.x - p.x) / static_cast<double>(q.y - p.y);
      if (at <= x) continue;
      ++crossings;
      count += q.y < p.y ? 1 : -1;
    }
    // In the middle of a five-pointed star drawn in one stroke, the ray crosses two edges running
    // the same way: WINDING sees a count of 2 or -2 and fills, ALTERNATE sees two crossings and
    // leaves a hole.
    return mode == WINDING ? count != 0 : (crossings % 2) == 1;
  };
  return draw_shape(hdc, L"Polygon", box, winding);
}

int OffsetRgn(HRGN hrgn, int x, int y) {
  std::vector<RECT> rects;
  if (!win::ui::detail::region_rects(hrgn, rects)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR;
  }
  for (RECT& r : rects)
    r = {held(static_cast<long long>(r.left) + x), held(static_cast<long long>(r.top) + y),
         held(static_cast<long long>(r.right) + x), held(static_cast<long long>(r.bottom) + y)};
  // The list is passed without std::move because kind_of still reads it on the next line.
  win::ui::detail::set_region_rects(hrgn, rects);
  return kind_of(rects);
}

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt) {
  const bool known = win::ui::detail::with_dc(hdc, [&](win::ui::detail::dc_access& a) {
    // The old position is handed out before it is overwritten. Positions are kept in logical
    // coordinates; LineTo adds the viewport when it draws.
    if (lppt) *lppt = a.settings->position;
    a.settings->position = POINT{x, y};
  });
  if (!known) SetLastError(ERROR_INVALID_HANDLE);
  return known ? TRUE : FALSE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  POINT from{0, 0};
  const bool known = win::ui::detail::with_dc(hdc, [&](win::ui::detail::dc_access& a) {
    from = a.settings->position;
    // The position moves before the pen is checked, so a null pen draws nothing but still advances
    // the line's start.
    a.settings->position = POINT{x, y};
    const auto pen = pen_paint(a);
    if (!pen) return;
    const POINT v = a.settings->viewport;
    // Bresenham's walk, the end pixel left out.
    long long px = from.x, py = from.y;
    // dy is held negative, so error balances both axes in one sum. From (0, 0) to (3, 1), dx = 3,
    // dy = -1 and error starts at 2; the pixels painted are (0, 0), (1, 0) and (2, 1). A line to
    // its own start paints nothing.
    const long long dx = std::llabs(static_cast<long long>(x) - px), dy = -std::llabs(static_cast<long long>(y) - py);
    const int sx = px < x ? 1 : -1, sy = py < y ? 1 : -1;
    long long error = dx + dy;
    while (px != x || py != y) {
      const RECT pixel{held(px + v.x), held(py + v.y), held(px + v.x + 1), held(py + v.y + 1)};
      win::ui::detail::fill_device_rect(a, pixel, *pen);
      // Both tests must use the value from before either step, as the first one changes error.
      // When both hold, the walk moves diagonally.
      const long long twice = 2 * error;
      if (twice >= dy) {
        error += dy;
        px += sx;
      }
      if (twice <= dx) {
        error += dx;
        py += sy;
      }
    }
  });
  if (!known) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The rectangle holds the start and end points as they are, so left may exceed right and top may
  // exceed bottom.
  record(hdc, L"LineTo", RECT{from.x, from.y, x, y});
  return TRUE;
}

BOOL Arc(HDC hdc, int left, int top, int right, int bottom, int x1, int y1, int x2, int y2) {
  const RECT box = ordered(left, top, right, bottom);
  if (!drawable(box)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<spans> rows = rasterize(box, [&](double x, double y) { return in_ellipse(box, x, y); });
  // Edges are judged against the whole ellipse and the sweep is applied afterwards; testing the
  // wedge instead would also draw the two radii, as Pie does. The brush is not used.
  auto in_shape = [&](LONG x, LONG y) {
    if (y < box.top || y >= box.bottom) return false;
    for (const auto& [l, r] : rows[static_cast<std::size_t>(y - box.top)])
      if (l <= x && x < r) return true;
    return false;
  };
  const sweep_test in_sweep(box, x1, y1, x2, y2);
  const bool known = win::ui::detail::with_dc(hdc, [&](win::ui::detail::dc_access& a) {
    const auto pen = pen_paint(a);
    // With a null pen nothing is painted, yet the call is still recorded and answers TRUE.
    if (!pen) return;
    const POINT v = a.settings->viewport;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const LONG y = box.top + static_cast<LONG>(i);
      for (const auto& [l, r] : rows[i])
        for (LONG x = l; x < r; ++x)
          if ((!in_shape(x - 1, y) || !in_shape(x + 1, y) || !in_shape(x, y - 1) || !in_shape(x, y + 1)) &&
              in_sweep(x + 0.5, y + 0.5))
            win::ui::detail::fill_device_rect(
                a, RECT{held(static_cast<long long>(x) + v.x), held(static_cast<long long>(y) + v.y),
                        held(static_cast<long long>(x) + v.x + 1), held(static_cast<long long>(y) + v.y + 1)},
                *pen);
    }
  });
  if (!known) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  record(hdc, L"Arc", box, RECT{x1, y1, x2, y2});
  return TRUE;
}
