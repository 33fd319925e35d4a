// The restore dialog of a backup task (dialog 116) and its place as the binding objects' restore
// dialog.
#include "syncmanager/wizard/task_wizard/restore_from_backup.h"

#include <ctime>

#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/ui/controls/datetime_picker.h"
#include "platform/ui/resources/dialog_template.h"
#include "syncmanager/api/binding/binding_ui_services.h"
#include "syncmanager/api/open_file_dialog.h"
#include "syncmanager/wizard/task_wizard/task_wizard_pictures.h"
#include "utils/filesystem/filesystem.h"
#include "utils/product_text/product_text_macros.h"

using namespace task_wizard;

namespace {

// Asks where a backup should be restored to and, if wanted, which upload times to take.
// InstallRestoreDialog registers a callback that runs the dialog modally; the dialog fills its
// fields from the task's details, with source and destination swapped because a restore runs
// backwards. On OK the input is validated first, then copied from the controls into members, which
// the callback reads once the window has closed. Any other result leaves the caller's choice
// untouched. Times travel as whole seconds since the epoch, worked out in the local time zone.
constexpr int k_time_window_controls[] = {IDC_RESTORE_EARLIEST_LABEL, IDC_RESTORE_LATEST_LABEL,
                                          IDC_RESTORE_EARLIEST_DATE,  IDC_RESTORE_LATEST_DATE,
                                          IDC_RESTORE_EARLIEST_TIME,  IDC_RESTORE_LATEST_TIME,
                                          IDC_RESTORE_VERSIONS};

// Of the three edits only To accepts typing; the task name and From are read-only. The pickers
// lack DTS_SHOWNONE, so they cannot be left without a date. The caption holds a macro that
// OnInitDialog expands once the window exists.
win::ui::dialog_template restore_dialog() {
  win::ui::dialog_template d;
  d.style = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  d.cx = 385;
  d.cy = 212;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  d.caption = L"%APP_NAME% Restore";
  constexpr DWORD child = WS_CHILD | WS_VISIBLE;
  constexpr DWORD edit = child | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
  constexpr DWORD text = child;
  constexpr DWORD label = static_cast<DWORD>(-1);
  d.controls = {
      {label, L"Static", L"Task name: ", 7, 14, 40, 8, text, 0, 0, {}},
      {static_cast<DWORD>(IDC_RESTORE_TASK_NAME), L"Edit", L"", 71, 12, 237, 14, edit | ES_READONLY, 0, 0, {}},
      {label, L"Static", L"From: ", 7, 36, 22, 8, text, 0, 0, {}},
      {static_cast<DWORD>(IDC_RESTORE_FROM), L"Edit", L"", 71, 34, 237, 14, edit | ES_READONLY, 0, 0, {}},
      {label, L"Static", L"To: ", 7, 59, 14, 8, text, 0, 0, {}},
      {static_cast<DWORD>(IDC_RESTORE_TO), L"Edit", L"", 71, 57, 237, 14, edit, 0, 0, {}},
      {static_cast<DWORD>(IDC_RESTORE_BROWSE), L"Button", L"Browse", 316, 58, 50, 14, child | WS_TABSTOP | BS_PUSHBUTTON,
       0, 0, {}},
      {static_cast<DWORD>(IDC_RESTORE_TIME_WINDOW), L"Button",
       L"Restore only files that were uploaded within the time window", 7, 100, 211, 10,
       child | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, {}},
      {static_cast<DWORD>(IDC_RESTORE_EARLIEST_LABEL), L"Static", L"Earliest date and time:", 31, 123, 73, 8, text, 0, 0, {}},
      {static_cast<DWORD>(IDC_RESTORE_EARLIEST_DATE), DATETIMEPICK_CLASSW, L"", 117, 120, 100, 15,
       child | WS_TABSTOP | DTS_SHORTDATEFORMAT | DTS_RIGHTALIGN, 0, 0, {}},
      {static_cast<DWORD>(IDC_RESTORE_EARLIEST_TIME), DATETIMEPICK_CLASSW, L"", 239, 120, 100, 15,
       child | WS_TABSTOP | DTS_TIMEFORMAT | DTS_UPDOWN | DTS_RIGHTALIGN, 0, 0, {}},
      {static_cast<DWORD>(IDC_RESTORE_LATEST_LABEL), L"Static", L"Latest date and time:", 31, 151, 70, 8, text, 0, 0, {}},
      {static_cast<DWORD>(IDC_RESTORE_LATEST_DATE), DATETIMEPICK_CLASSW, L"", 117, 148, 100, 15,
       child | WS_TABSTOP | DTS_SHORTDATEFORMAT | DTS_RIGHTALIGN, 0, 0, {}},
      {static_cast<DWORD>(IDC_RESTORE_LATEST_TIME), DATETIMEPICK_CLASSW, L"", 239, 148, 100, 15,
       child | WS_TABSTOP | DTS_TIMEFORMAT | DTS_UPDOWN | DTS_RIGHTALIGN, 0, 0, {}},
      {static_cast<DWORD>(IDC_RESTORE_VERSIONS), L"Button", L"Consider file versions", 31, 177, 84, 10,
       child | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, {}},
      {IDOK, L"Button", L"OK", 269, 191, 50, 14, child | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, {}},
      {IDCANCEL, L"Button", L"Cancel", 328, 191, 50, 14, child | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, {}},
  };
  return d;
}

const win::resource_table g_restore_resources{win::ui::dialog_resource(IDD_RESTORE_FROM_BACKUP, restore_dialog())};

// Returns one text of the task, or an empty string when there is no task, the call fails or the
// text is null, so a caller cannot tell these cases apart.
std::wstring details(ISyncManagerBinding* task, tagSyncManagerBindingDetails kind) {
  LPWSTR text = nullptr;
  if (!task || FAILED(task->GetDetails(kind, &text))) return {};
  // Copied before the release below: the buffer belongs to this function after a successful call
  // and has to go back through CoTaskMemFree.
  std::wstring result = text ? text : L"";
  ::CoTaskMemFree(text);
  return result;
}

// An empty part yields the other one unchanged, so a missing folder or item name adds no
// separator.
std::wstring joined(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  if (name.empty()) return folder;
  return (win::path(folder) / win::path(name)).wstring();
}

bool is_local(const std::wstring& path) { return utils::filesystem::is_local_path(win::path(path)); }

// The month has to be 1 to 12, as it indexes the table directly. Century years are leap only when
// 400 divides them: February has 29 days in 2000 but 28 in 2100.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

namespace task_wizard {

// Moves the date back one calendar month and leaves the time fields alone. On false, for a date
// that is not valid or a result before the year 1400, nothing has been changed.
bool MonthBefore(SYSTEMTIME& date) {
  const int year = date.wYear, month = date.wMonth, day = date.wDay;
  // The order of the tests matters: days_in_month is reached only after the month is known to be
  // in range.
  if (year < 1400 || year > 9999 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  const int previous_year = month == 1 ? year - 1 : year;
  const int previous_month = month == 1 ? 12 : month - 1;
  if (previous_year < 1400) return false;
  const int length = days_in_month(previous_year, previous_month);
  // The last day of a month maps to the last day of the one before, and other days are cut to its
  // length. In 2023, 28 February gives 31 January, 30 April gives 31 March, and 30 March gives 28
  // February.
  const int new_day = day == days_in_month(year, month) ? length : std::min(day, length);
  date.wYear = static_cast<WORD>(previous_year);
  date.wMonth = static_cast<WORD>(previous_month);
  date.wDay = static_cast<WORD>(new_day);
  // The weekday is the picker's to work out.
  date.wDayOfWeek = 0;
  return true;
}

void InstallRestoreDialog() {
  binding_ui::SetRestoreDialog([](const binding_ui::restore_request& request, binding_ui::restore_choice& choice) {
    CRestoreFromBackupWizard dialog(request.key, request.task);
    // Without an owner in the request, the calling thread's active window is used, so that window
    // is disabled while the dialog is up.
    const INT_PTR result = dialog.DoModal(request.owner ? request.owner : ::GetActiveWindow());
    // Copied only on IDOK, while the dialog object still exists. A cancel or a failure to open
    // goes back to the caller through the result alone.
    if (result == IDOK) choice = {dialog.m_strDestination, dialog.m_llEarliest, dialog.m_llLatest, dialog.m_bConsiderVersions != FALSE};
    return static_cast<LONG_PTR>(result);
  });
}

}  // namespace task_wizard

// The icons are loaded without LR_SHARED, so this object owns them and the destructor has to free
// them. A failed load leaves a null handle, which the destructor skips.
CRestoreFromBackupWizard::CRestoreFromBackupWizard(const std::wstring& key, ISyncManagerBinding* task)
    : Base(key), m_spTask(task) {
  const HINSTANCE module = TaskWizardPictures().module();
  m_hSmallIcon = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(IDI_WIZARD), IMAGE_ICON,
                                                 ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
  m_hBigIcon = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(IDI_WIZARD), IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
}

// WM_SETICON does not hand the icons over to the window, so they have to outlive it. They do here,
// because DoModal returns before the object goes out of scope.
CRestoreFromBackupWizard::~CRestoreFromBackupWizard() {
  if (m_hSmallIcon) ::DestroyIcon(m_hSmallIcon);
  if (m_hBigIcon) ::DestroyIcon(m_hBigIcon);
}

LRESULT CRestoreFromBackupWizard::OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  Base::OnInitDialog(message, wParam, lParam, handled);
  handled = TRUE;
  m_nBackgroundMode = 3;
  m_imgBackground.LoadFromResource(TaskWizardPictures().module(), MAKEINTRESOURCEW(IDR_WIZARD_BACKGROUND), L"PNG");
  DropBackgroundBrush();
  ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hBigIcon));
  ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));
  CenterWindow(::GetWindow(m_hWnd, GW_OWNER));
  // The buffer has one character more than the text for the terminating null, and the resize to
  // the count actually copied drops it again. An empty caption gives an empty string.
  const int length = ::GetWindowTextLengthW(m_hWnd);
  std::wstring caption(static_cast<std::size_t>(length) + 1, L'\0');
  caption.resize(static_cast<std::size_t>(::GetWindowTextW(m_hWnd, caption.data(), length + 1)));
  ::SetWindowTextW(m_hWnd, ExpandAppStringMacros(caption).c_str());
  InitControls();
  // TRUE lets Windows put the focus on the first control that takes it.
  return TRUE;
}

