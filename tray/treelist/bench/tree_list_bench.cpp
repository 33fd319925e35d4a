// Pages through 1,000 rows of 7 columns drawn by the tree list and through the same texts drawn
// by a plain owner-data list view itself, and prints the time of each and their ratio against the
// target (the tree list within 3 times the plain list). Run it from a Release build:
// quillmere_tree_list_bench [passes, at most 20]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tray/treelist/tree_list_ctrl.h"

namespace {

// Times the same paging run over two list views, one after the other, under a single parent
// window. The parent's procedure supplies the plain list's texts and sends the tree list's
// notifications and owner-draw messages back to it, with g_tree_list telling the two apart. That
// handle is therefore set only while the tree list is in use.
constexpr int kRows = 1000, kColumns = 7;
HWND g_tree_list = nullptr;

void row_text(int row, int column, wchar_t* out, int capacity) {
  // Rows run from 0 to 999, so three digits give texts of equal length: row 7, column 2 is "Row
  // 007, column 2".
  std::swprintf(out, static_cast<std::size_t>(capacity), L"Row %03d, column %d", row, column);
}

struct bench_row : CTreeListItemBase {
  int index;
  explicit bench_row(int i) : index(i) {}
  HRESULT GetFieldType(int, int* kind) override {
    *kind = 1;
    return S_OK;
  }
  HRESULT GetFieldData(int column, FieldDataBase* value) override {
    wchar_t text[64];
    row_text(index, column, text, 64);
    // The cast relies on the kind 1 that GetFieldType reports for every column.
    static_cast<FieldDataText*>(value)->text = text;
    return S_OK;
  }
};

LRESULT parent_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header->hwndFrom == g_tree_list) return SendMessageW(g_tree_list, OCM_NOTIFY, wParam, lParam);
    if (header->code == LVN_GETDISPINFOW) {
      auto& item = reinterpret_cast<NMLVDISPINFOW*>(lParam)->item;
      if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0)
        row_text(item.iItem, item.iSubItem, item.pszText, item.cchTextMax);
    }
    return 0;
  }
  // Before g_tree_list is set, as while the list is being created, these messages take the default
  // path.
  if (message == WM_DRAWITEM && g_tree_list) return SendMessageW(g_tree_list, OCM_DRAWITEM, wParam, lParam);
  if (message == WM_MEASUREITEM && g_tree_list) return SendMessageW(g_tree_list, OCM_MEASUREITEM, wParam, lParam);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND make_list(HWND parent, DWORD extra_style) {
  HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA | extra_style, 0, 0,
                              900, 500, parent, reinterpret_cast<HMENU>(601), nullptr, nullptr);
  return list;
}

// Pages from the top to the bottom of the list, painting each page; milliseconds for all passes.
double page_through(HWND list, int passes) {
  const auto start = std::chrono::steady_clock::now();
  for (int pass = 0; pass < passes; ++pass) {
    // The jump back to the top and its painting count towards the time, for both lists alike.
    SendMessageW(list, LVM_ENSUREVISIBLE, 0, FALSE);
    UpdateWindow(list);
    for (int top = 0; top < kRows; top = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0)) + 1) {
      const int before = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
      SendMessageW(list, WM_VSCROLL, SB_PAGEDOWN, 0);
      // Paints at once; otherwise several scrolls could merge into one paint and the drawing would
      // go unmeasured.
      UpdateWindow(list);
      // This is what normally ends a pass. If 25 rows fit, the top index stops at 975, so the
      // loop's own bound of 1000 is not reached; a page down that moves nothing marks the end.
      if (static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0)) == before) break;
    }
  }
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  return spent.count();
}

}  // namespace

int main(int argc, char** argv) {
  int passes = argc > 1 ? std::atoi(argv[1]) : 5;
  // Out-of-range counts fall back to 5 instead of being clamped: 30 gives 5, and so does text that
  // is no number, which atoi turns into 0.
  if (passes < 1 || passes > 20) passes = 5;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = parent_proc;
  wc.lpszClassName = L"QuillmereTreeListBench";
  RegisterClassExW(&wc);
  HWND parent = CreateWindowExW(0, wc.lpszClassName, L"bench", WS_POPUP | WS_VISIBLE, 0, 0, 920, 520, nullptr, nullptr,
                                nullptr, nullptr);

  HWND plain = make_list(parent, 0);
  for (int i = 0; i < kColumns; ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH;
    column.cx = 125;
    SendMessageW(plain, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
  }
  // An owner-data list stores only the count and asks the parent for each text as it draws.
  SendMessageW(plain, LVM_SETITEMCOUNT, kRows, 0);
  const double plain_ms = page_through(plain, passes);
  DestroyWindow(plain);

  HWND list = make_list(parent, LVS_OWNERDRAWFIXED | LVS_SINGLESEL);
  CTreeListCtrl tree;
  tree.SubclassList(list);
  // Set after subclassing, so the reflected messages reach the tree's handlers, and before the
  // columns and rows go in. All of this setup is outside the measured time.
  g_tree_list = list;
  for (int i = 0; i < kColumns; ++i) tree.InsertColumn(i, L"Column", 125);
  for (int i = 0; i < kRows; ++i) tree.InsertItem(nullptr, CTreeListItemBase::Ptr(new bench_row(i)));
  tree.Refresh();
  const double tree_ms = page_through(list, passes);
  // Cleared first, so messages sent during destruction are no longer reflected to a list that is
  // going away.
  g_tree_list = nullptr;
  DestroyWindow(list);
  DestroyWindow(parent);

  // For example 30 ms against 12 ms is 2.50 and meets the target, as does exactly 3. The exit code
  // is 0 either way, so the result has to be read from the printed line.
  const double ratio = tree_ms / plain_ms;
  std::printf("1000 rows x 7 columns, %d passes: tree list %.1f ms, plain list %.1f ms, ratio %.2f (target at most 3): %s\n",
              passes, tree_ms, plain_ms, ratio, ratio <= 3.0 ? "met" : "missed");
  return 0;
}
