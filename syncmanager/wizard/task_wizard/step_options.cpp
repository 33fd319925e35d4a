// The options page: warnings for locked and denied items, newer-only and delete-existing-source
// transfers, and the upload cache of every task at once, with three-state boxes and the
// "Multiple values" marker where the tasks differ.
#include "syncmanager/wizard/task_wizard/step_pages.h"

#include <cwchar>
#include <limits>
#include <vector>

#include "utils/settings/settings_groups.h"

using namespace task_wizard;

namespace {

// Folds the warning flags, transfer flags and cache limits of the wizard's tasks into one set of
// three-state controls, and writes the user's answers back to those tasks. OnInitDialog fills the
// tips and units, then Load sets the boxes from the tasks and UpdateEnabledStates greys the cache
// fields by those boxes, so the order matters. Clicks change only the controls; the tasks are
// written in Apply, which checks the size before its first write. An indeterminate box stands for
// tasks that differ and makes Apply leave each task's own value.
constexpr LONGLONG k_every_file = std::numeric_limits<LONGLONG>::max();
constexpr LONGLONG k_gigabyte = 1LL << 30;
// Indexed by unit number. The unit box is filled in the same order and is not sorted, so its
// selected index is also the index here.
constexpr int k_unit_shift[] = {0, 10, 20, 30};
constexpr UINT k_unit_names[] = {IDS_UNIT_BYTES, IDS_UNIT_KB, IDS_UNIT_MB, IDS_UNIT_GB};
constexpr int k_boxes[] = {IDC_ITEM_LOCKED_WARNING, IDC_ACCESS_DENIED_WARNING, IDC_DELETE_EXISTING_SOURCE,
                           IDC_ONLY_NEWER, IDC_USE_APP_SETTINGS, IDC_CACHE_ALL_FILES};

// Two stored values mean "no limit"; Apply itself writes only the maximum.
bool every_file(LONGLONG size) { return size == k_every_file || size == -1; }

// One task's values as the page shows them.
struct task_values {
  // The zeros stay when a task's property cannot be had, so its flag boxes count as clear.
  int logging = 0, flags = 0;
  bool use_application = false, all_files = false;
  LONGLONG size = 0;
};

// Checked, unchecked, or indeterminate when the tasks differ.
UINT box_state(const std::vector<task_values>& tasks, bool (*value)(const task_values&)) {
  // An empty list would come out as checked; Load returns before this when there are no tasks.
  bool any = false, all = true;
  for (const auto& task : tasks) {
    any = any || value(task);
    all = all && value(task);
  }
  return all ? BST_CHECKED : any ? BST_INDETERMINATE : BST_UNCHECKED;
}

// The value with the bit set or cleared by a box; an indeterminate box leaves it.
int with_bit(int value, int bit, UINT state) {
  // With value 5 and bit 2, checked gives 7 and unchecked gives 5.
  if (state == BST_CHECKED) return value | bit;
  if (state == BST_UNCHECKED) return value & ~bit;
  return value;
}

}  // namespace

// Takes the largest unit that divides the size evenly, so the shown number is exact: 1572864 is no
// whole number of GB or MB and becomes 1536 KB, while 1500 stays in bytes.
void CSyncWizardStepOptions::SizeInUnits(LONGLONG bytes, LONGLONG& number, int& unit) {
  number = bytes;
  unit = 0;
  // Zero divides by every unit and would otherwise be shown as 0 GB.
  if (bytes == 0) return;
  // "No limit" has no useful number, so the field gets 1 GB, the same figure Load uses for an
  // unlimited application setting.
  if (every_file(bytes)) {
    number = 1;
    unit = 3;
    return;
  }
  for (int u = 3; u > 0; --u) {
    const LONGLONG step = 1LL << k_unit_shift[u];
    if (bytes % step == 0) {
      number = bytes / step;
      unit = u;
      return;
    }
  }
}

