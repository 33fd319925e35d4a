// The item property sheet pictured from a module of its own (its dialog and string numbers are taken
// in the gallery's own module): the sheet with its General page over items that answer at once.
#include <atomic>
#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/com/allocators.h"
#include "platform/com/propvariant.h"
#include "platform/shell/icons/extract_icon.h"
#include "platform/ui/queue/queue.h"
#include "platform/shell/data_object.h"
#include "shellext/integration/background_menu.h"
#include "shellext/integration/item_menu.h"
#include "shellext/namespace/item_model.h"
#include "shellext/namespace/quillmere_module.h"
#include "shellext/propsheets/general_pages.h"
#include "shellext/propsheets/item_page_factories.h"
#include "shellext/propsheets/item_sheet.h"
#include "shellext/propsheets/tests/stand_in_page.h"
#include "shellext/propsheets/tests/gallery/item_sheet_scene_module.h"

namespace {


// Returns the copy in task memory, which the receiver frees with CoTaskMemFree.
HRESULT Dup(const std::wstring& text, LPWSTR* out) { return SHStrDupW(text.c_str(), out); }

// An item of the picture: a file or a folder with fixed answers, in the Trash or not.
class pictured_item : public INSEDirectory, public INSEFile, public INSETrashedItem {
 public:
  // A new item already counts one reference, which belongs to whoever created it. The folder and
  // deleted settings are fixed here and decide which interfaces QueryInterface will give.
  pictured_item(std::wstring name, bool folder, bool deleted, DWORD flags = 0)
      : name_(std::move(name)), folder_(folder), deleted_(deleted), flags_(flags) {}
  virtual ~pictured_item() = default;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The object holds an INSEItem in both its directory and its file part. The folder setting
    // picks one of them, and IUnknown and INSEItem always get that same pointer, as COM identity
    // demands. A file refuses INSEDirectory, a folder refuses INSEFile, and INSETrashedItem is
    // there only for deleted items.
    if (riid == IID_IUnknown || riid == IID_INSEItem || (folder_ && riid == IID_INSEDirectory))
      *ppv = folder_ ? static_cast<INSEItem*>(static_cast<INSEDirectory*>(this))
                     : static_cast<INSEItem*>(static_cast<INSEFile*>(this));
    else if (!folder_ && riid == IID_INSEFile)
      *ppv = static_cast<INSEFile*>(this);
    else if (deleted_ && riid == IID_INSETrashedItem)
      *ppv = static_cast<INSETrashedItem*>(this);
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because the object's members are gone after the delete.
    const long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  STDMETHODIMP IsFolder(BOOL* folder) override {
    *folder = folder_;
    return S_OK;
  }
  STDMETHODIMP GetDisplayName(LPWSTR* name) override { return Dup(name_, name); }
  // Puts the drive's name in front whatever form is asked for: "Summary.txt" becomes "Quillmere
  // Drive\Summary.txt".
  STDMETHODIMP GetDisplayNameOf(SHGDNF, LPWSTR* name) override { return Dup(L"Quillmere Drive\\" + name_, name); }
  STDMETHODIMP GetTypeName(LPWSTR* type) override { return Dup(folder_ ? L"File folder" : L"Text Document", type); }
  // The key is not looked at, so every property asked for is the same date. The fraction 0.4375 of
  // a day is 10.5 hours, so the time is 10:30.
  STDMETHODIMP GetDetailsEx(const PROPERTYKEY*, PROPVARIANT* value) override {
    PropVariantInit(value);
    value->vt = VT_DATE;
    value->date = 46000.4375;
    return S_OK;
  }
  STDMETHODIMP GetDescription(LPWSTR* description) override { return Dup(L"Figures of the third quarter", description); }
  // The opposite of deleted, so items pictured in the Trash report themselves as not active.
  STDMETHODIMP IsActive(BOOL* active) override {
    *active = !deleted_;
    return S_OK;
  }
  // Gives the flags passed to the constructor: zero unless the creator sets them, as picture_sheet
  // does for the Trash folder.
  STDMETHODIMP GetFolderFlags(DWORD* flags) override {
    *flags = flags_;
    return S_OK;
  }
  STDMETHODIMP EnumItems(SHCONTF, INSEItemArray**) override { return E_NOTIMPL; }
  STDMETHODIMP GetSize(ULONGLONG* size) override {
    *size = 48213;
    return S_OK;
  }
  STDMETHODIMP GetPrice(double* price) override {
    *price = 0;
    return S_OK;
  }
  STDMETHODIMP HasPassword(BOOL* has) override {
    *has = FALSE;
    return S_OK;
  }
  STDMETHODIMP GetOriginalLocation(LPWSTR* path) override { return Dup(L"Quillmere Drive\\Reports", path); }

