// Pictures of the item sheet's Links, Permissions, Versions and Sharing pages in their main states,
// each page hosted as the sheet hosts it and fed fixed values and item objects. They are made in the
// gallery's scene module, which holds the sheet's resources apart from the gallery's own.
#include <functional>
#include <string>
#include <vector>

#include "platform/atl/atlcom.h"
#include "platform/com/allocators.h"
#include "platform/shell/icons/extract_icon.h"
#include "shellext/propsheets/async_properties_list.h"
#include "shellext/propsheets/item_page_support.h"
#include "shellext/propsheets/links_page.h"
#include "shellext/propsheets/permissions_page.h"
#include "shellext/propsheets/share_folder_page.h"
#include "shellext/propsheets/versions_page.h"
#include "shellext/propsheets/tests/gallery/item_sheet_scene_module.h"

namespace {

using capture = std::function<void(HWND)>;

// Serves what is already in the thread's queue and returns as soon as it is empty, without
// waiting. Messages posted while others are being handled are served in the same call.
void pump() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// The copy is made in task memory, so whoever receives it frees it with CoTaskMemFree. An empty
// text gives an allocated empty string, not a null pointer.
HRESULT Dup(const std::wstring& text, LPWSTR* out) { return SHStrDupW(text.c_str(), out); }

// A value that is there at once and never changes.
class FixedValue : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IAsyncProperty {
 public:
  BEGIN_COM_MAP(FixedValue)
  COM_INTERFACE_ENTRY(IAsyncProperty)
  END_COM_MAP()

  ~FixedValue() { PropVariantClear(&value_); }
  // Takes a deep copy, so the caller keeps and clears its own value: strings are duplicated and a
  // VT_UNKNOWN pointer gets one more reference. It expects value_ to be still empty, as
  // PropVariantCopy overwrites its target without freeing it; AddValue calls it once for each new
  // object.
  void Set(int id, const PROPVARIANT& value) {
    id_ = id;
    PropVariantCopy(&value_, &value);
  }

  // The handler is not kept, so no event ever comes from this value. Where a page needs to hear
  // that a value has loaded, show_page posts the event itself.
  STDMETHOD(SetEventHandler)(IAsyncPropertyEventHandler*) override { return S_OK; }
  STDMETHOD(GetId)(int* id) override {
    *id = id_;
    return S_OK;
  }
  // Each call hands out a fresh copy that the caller must clear; the stored value stays as it was.
  STDMETHOD(GetValue)(PROPVARIANT* out) override { return PropVariantCopy(out, &value_); }
  // A write is accepted and dropped, so GetValue goes on giving the fixed value and IsDirty goes
  // on answering S_FALSE.
  STDMETHOD(SetValue)(const PROPVARIANT*) override { return S_OK; }
  STDMETHOD(IsDirty)() override { return S_FALSE; }
  STDMETHOD(Reset)() override { return S_OK; }
  STDMETHOD(Apply)() override { return S_OK; }
  STDMETHOD(Cancel)() override { return S_OK; }

 private:
  int id_ = 0;
  // Zero-filled means VT_EMPTY, so the destructor can clear it even if Set was never called.
  PROPVARIANT value_{};
};

// CreateInstance returns the object with a reference count of zero and none is added here, so its
// life rests on the reference the list takes. It must be filled before it is handed over and not
// used after that.
void AddValue(IAsyncPropertiesList* list, int id, const PROPVARIANT& value) {
  ATL::CComObject<FixedValue>* made = nullptr;
  ATL::CComObject<FixedValue>::CreateInstance(&made);
  made->Set(id, value);
  list->SetProperty(static_cast<unsigned>(id), made);
}

// Packs the texts into one string vector, keeping their order, so a text's position is its index
// in the property.
void AddTexts(IAsyncPropertiesList* list, int id, const std::vector<std::wstring>& texts) {
  item_pages::PropValue value;
  // The array and every string in it come from the task allocator because PropVariantClear frees
  // both with CoTaskMemFree. Memory from new would not survive that.
  auto** elements = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR) * texts.size()));
  for (std::size_t i = 0; i < texts.size(); ++i) Dup(texts[i], &elements[i]);
  value.vt = VT_VECTOR | VT_LPWSTR;
  value.calpwstr.cElems = static_cast<ULONG>(texts.size());
  value.calpwstr.pElems = elements;
  // The list's object gets its own copy of the vector, so this local value does not have to
  // outlive the call.
  AddValue(list, id, value);
}

