// The process's menus: handles, items, their states, default items, menu resources and the
// shell's merge of menus.
#include "platform/ui/menus/menus.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/ui/menus/menu_table.h"

namespace {

using win::ui::detail::menu_item;

// One menu's contents. Every access happens under g_lock, and a popup's items live in their own
// menu_data, reached through the submenu handle in the item.
struct menu_data {
  bool popup = false;
  std::vector<menu_item> items;
};

// Guards the table, the handle counter and all items. It is not recursive: the functions ending in
// _locked expect it to be held already, and the public functions that take it must not call one
// another while holding it.
std::mutex g_lock;
std::map<HMENU, std::shared_ptr<menu_data>>& table() {
  static std::map<HMENU, std::shared_ptr<menu_data>> menus;
  return menus;
}
// Raised before use, so the first handle is 0x10004 and the second 0x10008.
std::uintptr_t g_next = 0x10000;

// A handle is never reused soon: each gets the next number, spaced as pointers are.
HMENU new_menu_locked(bool popup) {
  g_next += 4;
  auto handle = reinterpret_cast<HMENU>(g_next);
  auto data = std::make_shared<menu_data>();
  data->popup = popup;
  table()[handle] = data;
  return handle;
}

// Sets ERROR_INVALID_MENU_HANDLE itself, so callers can simply return their failure value. The
// pointer may be used only while g_lock is held, as DestroyMenu on another thread could free the
// menu. Adding other menus to the table does not move it.
menu_data* find_locked(HMENU menu) {
  auto it = table().find(menu);
  if (it == table().end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return nullptr;
  }
  return it->second.get();
}

// Where an item lies: its menu and position there.
struct place {
  // The menu that directly holds the item, which after a search by command may be a submenu of the
  // one asked about. Pointer and index are good only under g_lock and until that menu's items are
  // inserted or erased.
  menu_data* menu = nullptr;
  HMENU handle = nullptr;
  std::size_t index = 0;
  menu_item& item() const { return menu->items[index]; }
};

// By command: depth first, a submenu searched before the popup item's own id is compared, so a
// command inside a submenu wins over a popup whose handle happens to equal it.
std::optional<place> by_command_locked(HMENU handle, UINT id, int depth = 0) {
  menu_data* menu = find_locked(handle);
  // The depth limit ends the search when menus have been linked into a loop through their submenu
  // handles.
  if (!menu || depth > 64) return std::nullopt;
  for (std::size_t i = 0; i < menu->items.size(); ++i) {
    const menu_item& item = menu->items[i];
    if (item.submenu) {
      if (auto inner = by_command_locked(item.submenu, id, depth + 1)) return inner;
    }
    // Separators are passed over, so searching for id 0 does not stop at one.
    if (item.id == id && !(item.type & MFT_SEPARATOR)) return place{menu, handle, i};
  }
  return std::nullopt;
}

// Turns the caller's item argument into a place. A position counts only in the given menu, while a
// command is searched through its submenus too.
std::optional<place> locate_locked(HMENU handle, UINT item, bool by_position) {
  menu_data* menu = find_locked(handle);
  if (!menu) return std::nullopt;
  std::optional<place> found;
  if (by_position) {
    if (item < menu->items.size()) found = place{menu, handle, item};
  } else {
    found = by_command_locked(handle, item);
  }
  // Set after the search, so it replaces an invalid handle error that a stale submenu may have
  // left on the way.
  if (!found) SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
  return found;
}

void destroy_locked(HMENU handle, int depth = 0) {
  auto it = table().find(handle);
  if (it == table().end() || depth > 64) return;
  // The shared pointer keeps the items alive for the loop below, although the table entry goes
  // first. Erasing before the descent also means that a menu reachable from itself is not found a
  // second time, so the recursion ends.
  auto data = it->second;
  table().erase(it);
  for (const auto& item : data->items)
    if (item.submenu) destroy_locked(item.submenu, depth + 1);
}

// An item as the flags of AppendMenuW and InsertMenuW describe it.
bool item_from_flags(UINT flags, UINT_PTR id, LPCWSTR text, menu_item& out) {
  // The one flags argument is split into state bits and type bits. MF_POPUP lands in neither: an
  // item is a popup because its submenu handle is set.
  out.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT);
  out.type = flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW | MF_MENUBARBREAK | MF_MENUBREAK | MF_RIGHTJUSTIFY);
  out.id = static_cast<UINT>(id);
  if (flags & MF_POPUP) {
    // For a popup the id argument is the submenu's handle. The item's id keeps its low 32 bits, so
    // submenu 0x10008 can also be found as command 0x10008. An unknown handle fails with the error
    // find_locked has set.
    out.submenu = reinterpret_cast<HMENU>(id);
    if (!find_locked(out.submenu)) return false;
  }
  // The text argument has three meanings: a bitmap handle with MF_BITMAP, the owner's own value
  // with MF_OWNERDRAW, and otherwise a string, which is copied.
  if (flags & MF_BITMAP)
    out.bitmap = reinterpret_cast<HBITMAP>(const_cast<LPWSTR>(text));
  else if (!(flags & (MF_SEPARATOR | MF_OWNERDRAW)) && text)
    out.text = text;
  if (flags & MF_OWNERDRAW) out.data = reinterpret_cast<ULONG_PTR>(text);
  return true;
}

