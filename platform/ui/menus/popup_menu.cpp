// The popup menu: a "#32768" window per open level, laid out from the menu's items, and the
// modal loop of TrackPopupMenuEx that takes the thread's input while the menu is open.
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/core/last_error.h"
#include "platform/ui/controls/control_support.h"
#include "platform/ui/core/metrics.h"
#include "platform/ui/gdi/raster.h"
#include "platform/ui/menus/menu_table.h"
#include "platform/ui/menus/menus.h"
#include "platform/ui/queue/queue.h"
#include "platform/ui/render/render.h"

namespace {

using win::ui::detail::menu_item;

// The window class shared by all open levels; menu_proc is its window procedure.
constexpr wchar_t k_class[] = L"#32768";
// WM_MOUSEACTIVATE's answer that leaves the active window as it is.
constexpr LRESULT k_no_activate = 3;

// Turns a length given for 96 DPI into one for the current DPI: 20 stays 20 at 96 DPI and becomes
// 30 at 144.
int scaled(int pixels) { return MulDiv(pixels, static_cast<int>(win::ui::dpi()), 96); }

// An open level as its window shows it; read by GetMenuItemRect from any thread.
struct shown_menu {
  // Only the handle is kept. Painting and input read the items again from the menu, while the
  // rectangles below stay as they were laid out when the level opened.
  HMENU menu = nullptr;
  // Index of the highlighted item; -1 when none is.
  int hot = -1;
  // In the order of the menu's items, so one index serves both lists.
  std::vector<RECT> items;  // client coordinates
};

// Guards the map of shown menus. It is not recursive and menu_proc takes it too, so it is released
// before a message is sent or a window is destroyed.
std::mutex g_shown_lock;
// tracker::open adds the entries and WM_NCDESTROY erases them. Callers hold g_shown_lock for as
// long as they use the map or a reference into it.
std::map<HWND, shown_menu>& shown() {
  static std::map<HWND, shown_menu> windows;
  return windows;
}

bool separator(const menu_item& item) { return (item.type & MFT_SEPARATOR) != 0; }
// MFS_GRAYED has two bits, so either MF_GRAYED or MF_DISABLED alone is enough to make an item
// grey.
bool grey(const menu_item& item) { return (item.state & MFS_GRAYED) != 0; }

// The part before the first tab: "Copy\tCtrl+C" gives "Copy". Without a tab, find answers npos and
// the whole text is the label.
std::wstring label_of(const menu_item& item) { return item.text.substr(0, item.text.find(L'\t')); }
std::wstring accelerator_of(const menu_item& item) {
  const auto tab = item.text.find(L'\t');
  return tab == std::wstring::npos ? std::wstring() : item.text.substr(tab + 1);
}

// The items' rectangles in the window's client area and the client size they need.
std::vector<RECT> layout(const std::vector<menu_item>& items, SIZE& client) {
  const int line = win::ui::detail::text_line_height(nullptr);
  // One column stands on the left for the marks and one on the right for the submenu arrow; the
  // gap separates a label from its accelerator.
  const int column = scaled(20), gap = scaled(12), pad = scaled(2);
  int width = 0;
  for (const auto& item : items) {
    if (separator(item)) continue;
    int w = win::ui::detail::text_width(nullptr, label_of(item));
    const auto accel = accelerator_of(item);
    if (!accel.empty()) w += gap + win::ui::detail::text_width(nullptr, accel);
    width = std::max(width, w);
  }
  // At 96 DPI a label of 60 pixels with an accelerator of 40 needs 60 + 12 + 40 = 112, and the two
  // columns and another gap bring the width to 164.
  width += 2 * column + gap;
  std::vector<RECT> rects;
  int y = pad;
  for (const auto& item : items) {
    // With a text line of 15 at 96 DPI, an item, a separator and an item take 2..23, 23..31 and
    // 31..52, and the client height becomes 54 with the bottom padding.
    const int h = separator(item) ? scaled(8) : line + scaled(6);
    rects.push_back(RECT{0, y, width, y + h});
    y += h;
  }
  client = SIZE{width, y + pad};
  return rects;
}

// The brush belongs to the system, so it is not deleted here.
void fill(HDC dc, const RECT& r, int color) { FillRect(dc, &r, GetSysColorBrush(color)); }

// The marks are drawn from small rectangles, so they look alike at every DPI.
void draw_check(HDC dc, const RECT& cell, int color) {
  // The unit of the drawing is at least one pixel, so the mark cannot vanish at a low DPI.
  const int u = std::max(1, scaled(1));
  const int cx = (cell.left + cell.right) / 2, cy = (cell.top + cell.bottom) / 2;
  for (int i = 0; i < 7; ++i) {
    const int x = cx - 4 * u + i * u;
    // The tops of the seven columns lie at -1, 0, 1, 2, 1, 0 and -1 units from the middle: three
    // steps down to the lowest column, then three up again.
    const int y = i < 3 ? cy + i * u - u : cy + (4 - i) * u + u;
    fill(dc, RECT{x, y, x + u, y + 3 * u}, color);
  }
}

void draw_dot(HDC dc, const RECT& cell, int color) {
  const int u = std::max(1, scaled(1));
  const int cx = (cell.left + cell.right) / 2, cy = (cell.top + cell.bottom) / 2;
  // Half the width of each row in units, so the rows are 2, 4, 6, 6, 4 and 2 units wide and look
  // round.
  static const int half[] = {1, 2, 3, 3, 2, 1};
  for (int row = 0; row < 6; ++row) {
    const int y = cy - 3 * u + row * u;
    fill(dc, RECT{cx - half[row] * u, y, cx + half[row] * u, y + u}, color);
  }
}

void draw_arrow(HDC dc, const RECT& cell, int color) {
  const int u = std::max(1, scaled(1));
  // Moved left by two units, because the arrow is four columns wide. Their heights are 8, 6, 4 and
  // 2 units, which makes it point right.
  const int cx = (cell.left + cell.right) / 2 - 2 * u, cy = (cell.top + cell.bottom) / 2;
  for (int col = 0; col < 4; ++col)
    fill(dc, RECT{cx + col * u, cy - (4 - col) * u, cx + (col + 1) * u, cy + (4 - col) * u}, color);
}

void draw_bitmap(HDC dc, HBITMAP bitmap, const RECT& cell) {
  BITMAP info{};
  // A handle that GetObjectW cannot describe draws nothing.
  if (!bitmap || !GetObjectW(bitmap, sizeof info, &info)) return;
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(source, bitmap);
  // The bitmap keeps its own size and is only centred in the cell.
  const int x = (cell.left + cell.right - info.bmWidth) / 2, y = (cell.top + cell.bottom - info.bmHeight) / 2;
  BitBlt(dc, x, y, info.bmWidth, info.bmHeight, source, 0, 0, SRCCOPY);
  // The bitmap must leave the DC before the DC is deleted; it stays the property of whoever set it
  // on the item.
  SelectObject(source, old);
  DeleteDC(source);
}

// A menu's text hides its mnemonic marks, as menus do until the keyboard is used.
void draw_text(HDC dc, const std::wstring& text, RECT rect, HFONT font, int color, UINT align) {
  // A null font stands for the stock GUI font. The previous font is selected again at the end,
  // which lets paint delete the bold one.
  HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(color));
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, align | DT_SINGLELINE | DT_VCENTER | DT_HIDEPREFIX);
  SelectObject(dc, old);
}

