// The filter page: every task's include and exclude filters folded into one view of three-state
// boxes, values in their largest unit and custom wildcard lists, written back into each task.
#include <algorithm>
#include <cwchar>
#include <limits>
#include <new>

#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "syncmanager/wizard/task_wizard/filter_pages.h"

using namespace task_wizard;

namespace {

// The unit tables and their name tables run in parallel, and a row's combo index picks from both,
// so an entry moved in one must move in the other. The sizes rise from a first entry of 1, which
// lets TimeInUnits and SizeInUnits count down and still end on a unit that divides evenly.
constexpr std::uint64_t k_time_units[] = {1, 60, 3600, 86400};
constexpr UINT k_time_names[] = {IDS_UNIT_SECONDS, IDS_UNIT_MINUTES, IDS_UNIT_HOURS, IDS_UNIT_DAYS};
constexpr std::uint64_t k_size_units[] = {1, 1024, 1048576, 1073741824};
constexpr UINT k_size_names[] = {IDS_UNIT_BYTES, IDS_UNIT_KB, IDS_UNIT_MB, IDS_UNIT_GB};

struct box {
  int id;
  std::uint16_t bit;
};
// Ties a check box to the bit of its filter kind. The two sides have separate tables because the
// custom bit appears in both, so a bit says nothing without its side.
constexpr box k_include_boxes[] = {{IDC_DOCUMENTS, filter_bits::documents}, {IDC_IMAGES, filter_bits::images},
                                   {IDC_MUSIC, filter_bits::music},         {IDC_VIDEOS, filter_bits::videos},
                                   {IDC_INCLUDE_CUSTOM, filter_bits::custom}};
constexpr box k_exclude_boxes[] = {{IDC_HIDDEN, filter_bits::hidden},     {IDC_SYSTEM, filter_bits::system},
                                   {IDC_REPARSE_POINT, filter_bits::reparse_point}, {IDC_TEMP, filter_bits::temp},
                                   {IDC_OLDER, filter_bits::old_items},   {IDC_NEWER, filter_bits::new_items},
                                   {IDC_SMALLER, filter_bits::small_items}, {IDC_BIGGER, filter_bits::large_items},
                                   {IDC_EXCLUDE_CUSTOM, filter_bits::custom}};

// A value row: its box, number, spin, unit box and whether it holds a size.
struct value_row {
  int box, value, spin, unit;
  bool size;
};
// Ticking a box here enables the three controls of its row. A row missing from this table would
// get no units, no spin range and no enabling.
constexpr value_row k_rows[] = {{IDC_OLDER, IDC_OLDER_VALUE, IDC_OLDER_SPIN, IDC_OLDER_UNIT, false},
                                {IDC_NEWER, IDC_NEWER_VALUE, IDC_NEWER_SPIN, IDC_NEWER_UNIT, false},
                                {IDC_SMALLER, IDC_SMALLER_VALUE, IDC_SMALLER_SPIN, IDC_SMALLER_UNIT, true},
                                {IDC_BIGGER, IDC_BIGGER_VALUE, IDC_BIGGER_SPIN, IDC_BIGGER_UNIT, true}};

// Finds a row by its box or by its number control, since box clicks arrive with the first id and
// marker clicks with the second. Null means the id has no value row, as with the custom lists.
const value_row* row_of(int id) {
  for (const auto& row : k_rows)
    if (row.box == id || row.value == id) return &row;
  return nullptr;
}

// Types 8 and 9 are plain wildcards, 14 and 15 carry the <d> marker in list text, 16 and 17 the
// <f> marker. The odd types are those whose wildcard holds a slash or backslash, see
// AddCustomFilters.
bool is_custom(int type) { return type == 8 || type == 9 || (type >= 14 && type <= 17); }

// Takes over a string allocated with CoTaskMemAlloc: it is copied and then freed, so the caller
// must not touch the pointer again. Null gives an empty string.
std::wstring take_text(LPWSTR text) {
  std::wstring result = text ? text : L"";
  ::CoTaskMemFree(text);
  return result;
}

template <class I>
HRESULT filter_at(ISyncTaskFiltersArray* filters, UINT index, ATL::CComPtr<I>& out) {
  // The pointer is emptied first because taking the address of a CComPtr that still holds an
  // object asserts in debug builds and would otherwise lose that reference.
  out.Release();
  return filters->GetAt(index, win::iid_of<I>(), reinterpret_cast<void**>(&out));
}

// A new filter at the factory's values with the side, type and enabled flag set.
HRESULT new_filter(bool allow, int type, bool enabled, ATL::CComPtr<ISyncTaskFilterProperty>& filter) {
  filter.Release();
  // Each step runs only if the one before succeeded, so the result is the first failure. The
  // filter is not yet in any array; the caller adds it.
  HRESULT hr = CreateSyncTaskFilterPropertyObject(&filter);
  if (SUCCEEDED(hr)) hr = filter->SetAllow(allow ? TRUE : FALSE);
  if (SUCCEEDED(hr)) hr = filter->SetType(type);
  if (SUCCEEDED(hr)) hr = filter->SetEnabled(enabled ? TRUE : FALSE);
  return hr;
}

std::wstring number_text(std::uint64_t number) { return std::to_wstring(number); }

}  // namespace

