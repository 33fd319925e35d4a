// The command bar of cloud folders: which commands a folder gets, their texts, icons and states for
// the selection, the "Open" split button's applications, and what each command does.
#include "shellext/integration/commands.h"

#include <cwchar>
#include <string>
#include <vector>

#include "platform/com/allocators.h"
#include "platform/files/special_folders.h"
#include "platform/kernel/string_resources.h"
#include "platform/shell/context_menu.h"
#include "platform/shell/data_object.h"
#include "platform/shell/id_list.h"
#include "platform/shell/known_folders.h"
#include "platform/shell/view/default_view.h"
#include "platform/ui/session/session.h"
#include "shellext/integration/held_values.h"
#include "shellext/integration/item_actions.h"
#include "shellext/integration/item_menu.h"
#include "shellutils/shellutils.h"
#include "traybinding/tray_binding.h"
#include "utils/product_text/product_text_macros.h"

namespace {

using nse::held;
using nse::held_text;

// Provides the command bar for a folder view. The provider's GetCommands reads the folder's flags
// and attributes, creates the commands that fit and returns them in a CEnumExplorerCommandImpl,
// after which each object answers for its own texts, state and action. CExplorerCommandImpl
// carries the shared defaults, and CExplorerCommandOverFolder adds the folder for commands that
// act on it. The two Open commands share one implementation and show themselves according to the
// selection; the list behind the split button comes from an association set that an earlier call
// with a selection must have cached.
constexpr GUID k_open_list = win::guid_from_text("9471EFBE-09B2-47DA-841B-85DD11BE6FD9");
constexpr GUID k_open = win::guid_from_text("ECC83A47-967E-4315-93A8-EF13D13C2819");
constexpr GUID k_share = win::guid_from_text("32873188-D900-43EE-9F95-64AEAC986306");
constexpr GUID k_sync_files = win::guid_from_text("62F45232-7A8C-417A-B695-52FF5A6E8959");
constexpr GUID k_backup_pc = win::guid_from_text("F30D6B28-F21B-42CC-9619-AFBC11EC7FFC");
constexpr GUID k_account = win::guid_from_text("412CE95F-C9FB-489E-B585-2610B8A5F785");
constexpr GUID k_music_play_all = win::guid_from_text("8F060650-9408-4E34-BBDB-2B3DE514B05F");
constexpr GUID k_video_play_all = win::guid_from_text("9D8B7EAE-F72E-496B-A262-6D545888998B");
constexpr GUID k_empty_trash = win::guid_from_text("DDFB34D6-4A97-419C-B951-3C648A89BF05");
constexpr GUID k_new_folder = win::guid_from_text("4935669C-48C7-49F6-B204-056CA7630ED2");
constexpr GUID k_separator = win::guid_from_text("154071F1-514F-446B-A2CA-B2EF5A1C5374");

// Ids are used in pairs, title first and tooltip second, as set_texts expects them: 1004 with 1005
// for Share, 1022 with 1023 for the new folder.
const win::string_table k_command_strings{
    {1004, L"Share"},
    {1005, L"Share the selected files and folders with other peoples in the %APP_NAME%"},
    {1006, L"Backup PC"},
    {1007, L"Backup your documents to %DRIVE_NAME%"},
    {1008, L"Stream All Music"},
    {1009, L"Create and play a playlist with Stream Links of all music files in this folder"},
    {1010, L"Choose Default Program..."},
    {1011, L"Choose Default Program..."},
    {1012, L"Sync and backup manager"},
    {1013, L"Manage the syncing files"},
    {1014, L"Stream All Video"},
    {1015, L"Create and play a playlist with Stream Links of all video files in this folder"},
    {1018, L"Account settings"},
    {1019, L"Show %DRIVE_NAME% account settings"},
    {1020, L"Empty Trash"},
    {1021, L"Remove all files from the Trash folder to free up drive space"},
    {1022, L"New folder"},
    {1023, L"Create a new, empty folder"},
};

std::wstring command_text(UINT id) { return LoadStringExpanded(k_command_strings.module(), id); }

// The extension's own icon: its module's path followed by ",-0".
std::wstring module_icon() {
  // The buffer is zeroed and one character longer than the size passed, so the path ends in a null
  // even when it had to be cut.
  wchar_t path[MAX_PATH + 1] = {};
  GetModuleFileNameW(nse::OwnModule(), path, MAX_PATH);
  return std::wstring(path) + L",-0";
}

// Both bits must be set for a folder to count as trash, whereas a single bit is enough for the two
// masks below. The masks overlap: 0x00001000 is also among the sync bits, and 0x00000001 is in
// both k_sync_bits and k_root_or_home.
constexpr DWORD k_trash_bits = 0x10000000 | 0x00001000;
constexpr DWORD k_sync_bits = 0x02001001;
constexpr DWORD k_root_or_home = 0x00000001 | 0x00000002;
constexpr DWORD k_versioning = 0x00002000;
constexpr SFGAOF k_read_only = 0x00040000;  // SFGAO_READONLY

// A handler's icon as a location text ("%s,%d").
HRESULT handler_icon(IShellUtilsFileAssocHandler* handler, std::wstring& icon) {
  held_text file;
  int index = 0;
  if (HRESULT hr = handler->GetIconLocation(&file.p, &index); FAILED(hr)) return hr;
  // Appends the index after a comma, so a file "app.exe" with index 2 gives "app.exe,2". On
  // failure the caller's text is left as it was.
  icon = file.str() + L"," + std::to_wstring(index);
  return S_OK;
}

// The copy comes from the COM task allocator, as shell callers expect, and belongs to the caller,
// who frees it with CoTaskMemFree.
HRESULT duplicate(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  return SHStrDupW(text.c_str(), out);
}

HRESULT item_count(IShellItemArray* selection, DWORD* count) {
  *count = 0;
  return selection->GetCount(count);
}

// ---- the base of the commands --------------------------------------------------------------------

class CExplorerCommandImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                             public IExplorerCommand,
                             public IObjectWithSite {
 public:
  // The texts here are fixed at initialization and ignore the selection. CExplorerCommandOpenList
  // overrides the title, tooltip and icon because its texts come from the selected item's default
  // application.
  STDMETHOD(GetTitle)(IShellItemArray*, LPWSTR* ppszName) override { return duplicate(title_, ppszName); }
  STDMETHOD(GetIcon)(IShellItemArray*, LPWSTR* ppszIcon) override {
    if (!ppszIcon) return E_POINTER;
    *ppszIcon = nullptr;
    // An empty icon text means that the command has none. Reporting E_NOTIMPL says so, where a
    // copied empty string would pass for a location.
    if (icon_.empty()) return E_NOTIMPL;
    return SHStrDupW(icon_.c_str(), ppszIcon);
  }
  STDMETHOD(GetToolTip)(IShellItemArray*, LPWSTR* ppszInfotip) override { return duplicate(tooltip_, ppszInfotip); }
  STDMETHOD(GetCanonicalName)(GUID* pguidCommandName) override {
    if (!pguidCommandName) return E_POINTER;
    *pguidCommandName = canonical_;
    return S_OK;
  }
  // Commands are enabled unless a derived class says otherwise. CExplorerCommandOpenWith and
  // CExplorerCommandEmptyTrash rely on this default, as what decides about them is whether they
  // are added to a list at all.
  STDMETHOD(GetState)(IShellItemArray*, BOOL, EXPCMDSTATE* pCmdState) override {
    if (!pCmdState) return E_POINTER;
    *pCmdState = ECS_ENABLED;
    return S_OK;
  }
  STDMETHOD(Invoke)(IShellItemArray*, IBindCtx*) override { return E_NOTIMPL; }
  STDMETHOD(GetFlags)(EXPCMDFLAGS* pFlags) override {
    if (!pFlags) return E_POINTER;
    *pFlags = ECF_DEFAULT;
    return S_OK;
  }
  STDMETHOD(EnumSubCommands)(IEnumExplorerCommand** ppEnum) override {
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
  }
  // The base implements the site methods, but a host can reach them just where the derived class
  // lists IObjectWithSite in its COM map: the two Open commands and New folder. In the others
  // site_ stays without a view.
  STDMETHOD(SetSite)(IUnknown* site) override { return site_.set(site); }
  STDMETHOD(GetSite)(REFIID riid, void** ppv) override { return site_.get(riid, ppv); }

 protected:
  void set_texts(const GUID& canonical, UINT title, UINT tooltip, std::wstring icon) {
    canonical_ = canonical;
    title_ = command_text(title);
    tooltip_ = command_text(tooltip);
    icon_ = std::move(icon);
  }
  // The state for "shown only in the folder itself", not over selected items.
  static HRESULT folder_only_state(IShellItemArray* selection, EXPCMDSTATE* state) {
    // Tests the pointer and not the number of items, so even an array with no items hides the
    // command. New folder is more lenient: its has_items treats an empty array like none.
    if (!state) return E_POINTER;
    *state = selection ? ECS_HIDDEN : ECS_ENABLED;
    return S_OK;
  }

  GUID canonical_{};
  std::wstring icon_, title_, tooltip_;
  nse::site_view site_;
};

// A new command object with one reference for the caller.
template <class T>
HRESULT make(T** out) {
  *out = nullptr;
  ATL::CComObject<T>* made = nullptr;
  if (HRESULT hr = ATL::CComObject<T>::CreateInstance(&made); FAILED(hr)) return hr;
  // CreateInstance returns an object with a count of zero. Taking the first reference here keeps
  // it alive through the calls that follow, and whoever receives it must release it once.
  made->AddRef();
  *out = made;
  return S_OK;
}

// The folder's own item, as the shell folder hands it out.
HRESULT folder_item(IShellFolder2* shellFolder, INSEDirectory** folder) {
  *folder = nullptr;
  if (!shellFolder) return E_INVALIDARG;
  // The shell folder gives out its own item through CreateViewObject, with the interface id
  // telling this request from one for a view.
  return shellFolder->CreateViewObject(nullptr, IID_INSEDirectory, reinterpret_cast<void**>(folder));
}

// Keeps an interface reference in a raw member.
template <class I>
void keep(I*& member, I* value) {
  // Adding before releasing makes it harmless to store the pointer already held. A null value just
  // clears the member, which is how the destructors use it; they name the interface explicitly
  // because it cannot be deduced from nullptr.
  if (value) value->AddRef();
  if (member) member->Release();
  member = value;
}

// ---- one application of the "Open" split button --------------------------------------------------

class CExplorerCommandOpenWith : public CExplorerCommandImpl {
 public:
  BEGIN_COM_MAP(CExplorerCommandOpenWith)
  COM_INTERFACE_ENTRY(IExplorerCommand)
  END_COM_MAP()

