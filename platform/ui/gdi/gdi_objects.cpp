// The process's GDI handle table: stock and created objects, DCs and their selections, recorders.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/gdi_internal.h"
#include "platform/ui/gdi/lines.h"
#include "platform/ui/image/image.h"

namespace {

// The tag that says which group of fields in an object means anything. Switches over it name each
// kind without a default, so a new kind needs a case in kind_name, GetObjectW, SelectObject and
// live_gdi_objects.
enum class kind { dc, font, bitmap, brush, pen, icon, region };

// The type decides where drawing lands (access_of) and how the DC is freed: DeleteDC takes memory
// DCs only, ReleaseDC the two others.
enum class dc_type { memory, screen, window };

// One record serves every kind of handle. Only the fields of the kind in what are used, and the
// rest keep their defaults, which is why the defaults must be harmless: sys_color is -1 and the
// handles are 0.
struct object {
  kind what = kind::font;
  // Stock objects are left out of the live counts and survive DeleteObject. A shared icon sets the
  // flag too, and destroy_icon then keeps it.
  bool stock = false;
  // Fonts. A stock font's height follows the DPI at the time it is asked, so it keeps its size in
  // points and its description is made on demand.
  LOGFONTW font{};
  // Above 0 only for stock fonts; font_of then works out lfHeight and ignores the stored one.
  int stock_points = 0;
  // Bitmaps.
  LONG width = 0, height = 0;
  WORD bits_per_pixel = 32;
  // One 32-bit value per pixel, rows from the top, at every depth. For a DIB section this is a
  // working copy that is current only after dib_to_pixels.
  std::vector<std::uint32_t> pixels;
  // The handle of the one memory DC holding this bitmap, 0 when it is free. SelectObject never
  // sets it for the stock bitmap.
  std::uintptr_t selected_in = 0;
  // A DIB section's memory, which the caller reads and writes: the pixels are copied from it
  // before each drawing and back after, turned over when its rows go from the bottom.
  std::vector<std::uint32_t> dib;
  bool dib_bottom_up = false;
  // Its depth (1, 4, 8, 24 or 32; rows padded to 4 bytes) and, up to 8 bits, its colour table
  // (RGBQUAD values), through which its entries are drawn and read.
  WORD dib_bits = 32;
  std::vector<std::uint32_t> dib_colours;
  // Regions: disjoint rectangles.
  std::vector<RECT> region;
  // Brushes and pens. A pattern brush keeps a copy of its bitmap's pixels; a system colour's
  // brush reads the colour when it paints.
  LOGBRUSH brush{};
  std::vector<std::uint32_t> pattern;
  LONG pattern_width = 0, pattern_height = 0;
  // A system colour index from 0 up makes paint_of ignore brush.lbColor; -1 marks an ordinary
  // brush.
  int sys_color = -1;
  LOGPEN pen{};
  // Icons.
  win::ui::detail::icon_image icon;
  // DCs.
  dc_type type = dc_type::memory;
  HWND window = nullptr;
  // GetWindowDC's: the whole window, frame included.
  bool whole_window = false;
  // A memory DC made compatible with a window's DC (or with such a memory DC): whose drawing it
  // buffers, so that the window's recorders see it.
  HWND buffers_for = nullptr;
  // Selections are kept as handle values, not pointers, and looked up at each use. bitmap_in stays
  // 0 for screen and window DCs, and no object has handle 0, so lookups of it find nothing.
  std::uintptr_t font_in = 0, bitmap_in = 0, brush_in = 0, pen_in = 0;
  win::ui::detail::dc_settings settings;
};

// A rendering's buffer as a window's DCs see it.
struct window_surface {
  // Shared with the rendering, so the pixels outlive any DC access until detach_window_surfaces
  // drops the entry. The same pointer is what detaching compares.
  std::shared_ptr<std::vector<std::uint32_t>> buffer;
  int width = 0, height = 0;
  POINT origin{0, 0};
  RECT clip{0, 0, 0, 0};
};

// Handles are multiples of 4 below 2^31: stock objects sit low, created ones count up from
// first_created and wrap, passing over live ones, so a freed handle is not soon handed out again.
constexpr std::uintptr_t stock_base = 0x100;
// Covers the indexes 0 to 19. Numbers 9 and 15 have no object, so their slots at 0x124 and 0x13C
// stay empty.
constexpr int stock_count = 20;
constexpr std::uintptr_t default_bitmap = stock_base + 4 * stock_count;
// The system colours' brushes follow the stock bitmap, one per colour index.
constexpr std::uintptr_t first_sys_brush = default_bitmap + 4;
// Indexes 0 to 30, so these brushes run from 0x154 to 0x1CC, well below first_created. The values
// 1 to 31 lie below stock_base, which lets brush_object read them as a colour index + 1 without
// meeting a real handle.
constexpr int sys_brush_count = 31;
constexpr std::uintptr_t first_created = 0x10000;
constexpr std::uintptr_t last_created = 0x7FFFFFFC;

struct table {
  // Guards every other member. It is not recursive: code running under it, the callbacks of
  // with_dc, with_dcs, with_bitmap and dib_colour_table included, must not call a function that
  // takes it again.
  std::mutex lock;
  // A std::map keeps its elements in place when others are added or erased, so an object pointer
  // found under the lock stays good until that object itself is erased.
  std::map<std::uintptr_t, object> objects;
  std::uintptr_t next = first_created;
  std::function<bool(HWND)> is_window;
  // Weak, so the table never keeps a recorder's state alive; record locks each one for as long as
  // it delivers a call.
  std::vector<std::weak_ptr<win::ui::drawing_recorder::state>> recorders;
  // Surfaces for GetDC's DCs, whose origin is the client area; frame_surfaces serves those of
  // GetWindowDC. A window may be in both at once, and access_of chooses by whole_window.
  std::map<HWND, window_surface> window_surfaces;
  std::map<HWND, window_surface> frame_surfaces;
};

// wcsncpy leaves no terminator when the name fills the count, so the last element is set by hand.
// A name is cut to 31 characters.
void set_face(LOGFONTW& font, const wchar_t* face) {
  std::wcsncpy(font.lfFaceName, face, LF_FACESIZE - 1);
  font.lfFaceName[LF_FACESIZE - 1] = L'\0';
}

object stock_font(int points, const wchar_t* face, BYTE pitch_and_family) {
  object o;
  o.what = kind::font;
  o.stock = true;
  o.stock_points = points;
  o.font.lfWeight = FW_NORMAL;
  o.font.lfCharSet = DEFAULT_CHARSET;
  o.font.lfPitchAndFamily = pitch_and_family;
  set_face(o.font, face);
  return o;
}

object stock_brush(UINT style, COLORREF color) {
  object o;
  o.what = kind::brush;
  o.stock = true;
  o.brush = {style, color, 0};
  return o;
}

object stock_pen(UINT style, COLORREF color) {
  object o;
  o.what = kind::pen;
  o.stock = true;
  o.pen = {style, {0, 0}, color};
  return o;
}

// The dialog font is 8 points, the system's fonts 10.
void add_stock_objects(std::map<std::uintptr_t, object>& objects) {
  // Places an object at the handle its index gives: DEFAULT_GUI_FONT, index 17, becomes 0x100 + 4
  // * 17 = 0x144. stock() must use the same formula, since new_dc and GetStockObject find the
  // objects through it.
  auto put = [&](int index, object o) { objects.emplace(stock_base + 4 * std::uintptr_t(index), std::move(o)); };
  put(WHITE_BRUSH, stock_brush(BS_SOLID, RGB(255, 255, 255)));
  put(LTGRAY_BRUSH, stock_brush(BS_SOLID, RGB(192, 192, 192)));
  put(GRAY_BRUSH, stock_brush(BS_SOLID, RGB(128, 128, 128)));
  put(DKGRAY_BRUSH, stock_brush(BS_SOLID, RGB(64, 64, 64)));
  put(BLACK_BRUSH, stock_brush(BS_SOLID, RGB(0, 0, 0)));
  put(NULL_BRUSH, stock_brush(BS_NULL, 0));
  put(WHITE_PEN, stock_pen(PS_SOLID, RGB(255, 255, 255)));
  put(BLACK_PEN, stock_pen(PS_SOLID, RGB(0, 0, 0)));
  put(NULL_PEN, stock_pen(PS_NULL, 0));
  put(OEM_FIXED_FONT, stock_font(10, L"Terminal", FIXED_PITCH | FF_MODERN));
  put(ANSI_FIXED_FONT, stock_font(10, L"Courier", FIXED_PITCH | FF_MODERN));
  put(ANSI_VAR_FONT, stock_font(10, L"MS Sans Serif", VARIABLE_PITCH | FF_SWISS));
  put(SYSTEM_FONT, stock_font(10, L"System", VARIABLE_PITCH | FF_SWISS));
  put(DEVICE_DEFAULT_FONT, stock_font(10, L"System", VARIABLE_PITCH | FF_SWISS));
  put(SYSTEM_FIXED_FONT, stock_font(10, L"Fixedsys", FIXED_PITCH | FF_MODERN));
  put(DEFAULT_GUI_FONT, stock_font(8, L"MS Shell Dlg", VARIABLE_PITCH | FF_SWISS));
  put(DC_BRUSH, stock_brush(BS_SOLID, RGB(255, 255, 255)));
  put(DC_PEN, stock_pen(PS_SOLID, RGB(0, 0, 0)));
  // The bitmap each new memory DC starts with. Being stock, it can sit in many DCs at once, and
  // access_of gives it no pixels to draw on.
  object mono;
  mono.what = kind::bitmap;
  mono.stock = true;
  mono.width = mono.height = 1;
  mono.bits_per_pixel = 1;
  mono.pixels.assign(1, 0);
  objects.emplace(default_bitmap, std::move(mono));
  for (int i = 0; i < sys_brush_count; ++i) {
    // The black given here is only a filler: sys_color makes paint_of ask GetSysColor at each use,
    // so a changed system colour shows without making the brush again.
    object brush = stock_brush(BS_SOLID, 0);
    brush.sys_color = i;
    objects.emplace(first_sys_brush + 4 * std::uintptr_t(i), std::move(brush));
  }
}

// Never destroyed: DCs and objects of static objects may be freed at exit after it.
table& the_table() {
  // The static's initialisation runs once even when threads race to it, and the stock objects are
  // in place before any caller gets the table. The lock is therefore not needed here, but it is
  // for everything done with the result.
  static auto* t = [] {
    auto* made = new table;
    add_stock_objects(made->objects);
    return made;
  }();
  return *t;
}

std::uintptr_t value_of(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

template <typename Handle>
Handle handle_of(std::uintptr_t value) {
  return reinterpret_cast<Handle>(value);
}

// Null for a handle that is not in the table, whether it is NULL, already freed or never given
// out. The caller holds the lock and must still check the kind.
object* find(table& t, const void* handle) {
  auto it = t.objects.find(value_of(handle));
  return it == t.objects.end() ? nullptr : &it->second;
}

object* find_dc(table& t, HDC dc) {
  object* o = find(t, dc);
  return o && o->what == kind::dc ? o : nullptr;
}

// Stores the object under the next free handle and moves next past it. After 0x7FFFFFFC the count
// goes back to 0x10000, and the loop steps over handles still live. The caller holds the lock.
std::uintptr_t add(table& t, object o) {
  while (t.objects.count(t.next)) t.next = t.next >= last_created ? first_created : t.next + 4;
  std::uintptr_t value = t.next;
  t.next = t.next >= last_created ? first_created : t.next + 4;
  t.objects.emplace(value, std::move(o));
  return value;
}

// The font's description as it is now. A stock font's height comes from its points: 8 points at 96
// DPI give 8 * 96 / 72 = 10.67, rounded to 11 and stored as -11, the negative sign meaning
// character height rather than cell height. A created font's description comes back unchanged.
LOGFONTW font_of(const object& o) {
  LOGFONTW font = o.font;
  if (o.stock_points) font.lfHeight = -MulDiv(o.stock_points, static_cast<int>(win::ui::dpi()), 72);
  return font;
}

std::uintptr_t stock(int index) { return stock_base + 4 * std::uintptr_t(index); }

// Makes a DC with the default selections. Only a memory DC gets a bitmap; the others draw to a
// window's attached surface or to nothing. The caller holds the lock and has already checked the
// window.
HDC new_dc(table& t, dc_type type, HWND window) {
  object dc;
  dc.what = kind::dc;
  dc.type = type;
  dc.window = window;
  dc.font_in = stock(SYSTEM_FONT);
  dc.brush_in = stock(WHITE_BRUSH);
  dc.pen_in = stock(BLACK_PEN);
  if (type == dc_type::memory) dc.bitmap_in = default_bitmap;
  return handle_of<HDC>(add(t, std::move(dc)));
}

// Lets go of what the DC has selected; a created bitmap becomes free for another DC.
void remove_dc(table& t, std::uintptr_t value) {
  object& dc = t.objects.at(value);
  if (object* bitmap = find(t, handle_of<void*>(dc.bitmap_in))) bitmap->selected_in = 0;
  t.objects.erase(value);
}

// Goes through every object, as fonts, brushes and pens keep no note of the DCs using them. It is
// what stops DeleteObject from leaving a DC with a handle that names nothing.
bool selected_anywhere(const table& t, std::uintptr_t value) {
  for (const auto& [handle, o] : t.objects)
    if (o.what == kind::dc && (o.font_in == value || o.bitmap_in == value || o.brush_in == value || o.pen_in == value))
      return true;
  return false;
}

const char* kind_name(kind k) {
  switch (k) {
    case kind::dc: return "DC";
    case kind::font: return "font";
    case kind::bitmap: return "bitmap";
    case kind::brush: return "brush";
    case kind::pen: return "pen";
    case kind::icon: return "icon";
    case kind::region: return "region";
  }
  return "?";
}

// Bytes in a DIB row, rounded up to a multiple of 4. Three pixels of 24 bits are 72 bits: (72 +
// 31) / 32 = 3 words, so 12 bytes, of which 9 hold pixels.
std::size_t dib_stride(LONG width, int bits) { return (static_cast<std::size_t>(width) * bits + 31) / 32 * 4; }

// A DIB row's bytes in the section's memory, by the image's row (from the top).
BYTE* dib_row(object& o, LONG y) {
  // A bottom-up section stores its last image row first: with a height of 4, image row 0 lies in
  // memory row 3.
  const LONG at = o.dib_bottom_up ? o.height - 1 - y : y;
  return reinterpret_cast<BYTE*>(o.dib.data()) + static_cast<std::size_t>(at) * dib_stride(o.width, o.dib_bits);
}

// The colour of a colour-table entry; an entry past the table is black, as GDI draws it.
std::uint32_t table_colour(const object& o, unsigned entry) {
  return entry < o.dib_colours.size() ? o.dib_colours[entry] & 0x00FFFFFFu : 0;
}

// Refreshes the pixels from the section's memory, which the caller may have changed at any time
// since the last call. Bitmaps without such memory are left alone, so callers need not ask first.
// The pixel vector is not resized, and pointers into it taken earlier stay good.
void dib_to_pixels(object& o) {
  if (o.dib.empty()) return;
  const std::size_t row = static_cast<std::size_t>(o.width);
  for (LONG y = 0; y < o.height; ++y) {
    const BYTE* from = dib_row(o, y);
    std::uint32_t* to = o.pixels.data() + y * row;
    // At 32 bits the whole value is copied, top byte included. The other depths give a top byte of
    // 0.
    if (o.dib_bits == 32) {
      std::memcpy(to, from, row * 4);
    } else if (o.dib_bits == 24) {
      for (std::size_t x = 0; x < row; ++x)
        to[x] = std::uint32_t(from[3 * x + 2]) << 16 | std::uint32_t(from[3 * x + 1]) << 8 | from[3 * x];
    } else {
      for (std::size_t x = 0; x < row; ++x) to[x] = table_colour(o, win::ui::packed_entry(from, x, o.dib_bits));
    }
  }
}

// Drawing into an indexed section keeps each pixel's entry while its colour is the entry's, and
// takes the nearest entry of the table for a new colour.
void pixels_to_dib(object& o) {
  // An ordinary bitmap has no second copy to bring up to date.
  if (o.dib.empty()) return;
  const std::size_t row = static_cast<std::size_t>(o.width);
  // The table's colours with the top byte cleared, so that they compare equal to pixels masked in
  // the same way below.
  std::vector<std::uint32_t> colours;
  for (std::size_t i = 0; i < o.dib_colours.size(); ++i) colours.push_back(table_colour(o, static_cast<unsigned>(i)));
  for (LONG y = 0; y < o.height; ++y) {
    BYTE* to = dib_row(o, y);
    const std::uint32_t* from = o.pixels.data() + y * row;
    if (o.dib_bits == 32) {
      std::memcpy(to, from, row * 4);
    } else if (o.dib_bits == 24) {
      for (std::size_t x = 0; x < row; ++x)
        to[3 * x] = BYTE(from[x]), to[3 * x + 1] = BYTE(from[x] >> 8), to[3 * x + 2] = BYTE(from[x] >> 16);
    } else {
      for (std::size_t x = 0; x < row; ++x) {
        const unsigned entry = win::ui::packed_entry(to, x, o.dib_bits);
        const std::uint32_t colour = from[x] & 0x00FFFFFFu;
        // Keeps the entry when its colour is already right. If entries 0 and 7 are both black, an
        // untouched pixel of entry 7 stays 7, where a search by colour alone could turn it into 0.
        // This relies on dib_to_pixels having run before the drawing.
        if (entry < colours.size() && colours[entry] == colour) continue;
        win::ui::pack_entry(to, x, o.dib_bits, win::ui::nearest_palette_entry(colours.data(), colours.size(), colour));
      }
    }
  }
}

// The DIB section selected into a memory DC, if any.
object* dib_of_dc(table& t, HDC handle) {
  object* dc = find_dc(t, handle);
  if (!dc || dc->type != dc_type::memory) return nullptr;
  object* bitmap = find(t, handle_of<void*>(dc->bitmap_in));
  return bitmap && !bitmap->dib.empty() ? bitmap : nullptr;
}

// Swaps the red and blue bytes, as a COLORREF is 0x00BBGGRR and pixels are 0x00RRGGBB: RGB(0x12,
// 0x34, 0x56) is 0x00563412 and becomes 0x00123456.
std::uint32_t pixel_of(COLORREF color) {
  return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}

// False means the object is no brush. A brush that paints nothing still answers true, with
// out.null left set. The order matters: system colour brushes also carry BS_SOLID and must be
// tested before it.
bool paint_of(const object& o, win::ui::detail::brush_paint& out) {
  if (o.what != kind::brush) return false;
  out = {};
  if (o.sys_color >= 0) {
    out.null = false;
    out.color = pixel_of(GetSysColor(o.sys_color));
  } else if (!o.pattern.empty()) {
    out.null = false;
    out.pattern = o.pattern;
    out.width = o.pattern_width;
    out.height = o.pattern_height;
  } else if (o.brush.lbStyle == BS_SOLID) {
    out.null = false;
    out.color = pixel_of(o.brush.lbColor);
  }
  return true;
}

// The brush a handle names: a table entry, or (below the stock objects) a system colour + 1.
object* brush_object(table& t, const void* handle) {
  const std::uintptr_t value = value_of(handle);
  // Value 6 is system colour 5 given as index + 1, so it leads to the brush at 0x154 + 4 * 5 =
  // 0x168.
  if (value >= 1 && value <= std::uintptr_t(sys_brush_count)) return find(t, handle_of<void*>(first_sys_brush + 4 * (value - 1)));
  object* o = find(t, handle);
  return o && o->what == kind::brush ? o : nullptr;
}

// Collects what drawing reads of a DC: settings and pixels by pointer, brush, pen and font by
// copy. The pointers lead into the table, so the result may be used only while the lock is held.
// With no attached surface or drawable bitmap, target.pixels stays null and the output is
// discarded.
bool access_of(table& t, HDC handle, win::ui::detail::dc_access& out) {
  object* dc = find_dc(t, handle);
  if (!dc) return false;
  out.handle = handle;
  out.settings = &dc->settings;
  out.target = {};
  auto rendering = [&](const window_surface& s) {
    out.target.pixels = s.buffer->data();
    out.target.width = s.width;
    out.target.height = s.height;
    out.target.origin = s.origin;
    out.target.bounds = s.clip;
  };
  if (dc->type == dc_type::memory) {
    object* bitmap = find(t, handle_of<void*>(dc->bitmap_in));
    // The shared 1x1 stock bitmap takes no drawing.
    if (bitmap && !bitmap->stock && !bitmap->pixels.empty()) {
      out.target.pixels = bitmap->pixels.data();
      out.target.width = bitmap->width;
      out.target.height = bitmap->height;
      out.target.bounds = {0, 0, bitmap->width, bitmap->height};
    }
  } else if (dc->type == dc_type::window) {
    const auto& surfaces = dc->whole_window ? t.frame_surfaces : t.window_surfaces;
    if (auto found = surfaces.find(dc->window); found != surfaces.end()) rendering(found->second);
  }
  out.brush = {};
  if (object* brush = find(t, handle_of<void*>(dc->brush_in))) paint_of(*brush, out.brush);
  if (object* pen = find(t, handle_of<void*>(dc->pen_in)); pen && pen->what == kind::pen) out.pen = pen->pen;
  if (object* font = find(t, handle_of<void*>(dc->font_in))) out.font = font_of(*font);
  out.font_handle = handle_of<HFONT>(dc->font_in);
  return true;
}

}  // namespace

HBRUSH CreateSolidBrush(COLORREF color) {
  object o;
  o.what = kind::brush;
  // A COLORREF's top byte is cleared so that it takes no part in the stored colour. CreatePen does
  // the same.
  o.brush = {BS_SOLID, color & 0x00FFFFFF, 0};
  table& t = the_table();
  std::lock_guard guard(t.lock);
  return handle_of<HBRUSH>(add(t, std::move(o)));
}

HPEN CreatePen(int iStyle, int cWidth, COLORREF color) {
  if (iStyle != static_cast<int>(PS_SOLID) && iStyle != static_cast<int>(PS_NULL)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  object o;
  o.what = kind::pen;
  // A negative width is stored as 0. Only the x part of lopnWidth carries the width; y stays 0.
  o.pen = {static_cast<UINT>(iStyle), {cWidth < 0 ? 0 : cWidth, 0}, color & 0x00FFFFFF};
  table& t = the_table();
  std::lock_guard guard(t.lock);
  return handle_of<HPEN>(add(t, std::move(o)));
}

HBRUSH CreatePatternBrush(HBITMAP hbm) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  object* bitmap = find(t, hbm);
  if (!bitmap || bitmap->what != kind::bitmap || bitmap->pixels.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  object o;
  o.what = kind::brush;
  o.brush = {3 /* BS_PATTERN */, 0, reinterpret_cast<ULONG_PTR>(hbm)};
  // A monochrome bitmap paints its set bits white and the others black.
  dib_to_pixels(*bitmap);
  // The brush owns a copy, so the bitmap can be changed or deleted afterwards without touching the
  // brush. The copy is taken after a DIB section's memory has been read in, so it has the caller's
  // latest writes.
  o.pattern = bitmap->pixels;
  if (bitmap->bits_per_pixel == 1)
    for (auto& p : o.pattern) p = p ? 0x00FFFFFF : 0;
  o.pattern_width = bitmap->width;
  o.pattern_height = bitmap->height;
  return handle_of<HBRUSH>(add(t, std::move(o)));
}

HBRUSH GetSysColorBrush(int index) {
  // No lock is needed: these handles follow from the index alone, and their stock objects are put
  // in before the table is first used and never erased.
  if (index < 0 || index >= sys_brush_count) return nullptr;
  return handle_of<HBRUSH>(first_sys_brush + 4 * std::uintptr_t(index));
}

int MulDiv(int nNumber, int nNumerator, int nDenominator) {
  if (nDenominator == 0) return -1;
  // The product of two ints fits in 64 bits, so only the final quotient can leave the range of an
  // int. For 8 * 96 / 72 the quotient is 10 and the remainder 48; twice 48 reaches 72, so the
  // answer is 11. For -5 * 1 / 2, -2 with remainder -1 becomes -3.
  long long product = static_cast<long long>(nNumber) * nNumerator;
  long long quotient = product / nDenominator;
  long long remainder = product % nDenominator;
  // Half away from zero: twice the remainder reaching the divisor moves the quotient outwards.
  if (2 * (remainder < 0 ? -remainder : remainder) >= (nDenominator < 0 ? -(long long)nDenominator : nDenominator))
    quotient += ((product < 0) != (nDenominator < 0)) ? -1 : 1;
  if (quotient > std::numeric_limits<int>::max() || quotient < std::numeric_limits<int>::min()) return -1;
  return static_cast<int>(quotient);
}

HGDIOBJ GetStockObject(int i) {
  if (i < 0 || i >= stock_count) return nullptr;
  table& t = the_table();
  std::lock_guard guard(t.lock);
  // The lookup is needed besides the range check, because indexes 9 and 15 are within range but
  // have no object.
  return t.objects.count(stock(i)) ? handle_of<HGDIOBJ>(stock(i)) : nullptr;
}

HFONT CreateFontIndirectW(const LOGFONTW* lplf) {
  if (!lplf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  object o;
  o.what = kind::font;
  o.font = *lplf;
  // The caller's array may lack a terminator; ending it here lets later readers treat the name as
  // a string.
  o.font.lfFaceName[LF_FACESIZE - 1] = L'\0';
  table& t = the_table();
  std::lock_guard guard(t.lock);
  return handle_of<HFONT>(add(t, std::move(o)));
}

int GetObjectW(HGDIOBJ h, int c, LPVOID pv) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  object* o = find(t, h);
  if (!o || o->what == kind::dc || o->what == kind::icon || o->what == kind::region || (pv && c < 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // These locals sit outside the switch because description may point at one of them until the
  // copy at the end.
  LOGFONTW font{};
  BITMAP bitmap{};
  DIBSECTION dib{};
  const void* description = nullptr;
  int size = 0;
  switch (o->what) {
    case kind::font:
      font = font_of(*o);
      description = &font;
      size = sizeof font;
      break;
    case kind::bitmap:
      // Compatible bitmaps are device bitmaps: their bits are not handed out.
      bitmap.bmWidth = o->width;
      bitmap.bmHeight = o->height;
      bitmap.bmBitsPixel = o->bits_per_pixel;
      bitmap.bmPlanes = 1;
      // Device bitmap rows are rounded up to 2 bytes: the 1x1 monochrome bitmap gives (1 + 15) /
      // 16 * 2 = 2. A DIB section replaces this below with its own stride of 4-byte steps.
      bitmap.bmWidthBytes = ((o->width * o->bits_per_pixel + 15) / 16) * 2;
      description = &bitmap;
      size = sizeof bitmap;
      // A DIB section hands out its memory and, to a buffer that holds it, its header.
      if (!o->dib.empty()) {
        bitmap.bmBitsPixel = o->dib_bits;
        bitmap.bmWidthBytes = static_cast<LONG>(dib_stride(o->width, o->dib_bits));
        bitmap.bmBits = o->dib.data();
        dib = win::ui::detail::describe_dib_section(bitmap, o->dib_bottom_up, o->dib_colours.size());
        // A smaller buffer gets the plain BITMAP, as does a null one asking for the size, so
        // callers that know only BITMAP work with DIB sections too.
        if (pv && c >= static_cast<int>(sizeof dib)) {
          description = &dib;
          size = sizeof dib;
        }
      }
      break;
    case kind::brush:
      description = &o->brush;
      size = sizeof o->brush;
      break;
    case kind::pen:
      description = &o->pen;
      size = sizeof o->pen;
      break;
    case kind::dc:
    case kind::icon:
    case kind::region:
      break;
  }
  if (!pv) return size;
  // A short buffer receives the first c bytes of the description, which can end in the middle of a
  // field.
  int copied = std::min(c, size);
  std::memcpy(pv, description, static_cast<std::size_t>(copied));
  return copied;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  object* dc = find_dc(t, hdc);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_FONT: return handle_of<HGDIOBJ>(dc->font_in);
    case OBJ_BRUSH: return handle_of<HGDIOBJ>(dc->brush_in);
    case OBJ_PEN: return handle_of<HGDIOBJ>(dc->pen_in);
    case OBJ_BITMAP: return handle_of<HGDIOBJ>(dc->bitmap_in);
    default: return nullptr;
  }
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  object* dc = find_dc(t, hdc);
  object* o = find(t, h);
  if (!dc || !o || o->what == kind::dc || o->what == kind::icon || o->what == kind::region) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::uintptr_t value = value_of(h);
  std::uintptr_t* slot = nullptr;
  switch (o->what) {
    case kind::font: slot = &dc->font_in; break;
    case kind::brush: slot = &dc->brush_in; break;
    case kind::pen: slot = &dc->pen_in; break;
    case kind::bitmap: {
      // The refusal comes before anything is changed, so a failed call leaves the old selection
      // intact. Selecting a bitmap again into the DC that already holds it is allowed.
      if (dc->type != dc_type::memory || (o->selected_in && o->selected_in != value_of(hdc))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      // Must come before the new claim: when the same bitmap is selected again, previous is that
      // bitmap, and clearing it afterwards would mark it free while the DC still holds it.
      if (object* previous = find(t, handle_of<void*>(dc->bitmap_in))) previous->selected_in = 0;
      // The stock bitmap may sit in every memory DC at once.
      if (!o->stock) o->selected_in = value_of(hdc);
      slot = &dc->bitmap_in;
      break;
    }
    case kind::dc:
    case kind::icon:
    case kind::region: break;
  }
  std::uintptr_t previous = *slot;
  *slot = value;
  return handle_of<HGDIOBJ>(previous);
}

BOOL DeleteObject(HGDIOBJ ho) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  object* o = find(t, ho);
  if (!o || o->what == kind::dc || o->what == kind::icon) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Tested before the search for selections, so a stock object answers TRUE even while DCs have it
  // selected.
  if (o->stock) return TRUE;
  if (selected_anywhere(t, value_of(ho))) return FALSE;
  t.objects.erase(value_of(ho));
  return TRUE;
}

HDC CreateCompatibleDC(HDC hdc) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  object* source = hdc ? find_dc(t, hdc) : nullptr;
  if (hdc && !source) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A window's DC passes on its window, and a memory DC the window it already buffers for. A chain
  // of compatible DCs thus stays tied to the first window, and record reaches that window's
  // recorders from each of them.
  const HWND buffers_for = source ? (source->window ? source->window : source->buffers_for) : nullptr;
  HDC made = new_dc(t, dc_type::memory, nullptr);
  if (buffers_for) find_dc(t, made)->buffers_for = buffers_for;
  return made;
}

BOOL DeleteDC(HDC hdc) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  object* dc = find_dc(t, hdc);
  if (!dc || dc->type != dc_type::memory) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  remove_dc(t, value_of(hdc));
  return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  if (!find_dc(t, hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The pixel buffer is bounded so that a wrong size fails here rather than exhausting memory.
  constexpr long long max_pixels = 1LL << 28;
  // The signs are tested first, since two negative sides would multiply to a positive area. The
  // product is taken in 64 bits; 16384 x 16384 is exactly 2^28 and still allowed.
  if (cx < 0 || cy < 0 || static_cast<long long>(cx) * cy > max_pixels) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  object o;
  o.what = kind::bitmap;
  // One zero side makes the whole bitmap 1x1, so 0 x 50 does not become 1 x 50.
  bool empty = cx == 0 || cy == 0;
  o.width = empty ? 1 : cx;
  o.height = empty ? 1 : cy;
  o.pixels.assign(static_cast<std::size_t>(o.width) * static_cast<std::size_t>(o.height), 0);
  return handle_of<HBITMAP>(add(t, std::move(o)));
}

namespace {

// Shared by GetDC and GetWindowDC, which differ only in whole_window. It takes the lock twice,
// first to copy the installed check and then to add the DC, with the check itself run in between.
HDC window_dc(HWND hWnd, bool whole_window) {
  table& t = the_table();
  std::function<bool(HWND)> is_window;
  {
    std::lock_guard guard(t.lock);
    is_window = t.is_window;
  }
  // The window system's check may take its own lock: it runs outside the table's.
  if (hWnd && !(is_window ? is_window(hWnd) : IsWindow(hWnd) != FALSE)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::lock_guard guard(t.lock);
  HDC made = new_dc(t, hWnd ? dc_type::window : dc_type::screen, hWnd);
  if (made && hWnd) t.objects.at(value_of(made)).whole_window = whole_window;
  return made;
}

}  // namespace

HDC GetDC(HWND hWnd) { return window_dc(hWnd, false); }

HDC GetWindowDC(HWND hWnd) { return window_dc(hWnd, true); }

int ReleaseDC(HWND hWnd, HDC hDC) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  object* dc = find_dc(t, hDC);
  // The window must be the one the DC was made for. A screen DC has a null window, so it is
  // released with a null hWnd. GetWindowDC's DCs pass the same test.
  if (!dc || dc->type == dc_type::memory || dc->window != hWnd) return 0;
  remove_dc(t, value_of(hDC));
  return 1;
}

HWND WindowFromDC(HDC hDC) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  object* dc = find_dc(t, hDC);
  return dc ? dc->window : nullptr;
}

int GetDeviceCaps(HDC hdc, int index) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  if (!find_dc(t, hdc)) return 0;
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return static_cast<int>(win::ui::dpi());
    case HORZRES: return 1920;
    case VERTRES: return 1080;
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    default: return 0;
  }
}

