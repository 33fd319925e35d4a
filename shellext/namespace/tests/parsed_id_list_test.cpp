// The extension's item ID lists by their bytes: own item IDs, parsing and serialising mixed lists,
// the order of items, the array of lists, the root's list and the desktop's name for a list's head.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/tests/shell_test_support.h"
#include "shellext/namespace/parsed_id_list.h"

namespace {

using bytes_t = std::vector<BYTE>;
using item_ptr = boost::shared_ptr<CPIDLItem>;

// The GUID {94606AEB-2398-46B6-9DFC-1072D35058F1} as it lies in memory.
const bytes_t k_marker = {0xEB, 0x6A, 0x60, 0x94, 0x98, 0x23, 0xB6, 0x46,
                          0x9D, 0xFC, 0x10, 0x72, 0xD3, 0x50, 0x58, 0xF1};

// The size counts itself (2 bytes), the marker (16) and the key. Just its low byte is filled in,
// so a key may have at most 237 characters here.
bytes_t own_item(const std::string& key) {
  bytes_t item{static_cast<BYTE>(key.size() + 18), 0};
  item.insert(item.end(), k_marker.begin(), k_marker.end());
  item.insert(item.end(), key.begin(), key.end());
  return item;
}

// The size field includes its own two bytes, so a payload of one byte gives an item of three.
bytes_t foreign_item(const bytes_t& payload) {
  bytes_t item{static_cast<BYTE>(payload.size() + 2), 0};
  item.insert(item.end(), payload.begin(), payload.end());
  return item;
}

// The items joined and ended with the terminator.
bytes_t list_of(const std::vector<bytes_t>& items) {
  bytes_t all;
  for (const auto& item : items) all.insert(all.end(), item.begin(), item.end());
  all.insert(all.end(), {0, 0});
  return all;
}

// Borrows the vector's memory: the bytes must stay alive and unchanged as long as the list is
// read.
LPCITEMIDLIST as_list(const bytes_t& bytes) { return reinterpret_cast<LPCITEMIDLIST>(bytes.data()); }

// Gives back a copy of the serialised bytes and frees the task memory. A failure yields an empty
// vector, which cannot pass for an empty list, as that still has its two terminator bytes.
bytes_t serialised(const ParsedIDList& list) {
  ITEMIDLIST* out = nullptr;
  EXPECT_EQ(list.ToIDList(&out), S_OK);
  if (!out) return {};
  const auto* at = reinterpret_cast<const BYTE*>(out);
  bytes_t bytes(at, at + list.GetSize());
  CoTaskMemFree(out);
  return bytes;
}

bytes_t held(const CPIDLItem& item) {
  const auto* at = reinterpret_cast<const BYTE*>(item.GetIDList());
  // An item's size leaves out the terminator that its buffer carries, hence the two extra bytes.
  // The buffer stays the item's property and is not freed here.
  return bytes_t(at, at + item.GetSize() + 2);
}

class ExtensionIDLists : public shell_test::ShellOnTempDrive {};

// Three characters and 18 bytes of size and marker make 21, or 0x15; the list adds its terminator
// and comes to 23.
TEST_F(ExtensionIDLists, AKeyMakesAnOwnItemID) {
  ParsedIDList list("abc");
  ASSERT_EQ(list.items.size(), 1u);
  // Spelled out without own_item, so that a mistake in that helper cannot agree with the same
  // mistake in the class.
  const bytes_t expected_item = [] {
    bytes_t item{0x15, 0x00};
    item.insert(item.end(), k_marker.begin(), k_marker.end());
    item.insert(item.end(), {0x61, 0x62, 0x63});
    return item;
  }();
  const auto& item = *list.items.front();
  EXPECT_TRUE(item.IsNative());
  EXPECT_EQ(item.GetSize(), 21);
  EXPECT_EQ(held(item), list_of({expected_item})) << "the item and a two-byte zero";
  EXPECT_EQ(list.GetSize(), 23u);
  EXPECT_EQ(serialised(list), list_of({expected_item}));
  EXPECT_EQ(dynamic_cast<const CPIDLNative&>(item).GetKey(), "abc");
}

TEST_F(ExtensionIDLists, WhichItemsAreOwn) {
  // The key starts at offset 18, so offset 19 is its second character. After the zero and the
  // added 'z' the item has 21 bytes, and the size byte is set again to match.
  bytes_t with_zero = own_item("ab");
  with_zero[19] = 0;  // "a", a zero, then bytes the key does not reach
  with_zero.push_back('z');
  with_zero[0] = static_cast<BYTE>(with_zero.size());
  // An own item needs the marker and at least one byte of key, so 18 bytes are not enough. The
  // four-byte foreign item is too short to hold a marker at all, which the test for own items must
  // notice before comparing.
  struct row {
    const char* what;
    bytes_t item;
    bool own;
    std::string key;
  } rows[] = {
      {"a one-byte key", own_item("k"), true, "k"},
      {"eighteen bytes that start with the marker", own_item(""), false, ""},
      {"another GUID", [] { bytes_t i = own_item("abc"); i[2] ^= 1; return i; }(), false, ""},
      {"a short foreign item", foreign_item({0x1F, 0x50}), false, ""},
      {"a key cut at its first zero", with_zero, true, "a"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const bytes_t list = list_of({r.item});
    EXPECT_EQ(IsNativeItemID(as_list(list)), r.own);
    ParsedIDList parsed = ParseIDList(as_list(list));
    ASSERT_EQ(parsed.items.size(), 1u);
    EXPECT_EQ(parsed.items.front()->IsNative(), r.own);
    // The key is read just for own items, as the cast to a reference throws for the others.
    if (r.own) {
      EXPECT_EQ(dynamic_cast<const CPIDLNative&>(*parsed.items.front()).GetKey(), r.key);
    }
    // The parsed item keeps all its bytes: even the 'z' behind the key's zero comes back.
    EXPECT_EQ(serialised(parsed), list);
  }
}

TEST_F(ExtensionIDLists, MixedListsComeBackByteForByte) {
  const bytes_t computer = foreign_item([] {
    bytes_t p{0x1F, 0x50};
    const auto* c = reinterpret_cast<const BYTE*>(&CLSID_MyComputer);
    p.insert(p.end(), c, c + 16);
    return p;
  }());
  // The empty list, one own item, and own and foreign items in turns, so that a foreign item is
  // also met after an own one.
  const std::vector<std::vector<bytes_t>> lists = {
      {},
      {own_item("root:1:2:3:4")},
      {computer, foreign_item({0x2E, 0x80, 1, 2, 3}), own_item("a"), own_item("bb")},
      {own_item("a"), foreign_item({7}), own_item("c")},
  };
  for (const auto& items : lists) {
    const bytes_t list = list_of(items);
    ParsedIDList parsed = ParseIDList(as_list(list));
    EXPECT_EQ(parsed.items.size(), items.size());
    // Parsing has already counted the size, so nothing is stale before the first GetSize.
    EXPECT_FALSE(parsed.dirty);
    EXPECT_EQ(parsed.GetSize(), list.size());
    EXPECT_EQ(serialised(parsed), list);
    EXPECT_EQ(serialised(parsed.DeepCopy()), list);
  }
  ParsedIDList none = ParseIDList(nullptr);
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(none.GetSize(), 2u);
  EXPECT_EQ(serialised(none), (bytes_t{0, 0}));
  // The bytes after the leading zero size look like a further item of five bytes and must not be
  // read as one.
  const bytes_t first_empty{0, 0, 5, 0, 1, 2, 3};
  EXPECT_TRUE(ParseIDList(as_list(first_empty)).items.empty()) << "a size of 0 first is the end";
  EXPECT_EQ(ParsedIDList().ToIDList(nullptr), E_POINTER);
}

TEST_F(ExtensionIDLists, CopiesShareItemsAndJoinsCloneThem) {
  const bytes_t list = list_of({foreign_item({1, 2}), own_item("a")});
  ParsedIDList head = ParseIDList(as_list(list));
  ParsedIDList tail("child");
  ParsedIDList copy = head;
  EXPECT_EQ(copy.items.front().get(), head.items.front().get()) << "a copy shares its items";
  EXPECT_EQ(copy.GetSize(), head.GetSize());
  // Joining shares the left items, clones the right ones and leaves the size uncounted, which the
  // dirty flag records. GetSize then counts it, stores it and clears the flag: 25 bytes of head,
  // terminator included, plus 23 make 48.
  ParsedIDList joined = head + tail;
  EXPECT_TRUE(joined.dirty);
  ASSERT_EQ(joined.items.size(), 3u);
  EXPECT_EQ(joined.items.front().get(), head.items.front().get()) << "the first list's items are shared";
  EXPECT_NE(joined.items.back().get(), tail.items.front().get()) << "the second list's items are clones";
  EXPECT_TRUE(joined.items.back()->IsEqual(tail.items.front()));
  EXPECT_EQ(joined.GetSize(), list.size() + 23u) << "the child's 5-byte key makes a 23-byte item";
  EXPECT_FALSE(joined.dirty);
  EXPECT_EQ(serialised(joined), list_of({foreign_item({1, 2}), own_item("a"), own_item("child")}));
  ParsedIDList deep = head.DeepCopy();
  EXPECT_NE(deep.items.front().get(), head.items.front().get());
  // An assignment from a list whose size is stale leaves the size to be counted.
  ParsedIDList assigned;
  // A new sum is needed, because the size of joined has been counted by now and its flag is clear.
  ParsedIDList stale = head + tail;
  assigned = stale;
  EXPECT_TRUE(assigned.dirty);
  EXPECT_EQ(assigned.GetSize(), joined.GetSize());
}

TEST_F(ExtensionIDLists, ItemsCompareAndOrder) {
  // The byte vector dies at the end of this expression, so the returned item has to own its bytes.
  // The shared pointer keeps it alive after the parsed list is gone.
  auto parsed_item = [](const bytes_t& item) { return ParseIDList(as_list(list_of({item}))).items.front(); };
  const item_ptr a = parsed_item(own_item("a")), b = parsed_item(own_item("b")), ab = parsed_item(own_item("ab"));
  const item_ptr f1 = parsed_item(foreign_item({1, 2, 3})), f2 = parsed_item(foreign_item({1, 2, 4}));
  const item_ptr f_short = parsed_item(foreign_item({9}));
  // Kind decides first, and an own item ranks above a foreign one. Within a kind the size comes
  // next, so "b" with 19 bytes precedes "ab" with 20, and bytes settle a tie.
  struct row {
    const char* what;
    item_ptr left, right;
    int order;
    bool equal;
  } rows[] = {
      {"own before foreign answers 1", a, f1, 1, false},
      {"foreign before own answers -1", f1, a, -1, false},
      {"own a before own b", a, b, -1, false},
      {"own b after own a", b, a, 1, false},
      {"the shorter own item first", b, ab, -1, false},
      {"the shorter foreign item first", f_short, f1, -1, false},
      {"foreign items by their bytes", f2, f1, 1, false},
      {"an own item and its clone", a, a->Clone(), 0, true},
      {"a foreign item and its clone", f1, f1->Clone(), 0, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const int order = r.left->Compare(r.right);
    // Reduced to its sign, as a comparison may answer any positive or negative number.
    EXPECT_EQ((order > 0) - (order < 0), r.order);
    EXPECT_EQ(r.left->IsEqual(r.right), r.equal);
  }
  // Keys compare up to their first zero.
  bytes_t cut = own_item("ax");
  cut[19] = 0;
  bytes_t other_cut = own_item("ay");
  other_cut[19] = 0;
  EXPECT_TRUE(parsed_item(cut)->IsEqual(parsed_item(other_cut)));
}

TEST_F(ExtensionIDLists, ArraysOfLists) {
  const bytes_t one = list_of({own_item("a")}), two = list_of({foreign_item({5}), own_item("b")});
  CIDListArray array;
  // A null pointer is accepted when the count is zero.
  EXPECT_EQ(array.CopyFrom(nullptr, 0), S_OK);
  EXPECT_EQ(array.GetCount(), 0u);
  const LPCITEMIDLIST lists[] = {as_list(one), as_list(two), as_list(one), as_list(two), as_list(one)};
  ASSERT_EQ(array.CopyFrom(lists, 5), S_OK);
  ASSERT_EQ(array.GetCount(), 5u);
  EXPECT_GE(array.GetCapacity(), 5u);
  for (UINT i = 0; i < 5; ++i) {
    EXPECT_NE(array.GetAt(i), lists[i]) << "a private copy";
    EXPECT_EQ(ILGetSize(array.GetAt(i)), ILGetSize(lists[i]));
    EXPECT_EQ(std::memcmp(array.GetAt(i), lists[i], ILGetSize(lists[i])), 0);
  }
  const LPCITEMIDLIST with_null[] = {as_list(one), nullptr};
  // The array still held five lists when the null entry was met. They are gone as well, so a
  // caller cannot fall back on the earlier content after a failure.
  EXPECT_EQ(array.CopyFrom(with_null, 2), E_INVALIDARG);
  EXPECT_EQ(array.GetCount(), 0u) << "a failed copy leaves the array empty";
  EXPECT_EQ(array.GetCapacity(), 0u);
  // The array can be filled again after a failed copy; RemoveAll then gives up the buffer along
  // with the lists.
  ASSERT_EQ(array.Add(as_list(two)), S_OK);
  array.RemoveAll();
  EXPECT_EQ(array.GetCount(), 0u);
  EXPECT_EQ(array.GetCapacity(), 0u);

  // An array handed out in task memory goes with FreeIDListArray (the balance check proves it).
  auto* handed = static_cast<LPITEMIDLIST*>(CoTaskMemAlloc(2 * sizeof(LPITEMIDLIST)));
  // FreeIDListArray takes over both clones and the block that holds them, so none of these
  // pointers may be used after the call.
  handed[0] = ILClone(as_list(one));
  handed[1] = ILClone(as_list(two));
  FreeIDListArray(handed, 2);
}

TEST_F(ExtensionIDLists, TheRootListAndItsName) {
  PIDLIST_ABSOLUTE root = nullptr;
  ASSERT_EQ(GetRootIDList(&root), S_OK);
  // Two items of 0x14 (20) bytes each and the terminator make the 42 bytes.
  const bytes_t expected = {
      0x14, 0x00, 0x1F, 0x50, 0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10, 0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30,
      0x30, 0x9D, 0x14, 0x00, 0x2E, 0x80, 0xB5, 0x47, 0xA9, 0x5F, 0x0A, 0x65, 0x74, 0x43, 0x8A, 0x9A, 0x5E, 0xFA,
      0x4F, 0x12, 0x68, 0x34, 0x00, 0x00};
  ASSERT_EQ(ILGetSize(root), 42u);
  EXPECT_EQ(bytes_t(reinterpret_cast<const BYTE*>(root), reinterpret_cast<const BYTE*>(root) + 42), expected);
  EXPECT_EQ(GetRootIDList(nullptr), E_POINTER);

  // The sum is built before the root is freed, and the parsed items keep their own bytes, so item
  // stays usable afterwards.
  ParsedIDList item = ParseIDList(root) + ParsedIDList("folder") + ParsedIDList("file");
  CoTaskMemFree(root);
  std::wstring prefix;
  ASSERT_EQ(GetNamespaceDisplayPrefix(item, SHGDN_FORPARSING, prefix), S_OK);
  // The prefix covers the two items of the root; "folder" and "file" add nothing to it.
  EXPECT_EQ(prefix, L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}");
  ASSERT_EQ(GetNamespaceDisplayPrefix(item, SHGDN_NORMAL, prefix), S_OK);
  // The string is replaced, not appended to, so one variable can serve several calls.
  EXPECT_EQ(prefix, L"Cloud");
  // With another item in front, the list no longer starts with the root's two items and has no
  // prefix to give.
  EXPECT_EQ(GetNamespaceDisplayPrefix(ParsedIDList("a") + item, SHGDN_FORPARSING, prefix), E_UNEXPECTED);
}

}  // namespace