  // Any child of the folder is the document the pictured menus are about.
  STDMETHODIMP GetItem(PCUIDLIST_RELATIVE, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The child starts with one reference and QueryInterface adds the caller's. The Release below
    // then drops the first, so the caller is left as sole owner, or, if the interface was refused,
    // the child is deleted.
    auto* child = new pictured_item(L"Quarterly summary.docx", false, false);
    const HRESULT hr = child->QueryInterface(riid, ppv);
    child->Release();
    return hr;
  }
  STDMETHODIMP GetFileName(LPWSTR* name) override { return Dup(name_, name); }
  // A folder one may write into.
  STDMETHODIMP GetAttributes(SFGAOF, SFGAOF* attributes) override {
    *attributes = 0;
    return S_OK;
  }
  // The icon of a plain file or folder of the name, as the extension's own items give it when
  // they have no icon of their own; the sheet and its pages show it.
  STDMETHODIMP GetExtractIcon(UINT, REFIID riid, void** ppv) override {
    // The icon is chosen from the name and attributes alone, so nothing of that name has to exist.
    // For a file the extension in the name matters; folders all use the same fixed name.
    return SHCreateFileExtractIconW(folder_ ? L"folder" : name_.c_str(),
                                    folder_ ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL, riid, ppv);
  }

// Supplies the rest of a method after its parameter list. The interfaces' methods must all be
// defined for the class to be created, and those the pictures do without fail with E_NOTIMPL. To
// give one an answer, write it out above and take its line from this list.
#define QM_NOT_HERE override { return E_NOTIMPL; }
  STDMETHODIMP GetChildIDList(PITEMID_CHILD*) QM_NOT_HERE
  STDMETHODIMP GetAbsoluteIDList(PIDLIST_ABSOLUTE*) QM_NOT_HERE
  STDMETHODIMP GetPropertyKeys(PROPERTYKEY**, UINT*) QM_NOT_HERE
  STDMETHODIMP GetLink(LPWSTR*) QM_NOT_HERE
  STDMETHODIMP GetAccess(int*) QM_NOT_HERE
  STDMETHODIMP SetAccess(int) QM_NOT_HERE
  STDMETHODIMP SetDescription(LPCWSTR) QM_NOT_HERE
  STDMETHODIMP GetIconLocation(LPWSTR*, int*) QM_NOT_HERE
  STDMETHODIMP GetShareIconLocation(LPWSTR*, int*) QM_NOT_HERE
  STDMETHODIMP GetExtractImage(UINT_PTR, REFIID, void**) QM_NOT_HERE
  STDMETHODIMP GetUserAccessMode(int*) QM_NOT_HERE
  STDMETHODIMP GetLocalTempPath(LPWSTR*, BOOL) QM_NOT_HERE
  STDMETHODIMP GetCacheInfo(ULONGLONG*) QM_NOT_HERE
  STDMETHODIMP GetItemFresh(PCUIDLIST_RELATIVE, REFIID, void**) QM_NOT_HERE
  STDMETHODIMP ParseDisplayName(LPCWSTR, REFIID, void**) QM_NOT_HERE
  STDMETHODIMP GetContentFlags(DWORD*) QM_NOT_HERE
  STDMETHODIMP GetColumnInfo(UINT, PROPERTYKEY*, SHELLDETAILS*, SHCOLSTATEF*) QM_NOT_HERE
  STDMETHODIMP EnumObjects(SHCONTF, PITEMID_CHILD**, UINT*) QM_NOT_HERE
  STDMETHODIMP Refresh() QM_NOT_HERE
  STDMETHODIMP CreateFolder(LPCWSTR, REFIID, void**) QM_NOT_HERE
  STDMETHODIMP CreateFile(LPCWSTR, int, REFIID, void**) QM_NOT_HERE
  STDMETHODIMP RenameItem(INSEItem*, LPCWSTR, PIDLIST_ABSOLUTE*) QM_NOT_HERE
  STDMETHODIMP SetAccessWithChildFiles(int) QM_NOT_HERE
  STDMETHODIMP GetPermissions(DWORD*) QM_NOT_HERE
  STDMETHODIMP SetPermissions(DWORD) QM_NOT_HERE
  STDMETHODIMP IsReserved(BOOL*) QM_NOT_HERE
  STDMETHODIMP IsRoot(BOOL*) QM_NOT_HERE
  STDMETHODIMP SetPrice(double) QM_NOT_HERE
  STDMETHODIMP SetPassword(LPCWSTR) QM_NOT_HERE
  STDMETHODIMP GetStreamLink(LPWSTR*) QM_NOT_HERE
  STDMETHODIMP GetStreamLink2(LPWSTR*) QM_NOT_HERE
  STDMETHODIMP GetDirectLink(LPWSTR*) QM_NOT_HERE
  STDMETHODIMP GetDirectLink2(LPWSTR*) QM_NOT_HERE
  STDMETHODIMP GetHtmlEmbed(LPWSTR*) QM_NOT_HERE
  STDMETHODIMP GetEditLink(LPWSTR*) QM_NOT_HERE
  STDMETHODIMP GetStream(REFIID, void**) QM_NOT_HERE
  STDMETHODIMP GetVersion(UINT*) QM_NOT_HERE
  STDMETHODIMP GetVersions(REFIID, void**) QM_NOT_HERE
  STDMETHODIMP RemoveVersion(INSEFileVersionInfo*) QM_NOT_HERE
#undef QM_NOT_HERE

