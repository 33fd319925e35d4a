// A namespace extension for the shell tests: a folder whose items are names, bound through the
// registry as the file manager binds an extension, recording what it was given. It takes the
// layer from the program that loads it.
#include "platform/tests/helpers/test_namespace_module.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/shell/association_object.h"
#include "platform/shell/explorer_command.h"
#include "platform/shell/property_store.h"
#include "platform/shell/thumbnails.h"
#include "platform/shell/icons/extract_icon.h"

// Programs that load the module without drawing anything need not have bitmaps: only the
// thumbnail asks for one, and then the program has them.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits, const void* pixels) __attribute__((weak));
// Likewise the sheet handler's pages.
HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW page) __attribute__((weak));
// A weak function that nothing defines has a null address instead of stopping the module from
// loading, so AddPages compares the addresses with null before it calls either function.
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) __attribute__((weak));

namespace {

using win::shell::detail::association_object;

// Shared by the folders, the view callback and the commands. It keeps what they saw after they are
// gone, until a test reads it through qm_test_namespace_record.
test_namespace_record g_record;
// Raised and lowered by the constructors and destructors of the objects that take part in the
// count; DllCanUnloadNow answers from it.
std::atomic<long> g_live{0};

// The tests name items in ASCII, so a name's bytes are its characters.
std::wstring widened(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string narrowed(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The item's name (the bytes after the marker), or false for an item not of this module.
bool name_of(PCUITEMID_CHILD item, std::wstring& name) {
  // An item is a two-byte size that counts itself, the marker at byte 2 and the name from byte 3
  // on, without a terminator.
  const auto* bytes = reinterpret_cast<const BYTE*>(item);
  // The size is tested first: an end-of-list item has size 0 and no third byte to compare with the
  // marker.
  if (item->mkid.cb < 3 || bytes[2] != k_test_namespace_marker) return false;
  name = widened(std::string(reinterpret_cast<const char*>(bytes + 3), item->mkid.cb - 3));
  return true;
}

// Builds the layout that name_of reads: "n.txt" becomes 8, 0, the marker and five name bytes. The
// size is written into one byte with a zero above it, so a name may have at most 252 characters.
std::vector<BYTE> item_bytes(const std::wstring& name) {
  const std::string utf8 = narrowed(name);
  std::vector<BYTE> item{static_cast<BYTE>(utf8.size() + 3), 0, k_test_namespace_marker};
  item.insert(item.end(), utf8.begin(), utf8.end());
  return item;
}

// Joins items into a list by adding the two zero bytes that end it. The memory comes from the task
// allocator, so the receiver can free it as any other ID list; nullptr means there was no memory.
PIDLIST_RELATIVE to_list(const std::vector<BYTE>& items) {
  auto* list = static_cast<BYTE*>(CoTaskMemAlloc(items.size() + 2));
  if (!list) return nullptr;
  std::memcpy(list, items.data(), items.size());
  list[items.size()] = list[items.size() + 1] = 0;
  return reinterpret_cast<PIDLIST_RELATIVE>(list);
}

// The name alone decides: "a" has no dot and is a folder, "n.txt" has one and is a file. The type,
// size, property and enumeration code all follow this.
SFGAOF attributes_of(const std::wstring& name) {
  return name.find(L'.') == std::wstring::npos ? SFGAO_FOLDER | SFGAO_HASSUBFOLDER : SFGAO_STREAM;
}

// The callback a folder hands its default view, answering as the extension's own callback does:
// where to watch (its list, which stays its own), the zone, and an update after each refresh.
class test_view_callback final : public IShellFolderViewCB, public IFolderViewSettings {
 public:
  // Takes over the list, which the destructor frees, and starts with one reference that belongs to
  // the creator.
  explicit test_view_callback(PIDLIST_ABSOLUTE list) : list_(list) { ++g_live; }
  ~test_view_callback() {
    ILFree(list_);
    --g_live;
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // IUnknown goes through one fixed base, so that two queries for it give the same pointer, as
    // COM identity requires.
    if (riid == IID_IUnknown || riid == IID_IShellFolderViewCB) *ppv = static_cast<IShellFolderViewCB*>(this);
    else if (riid == IID_IFolderViewSettings) *ppv = static_cast<IFolderViewSettings*>(this);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because refs_ no longer exists once the object has deleted
    // itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP MessageSFVCB(UINT message, WPARAM wParam, LPARAM lParam) override {
    // Recorded before the switch, so messages answered with E_NOTIMPL are seen too. For
    // SFVM_GETNOTIFY wParam is the address of an output variable, which would differ from run to
    // run, so 0 is stored instead.
    g_record.view_messages.emplace_back(message, message == SFVM_GETNOTIFY ? 0 : wParam);
    switch (message) {
      // The caller receives list_ itself and not a copy, so the pointer is good only while this
      // callback lives and must not be freed by the receiver.
      case SFVM_GETNOTIFY:
        *reinterpret_cast<PCIDLIST_ABSOLUTE*>(wParam) = list_;
        *reinterpret_cast<LONG*>(lParam) = SHCNE_ALLEVENTS;
        return S_OK;
      case SFVM_GETZONE:
        *reinterpret_cast<DWORD*>(lParam) = 0;
        return S_OK;
      case 17:
        // Announces a change of the folder's own list when wParam is 0. With another wParam the
        // message is recorded and answered, but nothing is announced.
        if (wParam == 0) SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, list_, nullptr);
        return S_OK;
      default:
        return E_NOTIMPL;
    }
  }
  STDMETHODIMP GetColumnPropertyList(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetGroupByProperty(PROPERTYKEY*, BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP GetViewMode(int*) override { return E_NOTIMPL; }
  STDMETHODIMP GetIconSize(UINT*) override { return E_NOTIMPL; }
  // The mask names the flags the answer is about and the second value their state, so exactly one
  // flag is stated, and stated as set.
  STDMETHODIMP GetFolderFlags(FOLDERFLAGS* mask, FOLDERFLAGS* flags) override {
    if (!mask || !flags) return E_POINTER;
    *mask = *flags = FWF_USESEARCHFOLDER;
    return S_OK;
  }
  STDMETHODIMP GetSortColumns(SORTCOLUMN*, UINT, UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetGroupSubsetCount(UINT*) override { return E_NOTIMPL; }

 private:
  std::atomic<ULONG> refs_{1};
  PIDLIST_ABSOLUTE list_;
};

// Uses the same environment variable as the menu module, so in a program that loads both, their
// lines go to one file in the order of the calls.
void command_event(const std::string& line) {
  g_record.command_events.push_back(line);
  if (const char* file = std::getenv("QM_TEST_MENU_RECORD")) {
    if (FILE* out = std::fopen(file, "a")) {
      std::fprintf(out, "%s\n", line.c_str());
      std::fclose(out);
    }
  }
}

// The folder's command bar: a split button with sub-commands, a command whose state is slow to
// find, a separator, a command that wants a site, and one shown only without a selection.
enum class command_kind { open, open_with, choose, slow, separator, sited, background };

class command_list;

// One class plays all the commands; the kind picks the differences in icon, state, flags,
// sub-commands and site support.
class test_command final : public IExplorerCommand, public IObjectWithSite {
 public:
  test_command(command_kind kind, std::wstring title) : kind_(kind), title_(std::move(title)) { ++g_live; }
  ~test_command() {
    if (site_) site_->Release();
    --g_live;
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Only the sited kind admits to IObjectWithSite, although the class has the methods for all of
    // them. A host therefore learns by this query which command wants a site.
    if (riid == IID_IUnknown || riid == IID_IExplorerCommand) *ppv = static_cast<IExplorerCommand*>(this);
    else if (riid == IID_IObjectWithSite && kind_ == command_kind::sited) *ppv = static_cast<IObjectWithSite*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP GetTitle(IShellItemArray*, LPWSTR* name) override { return text(title_, name); }
  STDMETHODIMP GetIcon(IShellItemArray*, LPWSTR* icon) override {
    if (!icon) return E_POINTER;
    *icon = nullptr;
    return kind_ == command_kind::open ? SHStrDupW(L"shell32.dll,3", icon) : E_NOTIMPL;
  }
  STDMETHODIMP GetToolTip(IShellItemArray*, LPWSTR* tip) override { return text(title_ + L" the selection", tip); }
  STDMETHODIMP GetCanonicalName(GUID* name) override {
    if (!name) return E_POINTER;
    *name = win::guid_from_text("C0DE0000-0000-4000-8000-000000000000");
    // The last byte of the GUID becomes the kind's number: open ends in 00, slow in 03. The order
    // of command_kind is thus part of the names, and separators share one name.
    name->Data4[7] = static_cast<BYTE>(kind_);
    return S_OK;
  }
  STDMETHODIMP GetState(IShellItemArray* selection, BOOL slow, EXPCMDSTATE* state) override {
    if (!state) return E_POINTER;
    // Recorded before the answer, so a slow command leaves one line for the quick question and
    // another when the host asks again with slow allowed.
    command_event("state " + win::wide_to_utf8(title_) + " slow=" + (slow ? "1" : "0"));
    *state = ECS_ENABLED;
    // E_PENDING tells the host that finding the state takes time and that it should repeat the
    // question where waiting is allowed.
    if (kind_ == command_kind::slow && !slow) return E_PENDING;
    // The command is enabled only between SetSite with an object and SetSite with null, which
    // shows whether the host sets the site before it asks.
    if (kind_ == command_kind::sited && !site_) *state = ECS_DISABLED;
    // The test is for the pointer, so a selection array without items hides the command just as a
    // full one does.
    if (kind_ == command_kind::background && selection) *state = ECS_HIDDEN;
    return S_OK;
  }
  // Counts the selection twice, through the array and through the data object made from it, and
  // records both numbers. Three selected items should read "items=3 data=3"; without a selection
  // both stay 0.
  STDMETHODIMP Invoke(IShellItemArray* selection, IBindCtx*) override {
    DWORD count = 0;
    // When the count cannot be had, the call fails before anything is recorded.
    if (selection && FAILED(selection->GetCount(&count))) return E_FAIL;
    UINT in_data = 0;
    IDataObject* data = nullptr;
    if (selection && SUCCEEDED(selection->BindToHandler(nullptr, BHID_DataObject, IID_IDataObject,
                                                        reinterpret_cast<void**>(&data)))) {
      FORMATETC ids{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_SHELLIDLIST)), nullptr, DVASPECT_CONTENT,
                    -1, TYMED_HGLOBAL};
      STGMEDIUM medium{};
      if (SUCCEEDED(data->GetData(&ids, &medium))) {
        if (const auto* cida = static_cast<const CIDA*>(GlobalLock(medium.hGlobal))) {
          // Only the children are counted here, not the parent folder that the structure also
          // carries.
          in_data = cida->cidl;
          GlobalUnlock(medium.hGlobal);
        }
        ReleaseStgMedium(&medium);
      }
      data->Release();
    }
    command_event("invoke " + win::wide_to_utf8(title_) + " items=" + std::to_string(count) +
                  " data=" + std::to_string(in_data));
    return S_OK;
  }
  // Only the open kind announces sub-commands, in step with EnumSubCommands, which refuses the
  // others.
  STDMETHODIMP GetFlags(EXPCMDFLAGS* flags) override {
    if (!flags) return E_POINTER;
    *flags = kind_ == command_kind::open        ? ECF_HASSUBCOMMANDS | ECF_HASSPLITBUTTON
             : kind_ == command_kind::separator ? ECF_ISSEPARATOR
                                                : ECF_DEFAULT;
    return S_OK;
  }
  STDMETHODIMP EnumSubCommands(IEnumExplorerCommand** out) override;

  STDMETHODIMP SetSite(IUnknown* site) override {
    // The new site is referenced before the old one is released, so setting the same site again
    // cannot drop its last reference in between.
    if (site) site->AddRef();
    if (site_) site_->Release();
    site_ = site;
    command_event("site " + win::wide_to_utf8(title_) + (site ? " set" : " cleared"));
    return S_OK;
  }
  STDMETHODIMP GetSite(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return site_ ? site_->QueryInterface(riid, ppv) : E_FAIL;
  }

 private:
  // Gives the caller a copy of its own in task memory, as the command interface expects; title_ is
  // never handed out directly.
  static HRESULT text(const std::wstring& value, LPWSTR* out) {
    if (!out) return E_POINTER;
    return SHStrDupW(value.c_str(), out);
  }

  command_kind kind_;
  std::wstring title_;
  std::atomic<ULONG> refs_{1};
  IUnknown* site_ = nullptr;
};

class command_list final : public association_object<IEnumExplorerCommand> {
 public:
  // Takes over one reference to each command without adding to it; the destructor gives them back.
  explicit command_list(std::vector<IExplorerCommand*> commands) : commands_(std::move(commands)) { ++g_live; }
  ~command_list() override {
    for (auto* command : commands_) command->Release();
    --g_live;
  }
  // Gives up to the wanted number and moves the position on. With five commands, asking twice for
  // three gives three with S_OK, then two with S_FALSE.
  STDMETHODIMP Next(ULONG wanted, IExplorerCommand** out, ULONG* fetched) override {
    if (!out) return E_INVALIDARG;
    ULONG given = 0;
    while (given < wanted && next_ < commands_.size()) {
      out[given] = commands_[next_++];
      // The caller gets its own reference, as the list keeps the one it has until it is destroyed.
      out[given++]->AddRef();
    }
    if (fetched) *fetched = given;
    return given == wanted ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG) override { return E_NOTIMPL; }
  STDMETHODIMP Reset() override {
    next_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumExplorerCommand** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

  // Each command is created with one reference, which passes to the list; the list's own first
  // reference passes to the caller through out.
  static HRESULT make(std::vector<std::pair<command_kind, const wchar_t*>> kinds, IEnumExplorerCommand** out) {
    std::vector<IExplorerCommand*> commands;
    for (const auto& [kind, title] : kinds) commands.push_back(new test_command(kind, title));
    *out = new command_list(std::move(commands));
    return S_OK;
  }

 private:
  std::vector<IExplorerCommand*> commands_;
  std::size_t next_ = 0;
};

// Defined after command_list because it needs that class complete, while command_list::make in
// turn creates test_command objects.
HRESULT test_command::EnumSubCommands(IEnumExplorerCommand** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (kind_ != command_kind::open) return E_NOTIMPL;
  return command_list::make({{command_kind::open_with, L"Open with Tunes"},
                             {command_kind::separator, L""},
                             {command_kind::choose, L"Choose default program..."}},
                            out);
}

class test_command_provider final : public association_object<IExplorerCommandProvider> {
 public:
  test_command_provider() { ++g_live; }
  ~test_command_provider() override { --g_live; }
  STDMETHODIMP GetCommands(IUnknown*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The cast of ppv below is valid only for this one interface, so any other is refused first.
    if (riid != IID_IEnumExplorerCommand) return E_NOINTERFACE;
    return command_list::make({{command_kind::open, L"Open"},
                               {command_kind::slow, L"Stream All Music"},
                               {command_kind::separator, L""},
                               {command_kind::sited, L"New folder"},
                               {command_kind::background, L"Account settings"}},
                              reinterpret_cast<IEnumExplorerCommand**>(ppv));
  }
  STDMETHODIMP GetCommand(REFGUID, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
};

// What the folder tells of an item: its type and size, its property store (and the factory that
// makes it) and its info tip.
std::wstring type_of(const std::wstring& name) {
  return (attributes_of(name) & SFGAO_FOLDER) ? L"File folder" : L"Text Document";
}
// Files have a fixed size of 12, so that the size column, the property and the info tip agree
// without any real content behind them.
ULONGLONG size_of(const std::wstring& name) { return (attributes_of(name) & SFGAO_FOLDER) ? 0 : 12; }

// One object is the store, the store's factory and the info tip of a single item. It keeps only
// the name and works out the rest from it at each question.
class item_details final : public association_object<IPropertyStoreFactory, IPropertyStore, IQueryInfo> {
 public:
  explicit item_details(std::wstring name) : name_(std::move(name)) { ++g_live; }
  ~item_details() override { --g_live; }

  STDMETHODIMP GetPropertyStore(GETPROPERTYSTOREFLAGS, IUnknown*, REFIID riid, void** ppv) override {
    // The factory is itself the store, so making one is just another reference to the same object.
    return QueryInterface(riid, ppv);
  }
  // The store is read-only and refuses what cannot be honoured together.
  STDMETHODIMP GetPropertyStoreForKeys(const PROPERTYKEY*, UINT, GETPROPERTYSTOREFLAGS flags, REFIID riid,
                                       void** ppv) override {
    if (ppv) *ppv = nullptr;
    // Only the two flags together are refused: a store cannot promise writing and at the same time
    // make do with what it can get. Either flag alone passes.
    if ((flags & (GPS_READWRITE | GPS_BESTEFFORT)) == (GPS_READWRITE | GPS_BESTEFFORT)) return E_INVALIDARG;
    return QueryInterface(riid, ppv);
  }

  STDMETHODIMP GetCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = 4;
    return S_OK;
  }
  STDMETHODIMP GetAt(DWORD index, PROPERTYKEY* key) override {
    if (!key) return E_POINTER;
    // The table, the bound below and the number GetCount reports have to change together, and
    // GetValue should answer each key listed here.
    static const PROPERTYKEY keys[] = {PKEY_ItemNameDisplay, PKEY_ItemTypeText, PKEY_Size, PKEY_Kind};
    if (index >= 4) return E_INVALIDARG;
    *key = keys[index];
    return S_OK;
  }
  STDMETHODIMP GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    // Makes the value empty first, so an unknown key returns E_NOTIMPL with a value the caller can
    // still clear.
    PropVariantInit(value);
    if (key == PKEY_ItemNameDisplay) {
      value->vt = VT_LPWSTR;
      return SHStrDupW(name_.c_str(), &value->pwszVal);
    }
    if (key == PKEY_ItemTypeText) {
      // A BSTR here and a plain string for the display name, so a reader meets both text forms.
      // PropVariantClear frees each according to its vt.
      value->vt = VT_BSTR;
      value->bstrVal = SysAllocString(type_of(name_).c_str());
      return value->bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    if (key == PKEY_Size) {
      value->vt = VT_UI8;
      value->uhVal.QuadPart = size_of(name_);
      return S_OK;
    }
    if (key == PKEY_Kind) {
      // The kind is a list of strings, here with one element. The array and the string in it are
      // separate task memory blocks, both freed when the value is cleared.
      value->vt = VT_VECTOR | VT_LPWSTR;
      value->calpwstr.pElems = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
      if (!value->calpwstr.pElems) return E_OUTOFMEMORY;
      value->calpwstr.cElems = 1;
      return SHStrDupW((attributes_of(name_) & SFGAO_FOLDER) ? L"folder" : L"document", &value->calpwstr.pElems[0]);
    }
    return E_NOTIMPL;
  }
  STDMETHODIMP SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return E_NOTIMPL; }
  STDMETHODIMP Commit() override { return E_NOTIMPL; }

  STDMETHODIMP GetInfoTip(DWORD, LPWSTR* tip) override {
    if (!tip) return E_POINTER;
    // For "n.txt" the tip is "Type: Text Document" and a second line "Size: 12 bytes"; a folder
    // has the first line only.
    std::wstring text = L"Type: " + type_of(name_);
    if (!(attributes_of(name_) & SFGAO_FOLDER)) text += L"\nSize: " + std::to_wstring(size_of(name_)) + L" bytes";
    return SHStrDupW(text.c_str(), tip);
  }
  STDMETHODIMP GetInfoFlags(DWORD*) override { return E_NOTIMPL; }

 private:
  std::wstring name_;
};

// The thumbnail of a picture in the namespace: 40 x 30 pixels with their own alpha.
class test_thumbnail final : public association_object<IThumbnailProvider> {
 public:
  STDMETHODIMP GetThumbnail(UINT, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) override {
    if (!bitmap || !alpha) return E_POINTER;
    // The address is null in a program that provides no CreateBitmap, and calling it then would
    // crash.
    if (!&::CreateBitmap) return E_NOTIMPL;
    // The top byte of each pixel is its alpha, 0x80 of 0xFF, so the picture is about half
    // transparent. WTSAT_ARGB below tells the caller to respect that.
    std::vector<DWORD> pixels(40 * 30, 0x80FF8000u);
    *bitmap = CreateBitmap(40, 30, 1, 32, pixels.data());
    *alpha = WTSAT_ARGB;
    return *bitmap ? S_OK : E_OUTOFMEMORY;
  }
};

// An item's icon as the extension gives it: not now when asked asynchronously, then a location the
// shell extracts itself.
class test_icon final : public association_object<IExtractIconW> {
 public:
  STDMETHODIMP GetIconLocation(UINT flags, LPWSTR file, UINT chars, int* index, UINT* out_flags) override {
    // Asks the host to come back without GIL_ASYNC, and does so before the other arguments are
    // looked at.
    if (flags & GIL_ASYNC) return E_PENDING;
    const std::wstring location = L"C:\\Windows\\System32\\shell32.dll";
    // The path has 31 characters, so the buffer must hold at least 32. With exactly 31 there would
    // be no room for the terminator written below.
    if (!file || !index || !out_flags || chars <= location.size()) return E_INVALIDARG;
    std::copy(location.begin(), location.end(), file);
    file[location.size()] = 0;
    *index = 3;
    *out_flags = GIL_PERINSTANCE;
    return S_OK;
  }
  STDMETHODIMP Extract(LPCWSTR, UINT, HICON*, HICON*, UINT) override { return S_FALSE; }
};

// A folder knows its place only through absolute_, which comes from Initialize or InitializeEx, or
// for a subfolder from the parent that bound it. The same class serves every level of the
// namespace.
class test_folder final : public IShellFolder2, public IPersistFolder3, public IObjectWithSite, public IThumbnailHandlerFactory {
 public:
  test_folder() { ++g_live; }
  ~test_folder() {
    ILFree(absolute_);
    if (site_) site_->Release();
    --g_live;
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The older interfaces are answered through the newest one derived from them, and IUnknown
    // through one fixed base, since the class inherits it several times.
    if (riid == IID_IUnknown || riid == IID_IShellFolder || riid == IID_IShellFolder2) *ppv = static_cast<IShellFolder2*>(this);
    else if (riid == win::iid_of<IPersist>() || riid == win::iid_of<IPersistFolder>() || riid == IID_IPersistFolder2 ||
             riid == IID_IPersistFolder3)
      *ppv = static_cast<IPersistFolder3*>(this);
    else if (riid == IID_IObjectWithSite) *ppv = static_cast<IObjectWithSite*>(this);
    else if (riid == IID_IThumbnailHandlerFactory) *ppv = static_cast<IThumbnailHandlerFactory*>(this);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // Turns a path into a list with one item per part: "a\b\n.txt" gives three. It does not ask
  // whether the names exist, so names that EnumObjects never lists parse too.
  STDMETHODIMP ParseDisplayName(HWND, IBindCtx* pbc, LPWSTR name, ULONG* eaten, PIDLIST_RELATIVE* ppidl,
                                ULONG* attributes) override {
    if (!ppidl) return E_POINTER;
    *ppidl = nullptr;
    if (!name || !*name) return E_INVALIDARG;
    // Noted before the parts are checked, so a name that is refused below is still recorded.
    g_record.parsed_name = name;
    g_record.parsed_bind_context = pbc;
    std::vector<BYTE> items;
    std::wstring text = name, last;
    // Running up to and including the text's length makes a trailing backslash count: after "a\"
    // one more, empty part is found and refused. Without one, the position has already moved past
    // the end.
    for (std::size_t at = 0; at <= text.size();) {
      std::size_t next = text.find(L'\\', at);
      if (next == std::wstring::npos) next = text.size();
      last = text.substr(at, next - at);
      if (last.empty()) return E_INVALIDARG;
      const std::vector<BYTE> item = item_bytes(last);
      items.insert(items.end(), item.begin(), item.end());
      at = next + 1;
    }
    *ppidl = to_list(items);
    if (!*ppidl) return E_OUTOFMEMORY;
    if (eaten) *eaten = static_cast<ULONG>(text.size());
    // The attributes are those of the last part, the item the whole path names, cut down to the
    // ones asked for.
    if (attributes) *attributes &= attributes_of(last);
    return S_OK;
  }
  // Every folder holds the folders "a" and "b" and the file "n.txt".
  STDMETHODIMP EnumObjects(HWND, SHCONTF flags, IEnumIDList** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::vector<std::vector<BYTE>> children;
    for (const wchar_t* name : {L"a", L"b", L"n.txt"}) {
      const bool is_folder = attributes_of(name) & SFGAO_FOLDER;
      // Each name is listed only if its sort was asked for: with SHCONTF_FOLDERS alone the result
      // is "a" and "b".
      if (!(flags & (is_folder ? SHCONTF_FOLDERS : SHCONTF_NONFOLDERS))) continue;
      std::vector<BYTE> child = item_bytes(name);
      // Each child is stored as a complete list of its own, so it needs the two closing zero bytes
      // that item_bytes leaves out.
      child.insert(child.end(), {0, 0});
      children.push_back(std::move(child));
    }
    return win::shell::create_id_list_enumerator(std::move(children), out);
  }
  STDMETHODIMP BindToObject(PCUIDLIST_RELATIVE pidl, IBindCtx*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // For the property interfaces the item is described instead of opened, so this works for files
    // and folders alike. Only the first item of the list is read.
    if (riid == IID_IPropertyStoreFactory || riid == IID_IPropertyStore) {
      std::wstring name;
      if (!name_of(reinterpret_cast<PCUITEMID_CHILD>(pidl), name)) return E_INVALIDARG;
      auto* details = new (std::nothrow) item_details(name);
      if (!details) return E_OUTOFMEMORY;
      const HRESULT hr = details->QueryInterface(riid, ppv);
      details->Release();
      return hr;
    }
    auto* below = new (std::nothrow) test_folder();
    if (!below) return E_OUTOFMEMORY;
    // The subfolder gets its place directly and not through Initialize, so the recorded calls and
    // list remain those of the host. A list of several items leads straight to the deepest folder.
    below->absolute_ = ILCombine(absolute_, pidl);
    const HRESULT hr = below->QueryInterface(riid, ppv);
    below->Release();
    return hr;
  }
  STDMETHODIMP BindToStorage(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP CompareIDs(LONG_PTR, PCUIDLIST_RELATIVE a, PCUIDLIST_RELATIVE b) override {
    // Compares raw bytes, beginning with the size byte, so shorter names come first: "b" (size 4)
    // sorts before "n.txt" (size 8). Where one list begins with the whole other list, the shorter
    // one's closing zero decides.
    const int order = std::memcmp(a, b, std::min(ILGetSize(a), ILGetSize(b)));
    // The order travels in the low 16 bits of a success code. A plain -1 would be read as a failed
    // call; through USHORT it becomes 0xFFFF.
    return static_cast<HRESULT>(static_cast<USHORT>(order < 0 ? -1 : order > 0 ? 1 : 0));
  }
  STDMETHODIMP CreateViewObject(HWND, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IExplorerCommandProvider) {
      auto* provider = new (std::nothrow) test_command_provider();
      // The new provider's first reference goes to the caller, so there is no query and no Release
      // here.
      if (!provider) return E_OUTOFMEMORY;
      *ppv = static_cast<IExplorerCommandProvider*>(provider);
      return S_OK;
    }
    if (riid != IID_IShellView) return E_NOINTERFACE;
    // The callback needs a list of its own, because it can outlive this folder and frees the list
    // when it ends.
    PIDLIST_ABSOLUTE list = ILClone(absolute_);
    if (!list) return E_OUTOFMEMORY;
    auto* callback = new (std::nothrow) test_view_callback(list);
    if (!callback) {
      // Without a callback nobody has taken over the copy, so it is freed here.
      ILFree(list);
      return E_OUTOFMEMORY;
    }
    const SFV_CREATE create{sizeof(SFV_CREATE), this, nullptr, callback};
    IShellView* view = nullptr;
    HRESULT hr = SHCreateShellFolderView(&create, &view);
    // Gives up this method's reference before the result is looked at, so the callback also goes
    // away when no view was made. A view that keeps it does so with its own reference.
    callback->Release();
    if (FAILED(hr)) return hr;
    hr = view->QueryInterface(riid, ppv);
    view->Release();
    return hr;
  }
  STDMETHODIMP GetAttributesOf(UINT cidl, PCUITEMID_CHILD_ARRAY apidl, SFGAOF* inout) override {
    if (!inout) return E_POINTER;
    if (cidl == 0) {  // the folder itself, asked for CallForAttributes
      *inout &= SFGAO_FOLDER | SFGAO_HASSUBFOLDER;
      return S_OK;
    }
    // Each item can only remove bits, so what remains is what was asked for and is true of all of
    // them. Asking for folder and stream about "a" and "n.txt" together leaves neither.
    for (UINT i = 0; i < cidl; ++i) {
      std::wstring name;
      if (!name_of(apidl[i], name)) return E_INVALIDARG;
      *inout &= attributes_of(name);
    }
    return S_OK;
  }
  // Pictures (".jpg") have thumbnails of the namespace's own.
  STDMETHODIMP GetThumbnailHandler(PCUITEMID_CHILD child, IBindCtx*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    std::wstring name;
    if (!child || !name_of(child, name)) return E_INVALIDARG;
    // The length is tested first, because subtracting 4 from a shorter length would wrap round.
    // The comparison is exact, so ".JPG" has no thumbnail.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, L".jpg") != 0) return E_NOINTERFACE;
    auto* thumbnail = new (std::nothrow) test_thumbnail();
    if (!thumbnail) return E_OUTOFMEMORY;
    const HRESULT hr = thumbnail->QueryInterface(riid, ppv);
    thumbnail->Release();
    return hr;
  }
  STDMETHODIMP GetUIObjectOf(HWND, UINT cidl, PCUITEMID_CHILD_ARRAY apidl, REFIID riid, UINT*, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    std::wstring name;
    // Only questions about a single item are answered; several items, none, or an item without
    // this module's marker get E_NOINTERFACE.
    if (cidl != 1 || !apidl || !name_of(apidl[0], name)) return E_NOINTERFACE;
    if (riid == IID_IExtractIconW) {
      auto* icon = new (std::nothrow) test_icon();
      if (!icon) return E_OUTOFMEMORY;
      *ppv = static_cast<IExtractIconW*>(icon);
      return S_OK;
    }
    if (riid != IID_IQueryInfo) return E_NOINTERFACE;
    // The same class as behind the property store, so the info tip and the properties cannot
    // disagree about an item.
    auto* details = new (std::nothrow) item_details(name);
    if (!details) return E_OUTOFMEMORY;
    *ppv = static_cast<IQueryInfo*>(details);
    return S_OK;
  }

  // Columns: name, type and size.
  STDMETHODIMP GetDefaultSearchGUID(GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumSearches(IEnumExtraSearch** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetDefaultColumn(DWORD, ULONG*, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetDefaultColumnState(UINT, SHCOLSTATEF*) override { return E_NOTIMPL; }
  STDMETHODIMP GetDetailsEx(PCUITEMID_CHILD, const SHCOLUMNID*, VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetDetailsOf(PCUITEMID_CHILD pidl, UINT column, SHELLDETAILS* details) override {
    if (!details) return E_POINTER;
    static const wchar_t* const titles[] = {L"Name", L"Type", L"Size"};
    if (column >= 3) return E_INVALIDARG;
    std::wstring text = titles[column];
    // Without an item the caller wants the column's heading, which text already holds.
    if (pidl) {
      std::wstring name;
      if (!name_of(pidl, name)) return E_INVALIDARG;
      text = column == 0 ? name : column == 1 ? type_of(name)
                                              : ((attributes_of(name) & SFGAO_FOLDER) ? L"" : std::to_wstring(size_of(name)) + L" bytes");
    }
    details->fmt = column == 2 ? 1 : 0;
    details->cxChar = 20;
    details->str.uType = STRRET_WSTR;
    // The text is a copy in task memory that the caller frees, as STRRET_WSTR announces.
    return SHStrDupW(text.c_str(), &details->str.pOleStr);
  }
  STDMETHODIMP MapColumnToSCID(UINT, SHCOLUMNID*) override { return E_NOTIMPL; }
  // In the folder: the item's name. Otherwise the desktop's name of the class item for the same
  // flags, then the names from the class item down.
  STDMETHODIMP GetDisplayNameOf(PCUITEMID_CHILD pidl, SHGDNF flags, STRRET* out) override {
    if (!out) return E_POINTER;
    std::wstring name;
    if (!name_of(pidl, name)) return E_INVALIDARG;
    // Only a full name for parsing or for the address bar needs the path; other requests get the
    // bare item name.
    if (!(flags & SHGDN_INFOLDER) && (flags & (SHGDN_FORPARSING | SHGDN_FORADDRESSBAR))) {
      PIDLIST_ABSOLUTE head = ILClone(absolute_);
      std::wstring path;
      // Cut back to the class item, gathering the names below it.
      while (ILGetSize(head) > 2 + 20 + 20) {
        // Each pass puts the last item's name in front and drops the item. For a folder b inside
        // a, path grows from "\b" to "\a\b" while head shrinks to the class item.
        std::wstring step;
        name_of(ILFindLastID(head), step);
        path = L"\\" + step + path;
        ILRemoveLastID(head);
      }
      IShellFolder* desktop = nullptr;
      STRRET prefix{};
      HRESULT hr = SHGetDesktopFolder(&desktop);
      // The desktop is asked with the same flags, so the beginning of the name suits the purpose,
      // parsing or address bar, as the rest does.
      if (SUCCEEDED(hr)) hr = desktop->GetDisplayNameOf(head, flags, &prefix);
      if (desktop) desktop->Release();
      // Freed before the result is checked, so the failing path does not leak the copy.
      ILFree(head);
      if (FAILED(hr)) return hr;
      // For "n.txt" in that folder the result is the class item's name followed by "\a\b\n.txt".
      name = std::wstring(prefix.pOleStr) + path + L"\\" + name;
      CoTaskMemFree(prefix.pOleStr);
    }
    out->uType = STRRET_WSTR;
    return SHStrDupW(name.c_str(), &out->pOleStr);
  }
  STDMETHODIMP SetNameOf(HWND, PCUITEMID_CHILD, LPCWSTR, SHGDNF, PITEMID_CHILD* out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

  STDMETHODIMP GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = k_test_namespace_class;
    return S_OK;
  }
  STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE pidl) override {
    // Counted apart from InitializeEx, so a test can tell which of the two the host used. The call
    // counts even when the list is then refused.
    ++g_record.initialize_calls;
    return take_list(pidl);
  }
  STDMETHODIMP GetCurFolder(PIDLIST_ABSOLUTE* ppidl) override {
    // The caller gets a copy to free; absolute_ stays with the folder.
    if (!ppidl) return E_POINTER;
    *ppidl = ILClone(absolute_);
    return *ppidl ? S_OK : E_FAIL;
  }
  STDMETHODIMP InitializeEx(IBindCtx*, PCIDLIST_ABSOLUTE pidl, const PERSIST_FOLDER_TARGET_INFO*) override {
    ++g_record.initialize_ex_calls;
    return take_list(pidl);
  }
  STDMETHODIMP GetFolderTargetInfo(PERSIST_FOLDER_TARGET_INFO*) override { return E_NOTIMPL; }

  STDMETHODIMP SetSite(IUnknown* site) override {
    if (site) site->AddRef();
    // Released only after the new site has its reference, so passing the current site once more is
    // harmless.
    if (site_) site_->Release();
    site_ = site;
    g_record.site = site;
    return S_OK;
  }
  STDMETHODIMP GetSite(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return site_ ? site_->QueryInterface(riid, ppv) : E_FAIL;
  }

 private:
  // A null list is refused and leaves the place the folder had before unchanged.
  HRESULT take_list(PCIDLIST_ABSOLUTE pidl) {
    if (!pidl) return E_INVALIDARG;
    ILFree(absolute_);
    absolute_ = ILClone(pidl);
    const auto* bytes = reinterpret_cast<const BYTE*>(pidl);
    // The bytes are copied with the closing zeros, so a test can compare the whole list after the
    // folder is gone.
    g_record.initialized_list.assign(bytes, bytes + ILGetSize(pidl));
    return S_OK;
  }

  std::atomic<ULONG> refs_{1};
  PIDLIST_ABSOLUTE absolute_ = nullptr;
  IUnknown* site_ = nullptr;
};

// The sheet handler reports only to the file this variable names, not to g_record; without the
// variable its notes are dropped.
void sheet_note(const std::string& line) {
  const char* path = std::getenv("QM_TEST_SHEET_RECORD");
  if (!path) return;
  if (FILE* out = std::fopen(path, "a")) {
    std::fprintf(out, "%s\n", line.c_str());
    std::fclose(out);
  }
}

// A page without controls, captioned "Cloud" (a dialog template's bytes).
alignas(4) const WORD k_sheet_page[] = {0x0400, 0x4000, 0, 0, 0, 0, 0, 200, 120, 0, 0, 'C', 'l', 'o', 'u', 'd', 0};

// A property-sheet handler as an extension writes one: its page holds it from PSPCB_ADDREF to
// PSPCB_RELEASE, and a page the sheet refuses is destroyed here.
class test_sheet_handler final : public association_object<IShellExtInit, IShellPropSheetExt> {
 public:
  test_sheet_handler() {
    ++g_live;
    // This note and the one in the destructor frame the others, so the file shows whether the
    // page's reference kept the handler alive.
    sheet_note("created");
  }
  ~test_sheet_handler() override {
    sheet_note("destroyed");
    --g_live;
  }
  STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE, IDataObject* data, HKEY) override {
    FORMATETC drop{static_cast<CLIPFORMAT>(CF_HDROP), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    // Only asks whether file paths are on offer and does not fetch them, so there is no medium to
    // release.
    sheet_note(data && data->QueryGetData(&drop) == S_OK ? "Initialize hdrop" : "Initialize");
    return S_OK;
  }
  STDMETHODIMP AddPages(LPFNSVADDPROPSHEETPAGE add, LPARAM lParam) override {
    sheet_note("AddPages");
    // Both functions are needed, the second for a page the sheet refuses, so the check comes
    // before anything is created.
    if (!&::CreatePropertySheetPageW || !&::DestroyPropertySheetPage) return E_NOTIMPL;
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof(page);
    page.dwFlags = PSP_DLGINDIRECT | PSP_USECALLBACK;
    // The template is a constant of the module and not a resource, so it stays valid for the whole
    // life of the page.
    page.pResource = reinterpret_cast<LPCDLGTEMPLATEW>(k_sheet_page);
    page.pfnDlgProc = [](HWND, UINT message, WPARAM, LPARAM) -> INT_PTR {
      if (message != WM_INITDIALOG) return FALSE;
      sheet_note("WM_INITDIALOG");
      return TRUE;
    };
    // A lambda without captures, since the sheet wants a plain function pointer. The handler is
    // found through the page's lParam instead.
    page.pfnCallback = [](HWND, UINT message, PROPSHEETPAGEW* p) -> UINT {
      auto* self = reinterpret_cast<test_sheet_handler*>(p->lParam);
      // Indexed by the message value, so the order has to follow the values 0, 1 and 2 of these
      // constants.
      const char* names[] = {"PSPCB_ADDREF", "PSPCB_RELEASE", "PSPCB_CREATE"};
      sheet_note(message <= 2 ? names[message] : "PSPCB_?");
      if (message == PSPCB_ADDREF) self->AddRef();
      // This may destroy the handler, so nothing after it may use self.
      if (message == PSPCB_RELEASE) self->Release();
      // For PSPCB_CREATE a result of 0 would keep the page from being made; for the other two
      // messages the result does not matter.
      return 1;
    };
    // A bare pointer; what keeps it valid is the reference the callback takes at PSPCB_ADDREF.
    page.lParam = reinterpret_cast<LPARAM>(this);
    HPROPSHEETPAGE made = ::CreatePropertySheetPageW(&page);
    if (!made) return E_OUTOFMEMORY;
    // Once add accepts the page it belongs to the sheet. A refused page still belongs to this
    // method, which destroys it before failing.
    if (!add(made, lParam)) {
      ::DestroyPropertySheetPage(made);
      return E_FAIL;
    }
    return S_OK;
  }
  STDMETHODIMP ReplacePage(EXPPS, LPFNSVADDPROPSHEETPAGE, LPARAM) override {
    sheet_note("ReplacePage");
    return E_NOTIMPL;
  }
};

class test_factory final : public IClassFactory {
 public:
  // The flag fixes for the factory's whole life whether it makes sheet handlers or folders.
  explicit test_factory(bool sheet_handler) : sheet_handler_(sheet_handler) { ++g_live; }
  ~test_factory() { --g_live; }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // None of the classes can be part of an outer object, so a request for that is refused before
    // anything is created.
    if (outer) return CLASS_E_NOAGGREGATION;
    if (sheet_handler_) {
      auto* handler = new (std::nothrow) test_sheet_handler();
      if (!handler) return E_OUTOFMEMORY;
      const HRESULT hr = handler->QueryInterface(riid, ppv);
      handler->Release();
      return hr;
    }
    auto* folder = new (std::nothrow) test_folder();
    if (!folder) return E_OUTOFMEMORY;
    const HRESULT hr = folder->QueryInterface(riid, ppv);
    // Leaves the caller's reference as the only one, or destroys the folder if it lacks the
    // interface asked for.
    folder->Release();
    return hr;
  }
  // Locks are accepted but not counted, so they have no influence on what DllCanUnloadNow answers.
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  bool sheet_handler_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // One module serves two classes; after this check the comparison below is enough to tell them
  // apart.
  if (clsid != k_test_namespace_class && clsid != k_test_sheet_handler_class) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) test_factory(clsid == k_test_sheet_handler_class);
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return g_live == 0 ? S_OK : S_FALSE; }

extern "C" __attribute__((visibility("default"))) test_namespace_record* qm_test_namespace_record() {
  // The count is brought up to date only here, so a test calls this again after releasing its
  // objects instead of reading the old value.
  g_record.live_objects = g_live;
  return &g_record;
}
