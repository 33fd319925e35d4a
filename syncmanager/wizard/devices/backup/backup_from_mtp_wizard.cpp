// The media-device backup dialog and its progress sink.
#include "syncmanager/wizard/devices/backup/backup_from_mtp_wizard.h"

#include <thread>

#include "Quillmere_Tray.h"
#include "client/vfs/entry_points.h"
#include "platform/com/activation.h"
#include "platform/com/prog_id.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/core/case_fold.h"
#include "shellutils/shellutils.h"
#include "syncmanager/api/binding/binding_object.h"
#include "syncmanager/api/sync_manager.h"
#include "syncmanager/engine/schedule.h"
#include "syncmanager/shared/backup_import_settings.h"
#include "syncmanager/wizard/devices/backup/browse_for_folder.h"
#include "syncmanager/wizard/task_wizard/task_wizard_pictures.h"
#include "utils/filesystem/filesystem.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"
#include "utils/ui/ui_text.h"

using namespace device_backup;

namespace {

// Four characters: Initialize compares that many and starts its search for the next backslash at
// index 4, so a prefix of another length needs both numbers changed.
constexpr wchar_t k_device_prefix[] = L"\\\\?\\";
constexpr wchar_t k_tray_prog_id[] = L"Quillmere_Tray.Application";

// Takes ownership of a string the callee allocated with the COM task allocator: copies it, then
// frees it. Null gives an empty string, so a pointer still null after a failed call may be passed
// in as it is.
std::wstring take(LPWSTR text) {
  std::wstring out = text ? text : L"";
  CoTaskMemFree(text);
  return out;
}

// Joined as paths; an empty name adds nothing.
std::wstring join(const std::wstring& folder, const std::wstring& name) {
  if (name.empty()) return folder;
  if (folder.empty()) return name;
  return (win::path(folder) / win::path(name)).wstring();
}

// "Phone\DCIM\Camera" gives "Camera". Text without a backslash comes back whole, and a trailing
// backslash gives an empty string.
std::wstring last_element(const std::wstring& path) {
  const std::size_t cut = path.find_last_of(L'\\');
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

std::wstring parent_of(const std::wstring& path) { return win::path(path).parent_path().wstring(); }

// A bare device name counts as a root too.
bool is_root(const std::wstring& path) {
  return path.find(L'\\') == std::wstring::npos || utils::filesystem::is_root_path(win::path(path));
}

// The length test comes first, so a text shorter than the prefix is refused before the equally
// long pieces are compared.
bool starts_without_case(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && win::equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// Writes only when the id differs from the stored one, so backing up the same task again leaves
// the setting untouched.
void SetLastBindingId(const std::wstring& id) {
  CRegistryString& last = ModuleSettings().LastBindingId;
  if (std::wstring(last.GetValue().GetString()) != id) last.SetValue(ATL::CStringW(id.c_str()));
}

int ShowBox(HWND owner, UINT text, UINT type) {
  const std::wstring caption = GetNamespaceDisplayName();
  return ShowShellMessageBox(owner, LoadStringExpanded(text).c_str(), caption.c_str(), type);
}

// The tray's balloon; a tray that cannot be reached is passed over.
void NotifyTray(const std::wstring& title, const std::wstring& text) {
  CLSID clsid{};
  if (FAILED(CLSIDFromProgID(k_tray_prog_id, &clsid))) return;
  ATL::CComPtr<IQMTrayApplication> tray;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, win::iid_of<IQMTrayApplication>(),
                              reinterpret_cast<void**>(&tray))) ||
      !tray)
    return;
  ATL::CComPtr<IUserInterface> ui;
  if (FAILED(tray->GetUserInterface(&ui)) || !ui) return;
  ATL::CComBSTR title_text(title.c_str()), body(text.c_str());
  ui->ShowTrayNotification(title_text, body);
}

}  // namespace

// --- progress sink ---

DWORD CBackupFromMTPTransferProgress::s_completed_pause_ms = 2000;

// The dialog lives as long as the sink: the last reference to go stops it. RunImport's early
// returns rely on this. The pointer is null when the dialog could not be created.
CBackupFromMTPTransferProgress::~CBackupFromMTPTransferProgress() {
  if (m_spProgress) m_spProgress->Stop();
}

