// The schedule page and its continuously, hourly and manual sub-pages: the kind of every task,
// the idle start, the default schedules of new tasks and the continuous choices.
#include "syncmanager/wizard/task_wizard/step_schedule.h"

#include <cwchar>
#include <vector>

#include "syncmanager/api/ui_properties.h"
#include "utils/filesystem/filesystem.h"
#include "utils/ui/map_dialog_pixels.h"

using namespace task_wizard;

namespace {

// Load clears this whole set before it checks one button, and GetControlValues reports each of
// them.
constexpr int k_kinds[] = {IDC_KIND_CONTINUOUSLY, IDC_KIND_HOURLY, IDC_KIND_DAILY, IDC_KIND_MANUAL};
// What is disabled when "Immediately" cannot serve the tasks. The very often button is left out on
// purpose, so one continuous choice stays usable.
constexpr int k_immediate_controls[] = {IDC_IMMEDIATELY, IDC_IMMEDIATELY_TEXT, IDC_FULL_SYNC_LABEL,
                                        IDC_FULL_SYNC_HOURS, IDC_FULL_SYNC_SPIN, IDC_FULL_SYNC_UNIT};

// The unsigned number a field holds, 0 when it holds none.
unsigned long field_number(HWND dialog, int id) {
  const std::wstring text = ControlText(dialog, id);
  wchar_t* end = nullptr;
  const unsigned long value = std::wcstoul(text.c_str(), &end, 10);
  // wcstoul leaves end at the start of the text when it finds no digits, so an empty field gives
  // 0. Digits followed by other text still count: "12x" gives 12.
  return end && end != text.c_str() ? value : 0;
}

// True while the multiple-values marker is up for the field. Callers then take the number
// underneath as one task's value and not as a choice for all of them.
template <class Page>
bool marker_shown(Page& page, int id) {
  const auto found = page.m_markers.find(id);
  return found != page.m_markers.end() && found->second.marker && found->second.marker->m_bVisible;
}

// The range goes in before the position, because the control holds a position within its current
// range. The range of 1 to 999 is wider than what CSyncWizardStepSchedule_Permanently::Valid
// accepts for the full sync hours.
void set_spin(HWND dialog, int spin, int buddy, int position) {
  ::SendDlgItemMessageW(dialog, spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(::GetDlgItem(dialog, buddy)), 0);
  ::SendDlgItemMessageW(dialog, spin, UDM_SETRANGE32, 1, 999);
  ::SendDlgItemMessageW(dialog, spin, UDM_SETPOS32, 0, position);
}

}  // namespace

