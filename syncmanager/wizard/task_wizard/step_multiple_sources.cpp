// The page that gives several new tasks, one per selected item, a common destination folder: each
// task's destination is that folder joined with the last element of its own source.
#include <cwchar>

#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "syncmanager/api/open_file_dialog.h"
#include "syncmanager/wizard/task_wizard/filter_pages.h"
#include "utils/filesystem/filesystem.h"

using namespace task_wizard;

namespace {

bool is_local(const std::wstring& path) { return utils::filesystem::is_local_path(win::path(path)); }

// Takes over a string the callee allocated with the COM task allocator: it is copied, then freed,
// so the caller must not use or free the pointer again. A null pointer gives an empty string, and
// CoTaskMemFree accepts null.
std::wstring take_text(LPWSTR text) {
  std::wstring result = text ? text : L"";
  ::CoTaskMemFree(text);
  return result;
}

}  // namespace

// For example, folder D:\Store and source C:\Data\Photos give D:\Store\Photos.
std::wstring CSyncWizardStepMultipleSrcDst::DestinationOf(const std::wstring& folder, const std::wstring& source) {
  win::path destination(folder);
  destination /= win::path(source).filename();
  return destination.wstring();
}

LRESULT CSyncWizardStepMultipleSrcDst::OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  // Both notes take the same place; Show picks one.
  RECT place{};
  ::GetWindowRect(GetDlgItem(IDC_NOTE_TRANSFER), &place);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&place), 2);
  ::SetWindowPos(GetDlgItem(IDC_NOTE_BACKUP), nullptr, place.left, place.top, place.right - place.left,
                 place.bottom - place.top, SWP_NOZORDER | SWP_NOACTIVATE);
  wchar_t text[256] = {};
  // The loaded string serves as the format, so its placeholders must match the single count passed
  // here. The 256 includes the terminating zero.
  std::swprintf(text, 256, LoadStepString(IDS_MULTIPLE_ITEMS).c_str(), GetTaskCount());
  ::SetDlgItemTextW(m_hWnd, IDC_FROM, text);
  return TRUE;
}

// Colours only the two path fields. For any other control handled goes back to FALSE, so the
// message carries on to its usual handling.
LRESULT CSyncWizardStepMultipleSrcDst::OnFieldColor(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  const int id = ::GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
  if (id != IDC_FROM && id != IDC_TO) {
    handled = FALSE;
    return 0;
  }
  return WindowColoredField(reinterpret_cast<HDC>(wParam));
}

// The first task's type stands for all of them. Types 1 and 3 show the transfer note, any other
// value the backup note. E_NOINTERFACE is handed on unchanged while other failures become E_FAIL,
// and in both cases the base class is not asked to show the page.
STDMETHODIMP CSyncWizardStepMultipleSrcDst::Show(UINT command) {
  if (command != SW_HIDE) {
    ATL::CComPtr<ISyncTaskTypeProperty> type;
    const HRESULT hr = GetTaskProperty(0, type);
    if (hr == E_NOINTERFACE) return hr;
    if (FAILED(hr)) return E_FAIL;
    int value = 0;
    type->GetType(&value);
    const bool transfer = value == 1 || value == 3;
    // The notes exist only once the window does; without one, just the base class call below
    // remains.
    if (m_hWnd) {
      ::ShowWindow(GetDlgItem(IDC_NOTE_TRANSFER), transfer ? SW_SHOW : SW_HIDE);
      ::ShowWindow(GetDlgItem(IDC_NOTE_BACKUP), transfer ? SW_HIDE : SW_SHOW);
    }
  }
  return PageBase::Show(command);
}