 private:
  // Starts at one, so a new object must be put into a smart pointer with Attach. Plain assignment
  // would add a second reference that nobody releases.
  std::atomic<long> refs_{1};
  std::wstring name_;
  bool folder_, deleted_;
  DWORD flags_;
};

class pictured_items : public INSEItemArray {
 public:
  // Takes over the one reference each item was created with and adds none; the destructor gives
  // them back. The caller must not release the items itself.
  explicit pictured_items(std::vector<pictured_item*> items) : items_(std::move(items)) {}
  virtual ~pictured_items() {
    for (auto* item : items_) item->Release();
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // The comma clears the output pointer first and then returns E_NOINTERFACE, all in one
    // statement.
    if (riid != IID_IUnknown && riid != IID_INSEItemArray) return (*ppv = nullptr), E_NOINTERFACE;
    *ppv = static_cast<INSEItemArray*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    const long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  STDMETHODIMP GetCount(UINT* count) override {
    *count = static_cast<UINT>(items_.size());
    return S_OK;
  }
  STDMETHODIMP GetAt(UINT index, REFIID riid, void** ppv) override {
    // Refuses an index at or past the end before the vector is read. Otherwise the item decides
    // which interfaces it gives, and adds the caller's reference.
    if (index >= items_.size()) return E_INVALIDARG;
    return items_[index]->QueryInterface(riid, ppv);
  }

 private:
  std::atomic<long> refs_{1};
  std::vector<pictured_item*> items_;
};

struct pictured {
  // Only pointed to here; pictured_item copies the text into its own string when it is made.
  const wchar_t* name;
  bool folder;
};

// The sheet of the items of a folder (in the Trash when asked), pictured once the values the page
// shows have come (the size of folders, counted for seconds, may still be loading).
void picture_sheet(const std::function<void(HWND)>& take, const std::vector<pictured>& selection, bool in_trash) {
  // CoInitialize also succeeds, with S_FALSE, when COM is already running on the thread, and that
  // call too must be balanced. If it fails, CoUninitialize is left out at the end.
  const bool com = SUCCEEDED(CoInitialize(nullptr));
  {
    // Declared first in the block, so it is destroyed after the folder, the array and the sheet.
    // The block itself ends before CoUninitialize, so every COM pointer is released while COM is
    // still up.
    CQuillmereModule module;
    constexpr DWORD k_trash = nse_folder_flags::trash | nse_folder_flags::virtual_folder;
    ATL::CComPtr<INSEDirectory> folder;
    // Attach takes over the reference the new folder is born with. The folder itself is never
    // marked as deleted, even for the Trash; only its flags and name differ.
    folder.Attach(static_cast<INSEDirectory*>(
        new pictured_item(in_trash ? L"Trash" : L"Reports", true, false, in_trash ? k_trash : 0)));
    std::vector<pictured_item*> items;
    // In the Trash scene each item is marked as deleted, so it offers INSETrashedItem and reports
    // itself as not active.
    for (const auto& p : selection) items.push_back(new pictured_item(p.name, p.folder, in_trash));
    ATL::CComPtr<INSEItemArray> array;
    array.Attach(new pictured_items(items));
    for (int kind = item_sheet::permissions; kind < item_sheet::k_page_kinds; ++kind)
      item_sheet::SetPageMaker(static_cast<item_sheet::page_kind>(kind), &item_sheet::CreateStandInPage);
    std::wstring key;
    CNSEItemsPropSheet::BuildDialogKey(folder, array, key);
    {
      // The sheet lives in a block of its own, so it is gone before the page makers are reset and
      // before the folder and the array are released.
      CNSEItemsPropSheet sheet(nullptr, key, folder, array, 0);
      (void)item_sheet::SheetResources();
      // If the window cannot be created, no picture is taken, but the cleanup after the block
      // still runs.
      if (sheet.Create(nullptr)) {
        sheet.ShowWindow(SW_SHOW);
        // Serves the page's value events for a moment: every value but a folder's size is there.
        const ULONGLONG until = GetTickCount64() + 1500;
        // Runs for the full 1500 ms even if all values come sooner. The inner loop empties the
        // queue each time round, so values that arrive late are still shown.
        while (GetTickCount64() < until) {
          MSG msg;
          while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
          }
          // Sleeps until a message arrives, but for no more than 20 ms, so the time limit is
          // checked again even when nothing happens. An idle sheet takes about 75 rounds at most.
          MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
        take(sheet.m_hWnd);
        // The window is destroyed here, after the picture and before the sheet object that serves
        // it leaves its block.
        sheet.DestroyWindow();
      }
    }
    for (int kind = item_sheet::permissions; kind < item_sheet::k_page_kinds; ++kind)
      item_sheet::SetPageMaker(static_cast<item_sheet::page_kind>(kind), nullptr);
  }
  if (com) CoUninitialize();
}

}  // namespace

void PictureItemSheet(const std::function<void(HWND)>& take, int scene) {
  switch (scene) {
    case 0:
      picture_sheet(take, {{L"Summary.txt", false}}, false);
      break;
    case 1:
      picture_sheet(take, {{L"Summary.txt", false}, {L"Notes.txt", false}}, false);
      break;
    case 2:
      picture_sheet(take, {{L"Summary.txt", false}}, true);
      break;
    case 3:
      picture_sheet(take, {{L"Quarterly", true}}, false);
      break;
    // Every number other than 0 to 3 gives the mixed selection of a folder and a file, so an
    // unknown scene still yields a picture.
    default:
      picture_sheet(take, {{L"Quarterly", true}, {L"Summary.txt", false}}, false);
      break;
  }
}

HRESULT FillBackgroundMenu(HMENU menu) {
  // Comes before the smart pointers so that it is destroyed after them, when the folder and the
  // menu object have been released.
  CQuillmereModule module;
  ATL::CComPtr<INSEDirectory> folder;
  folder.Attach(static_cast<INSEDirectory*>(new pictured_item(L"Reports", true, false)));
  ATL::CComPtr<IContextMenu> background;
  HRESULT hr = CBGContextMenu::Create(nullptr, folder, nullptr, IID_IContextMenu, reinterpret_cast<void**>(&background));
  if (FAILED(hr)) return hr;
  // As the view asks for its background's menu.
  hr = background->QueryContextMenu(menu, 0, 1, 0x7FFF, CMF_NORMAL | 0x20000);
  // On success QueryContextMenu returns a count derived from the command ids it used, not plain
  // S_OK. It is flattened here, so callers can compare with S_OK; failures go through unchanged.
  return FAILED(hr) ? hr : S_OK;
}

// Fills the menu through the callback directly, without a shell menu around it. The callback, data
// object and folder are released on return, so the caller gets the entries but no object to run
// them.
HRESULT FillItemMenu(HMENU menu) {
  CQuillmereModule module;
  ATL::CComPtr<INSEDirectory> folder;
  folder.Attach(static_cast<INSEDirectory*>(new pictured_item(L"Reports", true, false)));
  ATL::CComPtr<IContextMenuCB> callback;
  HRESULT hr = CContextMenuCBImpl::Create(folder, IID_IContextMenuCB, reinterpret_cast<void**>(&callback));
  if (FAILED(hr)) return hr;
  // One child of the folder, as the view hands the selection over: an ID-list array.
  static const BYTE child[] = {8, 0, 'd', 'o', 'c', 'u', 'm', 'e', 0, 0};
  static const BYTE root[] = {0, 0};
  // The folder's GetItem ignores the ID list it is given, so a child asked for by this one is
  // always the fixed document, whatever the bytes say.
  PCUIDLIST_RELATIVE children[] = {reinterpret_cast<PCUIDLIST_RELATIVE>(child)};
  ATL::CComPtr<IDataObject> data;
  hr = CIDLData_CreateFromIDArray(reinterpret_cast<PCIDLIST_ABSOLUTE>(root), 1, children, &data);
  if (FAILED(hr)) return hr;
  // Entries go in at position 0 with command ids from 1 to 0x7FFF, the same range
  // FillBackgroundMenu uses; there is no id map. The structure is a local, so it is valid only
  // during the call below.
  QCMINFO info{menu, 0, 1, 0x7FFF, nullptr};
  // For DFM_MERGECONTEXTMENU the last parameter carries the QCMINFO. The callback's result is
  // returned as it is, so a caller should test it with SUCCEEDED or FAILED.
  return callback->CallBack(nullptr, nullptr, data, DFM_MERGECONTEXTMENU, 0, reinterpret_cast<LPARAM>(&info));
}