namespace win::ui {

// Sets the new DPI and keeps the value that set_dpi hands back. Nested scopes must end in reverse
// order for the first value to return.
scoped_dpi::scoped_dpi(UINT value) : previous_(set_dpi(value)) {}
scoped_dpi::~scoped_dpi() { set_dpi(previous_); }

HDC window_paint_dc(HWND window, bool acquire, HDC release) {
  // release is used only when giving a DC back, and acquire then has to be false; the answer in
  // that case is NULL.
  if (acquire) return GetDC(window);
  ReleaseDC(window, release);
  return nullptr;
}

void set_window_check(std::function<bool(HWND)> is_window) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  t.is_window = std::move(is_window);
}

gdi_counts live_gdi_objects() {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  gdi_counts counts;
  for (const auto& [handle, o] : t.objects) {
    // Shared icons are skipped here as well, since make_icon stores them as stock.
    if (o.stock) continue;
    switch (o.what) {
      case kind::dc: ++counts.dcs; break;
      case kind::font: ++counts.fonts; break;
      case kind::bitmap: ++counts.bitmaps; break;
      case kind::brush: ++counts.brushes; break;
      case kind::pen: ++counts.pens; break;
      case kind::icon: ++counts.icons; break;
      case kind::region: ++counts.regions; break;
    }
  }
  return counts;
}

