// The tree-view control: items inserted, read and walked; the user's clicks and arrow keys with the
// selection and expansion notifications (and the parent's veto); messages that select and expand;
// the rows' rectangles, hit tests and painting with the items' images.
#include <gtest/gtest.h>

#include "platform/tests/ui_notify_support.h"
#include "testing/ui/driver.h"

namespace {

namespace driver = qm_testing::ui;
using ui_test::notify_recorder;

using TreeViewTest = ui_test::control_test;

// One tree notification as the parent got it.
struct tree_event {
  UINT code;
  UINT action;
  // The old item is null when nothing was selected before, and in the expansion events expected
  // below, where only the new item is named.
  HTREEITEM old_item, new_item;
  // Lets a test compare a whole list of events, and with it their order and number, in one check.
  bool operator==(const tree_event&) const = default;
};

// Builds Root with the children Gamma, Alpha and Beta, in that order, and Beta child under Beta.
// Nothing is expanded at first, so only Root has a row until a test expands it.
class tree_fixture {
 public:
  explicit tree_fixture(HWND parent, DWORD style = TVS_HASBUTTONS | TVS_LINESATROOT) {
    tree = ui_test::control(parent, WC_TREEVIEWW, style | WS_TABSTOP, 30, 0, 0, 300, 200);
    root = insert(TVI_ROOT, L"Root");
    alpha = insert(root, L"Alpha");
    beta = insert(root, L"Beta");
    beta_child = insert(beta, L"Beta child");
    gamma = insert(root, L"Gamma", TVI_FIRST);
  }
  // Returns null when the tree refuses the item, for example under an unknown parent. Each item
  // carries 7 as its lParam, which the first test reads back.
  HTREEITEM insert(HTREEITEM parent, const wchar_t* text, HTREEITEM after = TVI_LAST) {
    TVINSERTSTRUCTW in{};
    in.hParent = parent;
    in.hInsertAfter = after;
    in.item.mask = TVIF_TEXT | TVIF_PARAM;
    in.item.pszText = const_cast<LPWSTR>(text);
    in.item.lParam = 7;
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&in)));
  }
  HTREEITEM next(UINT code, HTREEITEM item = nullptr) const {
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
  }
  HTREEITEM selected() const { return next(TVGN_CARET); }
  UINT state(HTREEITEM item) const {
    TVITEMW info{};
    info.mask = TVIF_STATE;
    info.hItem = item;
    // Only the low byte of the state is asked for, which holds the selected, expanded and
    // expanded-once bits the tests look at.
    info.stateMask = 0xFF;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&info));
    return info.state;
  }
  // The middle of the item's label, in the tree's client area.
  POINT label(HTREEITEM item) const {
    // The message takes the item's handle in the first bytes of the rectangle and then writes the
    // answer over it.
    RECT r{};
    *reinterpret_cast<HTREEITEM*>(&r) = item;
    // TRUE limits the rectangle to the label. An item under a collapsed parent has no row, so the
    // call fails for it.
    EXPECT_TRUE(SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)));
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  HWND tree;
  HTREEITEM root, alpha, beta, beta_child, gamma;
};

// Records the tree notifications and answers `veto` for the code asked.
struct tree_recorder {
  notify_recorder recorder;
  std::vector<tree_event> events;
  UINT veto = 0;
  tree_recorder() {
    // The handler holds `this`, so the recorder has to stay where it was built.
    recorder.answer = [this](const NMHDR& header, LPARAM lParam) -> LRESULT {
      if (header.code == TVN_SELCHANGINGW || header.code == TVN_SELCHANGEDW || header.code == TVN_ITEMEXPANDINGW ||
          header.code == TVN_ITEMEXPANDEDW) {
        const auto& nm = *reinterpret_cast<const NMTREEVIEWW*>(lParam);
        // Recorded before the answer is given, so a refused change still leaves its first
        // notification in the list.
        events.push_back(tree_event{header.code, nm.action, nm.itemOld.hItem, nm.itemNew.hItem});
      }
      return header.code == veto ? 1 : 0;
    };
  }
};