void AddNumber(IAsyncPropertiesList* list, int id, LONG number) {
  item_pages::PropValue value;
  value.vt = VT_I4;
  value.lVal = number;
  AddValue(list, id, value);
}

// One stored version.
class FixedVersion : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public INSEFileVersionInfo {
 public:
  BEGIN_COM_MAP(FixedVersion)
  COM_INTERFACE_ENTRY(INSEFileVersionInfo)
  END_COM_MAP()

  std::wstring version;
  // The size, date and version are set directly by versions_in before the object is put into the
  // collection.
  ULONGLONG size = 0;
  DATE date = 0;

  // Derived from the version text, so ids differ as long as the texts do: "3" gives "v3", and the
  // row with an empty version gives "v".
  STDMETHOD(GetId)(LPWSTR* id) override { return Dup(L"v" + version, id); }
  STDMETHOD(GetName)(LPWSTR* name) override { return Dup(L"Quarterly report.docx", name); }
  STDMETHOD(GetVersion)(LPWSTR* text) override { return Dup(version, text); }
  // Succeeds with an empty string rather than failing, so a caller sees a version without a link,
  // not an error.
  STDMETHOD(GetDirectLink)(LPWSTR* link) override { return Dup(L"", link); }
  STDMETHOD(GetOwner)(LPWSTR* owner) override { return Dup(L"ann@example.com", owner); }
  STDMETHOD(GetSize)(ULONGLONG* out) override {
    *out = size;
    return S_OK;
  }
  // A DATE counts days, so 0.01 is 14.4 minutes: a version modified at noon was uploaded at
  // 12:14:24. The two dates are therefore always different but close.
  STDMETHOD(GetDateUploaded)(DATE* out) override {
    *out = date + 0.01;
    return S_OK;
  }
  STDMETHOD(GetDateModified)(DATE* out) override {
    *out = date;
    return S_OK;
  }
  STDMETHOD(Download)(HWND, LPCWSTR, LPWSTR*) override { return E_NOTIMPL; }
};

class FixedVersions : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public INSEFileVersionInfoArray {
 public:
  BEGIN_COM_MAP(FixedVersions)
  COM_INTERFACE_ENTRY(INSEFileVersionInfoArray)
  END_COM_MAP()

  std::vector<ATL::CComPtr<INSEFileVersionInfo>> versions;

  STDMETHOD(GetCount)(UINT* count) override {
    *count = static_cast<UINT>(versions.size());
    return S_OK;
  }
  // The index counts from zero, and one at or past the end is refused before the vector is
  // touched. The pointer handed out carries a reference for the caller to release, taken by
  // QueryInterface.
  STDMETHOD(GetAt)(UINT index, REFIID riid, void** ppv) override {
    if (index >= versions.size()) return E_INVALIDARG;
    return versions[index]->QueryInterface(riid, ppv);
  }
  STDMETHOD(RemoveAt)(UINT) override { return E_NOTIMPL; }
};

// A shared folder with its users.
class FixedUser : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public INSEShareWith {
 public:
  BEGIN_COM_MAP(FixedUser)
  COM_INTERFACE_ENTRY(INSEShareWith)
  END_COM_MAP()

  std::wstring name;
  // The share mode as the page reads it through GetShareMode; the picture has one user with 1 and
  // one with 0.
  int mode = 0;
  STDMETHOD(GetUserName)(LPWSTR* out) override { return Dup(name, out); }
  STDMETHOD(GetShareMode)(int* out) override {
    *out = mode;
    return S_OK;
  }
  STDMETHOD(SetShareMode)(int) override { return E_NOTIMPL; }
};

