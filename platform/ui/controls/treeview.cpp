// The tree-view control: items kept by handle in a hierarchy, the rows of the expanded part laid
// out from a top row, the selection and expansion changed by the user (mouse and arrow keys) or by
// messages with the parent's notifications, and classic painting with the items' images.
#include "platform/ui/controls/treeview.h"

#include <algorithm>
#include <map>
#include <vector>

#include "platform/ui/controls/control_support.h"
#include "platform/ui/controls/listview.h"
#include "platform/ui/render/classic.h"

namespace {

using win::ui::detail::send_notify;

// Holds the items of a tree in a map from handle to node, while the lists of roots and kids give
// their order. What is on screen is not stored: rows_of flattens the expanded part afresh for
// painting, hit testing, keys and scrolling, and layout turns a row number into rectangles. User
// input and messages meet in change_selection and expand, which ask the parent before a change and
// tell it afterwards. The parent may delete items while it answers, so nodes are looked up again
// after a notification. Whatever shortens the rows has to call scroll_to so that the top row stays
// in range.
struct node {
  std::wstring text;
  int image = 0, selected_image = 0;
  int children = 0;  // cChildren: whether a button is shown before the item is expanded
  LPARAM param = 0;
  UINT state = 0;  // TVIS_EXPANDED, TVIS_EXPANDEDONCE, TVIS_BOLD
  HTREEITEM parent = nullptr;
  std::vector<HTREEITEM> kids;
};

// selected and the handles in roots and kids must name entries of nodes. Code that removes an item
// has to clean up all of these together, as erase does.
struct tree_state {
  std::map<HTREEITEM, node> nodes;
  std::vector<HTREEITEM> roots;
  HTREEITEM selected = nullptr;
  // Handles are counted numbers cast to the handle type, not addresses. Counting starts at 1
  // because null means no item, and it is not reset when the tree is emptied, so an old handle
  // does not come to name a new item.
  ULONG_PTR next_handle = 1;
  int top = 0;  // the first row shown
  // Wheel movement too small for a whole line, kept for the next wheel message.
  int wheel_rest = 0;
  HFONT font = nullptr;
  HIMAGELIST images = nullptr;
  bool focused = false;
};

// Allocated once and not deleted, so it stays usable for windows destroyed late in the process.
win::ui::detail::shared_state_table<tree_state>& table() {
  static auto* all = new win::ui::detail::shared_state_table<tree_state>();
  return *all;
}

int scaled(int pixels) { return MulDiv(pixels, static_cast<int>(win::ui::dpi()), 96); }

bool has_style(HWND hwnd, DWORD style) { return (win::ui::detail::window_style(hwnd) & style) != 0; }

// A std::map does not move its nodes, so the pointer survives other insertions and removals. It
// dangles once its own item is erased, which can happen during any notification.
node* find(tree_state& s, HTREEITEM item) {
  auto found = s.nodes.find(item);
  return found == s.nodes.end() ? nullptr : &found->second;
}

// The parent must be null or an existing item: indexing the map with an unknown handle would
// silently create an empty node.
std::vector<HTREEITEM>& siblings(tree_state& s, HTREEITEM parent) {
  return parent ? s.nodes[parent].kids : s.roots;
}

// ---- rows

struct row {
  HTREEITEM item;
  int depth;
};

// Walks depth first, parent before children, so the position in the result is the row number from
// top to bottom. Kids of a collapsed item are skipped together with all that lies below them, even
// if some of those are marked expanded.
void add_rows(tree_state& s, const std::vector<HTREEITEM>& items, int depth, std::vector<row>& out) {
  for (HTREEITEM item : items) {
    out.push_back(row{item, depth});
    const node& n = s.nodes[item];
    if (n.state & TVIS_EXPANDED) add_rows(s, n.kids, depth + 1, out);
  }
}

// The items shown when every row is in view: the roots and the children of expanded items.
std::vector<row> rows_of(tree_state& s) {
  std::vector<row> out;
  add_rows(s, s.roots, 0, out);
  return out;
}

// The answer is -1 for an item under a collapsed ancestor as well as for an unknown one.
int row_index(const std::vector<row>& rows, HTREEITEM item) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].item == item) return static_cast<int>(i);
  return -1;
}

