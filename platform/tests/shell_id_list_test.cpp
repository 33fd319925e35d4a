// Item ID lists of one item per element, the desktop's folders over them, items made from lists,
// the shell's data object with its ID-list array, known folders and perceived types.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tests/shell_test_support.h"
#include "platform/windows.h"

namespace {

using namespace shell_test;
using kind = win::shell::layer_item::kind_t;
using item_ptr = ATL::CComPtr<IShellItem>;

// Checks the shell layer from the bytes of an item ID list up to folders, items, data objects,
// known folders and exported functions. Many tests parse a name on the T: drive into a list, hand
// that list to a shell function and compare the result with the name or list they began with. The
// static helper turns a list into the sequence of its item kinds for such a comparison. Tests that
// set environment variables do so before the calls that depend on them and unset them at the end,
// because the environment is shared by the whole process.
class ShellLists : public ShellOnTempDrive {
 protected:
  static std::vector<kind> kinds(PCUIDLIST_RELATIVE pidl) {
    std::vector<kind> out;
    // The walk steps from item to item by the size stored in cb and ends at the terminator, whose
    // cb is 0. The null check lets a null list yield an empty vector.
    for (PCUIDLIST_RELATIVE at = pidl; at && at->mkid.cb; at = ILGetNext(at)) {
      win::shell::layer_item item;
      // EXPECT is needed here, since a fatal ASSERT returns without a value and this function
      // returns a vector. An item that fails to decode still adds an entry, so the vector keeps
      // one element per item.
      EXPECT_TRUE(win::shell::decode_item(&at->mkid, item));
      out.push_back(item.kind);
    }
    return out;
  }
};

// Takes a name through parse into a list and back through parsing_name_of, checking the kinds and
// the item count on the way. T:\Docs\a.txt becomes four items: the computer, the drive, one folder
// and the file. A share name begins with server and share items and has no computer item in front.
TEST_F(ShellLists, EveryElementIsAnItemAndTheNameComesBack) {
  // Puts the fixture's host directory behind the share for as long as this test runs, so that the
  // row with the \\srv\docs name has real folders to resolve to.
  win::scoped_drive share(L"\\\\srv\\docs", host_);
  struct row {
    std::wstring name;
    std::vector<kind> kinds;
  } rows[] = {
      {L"T:\\Docs\\a.txt", {kind::computer, kind::drive, kind::folder, kind::file}},
      {L"T:\\", {kind::computer, kind::drive}},
      {k_computer, {kind::computer}},
      {L"\\\\srv\\docs\\Docs\\Sub", {kind::server, kind::share, kind::folder, kind::folder}},
      {std::wstring(k_cloud) + L"\\Photos\\cat.jpg", {kind::computer, kind::class_item, kind::class_child, kind::class_child}},
  };
  for (const auto& r : rows) {
    // Narrows the name character by character for the failure message; the comparisons below use
    // the wide name.
    SCOPED_TRACE(std::string(r.name.begin(), r.name.end()));
    list_holder list{parse(r.name)};
    ASSERT_NE(list.pidl, nullptr);
    EXPECT_EQ(kinds(list.pidl), r.kinds);
    EXPECT_EQ(win::shell::parsing_name_of(list.pidl), r.name);
    EXPECT_EQ(win::shell::item_count(list.pidl), r.kinds.size());
  }
}

// Fixes the layout byte by byte, because code that reads the bytes directly depends on these
// offsets as much as on decode_item.
TEST_F(ShellLists, ItemBytesFollowTheLayerForm) {
  list_holder list{parse(L"T:\\Docs\\a.txt")};
  // Offsets into bytes start at the first item: 0 and 1 hold cb, 2 the type, 3 the second marker
  // byte and 4 to 19 the class, which makes 20.
  const auto* bytes = reinterpret_cast<const BYTE*>(list.pidl);
  // The computer item: 20 bytes, 0x1F 0x50 and the class.
  ASSERT_EQ(list.pidl->mkid.cb, 20);
  EXPECT_EQ(bytes[2], 0x1F);
  EXPECT_EQ(bytes[3], 0x50);
  EXPECT_EQ(std::memcmp(bytes + 4, &CLSID_MyComputer, sizeof(CLSID)), 0);
  // The drive: 0x2F and "T:\" in UTF-16LE with its terminator.
  const BYTE drive[] = {11, 0, 0x2F, 'T', 0, ':', 0, '\\', 0, 0, 0};
  // Items follow each other without padding, so the drive starts at offset 20, the cb of the
  // computer item. Its own cb of 11 is 2 size bytes, 1 type byte and four UTF-16 units of 2 bytes.
  EXPECT_EQ(std::memcmp(bytes + 20, drive, sizeof(drive)), 0);
  // The file: 0x32, attributes, size, time, name.
  win::shell::layer_item file;
  ASSERT_TRUE(win::shell::decode_item(&ILFindLastID(list.pidl)->mkid, file));
  EXPECT_EQ(file.kind, kind::file);
  EXPECT_EQ(file.text, L"a.txt");
  // The file holds the five letters "alpha", which the stream test further down reads back.
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(file.attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // Joining the two halves with OR gives zero just when both are zero, so one check shows that a
  // time was stored.
  EXPECT_NE(file.write_time.dwLowDateTime | file.write_time.dwHighDateTime, 0u);
  EXPECT_EQ(reinterpret_cast<const BYTE*>(ILFindLastID(list.pidl))[2], 0x32);
  // The size is the sum of the cb values plus the 2-byte terminator: computer 20, drive 11, then
  // the folder, reached by two steps from the start, and the file.
  EXPECT_EQ(ILGetSize(list.pidl), 20u + 11u + ILGetNext(ILGetNext(list.pidl))->mkid.cb + ILFindLastID(list.pidl)->mkid.cb + 2u);
}

// Feeds decode_item single items that carry a plausible size but broken contents, and expects a
// refusal for each row.
TEST_F(ShellLists, MalformedItemsAreNotRead) {
  struct row {
    const char* what;
    // The first two bytes are cb in little-endian order and match the number of bytes in the row,
    // so the refusal has to come from the contents. In "odd text" three bytes follow the type,
    // which cannot be whole UTF-16 units; the cut computer item has 2 of the 16 class bytes.
    std::vector<BYTE> bytes;
  } rows[] = {
      {"text without its terminator", {7, 0, 0x2F, 'T', 0, ':', 0}},
      {"odd text", {6, 0, 0x2F, 'T', 0, 0}},
      {"unknown type", {5, 0, 0x77, 0, 0}},
      {"cut computer item", {6, 0, 0x1F, 0x50, 1, 2}},
      {"file without its fields", {9, 0, 0x32, 1, 0, 0, 0, 0, 0}},
  };
  for (const auto& r : rows) {
    win::shell::layer_item item;
    EXPECT_FALSE(win::shell::decode_item(reinterpret_cast<const SHITEMID*>(r.bytes.data()), item)) << r.what;
  }
}

// Takes a list apart and joins it again: the parent from ILRemoveLastID combined with the copied
// last item must equal the original. The second half covers empty and null lists, which give
// different answers.
TEST_F(ShellLists, ListFunctionsWalkCopyJoinAndCut) {
  list_holder file{parse(L"T:\\Docs\\a.txt")};
  // ILRemoveLastID shortens the list in place by writing a terminator over the last item, so it
  // works on a clone and leaves file whole for the comparisons below.
  list_holder folder{ILClone(file.pidl)};
  ASSERT_TRUE(ILRemoveLastID(folder.pidl));
  EXPECT_EQ(win::shell::parsing_name_of(folder.pidl), L"T:\\Docs");
  // ILFindLastID points into the memory of file; cloning the tail gives a separate list with its
  // own terminator and its own lifetime.
  list_holder last{ILClone(ILFindLastID(file.pidl))};
  list_holder joined{ILCombine(folder.pidl, last.pidl)};
  EXPECT_TRUE(ILIsEqual(joined.pidl, file.pidl));
  EXPECT_FALSE(ILIsEqual(folder.pidl, file.pidl));
  list_holder first{ILCloneFirst(file.pidl)};
  EXPECT_EQ(win::shell::parsing_name_of(first.pidl), k_computer);
  // The copy holds the 20-byte computer item and a 2-byte terminator.
  EXPECT_EQ(ILGetSize(first.pidl), 22u);
  // An empty list is just the terminator, a cb of zero. It still has a size of 2, while a null
  // list has size 0.
  const USHORT empty = 0;
  auto* empty_list = reinterpret_cast<PIDLIST_RELATIVE>(const_cast<USHORT*>(&empty));
  // There is no item to cut, so the call must report FALSE without writing; the memory behind the
  // cast is a const object.
  EXPECT_FALSE(ILRemoveLastID(empty_list));
  EXPECT_EQ(ILGetNext(empty_list), nullptr);
  // With no items, the last ID is the terminator itself, so the same pointer comes back, whereas
  // ILGetNext gives null.
  EXPECT_EQ(ILFindLastID(empty_list), empty_list);
  EXPECT_EQ(ILGetSize(nullptr), 0u);
  EXPECT_EQ(ILClone(nullptr), nullptr);
  EXPECT_EQ(ILCombine(nullptr, nullptr), nullptr);
  list_holder simple{SHSimpleIDListFromPath(L"T:\\Docs\\a.txt")};
  EXPECT_TRUE(ILIsEqual(simple.pidl, file.pidl));
  // The name must exist on the drive: a missing entry gives null and no list with guessed
  // attributes.
  EXPECT_EQ(SHSimpleIDListFromPath(L"T:\\Docs\\missing"), nullptr);
}

// Covers which lists have a file-system path and how a list splits into its parent folder and last
// item.
TEST_F(ShellLists, PathsAndParentsOfLists) {
  list_holder file{parse(L"T:\\Docs\\a.txt")};
  list_holder computer{parse(k_computer)};
  list_holder cloud{parse(std::wstring(k_cloud) + L"\\Photos")};
  wchar_t path[MAX_PATH];
  EXPECT_TRUE(SHGetPathFromIDListW(file.pidl, path));
  EXPECT_STREQ(path, L"T:\\Docs\\a.txt");
  EXPECT_FALSE(SHGetPathFromIDListW(computer.pidl, path));
  // The buffer still held the path from the call before, so the empty string shows that a failure
  // clears it.
  EXPECT_STREQ(path, L"");
  EXPECT_FALSE(SHGetPathFromIDListW(cloud.pidl, path));

  ATL::CComPtr<IShellFolder> parent;
  PCUITEMID_CHILD last = nullptr;
  ASSERT_EQ(SHBindToParent(file.pidl, IID_IShellFolder, reinterpret_cast<void**>(&parent), &last), S_OK);
  // The child comes back as a pointer into the caller's list and not as a copy. It must not be
  // freed, and it is valid only as long as file is.
  EXPECT_EQ(last, ILFindLastID(file.pidl));
  STRRET name{};
  ASSERT_EQ(parent->GetDisplayNameOf(last, SHGDN_FORPARSING, &name), S_OK);
  LPWSTR text = nullptr;
  ASSERT_EQ(StrRetToStrW(&name, last, &text), S_OK);
  EXPECT_EQ(taken(text), L"T:\\Docs\\a.txt");
  ATL::CComPtr<IShellFolder> desktop_parent;
  // A list of one item has the desktop as its parent, which is then recognised by its
  // current-folder list of 2 bytes, the bare terminator.
  ASSERT_EQ(SHBindToParent(computer.pidl, IID_IShellFolder, reinterpret_cast<void**>(&desktop_parent), &last), S_OK);
  PIDLIST_ABSOLUTE current = nullptr;
  ATL::CComPtr<IPersistFolder2> persist;
  ASSERT_EQ(desktop_parent->QueryInterface(IID_IPersistFolder2, reinterpret_cast<void**>(&persist)), S_OK);
  ASSERT_EQ(persist->GetCurFolder(&current), S_OK);
  EXPECT_EQ(ILGetSize(current), 2u) << "the desktop's list is empty";
  ILFree(current);
  const USHORT empty = 0;
  ATL::CComPtr<IShellFolder> none;
  // An empty list has no last item to split off, so it has no parent either.
  EXPECT_EQ(SHBindToParent(reinterpret_cast<PCIDLIST_ABSOLUTE>(&empty), IID_IShellFolder,
                           reinterpret_cast<void**>(&none), &last),
            E_INVALIDARG);
}

// Opens a folder twice with the same selected file, named once by its last item and once by its
// full list, and expects both calls to record the same child path.
TEST_F(ShellLists, OpeningsNameChildrenBelowTheFolder) {
  // The recorded openings outlive a single call, so they are cleared first to make the count of 2
  // below exact, and again at the end for the tests that follow.
  win::shell::reset_folder_openings();
  list_holder folder{parse(L"T:\\Docs")};
  list_holder file{parse(L"T:\\Docs\\a.txt")};
  // This child is a single item relative to the folder. The one on the next line is the whole list
  // from the desktop down, which must not be appended to the folder a second time.
  PCUITEMID_CHILD relative[] = {ILFindLastID(file.pidl)};
  PCUITEMID_CHILD absolute[] = {file.pidl};
  ASSERT_EQ(SHOpenFolderAndSelectItems(folder.pidl, 1, relative, 0), S_OK);
  ASSERT_EQ(SHOpenFolderAndSelectItems(folder.pidl, 1, absolute, 0), S_OK);
  const auto openings = win::shell::recorded_folder_openings();
  ASSERT_EQ(openings.size(), 2u);
  for (const auto& opening : openings) {
    EXPECT_EQ(opening.folder, L"T:\\Docs");
    EXPECT_EQ(opening.children, std::vector<std::wstring>{L"T:\\Docs\\a.txt"});
  }
  win::shell::reset_folder_openings();
}

// Covers the three forms a STRRET can take, plus an unknown one. The wide and narrow forms carry
// their own text and work with a null item; the offset form reads its text from the item.
TEST_F(ShellLists, StrRetKindsBecomeWideText) {
  STRRET wide{};
  wide.uType = STRRET_WSTR;
  ASSERT_EQ(SHStrDupW(L"wide", &wide.pOleStr), S_OK);
  LPWSTR text = nullptr;
  EXPECT_EQ(StrRetToStrW(&wide, nullptr, &text), S_OK);
  // Ownership moves from the STRRET to the caller. The cleared pointer keeps the text from being
  // freed twice.
  EXPECT_EQ(wide.pOleStr, nullptr) << "the text is handed over";
  EXPECT_EQ(taken(text), L"wide");
  STRRET narrow{};
  narrow.uType = STRRET_CSTR;
  // The bytes C3 B6 are the UTF-8 form of U+00F6, so the expected result shows that narrow text is
  // read as UTF-8.
  std::strcpy(narrow.cStr, "narr\xC3\xB6w");
  EXPECT_EQ(StrRetToStrW(&narrow, nullptr, &text), S_OK);
  EXPECT_EQ(taken(text), L"narr\u00F6w");
  // An item of cb 8: two size bytes, x, y and the four letters of the name. The hex escape for the
  // zero byte ends at x, which is no hex digit, and the literal's own zero ends the text.
  const char item[] = "\x08\x00xyname";
  STRRET offset{};
  offset.uType = STRRET_OFFSET;
  // The offset counts from the start of the item, size field included: 2 bytes of cb and then x
  // and y put the name at 4.
  offset.uOffset = 4;
  EXPECT_EQ(StrRetToStrW(&offset, reinterpret_cast<PCUITEMID_CHILD>(item), &text), S_OK);
  EXPECT_EQ(taken(text), L"name");
  STRRET unknown{};
  unknown.uType = 9;
  EXPECT_EQ(StrRetToStrW(&unknown, nullptr, &text), E_INVALIDARG);
}

// Binds each folder from the desktop, parses one child below it and checks the child's names and
// attributes. The list the folder reports about itself must equal the one it was bound with.
TEST_F(ShellLists, FoldersBoundFromTheDesktopAnswerForTheirItems) {
  ATL::CComPtr<IShellFolder> desktop;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  struct row {
    std::wstring folder;
    std::wstring child;
    std::wstring parsing, in_folder, normal, address;
    SFGAOF attributes;
  } rows[] = {
      {L"T:\\Docs", L"a.txt", L"T:\\Docs\\a.txt", L"a.txt", L"a.txt", L"T:\\Docs\\a.txt", SFGAO_STREAM},
      {L"T:\\", L"Docs", L"T:\\Docs", L"Docs", L"Docs", L"T:\\Docs", SFGAO_FOLDER},
      {k_computer, L"T:\\", L"T:\\", L"T:\\", L"T:", L"T:\\", SFGAO_FOLDER},
      {k_cloud, L"Photos", std::wstring(k_cloud) + L"\\Photos", L"Photos", L"Photos", L"Computer\\Cloud\\Photos",
       SFGAO_FOLDER},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.parsing.begin(), r.parsing.end()));
    list_holder folder_list{parse(r.folder)};
    ATL::CComPtr<IShellFolder> folder;
    ASSERT_EQ(desktop->BindToObject(folder_list.pidl, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder)), S_OK);
    PIDLIST_RELATIVE child = nullptr;
    // ParseDisplayName takes a writable string, so it gets a copy of the name from the const row.
    std::wstring child_name = r.child;
    // In and out value: it goes in as the attributes asked about and comes back as those the item
    // has. For a.txt, FOLDER and STREAM go in and STREAM alone comes out.
    ULONG attributes = SFGAO_FOLDER | SFGAO_STREAM;
    ASSERT_EQ(folder->ParseDisplayName(nullptr, nullptr, child_name.data(), nullptr, &child, &attributes), S_OK);
    EXPECT_EQ(win::shell::item_count(child), 1u) << "one item below the folder";
    EXPECT_EQ(attributes, r.attributes);
    // Captures child by reference and is called after the parse has filled it. The text in the
    // result belongs to the caller, and taken receives it.
    auto name = [&](SHGDNF flags) {
      STRRET out{};
      EXPECT_EQ(folder->GetDisplayNameOf(child, flags, &out), S_OK);
      EXPECT_EQ(out.uType, STRRET_WSTR);
      return taken(out.pOleStr);
    };
    EXPECT_EQ(name(SHGDN_FORPARSING), r.parsing);
    EXPECT_EQ(name(SHGDN_INFOLDER | SHGDN_FORPARSING), r.in_folder);
    EXPECT_EQ(name(SHGDN_NORMAL), r.normal);
    EXPECT_EQ(name(SHGDN_INFOLDER | SHGDN_FOREDITING), r.normal);
    EXPECT_EQ(name(SHGDN_FORPARSING | SHGDN_FORADDRESSBAR), r.address);
    SFGAOF mask = SFGAO_FOLDER | SFGAO_STREAM | SFGAO_FILESYSTEM;
    PCUITEMID_CHILD children[] = {child};
    EXPECT_EQ(folder->GetAttributesOf(1, children, &mask), S_OK);
    // The file-system bit was asked for as well but is masked out here, because the rows do not
    // state it.
    EXPECT_EQ(mask & (SFGAO_FOLDER | SFGAO_STREAM), r.attributes);
    PIDLIST_ABSOLUTE current = nullptr;
    ATL::CComPtr<IPersistIDList> persist;
    ASSERT_EQ(folder->QueryInterface(IID_IPersistIDList, reinterpret_cast<void**>(&persist)), S_OK);
    ASSERT_EQ(persist->GetIDList(&current), S_OK);
    // The folder was bound directly from the desktop, so its own list is absolute and can be
    // compared whole.
    EXPECT_TRUE(ILIsEqual(current, folder_list.pidl));
    ILFree(current);
    ILFree(child);
  }
}