namespace task_wizard {

// Maps a filter's side and type to one bit of the page's masks, or 0 for a kind the page has no
// box for. Custom types give the same bit on both sides, so callers keep an include mask and an
// exclude mask apart.
std::uint16_t FilterKindBit(bool allow, int type) {
  if (allow) {
    // The four include types take bits 1, 2, 4 and 8 in order: type 6 gives 1 << 2 = 4. The
    // include constants in filter_bits have to stay in step with this shift.
    if (type >= 4 && type <= 7) return static_cast<std::uint16_t>(1u << (type - 4));
    return is_custom(type) ? filter_bits::custom : 0;
  }
  switch (type) {
    case 0: return filter_bits::hidden;
    case 1: return filter_bits::system;
    case 2: return filter_bits::reparse_point;
    case 3: return filter_bits::temp;
    case 10: return filter_bits::old_items;
    case 11: return filter_bits::new_items;
    case 12: return filter_bits::small_items;
    case 13: return filter_bits::large_items;
    default: return is_custom(type) ? filter_bits::custom : 0;
  }
}

// Turns one task's filter array into page values: a mask of the kinds present on each side, the
// four limits, and the custom wildcards joined into one list per side. After a failure the values
// may be partly filled and should not be used.
HRESULT ReadTaskFilters(ISyncTaskFiltersArray* filters, FILTER_PAGE_VALUES& values) {
  values = {};
  if (!filters) return E_POINTER;
  UINT count = 0;
  HRESULT hr = filters->GetCount(&count);
  if (FAILED(hr)) return hr;
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskFilterProperty> filter;
    if (FAILED(hr = filter_at(filters, i, filter))) return hr;
    BOOL allow = FALSE, enabled = FALSE;
    int type = 0;
    if (FAILED(hr = filter->GetAllow(&allow)) || FAILED(hr = filter->GetEnabled(&enabled)) ||
        FAILED(hr = filter->GetType(&type)))
      return hr;
    // The bit records that a filter of this kind exists, whether it is enabled or not, so a
    // switched-off side still shows its ticks.
    const std::uint16_t bit = FilterKindBit(allow != FALSE, type);
    if (allow) {
      values.include_all |= bit;
      // A single enabled include filter of a known kind is enough to put the task in include mode;
      // a disabled one counts for the mask but not for the mode.
      if (bit && enabled) values.include = true;
    } else {
      values.exclude_all |= bit;
      if (type >= 10 && type <= 11) {
        // If a task holds several filters of the same limit type, the last one read wins, as the
        // page has room for one value per type.
        int seconds = 0;
        if (FAILED(hr = filter->GetTime(&seconds))) return hr;
        (type == 10 ? values.old_time : values.new_time) = static_cast<std::uint32_t>(seconds);
      } else if (type >= 12 && type <= 13) {
        LONGLONG bytes = 0;
        if (FAILED(hr = filter->GetSize(&bytes))) return hr;
        (type == 12 ? values.small_size : values.large_size) = static_cast<std::uint64_t>(bytes);
      }
    }
    if (!is_custom(type)) continue;
    LPWSTR text = nullptr;
    if (FAILED(hr = filter->GetWildcard(&text))) return hr;
    const std::wstring wildcard = take_text(text);
    // An empty wildcard adds nothing to the list, which avoids an empty piece between two
    // semicolons. The custom bit has already been set above, so the box is still shown as ticked.
    if (wildcard.empty()) continue;
    std::wstring& list = allow ? values.include_list : values.exclude_list;
    if (!list.empty()) list += L";";
    // The marker keeps the <d> or <f> type in plain text so AddCustomFilters can restore it.
    // Whether the wildcard is a path needs no marker, because its slash shows it: type 15 with
    // build\out becomes <d>build\out.
    if (type == 14 || type == 15) list += L"<d>";
    if (type == 16 || type == 17) list += L"<f>";
    list += wildcard;
  }
  return S_OK;
}

// Folds the tasks into one view: a kind held by all tasks, a kind held by some, and for each
// single value whether the tasks agree on it.
FILTER_PAGE_VALUES FoldTaskFilters(const std::vector<FILTER_PAGE_VALUES>& tasks) {
  FILTER_PAGE_VALUES view;
  // Without this return the AND masks would keep their starting value of 0xFFFF and an empty
  // selection would show all boxes ticked.
  if (tasks.empty()) return view;
  std::uint16_t include_and = 0xFFFF, include_or = 0, exclude_and = 0xFFFF, exclude_or = 0;
  const FILTER_PAGE_VALUES* previous = nullptr;
  for (const auto& task : tasks) {
    if (previous) {
      // Comparing neighbours is enough, since equality carries along the chain. A flag that has
      // become false stays false, even if later tasks agree again.
      view.include_equal = view.include_equal && task.include == previous->include;
      view.include_list_equal = view.include_list_equal && task.include_list == previous->include_list;
      view.exclude_list_equal = view.exclude_list_equal && task.exclude_list == previous->exclude_list;
      view.new_time_equal = view.new_time_equal && task.new_time == previous->new_time;
      view.old_time_equal = view.old_time_equal && task.old_time == previous->old_time;
      view.small_size_equal = view.small_size_equal && task.small_size == previous->small_size;
      view.large_size_equal = view.large_size_equal && task.large_size == previous->large_size;
    }
    include_and &= task.include_all;
    include_or |= task.include_all;
    exclude_and &= task.exclude_all;
    exclude_or |= task.exclude_all;
    previous = &task;
  }
  // The last task's values stand for all where the matching equal flag holds. Where it does not,
  // they are one task's values and must not be shown as common, so LoadFilters tests the flag
  // first.
  const auto& last = tasks.back();
  view.include = last.include;
  view.include_list = last.include_list;
  view.exclude_list = last.exclude_list;
  view.new_time = last.new_time;
  view.old_time = last.old_time;
  view.small_size = last.small_size;
  view.large_size = last.large_size;
  view.include_all = include_and;
  // Present in at least one task but not in all. Two tasks with masks 0011 and 0110 give AND 0010
  // and OR 0111, so 0010 is ticked and 0101 is shown as mixed.
  view.include_some = static_cast<std::uint16_t>(include_or & ~include_and);
  view.exclude_all = exclude_and;
  view.exclude_some = static_cast<std::uint16_t>(exclude_or & ~exclude_and);
  return view;
}

// Splits the list at its semicolons and joins the pieces as a sentence would: "*.a;*.b;*.c"
// becomes "*.a, *.b and *.c". An empty list gives one empty piece and so an empty text.
std::wstring FormatCustomFilterSummary(const std::wstring& list) {
  std::vector<std::wstring> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = list.find(L';', start);
    pieces.push_back(list.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  std::wstring text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!text.empty()) text += i + 1 == pieces.size() ? L" and " : L", ";
    text += pieces[i];
  }
  return text;
}

