// Menus: the process's menu handles with their items, menu resources, the popup menu window
// "#32768" with its modal loop, and the shell's merge of one menu into another.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/ui/core/window.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/resources/resources.h"

constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;
constexpr DWORD ERROR_POPUP_ALREADY_ACTIVE = 1446;
constexpr DWORD ERROR_MENU_ITEM_NOT_FOUND = 1456;

// The flags of AppendMenuW, InsertMenuW, EnableMenuItem, CheckMenuItem and the others.
constexpr UINT MF_INSERT = 0x0000;
constexpr UINT MF_CHANGE = 0x0080;
constexpr UINT MF_APPEND = 0x0100;
constexpr UINT MF_DELETE = 0x0200;
constexpr UINT MF_REMOVE = 0x1000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_USECHECKBITMAPS = 0x0200;
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_BITMAP = 0x0004;
constexpr UINT MF_OWNERDRAW = 0x0100;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_MENUBARBREAK = 0x0020;
constexpr UINT MF_MENUBREAK = 0x0040;
constexpr UINT MF_UNHILITE = 0x0000;
constexpr UINT MF_HILITE = 0x0080;
constexpr UINT MF_DEFAULT = 0x1000;
constexpr UINT MF_RIGHTJUSTIFY = 0x4000;
constexpr UINT MF_END = 0x0080;  // the last item of a level in a menu resource

constexpr UINT MFT_STRING = MF_STRING;
constexpr UINT MFT_BITMAP = MF_BITMAP;
constexpr UINT MFT_MENUBARBREAK = MF_MENUBARBREAK;
constexpr UINT MFT_MENUBREAK = MF_MENUBREAK;
constexpr UINT MFT_OWNERDRAW = MF_OWNERDRAW;
constexpr UINT MFT_RADIOCHECK = 0x0200;
constexpr UINT MFT_SEPARATOR = MF_SEPARATOR;
constexpr UINT MFT_RIGHTORDER = 0x2000;
constexpr UINT MFT_RIGHTJUSTIFY = MF_RIGHTJUSTIFY;

constexpr UINT MFS_GRAYED = 0x0003;
constexpr UINT MFS_DISABLED = MFS_GRAYED;
constexpr UINT MFS_CHECKED = MF_CHECKED;
constexpr UINT MFS_HILITE = MF_HILITE;
constexpr UINT MFS_ENABLED = MF_ENABLED;
constexpr UINT MFS_UNCHECKED = MF_UNCHECKED;
constexpr UINT MFS_UNHILITE = MF_UNHILITE;
constexpr UINT MFS_DEFAULT = MF_DEFAULT;

constexpr UINT MIIM_STATE = 0x0001;
constexpr UINT MIIM_ID = 0x0002;
constexpr UINT MIIM_SUBMENU = 0x0004;
constexpr UINT MIIM_CHECKMARKS = 0x0008;
constexpr UINT MIIM_TYPE = 0x0010;
constexpr UINT MIIM_DATA = 0x0020;
constexpr UINT MIIM_STRING = 0x0040;
constexpr UINT MIIM_BITMAP = 0x0080;
constexpr UINT MIIM_FTYPE = 0x0100;

struct MENUITEMINFOW {
  UINT cbSize;
  UINT fMask;
  UINT fType;
  UINT fState;
  UINT wID;
  HMENU hSubMenu;
  HBITMAP hbmpChecked;
  HBITMAP hbmpUnchecked;
  ULONG_PTR dwItemData;
  LPWSTR dwTypeData;
  UINT cch;
  HBITMAP hbmpItem;
};
using LPMENUITEMINFOW = MENUITEMINFOW*;
using LPCMENUITEMINFOW = const MENUITEMINFOW*;

constexpr UINT GMDI_USEDISABLED = 0x0001;
constexpr UINT GMDI_GOINTOPOPUPS = 0x0002;

// TrackPopupMenu(Ex).
constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_CENTERALIGN = 0x0004;
constexpr UINT TPM_RIGHTALIGN = 0x0008;
constexpr UINT TPM_TOPALIGN = 0x0000;
constexpr UINT TPM_VCENTERALIGN = 0x0010;
constexpr UINT TPM_BOTTOMALIGN = 0x0020;
constexpr UINT TPM_HORIZONTAL = 0x0000;
constexpr UINT TPM_VERTICAL = 0x0040;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;
constexpr UINT TPM_NOANIMATION = 0x4000;

struct TPMPARAMS {
  UINT cbSize;
  RECT rcExclude;
};
using LPTPMPARAMS = TPMPARAMS*;

constexpr UINT WM_CANCELMODE = 0x001F;
constexpr UINT WM_CONTEXTMENU = 0x007B;
constexpr UINT WM_INITMENU = 0x0116;
constexpr UINT WM_INITMENUPOPUP = 0x0117;
constexpr UINT WM_MENUSELECT = 0x011F;
constexpr UINT WM_UNINITMENUPOPUP = 0x0125;
constexpr UINT WM_ENTERMENULOOP = 0x0211;
constexpr UINT WM_EXITMENULOOP = 0x0212;
// Asks a "#32768" window for the menu it shows.
constexpr UINT MN_GETHMENU = 0x01E1;

// Menus are handles of the process; an unknown handle fails with ERROR_INVALID_MENU_HANDLE.
HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and every submenu its items open.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
// The menu resource of a module (RT_MENU, as win::ui::menu_resource writes it) made into menus;
// null with the error FindResourceW gives, or ERROR_INVALID_DATA for bytes that are no menu.
HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name);
// The submenu the item at that position opens; null when it opens none.
HMENU GetSubMenu(HMENU menu, int position);
// -1 for an unknown menu.
int GetMenuItemCount(HMENU menu);
// The item's command id; -1 (0xFFFFFFFF) when it opens a submenu or the position holds no item.
UINT GetMenuItemID(HMENU menu, int position);