void insert_at(menu_data& menu, std::size_t index, menu_item item) {
  // A position past the end appends: with 3 items, index 10 becomes 3. AppendMenuW relies on this
  // by passing the largest UINT.
  index = std::min(index, menu.items.size());
  menu.items.insert(menu.items.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
}

bool insert_item_locked(HMENU handle, UINT position, bool by_position, menu_item item) {
  menu_data* menu = find_locked(handle);
  if (!menu) return false;
  if (by_position) {
    insert_at(*menu, position, std::move(item));
    return true;
  }
  // By command the new item goes in front of the one found, in the menu that holds it, which may
  // be a submenu of `handle`. An unknown command fails instead of appending.
  auto found = locate_locked(handle, position, false);
  if (!found) return false;
  insert_at(*found->menu, found->index, std::move(item));
  return true;
}

bool remove_locked(HMENU handle, UINT position, UINT flags, bool destroy_submenu) {
  auto found = locate_locked(handle, position, (flags & MF_BYPOSITION) != 0);
  if (!found) return false;
  // The handle is read before the erase, which destroys the item it lies in. When the submenu is
  // not destroyed, it stays in the table under its own handle.
  HMENU submenu = found->item().submenu;
  found->menu->items.erase(found->menu->items.begin() + static_cast<std::ptrdiff_t>(found->index));
  if (destroy_submenu && submenu) destroy_locked(submenu);
  return true;
}

// The size must match exactly. Callers check this before they take the lock or read any other
// member.
bool valid_info(LPCMENUITEMINFOW info) {
  if (info && info->cbSize == sizeof(MENUITEMINFOW)) return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

// Applies the members named by the mask; false (nothing changed) for a submenu that is no menu.
bool apply_info_locked(menu_item& item, const MENUITEMINFOW& info) {
  // Checked before the first write, so a failure leaves the item as it was. A null submenu is
  // accepted and detaches the old one without destroying it.
  if ((info.fMask & MIIM_SUBMENU) && info.hSubMenu && !find_locked(info.hSubMenu)) return false;
  // MIIM_TYPE sets type and content together, and the type decides whether dwTypeData is a bitmap
  // handle or a string. The masks for single members are applied after it, so where both name a
  // member the later one wins.
  if (info.fMask & MIIM_TYPE) {
    item.type = info.fType;
    if (info.fType & MFT_BITMAP)
      item.bitmap = reinterpret_cast<HBITMAP>(info.dwTypeData);
    else if (!(info.fType & (MFT_SEPARATOR | MFT_OWNERDRAW)))
      item.text = info.dwTypeData ? std::wstring(info.dwTypeData) : std::wstring();
  }
  if (info.fMask & MIIM_FTYPE) item.type = info.fType;
  if (info.fMask & MIIM_STRING) item.text = info.dwTypeData ? std::wstring(info.dwTypeData) : std::wstring();
  if (info.fMask & MIIM_STATE) item.state = info.fState;
  if (info.fMask & MIIM_ID) item.id = info.wID;
  if (info.fMask & MIIM_SUBMENU) item.submenu = info.hSubMenu;
  if (info.fMask & MIIM_CHECKMARKS) {
    item.checked = info.hbmpChecked;
    item.unchecked = info.hbmpUnchecked;
  }
  if (info.fMask & MIIM_DATA) item.data = info.dwItemData;
  if (info.fMask & MIIM_BITMAP) item.bitmap = info.hbmpItem;
  return true;
}

// The text into the caller's buffer: the whole length asked for without one, else cut to cch - 1
// characters and cch set to what was written.
void text_out(const std::wstring& text, MENUITEMINFOW& info) {
  if (!info.dwTypeData || info.cch == 0) {
    info.cch = static_cast<UINT>(text.size());
    return;
  }
  // One place is kept for the terminator: "Hello" into a buffer with cch 3 gives "He" and sets cch
  // to 2. With cch 1 only the terminator is written and cch becomes 0.
  const std::size_t count = std::min<std::size_t>(text.size(), info.cch - 1);
  text.copy(info.dwTypeData, count);
  info.dwTypeData[count] = L'\0';
  info.cch = static_cast<UINT>(count);
}

// Any bit of MFS_GRAYED is enough to count as disabled.
bool disabled(const menu_item& item) { return (item.state & MFS_GRAYED) != 0; }

// A menu resource's bytes: a header of two WORDs (version 0, offset 0), then for each item its
// WORD flags (MF_POPUP, MF_END on a level's last item), its WORD id unless it is a popup, and its
// UTF-16 text with a terminator; a popup's items follow it.
void write_word(std::vector<BYTE>& out, WORD value) {
  out.push_back(static_cast<BYTE>(value & 0xFF));
  out.push_back(static_cast<BYTE>(value >> 8));
}

// Writes one level and goes into a popup's entries right after its text. An item with id 5 and
// text "A" takes four words: flags, 5, 0x41 and 0.
void write_entries(std::vector<BYTE>& out, const std::vector<win::ui::menu_entry>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    // Only these bits reach the resource. MF_END comes from the position in the list alone, so a
    // flag given by the caller cannot end a level early.
    WORD flags = static_cast<WORD>(entry.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_MENUBARBREAK |
                                                  MF_MENUBREAK));
    if (i + 1 == entries.size()) flags |= MF_END;
    write_word(out, flags);
    // A separator is an item of id 0 without text, as the resource compiler writes it.
    if (!(entry.flags & MF_POPUP)) write_word(out, static_cast<WORD>(entry.id));
    const std::u16string text = win::wide_to_utf16(entry.text);
    for (char16_t c : text) write_word(out, static_cast<WORD>(c));
    write_word(out, 0);
    if (entry.flags & MF_POPUP) write_entries(out, entry.items);
  }
}

