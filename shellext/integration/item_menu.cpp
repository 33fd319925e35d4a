// The callback of the default menu of selected cloud items: which commands a selection gets, the
// merge of the module's menus with the "Open with" popup, and the commands with their questions.
#include "shellext/integration/item_menu.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/com/safearray.h"
#include "platform/com/shell_message_box.h"
#include "platform/com/allocators.h"
#include "platform/com/stream.h"
#include "platform/files/file_handle.h"
#include "platform/registry/registry.h"
#include "platform/shell/association_texts.h"
#include "platform/shell/icons/extract_icon.h"
#include "platform/shell/icons/system_image_list.h"
#include "platform/shell/id_list.h"
#include "platform/shell/notify/change_notify.h"
#include "platform/ui/gdi/dib_section.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/gdi/raster.h"
#include "platform/ui/image/gdiplus.h"
#include "platform/ui/menus/menus.h"
#include "platform/ui/resources/resources.h"
#include "shellext/integration/held_values.h"
#include "shellext/integration/item_actions.h"
#include "shellext/integration/open_items.h"
#include "shellext/integration/operation_model.h"
#include "traybinding/tray_binding.h"
#include "shellext/namespace/object_factory.h"
#include "shellext/namespace/parsed_id_list.h"
#include "shellutils/shellutils.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/settings/settings_groups.h"

namespace {

using nse::command_start;
using nse::held;
using nse::held_text;
using nse::selection_lists;

// Builds the context menu for a selection and runs the command picked from it. The shell calls
// CallBack: the merge message leads to BuildMenu, which reduces the selection to bits with
// ComputeSelectionFlags and merges one small menu per matching bit through menu_merge; the invoke
// message leads to Invoke, which maps the same command numbers to operations. The commands that
// change items announce the result to the shell afterwards. Bitmaps made for handler entries are
// shared state under a lock and live until the release message.
constexpr UINT k_open_with = 2;

// The numbers after the texts are the commands Invoke switches on, so a change here must be made
// there too. Commands 2 to 13 are left out because add_open_with adds them at run time.
const win::resource_table k_menus{
    win::ui::menu_resource(2500, {win::ui::menu_entry::popup(L"ContextMenu", {{L"&Open", 1, 0, {}}})}),
    win::ui::menu_resource(2501, {win::ui::menu_entry::popup(L"ContextMenu", {{L"&Stream", 14, 0, {}}})}),
    win::ui::menu_resource(2502, {win::ui::menu_entry::popup(L"CommandMenu", {{L"&Empty Trash", 17, 0, {}}})}),
    win::ui::menu_resource(2503, {win::ui::menu_entry::popup(L"CommandMenu", {{L"&Restore", 18, 0, {}}})}),
    win::ui::menu_resource(2504, {win::ui::menu_entry::popup(L"CommandMenu", {{L"&Open", 1, 0, {}},
                                                                               {L"Op&en in new window", 15, 0, {}},
                                                                               win::ui::menu_entry::separator()})}),
    win::ui::menu_resource(2505,
                           {win::ui::menu_entry::popup(L"CommandMenu", {{L"S&ynchronize or Backup...", 20, 0, {}}})}),
    win::ui::menu_resource(2511, {win::ui::menu_entry::popup(L"CommandMenu", {{L"S&hare...", 22, 0, {}}})}),
    win::ui::menu_resource(2513, {win::ui::menu_entry::popup(L"CommandMenu", {{L"&Links...", 24, 0, {}}})}),
    win::ui::menu_resource(2514, {win::ui::menu_entry::popup(L"CommandMenu", {{L"&Versions...", 23, 0, {}}})}),
};
const win::string_table k_menu_strings{{k_open_with, L"Open with"}};

HMODULE menu_module() { return k_menus.module(); }

// The lower bit is also k_virtual_bit, so a trash folder counts as virtual as well.
constexpr DWORD k_trash_bits = 0x10000000 | 0x00001000;
constexpr DWORD k_encrypted_bit = 0x200;
constexpr DWORD k_virtual_bit = 0x1000;

// Both bits must be set: 0x10001000 is a trash, 0x1000 alone is not.
bool is_trash(DWORD flags) { return (flags & k_trash_bits) == k_trash_bits; }

// ---- the bitmap list -----------------------------------------------------------------------------

std::mutex g_bitmaps_lock;
// A menu does not free the bitmaps set on its items, so they are collected here and deleted when
// the shell releases the menu callback.
std::vector<HBITMAP> g_bitmaps;

void keep_bitmap(HBITMAP bitmap) {
  std::lock_guard<std::mutex> hold(g_bitmaps_lock);
  g_bitmaps.push_back(bitmap);
}

void delete_bitmaps() {
  std::lock_guard<std::mutex> hold(g_bitmaps_lock);
  for (HBITMAP bitmap : g_bitmaps) DeleteObject(bitmap);
  // Emptied under the same lock, so no handle is deleted twice.
  g_bitmaps.clear();
}

// When set, this one is used before the installed starter; setting it to null brings the installed
// one back into use.
nse::items_sheet_starter g_sheet_starter = nullptr;
nse::items_sheet_starter g_installed_sheet_starter = nullptr;
nse::handler_set_source g_handler_sets = nullptr;

// The handler set common to the selected items.
HRESULT selection_handlers(IDataObject* data, IShellUtilsFileAssociations** set) {
  // A source that has been set replaces the ShellUtils lookup entirely, both for building the
  // "Open with" entries and for running them.
  if (g_handler_sets) return g_handler_sets(data, IID_IShellUtilsFileAssociations, reinterpret_cast<void**>(set));
  return ShellUtils::GetDataObjectAssociations(data, nullptr, IID_IShellUtilsFileAssociations,
                                               reinterpret_cast<void**>(set));
}

// ---- the selection -------------------------------------------------------------------------------

HRESULT make_item_array(INSEDirectory* folder, const nse::selection_lists& selection, INSEItemArray** out) {
  ATL::CComObject<CNSEItemArrayImpl>* array = nullptr;
  if (HRESULT hr = ATL::CComObject<CNSEItemArrayImpl>::CreateInstance(&array); FAILED(hr)) return hr;
  // CreateInstance returns the object with a count of zero. This reference keeps it alive while it
  // is filled, and the Release below destroys it if no interface was handed out.
  array->AddRef();
  HRESULT hr = array->AddFromIDLists(folder, selection.children(), selection.count, FALSE);
  if (SUCCEEDED(hr)) hr = array->QueryInterface(IID_INSEItemArray, reinterpret_cast<void**>(out));
  array->Release();
  return hr;
}

// ---- handler bitmaps -----------------------------------------------------------------------------

// The user's menu accent colour as an opaque ARGB value; false when it cannot be read.
bool accent_colour(Gdiplus::ARGB* colour) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Accent", 0,
                    KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  DWORD value = 0, type = 0, size = sizeof(value);
  const LONG read =
      RegQueryValueExW(key, L"AccentColorMenu", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  // A value of another type or size is refused rather than read in part. A stored 0xFF336699 gives
  // red 0x99, green 0x66 and blue 0x33, hence 0xFF996633; the stored top byte is ignored and the
  // alpha is set to FF.
  if (read != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value)) return false;
  // Stored as 0xAABBGGRR.
  const DWORD red = value & 0xFF, green = (value >> 8) & 0xFF, blue = (value >> 16) & 0xFF;
  *colour = 0xFF000000u | red << 16 | green << 8 | blue;
  return true;
}

