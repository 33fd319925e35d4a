// ID-list functions over lists that mix the layer's items with items of a namespace's own form:
// parents and children, joins, copies, cuts, equality across a file's change, and walks that stop
// at a size too small to be an item.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/tests/shell_test_support.h"
#include "platform/windows.h"

namespace {

using namespace shell_test;
using bytes_t = std::vector<BYTE>;

// One item of a namespace's own form: its size, a marker byte and the text.
bytes_t foreign_item(const std::string& text) {
  bytes_t item{0, 0, 0x99};
  item.insert(item.end(), text.begin(), text.end());
  item[0] = static_cast<BYTE>(item.size());
  return item;
}

// The first item's bytes, without what follows it.
bytes_t first_item(PCUIDLIST_RELATIVE pidl) {
  const auto* at = reinterpret_cast<const BYTE*>(pidl);
  return bytes_t(at, at + pidl->mkid.cb);
}

bytes_t bytes_of(PCUIDLIST_RELATIVE pidl) {
  const auto* at = reinterpret_cast<const BYTE*>(pidl);
  return bytes_t(at, at + ILGetSize(pidl));
}

// A list in task memory: the given list's items, then the extra items, then the terminator.
PIDLIST_ABSOLUTE extended(PCIDLIST_ABSOLUTE head, const std::vector<bytes_t>& extra) {
  bytes_t all = head ? bytes_of(head) : bytes_t{0, 0};
  all.resize(all.size() - 2);
  for (const auto& item : extra) all.insert(all.end(), item.begin(), item.end());
  all.push_back(0);
  all.push_back(0);
  auto* list = static_cast<BYTE*>(CoTaskMemAlloc(all.size()));
  std::memcpy(list, all.data(), all.size());
  return reinterpret_cast<PIDLIST_ABSOLUTE>(list);
}

class ShellListWalks : public ShellOnTempDrive {};

TEST_F(ShellListWalks, ParentsAndChildrenOverMixedLists) {
  list_holder computer{parse(k_computer)};
  list_holder cloud{parse(k_cloud)};
  list_holder folder{extended(cloud.pidl, {foreign_item("a")})};
  list_holder file{extended(cloud.pidl, {foreign_item("a"), foreign_item("b")})};
  list_holder other{extended(cloud.pidl, {foreign_item("x"), foreign_item("b")})};
  list_holder docs{parse(L"T:\\Docs")};
  list_holder text{parse(L"T:\\Docs\\a.txt")};
  struct row {
    const char* what;
    PCIDLIST_ABSOLUTE parent, child;
    BOOL immediate, any;
    UINT child_part_items;  // items ILFindChild leaves; ~0u for none
  } rows[] = {
      {"namespace over its folder", cloud.pidl, folder.pidl, TRUE, TRUE, 1},
      {"namespace over a file two levels down", cloud.pidl, file.pidl, FALSE, TRUE, 2},
      {"computer over a namespace file", computer.pidl, file.pidl, FALSE, TRUE, 3},
      {"folder over its file", folder.pidl, file.pidl, TRUE, TRUE, 1},
      {"a sibling folder's item", folder.pidl, other.pidl, FALSE, FALSE, ~0u},
      {"the same list", file.pidl, file.pidl, FALSE, FALSE, 0},
      {"child over parent", file.pidl, cloud.pidl, FALSE, FALSE, ~0u},
      {"file-system folder over its file", docs.pidl, text.pidl, TRUE, TRUE, 1},
      {"namespace over a drive's file", cloud.pidl, text.pidl, FALSE, FALSE, ~0u},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(ILIsParent(r.parent, r.child, TRUE), r.immediate);
    EXPECT_EQ(ILIsParent(r.parent, r.child, FALSE), r.any);
    PCUIDLIST_RELATIVE below = ILFindChild(r.parent, r.child);
    if (r.child_part_items == ~0u) {
      EXPECT_EQ(below, nullptr);
      continue;
    }
    ASSERT_NE(below, nullptr);
    EXPECT_EQ(win::shell::item_count(below), r.child_part_items);
    EXPECT_EQ(ILGetSize(below), ILGetSize(r.child) - (ILGetSize(r.parent) - 2)) << "a pointer into the child";
  }
  EXPECT_EQ(ILFindChild(nullptr, file.pidl), nullptr);
  EXPECT_FALSE(ILIsParent(cloud.pidl, nullptr, FALSE));
}

TEST_F(ShellListWalks, CopiesJoinsAndCuts) {
  list_holder cloud{parse(k_cloud)};
  const bytes_t item = foreign_item("key");
  list_holder child{extended(nullptr, {item})};
  list_holder file{extended(cloud.pidl, {item})};

  struct row {
    const char* what;
    PCIDLIST_ABSOLUTE left;
    PCUIDLIST_RELATIVE right;
    PCIDLIST_ABSOLUTE expected;
  } joins[] = {
      {"both sides", cloud.pidl, child.pidl, file.pidl},
      {"no right side", cloud.pidl, nullptr, cloud.pidl},
      {"no left side", nullptr, child.pidl, child.pidl},
  };
  for (const auto& r : joins) {
    SCOPED_TRACE(r.what);
    list_holder joined{ILCombine(r.left, r.right)};
    ASSERT_NE(joined.pidl, nullptr);
    EXPECT_NE(joined.pidl, r.expected) << "always a copy";
    EXPECT_EQ(bytes_of(joined.pidl), bytes_of(r.expected));
  }
  EXPECT_EQ(ILCombine(nullptr, nullptr), nullptr);

  // The first item alone, as a list of one item with its terminator.
  list_holder first{ILCloneFirst(file.pidl)};
  EXPECT_EQ(ILGetSize(first.pidl), 20u + 2u);
  EXPECT_EQ(std::memcmp(first.pidl, file.pidl, 20), 0);
  list_holder foreign_first{ILCloneFirst(child.pidl)};
  EXPECT_EQ(bytes_of(foreign_first.pidl), bytes_of(child.pidl));

  // Sizes count every item and the two-byte terminator.
  EXPECT_EQ(ILGetSize(file.pidl), 20u + 20u + item.size() + 2u);
  EXPECT_EQ(ILGetSize(child.pidl), item.size() + 2u);

  // A one-item list cut to the empty list; an empty list cannot be cut.
  list_holder one{ILClone(child.pidl)};
  EXPECT_TRUE(ILRemoveLastID(one.pidl));
  EXPECT_EQ(ILGetSize(one.pidl), 2u);
  EXPECT_FALSE(ILRemoveLastID(one.pidl));
  list_holder cut{ILClone(file.pidl)};
  EXPECT_TRUE(ILRemoveLastID(cut.pidl));
  EXPECT_EQ(bytes_of(cut.pidl), bytes_of(cloud.pidl));
}

TEST_F(ShellListWalks, AFileIsTheSameItemAfterItChanged) {
  list_holder before{parse(L"T:\\Docs\\a.txt")};
  write("Docs/a.txt", "alpha and a good deal more");
  list_holder after{parse(L"T:\\Docs\\a.txt")};
  EXPECT_NE(bytes_of(before.pidl), bytes_of(after.pidl)) << "the size is part of the item";
  EXPECT_TRUE(ILIsEqual(before.pidl, after.pidl));
  list_holder folder{ILCreateFromPathW(L"T:\\Docs")};
  ASSERT_NE(folder.pidl, nullptr);
  EXPECT_TRUE(ILIsParent(folder.pidl, before.pidl, TRUE));
  list_holder other{parse(L"T:\\Docs\\b.txt")};
  EXPECT_FALSE(ILIsEqual(before.pidl, other.pidl));
  EXPECT_EQ(ILCreateFromPathW(L"T:\\Docs\\A.TXT"), nullptr) << "names are exact";

  // Below a class item the bytes decide, even where they would read as a layer file.
  list_holder cloud{parse(k_cloud)};
  list_holder one{extended(cloud.pidl, {first_item(ILFindLastID(before.pidl))})};
  list_holder two{extended(cloud.pidl, {first_item(ILFindLastID(after.pidl))})};
  EXPECT_FALSE(ILIsEqual(one.pidl, two.pidl));
}

TEST_F(ShellListWalks, ASizeOfZeroOrOneEndsEveryWalk) {
  const bytes_t item = foreign_item("abc");
  for (BYTE bad : {BYTE{0}, BYTE{1}}) {
    SCOPED_TRACE(static_cast<int>(bad));
    // The item, then a size of 0 or 1 followed by bytes that would read as more items.
    bytes_t all = item;
    const bytes_t tail{bad, 0, 5, 0, 0x99, 'x', 'y', 0, 0};
    all.insert(all.end(), tail.begin(), tail.end());
    auto* list = static_cast<BYTE*>(CoTaskMemAlloc(all.size()));
    std::memcpy(list, all.data(), all.size());
    list_holder held{reinterpret_cast<PIDLIST_ABSOLUTE>(list)};
    EXPECT_EQ(ILGetSize(held.pidl), item.size() + 2u);
    EXPECT_EQ(win::shell::item_count(held.pidl), 1u);
    PCUIDLIST_RELATIVE end = ILGetNext(held.pidl);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(ILGetNext(end), nullptr) << "nothing follows the end";
    EXPECT_EQ(ILFindLastID(held.pidl), held.pidl);
    list_holder copy{ILClone(held.pidl)};
    bytes_t expected = item;
    expected.insert(expected.end(), {0, 0});
    EXPECT_EQ(bytes_of(copy.pidl), expected);
    EXPECT_TRUE(ILIsEqual(held.pidl, copy.pidl));
    EXPECT_TRUE(ILRemoveLastID(held.pidl));
    EXPECT_EQ(ILGetSize(held.pidl), 2u);
  }
}

}  // namespace
