// The step pages put in the wizard's page places when a program links them, and what the pages
// share: their controls' texts and the window colour of their path fields.
#include "syncmanager/wizard/task_wizard/step_pages.h"

#include "syncmanager/wizard/task_wizard/restore_from_backup.h"
#include "syncmanager/wizard/task_wizard/step_notifications.h"
#include "syncmanager/wizard/task_wizard/step_schedule.h"
#include "syncmanager/wizard/task_wizard/sync_task_wizard.h"

extern "C" const int qm_task_wizard_step_pages = 1;

namespace task_wizard {
namespace {

const bool g_installed = [] {
  InstallStepPages();
  return true;
}();

}  // namespace

void InstallStepPages() {
  SetPageMaker(page_kind::task_type, PageMakerOf<CSyncWizardStepTaskType>());
  SetPageMaker(page_kind::source_destination, PageMakerOf<CSyncWizardStepSrcDst>());
  SetPageMaker(page_kind::type_and_path, PageMakerOf<CSyncWizardStepTypeAndPath>());
  SetPageMaker(page_kind::options, PageMakerOf<CSyncWizardStepOptions>());
  SetPageMaker(page_kind::schedule, PageMakerOf<CSyncWizardStepSchedule>());
  SetPageMaker(page_kind::notifications, PageMakerOf<CSyncWizardStepNotifications>());
  InstallRestoreDialog();
}

std::wstring ControlText(HWND dialog, int id) {
  HWND control = ::GetDlgItem(dialog, id);
  if (!control) return {};
  const int length = ::GetWindowTextLengthW(control);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(control, text.data(), length + 1)));
  return text;
}

LRESULT WindowColoredField(HDC dc) {
  ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
  return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
}

}  // namespace task_wizard