// Without an image list the size is 0 by 0, and the layout then reserves no space for images.
SIZE image_size(const tree_state& s) {
  int cx = 0, cy = 0;
  if (s.images) ImageList_GetIconSize(s.images, &cx, &cy);
  return SIZE{cx, cy};
}

// The taller of text and image decides. At 96 dpi, a text line of 13 and images of 16 give max(16,
// 18) = 18 pixels.
int row_height(const tree_state& s) {
  return std::max(win::ui::detail::text_line_height(s.font) + scaled(3), static_cast<int>(image_size(s).cy) + scaled(2));
}

// At 96 dpi images of 16 give 19 pixels a level, and images of 32 give 35.
int indent(const tree_state& s) { return std::max(scaled(19), static_cast<int>(image_size(s).cx) + scaled(3)); }

int rows_per_page(HWND hwnd, const tree_state& s) {
  RECT client{};
  GetClientRect(hwnd, &client);
  // Counts rows that fit completely: a height of 100 with rows of 18 gives 5. The minimum of 1
  // keeps paging and scrolling working in a tiny window.
  return std::max(1, static_cast<int>(client.bottom) / row_height(s));
}

// Where the parts of a row lie: the button's middle, the image and the label.
struct row_layout {
  RECT bounds, button, image, label;
  bool has_button;
};

// Computes client coordinates from the row number, so rows above the top get negative ones. With
// TVS_LINESATROOT, steps of 19 and 96 dpi, an item of depth 1 starts at 2 * 19 + 2 = 40; its
// button is centred at 40 - 9 = 31 and spans 27 to 36. Painting and hit testing both use this
// result, which keeps clicks in line with the picture.
row_layout layout(HWND hwnd, tree_state& s, const row& r, int index) {
  RECT client{};
  GetClientRect(hwnd, &client);
  const int height = row_height(s);
  const int step = indent(s);
  const int top = (index - s.top) * height;
  const int left = (r.depth + (has_style(hwnd, TVS_LINESATROOT) ? 1 : 0)) * step + scaled(2);
  const node& n = s.nodes[r.item];
  row_layout out{};
  out.bounds = RECT{0, top, client.right, top + height};
  // A button needs the free step to the left of its item, and a root has one only with
  // TVS_LINESATROOT. The children member can ask for a button before any kid has been inserted, so
  // a parent can fill the item on demand.
  out.has_button = has_style(hwnd, TVS_HASBUTTONS) && (n.children != 0 || !n.kids.empty()) &&
                   (r.depth > 0 || has_style(hwnd, TVS_LINESATROOT));
  const int box = scaled(9);
  const int middle_x = left - step / 2, middle_y = top + height / 2;
  out.button = RECT{middle_x - box / 2, middle_y - box / 2, middle_x - box / 2 + box, middle_y - box / 2 + box};
  const SIZE image = image_size(s);
  out.image = RECT{left, top + (height - image.cy) / 2, left + image.cx, top + (height - image.cy) / 2 + image.cy};
  const int text_left = left + (image.cx ? image.cx + scaled(3) : 0);
  out.label = RECT{text_left, top, text_left + win::ui::detail::text_width(s.font, n.text) + scaled(6), top + height};
  return out;
}

HTREEITEM hit(HWND hwnd, tree_state& s, POINT p, UINT* flags) {
  const auto rows = rows_of(s);
  const int height = row_height(s);
  // Negative heights are handled apart because integer division rounds toward zero: -5 / 18 is 0
  // and would hit the top row.
  const int index = p.y < 0 ? -1 : s.top + p.y / height;
  if (index < 0 || index >= static_cast<int>(rows.size())) {
    *flags = TVHT_NOWHERE;
    return nullptr;
  }
  const row_layout at = layout(hwnd, s, rows[static_cast<std::size_t>(index)], index);
  // The button is tested first because it lies inside the indent, which would otherwise claim the
  // click. Two scaled pixels on each side make it easier to hit.
  if (at.has_button && p.x >= at.button.left - scaled(2) && p.x < at.button.right + scaled(2)) *flags = TVHT_ONITEMBUTTON;
  else if (p.x >= at.image.left && p.x < at.image.right) *flags = TVHT_ONITEMICON;
  else if (p.x >= at.label.left && p.x < at.label.right) *flags = TVHT_ONITEMLABEL;
  else if (p.x < at.image.left) *flags = TVHT_ONITEMINDENT;
  else *flags = TVHT_ONITEMRIGHT;
  return rows[static_cast<std::size_t>(index)].item;
}

