// The Sync & Backup Manager page: the speed display lists (the unit list's entries stored inverted)
// and the reset of the wizard's defaults for new tasks.
#include "tray/settings/sbm_page.h"

#include <exception>

#include "client/vfs/entry_points.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "tray/settings/settings_page_common.h"
#include "utils/filesystem/copy_remove.h"
#include "utils/filesystem/filesystem.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"

using namespace tray_settings;

namespace {

// Fills two drop-down lists from the stored sync settings, writes the choices back on Apply, and
// deletes the wizard's defaults file on request. List positions carry the meaning, so the order in
// which OnInitDialog adds entries must match what Apply writes. The reset works apart from Apply
// and needs a signed-in client; a missing client or an exception while asking counts as signed
// out.
bool SignedIn() {
  try {
    auto client = vfs::quillmere();
    return client && client->logged_in();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

CSettingsSBMPage::CSettingsSBMPage() {
  // The template and strings must be registered before the dialog is created from them.
  RegisterSettingsResources();
  m_dwTitleID = IDS_SBM_TITLE;
}

LRESULT CSettingsSBMPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  tooltip = CreatePageToolTip(m_hWnd);
  const struct {
    int control;
    UINT text;
  } tips[] = {{IDC_SPEED_MODE_LABEL, IDS_SPEED_MODE_TOOLTIP}, {IDC_SPEED_MODE, IDS_SPEED_MODE_TOOLTIP},
              {IDC_SPEED_UNIT_LABEL, IDS_SPEED_UNIT_TOOLTIP}, {IDC_SPEED_UNIT, IDS_SPEED_UNIT_TOOLTIP},
              {IDC_RESET_LABEL, IDS_RESET_TOOLTIP},           {IDC_RESET_DEFAULTS, IDS_RESET_TOOLTIP}};
  // Each label shares its control's tip, so hovering over either shows it; the label templates
  // carry SS_NOTIFY because a static otherwise lets mouse messages pass through.
  for (const auto& tip : tips) AddPageToolTip(tooltip, m_hWnd, GetDlgItem(tip.control), tip.text);
  if (tooltip) ::SendMessageW(tooltip, TTM_ACTIVATE, TRUE, 0);

  CSyncSettings& settings = ModuleSettings().Sync;
  HWND mode = GetDlgItem(IDC_SPEED_MODE);
  for (const wchar_t* text : {L"Current speed", L"Average speed"})
    ::SendMessageW(mode, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  const DWORD stored_mode = settings.SpeedDisplayMode.GetValue();
  // A stored value above 1 leaves the list without a selection, which Apply then refuses.
  if (stored_mode <= 1) ::SendMessageW(mode, CB_SETCURSEL, stored_mode, 0);

  HWND unit = GetDlgItem(IDC_SPEED_UNIT);
  for (const wchar_t* text : {L"Bits", L"Bytes"}) ::SendMessageW(unit, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  const DWORD bits = settings.SpeedDisplayBits.GetValue();
  // The positions are the reverse of the stored flag: 0 selects entry 1, Bytes, and 1 selects
  // entry 0, Bits.
  if (bits == 0) ::SendMessageW(unit, CB_SETCURSEL, 1, 0);
  if (bits == 1) ::SendMessageW(unit, CB_SETCURSEL, 0, 0);

  ::EnableWindow(GetDlgItem(IDC_RESET_DEFAULTS), SignedIn() ? TRUE : FALSE);
  return TRUE;
}

LRESULT CSettingsSBMPage::OnStyleChanging(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  KeepControlParent(wParam, lParam);
  // Left unhandled so that the message goes on to further processing after the style was adjusted.
  handled = FALSE;
  return 0;
}

LRESULT CSettingsSBMPage::OnReset(WORD, WORD, HWND, BOOL&) {
  ResetDefaultTaskOptions();
  return 0;
}

void CSettingsSBMPage::ResetDefaultTaskOptions() {
  // Checked again because the button's state dates from when the page opened, and the session may
  // have ended since.
  if (!SignedIn()) return;
  if (ShowShellMessageBox(m_hWnd, L"Do you want to reset the default options for new tasks?",
                          GetNamespaceDisplayName().c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  try {
    win::path file = vfs::quillmere()->get_user_settings_directory().get();
    file /= win::path(L"default_settings.xml");
    if (utils::filesystem::exists(file)) utils::filesystem::remove(file, false);
  } catch (const std::exception& failure) {
    // A locked or protected file: the user learns why the defaults stay.
    const std::wstring title = LoadStringExpanded(SettingsModule(), IDS_SBM_TITLE);
    const std::wstring text = L"Resetting " + title + L" defaults failed: " + utils::utf8_to_wstring(failure.what());
    ShowShellMessageBox(m_hWnd, text.c_str(), GetNamespaceDisplayName().c_str(), MB_ICONERROR);
  }
}

STDMETHODIMP CSettingsSBMPage::Apply() {
  // A page whose window was never created has no choices to save, so it succeeds and leaves the
  // settings alone.
  if (!m_hWnd) return S_OK;
  const LRESULT mode = ::SendMessageW(GetDlgItem(IDC_SPEED_MODE), CB_GETCURSEL, 0, 0);
  const LRESULT unit = ::SendMessageW(GetDlgItem(IDC_SPEED_UNIT), CB_GETCURSEL, 0, 0);
  // CB_GETCURSEL gives -1 without a selection. Both lists are checked before either write, so a
  // refusal changes neither setting.
  if (mode < 0 || unit < 0) {
    ShowInvalidValuesMessage(m_hWnd, LoadStringExpanded(SettingsModule(), IDS_SBM_TITLE));
    return E_FAIL;
  }
  CSyncSettings& settings = ModuleSettings().Sync;
  settings.SpeedDisplayMode.WriteValue(static_cast<DWORD>(mode));
  settings.SpeedDisplayBits.WriteValue(unit == 0 ? 1 : 0);
  return S_OK;
}