void CRestoreFromBackupWizard::InitControls() {
  // The item name is appended to both folders, so From and To name the item itself and not the
  // folder it lies in. ValidateInput relies on this when it strips the last part of To.
  const std::wstring item = details(m_spTask, syncManagerBindingDetails_item_name);
  ::SetDlgItemTextW(m_hWnd, IDC_RESTORE_TASK_NAME, details(m_spTask, syncManagerBindingDetails_name).c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_RESTORE_FROM,
                    joined(details(m_spTask, syncManagerBindingDetails_destination), item).c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_RESTORE_TO, joined(details(m_spTask, syncManagerBindingDetails_source), item).c_str());
  SYSTEMTIME date{};
  // A new picker shows the current date, so the window starts out as the last month up to today.
  // If the date cannot be read or moved, the picker keeps what it shows.
  if (::SendDlgItemMessageW(m_hWnd, IDC_RESTORE_EARLIEST_DATE, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&date)) ==
          GDT_VALID &&
      MonthBefore(date))
    ::SendDlgItemMessageW(m_hWnd, IDC_RESTORE_EARLIEST_DATE, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&date));
  UpdateTimeWindowControls();
}

// The labels, pickers and versions box follow the time window box together. InitControls calls
// this once so that the initial state matches too.
void CRestoreFromBackupWizard::UpdateTimeWindowControls() {
  const BOOL on = ::IsDlgButtonChecked(m_hWnd, IDC_RESTORE_TIME_WINDOW) == BST_CHECKED ? TRUE : FALSE;
  for (int id : k_time_window_controls) ::EnableWindow(GetDlgItem(id), on);
}

