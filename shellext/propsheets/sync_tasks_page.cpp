// The sync tasks page of an item and the shell's handler that shows it for file-system objects.
#include "shellext/propsheets/sync_tasks_page.h"

#include <cmath>

#include "client/vfs/model.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/core/string_compare.h"
#include "platform/kernel/string_resources.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/resources/resources.h"
#include "shellext/namespace/quillmere_module.h"
#include "shellext/propsheets/interprocess_dialog_helper.h"
#include "traybinding/tray_binding.h"

namespace {

// Shows the sync tasks of one path in a list with the details of the selected task, all of it read
// through COM interfaces of the tray application. The owner creates the page, sets its paths and
// calls ReloadTasks, which fills the list and m_tasks in step, so that a row's index is also the
// task's index. Adding and editing run dialogs made by the tray and reload unless cancelled;
// removing asks first. The shell handler takes its paths from the data object's dropped files and
// hosts the same page as a child when its own page is first shown.
win::ui::dialog_template page_base(WORD cx, WORD cy) {
  win::ui::dialog_template d;
  d.style = WS_CHILD | DS_CONTROL | DS_SETFONT;
  d.cx = cx;
  d.cy = cy;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  return d;
}

// The controls leave the space between the buttons, which end at 104, and the link at 212 free for
// the details pane that OnInitDialog makes. LBS_NOTIFY and SS_NOTIFY are needed for the list and
// the link to report selections and clicks to the dialog.
win::ui::dialog_template tasks_dialog() {
  win::ui::dialog_template d = page_base(243, 232);
  const DWORD child = WS_CHILD | WS_VISIBLE;
  const DWORD button = child | WS_TABSTOP | BS_PUSHBUTTON;
  d.controls = {
      {IDC_SYNC_HEADER, L"Static", L"Static", 7, 7, 229, 16, child, 0, 0, {}},
      {IDC_SYNC_LIST, L"ListBox", L"", 7, 26, 229, 60, child | WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 0, 0, {}},
      {IDC_SYNC_ADD, L"Button", L"Add Task...", 7, 90, 60, 14, button, 0, 0, {}},
      {IDC_SYNC_EDIT, L"Button", L"Edit...", 71, 90, 60, 14, button, 0, 0, {}},
      {IDC_SYNC_REMOVE, L"Button", L"Remove", 135, 90, 60, 14, button, 0, 0, {}},
      {IDC_SYNC_MANAGER_LINK, L"Static", L"To see the status of all sync tasks, use the <Sync Manager>", 7, 212, 229, 10,
       child | SS_NOTIFY, 0, 0, {}},
  };
  return d;
}

// Registered on first use, from the file of the pages, so that their dialogs and texts come with
// them into whichever module uses them (and into no program that only links them: the tray's
// dialogs use some of the same numbers).
void register_resources() {
  static const win::resource_table resources{win::ui::dialog_resource(IDD_SYNC_TASKS, tasks_dialog()),
                                             win::ui::dialog_resource(IDD_SYNC_LOCAL_PAGE, page_base(243, 232))};
  static const win::string_table strings{
      {IDS_SYNC_LOCAL_TITLE, L"%DRIVE_NAME%"},
      {IDS_SYNC_MULTIPLE, L"Multiple items"},
      {IDS_SYNC_HAS_TASKS, L"Folders, which this item synchronized with or backed up from/to"},
      {IDS_SYNC_NO_TASKS, L"For this item there are no any sync tasks."},
      {IDS_SYNC_NOT_LOGGED_IN, L"Not logged in"},
      {IDS_SYNC_REMOVE_QUESTION, L"Are you sure you want to remove selected sync task?"},
  };
}

// Registers before the lookup because AddPages asks for its title before any page window has been
// created.
std::wstring text(UINT id) {
  register_resources();
  return propsheets::ShellSheetString(id);
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// On success the caller owns a reference in *out. A success code that comes with a null pointer is
// turned into E_NOINTERFACE, so callers need to test only the result.
HRESULT synchronizer(ISynchronizer** out) {
  *out = nullptr;
  ATL::CComPtr<IQMTrayApplication> app;
  HRESULT hr = GetTrayApplication(&app);
  if (FAILED(hr)) return hr;
  hr = app->GetSynchronizer(out);
  if (SUCCEEDED(hr) && !*out) hr = E_NOINTERFACE;
  return hr;
}

// One detail of a task; false when the tray does not give it.
bool detail(ISyncTask* task, int kind, std::wstring& out) {
  BSTR value = nullptr;
  const HRESULT hr = task->GetDetails(static_cast<tagSyncTaskDetails>(kind), &value);
  if (FAILED(hr)) return false;
  // A null BSTR is an empty detail, not a failure.
  out = value ? value : L"";
  SysFreeString(value);
  return true;
}

// An exception on the way to the client counts as signed out, so that none escapes into the shell
// through AddPages.
bool signed_in() {
  try {
    return CQuillmereModule::client()->logged_in();
  } catch (...) {
    return false;
  }
}

// detail() casts these to tagSyncTaskDetails, so the numbers must agree with that enum.
enum : int { detail_name = 0, detail_source = 1, detail_destination = 2, detail_type = 4, detail_schedule = 5,
             detail_filters = 6 };

// The CF_HDROP block of a data object, locked while the object lives.
class dropped_files {
 public:
  explicit dropped_files(IDataObject* data) {
    FORMATETC format{static_cast<CLIPFORMAT>(CF_HDROP), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    if (!data || FAILED(data->GetData(&format, &medium_))) {
      status_ = E_INVALIDARG;
      return;
    }
    got_ = true;
    // got_ and locked_ are kept apart because the medium has to be released even when the lock
    // failed.
    locked_ = GlobalLock(medium_.hGlobal) != nullptr;
    if (locked_) drop_ = static_cast<HDROP>(medium_.hGlobal);
    status_ = locked_ ? S_OK : E_FAIL;
  }
  ~dropped_files() {
    // Unlocking comes first, as ReleaseStgMedium may free the block.
    if (locked_) GlobalUnlock(medium_.hGlobal);
    if (got_) ReleaseStgMedium(&medium_);
  }
  dropped_files(const dropped_files&) = delete;
  dropped_files& operator=(const dropped_files&) = delete;
  HRESULT status() const { return status_; }
  // The index 0xFFFFFFFF asks DragQueryFileW for the number of files instead of a name.
  UINT count() const { return drop_ ? DragQueryFileW(drop_, 0xFFFFFFFF, nullptr, 0) : 0; }
  HDROP drop() const { return drop_; }

 private:
  STGMEDIUM medium_{};
  HDROP drop_ = nullptr;
  bool got_ = false, locked_ = false;
  HRESULT status_ = E_FAIL;
};

}  // namespace

// ---- the page

CPropertiesSyncCommonDlg::CPropertiesSyncCommonDlg() { m_nBackgroundMode = 1; }
CPropertiesSyncCommonDlg::~CPropertiesSyncCommonDlg() = default;

HWND CPropertiesSyncCommonDlg::Create(HWND parent) {
  register_resources();
  return Base::Create(parent, 0);
}

// Adds a backslash only where neither side brings a separator: "C:\a" and "b" give "C:\a\b". A
// colon at the end also counts, so "C:" and "b" give "C:b". An empty right side still gets the
// backslash, and separators on both sides are both kept.
std::wstring CPropertiesSyncCommonDlg::JoinPath(const std::wstring& left, const std::wstring& right) {
  if (left.empty()) return right;
  const wchar_t last = left.back();
  if (is_separator(last) || last == L':' || (!right.empty() && is_separator(right.front()))) return left + right;
  return left + L"\\" + right;
}

// Skips separators at the end, then the last name, then the separators before it: "C:\a\b\" gives
// "C:\a", and "C:\a" gives "C:" without a backslash. A lone name has no parent and gives an empty
// string.
std::wstring CPropertiesSyncCommonDlg::ParentPath(const std::wstring& path) {
  std::size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1])) --end;
  std::size_t at = end;
  while (at > 0 && !is_separator(path[at - 1])) --at;
  if (at == 0) return L"";
  std::size_t cut = at - 1;
  while (cut > 0 && is_separator(path[cut - 1])) --cut;
  return path.substr(0, cut);
}

LRESULT CPropertiesSyncCommonDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  m_link.m_nLinkKind = 0;
  m_link.SubclassWindow(GetDlgItem(IDC_SYNC_MANAGER_LINK));
  // Window rectangles come in screen coordinates, while a child is placed in the dialog's client
  // coordinates; MapWindowPoints converts each RECT as two points.
  RECT list{}, link{};
  ::GetWindowRect(GetDlgItem(IDC_SYNC_LIST), &list);
  ::GetWindowRect(GetDlgItem(IDC_SYNC_MANAGER_LINK), &link);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&list), 2);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&link), 2);
  // The pane takes the list's width and runs from below the buttons down to the top of the link,
  // with the 40 scaled by the dialog's vertical factor.
  RECT pane{list.left, list.bottom + static_cast<LONG>(std::trunc(40 * m_pixels.m_dFactorY)), list.right, link.top};
  m_details.m_nBackgroundMode = 1;
  m_details.m_nLabelWidth = 60;
  m_details.Create(m_hWnd, pane, L"Details", WS_CHILD | WS_VISIBLE);
  return TRUE;
}

LRESULT CPropertiesSyncCommonDlg::OnSelectionChange(WORD, WORD, HWND, BOOL&) {
  // Without a selection LB_GETCURSEL answers LB_ERR, which is -1, and ShowTaskDetails then only
  // clears the pane.
  ShowTaskDetails(static_cast<int>(SendDlgItemMessage(IDC_SYNC_LIST, LB_GETCURSEL, 0, 0)));
  return 0;
}