std::string describe_live_gdi_objects() {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  std::ostringstream out;
  for (const auto& [handle, o] : t.objects) {
    if (o.stock) continue;
    // Back to decimal after the handle, so that a bitmap's sides read as ordinary numbers: "bitmap
    // 0x10004 32x16".
    out << kind_name(o.what) << " 0x" << std::hex << handle << std::dec;
    if (o.what == kind::bitmap) out << " " << o.width << "x" << o.height;
    if (o.what == kind::dc && o.window) out << " of window " << o.window;
    out << "\n";
  }
  return out.str();
}

std::vector<std::uint32_t> bitmap_pixels(HBITMAP bitmap) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  object* o = find(t, bitmap);
  if (!o || o->what != kind::bitmap) return {};
  // The caller may have written to a DIB section's memory since the last drawing, so it is read in
  // before the copy is made.
  dib_to_pixels(*o);
  return o->pixels;
}

// Either dc or window is set, by the constructor used, and record matches on that one. The state
// has its own lock, so reading the calls does not hold up the handle table.
struct drawing_recorder::state {
  HDC dc = nullptr;
  HWND window = nullptr;
  std::mutex lock;
  std::vector<drawing_call> calls;
};

drawing_recorder::drawing_recorder(HDC dc) : state_(std::make_shared<state>()) {
  state_->dc = dc;
  table& t = the_table();
  std::lock_guard guard(t.lock);
  t.recorders.push_back(state_);
}