// A cursor over resource bytes it does not own. Each word is checked against `left` before it is
// read, so data cut short gives false and no read past the end.
struct reader {
  const BYTE* at;
  std::size_t left;
  bool word(WORD& out) {
    if (left < 2) return false;
    // Put together byte by byte, so the data needs no alignment: 34 12 reads as 0x1234.
    out = static_cast<WORD>(at[0] | (at[1] << 8));
    at += 2;
    left -= 2;
    return true;
  }
  bool text(std::wstring& out) {
    std::u16string units;
    for (WORD c = 0;;) {
      // Running out of bytes before the terminator is a failure, and `out` is then left unchanged.
      if (!word(c)) return false;
      if (c == 0) break;
      units.push_back(static_cast<char16_t>(c));
    }
    out = win::utf16_to_wide(units);
    return true;
  }
};

// Reads one level into the menu; false for bytes cut short or nested too deep.
bool read_level_locked(reader& in, HMENU menu, int depth) {
  // The top level has depth 0, so 33 levels are accepted; the limit bounds the recursion that the
  // data itself asks for.
  if (depth > 32) return false;
  for (;;) {
    WORD flags = 0, id = 0;
    if (!in.word(flags)) return false;
    // A popup has no id word. Reading one would take the first character of its text and shift
    // everything after it.
    if (!(flags & MF_POPUP) && !in.word(id)) return false;
    std::wstring text;
    if (!in.text(text)) return false;
    menu_item item;
    item.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
    item.type = flags & (MF_MENUBARBREAK | MF_MENUBREAK);
    item.text = text;
    if (flags & MF_POPUP) {
      item.submenu = new_menu_locked(true);
      // The same id that a popup gets from InsertMenuW: the low 32 bits of its handle.
      item.id = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(item.submenu));
      // The popup is attached before its own level is read. If that fails, LoadMenuW destroys the
      // top menu and so reaches the half-filled submenus too.
      find_locked(menu)->items.push_back(item);
      if (!read_level_locked(in, item.submenu, depth + 1)) return false;
    } else {
      item.id = id;
      // The form in which write_entries stores a separator. An item without text but with another
      // id stays an ordinary item.
      if (id == 0 && text.empty()) item.type |= MFT_SEPARATOR;
      find_locked(menu)->items.push_back(item);
    }
    // Only MF_END finishes a level; if the bytes end without it, the next word read fails.
    if (flags & MF_END) return true;
  }
}

}  // namespace