// Cancelling is polled here: the user's cancel becomes E_ABORT, the one result OnBackup reports as
// a cancel and not as a failure.
STDMETHODIMP CBackupFromMTPTransferProgress::OnProgress(LPCWSTR item, ULONGLONG done, ULONGLONG total) {
  if (!m_spProgress) return E_UNEXPECTED;
  BOOL cancelled = FALSE;
  m_spProgress->HasUserCancelled(&cancelled);
  if (cancelled) return E_ABORT;
  HRESULT hr = m_spProgress->SetProgress(done, total);
  if (FAILED(hr)) return hr;
  // Only the text of the item; unlike a failed SetProgress, a failure here is not returned and
  // does not stop the import.
  m_spProgress->SetLine(2, item ? item : L"", FALSE);
  return S_OK;
}

STDMETHODIMP CBackupFromMTPTransferProgress::OnStateChanged(int state) {
  if (!m_spProgress) return S_OK;
  switch (state) {
    case WPD_IMPORT_STARTED:
      m_spProgress->SetLine(1, LoadStringExpanded(IDS_IMPORTING).c_str(), FALSE);
      break;
    case WPD_IMPORT_COMPLETED:
      m_spProgress->SetLine(1, LoadStringExpanded(IDS_IMPORT_COMPLETED).c_str(), FALSE);
      ::Sleep(s_completed_pause_ms);
      break;
    case WPD_DELETING_STARTED:
      m_spProgress->SetLine(1, LoadStringExpanded(IDS_DELETING).c_str(), FALSE);
      // Clears the name of the last copied item, which would otherwise stand under the deleting
      // text.
      m_spProgress->SetLine(2, L"", FALSE);
      break;
    default:
      break;
  }
  return S_OK;
}

// --- the dialog ---

CBackupFromMTPWizard::CBackupFromMTPWizard(const std::wstring& key) : Base(key) {
  const HINSTANCE module = task_wizard::TaskWizardPictures().module();
  // Loaded without LR_SHARED, so both icons belong to this object and the destructor destroys
  // them. A failed load leaves null, which the destructor tests for.
  m_hBigIcon = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(task_wizard::IDI_WIZARD), IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
  m_hSmallIcon = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(task_wizard::IDI_WIZARD), IMAGE_ICON,
                                                 ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
}

CBackupFromMTPWizard::~CBackupFromMTPWizard() {
  if (m_hBigIcon) ::DestroyIcon(m_hBigIcon);
  if (m_hSmallIcon) ::DestroyIcon(m_hSmallIcon);
}

// Splits the path into device and folder, opens the device and builds the display path. With a
// device named "Phone", "\\?\dev\DCIM" gives the id "\\?\dev" and the display path "Phone\DCIM".
HRESULT CBackupFromMTPWizard::Initialize(LPCWSTR device_path, BOOL show_last_settings, IUnknown* task) {
  m_strDevicePath = device_path ? device_path : L"";
  m_bShowLastSettings = show_last_settings;
  m_spTask = task;
  // A null path has become an empty string by now; it and anything shorter than the prefix compare
  // unequal and are refused here.
  if (m_strDevicePath.compare(0, 4, k_device_prefix) != 0) return E_INVALIDARG;
  // The search starts behind the prefix, whose own backslashes would otherwise end the device id
  // at once.
  const std::size_t cut = m_strDevicePath.find(L'\\', 4);
  std::wstring folder;
  if (cut == std::wstring::npos) {
    m_strDeviceId = m_strDevicePath;
  } else {
    m_strDeviceId = m_strDevicePath.substr(0, cut);
    folder = m_strDevicePath.substr(cut + 1);
  }
  m_spDevice.Release();
  ATL::CComPtr<IWPDDevice> device;
  HRESULT hr = WPDCreateDevice(win::iid_of<IWPDDevice>(), reinterpret_cast<void**>(&device));
  if (FAILED(hr)) return hr;
  hr = device->Open(m_strDeviceId.c_str());
  if (FAILED(hr)) return hr;
  // Kept only once it is open, and before GetDeviceName, which asks m_spDevice for the name.
  m_spDevice = device;
  std::wstring name;
  hr = GetDeviceName(name);
  if (FAILED(hr)) return hr;
  m_strSourceDisplay = folder.empty() ? name : name + L"\\" + folder;
  // The folder found is dropped again: the lookup only proves that it exists. The import looks it
  // up anew from the text in From.
  ATL::CComPtr<IWPDDirectory> found;
  return FindDeviceFolder(m_strSourceDisplay, &found);
}

