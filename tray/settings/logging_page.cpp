// The Logging page: the HTTP log switch and file, saved as typed, and the task log mode by index.
#include "tray/settings/logging_page.h"

#include <vector>

#include "tray/settings/settings_page_common.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/settings/settings_groups.h"

using namespace tray_settings;

CSettingsLoggingPage::CSettingsLoggingPage() {
  RegisterSettingsResources();
  m_dwTitleID = IDS_LOGGING_TITLE;
}

LRESULT CSettingsLoggingPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  LoadSettings();
  return TRUE;
}

LRESULT CSettingsLoggingPage::OnStyleChanging(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  KeepControlParent(wParam, lParam);
  // The message stays unhandled so that the base class's map and the default processing still see
  // it.
  handled = FALSE;
  return 0;
}

void CSettingsLoggingPage::LoadSettings() {
  HWND mode = GetDlgItem(IDC_TASK_LOG_MODE);
  // The order fixes the meaning of the index that SaveSettings stores: 0 for the text file, 1 for
  // the database. Each call appends both entries, so the list is expected to be empty, as it is
  // when OnInitDialog calls.
  for (UINT id : {IDS_LOG_MODE_TEXT, IDS_LOG_MODE_DATABASE}) {
    const std::wstring text = LoadStringExpanded(SettingsModule(), id);
    ::SendMessageW(mode, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  CModuleSettings& settings = ModuleSettings();
  ::SetDlgItemTextW(m_hWnd, IDC_HTTP_LOG_PATH, settings.Client.HttpClientLogPath.GetValue().GetString());
  ::CheckDlgButton(m_hWnd, IDC_HTTP_LOG, settings.Client.HttpClientLog.GetValue() ? BST_CHECKED : BST_UNCHECKED);
  // Setting the box from code sends no click notification, so the dependent fields are updated by
  // hand, after the box has its state.
  UpdateControls();
  ::SendMessageW(mode, CB_SETCURSEL, settings.Sync.TaskLogMode.GetValue() ? 1 : 0, 0);
}

void CSettingsLoggingPage::UpdateControls() {
  const BOOL enable = ::IsDlgButtonChecked(m_hWnd, IDC_HTTP_LOG) == BST_CHECKED;
  for (int id : {IDC_HTTP_LOG_PATH, IDC_HTTP_LOG_PATH_LABEL, IDC_HTTP_LOG_WARNING}) ::EnableWindow(GetDlgItem(id), enable);
}

LRESULT CSettingsLoggingPage::OnLogClicked(WORD, WORD, HWND, BOOL&) {
  UpdateControls();
  return 0;
}

STDMETHODIMP CSettingsLoggingPage::Apply() {
  // A page whose window does not exist has no input to save, and success lets the sheet carry on.
  if (!m_hWnd) return S_OK;
  HWND path = GetDlgItem(IDC_HTTP_LOG_PATH);
  // The file is required only while the log is switched on; with the log off an empty path is
  // accepted.
  if (::IsDlgButtonChecked(m_hWnd, IDC_HTTP_LOG) == BST_CHECKED && ::GetWindowTextLengthW(path) == 0) {
    ::SetFocus(path);
    ShowInvalidValuesMessage(m_hWnd, LoadStringExpanded(SettingsModule(), IDS_LOGGING_TITLE));
    return E_FAIL;
  }
  SaveSettings();
  return S_OK;
}

void CSettingsLoggingPage::SaveSettings() {
  CModuleSettings& settings = ModuleSettings();
  settings.Client.HttpClientLog.WriteValue(::IsDlgButtonChecked(m_hWnd, IDC_HTTP_LOG) == BST_CHECKED ? 1 : 0);
  HWND path = GetDlgItem(IDC_HTTP_LOG_PATH);
  std::vector<wchar_t> text(static_cast<std::size_t>(::GetWindowTextLengthW(path)) + 1);
  ::GetWindowTextW(path, text.data(), static_cast<int>(text.size()));
  // The path is written even when the log is off, so it is still there when the user switches the
  // log on again.
  settings.Client.HttpClientLogPath.WriteValue(ATL::CStringW(text.data()));
  const LRESULT mode = ::SendMessageW(GetDlgItem(IDC_TASK_LOG_MODE), CB_GETCURSEL, 0, 0);
  // LoadSettings always selects an entry, treating each stored value other than 0 as 1.
  settings.Sync.TaskLogMode.WriteValue(static_cast<DWORD>(mode));
}