// Works on a copy of the window's entry, so the lock is not held while drawing. The items are read
// afresh, so a changed text or check mark appears at the next paint. A window without an entry has
// no rectangles and gets only its background.
void paint(HWND hwnd) {
  shown_menu state;
  {
    std::lock_guard guard(g_shown_lock);
    auto it = shown().find(hwnd);
    if (it != shown().end()) state = it->second;
  }
  const auto items = win::ui::detail::menu_items(state.menu).value_or(std::vector<menu_item>{});
  win::ui::detail::paint_client(hwnd, [&](HDC dc, const RECT& client) {
    fill(dc, client, COLOR_MENU);
    HFONT bold = nullptr;
    LOGFONTW font{};
    // The default item's font is the stock GUI font with only its weight changed. If it cannot be
    // made, bold stays null and draw_text falls back to the stock font.
    if (GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font)) {
      font.lfWeight = FW_BOLD;
      bold = CreateFontIndirectW(&font);
    }
    const int column = scaled(20);
    // The menu may have gained or lost items since the level was laid out, so the shorter list
    // sets the end.
    for (std::size_t i = 0; i < items.size() && i < state.items.size(); ++i) {
      const menu_item& item = items[i];
      RECT r = state.items[i];
      // Stretches the row to the real client edge, so the highlight and the arrow reach it.
      r.right = client.right;
      if (separator(item)) {
        const int mid = (r.top + r.bottom) / 2;
        // Two lines of one pixel, dark above light, look like a groove: for a row from 23 to 31
        // they fill pixel rows 26 and 27.
        fill(dc, RECT{r.left + scaled(2), mid - 1, r.right - scaled(2), mid}, COLOR_BTNSHADOW);
        fill(dc, RECT{r.left + scaled(2), mid, r.right - scaled(2), mid + 1}, COLOR_BTNHIGHLIGHT);
        continue;
      }
      const bool hot = static_cast<int>(i) == state.hot;
      if (hot) fill(dc, r, COLOR_HIGHLIGHT);
      // Grey goes before highlighted: a grey item under the pointer gets the highlight's
      // background but keeps its grey text.
      const int color = grey(item) ? COLOR_GRAYTEXT : hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT;
      const RECT mark{r.left, r.top, r.left + column, r.bottom};
      const bool checked = (item.state & MFS_CHECKED) != 0;
      // An item shows one mark at most. A checked item takes its own checked bitmap first, then
      // the radio dot, then the check; the unchecked bitmap and the item's bitmap appear only
      // while it is not checked.
      if (checked && item.checked)
        draw_bitmap(dc, item.checked, mark);
      else if (checked && (item.type & MFT_RADIOCHECK))
        draw_dot(dc, mark, color);
      else if (checked)
        draw_check(dc, mark, color);
      else if (item.unchecked)
        draw_bitmap(dc, item.unchecked, mark);
      else if (item.bitmap)
        draw_bitmap(dc, item.bitmap, mark);
      // Label and accelerator share this rectangle, one aligned left and the other right; the
      // width that layout computed keeps them apart.
      RECT text{r.left + column, r.top, r.right - column, r.bottom};
      draw_text(dc, label_of(item), text, (item.state & MFS_DEFAULT) ? bold : nullptr, color, DT_LEFT);
      const auto accel = accelerator_of(item);
      if (!accel.empty()) draw_text(dc, accel, text, nullptr, color, DT_RIGHT);
      if (item.submenu) draw_arrow(dc, RECT{r.right - column, r.top, r.right, r.bottom}, color);
    }
    if (bold) DeleteObject(bold);
  });
}