// Also called with the current top to bring it back into range after rows have gone or the window
// has changed size. With 12 rows and 5 to a page the last possible top is 7. An unchanged top
// causes no repaint, so callers that changed something else must invalidate the window themselves.
void scroll_to(HWND hwnd, tree_state& s, int top) {
  const int count = static_cast<int>(rows_of(s).size());
  top = std::clamp(top, 0, std::max(0, count - rows_per_page(hwnd, s)));
  if (top == s.top) return;
  s.top = top;
  InvalidateRect(hwnd, nullptr, TRUE);
}

// Expands the item's ancestors and scrolls its row into view.
void ensure_visible(HWND hwnd, tree_state& s, HTREEITEM item) {
  // The bit is set directly on each ancestor, so the parent gets no expanding notification on this
  // path.
  for (node* n = find(s, item); n && n->parent; n = find(s, n->parent)) s.nodes[n->parent].state |= TVIS_EXPANDED;
  const int index = row_index(rows_of(s), item);
  // The item is unknown; there is no row to scroll to.
  if (index < 0) return;
  const int page = rows_per_page(hwnd, s);
  if (index < s.top) scroll_to(hwnd, s, index);
  else if (index >= s.top + page) scroll_to(hwnd, s, index - page + 1);
  InvalidateRect(hwnd, nullptr, TRUE);
}

// ---- notifications (the parent may call back into the control meanwhile)

void fill_item(tree_state& s, HTREEITEM item, TVITEMW& out) {
  out.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
  out.hItem = item;
  if (const node* n = find(s, item)) {
    out.state = n->state | (item == s.selected ? TVIS_SELECTED : 0);
    out.lParam = n->param;
  }
}

// The selection moved to the item (null: none), unless the parent refuses it.
bool change_selection(HWND hwnd, const std::shared_ptr<tree_state>& state, HTREEITEM item, UINT action) {
  tree_state& s = *state;
  // Selecting the current item again succeeds without notifications, and an unknown item fails. A
  // null item is allowed and clears the selection.
  if (item == s.selected || (item && !find(s, item))) return item == s.selected;
  NMTREEVIEWW nm{};
  nm.action = action;
  fill_item(s, s.selected, nm.itemOld);
  fill_item(s, item, nm.itemNew);
  // A non-zero answer refuses the change, and nothing has been altered up to this point.
  if (send_notify(hwnd, &nm.hdr, TVN_SELCHANGINGW)) return false;
  if (item && !find(s, item)) return false;  // deleted meanwhile
  // Read again and not taken from before the question, since the parent may have moved the
  // selection while answering.
  const HTREEITEM old = s.selected;
  // Set before TVN_SELCHANGEDW goes out, so a parent that queries the control during that
  // notification already gets the new item.
  s.selected = item;
  if (item) ensure_visible(hwnd, s, item);
  InvalidateRect(hwnd, nullptr, TRUE);
  NMTREEVIEWW changed{};
  changed.action = action;
  fill_item(s, old, changed.itemOld);
  fill_item(s, item, changed.itemNew);
  send_notify(hwnd, &changed.hdr, TVN_SELCHANGEDW);
  return true;
}

// Strictly below: an item does not count as its own descendant, so collapsing the selected item
// itself leaves the selection alone.
bool is_below(tree_state& s, HTREEITEM item, HTREEITEM ancestor) {
  for (node* n = find(s, item); n && n->parent; n = find(s, n->parent))
    if (n->parent == ancestor) return true;
  return false;
}