// Copies the whole file into memory, so the file is closed again before anyone reads the stream.
HRESULT open_file_stream(LPCWSTR path, IStream** stream) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  LARGE_INTEGER size{};
  HRESULT hr = GetFileSizeEx(file, &size) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
  // Empty files and files above 64 MB (67,108,864 bytes) are refused. The limit also keeps the
  // size within the DWORD that ReadFile takes.
  if (SUCCEEDED(hr) && (size.QuadPart <= 0 || size.QuadPart > (64 << 20))) hr = E_FAIL;
  HGLOBAL memory = nullptr;
  if (SUCCEEDED(hr)) {
    memory = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size.QuadPart));
    if (!memory) hr = E_OUTOFMEMORY;
  }
  if (SUCCEEDED(hr)) {
    DWORD got = 0;
    void* bytes = GlobalLock(memory);
    const BOOL read = ReadFile(file, bytes, static_cast<DWORD>(size.QuadPart), &got, nullptr);
    GlobalUnlock(memory);
    if (!read || got != size.QuadPart) hr = E_FAIL;
  }
  CloseHandle(file);
  // With TRUE the stream owns the memory and frees it on its last release. If the call fails the
  // memory is still ours, which is why the next line frees it.
  if (SUCCEEDED(hr)) hr = CreateStreamOnHGlobal(memory, TRUE, stream);
  if (FAILED(hr) && memory) GlobalFree(memory);
  return hr;
}