// Whether the command lies in the menu or one of its submenus.
bool holds_command(HMENU menu, UINT id, int depth) {
  // The count is -1 for an unknown menu, so the loop does not run. The depth limit of 32 ends the
  // recursion even if a menu contains itself. An item that opens a submenu is searched through,
  // and its own id is not compared.
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count && depth < 32; ++i) {
    HMENU sub = GetSubMenu(menu, i);
    if (sub ? holds_command(sub, id, depth + 1) : GetMenuItemID(menu, i) == id) return true;
  }
  return false;
}

// Answers for this window's level only. For a command deeper down it gives the item whose submenu
// leads there, so a driver clicks that item and then asks the window that opens.
LRESULT point_of_command(HWND hwnd, UINT id) {
  HMENU menu = nullptr;
  {
    std::lock_guard guard(g_shown_lock);
    auto it = shown().find(hwnd);
    if (it == shown().end()) return 0;
    // Only the handle is taken under the lock, because GetMenuItemRect below locks the same mutex.
    menu = it->second.menu;
  }
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    HMENU sub = GetSubMenu(menu, i);
    const bool own = !sub && GetMenuItemID(menu, i) == id;
    if (!own && !(sub && holds_command(sub, id, 1))) continue;
    RECT r{};
    if (!GetMenuItemRect(hwnd, menu, static_cast<UINT>(i), &r)) return 0;
    POINT middle{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    // GetMenuItemRect answers in screen coordinates, while the asker expects client ones.
    ScreenToClient(hwnd, &middle);
    const auto x = static_cast<WORD>(middle.x), y = static_cast<WORD>(middle.y);
    // The DWORD cast keeps a set top bit of y from extending its sign over the flags in bits 40
    // and 41. The middle (82, 12) gives 0x000C0052 with one of these bits added.
    return static_cast<LRESULT>(static_cast<DWORD>(MAKELONG(x, y))) | (own ? win::ui::k_menu_point_is_command : win::ui::k_menu_point_opens_popup);
  }
  return 0;
}