// Expands or collapses the item. The parent is told (and may refuse) when the user does it and the
// first time an item is expanded; a collapse that hides the selection selects the item.
bool expand(HWND hwnd, const std::shared_ptr<tree_state>& state, HTREEITEM item, UINT code, UINT action, bool by_user) {
  tree_state& s = *state;
  node* n = find(s, item);
  if (!n) return false;
  const bool expanded = (n->state & TVIS_EXPANDED) != 0;
  // Drops flags outside the expand and collapse bits. Toggle has both bits set and is turned into
  // the opposite of the current state.
  code &= TVE_TOGGLE;
  if (code == TVE_TOGGLE) code = expanded ? TVE_COLLAPSE : TVE_EXPAND;
  if (code != TVE_EXPAND && code != TVE_COLLAPSE) return false;
  // Already in the wanted state: success, without notifications or repaint.
  if ((code == TVE_EXPAND) == expanded) return true;
  const bool tell = by_user || (code == TVE_EXPAND && !(n->state & TVIS_EXPANDEDONCE));
  if (tell) {
    NMTREEVIEWW nm{};
    // For these notifications action carries the expand or collapse code. The action parameter
    // tells how the user acted and is passed on only to a selection change.
    nm.action = code;
    fill_item(s, item, nm.itemNew);
    if (send_notify(hwnd, &nm.hdr, TVN_ITEMEXPANDINGW)) return false;
    // The node is fetched again because the parent may have deleted the item, which would leave n
    // dangling. Filling in kids during this notification is fine, as they are read afterwards.
    if (!(n = find(s, item))) return false;
  }
  // TVIS_EXPANDEDONCE stays set through a later collapse, so expanding by message notifies the
  // parent just the first time.
  if (code == TVE_EXPAND) n->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
  else n->state &= ~static_cast<UINT>(TVIS_EXPANDED);
  // A collapse removes rows, so the top may now lie beyond the last page.
  scroll_to(hwnd, s, s.top);
  InvalidateRect(hwnd, nullptr, TRUE);
  if (tell) {
    NMTREEVIEWW nm{};
    nm.action = code;
    fill_item(s, item, nm.itemNew);
    send_notify(hwnd, &nm.hdr, TVN_ITEMEXPANDEDW);
  }
  // Comes last because it sends notifications of its own, and both the new state and
  // TVN_ITEMEXPANDEDW should precede them.
  if (code == TVE_COLLAPSE && s.selected && is_below(s, s.selected, item)) change_selection(hwnd, state, item, action);
  return true;
}

// ---- items

HTREEITEM insert(HWND hwnd, tree_state& s, const TVINSERTSTRUCTW& in) {
  HTREEITEM parent = in.hParent == TVI_ROOT ? nullptr : in.hParent;
  // An unknown parent is refused here; siblings would otherwise create a node for it.
  if (parent && !find(s, parent)) return nullptr;
  node n;
  const TVITEMW& item = in.item;
  if (item.mask & TVIF_TEXT) n.text = win::ui::detail::text_from(item.pszText);
  if (item.mask & TVIF_IMAGE) n.image = item.iImage;
  if (item.mask & TVIF_SELECTEDIMAGE) n.selected_image = item.iSelectedImage;
  if (item.mask & TVIF_CHILDREN) n.children = item.cChildren;
  if (item.mask & TVIF_PARAM) n.param = item.lParam;
  // Just the stored bits are taken over. TVIS_SELECTED is dropped because the selection lives in
  // tree_state and not in the item.
  if (item.mask & TVIF_STATE) n.state = item.state & item.stateMask & (TVIS_EXPANDED | TVIS_EXPANDEDONCE | TVIS_BOLD);
  n.parent = parent;
  const auto handle = reinterpret_cast<HTREEITEM>(s.next_handle++);
  std::vector<HTREEITEM>& list = siblings(s, parent);
  auto at = list.end();
  if (in.hInsertAfter == TVI_FIRST) {
    at = list.begin();
  } else if (in.hInsertAfter == TVI_SORT) {
    // Goes before the first sibling with a greater text, so equal texts keep their order of
    // insertion. The comparison is by character code, which puts "Z" before "a". The list is not
    // sorted here, so the result is ordered only if the siblings already were.
    at = std::find_if(list.begin(), list.end(), [&](HTREEITEM other) { return s.nodes[other].text > n.text; });
  } else if (in.hInsertAfter != TVI_LAST && in.hInsertAfter) {
    auto after = std::find(list.begin(), list.end(), in.hInsertAfter);
    // An unknown sibling leaves the position at the end of the list.
    if (after != list.end()) at = after + 1;
  }
  // Must come before the node is moved into the map, while the position is still valid and nothing
  // else has touched the list.
  list.insert(at, handle);
  s.nodes.emplace(handle, std::move(n));
  InvalidateRect(hwnd, nullptr, TRUE);
  return handle;
}

