// The headless file manager's context menus, command bar and item details.
#include "platform/shell/host/verbs.h"

#include <cstdio>
#include <new>

#include "platform/core/text.h"
#include "platform/kernel/library.h"
#include "platform/shell/context_menu.h"
#include "platform/shell/property_store.h"
#include "platform/shell/view/default_view.h"
#include "platform/windows.h"

namespace win::shell::host {

namespace {

std::string narrow(const std::wstring& text) { return win::wide_to_utf8(text); }
std::wstring wide(const std::string& text) { return win::utf8_to_wide(text); }

std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// A GUID's text form with its braces is 38 characters, so with the terminator it needs 39 of the
// 40.
std::string guid_text(const GUID& guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return narrow(text);
}

// Takes over a string the shell allocated: it is copied out and then freed with CoTaskMemFree, so
// the caller must not use the pointer again. Null gives an empty string.
std::string taken(LPWSTR text) {
  std::string out = text ? narrow(text) : "";
  CoTaskMemFree(text);
  return out;
}

// Empty text gives no parts, which callers rely on for "nothing selected". Otherwise the end of
// the text closes the last part: "a\tb" gives "a" and "b", and "a\t" gives "a" and an empty name.
std::vector<std::string> split_tabs(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= text.size() && !text.empty()) {
    std::size_t tab = text.find('\t', at);
    if (tab == std::string::npos) tab = text.size();
    parts.push_back(text.substr(at, tab - at));
    at = tab + 1;
  }
  return parts;
}

// Children of a folder by their names relative to it, freed with the holder.
struct children {
  // Owned here. The holder must not be copied, since both copies would free the same lists.
  std::vector<PITEMID_CHILD> lists;
  ~children() {
    for (auto list : lists) ILFree(reinterpret_cast<PIDLIST_ABSOLUTE>(list));
  }
  // Stops at the first name the folder refuses. The lists parsed before it stay in the holder and
  // are freed by its destructor, so a caller can simply return the error.
  HRESULT parse(IShellFolder* folder, HWND window, const std::vector<std::string>& names) {
    for (const auto& name : names) {
      // ParseDisplayName takes a writable string, hence a local copy instead of the name itself.
      std::wstring text = wide(name);
      PIDLIST_RELATIVE list = nullptr;
      const HRESULT hr = folder->ParseDisplayName(window, nullptr, text.data(), nullptr, &list, nullptr);
      if (FAILED(hr)) return hr;
      lists.push_back(reinterpret_cast<PITEMID_CHILD>(list));
    }
    return S_OK;
  }
  // The shell's calls want an array of const child lists. The pointer leads into the vector, so it
  // holds only while the holder lives and nothing more is parsed into it.
  PCUITEMID_CHILD_ARRAY array() const {
    return const_cast<PCUITEMID_CHILD*>(reinterpret_cast<const PCUITEMID_CHILD*>(lists.data()));
  }
  UINT count() const { return static_cast<UINT>(lists.size()); }
};

// The callback of CDefFolderMenu_Create2 is a plain function with no context argument, so the
// object behind it is reached through this global. build_menu sets it and release_menu clears it;
// it borrows the pointer and holds no reference.
owner_callback* g_function_callback = nullptr;
HRESULT callback_function(IShellFolder* psf, HWND hwnd, IDataObject* data, UINT message, WPARAM wparam, LPARAM lparam) {
  return g_function_callback ? g_function_callback->CallBack(psf, hwnd, data, message, wparam, lparam) : E_FAIL;
}

// Walks the menu depth first: a popup's line comes before those of its items, which carry a depth
// one higher. The default item is looked up per menu, so a submenu can have its own.
void tell_tree(HMENU menu, int depth, const journal_fn& journal) {
  const UINT default_id = GetMenuDefaultItem(menu, FALSE, 0);
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[256] = {};
    // Built anew for each item, because GetMenuItemInfoW writes the label's length back into cch.
    // With room for 256 characters, a longer label is cut to 255.
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING | MIIM_BITMAP;
    info.dwTypeData = text;
    info.cch = 256;
    if (!GetMenuItemInfoW(menu, i, TRUE, &info)) continue;
    const std::string level = std::to_string(depth);
    if (info.fType & MFT_SEPARATOR) {
      journal("menu-separator " + level);
    } else if (info.hSubMenu) {
      journal("menu-popup " + level + " " + narrow(text));
      tell_tree(info.hSubMenu, depth + 1, journal);
    } else {
      std::string line = "menu-item " + level + " " + std::to_string(info.wID) + " " + narrow(text);
      if (info.wID == default_id) line += " default";
      if (info.fState & MFS_GRAYED) line += " grey";
      if (info.hbmpItem) line += " bitmap";
      journal(line);
    }
  }
}