namespace task_wizard {

// Stops at the first failing call and returns its code; tasks handled before that keep the
// defaults they were given. It runs when the page's dialog is made, and from Apply when the page
// never got a window.
HRESULT GiveDefaultSchedules(IUnknown** objects, ULONG count) {
  const UINT tasks = TaskCount(objects, count);
  for (UINT i = 0; i < tasks; ++i) {
    ATL::CComPtr<ISyncTaskScheduleProperty> schedule;
    ATL::CComPtr<ISyncTaskTypeProperty> type;
    HRESULT hr = TaskProperty(objects, count, static_cast<int>(i), win::iid_of<ISyncTaskScheduleProperty>(),
                              reinterpret_cast<void**>(&schedule));
    if (SUCCEEDED(hr))
      hr = TaskProperty(objects, count, static_cast<int>(i), win::iid_of<ISyncTaskTypeProperty>(),
                        reinterpret_cast<void**>(&type));
    if (FAILED(hr)) return hr;
    int kind = 0, task_type = 0;
    if (FAILED(hr = schedule->GetType(&kind))) return hr;
    // A task that already has a kind is left alone, so a second call does not overwrite a
    // schedule.
    if (kind != -1) continue;
    if (FAILED(hr = type->GetType(&task_type))) return hr;
    if (task_type == 1) {
      if (FAILED(hr = schedule->SetType(2))) return hr;
      continue;
    }
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    // At 20:00:00 the start is 72000 and the stop 72000 + 28800 = 100800, which is beyond the
    // 86400 seconds of a day. The mask 127 has seven bits set, one for each weekday.
    const int start = SecondsOfDay(now);
    // The stop stays past midnight rather than wrapping to the small hours before the start.
    if (FAILED(hr = schedule->SetType(3)) || FAILED(hr = schedule->SetDailyStartTime(start, 127)) ||
        FAILED(hr = schedule->SetDailyWeekMask(127)) || FAILED(hr = schedule->SetDailyStopTime(start + 28800, 127)) ||
        FAILED(hr = schedule->SetDailyStopWeekMask(0)))
      return hr;
  }
  return S_OK;
}

// Whole hours are tried first: 7200 becomes 2 with unit 1, while 5400 is no multiple of 3600 and
// becomes 90 with unit 0. The unit is also the index in the idle unit list, so both must keep the
// same order.
void IdleDelayInUnits(int seconds, int& number, int& unit) {
  if (seconds % 3600 == 0) {
    number = seconds / 3600;
    unit = 1;
  } else if (seconds % 60 == 0) {
    number = seconds / 60;
    unit = 0;
  } else {
    number = 0;
    unit = 0;
  }
}

// Answers false as soon as one task does not qualify or one of its properties cannot be read, so a
// failure withholds the choice instead of offering it.
bool ImmediateAvailable(IUnknown** objects, ULONG count) {
  const UINT tasks = TaskCount(objects, count);
  for (UINT i = 0; i < tasks; ++i) {
    ATL::CComPtr<ISyncTaskTypeProperty> type;
    ATL::CComPtr<ISyncTaskSrcDstProperty> paths;
    int task_type = -1;
    if (FAILED(TaskProperty(objects, count, static_cast<int>(i), win::iid_of<ISyncTaskTypeProperty>(),
                            reinterpret_cast<void**>(&type))) ||
        FAILED(type->GetType(&task_type)) || task_type == 1 || task_type == 2)
      return false;
    if (FAILED(TaskProperty(objects, count, static_cast<int>(i), win::iid_of<ISyncTaskSrcDstProperty>(),
                            reinterpret_cast<void**>(&paths))))
      return false;
    LPWSTR from = nullptr;
    if (FAILED(paths->GetFrom(&from)) || !from) return false;
    // The path is copied so that the COM string can be freed at once, before the checks that may
    // return.
    const std::wstring source(from);
    ::CoTaskMemFree(from);
    if (source.empty() || !utils::filesystem::is_local_path(win::path(source))) return false;
  }
  // Without tasks the loop checks nothing, so an empty selection has to be turned down here.
  return tasks > 0;
}

}  // namespace task_wizard

// ---- the continuously sub-page ------------------------------------------------------------------