LRESULT CRestoreFromBackupWizard::OnTimeWindow(WORD, WORD, HWND, BOOL&) {
  // The box is a BS_AUTOCHECKBOX and has already changed when its click arrives, so the state read
  // here is the new one.
  UpdateTimeWindowControls();
  return 0;
}

LRESULT CRestoreFromBackupWizard::OnBrowse(WORD, WORD, HWND, BOOL&) {
  const std::wstring from = ControlText(m_hWnd, IDC_RESTORE_FROM);
  const std::wstring to = ControlText(m_hWnd, IDC_RESTORE_TO);
  // A backup on the local disk goes back to the cloud, and the other way round.
  const bool to_cloud = is_local(from);
  std::wstring chosen;
  // The picker, its mode and its title all hang on the same flag and have to agree. When PickPath
  // returns false, the To field keeps its text.
  if (!PickPath(m_hWnd, to_cloud ? k_cloud_destination_picker : k_local_destination_picker,
                exOpenFileDialogMode_Folder | (to_cloud ? exOpenFileDialogMode_CloudOnly : exOpenFileDialogMode_LocalOnly),
                to_cloud ? IDS_PICK_CLOUD_FOLDER : IDS_PICK_LOCAL_FOLDER, to, chosen))
    return 0;
  ::SetDlgItemTextW(m_hWnd, IDC_RESTORE_TO, chosen.c_str());
  return 0;
}

