// The tree list's rows, check marks, sorting, clicks, keys, painting and notifications over the
// subclassed list view. Other threads change the tree under the items' locks only; the rows are
// rebuilt on the window's thread.
#include "tray/treelist/tree_list_ctrl.h"

#include <algorithm>
#include <exception>

#include "platform/ui/theme/theme_parts.h"
#include "tray/treelist/tree_list_drawing.h"

namespace {

// Drawing, hit testing and column sizing share these widths and must stay in step. With check
// boxes on, a level 2 name starts at 2 * 20 + 21 + 20 = 81 pixels: indent, check box room, then 20
// for the glyph.
constexpr int kIndent = 20, kCheckBoxRoom = 21, kRowHeight = 19;

// The high bit means the key is down; the low bit is the toggle state and is masked away.
// GetKeyState follows the messages the thread has taken from its queue, so the answer fits the
// click being handled.
bool KeyDown(int key) { return (::GetKeyState(key) & 0x8000) != 0; }

// The coordinates are signed: they go negative on a monitor left of the primary one or while the
// mouse is captured, where LOWORD would turn -5 into 65531.
POINT PointOf(LPARAM lParam) { return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

}  // namespace

CTreeListCtrl::CTreeListCtrl() : root(new CTreeListItemRoot) {}

CTreeListCtrl::~CTreeListCtrl() = default;

// The list is subclassed first and then asked for its header. FALSE can therefore also mean that
// the list was taken but its header was not.
BOOL CTreeListCtrl::SubclassList(HWND list) {
  if (!SubclassWindow(list)) return FALSE;
  HWND header_window = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
  return header_window && header.SubclassWindow(header_window);
}

// Sends rather than posts, so the parent's handler has run to its end before the caller goes on,
// and may have called back into the tree list.
void CTreeListCtrl::NotifyParent(UINT message, WPARAM wParam, LPARAM lParam) {
  if (Alive()) ::SendMessageW(::GetParent(m_hWnd), message, wParam, lParam);
}

// With the filter off every item counts as shown, whatever IsShown would say.
bool CTreeListCtrl::Shown(const ItemPtr& item) { return !hide_filtered || item->IsShown(); }

int CTreeListCtrl::InsertColumn(int index, LPCWSTR text, int width) {
  if (!Alive()) return -1;
  LVCOLUMNW column{};
  column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
  column.fmt = LVCFMT_LEFT;
  column.cx = width;
  // The struct's text pointer is non-const because it also serves for reading columns back; an
  // insert only reads the text.
  column.pszText = const_cast<LPWSTR>(text);
  return static_cast<int>(
      ::SendMessageW(m_hWnd, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column)));
}

CTreeListCtrl::ItemPtr CTreeListCtrl::InsertItem(const ItemPtr& before, const ItemPtr& item) {
  return InsertChildItem(root, before, item);
}

// Puts the item into the tree only; it gets a row at the next Refresh. A null parent means the
// root and a null before means at the end. An empty result means nothing was changed, for instance
// when before is not a direct child of the parent.
CTreeListCtrl::ItemPtr CTreeListCtrl::InsertChildItem(const ItemPtr& parent_in, const ItemPtr& before,
                                                      const ItemPtr& item) {
  if (!Alive() || !item) return {};
  const ItemPtr parent = parent_in ? parent_in : ItemPtr(root);
  if (before && (before.get() == root.get() || before == parent)) return {};
  boost::recursive_mutex::scoped_lock guard(parent->lock);
  auto place = parent->children.end();
  if (before) {
    place = std::find(parent->children.begin(), parent->children.end(), before);
    if (place == parent->children.end()) return {};
  }
  item->parent = parent;
  // The root itself has no level of its own to build on, so its children are level 0, their
  // children level 1, and so on. Indent and check box hits are worked out from this.
  item->level = parent.get() == root.get() ? 0 : static_cast<WORD>(parent->level + 1);
  item->owner_window = m_hWnd;
  parent->children.insert(place, item);
  return item;
}

// Detaches the item from its parent under the parent's lock. The flat rows keep their own
// reference, so the item stays alive and on screen until the next Refresh.
BOOL CTreeListCtrl::RemoveItem(const ItemPtr& item) {
  if (!Alive() || !item || item.get() == root.get()) return FALSE;
  // The link to the parent is weak, so it has to be turned into an owning pointer before the
  // parent's lock can be used.
  const ItemPtr parent = item->parent.lock();
  if (!parent) return FALSE;
  boost::recursive_mutex::scoped_lock guard(parent->lock);
  auto found = std::find(parent->children.begin(), parent->children.end(), item);
  if (found == parent->children.end()) return FALSE;
  parent->children.erase(found);
  return TRUE;
}

// Appends the direct children, not the deeper ones, to what the vector already holds. Callers then
// walk this copy without holding the parent's lock, and the copied pointers keep the items alive
// meanwhile.
HRESULT CTreeListCtrl::GetItems(const ItemPtr& parent_in, std::vector<ItemPtr>& items) {
  if (!Alive()) return E_UNEXPECTED;
  const ItemPtr parent = parent_in ? parent_in : ItemPtr(root);
  boost::recursive_mutex::scoped_lock guard(parent->lock);
  items.insert(items.end(), parent->children.begin(), parent->children.end());
  return S_OK;
}