// Offers folders from the side opposite to the first source: a local source opens the picker on
// cloud folders, any other on local ones. The field changes only after a non-empty result; every
// earlier return leaves it as it was.
LRESULT CSyncWizardStepMultipleSrcDst::OnSelectFolder(WORD, WORD, HWND, BOOL&) {
  const std::wstring current = ControlText(m_hWnd, IDC_TO);
  std::wstring first;
  ATL::CComPtr<ISyncTaskSrcDstProperty> paths;
  if (SUCCEEDED(GetTaskProperty(0, paths))) {
    LPWSTR text = nullptr;
    if (SUCCEEDED(paths->GetFrom(&text))) first = take_text(text);
  }
  ATL::CComPtr<IUnknown> made;
  if (FAILED(CreateExOpenFileDialog(&made))) return 0;
  ATL::CComPtr<IExOpenFileDialog> dialog;
  if (FAILED(made->QueryInterface(win::iid_of<IExOpenFileDialog>(), reinterpret_cast<void**>(&dialog)))) return 0;
  const bool cloud_side = is_local(first);
  dialog->SetTitle(LoadStepString(cloud_side ? IDS_PICK_CLOUD_FOLDER : IDS_PICK_LOCAL_FOLDER).c_str());
  dialog->SetMode(cloud_side ? exOpenFileDialogMode_Folder | exOpenFileDialogMode_CloudOnly
                             : exOpenFileDialogMode_Folder | exOpenFileDialogMode_LocalOnly);
  // The picker refuses an empty folder and stays where it was.
  dialog->SetFolderPath(current.empty() ? L"" : win::path(current).parent_path().wstring().c_str());
  if (FAILED(dialog->Show(m_hWnd))) return 0;
  LPWSTR path = nullptr;
  if (FAILED(dialog->GetResultPath(&path))) return 0;
  const std::wstring chosen = take_text(path);
  if (!chosen.empty()) ::SetDlgItemTextW(m_hWnd, IDC_TO, chosen.c_str());
  return 0;
}

// Passes only if all sources lie on one side, local or not, and the destination lies on the other.
// Sources C:\A and D:\B therefore need a destination that is not local. Mixed sources are reported
// here; the other failures return false without a message.
bool CSyncWizardStepMultipleSrcDst::CheckPaths() {
  const UINT count = GetTaskCount();
  if (count == 0) return false;
  bool local = false;
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskSrcDstProperty> paths;
    if (FAILED(GetTaskProperty(static_cast<int>(i), paths))) return false;
    LPWSTR text = nullptr;
    if (FAILED(paths->GetFrom(&text))) return false;
    const bool this_local = is_local(take_text(text));
    // The first item has nothing to be compared with; it sets the side for the rest.
    if (i > 0 && this_local != local) {
      ShowShellMessageBox(m_hWnd, LoadStepString(IDS_ITEMS_NOT_USABLE).c_str(), GetNamespaceDisplayName().c_str(),
                          MB_ICONEXCLAMATION);
      return false;
    }
    local = this_local;
  }
  const std::wstring to = ControlText(m_hWnd, IDC_TO);
  if (to.empty()) return false;
  return is_local(to) != local;
}

// Only checks; the destinations are written by Apply.
STDMETHODIMP CSyncWizardStepMultipleSrcDst::OnWizardNext(int*) { return CheckPaths() ? E_NOTIMPL : S_FALSE; }

// Repeats the check itself, so it does not depend on OnWizardNext having run. A page whose window
// was never created has nothing to save and succeeds. Writing stops at the first failing task, and
// those before it keep their new destination.
STDMETHODIMP CSyncWizardStepMultipleSrcDst::Apply() {
  if (!m_hWnd) return S_OK;
  if (!CheckPaths()) {
    ShowIncorrectData(m_dwTitleID, L"", m_hWnd);
    return E_FAIL;
  }
  const std::wstring to = ControlText(m_hWnd, IDC_TO);
  const UINT count = GetTaskCount();
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskSrcDstProperty> paths;
    HRESULT hr = GetTaskProperty(static_cast<int>(i), paths);
    if (FAILED(hr)) return hr;
    LPWSTR text = nullptr;
    if (FAILED(hr = paths->GetFrom(&text))) return hr;
    const std::wstring destination = DestinationOf(to, take_text(text));
    if (FAILED(hr = paths->SetTo(destination.c_str()))) return hr;
  }
  return S_OK;
}
