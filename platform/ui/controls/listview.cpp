// The list view in report mode: columns kept by its header child, rows of sub-item texts with
// their states, the user's clicks and keys with their notifications, hit tests and rectangles,
// sorting through the caller's comparison, label editing in an edit child, classic painting with
// custom draw or the parent's own drawing of rows, scrolling, and owner data (rows the parent holds).
#include "platform/ui/controls/listview.h"

#include <algorithm>
#include <cwchar>
#include <numeric>
#include <vector>

#include <boost/icl/interval_set.hpp>

#include "platform/ui/controls/control_support.h"
#include "platform/ui/render/classic.h"

namespace {

using win::ui::detail::copy_text;
using win::ui::detail::send_notify;

// One row of an ordinary list. The texts vector grows only as sub-items are given text, so it may
// be shorter than the number of columns; text_at reads a missing entry as empty. Entry 0 is the
// label, and image -1 means no picture.
struct row {
  std::vector<std::wstring> texts;  // by sub-item
  UINT state = 0;
  LPARAM param = 0;
  int image = -1;
};

// Everything the control remembers for one window. An ordinary list uses rows, where each row
// carries its own state bits. An owner-data list leaves rows empty and uses virtual_count,
// selected and focus_item instead. item_count, state_of, put_state, param_of and item_display hide
// the difference, so code meant to serve both kinds should go through them and not index rows
// directly.
struct listview_state {
  std::vector<row> rows;
  // Runs parallel to the header's items: entry c is the sub-item shown in column c. Columns must
  // be inserted and deleted in both places at the same position, or cells would show the wrong
  // texts.
  std::vector<int> subitems;  // each column's sub-item
  HWND header = nullptr;
  HFONT font = nullptr;
  DWORD ex_style = 0;
  // The row a Shift selection starts from, -1 for none. Inserting, deleting, sorting and shrinking
  // the count adjust it so that it keeps naming the same row or becomes -1.
  int mark = -1;
  // Indexed by the number given to LVM_SETIMAGELIST. Only the LVSIL_SMALL entry affects row height
  // and painting here. The control stores the handles and destroys none of them.
  HIMAGELIST images[3] = {nullptr, nullptr, nullptr};
  bool focused = false;
  // A click in progress: the item and sub-item under the button, and which button.
  int pressed_item = -1, pressed_subitem = 0;
  // Label editing: the edit child and the row it edits.
  HWND edit = nullptr;
  // Set and cleared together with the edit handle; -1 while no label is being edited.
  int editing = -1;
  WNDPROC edit_proc = nullptr;
  // Owner data: the count the parent set, the selected rows as ranges and the focused row; the
  // texts and images are asked of the parent as rows are drawn.
  bool owner_data = false;
  int virtual_count = 0;
  // Stored as ranges, so a selection of every row in a list of millions is one entry. It must hold
  // only rows from 0 up to virtual_count, because select_all_owner_data compares its length with
  // that count.
  boost::icl::interval_set<int> selected;
  int focus_item = -1;
  // The first row shown, and the wheel's turn not yet worth a row.
  int top = 0;
  // Kept in wheel units, not rows, so that small turns are not lost to rounding.
  int wheel_rest = 0;
  // The row height the parent measured for LVS_OWNERDRAWFIXED (0 until it answers).
  int measured_height = 0;
};

// Beyond this many rows an owner-data count is refused.
constexpr int max_owner_data_count = 100000000;

// The table is allocated at first use and never deleted, so no destructor runs for it at process
// exit.
win::ui::detail::shared_state_table<listview_state>& table() {
  static auto* all = new win::ui::detail::shared_state_table<listview_state>();
  return *all;
}

// Converts a size meant for 96 DPI to the current DPI, rounding to the nearest pixel: 4 stays 4 at
// 96 DPI and becomes 6 at 144.
int scaled(int pixels) { return MulDiv(pixels, static_cast<int>(win::ui::dpi()), 96); }

// A height the parent measured wins outright. Otherwise it is the font's line plus padding, raised
// if needed to fit the small images: at 96 DPI a line of 13 gives 17, but images 16 high raise
// that to 18. hit, count_per_page and paint divide by the result, so it must stay above zero.
int row_height(const listview_state& s) {
  if (s.measured_height > 0) return s.measured_height;
  int height = win::ui::detail::text_line_height(s.font) + scaled(4);
  int cx = 0, cy = 0;
  if (s.images[LVSIL_SMALL] && ImageList_GetIconSize(s.images[LVSIL_SMALL], &cx, &cy)) height = std::max(height, cy + 2);
  return height;
}

// The height the header takes from the top of the client area, where row 0 of the view begins. It
// is 0 when there is no visible header, and also under LVS_NOCOLUMNHEADER, since layout_header
// then gives the header no height.
int header_bottom(const listview_state& s) {
  if (!s.header || !IsWindowVisible(s.header)) return 0;
  RECT r{};
  GetWindowRect(s.header, &r);
  return r.bottom - r.top;
}

int column_count(const listview_state& s) { return static_cast<int>(s.subitems.size()); }

int item_count(const listview_state& s) { return s.owner_data ? s.virtual_count : static_cast<int>(s.rows.size()); }

// The index must already be in range, since an ordinary list indexes rows with it unchecked. For
// owner data the answer is put together from the range set and the focused row, so only the
// selected and focused bits can appear.
UINT state_of(const listview_state& s, int index) {
  if (!s.owner_data) return s.rows[static_cast<std::size_t>(index)].state;
  return (boost::icl::contains(s.selected, index) ? LVIS_SELECTED : 0u) | (s.focus_item == index ? LVIS_FOCUSED : 0u);
}

// Stores a state without telling the parent or repainting; change_state does both around it. For
// owner data, taking the focus bit from a row resets focus_item only if that row held it, so
// clearing some other row's state leaves the focus alone.
void put_state(listview_state& s, int index, UINT state) {
  if (!s.owner_data) {
    s.rows[static_cast<std::size_t>(index)].state = state;
    return;
  }
  if (state & LVIS_SELECTED) s.selected.add(index);
  else s.selected.subtract(index);
  if (state & LVIS_FOCUSED) s.focus_item = index;
  else if (s.focus_item == index) s.focus_item = -1;
}

// Gives 0 for owner data and for an index out of range, so notifications can be filled in without
// a check by the caller.
LPARAM param_of(const listview_state& s, int index) {
  return s.owner_data || index < 0 || index >= item_count(s) ? 0 : s.rows[static_cast<std::size_t>(index)].param;
}

int focused_item(const listview_state& s) {
  if (s.owner_data) return s.focus_item;
  for (int i = 0; i < item_count(s); ++i)
    if (s.rows[static_cast<std::size_t>(i)].state & LVIS_FOCUSED) return i;
  return -1;
}

// The header is the one source of column positions, so a width the user drags there takes effect
// in painting and hit testing without being copied. The rectangle stays empty unless the header
// fills it in.
RECT column_rect(const listview_state& s, int column) {
  RECT r{};
  SendMessageW(s.header, HDM_GETITEMRECT, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&r));
  return r;
}

// Takes the right edge of the last column as the width of all of them, and 0 when there are no
// columns; hit then finds no row at any point.
int total_width(const listview_state& s) {
  const int columns = column_count(s);
  return columns ? column_rect(s, columns - 1).right : 0;
}

// Works for rows outside the view too, which get positions above or below it. With a header of 20,
// rows 17 high and s.top 3, row 5 spans 20 + 2 * 17 = 54 to 71.
RECT row_bounds(const listview_state& s, int index) {
  const int top = header_bottom(s) + (index - s.top) * row_height(s);
  return RECT{0, top, total_width(s), top + row_height(s)};
}

// The space kept for images at the left of the first column, for instance 16 + 2 = 18 at 96 DPI.
// It applies to every row once a small image list is set, even to rows with image -1, so that the
// labels line up.
int icon_width(const listview_state& s) {
  int cx = 0, cy = 0;
  return s.images[LVSIL_SMALL] && ImageList_GetIconSize(s.images[LVSIL_SMALL], &cx, &cy) ? cx + scaled(2) : 0;
}

// The rectangle of a sub-item of a row: its column's span, the first column's from the left edge.
RECT subitem_rect(const listview_state& s, int index, int subitem_column) {
  RECT r = row_bounds(s, index);
  // The third argument is a column position, not a sub-item number. Column 0, and a position out
  // of range, keep the row's left edge and end where the first column ends.
  if (subitem_column > 0 && subitem_column < column_count(s)) {
    const RECT c = column_rect(s, subitem_column);
    r.left = c.left;
    r.right = c.right;
  } else if (column_count(s) > 0) {
    r.right = column_rect(s, 0).right;
  }
  return r;
}

// The LVIR_ codes split the first column into icon and label. The selection bounds cover the whole
// row only under LVS_EX_FULLROWSELECT, and any other code gives the whole row.
RECT item_part(const listview_state& s, int index, int code) {
  RECT first = subitem_rect(s, index, 0);
  switch (code) {
    case LVIR_ICON: return RECT{first.left, first.top, first.left + icon_width(s), first.bottom};
    case LVIR_LABEL: return RECT{first.left + icon_width(s), first.top, first.right, first.bottom};
    case LVIR_SELECTBOUNDS:
      return (s.ex_style & LVS_EX_FULLROWSELECT) ? row_bounds(s, index) : first;
    default: return row_bounds(s, index);
  }
}