// Looks up the flat row list as the last Refresh built it. A row out of range, such as the -1 of a
// missed hit test, gives an empty pointer, and a found item is returned by owning pointer so that
// it outlives a rebuild of the rows.
CTreeListCtrl::ItemPtr CTreeListCtrl::RowItem(int row) {
  boost::recursive_mutex::scoped_lock guard(lock);
  if (row < 0 || row >= static_cast<int>(rows.size())) return {};
  return rows[static_cast<size_t>(row)];
}

CTreeListCtrl::ItemPtr CTreeListCtrl::GetItemAt(int row) { return Alive() ? RowItem(row) : ItemPtr(); }

// Gives -1 for a null item and for an item that had no row at the last Refresh.
int CTreeListCtrl::GetItemIndex(const ItemPtr& item) {
  boost::recursive_mutex::scoped_lock guard(lock);
  auto found = std::find(rows.begin(), rows.end(), item);
  return found == rows.end() || !item ? -1 : static_cast<int>(found - rows.begin());
}

CTreeListCtrl::ItemPtr CTreeListCtrl::GetFocusedItem() {
  // RowItem takes the same lock again, which works because the mutex is recursive. Holding it
  // across both steps keeps the index and the rows from changing in between.
  boost::recursive_mutex::scoped_lock guard(lock);
  return RowItem(focused_row);
}

int CTreeListCtrl::GetFocusedRow() {
  boost::recursive_mutex::scoped_lock guard(lock);
  return focused_row;
}

// Moves focus and selection together; -1 only removes them from the old row. When the parent
// reflects the resulting LVN_ITEMCHANGED, newly selecting a row runs OnRowSelected and ClickRow
// just as a mouse click would, so the check marks change too.
void CTreeListCtrl::SetFocusedRow(int row) {
  boost::recursive_mutex::scoped_lock guard(lock);
  LVITEMW state{};
  state.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
  const int old = focused_row;
  // Stored before the messages go out, because their notifications come back into this object on
  // the same thread while the lock is held.
  focused_row = row;
  if (old >= 0 && Alive())
    ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(old), reinterpret_cast<LPARAM>(&state));
  if (row >= 0 && Alive()) {
    state.state = LVIS_FOCUSED | LVIS_SELECTED;
    ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
  }
}

HRESULT CTreeListCtrl::GetVisibleRows(int* first_row, std::list<ItemPtr>& items) {
  if (!Alive()) return E_UNEXPECTED;
  const int top = static_cast<int>(::SendMessageW(m_hWnd, LVM_GETTOPINDEX, 0, 0));
  const int per_page = static_cast<int>(::SendMessageW(m_hWnd, LVM_GETCOUNTPERPAGE, 0, 0));
  boost::recursive_mutex::scoped_lock guard(lock);
  // One row is added above the top one and, since the per-page count covers fully visible rows
  // only, one below for a row cut off at the bottom. With top 5, 10 per page and 100 rows this
  // gives rows 4 to 15.
  const int first = top > 0 ? top - 1 : top;
  // With no rows this is -1, so the loop does not run and the caller's list stays as it was.
  const int last = std::min(top + per_page, static_cast<int>(rows.size()) - 1);
  if (first_row) *first_row = first;
  for (int row = first; row <= last; ++row) items.push_back(rows[static_cast<size_t>(row)]);
  return S_OK;
}

// Rebuilds the flat rows from the tree and carries the focus over by item rather than by index,
// since sorting, expanding or filtering may move the item to another row. It belongs on the
// window's thread.
void CTreeListCtrl::Refresh() {
  if (!Alive()) return;
  // Must be read before the rows are cleared: focused_row is an index into the old rows.
  const ItemPtr focused = GetFocusedItem();
  int new_row = -1;
  int count = 0;
  {
    boost::recursive_mutex::scoped_lock guard(lock);
    rows.clear();
    new_row = root->CollectItems(rows, TRUE, TRUE, hide_filtered, focused.get());
    count = static_cast<int>(rows.size());
  }
  ::SendMessageW(m_hWnd, LVM_SETITEMCOUNT, static_cast<WPARAM>(count), LVSICF_NOSCROLL);
  // Left alone when the index is unchanged, which avoids a needless round of deselecting and
  // selecting, with its notifications and check mark changes.
  if (new_row != GetFocusedRow()) SetFocusedRow(new_row);
}

// Looks at top-level items only. A checked item that the filter hides is left out, although its
// mark is kept.
void CTreeListCtrl::GetCheckedItems(std::list<ItemPtr>& items) {
  items.clear();
  std::vector<ItemPtr> top;
  GetItems(nullptr, top);
  for (const auto& item : top)
    if (item->HasCheckBox() && item->checked && Shown(item)) items.push_back(item);
}

