// The shell's default context menu of a selection: the standard verbs, the owner's callback and
// the context-menu handlers of the items' classes; SHStripMneumonicW.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/com/guid_text.h"
#include "platform/core/case_fold.h"
#include "platform/core/text.h"
#include "platform/shell/association_object.h"
#include "platform/shell/association_texts.h"
#include "platform/shell/associations.h"
#include "platform/shell/context_menu.h"
#include "platform/shell/extension_handlers.h"
#include "platform/shell/notify/change_notify.h"
#include "platform/shell/ole_clipboard.h"
#include "platform/shell/shell_execute_ex.h"
#include "platform/shell/shell_sheet_ext.h"
#include "platform/shell/transfer_formats.h"
#include "platform/ui/menus/menus.h"
#include "platform/windows.h"

namespace {

using win::shell::detail::association_object;

// Builds a selection's context menu and carries out the command picked from it. init copies the
// folder, items and keys; QueryContextMenu then gives out ids from first upward to the standard
// verbs, the callback and the handlers in turn, and records them in shown_, callback_first_,
// callback_next_ and handlers_. InvokeCommand and GetCommandString resolve an offset against those
// records, so QueryContextMenu must run before offsets mean anything, while standard verbs also
// work by name. The callback, the handlers and the clipboard share the one object from
// data_object. The observer is shared by all menus and guarded by the lock.
std::mutex g_observer_lock;
std::function<void(const std::string&)> g_observer;

void tell(const std::string& line) {
  // Copied under the lock but called outside it, so an observer may call set_menu_observer itself
  // without deadlocking.
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard guard(g_observer_lock);
    observer = g_observer;
  }
  if (observer) observer(line);
}

// Eight digits with leading zeros: S_FALSE becomes 0x00000001. That is 10 characters and the
// terminator, within the 16 of the buffer.
std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}


// The standard verbs, in menu order, each with its offset from the menu's first id.
struct standard_verb {
  const char* verb;
  const wchar_t* text;
  int command;  // DFM_CMD_ value; 0 for open, which the callback is not asked about
  int group;    // separators go between groups
};
// A verb's index here is also its id offset and the value of its k_ constant below, so the order
// of the rows and the constants must change together.
constexpr standard_verb k_verbs[] = {
    {"open", L"&Open", 0, 0},
    {"cut", L"Cu&t", DFM_CMD_MOVE, 1},
    {"copy", L"&Copy", DFM_CMD_COPY, 1},
    {"paste", L"&Paste", DFM_CMD_PASTE, 1},
    {"delete", L"&Delete", DFM_CMD_DELETE, 2},
    {"rename", L"Rena&me", DFM_CMD_RENAME, 2},
    {"properties", L"P&roperties", DFM_CMD_PROPERTIES, 3},
};
constexpr UINT k_open = 0, k_cut = 1, k_copy = 2, k_paste = 3, k_delete = 4, k_rename = 5, k_properties = 6;
// Ids the standard verbs keep for themselves before the owner's range.
constexpr UINT k_standard_ids = 16;

// A callback function seen as the callback object.
class function_callback final : public association_object<IContextMenuCB> {
 public:
  explicit function_callback(LPFNDFMCALLBACK function) : function_(function) {}
  STDMETHODIMP CallBack(IShellFolder* psf, HWND hwnd, IDataObject* data, UINT message, WPARAM wparam,
                        LPARAM lparam) override {
    return function_(psf, hwnd, data, message, wparam, lparam);
  }

 private:
  LPFNDFMCALLBACK function_;
};

// A handler that joined the menu, with the offset of its first id and how many it took.
struct joined_handler {
  ATL::CComPtr<IContextMenu> menu;
  std::string name;
  // Counted from the menu's first id, not from the handler's own: the handler's command 1 has menu
  // offset `offset + 1`.
  UINT offset = 0;
  UINT count = 0;
};

// A pointer whose value fits in 16 bits is an offset made by MAKEINTRESOURCEA; anything larger
// points to a name. A null verb therefore counts as offset 0.
bool is_offset(LPCSTR verb) { return (reinterpret_cast<ULONG_PTR>(verb) >> 16) == 0; }