// Finds the row by dividing the distance below the header by the row height. With a header of 20,
// rows 17 high and s.top 3, y = 54 gives 3 + 34 / 17 = row 5. A point on the header, beside the
// columns or past the last row keeps item -1 and LVHT_NOWHERE.
LVHITTESTINFO hit(const listview_state& s, POINT p) {
  LVHITTESTINFO info{p, LVHT_NOWHERE, -1, 0, 0};
  const int top = header_bottom(s);
  if (p.y < top || p.x < 0 || p.x >= total_width(s)) return info;
  const int index = s.top + (p.y - top) / row_height(s);
  if (index >= item_count(s)) return info;
  info.iItem = index;
  for (int c = 0; c < column_count(s); ++c) {
    const RECT r = column_rect(s, c);
    // Reports the sub-item the column shows, which may differ from the column's position. A column
    // of zero width can never match.
    if (p.x >= r.left && p.x < r.right) info.iSubItem = s.subitems[static_cast<std::size_t>(c)];
  }
  info.flags = p.x < icon_width(s) ? LVHT_ONITEMICON : LVHT_ONITEMLABEL;
  return info;
}

// Changes the states of one row under the mask, asking LVN_ITEMCHANGING (non-zero refuses) and
// reporting LVN_ITEMCHANGED; false when refused or nothing changed.
bool change_state(HWND hwnd, listview_state& s, int index, UINT state, UINT mask) {
  if (index < 0 || index >= item_count(s)) return false;
  const UINT old_state = state_of(s, index);
  // Only bits in the mask can change: a row that is selected and focused, given state 0 with mask
  // LVIS_SELECTED, stays focused. If nothing differs, the function returns before any message is
  // sent.
  const UINT new_state = (old_state & ~mask) | (state & mask);
  if (new_state == old_state) return false;
  NMLISTVIEW nm{};
  nm.iItem = index;
  nm.uNewState = new_state;
  nm.uOldState = old_state;
  nm.uChanged = LVIF_STATE;
  nm.lParam = param_of(s, index);
  if (send_notify(hwnd, &nm.hdr, LVN_ITEMCHANGING)) return false;
  // The parent may have removed rows while it handled LVN_ITEMCHANGING, so the index is checked
  // again before the state is stored.
  if (index >= item_count(s)) return false;
  put_state(s, index, new_state);
  InvalidateRect(hwnd, nullptr, TRUE);
  // A fresh structure is filled in, so that nothing the parent wrote into the first one carries
  // over into LVN_ITEMCHANGED.
  NMLISTVIEW changed{};
  changed.iItem = index;
  changed.uNewState = new_state;
  changed.uOldState = old_state;
  changed.uChanged = LVIF_STATE;
  changed.lParam = param_of(s, index);
  send_notify(hwnd, &changed.hdr, LVN_ITEMCHANGED);
  return true;
}

// An owner-data list selects or clears all its rows at once, told as one LVN_ITEMCHANGED for row -1
// (the parent may hold millions of them).
void select_all_owner_data(HWND hwnd, listview_state& s, bool select) {
  const bool all = boost::icl::length(s.selected) == s.virtual_count;
  // Returns without a message when the list is already as asked: everything selected (or no rows
  // at all) when selecting, nothing selected when clearing.
  if (select ? all || s.virtual_count == 0 : s.selected.empty()) return;
  s.selected.clear();
  // The range excludes its upper end: a count of 5 selects rows 0 to 4.
  if (select) s.selected.add(boost::icl::discrete_interval<int>::right_open(0, s.virtual_count));
  InvalidateRect(hwnd, nullptr, TRUE);
  NMLISTVIEW nm{};
  nm.iItem = -1;
  nm.uNewState = select ? LVIS_SELECTED : 0;
  nm.uOldState = select ? 0 : LVIS_SELECTED;
  nm.uChanged = LVIF_STATE;
  send_notify(hwnd, &nm.hdr, LVN_ITEMCHANGED);
}

// Drops the focus, and under LVS_SINGLESEL the selection, from every row but one, as a new state
// on that row asks.
void drop_from_others(HWND hwnd, listview_state& s, int index, UINT state, UINT mask) {
  const bool single = (win::ui::detail::window_style(hwnd) & LVS_SINGLESEL) != 0;
  // A bit matters only when it is both in the mask and set in the state, meaning it is being
  // turned on. Taking the focus or selection away from a row asks nothing of the others.
  const bool focusing = (mask & state & LVIS_FOCUSED) != 0;
  const bool selecting_one = single && (mask & state & LVIS_SELECTED);
  if (s.owner_data) {
    if (focusing && s.focus_item >= 0 && s.focus_item != index) change_state(hwnd, s, s.focus_item, 0, LVIS_FOCUSED);
    if (selecting_one) {
      // A copy is walked because change_state removes rows from s.selected itself, which must not
      // happen to the set being iterated.
      boost::icl::interval_set<int> others = s.selected;
      others.subtract(index);
      for (const auto& range : others)
        for (int i = range.lower(); i < range.upper(); ++i) change_state(hwnd, s, i, 0, LVIS_SELECTED);
    }
    return;
  }
  // An ordinary list checks each row, and a row losing both focus and selection is told of it in
  // one change.
  for (int i = 0; i < item_count(s); ++i) {
    if (i == index) continue;
    UINT drop = 0;
    if (focusing && (state_of(s, i) & LVIS_FOCUSED)) drop |= LVIS_FOCUSED;
    if (selecting_one && (state_of(s, i) & LVIS_SELECTED)) drop |= LVIS_SELECTED;
    if (drop) change_state(hwnd, s, i, 0, drop);
  }
}

// Sets states on a row (or on all for -1): only one row holds the focus, and under LVS_SINGLESEL
// only one the selection, so the others lose them first.
bool set_state(HWND hwnd, listview_state& s, int index, UINT state, UINT mask) {
  const int count = item_count(s);
  if (index == -1) {
    // For all rows of an owner-data list only the selection bit is acted on; other bits are
    // ignored and the call still reports success.
    if (s.owner_data) {
      if (mask & LVIS_SELECTED) select_all_owner_data(hwnd, s, (state & LVIS_SELECTED) != 0);
      return true;
    }
    // The focus bit is masked out because only one row can hold it.
    for (int i = 0; i < count; ++i) change_state(hwnd, s, i, state, mask & ~LVIS_FOCUSED);
    return true;
  }
  if (index < 0 || index >= count) return false;
  // The others must give up focus or selection before the row gains it, so that the parent never
  // sees two focused rows. The result of change_state is not passed on: true means the index was
  // valid, even when the parent refused the change.
  drop_from_others(hwnd, s, index, state, mask);
  change_state(hwnd, s, index, state, mask);
  return true;
}

// Clears the selection of every row but one.
void deselect_others(HWND hwnd, listview_state& s, int keep) {
  if (s.owner_data) {
    // With nothing selected, or only the kept row, there is nothing to clear, and the parent is
    // spared a notification.
    const bool only_keep = s.selected.empty() || (boost::icl::length(s.selected) == 1 && boost::icl::contains(s.selected, keep));
    if (!only_keep) {
      // Read before the clearing, which covers every row including the one to keep.
      const bool kept = boost::icl::contains(s.selected, keep);
      select_all_owner_data(hwnd, s, false);
      if (kept) s.selected.add(keep);
    }
    return;
  }
  for (int i = 0; i < item_count(s); ++i)
    if (i != keep) change_state(hwnd, s, i, 0, LVIS_SELECTED);
}

// Shift with a click selects the rows from the selection mark to the clicked one (the others lose
// theirs unless Ctrl is down); an owner-data list tells the range in one LVN_ODSTATECHANGED.
void select_range(HWND hwnd, listview_state& s, int index, WPARAM keys) {
  // Without a usable mark the range starts at row 0. The two ends are put in order, so a mark at 7
  // and a click on 3 select rows 3 to 7.
  const int anchor = s.mark >= 0 && s.mark < item_count(s) ? s.mark : 0;
  const int from = std::min(anchor, index), to = std::max(anchor, index);
  const auto range = boost::icl::discrete_interval<int>::closed(from, to);
  if (s.owner_data) {
    // When the present selection already lies inside the new range it can only grow, so no
    // clearing, and no message about clearing, is needed.
    if (!(keys & MK_CONTROL) && !boost::icl::within(s.selected, boost::icl::interval_set<int>(range)))
      select_all_owner_data(hwnd, s, false);
    s.selected.add(range);
    InvalidateRect(hwnd, nullptr, TRUE);
    NMLVODSTATECHANGE nm{};
    nm.iFrom = from;
    nm.iTo = to;
    nm.uNewState = LVIS_SELECTED;
    nm.uOldState = 0;
    send_notify(hwnd, &nm.hdr, LVN_ODSTATECHANGED);
  } else {
    for (int i = 0; i < item_count(s); ++i) {
      // Each row goes through change_state, so the parent may refuse single rows, and rows already
      // in the right state send nothing.
      const bool inside_range = i >= from && i <= to;
      if (inside_range) change_state(hwnd, s, i, LVIS_SELECTED, LVIS_SELECTED);
      else if (!(keys & MK_CONTROL)) change_state(hwnd, s, i, 0, LVIS_SELECTED);
    }
  }
  // The clicked row takes the focus whether or not the parent allowed its selection.
  set_state(hwnd, s, index, LVIS_FOCUSED, LVIS_FOCUSED);
}

