// A host window with an owner-data, owner-drawn list under the tree list, the parent reflecting
// the list's notifications back to it, and a row kind of the tests' own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/ui_notify_support.h"
#include "testing/ui/driver.h"
#include "tray/treelist/tree_list_ctrl.h"

namespace tree_list_test {

// A row: a name (text), a size, a progress bar and a number, with optional links in column 4.
struct test_row : CTreeListItemBase {
  std::wstring name;
  unsigned long long bytes = 0;
  int position = 0, maximum = 0;
  std::wstring progress_text;
  double number = 0;
  unsigned decimals = 2;
  // The tree list looks at shown only while filtered rows are hidden; otherwise a row with shown
  // false still counts as shown.
  bool check_box = true, pinned = false, shown = true;
  std::vector<TreeListLink> links;
  int frames_asked = 0;
  bool animates = false;

  explicit test_row(std::wstring n, unsigned long long size = 0) : name(std::move(n)), bytes(size) {}
  HRESULT GetFieldType(int column, int* kind) override {
    // The kind for a column must agree with the struct that GetFieldData casts to: column 1 gives
    // 5 and FieldDataSize, column 3 gives 2 and FieldDataNumeric.
    static const int kinds[] = {1, 5, 3, 2, 4};
    if (column < 0 || column > 4) return E_INVALIDARG;
    *kind = kinds[column];
    return S_OK;
  }
  // Fills the caller's struct through an unchecked static_cast, so the caller must pass the struct
  // that matches the column's kind. The text pointers point into this row's own strings and hold
  // only until those strings change or the row goes away.
  HRESULT GetFieldData(int column, FieldDataBase* value) override {
    switch (column) {
      case 0:
        static_cast<FieldDataText*>(value)->text = name.c_str();
        return S_OK;
      case 1:
        static_cast<FieldDataSize*>(value)->bytes = bytes;
        return S_OK;
      case 2: {
        auto* p = static_cast<FieldDataProgress*>(value);
        p->position = position;
        p->maximum = maximum;
        p->text = progress_text.c_str();
        return S_OK;
      }
      case 3: {
        auto* n = static_cast<FieldDataNumeric*>(value);
        n->value = number;
        n->decimals = decimals;
        return S_OK;
      }
      case 4:
        static_cast<FieldDataLinkSet*>(value)->links = links;
        return S_OK;
      default:
        return E_INVALIDARG;
    }
  }
  // Only column 0 of an animating row has a frame. Each call with advance set moves the counter
  // on, so a test can count the ticks that reached the row; E_NOTIMPL elsewhere keeps OnTimer from
  // invalidating the cell.
  HRESULT GetAnimationFrame(int column, int* frame, BOOL advance) override {
    if (!animates || column != 0) return E_NOTIMPL;
    if (advance) ++frames_asked;
    *frame = frames_asked;
    return S_OK;
  }
  BOOL HasCheckBox() override { return check_box; }
  BOOL IsPinned() override { return pinned; }
  BOOL IsShown() override { return shown; }
};

inline boost::shared_ptr<test_row> row(const wchar_t* name, unsigned long long bytes = 0) {
  return boost::shared_ptr<test_row>(new test_row(name, bytes));
}

// The host and its list; the tree list subclasses the list and its header.
struct TreeListFixture : ui_test::control_test {
  static constexpr int kListId = 601;
  HWND list = nullptr;
  HWND header_window = nullptr;
  CTreeListCtrl tree;

  void make_list(int width = 480, int height = 300, int check_boxes = 1) {
    ui_test::answers().push_back([this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
      // While the list is still being created its handle is not stored yet, so nothing is
      // reflected during that time.
      if (hwnd != top || !list) return std::nullopt;
      if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->hwndFrom == list)
        return SendMessageW(list, OCM_NOTIFY, wParam, lParam);
      // These two messages carry no NMHDR, so the control id in wParam is what ties them to the
      // list.
      if (message == WM_DRAWITEM && wParam == kListId) return SendMessageW(list, OCM_DRAWITEM, wParam, lParam);
      if (message == WM_MEASUREITEM && wParam == kListId) return SendMessageW(list, OCM_MEASUREITEM, wParam, lParam);
      return std::nullopt;
    });
    list = ui_test::control(top, WC_LISTVIEWW,
                            LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_OWNERDRAWFIXED | LVS_OWNERDATA, kListId,
                            0, 0, width, height);
    // A failed ASSERT returns from make_list only, not from the test that called it.
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(tree.SubclassList(list));
    header_window = tree.header.m_hWnd;
    tree.check_boxes_shown = check_boxes;
  }
  void TearDown() override {
    // The list goes while tree still subclasses it, so that CTreeListCtrl::OnDestroy runs and
    // empties the rows, the tree and the header's columns.
    if (list) DestroyWindow(list);
    ui_test::control_test::TearDown();
  }
  void standard_columns() {
    tree.InsertColumn(0, L"Name", 150);
    tree.InsertColumn(1, L"Size", 80);
    tree.InsertColumn(2, L"Progress", 100);
    tree.InsertColumn(3, L"Number", 60);
    tree.InsertColumn(4, L"Links", 80);
  }
  void refresh() {
    // Sent rather than posted, so the rows are already rebuilt when the pump starts.
    SendMessageW(list, WM_TREELIST_REFRESH, 0, 0);
    ui_test::pump();
  }
  RECT row_bounds(int r) {
    RECT rect{};
    // LVM_GETITEMRECT reads the wanted part from left before it overwrites the rectangle.
    rect.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&rect));
    return rect;
  }
  // A point of the name cell of a row, x pixels from the row's left edge.
  POINT in_row(int r, int x) {
    const RECT b = row_bounds(r);
    // With check boxes on, x = 10 in a top-level row falls on the check box (5 to 20) and x = 30
    // on the expand glyph (21 to 40).
    return POINT{b.left + x, (b.top + b.bottom) / 2};
  }
  std::vector<WPARAM> parent_messages(UINT message) {
    std::vector<WPARAM> out;
    for (const auto& m : ui_test::messages({message}))
      if (m.hwnd == top) out.push_back(m.wParam);
    return out;
  }
  void hold(BYTE key, bool down) {
    win::ui::key_input(list, key, down);
    ui_test::pump();
  }
};

}  // namespace tree_list_test
