// The filter and multiple-sources pages put in the wizard's page places when a program links them.
#include "syncmanager/wizard/task_wizard/filter_pages.h"
#include "syncmanager/wizard/task_wizard/sync_task_wizard.h"

extern "C" const int qm_task_wizard_filter_pages = 1;

namespace task_wizard {
namespace {

template <class Page>
page_maker maker_of() {
  return [](bool dirty, IPropertyPage** out) -> HRESULT {
    if (!out) return E_POINTER;
    *out = nullptr;
    ATL::CComObject<Page>* page = nullptr;
    const HRESULT hr = ATL::CComObject<Page>::CreateInstance(&page);
    if (FAILED(hr)) return hr;
    page->m_bDirty = dirty ? TRUE : FALSE;
    page->AddRef();
    *out = page;
    return S_OK;
  };
}

const bool g_installed = [] {
  InstallFilterPages();
  return true;
}();

}  // namespace

void InstallFilterPages() {
  SetPageMaker(page_kind::filter, maker_of<CSyncWizardStepFilter>());
  SetPageMaker(page_kind::multiple_sources, maker_of<CSyncWizardStepMultipleSrcDst>());
}

}  // namespace task_wizard