drawing_recorder::drawing_recorder(HWND window) : state_(std::make_shared<state>()) {
  state_->window = window;
  table& t = the_table();
  std::lock_guard guard(t.lock);
  t.recorders.push_back(state_);
}

drawing_recorder::~drawing_recorder() {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  // The destructor body runs while state_ is still held, so its own entry can be locked and
  // compared. Entries whose recorder is already gone are dropped in the same pass.
  std::erase_if(t.recorders, [&](const auto& weak) {
    auto strong = weak.lock();
    return !strong || strong == state_;
  });
}

std::vector<drawing_call> drawing_recorder::calls() const {
  std::lock_guard guard(state_->lock);
  return state_->calls;
}

void drawing_recorder::clear() {
  std::lock_guard guard(state_->lock);
  state_->calls.clear();
}

namespace detail {

bool selected_font(HDC dc, LOGFONTW& font, HFONT& handle) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  object* o = find_dc(t, dc);
  if (!o) return false;
  object* selected = find(t, handle_of<void*>(o->font_in));
  if (!selected) return false;
  font = font_of(*selected);
  handle = handle_of<HFONT>(o->font_in);
  return true;
}

void record(HDC dc, drawing_call call) {
  // Recorders are gathered under the table's lock and written to after it is released, so the two
  // locks are never held together here. The shared pointers keep each state alive if its recorder
  // is destroyed in between.
  std::vector<std::shared_ptr<drawing_recorder::state>> targets;
  {
    table& t = the_table();
    std::lock_guard guard(t.lock);
    object* o = find_dc(t, dc);
    if (!o) return;
    // The DC's window, colours and modes are filled in here, so callers need not set them. A
    // memory DC that buffers a window still records a null window, though that window's recorders
    // receive the call.
    call.dc = dc;
    call.window = o->window;
    call.text_color = o->settings.text_color;
    call.bk_mode = o->settings.bk_mode;
    call.brush_origin = o->settings.brush_origin;
    for (const auto& weak : t.recorders)
      if (auto r = weak.lock(); r && ((r->dc && r->dc == dc) || (r->window && (r->window == o->window || r->window == o->buffers_for))))
        targets.push_back(r);
  }
  for (const auto& r : targets) {
    std::lock_guard guard(r->lock);
    r->calls.push_back(call);
  }
}