// A user's click on a row: the others lose the selection first (unless Ctrl toggles), then the
// row gains the selection and the focus and becomes the selection mark.
void click_select(HWND hwnd, listview_state& s, int index, WPARAM keys) {
  if (index < 0) {
    // A click on empty space clears the selection but leaves the focus and the mark where they
    // were; with Ctrl down it does nothing.
    if (!(keys & MK_CONTROL)) set_state(hwnd, s, -1, 0, LVIS_SELECTED);
    return;
  }
  // Under LVS_SINGLESEL Shift is ignored, and the click is treated as a plain or Ctrl click.
  const bool multiple = !(win::ui::detail::window_style(hwnd) & LVS_SINGLESEL);
  if ((keys & MK_SHIFT) && multiple) {
    // This path returns without moving the mark, so further Shift clicks measure from the same
    // row: with the mark at 2, clicks on 6 and then 4 select 2 to 6 and then 2 to 4.
    select_range(hwnd, s, index, keys);
    return;
  }
  if (keys & MK_CONTROL) {
    const bool selected = (state_of(s, index) & LVIS_SELECTED) != 0;
    // Ctrl flips the selected bit of this row and always gives it the focus. Both bits are in the
    // mask, so a selected row ends up focused but not selected.
    set_state(hwnd, s, index, (selected ? 0 : LVIS_SELECTED) | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  } else {
    deselect_others(hwnd, s, index);
    set_state(hwnd, s, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  }
  s.mark = index;
}

// Sent for clicks on empty space as well, with item -1, so the parent has to check the index. Of
// the key flags only Ctrl and Shift are passed on.
void notify_activate(HWND hwnd, UINT code, const LVHITTESTINFO& where, WPARAM keys) {
  NMITEMACTIVATE nm{};
  nm.iItem = where.iItem;
  nm.iSubItem = where.iSubItem;
  nm.ptAction = where.pt;
  nm.uKeyFlags = static_cast<UINT>(keys & (MK_CONTROL | MK_SHIFT));
  send_notify(hwnd, &nm.hdr, code);
}

void set_text(row& r, int subitem, LPCWSTR text) {
  if (subitem < 0) return;
  // Setting sub-item 3 of a row that has one text grows it to four, leaving sub-items 1 and 2
  // empty.
  if (r.texts.size() <= static_cast<std::size_t>(subitem)) r.texts.resize(static_cast<std::size_t>(subitem) + 1);
  r.texts[static_cast<std::size_t>(subitem)] = win::ui::detail::text_from(text);
}

std::wstring text_at(const row& r, int subitem) {
  return subitem >= 0 && static_cast<std::size_t>(subitem) < r.texts.size() ? r.texts[static_cast<std::size_t>(subitem)]
                                                                             : std::wstring();
}

void layout_header(HWND hwnd, listview_state& s) {
  if (!s.header) return;
  RECT client{};
  GetClientRect(hwnd, &client);
  WINDOWPOS pos{};
  HDLAYOUT layout{&client, &pos};
  // The header works out from the client rectangle where it wants to sit and writes that into pos;
  // the list then moves it there.
  SendMessageW(s.header, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&layout));
  const bool hidden = (win::ui::detail::window_style(hwnd) & LVS_NOCOLUMNHEADER) != 0;
  // Under LVS_NOCOLUMNHEADER the header gets no height but keeps its width, so it still holds the
  // columns that column_rect asks about.
  SetWindowPos(s.header, nullptr, pos.x, pos.y, pos.cx, hidden ? 0 : pos.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- label editing

void end_edit(HWND hwnd, bool commit);

// Stands in front of the edit's own procedure while a label is edited. It finds the list through
// the edit's parent on every message, and falls back to default handling once the list has no
// state.
LRESULT edit_subclass(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND list = GetParent(edit);
  auto state = table().find(list);
  if (!state) return DefWindowProcW(edit, message, wParam, lParam);
  const WNDPROC previous = state->edit_proc;
  // Asks for all keys so that a dialog does not take Enter or Escape for its default and cancel
  // buttons before the edit sees them.
  if (message == WM_GETDLGCODE) return DLGC_WANTALLKEYS | CallWindowProcW(previous, edit, message, wParam, lParam);
  if (message == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
    // end_edit destroys the edit window, so the message must not go on to the previous procedure
    // afterwards.
    end_edit(list, wParam == VK_RETURN);
    return 0;
  }
  // Drops the characters that belong to the Enter and Escape key presses, so the edit never treats
  // them as typing.
  if (message == WM_CHAR && (wParam == L'\r' || wParam == 0x1B)) return 0;
  if (message == WM_KILLFOCUS) {
    // The edit handles its loss of focus first, while it still exists. Focus moving elsewhere
    // commits the text. The check that state->edit is still this window stops a second round when
    // the loss comes from end_edit, which clears that field before destroying the window.
    const LRESULT result = CallWindowProcW(previous, edit, message, wParam, lParam);
    if (state->edit == edit) end_edit(list, true);
    return result;
  }
  return CallWindowProcW(previous, edit, message, wParam, lParam);
}

HWND begin_edit(HWND hwnd, listview_state& s, int index) {
  // Checking against rows rather than item_count means an owner-data list never edits a label
  // here, since its rows are empty.
  if (index < 0 || index >= static_cast<int>(s.rows.size())) return nullptr;
  // Only one label is edited at a time; starting another commits the first.
  if (s.edit) end_edit(hwnd, true);
  std::wstring text = text_at(s.rows[static_cast<std::size_t>(index)], 0);
  NMLVDISPINFOW nm{};
  nm.item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE;
  nm.item.iItem = index;
  nm.item.pszText = text.data();
  nm.item.state = s.rows[static_cast<std::size_t>(index)].state;
  nm.item.lParam = s.rows[static_cast<std::size_t>(index)].param;
  // The edit exists (hidden) while the parent is asked, so that LVM_GETEDITCONTROL answers it and
  // the parent may set the text the user starts from.
  const RECT r = item_part(s, index, LVIR_LABEL);
  // The edit covers the label but is at least 40 pixels wide at 96 DPI, so that a narrow column
  // still leaves room to type.
  HWND edit = CreateWindowExW(0, L"Edit", text.c_str(), WS_CHILD | WS_BORDER | ES_AUTOHSCROLL, r.left, r.top,
                              std::max<LONG>(r.right - r.left, scaled(40)), r.bottom - r.top, hwnd, nullptr, nullptr, nullptr);
  if (!edit) return nullptr;
  SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(s.font), 0);
  s.edit = edit;
  s.editing = index;
  // A non-zero answer forbids editing this label.
  const LRESULT refused = send_notify(hwnd, &nm.hdr, LVN_BEGINLABELEDITW);
  // While it was asked, the parent may have destroyed the list or ended this edit, so the state is
  // looked up anew and its edit compared before going on.
  auto again = table().find(hwnd);
  if (refused || !again || again->edit != edit) {
    if (again && again->edit == edit) {
      // The fields are cleared before the window is destroyed, so LVM_GETEDITCONTROL never answers
      // a dead handle and no later call tries to end this edit.
      again->edit = nullptr;
      again->editing = -1;
    }
    DestroyWindow(edit);
    return nullptr;
  }
  // The subclass goes in only after the parent has agreed, and the procedure it replaces is kept
  // because edit_subclass passes on to it what it does not handle.
  again->edit_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&edit_subclass)));
  ShowWindow(edit, SW_SHOW);
  SetFocus(edit);
  // Selects the whole text, so typing replaces it.
  SendMessageW(edit, EM_SETSEL, 0, -1);
  return edit;
}

// Ends editing: the parent sees the new text (null when cancelled) and keeps it by answering
// non-zero to LVN_ENDLABELEDITW.
void end_edit(HWND hwnd, bool commit) {
  auto state = table().find(hwnd);
  if (!state || !state->edit) return;
  listview_state& s = *state;
  HWND edit = s.edit;
  const int index = s.editing;
  // Cleared before anything that can call back. The notification, and the focus loss when the edit
  // is destroyed, can lead here again, and the test above then returns at once.
  s.edit = nullptr;
  s.editing = -1;
  // Room for the text and its terminator; the string is then cut to the length actually copied.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
  NMLVDISPINFOW nm{};
  nm.item.mask = LVIF_TEXT | LVIF_PARAM;
  nm.item.iItem = index;
  // A null text tells the parent that the user cancelled. Its answer counts only for a commit.
  nm.item.pszText = commit ? text.data() : nullptr;
  nm.item.cchTextMax = static_cast<int>(text.size() + 1);
  if (index >= 0 && index < static_cast<int>(s.rows.size())) nm.item.lParam = s.rows[static_cast<std::size_t>(index)].param;
  const LRESULT accepted = send_notify(hwnd, &nm.hdr, LVN_ENDLABELEDITW);
  // The index is checked again because the parent may have deleted rows while handling the
  // notification.
  if (commit && accepted && index >= 0 && index < static_cast<int>(s.rows.size())) {
    set_text(s.rows[static_cast<std::size_t>(index)], 0, text.c_str());
    InvalidateRect(hwnd, nullptr, TRUE);
  }
  // Read before the edit is destroyed. Focus goes back to the list only if the edit still had it;
  // otherwise it would be pulled from the window the user has just moved to.
  const bool had_focus = GetFocus() == edit;
  DestroyWindow(edit);
  if (had_focus) SetFocus(hwnd);
}

