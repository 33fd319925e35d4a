// Regions (rectangles, ellipses and their combinations), clipping to a region, and the filled
// shapes drawn with the DC's brush inside and its pen around: ellipses, pies and polygons.
#pragma once

#include "platform/ui/gdi/gdi.h"

// CombineRgn modes.
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;

// Polygon fill modes.
constexpr int ALTERNATE = 1;
constexpr int WINDING = 2;

// A region of the pixels from (x1, y1) up to, not including, (x2, y2); the corners may come in
// either order. Freed with DeleteObject.
HRGN CreateRectRgn(int x1, int y1, int x2, int y2);
// The pixels whose centres lie inside the ellipse that the rectangle bounds.
HRGN CreateEllipticRgn(int x1, int y1, int x2, int y2);
// Sets hrgnDst (which may be one of the sources) to the sources combined by the mode (RGN_COPY
// takes hrgnSrc1 alone) and answers the kind of region it holds: NULLREGION, SIMPLEREGION (one
// rectangle) or COMPLEXREGION; ERROR for a handle that is no region or an unknown mode, leaving
// hrgnDst as it was.
int CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode);
// Whether the pixel (x, y) belongs to the region; FALSE for a handle that is no region.
BOOL PtInRegion(HRGN hrgn, int x, int y);
// Clips the DC's drawing to a copy of the region, in device pixels; NULL removes the clipping.
// Answers the kind of the new clipping region (SIMPLEREGION for none), ERROR for an unknown DC or
// region.
int SelectClipRgn(HDC hdc, HRGN hrgn);
// Fills the region, taken in logical coordinates, with the brush.
BOOL FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr);

// How Polygon decides which pixels a self-crossing outline encloses; each answers the previous
// mode, 0 for an unknown DC or mode.
int SetPolyFillMode(HDC hdc, int mode);
int GetPolyFillMode(HDC hdc);

// Shapes fill the pixels whose centres lie inside with the DC's brush and outline them, one pixel
// wide whatever the pen's width, in the pen's colour (a null pen draws none). The bounding
// rectangle's right and bottom edges are outside. Each is recorded on the DC's recorders with its
// bounding rectangle.
BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);
// The wedge of the ellipse from the ray through (xr1, yr1) counter-clockwise to the ray through
// (xr2, yr2), both from the centre; rays that coincide give the whole ellipse.
BOOL Pie(HDC hdc, int left, int top, int right, int bottom, int xr1, int yr1, int xr2, int yr2);
// The polygon's points joined in order and closed; ALTERNATE fills where a ray from a pixel
// crosses the outline an odd number of times, WINDING where the outline winds round it. FALSE for
// fewer than two points.
BOOL Polygon(HDC hdc, const POINT* apt, int cpt);
