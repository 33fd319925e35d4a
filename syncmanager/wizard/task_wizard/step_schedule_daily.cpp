// The daily sub-page of the schedule page: start and stop days and times per weekday or one pair
// of times for every day, and the delayed stop, for every task at once.
#include "syncmanager/wizard/task_wizard/step_schedule.h"

#include <array>
#include <vector>

#include "platform/ui/controls/datetime_picker.h"

using namespace task_wizard;

namespace {

// One task's daily values; day d is bit 1 << d, Sunday first.
struct daily_values {
  // Seconds after midnight, so 08:30 is 30600. -1 marks a day for which the task has no time.
  std::array<int, 7> start{}, stop{};
  BYTE start_mask = 0, stop_mask = 0;
  BOOL delayed = FALSE;
};

// Chooses the box state for one day over several tasks. With masks 0x06 and 0x02 the caller passes
// all = 0x02 and some = 0x04, so Monday is checked, Tuesday is indeterminate and the other days
// are unchecked.
UINT box_of(BYTE all, BYTE some, int day) {
  const BYTE bit = static_cast<BYTE>(1u << day);
  if (all & bit) return BST_CHECKED;
  if (some & bit) return BST_INDETERMINATE;
  return BST_UNCHECKED;
}

// Returns the child's rectangle in the parent's client coordinates, which SetWindowPos needs for a
// child window. GetWindowRect gives screen coordinates, and the two mapped points are the
// rectangle's two corners.
RECT child_rect(HWND parent, HWND child) {
  RECT r{};
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

}  // namespace

LRESULT CSyncWizardStepSchedule_Daily::OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled) {
  // FALSE lets the message go on to its further handling after this method returns.
  handled = FALSE;
  std::vector<int> pickers(std::begin(k_start_pickers), std::end(k_start_pickers));
  pickers.insert(pickers.end(), std::begin(k_stop_pickers), std::end(k_stop_pickers));
  pickers.push_back(IDC_SINGLE_START);
  pickers.push_back(IDC_SINGLE_STOP);
  // The format only hides the seconds. The control still holds them, and ReadPicker can return
  // them.
  for (int id : pickers) ::SendDlgItemMessageW(m_hWnd, id, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(L"HH:mm"));
  AddToolTip(GetDlgItem(IDC_DELAYED_STOP), LoadStepString(IDS_TIP_DELAYED_STOP));
  // Has to run before the updates below: UpdatePickers reads the boxes that Load checks, and both
  // updates deal with the markers that Load places over differing times.
  Load();
  UpdatePickers(true);
  UpdateLayout();
  UpdatePickers(false);
  return TRUE;
}

// Puts a time of day into a picker. 30600 gives hour 8, and its remainder of 1800 gives minute 30.
// -1 leaves the current local time in place, and any other value outside 0 to 86399 leaves the
// picker as it was.
void CSyncWizardStepSchedule_Daily::ShowTime(int id, int seconds) {
  // The current date stays in the structure even when the time is replaced, because the control
  // accepts only a complete, valid SYSTEMTIME.
  SYSTEMTIME time{};
  ::GetLocalTime(&time);
  if (seconds != -1) {
    if (seconds < 0 || seconds >= 86400) return;
    time.wHour = static_cast<WORD>(seconds / 3600);
    time.wMinute = static_cast<WORD>(seconds % 3600 / 60);
    time.wSecond = static_cast<WORD>(seconds % 60);
    time.wMilliseconds = 0;
  }
  ::SendDlgItemMessageW(m_hWnd, id, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&time));
}

// Returns the picker's time in seconds after midnight, or -1 when there is none to use, which
// Apply takes as "leave the task's time alone".
int CSyncWizardStepSchedule_Daily::ReadPicker(int id, bool with_seconds) {
  HWND picker = GetDlgItem(id);
  if (!picker) return -1;
  const auto found = m_markers.find(id);
  // Under a visible marker the picker holds only the last task's time. Returning it would make
  // Apply write that one time to tasks whose times differ.
  if (found != m_markers.end() && found->second.marker->m_bVisible) return -1;
  SYSTEMTIME time{};
  if (::SendMessageW(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&time)) != GDT_VALID) return -1;
  // With 08:30:45 in the picker the result is 30645 with seconds and 30600 without.
  return time.wHour * 3600 + time.wMinute * 60 + (with_seconds ? time.wSecond : 0);
}