TEST_F(TreeViewTest, ItemsAreInsertedInOrderAndWalked) {
  tree_fixture t(top);
  ASSERT_NE(t.root, nullptr);
  // The five items of the fixture count although four of them are hidden under the collapsed root.
  EXPECT_EQ(SendMessageW(t.tree, TVM_GETCOUNT, 0, 0), 5);
  EXPECT_EQ(t.next(TVGN_ROOT), t.root);
  EXPECT_EQ(t.next(TVGN_CHILD, t.root), t.gamma) << "TVI_FIRST puts it first";
  EXPECT_EQ(t.next(TVGN_NEXT, t.gamma), t.alpha);
  EXPECT_EQ(t.next(TVGN_PREVIOUS, t.beta), t.alpha);
  EXPECT_EQ(t.next(TVGN_PARENT, t.beta_child), t.beta);
  EXPECT_EQ(t.next(TVGN_NEXTVISIBLE, t.root), nullptr) << "the root is not expanded";
  EXPECT_EQ(t.insert(reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(999)), L"x"), nullptr) << "no such parent";
  wchar_t text[4] = {};
  TVITEMW info{};
  info.mask = TVIF_TEXT | TVIF_PARAM;
  info.hItem = t.beta_child;
  info.pszText = text;
  // The size includes the terminator, so four characters leave room for three letters of the
  // label.
  info.cchTextMax = 4;
  ASSERT_TRUE(SendMessageW(t.tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&info)));
  EXPECT_STREQ(text, L"Bet") << "cut to the buffer";
  EXPECT_EQ(info.lParam, 7);
  ASSERT_TRUE(SendMessageW(t.tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(t.beta)));
  // Five items less Beta and its child leave three.
  EXPECT_EQ(SendMessageW(t.tree, TVM_GETCOUNT, 0, 0), 3) << "its child went with it";
}

TEST_F(TreeViewTest, MessagesSelectAndExpandWithTheirNotifications) {
  tree_fixture t(top);
  tree_recorder r;
  // The first expansion by message is told; the selection expands the way to its item.
  ASSERT_TRUE(SendMessageW(t.tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(t.root)));
  ASSERT_TRUE(SendMessageW(t.tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(t.beta_child)));
  // Beta is expanded as well to bring its child into view, yet the list has no event for it: only
  // the expansion asked for and the selection are told.
  EXPECT_EQ(r.events, (std::vector<tree_event>{{TVN_ITEMEXPANDINGW, TVE_EXPAND, nullptr, t.root},
                                               {TVN_ITEMEXPANDEDW, TVE_EXPAND, nullptr, t.root},
                                               {TVN_SELCHANGINGW, TVC_UNKNOWN, nullptr, t.beta_child},
                                               {TVN_SELCHANGEDW, TVC_UNKNOWN, nullptr, t.beta_child}}));
  EXPECT_EQ(t.selected(), t.beta_child);
  EXPECT_TRUE(t.state(t.beta) & TVIS_EXPANDED);
  EXPECT_TRUE(t.state(t.beta_child) & TVIS_SELECTED);
  // Collapsing and expanding again by message tells nothing, but a collapse over the selection
  // moves it up.
  r.events.clear();
  ASSERT_TRUE(SendMessageW(t.tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(t.root)));
  EXPECT_EQ(r.events, (std::vector<tree_event>{{TVN_SELCHANGINGW, TVC_UNKNOWN, t.beta_child, t.root},
                                               {TVN_SELCHANGEDW, TVC_UNKNOWN, t.beta_child, t.root}}));
  r.events.clear();
  ASSERT_TRUE(SendMessageW(t.tree, TVM_EXPAND, TVE_TOGGLE, reinterpret_cast<LPARAM>(t.root)));
  // The toggle expands the collapsed root again. It has TVIS_EXPANDEDONCE from the first time, so
  // the parent is not told.
  EXPECT_TRUE(r.events.empty());
  EXPECT_TRUE(t.state(t.root) & TVIS_EXPANDEDONCE);
  // The parent's veto keeps the selection.
  r.veto = TVN_SELCHANGINGW;
  EXPECT_FALSE(SendMessageW(t.tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(t.alpha)));
  // The root became the selection when it was collapsed over Beta child, and the refused change
  // leaves it there.
  EXPECT_EQ(t.selected(), t.root);
}