// LVS_OWNERDRAWFIXED rows are as high as the parent's WM_MEASUREITEM answer says.
void measure_rows(HWND hwnd, listview_state& s) {
  if (!(win::ui::detail::window_style(hwnd) & LVS_OWNERDRAWFIXED)) return;
  // Reset first, so that row_height gives the default height and not the last measured one. That
  // default is offered to the parent and stays in force if the answer is not between 1 and 32767.
  s.measured_height = 0;
  MEASUREITEMSTRUCT item{};
  item.CtlType = ODT_LISTVIEW;
  item.itemHeight = static_cast<UINT>(row_height(s));
  win::ui::detail::send_measure_item(hwnd, item);
  if (item.itemHeight > 0 && item.itemHeight < 32768) s.measured_height = static_cast<int>(item.itemHeight);
}

// ---- owner data

struct display_item {
  std::wstring text;
  int image = -1;
  UINT state = 0;
};

// What the parent tells of a row of an owner-data list: the text (read up to its terminator when the
// parent points elsewhere, at most the buffer when it writes into ours), and for the first column the
// image and state image.
display_item ask_display(HWND hwnd, const listview_state& s, int index, int subitem) {
  std::wstring buffer(260, L'\0');
  NMLVDISPINFOW nm{};
  // Image and state image belong to the first sub-item only, so they are not asked for in the
  // others, which come back with image -1 and state 0.
  nm.item.mask = LVIF_TEXT | (subitem == 0 ? LVIF_IMAGE | LVIF_STATE : 0u);
  nm.item.iItem = index;
  nm.item.iSubItem = subitem;
  nm.item.stateMask = LVIS_STATEIMAGEMASK;
  nm.item.iImage = -1;
  nm.item.pszText = buffer.data();
  nm.item.cchTextMax = static_cast<int>(buffer.size());
  send_notify(hwnd, &nm.hdr, LVN_GETDISPINFOW);
  display_item out;
  // A parent that drops LVIF_TEXT from the mask or leaves a null pointer gives no text, and the
  // result stays empty.
  if (!(nm.item.mask & LVIF_TEXT) || !nm.item.pszText) {
  } else if (nm.item.pszText == buffer.data()) {
    // The length is bounded by the buffer, so an answer that fills it without a terminator is
    // still read only to its end.
    out.text.assign(buffer.data(), wcsnlen(buffer.data(), buffer.size()));
  } else {
    out.text = nm.item.pszText;
  }
  if (subitem == 0) {
    out.image = nm.item.iImage;
    // The parent supplies only the state image; whether the row is selected or focused comes from
    // the list's own record, whatever the parent put in those bits.
    out.state = (state_of(s, index) & ~LVIS_STATEIMAGEMASK) | (nm.item.state & LVIS_STATEIMAGEMASK);
  }
  return out;
}

// The one way to read what a cell shows. For owner data each call sends LVN_GETDISPINFOW, so
// callers that need several parts of a cell should keep the result rather than call again.
display_item item_display(HWND hwnd, const listview_state& s, int index, int subitem) {
  if (s.owner_data) return ask_display(hwnd, s, index, subitem);
  const row& r = s.rows[static_cast<std::size_t>(index)];
  return display_item{text_at(r, subitem), subitem == 0 ? r.image : -1, r.state};
}

// ---- scrolling

int count_per_page(HWND hwnd, const listview_state& s) {
  RECT client{};
  GetClientRect(hwnd, &client);
  // Counts whole rows only: a client height of 120 less a header of 20, with rows 17 high, gives
  // 100 / 17 = 5. It can be 0 in a small window, so callers that page by it raise it to 1.
  return std::max(0, static_cast<int>(client.bottom - header_bottom(s)) / row_height(s));
}

void scroll_to(HWND hwnd, listview_state& s, int top) {
  // The highest first row still leaves the last page full: 20 rows at 5 a page stop at 15. Callers
  // can pass a position beyond either end and have it limited here.
  const int highest = std::max(0, item_count(s) - count_per_page(hwnd, s));
  top = std::clamp(top, 0, highest);
  if (top == s.top) return;
  s.top = top;
  InvalidateRect(hwnd, nullptr, TRUE);
}

void ensure_visible(HWND hwnd, listview_state& s, int index) {
  const int page = std::max(1, count_per_page(hwnd, s));
  // Moves no further than needed: with rows 0 to 4 in view, asking for row 7 puts 7 - 5 + 1 = 3 at
  // the top, so that row 7 is the last one shown.
  if (index < s.top) scroll_to(hwnd, s, index);
  else if (index >= s.top + page) scroll_to(hwnd, s, index - page + 1);
}

// The wheel moves three rows a notch; turns of less than a notch add up.
void wheel(HWND hwnd, listview_state& s, int delta) {
  s.wheel_rest += delta;
  // With 120 units to a notch, a turn of 30 gives 90 / 120 = 0 rows and is kept. A second 30 makes
  // 60, which gives 180 / 120 = 1 row; that row used up 40 units, so 20 remain. A positive turn
  // scrolls towards the top, hence the subtraction below.
  const int rows = s.wheel_rest * 3 / WHEEL_DELTA;
  s.wheel_rest -= rows * WHEEL_DELTA / 3;
  scroll_to(hwnd, s, s.top - rows);
}

void vertical_scroll(HWND hwnd, listview_state& s, WORD code, int position) {
  const int page = std::max(1, count_per_page(hwnd, s));
  switch (code) {
    case SB_LINEUP: scroll_to(hwnd, s, s.top - 1); break;
    case SB_LINEDOWN: scroll_to(hwnd, s, s.top + 1); break;
    case SB_PAGEUP: scroll_to(hwnd, s, s.top - page); break;
    case SB_PAGEDOWN: scroll_to(hwnd, s, s.top + page); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: scroll_to(hwnd, s, position); break;
    case SB_TOP: scroll_to(hwnd, s, 0); break;
    // Passing the item count is enough, as scroll_to lowers it to the last full page.
    case SB_BOTTOM: scroll_to(hwnd, s, item_count(s)); break;
    default: break;
  }
}

// A new owner-data count: rows past it lose their states; the view keeps its place under
// LVSICF_NOSCROLL and goes back to the top otherwise; LVSICF_NOINVALIDATEALL repaints only the rows
// from the first that changed.
BOOL set_item_count(HWND hwnd, listview_state& s, WPARAM wParam, LPARAM flags) {
  const auto wanted = static_cast<long long>(static_cast<LONG_PTR>(wParam));
  if (wanted < 0 || wanted > max_owner_data_count) return FALSE;
  // An ordinary list accepts the message but changes nothing, since its count is that of its rows.
  if (!s.owner_data) return TRUE;
  const int old_count = s.virtual_count;
  const int count = static_cast<int>(wanted);
  s.virtual_count = count;
  // Cuts the selection down to rows that still exist: 2 to 8 with a new count of 5 leaves 2 to 4.
  // The range is never made empty; a count of 0 is dealt with by the clear that follows.
  s.selected &= boost::icl::discrete_interval<int>::right_open(0, std::max(count, 1));
  if (count == 0) s.selected.clear();
  if (s.focus_item >= count) s.focus_item = -1;
  if (s.mark >= count) s.mark = -1;
  const int old_top = s.top;
  if (!(flags & LVSICF_NOSCROLL)) s.top = 0;
  // Needed under LVSICF_NOSCROLL too: when the count shrinks, the old first row may lie past the
  // new end.
  s.top = std::clamp(s.top, 0, std::max(0, count - count_per_page(hwnd, s)));
  // If the first row moved, every visible row has moved with it and only a full repaint is right.
  if ((flags & LVSICF_NOINVALIDATEALL) && s.top == old_top) {
    RECT client{};
    GetClientRect(hwnd, &client);
    RECT changed = client;
    // Starts at the smaller of the two counts, which serves both directions: going from 10 to 12
    // rows draws rows 10 and 11, and going from 12 to 10 wipes them. It never starts above the
    // header's bottom edge.
    changed.top = std::max<LONG>(header_bottom(s), row_bounds(s, std::min(old_count, count)).top);
    if (changed.top < client.bottom) InvalidateRect(hwnd, &changed, TRUE);
  } else {
    InvalidateRect(hwnd, nullptr, TRUE);
  }
  return TRUE;
}

