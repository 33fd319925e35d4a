// The item property sheet: the page choice, the key, the window's tabs and
// buttons, and the sheet's own thread.
#include "shellext/propsheets/item_sheet.h"

#include <algorithm>
#include <atomic>

#include "platform/com/allocators.h"
#include "platform/shell/data_object.h"
#include "platform/shell/icons/extract_icon.h"
#include "platform/shell/shell_threads.h"
#include "platform/ui/controls/tab.h"
#include "platform/ui/core/window.h"
#include "shellext/namespace/item_model.h"
#include "shellext/namespace/object_factory.h"
#include "shellext/namespace/parsed_id_list.h"
#include "shellext/propsheets/item_page_factories.h"
#include "shellext/propsheets/sheet_strings.h"
#include "shellutils/shellutils.h"

namespace item_sheet {

namespace {

// Opens a property sheet for a selection of shell items, each request on its own thread.
// StartItemsPropertySheet packs the request, and the thread turns the data object into an item
// array and hands it to RunItemsSheet. That builds a key from the names, joins a sheet already
// open under the same key, or runs a new one. While the dialog initialises, MakePages asks
// ChoosePages which pages fit, creates them, gives them their value lists and adds them in
// TabOrder. The tab control's index and the page index must stay in step, since tab clicks are
// turned straight into page numbers.
constexpr DWORD k_trash_flags = nse_folder_flags::trash | nse_folder_flags::virtual_folder;  // 0x10001000
constexpr DWORD k_virtual_like_a = 0x02001000;
constexpr DWORD k_virtual_like_b = 0x40001000;

// A text handed out by an item call, freed at the end of its scope.
struct task_text {
  LPWSTR p = nullptr;
  task_text() = default;
  // Copying is forbidden because two owners of the same pointer would free it twice.
  task_text(const task_text&) = delete;
  task_text& operator=(const task_text&) = delete;
  // CoTaskMemFree accepts null, so a text that was never filled in needs no check.
  ~task_text() { CoTaskMemFree(p); }
  std::wstring str() const { return p ? std::wstring(p) : std::wstring(); }
};

// Gives a null pointer when the item can't be fetched as I, so callers test the pointer rather
// than an HRESULT.
template <class I>
ATL::CComPtr<I> ItemAt(INSEItemArray* items, UINT index) {
  ATL::CComPtr<I> item;
  if (FAILED(items->GetAt(index, win::iid_of<I>(), reinterpret_cast<void**>(&item)))) item.Release();
  return item;
}

// Tests for an interface by querying it; the reference gained is dropped on return. Null answers
// false.
template <class I>
bool Answers(IUnknown* object) {
  if (!object) return false;
  ATL::CComPtr<I> other;
  return SUCCEEDED(object->QueryInterface(win::iid_of<I>(), reinterpret_cast<void**>(&other)));
}

// False when the object is null, is not an INSEDirectory or fails to give its flags; the flags may
// be used only after true.
bool FlagsOf(IUnknown* object, DWORD* flags) {
  ATL::CComPtr<INSEDirectory> directory;
  if (!object || FAILED(object->QueryInterface(IID_INSEDirectory, reinterpret_cast<void**>(&directory)))) return false;
  return SUCCEEDED(directory->GetFolderFlags(flags));
}

// A folder that counts as ordinary here: not virtual, or one of the two virtual
// kinds that are.
bool OrdinaryFolderFlags(DWORD flags) {
  // Both bits of a mask must be present, hence the comparison with the whole mask: 0x02000000
  // without 0x1000 does not match k_virtual_like_a.
  return !(flags & nse_folder_flags::virtual_folder) || (flags & k_virtual_like_a) == k_virtual_like_a ||
         (flags & k_virtual_like_b) == k_virtual_like_b;
}

}  // namespace

HRESULT ChoosePages(INSEDirectory* folder, INSEItemArray* items, page_choice* choice) {
  if (!choice) return E_POINTER;
  *choice = page_choice{};
  // The choice has already been reset here, so a failure from this point on never leaves an
  // earlier caller's pages in it.
  if (!items) return E_INVALIDARG;
  UINT count = 0;
  if (HRESULT hr = items->GetCount(&count); FAILED(hr)) return hr;
  UINT files = 0, folders = 0;
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<INSEItem> item;
    if (HRESULT hr = items->GetAt(i, IID_INSEItem, reinterpret_cast<void**>(&item)); FAILED(hr)) return hr;
    BOOL is_folder = FALSE;
    if (HRESULT hr = item->IsFolder(&is_folder); FAILED(hr)) return hr;
    ++(is_folder ? folders : files);
  }
  // Two files and one folder give folders_only false and has_folder true. An empty selection gives
  // false for both.
  choice->folders_only = folders > 0 && files == 0;
  choice->has_folder = folders > 0;