// An empty name counts as a failure, because the name is the first element of each display path
// and ResolveSourcePath needs it to match the start of From. Without an open device the result is
// E_UNEXPECTED.
HRESULT CBackupFromMTPWizard::GetDeviceName(std::wstring& name) {
  ATL::CComQIPtr<IWPDObject> device(m_spDevice);
  if (!device) return E_UNEXPECTED;
  LPWSTR text = nullptr;
  const HRESULT hr = device->GetName(&text);
  if (FAILED(hr)) return hr;
  name = take(text);
  return name.empty() ? E_FAIL : S_OK;
}

// Walks down from the device one name at a time, asking each folder for its child. The first
// element is skipped without being compared, so "Phone" alone yields the device itself. On success
// the caller owns the reference.
HRESULT CBackupFromMTPWizard::FindDeviceFolder(const std::wstring& display_path, IWPDDirectory** folder) {
  if (!folder) return E_POINTER;
  *folder = nullptr;
  ATL::CComPtr<IWPDDirectory> current;
  if (!m_spDevice ||
      FAILED(m_spDevice->QueryInterface(win::iid_of<IWPDDirectory>(), reinterpret_cast<void**>(&current))))
    return E_UNEXPECTED;
  std::size_t at = display_path.find(L'\\');  // the first element is the device's name
  while (at != std::wstring::npos) {
    // For "Phone\DCIM\Camera", at is 5 and next is 10, so the name is the 4 characters from index
    // 6, "DCIM". The next round has no further backslash and takes the rest, "Camera".
    const std::size_t next = display_path.find(L'\\', at + 1);
    const std::wstring name = display_path.substr(at + 1, next == std::wstring::npos ? std::wstring::npos : next - at - 1);
    at = next;
    // Doubled or trailing backslashes make empty elements, which are passed over.
    if (name.empty()) continue;
    ATL::CComPtr<IWPDDirectory> child;
    const HRESULT hr = current->GetChild(name.c_str(), win::iid_of<IWPDDirectory>(), reinterpret_cast<void**>(&child));
    if (FAILED(hr)) return hr;
    current = child;
  }
  *folder = current.Detach();
  return S_OK;
}

std::wstring CBackupFromMTPWizard::GetText(int id) {
  HWND control = GetDlgItem(id);
  if (!control) return {};
  const int length = ::GetWindowTextLengthW(control);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  ::GetWindowTextW(control, text.data(), length + 1);
  // The buffer had one character more for the terminating null, which the resize cuts off.
  text.resize(static_cast<std::size_t>(length));
  return text;
}

void CBackupFromMTPWizard::SetText(int id, const std::wstring& text) { ::SetDlgItemTextW(m_hWnd, id, text.c_str()); }

// One bit per box in the order of the array: images 1, audio 2, video 4, documents 8. Images and
// video together give 5, all four 15. LoadTaskSettings reads stored flags in the same order, so
// the two arrays must agree.
int CBackupFromMTPWizard::GetCheckedKinds() {
  int kinds = 0;
  const int boxes[] = {IDC_IMAGES, IDC_AUDIO, IDC_VIDEO, IDC_DOCUMENTS};
  for (int i = 0; i < 4; ++i)
    if (::IsDlgButtonChecked(m_hWnd, boxes[i]) == BST_CHECKED) kinds |= 1 << i;
  return kinds;
}