LRESULT CSyncWizardStepOptions::OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled) {
  // Left unhandled so that the message goes on to the base classes chained in the message map.
  handled = FALSE;
  const struct {
    int id;
    const wchar_t* text;
    UINT string;
  } tips[] = {
      {IDC_ITEM_LOCKED_WARNING, L"Treat 'Item locked' error as a warning.", 0},
      {IDC_ACCESS_DENIED_WARNING, L"Treat 'Access denied' error as a warning.", 0},
      {IDC_ONLY_NEWER,
       L"If a file with the same name already exists on the destination side, the file will be overwritten only if the "
       L"source file is newer than the destination file.",
       0},
      {IDC_DELETE_EXISTING_SOURCE,
       L"This option only applies to Move tasks. Source file will be deleted if it already exists on destination side.", 0},
      {IDC_USE_APP_SETTINGS, nullptr, IDS_TIP_USE_APP_SETTINGS},
      {IDC_CACHE_SMALLER_LABEL, nullptr, IDS_TIP_CACHE_SIZE},
      {IDC_CACHE_SIZE, nullptr, IDS_TIP_CACHE_SIZE},
      {IDC_CACHE_UNIT, nullptr, IDS_TIP_CACHE_SIZE},
  };
  for (const auto& tip : tips) AddToolTip(GetDlgItem(tip.id), tip.text ? std::wstring(tip.text) : LoadStepString(tip.string));
  // Each loaded string lives until its send returns, and the box keeps its own copy because it has
  // CBS_HASSTRINGS.
  for (UINT name : k_unit_names)
    ::SendDlgItemMessageW(m_hWnd, IDC_CACHE_UNIT, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LoadStepString(name).c_str()));
  ::SendDlgItemMessageW(m_hWnd, IDC_CACHE_UNIT, CB_SETCURSEL, 0, 0);
  Load();
  UpdateEnabledStates();
  return TRUE;
}

void CSyncWizardStepOptions::Load() {
  const UINT count = GetTaskCount();
  // The code below needs at least one task: it reads tasks.front().
  if (count == 0) {
    for (int id : k_boxes) ::CheckDlgButton(m_hWnd, id, BST_UNCHECKED);
    ::SetDlgItemTextW(m_hWnd, IDC_CACHE_SIZE, L"0");
    ::SendDlgItemMessageW(m_hWnd, IDC_CACHE_UNIT, CB_SETCURSEL, 0, 0);
    return;
  }
  const LONGLONG setting = static_cast<LONGLONG>(ModuleSettings().Client.UploadCacheMaximumFileSize.GetValue());
  std::vector<task_values> tasks;
  for (UINT i = 0; i < count; ++i) {
    task_values values;
    ATL::CComPtr<ISyncTaskOptions> options;
    ATL::CComPtr<ISyncTaskTypeProperty> type;
    BOOL enabled = FALSE;
    LONGLONG own = 0;
    // A failure is not reported here; enabled stays FALSE, so the task counts as using the
    // application settings.
    if (SUCCEEDED(GetTaskProperty(static_cast<int>(i), options))) {
      options->GetLoggingFlags(&values.logging);
      options->GetUploadCacheEnabled(&enabled);
      options->GetUploadCacheMaxSize(&own);
    }
    if (SUCCEEDED(GetTaskProperty(static_cast<int>(i), type))) type->GetFlags(&values.flags);
    values.use_application = !enabled;
    // The size in force for the task: its own, or the application's, with 1 GB in place of an
    // unlimited application setting.
    values.size = enabled ? own : every_file(setting) ? k_gigabyte : setting;
    values.all_files = every_file(enabled ? own : setting);
    tasks.push_back(values);
  }
  ::CheckDlgButton(m_hWnd, IDC_ITEM_LOCKED_WARNING, box_state(tasks, [](const task_values& t) { return (t.logging & 1) != 0; }));
  ::CheckDlgButton(m_hWnd, IDC_ACCESS_DENIED_WARNING, box_state(tasks, [](const task_values& t) { return (t.logging & 2) != 0; }));
  ::CheckDlgButton(m_hWnd, IDC_DELETE_EXISTING_SOURCE, box_state(tasks, [](const task_values& t) { return (t.flags & 1) != 0; }));
  ::CheckDlgButton(m_hWnd, IDC_ONLY_NEWER, box_state(tasks, [](const task_values& t) { return (t.flags & 2) != 0; }));
  ::CheckDlgButton(m_hWnd, IDC_USE_APP_SETTINGS, box_state(tasks, [](const task_values& t) { return t.use_application; }));
  ::CheckDlgButton(m_hWnd, IDC_CACHE_ALL_FILES, box_state(tasks, [](const task_values& t) { return t.all_files; }));
  // Comparing with the first task is enough to find any difference.
  for (const auto& task : tasks)
    if (task.size != tasks.front().size) {
      // A unit means nothing without one common number, so its box is hidden until OnMarkerClicked
      // brings it back.
      ShowMultipleValuesMarker(IDC_CACHE_SIZE);
      ::ShowWindow(GetDlgItem(IDC_CACHE_UNIT), SW_HIDE);
      return;
    }
  LONGLONG number = 0;
  int unit = 0;
  SizeInUnits(tasks.front().size, number, unit);
  ::SetDlgItemTextW(m_hWnd, IDC_CACHE_SIZE, std::to_wstring(number).c_str());
  ::SendDlgItemMessageW(m_hWnd, IDC_CACHE_UNIT, CB_SETCURSEL, static_cast<WPARAM>(unit), 0);
}