  ~CExplorerCommandOpenWith() {
    keep<IShellFolder2>(shell_folder_, nullptr);
    keep<IShellUtilsFileAssocHandler>(handler_, nullptr);
  }

  HRESULT Initialize(IShellFolder2* shellFolder, const GUID& parent, IShellUtilsFileAssocHandler* handler) {
    keep(shell_folder_, shellFolder);
    keep(handler_, handler);
    // Without an application the entry still gets the choose-default texts, but handler_ stays
    // null and Invoke answers E_FAIL.
    if (!handler) {
      set_texts(parent, 1010, 1011, L"");
      return S_OK;
    }
    held_text name;
    if (HRESULT hr = handler->GetUIName(&name.p); FAILED(hr)) return hr;
    // Name and canonical id are set before the icon is asked for, so a handler without an icon
    // leaves an entry that can be shown and invoked, even though Initialize reports the failure.
    title_ = tooltip_ = name.str();
    canonical_ = parent;
    // The choose-default handler has no icon: its entry shows its name alone.
    return handler_icon(handler, icon_);
  }

  STDMETHOD(Invoke)(IShellItemArray* selection, IBindCtx* pbc) override {
    if (!handler_) return E_FAIL;
    if (!selection) return E_INVALIDARG;
    held<IDataObject> data;
    if (FAILED(selection->BindToHandler(pbc, BHID_DataObject, IID_IDataObject, data.out()))) return E_FAIL;
    // The entry keeps no window of its own and has no view to ask, so the desktop window serves as
    // owner.
    return nse::OpenItemsWithHandler(shell_folder_, GetDesktopWindow(), data.p, handler_);
  }

