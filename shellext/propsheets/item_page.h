// What every page of the item property sheet shares: the messages between a page and the sheet,
// the page kinds with their value lists, what the sheet hands a page when it makes it, and the
// page base (the framework's page over a custom-background dialog, its value list and the load
// events turned into messages to its own window).
#pragma once

#include <atomic>
#include <vector>

#include <boost/thread/recursive_mutex.hpp>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "shellext/propsheets/async_property.h"
#include "utils/ui/property_sheet.h"

struct INSEDirectory;
struct INSEItemArray;
struct IPropertyPage;

namespace item_sheet {

// From a page to the sheet: wParam 1 enables Apply (the user changed a value), 0 disables it (the
// page applied its changes).
constexpr UINT WM_PAGE_CHANGED = WM_USER + 1;
// From a page to itself: a value began (wParam 1) or ended (wParam 2) loading; lParam is its id.
constexpr UINT WM_VALUE_EVENT = WM_USER + 500;
constexpr WPARAM k_value_load_begin = 1;
constexpr WPARAM k_value_load_end = 2;

// The pages, in tab order; the start page code of each is its entry in k_start_codes.
enum page_kind { general_files, general_folders, permissions, links, versions, sharing, sync_backup };
constexpr int k_page_kinds = 7;

// The codes a caller asks the first page by.
namespace start_page {
constexpr UINT general = 0;
constexpr UINT sharing = 1;
constexpr UINT sync_backup = 2;
constexpr UINT links = 3;
constexpr UINT versions = 4;
constexpr UINT permissions = 5;
}  // namespace start_page
UINT StartCodeOf(page_kind kind);

// Title strings of the pages.
UINT TitleStringOf(page_kind kind);

// What the sheet hands a page it makes. The page takes its own references on what it keeps.
struct page_context {
  HWND sheet = nullptr;
  INSEDirectory* folder = nullptr;
  INSEItemArray* items = nullptr;
  // Permissions: at least one folder and no file is selected.
  bool folders_only = false;
  // Links: the selection holds a folder.
  bool has_folder = false;
};

// The ids of the page's value list in the order the sheet fills it; empty for a page without one.
const std::vector<int>& ValueIdsOf(page_kind kind);

// A new value object of the id, bound to the folder and the selection (the folder alone for id 14,
// the selection alone for ids 15 to 17). E_INVALIDARG for an id no value has.
HRESULT MakeItemValue(int id, INSEDirectory* folder, INSEItemArray* items, IAsyncProperty** out);

// A new list holding a new value of each of the kind's ids, every value reporting to `handler`.
HRESULT MakeValueList(page_kind kind, INSEDirectory* folder, INSEItemArray* items,
                      IAsyncPropertyEventHandler* handler, IAsyncPropertiesList** out);

// The first of the objects that is a value list; null when none is.
ATL::CComPtr<IAsyncPropertiesList> FindValueList(IUnknown** objects, ULONG count);

// Reads a boolean value; false when it cannot be read or is not a boolean.
bool ReadFlag(IAsyncPropertiesList* list, int id);

}  // namespace item_sheet

