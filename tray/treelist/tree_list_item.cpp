// The item base of the tree list: cell texts by kind, cell drawing and measuring, link clicks and
// cursors, comparison by text and the collection of the visible rows.
#include "tray/treelist/tree_list_item.h"

#include <cwchar>
#include <stdexcept>

#include "platform/ui/theme/theme_parts.h"
#include "shellutils/shellutils.h"
#include "tray/treelist/tree_list_drawing.h"

namespace {

// The value of one cell, made and filled by its item; null when the item has none for the column.
std::unique_ptr<FieldDataBase> FilledValue(CTreeListItemBase& item, int column) {
  // Asks the item for the kind first, then has an empty value of that kind made and filled. A
  // failure at any step counts as no value, so callers need only one null test.
  int kind = 0;
  if (FAILED(item.GetFieldType(column, &kind)) || kind == 0) return nullptr;
  std::unique_ptr<FieldDataBase> value;
  if (FAILED(CreateFieldData(&item, kind, column, &value)) || FAILED(item.GetFieldData(column, value.get())))
    return nullptr;
  return value;
}

// Turns a value into the text that GetText returns and Compare sorts by. The kind decides the
// cast, so it must match the real type, as the constructors ensure.
ATL::CStringW TextOf(const FieldDataBase& value) {
  wchar_t buffer[512] = {};
  switch (value.kind) {
    case 1:
      return static_cast<const FieldDataText&>(value).text;
    case 2: {
      const auto& number = static_cast<const FieldDataNumeric&>(value);
      wchar_t format[32] = {};
      // The format is built first, with the doubled percent sign leaving one behind: 2 decimals
      // give "%.2f", which turns 3.14159 into "3.14".
      swprintf(format, 32, L"%%.%uf", number.decimals);
      swprintf(buffer, 512, format, number.value);
      return buffer;
    }
    case 3: {
      // This text comes from the numbers, such as "3/10"; the bar itself is drawn with the value's
      // own text field.
      const auto& progress = static_cast<const FieldDataProgress&>(value);
      swprintf(buffer, 512, L"%d/%d", progress.position, progress.maximum);
      return buffer;
    }
    case 4: {
      ATL::CStringW text;
      // Each link's text is followed by a space, the last one too, and icon-only links add theirs
      // as well.
      for (const auto& link : static_cast<const FieldDataLinkSet&>(value).links) {
        text += link.text;
        text += L" ";
      }
      return text;
    }
    case 5: {
      const auto& size = static_cast<const FieldDataSize&>(value);
      // Zero bytes give an empty text unless the item asks for zero to be shown.
      if (size.bytes == 0 && !size.show_zero) return {};
      LPWSTR formatted = nullptr;
      // The returned string belongs to this code and is freed with CoTaskMemFree once it has been
      // copied.
      if (FAILED(ShellUtils::SizeToString(static_cast<LONGLONG>(size.bytes), 0, 4, 1, &formatted)) || !formatted)
        return {};
      ATL::CStringW text(formatted);
      ::CoTaskMemFree(formatted);
      return text;
    }
    default:
      return {};
  }
}

// Measures without drawing: DT_CALCRECT only fills in the rectangle. The result depends on the
// font selected into the DC, so callers select theirs first.
int TextWidth(HDC dc, const ATL::CStringW& text, UINT flags) {
  RECT measured{0, 0, 0, 0};
  ::DrawTextW(dc, text, text.GetLength(), &measured, flags | DT_CALCRECT);
  return measured.right - measured.left;
}

using tree_list_drawing::Line;

}  // namespace

HRESULT CreateFieldData(CTreeListItemBase* item, int kind, int column, std::unique_ptr<FieldDataBase>* value) {
  if (!value) return E_POINTER;
  switch (kind) {
    case 1: {
      int frame = 0;
      // A null item, or one without animation, as in the base class, starts at frame 0.
      if (!item || FAILED(item->GetAnimationFrame(column, &frame, FALSE))) frame = 0;
      value->reset(new FieldDataText(frame));
      return S_OK;
    }
    case 2:
      value->reset(new FieldDataNumeric);
      return S_OK;
    case 3:
      value->reset(new FieldDataProgress);
      return S_OK;
    case 4:
      value->reset(new FieldDataLinkSet);
      return S_OK;
    case 5:
      value->reset(new FieldDataSize);
      return S_OK;
    default:
      // The holder is left as it was for an unknown kind.
      return E_INVALIDARG;
  }
}

CTreeListItemBase::~CTreeListItemBase() = default;

ATL::CStringW CTreeListItemBase::GetText(int column) {
  const auto value = FilledValue(*this, column);
  return value ? TextOf(*value) : ATL::CStringW();
}