// AppendMenuW and InsertMenuW take MF_STRING (text), MF_BITMAP (the bitmap in the text's
// pointer), MF_SEPARATOR or MF_POPUP (the submenu in id) with MF_GRAYED, MF_DISABLED, MF_CHECKED.
// A popup item keeps the submenu's handle as its id, as Windows does.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
// Inserts before the item at a position (MF_BYPOSITION; past the end or -1 appends) or before the
// item of a command, in whichever menu of the tree holds it (MF_BYCOMMAND).
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text);
BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL by_position, LPCMENUITEMINFOW info);
// DeleteMenu destroys the submenu an item opens; RemoveMenu leaves it to the caller.
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
// The previous state (MF_GRAYED, MF_DISABLED bits), or -1 when there is no such item. By command
// the search goes into submenus, depth first.
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);
// The previous check state (MF_CHECKED or 0), or -1 when there is no such item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
// Checks one item of a range with the radio mark and clears the others of the range; the range
// lies in the one menu that holds `first`.
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags);
// cbSize must be sizeof(MENUITEMINFOW) (ERROR_INVALID_PARAMETER otherwise). With MIIM_STRING or
// MIIM_TYPE a null dwTypeData or a cch of 0 gives the text's length in cch; a buffer receives at
// most cch - 1 characters and its terminator, and cch the characters it received.
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, LPMENUITEMINFOW info);
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, LPCMENUITEMINFOW info);
BOOL SetMenuItemBitmaps(HMENU menu, UINT position, UINT flags, HBITMAP unchecked, HBITMAP checked);
// One default item per menu; item -1 takes it away.
BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT by_position);
// The default item's id or position, -1 when there is none (or it is disabled, unless
// GMDI_USEDISABLED). GMDI_GOINTOPOPUPS follows a default item that opens a submenu to the
// submenu's default, when it has one.
UINT GetMenuDefaultItem(HMENU menu, UINT by_position, UINT flags);
// The screen rectangle of an item of a menu shown in a "#32768" window now.
BOOL GetMenuItemRect(HWND hwnd, HMENU menu, UINT item, LPRECT rect);

// Shows the menu in a "#32768" window and runs its modal loop until an item is chosen (a click,
// or Enter on the highlighted one), or the menu is dismissed (Esc at its first level, a click
// outside it, WM_CANCELMODE, WM_QUIT, which is posted again). The owner gets WM_ENTERMENULOOP,
// WM_INITMENU, WM_INITMENUPOPUP for each level opened and WM_MENUSELECT, none of them under
// TPM_NONOTIFY. TPM_RETURNCMD answers the chosen id (0 when dismissed) and posts nothing;
// otherwise a chosen item posts WM_COMMAND to the owner and the answer is TRUE. The menu avoids
// the exclusion rectangle of TPMPARAMS. Grey items are not chosen.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* unused);
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS params);

// Shell_MergeMenus.
constexpr UINT MM_ADDSEPARATOR = 0x00000001;
constexpr UINT MM_SUBMENUSHAVEIDS = 0x00000002;
constexpr UINT MM_DONTREMOVESEPS = 0x00000004;
// Copies the items of `source` into `destination` before position `insert` (past the end or -1:
// appended), adding id_adjust to each command id and dropping those above id_adjust_max after
// the move; submenus are copied whole, their ids moved too, and a popup item gets an id
// of its own only under MM_SUBMENUSHAVEIDS. MM_ADDSEPARATOR puts a separator before the merged
// items when the destination has items there. Answers the next free id: one past the largest
// command id merged (id_adjust when none was).
UINT Shell_MergeMenus(HMENU destination, HMENU source, UINT insert, UINT id_adjust, UINT id_adjust_max, ULONG flags);

namespace win::ui {

// Asks a "#32768" window, from any process, where a command of its menu is: wParam is the command
// id. The answer is 0 when neither its level nor a submenu holds it; otherwise its low 32 bits
// are MAKELONG(x, y), the middle of the item to click in the window's client coordinates, and
// k_menu_point_is_command (the command's own item) or k_menu_point_opens_popup (the item whose
// submenu leads to it) is set. Menu handles belong to their process, so another process's driver
// asks the window instead of reading the menu; mouse messages do not cross processes, so it posts
// k_menu_click_message (wParam: MAKELONG(x, y) in client coordinates) and the window plays a
// pointer's move, press and release there into its own thread's input.
constexpr UINT k_menu_point_message = 0x8000 + 0x3E1;
constexpr UINT k_menu_click_message = 0x8000 + 0x3E2;
constexpr LRESULT k_menu_point_is_command = LRESULT{1} << 40;
constexpr LRESULT k_menu_point_opens_popup = LRESULT{1} << 41;

// A menu as a module declares it: items with an id and text, a separator, or a popup with items.
struct menu_entry {
  std::wstring text;
  UINT id = 0;
  UINT flags = 0;  // MF_GRAYED, MF_CHECKED, MF_SEPARATOR...
  std::vector<menu_entry> items;  // a popup's items
  static menu_entry separator() { return {L"", 0, MF_SEPARATOR, {}}; }
  static menu_entry popup(std::wstring text, std::vector<menu_entry> items, UINT flags = 0) {
    return {std::move(text), 0, flags | MF_POPUP, std::move(items)};
  }
};
// The menu's RT_MENU resource of that number, in the resource compiler's layout.
resource menu_resource(WORD id, const std::vector<menu_entry>& menu);

// The live menu handles of the process (for tests that end balanced).
std::size_t live_menu_count();

}  // namespace win::ui
