// The source and destination page of one new task: the two pickers, the destination that follows
// a new source, the proposed task name, and the checks of both paths before the task is written.
#include "syncmanager/wizard/task_wizard/step_pages.h"

#include "client/vfs/entry_points.h"
#include "client/vfs/exceptions.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "syncmanager/api/open_file_dialog.h"
#include "syncmanager/wizard/task_wizard/task_wizard_resources.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

using namespace task_wizard;

namespace {

// Each picker reopens where it was last used.
constexpr GUID k_source_picker = win::guid_from_text("E4AF5BFC-A5C3-40B3-ACF9-17C721BF390F");

// Divides paths into two kinds for the whole page: whatever is not local is looked up in the
// cloud.
bool is_local(const std::wstring& path) { return utils::filesystem::is_local_path(win::path(path)); }
bool is_root(const std::wstring& path) { return utils::filesystem::is_root_path(win::path(path)); }

// Takes over a string allocated by a COM call: copies it, then frees it, so the caller must not
// use the pointer again. Null gives an empty string.
std::wstring take_text(LPWSTR text) {
  std::wstring result = text ? text : L"";
  ::CoTaskMemFree(text);
  return result;
}

}  // namespace

namespace task_wizard {

// Shows the picker and returns true only with a non-empty path. When the dialog cannot be made or
// Show fails, chosen keeps its old value, so callers can simply stop on false.
bool PickPath(HWND owner, const GUID& client, DWORD mode, UINT title, const std::wstring& folder, std::wstring& chosen) {
  ATL::CComPtr<IUnknown> made;
  if (FAILED(CreateExOpenFileDialog(&made))) return false;
  ATL::CComPtr<IExOpenFileDialog> dialog;
  if (FAILED(made->QueryInterface(win::iid_of<IExOpenFileDialog>(), reinterpret_cast<void**>(&dialog)))) return false;
  // Everything is set before Show. The GUID identifies this use of the dialog, which lets
  // different pickers remember different folders.
  dialog->SetClientGuid(client);
  dialog->SetMode(mode);
  dialog->SetTitle(LoadStepString(title).c_str());
  // A folder the picker cannot open leaves it where it was last used.
  if (!folder.empty()) dialog->SetFolderPath(folder.c_str());
  if (FAILED(dialog->Show(owner))) return false;
  LPWSTR path = nullptr;
  if (FAILED(dialog->GetResultPath(&path))) return false;
  chosen = take_text(path);
  return !chosen.empty();
}

}  // namespace task_wizard

// Derives a task name from the source: the last part of an ordinary path, a combined name for the
// root of a network share, and the path itself for any other root.
std::wstring CSyncWizardStepSrcDst::ProposedName(const std::wstring& source) {
  if (source.empty()) return {};
  const win::path path(source);
  if (!is_root(source)) return path.filename().wstring();
  const std::wstring& text = path.wstring();
  if (text.size() > 2 && (text[0] == L'\\' || text[0] == L'/') && (text[1] == L'\\' || text[1] == L'/')) {
    std::wstring server = path.parent_path().wstring();
    while (!server.empty() && (server.back() == L'\\' || server.back() == L'/')) server.pop_back();
    return path.filename().wstring() + L" (" + server + L")";
  }
  return source;
}

// Adapts the destination already entered to a newly picked source. If the source is now called
// Plan, the destination Team/Old becomes Team/Plan, and a destination that is a root gets Plan
// appended.
std::wstring CSyncWizardStepSrcDst::DestinationForSource(const std::wstring& source, const std::wstring& destination) {
  if (destination.empty()) return destination;
  // Both paths would be on the same side, which Validate refuses, so the field is emptied and the
  // user has to pick again.
  if (is_local(source) == is_local(destination)) return {};
  // A root has no name to carry over.
  if (is_root(source)) return destination;
  const win::path to(destination);
  win::path folder = is_root(destination) ? to : to.parent_path();
  return (folder / win::path(source).filename()).wstring();
}

// Appends the source's own name to the picked folder: D:\Backup and a source called Plan give
// D:\Backup\Plan. For a file this also meets the rule in Validate that both names must match.
// Without a source, or with a root, the folder itself is the destination.
std::wstring CSyncWizardStepSrcDst::DestinationInFolder(const std::wstring& folder, const std::wstring& source) {
  if (source.empty() || is_root(source)) return folder;
  return (win::path(folder) / win::path(source).filename()).wstring();
}

