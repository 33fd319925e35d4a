// Property sheets of the framework: a dialog that keeps COM property pages, activates, shows,
// moves, hides and applies them, and the page base whose dirty test compares its control values
// with those it had when first shown.
#pragma once

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcoll.h"
#include "platform/atl/atlcomcli.h"
#include "platform/atl/atlctl.h"
#include "utils/ui/ui_window.h"

namespace Common::UI {

// Control identifier to control value, as a page's snapshot and its current values.
using CControlValueMap = ATL::CAtlMap<UINT, ATL::CComVariant>;

// TRUE when both maps hold the same number of entries and, walked side by side in their bin
// order, the same keys with values ShellUtils::CompareVariants calls equal. The walk is
// positional, so both maps must be filled with the same ids in the same order and have the same
// bin count.
BOOL CompareVariantMaps(const CControlValueMap& snapshot, const CControlValueMap& current);

template <class T, class TBase = CCustomBackgroundDialog<T, CUIDialog<T>>>
class CPropertySheetBase : public TBase {
 public:
  int m_nActivePage = -1;
  // One reference to each page, in the order they were added.
  ATL::CAtlArray<ATL::CComPtr<IUnknown>> m_pages;

  BEGIN_MSG_MAP(CPropertySheetBase)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(TBase)
  END_MSG_MAP()

  // E_POINTER for no page; else appended, with its index when asked for.
  virtual HRESULT AddPage(IPropertyPage* page, int* index) {
    if (!page) return E_POINTER;
    const std::size_t at = m_pages.Add(ATL::CComPtr<IUnknown>(page));
    if (index) *index = static_cast<int>(at);
    return S_OK;
  }

  // Shows the page (activating it at its first showing) before hiding the one shown so far, so
  // the sheet is never without a page; a failure before that leaves the old page visible.
  virtual HRESULT SetActivePage(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_pages.GetCount()) return E_FAIL;
    ATL::CComPtr<IPropertyPage> page;
    HRESULT hr = m_pages[static_cast<std::size_t>(index)].QueryInterface(&page);
    if (FAILED(hr)) return hr;
    RECT rect{};
    hr = GetPageRect(index, &rect);
    if (FAILED(hr)) return hr;
    hr = page->Show(SW_SHOW);
    if (hr == E_UNEXPECTED) {
      // Not activated yet: the page makes its window now.
      hr = page->Activate(this->m_hWnd, &rect, TRUE);
      if (FAILED(hr)) return hr;
      hr = page->Show(SW_SHOW);
    }
    if (FAILED(hr)) return hr;
    hr = page->Move(&rect);
    if (FAILED(hr)) return hr;
    if (m_nActivePage != index && m_nActivePage >= 0 && static_cast<std::size_t>(m_nActivePage) < m_pages.GetCount()) {
      ATL::CComPtr<IPropertyPage> old;
      if (SUCCEEDED(m_pages[static_cast<std::size_t>(m_nActivePage)].QueryInterface(&old))) old->Show(SW_HIDE);
    }
    m_nActivePage = index;
    return S_OK;
  }

  // Applies the pages in order and stops at the first failure, which it answers.
  virtual HRESULT ApplyAll() {
    for (std::size_t i = 0; i < m_pages.GetCount(); ++i) {
      ATL::CComPtr<IPropertyPage> page;
      HRESULT hr = m_pages[i].QueryInterface(&page);
      if (SUCCEEDED(hr)) hr = page->Apply();
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // The rectangle a page takes; the whole client area here. A sheet with controls of its own
  // beside the pages answers less.
  virtual HRESULT GetPageRect(int, RECT* rect) {
    if (!rect) return E_POINTER;
    ::GetClientRect(this->m_hWnd, rect);
    return S_OK;
  }

  // Each page destroys its window with the sheet's; the pages themselves live as long as the
  // sheet object.
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    for (std::size_t i = 0; i < m_pages.GetCount(); ++i) {
      ATL::CComPtr<IPropertyPage> page;
      if (SUCCEEDED(m_pages[i].QueryInterface(&page))) page->Deactivate();
    }
    handled = FALSE;
    return 0;
  }
};

// A property page whose dirty test compares the page's control values (GetControlValues) with a
// snapshot taken when the page was activated. T is also a dialog of the framework, made as
// ATL::CComObject<T>.
template <class T>
class CPropertyPageBase : public ATL::IPropertyPageImpl<T> {
 public:
  CControlValueMap m_snapshot;

  // Makes the page's window in the rectangle, remembers its size and takes the snapshot.
  STDMETHOD(Activate)(HWND hWndParent, LPCRECT pRect, BOOL bModal) override {
    if (!pRect) return E_POINTER;
    const HRESULT hr = ATL::IPropertyPageImpl<T>::Activate(hWndParent, pRect, bModal);
    if (FAILED(hr)) return hr;
    this->m_size = SIZE{pRect->right - pRect->left, pRect->bottom - pRect->top};
    m_snapshot.RemoveAll();
    GetControlValues(m_snapshot);
    return S_OK;
  }

  // S_OK when the dirty flag is set or a control value differs from the snapshot, S_FALSE when
  // not, or the failure of reading the values.
  STDMETHOD(IsPageDirty)() override {
    if (this->m_bDirty) return S_OK;
    CControlValueMap current;
    const HRESULT hr = GetControlValues(current);
    if (FAILED(hr)) return hr;
    return CompareVariantMaps(m_snapshot, current) ? S_FALSE : S_OK;
  }

  // A page that wants the dirty test adds its controls' values here, the same ids in the same
  // order each time.
  virtual HRESULT GetControlValues(CControlValueMap&) { return S_OK; }
};

}  // namespace Common::UI