LRESULT CSyncWizardStepSchedule_Permanently::OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled) {
  // Leaves the message unhandled, so the base classes chained in the message map get WM_INITDIALOG
  // as well.
  handled = FALSE;
  // One hour is the starting value; it stays when the tasks' own record cannot be read below.
  set_spin(m_hWnd, IDC_FULL_SYNC_SPIN, IDC_FULL_SYNC_HOURS, 1);
  ::SetDlgItemTextW(m_hWnd, IDC_FULL_SYNC_HOURS, L"1");
  m_note.SubclassWindow(GetDlgItem(IDC_IMMEDIATE_NOTE));
  ::SendMessageW(m_note.m_hWnd, WM_SETFONT, SendMessage(WM_GETFONT, 0, 0), 0);
  m_note.m_bBold = TRUE;
  m_note.CreateControlFont();
  const bool available = Available();
  if (available) ::ShowWindow(GetDlgItem(IDC_IMMEDIATE_NOTE), SW_HIDE);
  else
    for (int id : k_immediate_controls) ::EnableWindow(GetDlgItem(id), FALSE);

  ATL::CComPtr<ISyncTaskPropertiesArray> tasks;
  // Takes the first object that offers the task array; null entries are skipped and the loop ends
  // once one is found.
  for (ULONG i = 0; i < m_nObjects && !tasks; ++i)
    if (m_ppUnk[i]) m_ppUnk[i]->QueryInterface(win::iid_of<ISyncTaskPropertiesArray>(), reinterpret_cast<void**>(&tasks));
  SyncManager::Helper::SCHEDULE_PERMANENT_UI_PROPERTIES record{};
  if (tasks && SUCCEEDED(SyncManager::Helper::GetSchedulePermanentPropertiesForUI(tasks, &record))) {
    // Tasks of one common kind check "Immediately" for kind 4 and "Very often" for any other. With
    // mixed kinds neither is checked, so Choice gives -1 and Apply leaves the kinds alone, unless
    // "Immediately" is unavailable and "Very often" is the only choice left.
    if (record.bTypeSame) ::CheckDlgButton(m_hWnd, record.nType == 4 ? IDC_IMMEDIATELY : IDC_VERY_OFTEN, BST_CHECKED);
    else if (!available) ::CheckDlgButton(m_hWnd, IDC_VERY_OFTEN, BST_CHECKED);
    // The rate is in seconds and the field in whole hours: 7200 shows 2, 5400 is cut to 1, and
    // anything under an hour, 0 included, shows 1.
    const int hours = record.nFullSyncRate < 3600 ? 1 : record.nFullSyncRate / 3600;
    ::SendDlgItemMessageW(m_hWnd, IDC_FULL_SYNC_SPIN, UDM_SETPOS32, 0, hours);
    ::SetDlgItemTextW(m_hWnd, IDC_FULL_SYNC_HOURS, std::to_wstring(hours).c_str());
    // The marker stands in for the number, so the spin and the unit beside it are hidden until
    // OnMarkerClicked brings them back.
    if (!record.bFullSyncRateSame) {
      ShowMultipleValuesMarker(IDC_FULL_SYNC_HOURS);
      ::ShowWindow(GetDlgItem(IDC_FULL_SYNC_SPIN), SW_HIDE);
      ::ShowWindow(GetDlgItem(IDC_FULL_SYNC_UNIT), SW_HIDE);
    }
  }
  // Comes last because it reads the radio buttons set above.
  UpdateEnabledStates();
  return TRUE;
}

// The full sync controls matter only to "Immediately", so they and their marker follow that
// button.
void CSyncWizardStepSchedule_Permanently::UpdateEnabledStates() {
  const BOOL immediate = ::IsDlgButtonChecked(m_hWnd, IDC_IMMEDIATELY) == BST_CHECKED ? TRUE : FALSE;
  for (int id : {IDC_FULL_SYNC_LABEL, IDC_FULL_SYNC_HOURS, IDC_FULL_SYNC_UNIT, IDC_FULL_SYNC_SPIN})
    ::EnableWindow(GetDlgItem(id), immediate);
  EnableMultipleValuesMarker(IDC_FULL_SYNC_HOURS, immediate != FALSE);
}

// Runs each time the sub-page is about to be shown, because availability depends on the tasks'
// types and sources and not on anything entered here.
void CSyncWizardStepSchedule_Permanently::ApplyAvailability() {
  if (Available()) {
    ::ShowWindow(GetDlgItem(IDC_IMMEDIATE_NOTE), SW_HIDE);
    // The source or type may have changed on an earlier page since the sub-page was made.
    ::EnableWindow(GetDlgItem(IDC_IMMEDIATELY), TRUE);
    ::EnableWindow(GetDlgItem(IDC_IMMEDIATELY_TEXT), TRUE);
    UpdateEnabledStates();
    return;
  }
  // CheckDlgButton sends no click notification, so OnChoice does not run after this swap. The
  // controls are therefore disabled explicitly below.
  if (::IsDlgButtonChecked(m_hWnd, IDC_IMMEDIATELY) == BST_CHECKED) {
    ::CheckDlgButton(m_hWnd, IDC_IMMEDIATELY, BST_UNCHECKED);
    ::CheckDlgButton(m_hWnd, IDC_VERY_OFTEN, BST_CHECKED);
  }
  ::ShowWindow(GetDlgItem(IDC_IMMEDIATE_NOTE), SW_SHOW);
  for (int id : k_immediate_controls) ::EnableWindow(GetDlgItem(id), FALSE);
  EnableMultipleValuesMarker(IDC_FULL_SYNC_HOURS, false);
}

LRESULT CSyncWizardStepSchedule_Permanently::OnChoice(WORD, WORD, HWND, BOOL&) {
  UpdateEnabledStates();
  return 0;
}

