// The item sheet's "Sync and Backup" page over the sync tasks page.
#include "shellext/propsheets/sync_backup_page.h"

#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/resources/resources.h"

namespace {

// Hosts the sync tasks page as a child that fills an otherwise empty dialog, and feeds it the
// paths of the selected items. The constructor registers the dialog template and sets the title,
// and SetContext keeps the folder and the items that CollectPaths later joins into paths. At
// WM_INITDIALOG the child is created first and only then given the paths and told to load, since
// loading needs the child's list box.
win::ui::dialog_template item_page_dialog() {
  win::ui::dialog_template d;
  d.style = WS_CHILD | DS_CONTROL | DS_SETFONT;
  d.cx = 243;
  d.cy = 232;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  return d;
}

// Registered when a page is made, from the page's own file, so that the template is found in the
// module that holds the page (and in no program that only links it).
void register_resources() {
  static const win::resource_table resources{win::ui::dialog_resource(IDD_SYNC_ITEM_PAGE, item_page_dialog())};
}

// Owns a string from the COM task allocator, so that the early returns of CollectPaths free it
// too. Copying is off because two owners would free it twice.
struct task_string {
  LPWSTR p = nullptr;
  task_string() = default;
  task_string(const task_string&) = delete;
  task_string& operator=(const task_string&) = delete;
  ~task_string() { CoTaskMemFree(p); }
};

}  // namespace

CPropertiesSyncQMDlg::CPropertiesSyncQMDlg() {
  register_resources();
  m_dwTitleID = item_sheet::TitleStringOf(item_sheet::sync_backup);
}

void CPropertiesSyncQMDlg::SetContext(const item_sheet::page_context& context) {
  PageBase::SetContext(context);
  m_folder = context.folder;
  m_items = context.items;
}

// After a failure the vector may hold the items read before it, so callers use it only on success.
// A null name counts as empty and does not fail.
HRESULT CPropertiesSyncQMDlg::CollectPaths(std::vector<std::wstring>& paths) {
  paths.clear();
  if (!m_items || !m_folder) return E_FAIL;
  UINT count = 0;
  HRESULT hr = m_items->GetCount(&count);
  if (FAILED(hr)) return hr;
  if (count == 0) return E_FAIL;
  task_string base;
  hr = m_folder->GetDisplayNameOf(0x4000, &base.p);
  if (FAILED(hr)) return hr;
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<INSEItem> item;
    hr = m_items->GetAt(i, IID_INSEItem, reinterpret_cast<void**>(&item));
    if (FAILED(hr)) return hr;
    if (!item) return E_FAIL;
    task_string name;
    hr = item->GetDisplayName(&name.p);
    if (FAILED(hr)) return hr;
    paths.push_back(CPropertiesSyncCommonDlg::JoinPath(base.p ? base.p : L"", name.p ? name.p : L""));
  }
  return S_OK;
}

LRESULT CPropertiesSyncQMDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  if (m_page.Create(m_hWnd)) {
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    ::SetWindowPos(m_page.m_hWnd, nullptr, 0, 0, client.right, client.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowWindow(m_page.m_hWnd, SW_SHOW);
  }
  std::vector<std::wstring> paths;
  HRESULT hr = CollectPaths(paths);
  if (SUCCEEDED(hr)) {
    m_page.SetPaths(paths);
    hr = m_page.ReloadTasks();
  }
  return hr;
}