// Sets or clears the marks of the shown top-level items that have a check box; items hidden by the
// filter keep theirs. The header state is set directly instead of being counted, and the parent is
// told once, not per item.
void CTreeListCtrl::SetAllChecked(BOOL checked) {
  std::vector<ItemPtr> top;
  GetItems(nullptr, top);
  for (const auto& item : top)
    if (item->HasCheckBox() && Shown(item)) item->checked = checked ? 1 : 0;
  if (Alive()) ::InvalidateRect(m_hWnd, nullptr, FALSE);
  if (!header.columns.empty()) {
    header.columns[0].check_state = checked ? 1 : 0;
    if (header.m_hWnd) ::InvalidateRect(header.m_hWnd, nullptr, FALSE);
  }
  NotifyParent(WM_TREELIST_CHECK_SUMMARY, checked ? 1 : 0, 0);
}

// Changes one mark, then recounts so that the header and the parent get the new summary. Only the
// header is invalidated here; OnLButtonDown invalidates the list itself after a check box click.
void CTreeListCtrl::SetItemChecked(const ItemPtr& item, BOOL checked) {
  if (!item || !item->HasCheckBox() || !Shown(item)) return;
  item->checked = checked ? 1 : 0;
  const int summary = UpdateHeaderCheck();
  NotifyParent(WM_TREELIST_CHECK_SUMMARY, static_cast<WPARAM>(summary), 0);
}

// Counts the top-level items and stores the summary in column 0 of the header: 0 for none, 1 for
// all, 2 for some. With three check boxes, two marks give 2 and three give 1. Items hidden by the
// filter are counted as well.
int CTreeListCtrl::UpdateHeaderCheck() {
  std::vector<ItemPtr> top;
  GetItems(nullptr, top);
  int with_box = 0, marked = 0;
  for (const auto& item : top) {
    if (item->HasCheckBox()) ++with_box;
    if (item->checked) ++marked;
  }
  const int summary = top.empty() ? 0 : marked == with_box ? 1 : marked > 0 ? 2 : 0;
  if (!header.columns.empty()) {
    header.columns[0].check_state = summary;
    if (header.m_hWnd) ::InvalidateRect(header.m_hWnd, nullptr, FALSE);
  }
  return summary;
}