void CSyncWizardStepOptions::UpdateEnabledStates() {
  // An indeterminate box counts as not unchecked, so while the tasks differ here the cache fields
  // stay disabled.
  const bool own_settings = ::IsDlgButtonChecked(m_hWnd, IDC_USE_APP_SETTINGS) == BST_UNCHECKED;
  const bool own_size = own_settings && ::IsDlgButtonChecked(m_hWnd, IDC_CACHE_ALL_FILES) == BST_UNCHECKED;
  ::EnableWindow(GetDlgItem(IDC_CACHE_ALL_FILES), own_settings ? TRUE : FALSE);
  for (int id : {IDC_CACHE_SIZE, IDC_CACHE_UNIT, IDC_CACHE_SMALLER_LABEL}) ::EnableWindow(GetDlgItem(id), own_size ? TRUE : FALSE);
  EnableMultipleValuesMarker(IDC_CACHE_SIZE, own_size);
}

// The boxes are BS_3STATE, which Windows does not change on a click, so the handler must. An
// indeterminate box becomes checked first and alternates from then on.
LRESULT CSyncWizardStepOptions::OnToggle(WORD, WORD id, HWND, BOOL&) {
  // A click never makes a box indeterminate again.
  ::CheckDlgButton(m_hWnd, id, ::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
  return 0;
}

LRESULT CSyncWizardStepOptions::OnToggleCache(WORD code, WORD id, HWND control, BOOL& handled) {
  OnToggle(code, id, control, handled);
  // Must follow the toggle, since it reads the new box states.
  UpdateEnabledStates();
  return 0;
}

LRESULT CSyncWizardStepOptions::OnMarkerClicked(WORD, WORD, HWND, BOOL&) {
  HideMultipleValuesMarker(IDC_CACHE_SIZE);
  ::ShowWindow(GetDlgItem(IDC_CACHE_UNIT), SW_SHOW);
  return 0;
}

STDMETHODIMP CSyncWizardStepOptions::Show(UINT command) {
  if (m_hWnd && command != SW_HIDE) {
    // Replaces the title id set by the constructor; Apply also names the page by it in its error
    // message.
    m_dwTitleID = IDS_TITLE_OPTIONS;
    bool one_move_task = false;
    if (GetTaskCount() == 1) {
      ATL::CComPtr<ISyncTaskTypeProperty> type;
      // Stays -1 when the type cannot be read, which keeps the delete box hidden.
      int value = -1;
      if (SUCCEEDED(GetTaskProperty(0, type))) type->GetType(&value);
      one_move_task = value == 3;
    }
    ::ShowWindow(GetDlgItem(IDC_DELETE_EXISTING_SOURCE), one_move_task ? SW_SHOW : SW_HIDE);
  }
  return PageBase::Show(command);
}

STDMETHODIMP CSyncWizardStepOptions::Apply() {
  // A page whose window was never created has nothing to write.
  if (!m_hWnd) return S_OK;
  const bool dirty = Dirty();
  const UINT use_application = ::IsDlgButtonChecked(m_hWnd, IDC_USE_APP_SETTINGS);
  const UINT all_files = ::IsDlgButtonChecked(m_hWnd, IDC_CACHE_ALL_FILES);
  const std::wstring number = ControlText(m_hWnd, IDC_CACHE_SIZE);
  // The size in bytes when one is needed; a number that does not fit in bytes is no size.
  LONGLONG size = 0;
  bool size_given = !number.empty();
  if (size_given && all_files == BST_UNCHECKED) {
    // wcstoll sets errno on overflow but never clears it, so an old error would make a good number
    // look bad.
    errno = 0;
    wchar_t* end = nullptr;
    const long long value = std::wcstoll(number.c_str(), &end, 10);
    int unit = static_cast<int>(::SendDlgItemMessageW(m_hWnd, IDC_CACHE_UNIT, CB_GETCURSEL, 0, 0));
    // CB_GETCURSEL gives -1 when nothing is selected; the number is then taken as bytes.
    if (unit < 0 || unit > 3) unit = 0;
    const int shift = k_unit_shift[unit];
    // The limit is shifted down instead of the value up, so the test itself cannot overflow: in
    // GB, 8589934591 passes and 8589934592 is refused. Text after the digits is refused too.
    size_given = errno == 0 && end && *end == 0 && value >= 0 && value <= (k_every_file >> shift);
    // 5 with MB selected becomes 5 << 20, or 5242880.
    size = size_given ? static_cast<LONGLONG>(value) << shift : 0;
  }
  // Runs before the loop, so a bad number stops Apply with no task changed. An untouched page is
  // not held up by its size field.
  if (dirty && (use_application == BST_UNCHECKED || all_files == BST_UNCHECKED) && !size_given) {
    ShowIncorrectData(m_dwTitleID, L"");
    return E_FAIL;
  }
  if (!dirty) return S_OK;
  const UINT locked = ::IsDlgButtonChecked(m_hWnd, IDC_ITEM_LOCKED_WARNING);
  const UINT denied = ::IsDlgButtonChecked(m_hWnd, IDC_ACCESS_DENIED_WARNING);
  const UINT delete_source = ::IsDlgButtonChecked(m_hWnd, IDC_DELETE_EXISTING_SOURCE);
  const UINT only_newer = ::IsDlgButtonChecked(m_hWnd, IDC_ONLY_NEWER);
  const UINT count = GetTaskCount();
  // The first failure ends the loop; tasks already passed keep their new values.
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskOptions> options;
    ATL::CComPtr<ISyncTaskTypeProperty> type;
    HRESULT hr = GetTaskProperty(static_cast<int>(i), options);
    if (SUCCEEDED(hr)) hr = GetTaskProperty(static_cast<int>(i), type);
    if (FAILED(hr)) return hr;
    int logging = 0, flags = 0;
    if (FAILED(hr = options->GetLoggingFlags(&logging))) return hr;
    // Starts from the stored flags so that other bits survive: 5 with locked unchecked and denied
    // checked goes to 4, then 6.
    if (FAILED(hr = options->SetLoggingFlags(with_bit(with_bit(logging, 1, locked), 2, denied)))) return hr;
    if (FAILED(hr = type->GetFlags(&flags))) return hr;
    if (FAILED(hr = type->SetFlags(with_bit(with_bit(flags, 1, delete_source), 2, only_newer)))) return hr;
    // The task stores the opposite of the box: using the application settings means its own cache
    // settings are off.
    if (use_application != BST_INDETERMINATE &&
        FAILED(hr = options->SetUploadCacheEnabled(use_application == BST_CHECKED ? FALSE : TRUE)))
      return hr;
    // An indeterminate box matches neither this line nor the next, so each task keeps its limit.
    if (all_files == BST_CHECKED && FAILED(hr = options->SetUploadCacheMaxSize(k_every_file))) return hr;
    if (all_files == BST_UNCHECKED && FAILED(hr = options->SetUploadCacheMaxSize(size))) return hr;
  }
  return S_OK;
}

HRESULT CSyncWizardStepOptions::GetControlValues(Common::UI::CControlValueMap& values) {
  if (!m_hWnd) return S_OK;
  // Box states go out as numbers, indeterminate included; the size below goes out as typed text,
  // not converted to bytes.
  for (int id : k_boxes) values.SetAt(static_cast<UINT>(id), ATL::CComVariant(static_cast<LONG>(::IsDlgButtonChecked(m_hWnd, id))));
  values.SetAt(IDC_CACHE_SIZE, ATL::CComVariant(ControlText(m_hWnd, IDC_CACHE_SIZE).c_str()));
  values.SetAt(IDC_CACHE_UNIT,
               ATL::CComVariant(static_cast<LONG>(::SendDlgItemMessageW(m_hWnd, IDC_CACHE_UNIT, CB_GETCURSEL, 0, 0))));
  return S_OK;
}