// Flattens the command tree into one list, parents before children. The path is made of zero-based
// positions joined by dots: the second subcommand of the third command is "2.1". Separators take a
// position too, so the numbers match the enumerator's order.
HRESULT read_commands(IEnumExplorerCommand* list, const std::string& prefix, IUnknown* site, IShellItemArray* selection,
                      std::vector<command_entry>& entries) {
  for (int index = 0;; ++index) {
    ATL::CComPtr<IExplorerCommand> command;
    ULONG fetched = 0;
    // Any answer other than S_OK with one command ends this level, a failure as much as the normal
    // end of the list.
    if (list->Next(1, &command, &fetched) != S_OK || fetched != 1) break;
    command_entry entry;
    entry.path = prefix + std::to_string(index);
    entry.command = command;
    command->GetFlags(&entry.flags);
    if (entry.flags & ECF_ISSEPARATOR) {
      entries.push_back(entry);
      continue;
    }
    // Only a command that answers IObjectWithSite is given the site.
    ATL::CComPtr<IObjectWithSite> with_site;
    // The site is set before the title, icon, tooltip and state are asked for, so that those
    // answers can depend on it.
    if (site && SUCCEEDED(command->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&with_site))))
      entry.sited = SUCCEEDED(with_site->SetSite(site));
    LPWSTR text = nullptr;
    if (SUCCEEDED(command->GetTitle(selection, &text))) entry.title = text ? text : L"";
    CoTaskMemFree(text);
    // Cleared after each free: if the next call fails without writing its result, the free that
    // follows gets null and not the old string again.
    text = nullptr;
    if (SUCCEEDED(command->GetIcon(selection, &text))) entry.icon = text ? text : L"";
    CoTaskMemFree(text);
    text = nullptr;
    if (SUCCEEDED(command->GetToolTip(selection, &text))) entry.tooltip = text ? text : L"";
    CoTaskMemFree(text);
    command->GetCanonicalName(&entry.canonical);
    entry.state_answer = command->GetState(selection, FALSE, &entry.state);
    // The first GetState forbids slow work (FALSE). E_PENDING means the state can't be had that
    // way, so it is asked again with slow work allowed, and the entry remembers it for the
    // "pending" mark.
    if (entry.state_answer == E_PENDING) {
      entry.asked_again = true;
      entry.state_answer = command->GetState(selection, TRUE, &entry.state);
    }
    // Stored before descending, which keeps a parent ahead of its subcommands in the list.
    entries.push_back(entry);
    if (entry.flags & ECF_HASSUBCOMMANDS) {
      ATL::CComPtr<IEnumExplorerCommand> inner;
      if (SUCCEEDED(command->EnumSubCommands(&inner)) && inner)
        read_commands(inner, entry.path + ".", site, selection, entries);
    }
  }
  return S_OK;
}

}  // namespace