// The base item has no menu. The failure code makes ShowContextMenu stop before it creates a
// popup.
HRESULT CTreeListItemBase::GetContextMenu(int, IContextMenu** menu) {
  if (menu) *menu = nullptr;
  return E_NOINTERFACE;
}

// Shows the item's menu at the given screen point, or at the mouse when there is none, and runs
// the chosen command before returning. A failure inside the try block ends as E_FAIL, after the
// popup and the menu object have been released.
HRESULT CTreeListItemBase::ShowContextMenu(const POINT* screen_point, int column) {
  POINT point{};
  if (screen_point)
    point = *screen_point;
  else
    ::GetCursorPos(&point);
  IContextMenu* menu = nullptr;
  const HRESULT hr = GetContextMenu(column, &menu);
  if (FAILED(hr)) return hr;
  // Success without a menu object is reported as an error, so the code below can rely on the
  // pointer.
  if (!menu) return E_UNEXPECTED;
  HMENU popup = nullptr;
  HRESULT result = S_OK;
  try {
    popup = ::CreatePopupMenu();
    if (FAILED(menu->QueryContextMenu(popup, 0, 0, 0xFFFFFFFF, CMF_NORMAL)))
      throw std::runtime_error("QueryContextMenu failed");
    ::SetForegroundWindow(owner_window);
    // TPM_RETURNCMD gives back the chosen id instead of posting WM_COMMAND. As the ids start at 0
    // in QueryContextMenu, the id is also the offset that InvokeCommand expects; another first id
    // would have to be subtracted.
    const UINT command =
        static_cast<UINT>(::TrackPopupMenu(popup, TPM_RETURNCMD, point.x, point.y, 0, owner_window, nullptr));
    // A dismissed menu hands over command 0 as well: the menu object decides what 0 means.
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = 0;
    info.hwnd = owner_window;
    info.lpVerb = MAKEINTRESOURCEA(static_cast<WORD>(command));
    info.nShow = SW_SHOW;
    if (FAILED(menu->InvokeCommand(&info))) throw std::runtime_error("InvokeCommand failed");
  } catch (const std::exception&) {
    // The texts name the failing step for a debugger; the user is not shown them.
    result = E_FAIL;
  }
  // Runs after success and failure alike, since the exceptions are caught above. GetContextMenu
  // handed over a reference, which is given back here.
  if (popup) ::DestroyMenu(popup);
  menu->Release();
  return result;
}

// The one place that decides where links lie, used by drawing, clicks and cursors alike, so what
// is drawn is also what reacts. The rectangles are relative to the cell's top left corner. The
// caller passes an empty rects vector, as the final size check compares it with the number of
// links.
bool CTreeListItemBase::LayoutLinks(int column, FieldDataLinkSet& links, std::vector<RECT>& rects) {
  int kind = 0;
  if (FAILED(GetFieldType(column, &kind)) || kind != 4) return false;
  if (FAILED(GetFieldData(column, &links))) return false;
  HDC dc = ::GetDC(owner_window);
  // The widths must be measured in the list's own font, or the rectangles drift away from the
  // drawn text.
  HGDIOBJ old_font = dc ? ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(owner_window, WM_GETFONT, 0, 0)))
                        : nullptr;
  int x = 5;
  for (const auto& link : links.links) {
    // An icon takes 16 pixels and a gap of 2 parts it from the text. The first link, with an icon
    // and a text 30 wide, covers 5 to 53, and the next starts 4 pixels later at 57.
    RECT r{x, 0, x, 16};
    const bool has_icon = link.icon || link.image_index >= 0;
    if (has_icon) r.right += 16;
    if (!link.icon_only && link.text[0]) {
      if (has_icon) r.right += 2;
      if (dc) r.right += TextWidth(dc, link.text, DT_SINGLELINE | DT_NOPREFIX);
    }
    rects.push_back(r);
    x = r.right + 4;
  }
  if (dc) {
    ::SelectObject(dc, old_font);
    ::ReleaseDC(owner_window, dc);
  }
  return rects.size() == links.links.size();
}

// Calls the callback of the first link under the point, which is relative to the cell. Cells of
// another kind do nothing, because LayoutLinks refuses them.
void CTreeListItemBase::OnClick(POINT cell_point, int column) {
  FieldDataLinkSet links;
  std::vector<RECT> rects;
  if (!LayoutLinks(column, links, rects)) return;
  for (size_t i = 0; i < rects.size(); ++i) {
    if (tree_list_drawing::Contains(rects[i], cell_point) && links.links[i].callback) {
      // The callback gets a shared pointer, so the item must already be owned by one when it is
      // clicked.
      links.links[i].callback(shared_from_this(), column, static_cast<int>(i), links.links[i].argument);
      return;
    }
  }
}