bool with_dc(HDC dc, const std::function<void(dc_access&)>& action) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  dc_access access;
  if (!access_of(t, dc, access)) return false;
  // For a DIB section, the action draws on the working pixels between two copies: in from the
  // caller's memory and back out to it. access already points at those pixels, which the copy in
  // fills without moving. Each call thus converts the whole bitmap, however little is drawn.
  object* dib = dib_of_dc(t, dc);
  if (dib) dib_to_pixels(*dib);
  action(access);
  if (dib) pixels_to_dib(*dib);
  return true;
}

bool with_dcs(HDC dst, HDC src, const std::function<void(dc_access&, dc_access*)>& action) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  dc_access destination, source;
  if (!access_of(t, dst, destination)) return false;
  if (src && !access_of(t, src, source)) return false;
  object* dst_dib = dib_of_dc(t, dst);
  object* src_dib = src ? dib_of_dc(t, src) : nullptr;
  if (dst_dib) dib_to_pixels(*dst_dib);
  // When both DCs are the same, one refresh is enough. Only the destination is written back, so
  // changes an action made to a separate source section's pixels would not reach its memory.
  if (src_dib && src_dib != dst_dib) dib_to_pixels(*src_dib);
  action(destination, src ? &source : nullptr);
  if (dst_dib) pixels_to_dib(*dst_dib);
  return true;
}

