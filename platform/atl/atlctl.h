// The class library's property page implementation: IPropertyPageImpl<T>, whose page T is also a
// dialog of the library (CDialogImpl<T> or CAxDialogImpl<T>) made from template T::IDD as a child
// of the sheet.
#pragma once

#include <cstring>
#include <string>

#include "platform/atl/atlwin.h"
#include "platform/com/allocators.h"
#include "platform/com/property_page.h"
#include "platform/kernel/string_resources.h"
#include "platform/ui/core/metrics.h"
#include "platform/ui/resources/dialog_template.h"

namespace ATL {

namespace detail {

// A copy of a string of the module's table in task memory; null for id 0 or a missing string.
inline LPOLESTR task_string(HINSTANCE module, DWORD id) {
  if (id == 0) return nullptr;
  const wchar_t* text = nullptr;
  // A zero buffer size answers the string in place, without its terminator.
  const int length = ::LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || !text) return nullptr;
  auto* copy = static_cast<LPOLESTR>(::CoTaskMemAlloc((static_cast<std::size_t>(length) + 1) * sizeof(OLECHAR)));
  if (!copy) return nullptr;
  std::memcpy(copy, text, static_cast<std::size_t>(length) * sizeof(OLECHAR));
  copy[length] = 0;
  return copy;
}

// The size of a module's dialog template in pixels at the current DPI; 0 by 0 without one.
inline SIZE dialog_pixel_size(HINSTANCE module, WORD id) {
  DWORD error = 0;
  const auto found = win::ui::load_dialog_template(module, MAKEINTRESOURCEW(id), error);
  if (!found) return SIZE{0, 0};
  RECT r{0, 0, found->cx, found->cy};
  win::ui::map_dialog_rect(r, win::ui::dialog_base_units(*found, win::ui::dpi()));
  return SIZE{r.right - r.left, r.bottom - r.top};
}

}  // namespace detail

template <class T>
class IPropertyPageImpl : public IPropertyPage {
 public:
  IPropertyPageSite* m_pPageSite = nullptr;
  IUnknown** m_ppUnk = nullptr;
  ULONG m_nObjects = 0;
  BOOL m_bDirty = FALSE;
  DWORD m_dwTitleID = 0;
  DWORD m_dwHelpFileID = 0;
  DWORD m_dwDocStringID = 0;
  DWORD m_dwHelpContext = 0;
  SIZE m_size{0, 0};

  IPropertyPageImpl() = default;
  IPropertyPageImpl(const IPropertyPageImpl&) = delete;
  IPropertyPageImpl& operator=(const IPropertyPageImpl&) = delete;
  virtual ~IPropertyPageImpl() {
    if (m_pPageSite) m_pPageSite->Release();
    release_objects();
  }

  // Keeps one site (E_UNEXPECTED while one is held); null lets it go.
  STDMETHOD(SetPageSite)(IPropertyPageSite* pPageSite) override {
    if (!pPageSite) {
      if (m_pPageSite) m_pPageSite->Release();
      m_pPageSite = nullptr;
      return S_OK;
    }
    if (m_pPageSite) return E_UNEXPECTED;
    m_pPageSite = pPageSite;
    m_pPageSite->AddRef();
    return S_OK;
  }

  // Makes the page's dialog as a child of the parent in the rectangle, hidden until Show.
  // E_POINTER without a rectangle, E_UNEXPECTED while the page has its window, E_FAIL when the
  // dialog cannot be made.
  STDMETHOD(Activate)(HWND hWndParent, LPCRECT pRect, BOOL) override {
    if (!pRect) return E_POINTER;
    T* page = static_cast<T*>(this);
    if (page->m_hWnd) return E_UNEXPECTED;
    if (!page->Create(hWndParent)) return E_FAIL;
    ::MoveWindow(page->m_hWnd, pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top, TRUE);
    return S_OK;
  }

  STDMETHOD(Deactivate)() override {
    T* page = static_cast<T*>(this);
    if (page->m_hWnd) {
      HWND window = page->m_hWnd;
      ::DestroyWindow(window);
      page->m_hWnd = nullptr;
    }
    return S_OK;
  }

