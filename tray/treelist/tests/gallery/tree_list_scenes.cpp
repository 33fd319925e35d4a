// Scenes of the tree list and the sync manager's progress pane: a tree of rows at two levels with
// check marks, sizes, progress bars and links under a sorted header with a check box, and the pane
// showing its Pause or its Resume button.
#include <memory>
#include <string>

#include "platform/ui/image/gdiplus.h"
#include "platform/ui/resources/dialog_template.h"
#include "testing/ui/gallery/scenes.h"
#include "tray/syncui/sync_progress_pane.h"
#include "tray/syncui/tests/sync_progress_pane_template.h"
#include "tray/treelist/tree_list_ctrl.h"

namespace {

using qm_testing::ui::capture;
using qm_testing::ui::scene_registration;

// The dialog template, the message reflection and the lookup of the list all use this number, so
// they must agree.
constexpr int IDC_TREE = 601;

// A row with fixed values in place of a real task. Its four columns are text, size, progress and
// links, and a total of 0 stands for work that has not started.
struct scene_row : CTreeListItemBase {
  std::wstring name;
  unsigned long long bytes;
  int done, total;
  bool links;
  scene_row(const wchar_t* n, unsigned long long b, int d, int t, bool l) : name(n), bytes(b), done(d), total(t), links(l) {}
  HRESULT GetFieldType(int column, int* kind) override {
    static const int kinds[] = {1, 5, 3, 4};
    // The range is checked before the table is indexed. Column 3 of a row without links answers
    // kind 0, so that its cell stays empty.
    if (column < 0 || column > 3) return E_INVALIDARG;
    *kind = column == 3 && !links ? 0 : kinds[column];
    return S_OK;
  }
  // The casts are unchecked: the caller must pass a value object made for the kind that
  // GetFieldType gave for the same column.
  HRESULT GetFieldData(int column, FieldDataBase* value) override {
    if (column == 0) static_cast<FieldDataText*>(value)->text = name.c_str();
    if (column == 1) static_cast<FieldDataSize*>(value)->bytes = bytes;
    if (column == 2) {
      auto* p = static_cast<FieldDataProgress*>(value);
      p->position = done;
      p->maximum = total;
      // Whole-number percentage: 3 of 4 gives 75 %. Testing the total first keeps a row with total
      // 0 from dividing by zero and shows Waiting instead.
      p->text = total ? (std::to_wstring(done * 100 / total) + L" %").c_str() : L"Waiting";
    }
    if (column == 3) {
      TreeListLink open{}, stop{};
      wcscpy(open.text, L"Open");
      wcscpy(stop.text, L"Stop");
      static_cast<FieldDataLinkSet*>(value)->links = {open, stop};
    }
    return S_OK;
  }
  // Only top-level rows have a check box; child rows have none.
  BOOL HasCheckBox() override { return level == 0; }
};

win::ui::dialog_description tree_dialog() {
  win::ui::dialog_description d;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  d.cx = 330;
  d.cy = 130;
  d.caption = L"Sync tasks";
  d.base_units = win::ui::dialog_font_base_units(win::ui::dpi());
  // With LVS_OWNERDATA the control stores no rows and asks for their contents, and with
  // LVS_OWNERDRAWFIXED it leaves the drawing to its parent. Both requests arrive at tree_proc.
  d.items = {win::ui::dialog_item_description{
      IDC_TREE, WC_LISTVIEWW, L"", 7, 7, 316, 116,
      WS_VISIBLE | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_OWNERDATA |
          LVS_OWNERDRAWFIXED,
      0}};
  return d;
}

CTreeListCtrl* g_tree = nullptr;

// A list view sends its notifications and drawing requests to the parent dialog. This procedure
// hands them back to the list as OCM_ messages, so the tree control can handle them itself.
INT_PTR tree_proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND list = GetDlgItem(dialog, IDC_TREE);
  switch (message) {
    case WM_NOTIFY:
      if (list && reinterpret_cast<NMHDR*>(lParam)->hwndFrom == list) {
        // A dialog procedure's return value only says that the message was handled; the real
        // result of a notification has to be stored in DWLP_MSGRESULT.
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, SendMessageW(list, OCM_NOTIFY, wParam, lParam));
        return TRUE;
      }
      return FALSE;
    case WM_DRAWITEM:
      if (wParam == IDC_TREE) return SendMessageW(list, OCM_DRAWITEM, wParam, lParam), TRUE;
      return FALSE;
    case WM_MEASUREITEM:
      if (wParam == IDC_TREE) return SendMessageW(list, OCM_MEASUREITEM, wParam, lParam), TRUE;
      return FALSE;
    default:
      return FALSE;
  }
}