 private:
  IShellFolder2* shell_folder_ = nullptr;
  IShellUtilsFileAssocHandler* handler_ = nullptr;
};

// A line between entries. The ECF_ISSEPARATOR flag is what makes the shell draw it as one; title,
// icon and tooltip answer E_NOTIMPL with a null result. It needs neither texts nor a site and so
// does not derive from CExplorerCommandImpl.
class CExplorerCommandSeparator : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IExplorerCommand {
 public:
  BEGIN_COM_MAP(CExplorerCommandSeparator)
  COM_INTERFACE_ENTRY(IExplorerCommand)
  END_COM_MAP()

  STDMETHOD(GetTitle)(IShellItemArray*, LPWSTR* out) override { return none(out); }
  STDMETHOD(GetIcon)(IShellItemArray*, LPWSTR* out) override { return none(out); }
  STDMETHOD(GetToolTip)(IShellItemArray*, LPWSTR* out) override { return none(out); }
  STDMETHOD(GetCanonicalName)(GUID* pguidCommandName) override {
    if (!pguidCommandName) return E_POINTER;
    *pguidCommandName = k_separator;
    return S_OK;
  }
  STDMETHOD(GetState)(IShellItemArray*, BOOL, EXPCMDSTATE* pCmdState) override {
    if (!pCmdState) return E_POINTER;
    *pCmdState = ECS_ENABLED;
    return S_OK;
  }
  STDMETHOD(Invoke)(IShellItemArray*, IBindCtx*) override { return E_NOTIMPL; }
  STDMETHOD(GetFlags)(EXPCMDFLAGS* pFlags) override {
    if (!pFlags) return E_POINTER;
    *pFlags = ECF_ISSEPARATOR;
    return S_OK;
  }
  STDMETHOD(EnumSubCommands)(IEnumExplorerCommand** ppEnum) override { return none(ppEnum); }

 private:
  template <class T>
  static HRESULT none(T** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
};

// ---- Open and its split button -------------------------------------------------------------------

class CExplorerCommandOpenList : public CExplorerCommandImpl {
 public:
  BEGIN_COM_MAP(CExplorerCommandOpenList)
  COM_INTERFACE_ENTRY(IExplorerCommand)
  COM_INTERFACE_ENTRY(IObjectWithSite)
  END_COM_MAP()

  ~CExplorerCommandOpenList() {
    keep<IShellFolder2>(shell_folder_, nullptr);
    keep<IShellUtilsFileAssociations>(set_, nullptr);
  }

  HRESULT Initialize(HWND owner, IShellFolder2* shellFolder) {
    owner_ = owner;
    keep(shell_folder_, shellFolder);
    // canonical() is virtual and therefore asked here and not in a constructor, where the override
    // in CExplorerCommandOpen would not yet be in effect.
    canonical_ = canonical();
    return S_OK;
  }