bool brush_of(HBRUSH brush, brush_paint& out) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  object* o = brush_object(t, brush);
  return o && paint_of(*o, out);
}

HICON make_icon(icon_image image, bool shared) {
  object o;
  o.what = kind::icon;
  // Shared icons use the stock flag, which keeps them out of the live counts and makes
  // destroy_icon leave them in place.
  o.stock = shared;
  o.icon = std::move(image);
  table& t = the_table();
  std::lock_guard guard(t.lock);
  return handle_of<HICON>(add(t, std::move(o)));
}

bool icon_of(HICON icon, icon_image& out) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  object* o = find(t, icon);
  if (!o || o->what != kind::icon) return false;
  // Hands out a copy, painter included, so the caller can run the painter after the lock is
  // released.
  out = o->icon;
  return true;
}

bool destroy_icon(HICON icon) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  object* o = find(t, icon);
  if (!o || o->what != kind::icon) return false;
  // A shared icon answers true as well, though nothing is freed.
  if (!o->stock) t.objects.erase(value_of(icon));
  return true;
}

void attach_window_surface(HWND window, std::shared_ptr<std::vector<std::uint32_t>> buffer, int width, int height,
                           POINT origin, RECT clip) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  // Replaces any surface the window already had. DCs got earlier see the change at their next
  // drawing, because access_of looks the surface up each time.
  t.window_surfaces[window] = window_surface{std::move(buffer), width, height, origin, clip};
}