void show_tree(const capture& take) {
  HWND dialog = win::ui::create_dialog(tree_dialog(), nullptr, tree_proc, 0);
  // Without a dialog there is nothing to show, so the scene ends without taking a picture.
  if (!dialog) return;
  auto tree = std::make_unique<CTreeListCtrl>();
  g_tree = tree.get();
  HWND list = GetDlgItem(dialog, IDC_TREE);
  if (tree->SubclassList(list)) {
    tree->check_boxes_shown = 1;
    tree->InsertColumn(0, L"Task", -45);
    tree->InsertColumn(1, L"Size", 70);
    tree->InsertColumn(2, L"Progress", -30);
    tree->InsertColumn(3, L"Actions", -25);
    tree->header.columns[0].header_check_box = 1;
    RECT client{};
    GetClientRect(list, &client);
    // The list got its size when the dialog was created, before it was subclassed and had columns,
    // so the size message is sent again by hand.
    SendMessageW(list, WM_SIZE, 0, MAKELPARAM(client.right, client.bottom));
    auto documents = CTreeListItemBase::Ptr(new scene_row(L"Documents", 12u << 20, 3, 4, true));
    // 2100 << 20 is 2,202,009,600, more than a signed int holds, hence the wider literal.
    auto photos = CTreeListItemBase::Ptr(new scene_row(L"Photos", 2100ull << 20, 0, 0, true));
    auto music = CTreeListItemBase::Ptr(new scene_row(L"Music", 0, 5, 10, false));
    for (auto& item : {documents, photos, music}) tree->InsertItem(nullptr, item);
    tree->InsertChildItem(documents, nullptr, CTreeListItemBase::Ptr(new scene_row(L"Quarterly summary.docx", 188416, 1, 2, false)));
    tree->InsertChildItem(documents, nullptr, CTreeListItemBase::Ptr(new scene_row(L"Archive", 8u << 20, 0, 1, false)));
    tree->InsertChildItem(photos, nullptr, CTreeListItemBase::Ptr(new scene_row(L"Holiday 2026", 640u << 20, 0, 0, false)));
    // Only Documents is opened, so its children appear in the picture, while Photos stays closed
    // over its own child.
    documents->expanded = 1;
    tree->SortByColumn(0, TRUE);
    tree->Refresh();
    tree->SetFocusedRow(1);  // selecting a row clears the marks, so they come after it
    tree->SetItemChecked(documents, TRUE);
    tree->SetItemChecked(music, TRUE);
  }
  ShowWindow(dialog, SW_SHOW);
  take(dialog);
  // The window goes while the tree object is still alive, since the object is subclassed onto the
  // list inside it.
  DestroyWindow(dialog);
  g_tree = nullptr;
}

win::ui::dialog_description pane_host() {
  win::ui::dialog_description d;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  d.cx = 330;
  d.cy = 60;
  d.caption = L"Sync progress";
  d.base_units = win::ui::dialog_font_base_units(win::ui::dpi());
  return d;
}

// Built as a static, so the pane's template is registered before a scene runs and stays for the
// life of the program.
const win::resource_table g_pane_scene_resources{win::ui::dialog_resource(
    630, sync_progress_pane_test::pane_dialog(L"3 tasks, 1 running, 0 failed - 1.2 MB/s", L"Pause All"))};

INT_PTR host_proc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

void show_pane_started(const capture& take, bool paused) {
  HWND host = win::ui::create_dialog(pane_host(), nullptr, host_proc, 0);
  if (!host) return;
  CSyncProgressPane pane;
  // Set before Create, so that the pane already has it when its window is made.
  pane.line2_hidden = TRUE;
  if (pane.Create(host)) {
    RECT client{};
    GetClientRect(host, &client);
    // The host has no controls of its own; the pane is stretched over its whole client area.
    MoveWindow(pane.m_hWnd, 0, 0, client.right, client.bottom, TRUE);
    HWND bar = GetDlgItem(pane.m_hWnd, 631);
    SendMessageW(bar, PBM_SETRANGE32, 0, 100);
    SendMessageW(bar, PBM_SETPOS, 40, 0);
    // One of the two buttons is hidden: 632 when paused, 633 when running. The text of control 634
    // is changed to match.
    ShowWindow(GetDlgItem(pane.m_hWnd, paused ? 632 : 633), SW_HIDE);
    SetWindowTextW(GetDlgItem(pane.m_hWnd, 634), paused ? L"Resume All" : L"Pause All");
  }
  ShowWindow(host, SW_SHOW);
  take(host);
  // The pane's window is destroyed before its host and while the pane object still exists. The
  // handle is null if Create failed.
  if (pane.m_hWnd) pane.DestroyWindow();
  DestroyWindow(host);
}

// The tray starts GDI+ before its windows: the pane's pictures are decoded by it.
void show_pane(const capture& take, bool paused) {
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR gdiplus = 0;
  const bool started = GdiplusStartup(&gdiplus, &input, nullptr) == Gdiplus::Ok;
  // The pane lives inside this call, so it and its pictures are gone before GDI+ is shut down. If
  // the start failed, the scene is still taken and the shutdown is skipped.
  show_pane_started(take, paused);
  if (started) GdiplusShutdown(gdiplus);
}

const scene_registration tree_scene("tree_list", [](const capture& take) { show_tree(take); });
const scene_registration pause_scene("sync_progress_pane-pause", [](const capture& take) { show_pane(take, false); });
const scene_registration resume_scene("sync_progress_pane-resume", [](const capture& take) { show_pane(take, true); });

}  // namespace
