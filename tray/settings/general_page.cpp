// The General page: what it loads from the user's settings and the compatibility layer, the
// elevated commands it starts for the settings that need an administrator, and the checks of the
// temporary folder before it is saved.
#include "tray/settings/general_page.h"

#include <cwctype>
#include <exception>
#include <vector>

#include "client/vfs/session_holder.h"
#include "platform/com/shell_message_box.h"
#include "platform/com/namespace_name.h"
#include "platform/shell/file_dialog.h"
#include "platform/shell/shell_execute_ex.h"
#include "shellutils/shellutils.h"
#include "tray/settings/settings_page_common.h"
#include "utils/filesystem/filesystem.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"

using namespace tray_settings;

namespace {

// Windows keeps one value per program under this key in the user's hive, named by the program's
// full path, with the compatibility layers as its text. IsRunAsAdminLayerSet looks up the tray's
// own path here.
constexpr wchar_t kLayersKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
// The last element of the temporary folder as the page shows it. WithProductFolder appends it for
// display and SaveSettings drops the last element again, so a change here affects both directions.
constexpr wchar_t kProductFolder[] = L"Quillmere";

// Compares character by character after lowering each one, so texts of different length never
// match and "QUILLMERE" equals "Quillmere".
bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The folder's text without separators at its end, unless that would leave less than its root.
std::wstring WithoutTrailingSeparators(std::wstring text) {
  // The loop stops at one character, so a lone separator survives and an empty text comes back
  // unchanged.
  while (text.size() > 1 && IsSeparator(text.back())) {
    std::wstring shorter = text.substr(0, text.size() - 1);
    // For "D:\" the shorter text is "D:". If that counts as a root and nothing follows the root in
    // the longer text, the separator belongs to the root and stays. "D:\Temp\" has a part after
    // its root, so its last separator is removed.
    if (utils::filesystem::is_root_path(win::path(shorter)) && !win::path(text).has_relative_path()) break;
    text = std::move(shorter);
  }
  return text;
}

// Starts the tray executable elevated with one command, shown normally, without waiting for it.
BOOL StartElevatedCommand(HWND owner, const wchar_t* command) {
  // The structure below holds only pointers, so this string must live until ShellExecuteExW has
  // returned.
  const std::wstring program = TrayProgramPath();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // No process handle is requested, so there is nothing to wait on or to close afterwards.
  info.fMask = SEE_MASK_DEFAULT;
  info.hwnd = owner;
  info.lpVerb = L"runas";
  info.lpFile = program.c_str();
  info.lpParameters = command;
  info.nShow = SW_SHOWNORMAL;
  // The "runas" verb brings up the elevation prompt; the result is also FALSE when the user
  // declines it.
  return ShellExecuteExW(&info);
}

bool Checked(HWND page, int id) { return ::IsDlgButtonChecked(page, id) == BST_CHECKED; }

}  // namespace

namespace tray_settings {

std::wstring TrayProgramPath() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A path that does not fit is cut and the returned length equals the buffer size, so only a
    // smaller length proves the path whole. Otherwise the buffer doubles, from 260 to 520
    // characters and so on, and the call is repeated.
    if (length < path.size()) return std::wstring(path.data(), length);
    path.resize(path.size() * 2);
  }
}

std::wstring WithProductFolder(const std::wstring& folder) {
  const std::wstring trimmed = WithoutTrailingSeparators(folder);
  // The comparison needs the trimmed text because a path ending in a separator does not yield the
  // folder's name. The result is the caller's own text, so "D:\Temp\quillmere\" comes back with
  // its case and its last separator.
  if (SameTextIgnoringCase(win::path(trimmed).filename().wstring(), kProductFolder)) return folder;
  std::wstring shown = trimmed;
  // The separator is added only where none is left: both "D:\" and "D:" give "D:\Quillmere", and
  // "D:\Temp" gives "D:\Temp\Quillmere". An empty folder gives the bare product word.
  if (!shown.empty() && !IsSeparator(shown.back())) shown += L'\\';
  return shown + kProductFolder;
}

}  // namespace tray_settings

