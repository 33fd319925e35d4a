// The shortcuts of the common raster operations against the general per-pixel path: the same
// calls on the same pixels give the same pixels, whatever the clipping, origins, overlap, row
// order of the sections or extents are.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/gdi/gdi_internal.h"
#include "platform/windows.h"

namespace {

// A memory DC over a 32-bit DIB section whose memory the test fills and reads.
class section {
 public:
  // A positive biHeight stores the bottom row first, a negative one the top row first. Pixels are
  // read back in storage order, so the contents of two sections can be compared only when both
  // have the same row order. At 32 bits a pixel the rows have no padding, and width times height
  // values cover the memory.
  section(int width, int height, bool bottom_up) : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = bottom_up ? height : -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    dc_ = CreateCompatibleDC(nullptr);
    previous_ = SelectObject(dc_, bitmap_);
  }
  // The bitmap is taken out of the DC first, since GDI does not delete a bitmap that is still
  // selected. Its memory goes with it, so bits_ is dead afterwards.
  ~section() {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  // A copy would delete the same handles a second time.
  section(const section&) = delete;
  section& operator=(const section&) = delete;

  HDC dc() const { return dc_; }
  bool made() const { return bitmap_ && bits_; }
  // Distinct pixels, alpha included, from a seed.
  void fill(std::uint32_t seed) {
    auto* p = static_cast<std::uint32_t*>(bits_);
    // The multiplier is odd, so different inputs give different 32-bit products even after
    // wrapping, and a pixel that lands in the wrong place is noticed.
    for (int i = 0; i < width_ * height_; ++i) p[i] = (seed + static_cast<std::uint32_t>(i)) * 2654435761u;
  }
  std::vector<std::uint32_t> memory() const {
    const auto* p = static_cast<const std::uint32_t*>(bits_);
    // A copy of the pixels, which callers go on comparing after the section is destroyed.
    return {p, p + width_ * height_};
  }

 private:
  int width_, height_;
  void* bits_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HDC dc_ = nullptr;
  HGDIOBJ previous_ = nullptr;
};

// Sets the shortcuts for a scope.
class shortcuts {
 public:
  // The switch is global, so the earlier setting is kept and put back at the end of the scope,
  // also when a test returns early.
  explicit shortcuts(bool on) : previous_(win::ui::detail::set_raster_shortcuts(on)) {}
  ~shortcuts() { win::ui::detail::set_raster_shortcuts(previous_); }