TEST_F(TreeViewTest, TheUserMovesWithTheKeysAndTheMouse) {
  tree_fixture t(top);
  // The expansion and the first selection are done before the recorder exists, so the list holds
  // only what the keys cause.
  SendMessageW(t.tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(t.root));
  SendMessageW(t.tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(t.root));
  ASSERT_TRUE(driver::focus(t.tree));
  tree_recorder r;
  // Each key starts from the selection the one before it left. Right and Left act twice on Beta,
  // first on its expansion or its child and then on the other. End stops at Beta because Left has
  // just collapsed it, which makes it the last visible row.
  const struct {
    const char* what;
    BYTE key;
    HTREEITEM selected;
  } keys[] = {{"Down to the first child", VK_DOWN, t.gamma},   {"Down", VK_DOWN, t.alpha},
              {"Down", VK_DOWN, t.beta},                       {"Right expands", VK_RIGHT, t.beta},
              {"Right goes to the first child", VK_RIGHT, t.beta_child}, {"Left goes to the parent", VK_LEFT, t.beta},
              {"Left collapses", VK_LEFT, t.beta},             {"End", 0x23, t.beta},
              {"Home", 0x24, t.root},                          {"Up stays at the top", VK_UP, t.root}};
  for (const auto& k : keys) {
    driver::press(t.tree, k.key);
    ui_test::pump();
    EXPECT_EQ(t.selected(), k.selected) << k.what;
  }
  EXPECT_FALSE(t.state(t.beta) & TVIS_EXPANDED);
  // The user's expansions are told every time, with the keyboard as the cause of the selections.
  std::vector<tree_event> expansions;
  // Only the notifications after the fact are compared; they show that the user's expansion and
  // collapse of Beta each came through once.
  for (const auto& e : r.events) {
    if (e.code == TVN_SELCHANGEDW) { EXPECT_EQ(e.action, TVC_BYKEYBOARD); }
    if (e.code == TVN_ITEMEXPANDEDW) expansions.push_back(e);
  }
  EXPECT_EQ(expansions, (std::vector<tree_event>{{TVN_ITEMEXPANDEDW, TVE_EXPAND, nullptr, t.beta},
                                                 {TVN_ITEMEXPANDEDW, TVE_COLLAPSE, nullptr, t.beta}}));

  // A click on a label selects its item; one on a button toggles the expansion, which the parent
  // may refuse.
  r.events.clear();
  driver::click_at(t.tree, t.label(t.alpha));
  ui_test::pump();
  EXPECT_EQ(t.selected(), t.alpha);
  ASSERT_FALSE(r.events.empty());
  EXPECT_EQ(r.events.back(), (tree_event{TVN_SELCHANGEDW, TVC_BYMOUSE, t.root, t.alpha}));
  TVHITTESTINFO hit{};
  hit.pt = t.label(t.beta);
  // 2 + 19 + 9 gives 30: a margin, the column of the first level and half of the second. The
  // height comes from the label above, so the point lies in Beta's row.
  hit.pt.x = 2 + 19 + 19 / 2;  // the button's column of the second level
  EXPECT_EQ(reinterpret_cast<HTREEITEM>(SendMessageW(t.tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))), t.beta);
  EXPECT_EQ(hit.flags, TVHT_ONITEMBUTTON);
  r.veto = TVN_ITEMEXPANDINGW;
  driver::click_at(t.tree, hit.pt);
  ui_test::pump();
  EXPECT_FALSE(t.state(t.beta) & TVIS_EXPANDED) << "refused";
  // The same click with the veto lifted, so the refusal alone accounts for the difference.
  r.veto = 0;
  driver::click_at(t.tree, hit.pt);
  ui_test::pump();
  EXPECT_TRUE(t.state(t.beta) & TVIS_EXPANDED);
  EXPECT_EQ(t.selected(), t.alpha) << "a button click leaves the selection";
}

TEST_F(TreeViewTest, ItemsArePaintedWithTheirImages) {
  tree_fixture t(top);
  const POINT label = t.label(t.root);
  RECT row{};
  *reinterpret_cast<HTREEITEM*>(&row) = t.root;
  ASSERT_TRUE(SendMessageW(t.tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&row)));
  // 2 + 19 + 8 gives 29, the middle of an image 16 pixels wide that starts after the margin and
  // the button's column.
  const int image_x = 2 + 19 + 8;  // the first level's image column under TVS_LINESATROOT
  const int image_y = (row.top + row.bottom) / 2;
  ShowWindow(top, SW_SHOW);
  ui_test::pump();
  // The pixel is read before the tree has any images, to be compared with the same place
  // afterwards.
  const std::uint32_t without = ui_test::rendered(top, t.tree, image_x, image_y);
  HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32, 1, 1);
  ASSERT_NE(images, nullptr);
  const int folder = win::shell::system_icon_index(L"shell32.dll", 3);
  ASSERT_GE(folder, 0);
  HICON icon = ImageList_GetIcon(win::shell::system_image_list(SHIL_SMALL), folder, 0);
  ASSERT_NE(icon, nullptr);
  // The icon becomes image 0, and the list keeps its own copy, so the icon can be destroyed. The
  // fixture names no image for its items, so they use this first one.
  EXPECT_EQ(ImageList_AddIcon(images, icon), 0);
  DestroyIcon(icon);
  EXPECT_EQ(SendMessageW(t.tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images)), 0);
  ui_test::pump();
  const std::uint32_t with = ui_test::rendered(top, t.tree, image_x, image_y);
  EXPECT_NE(with, without) << "the image is drawn left of the label";
  EXPECT_LT(image_x, label.x);
  // The tree does not own the list, so it is taken away from the tree before being destroyed.
  SendMessageW(t.tree, TVM_SETIMAGELIST, TVSIL_NORMAL, 0);
  ImageList_Destroy(images);
}

}  // namespace