// The reverse of the list building in ReadTaskFilters: one filter is appended per non-empty piece,
// with its type worked out from the marker and from any slash. Existing filters are left alone, so
// a caller replacing a list has to remove the old ones first. On failure the pieces already added
// stay in the array.
HRESULT AddCustomFilters(ISyncTaskFiltersArray* filters, const std::wstring& list, bool allow, bool enabled) {
  if (!filters) return E_POINTER;
  std::size_t start = 0;
  // Ends after the last piece, where end is the list's size and start becomes one more. A trailing
  // semicolon leads to one more round with an empty token, which is skipped.
  while (start <= list.size()) {
    std::size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring token = list.substr(start, end - start);
    start = end + 1;
    if (token.empty()) continue;
    auto remove_all = [&token](const wchar_t* marker) {
      bool found = false;
      // Erases 3 characters per hit, the length of both markers; a marker of another length would
      // need this changed. The search restarts from the beginning each time, so repeated markers
      // all go.
      for (std::size_t at; (at = token.find(marker)) != std::wstring::npos; found = true) token.erase(at, 3);
      return found;
    };
    const bool path = token.find_first_of(L"\\/") != std::wstring::npos;
    // Base type 8, or 9 with a slash or backslash in the piece. "*.log" gives 8, "<d>build\out"
    // gives 15 with the wildcard build\out, and "<f>*.bak" gives 16 with *.bak. When both markers
    // occur, <d> decides.
    int type = path ? 9 : 8;
    if (token.find(L"<d>") != std::wstring::npos) {
      type = path ? 15 : 14;
      remove_all(L"<d>");
    } else if (token.find(L"<f>") != std::wstring::npos) {
      type = path ? 17 : 16;
      remove_all(L"<f>");
    }
    ATL::CComPtr<ISyncTaskFilterProperty> filter;
    HRESULT hr = CreateSyncTaskFilterPropertyObject(&filter);
    if (SUCCEEDED(hr)) hr = filter->SetAllow(allow ? TRUE : FALSE);
    if (SUCCEEDED(hr)) hr = filter->SetType(type);
    if (SUCCEEDED(hr)) hr = filter->SetWildcard(token.c_str());
    if (SUCCEEDED(hr)) hr = filter->SetEnabled(enabled ? TRUE : FALSE);
    if (SUCCEEDED(hr)) hr = filters->Add(filter);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Picks the largest unit that divides the time without a remainder, so no precision is lost on
// display. 5400 seconds is not a whole number of days or hours, so it becomes 90 with unit 1,
// minutes. Zero is shown as 0 days.
void TimeInUnits(std::uint32_t seconds, std::uint32_t& number, int& unit) {
  unit = 3;
  number = 0;
  if (seconds == 0) return;
  for (unit = 3; unit > 0 && seconds % k_time_units[unit] != 0; --unit) {
  }
  number = seconds / k_time_units[unit];
}

// Works as TimeInUnits does: 1572864 bytes is no whole number of GB or MB and so becomes 1536 KB.
// Zero is shown in MB, the unit the size rows also start with.
void SizeInUnits(std::uint64_t bytes, std::uint64_t& number, int& unit) {
  unit = 2;
  number = 0;
  if (bytes == 0) return;
  for (unit = 3; unit > 0 && bytes % k_size_units[unit] != 0; --unit) {
  }
  number = bytes / k_size_units[unit];
}

}  // namespace task_wizard

LRESULT CSyncWizardStepFilter::OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled) {
  // Marks the message as not handled so that the rest of the message map still gets WM_INITDIALOG.
  handled = FALSE;
  for (const auto& row : k_rows) {
    // The spin range limits the arrows and not what is typed into the number box, so the real
    // limits are enforced later in RowValue.
    HWND spin = GetDlgItem(row.spin);
    ::SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(row.value)), 0);
    ::SendMessageW(spin, UDM_SETRANGE32, 0, row.size ? 1048576 : 999);
    ::SendMessageW(spin, UDM_SETPOS32, 0, 7);
    ::SetDlgItemTextW(m_hWnd, row.value, row.size ? L"100" : L"7");
    // The names go in by table order, and the combo index is later used directly as an index into
    // the unit sizes. The combo boxes must therefore not sort their entries.
    const UINT* names = row.size ? k_size_names : k_time_names;
    for (int i = 0; i < 4; ++i)
      ::SendDlgItemMessageW(m_hWnd, row.unit, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LoadStepString(names[i]).c_str()));
    ::SendDlgItemMessageW(m_hWnd, row.unit, CB_SETCURSEL, row.size ? 2 : 3, 0);
  }
  // The links are subclassed before the first SetCustomFilterText, which checks whether the link
  // object has a window and then updates it through ParseText.
  m_excludeLink.SubclassWindow(GetDlgItem(IDC_EXCLUDE_LINK));
  m_includeLink.SubclassWindow(GetDlgItem(IDC_INCLUDE_LINK));
  // Lays out both labels and links with empty lists first. LoadFilters sets a list's text only
  // when the tasks agree on it, so otherwise nothing would have placed these controls.
  SetCustomFilterText(L"", false);
  SetCustomFilterText(L"", true);
  HRESULT loaded = E_OUTOFMEMORY;
  // The tasks' strings and vectors can run out of memory; the exception is turned into an error
  // code here so that it does not leave the window procedure.
  try {
    loaded = LoadFilters();
  } catch (const std::bad_alloc&) {
    loaded = E_OUTOFMEMORY;
  }
  if (FAILED(loaded)) return TRUE;
  // Has to follow LoadFilters, because the enabled states are worked out from the radio buttons,
  // boxes and markers it has just set.
  UpdateIncludeExclude();
  for (const auto& row : k_rows) UpdateValueRow(row.box);
  const struct {
    int id;
    const wchar_t* text;
  } tips[] = {
      {IDC_DOCUMENTS, L"*.txt, *.rtf, *.pdf, *.doc, *.docx, *.xls, *.xlsx, *.pps, *.ppt, *.pptx, *.odt, *.odp and *.ods"},
      {IDC_IMAGES,
       L"*.bmp, *.gif, *.jpg, *.jpe, *.jpeg, *.tif, *.tiff, *.png, *.raw, *.cr2, *.nef, *.psd, *.cdr, *.cpt, *.ai, "
       L"*.xcf, *.svg, *.ps, *.eps and *.xps"},
      {IDC_MUSIC, L"*.wav, *.mp3, *.wma, *.flac, *.m4a, *.m4b, *.m4p, *.aac, *.ogg, *.oga, *.mogg and *.ape"},
      {IDC_VIDEOS,
       L"*.avi, *.mkv, *.wmv, *.mov, *.mp4, *.m4v, *.mpg, *.mp2, *.mpeg, *.m2v, *.3gp, *.flv, *.vob, *.mts, *.m2ts, "
       L"*.ts, *.asf and *.rm"},
      {IDC_TEMP, L"*.tmp;~*.*;*.~qmtmp"},
      {IDC_REPARSE_POINT,
       L"A file or directory that has an associated reparse point (symbolic links, directory junction, mounted folders)"},
      {IDC_NEWER, L"Items that have modification time newer than specified in the option value will be ignored"},
      {IDC_OLDER, L"Items that have modification time older than specified in the option value will be ignored"},
      {IDC_SYSTEM, L"Items with the SYSTEM attribute will be ignored"},
      {IDC_HIDDEN, L"Items with the HIDDEN attribute will be ignored"},
      {IDC_BIGGER, L"Files that are larger than specified in the option value will be ignored"},
      {IDC_SMALLER, L"Files that are smaller than specified in the option value will be ignored"},
  };
  for (const auto& tip : tips) AddToolTip(GetDlgItem(tip.id), tip.text);
  return TRUE;
}