LRESULT CBackupFromMTPWizard::OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  Base::OnInitDialog(message, wParam, lParam, handled);
  m_nBackgroundMode = 3;
  m_imgBackground.LoadFromResource(task_wizard::TaskWizardPictures().module(),
                                   MAKEINTRESOURCEW(task_wizard::IDR_WIZARD_BACKGROUND), L"PNG");
  DropBackgroundBrush();
  ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hBigIcon));
  ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));
  CenterWindow(::GetWindow(m_hWnd, GW_OWNER));
  ExpandWindowTextMacros(m_hWnd);
  ExpandWindowTextMacros(GetDlgItem(IDC_NOTE));
  // The default for a new backup; LoadTaskSettings, called next, replaces it when a task was
  // given.
  for (int id : {IDC_IMAGES, IDC_AUDIO, IDC_VIDEO, IDC_DOCUMENTS}) ::CheckDlgButton(m_hWnd, id, BST_CHECKED);
  LoadTaskSettings();
  handled = TRUE;
  return TRUE;
}

// Without a task only From is filled. With one, the kinds and both folders come from the task, and
// when its last settings are not to be shown, both browse buttons are disabled.
HRESULT CBackupFromMTPWizard::LoadTaskSettings() {
  std::wstring from = m_strSourceDisplay;
  if (from.empty()) {
    const HRESULT hr = GetDeviceName(from);
    if (FAILED(hr)) return hr;
  }
  SetText(IDC_FROM, from);
  if (!m_spTask) return S_OK;
  if (m_bShowLastSettings) {
    ::ShowWindow(GetDlgItem(IDC_LAST_SETTINGS), SW_SHOW);
  } else {
    ::EnableWindow(GetDlgItem(IDC_BROWSE_FROM), FALSE);
    ::EnableWindow(GetDlgItem(IDC_BROWSE_TO), FALSE);
  }
  ATL::CComQIPtr<ISyncManagerBinding> task(m_spTask);
  if (!task) return E_NOINTERFACE;
  LPWSTR id_text = nullptr;
  HRESULT hr = task->GetId(&id_text);
  if (FAILED(hr)) return hr;
  const std::wstring id = take(id_text);
  DWORD kinds = 15;
  if (!id.empty()) {
    CRegistryDword stored((L"SOFTWARE\\Quillmere\\MTPBackup\\" + id).c_str(), L"ImportFlags", 0);
    kinds = stored.GetValue();
    // 0 is also the default for a missing value. It is read as all four kinds, since ValidateInput
    // refuses a backup with none checked.
    if (kinds == 0) kinds = 15;
  }
  const int boxes[] = {IDC_IMAGES, IDC_AUDIO, IDC_VIDEO, IDC_DOCUMENTS};
  for (int i = 0; i < 4; ++i) ::CheckDlgButton(m_hWnd, boxes[i], (kinds & (1u << i)) ? BST_CHECKED : BST_UNCHECKED);
  LPWSTR source = nullptr, item = nullptr, destination = nullptr;
  // The results of these three calls are not tested: the pointers start as null, and take turns
  // null into an empty text.
  task->GetDetails(syncManagerBindingDetails_source, &source);
  task->GetItemName(&item);
  task->GetDstPath(&destination);
  const std::wstring item_name = take(item);
  // The item name is the last element of both folders. A task for a whole device is created
  // without one, and join then leaves the folders as they are.
  SetText(IDC_FROM, join(take(source), item_name));
  SetText(IDC_TO, join(take(destination), item_name));
  return S_OK;
}

// Gives From and To the window colour also when they ask through WM_CTLCOLORSTATIC, as read-only
// and disabled edit controls do. Other static controls get the base's answer, other edit controls
// the default. The system brush returned must not be deleted.
LRESULT CBackupFromMTPWizard::OnCtlColorPath(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  HWND control = reinterpret_cast<HWND>(lParam);
  if (control != GetDlgItem(IDC_FROM) && control != GetDlgItem(IDC_TO)) {
    handled = FALSE;
    if (message == WM_CTLCOLORSTATIC) return BackgroundBase::OnCtlColorMessage(message, wParam, lParam, handled);
    return 0;
  }
  ::SetBkColor(reinterpret_cast<HDC>(wParam), ::GetSysColor(COLOR_WINDOW));
  return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
}