  STDMETHOD(GetTitle)(IShellItemArray* selection, LPWSTR* ppszName) override {
    return handler_text(selection, ppszName, [](IShellUtilsFileAssocHandler* handler, std::wstring& text) {
      held_text verb;
      if (HRESULT hr = handler->GetVerbText(&verb.p); FAILED(hr)) return hr;
      text = verb.str();
      return S_OK;
    });
  }
  STDMETHOD(GetToolTip)(IShellItemArray* selection, LPWSTR* ppszInfotip) override {
    return handler_text(selection, ppszInfotip, [](IShellUtilsFileAssocHandler* handler, std::wstring& text) {
      held_text menu;
      if (HRESULT hr = handler->GetMenuText(&menu.p); FAILED(hr)) return hr;
      // Removes the accelerator mark in place, turning "&Edit" into "Edit", because a tooltip
      // would show the ampersand.
      if (menu.p) SHStripMneumonicW(menu.p);
      text = menu.str();
      return S_OK;
    });
  }
  STDMETHOD(GetIcon)(IShellItemArray* selection, LPWSTR* ppszIcon) override {
    return handler_text(selection, ppszIcon, handler_icon);
  }
  STDMETHOD(GetState)(IShellItemArray* selection, BOOL, EXPCMDSTATE* pCmdState) override {
    if (!pCmdState) return E_POINTER;
    bool plain = false;
    // Both Open commands are in the bar and ask the same question, so when it can be answered
    // exactly one is enabled: for two selected files plain is true, Open shows and the split
    // button hides. With nothing selected the question fails and both hide.
    const HRESULT hr = IsPlainOpen(selection, &plain);
    *pCmdState = SUCCEEDED(hr) && plain == wants_plain_open() ? ECS_ENABLED : ECS_HIDDEN;
    return S_OK;
  }
  STDMETHOD(GetFlags)(EXPCMDFLAGS* pFlags) override {
    if (!pFlags) return E_POINTER;
    *pFlags = wants_plain_open() ? ECF_DEFAULT : ECF_HASSUBCOMMANDS | ECF_HASSPLITBUTTON;
    return S_OK;
  }
  STDMETHOD(Invoke)(IShellItemArray* selection, IBindCtx* pbc) override {
    if (!selection) return E_INVALIDARG;
    held<IShellUtilsFileAssociations> set;
    if (HRESULT hr = GetAssociations(selection, set.put()); FAILED(hr)) return hr;
    held<IDataObject> data;
    if (FAILED(selection->BindToHandler(pbc, BHID_DataObject, IID_IDataObject, data.out()))) return E_FAIL;
    held<IShellUtilsFileAssocHandler> handler;
    if (HRESULT hr = set->GetDefaultHandler(handler.put()); FAILED(hr)) return hr;
    // The window from Initialize is the fallback. When a site has been set, the view's own window
    // replaces it, so that dialogs belong to the window the user is working in.
    HWND owner = owner_;
    if (site_.view()) site_.view()->GetWindow(&owner);
    return nse::OpenItemsWithHandler(shell_folder_, owner, data.p, handler.p);
  }
  STDMETHOD(EnumSubCommands)(IEnumExplorerCommand** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    // The shell passes no selection here, so the list is built from the set that GetAssociations
    // cached for the title, icon, tooltip or action. Before such a call there is nothing to list.
    if (!set_) return E_FAIL;
    ATL::CComObject<CEnumExplorerCommandImpl>* list = nullptr;
    if (HRESULT hr = make(&list); FAILED(hr)) return hr;
    held<IEnumExplorerCommand> hold;
    // Takes over the reference from make, so an early return below drops the half-filled list. On
    // success QueryInterface adds the reference that the caller receives.
    hold.p = list;
    GUID parent{};
    GetCanonicalName(&parent);
    int flags = 0;
    if (HRESULT hr = set_->GetFlags(&flags); FAILED(hr)) return hr;
    if (flags != 0) return E_FAIL;
    unsigned count = 0;
    if (HRESULT hr = set_->GetCount(&count); FAILED(hr)) return hr;
    // Entries follow the order of the association set; the separator and the choose-default entry
    // come after them. An application that cannot be fetched ends the whole enumeration with its
    // error.
    for (unsigned i = 0; i < count; ++i) {
      held<IShellUtilsFileAssocHandler> handler;
      if (HRESULT hr = set_->GetHandler(i, IID_IShellUtilsFileAssocHandler, handler.out()); FAILED(hr)) return hr;
      append_open_with(list, parent, handler.p);
    }
    held<IShellUtilsFileAssocHandler> choose;
    if (HRESULT hr = set_->GetChooseDefaultHandler(choose.put()); FAILED(hr)) return hr;
    ATL::CComObject<CExplorerCommandSeparator>* separator = nullptr;
    // The line is a nicety: if it cannot be created, the choose-default entry simply follows the
    // applications directly.
    if (SUCCEEDED(make(&separator))) {
      list->Append(separator);
      separator->Release();
    }
    append_open_with(list, parent, choose.p);
    return list->QueryInterface(IID_IEnumExplorerCommand, reinterpret_cast<void**>(ppEnum));
  }

  // Plain open (Open) or open with the list of applications (OpenList) for the selection.
  HRESULT IsPlainOpen(IShellItemArray* selection, bool* plain) {
    *plain = false;
    // The checks run from cheap to costly: several items or a folder settle the matter as plain
    // before any associations are looked up. An empty or absent selection is an error and not a
    // plain open, which lets GetState hide both commands.
    if (!selection) return E_INVALIDARG;
    DWORD count = 0;
    if (HRESULT hr = item_count(selection, &count); FAILED(hr)) return hr;
    if (count == 0) return E_INVALIDARG;
    if (count > 1) {
      *plain = true;
      return S_OK;
    }
    held<IShellItem> item;
    if (HRESULT hr = selection->GetItemAt(0, item.put()); FAILED(hr)) return hr;
    SFGAOF attributes = 0;
    // GetAttributes answers S_FALSE when the requested bits are not all set, so a file counts as
    // success here and the returned bits have to be tested separately.
    if (HRESULT hr = item->GetAttributes(SFGAO_FOLDER, &attributes); FAILED(hr)) return hr;
    if (attributes & SFGAO_FOLDER) {
      *plain = true;
      return S_OK;
    }
    held<IShellUtilsFileAssociations> set;
    if (HRESULT hr = GetAssociations(selection, set.put()); FAILED(hr)) return hr;
    int flags = 0;
    if (HRESULT hr = set->GetFlags(&flags); FAILED(hr)) return hr;
    if (flags == 1) {
      *plain = true;
      return S_OK;
    }
    // When no default can be chosen, either through an error or a null handler, the split button
    // would lack its last entry, and the selection is opened plainly.
    held<IShellUtilsFileAssocHandler> choose;
    *plain = FAILED(set->GetChooseDefaultHandler(choose.put())) || !choose.p;
    return S_OK;
  }

  // The applications of the selection. The set is made again whenever the selection is another
  // than the one it was made for, so a command kept across selections opens the current one.
  HRESULT GetAssociations(IShellItemArray* selection, IShellUtilsFileAssociations** set) {
    *set = nullptr;
    if (!selection) return E_INVALIDARG;
    std::vector<std::vector<BYTE>> key;
    // Selections are compared by the content of their ID lists. The shell may pass a new array
    // object for the same items, and comparing pointers would then rebuild the set each time.
    const bool keyed = selection_key(selection, key);
    if (!set_ || !keyed || key != set_key_) {
      held<IDataObject> data;
      if (HRESULT hr = selection->BindToHandler(nullptr, BHID_DataObject, IID_IDataObject, data.out()); FAILED(hr))
        return hr;
      held<IShellUtilsFileAssociations> made;
      if (HRESULT hr = ShellUtils::GetDataObjectAssociations(data.p, nullptr, IID_IShellUtilsFileAssociations,
                                                             made.out());
          FAILED(hr))
        return hr;
      // Set and key are replaced together, after everything that can fail. An error above
      // therefore leaves the old pair intact, still describing the earlier selection.
      keep(set_, made.p);
      set_key_ = keyed ? std::move(key) : std::vector<std::vector<BYTE>>{};
    }
    // The caller gets a reference of its own, so the set it works with survives even if a later
    // call replaces the cached one.
    set_->AddRef();
    *set = set_;
    return S_OK;
  }