// Reports whether a path exists and whether it is a folder. A failed check counts as "does not
// exist", so no exception derived from std::exception gets out to Validate.
void CSyncWizardStepSrcDst::PathExists(const std::wstring& path, bool& exists, bool& folder) {
  exists = folder = false;
  if (is_local(path)) {
    try {
      exists = utils::filesystem::exists(win::path(path));
      if (exists) folder = (utils::filesystem::get_file_attributes(win::path(path)) & FILE_ATTRIBUTE_DIRECTORY) != 0;
    } catch (const std::exception&) {
      exists = folder = false;
    }
    return;
  }
  try {
    const win::path cloud(path);
    auto client = vfs::quillmere();
    // A root has no parent to search, so its directory is fetched directly. Any other path is
    // looked up by name in its parent's directory.
    if (is_root(path)) {
      exists = folder = client->get_directory(cloud, false) != nullptr;
      return;
    }
    auto parent = client->get_directory(cloud.parent_path(), false);
    auto item = parent ? parent->get_item(cloud.filename().wstring(), false) : nullptr;
    exists = item != nullptr;
    // Type 1 is the one counted as a folder here; any other type makes Validate compare the file
    // names.
    folder = exists && item->get_type() == 1;
  } catch (const vfs::item_not_found_exception&) {
    // A missing item is an ordinary answer and needs no message. This handler stands ahead of the
    // general one, which tells the user about the failure.
    exists = folder = false;
  } catch (const std::exception& failure) {
    exists = folder = false;
    ShowShellMessageBox(nullptr, utils::utf8_to_wstring(failure.what()).c_str(), GetNamespaceDisplayName().c_str(),
                        MB_ICONERROR);
  }
}

STDMETHODIMP CSyncWizardStepSrcDst::Activate(HWND parent, LPCRECT rect, BOOL modal) {
  // The page edits one source and one destination, so it refuses to open for several tasks.
  if (GetTaskCount() != 1) return E_FAIL;
  return PageBase::Activate(parent, rect, modal);
}

LRESULT CSyncWizardStepSrcDst::OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  ATL::CComPtr<ISyncTaskSrcDstProperty> paths;
  if (GetTaskCount() == 1 && SUCCEEDED(GetTaskProperty(0, paths))) {
    LPWSTR text = nullptr;
    paths->GetFrom(&text);
    ::SetDlgItemTextW(m_hWnd, IDC_FROM, take_text(text).c_str());
    // Cleared before each call because take_text has already freed the previous string. If a
    // getter then fails without setting the pointer, the field becomes empty and nothing is freed
    // twice.
    text = nullptr;
    paths->GetTo(&text);
    ::SetDlgItemTextW(m_hWnd, IDC_TO, take_text(text).c_str());
    text = nullptr;
    paths->GetName(&text);
    ::SetDlgItemTextW(m_hWnd, IDC_TASK_NAME, take_text(text).c_str());
  }
  // Without a source it is not known whether the destination must be local or in the cloud.
  // PickSource enables the button again.
  if (ControlText(m_hWnd, IDC_FROM).empty()) ::EnableWindow(GetDlgItem(IDC_SELECT_TO), FALSE);
  ProposeName();
  // The backup note takes the transfer note's place; only one of them shows at a time.
  RECT place{};
  ::GetWindowRect(GetDlgItem(IDC_NOTE_TRANSFER), &place);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&place), 2);
  ::MoveWindow(GetDlgItem(IDC_NOTE_BACKUP), place.left, place.top, place.right - place.left, place.bottom - place.top, FALSE);
  ::SendMessageW(GetDlgItem(IDC_TASK_NAME), EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(L"Short name for the task"));
  return TRUE;
}

// Gives only the two path fields their own colouring; messages for other controls are passed on
// unhandled.
LRESULT CSyncWizardStepSrcDst::OnFieldColor(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  HWND field = reinterpret_cast<HWND>(lParam);
  if (field != GetDlgItem(IDC_FROM) && field != GetDlgItem(IDC_TO)) {
    handled = FALSE;
    return 0;
  }
  return WindowColoredField(reinterpret_cast<HDC>(wParam));
}