// Plays the owner of a default context menu: it adds two commands of its own, answers for them and
// notes each message in `seen`. The parameter is written as a signed number because the standard
// commands of DFM_INVOKECOMMAND are negative.
HRESULT owner_callback::CallBack(IShellFolder*, HWND, IDataObject* data, UINT message, WPARAM wparam, LPARAM lparam) {
  seen.push_back(std::to_string(message) + " " + std::to_string(static_cast<INT_PTR>(wparam)) +
                 (data ? "" : " no-data"));
  if (message == DFM_MERGECONTEXTMENU) {
    auto* info = reinterpret_cast<QCMINFO*>(lparam);
    HMENU popup = CreatePopupMenu();
    AppendMenuW(popup, MF_STRING, 1, L"Callback &Open");
    AppendMenuW(popup, MF_STRING, 2, L"Callback &Share");
    // The merge adds the first free id to the popup's ids 1 and 2 and returns the next id after
    // them. With idCmdFirst 100 the items become 101 and 102, idCmdFirst moves on to 103 and 101
    // is made the default.
    const UINT offset = info->idCmdFirst;
    info->idCmdFirst = Shell_MergeMenus(info->hmenu, popup, info->indexMenu, offset, info->idCmdLast, 0);
    SetMenuDefaultItem(info->hmenu, offset + 1, FALSE);
    // Shell_MergeMenus copied the items into the menu, so the temporary popup is still ours to
    // destroy.
    DestroyMenu(popup);
    return S_OK;
  }
  if (message == DFM_INVOKECOMMAND) {
    const auto command = static_cast<INT_PTR>(wparam);
    // Positive values are the callback's own ids as merged above: 1 and 2 count as done. S_FALSE
    // hands a command back to the menu for its default handling.
    if (command > 0) return command <= 2 ? S_OK : S_FALSE;
    // Zero and the negative standard commands come here; takes_standard decides whether the
    // callback claims them or leaves them to the menu.
    return takes_standard ? S_OK : S_FALSE;
  }
  return message == DFM_RELEASE ? S_OK : E_NOTIMPL;
}

// Asks the folder for its command provider and reads the provider's whole tree. The entries are
// emptied first, so after a failure none of an earlier folder's commands remain. A null selection
// stands for nothing selected.
HRESULT read_command_bar(IShellFolder* folder, HWND owner, IUnknown* site, IShellItemArray* selection,
                         std::vector<command_entry>& entries) {
  entries.clear();
  if (!folder) return E_UNEXPECTED;
  ATL::CComPtr<IExplorerCommandProvider> provider;
  HRESULT hr = folder->CreateViewObject(owner, IID_IExplorerCommandProvider, reinterpret_cast<void**>(&provider));
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IEnumExplorerCommand> list;
  hr = provider->GetCommands(site, IID_IEnumExplorerCommand, reinterpret_cast<void**>(&list));
  if (FAILED(hr)) return hr;
  return read_commands(list, "", site, selection, entries);
}

struct verb_commands::impl {
  journal_fn journal;
  ATL::CComPtr<IContextMenu> menu;
  // Filled by query_menu and kept after it, so that show can display the same menu the journal
  // described.
  HMENU popup = nullptr;
  // Holds one reference, given back in release_menu; null for the folder's own menus and the
  // background menu.
  owner_callback* callback = nullptr;
  // Kept apart from the callback because that is made anew with each menu; build_menu copies the
  // setting into the new one.
  bool takes_standard = false;
  // The result of the last "commands", which run_command searches by path. Releasing the menu
  // leaves it alone.
  std::vector<command_entry> commands;

  ~impl() { release_menu(); }

  // The menu goes first, while the callback and the global pointer still stand, since a default
  // menu may call its owner once more on the way out (DFM_RELEASE). Calling it with nothing built
  // does no harm.
  void release_menu() {
    menu.Release();
    if (popup) DestroyMenu(popup);
    popup = nullptr;
    if (callback) callback->Release();
    callback = nullptr;
    g_function_callback = nullptr;
  }