// Removes the whole subtree, children first, and then the item from its parent's list. It neither
// scrolls nor repaints; the message handler does both once at the end.
void erase(tree_state& s, HTREEITEM item) {
  node* n = find(s, item);
  if (!n) return;
  // A copy, since each recursive call removes its kid from the original list and would invalidate
  // the loop.
  const std::vector<HTREEITEM> kids = n->kids;
  for (HTREEITEM kid : kids) erase(s, kid);
  n = find(s, item);
  std::vector<HTREEITEM>& list = siblings(s, n->parent);
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
  // The selection becomes empty without moving to a neighbour and without a notification.
  if (s.selected == item) s.selected = nullptr;
  s.nodes.erase(item);
}

// Two kinds of neighbours are served: the visible codes step through the flattened rows and cross
// levels, while next and previous stay among the kids of one parent and also work for items hidden
// by a collapse. Null is returned past either end and for an unknown item.
HTREEITEM next_item(HWND hwnd, tree_state& s, UINT code, HTREEITEM item) {
  const auto rows = rows_of(s);
  auto at_offset = [&](int offset) -> HTREEITEM {
    const int index = row_index(rows, item);
    if (index < 0) return nullptr;
    const int wanted = index + offset;
    return wanted >= 0 && wanted < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(wanted)].item : nullptr;
  };
  auto sibling = [&](int offset) -> HTREEITEM {
    node* n = find(s, item);
    if (!n) return nullptr;
    const std::vector<HTREEITEM>& list = siblings(s, n->parent);
    const auto at = std::find(list.begin(), list.end(), item) - list.begin() + offset;
    return at >= 0 && at < static_cast<long>(list.size()) ? list[static_cast<std::size_t>(at)] : nullptr;
  };
  switch (code) {
    case TVGN_ROOT: return s.roots.empty() ? nullptr : s.roots.front();
    case TVGN_CARET: return s.selected;
    case TVGN_FIRSTVISIBLE:
      return s.top < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(s.top)].item : nullptr;
    // The last row of the expanded tree, which may lie below the window's lower edge.
    case TVGN_LASTVISIBLE: return rows.empty() ? nullptr : rows.back().item;
    case TVGN_NEXTVISIBLE: return at_offset(1);
    case TVGN_PREVIOUSVISIBLE: return at_offset(-1);
    case TVGN_NEXT: return sibling(1);
    case TVGN_PREVIOUS: return sibling(-1);
    case TVGN_PARENT: {
      node* n = find(s, item);
      return n ? n->parent : nullptr;
    }
    case TVGN_CHILD: {
      // Null and TVI_ROOT both stand for the invisible root, whose first child is the first root
      // item.
      if (!item || item == TVI_ROOT) return s.roots.empty() ? nullptr : s.roots.front();
      node* n = find(s, item);
      return n && !n->kids.empty() ? n->kids.front() : nullptr;
    }
    default: (void)hwnd; return nullptr;
  }
}

// ---- the user