class FixedUsers : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public INSEShareWithArray {
 public:
  BEGIN_COM_MAP(FixedUsers)
  COM_INTERFACE_ENTRY(INSEShareWithArray)
  END_COM_MAP()

  std::vector<ATL::CComPtr<INSEShareWith>> users;
  STDMETHOD(GetCount)(UINT* count) override {
    *count = static_cast<UINT>(users.size());
    return S_OK;
  }
  STDMETHOD(GetAt)(UINT index, REFIID riid, void** ppv) override {
    if (index >= users.size()) return E_INVALIDARG;
    return users[index]->QueryInterface(riid, ppv);
  }
};

// Only IsFolder, GetDisplayName, IsShared and GetShareWithItems give real answers here. A page
// that starts to rely on another method gets E_NOTIMPL, and an answer must then be added for its
// picture.
class FixedFolder : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public INSEItem, public INSEShareable {
 public:
  BEGIN_COM_MAP(FixedFolder)
  COM_INTERFACE_ENTRY(INSEItem)
  COM_INTERFACE_ENTRY(INSEShareable)
  END_COM_MAP()

  STDMETHOD(IsFolder)(BOOL* out) override {
    *out = TRUE;
    return S_OK;
  }
  STDMETHOD(GetChildIDList)(PITEMID_CHILD*) override { return E_NOTIMPL; }
  STDMETHOD(GetAbsoluteIDList)(PIDLIST_ABSOLUTE*) override { return E_NOTIMPL; }
  STDMETHOD(GetAttributes)(SFGAOF, SFGAOF*) override { return E_NOTIMPL; }
  STDMETHOD(GetDisplayName)(LPWSTR* name) override { return Dup(L"Team plans", name); }
  STDMETHOD(GetDisplayNameOf)(SHGDNF, LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeName)(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetDetailsEx)(const PROPERTYKEY*, PROPVARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(GetPropertyKeys)(PROPERTYKEY**, UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetLink)(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetAccess)(int*) override { return E_NOTIMPL; }
  STDMETHOD(SetAccess)(int) override { return E_NOTIMPL; }
  STDMETHOD(GetDescription)(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(SetDescription)(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHOD(GetExtractIcon)(UINT, REFIID, void**) override { return E_NOTIMPL; }
  STDMETHOD(GetIconLocation)(LPWSTR*, int*) override { return E_NOTIMPL; }
  STDMETHOD(GetShareIconLocation)(LPWSTR*, int*) override { return E_NOTIMPL; }
  STDMETHOD(GetExtractImage)(UINT_PTR, REFIID, void**) override { return E_NOTIMPL; }
  STDMETHOD(IsActive)(BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(GetUserAccessMode)(int*) override { return E_NOTIMPL; }
  STDMETHOD(GetLocalTempPath)(LPWSTR*, BOOL) override { return E_NOTIMPL; }
  STDMETHOD(GetCacheInfo)(ULONGLONG*) override { return E_NOTIMPL; }

  STDMETHOD(IsShared)(BOOL* shared) override {
    *shared = TRUE;
    return S_OK;
  }
  // Builds a new collection with new user objects on each call, so callers share nothing between
  // them. The flag is ignored: both users are returned whatever it says.
  STDMETHOD(GetShareWithItems)(BOOL, INSEShareWithArray** out) override {
    ATL::CComObject<FixedUsers>* users = nullptr;
    ATL::CComObject<FixedUsers>::CreateInstance(&users);
    // The new collection has no references yet. This one keeps it alive while it is filled, and
    // Detach then passes that same reference to the caller, leaving the count at one.
    ATL::CComPtr<INSEShareWithArray> keep(users);
    // The pairs deduce to a wide-string pointer and an int, so names of different lengths still
    // have one type and can stand in the same list.
    for (const auto& [name, mode] : {std::pair{L"ben@example.com", 1}, std::pair{L"cara@example.com", 0}}) {
      ATL::CComObject<FixedUser>* user = nullptr;
      ATL::CComObject<FixedUser>::CreateInstance(&user);
      user->name = name;
      user->mode = mode;
      // Storing the user in a smart pointer gives it its first reference; it is released when the
      // collection goes away.
      users->users.emplace_back(user);
    }
    *out = keep.Detach();
    return S_OK;
  }
  STDMETHOD(Share)(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHOD(DeleteShareWith)(INSEShareWith*) override { return E_NOTIMPL; }
};

// An item array whose count is fixed at one. The item member has to be set before GetAt is called,
// since index 0 is passed straight on to it.
class OneItem : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public INSEItemArray {
 public:
  BEGIN_COM_MAP(OneItem)
  COM_INTERFACE_ENTRY(INSEItemArray)
  END_COM_MAP()

  ATL::CComPtr<IUnknown> item;
  STDMETHOD(GetCount)(UINT* count) override {
    *count = 1;
    return S_OK;
  }
  STDMETHOD(GetAt)(UINT index, REFIID riid, void** ppv) override {
    if (index != 0) return E_INVALIDARG;
    // Asks the item itself for the interface, so the page can get at INSEItem or INSEShareable,
    // whichever it names, and gets E_NOINTERFACE for what the item does not offer.
    return item->QueryInterface(riid, ppv);
  }
};

// Hosts the page in a window of the sheet's page size, with the list and the context, posts the
// value events given and takes the picture.
// The icons a sheet of the item shows (a plain file or folder of its name), for the host to
// hand to its page as the sheet does; both null when there are none.
struct sheet_icons {
  // Both start as null, and every early way out of the constructor leaves them so; the destructor
  // relies on that to know what there is to destroy.
  HICON big = nullptr, small = nullptr;
  sheet_icons(const wchar_t* name, bool folder) {
    IExtractIconW* extractor = nullptr;
    // The name and attributes are enough to choose an icon, so no such file or folder has to exist
    // on the disk.
    if (FAILED(SHCreateFileExtractIconW(name, folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL,
                                        IID_IExtractIconW, reinterpret_cast<void**>(&extractor))))
      return;
    wchar_t file[260] = {};
    int index = 0;
    UINT flags = 0;
    // The last argument of Extract packs two sizes: the low word, 0x20, asks for a 32-pixel big
    // icon, and the high word, 0x10, for a 16-pixel small one.
    if (SUCCEEDED(extractor->GetIconLocation(0, file, 260, &index, &flags)))
      extractor->Extract(file, static_cast<UINT>(index), &big, &small, 0x100020);
    extractor->Release();
  }
  // Extract gives the icons to the caller, and WM_SETICON does not take them over, so they are
  // destroyed here. The object must therefore outlive the window that shows them.
  ~sheet_icons() {
    if (big) ::DestroyIcon(big);
    if (small) ::DestroyIcon(small);
  }
};

// Takes a page through the calls of a property sheet in order: context, objects, size, activation,
// showing. The picture is taken after the posted events have been served, and the page is then
// closed before its host. The page type must offer SetContext and m_hWnd besides IPropertyPage.
template <class Page>
void show_page(const capture& take, const std::function<void(IAsyncPropertiesList*)>& fill,
               const item_sheet::page_context& context, const std::vector<std::pair<WPARAM, int>>& events = {},
               const sheet_icons* icons = nullptr) {
  // The size is only a start: the host is resized once the page has told its own, before the page
  // is activated in it.
  HWND host = ::CreateWindowExW(0, L"Static", L"Properties", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
  // Done before the page is activated, so a page that asks its host for the icons while it starts
  // up finds them there.
  if (icons) {
    ::SendMessageW(host, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icons->big));
    ::SendMessageW(host, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icons->small));
  }
  ATL::CComObject<CAsyncPropertiesList>* list = nullptr;
  ATL::CComObject<CAsyncPropertiesList>::CreateInstance(&list);
  // Holds the list while it is filled and shown. The list is filled completely before the page
  // gets it through SetObjects.
  ATL::CComPtr<IAsyncPropertiesList> keep(list);
  fill(list);
  ATL::CComObject<Page>* made = nullptr;
  ATL::CComObject<Page>::CreateInstance(&made);
  ATL::CComPtr<IPropertyPage> page(made);
  // The caller's context is constant and cannot know the host window, so a copy is completed with
  // it.
  item_sheet::page_context c = context;
  c.sheet = host;
  made->SetContext(c);
  IUnknown* objects[] = {keep.p};
  page->SetObjects(1, objects);
  // Only the size is used. The title comes in task memory and is freed at once; with the structure
  // zeroed, a page that sets no title leaves a null pointer, which CoTaskMemFree accepts.
  PROPPAGEINFO info{};
  page->GetPageInfo(&info);
  CoTaskMemFree(info.pszTitle);
  ::SetWindowPos(host, nullptr, 0, 0, info.size.cx, info.size.cy, SWP_NOZORDER | SWP_NOMOVE);
  RECT r{0, 0, info.size.cx, info.size.cy};
  page->Activate(host, &r, TRUE);
  page->Show(SW_SHOW);
  // The page's window exists only after Activate, so the events can be posted no earlier. They are
  // delivered in the order given when pump runs.
  for (const auto& [what, id] : events) ::PostMessageW(made->m_hWnd, item_sheet::WM_VALUE_EVENT, what, id);
  // Lets the page handle its events and paint; without it the picture would be taken with those
  // messages still in the queue.
  pump();
  take(host);
  // Closes the page's own window while its parent still exists; only then is the host destroyed.
  page->Deactivate();
  ::DestroyWindow(host);
}

const std::wstring k_link = L"https://example.com/f/9d3c1a/Quarterly%20report.docx";

void links_of_file(const capture& take) {
  show_page<CPropertiesLinksDlg>(take,
                                 [](IAsyncPropertiesList* list) {
                                   // Five texts by position: the link, its download and stream
                                   // forms, an empty one, and the edit link. The empty text holds
                                   // index 3, so the edit link stays at index 4.
                                   AddTexts(list, property_id::links,
                                            {k_link, k_link + L"/download", k_link + L"/stream", L"",
                                             L"https://docs.example.com/edit/9d3c1a"});
                                 },
                                 {});
}

void links_of_folder(const capture& take) {
  item_sheet::page_context c;
  c.has_folder = true;
  show_page<CPropertiesLinksDlg>(take,
                                 [](IAsyncPropertiesList* list) {
                                   AddTexts(list, property_id::links, {L"https://example.com/d/51af0e/Plans"});
                                   // Here one text holds the links of several files, each ended by
                                   // a line break. The first text has the plain links of a.txt and
                                   // b.txt, the second their download links in the same order.
                                   AddTexts(list, property_id::links_of_folder,
                                            {L"https://example.com/f/1/a.txt\r\nhttps://example.com/f/2/b.txt\r\n",
                                             L"https://example.com/f/1/a.txt/download\r\n"
                                             L"https://example.com/f/2/b.txt/download\r\n"});
                                 },
                                 c);
}

void permissions_of(const capture& take, bool folders) {
  item_sheet::page_context c;
  c.folders_only = folders;
  show_page<CPropertiesPermissionsDlg>(take,
                                       [folders](IAsyncPropertiesList* list) {
                                         // The access value is -1 in the folders scene and 2 in
                                         // the other; the remaining values are the same in both.
                                         AddNumber(list, property_id::access, folders ? -1 : 2);
                                         item_pages::PropValue bits;
                                         item_pages::IntsVector({1, -1, 0, 1}, &bits);
                                         AddValue(list, property_id::folder_permissions, bits);
                                         // Only a number: no items are put in the context, so the
                                         // count of two rests on this value alone.
                                         AddNumber(list, property_id::items_count, 2);
                                       },
                                       c);
}

// The versions listed (0), none (1), or versioning off for the account (2), whose page never asks
// for the versions.
void versions_in(const capture& take, int state) {
  using events = std::vector<std::pair<WPARAM, int>>;
  ATL::CComObject<FixedVersions>* versions = nullptr;
  ATL::CComObject<FixedVersions>::CreateInstance(&versions);
  // Keeps the collection alive until the picture is done, also in states 1 and 2, where it stays
  // empty.
  ATL::CComPtr<INSEFileVersionInfoArray> keep(versions);
  if (state == 0) {
    const struct {
      const wchar_t* version;
      ULONGLONG size;
    } rows[] = {{L"3", 48213}, {L"2", 47100}, {L"", 0}};
    for (const auto& row : rows) {
      ATL::CComObject<FixedVersion>* version = nullptr;
      ATL::CComObject<FixedVersion>::CreateInstance(&version);
      version->version = row.version;
      // The last row has size 0, which selects 30522 instead; the other two rows keep their own
      // sizes, 48213 and 47100.
      version->size = row.size ? row.size : 30522;
      // The row's index is taken off in whole days, so the rows run from newest to oldest, each at
      // noon: 46000.5, 45999.5 and 45998.5.
      version->date = 46000.5 - static_cast<double>(&row - rows);
      versions->versions.emplace_back(version);
    }
  }
  show_page<CPropertiesVersionsDlg>(
      take,
      [&](IAsyncPropertiesList* list) {
        item_pages::PropValue flag;
        flag.vt = VT_BOOL;
        flag.boolVal = state == 2 ? VARIANT_FALSE : VARIANT_TRUE;
        AddValue(list, property_id::versioning_enabled, flag);
        item_pages::PropValue collection;
        collection.vt = VT_UNKNOWN;
        collection.punkVal = keep.p;
        // A VT_UNKNOWN value owns a reference that is released when it is cleared, so it needs one
        // besides the one keep holds.
        keep.p->AddRef();
        // The collection is added in every state. In state 2 no load event is posted for it, only
        // the one for the versioning flag.
        AddValue(list, property_id::versions, collection);
      },
      {}, state == 2 ? events{{item_sheet::k_value_load_end, property_id::versioning_enabled}}
                     : events{{item_sheet::k_value_load_end, property_id::versioning_enabled},
                              {item_sheet::k_value_load_end, property_id::versions}});
}

void sharing_with_two(const capture& take) {
  ATL::CComObject<FixedFolder>* folder = nullptr;
  ATL::CComObject<FixedFolder>::CreateInstance(&folder);
  // The folder inherits IUnknown along two paths, through INSEItem and INSEShareable, so the cast
  // has to say which one is meant.
  ATL::CComPtr<IUnknown> keep_folder(static_cast<INSEItem*>(folder));
  ATL::CComObject<OneItem>* items = nullptr;
  ATL::CComObject<OneItem>::CreateInstance(&items);
  ATL::CComPtr<INSEItemArray> keep_items(items);
  items->item = keep_folder;
  item_sheet::page_context c;
  // The page only needs a folder to be there; the fixed one stands in for it.
  c.folder = reinterpret_cast<INSEDirectory*>(static_cast<INSEItem*>(folder));
  c.items = items;
  // Declared before the call and destroyed after it, so the icons are still valid until show_page
  // has destroyed the host window.
  const sheet_icons icons(L"Team plans", true);
  // The list is left empty and no events are posted; the names and share modes are there for the
  // page to read from the item in the context.
  show_page<CPropertiesShareFolderDlg>(take, [](IAsyncPropertiesList*) {}, c, {}, &icons);
}

}  // namespace

// The scene numbers are the contract with the caller: 0 and 1 are links, 2 and 3 permissions, 4 to
// 6 versions, 7 sharing. For any other number nothing is shown and take is not called.
void PictureItemPage(const std::function<void(HWND)>& take, int scene) {
  switch (scene) {
    case 0: return links_of_file(take);
    case 1: return links_of_folder(take);
    case 2: return permissions_of(take, false);
    case 3: return permissions_of(take, true);
    case 4: return versions_in(take, 0);
    case 5: return versions_in(take, 1);
    case 6: return versions_in(take, 2);
    case 7: return sharing_with_two(take);
    default: return;
  }
}