  // Drops the previous menu, then builds one for the tab-separated names, so after a failed parse
  // there is no menu left to invoke. The options are read in a fixed order: "--default-only " must
  // come before "--own ", or it is taken as part of an item name.
  HRESULT build_menu(const std::string& argument, IShellFolder* folder, PCIDLIST_ABSOLUTE folder_list, HWND window) {
    if (!folder) return E_UNEXPECTED;
    release_menu();
    std::string items = argument;
    UINT flags = CMF_NORMAL;
    if (items.rfind("--default-only ", 0) == 0) {
      flags = CMF_DEFAULTONLY;
      items = items.substr(15);
    }
    bool own = false;
    if (items.rfind("--own ", 0) == 0) {
      own = true;
      items = items.substr(6);
    }
    children selection;
    HRESULT hr = selection.parse(folder, window, split_tabs(items));
    if (FAILED(hr)) return hr;
    if (own) {
      // Here the folder makes the menu itself, so no callback takes part.
      hr = folder->GetUIObjectOf(window, selection.count(), selection.array(), IID_IContextMenu, nullptr,
                                 reinterpret_cast<void**>(&menu));
      journal("menu-made own");
      return FAILED(hr) ? hr : query_menu(flags);
    }
    callback = new (std::nothrow) owner_callback();
    if (!callback) return E_OUTOFMEMORY;
    callback->takes_standard = takes_standard;
    // The export is looked up for each menu, so what shell32 offers at that moment picks the way.
    // The address is only tested, which is why the library can be freed at once.
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    const bool newer = shell && GetProcAddress(shell, "SHCreateDefaultContextMenu");
    if (shell) FreeLibrary(shell);
    // No key list: the handlers of the items' own classes join, as in the file manager's views.
    if (newer) {
      const DEFCONTEXTMENU request{window,  callback, folder_list, folder, selection.count(), selection.array(),
                                   nullptr, 0,        nullptr};
      hr = SHCreateDefaultContextMenu(&request, IID_IContextMenu, reinterpret_cast<void**>(&menu));
    } else {
      // Set before the menu is made, so that messages sent during creation already find the
      // callback.
      g_function_callback = callback;
      hr = CDefFolderMenu_Create2(folder_list, window, selection.count(), selection.array(), folder, &callback_function,
                                  0, nullptr, &menu);
    }
    journal(std::string("menu-made ") + (newer ? "newer" : "older"));
    if (FAILED(hr)) return hr;
    return query_menu(flags);
  }

  // Needs a menu just made after release_menu, since `popup` is overwritten without being
  // destroyed. The popup is kept even when the query fails; the next release_menu destroys it.
  HRESULT query_menu(UINT flags) {
    popup = CreatePopupMenu();
    // Ids start at 1 because show needs 0 to mean that nothing was chosen. A verb offset is
    // therefore the item's id less one. The code part of a successful answer, journalled below, is
    // the highest offset used plus one.
    const HRESULT hr = menu->QueryContextMenu(popup, 0, 1, 0x7FFF, flags);
    if (FAILED(hr)) return hr;
    journal("menu-answer " + std::to_string(HRESULT_CODE(hr)));
    tell_tree(popup, 0, journal);
    return S_OK;
  }