  DWORD folder_flags = 0;
  const bool folder_flags_read = FlagsOf(folder, &folder_flags);
  // Unreadable flags count as not ordinary, which withholds links, sharing, versions and
  // permissions. The trash test compares the whole value, not single bits.
  const bool in_ordinary_folder = folder_flags_read && folder_flags != k_trash_flags;
  ATL::CComPtr<INSEItem> first = count ? ItemAt<INSEItem>(items, 0) : ATL::CComPtr<INSEItem>();
  BOOL first_is_folder = FALSE;
  if (first) first->IsFolder(&first_is_folder);
  DWORD first_flags = 0;
  // Read only for a folder, so the tests below need first_is_folder or first_flags_read before
  // they rely on first_flags.
  const bool first_flags_read = first && first_is_folder && FlagsOf(first, &first_flags);

  // Only a selection purely of files gets general_files. A mixed or an empty one gets
  // general_folders.
  choice->kinds.push_back(files > 0 && folders == 0 ? general_files : general_folders);
  // Links: one item, not in the trash nor in a secure folder; a file, or a
  // folder that is not secure and counts as ordinary.
  if (count == 1 && in_ordinary_folder && !(folder_flags & nse_folder_flags::encrypted) && first &&
      (!first_is_folder || (!Answers<INSEEncrypted>(first) && first_flags_read && OrdinaryFolderFlags(first_flags))))
    choice->kinds.push_back(links);
  // Sharing: one folder that is not secure and can be versioned.
  if (count == 1 && in_ordinary_folder && first && Answers<INSEDirectory>(first) && !Answers<INSEEncrypted>(first) &&
      FlagsOf(first, &first_flags) && (first_flags & nse_folder_flags::versioning))
    choice->kinds.push_back(sharing);
  // Sync and Backup: no item deleted.
  bool all_active = count > 0;
  // Stops at the first item that is missing, fails to answer or is not active; unlike the counting
  // above, such a failure only drops the page and does not fail the choice.
  for (UINT i = 0; all_active && i < count; ++i) {
    ATL::CComPtr<INSEItem> item = ItemAt<INSEItem>(items, i);
    BOOL active = FALSE;
    all_active = item && SUCCEEDED(item->IsActive(&active)) && active;
  }
  if (all_active) choice->kinds.push_back(sync_backup);
  if (count == 1 && in_ordinary_folder && first && Answers<INSEFile>(first)) choice->kinds.push_back(versions);
  // Permissions: judged on the first item alone.
  if (in_ordinary_folder && first && (!first_is_folder || (first_flags_read && OrdinaryFolderFlags(first_flags))))
    choice->kinds.push_back(permissions);
  return S_OK;
}

// Walks a fixed order and keeps the kinds that were made, so duplicates collapse into one tab. For
// example general_files, links, sync_backup, versions, permissions becomes general_files,
// permissions, links, versions, sync_backup.
std::vector<page_kind> TabOrder(const std::vector<page_kind>& made) {
  std::vector<page_kind> out;
  for (page_kind kind : {general_files, general_folders, permissions, links, versions, sharing, sync_backup})
    if (std::find(made.begin(), made.end(), kind) != made.end()) out.push_back(kind);
  return out;
}

namespace {
// Static storage starts these as null, which means the built-in factory is used. They are atomic
// because sheets on several threads read them.
std::atomic<page_maker> g_page_makers[k_page_kinds];
}  // namespace

// The kind is used directly as an array index, so it must be below k_page_kinds. Storing null
// brings the built-in factory back.
void SetPageMaker(page_kind kind, page_maker maker) { g_page_makers[kind].store(maker); }

HRESULT CreatePage(page_kind kind, const page_context& context, IPropertyPage** page) {
  // The maker is loaded once into a local, so a change on another thread can't come between the
  // test and the call.
  if (page_maker maker = g_page_makers[kind].load()) return maker(kind, context, page);
  switch (kind) {
    case general_files:
      return CreateGeneralFilesPage(context, page);
    case general_folders:
      return CreateGeneralFoldersPage(context, page);
    case permissions:
      return CreatePermissionsPage(context, page);
    case links:
      return CreateLinksPage(context, page);
    case versions:
      return CreateVersionsPage(context, page);
    case sharing:
      return CreateSharingPage(context, page);
    case sync_backup:
      return CreateSyncBackupPage(context, page);
  }
  return E_INVALIDARG;
}

}  // namespace item_sheet