void attach_window_frame_surface(HWND window, std::shared_ptr<std::vector<std::uint32_t>> buffer, int width, int height,
                                 POINT origin, RECT clip) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  t.frame_surfaces[window] = window_surface{std::move(buffer), width, height, origin, clip};
}

void detach_window_surfaces(const std::shared_ptr<std::vector<std::uint32_t>>& buffer) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  // Matches on the buffer itself, not its contents, so a window that has since been attached to
  // another rendering keeps that attachment.
  std::erase_if(t.window_surfaces, [&](const auto& entry) { return entry.second.buffer == buffer; });
  std::erase_if(t.frame_surfaces, [&](const auto& entry) { return entry.second.buffer == buffer; });
}

// GDI+ draws where the DC's drawing would land: its bitmap or a window rendering's buffer, moved
// by the DC's viewport origin.
bool with_dc_surface(HDC dc, const std::function<void(dc_surface&)>& draw) {
  return with_dc(dc, [&](dc_access& access) {
    // A DC without pixels still makes the call answer true, as with_dc reports only whether the DC
    // is known.
    if (!access.target.pixels) return;
    dc_surface surface;
    surface.pixels = access.target.pixels;
    surface.width = access.target.width;
    surface.height = access.target.height;
    // The buffer position of logical (0, 0): with the target at (10, 20) and the viewport moved by
    // (5, 0), it is (15, 20).
    surface.origin = {access.target.origin.x + access.settings->viewport.x,
                      access.target.origin.y + access.settings->viewport.y};
    surface.bounds = access.target.bounds;
    draw(surface);
  });
}