// Reads the filters of all selected tasks and folds them. One task that cannot be read fails the
// whole call and leaves the values empty, so the page does not show a view of only part of the
// selection.
HRESULT CSyncWizardStepFilter::CollectFilters(FILTER_PAGE_VALUES& values) {
  values = {};
  const UINT count = GetTaskCount();
  if (count == 0) {
    // No array at all is an error; an empty array an empty view.
    ATL::CComPtr<ISyncTaskFiltersArray> probe;
    const HRESULT hr = GetTaskProperty(0, probe);
    return hr == E_NOINTERFACE ? hr : S_OK;
  }
  std::vector<FILTER_PAGE_VALUES> tasks(count);
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskFiltersArray> filters;
    HRESULT hr = GetTaskProperty(static_cast<int>(i), filters);
    if (SUCCEEDED(hr)) hr = ReadTaskFilters(filters, tasks[i]);
    if (FAILED(hr)) return hr;
  }
  values = FoldTaskFilters(tasks);
  return S_OK;
}

// Fills the controls from the folded view, remembers which values the tasks share, and puts a
// marker over those they do not.
HRESULT CSyncWizardStepFilter::LoadFilters() {
  FILTER_PAGE_VALUES values;
  const HRESULT hr = CollectFilters(values);
  if (FAILED(hr)) return hr;
  // If the tasks disagree on the mode, no radio button is chosen here. With neither chosen,
  // UpdateIncludeExclude disables the parts that depend on the mode, and SaveFilters refuses to
  // write.
  if (values.include_equal) ::CheckRadioButton(m_hWnd, IDC_EXCLUDE, IDC_INCLUDE, values.include ? IDC_INCLUDE : IDC_EXCLUDE);
  // A kind found in all tasks is ticked and one found in some is indeterminate. SaveFilters reads
  // these states back, where indeterminate means that each task keeps what it has.
  for (const auto& b : k_include_boxes)
    if (values.include_all & b.bit)
      ::CheckDlgButton(m_hWnd, b.id, BST_CHECKED);
    else if (values.include_some & b.bit)
      ::CheckDlgButton(m_hWnd, b.id, BST_INDETERMINATE);
  for (const auto& b : k_exclude_boxes)
    if (values.exclude_all & b.bit)
      ::CheckDlgButton(m_hWnd, b.id, BST_CHECKED);
    else if (values.exclude_some & b.bit)
      ::CheckDlgButton(m_hWnd, b.id, BST_INDETERMINATE);
  if (values.include_list_equal) SetCustomFilterText(values.include_list, true);
  if (values.exclude_list_equal) SetCustomFilterText(values.exclude_list, false);
  auto show_time = [&](int value, int unit, std::uint32_t seconds) {
    std::uint32_t number = 0;
    int index = 3;
    TimeInUnits(seconds, number, index);
    ::SetDlgItemTextW(m_hWnd, value, number_text(number).c_str());
    ::SendDlgItemMessageW(m_hWnd, unit, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  };
  auto show_size = [&](int value, int unit, std::uint64_t bytes) {
    std::uint64_t number = 0;
    int index = 2;
    SizeInUnits(bytes, number, index);
    ::SetDlgItemTextW(m_hWnd, value, number_text(number).c_str());
    ::SendDlgItemMessageW(m_hWnd, unit, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  };
  if (values.old_time_equal) show_time(IDC_OLDER_VALUE, IDC_OLDER_UNIT, values.old_time);
  if (values.new_time_equal) show_time(IDC_NEWER_VALUE, IDC_NEWER_UNIT, values.new_time);
  if (values.small_size_equal) show_size(IDC_SMALLER_VALUE, IDC_SMALLER_UNIT, values.small_size);
  if (values.large_size_equal) show_size(IDC_BIGGER_VALUE, IDC_BIGGER_UNIT, values.large_size);

  // These flags outlive the load: CheckValues and SaveFilters use them to tell a value common to
  // the page from one each task keeps, and MarkerClicked sets them once the user opens a marked
  // row.
  m_bExcludeListEqual = values.exclude_list_equal;
  m_bIncludeListEqual = values.include_list_equal;
  m_bOldTimeEqual = values.old_time_equal;
  m_bNewTimeEqual = values.new_time_equal;
  m_bSmallSizeEqual = values.small_size_equal;
  m_bLargeSizeEqual = values.large_size_equal;
  // Shows a control with its companions, or puts the marker in its place and hides the companions,
  // since a spin, unit or link would have no common value to act on.
  auto place = [&](int control, bool equal, std::initializer_list<int> companions) {
    if (equal) {
      ::ShowWindow(GetDlgItem(control), SW_SHOW);
      for (int id : companions) ::ShowWindow(GetDlgItem(id), SW_SHOW);
      return;
    }
    ShowMultipleValuesMarker(control);
    for (int id : companions) ::ShowWindow(GetDlgItem(id), SW_HIDE);
  };
  place(IDC_EXCLUDE_LIST, values.exclude_list_equal, {IDC_EXCLUDE_LINK});
  place(IDC_INCLUDE_LIST, values.include_list_equal, {IDC_INCLUDE_LINK});
  place(IDC_OLDER_VALUE, values.old_time_equal, {IDC_OLDER_SPIN, IDC_OLDER_UNIT});
  place(IDC_NEWER_VALUE, values.new_time_equal, {IDC_NEWER_SPIN, IDC_NEWER_UNIT});
  place(IDC_SMALLER_VALUE, values.small_size_equal, {IDC_SMALLER_SPIN, IDC_SMALLER_UNIT});
  place(IDC_BIGGER_VALUE, values.large_size_equal, {IDC_BIGGER_SPIN, IDC_BIGGER_UNIT});
  return S_OK;
}

// Brings the enabled states in line with the mode and the custom boxes. It only reads control
// states and can be run again at any time after a change.
void CSyncWizardStepFilter::UpdateIncludeExclude() {
  const bool include = ::IsDlgButtonChecked(m_hWnd, IDC_INCLUDE) == BST_CHECKED;
  const bool exclude = ::IsDlgButtonChecked(m_hWnd, IDC_EXCLUDE) == BST_CHECKED;
  for (int id : {IDC_DOCUMENTS, IDC_IMAGES, IDC_MUSIC, IDC_VIDEOS, IDC_INCLUDE_CUSTOM})
    ::EnableWindow(GetDlgItem(id), include ? TRUE : FALSE);
  // Just these two exclude boxes depend on the mode. Hidden, system, reparse point and the four
  // limits stay available in include mode too, which matches SaveFilters adding them as enabled in
  // either mode.
  for (int id : {IDC_TEMP, IDC_EXCLUDE_CUSTOM}) ::EnableWindow(GetDlgItem(id), exclude ? TRUE : FALSE);
  auto list = [&](bool side, int box, int label, int link) {
    const bool on = side && ::IsDlgButtonChecked(m_hWnd, box) == BST_CHECKED;
    ::EnableWindow(GetDlgItem(label), on ? TRUE : FALSE);
    ::EnableWindow(GetDlgItem(link), on ? TRUE : FALSE);
    EnableMultipleValuesMarker(label, on);
    auto found = m_markers.find(label);
    // While the marker covers a label, its link stays hidden, so a differing list cannot be edited
    // before the marker has been clicked away.
    const bool covered = found != m_markers.end() && found->second.marker->m_bVisible;
    ::ShowWindow(GetDlgItem(link), covered ? SW_HIDE : SW_SHOW);
  };
  list(include, IDC_INCLUDE_CUSTOM, IDC_INCLUDE_LIST, IDC_INCLUDE_LINK);
  list(exclude, IDC_EXCLUDE_CUSTOM, IDC_EXCLUDE_LIST, IDC_EXCLUDE_LINK);
}

void CSyncWizardStepFilter::UpdateValueRow(int box) {
  const value_row* row = row_of(box);
  if (!row) return;
  // An indeterminate box counts as off here, so the row's value cannot be edited until the box is
  // ticked.
  const BOOL on = ::IsDlgButtonChecked(m_hWnd, row->box) == BST_CHECKED ? TRUE : FALSE;
  ::EnableWindow(GetDlgItem(row->value), on);
  ::EnableWindow(GetDlgItem(row->spin), on);
  ::EnableWindow(GetDlgItem(row->unit), on);
  EnableMultipleValuesMarker(row->value, on != FALSE);
}

// Stores the full list and shows a readable summary of at most three lines, then moves the link to
// just below it. The stored text, not the label, is what gets saved.
void CSyncWizardStepFilter::SetCustomFilterText(const std::wstring& text, bool include) {
  (include ? m_strIncludeList : m_strExcludeList) = text;
  HWND label = GetDlgItem(include ? IDC_INCLUDE_LIST : IDC_EXCLUDE_LIST);
  HWND link = GetDlgItem(include ? IDC_INCLUDE_LINK : IDC_EXCLUDE_LINK);
  if (!label || !link) return;
  RECT place{};
  ::GetWindowRect(label, &place);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&place), 2);
  const int width = place.right - place.left;
  std::wstring shown;
  int height = 0;
  if (!text.empty()) {
    const std::wstring summary = FormatCustomFilterSummary(text);
    HDC dc = ::GetDC(label);
    // A fresh DC holds the system font, so the label's own font is selected before measuring;
    // otherwise the height would not match what is drawn. The previous font is put back before the
    // DC is released.
    HGDIOBJ previous = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(label, WM_GETFONT, 0, 0)));
    RECT line{0, 0, 0, 0};
    ::DrawTextW(dc, L"Pp|", -1, &line, DT_CALCRECT | DT_SINGLELINE);
    // One line is measured with tall and deep letters, so the limit is three full line heights in
    // the label's font.
    const int limit = 3 * (line.bottom - line.top);
    // Height of a text wrapped to the label's width. DT_CALCRECT measures without drawing, and
    // DT_NOPREFIX makes an ampersand in a wildcard count as an ordinary character.
    auto needed = [&](const std::wstring& candidate) {
      RECT r{0, 0, width, 0};
      ::DrawTextW(dc, candidate.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
      return static_cast<int>(r.bottom - r.top);
    };
    shown = summary;
    height = needed(summary);
    if (height > limit) {
      // The longest beginning that, with the ellipsis, still fits the three lines.
      std::size_t low = 0, high = summary.size();
      while (low < high) {
        // Rounds up so that each round makes progress. With low 4 and high 5 the middle is 5;
        // rounding down would give 4, and a fitting text would set low to 4 again without end.
        const std::size_t middle = (low + high + 1) / 2;
        if (needed(summary.substr(0, middle) + L"...") <= limit)
          low = middle;
        else
          high = middle - 1;
      }
      shown = summary.substr(0, low) + L"...";
      height = limit;
    }
    ::SelectObject(dc, previous);
    ::ReleaseDC(label, dc);
  }
  ::SetWindowTextW(label, shown.c_str());
  ::SetWindowPos(label, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  auto& url = include ? m_includeLink : m_excludeLink;
  const wchar_t* link_text = text.empty() ? L"Add custom filters" : L"Manage custom filters";
  if (url.m_hWnd) {
    url.ParseText(link_text);
    ::SetWindowTextW(link, link_text);
  } else {
    ::SetWindowTextW(link, link_text);
  }
  // The link goes 5 pixels below the label's new height. With an empty list the height is 0, so
  // the link moves up to almost the label's top.
  RECT link_place{};
  ::GetWindowRect(link, &link_place);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&link_place), 2);
  ::SetWindowPos(link, nullptr, link_place.left, place.top + height + 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CSyncWizardStepFilter::RowValue(int value, int unit, const std::uint64_t (&units)[4], std::uint64_t limit,
                                     std::uint64_t& result) {
  // Reads a whole number and its unit from a row and gives the product, or false when the text is
  // not a number or exceeds the limit. The result is written on success only, so callers keep
  // their starting value otherwise.
  const std::wstring text = ControlText(m_hWnd, value);
  // wcstoull accepts a minus sign and wraps the value into the unsigned range instead of failing,
  // so text beginning with one is refused before the conversion.
  if (text.empty() || text[0] == L'-') return false;
  wchar_t* end = nullptr;
  // wcstoull sets errno on overflow but does not clear it on success, so an old value would look
  // like an error. The end pointer catches trailing characters, as in "7a".
  errno = 0;
  const unsigned long long number = std::wcstoull(text.c_str(), &end, 10);
  if (errno != 0 || !end || *end != 0) return false;
  int index = static_cast<int>(::SendDlgItemMessageW(m_hWnd, unit, CB_GETCURSEL, 0, 0));
  // With nothing selected the combo box returns -1, and the number is then read in the smallest
  // unit.
  if (index < 0 || index > 3) index = 0;
  // Dividing the limit avoids an overflow in the product. For days under the 32-bit limit,
  // 2147483647 / 86400 is 24855, so 24855 days pass and 24856 are refused.
  if (number > limit / units[index]) return false;
  result = number * units[index];
  return true;
}

bool CSyncWizardStepFilter::RowTime(int value, int unit, std::int64_t& seconds) {
  // A filter holds its time as a signed 32-bit count of seconds.
  std::uint64_t result = 0;
  if (!RowValue(value, unit, k_time_units, static_cast<std::uint64_t>(std::numeric_limits<int>::max()), result))
    return false;
  seconds = static_cast<std::int64_t>(result);
  return true;
}

bool CSyncWizardStepFilter::RowSize(int value, int unit, std::uint64_t& bytes) {
  // The limit is the largest signed 64-bit number, because the filter takes its size as a
  // LONGLONG. The later cast in SaveFilters therefore cannot turn negative.
  return RowValue(value, unit, k_size_units, static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max()), bytes);
}