// Reads every task first and touches the controls only afterwards, so a failed read returns with
// the page unchanged.
HRESULT CSyncWizardStepSchedule_Daily::Load() {
  const UINT count = GetTaskCount();
  // Also guarantees that tasks.back() below has an element.
  if (count == 0) return E_UNEXPECTED;
  std::vector<daily_values> tasks;
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskScheduleProperty> schedule;
    HRESULT hr = GetTaskProperty(static_cast<int>(i), schedule);
    if (FAILED(hr)) return hr;
    daily_values v;
    for (int day = 0; day < 7; ++day) {
      v.start[day] = v.stop[day] = -1;
      // The interface takes the day as a mask bit while the arrays use its number: Tuesday is
      // index 2 but is asked for as 4.
      if (FAILED(hr = schedule->GetDailyStartTime(&v.start[day], 1 << day)) ||
          FAILED(hr = schedule->GetDailyStopTime(&v.stop[day], 1 << day)))
        return hr;
    }
    if (FAILED(hr = schedule->GetDailyWeekMask(&v.start_mask)) || FAILED(hr = schedule->GetDailyStopWeekMask(&v.stop_mask)) ||
        FAILED(hr = schedule->GetStopDelayed(&v.delayed)))
      return hr;
    tasks.push_back(v);
  }
  // A value is the same when every task has it, counting a task without one (-1) as agreeing with
  // the next.
  std::array<bool, 7> same_start{}, same_stop{};
  same_start.fill(true);
  same_stop.fill(true);
  // The "all" masks start full because they are narrowed with AND, the "any" masks empty because
  // they grow with OR. Task masks 0x3E and 0x2A give all = 0x2A and any = 0x3E, which leaves 0x14
  // for the days that only some tasks have.
  BYTE start_all = 0x7F, start_any = 0, stop_all = 0x7F, stop_any = 0;
  bool same_delayed = true;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const auto& t = tasks[i];
    start_all &= t.start_mask;
    start_any |= t.start_mask;
    stop_all &= t.stop_mask;
    stop_any |= t.stop_mask;
    // The first task has nothing to be compared with, but its masks must already be counted, so
    // this test comes after them.
    if (i == 0) continue;
    const auto& previous = tasks[i - 1];
    for (int day = 0; day < 7; ++day) {
      // Only the earlier task's -1 is passed over: -1 followed by 28800 still counts as the same,
      // 28800 followed by -1 does not.
      if (previous.start[day] != -1 && previous.start[day] != t.start[day]) same_start[day] = false;
      if (previous.stop[day] != -1 && previous.stop[day] != t.stop[day]) same_stop[day] = false;
    }
    same_delayed = same_delayed && (previous.delayed != FALSE) == (t.delayed != FALSE);
  }
  const BYTE start_some = static_cast<BYTE>(start_any & ~start_all);
  const BYTE stop_some = static_cast<BYTE>(stop_any & ~stop_all);
  // Where a value counts as the same, any -1 can only stand ahead of the shared time, so the last
  // task is the one sure to carry it.
  const auto& last = tasks.back();
  for (int day = 0; day < 7; ++day) {
    // Tasks that start on no day at all show every day, which Apply then writes.
    ::CheckDlgButton(m_hWnd, k_start_boxes[day], start_any == 0 ? BST_CHECKED : box_of(start_all, start_some, day));
    ::CheckDlgButton(m_hWnd, k_stop_boxes[day], box_of(stop_all, stop_some, day));
    ShowTime(k_start_pickers[day], last.start[day]);
    if (!same_start[day]) ShowMultipleValuesMarker(k_start_pickers[day]);
    ShowTime(k_stop_pickers[day], last.stop[day]);
    if (!same_stop[day]) ShowMultipleValuesMarker(k_stop_pickers[day]);
  }
  // One pair of times is enough when the tasks agree on every day and each day's times equal
  // Sunday's.
  bool single = true;
  for (int day = 0; day < 7; ++day)
    single = single && same_start[day] && same_stop[day] && last.start[day] == last.start[0] && last.stop[day] == last.stop[0];
  if (single) {
    ::CheckDlgButton(m_hWnd, IDC_SINGLE_VALUE, BST_CHECKED);
    ShowTime(IDC_SINGLE_START, last.start[0]);
    ShowTime(IDC_SINGLE_STOP, last.stop[0]);
  }
  ::CheckDlgButton(m_hWnd, IDC_DELAYED_STOP,
                   same_delayed ? (last.delayed ? BST_CHECKED : BST_UNCHECKED) : BST_INDETERMINATE);
  return S_OK;
}