// The interface asked for decides the outcome of BindToObject: a file gives a stream and refuses
// to be a folder, and a folder does the reverse.
TEST_F(ShellLists, FilesBindAsStreamsAndNotAsFolders) {
  ATL::CComPtr<IShellFolder> desktop;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  list_holder file{parse(L"T:\\Docs\\a.txt")};
  list_holder folder{parse(L"T:\\Docs")};
  ATL::CComPtr<IStream> stream;
  ASSERT_EQ(desktop->BindToObject(file.pidl, nullptr, win::iid_of<IStream>(), reinterpret_cast<void**>(&stream)), S_OK);
  char data[16] = {};
  ULONG read = 0;
  ASSERT_EQ(stream->Read(data, sizeof(data), &read), S_OK);
  // The string is built from the count that was read, since the stream does not terminate the
  // buffer.
  EXPECT_EQ(std::string(data, read), "alpha");
  stream.Release();
  ATL::CComPtr<IShellFolder> not_folder;
  EXPECT_EQ(desktop->BindToObject(file.pidl, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&not_folder)),
            E_NOINTERFACE);
  ATL::CComPtr<IStream> not_stream;
  EXPECT_EQ(desktop->BindToObject(folder.pidl, nullptr, win::iid_of<IStream>(), reinterpret_cast<void**>(&not_stream)),
            E_NOINTERFACE);
  // The list was parsed while the file was there and stays a well-formed list afterwards. Binding
  // looks at the disk again, so the answer becomes "file not found" and not E_NOINTERFACE.
  std::filesystem::remove(host("Docs/a.txt"));
  EXPECT_EQ(desktop->BindToObject(file.pidl, nullptr, win::iid_of<IStream>(), reinterpret_cast<void**>(&not_stream)),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// Makes the same file's item in five ways and expects them to be indistinguishable by name and by
// Compare. The rest covers refused input, binding an item to its folder and the one-item array.
TEST_F(ShellLists, ItemsFromListsParentsAndRelativeNames) {
  list_holder file{parse(L"T:\\Docs\\a.txt")};
  list_holder folder{parse(L"T:\\Docs")};
  // A failed call turns into the text "failed", so it shows up as a mismatch in the name
  // comparisons.
  auto name_of = [&](IShellItem* item, SIGDN form) {
    LPWSTR text = nullptr;
    HRESULT hr = item->GetDisplayName(form, &text);
    return SUCCEEDED(hr) ? taken(text) : L"failed";
  };
  item_ptr from_list, with_parent, with_folder, absolute, relative, folder_item;
  ASSERT_EQ(SHCreateItemFromIDList(file.pidl, IID_IShellItem, reinterpret_cast<void**>(&from_list)), S_OK);
  // Here the parent is given as an absolute list and the child as a single item; the next such
  // call gives the parent as a bound folder object.
  ASSERT_EQ(SHCreateItemWithParent(folder.pidl, nullptr, ILFindLastID(file.pidl), IID_IShellItem,
                                   reinterpret_cast<void**>(&with_parent)),
            S_OK);
  ATL::CComPtr<IShellFolder> desktop, docs;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  ASSERT_EQ(desktop->BindToObject(folder.pidl, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&docs)), S_OK);
  ASSERT_EQ(SHCreateItemWithParent(nullptr, docs, ILFindLastID(file.pidl), IID_IShellItem,
                                   reinterpret_cast<void**>(&with_folder)),
            S_OK);
  // With neither a parent list nor a parent folder, the child list is taken as absolute, counted
  // from the desktop.
  ASSERT_EQ(SHCreateItemWithParent(nullptr, nullptr, file.pidl, IID_IShellItem, reinterpret_cast<void**>(&absolute)),
            S_OK);
  ASSERT_EQ(SHCreateItemFromIDList(folder.pidl, IID_IShellItem, reinterpret_cast<void**>(&folder_item)), S_OK);
  ASSERT_EQ(SHCreateItemFromRelativeName(folder_item, L"a.txt", nullptr, IID_IShellItem,
                                         reinterpret_cast<void**>(&relative)),
            S_OK);
  for (IShellItem* item : {from_list.p, with_parent.p, with_folder.p, absolute.p, relative.p}) {
    EXPECT_EQ(name_of(item, SIGDN_DESKTOPABSOLUTEPARSING), L"T:\\Docs\\a.txt");
    EXPECT_EQ(name_of(item, SIGDN_NORMALDISPLAY), L"a.txt");
    EXPECT_EQ(name_of(item, SIGDN_PARENTRELATIVEPARSING), L"a.txt");
    EXPECT_EQ(name_of(item, SIGDN_FILESYSPATH), L"T:\\Docs\\a.txt");
    EXPECT_EQ(name_of(item, SIGDN_URL), L"file:///T:/Docs/a.txt");
    // Starts at a value other than 0, so that the 0 expected below must have been written by
    // Compare.
    int order = 7;
    EXPECT_EQ(item->Compare(from_list, 0, &order), S_OK);
    EXPECT_EQ(order, 0);
    // Different items give S_FALSE, which is still a success code; a caller testing with SUCCEEDED
    // has to look at order as well.
    EXPECT_EQ(item->Compare(folder_item, 0, &order), S_FALSE);
    EXPECT_NE(order, 0);
  }
  const USHORT empty = 0;
  item_ptr none;
  EXPECT_EQ(SHCreateItemFromIDList(reinterpret_cast<PCIDLIST_ABSOLUTE>(&empty), IID_IShellItem,
                                   reinterpret_cast<void**>(&none)),
            E_INVALIDARG);
  EXPECT_EQ(SHCreateItemWithParent(folder.pidl, nullptr, nullptr, IID_IShellItem, reinterpret_cast<void**>(&none)),
            E_INVALIDARG);
  EXPECT_EQ(SHCreateItemFromRelativeName(folder_item, L"missing", nullptr, IID_IShellItem,
                                         reinterpret_cast<void**>(&none)),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

  ATL::CComPtr<IShellFolder> bound;
  // BHID_SFObject turns a folder's item into its IShellFolder, whose current-folder list must
  // equal the list the item was made from.
  ASSERT_EQ(folder_item->BindToHandler(nullptr, BHID_SFObject, IID_IShellFolder, reinterpret_cast<void**>(&bound)), S_OK);
  PIDLIST_ABSOLUTE current = nullptr;
  ATL::CComPtr<IPersistFolder2> persist;
  ASSERT_EQ(bound->QueryInterface(IID_IPersistFolder2, reinterpret_cast<void**>(&persist)), S_OK);
  ASSERT_EQ(persist->GetCurFolder(&current), S_OK);
  EXPECT_TRUE(ILIsEqual(current, folder.pidl));
  ILFree(current);
  EXPECT_EQ(from_list->BindToHandler(nullptr, BHID_SFObject, IID_IShellFolder, reinterpret_cast<void**>(&none)),
            E_NOINTERFACE)
      << "a file is no folder";

  ATL::CComPtr<IShellItemArray> array;
  ASSERT_EQ(SHCreateShellItemArrayFromShellItem(from_list, IID_IShellItemArray, reinterpret_cast<void**>(&array)), S_OK);
  DWORD count = 0;
  ASSERT_EQ(array->GetCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  item_ptr first;
  ASSERT_EQ(array->GetItemAt(0, &first), S_OK);
  // The array hands back the very object it was made from, not an equal new item.
  EXPECT_EQ(first.p, from_list.p);
  // The index is zero-based, so with a count of 1 the index 1 is already past the end.
  EXPECT_EQ(array->GetItemAt(1, &none), E_INVALIDARG);
  ATL::CComPtr<IShellItemArray> no_array;
  EXPECT_EQ(SHCreateShellItemArrayFromShellItem(nullptr, IID_IShellItemArray, reinterpret_cast<void**>(&no_array)),
            E_INVALIDARG);
}

// Counts the releases of a medium's owner.
struct release_counter : IUnknown {
  // A plain count that a test reads and sets. Release does not delete, because the object lives on
  // the test's stack.
  long refs = 1;
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    // Refuses all interfaces, so the code under test can use the object for nothing but counting
    // references.
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

// Reads the ID-list array out of a folder's data object byte by byte, then checks which requests
// are refused, who owns a value that was set, and how the formats are enumerated.
TEST_F(ShellLists, DataObjectsCarryTheIdListArray) {
  list_holder folder{parse(L"T:\\Docs")};
  list_holder a{parse(L"T:\\Docs\\a.txt")}, b{parse(L"T:\\Docs\\b.txt")}, sub{parse(L"T:\\Docs\\Sub")};
  // The pointers reach into a, b and sub, so those lists must stay alive while the array is in
  // use.
  PCUITEMID_CHILD children[] = {ILFindLastID(a.pidl), ILFindLastID(b.pidl), ILFindLastID(sub.pidl)};
  ATL::CComPtr<IShellFolder> desktop, docs;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  ASSERT_EQ(desktop->BindToObject(folder.pidl, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&docs)), S_OK);
  ATL::CComPtr<IDataObject> data;
  ASSERT_EQ(docs->GetUIObjectOf(nullptr, 3, children, IID_IDataObject, nullptr, reinterpret_cast<void**>(&data)), S_OK);

  const UINT format = RegisterClipboardFormatW(CFSTR_SHELLIDLIST);
  ASSERT_NE(format, 0u);
  // The tymed field is a mask of acceptable media. Two are offered, and the object must pick the
  // memory block, the one it can supply.
  FORMATETC asked{static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL | TYMED_ISTREAM};
  STGMEDIUM medium{};
  ASSERT_EQ(data->GetData(&asked, &medium), S_OK);
  ASSERT_EQ(medium.tymed, TYMED_HGLOBAL);
  EXPECT_EQ(medium.pUnkForRelease, nullptr);
  const auto* cida = static_cast<const BYTE*>(GlobalLock(medium.hGlobal));
  // The block starts with the count, followed by one offset for the folder and one for each child:
  // 3 children make 4 offsets.
  UINT count = 0, offsets[4] = {};
  std::memcpy(&count, cida, sizeof(UINT));
  std::memcpy(offsets, cida + sizeof(UINT), sizeof(offsets));
  ASSERT_EQ(count, 3u);
  // The header is one count and four offsets, 5 times 4 bytes, so the folder's list begins at byte
  // 20.
  EXPECT_EQ(offsets[0], 5 * sizeof(UINT));
  EXPECT_TRUE(ILIsEqual(reinterpret_cast<PCIDLIST_ABSOLUTE>(cida + offsets[0]), folder.pidl));
  for (int i = 0; i < 3; ++i) {
    // Offset 0 belongs to the folder, so child i is found at i + 1. Each child is a list of its
    // own with a terminator, which ILGetSize counts.
    const auto* child = reinterpret_cast<PCUIDLIST_RELATIVE>(cida + offsets[i + 1]);
    EXPECT_EQ(ILGetSize(child), ILGetSize(children[i]));
    EXPECT_EQ(std::memcmp(child, children[i], ILGetSize(child)), 0);
  }
  // The last child ends exactly where the block ends, so there are no spare bytes behind it.
  EXPECT_EQ(offsets[3] + ILGetSize(children[2]), GlobalSize(medium.hGlobal));
  GlobalUnlock(medium.hGlobal);
  // No owner was named in pUnkForRelease, so this call frees the block itself and resets the
  // medium.
  ReleaseStgMedium(&medium);
  EXPECT_EQ(medium.tymed, TYMED_NULL);

  // Each row departs from the accepted request in one field, so a refusal can be traced to that
  // field.
  struct mismatch {
    const char* what;
    FORMATETC format;
  } mismatches[] = {
      {"other format",
       {static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"Quillmere format nobody holds")), nullptr, DVASPECT_CONTENT,
        -1, TYMED_HGLOBAL}},
      {"stream only", {static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM}},
      {"icon aspect", {static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_ICON, -1, TYMED_HGLOBAL}},
      {"one page", {static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, 0, TYMED_HGLOBAL}},
  };
  for (auto& m : mismatches) {
    EXPECT_EQ(data->QueryGetData(&m.format), DV_E_FORMATETC) << m.what;
    EXPECT_EQ(data->GetData(&m.format, &medium), DV_E_FORMATETC) << m.what;
  }

  // A value set with release belongs to the object; one owned by another object is copied and its
  // owner let go.
  const UINT effect = RegisterClipboardFormatW(L"Preferred DropEffect");
  FORMATETC dword{static_cast<CLIPFORMAT>(effect), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  release_counter owner;
  // The medium names an owner, which means the block is not for its receiver to free; letting the
  // medium go amounts to a Release on the owner.
  STGMEDIUM given{TYMED_HGLOBAL, {GlobalAlloc(GMEM_MOVEABLE, 4)}, &owner};
  *static_cast<DWORD*>(GlobalLock(given.hGlobal)) = 5;
  GlobalUnlock(given.hGlobal);
  // One reference stands for the test and one travels with the medium. SetData with TRUE takes
  // over the second and must release it once.
  owner.refs = 2;
  ASSERT_EQ(data->SetData(&dword, &given, TRUE), S_OK);
  EXPECT_EQ(owner.refs, 1) << "the owner was let go";
  // The block still belongs to the test and is freed before the value is read back. The 5 found
  // below therefore comes from the object's own copy.
  GlobalFree(given.hGlobal);
  ASSERT_EQ(data->GetData(&dword, &medium), S_OK);
  EXPECT_EQ(*static_cast<DWORD*>(GlobalLock(medium.hGlobal)), 5u);
  GlobalUnlock(medium.hGlobal);
  ReleaseStgMedium(&medium);

  ATL::CComPtr<IEnumFORMATETC> formats;
  ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, &formats), S_OK);
  FORMATETC listed[3] = {};
  ULONG fetched = 0;
  // Three are asked for and two exist, so Next fills two entries and returns S_FALSE. The ID-list
  // array comes first and the added format after it.
  EXPECT_EQ(formats->Next(3, listed, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(listed[0].cfFormat, format);
  EXPECT_EQ(listed[1].cfFormat, effect);
  ATL::CComPtr<IEnumFORMATETC> copy;
  ASSERT_EQ(formats->Reset(), S_OK);
  ASSERT_EQ(formats->Skip(1), S_OK);
  // The clone is taken after skipping one entry and carries that position along, so its first
  // result is the second format.
  ASSERT_EQ(formats->Clone(&copy), S_OK);
  // The pointer for the fetched count may be null when a single element is asked for.
  EXPECT_EQ(copy->Next(1, listed, nullptr), S_OK);
  EXPECT_EQ(listed[0].cfFormat, effect);
  EXPECT_EQ(data->DAdvise(&dword, 0, nullptr, nullptr), OLE_E_ADVISENOTSUPPORTED);
}

// Covers the three outcomes of ReleaseStgMedium: a block without an owner is freed, a block with
// an owner is left to that owner, and a file medium has its file deleted.
TEST_F(ShellLists, ReleasingAMediumFreesWhatItHoldsOrLetsItsOwnerGo) {
  STGMEDIUM block{TYMED_HGLOBAL, {GlobalAlloc(GMEM_MOVEABLE, 8)}, nullptr};
  ReleaseStgMedium(&block);  // the balance at the end shows the block went
  release_counter owner;
  owner.refs = 2;
  HGLOBAL kept = GlobalAlloc(GMEM_MOVEABLE, 8);
  STGMEDIUM owned{TYMED_HGLOBAL, {kept}, &owner};
  ReleaseStgMedium(&owned);
  EXPECT_EQ(owner.refs, 1);
  // The size of a live block is not zero, so this shows that the block was not freed along with
  // the medium. The test frees it next.
  EXPECT_NE(GlobalSize(kept), 0u) << "the owner's block stays";
  GlobalFree(kept);
  write("gone.tmp");
  LPWSTR name = nullptr;
  // The file name must come from the task allocator, because ReleaseStgMedium frees the string as
  // well as deleting the file.
  ASSERT_EQ(SHStrDupW(L"T:\\gone.tmp", &name), S_OK);
  STGMEDIUM file{TYMED_FILE, {nullptr}, nullptr};
  file.lpszFileName = name;
  ReleaseStgMedium(&file);
  EXPECT_FALSE(std::filesystem::exists(host("gone.tmp")));
  ReleaseStgMedium(nullptr);
}

// Wraps an inner data object and checks that requests for its format reach it, while the ID-list
// array is answered even without any children.
TEST_F(ShellLists, TheShellDataObjectHandsOtherFormatsToItsInnerObject) {
  list_holder folder{parse(L"T:\\Docs")};
  scripted_data inner;
  inner.format = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"Quillmere test format"));
  inner.has_block = true;
  inner.block = {7};
  {
    // The inner block ends the life of the outer object before the count is checked again. The
    // inner object was declared first and outlives it.
    ATL::CComPtr<IDataObject> data;
    ASSERT_EQ(SHCreateDataObject(folder.pidl, 0, nullptr, &inner, IID_IDataObject, reinterpret_cast<void**>(&data)), S_OK);
    // One reference is the test's own and the second is held by the shell data object.
    EXPECT_EQ(inner.refs, 2);
    FORMATETC own{static_cast<CLIPFORMAT>(inner.format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    EXPECT_EQ(data->QueryGetData(&own), S_OK);
    STGMEDIUM medium{};
    ASSERT_EQ(data->GetData(&own, &medium), S_OK);
    ReleaseStgMedium(&medium);
    FORMATETC ids{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_SHELLIDLIST)), nullptr, DVASPECT_CONTENT, -1,
                  TYMED_HGLOBAL};
    EXPECT_EQ(data->QueryGetData(&ids), S_OK);
    // Atoms are shared by the session, so a neighbouring number may be a format someone holds.
    FORMATETC other{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"Quillmere format nobody holds")), nullptr,
                    DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    EXPECT_EQ(data->QueryGetData(&other), DV_E_FORMATETC);
  }
  EXPECT_EQ(inner.refs, 1) << "the inner object is let go with the outer one";
  IDataObject* none = nullptr;
  EXPECT_EQ(CIDLData_CreateFromIDArray(nullptr, 0, nullptr, &none), E_INVALIDARG);
  // A count of 2 with no child array is refused, whereas the count of 0 with a null array above is
  // accepted.
  EXPECT_EQ(CIDLData_CreateFromIDArray(folder.pidl, 2, nullptr, &none), E_INVALIDARG);
}