// Returns a reference so that MarkerClicked can set the flag. Any id not listed falls to the large
// size flag, so callers must pass one of the six marked controls, as OnCommand makes sure.
bool& CSyncWizardStepFilter::EqualFlag(int control) {
  switch (control) {
    case IDC_EXCLUDE_LIST: return m_bExcludeListEqual;
    case IDC_INCLUDE_LIST: return m_bIncludeListEqual;
    case IDC_OLDER_VALUE: return m_bOldTimeEqual;
    case IDC_NEWER_VALUE: return m_bNewTimeEqual;
    case IDC_SMALLER_VALUE: return m_bSmallSizeEqual;
    default: return m_bLargeSizeEqual;
  }
}

// Checks the ticked rows whose value is common to the page: each needs a number above zero, and a
// pair of limits must leave a span between them. An unchanged page passes without being looked at.
bool CSyncWizardStepFilter::CheckValues() {
  if (!Dirty()) return true;
  auto checked = [&](int id) { return ::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; };
  // A row still under its marker keeps each task's own value, which the page does not check.
  const bool older = checked(IDC_OLDER) && m_bOldTimeEqual, newer = checked(IDC_NEWER) && m_bNewTimeEqual;
  const bool smaller = checked(IDC_SMALLER) && m_bSmallSizeEqual, bigger = checked(IDC_BIGGER) && m_bLargeSizeEqual;
  // The times are signed so that their difference can go below zero. Older than 7 days with newer
  // than 1 day gives 604800 - 86400 = 518400 and passes; 7 days in both gives 0 and is refused.
  std::int64_t old_time = 0, new_time = 0;
  std::uint64_t small_size = 0, large_size = 0;
  if (older && (!RowTime(IDC_OLDER_VALUE, IDC_OLDER_UNIT, old_time) || old_time == 0)) return false;
  if (newer && (!RowTime(IDC_NEWER_VALUE, IDC_NEWER_UNIT, new_time) || new_time == 0)) return false;
  // Signed: a newer limit above the older one is a span with nothing in it.
  if (older && newer && old_time - new_time < 1) return false;
  if (smaller && (!RowSize(IDC_SMALLER_VALUE, IDC_SMALLER_UNIT, small_size) || small_size == 0)) return false;
  if (bigger && (!RowSize(IDC_BIGGER_VALUE, IDC_BIGGER_UNIT, large_size) || large_size == 0)) return false;
  // The upper limit must be above the lower one: smaller than 100 MB with bigger than 100 MB is
  // refused, as is any lower upper limit.
  if (smaller && bigger && large_size <= small_size) return false;
  return true;
}

