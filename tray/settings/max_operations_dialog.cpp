// The maximum simultaneous operations dialog: the task's name and count shown, a count outside
// 1 to 100 corrected in place on OK.
#include "tray/settings/max_operations_dialog.h"

using namespace tray_settings;

namespace {
constexpr UINT kSetIcon = 0x0080;
constexpr WPARAM kBigIcon = 1, kSmallIcon = 0;
}  // namespace

CSetMaxSimultaneousOperations::CSetMaxSimultaneousOperations() : Base(L"Quillmere_SetMaxSimOps") {
  RegisterSettingsResources();
  small_icon_ = LoadTrayIcon(false);
  large_icon_ = LoadTrayIcon(true);
}

// The object owns both icons and the window merely uses them, so the object has to outlive the
// dialog.
CSetMaxSimultaneousOperations::~CSetMaxSimultaneousOperations() {
  if (small_icon_) ::DestroyIcon(small_icon_);
  if (large_icon_) ::DestroyIcon(large_icon_);
}

LRESULT CSetMaxSimultaneousOperations::OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  Base::OnInitDialog(message, wParam, lParam, handled);
  // Set after the base call, which receives the same flag and could have changed it.
  handled = TRUE;
  if (large_icon_) SendMessage(kSetIcon, kBigIcon, reinterpret_cast<LPARAM>(large_icon_));
  if (small_icon_) SendMessage(kSetIcon, kSmallIcon, reinterpret_cast<LPARAM>(small_icon_));
  CenterWindow();
  ::SetDlgItemTextW(m_hWnd, IDC_TASK_NAME, m_strTaskName.c_str());
  // The range goes before the position because an up-down control holds a position to its current
  // range. The edit field is then filled from m_uCount itself, so a count outside the range is
  // shown as it is until OnOk corrects it.
  if (HWND spin = GetDlgItem(IDC_MAX_OPERATIONS_SPIN)) {
    ::SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(IDC_MAX_OPERATIONS)), 0);
    ::SendMessageW(spin, UDM_SETRANGE32, kMinimum, kMaximum);
    ::SendMessageW(spin, UDM_SETPOS32, 0, static_cast<LPARAM>(m_uCount));
  }
  ::SetDlgItemInt(m_hWnd, IDC_MAX_OPERATIONS, m_uCount, FALSE);
  return TRUE;
}

LRESULT CSetMaxSimultaneousOperations::OnOk(WORD, WORD, HWND, BOOL&) {
  BOOL translated = FALSE;
  UINT count = ::GetDlgItemInt(m_hWnd, IDC_MAX_OPERATIONS, &translated, FALSE);
  // An empty field or text that is no number counts as 0 and so becomes 1 below, while 250 becomes
  // 100.
  if (!translated) count = 0;
  if (count < kMinimum || count > kMaximum) {
    ::SetDlgItemInt(m_hWnd, IDC_MAX_OPERATIONS, count < kMinimum ? kMinimum : kMaximum, FALSE);
    HWND edit = GetDlgItem(IDC_MAX_OPERATIONS);
    ::SendMessageW(edit, EM_SETSEL, 0, -1);
    ::SetFocus(edit);
    // The dialog stays open with the corrected number selected, and m_uCount is untouched until a
    // further OK accepts it.
    return 0;
  }
  m_uCount = count;
  ::EndDialog(m_hWnd, IDOK);
  return 0;
}

LRESULT CSetMaxSimultaneousOperations::OnCancel(WORD, WORD, HWND, BOOL&) {
  ::EndDialog(m_hWnd, IDCANCEL);
  return 0;
}