LRESULT CPropertiesSyncCommonDlg::OnManagerLink(WORD, WORD, HWND, BOOL&) {
  ATL::CComPtr<IQMTrayApplication> app;
  HRESULT hr = GetTrayApplication(&app);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IUserInterface> ui;
  hr = app->GetUserInterface(&ui);
  if (FAILED(hr)) return hr;
  if (!ui) return E_NOINTERFACE;
  return ui->ShowSyncWindow(static_cast<tagSyncWindowSelect>(0));
}

// Only adds rows, so callers empty the pane first. A detail the tray does not give is left out,
// while an empty one is still added.
void CPropertiesSyncCommonDlg::FillDetails(ISyncTask* task) {
  static constexpr struct {
    int kind;
    const wchar_t* label;
  } rows[] = {{detail_type, L"Type"}, {detail_source, L"From"}, {detail_destination, L"To"},
              {detail_schedule, L"Schedule"}, {detail_filters, L"Filters"}};
  for (const auto& row : rows) {
    std::wstring value;
    if (detail(task, row.kind, value)) m_details.AddItem(value.c_str(), row.label);
  }
  m_details.RebuildTooltips();
}

// Needs the window from Create and at least one path. The rows and the old m_tasks are dropped
// before the tray is asked, so that a tray that cannot be reached leaves no rows pointing at stale
// tasks.
HRESULT CPropertiesSyncCommonDlg::ReloadTasks() {
  HWND list = GetDlgItem(IDC_SYNC_LIST);
  if (!::IsWindow(list)) return E_FAIL;
  ::SendMessageW(list, LB_RESETCONTENT, 0, 0);
  m_tasks.Release();
  if (m_paths.empty()) return E_FAIL;
  ATL::CComPtr<ISynchronizer> sync;
  HRESULT hr = synchronizer(&sync);
  if (FAILED(hr)) return hr;
  // Only the first path is asked about, even when there are several. The call is still needed
  // then, because OnAddTask does nothing while m_tasks is null.
  BSTR path = SysAllocString(m_paths.front().c_str());
  hr = sync->GetSyncTasksByPath(path, &m_tasks);
  SysFreeString(path);
  if (FAILED(hr)) return hr;
  if (!m_tasks) return E_FAIL;
  UpdateHeader();
  if (m_paths.size() > 1) return S_OK;

  ULONG count = 0;
  if (FAILED(m_tasks->GetCount(&count))) count = 0;
  // Row i must stand for task i, since selecting, editing and removing pass the row's index to
  // m_tasks. A task that cannot be read therefore ends the loop instead of being skipped.
  for (ULONG i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTask> task;
    hr = m_tasks->GetItemAt(i, &task);
    if (FAILED(hr)) return hr;
    if (!task) return E_FAIL;
    std::wstring source, destination, name;
    if (!detail(task, detail_source, source) || !detail(task, detail_destination, destination) ||
        !detail(task, detail_name, name))
      return E_FAIL;
    // The row names the folder on the other side of the task. With the path "D:\Docs\a", source
    // "D:\Docs", name "a" and destination "\Backup", the joined source equals the path, so the row
    // reads "\Backup". Were the path "\Backup\a" instead, it would differ and the row would read
    // "D:\Docs". Case is ignored in the comparison.
    const std::wstring from = JoinPath(source, name);
    const std::wstring line =
        _wcsicmp(from.c_str(), m_paths.front().c_str()) != 0 ? ParentPath(from) : ParentPath(JoinPath(destination, name));
    ::SendMessageW(list, LB_INSERTSTRING, i, reinterpret_cast<LPARAM>(line.c_str()));
  }
  // LB_SETCURSEL sends no selection notification, so the details and the buttons of the first task
  // are set here directly.
  if (::SendMessageW(list, LB_GETCOUNT, 0, 0) > 0) {
    ::SendMessageW(list, LB_SETCURSEL, 0, 0);
    m_details.RemoveAllItems();
    ::EnableWindow(GetDlgItem(IDC_SYNC_EDIT), FALSE);
    ::EnableWindow(GetDlgItem(IDC_SYNC_REMOVE), FALSE);
    ATL::CComPtr<ISyncTask> first;
    if (count > 0 && SUCCEEDED(m_tasks->GetItemAt(0, &first)) && first) {
      ::EnableWindow(GetDlgItem(IDC_SYNC_EDIT), TRUE);
      ::EnableWindow(GetDlgItem(IDC_SYNC_REMOVE), TRUE);
      FillDetails(first);
    }
  }
  return S_OK;
}