// Rewrites every task's filter array from the controls: mixed kinds stay as the task has them,
// other filters go, and the ticked kinds are added anew. The first failure ends the call, and
// tasks handled before it keep their new filters.
HRESULT CSyncWizardStepFilter::SaveFilters() {
  const UINT include_state = ::IsDlgButtonChecked(m_hWnd, IDC_INCLUDE);
  const UINT exclude_state = ::IsDlgButtonChecked(m_hWnd, IDC_EXCLUDE);
  // The mode decides which side is enabled, so nothing is written while neither radio button is
  // chosen, as can happen with tasks of different modes.
  if (include_state != BST_CHECKED && exclude_state != BST_CHECKED) return E_FAIL;
  const bool include = include_state == BST_CHECKED;
  std::uint16_t include_all = 0, include_some = 0, exclude_all = 0, exclude_some = 0;
  for (const auto& b : k_include_boxes) {
    const UINT state = ::IsDlgButtonChecked(m_hWnd, b.id);
    if (state == BST_CHECKED) include_all |= b.bit;
    if (state == BST_INDETERMINATE) include_some |= b.bit;
  }
  for (const auto& b : k_exclude_boxes) {
    const UINT state = ::IsDlgButtonChecked(m_hWnd, b.id);
    if (state == BST_CHECKED) exclude_all |= b.bit;
    if (state == BST_INDETERMINATE) exclude_some |= b.bit;
  }
  std::int64_t old_time = 0, new_time = 0;
  std::uint64_t small_size = 0, large_size = 0;
  // The results are not tested: a row that cannot be read stays 0. Apply has run CheckValues
  // before this for the ticked rows, and the value of an unticked row is not written.
  RowTime(IDC_OLDER_VALUE, IDC_OLDER_UNIT, old_time);
  RowTime(IDC_NEWER_VALUE, IDC_NEWER_UNIT, new_time);
  RowSize(IDC_SMALLER_VALUE, IDC_SMALLER_UNIT, small_size);
  RowSize(IDC_BIGGER_VALUE, IDC_BIGGER_UNIT, large_size);

  const UINT count = GetTaskCount();
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskFiltersArray> filters;
    HRESULT hr = GetTaskProperty(static_cast<int>(i), filters);
    if (FAILED(hr)) return hr;
    // The task's own values, for what still shows the multiple-values marker.
    FILTER_PAGE_VALUES own;
    // Has to come before the array is emptied below, as the task's own lists and limits could not
    // be recovered afterwards.
    if (FAILED(hr = ReadTaskFilters(filters, own))) return hr;
    if (include_some || exclude_some) {
      UINT filter_count = 0;
      if (FAILED(hr = filters->GetCount(&filter_count))) return hr;
      // Runs from the last filter to the first because RemoveAt moves the later ones down; going
      // forward would skip the filter after each removed one.
      for (UINT at = filter_count; at-- > 0;) {
        ATL::CComPtr<ISyncTaskFilterProperty> filter;
        if (FAILED(hr = filter_at(filters.p, at, filter))) return hr;
        BOOL allow = FALSE;
        int type = 0;
        if (FAILED(hr = filter->GetAllow(&allow)) || FAILED(hr = filter->GetType(&type))) return hr;
        // A kind with no box gives 0, matches neither mixed mask and is removed. Ticked kinds are
        // removed here as well, and are added again below without duplicates.
        const std::uint16_t bit = FilterKindBit(allow != FALSE, type);
        if (bit & (allow ? include_some : exclude_some))
          hr = filter->SetEnabled((allow ? include : !include) ? TRUE : FALSE);
        else
          hr = filters->RemoveAt(at);
        if (FAILED(hr)) return hr;
      }
    } else if (FAILED(hr = filters->Clear())) {
      return hr;
    }
    // Creates a filter, lets the callback set the value that belongs to its type, and adds it
    // last, so a filter whose setup failed does not get into the array.
    auto add = [&](bool allow, int type, bool enabled, auto&& set) -> HRESULT {
      ATL::CComPtr<ISyncTaskFilterProperty> filter;
      HRESULT made = new_filter(allow, type, enabled, filter);
      if (SUCCEEDED(made)) made = set(filter.p);
      if (SUCCEEDED(made)) made = filters->Add(filter);
      return made;
    };
    auto nothing = [](ISyncTaskFilterProperty*) { return S_OK; };
    // The kinds that depend on the mode are kept on both sides, but enabled only on the chosen
    // one. Switching the mode therefore does not lose the other side's ticks.
    for (int type = 4; type <= 7; ++type)
      if ((include_all & FilterKindBit(true, type)) && FAILED(hr = add(true, type, include, nothing))) return hr;
    if (include_all & filter_bits::custom) {
      // A list still under its marker is put back from the task's own text, read before the array
      // was emptied; otherwise the page's list replaces it in each task.
      hr = AddCustomFilters(filters, m_bIncludeListEqual ? m_strIncludeList : own.include_list, true, include);
      if (FAILED(hr)) return hr;
    }
    if (exclude_all & filter_bits::custom) {
      hr = AddCustomFilters(filters, m_bExcludeListEqual ? m_strExcludeList : own.exclude_list, false, !include);
      if (FAILED(hr)) return hr;
    }
    if ((exclude_all & filter_bits::temp) && FAILED(hr = add(false, 3, !include, nothing))) return hr;
    // Maps bits back to types, the reverse of FilterKindBit, and has to be kept in step with it.
    // These kinds are added as enabled in either mode.
    const struct {
      std::uint16_t bit;
      int type;
    } plain[] = {{filter_bits::hidden, 0}, {filter_bits::system, 1}, {filter_bits::reparse_point, 2}};
    for (const auto& p : plain)
      if ((exclude_all & p.bit) && FAILED(hr = add(false, p.type, true, nothing))) return hr;
    // Under a marker each task keeps its own value; a task that had none takes the row's.
    auto own_time = [](bool equal, std::uint32_t mine, std::int64_t row) {
      return static_cast<int>(!equal && mine != 0 ? mine : row);
    };
    auto own_size = [](bool equal, std::uint64_t mine, std::uint64_t row) {
      return static_cast<LONGLONG>(!equal && mine != 0 ? mine : row);
    };
    if (exclude_all & filter_bits::new_items) {
      // If the marker is still shown, a task with 3600 seconds keeps 3600, while one with no such
      // filter, whose own value is 0, gets the time from the row.
      const int seconds = own_time(m_bNewTimeEqual, own.new_time, new_time);
      if (FAILED(hr = add(false, 11, true, [&](ISyncTaskFilterProperty* f) { return f->SetTime(seconds); })))
        return hr;
    }
    if (exclude_all & filter_bits::old_items) {
      const int seconds = own_time(m_bOldTimeEqual, own.old_time, old_time);
      if (FAILED(hr = add(false, 10, true, [&](ISyncTaskFilterProperty* f) { return f->SetTime(seconds); })))
        return hr;
    }
    if (exclude_all & filter_bits::small_items) {
      const LONGLONG bytes = own_size(m_bSmallSizeEqual, own.small_size, small_size);
      if (FAILED(hr = add(false, 12, true, [&](ISyncTaskFilterProperty* f) { return f->SetSize(bytes); })))
        return hr;
    }
    if (exclude_all & filter_bits::large_items) {
      const LONGLONG bytes = own_size(m_bLargeSizeEqual, own.large_size, large_size);
      if (FAILED(hr = add(false, 13, true, [&](ISyncTaskFilterProperty* f) { return f->SetSize(bytes); })))
        return hr;
    }
  }
  return S_OK;
}