using item_sheet::task_text;

// ---- the sheet window ----

HRESULT CNSEPropertySheet::AddPage(IPropertyPage* page, int* index) {
  int at = -1;
  HRESULT hr = SheetBase::AddPage(page, &at);
  if (FAILED(hr)) return hr;
  // Set before the page's info is asked for, so the caller learns the index even if the title
  // can't be read.
  if (index) *index = at;
  PROPPAGEINFO info{};
  info.cb = sizeof(info);
  hr = page->GetPageInfo(&info);
  if (FAILED(hr)) return hr;
  TCITEMW tab{};
  tab.mask = TCIF_TEXT;
  tab.pszText = info.pszTitle ? info.pszTitle : const_cast<LPWSTR>(L"");
  HWND tabs = GetDlgItem(item_sheet::IDC_TABS);
  // The count is the position after the last tab. Appending there keeps tab numbers equal to page
  // numbers as long as each page gets its tab.
  const LRESULT count = ::SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0);
  ::SendMessageW(tabs, TCM_INSERTITEMW, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(&tab));
  // GetPageInfo passes these strings to the caller to free. The title may go only now, after the
  // tab control has taken its own copy during the insertion.
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);
  return S_OK;
}

HRESULT CNSEPropertySheet::SetActivePage(int index) {
  HWND tabs = GetDlgItem(item_sheet::IDC_TABS);
  const LRESULT count = ::SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0);
  // This also rejects the -1 that the tab control reports when nothing is selected.
  if (index < 0 || index >= count) return E_INVALIDARG;
  // The tab is selected whatever this returns, and the result is passed on. TCM_SETCURSEL sends no
  // TCN_SELCHANGE, so OnTabChanged is not entered again from here.
  const HRESULT hr = SheetBase::SetActivePage(index);
  ::SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  // The pages lie over the tab control's body, so they take the clicks there.
  ::SetWindowPos(tabs, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return hr;
}

// The rectangle is the same for every page, so the index is ignored. It is in the sheet's client
// coordinates.
HRESULT CNSEPropertySheet::GetPageRect(int, RECT* rect) {
  if (!rect) return E_POINTER;
  HWND tabs = GetDlgItem(item_sheet::IDC_TABS);
  RECT area{};
  ::GetWindowRect(tabs, &area);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&area), 2);
  // Kept before the shrinking, because the final top is counted from the control's real edge.
  const LONG tab_top = area.top;
  area = RECT{area.left + 1, area.top + 1, area.right - 1, area.bottom - 1};
  RECT first{};
  ::SendMessageW(tabs, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
  const LRESULT rows = ::SendMessageW(tabs, TCM_GETROWCOUNT, 0, 0);
  // The tabs can wrap into several rows, so the height of one tab is multiplied by the rows. With
  // tab_top 10 and two rows of 20 the page starts at 10 + 1 + 40 + 10 = 61.
  area.top = tab_top + 1 + static_cast<LONG>(rows) * (first.bottom - first.top) + 10;
  *rect = area;
  return S_OK;
}

LRESULT CNSEPropertySheet::OnPrint(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  // Only a request for the client area is passed to the tab control.
  if (!(lParam & PRF_CLIENT)) return 0;
  HWND tabs = GetDlgItem(item_sheet::IDC_TABS);
  RECT area{};
  ::GetWindowRect(tabs, &area);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&area), 2);
  HDC dc = reinterpret_cast<HDC>(wParam);
  POINT origin{};
  ::GetViewportOrgEx(dc, &origin);
  // The tab control paints from its own corner at 0,0, so the origin moves to where it sits in the
  // sheet. With an origin of 0,0 and the control at 8,10, its drawing starts at 8,10. The brush
  // origin moves along so that patterned brushes line up.
  const POINT moved{origin.x + area.left, origin.y + area.top};
  ::SetViewportOrgEx(dc, moved.x, moved.y, nullptr);
  ::SetBrushOrgEx(dc, moved.x, moved.y, nullptr);
  return ::SendMessageW(tabs, message, wParam, lParam);
}

LRESULT CNSEPropertySheet::OnTabChanged(int, LPNMHDR, BOOL&) {
  // TCN_SELCHANGE arrives after the selection has moved, so this reads the new tab; SetActivePage
  // then shows its page.
  const LRESULT selected = ::SendMessageW(GetDlgItem(item_sheet::IDC_TABS), TCM_GETCURSEL, 0, 0);
  SetActivePage(static_cast<int>(selected));
  return 0;
}

