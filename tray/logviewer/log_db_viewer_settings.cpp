// The log retention dialog: the stored mode and limits shown, the checked limit validated and
// written on OK.
#include "tray/logviewer/log_db_viewer_settings.h"

#include <cwchar>

#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "utils/ui/ui_text.h"

using namespace logviewer;

namespace {

// Both limits share this range. The spin controls are held to it, and ReadChecked tests the edit
// text against it again on OK, since a typed number is not bound by the spin control's range.
constexpr UINT kMinimum = 1;
constexpr UINT kMaximum = 100;
// The position both spin controls start from; OnInitDialog writes the stored limits over it only
// when the log can be read.
constexpr int kInitialPosition = 10;

HINSTANCE Module() { return LogViewerModule(); }

// The window's icons (WM_SETICON with ICON_BIG or ICON_SMALL).
constexpr UINT kSetIcon = 0x0080;
constexpr WPARAM kBigIcon = 1, kSmallIcon = 0;

// The text of every control of the dialog with the product-name macros expanded.
BOOL ExpandChildText(HWND child, LPARAM) {
  ExpandWindowTextMacros(child);
  // EnumChildWindows stops at the first FALSE, so TRUE is what carries the expansion on to the
  // remaining controls.
  return TRUE;
}

}  // namespace

// The task name is appended to a fixed prefix, so dialogs of different tasks give the base
// different strings; a null name leaves the bare prefix.
CLogDBViewerSettings::CLogDBViewerSettings(LPCWSTR task_name)
    : Base(std::wstring(L"Quillmere_LogDBViewerSettings") + (task_name ? task_name : L"")) {
  RegisterLogViewerResources();
  small_icon_ = LoadLogViewerIcon(false);
  large_icon_ = LoadLogViewerIcon(true);
}

// WM_SETICON does not hand the icons over to the window, so they are destroyed here along with the
// reference taken in SetLog.
CLogDBViewerSettings::~CLogDBViewerSettings() {
  if (small_icon_) ::DestroyIcon(small_icon_);
  if (large_icon_) ::DestroyIcon(large_icon_);
  if (log_) log_->Release();
}

void CLogDBViewerSettings::SetLog(ISyncManagerBindingLog* log) {
  // The new log is referenced before the old one is released, so passing the log already held
  // cannot drop its last reference in between. Null just lets go of the current one.
  if (log) log->AddRef();
  if (log_) log_->Release();
  log_ = log;
}

LRESULT CLogDBViewerSettings::OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  Base::OnInitDialog(message, wParam, lParam, handled);
  handled = TRUE;
  // The background is optional: the mode is switched only once the image has loaded.
  if (SUCCEEDED(m_imgBackground.LoadFromResource(Module(), MAKEINTRESOURCEW(IDB_SETTINGS_BACKGROUND), L"PNG")))
    m_nBackgroundMode = 3;
  if (large_icon_) SendMessage(kSetIcon, kBigIcon, reinterpret_cast<LPARAM>(large_icon_));
  if (small_icon_) SendMessage(kSetIcon, kSmallIcon, reinterpret_cast<LPARAM>(small_icon_));
  CenterWindow();
  ExpandWindowTextMacros(m_hWnd);
  ::EnumChildWindows(m_hWnd, ExpandChildText, 0);

  const struct {
    int spin, edit;
  } pairs[] = {{IDC_MAX_SESSIONS_SPIN, IDC_MAX_SESSIONS}, {IDC_OLDER_THAN_SPIN, IDC_OLDER_THAN_DAYS}};
  for (const auto& pair : pairs) {
    HWND spin = GetDlgItem(pair.spin);
    if (!spin) continue;
    ::SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(pair.edit)), 0);
    ::SendMessageW(spin, UDM_SETRANGE32, kMinimum, kMaximum);
    ::SendMessageW(spin, UDM_SETPOS32, 0, kInitialPosition);
  }
  // Run once before the log is read, because the early returns below would otherwise leave the
  // edits out of step with the mode buttons.
  UpdateEnabling();
  if (!log_) return TRUE;
  LONGLONG mode = 0;
  // A failed read ends the set-up but still returns TRUE, so the dialog opens with whatever has
  // been filled in so far.
  if (FAILED(log_->GetSetting(PARAMETER_MODE, &mode))) return TRUE;
  // A stored mode other than these two checks neither button.
  if (mode == MODE_BY_AGE) ::CheckDlgButton(m_hWnd, IDC_MODE_OLDER_THAN, BST_CHECKED);
  if (mode == MODE_BY_NUMBER) ::CheckDlgButton(m_hWnd, IDC_MODE_MAX_SESSIONS, BST_CHECKED);
  UpdateEnabling();
  // Both limits are shown whatever the mode is, so switching modes starts from the stored number.
  LONGLONG most = 0;
  if (FAILED(log_->GetSetting(PARAMETER_MORE_THAN, &most))) return TRUE;
  ::SetDlgItemInt(m_hWnd, IDC_MAX_SESSIONS, static_cast<UINT>(static_cast<int>(most)), TRUE);
  LONGLONG age = 0;
  // The age is stored in seconds and shown in whole days: 604800 gives 7, and 100000 gives 1
  // because the division drops the remainder.
  if (FAILED(log_->GetSetting(PARAMETER_OLDER_THAN, &age))) return TRUE;
  ::SetDlgItemInt(m_hWnd, IDC_OLDER_THAN_DAYS, static_cast<UINT>(static_cast<int>(age / kSecondsPerDay)), TRUE);
  return TRUE;
}