// Clears the details and turns Edit and Remove off until a task is selected. Being signed out
// takes precedence over the number of paths, and it turns Add off as well.
HRESULT CPropertiesSyncCommonDlg::UpdateHeader() {
  m_details.RemoveAllItems();
  ::EnableWindow(GetDlgItem(IDC_SYNC_EDIT), FALSE);
  ::EnableWindow(GetDlgItem(IDC_SYNC_REMOVE), FALSE);
  ULONG count = 0;
  if (!m_tasks) return E_FAIL;
  if (HRESULT hr = m_tasks->GetCount(&count); FAILED(hr)) return hr;
  if (!signed_in()) {
    SetDlgItemText(IDC_SYNC_HEADER, text(IDS_SYNC_NOT_LOGGED_IN).c_str());
    ::EnableWindow(GetDlgItem(IDC_SYNC_ADD), FALSE);
  } else if (m_paths.size() == 1) {
    SetDlgItemText(IDC_SYNC_HEADER, text(count ? IDS_SYNC_HAS_TASKS : IDS_SYNC_NO_TASKS).c_str());
  } else {
    ::EnableWindow(GetDlgItem(IDC_SYNC_LIST), FALSE);
    SetDlgItemText(IDC_SYNC_HEADER, text(IDS_SYNC_MULTIPLE).c_str());
    ::SetWindowPos(GetDlgItem(IDC_SYNC_ADD), nullptr, static_cast<int>(std::trunc(15 * m_pixels.m_dFactorX)),
                   static_cast<int>(std::trunc(50 * m_pixels.m_dFactorY)), 0, 0,
                   SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOCOPYBITS | SWP_NOZORDER);
    // Editing and removing need a selected row, so they go together with the list. Add stays,
    // because OnAddTask hands all the paths to the tray at once.
    for (int id : {static_cast<int>(IDC_SYNC_LIST), static_cast<int>(IDC_SYNC_EDIT), static_cast<int>(IDC_SYNC_REMOVE)})
      ::ShowWindow(GetDlgItem(id), SW_HIDE);
  }
  return S_OK;
}