LRESULT menu_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case win::ui::k_menu_point_message:
      return point_of_command(hwnd, static_cast<UINT>(wParam));
    case win::ui::k_menu_click_message: {
      const LPARAM at = static_cast<LPARAM>(static_cast<DWORD>(wParam));
      // Posted, so that the three messages pass through the modal loop to tracker::mouse in this
      // order; menu_proc itself does not act on mouse buttons.
      PostMessageW(hwnd, WM_MOUSEMOVE, 0, at);
      PostMessageW(hwnd, WM_LBUTTONDOWN, 0x0001, at);
      PostMessageW(hwnd, WM_LBUTTONUP, 0, at);
      return 0;
    }
    case MN_GETHMENU: {
      std::lock_guard guard(g_shown_lock);
      auto it = shown().find(hwnd);
      return it == shown().end() ? 0 : reinterpret_cast<LRESULT>(it->second.menu);
    }
    case WM_PAINT:
      paint(hwnd);
      return 0;
    case WM_ERASEBKGND:
      // Claims the background as erased, since paint fills the whole client area itself; erasing
      // first would only flicker.
      return 1;
    case WM_MOUSEACTIVATE:
      return k_no_activate;
    case WM_NCDESTROY: {
      // The entry goes however the window came to be destroyed, so the map keeps no handle that
      // the system may give out again.
      std::lock_guard guard(g_shown_lock);
      shown().erase(hwnd);
      break;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void register_menu_class() {
  // The class is registered once for the process, whichever thread opens a menu first.
  static std::once_flag once;
  std::call_once(once, [] { win::ui::detail::register_control_class(k_class, menu_proc); });
}

// The menu's window rectangle for a wanted point, its alignment flags and the exclusion
// rectangle, kept on the screen.
RECT place_menu(SIZE size, int x, int y, UINT flags, const RECT* exclude) {
  // The order matters: alignment gives the wanted corner, the exclusion rectangle may move it, and
  // the clamp to the screen has the last word.
  const int screen_w = GetSystemMetrics(SM_CXSCREEN), screen_h = GetSystemMetrics(SM_CYSCREEN);
  if (flags & TPM_CENTERALIGN)
    x -= size.cx / 2;
  else if (flags & TPM_RIGHTALIGN)
    x -= size.cx;
  if (flags & TPM_VCENTERALIGN)
    y -= size.cy / 2;
  else if (flags & TPM_BOTTOMALIGN)
    y -= size.cy;
  // Edges that only touch do not overlap, so a menu may stand directly beside the excluded
  // rectangle.
  auto overlaps = [&](int left, int top) {
    return exclude && left < exclude->right && left + size.cx > exclude->left && top < exclude->bottom &&
           top + size.cy > exclude->top;
  };
  if (overlaps(x, y)) {
    // TPM_VERTICAL tries below and then above, otherwise right and then left. On a screen 1920
    // wide, a menu of 164 beside a rectangle from 1736 to 1900 would end at 2064, so it goes left
    // to 1572.
    if (flags & TPM_VERTICAL)
      y = exclude->bottom + size.cy <= screen_h ? exclude->bottom : exclude->top - size.cy;
    else
      x = exclude->right + size.cx <= screen_w ? exclude->right : exclude->left - size.cx;
  }
  // The inner max keeps the upper bound from falling below 0, which std::clamp requires; a menu
  // larger than the screen starts at 0.
  x = std::clamp(x, 0, std::max(0, screen_w - static_cast<int>(size.cx)));
  y = std::clamp(y, 0, std::max(0, screen_h - static_cast<int>(size.cy)));
  return RECT{x, y, x + size.cx, y + size.cy};
}

struct level {
  HWND window = nullptr;
  HMENU menu = nullptr;
};

// One run of a popup menu. The open levels form a stack; run hands keyboard and mouse messages to
// key and mouse, which move the highlight, open or close levels and set done_ to end the loop. The
// caller opens the first level, runs the loop, calls close_all and then reads chosen.
class tracker {
 public:
  tracker(HWND owner, UINT flags) : owner_(owner), flags_(flags) {}

  bool notify() const { return !(flags_ & TPM_NONOTIFY); }

  // Opens a level beside a point; the owner may change the menu in WM_INITMENUPOPUP first.
  bool open(HMENU menu, int x, int y, const RECT* exclude, int index_in_parent) {
    if (notify()) SendMessageW(owner_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(static_cast<WORD>(index_in_parent), 0));
    // Read after the message above, so that the layout includes what the owner changed in its
    // handler.
    const auto items = win::ui::detail::menu_items(menu);
    if (!items) return false;
    SIZE client{};
    shown_menu state;
    state.menu = menu;
    state.items = layout(*items, client);
    RECT frame{0, 0, client.cx, client.cy};
    const DWORD style = WS_POPUP | WS_BORDER;
    // layout measures the client area; this adds the border to get the size of the window.
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
    const RECT at = place_menu(SIZE{frame.right - frame.left, frame.bottom - frame.top}, x, y, flags_, exclude);
    HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, k_class, L"", style, at.left, at.top,
                                  at.right - at.left, at.bottom - at.top, owner_, nullptr, nullptr, nullptr);
    if (!window) return false;
    {
      std::lock_guard guard(g_shown_lock);
      // Entered before the window is shown, so its first paint finds the rectangles.
      shown()[window] = state;
    }
    // The menu must not take the activation from the owner's window.
    ShowWindow(window, SW_SHOWNOACTIVATE);
    levels_.push_back(level{window, menu});
    // The capture stays with the first level however many are open. It brings the thread the
    // clicks outside the menu's windows, which dismiss the menu.
    SetCapture(levels_.front().window);
    return true;
  }

  void close_level() {
    if (levels_.empty()) return;
    // A copy, since pop_back destroys the element and both its handles are still needed.
    const level last = levels_.back();
    levels_.pop_back();
    if (notify()) SendMessageW(owner_, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(last.menu), 0);
    DestroyWindow(last.window);
  }

  void close_all() {
    while (!levels_.empty()) close_level();
    if (GetCapture()) ReleaseCapture();
  }

  int hot(std::size_t depth) const {
    std::lock_guard guard(g_shown_lock);
    auto it = shown().find(levels_[depth].window);
    return it == shown().end() ? -1 : it->second.hot;
  }

  void set_hot(std::size_t depth, int index) {
    {
      std::lock_guard guard(g_shown_lock);
      auto it = shown().find(levels_[depth].window);
      // Without this test each mouse move inside one item would repaint the window and send
      // WM_MENUSELECT again.
      if (it == shown().end() || it->second.hot == index) return;
      it->second.hot = index;
    }
    InvalidateRect(levels_[depth].window, nullptr, TRUE);
    // Taking the highlight away repaints the window but is not reported to the owner.
    if (!notify() || index < 0) return;
    const auto items = win::ui::detail::menu_items(levels_[depth].menu);
    if (!items || static_cast<std::size_t>(index) >= items->size()) return;
    const menu_item& item = (*items)[static_cast<std::size_t>(index)];
    const UINT state = MF_HILITE | (item.state & (MF_GRAYED | MF_DISABLED | MF_CHECKED)) | (item.submenu ? MF_POPUP : 0) |
                       (item.type & MFT_SEPARATOR);
    // WM_MENUSELECT names an item that opens a submenu by its position and any other item by its
    // command id.
    const WORD id = static_cast<WORD>(item.submenu ? static_cast<UINT>(index) : item.id);
    SendMessageW(owner_, WM_MENUSELECT, MAKEWPARAM(id, static_cast<WORD>(state)),
                 reinterpret_cast<LPARAM>(levels_[depth].menu));
  }

  // The level and item under a screen point; false when it lies outside every level.
  bool hit(POINT screen, std::size_t& depth, int& index) const {
    // Goes from the deepest level to the first, because a submenu's window may cover part of its
    // parent.
    for (std::size_t d = levels_.size(); d-- > 0;) {
      RECT r{};
      GetWindowRect(levels_[d].window, &r);
      if (!win::ui::detail::inside(r, screen)) continue;
      depth = d;
      // A point on the border or the padding is inside the level without an item: the answer is
      // true with -1, so a click there does not dismiss the menu.
      index = -1;
      POINT client = screen;
      ScreenToClient(levels_[d].window, &client);
      std::lock_guard guard(g_shown_lock);
      auto it = shown().find(levels_[d].window);
      if (it == shown().end()) return true;
      for (std::size_t i = 0; i < it->second.items.size(); ++i) {
        RECT item = it->second.items[i];
        // Only the height decides: the sides are moved far out so that the row counts over the
        // full width of the window.
        item.left = -100000;
        item.right = 100000;
        if (win::ui::detail::inside(item, client)) index = static_cast<int>(i);
      }
      return true;
    }
    return false;
  }

  // Acts on an item of a level: a submenu opens, a grey item or a separator does nothing, any
  // other item ends the loop with its id.
  void activate(std::size_t depth, int index) {
    while (levels_.size() > depth + 1) close_level();
    const auto items = win::ui::detail::menu_items(levels_[depth].menu);
    if (!items || index < 0 || static_cast<std::size_t>(index) >= items->size()) return;
    const menu_item& item = (*items)[static_cast<std::size_t>(index)];
    // Levels deeper than this one are already closed by now; the loop goes on.
    if (separator(item) || grey(item)) return;
    if (item.submenu) {
      RECT r{};
      {
        std::lock_guard guard(g_shown_lock);
        // Copied under the lock, which must be free again before open takes it.
        r = shown()[levels_[depth].window].items[static_cast<std::size_t>(index)];
      }
      POINT corner{r.right, r.top};
      ClientToScreen(levels_[depth].window, &corner);
      RECT parent{};
      GetWindowRect(levels_[depth].window, &parent);
      // The corner is the client area's right edge and still lies within the parent's border. With
      // left alignment and no TPM_VERTICAL, place_menu therefore finds an overlap and moves the
      // submenu to the parent's right edge, or to its left side when the right has no room.
      open(item.submenu, corner.x, corner.y, &parent, index);
      return;
    }
    // Only recorded here: the command is returned or posted by TrackPopupMenuEx after all levels
    // are closed.
    chosen_ = item.id;
    done_ = true;
  }

  void key(WPARAM vk) {
    // Keys act on the deepest level. run checks that a level is open before it reads a message, so
    // the subtraction does not wrap.
    const std::size_t depth = levels_.size() - 1;
    switch (vk) {
      case VK_ESCAPE:
        if (levels_.size() > 1)
          close_level();
        else
          done_ = true;
        break;
      case VK_LEFT:
        if (levels_.size() > 1) close_level();
        break;
      case VK_UP:
      case VK_DOWN: {
        const auto items = win::ui::detail::menu_items(levels_[depth].menu).value_or(std::vector<menu_item>{});
        const int count = static_cast<int>(items.size());
        int at = hot(depth);
        // One round at most, so a menu made only of separators ends the search without a
        // highlight.
        for (int step = 0; step < count; ++step) {
          // Wraps at both ends, and -1 counts as before the first item: Down from -1 gives 0 and
          // Up gives the last. Grey items can be highlighted; only separators are skipped.
          at = vk == VK_DOWN ? (at + 1) % count : (at <= 0 ? count - 1 : at - 1);
          if (!separator(items[static_cast<std::size_t>(at)])) {
            set_hot(depth, at);
            break;
          }
        }
        break;
      }
      case VK_RIGHT:
      case VK_RETURN: {
        const int at = hot(depth);
        const auto items = win::ui::detail::menu_items(levels_[depth].menu).value_or(std::vector<menu_item>{});
        // Right acts only on an item with a submenu, while Enter also chooses a command. A level
        // opened this way starts without a highlight.
        if (at >= 0 && (vk == VK_RETURN || items[static_cast<std::size_t>(at)].submenu)) activate(depth, at);
        break;
      }
      default:
        break;
    }
  }

  void mouse(const MSG& msg) {
    // The coordinates are signed: under the capture a point left of or above the window is
    // negative. They become screen coordinates because hit compares them with every level.
    POINT screen{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
    ClientToScreen(msg.hwnd, &screen);
    std::size_t depth = 0;
    int index = -1;
    const bool over = hit(screen, depth, index);
    switch (msg.message) {
      case WM_MOUSEMOVE:
        // Moving only highlights; a submenu opens on a click or a key. Outside all levels the last
        // highlight stays.
        if (over) set_hot(depth, index);
        break;
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
        // A press inside a level does nothing, since items are chosen on release.
        if (!over) done_ = true;
        break;
      case WM_LBUTTONUP:
      case WM_RBUTTONUP:
        // A right release chooses an item only under TPM_RIGHTBUTTON.
        if (over && (msg.message == WM_LBUTTONUP || (flags_ & TPM_RIGHTBUTTON))) {
          set_hot(depth, index);
          activate(depth, index);
        }
        break;
      default:
        break;
    }
  }

  // The loop: the thread's keyboard and mouse input goes to the menu, everything else is
  // dispatched as usual.
  void run() {
    MSG msg{};
    bool idle_seen = false;
    while (!done_) {
      if (levels_.empty()) break;
      // A run's snapshots take the menu as the user first sees it.
      if (!idle_seen && !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        idle_seen = true;
        win::ui::snapshot_dialog(levels_.front().window);
        // The loop turns to GetMessageW next, which waits for input; idle_seen keeps the snapshot
        // from being taken twice.
        continue;
      }
      if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
        // WM_QUIT was meant for the thread's outer loop, so it is posted again with its exit code;
        // otherwise that loop would go on.
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      // Input queued before the loop ever went idle (a quick key or click) would close the menu
      // unseen: it is pictured before that input acts.
      const bool input = (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) ||
                         (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST);
      if (input && !idle_seen) {
        idle_seen = true;
        win::ui::snapshot_dialog(levels_.front().window);
      }
      if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
        key(msg.wParam);
        continue;
      }
      // Releases and characters are dropped, so the window with the focus does not see half of a
      // keystroke whose press the menu took.
      if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP || msg.message == WM_CHAR) continue;
      if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) {
        mouse(msg);
        continue;
      }
      // Leaves chosen_ at 0, which the caller treats as dismissed.
      if (msg.message == WM_CANCELMODE) break;
      // The menu's own WM_PAINT arrives this way, as do the owner's timers and other messages.
      DispatchMessageW(&msg);
    }
  }

  UINT chosen() const { return chosen_; }

 private:
  HWND owner_;
  UINT flags_;
  // The first level is at the front, the deepest at the back; an index into it is the depth the
  // methods take.
  std::vector<level> levels_;
  // The chosen command id; 0 means the menu was dismissed.
  UINT chosen_ = 0;
  bool done_ = false;
};