namespace win::ui::detail {

// Hands out a copy, so the caller can work on the items after the lock is released while the menu
// changes or is destroyed. Submenu handles in the copy may by then be stale.
std::optional<std::vector<menu_item>> menu_items(HMENU menu) {
  std::lock_guard guard(g_lock);
  menu_data* data = find_locked(menu);
  if (!data) return std::nullopt;
  return data->items;
}

}  // namespace win::ui::detail

HMENU CreateMenu() {
  std::lock_guard guard(g_lock);
  return new_menu_locked(false);
}

HMENU CreatePopupMenu() {
  std::lock_guard guard(g_lock);
  return new_menu_locked(true);
}

BOOL DestroyMenu(HMENU menu) {
  std::lock_guard guard(g_lock);
  if (!find_locked(menu)) return FALSE;
  // Takes the submenus along at every level, so their handles stop being valid as well.
  destroy_locked(menu);
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  std::lock_guard guard(g_lock);
  return table().count(menu) ? TRUE : FALSE;
}

// The resource is found and its header checked without the lock, which is taken only to build the
// menu. The result is a whole tree or null, never a partly read menu.
HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name) {
  HRSRC found = FindResourceW(instance, name, RT_MENU);
  if (!found) return nullptr;
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(instance, found)));
  reader in{bytes, SizeofResource(instance, found)};
  WORD version = 1, offset = 0;
  // The tests run in this order because each relies on the one before: the bytes exist, then both
  // words can be read, then the offset stays inside what is left.
  if (!bytes || !in.word(version) || !in.word(offset) || version != 0 || offset > in.left) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // The offset counts from the end of the four header bytes to the first item.
  in.at += offset;
  in.left -= offset;
  std::lock_guard guard(g_lock);
  HMENU menu = new_menu_locked(false);
  if (!read_level_locked(in, menu, 0)) {
    destroy_locked(menu);
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return menu;
}

HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard guard(g_lock);
  menu_data* data = find_locked(menu);
  // An unknown handle sets the last error; a position out of range, or an item without a submenu,
  // gives null and leaves the error alone.
  if (!data || position < 0 || static_cast<std::size_t>(position) >= data->items.size()) return nullptr;
  return data->items[static_cast<std::size_t>(position)].submenu;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard guard(g_lock);
  menu_data* data = find_locked(menu);
  return data ? static_cast<int>(data->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  std::lock_guard guard(g_lock);
  menu_data* data = find_locked(menu);
  if (!data || position < 0 || static_cast<std::size_t>(position) >= data->items.size()) return static_cast<UINT>(-1);
  const menu_item& item = data->items[static_cast<std::size_t>(position)];
  // A popup answers -1 although it stores an id, and so looks the same here as a position out of
  // range.
  return item.submenu ? static_cast<UINT>(-1) : item.id;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  // MF_BYPOSITION with the largest UINT is cut to the item count, which puts the item last. The
  // lock is left to InsertMenuW, since taking it here too would deadlock.
  return InsertMenuW(menu, static_cast<UINT>(-1), flags | MF_BYPOSITION, id, text);
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
  std::lock_guard guard(g_lock);
  // The menu is checked before the item is built, so a bad menu handle fails first.
  if (!find_locked(menu)) return FALSE;
  menu_item item;
  if (!item_from_flags(flags, id, text, item)) return FALSE;
  return insert_item_locked(menu, position, (flags & MF_BYPOSITION) != 0, std::move(item)) ? TRUE : FALSE;
}

BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL by_position, LPCMENUITEMINFOW info) {
  if (!valid_info(info)) return FALSE;
  std::lock_guard guard(g_lock);
  if (!find_locked(menu)) return FALSE;
  menu_item made;
  // Applied to a fresh item, so members the mask leaves out keep menu_item's defaults: a string
  // item with id 0, no state and no submenu.
  if (!apply_info_locked(made, *info)) return FALSE;
  return insert_item_locked(menu, item, by_position != FALSE, std::move(made)) ? TRUE : FALSE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
  std::lock_guard guard(g_lock);
  // An item's submenu is destroyed with it, unlike in RemoveMenu, after which the caller can go on
  // using the submenu's handle.
  return remove_locked(menu, position, flags, true) ? TRUE : FALSE;
}

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
  std::lock_guard guard(g_lock);
  return remove_locked(menu, position, flags, false) ? TRUE : FALSE;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  std::lock_guard guard(g_lock);
  auto found = locate_locked(menu, item, (flags & MF_BYPOSITION) != 0);
  // -1 means no such item. It cannot be mistaken for the previous state, which is 0 for an enabled
  // item.
  if (!found) return -1;
  menu_item& target = found->item();
  const UINT previous = target.state & (MF_GRAYED | MF_DISABLED);
  // Clears both bits and then takes them from the flags, so flags with neither of them enable the
  // item. Its check mark and other state bits stay.
  target.state = (target.state & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return static_cast<BOOL>(previous);
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  std::lock_guard guard(g_lock);
  auto found = locate_locked(menu, item, (flags & MF_BYPOSITION) != 0);
  if (!found) return static_cast<DWORD>(-1);
  menu_item& target = found->item();
  const DWORD previous = target.state & MF_CHECKED;
  // The flags without MF_CHECKED remove the mark. The value returned is the mark before this call,
  // 0 if there was none.
  target.state = (target.state & ~MF_CHECKED) | (flags & MF_CHECKED);
  return previous;
}

BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags) {
  std::lock_guard guard(g_lock);
  const bool by_position = (flags & MF_BYPOSITION) != 0;
  auto start = locate_locked(menu, first, by_position);
  if (!start) return FALSE;
  // Everything below stays in the menu that holds `first`; by command that may be a submenu of
  // `menu`.
  menu_data& holder = *start->menu;
  bool checked_one = false;
  // The range is the run of positions from `first` to `last` in that menu, by id or by position.
  std::size_t from = start->index, to = start->index;
  if (by_position) {
    // `first` was found by position, so the menu has at least one item and size() - 1 does not
    // wrap. With 4 items, a `last` of 9 becomes 3.
    to = std::min<std::size_t>(last, holder.items.size() - 1);
  } else {
    // `last` is looked for only beside `first`, and popups do not count. If it is not there, the
    // range is the single item `first`.
    for (std::size_t i = 0; i < holder.items.size(); ++i)
      if (holder.items[i].id == last && !holder.items[i].submenu) to = i;
  }
  // The ends may be given in either order: items at 5 and 2 give the range 2 to 5.
  if (to < from) std::swap(from, to);
  for (std::size_t i = from; i <= to; ++i) {
    menu_item& item = holder.items[i];
    // Separators inside the range are neither marked nor cleared.
    if (item.type & MFT_SEPARATOR) continue;
    const bool is_checked = by_position ? i == check : item.id == check;
    if (is_checked) {
      item.type |= MFT_RADIOCHECK;
      item.state |= MFS_CHECKED;
      checked_one = true;
    } else {
      // Only the mark goes; MFT_RADIOCHECK stays from an earlier choice.
      item.state &= ~MFS_CHECKED;
    }
  }
  // If `check` lies outside the range, the marks in the range have still been cleared by the time
  // this reports failure.
  if (!checked_one) SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
  return checked_one ? TRUE : FALSE;
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, LPMENUITEMINFOW info) {
  if (!valid_info(info)) return FALSE;
  std::lock_guard guard(g_lock);
  auto found = locate_locked(menu, item, by_position != FALSE);
  if (!found) return FALSE;
  const menu_item& source = found->item();
  // As in apply_info_locked, the type decides what dwTypeData means: a bitmap handle is stored in
  // the member itself, while text is copied into the buffer it points to.
  if (info->fMask & MIIM_TYPE) {
    info->fType = source.type;
    if (source.type & MFT_BITMAP)
      info->dwTypeData = reinterpret_cast<LPWSTR>(source.bitmap);
    else if (!(source.type & (MFT_SEPARATOR | MFT_OWNERDRAW)))
      text_out(source.text, *info);
  }
  if (info->fMask & MIIM_FTYPE) info->fType = source.type;
  if (info->fMask & MIIM_STRING) text_out(source.text, *info);
  if (info->fMask & MIIM_STATE) info->fState = source.state;
  if (info->fMask & MIIM_ID) info->wID = source.id;
  if (info->fMask & MIIM_SUBMENU) info->hSubMenu = source.submenu;
  if (info->fMask & MIIM_CHECKMARKS) {
    info->hbmpChecked = source.checked;
    info->hbmpUnchecked = source.unchecked;
  }
  if (info->fMask & MIIM_DATA) info->dwItemData = source.data;
  if (info->fMask & MIIM_BITMAP) info->hbmpItem = source.bitmap;
  return TRUE;
}

BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, LPCMENUITEMINFOW info) {
  if (!valid_info(info)) return FALSE;
  HMENU holder = nullptr;
  {
    std::lock_guard guard(g_lock);
    auto found = locate_locked(menu, item, by_position != FALSE);
    if (!found) return FALSE;
    // The changes go into a copy that replaces the item only when all of them were accepted.
    menu_item changed = found->item();
    if (!apply_info_locked(changed, *info)) return FALSE;
    found->item() = std::move(changed);
    // The menu to repaint is the one that holds the item, perhaps a submenu of `menu`. Its handle
    // is kept because the place may not be used once the lock is released, and the repaint runs
    // outside the lock, which menu_items takes when items are read for painting.
    holder = found->handle;
  }
  // A menu changed while it is shown (a line filled in once its text is known) shows the change.
  win::ui::detail::repaint_shown_menu(holder ? holder : menu);
  return TRUE;
}

BOOL SetMenuItemBitmaps(HMENU menu, UINT position, UINT flags, HBITMAP unchecked, HBITMAP checked) {
  std::lock_guard guard(g_lock);
  auto found = locate_locked(menu, position, (flags & MF_BYPOSITION) != 0);
  if (!found) return FALSE;
  found->item().unchecked = unchecked;
  found->item().checked = checked;
  return TRUE;
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT by_position) {
  std::lock_guard guard(g_lock);
  menu_data* data = find_locked(menu);
  if (!data) return FALSE;
  std::optional<std::size_t> index;
  // An item of -1 skips the search, so `index` stays empty and the loop below clears the default
  // from every item.
  if (item != static_cast<UINT>(-1)) {
    for (std::size_t i = 0; i < data->items.size(); ++i)
      if (by_position ? i == item : data->items[i].id == item) {
        index = i;
        break;
      }
    if (!index) {
      SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
      return FALSE;
    }
  }
  // One pass sets the new default and clears the others, so the menu is left with at most one. A
  // failed search has returned before this and changes nothing.
  for (std::size_t i = 0; i < data->items.size(); ++i) {
    if (index && i == *index)
      data->items[i].state |= MFS_DEFAULT;
    else
      data->items[i].state &= ~MFS_DEFAULT;
  }
  return TRUE;
}

namespace {

// Stops at the first item marked as default and answers its position or id, or -1 when there is
// none.
UINT default_item_locked(HMENU menu, UINT by_position, UINT flags, int depth) {
  menu_data* data = find_locked(menu);
  if (!data || depth > 64) return static_cast<UINT>(-1);
  for (std::size_t i = 0; i < data->items.size(); ++i) {
    const menu_item& item = data->items[i];
    if (!(item.state & MFS_DEFAULT)) continue;
    // A disabled default ends the search with -1 unless the caller accepts disabled items; later
    // items are not tried.
    if (disabled(item) && !(flags & GMDI_USEDISABLED)) return static_cast<UINT>(-1);
    if ((flags & GMDI_GOINTOPOPUPS) && item.submenu) {
      // A default inside the popup wins, and by position the answer then counts in that submenu.
      // If the popup has none, the popup item itself is the answer.
      const UINT inner = default_item_locked(item.submenu, by_position, flags, depth + 1);
      if (inner != static_cast<UINT>(-1)) return inner;
    }
    return by_position ? static_cast<UINT>(i) : item.id;
  }
  return static_cast<UINT>(-1);
}

}  // namespace

