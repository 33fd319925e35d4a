// Scrolls an owner-data list view page by page over a small and a large row count, each page
// painted with the parent answering the text requests, and prints the time per page of each and
// their ratio against the target (the large list within 1.2 times the small one). Run it from a
// Release build: quillmere_listview_owner_data_bench [pages, at most 40]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/windows.h"

namespace {

LRESULT parent_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == LVN_GETDISPINFOW) {
    auto& item = reinterpret_cast<NMLVDISPINFOW*>(lParam)->item;
    if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0)
      std::swprintf(item.pszText, static_cast<std::size_t>(item.cchTextMax), L"Row %03d, column %d", item.iItem % 1000, item.iSubItem);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The mean time of one page: a page down and its paint, over `pages` pages from the given row
// (the texts repeat every thousand rows, so both lists draw the same texts and only the count
// differs).
double ms_per_page(HWND parent, int rows, int from, int pages) {
  HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA, 0, 0, 600, 500, parent,
                              nullptr, nullptr, nullptr);
  for (int i = 0; i < 3; ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH;
    column.cx = 190;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
  }
  SendMessageW(list, LVM_SETITEMCOUNT, static_cast<WPARAM>(rows), 0);
  SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(from), FALSE);
  UpdateWindow(list);
  const auto start = std::chrono::steady_clock::now();
  for (int page = 0; page < pages; ++page) {
    SendMessageW(list, WM_VSCROLL, SB_PAGEDOWN, 0);
    UpdateWindow(list);
  }
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  DestroyWindow(list);
  return spent.count() / pages;
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = parent_proc;
  wc.lpszClassName = L"QuillmereListBench";
  RegisterClassExW(&wc);
  HWND parent = CreateWindowExW(0, L"QuillmereListBench", L"bench", WS_POPUP | WS_VISIBLE, 0, 0, 600, 500, nullptr, nullptr,
                                nullptr, nullptr);
  // A warm-up run, so fonts and caches are ready before either count is timed; then the best of
  // six runs of each, the small list from its top and the large one from its middle.
  ms_per_page(parent, 1000, 0, 5);
  const int count = std::min(pages, 40);
  double small = 1e9, large = 1e9;
  for (int run = 0; run < 6; ++run) {
    // Each goes first in turn, so neither gains from the other's warm caches.
    if (run % 2) large = std::min(large, ms_per_page(parent, 1000000, 500000, count));
    small = std::min(small, ms_per_page(parent, 1000, 0, count));
    if (run % 2 == 0) large = std::min(large, ms_per_page(parent, 1000000, 500000, count));
  }
  const double ratio = large / small;
  std::printf("owner-data list, %d pages each, best of 6 runs\n", count);
  std::printf("  1,000 rows:     %.3f ms a page\n", small);
  std::printf("  1,000,000 rows: %.3f ms a page\n", large);
  std::printf("  ratio %.2f (target at most 1.20): %s\n", ratio, ratio <= 1.2 ? "met" : "missed");
  DestroyWindow(parent);
  return 0;
}
