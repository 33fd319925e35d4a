// The filter and multiple-sources pages put in the wizard's page places when a program links them.
#include "syncmanager/wizard/task_wizard/filter_pages.h"
#include "syncmanager/wizard/task_wizard/sync_task_wizard.h"

extern "C" const int qm_task_wizard_filter_pages = 1;

namespace task_wizard {
namespace {

const bool g_installed = [] {
  InstallFilterPages();
  return true;
}();

}  // namespace

void InstallFilterPages() {
  SetPageMaker(page_kind::filter, PageMakerOf<CSyncWizardStepFilter>());
  SetPageMaker(page_kind::multiple_sources, PageMakerOf<CSyncWizardStepMultipleSrcDst>());
}

}  // namespace task_wizard
