// The toolbar: buttons laid out in a row, images from its image lists or asked of the parent with
// TBN_GETDISPINFOW at each paint, the parent's custom drawing stages, clicks that send WM_COMMAND
// (the commands of controls placed on it go on to the parent too), drop-down buttons that send
// TBN_DROPDOWN, and the tips of labels that mixed buttons do not show.
#include "platform/ui/controls/toolbar.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ui/controls/control_support.h"
#include "platform/ui/controls/tooltip.h"
#include "platform/ui/render/classic.h"

namespace {

using win::ui::detail::send_notify;

// One button as the toolbar keeps it. For a separator, image holds its width in pixels and not an
// image index.
struct button {
  int image = I_IMAGENONE;
  int command = 0;
  BYTE state = TBSTATE_ENABLED;
  BYTE style = BTNS_BUTTON;
  DWORD_PTR data = 0;
  // The iString value as the caller gave it, handed back by TB_GETBUTTON and TBN_DROPDOWN. What is
  // measured and drawn is text.
  INT_PTR string = -1;
  std::wstring text;
  int width = 0;  // TB_SETBUTTONINFOW's width; 0: sized by its image and text
};

// hot_item and pressed are indices into buttons, -1 for none. Sizes are kept as the caller set
// them, with 0 or -1 marking those still to be computed, so the defaults follow the present font,
// images and DPI.
struct toolbar_state {
  std::vector<button> buttons;
  // The size of the caller's TBBUTTON, set by TB_BUTTONSTRUCTSIZE and used as the step between
  // entries when buttons are added.
  std::size_t struct_size = sizeof(TBBUTTON);
  DWORD ex_style = 0;
  HIMAGELIST normal = nullptr, hot = nullptr, disabled = nullptr;
  int button_cx = 0, button_cy = 0;  // 0: from the bitmap size
  int bitmap_cx = 16, bitmap_cy = 15;
  int padding_cx = -1, padding_cy = -1;  // -1: the default, scaled to the DPI
  int hot_item = -1;
  int pressed = -1;
  HFONT font = nullptr;
  // Under TBSTYLE_TOOLTIPS: the toolbar's own tooltip control and the tools it holds now, one per
  // button whose label is not shown (its id the button's index + 1).
  HWND tips = nullptr;
  struct tip_tool {
    UINT_PTR id;
    RECT rect;
    std::wstring text;
    // Lets sync_tips compare whole lists of tools; RECT has no comparison of its own, so its sides
    // are compared one by one.
    bool operator==(const tip_tool& o) const {
      return id == o.id && rect.left == o.rect.left && rect.top == o.rect.top && rect.right == o.rect.right &&
             rect.bottom == o.rect.bottom && text == o.text;
    }
  };
  std::vector<tip_tool> tip_tools;
};

// Allocated once and never freed, so the table outlives static destruction at process exit.
win::ui::detail::shared_state_table<toolbar_state>& table() {
  static auto* all = new win::ui::detail::shared_state_table<toolbar_state>();
  return *all;
}

// Rounded to the nearest pixel: 7 becomes 9 at 120 DPI (8.75) and 11 at 144 DPI (10.5).
int scaled(int pixels) { return MulDiv(pixels, static_cast<int>(win::ui::dpi()), 96); }

// Under TBSTYLE_EX_MIXEDBUTTONS only buttons with BTNS_SHOWTEXT show their text.
bool has_text(const toolbar_state& s, const button& b) {
  if (b.text.empty()) return false;
  return !(s.ex_style & TBSTYLE_EX_MIXEDBUTTONS) || (b.style & BTNS_SHOWTEXT);
}

// The normal image list decides the size once it is set; the size from TB_SETBITMAPSIZE counts
// only without one.
SIZE image_size(const toolbar_state& s) {
  int cx = s.bitmap_cx, cy = s.bitmap_cy;
  if (s.normal) ImageList_GetIconSize(s.normal, &cx, &cy);
  return SIZE{cx, cy};
}

// The room around a button's image and text: TB_SETPADDING's, or 8 by 7 at 96 DPI.
int padding_x(const toolbar_state& s) { return s.padding_cx >= 0 ? s.padding_cx : scaled(8); }
// Zero is a padding a caller may ask for, which is why the unset value is -1.
int padding_y(const toolbar_state& s) { return s.padding_cy >= 0 ? s.padding_cy : scaled(7); }

// The extra width for the drop-down arrow, 0 when none is drawn. A BTNS_DROPDOWN button without
// TBSTYLE_EX_DRAWDDARROWS gets 0, and on_drop_down then treats the whole button as the drop-down
// part.
int arrow_width(const toolbar_state& s, const button& b) {
  if (b.style & BTNS_WHOLEDROPDOWN) return scaled(10);
  if ((b.style & BTNS_DROPDOWN) && (s.ex_style & TBSTYLE_EX_DRAWDDARROWS)) return scaled(14);
  return 0;
}

int button_height(const toolbar_state& s) {
  if (s.button_cy) return s.button_cy;
  // The taller of image and text line, plus the padding: a 15 pixel image beside a 13 pixel line
  // gives 15 + 7 = 22 at 96 DPI.
  return std::max<int>(image_size(s).cy, win::ui::detail::text_line_height(s.font)) + padding_y(s);
}

// Each button's rectangle in a row from the left; a hidden button takes no room.
std::vector<RECT> layout(HWND, const toolbar_state& s) {
  std::vector<RECT> rects;
  int x = 0;
  const int height = button_height(s);
  for (const button& b : s.buttons) {
    if (b.state & TBSTATE_HIDDEN) {
      // An empty rectangle still goes in, because callers use the same index for rects and
      // buttons.
      rects.push_back(RECT{x, 0, x, 0});
      continue;
    }
    int width = 0;
    if (b.style & BTNS_SEP) {
      // A separator's image field is its width; zero or a negative value gives the default gap.
      width = b.image > 0 ? b.image : scaled(8);
    } else {
      // At 96 DPI a 16 pixel image needs 16 + 8 = 24; a shown label 40 wide makes it 24 + 40 + 4 =
      // 68, and a drawn drop-down arrow 68 + 14 = 82. Room for the image is kept even when the
      // button has none.
      width = image_size(s).cx + padding_x(s);
      if (has_text(s, b)) width += win::ui::detail::text_width(s.font, b.text) + scaled(4);
      // A BTNS_AUTOSIZE button is as wide as what it shows, not the standard width.
      if (!(b.style & BTNS_AUTOSIZE)) width = std::max(width, s.button_cx);
      // The arrow is added after the standard width is applied, so a drop-down button of standard
      // width is wider than its plain neighbours.
      width += arrow_width(s, b);
      // A width set by TB_SETBUTTONINFOW replaces the whole sum, arrow included.
      if (b.width > 0) width = b.width;
    }
    rects.push_back(RECT{x, 0, x + width, height});
    x += width;
  }
  return rects;
}

// Under TBSTYLE_TOOLTIPS the label of each button that does not show it is the tip of the
// button's rectangle (texts only mixed buttons leave unshown). The tools follow the buttons as
// they are laid out now; the tooltip control is made for the first such label.
void sync_tips(HWND hwnd, toolbar_state& s) {
  if (!(win::ui::detail::window_style(hwnd) & TBSTYLE_TOOLTIPS)) return;
  std::vector<toolbar_state::tip_tool> wanted;
  const auto rects = layout(hwnd, s);
  for (std::size_t i = 0; i < s.buttons.size(); ++i) {
    const button& b = s.buttons[i];
    if ((b.style & BTNS_SEP) || (b.state & TBSTATE_HIDDEN) || b.text.empty() || has_text(s, b)) continue;
    // Index + 1 keeps the first button's tool id from being zero.
    wanted.push_back({static_cast<UINT_PTR>(i + 1), rects[i], b.text});
  }
  // This runs at each mouse move, so an unchanged list ends here without touching the tooltip
  // control.
  if (wanted == s.tip_tools) return;
  if (!s.tips && !wanted.empty())
    s.tips = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, hwnd, nullptr, nullptr, nullptr);
  // When the control could not be made, tip_tools stays as it was, so the lists still differ and
  // the next mouse move tries again.
  if (!s.tips) return;
  TTTOOLINFOW info{};
  info.cbSize = sizeof info;
  info.hwnd = hwnd;
  // The old tools are removed by their old ids, so this must come before tip_tools is replaced.
  for (const auto& t : s.tip_tools) {
    info.uId = t.id;
    SendMessageW(s.tips, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&info));
  }
  for (auto& t : wanted) {
    info.uId = t.id;
    info.rect = t.rect;
    // Points into the strings of wanted. Moving that vector into tip_tools below hands over its
    // buffer, so the texts keep their addresses until the next change of tools.
    info.lpszText = t.text.data();
    SendMessageW(s.tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
  }
  s.tip_tools = std::move(wanted);
}