// Checks the selection and picks the title before the page is shown; hiding skips all this and
// goes straight to the base class.
STDMETHODIMP CSyncWizardStepFilter::Show(UINT command) {
  if (command != SW_HIDE) {
    const UINT count = GetTaskCount();
    // With no tasks the page is not shown. The probe tells the two reasons apart: E_NOINTERFACE is
    // passed on, and everything else becomes E_FAIL.
    if (count == 0) {
      ATL::CComPtr<ISyncTaskTypeProperty> probe;
      const HRESULT hr = GetTaskProperty(0, probe);
      return hr == E_NOINTERFACE ? E_NOINTERFACE : E_FAIL;
    }
    if (!m_hWnd) return E_UNEXPECTED;
    if (count > 1) {
      m_dwTitleID = IDS_TITLE_FILTER_TASKS;
    } else {
      ATL::CComPtr<ISyncTaskTypeProperty> type;
      int value = -1;
      // If the type cannot be read, the value stays -1 and falls to the default case, which leaves
      // the title as it was.
      if (SUCCEEDED(GetTaskProperty(0, type))) type->GetType(&value);
      switch (value) {
        case 0:
        case 5: m_dwTitleID = IDS_TITLE_FILTER_BACKUP; break;
        case 1: m_dwTitleID = IDS_TITLE_FILTER_SYNC; break;
        case 3: m_dwTitleID = IDS_TITLE_FILTER_MOVE; break;
        case 4: m_dwTitleID = IDS_TITLE_FILTER_MIRROR; break;
        default: break;
      }
    }
  }
  return PageBase::Show(command);
}