void key_down(HWND hwnd, const std::shared_ptr<tree_state>& state, WPARAM key) {
  tree_state& s = *state;
  const auto rows = rows_of(s);
  if (rows.empty()) return;
  // This is -1 when nothing is selected, and the arrows and paging up then begin at the first row.
  const int index = row_index(rows, s.selected);
  auto select_row = [&](int wanted) {
    // Clamping makes the ends sticky: moving down on the last row selects it again, which
    // change_selection treats as no change.
    wanted = std::clamp(wanted, 0, static_cast<int>(rows.size()) - 1);
    change_selection(hwnd, state, rows[static_cast<std::size_t>(wanted)].item, TVC_BYKEYBOARD);
  };
  const int page = rows_per_page(hwnd, s);
  switch (key) {
    case VK_UP: select_row(index < 0 ? 0 : index - 1); break;
    case VK_DOWN: select_row(index + 1); break;
    // Moves by a page less one row, so one row of context remains: with 10 rows a page, row 25
    // goes to 16, and Page Down goes back to 25.
    case 0x21: select_row(index < 0 ? 0 : index - page + 1); break;  // Page Up
    case 0x22: select_row(index + page - 1); break;                   // Page Down
    case 0x24: select_row(0); break;  // Home
    case 0x23: select_row(static_cast<int>(rows.size()) - 1); break;  // End
    case VK_LEFT: {
      // An expanded item collapses; otherwise the selection goes up to the parent.
      node* n = find(s, s.selected);
      if (!n) return select_row(0);
      if (n->state & TVIS_EXPANDED) expand(hwnd, state, s.selected, TVE_COLLAPSE, TVC_BYKEYBOARD, true);
      else if (n->parent) change_selection(hwnd, state, n->parent, TVC_BYKEYBOARD);
      break;
    }
    case VK_RIGHT: {
      // A collapsed item expands; an expanded one gives the selection to its first child.
      node* n = find(s, s.selected);
      if (!n) return select_row(0);
      if (!(n->state & TVIS_EXPANDED)) {
        // An item with a children count but no kids yet may be expanded too, which gives the
        // parent the chance to insert them during the notification.
        if (n->children != 0 || !n->kids.empty()) expand(hwnd, state, s.selected, TVE_EXPAND, TVC_BYKEYBOARD, true);
      } else if (!n->kids.empty()) {
        change_selection(hwnd, state, n->kids.front(), TVC_BYKEYBOARD);
      }
      break;
    }
    default: break;
  }
}

// The focus is taken first, even for a click on empty space. A click on the button toggles the
// item without touching the selection; elsewhere on the row the item is selected, and a double
// click then toggles it as well.
void button_down(HWND hwnd, const std::shared_ptr<tree_state>& state, POINT p, bool double_click) {
  SetFocus(hwnd);
  UINT flags = 0;
  const HTREEITEM item = hit(hwnd, *state, p, &flags);
  if (!item) return;
  if (flags & TVHT_ONITEMBUTTON) {
    expand(hwnd, state, item, TVE_TOGGLE, TVC_BYMOUSE, true);
    return;
  }
  if (!(flags & (TVHT_ONITEM | TVHT_ONITEMRIGHT | TVHT_ONITEMINDENT))) return;
  // If the parent refuses the selection, a double click does not expand the item either.
  if (!change_selection(hwnd, state, item, TVC_BYMOUSE)) return;
  if (double_click) expand(hwnd, state, item, TVE_TOGGLE, TVC_BYMOUSE, true);
}

// ---- painting

void draw_button(HDC dc, const RECT& box, bool expanded) {
  win::ui::detail::fill_sys(dc, box, COLOR_WINDOW);
  RECT frame = box;
  win::ui::detail::thin_edge(dc, frame, COLOR_GRAYTEXT, COLOR_GRAYTEXT);
  const int middle_y = (box.top + box.bottom) / 2, middle_x = (box.left + box.right) / 2;
  const int arm = std::max<int>(1, (box.right - box.left) / 2 - scaled(2));
  RECT across{middle_x - arm, middle_y, middle_x + arm + 1, middle_y + 1};
  win::ui::detail::fill_sys(dc, across, COLOR_WINDOWTEXT);
  if (!expanded) {
    RECT down{middle_x, middle_y - arm, middle_x + 1, middle_y + arm + 1};
    win::ui::detail::fill_sys(dc, down, COLOR_WINDOWTEXT);
  }
}