BOOL IsRunAsAdminLayerSet() {
  const std::wstring program = TrayProgramPath();
  std::vector<wchar_t> text(1024);
  for (;;) {
    DWORD type = 0;
    // The size is in bytes, not characters, and the call changes it, so it is set anew from the
    // buffer on each round.
    DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    const HRESULT hr = ShellUtils::GetRegValue(HKEY_CURRENT_USER, kLayersKey, program.c_str(), &type, text.data(), &size);
    if (hr == HRESULT_FROM_WIN32(ERROR_MORE_DATA)) {
      // The size left by the call is taken as the bytes needed. It is turned into characters with
      // one to spare: 3000 bytes give 1501 characters.
      text.resize(size / sizeof(wchar_t) + 1);
      continue;
    }
    if (FAILED(hr) || type != REG_SZ) return FALSE;
    // Registry text need not end in a null, so the search for its end is bounded by the size read.
    const std::wstring value(text.data(), wcsnlen(text.data(), size / sizeof(wchar_t)));
    // The value may list several layers, as in "~ RUNASADMIN HIGHDPIAWARE", so the word is
    // searched for within the text; the search is case-sensitive.
    return value.find(L"RUNASADMIN") != std::wstring::npos ? TRUE : FALSE;
  }
}

BOOL StartElevatedSelf(BOOL enable) {
  return StartElevatedCommand(nullptr, enable ? L"/EnableElevation" : L"/DisableElevation");
}

CSettingsGeneralPage::CSettingsGeneralPage() {
  RegisterSettingsResources();
  m_dwTitleID = IDS_GENERAL_TITLE;
}

LRESULT CSettingsGeneralPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  tooltip = CreatePageToolTip(m_hWnd);
  const struct {
    int control;
    UINT text;
  } tips[] = {
      {IDC_AUTO_LAUNCH, IDS_AUTO_LAUNCH_TOOLTIP},   {IDC_SHOW_NOTIFICATIONS, IDS_NOTIFICATIONS_TOOLTIP},
      {IDC_TRUST_COMPUTER, IDS_TRUST_TOOLTIP},      {IDC_RUN_AS_ADMIN, IDS_RUN_AS_ADMIN_TOOLTIP},
      {IDC_ADMIN_SHIELD, IDS_ELEVATION_TOOLTIP},    {IDC_HIDE_ROOT, IDS_HIDE_ROOT_TOOLTIP},
      {IDC_HIDE_ROOT_SHIELD, IDS_ELEVATION_TOOLTIP},
  };
  for (const auto& tip : tips) AddPageToolTip(tooltip, m_hWnd, GetDlgItem(tip.control), tip.text);
  if (tooltip) ::SendMessageW(tooltip, TTM_ACTIVATE, TRUE, 0);

  // The label still holds the product macros of the dialog template here, so it is read, expanded
  // and written back. The extra character of the buffer is for the terminating null.
  HWND hide_root = GetDlgItem(IDC_HIDE_ROOT);
  std::vector<wchar_t> text(static_cast<std::size_t>(::GetWindowTextLengthW(hide_root)) + 1);
  ::GetWindowTextW(hide_root, text.data(), static_cast<int>(text.size()));
  ::SetWindowTextW(hide_root, ExpandAppStringMacros(text.data()).c_str());

  // A system icon loaded without a module is shared, so it must not be destroyed by the page.
  HICON shield = ::LoadIconW(nullptr, IDI_SHIELD);
  for (int id : {IDC_ADMIN_SHIELD, IDC_HIDE_ROOT_SHIELD}) {
    HWND icon = GetDlgItem(id);
    if (shield) ::SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(shield), 0);
    // 16 pixels at 96 DPI, as the small icons grow with the DPI.
    ::SetWindowPos(icon, nullptr, 0, 0, ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  LoadSettings();
  return TRUE;
}

LRESULT CSettingsGeneralPage::OnStyleChanging(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  KeepControlParent(wParam, lParam);
  // Leaving the message unhandled lets it go on to the base class's map and the default
  // processing.
  handled = FALSE;
  return 0;
}