// Marks the shown top-level items from one end to the other, both included, and never clears a
// mark. The first argument must not come after the second in tree order, or the loop stops before
// it starts marking; ClickRow puts them in order.
void CTreeListCtrl::CheckRange(const ItemPtr& from, const ItemPtr& to) {
  std::vector<ItemPtr> top;
  GetItems(nullptr, top);
  bool marking = false;
  for (const auto& item : top) {
    if (item == from) marking = true;
    if (marking && item->HasCheckBox() && Shown(item)) item->checked = 1;
    // Tested after marking, so the end item is included and a range with from equal to to marks
    // that single item.
    if (item == to) break;
  }
  const int summary = UpdateHeaderCheck();
  NotifyParent(WM_TREELIST_CHECK_SUMMARY, static_cast<WPARAM>(summary), 0);
  if (Alive()) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CTreeListCtrl::SetHideFiltered(BOOL hide) {
  {
    boost::recursive_mutex::scoped_lock guard(lock);
    hide_filtered = hide ? 1 : 0;
  }
  Refresh();
}

BOOL CTreeListCtrl::IsHideFiltered() {
  boost::recursive_mutex::scoped_lock guard(lock);
  return hide_filtered;
}

// Stores the text for PaintEmpty, which copies it under the same lock; nothing is repainted here.
void CTreeListCtrl::SetEmptyText(LPCWSTR text) {
  boost::recursive_mutex::scoped_lock guard(lock);
  empty_text = text;
}

// Moves the sort arrow and sorts the root's children in place; the rows follow at the next
// Refresh. A negative column only takes the arrow away and leaves the order as it is.
void CTreeListCtrl::SortByColumn(int column, BOOL ascending) {
  auto set_mark = [this](int index, int mark) {
    if (index < 0 || !header.m_hWnd) return;
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    // The format is read first so that the other flags, such as the alignment, survive when only
    // the two arrow bits are replaced.
    if (!::SendMessageW(header.m_hWnd, HDM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)))
      return;
    item.fmt = (item.fmt & ~(HDF_SORTUP | HDF_SORTDOWN)) | mark;
    ::SendMessageW(header.m_hWnd, HDM_SETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
  };
  set_mark(sort_column, 0);
  sort_column = column;
  sort_ascending = ascending ? 1 : 0;
  set_mark(column, ascending ? HDF_SORTUP : HDF_SORTDOWN);
  if (column < 0) return;
  boost::recursive_mutex::scoped_lock guard(root->lock);
  root->sort_column = column;
  root->sort_ascending = sort_ascending;
  std::sort(root->children.begin(), root->children.end(), [column, ascending](const ItemPtr& a, const ItemPtr& b) {
    const bool pinned_a = a->IsPinned() != FALSE, pinned_b = b->IsPinned() != FALSE;
    // Pinned items come first in both directions. With sizes 5, 9 (pinned) and 7, ascending gives
    // 9, 5, 7 and descending gives 9, 7, 5.
    if (pinned_a != pinned_b) return pinned_a;
    const int c = a->Compare(b, column);
    // Descending tests c > 0 instead of negating the ascending test, so equal items compare false
    // both ways, as std::sort requires.
    return ascending ? c < 0 : c > 0;
  });
}

// Turns a click into check marks. A plain click leaves just this item marked, Ctrl or force_toggle
// flips it and leaves the others, and Shift marks the range from the anchor. With no item,
// everything is cleared, the anchor is forgotten and E_FAIL is returned.
HRESULT CTreeListCtrl::ClickRow(const ItemPtr& item, int row, BOOL force_toggle) {
  if (!item || row < 0) {
    SetAllChecked(FALSE);
    anchor_item.reset();
    anchor_row = -1;
    return E_FAIL;
  }
  const bool toggle = KeyDown(VK_CONTROL) || force_toggle;
  if (!KeyDown(VK_SHIFT)) {
    if (toggle) {
      SetItemChecked(item, !item->checked);
    } else {
      SetAllChecked(FALSE);
      SetItemChecked(item, TRUE);
    }
    // Only clicks without Shift move the anchor, so several Shift clicks in a row all start from
    // the same item.
    anchor_item = item;
    anchor_row = row;
    return S_OK;
  }
  if (!toggle) SetAllChecked(FALSE);
  const ItemPtr anchor = anchor_item.lock();
  // The range is passed in upward order. With the anchor at row 2, a Shift click on row 5 passes
  // the anchor first, and one on row 1 passes the clicked item first.
  if (anchor_row < row) CheckRange(anchor, item);
  else CheckRange(item, anchor);
  return S_OK;
}

// Handles three cases: a row gained the selection, a click hit no row (FALSE with -1), or a row
// lost the selection. In the last case only the parent is told, because clearing marks or focus
// there would disturb the newly selected row.
void CTreeListCtrl::OnRowSelected(int row, BOOL selected) {
  if (selected) {
    {
      boost::recursive_mutex::scoped_lock guard(lock);
      focused_row = row;
    }
    if (const ItemPtr item = RowItem(row)) ClickRow(item, row, FALSE);
  } else if (row < 0) {
    {
      boost::recursive_mutex::scoped_lock guard(lock);
      focused_row = -1;
    }
    ClickRow(nullptr, -1, FALSE);
  }
  NotifyParent(WM_TREELIST_ROW_SELECTED, static_cast<WPARAM>(selected ? 1 : 0), static_cast<LPARAM>(row));
}

RECT CTreeListCtrl::SubItemRect(int row, int column, int code) {
  RECT r{};
  // LVM_GETSUBITEMRECT takes its input in the rectangle itself: the column in top and the wanted
  // part in left. For column 0 the bounds are those of the whole row.
  r.top = column;
  r.left = code;
  ::SendMessageW(m_hWnd, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
  return r;
}

// Takes a client point. Row and column are written even on a miss, when the row is -1 and the
// result is empty.
CTreeListCtrl::ItemPtr CTreeListCtrl::HitTest(POINT point, int* row, int* column) {
  LVHITTESTINFO info{};
  info.pt = point;
  ::SendMessageW(m_hWnd, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&info));
  if (row) *row = info.iItem;
  if (column) *column = info.iSubItem;
  return RowItem(info.iItem);
}

// Empties rows and tree, each under its own lock and never both at once, before the list handles
// the message.
LRESULT CTreeListCtrl::OnDestroy(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  {
    boost::recursive_mutex::scoped_lock guard(lock);
    rows.clear();
  }
  {
    boost::recursive_mutex::scoped_lock guard(root->lock);
    root->children.clear();
  }
  // The object may be given a new list window later (the sync manager window is made again each
  // time it opens): the columns it inserts then start from records and a layout of their own.
  header.columns.clear();
  header.hot_item = header.pressed_item = -1;
  last_width = -1;
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CTreeListCtrl::OnSize(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  const LRESULT result = DefWindowProc(message, wParam, lParam);
  // A client width of 0, as when minimised, is not spread over the columns and last_width keeps
  // its value.
  if (LOWORD(lParam) == 0) return result;
  // The stored width is the base for the next change of size, and OnWindowPosChanging passes it on
  // too.
  last_width = header.SpreadForClientWidth(LOWORD(lParam), last_width);
  return result;
}

void CTreeListCtrl::OnWindowPosChanging(WINDOWPOS* position) {
  // With SWP_NOSIZE the size fields carry no meaning and must not be read.
  if (!position || (position->flags & SWP_NOSIZE) || position->cx == 0) return;
  RECT window{};
  ::GetWindowRect(m_hWnd, &window);
  const int current_width = window.right - window.left;
  if (current_width == 0) return;
  const LONG style = ::GetWindowLongW(m_hWnd, GWL_STYLE);
  const bool horizontal_bar = (style & WS_HSCROLL) != 0;
  header.SpreadForWindowWidth(position->cx, current_width, last_width);
  RECT header_rect{};
  if (header.m_hWnd) ::GetWindowRect(header.m_hWnd, &header_rect);
  const int header_height = header_rect.bottom - header_rect.top;
  const int bar = horizontal_bar ? ::GetSystemMetrics(SM_CYHSCROLL) : 0;
  // Compares the room for rows before and after the change, so the header and the horizontal bar
  // are taken off both heights.
  const int current_height = window.bottom - window.top - header_height - bar;
  const int new_height = position->cy - header_height - bar;
  RECT first_row{};
  first_row.left = LVIR_BOUNDS;
  ::SendMessageW(m_hWnd, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first_row));
  const int needed = (first_row.bottom - first_row.top) * static_cast<int>(::SendMessageW(m_hWnd, LVM_GETITEMCOUNT, 0, 0));
  // Scrolls to the first row only when the change is what makes all rows fit. Twenty rows of 19
  // pixels need 380: growing the room from 300 to 400 scrolls, growing from 400 to 500 does not.
  if (current_height < needed && !(new_height < needed)) ::SendMessageW(m_hWnd, LVM_ENSUREVISIBLE, 0, FALSE);
}

LRESULT CTreeListCtrl::OnWindowPosChangingMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  // Default handling goes first because it may still alter the WINDOWPOS that is read next.
  const LRESULT result = DefWindowProc(message, wParam, lParam);
  OnWindowPosChanging(reinterpret_cast<WINDOWPOS*>(lParam));
  return result;
}