UINT GetMenuDefaultItem(HMENU menu, UINT by_position, UINT flags) {
  std::lock_guard guard(g_lock);
  return default_item_locked(menu, by_position, flags, 0);
}

UINT Shell_MergeMenus(HMENU destination, HMENU source, UINT insert, UINT id_adjust, UINT id_adjust_max, ULONG flags) {
  std::lock_guard guard(g_lock);
  menu_data* to = find_locked(destination);
  menu_data* from = find_locked(source);
  // Nothing was merged, so the id passed in comes back as the next free one.
  if (!to || !from) return id_adjust;
  // One past the highest id given out so far, shared by all levels of the copy. Ids 1 to 3 with
  // id_adjust 100 become 101 to 103, and the function returns 104.
  UINT next = id_adjust;
  // Copies a menu's items with ids moved; popup items get copies of their submenus.
  std::function<std::vector<menu_item>(const std::vector<menu_item>&, int)> copy =
      [&](const std::vector<menu_item>& items, int depth) {
        std::vector<menu_item> out;
        for (menu_item item : items) {
          if (item.submenu) {
            menu_data* inner = find_locked(item.submenu);
            // A popup whose submenu no longer exists, or that lies too deep, is left out of the
            // copy.
            if (!inner || depth > 32) continue;
            const auto copied = copy(inner->items, depth + 1);
            // The destination gets submenus of its own, so destroying either menu later leaves the
            // other's popups alone. The inner items are copied first and then stored under the new
            // handle.
            item.submenu = new_menu_locked(true);
            find_locked(item.submenu)->items = copied;
            if (flags & MM_SUBMENUSHAVEIDS) {
              item.id += id_adjust;
              next = std::max(next, item.id + 1);
            } else {
              // Without ids of their own, popups are numbered by their new handle as elsewhere,
              // and `next` does not move.
              item.id = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(item.submenu));
            }
          } else if (!(item.type & MFT_SEPARATOR)) {
            const UINT moved = item.id + id_adjust;
            // Items past the limit are dropped: with id_adjust 100 and a limit of 102, an item
            // with id 3 is left out. Separators come through with their id unchanged.
            if (moved > id_adjust_max) continue;
            item.id = moved;
            next = std::max(next, moved + 1);
          }
          out.push_back(std::move(item));
        }
        return out;
      };
  // The copy is complete before the destination changes, so both handles may name the same menu.
  std::vector<menu_item> merged = copy(from->items, 0);
  std::size_t at = std::min<std::size_t>(insert, to->items.size());
  // The separator is added only between existing items and merged ones: not at the top, not after
  // another separator, and not when nothing was copied.
  if ((flags & MM_ADDSEPARATOR) && !merged.empty() && at > 0 && !(to->items[at - 1].type & MFT_SEPARATOR))
  {
    menu_item separator;
    separator.type = MFT_SEPARATOR;
    // The separator takes the insertion point and `at` moves past it: with insert 3 it goes to 3
    // and the merged items start at 4.
    insert_at(*to, at++, separator);
  }
  to->items.insert(to->items.begin() + static_cast<std::ptrdiff_t>(at), merged.begin(), merged.end());
  return next;
}

namespace win::ui {

resource menu_resource(WORD id, const std::vector<menu_entry>& menu) {
  std::vector<BYTE> bytes;
  // The version and offset words, both 0, which LoadMenuW reads before the items.
  write_word(bytes, 0);
  write_word(bytes, 0);
  write_entries(bytes, menu);
  constexpr WORD k_menu_type = 4;
  return resource{resource_id(k_menu_type), resource_id(id), std::move(bytes)};
}

std::size_t live_menu_count() {
  std::lock_guard guard(g_lock);
  // Counts submenus as menus too: a menu bar with two popups adds 3.
  return table().size();
}

}  // namespace win::ui
