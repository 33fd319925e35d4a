// The combo box whose parent measures, orders and draws its items of data without strings: each
// item measured once with its data, the selection field measured and drawn as such, the dropped
// list's items drawn at their own heights, and sorting by the parent's comparison.
#include <gtest/gtest.h>

#include "platform/tests/ui_notify_support.h"
#include "testing/ui/driver.h"

namespace {

constexpr int kComboId = 50;

struct measured_item {
  UINT type, id, item;
  ULONG_PTR data;
};
struct drawn_item {
  UINT type, id, item, state;
  HWND from;
  RECT rect;
  ULONG_PTR data;
};
struct compared_items {
  UINT type;
  HWND from;
  ULONG_PTR first, second;
};

// Data the combo must never read as text: values no string pointer could have.
constexpr ULONG_PTR data_of(int n) { return 0xDEAD0000u + static_cast<ULONG_PTR>(n); }
// Two lines for each item, the odd ones a little taller.
UINT height_for(ULONG_PTR data) { return (data & 1) ? 40u : 30u; }

struct OwnerDrawnComboTest : ui_test::control_test {
  std::vector<measured_item> measured;
  std::vector<drawn_item> drawn;
  std::vector<compared_items> compared;
  HWND combo = nullptr;

  void SetUp() override {
    control_test::SetUp();
    ui_test::answers().push_back([this](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
      if (message == WM_MEASUREITEM) {
        auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        measured.push_back(measured_item{m->CtlType, m->CtlID, m->itemID, m->itemData});
        m->itemHeight = m->itemID == static_cast<UINT>(-1) ? 24u : height_for(m->itemData);
        return TRUE;
      }
      if (message == WM_DRAWITEM) {
        const auto* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        drawn.push_back(drawn_item{d->CtlType, d->CtlID, d->itemID, d->itemState, d->hwndItem, d->rcItem, d->itemData});
        return TRUE;
      }
      if (message == WM_COMPAREITEM) {
        const auto* c = reinterpret_cast<const COMPAREITEMSTRUCT*>(lParam);
        compared.push_back(compared_items{c->CtlType, c->hwndItem, c->itemData1, c->itemData2});
        return c->itemData1 < c->itemData2 ? -1 : c->itemData1 > c->itemData2 ? 1 : 0;
      }
      return std::nullopt;
    });
  }

  void make(DWORD style, std::initializer_list<int> items) {
    combo = ui_test::control(top, WC_COMBOBOXW, CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE | style, kComboId, 10, 10, 200, 300);
    ASSERT_NE(combo, nullptr);
    for (int n : items) ASSERT_GE(SendMessageW(combo, CB_ADDSTRING, 0, static_cast<LPARAM>(data_of(n))), 0);
  }
  HWND list() {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    EXPECT_TRUE(GetComboBoxInfo(combo, &info));
    return info.hwndList;
  }
};

TEST_F(OwnerDrawnComboTest, EachItemIsMeasuredOnceWithItsDataAndTheFieldAsItemMinusOne) {
  make(0, {1, 2, 3});
  std::vector<std::pair<UINT, ULONG_PTR>> got;
  for (const auto& m : measured) {
    EXPECT_EQ(m.type, ODT_COMBOBOX);
    EXPECT_EQ(m.id, static_cast<UINT>(kComboId));
    got.emplace_back(m.item, m.data);
  }
  const std::vector<std::pair<UINT, ULONG_PTR>> expected = {
      {static_cast<UINT>(-1), 0}, {0, data_of(1)}, {1, data_of(2)}, {2, data_of(3)}};
  EXPECT_EQ(got, expected);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0), static_cast<LRESULT>(data_of(i + 1)));
  // An item's "text" is its data.
  ULONG_PTR text = 0;
  EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXTLEN, 1, 0), static_cast<LRESULT>(sizeof(ULONG_PTR)));
  EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(&text)), static_cast<LRESULT>(sizeof(ULONG_PTR)));
  EXPECT_EQ(text, data_of(2));
  // The closed combo is as high as its measured field and frame.
  RECT r{};
  GetWindowRect(combo, &r);
  EXPECT_EQ(r.bottom - r.top, 30);
}