// Once the marker is gone, the number in the field counts for every task: Apply then writes it to
// all of them instead of keeping their own rates.
LRESULT CSyncWizardStepSchedule_Permanently::OnMarkerClicked(WORD, WORD, HWND, BOOL&) {
  HideMultipleValuesMarker(IDC_FULL_SYNC_HOURS);
  ::ShowWindow(GetDlgItem(IDC_FULL_SYNC_SPIN), SW_SHOW);
  ::ShowWindow(GetDlgItem(IDC_FULL_SYNC_UNIT), SW_SHOW);
  return 0;
}

// Availability is brought up to date before the page becomes visible. Hiding, or a call before the
// window exists, goes straight to the base.
STDMETHODIMP CSyncWizardStepSchedule_Permanently::Show(UINT command) {
  if (m_hWnd && command != SW_HIDE) ApplyAvailability();
  return PageBase::Show(command);
}

// Adds nothing before the window exists. The hours go in as text, and the marker's state goes
// under the field's id plus k_marker_id_offset, so a reader can tell an entered number from a
// covered one.
HRESULT CSyncWizardStepSchedule_Permanently::GetControlValues(Common::UI::CControlValueMap& values) {
  if (!m_hWnd) return S_OK;
  values.SetAt(IDC_VERY_OFTEN, ATL::CComVariant(static_cast<LONG>(::IsDlgButtonChecked(m_hWnd, IDC_VERY_OFTEN))));
  values.SetAt(IDC_IMMEDIATELY, ATL::CComVariant(static_cast<LONG>(::IsDlgButtonChecked(m_hWnd, IDC_IMMEDIATELY))));
  values.SetAt(IDC_FULL_SYNC_HOURS, ATL::CComVariant(ControlText(m_hWnd, IDC_FULL_SYNC_HOURS).c_str()));
  values.SetAt(IDC_FULL_SYNC_HOURS + k_marker_id_offset,
               ATL::CComVariant(static_cast<LONG>(marker_shown(*this, IDC_FULL_SYNC_HOURS) ? 1 : 0)));
  return S_OK;
}

// The results 1 and 4 are schedule kinds that go to SetType as they are; -1 also covers a window
// that was not made yet.
int CSyncWizardStepSchedule_Permanently::Choice() {
  if (!m_hWnd) return -1;
  if (::IsDlgButtonChecked(m_hWnd, IDC_IMMEDIATELY) == BST_CHECKED) return 4;
  if (::IsDlgButtonChecked(m_hWnd, IDC_VERY_OFTEN) == BST_CHECKED) return 1;
  return -1;
}

// The hours are checked only while "Immediately" is chosen. An empty field reads as 0 and is
// refused, and so is 25, although the spin can reach it.
bool CSyncWizardStepSchedule_Permanently::Valid() {
  if (!m_hWnd || ::IsDlgButtonChecked(m_hWnd, IDC_IMMEDIATELY) != BST_CHECKED) return true;
  const unsigned long hours = field_number(m_hWnd, IDC_FULL_SYNC_HOURS);
  return hours >= 1 && hours <= 24;
}

// Validity comes before the dirty test, so wrong hours are refused even on an unchanged page.
// After that the tasks are written one by one, and a failure returns at once with the earlier
// tasks already changed.
STDMETHODIMP CSyncWizardStepSchedule_Permanently::Apply() {
  if (!m_hWnd) return S_OK;
  if (!Valid()) {
    ShowIncorrectData(m_dwTitleID, L"");
    return E_FAIL;
  }
  if (!Dirty()) return S_OK;
  const int kind = Choice();
  // No choice means the tasks differ and the user did not settle it, so they keep their kinds.
  if (kind < 0) return S_OK;
  const bool several_rates = marker_shown(*this, IDC_FULL_SYNC_HOURS);
  // Hours become seconds: 24 gives 86400. For "Immediately", Valid has already limited the number;
  // for "Very often" the rate is not used.
  const int rate = static_cast<int>(field_number(m_hWnd, IDC_FULL_SYNC_HOURS)) * 3600;
  const UINT count = GetTaskCount();
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskScheduleProperty> schedule;
    HRESULT hr = GetTaskProperty(static_cast<int>(i), schedule);
    if (FAILED(hr) || FAILED(hr = schedule->SetType(kind))) return hr;
    // Only kind 4 carries a full sync rate.
    if (kind != 4) continue;
    // While the marker is up each task keeps its own rate, and only a task that has none (0) gets
    // one hour.
    if (several_rates) {
      int own = 0;
      if (FAILED(hr = schedule->GetPermanentFullSyncRate(&own))) return hr;
      if (own == 0 && FAILED(hr = schedule->SetPermanentFullSyncRate(3600))) return hr;
    } else if (FAILED(hr = schedule->SetPermanentFullSyncRate(rate < 3600 ? 3600 : rate))) {
      return hr;
    }
  }
  return S_OK;
}