// init must succeed before any other method is called; after that psf_ is set, and the folder
// list, items and keys stay fixed for the menu's life.
class default_menu final : public association_object<IContextMenu, IObjectWithSite> {
 public:
  HRESULT init(HWND owner, IContextMenuCB* callback, PCIDLIST_ABSOLUTE folder, IShellFolder* psf, UINT cidl,
               PCUITEMID_CHILD_ARRAY apidl, UINT keys, const HKEY* key_list) {
    // The folder is needed as an object or as a list, and a nonzero item count needs an array.
    if ((!psf && !folder) || (cidl && !apidl)) return E_INVALIDARG;
    owner_ = owner;
    callback_ = callback;
    psf_ = psf;
    if (!psf_) {
      // The folder bound from its list, as the caller would have.
      ATL::CComPtr<IShellFolder> desktop;
      HRESULT hr = SHGetDesktopFolder(&desktop);
      if (FAILED(hr)) return hr;
      // A list of no more than the two-byte terminator is empty and stands for the desktop itself,
      // which is already at hand.
      if (ILGetSize(folder) <= sizeof(USHORT))
        psf_ = desktop;
      else if (FAILED(hr = desktop->BindToObject(folder, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&psf_))))
        return hr;
    }
    folder_ = folder ? ILClone(folder) : nullptr;
    if (folder && !folder_) return E_OUTOFMEMORY;
    for (UINT i = 0; i < cidl; ++i) {
      // The items are cloned, so the caller may free its lists as soon as the menu exists.
      auto copy = reinterpret_cast<PITEMID_CHILD>(ILClone(reinterpret_cast<PCIDLIST_ABSOLUTE>(apidl[i])));
      if (!copy) return E_OUTOFMEMORY;
      items_.push_back(copy);
    }
    // Remembered apart from keys_, because a list of nothing but null keys still replaces the
    // items' classes and then names no handlers.
    keys_given_ = keys > 0 && key_list;
    for (UINT i = 0; i < keys && key_list; ++i) {
      if (!key_list[i]) continue;
      HKEY copy = nullptr;
      // Opening a key without a subkey name gives a second handle to it, which the menu closes
      // itself whatever the caller does with the original. A key that can't be opened is left out.
      if (RegOpenKeyExW(key_list[i], nullptr, 0, KEY_READ, &copy) == ERROR_SUCCESS) keys_.push_back(copy);
    }
    return S_OK;
  }

  ~default_menu() override {
    if (callback_) {
      // The owner hears of the release first, while the folder, the items and the data object it
      // is given still exist.
      const HRESULT hr = callback_->CallBack(psf_, owner_, data_object(), DFM_RELEASE, 0, 0);
      tell("menu callback 4 0 " + hex(hr));
    }
    // Handlers were given the folder list and the data object in join, so they go before those are
    // freed.
    handlers_.clear();
    data_.Release();
    for (HKEY key : keys_) RegCloseKey(key);
    for (PITEMID_CHILD item : items_) ILFree(reinterpret_cast<PIDLIST_ABSOLUTE>(item));
    ILFree(folder_);
  }

  STDMETHODIMP QueryContextMenu(HMENU hmenu, UINT index, UINT first, UINT last, UINT flags) override {
    if (!IsMenu(hmenu)) return E_INVALIDARG;
    // A new query starts over: handlers from an earlier call would hold offsets that no longer
    // fit.
    handlers_.clear();
    first_ = first;
    // GetAttributesOf answers with what the items have in common; one_folder also asks for a
    // single item, so the folder bit is then that item's own.
    const SFGAOF attributes = attributes_of(SFGAO_FOLDER | SFGAO_FILESYSTEM);
    const bool one_folder = items_.size() == 1 && (attributes & SFGAO_FOLDER);
    // The standard verbs, at the position given.
    std::vector<UINT> shown;
    if (!items_.empty() && can_open()) shown.push_back(k_open);
    // With CMF_DEFAULTONLY just Open remains, when there is one. An empty selection shows no
    // standard verbs, but the callback is still asked.
    if (!(flags & CMF_DEFAULTONLY) && !items_.empty()) {
      shown.insert(shown.end(), {k_cut, k_copy});
      if (one_folder) shown.push_back(k_paste);
      shown.insert(shown.end(), {k_delete, k_rename, k_properties});
    }
    // All or nothing: the whole block of 16 ids must fit. With first 1, last must be at least 16;
    // otherwise no standard verb is shown and the owner's range begins at first.
    if (first + k_standard_ids - 1 > last) shown.clear();
    shown_ = shown;
    UINT at = index;
    int group = -1;
    for (UINT verb : shown) {
      // The separator goes in just before the first verb of a new group, so leaving out a whole
      // group leaves no double separator. For one file with Open, the six verbs and three
      // separators make nine items.
      if (group >= 0 && k_verbs[verb].group != group)
        InsertMenuW(hmenu, at++, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
      group = k_verbs[verb].group;
      UINT state = MF_STRING;
      if (verb == k_rename && items_.size() > 1) state |= MF_GRAYED;
      if (verb == k_paste && !clipboard_has_files()) state |= MF_GRAYED;
      // The id depends on the verb, not on its place in the menu, so hiding Paste does not shift
      // the ids after it.
      InsertMenuW(hmenu, at++, MF_BYPOSITION | state, first + verb, k_verbs[verb].text);
    }
    // Taken before the owner and the handlers insert anything, so that the growth from here on can
    // be measured below.
    const int after_standard = GetMenuItemCount(hmenu);
    // The whole block is reserved even when some verbs are hidden: with first 1 the owner's range
    // starts at 17.
    UINT next = shown.empty() ? first : first + k_standard_ids;
    // The owner's commands, above the standard verbs.
    callback_first_ = callback_next_ = next;
    if (callback_) {
      QCMINFO info{hmenu, index, next, last, nullptr};
      const HRESULT hr = callback_->CallBack(psf_, owner_, data_object(), DFM_MERGECONTEXTMENU, flags,
                                             reinterpret_cast<LPARAM>(&info));
      tell("menu callback 1 " + std::to_string(flags) + " " + hex(hr));
      // The id written back is believed only within the range; otherwise the owner counts as
      // having added nothing. Going from 17 to 19 means it used 17 and 18, which come back to it
      // as commands 0 and 1.
      if (SUCCEEDED(hr) && info.idCmdFirst >= next && info.idCmdFirst <= last + 1) callback_next_ = info.idCmdFirst;
      next = callback_next_;
    }
    // Asked after the callback has run, so a default chosen by the owner stands. It is set by id,
    // so the items inserted above later do not move it.
    if (!(flags & CMF_NODEFAULT) && GetMenuDefaultItem(hmenu, FALSE, 0) == static_cast<UINT>(-1) &&
        std::find(shown.begin(), shown.end(), k_open) != shown.end())
      SetMenuDefaultItem(hmenu, first + k_open, FALSE);
    // The handlers of the items' classes, at the top.
    UINT handler_at = index;
    for (const auto& handler : handler_keys()) {
      if (next > last) break;
      join(hmenu, handler, handler_at, next, last, flags);
    }
    // A separator between the extensions' commands and the standard verbs.
    const int count = GetMenuItemCount(hmenu);
    // The growth since the count was taken is what now stands above the standard verbs: 9 items
    // before and 12 now, with index 0, put the first verb at position 3.
    const UINT standard_at = index + static_cast<UINT>(count - after_standard);
    if (!shown.empty() && standard_at > index && standard_at < static_cast<UINT>(count)) {
      MENUITEMINFOW above{};
      above.cbSize = sizeof above;
      above.fMask = MIIM_FTYPE;
      // When the item just above is already a separator, a second one would show as a double line.
      if (GetMenuItemInfoW(hmenu, standard_at - 1, TRUE, &above) && !(above.fType & MFT_SEPARATOR))
        InsertMenuW(hmenu, standard_at, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
    }
    // Counts the reserved block too: 16 standard ids, 2 of the owner and 3 of a handler give 21.
    return static_cast<HRESULT>(next - first);  // success, with the ids used as its code
  }

  STDMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO* info) override {
    if (!info || info->cbSize < sizeof(CMINVOKECOMMANDINFO)) return E_INVALIDARG;
    // Kept for later calls too, so the callback gets the window of the latest command as its
    // owner.
    if (info->hwnd) owner_ = info->hwnd;
    if (is_offset(info->lpVerb)) {
      const UINT offset = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(info->lpVerb));
      const UINT id = first_ + offset;
      // An offset names a standard verb only when the menu shows it; verbs by name always work.
      if (std::find(shown_.begin(), shown_.end(), offset) != shown_.end()) return standard(offset, info);
      // The range is half open, so an owner that added nothing has an empty one and nothing
      // matches.
      if (id >= callback_first_ && id < callback_next_) return to_callback(id - callback_first_, info);
      for (auto& handler : handlers_) {
        // A handler's range is also half open: with first_ 1, offset 18 and count 3 it covers ids
        // 19 to 21, and id 20 is its own command 1.
        if (id < first_ + handler.offset || id >= first_ + handler.offset + handler.count) continue;
        CMINVOKECOMMANDINFO forwarded = *info;
        forwarded.lpVerb = MAKEINTRESOURCEA(static_cast<WORD>(id - first_ - handler.offset));
        return handler.menu->InvokeCommand(&forwarded);
      }
      return E_INVALIDARG;
    }
    std::string verb = info->lpVerb;
    const auto* wide = reinterpret_cast<const CMINVOKECOMMANDINFOEX*>(info);
    // The size is tested before lpVerbW is read, because the shorter structure ends before that
    // field. When present, the wide name replaces the narrow one.
    if ((info->fMask & CMIC_MASK_UNICODE) && info->cbSize >= sizeof(CMINVOKECOMMANDINFOEX) && wide->lpVerbW)
      verb = win::wide_to_utf8(wide->lpVerbW);
    for (UINT i = 0; i < std::size(k_verbs); ++i)
      if (win::equal_ignoring_case(win::utf8_to_wide(verb), win::utf8_to_wide(k_verbs[i].verb)))
        return standard(i, info);
    // A name that isn't a standard verb is offered to each handler in the order they joined, until
    // one succeeds.
    for (auto& handler : handlers_) {
      const HRESULT hr = handler.menu->InvokeCommand(info);
      if (SUCCEEDED(hr)) return hr;
    }
    return E_INVALIDARG;
  }

  STDMETHODIMP GetCommandString(UINT_PTR offset, UINT type, UINT* reserved, CHAR* name, UINT chars) override {
    if (!name || chars == 0) return E_INVALIDARG;
    const bool wide = (type & GCS_UNICODE) != 0;
    // Cuts the text to fit and terminates it in either width; chars counts characters, so the wide
    // branch scales it to bytes. chars is at least 1 here, so chars - 1 can't wrap.
    auto give = [&](const std::string& text) {
      if (wide) {
        const std::wstring w = win::utf8_to_wide(text);
        auto* out = reinterpret_cast<wchar_t*>(name);
        const std::size_t n = std::min<std::size_t>(w.size(), chars - 1);
        std::memcpy(out, w.data(), n * sizeof(wchar_t));
        out[n] = 0;
      } else {
        const std::size_t n = std::min<std::size_t>(text.size(), chars - 1);
        std::memcpy(name, text.data(), n);
        name[n] = 0;
      }
      return S_OK;
    };
    const UINT id = first_ + static_cast<UINT>(offset);
    if (std::find(shown_.begin(), shown_.end(), static_cast<UINT>(offset)) != shown_.end()) {
      // Dropping the Unicode bit lets one test serve both widths: GCS_VERBW is 4 and becomes 0,
      // the same as GCS_VERBA.
      if ((type & ~GCS_UNICODE) == GCS_VERBA) return give(k_verbs[offset].verb);
      if ((type & ~GCS_UNICODE) == GCS_VALIDATEA) return S_OK;
      return E_NOTIMPL;
    }
    if (id >= callback_first_ && id < callback_next_ && callback_ && (type & ~GCS_UNICODE) == GCS_VERBA) {
      // The command number and the buffer size share one wParam, 16 bits each, and the message
      // tells the owner which width to write.
      return callback_->CallBack(psf_, owner_, data_object(), wide ? DFM_GETVERBW : DFM_GETVERBA,
                                 MAKEWPARAM(static_cast<WORD>(id - callback_first_), static_cast<WORD>(chars)),
                                 reinterpret_cast<LPARAM>(name));
    }
    for (auto& handler : handlers_) {
      if (id < first_ + handler.offset || id >= first_ + handler.offset + handler.count) continue;
      // The handler gets its own numbering and the caller's buffer and type unchanged.
      return handler.menu->GetCommandString(id - first_ - handler.offset, type, reserved, name, chars);
    }
    return E_INVALIDARG;
  }

  STDMETHODIMP SetSite(IUnknown* site) override {
    site_ = site;
    return S_OK;
  }
  STDMETHODIMP GetSite(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return site_ ? site_->QueryInterface(riid, ppv) : E_FAIL;
  }

 private:
  PCUITEMID_CHILD_ARRAY selection() const {
    // Points straight into items_, which does not change after init, so nothing is copied.
    return const_cast<PCUITEMID_CHILD*>(reinterpret_cast<PCUITEMID_CHILD const*>(items_.data()));
  }

  SFGAOF attributes_of(SFGAOF mask) {
    if (items_.empty()) return 0;
    // GetAttributesOf takes the wanted bits in this variable and returns the answer in it. A
    // failure counts as having none of them.
    SFGAOF attributes = mask;
    if (FAILED(psf_->GetAttributesOf(static_cast<UINT>(items_.size()), selection(), &attributes))) return 0;
    return attributes & mask;
  }

  // The caller frees the result with ILFree; it is null when memory runs out.
  PIDLIST_ABSOLUTE absolute(std::size_t i) const {
    return ILCombine(folder_, reinterpret_cast<PCUIDLIST_RELATIVE>(items_[i]));
  }

  // An empty result marks an item without a file-system path; paste and remove rely on that to
  // refuse such items.
  std::wstring path_of(std::size_t i) const {
    PIDLIST_ABSOLUTE whole = absolute(i);
    wchar_t path[MAX_PATH * 4] = {};
    const bool found = whole && SHGetPathFromIDListW(whole, path);
    ILFree(whole);
    return found ? path : L"";
  }

  std::wstring parsing_name_of(std::size_t i) const {
    STRRET name{};
    if (FAILED(psf_->GetDisplayNameOf(items_[i], SHGDN_FORPARSING, &name))) return L"";
    LPWSTR text = nullptr;
    if (FAILED(StrRetToStrW(&name, items_[i], &text))) return L"";
    std::wstring result = text ? text : L"";
    // StrRetToStrW allocates the text, so it is copied to a string and then freed.
    CoTaskMemFree(text);
    return result;
  }

  // The class key the first item's verbs come from: a file's type, "Folder" for folders.
  bool open_class(HKEY* key) {
    *key = nullptr;
    if (items_.empty()) return false;
    SFGAOF attributes = SFGAO_FOLDER;
    if (FAILED(psf_->GetAttributesOf(1, selection(), &attributes))) return false;
    if (attributes & SFGAO_FOLDER)
      return SUCCEEDED(AssocQueryKeyW(ASSOCF_NONE, ASSOCKEY_CLASS, L"Folder", nullptr, key));
    const std::wstring path = path_of(0);
    // An item without a path is judged by its parsing name, so its extension can still lead to a
    // class.
    const std::wstring name = path.empty() ? parsing_name_of(0) : path;
    const LPCWSTR extension = PathFindExtensionW(name.c_str());
    if (!extension || !*extension) return false;
    // On success the caller owns the key and must close it. A name without an extension has
    // already failed above, so it gets no Open.
    return SUCCEEDED(AssocQueryKeyW(ASSOCF_INIT_IGNOREUNKNOWN, ASSOCKEY_CLASS, extension, nullptr, key));
  }

  bool can_open() {
    HKEY key = nullptr;
    if (!open_class(&key)) return false;
    DWORD chars = 0;
    // Without a buffer, S_FALSE means the command exists and its length was put in chars; the text
    // itself isn't needed.
    const bool has = AssocQueryStringByKeyW(ASSOCF_NONE, ASSOCSTR_COMMAND, key, nullptr, nullptr, &chars) == S_FALSE;
    RegCloseKey(key);
    return has;
  }

  static bool clipboard_has_files() {
    ATL::CComPtr<IDataObject> clip;
    if (FAILED(OleGetClipboard(&clip)) || !clip) return false;
    // Asks for the format alone; the file list is not fetched until paste runs.
    FORMATETC drop{static_cast<CLIPFORMAT>(CF_HDROP), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return clip->QueryGetData(&drop) == S_OK;
  }

  // The selection as the shell hands it around, made once per menu.
  IDataObject* data_object() {
    // Answers a borrowed pointer that the menu keeps alive, or null when the menu was made without
    // a folder list.
    if (!data_ && folder_)
      win::shell::selection_data_object(folder_, static_cast<UINT>(items_.size()), selection(), &data_);
    return data_;
  }

  using handler_entry = win::shell::extension_handler;

  // Every handler of the classes (the owner's keys when it gave a list, where null entries name
  // nothing, else the first item's classes), in key order.
  std::vector<handler_entry> handler_keys() {
    std::vector<win::shell::handler_class> classes;
    if (keys_given_) {
      // The owner's keys come without a class name; the empty text just fills that field.
      for (HKEY key : keys_) classes.push_back({L"", key});
    } else if (!items_.empty()) {
      classes = win::shell::item_handler_classes(psf_, items_[0]);
    }
    return win::shell::class_handlers(classes, L"ShellEx\\ContextMenuHandlers");
  }

  // Creates, initialises and asks one handler; anything wrong leaves the menu as it was.
  void join(HMENU hmenu, const handler_entry& entry, UINT& at, UINT& next, UINT last, UINT flags) {
    // Closes the entry's class key on every way out of join, the early returns included, so it is
    // still open while Initialize uses it.
    struct key_closer {
      HKEY key;
      ~key_closer() {
        if (key) RegCloseKey(key);
      }
    } closer{entry.class_key};
    auto skip = [&](const char* why, HRESULT hr) {
      tell("menu handler " + entry.name + " skipped " + why + " " + hex(hr));
    };
    if (!entry.registered) return skip("unregistered", REGDB_E_CLASSNOTREG);
    ATL::CComPtr<IShellExtInit> init;
    HRESULT hr = CoCreateInstance(entry.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit,
                                  reinterpret_cast<void**>(&init));
    if (FAILED(hr)) return skip("unregistered", hr);
    // Initialize must come before the menu is queried: it tells the handler which folder and
    // selection its commands are for.
    hr = init->Initialize(folder_, data_object(), entry.class_key);
    if (FAILED(hr)) return skip("initialize", hr);
    ATL::CComPtr<IContextMenu> menu;
    hr = init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&menu));
    if (FAILED(hr)) return skip("query", hr);
    // Snapshots from before and after show what the handler really did to the menu, whatever its
    // answer says.
    const std::vector<item_mark> before = marks_of(hmenu);
    std::vector<UINT> ids_before = ids_of(hmenu);
    hr = menu->QueryContextMenu(hmenu, at, next, last, flags);
    const std::vector<item_mark> after = marks_of(hmenu);
    const int added = static_cast<int>(after.size()) - static_cast<int>(before.size());
    // A success code carries the number of ids used in its low 16 bits.
    const UINT claimed = SUCCEEDED(hr) ? HRESULT_CODE(hr) : 0;
    // Every id the handler put in must lie within what it claimed, and that within the range.
    bool within = SUCCEEDED(hr) && added >= 0 && (claimed == 0 || next + claimed - 1 <= last) && next + claimed >= next;
    std::vector<UINT> ids_after = ids_of(hmenu);
    for (UINT id : ids_after) {
      const bool is_new =
          std::count(ids_after.begin(), ids_after.end(), id) > std::count(ids_before.begin(), ids_before.end(), id);
      if (is_new && (id < next || id >= next + claimed)) within = false;
    }
    // Where its items went: the first place the menu differs from before.
    std::size_t first_new = 0;
    while (first_new < before.size() && first_new < after.size() && before[first_new] == after[first_new]) ++first_new;
    if (FAILED(hr) || !within) {
      // Take out what it inserted, wherever it put it, when the rest of the menu is as it was.
      const bool block = added > 0 && std::equal(before.begin() + static_cast<std::ptrdiff_t>(first_new), before.end(),
                                                 after.begin() + static_cast<std::ptrdiff_t>(first_new) + added);
      if (block)
        for (int i = 0; i < added; ++i) DeleteMenu(hmenu, static_cast<UINT>(first_new), MF_BYPOSITION);
      return skip(FAILED(hr) ? "query" : "range", FAILED(hr) ? hr : E_UNEXPECTED);
    }
    tell("menu handler " + entry.name + " added " + std::to_string(claimed));
    // Recorded relative to first_, as offsets arrive in InvokeCommand: next 19 with first_ 1 gives
    // offset 18.
    handlers_.push_back({menu, entry.name, next - first_, claimed});
    // The next handler's items go below these. Positions grow by the items added and ids by the
    // number claimed; the two can differ, as separators need no id.
    at += static_cast<UINT>(std::max(added, 0));
    next += claimed;
  }

  // What tells one item of a level from another: its id, submenu, type and text.
  struct item_mark {
    UINT id = 0;
    HMENU submenu = nullptr;
    UINT type = 0;
    std::wstring text;
    bool operator==(const item_mark& other) const {
      return id == other.id && submenu == other.submenu && type == other.type && text == other.text;
    }
  };
  static std::vector<item_mark> marks_of(HMENU menu) {
    std::vector<item_mark> marks;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      // Texts are compared by their first 255 characters at most, which is what this buffer holds
      // besides the terminator.
      wchar_t text[256] = {};
      MENUITEMINFOW info{};
      info.cbSize = sizeof info;
      info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
      info.dwTypeData = text;
      info.cch = 256;
      GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
      marks.push_back({info.wID, info.hSubMenu, info.fType, text});
    }
    return marks;
  }

  // The command ids of a menu and its submenus.
  static std::vector<UINT> ids_of(HMENU menu) {
    std::vector<UINT> ids;
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
      if (HMENU sub = GetSubMenu(menu, i)) {
        const auto inner = ids_of(sub);
        ids.insert(ids.end(), inner.begin(), inner.end());
      } else {
        const UINT id = GetMenuItemID(menu, i);
        // Separators usually have id 0 and GetMenuItemID answers -1 when there is none, so neither
        // is checked against a handler's range.
        if (id != 0 && id != static_cast<UINT>(-1)) ids.push_back(id);
      }
    }
    return ids;
  }

  HRESULT to_callback(UINT command, CMINVOKECOMMANDINFO* info) {
    if (!callback_) return E_INVALIDARG;
    // The number is the one relative to the owner's first id, so it is 0 or more and can't be
    // taken for a negative DFM_CMD_ value.
    const HRESULT hr = callback_->CallBack(psf_, owner_, data_object(), DFM_INVOKECOMMAND, command,
                                           reinterpret_cast<LPARAM>(info->lpParameters));
    tell("menu callback 2 " + std::to_string(command) + " " + hex(hr));
    return hr;
  }

  HRESULT standard(UINT verb, CMINVOKECOMMANDINFO* info) {
    // Open has command 0 and so skips the callback.
    if (k_verbs[verb].command != 0 && callback_) {
      const HRESULT hr = callback_->CallBack(psf_, owner_, data_object(), DFM_INVOKECOMMAND,
                                             static_cast<WPARAM>(static_cast<INT_PTR>(k_verbs[verb].command)),
                                             reinterpret_cast<LPARAM>(info->lpParameters));
      tell("menu callback 2 " + std::to_string(k_verbs[verb].command) + " " + hex(hr));
      // Any answer but S_FALSE ends here, errors included: the owner has either done the work or
      // refused it.
      if (hr != S_FALSE) return hr;
    }
    tell(std::string("menu action ") + k_verbs[verb].verb + " " + std::to_string(items_.size()));
    switch (verb) {
      case k_open:
        return open(info);
      case k_cut:
        return to_clipboard(DROPEFFECT_MOVE);
      case k_copy:
        return to_clipboard(DROPEFFECT_COPY);
      case k_paste:
        return paste();
      case k_delete:
        return remove();
      default:
        return S_OK;  // rename and properties belong to the view and the sheet
    }
  }

  HRESULT open(CMINVOKECOMMANDINFO* info) {
    HRESULT result = S_OK;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      PIDLIST_ABSOLUTE whole = absolute(i);
      if (!whole) return E_OUTOFMEMORY;
      SHELLEXECUTEINFOW run{};
      run.cbSize = sizeof run;
      run.fMask = SEE_MASK_IDLIST;
      run.hwnd = info->hwnd;
      run.lpVerb = L"open";
      run.lpIDList = whole;
      run.nShow = info->nShow;
      // The error is read before ILFree can change it. The first failure is kept, but the
      // remaining items are still opened.
      if (!ShellExecuteExW(&run) && SUCCEEDED(result)) result = HRESULT_FROM_WIN32(GetLastError());
      ILFree(whole);
    }
    return result;
  }

  HRESULT to_clipboard(DWORD effect) {
    IDataObject* data = data_object();
    if (!data) return E_FAIL;
    FORMATETC format{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_PREFERREDDROPEFFECT)), nullptr,
                     DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = win::shell::make_dword_block(effect);
    if (!medium.hGlobal) return E_OUTOFMEMORY;
    // With TRUE a successful SetData takes the block over; after a failure it still belongs to
    // this method, which must free it. The object is shared by the whole menu, so a copy after a
    // cut sets this format again.
    if (HRESULT hr = data->SetData(&format, &medium, TRUE); FAILED(hr)) {
      ReleaseStgMedium(&medium);
      return hr;
    }
    return OleSetClipboard(data);
  }

  // The clipboard's files copied (or moved, as its effect asks) into the one selected folder.
  HRESULT paste() {
    if (items_.size() != 1) return E_INVALIDARG;
    const std::wstring target = path_of(0);
    if (target.empty()) return E_NOTIMPL;
    ATL::CComPtr<IDataObject> clip;
    HRESULT hr = OleGetClipboard(&clip);
    if (FAILED(hr)) return hr;
    FORMATETC drop{static_cast<CLIPFORMAT>(CF_HDROP), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM files{};
    hr = clip->GetData(&drop, &files);
    if (FAILED(hr)) return hr;
    // The paths are copied out before the medium is released, since the release may free the block
    // they lie in.
    const std::vector<std::wstring> paths = win::shell::drop_file_paths(static_cast<HDROP>(files.hGlobal));
    ReleaseStgMedium(&files);
    // Copying is the default, so a source that names no effect keeps its files.
    DWORD effect = DROPEFFECT_COPY;
    FORMATETC preferred{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_PREFERREDDROPEFFECT)), nullptr,
                        DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM chosen{};
    if (SUCCEEDED(clip->GetData(&preferred, &chosen))) {
      win::shell::read_dword_block(chosen.hGlobal, &effect);
      ReleaseStgMedium(&chosen);
    }
    for (const auto& path : paths) {
      const std::size_t slash = path.find_last_of(L"\\/");
      // Keeps just the last part of the path: C:\a\x.txt pasted into D:\t becomes D:\t\x.txt.
      const std::wstring to = target + L"\\" + (slash == std::wstring::npos ? path : path.substr(slash + 1));
      // Neither call replaces an existing target: the move has no replace flag, and TRUE makes the
      // copy fail. The first failure ends the paste, and files already handled stay where they
      // are.
      const BOOL done = (effect & DROPEFFECT_MOVE) ? MoveFileExW(path.c_str(), to.c_str(), 0)
                                                   : CopyFileW(path.c_str(), to.c_str(), TRUE);
      if (!done) return HRESULT_FROM_WIN32(GetLastError());
      SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW, to.c_str(), nullptr);
    }
    return S_OK;
  }

  // Removes the file-system items (folders only when empty) and announces each.
  HRESULT remove() {
    for (std::size_t i = 0; i < items_.size(); ++i) {
      const std::wstring path = path_of(i);
      if (path.empty()) return E_NOTIMPL;
      // Read before the removal, because afterwards it could not be told whether to announce a
      // folder or a file. If the attributes can't be read, DeleteFileW is tried and supplies the
      // error.
      const DWORD attributes = GetFileAttributesW(path.c_str());
      const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
      if (!(folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())))
        return HRESULT_FROM_WIN32(GetLastError());
      SHChangeNotify(folder ? SHCNE_RMDIR : SHCNE_DELETE, SHCNF_PATHW, path.c_str(), nullptr);
    }
    return S_OK;
  }

  HWND owner_ = nullptr;
  ATL::CComPtr<IContextMenuCB> callback_;
  ATL::CComPtr<IShellFolder> psf_;
  ATL::CComPtr<IUnknown> site_;
  ATL::CComPtr<IDataObject> data_;
  PIDLIST_ABSOLUTE folder_ = nullptr;
  std::vector<PITEMID_CHILD> items_;
  std::vector<HKEY> keys_;
  bool keys_given_ = false;
  std::vector<joined_handler> handlers_;
  // The offsets of the verbs shown by the last query. Before the first query it is empty, as are
  // the other ranges, so no offset resolves.
  std::vector<UINT> shown_;
  UINT first_ = 0, callback_first_ = 0, callback_next_ = 0;
};