// Set while this thread runs a menu loop. The owner's handlers run inside that loop, and a second
// menu opened from one of them is refused; other threads may show their own.
thread_local bool t_tracking = false;

}  // namespace

namespace win::ui::detail {

// Gathers the windows under the lock and invalidates them after releasing it. A menu that is not
// shown matches no window and nothing happens.
void repaint_shown_menu(HMENU menu) {
  std::vector<HWND> windows;
  {
    std::lock_guard guard(g_shown_lock);
    for (const auto& [window, state] : shown())
      if (state.menu == menu) windows.push_back(window);
  }
  for (HWND window : windows) InvalidateRect(window, nullptr, TRUE);
}

}  // namespace win::ui::detail

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS params) {
  // The arguments are checked before the owner gets its first message, so a refused call sends
  // none.
  if (!IsMenu(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (params && params->cbSize != sizeof(TPMPARAMS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (t_tracking) {
    SetLastError(ERROR_POPUP_ALREADY_ACTIVE);
    return FALSE;
  }
  register_menu_class();
  // Set before the first message, so that a handler of WM_ENTERMENULOOP cannot open another menu.
  t_tracking = true;
  tracker track(owner, flags);
  if (track.notify()) {
    SendMessageW(owner, WM_ENTERMENULOOP, TRUE, 0);
    SendMessageW(owner, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
  }
  // If the first level does not open, the loop is skipped, but the owner still gets the closing
  // messages that match the opening ones.
  if (track.open(menu, x, y, params ? &params->rcExclude : nullptr, 0)) track.run();
  track.close_all();
  if (track.notify()) {
    // Flags of 0xFFFF with a null menu are the system's way to say that the menu has closed.
    SendMessageW(owner, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    SendMessageW(owner, WM_EXITMENULOOP, TRUE, 0);
  }
  t_tracking = false;
  const UINT chosen = track.chosen();
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  // Posted, so the owner handles the command after this call has returned and the menu's windows
  // are gone. The zero high word marks it as coming from a menu.
  if (chosen) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(chosen), 0), 0);
  return TRUE;
}

// The window argument is not used: the rectangle comes from the window that shows the menu now.
// Without such a window, or with a position past its items, the call fails with
// ERROR_MENU_ITEM_NOT_FOUND.
BOOL GetMenuItemRect(HWND, HMENU menu, UINT item, LPRECT rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HWND window = nullptr;
  // Filled under the lock and copied out only at the end, so a failed call leaves the caller's
  // rectangle unchanged.
  RECT found{};
  {
    std::lock_guard guard(g_shown_lock);
    for (const auto& [hwnd, state] : shown())
      if (state.menu == menu && item < state.items.size()) {
        window = hwnd;
        found = state.items[item];
      }
  }
  if (!window) {
    SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
    return FALSE;
  }
  RECT client{};
  GetClientRect(window, &client);
  // The same stretch to the client edge as in paint, so the answer matches the row as drawn.
  found.right = client.right;
  // Converts the rectangle's two corners from client to screen coordinates in place.
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&found), 2);
  *rect = found;
  return TRUE;
}