// Running as administrator and automatic launch exclude each other on the page: with the first box
// checked, the second is cleared and disabled. Once it is unchecked, the launch box shows the
// stored Run value again, not a click that was never saved.
void CSettingsGeneralPage::UpdateAutoLaunch() {
  const bool admin = Checked(m_hWnd, IDC_RUN_AS_ADMIN);
  const bool launches = !ModuleSettings().Login.TrayAutoStart.GetValue().IsEmpty();
  ::CheckDlgButton(m_hWnd, IDC_AUTO_LAUNCH, launches && !admin ? BST_CHECKED : BST_UNCHECKED);
  ::EnableWindow(GetDlgItem(IDC_AUTO_LAUNCH), admin ? FALSE : TRUE);
}

void CSettingsGeneralPage::LoadSettings() {
  CModuleSettings& settings = ModuleSettings();
  ::CheckDlgButton(m_hWnd, IDC_RUN_AS_ADMIN, IsRunAsAdminLayerSet() ? BST_CHECKED : BST_UNCHECKED);
  // This reads the run-as-administrator box, so that box must already be set.
  UpdateAutoLaunch();
  ::CheckDlgButton(m_hWnd, IDC_SHOW_NOTIFICATIONS, settings.Sync.Notifications.GetValue() ? BST_CHECKED : BST_UNCHECKED);
  ::CheckDlgButton(m_hWnd, IDC_HIDE_ROOT, settings.Explorer.HideRoot.GetValue() ? BST_CHECKED : BST_UNCHECKED);
  // Without a stored password this page can only forget one, never store one.
  const bool trusted = !settings.Key.GetValue().IsEmpty();
  ::CheckDlgButton(m_hWnd, IDC_TRUST_COMPUTER, trusted ? BST_CHECKED : BST_UNCHECKED);
  ::EnableWindow(GetDlgItem(IDC_TRUST_COMPUTER), trusted ? TRUE : FALSE);

  std::wstring folder = settings.Client.TempPath.GetValue().GetString();
  // Without a stored folder the page shows the one the client library uses at present.
  if (folder.empty()) folder = vfs::get_temp_directory().get().wstring();
  ::SetDlgItemTextW(m_hWnd, IDC_TEMP_FOLDER, WithProductFolder(folder).c_str());
}

LRESULT CSettingsGeneralPage::OnRunAsAdminClicked(WORD, WORD, HWND, BOOL&) {
  UpdateAutoLaunch();
  return 0;
}

LRESULT CSettingsGeneralPage::OnDefaultFolder(WORD, WORD, HWND, BOOL&) {
  // Only the edit field changes here; the folder is stored when SaveSettings runs.
  const win::path folder = utils::filesystem::get_temp_directory(win::path(kProductFolder));
  ::SetDlgItemTextW(m_hWnd, IDC_TEMP_FOLDER, folder.wstring().c_str());
  return 0;
}

LRESULT CSettingsGeneralPage::OnBrowseFolder(WORD, WORD, HWND, BOOL&) {
  ATL::CComPtr<IFileOpenDialog> dialog;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(&dialog))))
    return 0;
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // The dialog's own options are kept and two are added: folders are picked instead of files, and
  // only items with a file system path are accepted, so the name read below is a usable path.
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
  // Cancelling also comes back as a failure, and the field then keeps its text.
  if (FAILED(dialog->Show(m_hWnd))) return 0;
  ATL::CComPtr<IShellItem> item;
  if (FAILED(dialog->GetResult(&item)) || !item) return 0;
  LPWSTR name = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &name)) || !name) return 0;
  // The shell allocated the name, so it is copied before the memory is given back.
  const std::wstring picked = name;
  ::CoTaskMemFree(name);
  ::SetDlgItemTextW(m_hWnd, IDC_TEMP_FOLDER, WithProductFolder(picked).c_str());
  return 0;
}

void CSettingsGeneralPage::ShowSaveError(const std::wstring& reason) {
  const std::wstring title = LoadStringExpanded(SettingsModule(), IDS_GENERAL_TITLE);
  const std::wstring text = L"Saving " + title + L" settings failed: " + reason;
  ShowShellMessageBox(m_hWnd, text.c_str(), GetNamespaceDisplayName().c_str(), MB_ICONERROR);
}