  // The folder's own background menu, sited on the view the browser shows (else on the browser).
  HRESULT build_background_menu(IShellFolder* folder, HWND window, IUnknown* site) {
    if (!folder) return E_UNEXPECTED;
    release_menu();
    HRESULT hr = folder->CreateViewObject(window, IID_IContextMenu, reinterpret_cast<void**>(&menu));
    journal("menu-made background " + hresult_text(hr));
    if (FAILED(hr)) return hr;
    ATL::CComPtr<IObjectWithSite> with_site;
    // The site is given before the menu is queried, so the items can depend on it. When the
    // browser has no active view, `view` stays null and the site itself is passed on.
    if (site && SUCCEEDED(menu->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&with_site)))) {
      ATL::CComPtr<IShellBrowser> browser;
      ATL::CComPtr<IShellView> view;
      if (SUCCEEDED(site->QueryInterface(IID_IShellBrowser, reinterpret_cast<void**>(&browser))))
        browser->QueryActiveShellView(&view);
      with_site->SetSite(view ? static_cast<IUnknown*>(view.p) : site);
    }
    return query_menu(CMF_NORMAL);
  }

  // The effect a paste reported in the clipboard's data ("-" when it reported none).
  static std::string pasted_effect() {
    ATL::CComPtr<IDataObject> data;
    if (FAILED(OleGetClipboard(&data)) || !data) return "-";
    FORMATETC format{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_PERFORMEDDROPEFFECT)), nullptr,
                     DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (FAILED(data->GetData(&format, &medium))) return "-";
    std::string out = "-";
    // The size is checked before the block is read as a DWORD; a shorter one leaves "-".
    if (medium.tymed == TYMED_HGLOBAL && GlobalSize(medium.hGlobal) >= sizeof(DWORD)) {
      out = std::to_string(*static_cast<const DWORD*>(GlobalLock(medium.hGlobal)));
      GlobalUnlock(medium.hGlobal);
    }
    ReleaseStgMedium(&medium);
    return out;
  }

  // An argument of digits alone is a command offset, anything else a verb name. Offset 4 means the
  // item the journal lists with id 5. It needs a menu from an earlier build and leaves that menu
  // in place, so several verbs can be invoked in turn.
  HRESULT invoke(const std::string& argument, HWND window) {
    if (!menu) return E_UNEXPECTED;
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.hwnd = window;
    info.nShow = SW_SHOWNORMAL;
    const bool offset = !argument.empty() && argument.find_first_not_of("0123456789") == std::string::npos;
    info.lpVerb = offset ? MAKEINTRESOURCEA(static_cast<WORD>(std::stoul(argument))) : argument.c_str();
    const HRESULT hr = menu->InvokeCommand(&info);
    journal("invoked " + hresult_text(hr));
    // A paste's own answer says only that it was taken; what arrived is told in the data, as the
    // file manager reads it back.
    if (!offset && argument == "paste") journal("paste-result " + pasted_effect());
    return hr;
  }

  // With TPM_RETURNCMD the chosen id comes back instead of a message to the window. An id of 5 is
  // invoked as offset "4"; 0, for a dismissed menu, ends as S_FALSE without invoking.
  HRESULT show(HWND window) {
    if (!menu || !popup) return E_UNEXPECTED;
    const UINT chosen = static_cast<UINT>(TrackPopupMenuEx(popup, TPM_RETURNCMD, 20, 20, window, nullptr));
    journal("chosen " + std::to_string(chosen));
    if (chosen == 0) return S_FALSE;
    return invoke(std::to_string(chosen - 1), window);
  }

  // Reads the command bar for the named items into `commands`, replacing the last listing, and
  // writes a line per entry. A state that could not be had is shown as its error code in place of
  // the number.
  HRESULT list_commands(const std::string& argument, IShellFolder* folder, PCIDLIST_ABSOLUTE folder_list, HWND window,
                        IUnknown* site) {
    ATL::CComPtr<IShellItemArray> selection;
    HRESULT hr = selection_of(argument, folder, folder_list, window, &selection);
    if (FAILED(hr)) return hr;
    hr = read_command_bar(folder, window, site, selection, commands);
    if (FAILED(hr)) return hr;
    for (const auto& entry : commands) {
      if (entry.flags & ECF_ISSEPARATOR) {
        journal("command " + entry.path + " separator");
        continue;
      }
      char flags[16];
      std::snprintf(flags, sizeof flags, "0x%X", static_cast<unsigned>(entry.flags));
      std::string line =
          "command " + entry.path + " title=" + narrow(entry.title) + " icon=" + narrow(entry.icon) +
          " tip=" + narrow(entry.tooltip) + " flags=" + flags +
          " state=" + (SUCCEEDED(entry.state_answer) ? std::to_string(entry.state) : hresult_text(entry.state_answer));
      if (entry.asked_again) line += " pending";
      if (entry.sited) line += " sited";
      journal(line);
    }
    return S_OK;
  }

  // The path ends at the first space and the rest is the tab-separated selection: "2.1 a.txt" runs
  // command 2.1 on a.txt. The paths are those of the last listing, so "commands" must have run
  // before; an unknown path gives E_INVALIDARG.
  HRESULT run_command(const std::string& argument, IShellFolder* folder, PCIDLIST_ABSOLUTE folder_list, HWND window) {
    const std::size_t space = argument.find(' ');
    const std::string path = argument.substr(0, space);
    const std::string items = space == std::string::npos ? std::string() : argument.substr(space + 1);
    for (const auto& entry : commands) {
      if (entry.path != path) continue;
      ATL::CComPtr<IShellItemArray> selection;
      HRESULT hr = selection_of(items, folder, folder_list, window, &selection);
      // A selection that fails to parse skips the command, and its error is journalled as the
      // command's result.
      if (SUCCEEDED(hr)) hr = entry.command->Invoke(selection, nullptr);
      journal("command-invoked " + path + " " + hresult_text(hr));
      return hr;
    }
    return E_INVALIDARG;
  }

  // Turns names into an item array. No names is a success with a null array, which the commands
  // receive as no selection. `folder_list` must be the absolute list of `folder`, since the
  // children are joined to it.
  static HRESULT selection_of(const std::string& items, IShellFolder* folder, PCIDLIST_ABSOLUTE folder_list,
                              HWND window, IShellItemArray** out) {
    *out = nullptr;
    if (!folder) return E_UNEXPECTED;
    if (items.empty()) return S_OK;
    children selection;
    HRESULT hr = selection.parse(folder, window, split_tabs(items));
    if (FAILED(hr)) return hr;
    return SHCreateShellItemArray(folder_list, folder, selection.count(), selection.array(), out);
  }

  // Journals what the folder tells of one item: columns, properties and infotip. The argument is
  // taken whole as a single name, with no splitting at tabs. A source the folder doesn't offer is
  // skipped, so S_OK says only that the name was parsed.
  HRESULT details(const std::string& item, IShellFolder* folder, HWND window) {
    if (!folder) return E_UNEXPECTED;
    children one;
    HRESULT hr = one.parse(folder, window, {item});
    if (FAILED(hr)) return hr;
    ATL::CComPtr<IShellFolder2> folder2;
    if (SUCCEEDED(folder->QueryInterface(IID_IShellFolder2, reinterpret_cast<void**>(&folder2)))) {
      // Asking with no item gives the column's title, and the first refusal marks the end of the
      // columns. The limit of 64 stops the loop for a folder that never refuses.
      for (UINT column = 0; column < 64; ++column) {
        SHELLDETAILS title{}, value{};
        if (FAILED(folder2->GetDetailsOf(nullptr, column, &title))) break;
        LPWSTR title_text = nullptr, value_text = nullptr;
        StrRetToStrW(&title.str, nullptr, &title_text);
        std::string shown;
        // A column whose value fails is still journalled, with nothing after the equals sign.
        if (SUCCEEDED(folder2->GetDetailsOf(one.lists[0], column, &value)) &&
            SUCCEEDED(StrRetToStrW(&value.str, one.lists[0], &value_text)))
          shown = taken(value_text);
        journal("column " + std::to_string(column) + " " + taken(title_text) + " = " + shown);
      }
    }
    ATL::CComPtr<IPropertyStoreFactory> factory;
    if (SUCCEEDED(folder->BindToObject(one.lists[0], nullptr, IID_IPropertyStoreFactory,
                                       reinterpret_cast<void**>(&factory)))) {
      ATL::CComPtr<IPropertyStore> store;
      if (SUCCEEDED(
              factory->GetPropertyStore(GPS_DEFAULT, nullptr, IID_IPropertyStore, reinterpret_cast<void**>(&store)))) {
        DWORD count = 0;
        store->GetCount(&count);
        for (DWORD i = 0; i < count; ++i) {
          PROPERTYKEY key{};
          if (FAILED(store->GetAt(i, &key))) continue;
          PROPVARIANT value, text;
          PropVariantInit(&value);
          PropVariantInit(&text);
          // Stays when the value can't be read or turned into text, which tells that case from an
          // empty string.
          std::string shown = "<none>";
          if (SUCCEEDED(store->GetValue(key, &value)) &&
              SUCCEEDED(PropVariantChangeType(&text, value, PVCHF_DEFAULT, VT_LPWSTR)))
            shown = narrow(text.pwszVal ? text.pwszVal : L"");
          PropVariantClear(&value);
          PropVariantClear(&text);
          journal("property " + guid_text(key.fmtid) + "," + std::to_string(key.pid) + " = " + shown);
        }
      }
      // No keys are asked for and the store is not used; only the folder's answer to these flags
      // is of interest.
      ATL::CComPtr<IPropertyStore> refused;
      const HRESULT answer = factory->GetPropertyStoreForKeys(nullptr, 0, GPS_READWRITE | GPS_BESTEFFORT,
                                                              IID_IPropertyStore, reinterpret_cast<void**>(&refused));
      journal("store readwrite-besteffort " + hresult_text(answer));
    }
    ATL::CComPtr<IQueryInfo> info;
    if (SUCCEEDED(
            folder->GetUIObjectOf(window, 1, one.array(), IID_IQueryInfo, nullptr, reinterpret_cast<void**>(&info)))) {
      LPWSTR tip = nullptr;
      if (SUCCEEDED(info->GetInfoTip(QITIPF_DEFAULT, &tip))) {
        std::string text = taken(tip);
        // Line feeds become a backslash and an "n" so that the tip stays on one journal line. The
        // search goes on two characters later, past the replacement.
        for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
          text.replace(at, 1, "\\n");
        journal("infotip " + text);
      }
    }
    return S_OK;
  }
};