// Paints the client area of a list without rows, for both OnPaint and OnEraseBackground. The text
// is copied under the lock and drawn after it is released.
void CTreeListCtrl::PaintEmpty(HDC dc) {
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  ::SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old_font = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)));
  const COLORREF old_colour = ::SetTextColor(dc, ::GetSysColor(COLOR_GRAYTEXT));
  ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_WINDOW));
  ATL::CStringW text;
  {
    boost::recursive_mutex::scoped_lock guard(lock);
    text = empty_text;
  }
  if (text.GetLength() > 0) {
    RECT header_rect{};
    if (header.m_hWnd && ::IsWindowVisible(header.m_hWnd)) {
      ::GetWindowRect(header.m_hWnd, &header_rect);
      POINT bottom{0, header_rect.bottom};
      ::ScreenToClient(m_hWnd, &bottom);
      // The header covers the top of the client area, so the text starts 10 pixels below its lower
      // edge, converted from screen coordinates.
      client.top = bottom.y;
    }
    client.top += 10;
    ::DrawTextW(dc, text, text.GetLength(), &client, DT_CENTER | DT_NOPREFIX);
  }
  ::SetTextColor(dc, old_colour);
  ::SelectObject(dc, old_font);
}

LRESULT CTreeListCtrl::OnPaint(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  {
    boost::recursive_mutex::scoped_lock guard(lock);
    // The lock is held until the default painting returns. The owner-draw calls it causes arrive
    // on the same thread and take the lock again in RowItem, which the recursive mutex allows.
    if (!rows.empty()) return DefWindowProc(message, wParam, lParam);
  }
  PAINTSTRUCT paint{};
  // BeginPaint validates the update region; without it Windows would keep sending WM_PAINT.
  HDC dc = ::BeginPaint(m_hWnd, &paint);
  PaintEmpty(dc);
  ::EndPaint(m_hWnd, &paint);
  return 0;
}

LRESULT CTreeListCtrl::OnEraseBackground(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  {
    boost::recursive_mutex::scoped_lock guard(lock);
    if (!rows.empty()) return DefWindowProc(message, wParam, lParam);
  }
  PaintEmpty(reinterpret_cast<HDC>(wParam));
  return 1;
}

LRESULT CTreeListCtrl::OnSetCursor(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  const UINT hit = LOWORD(lParam), mouse = HIWORD(lParam);
  // Uses the cursor that OnNcHitTest stored, since Windows sends the hit test before WM_SETCURSOR.
  // Without one the default handling picks the cursor.
  if (hit == HTCLIENT && (mouse == WM_MOUSEMOVE || mouse == WM_LBUTTONDOWN || mouse == WM_LBUTTONUP) && cursor) {
    ::SetCursor(cursor);
    return 0;
  }
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CTreeListCtrl::OnNcHitTest(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  const LRESULT result = DefWindowProc(message, wParam, lParam);
  if (result != HTCLIENT) return result;
  // WM_NCHITTEST carries screen coordinates, while HitTest wants client ones.
  POINT point = PointOf(lParam);
  ::ScreenToClient(m_hWnd, &point);
  int row = -1, column = -1;
  if (const ItemPtr item = HitTest(point, &row, &column)) {
    const RECT cell = SubItemRect(row, column, LVIR_BOUNDS);
    cursor = item->GetCursor(POINT{point.x - cell.left, point.y - cell.top}, column);
  }
  return result;
}

// Fits a column to the rows now in view, not to the whole list. Each cell is drawn into a memory
// DC just to get its width back, so nothing reaches the screen.
void CTreeListCtrl::AutoSizeColumn(int column) {
  std::list<ItemPtr> visible;
  GetVisibleRows(nullptr, visible);
  int widest = 0;
  HDC window_dc = ::GetDC(m_hWnd);
  for (const auto& item : visible) {
    HDC dc = ::CreateCompatibleDC(window_dc);
    HGDIOBJ old_font = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)));
    int width = 0;
    item->DrawCell(dc, RECT{0, 0, 100, 100}, column, 0, &width);
    // Adds what OnDrawItem leaves free before the text: at level 1 with check boxes, 20 * 2 + 21 =
    // 61 pixels.
    if (column == 0) width += kIndent * (item->level + 1) + (check_boxes_shown ? kCheckBoxRoom : 0);
    widest = std::max(widest, width);
    ::SelectObject(dc, old_font);
    ::DeleteDC(dc);
  }
  ::ReleaseDC(m_hWnd, window_dc);
  ::SendMessageW(m_hWnd, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(static_cast<WORD>(widest), 0));
}

