// The restore confirmation: the backups of a path found through the sync manager, the short layout
// for one backup and the list for several, and the choice made with OK.
#include "tray/syncui/restore/confirm_restore_dialog.h"

#include <string>

#include "platform/com/allocators.h"
#include "platform/kernel/string_resources.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/windows.h"
#include "tray/syncui/tasks/sync_task_objects.h"
#include "utils/ui/ui_text.h"

namespace restore_dialog {

namespace {

// Builds and drives a modal dialog that confirms a restore. FindBackupBindings has to run before
// the dialog opens, because it fills m_backups. OnInitDialog then sets the icons, lets Layout
// arrange the controls and lets FillTexts write them, both going by whether m_backups holds more
// than one task. OnOk turns the single task or the selected row into m_spChosen, which
// GetChosenBinding hands out afterwards. List rows are matched to m_backups by index, so the two
// must keep the same order.
win::ui::dialog_template confirm_dialog() {
  win::ui::dialog_template d;
  // DS_SETFONT tells the system that the template carries a font; without it point_size and face
  // would not be used.
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
  d.cx = 399;
  d.cy = 211;
  d.caption = L"Reverse backup (Restore from backup)";
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  const DWORD child = WS_CHILD | WS_VISIBLE;
  // Positions are in dialog units, and the order of the entries is also the tab order. The
  // template holds the controls of both layouts, the single backup path and the list, and Layout
  // hides the one not needed. The header, labels and paths get their real texts in FillTexts.
  d.controls = {
      {static_cast<DWORD>(IDC_HEADER), L"Static", L"<Header>", 7, 7, 385, 20, child, 0, 0, {}},
      {static_cast<DWORD>(IDC_SOURCE_LABEL), L"Static", L"Source folder path:", 7, 34, 385, 8, child, 0, 0, {}},
      {static_cast<DWORD>(IDC_SOURCE_PATH), L"Static", L"Static", 7, 44, 385, 8, child | SS_PATHELLIPSIS, 0, 0, {}},
      {static_cast<DWORD>(IDC_BACKUP_LABEL), L"Static", L"Backup folder path:", 7, 58, 385, 8, child, 0, 0, {}},
      {static_cast<DWORD>(IDC_BACKUP_PATH), L"Static", L"Static", 7, 68, 385, 8, child | SS_PATHELLIPSIS, 0, 0, {}},
      {static_cast<DWORD>(IDC_CLICK_OK), L"Static", L"Click OK to start the restore from backup", 7, 84, 385, 8, child,
       0, 0, {}},
      {static_cast<DWORD>(IDC_BACKUPS_LIST), WC_LISTVIEWW, L"", 7, 96, 385, 82,
       child | WS_BORDER | WS_TABSTOP | 0x809, 0, 0, {}},
      {IDOK, L"Button", L"OK", 288, 190, 50, 14, child | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, {}},
      {IDCANCEL, L"Button", L"Cancel", 342, 190, 50, 14, child | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, {}},
  };
  return d;
}

}  // namespace

void RegisterConfirmRestoreResources() {
  // Function-local statics are built once and live until the program's statics are destroyed, so
  // every dialog's constructor can call this and only the first call does any work.
  static const win::resource_table resources{win::ui::dialog_resource(IDD_CONFIRM_RESTORE, confirm_dialog())};
  static const win::string_table strings{
      {IDS_FOLDER_HEADER,
       L"Folder has a backup and can be restored. The files in the source folder will be replaced by their backups."},
      {IDS_FILE_HEADER, L"File has a backup and can be restored. The source file will be replaced by their backup."},
      {IDS_SOURCE_FOLDER, L"Source folder path:"},
      {IDS_SOURCE_FILE, L"Source file path:"},
      {IDS_BACKUP_FOLDER, L"Backup folder path:"},
      {IDS_BACKUP_FILE, L"Backup file path:"},
      {IDS_BACKUP_FOLDERS, L"Backup folders paths. Choose one of them"},
      {IDS_BACKUP_FILES, L"Backup files paths. Choose one of them"},
      {IDS_COLUMN_PATH, L"Path"},
      {IDS_COLUMN_TYPE, L"Type"},
  };
  (void)resources;
  (void)strings;
}

}  // namespace restore_dialog