  // The title, document string and help file from the module's string table (task memory, null
  // for an id of 0), the help context, and the size of the page's template in pixels.
  STDMETHOD(GetPageInfo)(PROPPAGEINFO* pPageInfo) override {
    if (!pPageInfo) return E_POINTER;
    const HINSTANCE module = detail::module_of(reinterpret_cast<const void*>(&anchor));
    m_size = detail::dialog_pixel_size(module, static_cast<WORD>(T::IDD));
    pPageInfo->cb = sizeof(PROPPAGEINFO);
    pPageInfo->pszTitle = detail::task_string(module, m_dwTitleID);
    pPageInfo->size = m_size;
    pPageInfo->pszDocString = detail::task_string(module, m_dwDocStringID);
    pPageInfo->pszHelpFile = detail::task_string(module, m_dwHelpFileID);
    pPageInfo->dwHelpContext = m_dwHelpContext;
    return S_OK;
  }

  // Keeps a counted copy of the objects and lets the previous ones go; zero objects only clears.
  STDMETHOD(SetObjects)(ULONG cObjects, IUnknown** ppUnk) override {
    if (cObjects > 0 && !ppUnk) return E_POINTER;
    release_objects();
    if (cObjects == 0) return S_OK;
    m_ppUnk = new (std::nothrow) IUnknown*[cObjects];
    if (!m_ppUnk) return E_OUTOFMEMORY;
    for (ULONG i = 0; i < cObjects; ++i) {
      m_ppUnk[i] = ppUnk[i];
      if (m_ppUnk[i]) m_ppUnk[i]->AddRef();
    }
    m_nObjects = cObjects;
    return S_OK;
  }

  STDMETHOD(Show)(UINT nCmdShow) override {
    T* page = static_cast<T*>(this);
    if (!page->m_hWnd) return E_UNEXPECTED;
    ::ShowWindow(page->m_hWnd, static_cast<int>(nCmdShow));
    return S_OK;
  }

  STDMETHOD(Move)(LPCRECT pRect) override {
    T* page = static_cast<T*>(this);
    if (!page->m_hWnd) return E_UNEXPECTED;
    if (!pRect) return E_POINTER;
    ::MoveWindow(page->m_hWnd, pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top, TRUE);
    return S_OK;
  }

  STDMETHOD(IsPageDirty)() override { return m_bDirty ? S_OK : S_FALSE; }

  // A page that has something to apply answers for it; this one has nothing.
  STDMETHOD(Apply)() override { return S_OK; }

  // There is no help viewer to open the page's help in.
  STDMETHOD(Help)(LPCOLESTR) override { return E_NOTIMPL; }

  // Keyboard and mouse messages go through the page's dialog keyboard handling: S_OK when it took
  // the message, else S_FALSE.
  STDMETHOD(TranslateAccelerator)(MSG* pMsg) override {
    if (!pMsg) return E_POINTER;
    T* page = static_cast<T*>(this);
    const bool input = (pMsg->message >= WM_KEYFIRST && pMsg->message <= WM_KEYLAST) ||
                       (pMsg->message >= WM_MOUSEFIRST && pMsg->message <= WM_MOUSELAST);
    if (!input || !page->m_hWnd) return S_FALSE;
    return ::IsDialogMessageW(page->m_hWnd, pMsg) ? S_OK : S_FALSE;
  }

  // Marks the page dirty or clean; a change is told to the site (dirty and to be validated, or
  // clean).
  void SetDirty(BOOL bDirty) {
    const BOOL changed = (bDirty ? TRUE : FALSE) != m_bDirty;
    m_bDirty = bDirty ? TRUE : FALSE;
    if (changed && m_pPageSite)
      m_pPageSite->OnStatusChange(m_bDirty ? PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE : PROPPAGESTATUS_CLEAN);
  }

 private:
  static void anchor() {}
  void release_objects() {
    for (ULONG i = 0; i < m_nObjects; ++i)
      if (m_ppUnk[i]) m_ppUnk[i]->Release();
    delete[] m_ppUnk;
    m_ppUnk = nullptr;
    m_nObjects = 0;
  }
};

}  // namespace ATL