// CheckValues passes an unchanged page, so stored values that would fail its rules do not hold the
// user here until something has been edited.
STDMETHODIMP CSyncWizardStepFilter::OnWizardNext(int*) { return CheckValues() ? E_NOTIMPL : S_FALSE; }

STDMETHODIMP CSyncWizardStepFilter::Apply() {
  // A page whose window was never created has no edits to write.
  if (!m_hWnd) return S_OK;
  if (!CheckValues()) {
    ShowIncorrectData(m_dwTitleID, L"");
    return E_FAIL;
  }
  // Saving rebuilds the filter arrays, so an unchanged page leaves the tasks untouched.
  if (!Dirty()) return S_OK;
  try {
    const HRESULT hr = SaveFilters();
    // Folds any success code into S_OK, so the caller sees either S_OK or a failure.
    return FAILED(hr) ? hr : S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CSyncWizardStepFilter::GetControlValues(Common::UI::CControlValueMap& values) {
  if (!m_hWnd) return S_OK;
  for (int id : {IDC_EXCLUDE, IDC_INCLUDE, IDC_TEMP, IDC_EXCLUDE_CUSTOM, IDC_HIDDEN, IDC_SYSTEM, IDC_REPARSE_POINT,
                 IDC_OLDER, IDC_NEWER, IDC_SMALLER, IDC_BIGGER, IDC_DOCUMENTS, IDC_IMAGES, IDC_MUSIC, IDC_VIDEOS,
                 IDC_INCLUDE_CUSTOM})
    values.SetAt(static_cast<UINT>(id), ATL::CComVariant(static_cast<LONG>(::IsDlgButtonChecked(m_hWnd, id))));
  // The lists come from the members because the labels show a reworded summary that may be cut off
  // with an ellipsis; two different lists could look the same there.
  values.SetAt(IDC_EXCLUDE_LIST, ATL::CComVariant(m_strExcludeList.c_str()));
  values.SetAt(IDC_INCLUDE_LIST, ATL::CComVariant(m_strIncludeList.c_str()));
  for (const auto& row : k_rows) {
    values.SetAt(static_cast<UINT>(row.value), ATL::CComVariant(ControlText(m_hWnd, row.value).c_str()));
    values.SetAt(static_cast<UINT>(row.unit),
                 ATL::CComVariant(static_cast<LONG>(::SendDlgItemMessageW(m_hWnd, row.unit, CB_GETCURSEL, 0, 0))));
  }
  return S_OK;
}

LRESULT CSyncWizardStepFilter::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  const int id = LOWORD(wParam);
  const int code = HIWORD(wParam);
  handled = TRUE;
  // A marker's command id is its control's id plus a fixed offset, so subtracting it gives the
  // covered control. Only the six controls that can have a marker are accepted, which EqualFlag
  // relies on.
  if (id >= k_marker_id_offset) {
    const int control = id - k_marker_id_offset;
    if (control == IDC_OLDER_VALUE || control == IDC_NEWER_VALUE || control == IDC_SMALLER_VALUE ||
        control == IDC_BIGGER_VALUE || control == IDC_EXCLUDE_LIST || control == IDC_INCLUDE_LIST) {
      MarkerClicked(control);
      return 0;
    }
  } else if (code == BN_CLICKED) {
    if (id == IDC_EXCLUDE_LINK || id == IDC_INCLUDE_LINK) {
      ManageList(id == IDC_INCLUDE_LINK);
      return 0;
    }
    if (id == IDC_EXCLUDE || id == IDC_INCLUDE) {
      // The radio button has already changed when this arrives, so the dependent controls can be
      // refreshed. The message is then passed on as not handled.
      UpdateIncludeExclude();
      handled = FALSE;
      return 0;
    }
    for (int box : {IDC_TEMP, IDC_EXCLUDE_CUSTOM, IDC_HIDDEN, IDC_OLDER, IDC_DOCUMENTS, IDC_IMAGES, IDC_MUSIC,
                    IDC_VIDEOS, IDC_INCLUDE_CUSTOM, IDC_SYSTEM, IDC_NEWER, IDC_BIGGER, IDC_REPARSE_POINT, IDC_SMALLER})
      if (box == id) {
        ToggleBox(id);
        return 0;
      }
  }
  handled = FALSE;
  return 0;
}

void CSyncWizardStepFilter::ToggleBox(int id) {
  ::CheckDlgButton(m_hWnd, id, ::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
  // The box was set just above in code, going from indeterminate or unchecked to checked and from
  // checked to unchecked. A click thus never brings the mixed state back, and the boxes must not
  // also toggle by themselves, or the two changes would cancel out.
  if (row_of(id)) UpdateValueRow(id);
  if (id == IDC_EXCLUDE_CUSTOM || id == IDC_INCLUDE_CUSTOM) UpdateIncludeExclude();
}

void CSyncWizardStepFilter::ManageList(bool include) {
  CDialogCustomFilterManager manager(include ? m_strIncludeList : m_strExcludeList);
  // The list changes only when the dialog ends with a nonzero result; otherwise the old text and
  // layout stay.
  if (manager.DoModal(m_hWnd) != 0) SetCustomFilterText(manager.m_strExpressions, include);
}

// Replaces the marker with the real control. From here on the page has one value for all tasks,
// which CheckValues tests and SaveFilters writes in place of each task's own.
void CSyncWizardStepFilter::MarkerClicked(int control) {
  auto found = m_markers.find(control);
  if (found != m_markers.end() && found->second.marker->m_hWnd) ::ShowWindow(found->second.marker->m_hWnd, SW_HIDE);
  // UpdateIncludeExclude reads this to decide whether the link may be shown, so hiding the window
  // alone would not be enough.
  if (found != m_markers.end()) found->second.marker->m_bVisible = false;
  ::ShowWindow(GetDlgItem(control), SW_SHOW);
  if (const value_row* row = row_of(control)) {
    ::ShowWindow(GetDlgItem(row->spin), SW_SHOW);
    ::ShowWindow(GetDlgItem(row->unit), SW_SHOW);
  }
  if (control == IDC_EXCLUDE_LIST) ::ShowWindow(GetDlgItem(IDC_EXCLUDE_LINK), SW_SHOW);
  if (control == IDC_INCLUDE_LIST) ::ShowWindow(GetDlgItem(IDC_INCLUDE_LINK), SW_SHOW);
  ::SetFocus(GetDlgItem(control));
  // Without this the row would look editable while SaveFilters still preferred each task's own
  // value.
  EqualFlag(control) = true;
}