// Lets the user pick a folder below this device only, then writes it to From in readable form,
// beginning with the device's name, as ResolveSourcePath expects.
LRESULT CBackupFromMTPWizard::OnBrowseFrom(WORD, WORD, HWND, BOOL&) {
  CBrowseForFolderDlg browser;
  browser.m_nFlags = 0;
  browser.m_strTitle = LoadStringExpanded(IDS_PICK_DEVICE_FOLDER);
  browser.m_strRootPath = ComputerParsingName() + L"\\" + m_strDeviceId;
  std::wstring path;
  PIDLIST_ABSOLUTE chosen = nullptr;
  if (FAILED(browser.Browse(m_hWnd, path, &chosen))) return 0;
  std::wstring from = path;
  // A path below the computer folder holds the device's interface path. Both names are fetched in
  // address bar form and the computer's is cut off the front, leaving for example "Phone\DCIM". If
  // a name cannot be had, From gets the path as browsed.
  if (starts_without_case(path, ComputerParsingName())) {
    PIDLIST_ABSOLUTE computer = nullptr;
    std::wstring computer_name, chosen_name;
    if (SUCCEEDED(SHParseDisplayName(ComputerParsingName().c_str(), nullptr, &computer, 0, nullptr)) &&
        SUCCEEDED(GetIDListName(computer, SHGDN_FORPARSING | SHGDN_FORADDRESSBAR, computer_name)) &&
        SUCCEEDED(GetIDListName(chosen, SHGDN_FORPARSING | SHGDN_FORADDRESSBAR, chosen_name))) {
      if (chosen_name.compare(0, computer_name.size() + 1, computer_name + L"\\") == 0)
        chosen_name.erase(0, computer_name.size() + 1);
      from = chosen_name;
    }
    ILFree(computer);
  }
  ILFree(chosen);
  SetText(IDC_FROM, from);
  const std::wstring to = GetText(IDC_TO);
  // To follows the new source: "Cloud\Camera" becomes "Cloud\DCIM" when From is now "Phone\DCIM".
  // For a whole device To stays unchanged.
  if (!to.empty() && !is_root(from)) SetText(IDC_TO, join(parent_of(to), last_element(from)));
  return 0;
}

// The folder picked is the parent of the backup: with From at "Phone\DCIM", picking "Cloud" gives
// "Cloud\DCIM". For a whole device, or an empty From, the picked folder itself is the target.
LRESULT CBackupFromMTPWizard::OnBrowseTo(WORD, WORD, HWND, BOOL&) {
  CBrowseForFolderDlg browser;
  browser.m_nFlags = BROWSE_CLOUD | BROWSE_NEW_FOLDER | BROWSE_ACCEPTABLE_ONLY;
  browser.m_strTitle = LoadStringExpanded(IDS_PICK_CLOUD_FOLDER);
  browser.SetInitialPath(GetText(IDC_TO));
  std::wstring path;
  if (FAILED(browser.Browse(m_hWnd, path))) return 0;
  const std::wstring from = GetText(IDC_FROM);
  if (!from.empty() && !is_root(from)) path = join(path, last_element(from));
  SetText(IDC_TO, path);
  return 0;
}

// Shows only the first failure found, kinds before To before From, and leaves the dialog open for
// a correction.
HRESULT CBackupFromMTPWizard::ValidateInput() {
  UINT failure = 0;
  if (GetCheckedKinds() == 0)
    failure = IDS_NO_CONTENT_KIND;
  else if (GetText(IDC_TO).empty())
    failure = IDS_TO_INVALID;
  else if (GetText(IDC_FROM).empty())
    failure = IDS_FROM_INVALID;
  if (!failure) return S_OK;
  ShowBox(m_hWnd, failure, MB_ICONWARNING);
  return E_FAIL;
}

// Replaces the device's name with its interface path: "Phone\DCIM" becomes "\\?\dev\DCIM". "Phone"
// alone becomes the bare id, by which PrepareBackupTask recognises a whole device, so this must
// run before it.
HRESULT CBackupFromMTPWizard::ResolveSourcePath() {
  std::wstring name;
  const HRESULT hr = GetDeviceName(name);
  if (FAILED(hr)) return hr;
  const std::wstring from = GetText(IDC_FROM);
  if (from.compare(0, name.size(), name) != 0) return E_UNEXPECTED;
  m_strDevicePath = m_strDeviceId + from.substr(name.size());
  return S_OK;
}

