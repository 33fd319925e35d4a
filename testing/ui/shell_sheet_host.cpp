// The mini shell's sheet hosting: the selection as ID lists, the handler's two calls, the sheet.
#include "testing/ui/shell_sheet_host.h"

#include "platform/atl/atlbase.h"

namespace qm_testing::ui {

namespace {

// Plays the shell's part for a property sheet handler. Paths become ID lists, these become a data
// object, and the handler gets it through Initialize before AddPages is asked for pages. The
// collected pages then go to PropertySheetW. A failure ends the handler's calls, and results not
// reached keep the defaults of shell_sheet. The callback finds its collector through the LPARAM.
struct page_collector {
  std::vector<HPROPSHEETPAGE> pages;
  std::size_t most = 0;
};

BOOL add_page(HPROPSHEETPAGE page, LPARAM lParam) {
  auto* collector = reinterpret_cast<page_collector*>(lParam);
  // With a limit of 2, the third page is refused; a limit of 0 refuses the first.
  if (!page || collector->pages.size() >= collector->most) return FALSE;
  collector->pages.push_back(page);
  return TRUE;
}

// Cuts after the last separator of either kind; a path ending in one gives an empty name.
std::wstring file_name(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

shell_sheet show_shell_sheet(IUnknown* handler, const std::vector<std::wstring>& items, bool modeless, HWND owner,
                             std::size_t max_pages) {
  shell_sheet out;
  if (!handler || items.empty()) return out;
  std::vector<PIDLIST_ABSOLUTE> lists;
  for (const auto& item : items) {
    PIDLIST_ABSOLUTE pidl = nullptr;
    // Stopping at the first failure leaves fewer lists than items, which the size check below
    // turns into an early return.
    if (FAILED(SHParseDisplayName(item.c_str(), nullptr, &pidl, 0, nullptr))) break;
    lists.push_back(pidl);
  }
  auto free_lists = [&] {
    for (auto pidl : lists) ILFree(pidl);
  };
  if (lists.size() != items.size()) {
    free_lists();
    return out;
  }
  // A clone, because ILRemoveLastID shortens the list in place and lists[0] must still supply its
  // own last ID.
  PIDLIST_ABSOLUTE folder = reinterpret_cast<PIDLIST_ABSOLUTE>(ILClone(lists[0]));
  ILRemoveLastID(folder);
  std::vector<PCUITEMID_CHILD> children;
  // These point into the lists rather than copying them, so the lists must outlive the data
  // object's creation.
  for (auto pidl : lists) children.push_back(reinterpret_cast<PCUITEMID_CHILD>(ILFindLastID(pidl)));
  ATL::CComPtr<IDataObject> data;
  SHCreateDataObject(folder, static_cast<UINT>(children.size()), children.data(), nullptr, IID_IDataObject,
                     reinterpret_cast<void**>(&data));

  ATL::CComPtr<IShellExtInit> init;
  // A missing interface leaves its error in the result and keeps Initialize from being called.
  out.initialized = handler->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init));
  if (SUCCEEDED(out.initialized)) out.initialized = init->Initialize(nullptr, data, nullptr);
  ATL::CComPtr<IShellPropSheetExt> sheet_ext;
  page_collector collector;
  collector.most = max_pages;
  if (SUCCEEDED(out.initialized)) {
    out.added = handler->QueryInterface(IID_IShellPropSheetExt, reinterpret_cast<void**>(&sheet_ext));
    if (SUCCEEDED(out.added)) out.added = sheet_ext->AddPages(add_page, reinterpret_cast<LPARAM>(&collector));
  }
  ILFree(folder);
  free_lists();
  out.pages = collector.pages.size();
  if (collector.pages.empty()) return out;

  // Kept in a variable because the header holds only a pointer to the text.
  const std::wstring caption = file_name(items[0]) + L" Properties";
  PROPSHEETHEADERW header{};
  header.dwSize = sizeof header;
  header.dwFlags = modeless ? PSH_MODELESS : PSH_DEFAULT;
  header.hwndParent = owner;
  header.pszCaption = caption.c_str();
  header.nPages = static_cast<UINT>(collector.pages.size());
  header.phpage = collector.pages.data();
  // A modal sheet runs inside this call and returns its result; a modeless one returns its window
  // at once, or -1 on failure.
  const INT_PTR shown = PropertySheetW(&header);
  if (modeless)
    out.window = shown == -1 ? nullptr : reinterpret_cast<HWND>(shown);
  else
    out.result = shown;
  return out;
}

}  // namespace qm_testing::ui