LRESULT CNSEPropertySheet::OnOK(WORD, WORD, HWND, BOOL&) {
  // A failed apply leaves the sheet open, so the user's changes are not lost with it.
  if (SUCCEEDED(ApplyAll())) EndDialog(IDOK);
  return 0;
}

LRESULT CNSEPropertySheet::OnCancel(WORD, WORD, HWND, BOOL&) {
  EndDialog(IDCANCEL);
  return 0;
}

LRESULT CNSEPropertySheet::OnApply(WORD, WORD, HWND, BOOL&) {
  ApplyAll();
  return 0;
}

LRESULT CNSEPropertySheet::OnPageChanged(UINT, WPARAM wParam, LPARAM, BOOL&) {
  ::EnableWindow(GetDlgItem(item_sheet::IDC_APPLY), wParam != 0);
  return 0;
}

// ---- the sheet of a selection ----

CNSEItemsPropSheet::CNSEItemsPropSheet(HWND owner, std::wstring key, INSEDirectory* folder, INSEItemArray* items,
                                       int start_page)
    : CNSEPropertySheet(owner, std::move(key)),
      m_hWndOwner(owner),
      m_spFolder(folder),
      m_spItems(items),
      m_nStartPage(start_page) {}

// Pages are told to let go of their objects before the sheet's members go; passing zero objects is
// the IPropertyPage way to do that.
CNSEItemsPropSheet::~CNSEItemsPropSheet() {
  for (std::size_t i = 0; i < m_pages.GetCount(); ++i) {
    ATL::CComPtr<IPropertyPage> page;
    if (SUCCEEDED(m_pages[i].QueryInterface(&page))) page->SetObjects(0, nullptr);
  }
  // Extracted icons belong to the sheet and must be destroyed. Those from LoadIconW are shared and
  // must not be.
  if (m_bOwnIcons) {
    if (m_hSmallIcon) ::DestroyIcon(m_hSmallIcon);
    if (m_hBigIcon) ::DestroyIcon(m_hBigIcon);
  }
}

HRESULT CNSEItemsPropSheet::BuildDialogKey(INSEDirectory* folder, INSEItemArray* items, std::wstring& key) {
  key.clear();
  if (!items) return E_INVALIDARG;
  if (folder) {
    task_text name;
    // A folder without a readable name is tolerated and adds nothing to the key, whereas an
    // unreadable item name fails the whole key.
    if (SUCCEEDED(folder->GetDisplayNameOf(0x4000 /* SHGDN_FORADDRESSBAR */, &name.p))) key = name.str();
  }
  UINT count = 0;
  if (HRESULT hr = items->GetCount(&count); FAILED(hr)) return hr;
  std::vector<std::wstring> names;
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<INSEItem> item;
    if (HRESULT hr = items->GetAt(i, IID_INSEItem, reinterpret_cast<void**>(&item)); FAILED(hr)) return hr;
    task_text name;
    if (HRESULT hr = item->GetDisplayName(&name.p); FAILED(hr)) return hr;
    names.push_back(name.str());
  }
  // Sorting makes the key independent of the order of selection: picking b then a in a folder
  // named X gives X\a\b, the same as a then b.
  std::stable_sort(names.begin(), names.end());
  for (const auto& name : names) key += L"\\" + name;
  return S_OK;
}

LRESULT CNSEItemsPropSheet::OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  Base::OnInitDialog(message, wParam, lParam, handled);
  // The sheet's parent is the desktop, so the window to centre on is given explicitly.
  CenterWindow(m_hWndCenter);
  SetTitle();
  SetIcons();
  // Kept in a member because the dialog opens even when making the pages fails.
  m_initResult = MakePages();
  handled = TRUE;
  return TRUE;
}

// A failure leaves the caption from the dialog template; OnInitDialog goes on regardless.
HRESULT CNSEItemsPropSheet::SetTitle() {
  if (!m_spItems) return E_INVALIDARG;
  UINT count = 0;
  if (HRESULT hr = m_spItems->GetCount(&count); FAILED(hr)) return hr;
  ATL::CComPtr<INSEItem> first;
  if (HRESULT hr = m_spItems->GetAt(0, IID_INSEItem, reinterpret_cast<void**>(&first)); FAILED(hr)) return hr;
  task_text name;
  if (HRESULT hr = first->GetDisplayName(&name.p); FAILED(hr)) return hr;
  const std::wstring title =
      sheet_strings::format(count <= 1 ? sheet_strings::title_one : sheet_strings::title_several, name.str().c_str());
  SetWindowText(title.c_str());
  return S_OK;
}