// ---- the schedule page --------------------------------------------------------------------------

namespace {

// Creates a sub-page with the owner's dirty flag, title and objects, then hands it to the sheet.
// CreateInstance returns an object with a count of zero, so on success the pointer in out is not a
// reference of its own; on failure out is null.
template <class Page>
HRESULT make_sub_page(CSyncWizardStepSchedule& owner, ATL::CComObject<Page>** out) {
  HRESULT hr = ATL::CComObject<Page>::CreateInstance(out);
  if (FAILED(hr)) return hr;
  (*out)->m_bDirty = owner.m_bDirty;
  (*out)->m_dwTitleID = owner.m_dwTitleID;
  hr = (*out)->SetObjects(owner.m_nObjects, owner.m_ppUnk);
  if (SUCCEEDED(hr)) hr = owner.AddPage(*out, nullptr);
  if (FAILED(hr)) {
    // The sheet holds no reference yet: the object goes with this one.
    (*out)->AddRef();
    (*out)->Release();
    *out = nullptr;
  }
  return hr;
}

}  // namespace

// Builds the sub-pages, fills in default values, loads the tasks and only then places the
// sub-pages and picks the active one. Each step runs only while hr is a success, apart from the
// idle controls' defaults, which are always set.
LRESULT CSyncWizardStepSchedule::OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  // The dialogs live in the resource tables' file, which this keeps in the program.
  if (!qm_task_wizard_schedule_resources) return FALSE;
  ATL::CComObject<CSyncWizardStepSchedule_Hourly>* hourly = nullptr;
  ATL::CComObject<CSyncWizardStepSchedule_Manual>* manual = nullptr;
  // The four are added in the order of the sub_page values, which SetActivePage and SubPage use as
  // indexes. A new or moved sub-page needs the enum and kind_of_page in Apply changed with it.
  HRESULT hr = make_sub_page(*this, &m_permanently);
  if (SUCCEEDED(hr)) hr = make_sub_page(*this, &hourly);
  if (SUCCEEDED(hr)) hr = make_sub_page(*this, &m_daily);
  if (SUCCEEDED(hr)) hr = make_sub_page(*this, &manual);

  set_spin(m_hWnd, IDC_IDLE_SPIN, IDC_IDLE_DELAY, 10);
  ::SetDlgItemTextW(m_hWnd, IDC_IDLE_DELAY, L"10");
  // Minutes get index 0 and hours index 1, the units that IdleDelayInUnits returns and Apply reads
  // back.
  for (UINT unit : {IDS_UNIT_MINUTES, IDS_UNIT_HOURS})
    ::SendDlgItemMessageW(m_hWnd, IDC_IDLE_UNIT, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LoadStepString(unit).c_str()));
  ::SendDlgItemMessageW(m_hWnd, IDC_IDLE_UNIT, CB_SETCURSEL, 0, 0);

  // Has to come before Load, which has no button for kind -1.
  if (SUCCEEDED(hr)) hr = GiveDefaultSchedules(m_ppUnk, m_nObjects);
  if (SUCCEEDED(hr)) hr = Load();
  RECT rect{};
  if (SUCCEEDED(hr)) hr = GetPageRect(0, &rect);
  // Every sub-page is activated now and kept hidden; SelectKind then chooses the one for the
  // checked kind.
  for (std::size_t i = 0; SUCCEEDED(hr) && i < m_pages.GetCount(); ++i) {
    ATL::CComPtr<IPropertyPage> page;
    hr = m_pages[i].QueryInterface(&page);
    if (SUCCEEDED(hr)) hr = page->Activate(m_hWnd, &rect, TRUE);
    if (SUCCEEDED(hr)) hr = page->Show(SW_HIDE);
  }
  if (SUCCEEDED(hr)) SelectKind();
  return TRUE;
}