TEST_F(OwnerDrawnComboTest, TheFieldAndTheDroppedItemsAreDrawnByTheParentAtTheirHeights) {
  make(0, {1, 2, 3});
  SendMessageW(combo, CB_SETCURSEL, 1, 0);
  ui_test::pump();
  drawn.clear();
  InvalidateRect(combo, nullptr, TRUE);
  UpdateWindow(combo);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].type, ODT_COMBOBOX);
  EXPECT_EQ(drawn[0].from, combo);
  EXPECT_EQ(drawn[0].item, 1u);
  EXPECT_EQ(drawn[0].data, data_of(2));
  EXPECT_TRUE(drawn[0].state & ODS_COMBOBOXEDIT);

  ASSERT_TRUE(SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0));
  drawn.clear();
  InvalidateRect(list(), nullptr, TRUE);
  UpdateWindow(list());
  ASSERT_EQ(drawn.size(), 3u);
  LONG y = 0;
  for (UINT i = 0; i < 3; ++i) {
    EXPECT_EQ(drawn[i].type, ODT_COMBOBOX);
    EXPECT_EQ(drawn[i].id, static_cast<UINT>(kComboId));
    EXPECT_EQ(drawn[i].from, combo);
    EXPECT_EQ(drawn[i].item, i);
    EXPECT_EQ(drawn[i].data, data_of(static_cast<int>(i) + 1));
    EXPECT_FALSE(drawn[i].state & ODS_COMBOBOXEDIT);
    EXPECT_EQ((drawn[i].state & ODS_SELECTED) != 0, i == 1) << "item " << i;
    EXPECT_EQ(drawn[i].rect.top, y);
    EXPECT_EQ(drawn[i].rect.bottom - drawn[i].rect.top, static_cast<LONG>(height_for(drawn[i].data)));
    y = drawn[i].rect.bottom;
  }
  // The dropped list holds the three rows as measured, and a click on the third chooses it.
  RECT dropped{};
  GetWindowRect(list(), &dropped);
  EXPECT_EQ(dropped.bottom - dropped.top, 40 + 30 + 40 + 2);
  qm_testing::ui::click_at(list(), POINT{20, 40 + 30 + 10});
  ui_test::pump();
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0), FALSE);
  EXPECT_EQ(qm_testing::ui::text(combo), L"");
  SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
}

TEST_F(OwnerDrawnComboTest, SortedItemsAreOrderedByTheParentsComparison) {
  make(CBS_SORT, {30, 10, 20, 10});
  std::vector<ULONG_PTR> order;
  for (int i = 0; i < 4; ++i) order.push_back(static_cast<ULONG_PTR>(SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)));
  EXPECT_EQ(order, (std::vector<ULONG_PTR>{data_of(10), data_of(10), data_of(20), data_of(30)}));
  ASSERT_FALSE(compared.empty());
  for (const auto& c : compared) {
    EXPECT_EQ(c.type, ODT_COMBOBOX);
    EXPECT_EQ(c.from, combo);
  }
  // The first item came without a comparison; each later one was compared as the second.
  EXPECT_EQ(compared.front().second, data_of(10));
  // Each item was measured once, with its own data, at the place it took (an equal one after those
  // before it).
  std::vector<std::pair<UINT, ULONG_PTR>> items;
  for (const auto& m : measured)
    if (m.item != static_cast<UINT>(-1)) items.emplace_back(m.item, m.data);
  const std::vector<std::pair<UINT, ULONG_PTR>> expected = {{0, data_of(30)}, {0, data_of(10)}, {1, data_of(20)}, {1, data_of(10)}};
  EXPECT_EQ(items, expected);
}

}  // namespace

namespace {

// The field's height (index -1) read and set by the program: the closed combo follows it; an
// item's height goes to the list; a height outside 1-255 is refused and changes nothing.
TEST_F(OwnerDrawnComboTest, TheFieldHeightIsReadAndSetAsItemMinusOne) {
  make(0, {1, 2});
  EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), 24);
  EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0), 40);
  EXPECT_EQ(SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), 121), 0);
  EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), 121);
  RECT r{};
  GetWindowRect(combo, &r);
  EXPECT_EQ(r.bottom - r.top, 127);
  for (LPARAM refused : {0, 256, -3})
    EXPECT_EQ(SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), refused), CB_ERR) << refused;
  EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), 121);
  EXPECT_NE(SendMessageW(combo, CB_SETITEMHEIGHT, 1, 33), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, 1, 0), 33);
  EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0), 40);
}

}  // namespace