void CNSEItemsPropSheet::SetIcons() {
  if (!m_spItems) return;
  UINT count = 0;
  if (FAILED(m_spItems->GetCount(&count))) return;
  if (count == 1) {
    ATL::CComPtr<INSEItem> first;
    ATL::CComPtr<IExtractIconW> extractor;
    if (FAILED(m_spItems->GetAt(0, IID_INSEItem, reinterpret_cast<void**>(&first))) ||
        FAILED(first->GetExtractIcon(0, IID_IExtractIconW, reinterpret_cast<void**>(&extractor))))
      return;
    wchar_t file[259] = {};
    int index = 0;
    UINT flags = 0;
    if (FAILED(extractor->GetIconLocation(0, file, 259, &index, &flags))) return;
    HICON big = nullptr, small = nullptr;
    // The size argument packs two sizes: the low word 0x20 asks for a big icon of 32 pixels, the
    // high word 0x10 for a small one of 16.
    if (FAILED(extractor->Extract(file, static_cast<UINT>(index), &big, &small, 0x100020))) return;
    m_hBigIcon = big;
    m_hSmallIcon = small;
    m_bOwnIcons = true;
  } else {
    // The icon is a resource of the module holding this code, which may be a library inside
    // another program, so the module is found from a function's address.
    const HINSTANCE module = ATL::detail::module_of(reinterpret_cast<const void*>(&item_sheet::ChoosePages));
    m_hBigIcon = ::LoadIconW(module, MAKEINTRESOURCEW(item_sheet::IDI_SEVERAL_ITEMS));
    m_hSmallIcon = ::LoadIconW(module, MAKEINTRESOURCEW(item_sheet::IDI_SEVERAL_ITEMS));
    m_bOwnIcons = false;
  }
  if (m_hSmallIcon) SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));
  if (m_hBigIcon) SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hBigIcon));
}

HRESULT CNSEItemsPropSheet::MakePages() {
  using namespace item_sheet;
  if (!m_spItems) return E_INVALIDARG;
  page_choice choice;
  if (HRESULT hr = ChoosePages(m_spFolder, m_spItems, &choice); FAILED(hr)) return hr;
  page_context context;
  context.sheet = m_hWnd;
  context.folder = m_spFolder;
  context.items = m_spItems;
  context.folders_only = choice.folders_only;
  context.has_folder = choice.has_folder;
  // Every page and its list is made before any is added: a failure leaves the
  // sheet without pages.
  std::vector<std::pair<page_kind, ATL::CComPtr<IPropertyPage>>> made;
  for (page_kind kind : choice.kinds) {
    ATL::CComPtr<IPropertyPage> page;
    if (HRESULT hr = CreatePage(kind, context, &page); FAILED(hr)) return hr;
    // A kind without value ids gets neither a value list nor a SetObjects call.
    if (!ValueIdsOf(kind).empty()) {
      ATL::CComPtr<IAsyncPropertyEventHandler> handler;
      if (HRESULT hr = page->QueryInterface(IID_IAsyncPropertyEventHandler, reinterpret_cast<void**>(&handler));
          FAILED(hr))
        return hr;
      ATL::CComPtr<IAsyncPropertiesList> list;
      if (HRESULT hr = MakeValueList(kind, m_spFolder, m_spItems, handler, &list); FAILED(hr)) return hr;
      IUnknown* object = list;
      if (HRESULT hr = page->SetObjects(1, &object); FAILED(hr)) return hr;
    }
    made.emplace_back(kind, page);
  }
  int start = 0;
  for (page_kind kind : TabOrder(choice.kinds)) {
    // The search always succeeds: TabOrder returns only kinds from choice.kinds, and made has an
    // entry for each of those by now.
    auto found = std::find_if(made.begin(), made.end(), [&](const auto& entry) { return entry.first == kind; });
    int index = -1;
    if (HRESULT hr = AddPage(found->second, &index); FAILED(hr)) return hr;
    // If no page matches the requested start code, start stays 0 and the first tab opens.
    if (StartCodeOf(kind) == static_cast<UINT>(m_nStartPage) && index >= 0) start = index;
  }
  SetActivePage(start);
  return S_OK;
}

// ---- the sheet's thread ----