 private:
  bool previous_;
};

// One BitBlt call with its surroundings. The rectangle and the source corner are logical
// coordinates, so the viewport origins still shift them.
struct blit_case {
  const char* name;
  bool same_section;           // source and destination are one DC
  bool source_bottom_up, destination_bottom_up;
  // The source viewport is ignored when both sides are one DC; the destination's then applies to
  // the source as well.
  POINT source_viewport, destination_viewport;
  std::vector<RECT> keep, cut;  // IntersectClipRect, then ExcludeClipRect, on the destination
  int x, y, cx, cy, x1, y1;
  bool draws;  // whether any destination pixel changes
};

struct blit_result {
  std::vector<std::uint32_t> destination, source;
  BOOL answer = FALSE;
};

// Builds new sections with the same seeds on each call, so two runs with the same case and
// operation differ only in the switch.
blit_result run(const blit_case& c, DWORD rop, bool with_shortcuts) {
  shortcuts mode(with_shortcuts);
  section destination(23, 17, c.destination_bottom_up);
  section other(19, 13, c.source_bottom_up);
  section& source = c.same_section ? destination : other;
  EXPECT_TRUE(destination.made() && other.made());
  // The seeds keep the two sections apart: the destination's 391 pixels use the inputs 7 to 397,
  // the source's 247 use 1000 to 1246. No source pixel equals a destination pixel, so a copied one
  // always shows.
  destination.fill(7);
  other.fill(1000);
  // The origins are set before the clipping because clip rectangles pass through the origin in
  // force at the time. With the origin (5, -1), the rectangle 0, 0, 12, 12 covers device columns 5
  // to 16 and rows -1 to 10.
  SetViewportOrgEx(destination.dc(), c.destination_viewport.x, c.destination_viewport.y, nullptr);
  if (!c.same_section) SetViewportOrgEx(source.dc(), c.source_viewport.x, c.source_viewport.y, nullptr);
  // Several rectangles in keep leave their common part, not their union.
  for (const RECT& r : c.keep) IntersectClipRect(destination.dc(), r.left, r.top, r.right, r.bottom);
  for (const RECT& r : c.cut) ExcludeClipRect(destination.dc(), r.left, r.top, r.right, r.bottom);
  blit_result out;
  out.answer = BitBlt(destination.dc(), c.x, c.y, c.cx, c.cy, source.dc(), c.x1, c.y1, rop);
  out.destination = destination.memory();
  // Returned too, so that a path that writes into its source is noticed. With one section it is
  // the same memory as the destination.
  out.source = source.memory();
  return out;
}

TEST(RasterShortcuts, SourceCopiesMatchTheGeneralPath) {
  // The cases in one section overlap in different directions, because a copy in the wrong order
  // would read pixels it has already written. With the source at (8, 6) and 22 by 16 asked for,
  // only 11 by 7 pixels exist in the 19 by 13 section. With both viewport origins, the destination
  // starts at device (6, 1) and the source at (-1, 2), so the first column has no source pixel.
  const std::vector<blit_case> cases = {
      {"between two sections", false, false, false, {0, 0}, {0, 0}, {}, {}, 2, 3, 10, 6, 4, 1, true},
      {"clipped to several pieces", false, false, false, {0, 0}, {0, 0}, {{1, 1, 20, 15}}, {{5, 4, 9, 8}, {12, 0, 14, 30}},
       0, 0, 23, 17, 0, 0, true},
      {"everything clipped away", false, false, false, {0, 0}, {0, 0}, {{30, 30, 40, 40}}, {}, 0, 0, 10, 10, 0, 0, false},
      {"one section, down and right", true, false, false, {0, 0}, {0, 0}, {}, {}, 3, 2, 15, 12, 0, 0, true},
      {"one section, up and left", true, false, false, {0, 0}, {0, 0}, {}, {}, 0, 0, 15, 12, 3, 2, true},
      {"one section, same row to the right", true, false, false, {0, 0}, {0, 0}, {}, {}, 1, 4, 20, 5, 0, 4, true},
      {"one section, clipped, down", true, false, false, {0, 0}, {0, 0}, {{0, 4, 23, 9}}, {{6, 0, 8, 17}}, 2, 3, 18, 12,
       0, 0, true},
      {"source partly off its section", false, false, false, {0, 0}, {0, 0}, {}, {}, 0, 0, 23, 17, -5, -3, true},
      {"source past its far edges", false, false, false, {0, 0}, {0, 0}, {}, {}, 1, 1, 22, 16, 8, 6, true},
      {"source wholly off its section", false, false, false, {0, 0}, {0, 0}, {}, {}, 0, 0, 5, 5, 40, 40, false},
      {"destination partly off its section", false, false, false, {0, 0}, {0, 0}, {}, {}, -4, 12, 30, 10, 0, 0, true},
      {"bottom-up source", false, true, false, {0, 0}, {0, 0}, {}, {}, 2, 2, 12, 9, 1, 3, true},
      {"bottom-up destination", false, false, true, {0, 0}, {0, 0}, {}, {}, 2, 2, 12, 9, 1, 3, true},
      {"bottom-up, one section", true, true, true, {0, 0}, {0, 0}, {}, {}, 1, 3, 12, 9, 4, 1, true},
      {"viewport origins on both", false, false, false, {-3, 2}, {5, -1}, {{0, 0, 12, 12}}, {}, 1, 2, 14, 11, 2, 0, true},
      {"negative width", false, false, false, {0, 0}, {0, 0}, {}, {}, 10, 2, -6, 5, 0, 0, false},
      {"negative height", false, false, false, {0, 0}, {0, 0}, {}, {}, 2, 10, 6, -5, 0, 0, false},
      {"empty", false, false, false, {0, 0}, {0, 0}, {}, {}, 2, 2, 0, 0, 0, 0, false},
  };
  for (const blit_case& c : cases) {
    SCOPED_TRACE(c.name);
    const blit_result general = run(c, SRCCOPY, false);
    const blit_result fast = run(c, SRCCOPY, true);
    // Drawing nothing still counts as success: the clipped away, negative and empty cases answer
    // TRUE as well.
    EXPECT_TRUE(general.answer);
    EXPECT_EQ(fast.answer, general.answer);
    EXPECT_EQ(fast.destination, general.destination);
    EXPECT_EQ(fast.source, general.source);
    // The case copies what it says it does, so the comparison is not between two no-ops.
    section untouched(23, 17, c.destination_bottom_up);
    untouched.fill(7);
    // Guards the draws column in both directions; a case marked false must leave the fill exactly
    // as it was.
    EXPECT_EQ(general.destination != untouched.memory(), c.draws);
  }
}

TEST(RasterShortcuts, OtherRasterOperationsStillCombinePixels) {
  // The shortcut is for SRCCOPY alone: the other operations read the destination too.
  const blit_case c{"between two sections", false, false, false, {0, 0}, {0, 0}, {}, {}, 2, 3, 10, 6, 4, 1, true};
  // NOTSRCCOPY is in the list because it inverts the source, so its result also has to differ from
  // a plain copy.
  for (DWORD rop : {SRCAND, SRCPAINT, SRCINVERT, NOTSRCCOPY}) {
    SCOPED_TRACE(rop);
    const blit_result general = run(c, rop, false);
    const blit_result fast = run(c, rop, true);
    const blit_result copy = run(c, SRCCOPY, true);
    EXPECT_EQ(fast.destination, general.destination);
    // Needed beside the comparison above, which would still pass if both paths treated the
    // operation as a copy.
    EXPECT_NE(fast.destination, copy.destination);
  }
}

struct text_case {
  const char* name;
  bool real_metrics;
  bool draw_text;          // DrawTextW with format, else ExtTextOutW with options
  // DT_ or ETO_ bits, depending on draw_text. Both are plain numbers, so the compiler does not
  // notice a wrong pairing.
  UINT format_or_options;
  int bk_mode;
  POINT viewport;
  std::vector<RECT> cut;   // ExcludeClipRect
  // The layout box for DrawTextW. ExtTextOutW uses it only for clipping or opaque filling, so rows
  // with options 0 leave it empty, and x and y place the text there.
  RECT rect;
  int x, y;
  std::wstring text;
  bool spaced;             // ExtTextOutW with a fixed advance of 9 per character
};

// Draws the case on a new section and returns its pixels. Both guards come first, so the font is
// created, used and deleted under the chosen settings.
std::vector<std::uint32_t> draw(const text_case& c, bool with_shortcuts) {
  shortcuts mode(with_shortcuts);
  win::ui::scoped_real_metrics metrics(c.real_metrics);
  section target(64, 24, false);
  EXPECT_TRUE(target.made());
  // An uneven background, so smoothed glyph edges blend with different pixels and a wrong blend
  // cannot hide on a flat colour.
  target.fill(3);
  LOGFONTW description{};
  // Negative means the height of the characters themselves rather than of the whole line cell.
  description.lfHeight = -13;
  description.lfWeight = FW_NORMAL;
  wcscpy(description.lfFaceName, L"Segoe UI");
  HFONT font = CreateFontIndirectW(&description);
  HGDIOBJ previous = SelectObject(target.dc(), font);
  SetTextColor(target.dc(), RGB(200, 30, 60));
  SetBkColor(target.dc(), RGB(10, 240, 20));
  SetBkMode(target.dc(), c.bk_mode);
  SetViewportOrgEx(target.dc(), c.viewport.x, c.viewport.y, nullptr);
  for (const RECT& r : c.cut) ExcludeClipRect(target.dc(), r.left, r.top, r.right, r.bottom);
  // DrawTextW takes a rectangle it may change, and the case is const.
  RECT rect = c.rect;
  if (c.draw_text) {
    EXPECT_NE(DrawTextW(target.dc(), c.text.c_str(), static_cast<int>(c.text.size()), &rect, c.format_or_options), 0);
  } else {
    // One advance for each character, as ExtTextOutW reads as many as the text is long. They are
    // passed only for spaced cases.
    std::vector<INT> advances(c.text.size(), 9);
    EXPECT_TRUE(ExtTextOutW(target.dc(), c.x, c.y, c.format_or_options, &rect, c.text.c_str(),
                            static_cast<UINT>(c.text.size()), c.spaced ? advances.data() : nullptr));
  }
  // The font leaves the DC before it is deleted.
  SelectObject(target.dc(), previous);
  DeleteObject(font);
  return target.memory();
}

TEST(RasterShortcuts, TextMatchesTheGeneralPath) {
  // The two cuts in the clipping case, a full-height column and a band of two rows, split the
  // surface into four pieces. In the viewport case the text starts at device (-2, 4), so its left
  // edge is lost, while the clip rectangle covers the whole surface.
  const std::vector<text_case> cases = {
      {"drawn text, test metrics", false, true, DT_NOPREFIX | DT_END_ELLIPSIS, TRANSPARENT, {0, 0}, {}, {2, 2, 60, 20}, 0, 0,
       L"photos\\2024\\img_17.jpg", false},
      {"drawn text, real metrics, cut by an ellipsis", true, true, DT_NOPREFIX | DT_END_ELLIPSIS, TRANSPARENT, {0, 0}, {},
       {2, 2, 60, 20}, 0, 0, L"Uploaded to the cloud at last", false},
      {"path ellipsis, right aligned", true, true, DT_NOPREFIX | DT_PATH_ELLIPSIS | DT_RIGHT, TRANSPARENT, {0, 0}, {},
       {0, 4, 64, 22}, 0, 0, L"photos\\2024\\img_123456.jpg", false},
      {"opaque, clipped to its rectangle", true, false, ETO_CLIPPED | ETO_OPAQUE, OPAQUE, {0, 0}, {}, {5, 3, 40, 15}, 1, 0,
       L"Wgyq | 1.50 MB", false},
      {"clipping pieces", true, false, ETO_CLIPPED, TRANSPARENT, {0, 0}, {{10, 0, 14, 24}, {0, 8, 64, 10}}, {0, 0, 64, 24}, 2,
       3, L"Download failed", false},
      {"partly off the surface", true, false, 0, OPAQUE, {0, 0}, {}, {0, 0, 0, 0}, -7, 14, L"Removed from local drive", false},
      {"viewport origin", true, false, ETO_CLIPPED, TRANSPARENT, {-5, 6}, {}, {0, -6, 70, 18}, 3, -2, L"Start: 2026", false},
      {"given advances", true, false, 0, TRANSPARENT, {0, 0}, {}, {0, 0, 0, 0}, 1, 2, L"a\u2192b\u00e9c", true},
      {"test metrics, given advances", false, false, 0, OPAQUE, {0, 0}, {}, {0, 0, 0, 0}, 1, 2, L"Wide 12:30", true},
  };
  for (const text_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint32_t> general = draw(c, false);
    // Twice with the shortcuts: the second run draws from what the first one cached.
    EXPECT_EQ(draw(c, true), general);
    EXPECT_EQ(draw(c, true), general);
    // Has the size and seed draw uses, so a difference can come only from the text.
    section untouched(64, 24, false);
    untouched.fill(3);
    EXPECT_NE(general, untouched.memory()) << "the case draws something";
  }
}

}  // namespace