// Null means that the item has no cursor of its own for this point. The hand is a shared system
// cursor, so the caller must not destroy it.
HCURSOR CTreeListItemBase::GetCursor(POINT cell_point, int column) {
  FieldDataLinkSet links;
  std::vector<RECT> rects;
  if (!LayoutLinks(column, links, rects)) return nullptr;
  for (const auto& r : rects)
    if (tree_list_drawing::Contains(r, cell_point)) return ::LoadCursorW(nullptr, IDC_HAND);
  return nullptr;
}

BOOL CTreeListItemBase::GetToolTip(POINT, int, ATL::CStringW&) { return TRUE; }
// The failure makes CreateFieldData fall back to frame 0.
HRESULT CTreeListItemBase::GetAnimationFrame(int, int*, BOOL) { return E_NOTIMPL; }
BOOL CTreeListItemBase::HasCheckBox() { return FALSE; }
BOOL CTreeListItemBase::IsHidden() { return FALSE; }
BOOL CTreeListItemBase::IsPinned() { return FALSE; }
// Read by CollectItems when it filters: an item that answers FALSE is left out together with
// everything under it.
BOOL CTreeListItemBase::IsShown() { return TRUE; }

// Orders two items by their cell texts without regard to case; a missing other item counts as an
// empty text.
int CTreeListItemBase::Compare(const Ptr& other, int column) {
  const ATL::CStringW mine = GetText(column);
  const ATL::CStringW theirs = other ? other->GetText(column) : ATL::CStringW();
  return _wcsicmp(mine, theirs);
}

void CTreeListItemBase::DrawProgress(HDC dc, const RECT& cell, const FieldDataProgress& value, int* width) {
  RECT bar{cell.left + 1, cell.top + 1, cell.right - 1, cell.bottom - 1};
  const int range = value.maximum - value.minimum;
  const int bar_width = bar.right - bar.left;
  // An empty range would divide by zero, so it gives a bar without width, and the fill is then
  // skipped.
  bar.right = range == 0 ? bar.left
                         : bar.left + static_cast<int>(static_cast<double>(value.position) / range * bar_width);
  if (HTHEME theme = ::OpenThemeData(nullptr, L"PROGRESS")) {
    ::DrawThemeBackground(theme, dc, PP_BAR, 0, &cell, nullptr);
    if (bar.right > bar.left)
      ::DrawThemeBackground(theme, dc, PP_FILL, value.paused ? PBFS_PAUSED : PBFS_NORMAL, &bar, nullptr);
    ::CloseThemeData(theme);
  } else {
    ::FillRect(dc, &cell, ::GetSysColorBrush(COLOR_BTNFACE));
    Line(dc, cell.left, cell.top, cell.left, cell.bottom, ::GetSysColor(COLOR_BTNSHADOW));
    Line(dc, cell.left, cell.top, cell.right, cell.top, ::GetSysColor(COLOR_BTNSHADOW));
    Line(dc, cell.right - 1, cell.top + 1, cell.right - 1, cell.bottom, ::GetSysColor(COLOR_3DLIGHT));
    Line(dc, cell.left + 1, cell.bottom - 1, cell.right, cell.bottom - 1, ::GetSysColor(COLOR_3DLIGHT));
    if (bar.right > bar.left) ::FillRect(dc, &bar, ::GetSysColorBrush(COLOR_HIGHLIGHT));
  }
  // Without a text there is nothing to measure, so a fixed 100 pixels is reported as the wanted
  // width.
  if (value.text.GetLength() == 0) {
    if (width) *width += 100;
    return;
  }
  RECT box{0, 0, 0, 0};
  ::DrawTextW(dc, value.text, value.text.GetLength(), &box, DT_CALCRECT | DT_NOPREFIX);
  const int text_width = box.right - box.left;
  // The text box is cut to the cell before it is centred, so a long text starts at the cell's left
  // edge and ends in an ellipsis. A text 40 wide in a cell of 100 starts at 30.
  const int w = text_width < cell.right - cell.left ? text_width : cell.right - cell.left;
  const int h = box.bottom - box.top < cell.bottom - cell.top ? box.bottom - box.top : cell.bottom - cell.top;
  RECT centred{cell.left + (cell.right - cell.left - w) / 2, cell.top + (cell.bottom - cell.top - h) / 2, 0, 0};
  centred.right = centred.left + w;
  centred.bottom = centred.top + h;
  ::DrawTextW(dc, value.text, value.text.GetLength(), &centred, DT_END_ELLIPSIS | DT_NOPREFIX);
  if (width) *width += text_width + 5;
}