void paint(HWND hwnd, tree_state& s) {
  win::ui::detail::paint_client(hwnd, [&](HDC dc, const RECT& client) {
    const bool enabled = IsWindowEnabled(hwnd);
    win::ui::detail::fill_sys(dc, client, enabled ? COLOR_WINDOW : COLOR_BTNFACE);
    const auto rows = rows_of(s);
    // One row more than fits completely, so the row cut off by the lower edge is painted too.
    const int page = rows_per_page(hwnd, s) + 1;
    // Without the focus the selection is drawn only under TVS_SHOWSELALWAYS, and then in the
    // button colour with normal text.
    const bool show_selection = s.focused || has_style(hwnd, TVS_SHOWSELALWAYS);
    for (int i = s.top; i < static_cast<int>(rows.size()) && i < s.top + page; ++i) {
      const row& r = rows[static_cast<std::size_t>(i)];
      const row_layout at = layout(hwnd, s, r, i);
      const node& n = s.nodes[r.item];
      const bool selected = r.item == s.selected;
      if (at.has_button) draw_button(dc, at.button, (n.state & TVIS_EXPANDED) != 0);
      if (s.images) {
        const int image = selected ? n.selected_image : n.image;
        // A negative index means that the item has no picture; the space for it stays reserved, so
        // labels remain aligned.
        if (image >= 0) ImageList_Draw(s.images, image, dc, at.image.left, at.image.top, ILD_NORMAL);
      }
      RECT label = at.label;
      int color = enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT;
      if (selected && show_selection) {
        win::ui::detail::fill_sys(dc, label, s.focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE);
        if (s.focused) color = COLOR_HIGHLIGHTTEXT;
      }
      RECT text = label;
      text.left += scaled(3);
      win::ui::detail::draw_label(dc, n.text, text, s.font, color);
      if (selected && s.focused) DrawFocusRect(dc, &label);
    }
  });
}