// The task id in the path keeps the imports of different tasks apart, even for source folders of
// the same name.
std::wstring CBackupFromMTPWizard::GetImportFolder(const std::string& task_id) {
  const win::path settings = vfs::quillmere()->get_user_settings_directory().get();
  return join(join(join(settings.wstring(), L"mtp_tasks_data"), utils::utf8_to_wstring(task_id)),
              last_element(GetText(IDC_FROM)));
}

// A task matches when both its cloud folder and its device path agree; the first match ends the
// search. ERROR_NOT_FOUND is kept for "no such task", because PrepareBackupTask creates one on
// exactly that code.
HRESULT CBackupFromMTPWizard::FindMTPBackupTask(const std::wstring& device_path, const std::wstring& to,
                                                ISyncManagerBackupFromMTPBinding** found) {
  *found = nullptr;
  std::list<boost::shared_ptr<sync::binding>> tasks;
  HRESULT hr = CSyncManager::GetInstance()->GetBindings(tasks);
  if (FAILED(hr)) return hr;
  for (const auto& task : tasks) {
    try {
      // Puts the folder together from parent and item name, the way PrepareBackupTask splits it
      // when it stores a task.
      const win::path cloud_folder = join(task->get_dst_path().wstring(), task->get_item_name().wstring());
      if (!(cloud_folder == win::path(to))) continue;
      if (!win::equal_ignoring_case(utils::utf8_to_wstring(task->get_device_id()), device_path)) continue;
    } catch (const std::exception&) {
      // A task whose properties cannot be read is no match; it must not end the search for the
      // others.
      continue;
    }
    ATL::CComPtr<ISyncManagerBinding> object;
    hr = CreateBindingObject(task, &object);
    if (FAILED(hr)) return hr;
    return object->QueryInterface(win::iid_of<ISyncManagerBackupFromMTPBinding>(), reinterpret_cast<void**>(found));
  }
  return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

// Finds the task for this source and target or creates it. On success m_spTask, the last binding
// id and import_folder are set, which RunImport and the start of the sync depend on.
HRESULT CBackupFromMTPWizard::PrepareBackupTask(std::wstring& import_folder) {
  // The folder's name comes from the device and becomes a local folder's name: anything but one
  // plain name could climb out of the import folders or name something else.
  if (!WPDIsPlainLocalName(last_element(GetText(IDC_FROM)))) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
  const std::wstring to = GetText(IDC_TO);
  ATL::CComPtr<ISyncManagerBackupFromMTPBinding> found;
  // Only "not found" leads on to a new task. Other errors are returned, since a matching task
  // might exist and would get a duplicate.
  HRESULT hr = FindMTPBackupTask(m_strDevicePath, to, &found);
  if (SUCCEEDED(hr))
    m_spTask = found;
  else if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND))
    m_spTask.Release();
  else
    return hr;

  if (m_spTask) {
    ATL::CComQIPtr<ISyncManagerBinding> task(m_spTask);
    if (!task) return E_NOINTERFACE;
    LPWSTR item = nullptr, source = nullptr, id = nullptr;
    if (FAILED(hr = task->GetItemName(&item))) return hr;
    const std::wstring item_name = take(item);
    if (FAILED(hr = task->GetSrcPath(&source))) return hr;
    const std::wstring source_path = take(source);
    if (FAILED(hr = task->GetId(&id))) return hr;
    SetLastBindingId(take(id));
    // A reused task keeps the import folder it was created with, rebuilt here from its own source
    // path and item name.
    import_folder = join(source_path, item_name);
    return S_OK;
  }

  boost::shared_ptr<sync::binding> task;
  hr = CSyncManager::GetInstance()->CreateBinding(task, sync::binding::media_backup);
  if (FAILED(hr)) return hr;
  std::string id;
  // Tells the handler below whether the task is still held, so that it releases only what was
  // acquired.
  bool acquired = false;
  try {
    // The id is needed first, as it is part of the import folder's path.
    id = task->get_id();
    import_folder = GetImportFolder(id);
    task->acquire(false, false);
    acquired = true;
    task->set_type(sync::binding::media_backup);
    task->set_mode(1);
    task->create_schedule()->set_type(1);
    // A whole device syncs the import folder straight to To, without an item name. A folder is
    // split into parents and item: with To at "Cloud\Camera", the destination is "Cloud" and the
    // item "Camera".
    if (win::equal_ignoring_case(m_strDevicePath, m_strDeviceId)) {
      task->set_src_path(win::path(import_folder));
      task->set_dst_path(win::path(to));
    } else {
      task->set_src_path(win::path(parent_of(import_folder)));
      task->set_dst_path(win::path(parent_of(to)));
      task->set_item_name(win::path(last_element(import_folder)));
    }
    task->set_device_id(utils::wstring_to_utf8(m_strDevicePath));
    task->set_enabled(false, false);
    // Cleared before the call, so a release that throws is not repeated by the handler.
    acquired = false;
    task->release();
  } catch (const std::exception&) {
    if (acquired) task->release();
    return E_FAIL;
  }
  ATL::CComPtr<ISyncManagerBinding> object;
  hr = CreateBindingObject(task, &object);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<ISyncManagerBackupFromMTPBinding> backup;
  hr = object->QueryInterface(win::iid_of<ISyncManagerBackupFromMTPBinding>(), reinterpret_cast<void**>(&backup));
  if (FAILED(hr)) return hr;
  // Set only after the new task has proved to have the interface, so a failure above leaves
  // m_spTask empty.
  m_spTask = backup;
  SetLastBindingId(utils::utf8_to_wstring(id));
  return S_OK;
}