// Paints one cell and, if asked, reports through width the room its content would like, whatever
// the cell's present size. A cell without a value gets width 0 and is not painted at all, not even
// its background.
void CTreeListItemBase::DrawCell(HDC dc, const RECT& cell, int column, UINT item_state, int* width) {
  if (width) *width = 0;
  const auto value = FilledValue(*this, column);
  if (!value) return;
  const ATL::CStringW text = TextOf(*value);
  const bool selected = (item_state & ODS_SELECTED) != 0;
  HBRUSH background = ::CreateSolidBrush(selected ? ::GetSysColor(COLOR_HIGHLIGHT) : value->background_colour);
  ::FillRect(dc, &cell, background);
  ::DeleteObject(background);
  const COLORREF old_colour = ::SetTextColor(dc, selected ? ::GetSysColor(COLOR_HIGHLIGHTTEXT) : value->text_colour);
  const UINT alignment = value->alignment == 1 ? DT_RIGHT : value->alignment == 2 ? DT_CENTER : DT_LEFT;
  // The five pixels on each side are the 10 added to the width below.
  RECT text_rect{cell.left + 5, cell.top, cell.right - 5, cell.bottom};
  if (width) *width += 10;
  switch (value->kind) {
    case 1: {
      const auto& field = static_cast<const FieldDataText&>(*value);
      if (field.icon) {
        ::DrawIconEx(dc, cell.left, cell.top, field.icon, 16, 16, 0, nullptr, DI_NORMAL);
        // The icon covers the first 16 pixels of the cell and the text starts at 21, so the same
        // margin of five remains between them.
        text_rect.left += 16;
      }
      ::DrawTextW(dc, text, text.GetLength(), &text_rect,
                  alignment | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX |
                      (field.path_ellipsis ? DT_PATH_ELLIPSIS : DT_END_ELLIPSIS));
      if (width) *width += TextWidth(dc, text, DT_NOPREFIX) + (field.icon ? 16 : 0);
      break;
    }
    case 2:
    case 5:
      ::DrawTextW(dc, text, text.GetLength(), &text_rect,
                  alignment | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
      if (width) *width += TextWidth(dc, text, DT_SINGLELINE | DT_NOPREFIX);
      break;
    case 3:
      DrawProgress(dc, cell, static_cast<const FieldDataProgress&>(*value), width);
      break;
    case 4: {
      // The links are filled again by LayoutLinks, so that the texts and their rectangles come
      // from the same call.
      FieldDataLinkSet links;
      std::vector<RECT> rects;
      if (!LayoutLinks(column, links, rects)) break;
      ::SetTextColor(dc, ::GetSysColor(COLOR_HOTLIGHT));
      for (size_t i = 0; i < rects.size(); ++i) {
        // Brings the cell-relative rectangle to its place in the DC.
        RECT r = tree_list_drawing::Moved(rects[i], cell.left, cell.top);
        if (links.links[i].icon) ::DrawIconEx(dc, r.left, r.top, links.links[i].icon, 16, 16, 0, nullptr, DI_NORMAL);
        // 18 is the icon and its gap from LayoutLinks. A link with only an image index keeps that
        // space although nothing is drawn there.
        if (links.links[i].icon || links.links[i].image_index >= 0) r.left += 18;
        if (!links.links[i].icon_only)
          ::DrawTextW(dc, links.links[i].text, -1, &r, DT_SINGLELINE | DT_NOPREFIX);
      }
      break;
    }
    default:
      break;
  }
  ::SetTextColor(dc, old_colour);
}

// Appends the items below this one to rows, each parent directly before its own children, and
// returns the index of target in rows, or -1. With A expanded over A1 and A2 and followed by B,
// the rows are A, A1, A2, B and target A2 gives 2.
int CTreeListItemBase::CollectItems(std::vector<Ptr>& rows, BOOL recurse, BOOL expanded_only, BOOL filter,
                                    const CTreeListItemBase* target) {
  // A collapsed item adds nothing, so a target below it is not found.
  if (expanded_only && !expanded) return -1;
  // Held during the recursion as well, so the list of children must not be changed by another
  // thread without taking the same lock.
  boost::recursive_mutex::scoped_lock guard(lock);
  int found = -1;
  for (const auto& child : children) {
    if (filter && !child->IsShown()) continue;
    rows.push_back(child);
    if (target && child.get() == target && found < 0) found = static_cast<int>(rows.size()) - 1;
    if (recurse) {
      // Once the target is found, null is passed down: the deeper calls still add their rows but
      // no longer search. The index counts from the start of the shared vector, so it needs no
      // adjusting on the way up.
      const int deeper = child->CollectItems(rows, recurse, expanded_only, filter, found < 0 ? target : nullptr);
      if (found < 0) found = deeper;
    }
  }
  return found;
}