HRESULT make_menu(HWND owner, IContextMenuCB* callback, PCIDLIST_ABSOLUTE folder, IShellFolder* psf, UINT cidl,
                  PCUITEMID_CHILD_ARRAY apidl, UINT keys, const HKEY* key_list, REFIID riid, void** ppv) {
  auto* menu = new (std::nothrow) default_menu();
  if (!menu) return E_OUTOFMEMORY;
  HRESULT hr = menu->init(owner, callback, folder, psf, cidl, apidl, keys, key_list);
  if (SUCCEEDED(hr)) hr = menu->QueryInterface(riid, ppv);
  // Drops the creator's reference: after a success the caller's remains, and after a failure this
  // destroys the menu and whatever init had already copied.
  menu->Release();
  return hr;
}

}  // namespace

HRESULT SHCreateDefaultContextMenu(const DEFCONTEXTMENU* pdcm, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!pdcm) return E_INVALIDARG;
  return make_menu(pdcm->hwnd, pdcm->pcmcb, pdcm->pidlFolder, pdcm->psf, pdcm->cidl, pdcm->apidl, pdcm->cKeys,
                   pdcm->aKeys, riid, ppv);
}

HRESULT CDefFolderMenu_Create2(PCIDLIST_ABSOLUTE pidlFolder, HWND hwnd, UINT cidl, PCUITEMID_CHILD_ARRAY apidl,
                               IShellFolder* psf, LPFNDFMCALLBACK pfn, UINT nKeys, const HKEY* ahkeys,
                               IContextMenu** ppcm) {
  if (!ppcm) return E_POINTER;
  *ppcm = nullptr;
  ATL::CComPtr<IContextMenuCB> callback;
  if (pfn) {
    auto* adaptor = new (std::nothrow) function_callback(pfn);
    if (!adaptor) return E_OUTOFMEMORY;
    // Attach takes over the adaptor's first reference. The menu adds its own in init, so the
    // adaptor lives as long as the menu does.
    callback.Attach(adaptor);
  }
  return make_menu(hwnd, callback, pidlFolder, psf, cidl, apidl, nKeys, ahkeys, IID_IContextMenu,
                   reinterpret_cast<void**>(ppcm));
}