// Handles notifications that the list's own children, the header and the tooltip, send to it;
// those about the list itself arrive in OnReflectedNotify.
LRESULT CTreeListCtrl::OnNotify(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  auto* notify = reinterpret_cast<NMHDR*>(lParam);
  if (!notify || notify->idFrom != 0) return DefWindowProc(message, wParam, lParam);
  if (notify->code == TTN_GETDISPINFOW) {
    POINT point{};
    ::GetCursorPos(&point);
    ::ScreenToClient(m_hWnd, &point);
    int row = -1, column = -1;
    if (const ItemPtr item = HitTest(point, &row, &column)) {
      const RECT cell = SubItemRect(row, column, LVIR_BOUNDS);
      ATL::CStringW text;
      if (item->GetToolTip(POINT{point.x - cell.left, point.y - cell.top}, column, text)) {
        // The tooltip gets a pointer, not a copy, so the text has to live in a member beyond this
        // call.
        tooltip_text = text;
        reinterpret_cast<NMTTDISPINFOW*>(lParam)->lpszText = const_cast<LPWSTR>(tooltip_text.GetString());
      }
    }
    return 0;
  }
  if (notify->code == HDN_DIVIDERDBLCLICKW) {
    // Returning 0 without calling the list's own handling keeps its built-in column sizing from
    // replacing this width. The header still gets the notification, reflected.
    AutoSizeColumn(reinterpret_cast<NMHEADERW*>(lParam)->iItem);
    ::SendMessageW(notify->hwndFrom, OCM_NOTIFY, wParam, lParam);
    return 0;
  }
  if (notify->code == HDN_ITEMCLICKW) {
    const int column = reinterpret_cast<NMHEADERW*>(lParam)->iItem;
    // Another column starts ascending; the same column flips its direction, so a second click on
    // column 1 sorts it descending.
    SortByColumn(column, column != sort_column || !sort_ascending);
    ::PostMessageW(m_hWnd, WM_TREELIST_REFRESH, 0, 0);
    return 0;
  }
  // Lets the message map pass other notifications on to the list's original window procedure.
  handled = FALSE;
  return 0;
}

LRESULT CTreeListCtrl::OnKeyDown(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  // The parent hears of these keys first, and the list then handles them as usual.
  if (wParam == VK_RETURN || wParam == VK_DELETE || wParam == VK_APPS) NotifyParent(WM_KEYDOWN, wParam, lParam);
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CTreeListCtrl::OnSysKeyDown(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  // F10 arrives as a system key. Shift+F10 is the keyboard's other way to open a context menu, so
  // the parent sees it as the Apps key.
  if (wParam == VK_F10 && KeyDown(VK_SHIFT)) NotifyParent(WM_KEYDOWN, VK_APPS, 0);
  return DefWindowProc(message, wParam, lParam);
}

// Advances the animations of the rows in view on timer 1 and invalidates just the cells that
// report a frame. Rows out of view are not advanced.
LRESULT CTreeListCtrl::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL&) {
  if (wParam != 1) return 0;
  std::list<ItemPtr> visible;
  int first = 0;
  if (FAILED(GetVisibleRows(&first, visible))) return 0;
  const int columns = static_cast<int>(::SendMessageW(header.m_hWnd, HDM_GETITEMCOUNT, 0, 0));
  // Counts along with the items from the first row returned, so each item is matched with its own
  // cells.
  int row = first;
  for (const auto& item : visible) {
    for (int i = 0; i < columns; ++i) {
      int frame = 0;
      if (item->GetAnimationFrame(i, &frame, TRUE) == S_OK) {
        const RECT cell = SubItemRect(row, i, LVIR_BOUNDS);
        ::InvalidateRect(m_hWnd, &cell, FALSE);
      }
    }
    ++row;
  }
  return 0;
}