 protected:
  // Decides two things at once: the answer of IsPlainOpen for which the command is visible, and
  // whether GetFlags announces a split button with subcommands.
  virtual bool wants_plain_open() const { return false; }
  virtual GUID canonical() const { return k_open_list; }

 private:
  // The selection's items as their absolute lists; false when one cannot be read.
  static bool selection_key(IShellItemArray* selection, std::vector<std::vector<BYTE>>& key) {
    DWORD count = 0;
    if (FAILED(item_count(selection, &count))) return false;
    for (DWORD i = 0; i < count; ++i) {
      held<IShellItem> item;
      if (FAILED(selection->GetItemAt(i, item.put()))) return false;
      PIDLIST_ABSOLUTE list = nullptr;
      if (FAILED(SHGetIDListFromObject(item.p, &list)) || !list) return false;
      const BYTE* bytes = reinterpret_cast<const BYTE*>(list);
      // The bytes are copied with their terminator, so the list can be freed at once. Items are
      // keyed in order: the same two files in reverse give another key and a new set.
      key.emplace_back(bytes, bytes + ILGetSize(list));
      ILFree(list);
    }
    return true;
  }

  template <class Read>
  HRESULT handler_text(IShellItemArray* selection, LPWSTR* out, Read read) {
    // Common path of title, tooltip and icon: find the selection's default handler, let read
    // extract one text and return a copy. As GetAssociations runs on the way, asking for any of
    // these texts also prepares the set for EnumSubCommands.
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!selection) return E_INVALIDARG;
    held<IShellUtilsFileAssociations> set;
    if (HRESULT hr = GetAssociations(selection, set.put()); FAILED(hr)) return hr;
    held<IShellUtilsFileAssocHandler> handler;
    if (HRESULT hr = set->GetDefaultHandler(handler.put()); FAILED(hr)) return hr;
    std::wstring text;
    if (HRESULT hr = read(handler.p, text); FAILED(hr)) return hr;
    return SHStrDupW(text.c_str(), out);
  }

  void append_open_with(CEnumExplorerCommandImpl* list, const GUID& parent, IShellUtilsFileAssocHandler* handler) {
    ATL::CComObject<CExplorerCommandOpenWith>* entry = nullptr;
    if (FAILED(make(&entry))) return;
    // An application whose texts cannot be read is still listed, without them.
    entry->Initialize(shell_folder_, parent, handler);
    list->Append(entry);
    // Append has taken its own reference, so the one from make is given back and the list alone
    // keeps the entry.
    entry->Release();
  }

  HWND owner_ = nullptr;
  IShellFolder2* shell_folder_ = nullptr;
  IShellUtilsFileAssociations* set_ = nullptr;
  // Describes the selection that set_ was made for. It is empty when the items could not be read,
  // in which case the next request builds the set again if its items are unreadable too.
  std::vector<std::vector<BYTE>> set_key_;
};

// Reuses the whole implementation of the split button and changes two answers: its identity and
// the kind of selection it shows itself for. GetFlags follows from the latter and announces a
// plain button.
class CExplorerCommandOpen : public CExplorerCommandOpenList {
 public:
  BEGIN_COM_MAP(CExplorerCommandOpen)
  COM_INTERFACE_ENTRY(IExplorerCommand)
  COM_INTERFACE_ENTRY(IObjectWithSite)
  END_COM_MAP()

 protected:
  bool wants_plain_open() const override { return true; }
  GUID canonical() const override { return k_open; }
};

// ---- commands over the folder's item -------------------------------------------------------------

// The shell folder and its folder item: Share and NewFolder ask the folder for its item, the media
// commands and EmptyTrash take the provider's.
class CExplorerCommandOverFolder : public CExplorerCommandImpl {
 public:
  ~CExplorerCommandOverFolder() {
    keep<IShellFolder2>(shell_folder_, nullptr);
    keep<INSEDirectory>(folder_, nullptr);
  }
  // The texts are set only once the folder's item is known.
  HRESULT Initialize(IShellFolder2* shellFolder) {
    // The shell folder is kept before its item is looked up. If that lookup fails, folder_ stays
    // null and the texts stay empty.
    keep(shell_folder_, shellFolder);
    held<INSEDirectory> folder;
    if (HRESULT hr = folder_item(shellFolder, folder.put()); FAILED(hr)) return hr;
    keep(folder_, folder.p);
    set_own_texts();
    return S_OK;
  }
  HRESULT Initialize(IShellFolder2* shellFolder, INSEDirectory* folder) {
    keep(shell_folder_, shellFolder);
    keep(folder_, folder);
    set_own_texts();
    return S_OK;
  }

 protected:
  virtual void set_own_texts() = 0;

  IShellFolder2* shell_folder_ = nullptr;
  INSEDirectory* folder_ = nullptr;
};

class CExplorerCommandShare : public CExplorerCommandOverFolder {
 public:
  BEGIN_COM_MAP(CExplorerCommandShare)
  COM_INTERFACE_ENTRY(IExplorerCommand)
  END_COM_MAP()

  STDMETHOD(GetState)(IShellItemArray* selection, BOOL, EXPCMDSTATE* pCmdState) override {
    if (!pCmdState) return E_POINTER;
    *pCmdState = ECS_HIDDEN;
    // Starts from hidden and is enabled in one case: a single selected item that is a folder with
    // an INSEDirectory, is not encrypted and carries the versioning flag. A folder that does not
    // qualify is no error, so the answer is S_OK with the command hidden.
    if (!selection) return S_OK;
    DWORD count = 0;
    if (HRESULT hr = item_count(selection, &count); FAILED(hr)) return hr;
    if (count != 1) return S_OK;
    held<IShellItem> item;
    if (HRESULT hr = selection->GetItemAt(0, item.put()); FAILED(hr)) return hr;
    held<INSEDirectory> directory;
    if (FAILED(item->BindToHandler(nullptr, BHID_SFViewObject, IID_INSEDirectory, directory.out())) || !directory.p)
      return S_OK;
    held<IUnknown> encrypted;
    if (SUCCEEDED(directory->QueryInterface(IID_INSEEncrypted, encrypted.out()))) return S_OK;
    DWORD flags = 0;
    if (SUCCEEDED(directory->GetFolderFlags(&flags)) && (flags & k_versioning)) *pCmdState = ECS_ENABLED;
    return S_OK;
  }