// Asks for each folder by its known-folder ID and by its CSIDL and expects the same path. The
// variables point below the fixture's directory, so the results come out on the T: drive.
TEST_F(ShellLists, KnownFoldersAndCsidlsMapOntoTheUsersFolders) {
  ::setenv("HOME", host("home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", host("config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", host("data").c_str(), 1);
  ::setenv("QUILLMERE_PROGRAM_DATA", host("programdata").c_str(), 1);
  struct row {
    const KNOWNFOLDERID* id;
    int csidl;
    std::wstring path;
  } rows[] = {
      {&FOLDERID_Profile, CSIDL_PROFILE, L"T:\\home"},
      {&FOLDERID_Documents, CSIDL_PERSONAL, L"T:\\home\\Documents"},
      {&FOLDERID_Music, CSIDL_MYMUSIC, L"T:\\home\\Music"},
      {&FOLDERID_Pictures, CSIDL_MYPICTURES, L"T:\\home\\Pictures"},
      {&FOLDERID_Videos, CSIDL_MYVIDEO, L"T:\\home\\Videos"},
      {&FOLDERID_Desktop, CSIDL_DESKTOPDIRECTORY, L"T:\\home\\Desktop"},
      {&FOLDERID_RoamingAppData, CSIDL_APPDATA, L"T:\\config"},
      {&FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA, L"T:\\data"},
      {&FOLDERID_ProgramData, CSIDL_COMMON_APPDATA, L"T:\\programdata"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.path.begin(), r.path.end()));
    wchar_t path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, r.csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    EXPECT_EQ(std::wstring(path), r.path);
    LPWSTR known = nullptr;
    EXPECT_EQ(SHGetKnownFolderPath(*r.id, 0, nullptr, &known), S_OK);
    EXPECT_EQ(taken(known), r.path);
  }
  wchar_t path[MAX_PATH];
  // CSIDL_DESKTOP names the root of the shell's namespace, yet it must give the same path as the
  // desktop directory.
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_DESKTOP, nullptr, 0, path), S_OK);
  EXPECT_STREQ(path, L"T:\\home\\Desktop");
  // The loop asked for this folder twice without a create flag, so its absence shows that a plain
  // query leaves the disk alone.
  EXPECT_FALSE(std::filesystem::exists(host("home/Music"))) << "created only when asked";
  LPWSTR known = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_Music, KF_FLAG_CREATE, nullptr, &known), S_OK);
  CoTaskMemFree(known);
  EXPECT_TRUE(std::filesystem::is_directory(host("home/Music")));
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &known), E_INVALIDARG);
  // The variable still held the pointer freed above, so null here shows that a failing call clears
  // its output and leaves nothing stale to free.
  EXPECT_EQ(known, nullptr);
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x0014, nullptr, 0, path), E_INVALIDARG);
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "QUILLMERE_PROGRAM_DATA"}) ::unsetenv(name);
}