// The picture an indirect location names, scaled to 16 x 16 over the accent colour.
HBITMAP indirect_picture_bitmap(LPCWSTR location) {
  std::vector<wchar_t> resolved(1024);
  if (FAILED(SHLoadIndirectString(location, resolved.data(), 1024, nullptr))) return nullptr;
  held<IStream> stream;
  if (FAILED(open_file_stream(resolved.data(), stream.put()))) return nullptr;
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput input;
  if (GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return nullptr;
  HBITMAP made = nullptr;
  {
    // The GDI+ objects live in this inner block so that they are destroyed before GdiplusShutdown;
    // destroying them after it is not allowed. The stream is declared outside and outlives the
    // picture that reads from it.
    Gdiplus::Bitmap picture(stream.p);
    Gdiplus::Bitmap canvas(16, 16, Gdiplus::PixelFormat32bppARGB);
    Gdiplus::ARGB accent = 0;
    bool ok = picture.GetLastStatus() == Gdiplus::Ok && canvas.GetLastStatus() == Gdiplus::Ok;
    // Without a readable accent colour the fill is skipped and the picture is still drawn, on the
    // canvas as it was created.
    if (ok && accent_colour(&accent)) {
      Gdiplus::Rect all(0, 0, 16, 16);
      Gdiplus::BitmapData data;
      ok = canvas.LockBits(&all, Gdiplus::ImageLockModeWrite, Gdiplus::PixelFormat32bppARGB, &data) == Gdiplus::Ok;
      if (ok) {
        for (int y = 0; y < 16; ++y) {
          // Stride counts bytes, so the row is found on a byte pointer before the cast to pixels.
          auto* row = reinterpret_cast<Gdiplus::ARGB*>(static_cast<BYTE*>(data.Scan0) + y * data.Stride);
          for (int x = 0; x < 16; ++x) row[x] = accent;
        }
        ok = canvas.UnlockBits(&data) == Gdiplus::Ok;
      }
    }
    if (ok) {
      Gdiplus::Graphics graphics(&canvas);
      ok = graphics.GetLastStatus() == Gdiplus::Ok &&
           graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic) == Gdiplus::Ok &&
           graphics.DrawImage(&picture, 0, 0, 16, 16) == Gdiplus::Ok;
    }
    // Transparent parts left on the canvas are blended with opaque black here. A failed step
    // before this leaves the result null.
    if (ok && canvas.GetHBITMAP(Gdiplus::Color(255, 0, 0, 0), &made) != Gdiplus::Ok) made = nullptr;
  }
  GdiplusShutdown(token);
  return made;
}