// Switches between the two layouts. With a single value the weekday pickers are hidden and each
// box is centred where its picker stands; otherwise the pickers show, with the boxes at their left
// edge.
void CSyncWizardStepSchedule_Daily::UpdateLayout() {
  const bool single = Single();
  for (int id : {IDC_SINGLE_START, IDC_SINGLE_START_LABEL, IDC_SINGLE_STOP_LABEL, IDC_SINGLE_STOP})
    ::EnableWindow(GetDlgItem(id), single ? TRUE : FALSE);
  for (int day = 0; day < 7; ++day)
    for (auto [box_id, picker_id] : {std::pair{k_start_boxes[day], k_start_pickers[day]}, std::pair{k_stop_boxes[day], k_stop_pickers[day]}}) {
      HWND picker = GetDlgItem(picker_id);
      const auto found = m_markers.find(picker_id);
      const bool covered = found != m_markers.end() && found->second.marker->m_bVisible;
      // A marker is shown or hidden in place of its picker, and the picker under it stays hidden
      // in both layouts.
      HWND shown = covered ? found->second.marker->m_hWnd : picker;
      ::ShowWindow(shown, single ? SW_HIDE : SW_SHOW);
      if (covered) ::ShowWindow(picker, SW_HIDE);
      HWND box = GetDlgItem(box_id);
      // The picker is not moved here and keeps its rectangle while hidden, so the box position
      // comes out the same however often this runs.
      const RECT p = child_rect(m_hWnd, picker);
      const RECT b = child_rect(m_hWnd, box);
      const int box_width = b.right - b.left, box_height = b.bottom - b.top;
      // For a picker from 100 to 240 and a box 16 wide and high, the left edge is 162 in the
      // single layout and 84 in the other.
      const int left = single ? p.left + ((p.right - p.left) - box_height) / 2 : p.left - box_width;
      ::SetWindowPos(box, nullptr, left, b.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// Matches one column of pickers, start or stop, to its boxes. An indeterminate box counts as on,
// since some of the tasks use that day.
void CSyncWizardStepSchedule_Daily::UpdatePickers(bool start) {
  for (int day = 0; day < 7; ++day) {
    const int box = start ? k_start_boxes[day] : k_stop_boxes[day];
    const int picker = start ? k_start_pickers[day] : k_stop_pickers[day];
    const bool on = ::IsDlgButtonChecked(m_hWnd, box) != BST_UNCHECKED;
    ::EnableWindow(GetDlgItem(picker), on ? TRUE : FALSE);
    EnableMultipleValuesMarker(picker, on);
  }
}

LRESULT CSyncWizardStepSchedule_Daily::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  const int id = LOWORD(wParam);
  if (HIWORD(wParam) != BN_CLICKED) {
    handled = FALSE;
    return 0;
  }
  // The boxes do not change by themselves when clicked, so their state is set here. An
  // indeterminate box becomes checked, and no click brings the indeterminate state back.
  const auto toggle = [&](int box) {
    ::CheckDlgButton(m_hWnd, box, ::IsDlgButtonChecked(m_hWnd, box) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
  };
  for (int day = 0; day < 7; ++day) {
    if (id == k_start_boxes[day] || id == k_stop_boxes[day]) {
      toggle(id);
      UpdatePickers(id == k_start_boxes[day]);
      return 0;
    }
    // A marker's id is its picker's id plus a fixed offset. Once the marker is no longer visible,
    // ReadPicker returns the picker's time, and Apply can write it to every task.
    for (int picker : {k_start_pickers[day], k_stop_pickers[day]})
      if (id == picker + k_marker_id_offset) {
        HideMultipleValuesMarker(picker);
        return 0;
      }
  }
  if (id == IDC_DELAYED_STOP) {
    toggle(id);
    return 0;
  }
  if (id == IDC_SINGLE_VALUE) {
    toggle(id);
    UpdateLayout();
    return 0;
  }
  handled = FALSE;
  return 0;
}

// Records the box states and picker texts under their control ids. Only the pickers of the current
// layout are included.
HRESULT CSyncWizardStepSchedule_Daily::GetControlValues(Common::UI::CControlValueMap& values) {
  if (!m_hWnd) return S_OK;
  const auto state = [&](int id) {
    values.SetAt(static_cast<UINT>(id), ATL::CComVariant(static_cast<LONG>(::IsDlgButtonChecked(m_hWnd, id))));
  };
  for (int day = 0; day < 7; ++day) {
    state(k_start_boxes[day]);
    state(k_stop_boxes[day]);
  }
  state(IDC_DELAYED_STOP);
  state(IDC_SINGLE_VALUE);
  std::vector<int> pickers;
  if (Single()) pickers = {IDC_SINGLE_START, IDC_SINGLE_STOP};
  else {
    pickers.assign(std::begin(k_start_pickers), std::end(k_start_pickers));
    pickers.insert(pickers.end(), std::begin(k_stop_pickers), std::end(k_stop_pickers));
  }
  for (int id : pickers) values.SetAt(static_cast<UINT>(id), ATL::CComVariant(ControlText(m_hWnd, id).c_str()));
  return S_OK;
}

// Reads the boxes once, then merges them with each task's own days. The first failure ends the
// loop, after earlier tasks have already been written.
STDMETHODIMP CSyncWizardStepSchedule_Daily::Apply() {
  if (!m_hWnd) return S_OK;
  BYTE checked_start = 0, open_start = 0, checked_stop = 0, open_stop = 0;
  for (int day = 0; day < 7; ++day) {
    const BYTE bit = static_cast<BYTE>(1u << day);
    const UINT start = ::IsDlgButtonChecked(m_hWnd, k_start_boxes[day]);
    const UINT stop = ::IsDlgButtonChecked(m_hWnd, k_stop_boxes[day]);
    if (start == BST_CHECKED) checked_start |= bit;
    if (start == BST_INDETERMINATE) open_start |= bit;
    if (stop == BST_CHECKED) checked_stop |= bit;
    if (stop == BST_INDETERMINATE) open_stop |= bit;
  }
  const bool single = Single();
  const int single_start = single ? ReadPicker(IDC_SINGLE_START, false) : -1;
  const int single_stop = single ? ReadPicker(IDC_SINGLE_STOP, true) : -1;
  const UINT delayed = ::IsDlgButtonChecked(m_hWnd, IDC_DELAYED_STOP);
  const UINT count = GetTaskCount();
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskScheduleProperty> schedule;
    HRESULT hr = GetTaskProperty(static_cast<int>(i), schedule);
    if (FAILED(hr)) return hr;
    BYTE own_start = 0, own_stop = 0;
    if (FAILED(hr = schedule->GetDailyWeekMask(&own_start)) || FAILED(hr = schedule->GetDailyStopWeekMask(&own_stop)))
      return hr;
    // A checked day goes to every task, and an indeterminate day keeps the task's own choice. With
    // checked 0x02, open 0x0C and own 0x04 the result is 0x06: Monday is added, Tuesday stays and
    // Wednesday remains off.
    const BYTE start_mask = static_cast<BYTE>(checked_start | (open_start & own_start));
    const BYTE stop_mask = static_cast<BYTE>(checked_stop | (open_stop & own_stop));
    if (FAILED(hr = schedule->SetDailyWeekMask(start_mask)) || FAILED(hr = schedule->SetDailyStopWeekMask(stop_mask)))
      return hr;
    for (int day = 0; day < 7; ++day) {
      const int bit = 1 << day;
      // The single time goes to all seven days whatever the mask says. Otherwise only days in this
      // task's new mask get a time, and -1 skips the setter.
      const int start = single ? single_start : (start_mask & bit) ? ReadPicker(k_start_pickers[day], false) : -1;
      const int stop = single ? single_stop : (stop_mask & bit) ? ReadPicker(k_stop_pickers[day], false) : -1;
      if (start != -1 && FAILED(hr = schedule->SetDailyStartTime(start, bit))) return hr;
      if (stop != -1 && FAILED(hr = schedule->SetDailyStopTime(stop, bit))) return hr;
    }
    // An indeterminate box means the tasks differ, so each keeps its own setting.
    if (delayed != BST_INDETERMINATE && FAILED(hr = schedule->SetStopDelayed(delayed == BST_CHECKED ? TRUE : FALSE)))
      return hr;
  }
  return S_OK;
}
