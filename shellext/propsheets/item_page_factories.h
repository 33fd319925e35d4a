// The makers of the item sheet's pages, one per page kind. Each answers a new page object that has
// taken what it keeps of the context; the sheet then hands it its value list (for the kinds that
// have one) and adds it.
#pragma once

#include "shellext/propsheets/item_page.h"

namespace item_sheet {

HRESULT CreateGeneralFilesPage(const page_context& context, IPropertyPage** page);
HRESULT CreateGeneralFoldersPage(const page_context& context, IPropertyPage** page);
HRESULT CreatePermissionsPage(const page_context& context, IPropertyPage** page);
HRESULT CreateLinksPage(const page_context& context, IPropertyPage** page);
HRESULT CreateVersionsPage(const page_context& context, IPropertyPage** page);
HRESULT CreateSharingPage(const page_context& context, IPropertyPage** page);
HRESULT CreateSyncBackupPage(const page_context& context, IPropertyPage** page);

// The maker of a kind: the kind's factory above, unless a test put a maker of its own in front.
HRESULT CreatePage(page_kind kind, const page_context& context, IPropertyPage** page);
// Tests that judge the sheet alone make every page a recording one; null gives the kind back to
// its factory.
using page_maker = HRESULT (*)(page_kind kind, const page_context& context, IPropertyPage** page);
void SetPageMaker(page_kind kind, page_maker maker);

// Makes a new page object of class T (a CItemPropertyPage) and gives it the context.
template <class T>
HRESULT MakePage(const page_context& context, IPropertyPage** page) {
  if (!page) return E_POINTER;
  *page = nullptr;
  ATL::CComObject<T>* object = nullptr;
  if (FAILED(ATL::CComObject<T>::CreateInstance(&object)) || !object) return E_OUTOFMEMORY;
  object->AddRef();
  object->SetContext(context);
  const HRESULT hr = object->QueryInterface(win::iid_of<IPropertyPage>(), reinterpret_cast<void**>(page));
  object->Release();
  return hr;
}

}  // namespace item_sheet