// Reads all tasks and shows a value only where they agree; otherwise the kinds stay unchecked, the
// idle box becomes indeterminate or the delay gets a marker. No tasks at all is an error.
HRESULT CSyncWizardStepSchedule::Load() {
  const UINT count = GetTaskCount();
  if (count == 0) return E_UNEXPECTED;
  int kind = 0, delay = 0;
  bool same_kind = true, same_flag = true, same_delay = true;
  BOOL flag = FALSE;
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskScheduleProperty> schedule;
    HRESULT hr = GetTaskProperty(static_cast<int>(i), schedule);
    int k = 0, d = 0;
    BOOL f = FALSE;
    if (FAILED(hr) || FAILED(hr = schedule->GetType(&k)) || FAILED(hr = schedule->GetOnIdle(&f, &d))) return hr;
    // Each task is compared with the one before it. A flag that turned false stays false, so it is
    // still true at the end only if all tasks agree. After the loop kind, flag and delay hold the
    // last task's values.
    if (i > 0) {
      same_kind = same_kind && k == kind;
      same_flag = same_flag && (f != FALSE) == (flag != FALSE);
      same_delay = same_delay && d == delay;
    }
    kind = k;
    flag = f;
    delay = d;
  }
  for (int id : k_kinds) ::CheckDlgButton(m_hWnd, id, BST_UNCHECKED);
  if (same_kind) {
    int id = 0;
    switch (kind) {
      case 0: id = IDC_KIND_MANUAL; break;
      // Both continuous kinds share one button, and the sub-page tells them apart. A mix of 1 and
      // 4 still counts as different kinds, so no button is checked for it.
      case 1:
      case 4: id = IDC_KIND_CONTINUOUSLY; break;
      case 2: id = IDC_KIND_HOURLY; break;
      case 3: id = IDC_KIND_DAILY; break;
      default: break;
    }
    if (id) ::CheckDlgButton(m_hWnd, id, BST_CHECKED);
  }
  ::CheckDlgButton(m_hWnd, IDC_IDLE, same_flag ? (flag ? BST_CHECKED : BST_UNCHECKED) : BST_INDETERMINATE);
  // A delay of 0 leaves the default of 10 minutes in the fields.
  if (delay != 0) {
    int number = 0, unit = 0;
    IdleDelayInUnits(delay, number, unit);
    ::SendDlgItemMessageW(m_hWnd, IDC_IDLE_SPIN, UDM_SETPOS32, 0, number);
    ::SetDlgItemTextW(m_hWnd, IDC_IDLE_DELAY, std::to_wstring(number).c_str());
    ::SendDlgItemMessageW(m_hWnd, IDC_IDLE_UNIT, CB_SETCURSEL, static_cast<WPARAM>(unit), 0);
  }
  // The field holds the last task's delay here, so the marker keeps it from passing for a common
  // value and stops Apply from writing it.
  if (!same_delay) ShowMultipleValuesMarker(IDC_IDLE_DELAY);
  return S_OK;
}

int CSyncWizardStepSchedule::CheckedSubPage() {
  if (::IsDlgButtonChecked(m_hWnd, IDC_KIND_CONTINUOUSLY) == BST_CHECKED) return continuously;
  if (::IsDlgButtonChecked(m_hWnd, IDC_KIND_HOURLY) == BST_CHECKED) return hourly;
  if (::IsDlgButtonChecked(m_hWnd, IDC_KIND_DAILY) == BST_CHECKED) return daily;
  if (::IsDlgButtonChecked(m_hWnd, IDC_KIND_MANUAL) == BST_CHECKED) return manual;
  return -1;
}

// With no kind checked the active sub-page is left as it is and the idle box is disabled. The
// manual kind has no idle start either. The delay fields need a fully checked idle box; an
// indeterminate one does not enable them.
void CSyncWizardStepSchedule::SelectKind() {
  const int index = CheckedSubPage();
  if (index >= 0) SetActivePage(index);
  const bool idle_kind = index == continuously || index == hourly || index == daily;
  ::EnableWindow(GetDlgItem(IDC_IDLE), idle_kind ? TRUE : FALSE);
  const bool delay = idle_kind && ::IsDlgButtonChecked(m_hWnd, IDC_IDLE) == BST_CHECKED;
  for (int id : {IDC_IDLE_DELAY, IDC_IDLE_SPIN, IDC_IDLE_UNIT}) ::EnableWindow(GetDlgItem(id), delay ? TRUE : FALSE);
  EnableMultipleValuesMarker(IDC_IDLE_DELAY, delay);
}