namespace item_sheet {

INT_PTR RunItemsSheet(HWND owner, INSEDirectory* folder, INSEItemArray* items, int start_page) {
  (void)SheetResources();
  std::wstring key;
  if (FAILED(CNSEItemsPropSheet::BuildDialogKey(folder, items, key))) return -1;
  // A sheet of the same selection is open: it comes to the front and this request waits for it.
  // Nothing is disabled meanwhile (the desktop, the sheet's parent, would take the open sheet with
  // it).
  if (std::optional<INT_PTR> shared = Common::UI::JoinOpenGlobalDialog(key, nullptr)) return *shared;
  CNSEItemsPropSheet sheet(owner, key, folder, items, start_page);
  return sheet.DoModal(::GetDesktopWindow());
}

namespace {

// What the caller hands the sheet's thread; the thread frees it.
struct sheet_request {
  HWND owner = nullptr;
  ATL::CComPtr<IUnknown> data;
  ATL::CComPtr<IUnknown> folder;
  int start_page = 0;
};

DWORD ItemsPropertySheetThreadProc(void* parameter) {
  // Ownership passes to this thread at once, so each way out frees the request.
  std::unique_ptr<sheet_request> request(static_cast<sheet_request*>(parameter));
  // CoInitialize also succeeds when COM was already initialised on the thread, and that success
  // needs its own CoUninitialize too.
  const bool com = SUCCEEDED(CoInitialize(nullptr));
  // The lambda lets each failure return early and still reach the clean-up below. Its COM pointers
  // are released when it ends, before COM is shut down.
  [&] {
    if (!request->folder || !request->data) return;
    PIDLIST_RELATIVE* lists = nullptr;
    UINT count = 0;
    if (FAILED(ShellUtils::GetIDListArrayFromObject(request->data, &lists, &count))) return;
    CIDListArray children;
    const HRESULT copied =
        children.CopyFrom(const_cast<const LPCITEMIDLIST*>(reinterpret_cast<LPITEMIDLIST*>(lists)), count);
    // Freed before the result of the copy is checked, so a failed copy doesn't leak the lists.
    FreeIDListArray(reinterpret_cast<LPITEMIDLIST*>(lists), count);
    if (FAILED(copied)) return;
    ATL::CComPtr<INSEDirectory> folder;
    if (FAILED(request->folder->QueryInterface(IID_INSEDirectory, reinterpret_cast<void**>(&folder)))) return;
    ATL::CComObject<CNSEItemArrayImpl>* array = nullptr;
    if (FAILED(ATL::CComObject<CNSEItemArrayImpl>::CreateInstance(&array)) || !array) return;
    // CreateInstance returns an object with no references. This one keeps it alive until the item
    // array interface is taken.
    ATL::CComPtr<IUnknown> array_held(array->GetUnknown());
    if (FAILED(array->AddFromIDLists(
            folder, const_cast<PCUITEMID_CHILD*>(reinterpret_cast<const PCUITEMID_CHILD*>(children.GetData())),
            children.GetCount(), FALSE)))
      return;
    // The lists are no longer needed once the array is filled, and the sheet may stay open for
    // long.
    children.RemoveAll();
    ATL::CComPtr<INSEItemArray> items;
    if (FAILED(array->QueryInterface(IID_INSEItemArray, reinterpret_cast<void**>(&items)))) return;
    RunItemsSheet(request->owner, folder, items, request->start_page);
  }();
  // The request holds COM pointers, so it must go before CoUninitialize.
  request.reset();
  if (com) CoUninitialize();
  return 0;
}

}  // namespace

}  // namespace item_sheet

namespace nse {

HRESULT StartItemsPropertySheet(HWND owner, INSEDirectory* folder, IDataObject* data, UINT page) {
  auto request = std::make_unique<item_sheet::sheet_request>();
  request->owner = owner;
  // The smart pointers in the request add references, so the data object and the folder outlive
  // this call.
  request->data = data;
  request->folder = folder;
  request->start_page = static_cast<int>(page);
  // CTF_PROCESS_REF keeps the host process from ending while the sheet is open. The thread gets
  // the bare pointer, and if it doesn't start, the unique_ptr still frees the request.
  if (!SHCreateThread(&item_sheet::ItemsPropertySheetThreadProc, request.get(), CTF_PROCESS_REF, nullptr))
    return E_FAIL;
  // The thread owns the request now. Releasing only forgets the pointer, so it does no harm if the
  // thread has already freed it.
  request.release();
  return S_OK;
}

}  // namespace nse
