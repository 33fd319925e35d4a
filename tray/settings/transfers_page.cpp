// The Transfers page: the stored upload cache limit shown as a number and a unit, the number held
// to at most 100 as the user types, and the limit written back as bytes.
#include "tray/settings/transfers_page.h"

#include <cwchar>
#include <string>

#include "tray/settings/settings_page_common.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/settings/settings_groups.h"

using namespace tray_settings;

namespace {

// Shows one stored byte count as a whole number with a unit, and turns the pair back into bytes
// when the page is applied. OnInitDialog fills the unit list before LoadSettings runs, because the
// unit is selected by its index in that list. The "all" check box replaces the number altogether,
// and UpdateControls greys the other controls to match it. LoadSettings and OnNumberChanged share
// writing_number_, so that the page's own writes are not taken for typing. Apply turns away an
// empty field before SaveSettings computes the value.
constexpr ULONGLONG kKilo = 1ull << 10, kMega = 1ull << 20, kGiga = 1ull << 30;
// The order matters: LoadSettings selects a unit by its index here, and SaveSettings uses the same
// index into kFactors.
constexpr UINT kUnitStrings[] = {IDS_UNIT_BYTES, IDS_UNIT_KB, IDS_UNIT_MB, IDS_UNIT_GB};

}  // namespace

CSettingsTransfersPage::CSettingsTransfersPage() {
  RegisterSettingsResources();
  m_dwTitleID = IDS_TRANSFERS_TITLE;
}