void CLogDBViewerSettings::UpdateEnabling() {
  ::EnableWindow(GetDlgItem(IDC_MAX_SESSIONS), ::IsDlgButtonChecked(m_hWnd, IDC_MODE_MAX_SESSIONS) == BST_CHECKED);
  ::EnableWindow(GetDlgItem(IDC_OLDER_THAN_DAYS), ::IsDlgButtonChecked(m_hWnd, IDC_MODE_OLDER_THAN) == BST_CHECKED);
}

LRESULT CLogDBViewerSettings::OnModeClicked(WORD code, WORD id, HWND, BOOL& handled) {
  // Left unhandled, so the click also goes on through the message map to the base class.
  handled = FALSE;
  if (code != 0) return 0;  // only BN_CLICKED
  // The clicked button is the chosen mode, whether or not the button has marked itself yet.
  ::CheckDlgButton(m_hWnd, IDC_MODE_MAX_SESSIONS, id == IDC_MODE_MAX_SESSIONS ? BST_CHECKED : BST_UNCHECKED);
  ::CheckDlgButton(m_hWnd, IDC_MODE_OLDER_THAN, id == IDC_MODE_OLDER_THAN ? BST_CHECKED : BST_UNCHECKED);
  // Must follow both button changes, since it reads the buttons' state back from the dialog.
  UpdateEnabling();
  return 0;
}

// Empty text, letters or a minus sign fail the unsigned conversion; 0 and 101 convert but fall
// outside 1 to 100. Each of these moves the focus to the edit and shows the message, and the
// caller must then keep the dialog open. The value is meaningful only when the result is true.
bool CLogDBViewerSettings::ReadChecked(int edit, UINT& value) {
  BOOL translated = FALSE;
  value = ::GetDlgItemInt(m_hWnd, edit, &translated, FALSE);
  if (translated && value >= kMinimum && value <= kMaximum) return true;
  wchar_t text[128] = {};
  std::swprintf(text, 128, L"The field value must be in range from %d to %d", static_cast<int>(kMinimum),
                static_cast<int>(kMaximum));
  ::SetFocus(GetDlgItem(edit));
  ShowShellMessageBox(m_hWnd, text, GetNamespaceDisplayName().c_str(), MB_ICONERROR);
  return false;
}

LRESULT CLogDBViewerSettings::OnOk(WORD, WORD, HWND, BOOL&) {
  const bool by_number = ::IsDlgButtonChecked(m_hWnd, IDC_MODE_MAX_SESSIONS) == BST_CHECKED;
  const bool by_age = !by_number && ::IsDlgButtonChecked(m_hWnd, IDC_MODE_OLDER_THAN) == BST_CHECKED;
  UINT value = 0;
  // The limit is checked before anything is written, so a refused number leaves the log's settings
  // as they were. Only the chosen mode's edit is checked; with neither button checked, OK closes
  // the dialog without writing.
  if (by_number && !ReadChecked(IDC_MAX_SESSIONS, value)) return 0;
  if (by_age && !ReadChecked(IDC_OLDER_THAN_DAYS, value)) return 0;
  if (log_ && by_number) {
    if (FAILED(log_->SetSetting(PARAMETER_MODE, MODE_BY_NUMBER))) return 0;
    if (FAILED(log_->SetSetting(PARAMETER_MORE_THAN, value))) return 0;
  } else if (log_ && by_age) {
    if (FAILED(log_->SetSetting(PARAMETER_MODE, MODE_BY_AGE))) return 0;
    // Days go back to seconds, 7 becoming 604800, the inverse of the division in OnInitDialog.
    if (FAILED(log_->SetSetting(PARAMETER_OLDER_THAN, static_cast<LONGLONG>(value) * kSecondsPerDay))) return 0;
  }
  ::EndDialog(m_hWnd, IDOK);
  return 0;
}

// Nothing needs undoing here, as settings are written only in OnOk.
LRESULT CLogDBViewerSettings::OnCancel(WORD, WORD, HWND, BOOL&) {
  ::EndDialog(m_hWnd, IDCANCEL);
  return 0;
}