// Chooses the title and the note each time the page is shown, so a task type changed in the
// meantime is taken into account. The base class is called last, when the title is already set.
STDMETHODIMP CSyncWizardStepSrcDst::Show(UINT command) {
  if (!m_hWnd) return PageBase::Show(command);
  if (GetTaskCount() != 1) return E_FAIL;
  if (command != SW_HIDE) {
    ATL::CComPtr<ISyncTaskTypeProperty> property;
    // If the type cannot be read, -1 reaches the default case: the title stays as it was and the
    // backup note shows.
    int type = -1;
    if (SUCCEEDED(GetTaskProperty(0, property))) property->GetType(&type);
    bool transfer_note = false;
    switch (type) {
      case 0:
      case 5: m_dwTitleID = IDS_TITLE_BACKUP; break;
      case 1:
        m_dwTitleID = IDS_TITLE_SYNCHRONIZE;
        transfer_note = true;
        break;
      case 3:
        m_dwTitleID = IDS_TITLE_MOVE;
        transfer_note = true;
        break;
      case 4: m_dwTitleID = IDS_TITLE_MIRROR; break;
      default: break;
    }
    ::ShowWindow(GetDlgItem(IDC_NOTE_TRANSFER), transfer_note ? SW_SHOW : SW_HIDE);
    ::ShowWindow(GetDlgItem(IDC_NOTE_BACKUP), transfer_note ? SW_HIDE : SW_SHOW);
  }
  return PageBase::Show(command);
}

// Replaces whatever is in the name field whenever a source is set. It runs at start and after each
// successful pick, so a name typed earlier gives way to the proposal.
void CSyncWizardStepSrcDst::ProposeName() {
  const std::wstring name = ProposedName(ControlText(m_hWnd, IDC_FROM));
  if (!name.empty()) ::SetDlgItemTextW(m_hWnd, IDC_TASK_NAME, name.c_str());
}

// Shared by the folder and file commands. A cancelled or failed pick changes nothing.
void CSyncWizardStepSrcDst::PickSource(bool files) {
  std::wstring chosen;
  if (!PickPath(m_hWnd, k_source_picker, files ? exOpenFileDialogMode_File : exOpenFileDialogMode_Folder, IDS_PICK_SOURCE,
            ControlText(m_hWnd, IDC_FROM), chosen))
    return;
  ::SetDlgItemTextW(m_hWnd, IDC_FROM, chosen.c_str());
  ::EnableWindow(GetDlgItem(IDC_SELECT_TO), TRUE);
  // The old destination is adapted only after the new source is in its field, and ProposeName
  // comes last because it reads the source back from that field.
  const std::wstring destination = ControlText(m_hWnd, IDC_TO);
  if (!destination.empty()) ::SetDlgItemTextW(m_hWnd, IDC_TO, DestinationForSource(chosen, destination).c_str());
  ProposeName();
}

LRESULT CSyncWizardStepSrcDst::OnPickFolderSource(WORD, WORD, HWND, BOOL&) {
  PickSource(false);
  return 0;
}

LRESULT CSyncWizardStepSrcDst::OnPickFileSource(WORD, WORD, HWND, BOOL&) {
  PickSource(true);
  return 0;
}

LRESULT CSyncWizardStepSrcDst::OnPickDestination(WORD, WORD, HWND, BOOL&) {
  const std::wstring source = ControlText(m_hWnd, IDC_FROM);
  // The destination has to be on the other side from the source, so a local source opens the
  // cloud-only picker and a cloud source the local-only one, each with its own GUID.
  const bool cloud_side = is_local(source);
  std::wstring chosen;
  if (!PickPath(m_hWnd, cloud_side ? k_cloud_destination_picker : k_local_destination_picker,
            cloud_side ? exOpenFileDialogMode_Folder | exOpenFileDialogMode_CloudOnly
                       : exOpenFileDialogMode_Folder | exOpenFileDialogMode_LocalOnly,
            cloud_side ? IDS_PICK_CLOUD_FOLDER : IDS_PICK_LOCAL_FOLDER, ControlText(m_hWnd, IDC_TO), chosen))
    return 0;
  ::SetDlgItemTextW(m_hWnd, IDC_TO, DestinationInFolder(chosen, source).c_str());
  ProposeName();
  return 0;
}