// The icon at the location drawn into a 16 x 16 32-bit bottom-up DIB section; the first icon of
// the small system list when the location yields none.
HBITMAP icon_bitmap(LPCWSTR file, int index) {
  HICON icon = nullptr;
  // The low word, 32, is the large size and the high word, 16, the small one; just the small icon
  // is asked for. S_FALSE is a success code that brings no icon, hence the comparison with S_OK.
  if (SHDefExtractIconW(file, index, 0, nullptr, &icon, MAKELONG(32, 16)) != S_OK) icon = nullptr;
  if (!icon) {
    held<IImageList> list;
    if (FAILED(SHGetImageList(SHIL_SMALL, IID_IImageList, list.out())) || FAILED(list->GetIcon(0, 0, &icon)))
      return nullptr;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = 16;
  info.bmiHeader.biHeight = 16;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = bitmap ? CreateCompatibleDC(nullptr) : nullptr;
  if (dc) {
    // The bitmap has to be selected out again before the DC is deleted, since one still selected
    // into a DC cannot be used elsewhere.
    HGDIOBJ old = SelectObject(dc, bitmap);
    DrawIconEx(dc, 0, 0, icon, 16, 16, 0, nullptr, DI_NORMAL);
    SelectObject(dc, old);
    DeleteDC(dc);
  } else if (bitmap) {
    DeleteObject(bitmap);
    bitmap = nullptr;
  }
  // The icon is our own copy from either source, so it is destroyed here in both cases.
  DestroyIcon(icon);
  return bitmap;
}

HBITMAP handler_bitmap(LPCWSTR file, int index) {
  // A leading "@" marks an indirect string, for which the index is not used. The file must not be
  // null; MakeHandlerBitmap checks that for outside callers.
  return file[0] == L'@' ? indirect_picture_bitmap(file) : icon_bitmap(file, index);
}

// ---- "Open with" ---------------------------------------------------------------------------------

// Fills the popup with the handlers (commands 2 to 12), a separator and the choose-default entry
// (13); false when any handler cannot be listed.
bool fill_handlers(HMENU popup, IShellUtilsFileAssociations* set, IShellUtilsFileAssocHandler* choose) {
  unsigned count = 0;
  if (FAILED(set->GetCount(&count))) return false;
  // At most 11 handlers are listed: the last has index 10 and command 12, which leaves 13 free for
  // the choose-default entry.
  for (unsigned i = 0; i < count && i < 11; ++i) {
    held<IShellUtilsFileAssocHandler> handler;
    if (FAILED(set->GetHandler(i, IID_IShellUtilsFileAssocHandler, handler.out())) || !handler.p) return false;
    held_text name;
    if (FAILED(handler->GetUIName(&name.p))) return false;
    const UINT command = 2 + i;
    if (!AppendMenuW(popup, MF_STRING, command, name.str().c_str())) return false;
    held_text file;
    int index = 0;
    if (FAILED(handler->GetIconLocation(&file.p, &index))) return false;
    // The entry has already been added, so a handler without an icon file stays in the menu
    // without a picture.
    if (file.str().empty()) continue;
    HBITMAP bitmap = handler_bitmap(file.p, index);
    if (!bitmap) return false;
    // Recorded before it is put on the item, so it is still deleted later if a following handler
    // makes the whole popup fail.
    keep_bitmap(bitmap);
    MENUITEMINFOW item{};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_BITMAP;
    item.hbmpItem = bitmap;
    SetMenuItemInfoW(popup, command, FALSE, &item);
  }
  held_text choose_name;
  if (FAILED(choose->GetUIName(&choose_name.p))) return false;
  return AppendMenuW(popup, MF_SEPARATOR, 0, nullptr) && AppendMenuW(popup, MF_STRING, 13, choose_name.str().c_str());
}

// Adds nothing when the handlers cannot be had; the rest of the menu is still built, as no error
// is passed on.
void add_open_with(HMENU popup, IDataObject* data) {
  held<IShellUtilsFileAssociations> set;
  if (FAILED(selection_handlers(data, set.put())) || !set.p) return;
  int flags = 0;
  // open_items makes the same test before it runs one of the commands 2 to 12, so the two must
  // stay in step.
  if (FAILED(set->GetFlags(&flags)) || flags != 0) return;
  held<IShellUtilsFileAssocHandler> choose;
  if (FAILED(set->GetChooseDefaultHandler(choose.put())) || !choose.p) return;
  HMENU entries = CreatePopupMenu();
  if (!entries) return;
  long version = 0;
  // An unknown version counts as 0 and so gets the single "Open with..." entry instead of the
  // popup.
  if (FAILED(ShellUtils::GetWindowsVersion(&version))) version = 0;
  const std::wstring title = LoadStringExpanded(menu_module(), k_open_with);
  if (version > 8) {
    // Once inserted, the popup belongs to its parent menu and is destroyed with it. If filling or
    // inserting fails it is still ours and must be destroyed here.
    if (fill_handlers(entries, set.p, choose.p) &&
        InsertMenuW(popup, 1, MF_BYPOSITION | MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(entries),
                    title.c_str()))
      return;
    DestroyMenu(entries);
    return;
  }
  DestroyMenu(entries);
  // Position 1 is directly below the first command of the popup. Command 13 opens the chooser, the
  // same as the last entry of the full popup.
  InsertMenuW(popup, 1, MF_BYPOSITION | MF_STRING, 13, (title + L"...").c_str());
}

// ---- merging -------------------------------------------------------------------------------------

struct menu_merge {
  QCMINFO* info;
  IDataObject* data;
  // Stays at the first command id the shell gave, while info->idCmdFirst moves on with the merges.
  // With a first id of 100, Stream (14) becomes 114, and the shell hands Invoke the offset 14
  // again.
  UINT offset;
  // Where the next menu goes; it moves down by the entries of each merged popup, so the menus
  // appear in the order they are merged.
  UINT position;
  bool default_chosen = false;

  // Merges the first popup of the module's menu; the "Open with" entries and a closing separator
  // go into it first when asked.
  HRESULT merge(UINT resource, bool make_default, bool open_with = false, bool separator = false) {
    HMENU loaded = LoadMenuW(menu_module(), MAKEINTRESOURCEW(static_cast<WORD>(resource)));
    if (!loaded) {
      const DWORD error = GetLastError();
      // A last error of 0 would turn into S_OK, so E_FAIL stands in for it.
      return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    HMENU popup = GetSubMenu(loaded, 0);
    if (!popup) {
      DestroyMenu(loaded);
      return E_FAIL;
    }
    if (open_with) add_open_with(popup, data);
    if (separator) AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
    // Read after the "Open with" entries went in, which leaves the first entry in place because
    // they are inserted at position 1.
    const UINT first_command = GetMenuItemID(popup, 0);
    const int count = GetMenuItemCount(popup);
    info->idCmdFirst = Shell_MergeMenus(info->hmenu, popup, position, offset, info->idCmdLast, 0);
    // GetMenuItemCount answers -1 on failure, which is counted as no entries.
    position += static_cast<UINT>(count > 0 ? count : 0);
    if (make_default) {
      // FALSE selects by command id rather than by position, so the offset has to be added as it
      // was in the merge.
      SetMenuDefaultItem(info->hmenu, offset + first_command, FALSE);
      default_chosen = true;
    }
    // The merge copied the entries, submenus included, so the loaded menu can go together with the
    // "Open with" popup inside it.
    DestroyMenu(loaded);
    return S_OK;
  }

  // The open step of files: Open (with its "Open with" popup when asked), or Open then Stream when
  // streaming is the second choice.
  HRESULT merge_files(DWORD flags, bool stream_default, bool open_with) {
    UINT resource = 2500;
    // For a streamable file with streaming as second choice, Open is merged first as the default,
    // then Stream with the "Open with" entries and the separator. With streaming as first choice
    // BuildMenu has already merged Stream as the default, so here Open follows without becoming
    // it.
    if ((flags & nse_selection::streamable) && !stream_default) {
      if (HRESULT hr = merge(2500, true); FAILED(hr)) return hr;
      resource = 2501;
    }
    return merge(resource, !default_chosen, open_with, true);
  }
};

// ---- commands ------------------------------------------------------------------------------------

void announce(LONG event, PCIDLIST_ABSOLUTE list) { SHChangeNotify(event, SHCNF_IDLIST | SHCNF_FLUSH, list, nullptr); }

void announce_children(LONG event, PCIDLIST_ABSOLUTE folder, const selection_lists& selection) {
  for (UINT i = 0; i < selection.count; ++i) {
    // The selection holds lists relative to the folder, while the notification needs absolute
    // ones. An item whose list cannot be built is left out.
    PIDLIST_ABSOLUTE full = ILCombine(folder, selection.lists[i]);
    if (full) announce(event, full);
    ILFree(full);
  }
}

// Items leave the folder's view only when the operation answered S_OK for all of them; after a
// partial or failed one the folder is read again, so items that stayed do not vanish.
void announce_removal(HRESULT hr, PCIDLIST_ABSOLUTE folder, const selection_lists& selection) {
  if (hr == S_OK)
    announce_children(SHCNE_DELETE, folder, selection);
  else
    announce(SHCNE_UPDATEDIR, folder);
}

HRESULT open_items(IShellFolder* shellFolder, HWND owner, IDataObject* data, int command) {
  if (!shellFolder) return E_INVALIDARG;
  held<IShellUtilsFileAssociations> set;
  if (HRESULT hr = selection_handlers(data, set.put()); FAILED(hr)) return hr;
  if (!set.p) return E_FAIL;
  held<IShellUtilsFileAssocHandler> handler;
  HRESULT hr = S_OK;
  if (command == 1 || command == 15) {
    hr = set->GetDefaultHandler(handler.put());
  } else if (command == 13) {
    hr = set->GetChooseDefaultHandler(handler.put());
  } else {
    // Commands 2 to 12 pick a handler by its place in the set, which is fetched anew: command 5 is
    // the handler with index 3.
    int flags = 0;
    if (FAILED(hr = set->GetFlags(&flags))) return hr;
    if (flags != 0) return E_FAIL;
    hr = set->GetHandler(static_cast<unsigned>(command - 2), IID_IShellUtilsFileAssocHandler, handler.out());
  }
  if (FAILED(hr)) return hr;
  // The folder then opens in a window of its own rather than in the one that shows the menu.
  if (command == 15) owner = GetDesktopWindow();
  return nse::OpenItemsWithHandler(shellFolder, owner, data, handler.p);
}

HRESULT stream_items(IShellFolder* shellFolder, HWND owner, IDataObject* data) {
  command_start start;
  if (HRESULT hr = start.begin(shellFolder, data); FAILED(hr)) return hr;
  return start.operation->OpenEx(owner, start.folder.p, start.selection.children(), start.selection.count, nullptr);
}

HRESULT delete_items(IShellFolder* shellFolder, HWND owner, IDataObject* data) {
  command_start start;
  if (HRESULT hr = start.begin(shellFolder, data); FAILED(hr)) return hr;
  DWORD flags = 0;
  if (HRESULT hr = start.folder->GetFolderFlags(&flags); FAILED(hr)) return hr;
  const bool trash = is_trash(flags);
  const UINT count = start.selection.count;
  // With nothing selected there is no question and no operation, and the command counts as done.
  if (count == 0) return S_OK;
  BOOL folder = FALSE;
  // Whether the item is a folder matters just for the wording about a single item, so it is not
  // looked up for several.
  if (count == 1) {
    held<INSEItem> item;
    if (HRESULT hr = start.folder->GetItem(start.selection.lists[0], IID_INSEItem, item.out()); FAILED(hr)) return hr;
    if (HRESULT hr = item->IsFolder(&folder); FAILED(hr)) return hr;
  }
  if (nse::AskToDelete(owner, trash, count, folder != FALSE) != IDYES) return S_OK;
  nse::held_list<PIDLIST_ABSOLUTE> folder_list;
  // The folder's list is fetched before the deletion, so a failure here stops the command while
  // nothing has changed yet, and the announcement afterwards has what it needs.
  if (HRESULT hr = start.folder->GetAbsoluteIDList(&folder_list.p); FAILED(hr)) return hr;
  // The flag after the count is TRUE outside the trash and FALSE for items already in it.
  const HRESULT hr = start.operation->Delete(owner, start.folder.p, start.selection.children(), count, !trash, FALSE);
  announce_removal(hr, folder_list.p, start.selection);
  return hr;
}

HRESULT restore_items(IShellFolder* shellFolder, HWND owner, IDataObject* data) {
  command_start start;
  if (HRESULT hr = start.begin(shellFolder, data); FAILED(hr)) return hr;
  nse::held_list<PIDLIST_ABSOLUTE> folder_list;
  if (HRESULT hr = start.folder->GetAbsoluteIDList(&folder_list.p); FAILED(hr)) return hr;
  const HRESULT hr =
      start.operation->Restore(owner, start.folder.p, start.selection.children(), start.selection.count);
  // Restored items leave the trash folder, so they are announced in the same way as deleted ones.
  announce_removal(hr, folder_list.p, start.selection);
  return hr;
}

HRESULT empty_trash(IShellFolder* shellFolder, HWND owner, IDataObject* data) {
  command_start start;
  if (HRESULT hr = start.begin(shellFolder, data); FAILED(hr)) return hr;
  // The trash is emptied as an item selected in its parent folder, so exactly one item must be
  // selected; any other count does nothing and reports success.
  if (start.selection.count != 1) return S_OK;
  held<INSEDirectory> trash;
  if (HRESULT hr = start.folder->GetItem(start.selection.lists[0], IID_INSEDirectory, trash.out()); FAILED(hr))
    return hr;
  return nse::EmptyTrashAfterQuestion(owner, trash.p);
}

// The drive's own name in the address bar's form ("Computer\<drive>"); empty when it cannot be read.
std::wstring drive_address_name() {
  // An empty result is harmless to add_sync_task: CloudTaskPath then returns each address
  // unchanged.
  nse::held_list<PIDLIST_ABSOLUTE> root;
  if (FAILED(GetRootIDList(&root.p)) || !root.p) return {};
  held<IShellFolder> desktop;
  if (FAILED(SHGetDesktopFolder(desktop.put())) || !desktop.p) return {};
  STRRET name{};
  if (FAILED(desktop->GetDisplayNameOf(root.p, SHGDN_FORADDRESSBAR, &name))) return {};
  held_text text;
  if (FAILED(StrRetToStrW(&name, root.p, &text.p))) return {};
  return text.str();
}

HRESULT add_sync_task(IShellFolder* shellFolder, HWND owner, IDataObject* data) {
  command_start start;
  if (HRESULT hr = start.begin(shellFolder, data); FAILED(hr)) return hr;
  // Read once before the loop, since the drive is the same for each selected item.
  const std::wstring drive = drive_address_name();
  std::vector<std::wstring> paths;
  for (UINT i = 0; i < start.selection.count; ++i) {
    STRRET name{};
    // One item whose name cannot be read gives up the whole task, so the dialog does not open with
    // part of the selection.
    if (HRESULT hr = shellFolder->GetDisplayNameOf(start.selection.lists[i], SHGDN_FORADDRESSBAR, &name); FAILED(hr))
      return hr;
    held_text text;
    if (HRESULT hr = StrRetToStrW(&name, start.selection.lists[i], &text.p); FAILED(hr)) return hr;
    paths.push_back(nse::CloudTaskPath(text.str(), drive));
  }
  return nse::ShowAddTaskDialog(paths, FALSE, owner);
}

}  // namespace

// ---- the callback --------------------------------------------------------------------------------

CContextMenuCBImpl::~CContextMenuCBImpl() {
  if (folder_) folder_->Release();
}

void CContextMenuCBImpl::SetFolder(INSEDirectory* folder) {
  // Counted before the old folder is released, so setting the same folder again cannot destroy it.
  // Null clears the folder.
  if (folder) folder->AddRef();
  if (folder_) folder_->Release();
  folder_ = folder;
}

HRESULT CContextMenuCBImpl::Create(INSEDirectory* folder, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ATL::CComObject<CContextMenuCBImpl>* made = nullptr;
  if (HRESULT hr = ATL::CComObject<CContextMenuCBImpl>::CreateInstance(&made); FAILED(hr)) return hr;
  // Holds the new object through the query below; if the interface is refused, the Release
  // destroys it and the caller gets null.
  made->AddRef();
  made->SetFolder(folder);
  const HRESULT hr = made->QueryInterface(riid, ppv);
  made->Release();
  return hr;
}

STDMETHODIMP CContextMenuCBImpl::CallBack(IShellFolder* shellFolder, HWND owner, IDataObject* data, UINT message,
                                          WPARAM wParam, LPARAM lParam) {
  // Without a folder from SetFolder no message is handled, the release message included.
  if (!folder_) return E_UNEXPECTED;
  switch (message) {
    case DFM_MERGECONTEXTMENU:
      return BuildMenu(data, reinterpret_cast<QCMINFO*>(lParam));
    case DFM_INVOKECOMMAND:
      // The command is taken as signed because the shell's own commands, such as DFM_CMD_DELETE,
      // are negative and so cannot collide with the menu's numbers.
      return Invoke(shellFolder, owner, data, static_cast<int>(wParam));
    case DFM_RELEASE:
      delete_bitmaps();
      return E_NOTIMPL;
    default:
      // Tells the shell that the message was not handled, so its default treatment applies.
      return E_NOTIMPL;
  }
}

HRESULT CContextMenuCBImpl::BuildMenu(IDataObject* data, QCMINFO* info) {
  if (!info) return E_INVALIDARG;
  selection_lists selection;
  // The selection is read and classified before the first merge, so a failure up to there leaves
  // the shell's menu untouched.
  if (HRESULT hr = selection.read(data); FAILED(hr)) return hr;
  held<INSEItemArray> items;
  if (HRESULT hr = make_item_array(folder_, selection, items.put()); FAILED(hr)) return hr;
  DWORD flags = 0;
  if (HRESULT hr = nse::ComputeSelectionFlags(folder_, items.p, &flags); FAILED(hr)) return hr;

  CExplorerSettings settings;
  const bool stream_default = settings.StreamDefault.GetValue() != 0;
  menu_merge menu{info, data, info->idCmdFirst, info->indexMenu};
  using namespace nse_selection;
  // Merged ahead of the file menus, so that Stream stands at the top and becomes the default.
  if ((flags & streamable) && stream_default) {
    if (HRESULT hr = menu.merge(2501, true); FAILED(hr)) return hr;
  }
  if (flags & one_file) {
    if (HRESULT hr = menu.merge_files(flags, stream_default, true); FAILED(hr)) return hr;
  }
  // Several files get Open without the "Open with" entries. This bit and one_file are not set
  // together, so just one of the two blocks runs.
  if (flags & several_files) {
    if (HRESULT hr = menu.merge_files(flags, stream_default, false); FAILED(hr)) return hr;
  }
  if (flags & folders) {
    if (HRESULT hr = menu.merge(2504, true); FAILED(hr)) return hr;
  }
  // The order of this table is the order in the menu. None of these entries becomes the default.
  // With the trash shown trash_shown is the sole bit, so Restore is the one menu merged.
  static constexpr struct {
    DWORD bit;
    UINT menu;
  } k_plain[] = {{active, 2505},      {shareable_folder, 2511}, {single_file, 2514},
                 {linkable, 2513},    {trash_selected, 2502},   {trash_shown, 2503}};
  for (const auto& entry : k_plain) {
    if (!(flags & entry.bit)) continue;
    if (HRESULT hr = menu.merge(entry.menu, false); FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CContextMenuCBImpl::Invoke(IShellFolder* shellFolder, HWND owner, IDataObject* data, int command) {
  switch (command) {
    case 1:
    case 13:
    case 15:
      return open_items(shellFolder, owner, data, command);
    case 14:
      return stream_items(shellFolder, owner, data);
    case 17:
      return empty_trash(shellFolder, owner, data);
    case 18:
      return restore_items(shellFolder, owner, data);
    case 19:
    case 20:
      return add_sync_task(shellFolder, owner, data);
    case 22:
      return nse::ShowItemsPropertySheetAsync(owner, folder_, data, 1);
    case 23:
      return nse::ShowItemsPropertySheetAsync(owner, folder_, data, 4);
    case 24:
      return nse::ShowItemsPropertySheetAsync(owner, folder_, data, 3);
    case DFM_CMD_DELETE:
      return delete_items(shellFolder, owner, data);
    case DFM_CMD_PROPERTIES:
      return nse::ShowItemsPropertySheetAsync(owner, folder_, data, 0);
    default:
      // These are the handler entries that fill_handlers numbered from 2; its limit of 11 and this
      // range belong together.
      if (command >= 2 && command <= 12) return open_items(shellFolder, owner, data, command);
      // S_FALSE leaves the command to the shell's own default handling.
      return S_FALSE;
  }
}

namespace nse {

HRESULT ComputeSelectionFlags(INSEDirectory* folder, INSEItemArray* items, DWORD* flags) {
  if (!folder || !items || !flags) return E_POINTER;
  *flags = 0;
  DWORD folder_flags = 0;
  if (HRESULT hr = folder->GetFolderFlags(&folder_flags); FAILED(hr)) return hr;
  // Inside the trash the selected items are not looked at, so they get no bits of their own.
  if (is_trash(folder_flags)) {
    *flags = nse_selection::trash_shown;
    return S_OK;
  }
  const bool encrypted_shown = folder_flags & k_encrypted_bit;
  UINT count = 0;
  if (HRESULT hr = items->GetCount(&count); FAILED(hr)) return hr;
  // Without this an empty selection would skip the loop and come out with all bits set.
  if (count == 0) return E_INVALIDARG;
  CExplorerSettings settings;
  const auto audio = SplitExtensionList(settings.StreamTypesAudio.GetValue().GetString());
  const auto video = SplitExtensionList(settings.StreamTypesVideo.GetValue().GetString());
  // Starts with all bits set and is narrowed by each item, so a bit survives when every item has
  // it. Two active files and an inactive one lose the active bit; a file next to a folder loses
  // both the file and the folder bits, so neither open menu appears.
  DWORD all = 0xFFFFFFFF;
  bool check_streaming = true;
  for (UINT i = 0; i < count; ++i) {
    held<INSEItem> item;
    if (HRESULT hr = items->GetAt(i, IID_INSEItem, item.out()); FAILED(hr)) return hr;
    BOOL is_folder = FALSE, active = FALSE;
    if (HRESULT hr = item->IsFolder(&is_folder); FAILED(hr)) return hr;
    if (HRESULT hr = item->IsActive(&active); FAILED(hr)) return hr;
    DWORD bits = active ? nse_selection::active : 0;
    if (is_folder) {
      held<INSEDirectory> directory;
      if (HRESULT hr = item->QueryInterface(IID_INSEDirectory, directory.out()); FAILED(hr)) return hr;
      bits |= nse_selection::folders;
      if (count == 1) {
        held<IUnknown> shareable;
        if (SUCCEEDED(directory->QueryInterface(IID_INSEShareable, shareable.out())))
          bits |= nse_selection::shareable_folder;
      }
      DWORD own = 0;
      if (HRESULT hr = directory->GetFolderFlags(&own); FAILED(hr)) return hr;
      if (is_trash(own)) bits |= nse_selection::trash_selected;
      if (count == 1 && !encrypted_shown && own != k_encrypted_bit) {
        // A folder without k_virtual_bit qualifies. A virtual one needs one of two further bits:
        // 0x1000 and the trash's 0x10001000 fail, while 0x02001000 and 0x40001000 pass.
        const bool plain = !(own & k_virtual_bit);
        const bool with_links = (own & 0x02001000) == 0x02001000 || (own & 0x40001000) == 0x40001000;
        if (plain || with_links) bits |= nse_selection::linkable;
      }
    } else {
      // After one file that is on neither list the common result has lost the streamable bit for
      // good, so the names of later files are not fetched.
      if (check_streaming) {
        held<INSEFile> file;
        if (HRESULT hr = item->QueryInterface(IID_INSEFile, file.out()); FAILED(hr)) return hr;
        held_text extension;
        if (HRESULT hr = file->GetFileName(&extension.p); FAILED(hr)) return hr;
        const std::wstring text = extension.str();
        if (ExtensionListed(audio, text) || ExtensionListed(video, text))
          bits |= nse_selection::streamable;
        else
          check_streaming = false;
      }
      bits |= nse_selection::one_file;
      if (count == 1) {
        bits |= nse_selection::single_file;
        if (!encrypted_shown) bits |= nse_selection::linkable;
      }
    }
    all &= bits;
  }
  // Each file was marked one_file in the loop, so for a selection of files alone the bit is
  // exchanged here. Three files end up with several_files and without one_file.
  if (count > 1 && (all & nse_selection::one_file)) all = (all & ~nse_selection::one_file) | nse_selection::several_files;
  *flags = all;
  return S_OK;
}

HBITMAP MakeHandlerBitmap(LPCWSTR file, int index) { return file ? handler_bitmap(file, index) : nullptr; }

std::size_t MenuBitmapCount() {
  // Takes the same lock as the functions that change the list, so the count is not read in the
  // middle of a change.
  std::lock_guard<std::mutex> hold(g_bitmaps_lock);
  return g_bitmaps.size();
}

int AskToDelete(HWND owner, bool in_trash, UINT count, bool folder) {
  // The texts for several items, which do not depend on the folder flag. Three items outside the
  // trash give 1504 and 1505; a single folder in the trash gives 1502 and 1509 from the block
  // below.
  UINT caption = 1504, text = in_trash ? 1507 : 1505;
  if (count == 1) {
    caption = folder ? 1502 : 1500;
    text = folder ? (in_trash ? 1509 : 1503) : (in_trash ? 1506 : 1501);
  }
  return ShowShellMessageBoxIds(owner, caption, text, 0, count);
}

void SetItemsPropertySheetStarter(items_sheet_starter starter) { g_sheet_starter = starter; }

void SetHandlerSetSource(handler_set_source source) { g_handler_sets = source; }

void InstallItemsPropertySheet(items_sheet_starter starter) { g_installed_sheet_starter = starter; }

HRESULT ShowItemsPropertySheetAsync(HWND owner, INSEDirectory* folder, IDataObject* data, UINT page) {
  // With neither starter set the Share, Links, Versions and Properties commands answer E_NOTIMPL.
  if (g_sheet_starter) return g_sheet_starter(owner, folder, data, page);
  if (g_installed_sheet_starter) return g_installed_sheet_starter(owner, folder, data, page);
  return E_NOTIMPL;
}

}  // namespace nse