using namespace restore_dialog;

namespace {

constexpr DWORD k_list_styles = 0x104020;  // full-row selection, label tips, simple selection
constexpr WORD k_icon = 99;

std::wstring load_text(UINT id) {
  const wchar_t* text = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself and returns
  // its length. That text need not end in a null character, so the string is built from pointer
  // and length. A missing id gives an empty string.
  const int length = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
  return length > 0 && text ? std::wstring(text, static_cast<std::size_t>(length)) : std::wstring();
}

// One of the task's texts; false when it cannot be read.
bool read_details(ISyncManagerBinding* task, tagSyncManagerBindingDetails which, std::wstring& out) {
  LPWSTR text = nullptr;
  if (FAILED(task->GetDetails(which, &text))) return false;
  out = text ? text : L"";
  // The text was allocated for the caller, so it is freed here once copied. On the failure path
  // above, out keeps its old value.
  CoTaskMemFree(text);
  return true;
}

// A side of the task (source or destination) with its item name; false when a text is missing.
bool task_side(ISyncManagerBinding* task, tagSyncManagerBindingDetails side, std::wstring& out) {
  std::wstring folder, item;
  if (!read_details(task, side, folder) || !read_details(task, syncManagerBindingDetails_item_name, item)) return false;
  // Written only after both reads succeeded, so a failure leaves the caller's text as it was.
  // Folder D:\Backup with item Docs gives D:\Backup\Docs.
  out = JoinTaskPath(folder, item);
  return true;
}

RECT child_rect(HWND dialog, HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  // GetWindowRect answers in screen coordinates, while moving a child needs the client coordinates
  // of its parent. The count of 2 converts both corners of the rectangle in one call.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

}  // namespace

// The template has to be registered before the dialog is created from its IDD, so the constructor
// does it.
CConfirmRestoreFromBackupDlg::CConfirmRestoreFromBackupDlg(ISyncManager* manager) : m_spSyncManager(manager) {
  RegisterConfirmRestoreResources();
}

CConfirmRestoreFromBackupDlg::~CConfirmRestoreFromBackupDlg() {
  // The icons were loaded without LR_SHARED, so this object owns them and must destroy them. That
  // waits until the destructor because the window uses them while it is open.
  if (m_hSmallIcon) DestroyIcon(m_hSmallIcon);
  if (m_hIcon) DestroyIcon(m_hIcon);
}

HRESULT CConfirmRestoreFromBackupDlg::FindBackupBindings(LPCWSTR path, BOOL bDirectory) {
  m_bDirectory = bDirectory;
  // Starts from an empty list so that a repeated search does not mix results. A failure inside the
  // loop returns with the tasks gathered so far still in the list, so go by the result and not by
  // the list alone.
  m_backups.clear();
  if (!m_spSyncManager) return E_UNEXPECTED;
  ATL::CComPtr<IComPtrArray> tasks;
  HRESULT hr = m_spSyncManager->GetBindingsByPath(path ? path : L"", &tasks);
  if (FAILED(hr)) return hr;
  UINT count = 0;
  // A success without an array leaves count at 0, which skips the loop and ends in E_FAIL like a
  // search that found nothing.
  if (tasks && FAILED(hr = tasks->GetCount(&count))) return hr;
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncManagerBinding> task;
    if (FAILED(hr = tasks->GetAt(i, win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&task)))) return hr;
    tagSyncManagerBindingType type{};
    if (FAILED(hr = task->GetType(&type))) return hr;
    tagSyncManagerBindingDirection direction{};
    if (FAILED(hr = task->GetDirection(&direction))) return hr;
    // The vector holds its own reference, so the task outlives the local pointer. Tasks of type
    // sync, backup and backup leave two entries, which later selects the list layout.
    if (type == syncManagerBindingType_backup) m_backups.push_back(task);
  }
  return m_backups.empty() ? E_FAIL : S_OK;
}

LRESULT CConfirmRestoreFromBackupDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  HINSTANCE module = GetModuleHandleW(nullptr);
  m_hSmallIcon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(k_icon), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  m_hIcon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(k_icon), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                          GetSystemMetrics(SM_CYICON), 0));
  if (m_hSmallIcon) SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));
  if (m_hIcon) SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  CenterWindow();
  // Layout must come first: it attaches m_list and inserts the columns, and FillTexts needs both
  // to add rows with a type in the second column.
  Layout();
  FillTexts();
  return TRUE;
}

void CConfirmRestoreFromBackupDlg::Layout() {
  const bool several = m_backups.size() > 1;
  const double scale = m_pixels.m_dFactorY;
  HWND list = GetDlgItem(IDC_BACKUPS_LIST);
  m_list.SubclassWindow(list);
  m_sourceLabel.SubclassWindow(GetDlgItem(IDC_SOURCE_LABEL));
  m_backupLabel.SubclassWindow(GetDlgItem(IDC_BACKUP_LABEL));

  RECT client{};
  ::GetClientRect(list, &client);
  // Leaves room for a vertical scroll bar so that the columns still fit when one appears. A client
  // width of 500 with a 17 pixel bar gives 483, split into columns of 386 and 96 after truncation.
  const int width = (client.right - client.left) - GetSystemMetrics(SM_CXVSCROLL);
  m_list.InsertColumn(0, load_text(IDS_COLUMN_PATH).c_str(), LVCFMT_LEFT, static_cast<int>(0.8 * width));
  m_list.InsertColumn(1, load_text(IDS_COLUMN_TYPE).c_str(), LVCFMT_LEFT, static_cast<int>(0.2 * width));
  ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, k_list_styles, k_list_styles);

  // Both labels in the semibold variant of the dialog's font.
  HFONT font = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT, 0, 0));
  for (Common::UI::CStaticEx* label : {&m_sourceLabel, &m_backupLabel}) {
    // A label without a window was not attached to a control, so it gets no font.
    if (!label->m_hWnd) continue;
    ::SendMessageW(label->m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    label->m_bBold = TRUE;
    label->CreateControlFont();
  }

  // The list moves up to where the single path stood, and the hint goes below it. The rectangles
  // are already in pixels, so only the gap is scaled: path top 110, list height 134 and scale 1.5
  // put the hint at 110 + 134 + 15 = 259.
  if (several) {
    HWND backup_path = GetDlgItem(IDC_BACKUP_PATH);
    const RECT path_rect = child_rect(m_hWnd, backup_path);
    const RECT list_rect = child_rect(m_hWnd, list);
    const int list_height = list_rect.bottom - list_rect.top;
    ::SetWindowPos(list, nullptr, list_rect.left, path_rect.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowWindow(backup_path, SW_HIDE);
    HWND click = GetDlgItem(IDC_CLICK_OK);
    const RECT click_rect = child_rect(m_hWnd, click);
    ::SetWindowPos(click, nullptr, click_rect.left, path_rect.top + list_height + static_cast<int>(10 * scale), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    ::ShowWindow(list, SW_HIDE);
    RECT window{};
    GetWindowRect(&window);
    // With the list hidden the window needs less height; the width is kept. At scale 1.5 the outer
    // height becomes 375.
    SetWindowPos(nullptr, 0, 0, window.right - window.left, static_cast<int>(250 * scale),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT dialog_client{};
    // Read after the resize, because the buttons are anchored to the new bottom edge. With a
    // client height of 340 and scale 1.5 the edge is 340 - 16 = 324, so a button 23 high gets its
    // top at 301.
    GetClientRect(&dialog_client);
    const int bottom = dialog_client.bottom - static_cast<int>(11 * scale);
    for (int id : {IDCANCEL, IDOK}) {
      HWND button = GetDlgItem(id);
      const RECT r = child_rect(m_hWnd, button);
      ::SetWindowPos(button, nullptr, r.left, bottom - (r.bottom - r.top), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
}

void CConfirmRestoreFromBackupDlg::FillTexts() {
  const bool several = m_backups.size() > 1;
  ::SetDlgItemTextW(m_hWnd, IDC_HEADER, load_text(m_bDirectory ? IDS_FOLDER_HEADER : IDS_FILE_HEADER).c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_SOURCE_LABEL, load_text(m_bDirectory ? IDS_SOURCE_FOLDER : IDS_SOURCE_FILE).c_str());
  const UINT backup_label = several ? (m_bDirectory ? IDS_BACKUP_FOLDERS : IDS_BACKUP_FILES)
                                    : (m_bDirectory ? IDS_BACKUP_FOLDER : IDS_BACKUP_FILE);
  ::SetDlgItemTextW(m_hWnd, IDC_BACKUP_LABEL, load_text(backup_label).c_str());
  // Without a backup only the header and the labels are filled.
  if (m_backups.empty()) return;

  std::wstring text;
  // The dialog has one source line, and it is taken from the first task even when several are
  // listed.
  if (!task_side(m_backups.front(), syncManagerBindingDetails_source, text)) return;
  ::SetDlgItemTextW(m_hWnd, IDC_SOURCE_PATH, text.c_str());
  if (!several) {
    if (task_side(m_backups.front(), syncManagerBindingDetails_destination, text))
      ::SetDlgItemTextW(m_hWnd, IDC_BACKUP_PATH, text.c_str());
    return;
  }
  // Row i must show m_backups[i], since OnOk uses the row number as an index. A text that cannot
  // be read ends the filling instead of skipping a row, which would shift the later ones.
  for (std::size_t i = 0; i < m_backups.size(); ++i) {
    std::wstring type;
    if (!task_side(m_backups[i], syncManagerBindingDetails_destination, text) ||
        !read_details(m_backups[i], syncManagerBindingDetails_type, type))
      return;
    const int row = m_list.InsertItem(static_cast<int>(i), text.c_str(), -1);
    m_list.SetItemText(row, 1, type.c_str());
  }
}

LRESULT CConfirmRestoreFromBackupDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // WM_DESTROY reaches the dialog before its children are destroyed, so the controls still exist
  // and can be detached here. Leaving handled FALSE lets the message go on to the base class.
  if (m_list.m_hWnd) m_list.UnsubclassWindow(TRUE);
  if (m_sourceLabel.m_hWnd) m_sourceLabel.UnsubclassWindow(TRUE);
  if (m_backupLabel.m_hWnd) m_backupLabel.UnsubclassWindow(TRUE);
  handled = FALSE;
  return 0;
}

LRESULT CConfirmRestoreFromBackupDlg::OnOk(WORD, WORD, HWND, BOOL&) {
  // A single backup needs no selection; its list is hidden and has no rows.
  if (m_backups.size() == 1) {
    m_spChosen = m_backups.front();
    EndDialog(IDOK);
    return 0;
  }
  const int selected = m_list.GetSelectedItem();
  // Without a valid row OK does nothing and the dialog stays open. With three backups the rows 0
  // to 2 are accepted and -1 is not.
  if (selected < 0 || static_cast<std::size_t>(selected) >= m_backups.size()) return 0;
  m_spChosen = m_backups[static_cast<std::size_t>(selected)];
  EndDialog(IDOK);
  return 0;
}

LRESULT CConfirmRestoreFromBackupDlg::OnCancel(WORD, WORD, HWND, BOOL&) {
  // m_spChosen is left alone, so it stays null when the dialog is cancelled without an earlier
  // choice.
  EndDialog(IDCANCEL);
  return 0;
}