LRESULT CSyncWizardStepSrcDst::OnSourceDropDown(int, LPNMHDR header, BOOL&) {
  // The menu is loaded from the module that holds the wizard's resources, which need not be the
  // program itself. The chosen item comes back to this window as WM_COMMAND, so there is no result
  // to read here.
  HMENU menu = ::LoadMenuW(ATL::detail::module_of(&qm_task_wizard_step_resources), MAKEINTRESOURCEW(IDR_SELECT_SOURCE_MENU));
  if (!menu) return 0;
  RECT button{};
  ::GetWindowRect(header->hwndFrom, &button);
  ::TrackPopupMenuEx(::GetSubMenu(menu, 0), TPM_LEFTALIGN | TPM_TOPALIGN, button.left, button.bottom, m_hWnd, nullptr);
  ::DestroyMenu(menu);
  return 0;
}

// Checks the fields before they are written. False with an empty error means incomplete or
// unsuitable input without a text of its own. The comparisons come first because PathExists may
// have to ask the cloud.
bool CSyncWizardStepSrcDst::Validate(std::wstring& error) {
  error.clear();
  // A page the user has not changed passes without any look at the paths.
  if (!Dirty()) return true;
  const std::wstring from = ControlText(m_hWnd, IDC_FROM), to = ControlText(m_hWnd, IDC_TO),
                     name = ControlText(m_hWnd, IDC_TASK_NAME);
  if (from.empty() || to.empty() || name.empty() || ::_wcsicmp(from.c_str(), to.c_str()) == 0) return false;
  // Exactly one of the two paths must be local.
  if (is_local(from) == is_local(to)) return false;
  bool exists = false, folder = false;
  PathExists(from, exists, folder);
  if (!exists) {
    error = L"Path in the 'From' field does not exist";
    return false;
  }
  // A file cannot be renamed on the way: report.txt to notes.txt is refused. A folder may have
  // another name at the destination.
  if (!folder && win::path(from).filename() != win::path(to).filename()) {
    error = L"The file name in the 'From' and 'To' fields must be the same";
    return false;
  }
  bool target_exists = false, target_folder = false;
  // A root has no parent, so it must exist itself. For any other destination only the parent has
  // to exist, as tested further down.
  if (is_root(to)) {
    PathExists(to, target_exists, target_folder);
    if (!target_exists) {
      error = L"Path in the 'To' field does not exist";
      return false;
    }
    return true;
  }
  PathExists(win::path(to).parent_path().wstring(), target_exists, target_folder);
  if (!target_exists) {
    error = L"Parent path in the 'To' field does not exist";
    return false;
  }
  return true;
}

// Writes the three fields to the task once they pass Validate. Failed input is reported to the
// user here, and the error result tells the caller that nothing was written.
STDMETHODIMP CSyncWizardStepSrcDst::Apply() {
  if (!m_hWnd) return S_OK;
  std::wstring error;
  if (!Validate(error)) {
    ShowIncorrectData(m_dwTitleID, error);
    return E_FAIL;
  }
  if (!Dirty()) return S_OK;
  if (GetTaskCount() != 1) return E_FAIL;
  ATL::CComPtr<ISyncTaskSrcDstProperty> paths;
  HRESULT hr = GetTaskProperty(0, paths);
  if (FAILED(hr)) return hr;
  // The source, destination and name are set in turn, and the first failure leaves the remaining
  // ones unset.
  if (FAILED(hr = paths->SetFrom(ControlText(m_hWnd, IDC_FROM).c_str()))) return hr;
  if (FAILED(hr = paths->SetTo(ControlText(m_hWnd, IDC_TO).c_str()))) return hr;
  return paths->SetName(ControlText(m_hWnd, IDC_TASK_NAME).c_str());
}

// S_FALSE reports that the data was refused, E_NOTIMPL that this page has nothing to add to the
// step forward. The int is left unwritten in both cases.
STDMETHODIMP CSyncWizardStepSrcDst::OnWizardNext(int*) { return FAILED(Apply()) ? S_FALSE : E_NOTIMPL; }

// Records the three texts under their control ids. Before the window exists there is nothing to
// read, which is not an error.
HRESULT CSyncWizardStepSrcDst::GetControlValues(Common::UI::CControlValueMap& values) {
  if (!m_hWnd) return S_OK;
  values.SetAt(IDC_FROM, ATL::CComVariant(ControlText(m_hWnd, IDC_FROM).c_str()));
  values.SetAt(IDC_TO, ATL::CComVariant(ControlText(m_hWnd, IDC_TO).c_str()));
  values.SetAt(IDC_TASK_NAME, ATL::CComVariant(ControlText(m_hWnd, IDC_TASK_NAME).c_str()));
  return S_OK;
}