HBITMAP create_bitmap(int width, int height, std::vector<std::uint32_t> pixels) {
  object o;
  o.what = kind::bitmap;
  o.width = width;
  o.height = height;
  // The vector must hold width * height values, as drawing takes the buffer's extent from the two
  // sides.
  o.pixels = std::move(pixels);
  table& t = the_table();
  std::lock_guard guard(t.lock);
  return handle_of<HBITMAP>(add(t, std::move(o)));
}
bool offset_viewport_origin(HDC dc, int dx, int dy, POINT* previous) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  object* o = find_dc(t, dc);
  if (!o) return false;
  if (previous) *previous = o->settings.viewport;
  // Adds to the origin already there, so nested moves accumulate. previous receives the value from
  // before the move, for putting it back.
  o->settings.viewport.x += dx;
  o->settings.viewport.y += dy;
  return true;
}

HBITMAP create_dib_section(int width, int height, bool bottom_up, void** bits, int bit_count,
                           std::vector<std::uint32_t> colours) {
  object o;
  o.what = kind::bitmap;
  o.width = width;
  o.height = height;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  o.pixels.assign(count, 0);
  // The memory is held in 32-bit words, which match the 4-byte row padding. A 1-bit section 10
  // wide and 3 high has 4 bytes a row, hence 3 words.
  o.dib.assign(dib_stride(width, bit_count) / 4 * static_cast<std::size_t>(height), 0);
  o.dib_bottom_up = bottom_up;
  o.dib_bits = static_cast<WORD>(bit_count);
  o.dib_colours = std::move(colours);
  // Zeroed memory is entry 0 everywhere: the pixels start as its colour.
  dib_to_pixels(o);
  table& t = the_table();
  std::lock_guard guard(t.lock);
  const std::uintptr_t value = add(t, std::move(o));
  // The caller keeps this address for as long as the bitmap lives, so dib must never be resized or
  // reassigned once the section is in the table.
  if (bits) *bits = t.objects.at(value).dib.data();
  return handle_of<HBITMAP>(value);
}

bool dib_colour_table(HDC dc, const std::function<void(std::vector<std::uint32_t>&)>& action) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  object* o = dib_of_dc(t, dc);
  if (!o || o->dib_colours.empty()) return false;
  // Only the table changes here; the entries in the section's memory stay. The new colours show
  // when dib_to_pixels next runs, which with_dc does before each drawing.
  action(o->dib_colours);
  return true;
}

bool with_bitmap(HBITMAP bitmap, const std::function<void(bitmap_access&)>& action) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  object* o = find(t, bitmap);
  if (!o || o->what != kind::bitmap || o->stock) return false;
  dib_to_pixels(*o);
  // The callback may change the pixel values but must keep the vector's size, since pixels_to_dib
  // then reads height rows of width from it.
  bitmap_access access{&o->pixels, o->width, o->height, !o->dib.empty(), o->dib_bottom_up};
  action(access);
  pixels_to_dib(*o);
  return true;
}

HRGN make_region(std::vector<RECT> rects) {
  object o;
  o.what = kind::region;
  // The rectangles are stored as given: neither this nor set_region_rects checks that they are
  // disjoint, so the caller has to see to it. An empty list is accepted.
  o.region = std::move(rects);
  table& t = the_table();
  std::lock_guard guard(t.lock);
  return handle_of<HRGN>(add(t, std::move(o)));
}

bool region_rects(HRGN region, std::vector<RECT>& out) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  object* o = find(t, region);
  if (!o || o->what != kind::region) return false;
  out = o->region;
  return true;
}

bool set_region_rects(HRGN region, std::vector<RECT> rects) {
  table& t = the_table();
  std::lock_guard guard(t.lock);
  object* o = find(t, region);
  if (!o || o->what != kind::region) return false;
  o->region = std::move(rects);
  return true;
}

}  // namespace detail
}  // namespace win::ui