void CPropertiesSyncCommonDlg::ShowTaskDetails(int index) {
  m_details.RemoveAllItems();
  ::EnableWindow(GetDlgItem(IDC_SYNC_EDIT), FALSE);
  ::EnableWindow(GetDlgItem(IDC_SYNC_REMOVE), FALSE);
  ULONG count = 0;
  if (index < 0 || !m_tasks || FAILED(m_tasks->GetCount(&count)) || count == 0) return;
  ATL::CComPtr<ISyncTask> task;
  if (FAILED(m_tasks->GetItemAt(static_cast<ULONG>(index), &task)) || !task) return;
  ::EnableWindow(GetDlgItem(IDC_SYNC_EDIT), TRUE);
  ::EnableWindow(GetDlgItem(IDC_SYNC_REMOVE), TRUE);
  FillDetails(task);
}

void CPropertiesSyncCommonDlg::RunTrayDialog(IInterprocessDialog* dialog) {
  // A tray that made no dialog leaves only the list to be read again.
  if (!dialog) {
    ReloadTasks();
    return;
  }
  // The owner is the top-level window, the property sheet, rather than this child page.
  HWND owner = ::GetAncestor(m_hWnd, GA_ROOT);
  // The starting value differs from IDCANCEL, so a run that succeeds without setting a result
  // still leads to a reload.
  int result = -1;
  if (FAILED(propsheets::RunInterprocessDialog(dialog, owner, &result))) {
    ReloadTasks();
    return;
  }
  if (result != IDCANCEL) ReloadTasks();
}

HRESULT CPropertiesSyncCommonDlg::OnAddTask() {
  if (!m_tasks) return S_OK;
  SAFEARRAY* paths = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(m_paths.size()));
  if (!paths) return E_OUTOFMEMORY;
  for (LONG i = 0; i < static_cast<LONG>(m_paths.size()); ++i) {
    BSTR path = SysAllocString(m_paths[static_cast<std::size_t>(i)].c_str());
    // SafeArrayPutElement stores its own copy of the BSTR, so the local one is freed in each turn.
    SafeArrayPutElement(paths, &i, path);
    SysFreeString(path);
  }
  ATL::CComPtr<ISynchronizer> sync;
  HRESULT hr = synchronizer(&sync);
  ATL::CComPtr<IInterprocessDialog> dialog;
  // A failure is not returned until the array has been destroyed, so it is freed on both outcomes.
  if (SUCCEEDED(hr)) hr = sync->CreateAddTaskDialog(paths, FALSE, static_cast<tagSyncTaskTypeSM>(0), &dialog);
  SafeArrayDestroy(paths);
  if (FAILED(hr)) return hr;
  RunTrayDialog(dialog);
  return S_OK;
}

// Having no selection is not an error: the click is ignored and S_OK returned.
HRESULT CPropertiesSyncCommonDlg::OnEditTask() {
  const auto selected = static_cast<int>(SendDlgItemMessage(IDC_SYNC_LIST, LB_GETCURSEL, 0, 0));
  if (!m_tasks || selected < 0) return S_OK;
  ATL::CComPtr<ISyncTask> task;
  HRESULT hr = m_tasks->GetItemAt(static_cast<ULONG>(selected), &task);
  if (FAILED(hr)) return hr;
  if (!task) return E_FAIL;
  ATL::CComPtr<IInterprocessDialog> dialog;
  hr = task->CreateEditDialog(&dialog);
  if (FAILED(hr)) return hr;
  RunTrayDialog(dialog);
  return S_OK;
}