  STDMETHOD(Invoke)(IShellItemArray* selection, IBindCtx* pbc) override {
    DWORD count = 0;
    // Mirrors the single-item rule of GetState. Any other selection is quietly ignored with S_OK,
    // so the shell has no error to report.
    if (!selection || FAILED(item_count(selection, &count)) || count != 1) return S_OK;
    held<IDataObject> data;
    if (HRESULT hr = selection->BindToHandler(pbc, BHID_DataObject, IID_IDataObject, data.out()); FAILED(hr))
      return hr;
    return nse::ShowItemsPropertySheetAsync(nullptr, folder_, data.p, 1);
  }

 protected:
  void set_own_texts() override { set_texts(k_share, 1004, 1005, L"shell32.dll,-267"); }
};

class CExplorerCommandNewFolder : public CExplorerCommandOverFolder {
 public:
  BEGIN_COM_MAP(CExplorerCommandNewFolder)
  COM_INTERFACE_ENTRY(IExplorerCommand)
  COM_INTERFACE_ENTRY(IObjectWithSite)
  END_COM_MAP()

  STDMETHOD(GetState)(IShellItemArray* selection, BOOL, EXPCMDSTATE* pCmdState) override {
    if (!pCmdState) return E_POINTER;
    bool selected = false;
    if (HRESULT hr = has_items(selection, &selected); FAILED(hr)) return hr;
    *pCmdState = selected ? ECS_HIDDEN : ECS_ENABLED;
    return S_OK;
  }

  STDMETHOD(Invoke)(IShellItemArray* selection, IBindCtx*) override {
    bool selected = false;
    if (HRESULT hr = has_items(selection, &selected); FAILED(hr)) return hr;
    if (selected) return S_OK;
    // Two results come back: whether the call worked and, through chosen, a second one. Starting
    // from E_FAIL means that a call which succeeds without filling it in is not mistaken for
    // success.
    HRESULT chosen = E_FAIL;
    const HRESULT hr = nse::CreateItemForRenaming(folder_, 0, site_.view(), true, &chosen);
    return FAILED(hr) ? hr : chosen;
  }

 protected:
  void set_own_texts() override { set_texts(k_new_folder, 1022, 1023, L"shell32.dll,3"); }

 private:
  // A null selection and an array without items both count as nothing selected. GetState and
  // Invoke share this test, so the command acts in the same situations in which it is shown.
  static HRESULT has_items(IShellItemArray* selection, bool* any) {
    *any = false;
    if (!selection) return S_OK;
    DWORD count = 0;
    if (HRESULT hr = item_count(selection, &count); FAILED(hr)) return hr;
    *any = count > 0;
    return S_OK;
  }
};

// The one parameter decides both halves: which content bit must be set for the command to show
// and, in Invoke, whether the music or the video operation runs.
template <DWORD ContentBit>
class CExplorerCommandPlayAll : public CExplorerCommandOverFolder {
 public:
  STDMETHOD(GetState)(IShellItemArray*, BOOL fOkToBeSlow, EXPCMDSTATE* pCmdState) override {
    if (!pCmdState) return E_POINTER;
    // Reading the content flags may take time. E_PENDING tells the shell to ask again from where
    // waiting is allowed, with fOkToBeSlow set.
    if (!fOkToBeSlow) return E_PENDING;
    *pCmdState = ECS_HIDDEN;
    if (!folder_) return E_UNEXPECTED;
    DWORD content = 0;
    if (HRESULT hr = folder_->GetContentFlags(&content); FAILED(hr)) return hr;
    if (content & ContentBit) *pCmdState = ECS_ENABLED;
    return S_OK;
  }

  // The whole folder's files go to the operation, which keeps the music or the videos.
  STDMETHOD(Invoke)(IShellItemArray*, IBindCtx*) override {
    if (!shell_folder_) return E_UNEXPECTED;
    held<IEnumIDList> children;
    if (HRESULT hr = shell_folder_->EnumObjects(nullptr, SHCONTF_NONFOLDERS, children.put()); FAILED(hr)) return hr;
    // EnumObjects may succeed with S_FALSE and no enumerator when there is nothing to list, so the
    // pointer is tested as well as the result.
    if (!children.p) return E_FAIL;
    std::vector<PITEMID_CHILD> lists;
    // Frees the copied lists on every way out, including the early returns. It refers to the
    // vector and so sees lists added later, and being declared after it, runs while the vector
    // still exists.
    struct free_lists {
      std::vector<PITEMID_CHILD>& lists;
      ~free_lists() {
        for (auto list : lists) ILFree(reinterpret_cast<PIDLIST_ABSOLUTE>(list));
      }
    } release{lists};
    children->Reset();
    for (;;) {
      PITEMID_CHILD child = nullptr;
      ULONG fetched = 0;
      // Any answer other than one item with S_OK ends the loop, an error as well as the normal
      // end, and the files gathered so far are still used.
      if (children->Next(1, &child, &fetched) != S_OK || fetched != 1 || !child) break;
      PITEMID_CHILD copy = reinterpret_cast<PITEMID_CHILD>(ILClone(reinterpret_cast<PCIDLIST_ABSOLUTE>(child)));
      ILFree(reinterpret_cast<PIDLIST_ABSOLUTE>(child));
      if (!copy) return E_OUTOFMEMORY;
      lists.push_back(copy);
    }
    held<INSEOperation> operation;
    if (HRESULT hr = nse::CreateOperation(operation.put()); FAILED(hr)) return hr;
    // The same array is viewed as pointers to constant IDs, without copying. The lists are freed
    // when this method returns, so the pointers are valid for the duration of the call.
    auto items = const_cast<PCUITEMID_CHILD*>(reinterpret_cast<const PCUITEMID_CHILD*>(lists.data()));
    const UINT count = static_cast<UINT>(lists.size());
    return ContentBit == nse_content_flags::audio ? operation->PlayAllMusic(nullptr, folder_, items, count)
                                                  : operation->PlayAllVideo(nullptr, folder_, items, count);
  }
};

class CExplorerCommandMusicPlayAll : public CExplorerCommandPlayAll<nse_content_flags::audio> {
 public:
  BEGIN_COM_MAP(CExplorerCommandMusicPlayAll)
  COM_INTERFACE_ENTRY(IExplorerCommand)
  END_COM_MAP()