WCHAR SHStripMneumonicW(LPWSTR pszMenu) {
  if (!pszMenu) return 0;
  std::wstring text = pszMenu;
  WCHAR marked = 0;
  // A trailing " (&X)" goes as a whole.
  const std::size_t n = text.size();
  // In "Open (&O)" n is 9: the closing bracket is at 8, the marker at 6, the bracket at 5 and the
  // space at 4. O is the answer, and cutting from 4 leaves "Open".
  if (n >= 5 && text[n - 1] == L')' && text[n - 3] == L'&' && text[n - 4] == L'(' && text[n - 5] == L' ') {
    marked = text[n - 2];
    text.erase(n - 5);
  } else {
    // "Cu&t" becomes "Cut" and answers t. A doubled marker is stepped over and stays doubled, and
    // a single one at the very end stays as well, since no character follows it.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      if (text[i] != L'&') continue;
      if (text[i + 1] == L'&') {
        ++i;
        continue;
      }
      marked = text[i + 1];
      text.erase(i, 1);
      break;
    }
  }
  // The text can only have become shorter, so with its terminator it fits the caller's buffer.
  std::memcpy(pszMenu, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return marked;
}

namespace win::shell {

void set_menu_observer(std::function<void(const std::string& line)> observer) {
  // A tell that has already copied the old observer may still call it after this returns.
  std::lock_guard guard(g_observer_lock);
  g_observer = std::move(observer);
}

}  // namespace win::shell