LRESULT CTreeListCtrl::OnLButtonDown(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  const POINT point = PointOf(lParam);
  int row = -1, column = -1;
  const ItemPtr item = HitTest(point, &row, &column);
  if (!item) {
    OnRowSelected(-1, FALSE);
    return DefWindowProc(message, wParam, lParam);
  }
  const RECT bounds = SubItemRect(row, 0, LVIR_BOUNDS);
  // Measured from the row's left edge, which moves when the list is scrolled sideways.
  const int x = point.x - bounds.left;
  bool has_children;
  {
    boost::recursive_mutex::scoped_lock guard(item->lock);
    has_children = !item->children.empty();
  }
  const int glyph = kIndent * item->level + (check_boxes_shown ? kCheckBoxRoom : 0);
  // The glyph takes the 20 pixels after indent and check box room, 21 to 40 at level 0 with check
  // boxes, so it cannot overlap the check box at 5 to 20.
  if (column == 0 && has_children && x >= glyph && x < glyph + 20) {
    item->expanded = !item->expanded;
    ::PostMessageW(m_hWnd, WM_TREELIST_REFRESH, 0, 0);
    // Returning without the default handling means that opening or closing an item does not select
    // its row or touch the check marks.
    return 0;
  }
  if (check_boxes_shown && column == 0 && item->level == 0 && x >= 5 && x < 21) {
    // A check box click toggles as if Ctrl were held. The default handling is skipped, as a
    // selection change would run ClickRow again and clear the other marks.
    ClickRow(item, row, TRUE);
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    return 0;
  }
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CTreeListCtrl::OnRButtonDown(UINT, WPARAM, LPARAM lParam, BOOL&) {
  int row = -1, column = -1;
  if (const ItemPtr item = HitTest(PointOf(lParam), &row, &column)) {
    // The row is selected first, so whatever the menu acts on matches the row under the mouse.
    SetFocusedRow(row);
    item->ShowContextMenu(nullptr, column);
  }
  return 0;
}

LRESULT CTreeListCtrl::OnMouseWheel(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (LOWORD(wParam) & MK_SHIFT) return 0;
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CTreeListCtrl::OnRefresh(UINT, WPARAM, LPARAM, BOOL&) {
  Refresh();
  return 0;
}

LRESULT CTreeListCtrl::OnHeaderCheck(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // Only a fully checked header (1) clears the marks; from 0 or from the mixed state 2 a click
  // checks everything.
  const bool all = wParam < header.columns.size() && header.columns[wParam].check_state == 1;
  SetAllChecked(all ? FALSE : TRUE);
  return 0;
}

LRESULT CTreeListCtrl::OnMeasureItem(UINT, WPARAM, LPARAM lParam, BOOL&) {
  if (auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)) measure->itemHeight = kRowHeight;
  return TRUE;
}

// Draws the whole row into a bitmap and copies it to the screen in one step, which avoids flicker.
// E_FAIL means the row is no longer in the list.
LRESULT CTreeListCtrl::OnDrawItem(UINT, WPARAM, LPARAM lParam, BOOL&) {
  const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
  if (!draw) return E_FAIL;
  const int row = static_cast<int>(draw->itemID);
  const ItemPtr item = RowItem(row);
  if (!item) return E_FAIL;
  const RECT bounds = SubItemRect(row, 0, LVIR_BOUNDS);
  const int width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
  HDC dc = ::CreateCompatibleDC(draw->hDC);
  // Made from the screen DC, because a bitmap compatible with a fresh memory DC would be
  // monochrome.
  HBITMAP bitmap = ::CreateCompatibleBitmap(draw->hDC, width, height);
  HGDIOBJ old_bitmap = ::SelectObject(dc, bitmap);
  ::SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old_font = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)));
  const RECT all{0, 0, width, height};
  ::FillRect(dc, &all, ::GetSysColorBrush(COLOR_WINDOW));
  const int columns = static_cast<int>(::SendMessageW(header.m_hWnd, HDM_GETITEMCOUNT, 0, 0));
  bool has_children;
  {
    boost::recursive_mutex::scoped_lock guard(item->lock);
    has_children = !item->children.empty();
  }
  for (int i = 0; i < columns; ++i) {
    RECT cell = SubItemRect(row, i, LVIR_BOUNDS);
    // The bounds of column 0 span the whole row, so the name cell is cut where column 1 begins.
    if (i == 0 && columns >= 2) cell.right = SubItemRect(row, 1, LVIR_BOUNDS).left;
    // Cell rectangles are in list coordinates; moving them by the row's origin makes them fit the
    // bitmap.
    cell = tree_list_drawing::Moved(cell, -bounds.left, -bounds.top);
    if (i == 0) {
      int x = cell.left + kIndent * item->level;
      if (check_boxes_shown) {
        if (item->HasCheckBox()) {
          RECT box{x + 5, cell.top, x + 21, cell.bottom};
          if (HTHEME theme = ::OpenThemeData(m_hWnd, L"BUTTON")) {
            ::DrawThemeBackground(theme, dc, BP_CHECKBOX, item->checked ? CBS_CHECKEDNORMAL : CBS_UNCHECKEDNORMAL, &box,
                                  nullptr);
            ::CloseThemeData(theme);
          } else {
            ::DrawFrameControl(dc, &box, DFC_BUTTON, DFCS_BUTTONCHECK | (item->checked ? DFCS_CHECKED : 0));
          }
        }
        // The room is kept even for an item without a check box, so names of the same level line
        // up.
        x += kCheckBoxRoom;
      }
      if (has_children) {
        RECT glyph{x + 4, cell.top, x + 20, cell.bottom};
        if (HTHEME theme = ::OpenThemeData(m_hWnd, L"TREEVIEW")) {
          ::DrawThemeBackground(theme, dc, TVP_GLYPH, item->expanded ? GLPS_OPENED : GLPS_CLOSED, &glyph, nullptr);
          ::CloseThemeData(theme);
        } else {
          // Centres a 9 pixel square in the 16 pixel wide glyph box: 3 pixels from the left and,
          // in a 19 pixel row, 5 from the top. The horizontal line alone is a minus for an open
          // item; the vertical one makes it a plus.
          const int left = glyph.left + (16 - 9) / 2, top = glyph.top + (glyph.bottom - glyph.top - 9) / 2;
          const RECT square{left, top, left + 9, top + 9};
          ::FrameRect(dc, &square, ::GetSysColorBrush(COLOR_BTNSHADOW));
          const COLORREF ink = ::GetSysColor(COLOR_WINDOWTEXT);
          tree_list_drawing::Line(dc, left + 2, top + 4, left + 9 - 2, top + 4, ink);
          if (!item->expanded) tree_list_drawing::Line(dc, left + 4, top + 2, left + 4, top + 9 - 2, ink);
        }
      }
      cell.left = x + 20;
    }
    ::IntersectClipRect(dc, cell.left, cell.top, cell.right, cell.bottom);
    // Clipping to the cell keeps long content out of the next column; the clip is dropped again
    // before the next cell sets its own.
    item->DrawCell(dc, cell, i, draw->itemState, nullptr);
    ::SelectClipRgn(dc, nullptr);
  }
  ::BitBlt(draw->hDC, draw->rcItem.left, draw->rcItem.top, width, height, dc, 0, 0, SRCCOPY);
  ::SelectObject(dc, old_font);
  ::SelectObject(dc, old_bitmap);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  return 0;
}