// The local shared pointer keeps the state alive for the whole message, even if the parent
// destroys the control from inside a notification.
LRESULT tree_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto state = win::ui::detail::state_for(table(), hwnd, message);
  if (!state) return DefWindowProcW(hwnd, message, wParam, lParam);
  tree_state& s = *state;
  LRESULT answer = 0;
  if (win::ui::detail::font_message(hwnd, s, message, wParam, lParam, &answer)) return answer;
  // Meaningful just for messages that pass a handle in lParam; for others it is a point or a
  // structure address and must not be used as an item.
  const auto item = reinterpret_cast<HTREEITEM>(lParam);
  switch (message) {
    case WM_PAINT:
      paint(hwnd, s);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      s.focused = message == WM_SETFOCUS;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      button_down(hwnd, state, win::ui::detail::point_of(lParam), message == WM_LBUTTONDBLCLK);
      return 0;
    case WM_KEYDOWN:
      key_down(hwnd, state, wParam);
      return 0;
    case WM_MOUSEWHEEL: {
      // Three lines per wheel notch, with the remainder carried over. A movement of 50 gives 150 /
      // 120 = 1 line, which uses up 40 and leaves 10, so slow wheels still scroll evenly.
      s.wheel_rest += static_cast<short>(HIWORD(static_cast<std::uintptr_t>(wParam)));
      const int lines = s.wheel_rest * 3 / WHEEL_DELTA;
      s.wheel_rest -= lines * WHEEL_DELTA / 3;
      scroll_to(hwnd, s, s.top - lines);
      return 0;
    }
    case WM_SIZE:
      // A taller window fits more rows, which can push the largest allowed top below the current
      // one.
      scroll_to(hwnd, s, s.top);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case TVM_INSERTITEMW: {
      const auto* in = reinterpret_cast<const TVINSERTSTRUCTW*>(lParam);
      return in ? reinterpret_cast<LRESULT>(insert(hwnd, s, *in)) : 0;
    }
    case TVM_DELETEITEM: {
      if (!item || item == TVI_ROOT) {
        // Null and TVI_ROOT empty the whole tree; the handle counter keeps running.
        s.nodes.clear();
        s.roots.clear();
        s.selected = nullptr;
      } else if (find(s, item)) {
        erase(s, item);
      } else {
        return FALSE;
      }
      scroll_to(hwnd, s, s.top);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case TVM_EXPAND:
      return expand(hwnd, state, item, static_cast<UINT>(wParam), TVC_UNKNOWN, false);
    case TVM_GETCOUNT:
      return static_cast<LRESULT>(s.nodes.size());
    case TVM_GETVISIBLECOUNT:
      return rows_per_page(hwnd, s);
    case TVM_SETIMAGELIST: {
      if (wParam != TVSIL_NORMAL) return 0;
      // The previous list goes back to the caller, and neither list is destroyed here.
      const HIMAGELIST previous = s.images;
      s.images = reinterpret_cast<HIMAGELIST>(lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(previous);
    }
    case TVM_GETIMAGELIST:
      return wParam == TVSIL_NORMAL ? reinterpret_cast<LRESULT>(s.images) : 0;
    case TVM_GETNEXTITEM:
      return reinterpret_cast<LRESULT>(next_item(hwnd, s, static_cast<UINT>(wParam), item));
    case TVM_SELECTITEM:
      if (wParam != TVGN_CARET && wParam != TVGN_FIRSTVISIBLE) return FALSE;
      if (wParam == TVGN_FIRSTVISIBLE) {
        if (!find(s, item)) return FALSE;
        // Must come first: it expands the ancestors, so that the item has a row for the lookup on
        // the next line. Near the end of the tree the clamp in scroll_to may leave the item below
        // the top.
        ensure_visible(hwnd, s, item);
        scroll_to(hwnd, s, row_index(rows_of(s), item));
        return TRUE;
      }
      return change_selection(hwnd, state, item, TVC_UNKNOWN);
    case TVM_ENSUREVISIBLE:
      if (!find(s, item)) return FALSE;
      ensure_visible(hwnd, s, item);
      return TRUE;
    case TVM_GETITEMRECT: {
      // In: the item's handle at the rectangle's start; wParam non-zero asks for the label only.
      auto* out = reinterpret_cast<RECT*>(lParam);
      if (!out) return FALSE;
      // The handle is read before anything is written, because input and result share the same
      // memory.
      const HTREEITEM wanted = *reinterpret_cast<HTREEITEM*>(out);
      const auto rows = rows_of(s);
      const int index = row_index(rows, wanted);
      if (index < 0) return FALSE;
      const row_layout at = layout(hwnd, s, rows[static_cast<std::size_t>(index)], index);
      *out = wParam ? at.label : at.bounds;
      return TRUE;
    }
    case TVM_HITTEST: {
      auto* info = reinterpret_cast<TVHITTESTINFO*>(lParam);
      if (!info) return 0;
      info->hItem = hit(hwnd, s, info->pt, &info->flags);
      return reinterpret_cast<LRESULT>(info->hItem);
    }
    case TVM_GETITEMW: {
      auto* out = reinterpret_cast<TVITEMW*>(lParam);
      node* n = out ? find(s, out->hItem) : nullptr;
      if (!n) return FALSE;
      // The caller sets pszText and cchTextMax, which limit how much is copied.
      if (out->mask & TVIF_TEXT) win::ui::detail::copy_text(n->text, out->pszText, out->cchTextMax);
      if (out->mask & TVIF_IMAGE) out->iImage = n->image;
      if (out->mask & TVIF_SELECTEDIMAGE) out->iSelectedImage = n->selected_image;
      if (out->mask & TVIF_CHILDREN) out->cChildren = n->children;
      if (out->mask & TVIF_PARAM) out->lParam = n->param;
      // The selection is merged in first and the result cut to the caller's stateMask, so bits
      // that were not asked for read as 0.
      if (out->mask & TVIF_STATE) out->state = (n->state | (out->hItem == s.selected ? TVIS_SELECTED : 0)) & out->stateMask;
      return TRUE;
    }
    case TVM_SETITEMW: {
      const auto* in = reinterpret_cast<const TVITEMW*>(lParam);
      node* n = in ? find(s, in->hItem) : nullptr;
      if (!n) return FALSE;
      if (in->mask & TVIF_TEXT) n->text = win::ui::detail::text_from(in->pszText);
      if (in->mask & TVIF_IMAGE) n->image = in->iImage;
      if (in->mask & TVIF_SELECTEDIMAGE) n->selected_image = in->iSelectedImage;
      if (in->mask & TVIF_CHILDREN) n->children = in->cChildren;
      if (in->mask & TVIF_PARAM) n->param = in->lParam;
      if (in->mask & TVIF_STATE) {
        // Bits outside the mask keep their value: a mask of TVIS_BOLD with a state of 0 clears
        // bold and leaves the expansion alone. TVIS_SELECTED is ignored here; the selection
        // changes through TVM_SELECTITEM.
        const UINT kept = in->stateMask & (TVIS_EXPANDED | TVIS_EXPANDEDONCE | TVIS_BOLD);
        n->state = (n->state & ~kept) | (in->state & kept);
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace win::ui::detail {

void register_treeview_class() { register_control_class(WC_TREEVIEWW, tree_proc); }

}  // namespace win::ui::detail