 protected:
  void set_own_texts() override { set_texts(k_music_play_all, 1008, 1009, L"Shell32.dll,-246"); }
};

class CExplorerCommandVideoPlayAll : public CExplorerCommandPlayAll<nse_content_flags::video> {
 public:
  BEGIN_COM_MAP(CExplorerCommandVideoPlayAll)
  COM_INTERFACE_ENTRY(IExplorerCommand)
  END_COM_MAP()

 protected:
  void set_own_texts() override { set_texts(k_video_play_all, 1014, 1015, L"Shell32.dll,-246"); }
};

// Has no state check of its own and is enabled wherever it appears; the provider adds it for trash
// folders alone, and the question to the user is left to EmptyTrashAfterQuestion.
class CExplorerCommandEmptyTrash : public CExplorerCommandOverFolder {
 public:
  BEGIN_COM_MAP(CExplorerCommandEmptyTrash)
  COM_INTERFACE_ENTRY(IExplorerCommand)
  END_COM_MAP()

  STDMETHOD(Invoke)(IShellItemArray*, IBindCtx*) override {
    return nse::EmptyTrashAfterQuestion(GetDesktopWindow(), folder_);
  }

 protected:
  void set_own_texts() override { set_texts(k_empty_trash, 1020, 1021, module_icon()); }
};

// ---- commands the tray carries out ---------------------------------------------------------------

class CExplorerCommandSyncFiles : public CExplorerCommandImpl {
 public:
  BEGIN_COM_MAP(CExplorerCommandSyncFiles)
  COM_INTERFACE_ENTRY(IExplorerCommand)
  END_COM_MAP()

  HRESULT Initialize() {
    set_texts(k_sync_files, 1012, 1013, module_icon());
    return S_OK;
  }
  STDMETHOD(GetState)(IShellItemArray* selection, BOOL, EXPCMDSTATE* pCmdState) override {
    return folder_only_state(selection, pCmdState);
  }
  STDMETHOD(Invoke)(IShellItemArray*, IBindCtx*) override {
    held<IUserInterface> ui;
    if (HRESULT hr = tray_user_interface(ui.put()); FAILED(hr)) return hr;
    return ui->ShowSyncWindow(static_cast<tagSyncWindowSelect>(0));
  }

  // Static and public because the account command fetches the interface the same way. The
  // reference to the tray application ends with this call, while the interface handed out carries
  // its own.
  static HRESULT tray_user_interface(IUserInterface** ui) {
    held<IQMTrayApplication> tray;
    if (HRESULT hr = GetTrayApplication(tray.put()); FAILED(hr)) return hr;
    return tray->GetUserInterface(ui);
  }
};

class CExplorerCommandAccount : public CExplorerCommandImpl {
 public:
  BEGIN_COM_MAP(CExplorerCommandAccount)
  COM_INTERFACE_ENTRY(IExplorerCommand)
  END_COM_MAP()

  HRESULT Initialize() {
    set_texts(k_account, 1018, 1019, module_icon());
    return S_OK;
  }
  STDMETHOD(GetState)(IShellItemArray* selection, BOOL, EXPCMDSTATE* pCmdState) override {
    return folder_only_state(selection, pCmdState);
  }
  // The request's own answer: the page was asked for, so a success is reported as one.
  STDMETHOD(Invoke)(IShellItemArray*, IBindCtx*) override {
    held<IUserInterface> ui;
    if (HRESULT hr = CExplorerCommandSyncFiles::tray_user_interface(ui.put()); FAILED(hr)) return hr;
    return ui->ShowAccountWindow(static_cast<tagAccountWindowPages>(0));
  }
};

class CExplorerCommandBackupPC : public CExplorerCommandImpl {
 public:
  BEGIN_COM_MAP(CExplorerCommandBackupPC)
  COM_INTERFACE_ENTRY(IExplorerCommand)
  END_COM_MAP()

  HRESULT Initialize() {
    set_texts(k_backup_pc, 1006, 1007, module_icon());
    return S_OK;
  }
  STDMETHOD(GetState)(IShellItemArray* selection, BOOL, EXPCMDSTATE* pCmdState) override {
    return folder_only_state(selection, pCmdState);
  }
  STDMETHOD(Invoke)(IShellItemArray*, IBindCtx*) override {
    // SHGetSpecialFolderPathW takes no buffer size and expects room for MAX_PATH characters. The
    // profile folder is then offered as the one path of the new task.
    wchar_t profile[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, profile, CSIDL_PROFILE, FALSE)) return E_FAIL;
    // GetActiveWindow knows just the calling thread's windows and may return null, in which case
    // the desktop window is used.
    HWND owner = GetActiveWindow();
    return nse::ShowAddTaskDialog({profile}, TRUE, owner ? owner : GetDesktopWindow());
  }
};