// The pointer's messages reach the toolbar's tips as they reach the toolbar.
void relay_to_tips(HWND hwnd, toolbar_state& s, UINT message, WPARAM wParam, LPARAM lParam) {
  // The tools are brought up to date before the move is relayed, so the tooltip control judges it
  // by the rectangles of the present layout.
  if (message == WM_MOUSEMOVE) sync_tips(hwnd, s);
  if (!s.tips) return;
  MSG msg{};
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  SendMessageW(s.tips, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
}

// The index of the button under the point, or -1; separators do not count. A disabled button is
// still found, so callers that must not act on one check its state themselves.
int hit(HWND hwnd, const toolbar_state& s, POINT p) {
  const auto rects = layout(hwnd, s);
  for (std::size_t i = 0; i < rects.size(); ++i)
    if (!(s.buttons[i].style & BTNS_SEP) && win::ui::detail::inside(rects[i], p)) return static_cast<int>(i);
  return -1;
}

// The first button with the command wins when several share it; -1 when there is none.
int index_of(const toolbar_state& s, WPARAM command) {
  for (std::size_t i = 0; i < s.buttons.size(); ++i)
    if (s.buttons[i].command == static_cast<int>(command)) return static_cast<int>(i);
  return -1;
}

// The label is copied into text here, so later drawing does not depend on the caller's string.
button from_tbbutton(const TBBUTTON& in) {
  button b;
  b.image = in.iBitmap;
  b.command = in.idCommand;
  b.state = in.fsState;
  b.style = in.fsStyle;
  b.data = in.dwData;
  b.string = in.iString;
  // A string given by address; small numbers index a string pool this toolbar does not keep.
  if (in.iString > 0xFFFF) b.text = reinterpret_cast<const wchar_t*>(in.iString);
  return b;
}

// The image a button shows now: a callback image is asked of the parent each time it is drawn.
int image_of(HWND hwnd, button& b) {
  if (b.image != I_IMAGECALLBACK) return b.image;
  NMTBDISPINFOW info{};
  info.dwMask = TBNF_IMAGE;
  info.idCommand = b.command;
  info.lParam = b.data;
  // Preset so that a request the parent leaves unanswered comes back as the negative callback
  // value, for which draw_button draws no image.
  info.iImage = I_IMAGECALLBACK;
  send_notify(hwnd, &info.hdr, TBN_GETDISPINFOW);
  // With TBNF_DI_SETITEM in the answer the image is stored, and later paints no longer ask for it.
  if (info.dwMask & TBNF_DI_SETITEM) b.image = info.iImage;
  return info.iImage;
}

// Sends one custom drawing stage to the parent and returns its answer, whose CDRF_ and TBCDRF_
// flags tell paint what to skip and which further stages to send.
LRESULT custom_draw(HWND hwnd, HDC dc, DWORD stage, const RECT& rc, DWORD_PTR item, UINT item_state, LPARAM param) {
  NMTBCUSTOMDRAW cd{};
  cd.nmcd.dwDrawStage = stage;
  cd.nmcd.hdc = dc;
  cd.nmcd.rc = rc;
  cd.nmcd.dwItemSpec = item;
  cd.nmcd.uItemState = item_state;
  cd.nmcd.lItemlParam = param;
  cd.clrText = GetSysColor(COLOR_BTNTEXT);
  cd.clrBtnFace = GetSysColor(COLOR_BTNFACE);
  cd.clrBtnHighlight = GetSysColor(COLOR_3DHILIGHT);
  cd.nStringBkMode = TRANSPARENT;
  cd.nHLStringBkMode = TRANSPARENT;
  return send_notify(hwnd, &cd.nmcd.hdr, NM_CUSTOMDRAW);
}

void draw_button(HWND hwnd, HDC dc, toolbar_state& s, std::size_t index, const RECT& r, UINT item_state, bool background) {
  button& b = s.buttons[index];
  // Disabling the whole toolbar greys its buttons without changing their own state bits.
  const bool enabled = (b.state & TBSTATE_ENABLED) && IsWindowEnabled(hwnd);
  const bool flat = (win::ui::detail::window_style(hwnd) & TBSTYLE_FLAT) != 0;
  if (background) {
    RECT frame = r;
    // Pressed or checked buttons look sunken. Otherwise a raised edge is drawn, which a flat
    // toolbar shows only on the button under the pointer.
    if (b.state & (TBSTATE_PRESSED | TBSTATE_CHECKED) || (item_state & CDIS_SELECTED)) {
      win::ui::detail::thin_edge(dc, frame, COLOR_3DSHADOW, COLOR_3DHILIGHT);
    } else if (!flat || (item_state & CDIS_HOT)) {
      win::ui::detail::thin_edge(dc, frame, COLOR_3DHILIGHT, COLOR_3DSHADOW);
    }
  }
  const int image = image_of(hwnd, b);
  // The parent may have changed the buttons while it answered.
  if (index >= s.buttons.size()) return;
  const SIZE size = image_size(s);
  const int pad = padding_x(s) / 2;
  // A disabled button falls back to the other lists when there is no disabled one, and a hot
  // button to the normal list when there is no hot one.
  HIMAGELIST list = !enabled && s.disabled ? s.disabled : (item_state & CDIS_HOT) && s.hot ? s.hot : s.normal;
  const int image_y = r.top + (r.bottom - r.top - size.cy) / 2;
  // Negative values, such as those for no image, draw nothing.
  if (list && image >= 0) ImageList_Draw(list, image, dc, r.left + pad, image_y, ILD_TRANSPARENT);
  if (has_text(s, b)) {
    // The text starts after the image's room whether or not an image was drawn, matching the width
    // that layout reserved.
    RECT text{r.left + pad + size.cx + scaled(4), r.top, r.right - arrow_width(s, b), r.bottom};
    win::ui::detail::draw_label(dc, b.text, text, s.font, enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  }
  if (const int arrow = arrow_width(s, b)) {
    // A small down-pointing triangle in the arrow's part.
    const int cx = r.right - arrow / 2, cy = (r.top + r.bottom) / 2;
    // Each line is one pixel high and two narrower than the one above: at 96 DPI the widths are 6,
    // 4 and 2.
    for (int row = 0; row < scaled(3); ++row) {
      RECT line{cx - scaled(3) + row, cy - 1 + row, cx + scaled(3) - row, cy + row};
      win::ui::detail::fill_sys(dc, line, enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    }
  }
}

void paint(HWND hwnd, toolbar_state& s) {
  win::ui::detail::paint_client(hwnd, [&](HDC dc, const RECT& client) {
    if (!(win::ui::detail::window_style(hwnd) & TBSTYLE_TRANSPARENT)) win::ui::detail::fill_sys(dc, client, COLOR_BTNFACE);
    const LRESULT answer = custom_draw(hwnd, dc, CDDS_PREPAINT, client, 0, 0, 0);
    if (!(answer & CDRF_SKIPDEFAULT)) {
      const auto rects = layout(hwnd, s);
      // Both bounds are tested because the parent can remove buttons while it answers a
      // notification, and rects still describes the earlier row.
      for (std::size_t i = 0; i < rects.size() && i < s.buttons.size(); ++i) {
        // A copy, so that the values passed to the later stages hold even if the parent changes
        // the list in between.
        const button b = s.buttons[i];
        if ((b.state & TBSTATE_HIDDEN)) continue;
        const RECT& r = rects[i];
        // Separators are drawn without asking the parent; they get no item stages.
        if (b.style & BTNS_SEP) {
          RECT line{(r.left + r.right) / 2 - 1, r.top + scaled(2), (r.left + r.right) / 2, r.bottom - scaled(2)};
          win::ui::detail::fill_sys(dc, line, COLOR_3DSHADOW);
          continue;
        }
        UINT item_state = 0;
        if (!(b.state & TBSTATE_ENABLED)) item_state |= CDIS_DISABLED;
        if (b.state & TBSTATE_CHECKED) item_state |= CDIS_CHECKED;
        if (b.state & TBSTATE_PRESSED || s.pressed == static_cast<int>(i)) item_state |= CDIS_SELECTED;
        if (s.hot_item == static_cast<int>(i)) item_state |= CDIS_HOT;
        LRESULT item_answer = CDRF_DODEFAULT;
        // Item stages go out only if the parent asked for them in its answer to CDDS_PREPAINT.
        if (answer & CDRF_NOTIFYITEMDRAW)
          item_answer = custom_draw(hwnd, dc, CDDS_ITEMPREPAINT, r, static_cast<DWORD_PTR>(b.command), item_state,
                                    static_cast<LPARAM>(b.data));
        // Checked again after the parent has answered, since draw_button takes the index into the
        // present list.
        if (i >= s.buttons.size()) break;
        if (!(item_answer & CDRF_SKIPDEFAULT))
          draw_button(hwnd, dc, s, i, r, item_state, !(item_answer & TBCDRF_NOBACKGROUND));
        // Depends on this flag alone, so a parent that drew the item itself with CDRF_SKIPDEFAULT
        // can still ask for the post-paint stage.
        if (item_answer & CDRF_NOTIFYPOSTPAINT)
          custom_draw(hwnd, dc, CDDS_ITEMPOSTPAINT, r, static_cast<DWORD_PTR>(b.command), item_state, static_cast<LPARAM>(b.data));
        if (i >= s.buttons.size()) break;
      }
      if (answer & CDRF_NOTIFYPOSTPAINT) custom_draw(hwnd, dc, CDDS_POSTPAINT, client, 0, 0, 0);
    }
  });
}

// A button pressed where it drops a menu down: its arrow part, or anywhere under BTNS_WHOLEDROPDOWN
// (and BTNS_DROPDOWN without drawn arrows).
bool on_drop_down(const toolbar_state& s, const button& b, const RECT& r, POINT p) {
  if (b.style & BTNS_WHOLEDROPDOWN) return true;
  if (!(b.style & BTNS_DROPDOWN)) return false;
  if (!(s.ex_style & TBSTYLE_EX_DRAWDDARROWS)) return true;
  // With a right edge of 100 and an arrow 14 wide, the drop-down part begins at x = 86.
  return p.x >= r.right - arrow_width(s, b);
}

// The index must be valid; callers check that the command was found first. The cast is needed
// because the bit operations yield an int.
void set_state_bit(HWND hwnd, toolbar_state& s, int at, BYTE bit, bool on) {
  button& b = s.buttons[static_cast<std::size_t>(at)];
  b.state = static_cast<BYTE>(on ? (b.state | bit) : (b.state & ~bit));
  InvalidateRect(hwnd, nullptr, TRUE);
}

LRESULT toolbar_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto state = win::ui::detail::state_for(table(), hwnd, message);
  if (!state) return DefWindowProcW(hwnd, message, wParam, lParam);
  toolbar_state& s = *state;
  const int count = static_cast<int>(s.buttons.size());
  const auto index = static_cast<std::intptr_t>(wParam);
  const bool valid = index >= 0 && index < count;
  // Looked up for every message, though the result has meaning only where wParam is a command id.
  const int by_command = index_of(s, wParam);
  LRESULT answer = 0;
  if (win::ui::detail::font_message(hwnd, s, message, wParam, lParam, &answer)) return answer;
  // Relayed before the toolbar handles the message itself. WM_MOUSELEAVE is named apart because it
  // lies outside the WM_MOUSEFIRST to WM_MOUSELAST range.
  if ((message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == WM_MOUSELEAVE)
    relay_to_tips(hwnd, s, message, wParam, lParam);
  switch (message) {
    case WM_DESTROY:
      if (s.tips) DestroyWindow(s.tips);
      s.tips = nullptr;
      // Cleared together with the control, so the list does not claim tools that no longer exist.
      s.tip_tools.clear();
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_PAINT:
      paint(hwnd, s);
      return 0;
    case WM_COMMAND:
      // The commands of controls placed on the toolbar (a filter box, a combo box) are its
      // parent's to handle.
      if (lParam) return SendMessageW(GetParent(hwnd), WM_COMMAND, wParam, lParam);
      return 0;
    case WM_LBUTTONDOWN: {
      const POINT p = win::ui::detail::point_of(lParam);
      const int at = hit(hwnd, s, p);
      if (at < 0 || !(s.buttons[static_cast<std::size_t>(at)].state & TBSTATE_ENABLED)) return 0;
      // Rectangle and button are copied, as the parent may change the buttons while it handles
      // TBN_DROPDOWN.
      const RECT r = layout(hwnd, s)[static_cast<std::size_t>(at)];
      const button b = s.buttons[static_cast<std::size_t>(at)];
      if (on_drop_down(s, b, r, p)) {
        NMTOOLBARW nm{};
        nm.iItem = b.command;
        nm.tbButton.iBitmap = b.image;
        nm.tbButton.idCommand = b.command;
        nm.tbButton.fsState = b.state;
        nm.tbButton.fsStyle = b.style;
        nm.tbButton.dwData = b.data;
        nm.tbButton.iString = b.string;
        nm.rcButton = r;
        // Marked as pressed for the length of the notification, so the button is painted sunken
        // while the parent shows its menu. This path takes no capture and sends no WM_COMMAND.
        s.pressed = at;
        InvalidateRect(hwnd, nullptr, TRUE);
        send_notify(hwnd, &nm.hdr, TBN_DROPDOWN);
        s.pressed = -1;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
      }
      s.pressed = at;
      // With the capture, the release arrives here even when the pointer has left the toolbar;
      // without it the button would stay pressed.
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_LBUTTONUP: {
      // Saved first: ReleaseCapture sends WM_CAPTURECHANGED to this same procedure, which resets
      // s.pressed to -1.
      const int pressed = s.pressed;
      s.pressed = -1;
      if (GetCapture() == hwnd) ReleaseCapture();
      if (pressed < 0 || pressed >= count) return 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      // Releasing the mouse away from the pressed button cancels the click.
      if (hit(hwnd, s, win::ui::detail::point_of(lParam)) != pressed) return 0;
      button& b = s.buttons[static_cast<std::size_t>(pressed)];
      // Toggled before WM_COMMAND is sent, so a parent that asks for TB_ISBUTTONCHECKED in its
      // handler sees the new state.
      if (b.style & BTNS_CHECK) b.state = static_cast<BYTE>(b.state ^ TBSTATE_CHECKED);
      const int command = b.command;
      if (HWND parent = GetParent(hwnd))
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(command), BN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
      return 0;
    }
    case WM_MOUSEMOVE: {
      const int at = hit(hwnd, s, win::ui::detail::point_of(lParam));
      // Acting only on a change avoids a repaint at each move. A leave request is spent once
      // WM_MOUSELEAVE arrives; that message sets hot_item to -1, so reaching a button again counts
      // as a change and renews the request.
      if (at != s.hot_item) {
        s.hot_item = at;
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, hwnd, 0};
        TrackMouseEvent(&track);
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    }
    case WM_MOUSELEAVE:
      s.hot_item = -1;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_CAPTURECHANGED:
      // Losing the capture to another window cancels the press, so a later release does not click.
      s.pressed = -1;
      return 0;
    case TB_BUTTONSTRUCTSIZE:
      s.struct_size = wParam;
      return 0;
    case TB_ADDBUTTONSW:
    case TB_INSERTBUTTONW: {
      // The caller's entries are struct_size bytes apart; only what they hold is read.
      const std::size_t stride = s.struct_size;
      if (!lParam || stride == 0) return FALSE;
      const auto* bytes = reinterpret_cast<const unsigned char*>(lParam);
      std::vector<button> added;
      // wParam is the number of entries for TB_ADDBUTTONSW, but the position for TB_INSERTBUTTONW,
      // which takes one entry.
      const std::size_t how_many = message == TB_ADDBUTTONSW ? wParam : 1;
      for (std::size_t i = 0; i < how_many; ++i) {
        TBBUTTON in{};
        // Copies the smaller of the two sizes: a shorter entry leaves the remaining fields zero,
        // and the extra bytes of a longer one are skipped.
        std::memcpy(&in, bytes + i * stride, std::min(stride, sizeof in));
        added.push_back(from_tbbutton(in));
      }
      // A negative position appends, and one past the end is clamped: with 5 buttons, 9 becomes 5.
      const auto at = message == TB_ADDBUTTONSW || index < 0 ? s.buttons.size()
                                                              : std::min<std::size_t>(static_cast<std::size_t>(index), s.buttons.size());
      s.buttons.insert(s.buttons.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case TB_DELETEBUTTON:
      if (!valid) return FALSE;
      s.buttons.erase(s.buttons.begin() + index);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case TB_BUTTONCOUNT:
      return count;
    case TB_GETBUTTON: {
      auto* out = reinterpret_cast<TBBUTTON*>(lParam);
      if (!valid || !out) return FALSE;
      const button& b = s.buttons[static_cast<std::size_t>(index)];
      *out = TBBUTTON{};
      out->iBitmap = b.image;
      out->idCommand = b.command;
      out->fsState = b.state;
      out->fsStyle = b.style;
      out->dwData = b.data;
      out->iString = b.string;
      return TRUE;
    }
    case TB_COMMANDTOINDEX:
      return by_command;
    case TB_GETBUTTONINFOW:
    case TB_SETBUTTONINFOW: {
      auto* info = reinterpret_cast<TBBUTTONINFOW*>(lParam);
      if (!info || info->cbSize < sizeof(TBBUTTONINFOW)) return -1;
      // TBIF_BYINDEX makes wParam an index; without it, wParam is a command id.
      const int at = (info->dwMask & TBIF_BYINDEX) ? (valid ? static_cast<int>(index) : -1) : by_command;
      if (at < 0) return -1;
      button& b = s.buttons[static_cast<std::size_t>(at)];
      if (message == TB_GETBUTTONINFOW) {
        if (info->dwMask & TBIF_IMAGE) info->iImage = b.image;
        if (info->dwMask & TBIF_STATE) info->fsState = b.state;
        if (info->dwMask & TBIF_STYLE) info->fsStyle = b.style;
        if (info->dwMask & TBIF_LPARAM) info->lParam = b.data;
        if (info->dwMask & TBIF_COMMAND) info->idCommand = b.command;
        // The width as laid out now, which may differ from the cx set earlier, since 0 there means
        // a computed width.
        if (info->dwMask & TBIF_SIZE) {
          const auto rects = layout(hwnd, s);
          info->cx = static_cast<WORD>(rects[static_cast<std::size_t>(at)].right - rects[static_cast<std::size_t>(at)].left);
        }
        if ((info->dwMask & TBIF_TEXT) && info->pszText && info->cchText > 0) {
          // One place is kept for the terminator: with cchText 5, "Toolbar" is returned as "Tool".
          const std::size_t n = std::min<std::size_t>(b.text.size(), static_cast<std::size_t>(info->cchText - 1));
          std::copy_n(b.text.data(), n, info->pszText);
          info->pszText[n] = L'\0';
        }
        // A successful query answers with the button's index, which may be 0; failure is -1.
        // Setting answers TRUE instead.
        return at;
      }
      if (info->dwMask & TBIF_IMAGE) b.image = info->iImage;
      if (info->dwMask & TBIF_STATE) b.state = info->fsState;
      if (info->dwMask & TBIF_STYLE) b.style = info->fsStyle;
      if (info->dwMask & TBIF_LPARAM) b.data = info->lParam;
      if (info->dwMask & TBIF_COMMAND) b.command = info->idCommand;
      // Zero gives the width back to layout, which computes it from image and text.
      if (info->dwMask & TBIF_SIZE) b.width = info->cx;
      if (info->dwMask & TBIF_TEXT) b.text = info->pszText ? info->pszText : L"";
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case TB_ENABLEBUTTON:
    case TB_HIDEBUTTON:
    case TB_CHECKBUTTON: {
      if (by_command < 0) return FALSE;
      // Just the low word of lParam counts as the flag.
      const bool on = LOWORD(static_cast<std::uintptr_t>(lParam)) != 0;
      if (message == TB_ENABLEBUTTON) set_state_bit(hwnd, s, by_command, TBSTATE_ENABLED, on);
      else if (message == TB_HIDEBUTTON) set_state_bit(hwnd, s, by_command, TBSTATE_HIDDEN, on);
      else set_state_bit(hwnd, s, by_command, TBSTATE_CHECKED, on);
      return TRUE;
    }
    case TB_ISBUTTONENABLED:
    case TB_ISBUTTONHIDDEN:
    case TB_ISBUTTONCHECKED: {
      // An unknown command answers 0 to all three questions, the same as a button whose bit is
      // clear.
      if (by_command < 0) return 0;
      const BYTE bit = message == TB_ISBUTTONENABLED ? TBSTATE_ENABLED : message == TB_ISBUTTONHIDDEN ? TBSTATE_HIDDEN : TBSTATE_CHECKED;
      return (s.buttons[static_cast<std::size_t>(by_command)].state & bit) != 0;
    }
    case TB_GETSTATE:
      return by_command < 0 ? -1 : s.buttons[static_cast<std::size_t>(by_command)].state;
    case TB_SETSTATE:
      if (by_command < 0) return FALSE;
      // Replaces all the state bits at once, unlike set_state_bit, which leaves the others alone.
      s.buttons[static_cast<std::size_t>(by_command)].state = static_cast<BYTE>(LOWORD(static_cast<std::uintptr_t>(lParam)));
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case TB_GETITEMRECT:
    case TB_GETRECT: {
      auto* out = reinterpret_cast<RECT*>(lParam);
      const int at = message == TB_GETITEMRECT ? (valid ? static_cast<int>(index) : -1) : by_command;
      if (at < 0 || !out) return FALSE;
      *out = layout(hwnd, s)[static_cast<std::size_t>(at)];
      return TRUE;
    }
    case TB_SETBUTTONSIZE:
      // A zero in either half returns that dimension to the computed size.
      s.button_cx = LOWORD(static_cast<std::uintptr_t>(lParam));
      s.button_cy = HIWORD(static_cast<std::uintptr_t>(lParam));
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case TB_GETBUTTONSIZE: {
      // The standard width without label or arrow, so a single button may be wider; TB_GETITEMRECT
      // gives its actual size.
      const int width = s.button_cx ? s.button_cx : image_size(s).cx + padding_x(s);
      return MAKELONG(static_cast<WORD>(width), static_cast<WORD>(button_height(s)));
    }
    case TB_GETPADDING:
      return MAKELONG(static_cast<WORD>(padding_x(s)), static_cast<WORD>(padding_y(s)));
    case TB_SETPADDING: {
      // Read through the helpers before the change, so the caller gets the scaled defaults and not
      // -1 when no padding was set.
      const LRESULT previous = MAKELONG(static_cast<WORD>(padding_x(s)), static_cast<WORD>(padding_y(s)));
      s.padding_cx = LOWORD(static_cast<std::uintptr_t>(lParam));
      s.padding_cy = HIWORD(static_cast<std::uintptr_t>(lParam));
      InvalidateRect(hwnd, nullptr, TRUE);
      return previous;
    }
    case TB_SETBITMAPSIZE:
      s.bitmap_cx = LOWORD(static_cast<std::uintptr_t>(lParam));
      s.bitmap_cy = HIWORD(static_cast<std::uintptr_t>(lParam));
      return TRUE;
    case TB_AUTOSIZE: {
      const DWORD style = win::ui::detail::window_style(hwnd);
      if (style & CCS_NORESIZE) return 0;
      RECT area{};
      GetClientRect(GetParent(hwnd), &area);
      RECT mine{};
      GetWindowRect(hwnd, &mine);
      // With CCS_NOPARENTALIGN the position and width stay and only the height is fitted;
      // otherwise the toolbar moves to the parent's top left corner and takes its full client
      // width.
      if (style & CCS_NOPARENTALIGN) {
        SetWindowPos(hwnd, nullptr, 0, 0, mine.right - mine.left, button_height(s), SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
      } else {
        SetWindowPos(hwnd, nullptr, 0, 0, area.right, button_height(s), SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }
    case TB_SETIMAGELIST:
    case TB_SETHOTIMAGELIST:
    case TB_SETDISABLEDIMAGELIST: {
      // A reference to the list that the message names, so the exchange below is written once for
      // all three.
      HIMAGELIST& slot = message == TB_SETIMAGELIST ? s.normal : message == TB_SETHOTIMAGELIST ? s.hot : s.disabled;
      HIMAGELIST previous = slot;
      slot = reinterpret_cast<HIMAGELIST>(lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      // The replaced list goes back to the caller and is not destroyed here.
      return reinterpret_cast<LRESULT>(previous);
    }
    case TB_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(s.normal);
    case TB_GETHOTIMAGELIST:
      return reinterpret_cast<LRESULT>(s.hot);
    case TB_GETDISABLEDIMAGELIST:
      return reinterpret_cast<LRESULT>(s.disabled);
    case TB_SETEXTENDEDSTYLE: {
      const DWORD previous = s.ex_style;
      // A zero mask sets the whole style, as the caller's extended style stands.
      const DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
      // Bits outside the mask keep their value: style 0x11 with mask 0x01 and new value 0x80
      // becomes 0x10.
      s.ex_style = (s.ex_style & ~mask) | (static_cast<DWORD>(lParam) & mask);
      InvalidateRect(hwnd, nullptr, TRUE);
      return previous;
    }
    case TB_GETEXTENDEDSTYLE:
      return s.ex_style;
    case TB_GETTOOLTIPS:
      // Null until sync_tips has met the first label that needs a tip.
      return reinterpret_cast<LRESULT>(s.tips);
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace win::ui::detail {

void register_toolbar_class() { register_control_class(TOOLBARCLASSNAMEW, toolbar_proc); }

}  // namespace win::ui::detail