LRESULT CSettingsTransfersPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  tooltip = CreatePageToolTip(m_hWnd);
  AddPageToolTip(tooltip, m_hWnd, GetDlgItem(IDC_CACHE_SIZE), IDS_CACHE_TOOLTIP);
  AddPageToolTip(tooltip, m_hWnd, GetDlgItem(IDC_CACHE_SIZE_LABEL), IDS_CACHE_TOOLTIP);
  if (tooltip) ::SendMessageW(tooltip, TTM_ACTIVATE, TRUE, 0);
  HWND unit = GetDlgItem(IDC_CACHE_UNIT);
  for (UINT id : kUnitStrings) {
    const std::wstring text = LoadStringExpanded(SettingsModule(), id);
    ::SendMessageW(unit, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  LoadSettings();
  // Comes after LoadSettings, which may tick the check box that this reads.
  UpdateControls();
  return TRUE;
}

LRESULT CSettingsTransfersPage::OnStyleChanging(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  KeepControlParent(wParam, lParam);
  handled = FALSE;
  return 0;
}

void CSettingsTransfersPage::LoadSettings() {
  const ULONGLONG value = ModuleSettings().Client.UploadCacheMaximumFileSize.GetValue();
  ULONGLONG number = value;
  int unit = 0;
  // The all-ones value is a marker, not a size. The greyed controls then show 1 GB, which becomes
  // the limit if the user clears the box and applies.
  if (value == kCacheAll) {
    ::CheckDlgButton(m_hWnd, IDC_CACHE_ALL, BST_CHECKED);
    number = 1;
    unit = 3;
  } else if (value == 0) {
    unit = 0;
  } else if (value % kGiga == 0) {
    number = value / kGiga;
    unit = 3;
  } else if (value % kMega != 0 && value % kKilo == 0) {
    // The largest unit that divides the value evenly is used, so nothing is rounded. 1572864 bytes
    // is no whole number of MB but divides by 1024, so it shows as 1536 KB; 1500 stays in bytes,
    // and 5242880 reaches the last branch as 5 MB.
    number = value / kKilo;
    unit = 1;
  } else if (value % kKilo != 0) {
    unit = 0;
  } else {
    number = value / kMega;
    unit = 2;
  }
  // The stored number is shown as it is, also above 100: the limit applies to typing only.
  writing_number_ = true;
  ::SetDlgItemTextW(m_hWnd, IDC_CACHE_SIZE, std::to_wstring(number).c_str());
  writing_number_ = false;
  ::SendMessageW(GetDlgItem(IDC_CACHE_UNIT), CB_SETCURSEL, static_cast<WPARAM>(unit), 0);
}

void CSettingsTransfersPage::UpdateControls() {
  const BOOL enable = ::IsDlgButtonChecked(m_hWnd, IDC_CACHE_ALL) != BST_CHECKED;
  for (int id : {IDC_CACHE_SIZE, IDC_CACHE_UNIT, IDC_CACHE_SIZE_LABEL}) ::EnableWindow(GetDlgItem(id), enable);
}

LRESULT CSettingsTransfersPage::OnCacheAllClicked(WORD, WORD, HWND, BOOL&) {
  UpdateControls();
  return 0;
}

LRESULT CSettingsTransfersPage::OnNumberChanged(WORD, WORD, HWND, BOOL&) {
  // Setting an edit control's text raises EN_CHANGE before the call returns, so without this flag
  // a stored number above 100 would be cut down on loading.
  if (writing_number_) return 0;
  BOOL translated = FALSE;
  const UINT number = ::GetDlgItemInt(m_hWnd, IDC_CACHE_SIZE, &translated, FALSE);
  if (!translated || number <= kLargestNumber) return 0;
  HWND edit = GetDlgItem(IDC_CACHE_SIZE);
  const std::wstring title = LoadStringExpanded(SettingsModule(), IDS_OUT_OF_RANGE_TITLE);
  const std::wstring text = LoadStringExpanded(SettingsModule(), IDS_OUT_OF_RANGE_TEXT);
  EDITBALLOONTIP balloon{};
  balloon.cbStruct = sizeof(balloon);
  balloon.pszTitle = title.c_str();
  balloon.pszText = text.c_str();
  balloon.ttiIcon = TTI_ERROR;
  ::SendMessageW(edit, EM_SHOWBALLOONTIP, 0, reinterpret_cast<LPARAM>(&balloon));
  // Typing 150 shows the balloon and puts 100 in the field; the flag keeps this write from
  // entering the handler again.
  writing_number_ = true;
  ::SetDlgItemInt(m_hWnd, IDC_CACHE_SIZE, kLargestNumber, FALSE);
  writing_number_ = false;
  return 0;
}

STDMETHODIMP CSettingsTransfersPage::Apply() {
  // Without a window there are no controls to read, so the stored value stays.
  if (!m_hWnd) return S_OK;
  if (::GetWindowTextLengthW(GetDlgItem(IDC_CACHE_SIZE)) == 0) {
    ShowInvalidValuesMessage(m_hWnd, LoadStringExpanded(SettingsModule(), IDS_TRANSFERS_TITLE));
    return E_FAIL;
  }
  return SaveSettings();
}

HRESULT CSettingsTransfersPage::SaveSettings() {
  ULONGLONG value = kCacheAll;
  if (::IsDlgButtonChecked(m_hWnd, IDC_CACHE_ALL) != BST_CHECKED) {
    wchar_t text[64] = {};
    ::GetDlgItemTextW(m_hWnd, IDC_CACHE_SIZE, text, 64);
    const long long number = std::wcstoll(text, nullptr, 10);
    static constexpr ULONGLONG kFactors[] = {1, kKilo, kMega, kGiga};
    const LRESULT unit = ::SendMessageW(GetDlgItem(IDC_CACHE_UNIT), CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives -1 when nothing is selected, and that counts as bytes. The number 20 with
    // index 2 is stored as 20 * 1048576 = 20971520.
    const ULONGLONG factor = unit >= 1 && unit <= 3 ? kFactors[unit] : 1;
    value = static_cast<ULONGLONG>(number) * factor;
  }
  ModuleSettings().Client.UploadCacheMaximumFileSize.WriteValue(value);
  return S_OK;
}