// Checks where the desktop setting comes from: the user-dirs.dirs file first, then the environment
// variable, then Desktop below the home.
TEST_F(ShellLists, TheDesktopIsTheXdgDesktopFolderAsAWindowsPath) {
  ::setenv("HOME", host("home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", host("config").c_str(), 1);
  std::filesystem::create_directories(host("config"));
  struct row {
    const char* name;
    // The third row traces the parsing rules: the first line is overridden by the second, whose
    // indentation, trailing slash and CRLF ending are dropped, which leaves T:\desk. A value
    // counts when it is quoted and either absolute or starting with $HOME.
    std::string file;  // user-dirs.dirs; none when empty
    bool environment;  // $XDG_DESKTOP_DIR set
    std::wstring desktop;
  } rows[] = {
      {"no settings", "", false, L"T:\\home\\Desktop"},
      {"below the home", "# written by the user-dirs tool\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", false,
       L"T:\\home\\Schreibtisch"},
      {"absolute, the last line wins", "XDG_DESKTOP_DIR=\"/nowhere\"\n  XDG_DESKTOP_DIR=\"" + host("desk") + "/\"\r\n",
       false, L"T:\\desk"},
      {"other folders do not count", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", false, L"T:\\home\\Desktop"},
      {"relative or unquoted values are ignored", "XDG_DESKTOP_DIR=\"desk\"\nXDG_DESKTOP_DIR=$HOME/x\n", false,
       L"T:\\home\\Desktop"},
      {"the environment without a file setting", "", true, L"T:\\envdesk"},
      {"the file wins over the environment", "XDG_DESKTOP_DIR=\"$HOME\"\n", true, L"T:\\home"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Removes the file of the row before, so that a row without settings really runs without them.
    std::filesystem::remove(host("config/user-dirs.dirs"));
    // Binary mode writes the line ends as the row gives them, including the CRLF.
    if (!r.file.empty()) std::ofstream(host("config/user-dirs.dirs"), std::ios::binary) << r.file;
    if (r.environment)
      ::setenv("XDG_DESKTOP_DIR", host("envdesk").c_str(), 1);
    else
      ::unsetenv("XDG_DESKTOP_DIR");
    const std::wstring& expected = r.desktop;
    LPWSTR known = nullptr;
    EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &known), S_OK);
    EXPECT_EQ(taken(known), expected);
    wchar_t path[MAX_PATH] = {};
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    EXPECT_EQ(std::wstring(path), expected);
  }
  // Outside the test's drive the desktop comes out through the drive of the host's root.
  std::ofstream(host("config/user-dirs.dirs"), std::ios::binary) << "XDG_DESKTOP_DIR=\"/srv/quillmere-desk\"\n";
  LPWSTR known = nullptr;
  // The path lies outside the directory behind T:, so it is expressed through C:, giving
  // C:\srv\quillmere-desk.
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &known), S_OK);
  EXPECT_EQ(taken(known), L"C:\\srv\\quillmere-desk");
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DESKTOP_DIR"}) ::unsetenv(name);
}