verb_commands::verb_commands(journal_fn journal) : d_(std::make_unique<impl>()) {
  d_->journal = std::move(journal);
  // The observer gets its own copy of the journal function, so it doesn't depend on the lifetime
  // of `d_`.
  auto tell = d_->journal;
  win::shell::set_menu_observer([tell](const std::string& line) { tell(line); });
}

verb_commands::~verb_commands() {
  // The menu is released while the observer is still set, so anything observed during the release
  // reaches the journal.
  d_.reset();
  win::shell::set_menu_observer(nullptr);
}

// The names here must match those run answers; a name known to run alone would not be claimed
// here.
bool verb_commands::handles(const std::string& name) {
  for (const char* known :
       {"menu", "background-menu", "invoke", "show-menu", "menu-release", "callback-takes", "without", "commands",
        "command", "details"})
    if (name == known) return true;
  return false;
}

HRESULT verb_commands::run(const std::string& name, const std::string& argument, IShellFolder* folder,
                           PCIDLIST_ABSOLUTE folder_list, HWND window, IUnknown* site) {
  if (name == "menu") return d_->build_menu(argument, folder, folder_list, window);
  if (name == "background-menu") return d_->build_background_menu(folder, window, site);
  if (name == "invoke") return d_->invoke(argument, window);
  if (name == "show-menu") return d_->show(window);
  if (name == "menu-release") {
    d_->release_menu();
    return S_OK;
  }
  if (name == "callback-takes") {
    // Exactly "1" turns it on and any other argument turns it off. A menu already built follows at
    // once through its callback, and later ones copy the setting.
    d_->takes_standard = argument == "1";
    if (d_->callback) d_->callback->takes_standard = d_->takes_standard;
    return S_OK;
  }
  if (name == "without") {
    // The argument is the export's name. build_menu looks for SHCreateDefaultContextMenu each
    // time, so once that export is gone, later menus are made by CDefFolderMenu_Create2.
    win::remove_builtin_export(L"shell32.dll", argument.c_str());
    return S_OK;
  }
  if (name == "commands") return d_->list_commands(argument, folder, folder_list, window, site);
  if (name == "command") return d_->run_command(argument, folder, folder_list, window);
  if (name == "details") return d_->details(argument, folder, window);
  return E_INVALIDARG;
}

}  // namespace win::shell::host