// ---- painting

// The parent's answer to a custom-draw stage.
LRESULT custom_draw(HWND hwnd, NMLVCUSTOMDRAW& cd, DWORD stage) {
  // The structure goes both ways: colours or state bits the parent changes in it stay there for
  // the caller to use.
  cd.nmcd.dwDrawStage = stage;
  return send_notify(hwnd, &cd.nmcd.hdr, NM_CUSTOMDRAW);
}

// Text in the DC's current font, so a font the parent selected for custom draw is the one used.
void draw_text(HDC dc, const std::wstring& text, RECT rect, COLORREF color, UINT align) {
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, color);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
            align | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
}

UINT column_align(const listview_state& s, int column) {
  HDITEMW item{};
  item.mask = HDI_FORMAT;
  SendMessageW(s.header, HDM_GETITEMW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
  const int format = item.fmt & HDF_JUSTIFYMASK;
  // The first column is always left-aligned, whatever its header item says.
  return column == 0 || format == HDF_LEFT ? DT_LEFT : format == HDF_RIGHT ? DT_RIGHT : DT_CENTER;
}

// One row drawn by the parent (LVS_OWNERDRAWFIXED): the whole row with its selection and focus.
void owner_draw_row(HWND hwnd, const listview_state& s, HDC dc, int index, bool show_selection) {
  const UINT state = state_of(s, index);
  DRAWITEMSTRUCT item{};
  item.CtlType = ODT_LISTVIEW;
  item.itemID = static_cast<UINT>(index);
  item.itemAction = ODA_DRAWENTIRE;
  // Focus is reported only while the list itself has the keyboard focus, and selection only when
  // the caller says it should show.
  item.itemState = ((state & LVIS_SELECTED) && show_selection ? ODS_SELECTED : 0u) |
                   ((state & LVIS_FOCUSED) && s.focused ? ODS_FOCUS : 0u);
  item.hDC = dc;
  item.rcItem = row_bounds(s, index);
  item.itemData = static_cast<ULONG_PTR>(param_of(s, index));
  win::ui::detail::send_draw_item(hwnd, item);
}

// One row drawn by the control, with the parent's custom-draw stages when the pre-paint asked
// for them: its colours and font for the row, and for each cell when it asked for sub-items.
void draw_row(HWND hwnd, const listview_state& s, HDC dc, int index, bool show_selection, LRESULT prepaint) {
  const RECT bounds = row_bounds(s, index);
  // Fetched once for its state and image, and its text is used again below, so an owner-data
  // parent is not asked twice for the first sub-item.
  const display_item first = item_display(hwnd, s, index, 0);
  const bool selected = (first.state & LVIS_SELECTED) && show_selection;
  const bool has_focus = s.focused && (first.state & LVIS_FOCUSED);
  const HGDIOBJ own_font = s.font ? s.font : GetStockObject(DEFAULT_GUI_FONT);
  HGDIOBJ previous_font = SelectObject(dc, own_font);
  NMLVCUSTOMDRAW cd{};
  cd.nmcd.hdc = dc;
  cd.nmcd.rc = bounds;
  cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(index);
  cd.nmcd.uItemState = (selected ? CDIS_SELECTED : 0u) | (has_focus ? CDIS_FOCUS : 0u);
  cd.nmcd.lItemlParam = param_of(s, index);
  // The defaults offered to the parent. What it leaves in these fields after the item pre-paint
  // becomes the row's colours.
  cd.clrText = GetSysColor(COLOR_WINDOWTEXT);
  cd.clrTextBk = GetSysColor(COLOR_WINDOW);
  LRESULT item_answer = CDRF_DODEFAULT;
  if (prepaint & CDRF_NOTIFYITEMDRAW) item_answer = custom_draw(hwnd, cd, CDDS_ITEMPREPAINT);
  // A font the parent selected counts only when it says so with CDRF_NEWFONT.
  const HGDIOBJ row_font = (item_answer & CDRF_NEWFONT) ? SelectObject(dc, own_font) : own_font;
  // The line above learns which font the parent selected by putting the control's own font in its
  // place. This one selects the font the row will use, which also undoes a font chosen without
  // CDRF_NEWFONT.
  SelectObject(dc, row_font);
  if (!(item_answer & CDRF_SKIPDEFAULT)) {
    // Read from the structure after the parent has answered, so a parent that clears CDIS_SELECTED
    // gets the row drawn without its highlight.
    const bool highlighted = (cd.nmcd.uItemState & CDIS_SELECTED) != 0;
    // Kept aside because each sub-item stage may overwrite the structure; every cell starts again
    // from the row's colours.
    const COLORREF row_text = cd.clrText, row_back = cd.clrTextBk;
    if (s.images[LVSIL_SMALL] && first.image >= 0)
      ImageList_Draw(s.images[LVSIL_SMALL], first.image, dc, bounds.left + 1, bounds.top + 1, ILD_NORMAL);
    for (int c = 0; c < column_count(s); ++c) {
      const int subitem = s.subitems[static_cast<std::size_t>(c)];
      RECT cell = subitem_rect(s, index, c);
      if (c == 0) cell.left += icon_width(s);
      cd.iSubItem = subitem;
      cd.clrText = row_text;
      cd.clrTextBk = row_back;
      LRESULT cell_answer = CDRF_DODEFAULT;
      if (item_answer & CDRF_NOTIFYSUBITEMDRAW) cell_answer = custom_draw(hwnd, cd, CDDS_ITEMPREPAINT | CDDS_SUBITEM);
      // Puts the row's font back, so a font chosen for one cell does not carry over to the next.
      if (!(cell_answer & CDRF_NEWFONT)) SelectObject(dc, row_font);
      if (cell_answer & CDRF_SKIPDEFAULT) continue;
      // Without LVS_EX_FULLROWSELECT only the first column is highlighted.
      const bool cell_highlighted = highlighted && (c == 0 || (s.ex_style & LVS_EX_FULLROWSELECT));
      // The highlight turns to the button colour while the list lacks focus. A cell without
      // highlight is filled only if its background differs from the window colour.
      if (cell_highlighted) win::ui::detail::fill_sys(dc, cell, s.focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE);
      else if (cd.clrTextBk != GetSysColor(COLOR_WINDOW)) win::ui::detail::fill_color(dc, cell, cd.clrTextBk);
      // Tests the sub-item and not the column, since a later column may also show sub-item 0.
      const std::wstring text = subitem == 0 ? first.text : item_display(hwnd, s, index, subitem).text;
      cell.left += scaled(4);
      cell.right -= scaled(4);
      draw_text(dc, text, cell, cell_highlighted && s.focused ? GetSysColor(COLOR_HIGHLIGHTTEXT) : cd.clrText,
                column_align(s, c));
    }
    if (s.ex_style & LVS_EX_GRIDLINES) {
      // The grid line is the lowest pixel of the row, drawn after the cells so that their
      // backgrounds do not cover it.
      RECT line{bounds.left, bounds.bottom - 1, bounds.right, bounds.bottom};
      win::ui::detail::fill_sys(dc, line, COLOR_BTNFACE);
    }
    if (has_focus) {
      RECT focus = item_part(s, index, LVIR_SELECTBOUNDS);
      focus.left += icon_width(s);
      DrawFocusRect(dc, &focus);
    }
    if (item_answer & CDRF_NOTIFYPOSTPAINT) custom_draw(hwnd, cd, CDDS_ITEMPOSTPAINT);
  }
  SelectObject(dc, previous_font);
}

void paint(HWND hwnd, listview_state& s) {
  win::ui::detail::paint_client(hwnd, [&](HDC dc, const RECT& client) {
    win::ui::detail::fill_sys(dc, client, IsWindowEnabled(hwnd) ? COLOR_WINDOW : COLOR_BTNFACE);
    // A list without focus hides its selection unless LVS_SHOWSELALWAYS is set; the stored states
    // do not change.
    const bool show_selection = s.focused || (win::ui::detail::window_style(hwnd) & LVS_SHOWSELALWAYS);
    const bool owner_drawn = (win::ui::detail::window_style(hwnd) & LVS_OWNERDRAWFIXED) != 0;
    NMLVCUSTOMDRAW cd{};
    cd.nmcd.hdc = dc;
    cd.nmcd.rc = client;
    const LRESULT prepaint = owner_drawn ? CDRF_DODEFAULT : custom_draw(hwnd, cd, CDDS_PREPAINT);
    if (prepaint & CDRF_SKIPDEFAULT) return;
    // The rows in view, the last perhaps cut by the bottom edge.
    const int first = s.top;
    // Rounds up, unlike count_per_page: with 100 pixels below the header and rows 17 high, (100 +
    // 16) / 17 = 6 rows are drawn, the sixth cut off.
    const int rows_in_view = (static_cast<int>(client.bottom - header_bottom(s)) + row_height(s) - 1) / row_height(s);
    const int last = std::min(item_count(s), first + std::max(0, rows_in_view));
    // Tells an owner-data parent which rows are about to be asked for, so that it can load them
    // together. The last row named is included.
    if (s.owner_data && last > first) {
      NMLVCACHEHINT hint{};
      hint.iFrom = first;
      hint.iTo = last - 1;
      send_notify(hwnd, &hint.hdr, LVN_ODCACHEHINT);
    }
    // The count is read again at each step because the parent is called during drawing and may
    // shorten the list.
    for (int i = first; i < last && i < item_count(s); ++i) {
      if (owner_drawn) owner_draw_row(hwnd, s, dc, i, show_selection);
      else draw_row(hwnd, s, dc, i, show_selection, prepaint);
    }
    if (prepaint & CDRF_NOTIFYPOSTPAINT) custom_draw(hwnd, cd, CDDS_POSTPAINT);
  });
}

// The width a column needs for its widest text in view (and, with the header's, its title); the
// last column told LVSCW_AUTOSIZE_USEHEADER fills the rest of the client area.
int autosize_width(HWND hwnd, listview_state& s, int column, bool use_header) {
  const int subitem = s.subitems[static_cast<std::size_t>(column)];
  // An owner-data list measures only the rows in view, plus the one cut by the bottom edge,
  // because every text means a message to the parent. An ordinary list measures all its rows.
  const int first = s.owner_data ? s.top : 0;
  const int last = s.owner_data ? std::min(item_count(s), s.top + count_per_page(hwnd, s) + 1) : item_count(s);
  int widest = 0;
  for (int i = first; i < last; ++i)
    widest = std::max(widest, win::ui::detail::text_width(s.font, item_display(hwnd, s, i, subitem).text));
  // draw_row takes 4 of the 12 padding pixels on each side at 96 DPI. There, a widest text of 80
  // in the first column with images 16 wide gives 80 + 12 + 18 = 110.
  int width = widest + scaled(12) + (column == 0 ? icon_width(s) : 0);
  if (use_header) {
    std::wstring title(260, L'\0');
    HDITEMW item{};
    item.mask = HDI_TEXT;
    item.pszText = title.data();
    item.cchTextMax = static_cast<int>(title.size());
    SendMessageW(s.header, HDM_GETITEMW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
    title.resize(wcsnlen(title.data(), title.size()));
    width = std::max(width, win::ui::detail::text_width(s.font, title) + scaled(12));
    if (column == column_count(s) - 1) {
      RECT client{};
      GetClientRect(hwnd, &client);
      // In a client area 500 wide, a last column starting at 420 becomes at least 80 wide.
      width = std::max(width, static_cast<int>(client.right - column_rect(s, column).left));
    }
  }
  return width;
}

// ---- messages

// The header item of what a column description gives.
HDITEMW header_item_of(const LVCOLUMNW& in) {
  HDITEMW item{};
  // The format is always filled in but marked as present only when the caller gave one. Changing a
  // column's title or width thus leaves its alignment as it was.
  item.fmt = HDF_STRING | ((in.mask & LVCF_FMT) ? (in.fmt & HDF_JUSTIFYMASK) : HDF_LEFT);
  if (in.mask & LVCF_FMT) item.mask |= HDI_FORMAT;
  if (in.mask & LVCF_WIDTH) {
    item.mask |= HDI_WIDTH;
    item.cxy = in.cx;
  }
  if (in.mask & LVCF_TEXT) {
    item.mask |= HDI_TEXT;
    item.pszText = in.pszText;
  }
  return item;
}

LRESULT insert_column(HWND hwnd, listview_state& s, std::intptr_t index, const LVCOLUMNW* in) {
  if (!in || index < 0) return -1;
  // An index past the end appends the column.
  const int at = static_cast<int>(std::min<std::intptr_t>(index, column_count(s)));
  // A new column is left-aligned unless told otherwise.
  HDITEMW item = header_item_of(*in);
  item.mask |= HDI_FORMAT;
  // The header goes first: if it refuses, subitems is left untouched and the two stay in step.
  if (SendMessageW(s.header, HDM_INSERTITEMW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&item)) < 0) return -1;
  // Without LVCF_SUBITEM the column shows the sub-item numbered like its position, so one inserted
  // at 2 shows sub-item 2. Columns after it keep the sub-items they had.
  s.subitems.insert(s.subitems.begin() + at, (in->mask & LVCF_SUBITEM) ? in->iSubItem : at);
  InvalidateRect(hwnd, nullptr, TRUE);
  return at;
}

LRESULT insert_item(HWND hwnd, listview_state& s, const LVITEMW* in) {
  // Only whole rows can be inserted; the other sub-items get their texts afterwards through
  // LVM_SETITEMW or LVM_SETITEMTEXTW.
  if (!in || in->iItem < 0 || in->iSubItem != 0) return -1;
  const int at = std::min(in->iItem, static_cast<int>(s.rows.size()));
  row r;
  if (in->mask & LVIF_TEXT) set_text(r, 0, in->pszText);
  if (in->mask & LVIF_PARAM) r.param = in->lParam;
  if (in->mask & LVIF_IMAGE) r.image = in->iImage;
  const UINT wanted = (in->mask & LVIF_STATE) ? (in->state & in->stateMask) : 0;
  s.rows.insert(s.rows.begin() + at, std::move(r));
  // A mark at or after the new row moves down with the row it names: with the mark at 3, inserting
  // at 2 or at 3 makes it 4.
  if (s.mark >= at) ++s.mark;
  NMLISTVIEW nm{};
  nm.iItem = at;
  send_notify(hwnd, &nm.hdr, LVN_INSERTITEM);
  // States are set once the row is in place, and through set_state, so that the parent is notified
  // and other rows give up the focus or selection as usual.
  if (wanted) set_state(hwnd, s, at, wanted, wanted);
  InvalidateRect(hwnd, nullptr, TRUE);
  return at;
}

BOOL delete_item(HWND hwnd, listview_state& s, int index, bool notify) {
  if (index < 0 || index >= static_cast<int>(s.rows.size())) return FALSE;
  // An edit on this row is cancelled before the row goes, so its text cannot end up in the row
  // that takes its place.
  if (s.editing == index) end_edit(hwnd, false);
  if (notify) {
    NMLISTVIEW nm{};
    nm.iItem = index;
    // The parent is told while the row still exists, so that it can release whatever its item data
    // refers to.
    nm.lParam = s.rows[static_cast<std::size_t>(index)].param;
    send_notify(hwnd, &nm.hdr, LVN_DELETEITEM);
  }
  // The parent may itself have deleted rows during the notification, so the index is checked again
  // before erasing.
  if (index >= static_cast<int>(s.rows.size())) return FALSE;
  s.rows.erase(s.rows.begin() + index);
  if (s.mark == index) s.mark = -1;
  else if (s.mark > index) --s.mark;
  InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

LRESULT sort_items(HWND hwnd, listview_state& s, LPARAM sort, PFNLVCOMPARE compare) {
  if (!compare) return FALSE;
  // The comparison sees the indexes of the order before the sort, which stays in place until the
  // new order is known.
  std::vector<int> order(s.rows.size());
  std::iota(order.begin(), order.end(), 0);
  // Entry i of the order is the old index of the row that will stand at i. Rows that compare equal
  // keep their earlier order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(a, b, sort) < 0; });
  // The comparison is the caller's code and may have destroyed the list or changed its rows; the
  // new order is used only if the count still matches.
  auto fresh = table().find(hwnd);
  if (!fresh || fresh->rows.size() != order.size()) return FALSE;
  std::vector<row> sorted;
  sorted.reserve(order.size());
  int mark = -1;
  for (std::size_t i = 0; i < order.size(); ++i) {
    sorted.push_back(std::move(s.rows[static_cast<std::size_t>(order[i])]));
    // The mark follows its row: with the order 2, 0, 1 and the mark at 0, the new mark is 1.
    // Selection and focus need no such step, as they are stored in the rows that move.
    if (order[i] == s.mark) mark = static_cast<int>(i);
  }
  s.rows = std::move(sorted);
  s.mark = mark;
  InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

LRESULT listview_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto state = win::ui::detail::state_for(table(), hwnd, message);
  if (!state) return DefWindowProcW(hwnd, message, wParam, lParam);
  listview_state& s = *state;
  // Taken before the message is handled. Code that runs after a notification has to ask item_count
  // again, as the parent may have changed the list meanwhile.
  const int count = item_count(s);
  // Read as signed, because several messages use -1 to mean all rows, none, or start from the
  // beginning.
  const auto index = static_cast<std::intptr_t>(wParam);
  const bool valid = index >= 0 && index < count;
  switch (message) {
    case WM_CREATE:
      s.header = CreateWindowExW(0, WC_HEADERW, L"", WS_CHILD | WS_VISIBLE | HDS_BUTTONS | HDS_HORZ, 0, 0, 0, 0, hwnd, nullptr,
                                 nullptr, nullptr);
      if (!s.header) return -1;
      // Fixed at creation: changing LVS_OWNERDATA in the window style later does not switch the
      // way rows are kept.
      s.owner_data = (win::ui::detail::window_style(hwnd) & LVS_OWNERDATA) != 0;
      measure_rows(hwnd, s);
      layout_header(hwnd, s);
      return 0;
    case WM_SIZE:
      layout_header(hwnd, s);
      return 0;
    case WM_PAINT:
      paint(hwnd, s);
      return 0;
    case WM_SETFONT:
      s.font = reinterpret_cast<HFONT>(wParam);
      SendMessageW(s.header, WM_SETFONT, wParam, lParam);
      measure_rows(hwnd, s);
      layout_header(hwnd, s);
      if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s.font);
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      s.focused = message == WM_SETFOCUS;
      InvalidateRect(hwnd, nullptr, TRUE);
      NMHDR nm{};
      send_notify(hwnd, &nm, s.focused ? NM_SETFOCUS : NM_KILLFOCUS);
      return 0;
    }
    case WM_NOTIFY: {
      // The header's notifications go on to the parent; a click on a column is LVN_COLUMNCLICK.
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (!header || header->hwndFrom != s.header) return 0;
      HWND parent = GetParent(hwnd);
      const LRESULT answer = parent ? SendMessageW(parent, WM_NOTIFY, wParam, lParam) : 0;
      if (header->code == HDN_ITEMCLICKW && !(win::ui::detail::window_style(hwnd) & LVS_NOSORTHEADER)) {
        const auto* nmh = reinterpret_cast<const NMHEADERW*>(lParam);
        NMLISTVIEW nm{};
        nm.iItem = -1;
        // Turns the header's column position into the sub-item shown there, which is what the
        // parent sorts by. A position outside the columns is passed on as it is.
        nm.iSubItem = nmh->iItem >= 0 && nmh->iItem < column_count(s) ? s.subitems[static_cast<std::size_t>(nmh->iItem)] : nmh->iItem;
        send_notify(hwnd, &nm.hdr, LVN_COLUMNCLICK);
      }
      if (header->code == HDN_ENDTRACKW || header->code == HDN_ITEMCHANGEDW) InvalidateRect(hwnd, nullptr, TRUE);
      return answer;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
      // Taking the focus comes first: an open label edit loses it and commits its text before the
      // click changes the selection.
      SetFocus(hwnd);
      const LVHITTESTINFO where = hit(s, win::ui::detail::point_of(lParam));
      // A right click keeps a selection it lands in.
      const bool keep = message == WM_RBUTTONDOWN && where.iItem >= 0 && (state_of(s, where.iItem) & LVIS_SELECTED);
      if (!keep) click_select(hwnd, s, where.iItem, wParam);
      s.pressed_item = where.iItem;
      s.pressed_subitem = where.iSubItem;
      return 0;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
      LVHITTESTINFO where = hit(s, win::ui::detail::point_of(lParam));
      notify_activate(hwnd, message == WM_LBUTTONUP ? NM_CLICK : NM_RCLICK, where, wParam);
      s.pressed_item = -1;
      return 0;
    }
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK: {
      const LVHITTESTINFO where = hit(s, win::ui::detail::point_of(lParam));
      notify_activate(hwnd, message == WM_LBUTTONDBLCLK ? NM_DBLCLK : NM_RDBLCLK, where, wParam);
      return 0;
    }
    case WM_KEYDOWN: {
      NMLVKEYDOWN key{};
      key.wVKey = static_cast<WORD>(wParam);
      send_notify(hwnd, &key.hdr, LVN_KEYDOWN);
      // The parent may have destroyed the list while handling the key, in which case nothing more
      // is done with it.
      auto fresh = table().find(hwnd);
      if (!fresh) return 0;
      const int focus = focused_item(s);
      if (wParam == VK_F2) {
        if ((win::ui::detail::window_style(hwnd) & LVS_EDITLABELS) && focus >= 0) begin_edit(hwnd, s, focus);
      } else if (wParam == VK_DOWN || wParam == VK_UP) {
        const int next = std::clamp(focus + (wParam == VK_DOWN ? 1 : -1), 0, count - 1);
        if (count > 0) {
          // An arrow key acts like a plain click on the next row: it selects, focuses and marks
          // it. With no focused row the starting point is -1, so both arrows lead to row 0.
          click_select(hwnd, s, next, 0);
          ensure_visible(hwnd, s, next);
        }
      } else if (wParam == VK_RETURN) {
        NMHDR nm{};
        send_notify(hwnd, &nm, NM_RETURN);
      }
      return 0;
    }
    case LVM_GETITEMCOUNT:
      return count;
    case LVM_SETITEMCOUNT:
      return set_item_count(hwnd, s, wParam, lParam);
    case LVM_GETTOPINDEX:
      return s.top;
    case LVM_GETCOUNTPERPAGE:
      return count_per_page(hwnd, s);
    case WM_MOUSEWHEEL:
      // The high word is a signed turn: 0xFF88 becomes -120, one notch towards the user.
      wheel(hwnd, s, static_cast<short>(HIWORD(static_cast<std::uintptr_t>(wParam))));
      return 0;
    case WM_VSCROLL:
      vertical_scroll(hwnd, s, LOWORD(static_cast<std::uintptr_t>(wParam)), HIWORD(static_cast<std::uintptr_t>(wParam)));
      return 0;
    case WM_DRAWITEM: {
      // The header's own items drawn by the parent go on to the list's parent.
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      HWND parent = GetParent(hwnd);
      return item && item->hwndItem == s.header && parent ? SendMessageW(parent, WM_DRAWITEM, wParam, lParam) : FALSE;
    }
    case LVM_GETHEADER:
      return reinterpret_cast<LRESULT>(s.header);
    case LVM_INSERTCOLUMNW:
      return insert_column(hwnd, s, index, reinterpret_cast<const LVCOLUMNW*>(lParam));
    case LVM_DELETECOLUMN:
      if (index < 0 || index >= column_count(s)) return FALSE;
      SendMessageW(s.header, HDM_DELETEITEM, wParam, 0);
      // The header's item and this entry go together. The rows keep their texts, so a column added
      // later for the same sub-item shows them again.
      s.subitems.erase(s.subitems.begin() + index);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case LVM_GETCOLUMNW: {
      auto* out = reinterpret_cast<LVCOLUMNW*>(lParam);
      if (!out || index < 0 || index >= column_count(s)) return FALSE;
      std::wstring text(260, L'\0');
      HDITEMW item{};
      item.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
      item.pszText = text.data();
      item.cchTextMax = static_cast<int>(text.size());
      SendMessageW(s.header, HDM_GETITEMW, wParam, reinterpret_cast<LPARAM>(&item));
      if (out->mask & LVCF_TEXT) copy_text(text.c_str(), out->pszText, out->cchTextMax);
      if (out->mask & LVCF_WIDTH) out->cx = item.cxy;
      if (out->mask & LVCF_FMT) out->fmt = item.fmt & HDF_JUSTIFYMASK;
      if (out->mask & LVCF_SUBITEM) out->iSubItem = s.subitems[static_cast<std::size_t>(index)];
      return TRUE;
    }
    case LVM_SETCOLUMNW: {
      const auto* in = reinterpret_cast<const LVCOLUMNW*>(lParam);
      if (!in || index < 0 || index >= column_count(s)) return FALSE;
      HDITEMW item = header_item_of(*in);
      if (in->mask & LVCF_SUBITEM) s.subitems[static_cast<std::size_t>(index)] = in->iSubItem;
      SendMessageW(s.header, HDM_SETITEMW, wParam, reinterpret_cast<LPARAM>(&item));
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETCOLUMNWIDTH:
      if (index < 0 || index >= column_count(s)) return 0;
      return column_rect(s, static_cast<int>(index)).right - column_rect(s, static_cast<int>(index)).left;
    case LVM_SETCOLUMNWIDTH: {
      if (index < 0 || index >= column_count(s)) return FALSE;
      HDITEMW item{};
      item.mask = HDI_WIDTH;
      // The low word is read as signed because the two autosize codes are negative. Any other
      // negative width becomes 0.
      const int wanted = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam)));
      item.cxy = wanted == LVSCW_AUTOSIZE || wanted == LVSCW_AUTOSIZE_USEHEADER
                     ? autosize_width(hwnd, s, static_cast<int>(index), wanted == LVSCW_AUTOSIZE_USEHEADER)
                     : std::max(0, wanted);
      SendMessageW(s.header, HDM_SETITEMW, wParam, reinterpret_cast<LPARAM>(&item));
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_INSERTITEMW:
      // An owner-data list's rows are the parent's: its count says how many there are.
      return s.owner_data ? -1 : insert_item(hwnd, s, reinterpret_cast<const LVITEMW*>(lParam));
    case LVM_SETITEMW: {
      const auto* in = reinterpret_cast<const LVITEMW*>(lParam);
      if (!in || in->iItem < 0 || in->iItem >= count || in->iSubItem < 0) return FALSE;
      if (s.owner_data) {
        // The parent holds an owner-data list's texts, images and item data, so only a state can
        // be set; the rest is ignored and the call still succeeds.
        if (in->iSubItem == 0 && (in->mask & LVIF_STATE)) set_state(hwnd, s, in->iItem, in->state, in->stateMask);
        return TRUE;
      }
      row& r = s.rows[static_cast<std::size_t>(in->iItem)];
      if (in->mask & LVIF_TEXT) set_text(r, in->iSubItem, in->pszText);
      if (in->iSubItem == 0) {
        if (in->mask & LVIF_PARAM) r.param = in->lParam;
        if (in->mask & LVIF_IMAGE) r.image = in->iImage;
        // Comes last because it notifies the parent, which may insert or delete rows and so leave
        // the reference r pointing at nothing.
        if (in->mask & LVIF_STATE) set_state(hwnd, s, in->iItem, in->state, in->stateMask);
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_SETITEMTEXTW: {
      const auto* in = reinterpret_cast<const LVITEMW*>(lParam);
      if (!valid || !in || in->iSubItem < 0 || s.owner_data) return FALSE;
      set_text(s.rows[static_cast<std::size_t>(index)], in->iSubItem, in->pszText);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETITEMW: {
      auto* out = reinterpret_cast<LVITEMW*>(lParam);
      if (!out || out->iItem < 0 || out->iItem >= count || out->iSubItem < 0) return FALSE;
      const UINT mask = out->mask;
      // The cell is fetched only when text or image is wanted, so reading just the state or the
      // item data sends an owner-data parent no message.
      const display_item shown = (mask & (LVIF_TEXT | LVIF_IMAGE)) ? item_display(hwnd, s, out->iItem, out->iSubItem)
                                                                     : display_item{};
      if (mask & LVIF_TEXT) copy_text(shown.text, out->pszText, out->cchTextMax);
      if (mask & LVIF_PARAM) out->lParam = param_of(s, out->iItem);
      if (mask & LVIF_IMAGE) out->iImage = shown.image;
      // Checked again because fetching the cell may have called the parent, which could have
      // shortened the list.
      if ((mask & LVIF_STATE) && out->iItem < item_count(s)) out->state = state_of(s, out->iItem) & out->stateMask;
      return TRUE;
    }
    case LVM_GETITEMTEXTW: {
      auto* out = reinterpret_cast<LVITEMW*>(lParam);
      if (!out) return 0;
      if (!valid || out->iSubItem < 0) {
        // The caller's buffer becomes an empty string, so it never keeps stale text after a failed
        // request.
        copy_text(L"", out->pszText, out->cchTextMax);
        return 0;
      }
      return copy_text(item_display(hwnd, s, static_cast<int>(index), out->iSubItem).text, out->pszText, out->cchTextMax);
    }
    case LVM_SETITEMSTATE: {
      const auto* in = reinterpret_cast<const LVITEMW*>(lParam);
      if (!in || (index != -1 && !valid)) return FALSE;
      return set_state(hwnd, s, static_cast<int>(index), in->state, in->stateMask) ? TRUE : FALSE;
    }
    case LVM_GETITEMSTATE:
      return valid ? static_cast<LRESULT>(state_of(s, static_cast<int>(index)) & static_cast<UINT>(lParam)) : 0;
    case LVM_GETSELECTEDCOUNT:
      if (s.owner_data) return static_cast<LRESULT>(boost::icl::length(s.selected));
      return std::count_if(s.rows.begin(), s.rows.end(), [](const row& r) { return (r.state & LVIS_SELECTED) != 0; });
    case LVM_GETNEXTITEM: {
      // -1 starts the search at row 0; any other index starts it at the row after, so passing each
      // answer back in walks through all the matches.
      if (index < -1 || index >= count) return -1;
      const UINT flags = static_cast<UINT>(lParam) & (LVNI_SELECTED | LVNI_FOCUSED);
      const int after = static_cast<int>(index) + 1;
      if (s.owner_data && flags) {
        // Only one row can have the focus, so there is a single candidate, and it must meet the
        // other requested flag as well.
        if (flags & LVNI_FOCUSED)
          return s.focus_item >= after && (state_of(s, s.focus_item) & flags) == flags ? s.focus_item : -1;
        auto next = s.selected.find(after);
        if (next != s.selected.end()) return std::max(after, next->lower());
        next = s.selected.lower_bound(boost::icl::discrete_interval<int>::closed(after, after));
        return next == s.selected.end() ? -1 : std::max(after, next->lower());
      }
      // With neither flag asked for, every row matches and the answer is simply the next index.
      for (int i = after; i < count; ++i)
        if ((state_of(s, i) & flags) == flags) return i;
      return -1;
    }
    case LVM_GETSELECTIONMARK:
      return s.mark;
    case LVM_SETSELECTIONMARK: {
      const int previous = s.mark;
      s.mark = static_cast<int>(lParam) >= -1 && static_cast<int>(lParam) < count ? static_cast<int>(lParam) : -1;
      return previous;
    }
    case LVM_GETITEMRECT: {
      auto* out = reinterpret_cast<RECT*>(lParam);
      // On entry the rectangle's left field holds the LVIR_ code of the part wanted; the answer
      // overwrites it.
      if (!valid || !out) return FALSE;
      *out = item_part(s, static_cast<int>(index), out->left);
      return TRUE;
    }
    case LVM_GETSUBITEMRECT: {
      auto* out = reinterpret_cast<RECT*>(lParam);
      // The top field carries the column position. Column 0 is accepted even when the list has no
      // columns.
      if (!valid || !out || out->top < 0 || out->top >= std::max(1, column_count(s))) return FALSE;
      // Both inputs are copied out first, because the answer is written over the same rectangle.
      const int code = out->left;
      const int column = out->top;
      if (column == 0) *out = item_part(s, static_cast<int>(index), code == LVIR_LABEL ? LVIR_LABEL : code == LVIR_ICON ? LVIR_ICON : LVIR_BOUNDS);
      else *out = subitem_rect(s, static_cast<int>(index), column);
      return TRUE;
    }
    case LVM_HITTEST:
    case LVM_SUBITEMHITTEST: {
      auto* info = reinterpret_cast<LVHITTESTINFO*>(lParam);
      if (!info) return -1;
      const LVHITTESTINFO where = hit(s, info->pt);
      info->flags = where.flags;
      info->iItem = where.iItem;
      // LVM_HITTEST leaves the caller's iSubItem alone; only LVM_SUBITEMHITTEST fills it, with -1
      // for a miss.
      if (message == LVM_SUBITEMHITTEST) info->iSubItem = where.iItem >= 0 ? where.iSubItem : -1;
      return where.iItem;
    }
    case LVM_DELETEITEM:
      if (s.owner_data) return FALSE;
      // An index out of range is turned into -1 before the narrowing to int, so a large value
      // cannot wrap round to a valid row.
      return delete_item(hwnd, s, static_cast<int>(valid ? index : -1), true);
    case LVM_DELETEALLITEMS: {
      NMLISTVIEW nm{};
      nm.iItem = -1;
      // A non-zero answer spares the parent an LVN_DELETEITEM for each row.
      const bool quiet = send_notify(hwnd, &nm.hdr, LVN_DELETEALLITEMS) != 0;
      if (s.owner_data) return set_item_count(hwnd, s, 0, 0);
      // Always removes row 0 until none are left, which also copes with rows the parent deletes
      // during a notification. A refused deletion ends the loop instead of repeating it for ever.
      while (!s.rows.empty())
        if (!delete_item(hwnd, s, 0, !quiet)) break;
      s.mark = -1;
      return TRUE;
    }
    case LVM_SORTITEMSEX:
      if (s.owner_data) return FALSE;
      // wParam carries the caller's own value, handed to every comparison, and lParam the
      // comparison function.
      return sort_items(hwnd, s, static_cast<LPARAM>(wParam), reinterpret_cast<PFNLVCOMPARE>(lParam));
    case LVM_EDITLABELW:
      if (index == -1) {
        end_edit(hwnd, false);
        return 0;
      }
      // An invalid index becomes -2, which begin_edit refuses before it touches an edit already
      // open.
      return reinterpret_cast<LRESULT>(begin_edit(hwnd, s, static_cast<int>(valid ? index : -2)));
    case LVM_GETEDITCONTROL:
      return reinterpret_cast<LRESULT>(s.edit);
    case LVM_ENSUREVISIBLE:
      if (!valid) return FALSE;
      ensure_visible(hwnd, s, static_cast<int>(index));
      return TRUE;
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      const DWORD previous = s.ex_style;
      // A mask of 0 means that all the styles are replaced; otherwise only the bits in the mask
      // change.
      const DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
      s.ex_style = (s.ex_style & ~mask) | (static_cast<DWORD>(lParam) & mask);
      InvalidateRect(hwnd, nullptr, TRUE);
      return previous;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
      return s.ex_style;
    case LVM_SETIMAGELIST: {
      if (index < 0 || index > 2) return 0;
      HIMAGELIST previous = s.images[index];
      s.images[index] = reinterpret_cast<HIMAGELIST>(lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      // The earlier list is handed back and not destroyed, so the caller remains responsible for
      // it.
      return reinterpret_cast<LRESULT>(previous);
    }
    case LVM_GETIMAGELIST:
      return index >= 0 && index <= 2 ? reinterpret_cast<LRESULT>(s.images[index]) : 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace win::ui::detail {

void register_listview_class() { register_control_class(WC_LISTVIEWW, listview_proc); }

}  // namespace win::ui::detail