// Creates, initialises and appends one command; a command that cannot be made is left out.
template <class T, class... Args>
void add(CEnumExplorerCommandImpl* list, bool wanted, Args... args) {
  if (!wanted) return;
  ATL::CComObject<T>* command = nullptr;
  if (FAILED(make(&command))) return;
  // The arguments select the overload: a shell folder alone makes a command look up the folder's
  // item, while a folder passed along is used as it is. The result is not evaluated, so a command
  // is listed even if its setup stopped early.
  command->Initialize(args...);
  list->Append(command);
  command->Release();
}

}  // namespace

// ---- the enumerator ------------------------------------------------------------------------------

CEnumExplorerCommandImpl::~CEnumExplorerCommandImpl() {
  for (IExplorerCommand* command : commands_) command->Release();
}

HRESULT CEnumExplorerCommandImpl::Append(IExplorerCommand* command) {
  if (!command) return S_FALSE;
  commands_.push_back(command);
  // The reference is added once the pointer is stored, so a failing push_back leaves no reference
  // behind. The destructor releases what is taken here.
  command->AddRef();
  return S_OK;
}

STDMETHODIMP CEnumExplorerCommandImpl::Next(ULONG celt, IExplorerCommand** pUICommand, ULONG* pceltFetched) {
  if (!pUICommand) return E_INVALIDARG;
  // Without a place for the count a caller could not tell how many entries were filled, so that is
  // accepted for single requests alone.
  if (!pceltFetched && celt != 1) return E_POINTER;
  ULONG copied = 0;
  // Continues where the last call stopped. With three commands and celt of 2, the first call
  // returns two and S_OK, the second returns one and S_FALSE, and a third returns none. Each
  // pointer handed out carries a reference for the caller.
  while (copied < celt && next_ < commands_.size()) {
    pUICommand[copied] = commands_[next_++];
    pUICommand[copied]->AddRef();
    ++copied;
  }
  if (pceltFetched) *pceltFetched = copied;
  return copied == celt ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumExplorerCommandImpl::Skip(ULONG) { return E_NOTIMPL; }

STDMETHODIMP CEnumExplorerCommandImpl::Reset() {
  next_ = 0;
  return S_OK;
}

STDMETHODIMP CEnumExplorerCommandImpl::Clone(IEnumExplorerCommand** ppenum) {
  if (ppenum) *ppenum = nullptr;
  return E_NOTIMPL;
}

// ---- the provider --------------------------------------------------------------------------------

CExplorerCommandProviderImpl::~CExplorerCommandProviderImpl() {
  keep<IShellFolder2>(shell_folder_, nullptr);
  keep<INSEDirectory>(folder_, nullptr);
}

// Must run before GetCommands, which refuses to work without both folder objects. Create does
// this, and calling it again replaces the references held.
void CExplorerCommandProviderImpl::Initialize(HWND owner, IShellFolder2* shellFolder, INSEDirectory* folder) {
  owner_ = owner;
  keep(shell_folder_, shellFolder);
  keep(folder_, folder);
}

HRESULT CExplorerCommandProviderImpl::Create(HWND owner, IShellFolder2* shellFolder, INSEDirectory* folder,
                                             REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ATL::CComObject<CExplorerCommandProviderImpl>* made = nullptr;
  if (HRESULT hr = make(&made); FAILED(hr)) return hr;
  made->Initialize(owner, shellFolder, folder);
  const HRESULT hr = made->QueryInterface(riid, ppv);
  made->Release();
  return hr;
}

STDMETHODIMP CExplorerCommandProviderImpl::GetCommands(IUnknown*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!shell_folder_ || !folder_) return E_FAIL;
  // Checked before any command is created, so an unsupported interface costs nothing.
  if (riid != IID_IEnumExplorerCommand) return E_NOINTERFACE;
  ATL::CComObject<CEnumExplorerCommandImpl>* list = nullptr;
  if (HRESULT hr = make(&list); FAILED(hr)) return hr;
  held<IEnumExplorerCommand> hold;
  hold.p = list;
  DWORD flags = 0;
  if (HRESULT hr = folder_->GetFolderFlags(&flags); FAILED(hr)) return hr;
  SFGAOF attributes = 0;
  if (HRESULT hr = folder_->GetAttributes(k_read_only, &attributes); FAILED(hr)) return hr;
  // Comparing with the full mask requires both bits; a folder with just 0x00001000 is no trash and
  // gets the ordinary commands.
  const bool trash = (flags & k_trash_bits) == k_trash_bits;
  const bool plain = !trash;
  const bool tray_commands = flags & k_root_or_home;
  // The order of these calls is the order in which the enumerator returns the commands. Both Open
  // commands are added together, and their GetState picks the one that suits the selection.
  add<CExplorerCommandOpenList>(list, plain, owner_, shell_folder_);
  add<CExplorerCommandOpen>(list, plain, owner_, shell_folder_);
  add<CExplorerCommandShare>(list, plain, shell_folder_);
  // Not tied to plain: flags of 0x10001000 mark a trash folder and also match a sync bit, so that
  // folder gets this command and Empty Trash, and none of the others.
  add<CExplorerCommandSyncFiles>(list, (flags & k_sync_bits) != 0);
  add<CExplorerCommandBackupPC>(list, tray_commands);
  add<CExplorerCommandAccount>(list, tray_commands);
  add<CExplorerCommandMusicPlayAll>(list, plain, shell_folder_, folder_);
  add<CExplorerCommandVideoPlayAll>(list, plain, shell_folder_, folder_);
  add<CExplorerCommandEmptyTrash>(list, trash, shell_folder_, folder_);
  // Only the read-only bit was requested above, so a writable folder yields 0 here. This is the
  // same test that keeps the background menu from offering new items.
  add<CExplorerCommandNewFolder>(list, plain && attributes != k_read_only, shell_folder_);
  return list->QueryInterface(riid, ppv);
}

STDMETHODIMP CExplorerCommandProviderImpl::GetCommand(REFGUID, REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return E_NOTIMPL;
}