// Imports on a worker while this thread goes on handling messages, and returns the worker's
// result. Failures before the worker starts are returned directly.
HRESULT CBackupFromMTPWizard::RunImport(const std::wstring& import_folder) {
  // The controls are read here, on the dialog's own thread, so the worker needs no window. It uses
  // this local by reference, which holds because the function joins it before returning.
  import_job job;
  job.from = GetText(IDC_FROM);
  job.import_folder = import_folder;
  job.delete_copied = ::IsDlgButtonChecked(m_hWnd, IDC_DELETE_SOURCE) == BST_CHECKED;
  job.kinds = GetCheckedKinds();
  ATL::CComQIPtr<ISyncManagerBinding> task(m_spTask);
  if (!task) return E_NOINTERFACE;
  LPWSTR id_text = nullptr;
  HRESULT hr = task->GetId(&id_text);
  if (FAILED(hr)) return hr;
  const std::wstring id = take(id_text);
  SetMTPBackupImportFlags(id.c_str(), static_cast<DWORD>(job.kinds));

  ATL::CComObject<CBackupFromMTPTransferProgress>* progress = nullptr;
  hr = ATL::CComObject<CBackupFromMTPTransferProgress>::CreateInstance(&progress);
  if (FAILED(hr)) return hr;
  // CreateInstance hands out an object without references; this one is the first, and from here on
  // each return frees the sink.
  ATL::CComPtr<IWPDTransferCallback> sink(progress);
  hr = ShellUtils::CreateProgressDialog(win::iid_of<IShellUtilsSimpleProgressDialog>(),
                                        reinterpret_cast<void**>(&progress->m_spProgress));
  if (FAILED(hr)) return hr;
  if (FAILED(hr = progress->m_spProgress->SetTitle(LoadStringExpanded(IDS_IMPORT_TITLE).c_str()))) return hr;
  if (FAILED(hr = progress->m_spProgress->Start(m_hWnd, TRUE))) return hr;
  job.callback = sink;

  HANDLE ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ended) return HRESULT_FROM_WIN32(::GetLastError());
  std::thread worker([this, &job, ended] {
    ImportThreadProc(job);
    ::SetEvent(ended);
  });
  // The progress dialog holds this dialog disabled; it still repaints while the worker runs.
  bool quit = false;
  int quit_code = 0;
  // Waits at most a millisecond at a time, then empties the message queue, until the worker
  // signals its end.
  while (::WaitForSingleObject(ended, 1) == WAIT_TIMEOUT) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // Quitting must wait: leaving now would destroy the job while the worker uses it. The
      // message is remembered and posted again after the join, so the outer message loop still
      // sees it.
      if (msg.message == WM_QUIT) {
        quit = true;
        quit_code = static_cast<int>(msg.wParam);
        continue;
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  worker.join();
  ::CloseHandle(ended);
  if (quit) ::PostQuitMessage(quit_code);
  // The job holds a reference of its own; the dialog closes only when this one is gone too.
  job.callback.Release();
  sink.Release();  // stops and closes the progress dialog
  boost::lock_guard<boost::recursive_mutex> guard(m_resultLock);
  return m_hrImport;
}