// Goes through the COM manager to the desktop folder, its ID, its path and its shell item. A path
// can be had for a folder that does not exist; an item cannot.
TEST_F(ShellLists, TheKnownFolderManagerGivesTheFoldersAndTheirShellItems) {
  ::setenv("HOME", host("home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", host("config").c_str(), 1);
  // COM must be initialised before the manager is created. The block that follows releases the
  // smart pointers before CoUninitialize ends COM again.
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  {
    ATL::CComPtr<IKnownFolderManager> manager;
    ASSERT_EQ(CoCreateInstance(CLSID_KnownFolderManager, nullptr, CLSCTX_INPROC_SERVER,
                               win::iid_of<IKnownFolderManager>(), reinterpret_cast<void**>(&manager)),
              S_OK);
    ATL::CComPtr<IKnownFolder> desktop;
    ASSERT_EQ(manager->GetFolder(FOLDERID_Desktop, &desktop), S_OK);
    KNOWNFOLDERID id{};
    EXPECT_EQ(desktop->GetId(&id), S_OK);
    EXPECT_EQ(id, FOLDERID_Desktop);
    LPWSTR path = nullptr;
    EXPECT_EQ(desktop->GetPath(0, &path), S_OK);
    EXPECT_EQ(taken(path), L"T:\\home\\Desktop");

    // The item of a folder that is not there (nor its home) is refused; asked to create it, it is made.
    ATL::CComPtr<IShellItem> item;
    EXPECT_EQ(desktop->GetShellItem(0, IID_IShellItem, reinterpret_cast<void**>(&item)),
              HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(item, nullptr);
    // The create flag makes the missing home along with the Desktop folder below it, and then the
    // item can be built.
    ASSERT_EQ(desktop->GetShellItem(KF_FLAG_CREATE, IID_IShellItem, reinterpret_cast<void**>(&item)), S_OK);
    EXPECT_TRUE(std::filesystem::is_directory(host("home/Desktop")));
    LPWSTR name = nullptr;
    ASSERT_EQ(item->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &name), S_OK);
    EXPECT_EQ(taken(name), L"T:\\home\\Desktop");
    SFGAOF attributes = 0;
    // S_OK means that both requested attributes are present; a partial match would give S_FALSE.
    EXPECT_EQ(item->GetAttributes(SFGAO_FOLDER | SFGAO_FILESYSTEM, &attributes), S_OK);

    // Starts as a non-null marker, so the null expected below must have been written by the
    // failing call.
    IKnownFolder* none = reinterpret_cast<IKnownFolder*>(1);
    // The manager reports an unmapped folder as "file not found", while SHGetKnownFolderPath
    // answers E_INVALIDARG for the same ID.
    EXPECT_EQ(manager->GetFolder(FOLDERID_Fonts, &none), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(manager->GetFolder(FOLDERID_Desktop, nullptr), E_POINTER);
    EXPECT_EQ(desktop->GetShellItem(0, IID_IShellItem, nullptr), E_POINTER);
  }
  CoUninitialize();
  for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) ::unsetenv(name);
}

// Writes PerceivedType values for a few extensions into the registry and reads them back through
// AssocGetPerceivedType. The hive variables name files below the fixture's directory and are set
// before the first registry call.
TEST_F(ShellLists, PerceivedTypesComeFromTheClassesRoot) {
  ::setenv("QUILLMERE_USER_HIVE", host("user.db3").c_str(), 1);
  ::setenv("QUILLMERE_MACHINE_HIVE", host("machine.db3").c_str(), 1);
  struct row {
    const wchar_t* extension;
    // The text to store, or null for an extension that is left out of the registry. IMAGE in
    // capitals still matches, and an unrecognised word succeeds with the type "unspecified".
    const wchar_t* value;
    HRESULT result;
    PERCEIVED type;
    PERCEIVEDFLAG flag;
  } rows[] = {
      {L".png", L"IMAGE", S_OK, PERCEIVED_TYPE_IMAGE, PERCEIVEDFLAG_SOFTCODED},
      {L".doc", L"Document", S_OK, PERCEIVED_TYPE_DOCUMENT, PERCEIVEDFLAG_SOFTCODED},
      {L".odd", L"strange", S_OK, PERCEIVED_TYPE_UNSPECIFIED, PERCEIVEDFLAG_UNDEFINED},
      {L".none", nullptr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), PERCEIVED_TYPE_UNKNOWN, 9},
  };
  for (const auto& r : rows) {
    if (!r.value) continue;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(L"Software\\Classes\\") + r.extension).c_str(), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is given in bytes and includes the terminator: IMAGE counts as 6 characters times
    // the size of wchar_t.
    RegSetValueExW(key, L"PerceivedType", 0, REG_SZ, reinterpret_cast<const BYTE*>(r.value),
                   static_cast<DWORD>((std::wcslen(r.value) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  for (const auto& r : rows) {
    SCOPED_TRACE(std::wstring(r.extension).size());
    PERCEIVED type = PERCEIVED_TYPE_UNKNOWN;
    // 9 is a marker: the row without a registry value expects it back, which shows that a failed
    // lookup leaves the flag untouched.
    PERCEIVEDFLAG flag = 9;
    LPWSTR text = nullptr;
    EXPECT_EQ(AssocGetPerceivedType(r.extension, &type, &flag, &text), r.result);
    EXPECT_EQ(type, r.type);
    EXPECT_EQ(flag, r.flag);
    // On failure the text pointer stays null, which taken turns into "<null>".
    EXPECT_EQ(taken(text), r.value ? r.value : L"<null>");
  }
  PERCEIVED type;
  EXPECT_EQ(AssocGetPerceivedType(nullptr, &type, nullptr, nullptr), E_INVALIDARG);
  ::unsetenv("QUILLMERE_USER_HIVE");
  ::unsetenv("QUILLMERE_MACHINE_HIVE");
}

// Looks functions up by name and expects the same address the program itself is linked to, so that
// both routes reach one function.
TEST_F(ShellLists, TheShellLibrariesExportTheirFunctionsByName) {
  struct row {
    // The spellings vary on purpose of coverage: an upper-case first letter and a missing .dll
    // extension must find the library too.
    const wchar_t* library;
    const char* function;
    FARPROC address;
  } rows[] = {
      {L"Shell32.dll", "SHCreateItemFromIDList", reinterpret_cast<FARPROC>(&SHCreateItemFromIDList)},
      {L"shell32", "SHCreateItemWithParent", reinterpret_cast<FARPROC>(&SHCreateItemWithParent)},
      {L"shell32.dll", "SHCreateDataObject", reinterpret_cast<FARPROC>(&SHCreateDataObject)},
      {L"shell32.dll", "SHGetKnownFolderPath", reinterpret_cast<FARPROC>(&SHGetKnownFolderPath)},
      {L"shlwapi.dll", "AssocGetPerceivedType", reinterpret_cast<FARPROC>(&AssocGetPerceivedType)},
      {L"shell32.dll", "SHCreateDefaultContextMenu", reinterpret_cast<FARPROC>(&SHCreateDefaultContextMenu)},
      {L"shell32.dll", "CDefFolderMenu_Create2", reinterpret_cast<FARPROC>(&CDefFolderMenu_Create2)},
  };
  for (const auto& r : rows) {
    HMODULE module = LoadLibraryW(r.library);
    ASSERT_NE(module, nullptr) << r.function;
    EXPECT_EQ(GetProcAddress(module, r.function), r.address) << r.function;
    FreeLibrary(module);
  }
  HMODULE shell = LoadLibraryW(L"shell32.dll");
  EXPECT_EQ(GetProcAddress(shell, "SHCreateDefaultContextMenuEx"), nullptr) << "not a function of the layer";
  // The error code belongs to the failed lookup just above and has to be read before another API
  // call can replace it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  FreeLibrary(shell);
}

}  // namespace