// Handles the list's own notifications, which the parent sends back. Exceptions are turned into
// E_FAIL here so that none travels through the window procedure.
LRESULT CTreeListCtrl::OnReflectedNotify(UINT, WPARAM, LPARAM lParam, BOOL&) {
  auto* notify = reinterpret_cast<NMHDR*>(lParam);
  if (!notify) return 0;
  try {
    switch (notify->code) {
      case LVN_GETDISPINFOW: {
        auto* info = reinterpret_cast<NMLVDISPINFOW*>(lParam);
        const ItemPtr item = RowItem(info->item.iItem);
        if (!item) return E_FAIL;
        if ((info->item.mask & LVIF_TEXT) && info->item.pszText && info->item.cchTextMax > 0) {
          const ATL::CStringW text = item->GetText(info->item.iSubItem);
          // Copies at most cchTextMax - 1 characters and then ends the text itself, since wcsncpy
          // adds no terminator when it fills the buffer: of 260 places, 259 hold text.
          wcsncpy(info->item.pszText, text, static_cast<size_t>(info->item.cchTextMax) - 1);
          info->item.pszText[info->item.cchTextMax - 1] = 0;
        }
        return 0;
      }
      case LVN_ITEMCHANGED: {
        const auto* change = reinterpret_cast<NMLISTVIEW*>(lParam);
        // A list with owner data reports a change to all items with index -1. A click on empty
        // space has already been handled by OnLButtonDown.
        if (change->iItem < 0) return 0;
        // Only a change of the selection counts: a row that merely loses or gains the focus while
        // staying selected would otherwise run its click again and undo a Ctrl toggle.
        const bool was = (change->uOldState & LVIS_SELECTED) != 0, is = (change->uNewState & LVIS_SELECTED) != 0;
        if (is && !was) OnRowSelected(change->iItem, TRUE);
        else if (was && !is) OnRowSelected(change->iItem, FALSE);
        return 0;
      }
      case NM_DBLCLK: {
        const auto* activate = reinterpret_cast<NMITEMACTIVATE*>(lParam);
        const ItemPtr item = RowItem(activate->iItem);
        if (!item) return E_FAIL;
        bool has_children;
        {
          boost::recursive_mutex::scoped_lock guard(item->lock);
          has_children = !item->children.empty();
        }
        // Only an item with children opens or closes. The refresh is posted, so the rows are
        // rebuilt after the list has finished with the double click.
        if (has_children) {
          item->expanded = !item->expanded;
          ::PostMessageW(m_hWnd, WM_TREELIST_REFRESH, 0, 0);
        }
        return 0;
      }
      case NM_CLICK: {
        const auto* activate = reinterpret_cast<NMITEMACTIVATE*>(lParam);
        if (!RowItem(activate->iItem)) return E_FAIL;
        int row = -1, column = -1;
        if (const ItemPtr item = HitTest(activate->ptAction, &row, &column)) {
          const RECT cell = SubItemRect(row, column, LVIR_BOUNDS);
          // The item gets the point relative to its cell, so it need not know where the row or
          // column lies.
          item->OnClick(POINT{activate->ptAction.x - cell.left, activate->ptAction.y - cell.top}, column);
        }
        return 0;
      }
      default:
        return 0;
    }
  } catch (const std::exception&) {
    return E_FAIL;
  }
}
