// The task type page: the list of task types with their descriptions, the type the tasks have in
// common selected, and the chosen type written into every task on Next.
#include "syncmanager/wizard/task_wizard/step_pages.h"

#include "syncmanager/wizard/task_wizard/task_wizard_pictures.h"
#include "syncmanager/wizard/task_wizard/task_wizard_resources.h"

using namespace task_wizard;

namespace {

// Ties a row of the task type list to the type number stored in a task. The row is the position in
// k_entries, not the type: row 2 is type 3 and row 3 is type 4, so conversions go through
// EntryOfType and TypeOfEntry.
struct type_entry {
  UINT title, description;
  int type;
};
// In list order.
constexpr type_entry k_entries[] = {
    {IDS_ENTRY_BACKUP, IDS_DESCRIPTION_BACKUP, 0},
    {IDS_ENTRY_SYNCHRONIZATION, IDS_DESCRIPTION_SYNCHRONIZATION, 1},
    {IDS_ENTRY_MOVE, IDS_DESCRIPTION_MOVE, 3},
    {IDS_ENTRY_MIRROR, IDS_DESCRIPTION_MIRROR, 4},
};

}  // namespace

int CSyncWizardStepTaskType::EntryOfType(int type) {
  if (type == 5) return 0;  // shown, and stored again, as a backup
  for (int i = 0; i < static_cast<int>(std::size(k_entries)); ++i)
    if (k_entries[i].type == type) return i;
  return 0;
}

// Gives -1 for a row outside the table, which covers the CB_ERR (-1) that CB_GETCURSEL answers
// without a selection. Type 5 has no row, so it can't come back from here.
int CSyncWizardStepTaskType::TypeOfEntry(int entry) {
  return entry >= 0 && entry < static_cast<int>(std::size(k_entries)) ? k_entries[entry].type : -1;
}

STDMETHODIMP CSyncWizardStepTaskType::Activate(HWND parent, LPCRECT rect, BOOL modal) {
  if (GetTaskCount() == 0) return E_FAIL;
  return PageBase::Activate(parent, rect, modal);
}

LRESULT CSyncWizardStepTaskType::OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  m_types.SubclassWindow(GetDlgItem(IDC_TASK_TYPES));
  for (const auto& entry : k_entries) m_types.AddItem(LoadStepString(entry.title), LoadStepString(entry.description));
  m_types.SendMessage(CB_SETCURSEL, 0, 0);

  m_banner.SubclassWindow(GetDlgItem(IDC_TASK_TYPE_BANNER));
  if (SUCCEEDED(m_banner.m_image.LoadFromResource(TaskWizardPictures().module(), MAKEINTRESOURCEW(IDR_TASK_TYPE_BANNER),
                                                  L"PNG")))
    m_banner.Invalidate();

  // The type every task has in common; differing types keep the first entry.
  const UINT count = GetTaskCount();
  // Types 0 and 5 become 0 and 0 and select row 0; types 3 and 4 end the loop with -1, and the
  // selection made above stays. A task whose type can't be read counts as a difference.
  int common = -1;
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskTypeProperty> type;
    int value = -1;
    if (FAILED(GetTaskProperty(static_cast<int>(i), type)) || FAILED(type->GetType(&value))) {
      common = -1;
      break;
    }
    if (value == 5) value = 0;
    // The first task has nothing to be compared with: common still holds the initial -1.
    if (i > 0 && value != common) {
      common = -1;
      break;
    }
    common = value;
  }
  if (common >= 0) m_types.SendMessage(CB_SETCURSEL, static_cast<WPARAM>(EntryOfType(common)), 0);
  return TRUE;
}

STDMETHODIMP CSyncWizardStepTaskType::Show(UINT command) {
  if (!m_hWnd) return PageBase::Show(command);
  if (command != SW_HIDE) {
    m_dwTitleID = GetTaskCount() > 1 ? IDS_TITLE_TASK_TYPES : IDS_TITLE_TASK_TYPE;
    ::EnableWindow(::GetDlgItem(Wizard(), IDC_FINISH), FALSE);
    ::EnableWindow(::GetDlgItem(Wizard(), IDC_BACK), FALSE);
  }
  return PageBase::Show(command);
}

STDMETHODIMP CSyncWizardStepTaskType::Apply() {
  if (!m_hWnd || !Dirty()) return S_OK;
  const int type = TypeOfEntry(static_cast<int>(m_types.SendMessage(CB_GETCURSEL, 0, 0)));
  if (type < 0) return S_OK;
  const UINT count = GetTaskCount();
  // Differing types are overwritten too. A task without the type property is passed over and the
  // rest still get the type.
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskTypeProperty> property;
    if (SUCCEEDED(GetTaskProperty(static_cast<int>(i), property))) property->SetType(type);
  }
  return S_OK;
}

STDMETHODIMP CSyncWizardStepTaskType::OnWizardNext(int*) {
  // The type has to be in the shared task array before the next page reads the tasks.
  Apply();
  return E_NOTIMPL;
}

HRESULT CSyncWizardStepTaskType::GetControlValues(Common::UI::CControlValueMap& values) {
  if (!m_hWnd) return S_OK;
  // Reports the row, not the type number: the move entry gives 2, not 3.
  values.SetAt(IDC_TASK_TYPES, ATL::CComVariant(static_cast<LONG>(m_types.SendMessage(CB_GETCURSEL, 0, 0))));
  return S_OK;
}