STDMETHODIMP CSettingsGeneralPage::Apply() {
  if (!m_hWnd) return S_OK;
  HWND folder = GetDlgItem(IDC_TEMP_FOLDER);
  // Checked before anything is written or started, so an empty folder leaves all settings as they
  // were.
  if (::GetWindowTextLengthW(folder) == 0) {
    ::SetFocus(folder);
    ShowInvalidValuesMessage(m_hWnd, LoadStringExpanded(SettingsModule(), IDS_GENERAL_TITLE));
    return E_FAIL;
  }
  return SUCCEEDED(SaveSettings()) ? S_OK : E_FAIL;
}

HRESULT CSettingsGeneralPage::SaveSettings() {
  CModuleSettings& settings = ModuleSettings();

  const bool admin = Checked(m_hWnd, IDC_RUN_AS_ADMIN);
  // The elevated tray is started only when the box differs from the layer, so an unchanged setting
  // brings no prompt. Nothing waits for that tray, so the layer may still read as before right
  // after this line.
  if (admin != (IsRunAsAdminLayerSet() != FALSE)) StartElevatedSelf(admin ? TRUE : FALSE);
  // An elevated tray cannot be started at logon without a prompt: the Run value is left alone.
  if (!admin) {
    if (Checked(m_hWnd, IDC_AUTO_LAUNCH)) {
      // Quoted, so that a program path with blanks cannot start another program at logon.
      const std::wstring command = L"\"" + TrayProgramPath() + L"\"";
      settings.Login.TrayAutoStart.WriteValue(ATL::CStringW(command.c_str()));
    } else {
      // UpdateAutoLaunch takes an empty value as "not launched", which is what the deletion leaves
      // behind.
      settings.Login.TrayAutoStart.DeleteValue();
    }
  }

  // The page does not write this setting itself; a difference from the stored value only starts
  // the elevated command.
  const bool hide = Checked(m_hWnd, IDC_HIDE_ROOT);
  if (hide != (settings.Explorer.HideRoot.GetValue() != 0))
    StartElevatedCommand(nullptr, hide ? L"/HideRoot" : L"/UnhideRoot");

  settings.Sync.Notifications.WriteValue(Checked(m_hWnd, IDC_SHOW_NOTIFICATIONS) ? 1 : 0);

  // LoadSettings disables the box when no password is stored, so only an enabled and cleared box
  // means that the user wants the password forgotten.
  if (::IsWindowEnabled(GetDlgItem(IDC_TRUST_COMPUTER)) && !Checked(m_hWnd, IDC_TRUST_COMPUTER))
    settings.Key.DeleteValue();

  // The folder comes last: when it fails, the settings above are already written and the commands
  // started, and only TempPath keeps its old value.
  HWND edit = GetDlgItem(IDC_TEMP_FOLDER);
  std::vector<wchar_t> text(static_cast<std::size_t>(::GetWindowTextLengthW(edit)) + 1);
  ::GetWindowTextW(edit, text.data(), static_cast<int>(text.size()));
  const win::path folder(std::wstring(text.data()));
  try {
    if (!utils::filesystem::exists(folder)) {
      // A file in the way or a folder that may not be made: the user learns it cannot be created.
      bool created = false;
      // The inner handler turns a failed creation into the fixed message below, while the outer
      // one reports the error text of a failed existence check.
      try {
        utils::filesystem::create_directories(folder);
        created = utils::filesystem::is_directory(folder);
      } catch (const std::exception&) {
        created = false;
      }
      if (!created) {
        ShowSaveError(L"Can't create temporary folder");
        return E_FAIL;
      }
    }
  } catch (const std::exception& failure) {
    ShowSaveError(utils::utf8_to_wstring(failure.what()));
    return E_FAIL;
  }
  // The last element is dropped because LoadSettings appends the product word again:
  // "D:\Temp\Quillmere" is stored as "D:\Temp" and shown in full next time. A root has no element
  // to drop and is stored whole.
  const win::path stored = utils::filesystem::is_root_path(folder) ? folder : folder.parent_path();
  settings.Client.TempPath.WriteValue(ATL::CStringW(stored.wstring().c_str()));
  return S_OK;
}