// Joins the day of one picker with the time of day of the other. Milliseconds are dropped, so two
// moments within the same second compare as equal.
LONGLONG CRestoreFromBackupWizard::GetWindowTime(bool earliest) {
  SYSTEMTIME date{}, time{};
  ::SendDlgItemMessageW(m_hWnd, earliest ? IDC_RESTORE_EARLIEST_DATE : IDC_RESTORE_LATEST_DATE, DTM_GETSYSTEMTIME, 0,
                        reinterpret_cast<LPARAM>(&date));
  ::SendDlgItemMessageW(m_hWnd, earliest ? IDC_RESTORE_EARLIEST_TIME : IDC_RESTORE_LATEST_TIME, DTM_GETSYSTEMTIME, 0,
                        reinterpret_cast<LPARAM>(&time));
  std::tm local{};
  // std::tm counts years from 1900 and months from 0: 5 March 2024 becomes tm_year 124, tm_mon 2
  // and tm_mday 5.
  local.tm_year = date.wYear - 1900;
  local.tm_mon = date.wMonth - 1;
  local.tm_mday = date.wDay;
  local.tm_hour = time.wHour;
  local.tm_min = time.wMinute;
  local.tm_sec = time.wSecond;
  // Daylight saving time as it was on that date.
  local.tm_isdst = -1;
  // Brings the C library's time zone up to date before mktime reads the fields as local time.
  // mktime returns -1 for a time it cannot represent.
  tzset();
  return static_cast<LONGLONG>(std::mktime(&local));
}

// The restore has to cross between disk and cloud: a backup kept locally needs a target that is
// not local, and any other backup a local one. Only the first rule broken is reported, and the
// failure code keeps the dialog open.
HRESULT CRestoreFromBackupWizard::ValidateInput() {
  const bool destination_local = is_local(details(m_spTask, syncManagerBindingDetails_destination));
  std::wstring to = ControlText(m_hWnd, IDC_RESTORE_TO);
  // The folder is what gets tested, so D:\Docs\a.txt is judged as D:\Docs. A root has no folder
  // above it and is taken as it is.
  if (!utils::filesystem::is_root_path(win::path(to))) to = win::path(to).parent_path().wstring();
  const wchar_t* error = nullptr;
  if (destination_local && is_local(to))
    error = L"Invalid destination folder. Destination folder must not be a local path.";
  else if (!destination_local && !is_local(to))
    error = L"Invalid destination folder. The destination folder must be a local path.";
  else if (GetWindowTime(false) < GetWindowTime(true))
    error = L"Invalid time window value. 'Earliest date and time' must be less than or equal to 'Latest date and time'";
  if (!error) return S_OK;
  ShowShellMessageBox(m_hWnd, error, GetNamespaceDisplayName().c_str(), MB_ICONERROR);
  return E_FAIL;
}

// Copies the controls into the members before the dialog ends, because the callback reads them
// when the window is gone. With the time window box clear, the three window members keep the
// values they had before.
LRESULT CRestoreFromBackupWizard::OnOk(WORD, WORD, HWND, BOOL&) {
  // Returning without EndDialog leaves the dialog up with the entries intact, so they can be
  // corrected.
  if (FAILED(ValidateInput())) return 0;
  m_strDestination = ControlText(m_hWnd, IDC_RESTORE_TO);
  if (::IsDlgButtonChecked(m_hWnd, IDC_RESTORE_TIME_WINDOW) == BST_CHECKED) {
    m_llEarliest = GetWindowTime(true);
    m_llLatest = GetWindowTime(false);
    m_bConsiderVersions = ::IsDlgButtonChecked(m_hWnd, IDC_RESTORE_VERSIONS) == BST_CHECKED ? TRUE : FALSE;
  }
  ::EndDialog(m_hWnd, IDOK);
  return 0;
}

LRESULT CRestoreFromBackupWizard::OnCancel(WORD, WORD, HWND, BOOL&) {
  ::EndDialog(m_hWnd, IDCANCEL);
  return 0;
}