LRESULT CSyncWizardStepSchedule::OnKind(WORD, WORD, HWND, BOOL&) {
  SelectKind();
  return 0;
}

// The handler sets the box's next state itself: checked becomes unchecked, and both unchecked and
// indeterminate become checked. A click therefore never leads back to the mixed state.
LRESULT CSyncWizardStepSchedule::OnIdle(WORD, WORD, HWND, BOOL&) {
  const UINT state = ::IsDlgButtonChecked(m_hWnd, IDC_IDLE);
  // Leaving the mixed state makes the setting common to all tasks, so the marker goes and a
  // default number replaces the one task's delay beneath it.
  if (state == BST_INDETERMINATE) {
    HideMultipleValuesMarker(IDC_IDLE_DELAY);
    ::SetDlgItemTextW(m_hWnd, IDC_IDLE_DELAY, L"10");
  }
  ::CheckDlgButton(m_hWnd, IDC_IDLE, state == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
  SelectKind();
  return 0;
}

HRESULT CSyncWizardStepSchedule::GetPageRect(int, RECT* rect) {
  if (!rect) return E_POINTER;
  ::GetClientRect(m_hWnd, rect);
  // The left edge moves by 240 pixels times the horizontal scale, for example 360 at a factor of
  // 1.5, which leaves room for the kinds. The index is ignored, so all sub-pages share one area.
  rect->left += static_cast<LONG>(240 * Common::UI::CMapDialogPixels().m_dFactorX);
  return S_OK;
}

// Chooses the title anew at each showing, since the number and type of the tasks decide it. It is
// set before the base shows the page; with a single task of unreadable or other type the previous
// title stays.
STDMETHODIMP CSyncWizardStepSchedule::Show(UINT command) {
  if (m_hWnd && command != SW_HIDE) {
    const UINT count = GetTaskCount();
    if (count == 0) return E_FAIL;
    if (count == 1) {
      ATL::CComPtr<ISyncTaskTypeProperty> type;
      int value = -1;
      if (SUCCEEDED(GetTaskProperty(0, type))) type->GetType(&value);
      switch (value) {
        case 0:
        case 5: m_dwTitleID = IDS_TITLE_SCHEDULE_BACKUP; break;
        case 1: m_dwTitleID = IDS_TITLE_SCHEDULE_SYNCHRONIZATION; break;
        case 3: m_dwTitleID = IDS_TITLE_SCHEDULE_MOVE; break;
        case 4: m_dwTitleID = IDS_TITLE_SCHEDULE_MIRROR; break;
        default: break;
      }
    } else {
      m_dwTitleID = IDS_TITLE_SCHEDULE_TASKS;
    }
    // The sub-page got a copy of the title when it was made and names it in its own error message,
    // so the copy has to follow.
    if (m_permanently) m_permanently->m_dwTitleID = m_dwTitleID;
    const HRESULT hr = PageBase::Show(command);
    SelectKind();
    return hr;
  }
  return PageBase::Show(command);
}

HRESULT CSyncWizardStepSchedule::GetControlValues(Common::UI::CControlValueMap& values) {
  if (!m_hWnd) return S_OK;
  for (int id : k_kinds) values.SetAt(static_cast<UINT>(id), ATL::CComVariant(static_cast<LONG>(::IsDlgButtonChecked(m_hWnd, id))));
  // A sub-page's values are added only while its kind is checked, so those of an unused kind do
  // not get into the map.
  if (m_permanently && ::IsDlgButtonChecked(m_hWnd, IDC_KIND_CONTINUOUSLY) == BST_CHECKED)
    m_permanently->GetControlValues(values);
  if (m_daily && ::IsDlgButtonChecked(m_hWnd, IDC_KIND_DAILY) == BST_CHECKED) m_daily->GetControlValues(values);
  values.SetAt(IDC_IDLE, ATL::CComVariant(static_cast<LONG>(::IsDlgButtonChecked(m_hWnd, IDC_IDLE))));
  values.SetAt(IDC_IDLE_DELAY, ATL::CComVariant(static_cast<LONG>(field_number(m_hWnd, IDC_IDLE_DELAY))));
  values.SetAt(IDC_IDLE_UNIT,
               ATL::CComVariant(static_cast<LONG>(::SendDlgItemMessageW(m_hWnd, IDC_IDLE_UNIT, CB_GETCURSEL, 0, 0))));
  values.SetAt(IDC_IDLE_DELAY + k_marker_id_offset,
               ATL::CComVariant(static_cast<LONG>(marker_shown(*this, IDC_IDLE_DELAY) ? 1 : 0)));
  return S_OK;
}

// Checks first, then writes kind and idle start to every task, and last lets the sub-page write
// its own details. A page whose window was never made still gives new tasks their default
// schedules.
STDMETHODIMP CSyncWizardStepSchedule::Apply() {
  if (!m_hWnd) return GiveDefaultSchedules(m_ppUnk, m_nObjects);
  const bool dirty = Dirty();
  const int index = CheckedSubPage();
  // The continuous choices are checked before anything is written, so a refusal leaves the tasks
  // as they were.
  if (dirty && (index < 0 || (index == daily && !m_daily) ||
                (index == continuously && m_permanently && !m_permanently->Valid()))) {
    ShowIncorrectData(m_dwTitleID, L"");
    return E_FAIL;
  }
  if (!dirty) return S_OK;
  static constexpr int kind_of_page[] = {1, 2, 3, 0};
  // The index cannot be -1 here: a dirty page with no kind checked was refused and a clean one has
  // returned. The table is in sub_page order, so daily (2) gives kind 3 and manual (3) gives kind
  // 0.
  const int kind = kind_of_page[index];
  // The continuous kind follows the sub-page's choice; without one each continuous task keeps
  // its own way of running (with or without change tracking) and the others run very often.
  const int continuous_choice = index == continuously && m_permanently ? m_permanently->Choice() : -1;
  const unsigned long number = field_number(m_hWnd, IDC_IDLE_DELAY);
  const bool hours = ::SendDlgItemMessageW(m_hWnd, IDC_IDLE_UNIT, CB_GETCURSEL, 0, 0) == 1;
  // The delay is stored in seconds: 10 minutes become 600 and 2 hours 7200.
  const int delay = static_cast<int>(number * (hours ? 3600 : 60));
  const UINT idle = ::IsDlgButtonChecked(m_hWnd, IDC_IDLE);
  // SetOnIdle writes flag and delay together, so if either still differs between the tasks,
  // neither is written and each task keeps both.
  const bool write_idle = idle != BST_INDETERMINATE && !marker_shown(*this, IDC_IDLE_DELAY);
  const UINT count = GetTaskCount();
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskScheduleProperty> schedule;
    HRESULT hr = GetTaskProperty(static_cast<int>(i), schedule);
    if (FAILED(hr)) return hr;
    int own = 0;
    if (FAILED(hr = schedule->GetType(&own))) return hr;
    int written = kind;
    // Without a choice on the sub-page, a task of kind 4 stays 4, while a daily one (3) becomes 1.
    if (index == continuously) written = continuous_choice > 0 ? continuous_choice : (own == 1 || own == 4) ? own : 1;
    if (written != own && FAILED(hr = schedule->SetType(written))) return hr;
    if (write_idle && FAILED(hr = schedule->SetOnIdle(idle == BST_CHECKED ? TRUE : FALSE, delay))) return hr;
  }
  // The sub-page comes after the loop, so it finds the tasks already set to the new kind.
  ATL::CComPtr<IPropertyPage> page;
  HRESULT hr = SubPage(index, page);
  if (FAILED(hr)) return hr;
  return page->Apply();
}

// A failed Apply answers S_FALSE and a successful one E_NOTIMPL. The page argument is not filled
// in, so this step never names a page to go to.
STDMETHODIMP CSyncWizardStepSchedule::OnWizardNext(int*) { return FAILED(Apply()) ? S_FALSE : E_NOTIMPL; }