// Runs on the worker: finds the source folder again by its display path, imports it and leaves the
// result in m_hrImport for RunImport.
void CBackupFromMTPWizard::ImportThreadProc(const import_job& job) {
  ATL::CComPtr<IWPDTransferCallback> callback(job.callback);
  // The layer's classes answer only threads that joined an apartment; the device objects made on
  // the dialog's thread are called directly, as their owner allows.
  const HRESULT joined = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ATL::CComPtr<IWPDDirectory> folder;
  HRESULT hr = FindDeviceFolder(job.from, &folder);
  if (SUCCEEDED(hr)) {
    ATL::CComQIPtr<IWPDObject> object(folder);
    int kind = 0;
    hr = object ? object->GetType(&kind) : E_NOINTERFACE;
    if (SUCCEEDED(hr)) {
      // A device is imported into the import folder itself, a folder into its parent: "...\7" when
      // the import folder is "...\7\Camera". PrepareBackupTask divides the task's source path the
      // same way.
      const std::wstring destination = kind == WPD_OBJECT_KIND_DEVICE ? job.import_folder : parent_of(job.import_folder);
      hr = folder->Import(destination.c_str(), job.kinds, job.delete_copied, callback);
    }
  }
  // Both references are given up before the thread leaves its apartment.
  folder.Release();
  callback.Release();
  // Only a successful CoInitializeEx, S_FALSE included, may be balanced by CoUninitialize.
  if (SUCCEEDED(joined)) ::CoUninitialize();
  boost::lock_guard<boost::recursive_mutex> guard(m_resultLock);
  m_hrImport = hr;
}

// The order matters: check the input, resolve the source, get the task, import, then start the
// sync. A failure in the first two steps leaves the dialog open; after that it closes with IDOK
// whatever the outcome.
LRESULT CBackupFromMTPWizard::OnBackup(WORD, WORD, HWND, BOOL&) {
  if (FAILED(ValidateInput())) return 0;
  if (FAILED(ResolveSourcePath())) return 0;
  std::wstring import_folder;
  if (FAILED(PrepareBackupTask(import_folder))) {
    ShowBox(m_hWnd, IDS_TASK_NOT_CREATED, MB_ICONERROR);
    EndDialog(IDOK);
    return 0;
  }
  const HRESULT result = RunImport(import_folder);
  // Whatever arrived is uploaded, also after a cancel or a failure.
  if (ATL::CComQIPtr<ISyncManagerBinding> task = m_spTask) {
    BOOL paused = FALSE;
    // A paused task is resumed first, so that the start that follows does not meet a pause.
    if (SUCCEEDED(task->IsPaused(&paused)) && paused) task->Pause(FALSE);
    task->StartSync();
  }
  if (result == E_ABORT) {
    ShowBox(m_hWnd, IDS_IMPORT_CANCELLED, MB_ICONINFORMATION);
  } else if (FAILED(result)) {
    ShowBox(m_hWnd, IDS_IMPORT_FAILED, MB_ICONERROR);
  } else {
    std::wstring name;
    GetDeviceName(name);
    std::wstring title = k_notification_title;
    // The name is put in as plain text, not through a format call, so percent signs in it stay as
    // they are. The title must contain "%s": without it, replace would throw for a position out of
    // range.
    title.replace(title.find(L"%s"), 2, name);
    NotifyTray(title, LoadStringExpanded(IDS_DISCONNECT_NOW));
  }
  EndDialog(IDOK);
  return 0;
}
