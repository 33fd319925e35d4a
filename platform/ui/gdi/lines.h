// Pens of a colour, lines from the DC's current position, elliptic arcs and moving regions: what
// outlined drawings (a chart's rims and edges) need beyond the filled shapes of regions.h.
#pragma once

#include "platform/ui/gdi/gdi.h"
#include "platform/ui/gdi/regions.h"

// A pen of one colour; PS_SOLID or PS_NULL (other styles: NULL with ERROR_INVALID_PARAMETER). The
// width is kept for GetObjectW; lines and outlines are drawn one pixel wide whatever it is.
HPEN CreatePen(int iStyle, int cWidth, COLORREF color);

// Moves every rectangle of the region by (x, y) and answers its kind (NULLREGION, SIMPLEREGION,
// COMPLEXREGION), ERROR for a handle that is no region.
int OffsetRgn(HRGN hrgn, int x, int y);

// Sets the DC's current position, giving the previous one through lppt when asked.
BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt);
// Draws with the pen from the current position to (x, y), that end pixel excluded, and makes it
// the current position. Recorded as "LineTo" with the rectangle (from.x, from.y, x, y).
BOOL LineTo(HDC hdc, int x, int y);
// The outline of the ellipse that the rectangle bounds, from the ray through (x1, y1)
// counter-clockwise to the ray through (x2, y2), in the pen's colour (rays that coincide give the
// whole outline). Recorded as "Arc" with the box; like Pie, it records its two ray points as the
// call's source rectangle (x1, y1, x2, y2).
BOOL Arc(HDC hdc, int left, int top, int right, int bottom, int x1, int y1, int x2, int y2);