HRESULT CPropertiesSyncCommonDlg::OnRemoveTask() {
  const auto selected = static_cast<int>(SendDlgItemMessage(IDC_SYNC_LIST, LB_GETCURSEL, 0, 0));
  if (!m_tasks || selected < 0) return S_OK;
  const int answer = ShowShellMessageBox(m_hWnd, text(IDS_SYNC_REMOVE_QUESTION).c_str(), GetNamespaceDisplayName().c_str(),
                                         MB_YESNO | MB_ICONQUESTION);
  // Only a Yes removes: a box that could not be shown is no consent.
  if (answer != IDYES) return S_OK;
  m_tasks->RemoveTask(static_cast<ULONG>(selected));
  // Removing a task shifts the indexes after it, so the list and m_tasks are read again before
  // another row can be used.
  ReloadTasks();
  return S_OK;
}

// ---- the shell's handler

STDMETHODIMP CPropertiesSyncLocalDlg::Initialize(PCIDLIST_ABSOLUTE, IDataObject* data, HKEY) {
  m_data = data;
  return S_OK;
}

STDMETHODIMP CPropertiesSyncLocalDlg::AddPages(LPFNSVADDPROPSHEETPAGE add, LPARAM lParam) {
  // Answering S_OK without calling the callback leaves the sheet without this page and reports no
  // error.
  if (!signed_in()) return S_OK;
  {
    // The files are only checked here. The inner scope unlocks and releases the block before the
    // page is made; CollectPaths fetches it again later.
    dropped_files files(m_data);
    if (HRESULT hr = files.status(); FAILED(hr)) return hr;
    if (files.count() == 0) return S_OK;
  }
  const std::wstring title = text(IDS_SYNC_LOCAL_TITLE);
  return AddPage(add, lParam, title);
}

HRESULT CPropertiesSyncLocalDlg::CollectPaths(std::vector<std::wstring>& paths) {
  paths.clear();
  dropped_files files(m_data);
  if (FAILED(files.status())) return E_FAIL;
  const UINT count = files.count();
  if (count == 0) return E_FAIL;
  for (UINT i = 0; i < count; ++i) {
    // Without a buffer the call answers the length without the ending zero. "C:\a" gives 4, so 5
    // characters are reserved and the string is then cut back to 4.
    const UINT length = DragQueryFileW(files.drop(), i, nullptr, 0);
    if (length == 0) return E_FAIL;
    std::wstring path(length + 1, L'\0');
    DragQueryFileW(files.drop(), i, path.data(), length + 1);
    path.resize(length);
    paths.push_back(std::move(path));
  }
  return S_OK;
}

LRESULT CPropertiesSyncLocalDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  PostMessageW(m_hWnd, k_posted, 0, 0);
  // The dialog procedure returns this result directly, and FALSE tells the dialog manager not to
  // set the focus itself.
  return FALSE;
}

LRESULT CPropertiesSyncLocalDlg::OnShowWindow(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  // The child is made on the first showing only, so the tray is not asked for tasks until the page
  // is opened. Hiding and later showings are passed on as unhandled.
  if (!wParam || m_page.m_hWnd) {
    handled = FALSE;
    return 0;
  }
  if (!m_page.Create(m_hWnd)) return E_FAIL;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  ::SetWindowPos(m_page.m_hWnd, nullptr, 0, 0, client.right, client.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(m_page.m_hWnd, SW_SHOW);
  ::UpdateWindow(m_page.m_hWnd);
  std::vector<std::wstring> paths;
  HRESULT hr = CollectPaths(paths);
  if (SUCCEEDED(hr)) {
    m_page.SetPaths(paths);
    hr = m_page.ReloadTasks();
  }
  // When the paths or the tasks cannot be had, the page stays visible but takes no input.
  if (FAILED(hr)) {
    ::EnableWindow(m_hWnd, FALSE);
    return E_FAIL;
  }
  return 0;
}

HRESULT CreatePropertiesSyncLocalDlgObject(void* outer, REFIID riid, void** ppv) {
  // The creator gets the first reference through the query for riid and deletes the object when
  // that query fails.
  return ATL::CComCreator<ATL::CComObject<CPropertiesSyncLocalDlg>>::CreateInstance(outer, riid, ppv);
}