// The base of every page of the item sheet. T is made as ATL::CComObject<T>, has an IDD, sets
// m_dwTitleID and chains its message map to this one. The sheet sets m_hWndSheet (and the
// folder and items for the pages that keep them) before it asks for IPropertyPage.
template <class T>
class CItemPropertyPage : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                          public Common::UI::CCustomBackgroundDialog<T>,
                          public Common::UI::CPropertyPageBase<T> {
 public:
  using DialogBase = Common::UI::CCustomBackgroundDialog<T>;

  HWND m_hWndSheet = nullptr;

  BEGIN_MSG_MAP(CItemPropertyPage)
    MESSAGE_HANDLER(WM_STYLECHANGING, OnStyleChanging)
    CHAIN_MSG_MAP(DialogBase)
  END_MSG_MAP()

  // The sheet's page context; the stand-ins and pages that keep more override it.
  virtual void SetContext(const item_sheet::page_context& context) { m_hWndSheet = context.sheet; }

  // The page's value list: the first object handed with SetObjects that is one.
  ATL::CComPtr<IAsyncPropertiesList> ValueList() {
    return item_sheet::FindValueList(this->m_ppUnk, this->m_nObjects);
  }
  // The value of the id, or its failure (E_PENDING while it is computed; asking starts that).
  HRESULT GetValue(int id, PROPVARIANT* out) {
    ATL::CComPtr<IAsyncPropertiesList> list = ValueList();
    if (!list) return E_NOINTERFACE;
    ATL::CComPtr<IAsyncProperty> value;
    HRESULT hr = list->GetProperty(static_cast<unsigned>(id), reinterpret_cast<void**>(&value));
    if (FAILED(hr)) return hr;
    return value->GetValue(out);
  }
  // Tells the sheet that the user changed something (Apply enabled) or that all was applied.
  void NotifySheet(bool changed) {
    if (m_hWndSheet) ::SendMessageW(m_hWndSheet, item_sheet::WM_PAGE_CHANGED, changed ? 1 : 0, 0);
  }

  // Keeps the page a control parent, so the sheet's dialog loop moves the focus through it.
  LRESULT OnStyleChanging(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    if (static_cast<int>(wParam) == GWL_EXSTYLE && lParam)
      reinterpret_cast<STYLESTRUCT*>(lParam)->styleNew |= WS_EX_CONTROLPARENT;
    handled = FALSE;
    return 0;
  }
};

// A page whose values report to it: the load events become WM_VALUE_EVENT posted to the page's
// window under the handler lock; the apply events go to the page's OnApply... overrides, under the
// same lock.
template <class T>
class CItemValuePage : public CItemPropertyPage<T>, public IAsyncPropertyEventHandler {
 public:
  STDMETHOD(OnLoadBegin)(int id) override { return PostValueEvent(item_sheet::k_value_load_begin, id); }
  STDMETHOD(OnLoadEnd)(int id) override { return PostValueEvent(item_sheet::k_value_load_end, id); }
  STDMETHOD(OnApplyBegin)(int id) override {
    boost::recursive_mutex::scoped_lock hold(m_handlerLock);
    return ApplyBegan(id);
  }
  STDMETHOD(OnApplyProgress)(int id, unsigned done, unsigned total) override {
    boost::recursive_mutex::scoped_lock hold(m_handlerLock);
    return ApplyProgressed(id, done, total);
  }
  STDMETHOD(OnApplyEnd)(int id) override {
    boost::recursive_mutex::scoped_lock hold(m_handlerLock);
    return ApplyEnded(id);
  }
  STDMETHOD(OnError)(int, HRESULT) override { return S_OK; }

 protected:
  // The apply events of a page that writes; nothing by default.
  virtual HRESULT ApplyBegan(int) { return S_OK; }
  virtual HRESULT ApplyProgressed(int, unsigned, unsigned) { return S_OK; }
  virtual HRESULT ApplyEnded(int) { return S_OK; }

  HRESULT PostValueEvent(WPARAM what, int id) {
    boost::recursive_mutex::scoped_lock hold(m_handlerLock);
    HWND window = m_eventTarget.load();
    if (window && ::IsWindow(window)) ::PostMessageW(window, item_sheet::WM_VALUE_EVENT, what, static_cast<LPARAM>(id));
    return S_OK;
  }
  // The page calls these from WM_INITDIALOG and WM_DESTROY: the workers read the window here, never
  // the page's m_hWnd, which the sheet's thread changes.
  void StartValueEvents() { m_eventTarget.store(static_cast<T*>(this)->m_hWnd); }
  void StopValueEvents() { m_eventTarget.store(nullptr); }

  boost::recursive_mutex m_handlerLock;
  std::atomic<HWND> m_eventTarget{nullptr};
};

// The page's COM map entries: IPropertyPage, and the event sink for a value page.
#define QM_ITEM_PAGE_COM_MAP(Class) \
  BEGIN_COM_MAP(Class)              \
  COM_INTERFACE_ENTRY(IPropertyPage) \
  END_COM_MAP()
#define QM_ITEM_VALUE_PAGE_COM_MAP(Class)             \
  BEGIN_COM_MAP(Class)                                \
  COM_INTERFACE_ENTRY(IPropertyPage)                  \
  COM_INTERFACE_ENTRY(IAsyncPropertyEventHandler)     \
  END_COM_MAP()
