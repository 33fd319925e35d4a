// The records of data transfers as bytes (CF_HDROP, ID-list arrays, file group descriptors, drop
// descriptions), DragQueryFileW's answers, and blocks from a hostile sender read within their size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/shell/transfer_formats.h"
#include "platform/windows.h"

namespace {

using bytes = std::vector<BYTE>;

// Makes a movable global block holding the given bytes, which the caller frees. A movable handle
// is not a pointer, so it is locked for the copy; a block of no bytes has nothing to lock.
HGLOBAL block_of(const bytes& content) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, content.size());
  if (!content.empty()) {
    std::memcpy(GlobalLock(block), content.data(), content.size());
    GlobalUnlock(block);
  }
  return block;
}

// Copies as many bytes as GlobalSize reports, so comparing the result with an expected image
// checks the block's length as well as its content. The block stays the caller's.
bytes content_of(HGLOBAL block) {
  bytes out(GlobalSize(block));
  if (!out.empty()) {
    std::memcpy(out.data(), GlobalLock(block), out.size());
    GlobalUnlock(block);
  }
  return out;
}

// Writes in the machine's byte order, which the expected images take to be little-endian. The four
// bytes from the offset must already lie within the vector.
void put_u32(bytes& b, std::size_t at, DWORD value) { std::memcpy(b.data() + at, &value, 4); }

// UTF-16LE units of ASCII text, written at a byte offset.
void put_text(bytes& b, std::size_t at, const char* text) {
  // Only the low byte of each unit is written. The high bytes and the terminator come from the
  // zeros already in the buffer, so it must be zero-filled and long enough.
  for (std::size_t i = 0; text[i]; ++i) b[at + 2 * i] = static_cast<BYTE>(text[i]);
}

TEST(TransferRecords, DropFilesOfTwoPathsIsTheHeaderAndTheWidePathsWithAClosingEmptyOne) {
  HGLOBAL block = win::shell::make_drop_files({L"C:\\a.txt", L"D:\\b"}, POINT{3, 4});
  // 50 bytes: a 20-byte header (0x14, where the paths begin), 9 units for the first path with its
  // terminator, 5 for the second, and one closing empty unit: 20 + 18 + 10 + 2.
  const bytes expected = {
      0x14, 0, 0, 0,  // pFiles
      3, 0, 0, 0, 4, 0, 0, 0,  // pt
      0, 0, 0, 0,  // fNC
      1, 0, 0, 0,  // fWide
      'C', 0, ':', 0, '\\', 0, 'a', 0, '.', 0, 't', 0, 'x', 0, 't', 0, 0, 0,
      'D', 0, ':', 0, '\\', 0, 'b', 0, 0, 0,
      0, 0,
  };
  EXPECT_EQ(content_of(block), expected);

  // The index 0xFFFFFFFF asks for the number of paths; the valid indexes here are 0 and 1, so 2
  // below is the first one out of range.
  EXPECT_EQ(DragQueryFileW(block, 0xFFFFFFFF, nullptr, 0), 2u);
  EXPECT_EQ(DragQueryFileW(block, 0, nullptr, 0), 8u) << "a null buffer asks the length without the terminator";
  EXPECT_EQ(DragQueryFileW(block, 2, nullptr, 0), 0u);
  wchar_t buffer[MAX_PATH];
  EXPECT_EQ(DragQueryFileW(block, 1, buffer, MAX_PATH), 4u);
  EXPECT_EQ(std::wstring(buffer), L"D:\\b");
  EXPECT_EQ(DragQueryFileW(block, 0, buffer, 4), 3u) << "cut to the buffer, terminator included";
  EXPECT_EQ(std::wstring(buffer), L"C:\\");
  EXPECT_EQ(DragQueryFileW(block, 7, buffer, MAX_PATH), 0u);
  POINT pt{};
  EXPECT_TRUE(DragQueryPoint(block, &pt));
  EXPECT_EQ(pt.x, 3);
  EXPECT_EQ(pt.y, 4);
  // Frees the block, so no GlobalFree follows.
  DragFinish(block);
}

TEST(TransferRecords, AnIdListArrayOfAFolderAndTwoChildrenIsCountOffsetsAndLists) {
  // An item starts with a 16-bit size that counts itself: 4 is the size field and two data bytes.
  // A zero size ends the list, making 6 bytes here and 5 for each child below.
  const BYTE folder[] = {4, 0, 0xAA, 0xBB, 0, 0};
  const BYTE first[] = {3, 0, 1, 0, 0};
  const BYTE second[] = {3, 0, 2, 0, 0};
  PCUIDLIST_RELATIVE children[] = {reinterpret_cast<PCUIDLIST_RELATIVE>(first),
                                   reinterpret_cast<PCUIDLIST_RELATIVE>(second)};
  IDataObject* object = nullptr;
  // The 2 counts the children only; the folder goes in front of them, so the array has three
  // offsets and reads back as three lists.
  ASSERT_EQ(CIDLData_CreateFromIDArray(reinterpret_cast<PCIDLIST_ABSOLUTE>(folder), 2, children, &object), S_OK);
  FORMATETC format{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_SHELLIDLIST)), nullptr, DVASPECT_CONTENT, -1,
                   TYMED_HGLOBAL};
  STGMEDIUM medium{};
  ASSERT_EQ(object->GetData(&format, &medium), S_OK);
  // The header takes 4 + 3 * 4 = 16 bytes, so the folder is at 16, the first child at 16 + 6 = 22
  // and the second at 22 + 5 = 27.
  const bytes expected = {
      2, 0, 0, 0,  16, 0, 0, 0, 22, 0, 0, 0, 27, 0, 0, 0,  // count, offsets
      4, 0, 0xAA, 0xBB, 0, 0,  3, 0, 1, 0, 0,  3, 0, 2, 0, 0,
  };
  EXPECT_EQ(content_of(medium.hGlobal), expected);

  std::vector<PIDLIST_RELATIVE> lists;
  ASSERT_EQ(win::shell::read_id_list_array(medium.hGlobal, &lists), S_OK);
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(ILGetSize(lists[0]), 6u);
  EXPECT_EQ(std::memcmp(lists[2], second, sizeof second), 0);
  // The lists read back are the caller's, each freed on its own.
  for (auto list : lists) ILFree(list);
  ReleaseStgMedium(&medium);
  object->Release();
}

TEST(TransferRecords, AFileGroupDescriptorOfThreeHasItsFieldsAtTheirOffsets) {
  std::vector<FILEDESCRIPTORW> descriptors(3);
  const char* names[] = {"one.txt", "two", "three.bin"};
  for (int i = 0; i < 3; ++i) {
    FILEDESCRIPTORW& d = descriptors[i];
    std::memset(&d, 0, sizeof d);
    d.dwFlags = FD_ATTRIBUTES | FD_FILESIZE | FD_WRITESTIME | FD_UNICODE;
    // The fields differ from one descriptor to the next, so a record written to the wrong place or
    // in the wrong order shows up in the byte comparison.
    d.dwFileAttributes = i == 1 ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    d.ftLastWriteTime = FILETIME{static_cast<DWORD>(0x11223344 + i), 0x01D00000};
    d.nFileSizeHigh = static_cast<DWORD>(i);
    d.nFileSizeLow = static_cast<DWORD>(1000 * (i + 1));
    win::shell::set_utf16_field(d.cFileName, win::utf8_to_wide(names[i]));
  }
  HGLOBAL block = win::shell::make_file_group_descriptor(descriptors);
  // A descriptor is 72 bytes of fields and a name of 260 two-byte units: 72 + 520 = 592. What is
  // not filled in below must be zero in the block too.
  bytes expected(4 + 3 * 592, 0);
  put_u32(expected, 0, 3);
  for (int i = 0; i < 3; ++i) {
    const std::size_t at = 4 + 592 * static_cast<std::size_t>(i);
    // FD_UNICODE is 0x80000000; FD_ATTRIBUTES (0x04), FD_WRITESTIME (0x20) and FD_FILESIZE (0x40)
    // add up to 0x64.
    put_u32(expected, at + 0, 0x80000064);
    put_u32(expected, at + 36, i == 1 ? 0x10 : 0x80);
    put_u32(expected, at + 56, static_cast<DWORD>(0x11223344 + i));
    put_u32(expected, at + 60, 0x01D00000);
    put_u32(expected, at + 64, static_cast<DWORD>(i));
    put_u32(expected, at + 68, static_cast<DWORD>(1000 * (i + 1)));
    put_text(expected, at + 72, names[i]);
  }
  EXPECT_EQ(content_of(block), expected);

  std::vector<FILEDESCRIPTORW> read;
  ASSERT_EQ(win::shell::read_file_group_descriptor(block, &read), S_OK);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(win::shell::utf16_field(read[2].cFileName), L"three.bin");
  GlobalFree(block);
}

TEST(TransferRecords, NamesKeepTheirTerminatorAtTheFieldsEnd) {
  FILEDESCRIPTORW d{};
  // 259 units are the longest name that fits whole, as the field's 260th unit is the terminator.
  win::shell::set_utf16_field(d.cFileName, std::wstring(259, L'x'));
  EXPECT_EQ(d.cFileName[258], u'x');
  EXPECT_EQ(d.cFileName[259], u'\0');
  EXPECT_EQ(win::shell::utf16_field(d.cFileName).size(), 259u);
  win::shell::set_utf16_field(d.cFileName, std::wstring(300, L'y'));
  EXPECT_EQ(d.cFileName[259], u'\0') << "a longer name is cut, never left unterminated";
  EXPECT_EQ(win::shell::utf16_field(d.cFileName), std::wstring(259, L'y'));
  // U+1F600 becomes the two units D83D and DE00, so the terminator belongs at index 2, where a 'y'
  // from the previous name stood.
  win::shell::set_utf16_field(d.cFileName, L"\U0001F600");
  EXPECT_EQ(d.cFileName[0], 0xD83D) << "characters outside the BMP are surrogate pairs";
  EXPECT_EQ(d.cFileName[2], u'\0');
}

TEST(TransferRecords, ADropDescriptionIsTheTypeThenTwoFieldsOf260Units) {
  DROPDESCRIPTION description{};
  description.type = DROPIMAGE_MOVE;
  win::shell::set_utf16_field(description.szMessage, L"Move to %1");
  win::shell::set_utf16_field(description.szInsert, L"Cloud");
  bytes image(sizeof description);
  std::memcpy(image.data(), &description, sizeof description);
  // 4 bytes of type and two fields of 520 bytes: the message is at 4, the insert at 524 and the
  // end at 1044.
  bytes expected(1044, 0);
  put_u32(expected, 0, 2);
  put_text(expected, 4, "Move to %1");
  put_text(expected, 524, "Cloud");
  EXPECT_EQ(image, expected);
}

// Blocks a hostile sender could hand over: none is read past its GlobalSize.
TEST(TransferRecords, HostileBlocksHaveNoPathsAndNoLists) {
  // 32 bytes: the 20-byte header, five units for the path with its terminator, and the closing
  // empty unit. The cases below each spoil a copy of it in one way.
  bytes good_drop = content_of(win::shell::make_drop_files({L"C:\\x"}));
  HGLOBAL dangling = GlobalAlloc(GMEM_MOVEABLE, 64);
  GlobalFree(dangling);
  int local = 0;

  struct drop_case {
    const char* what;
    bytes content;
  };
  auto with = [&](std::size_t at, DWORD value) {
    bytes b = good_drop;
    put_u32(b, at, value);
    return b;
  };
  // An offset of 32, the block's size, leaves not even a closing unit to read. 0xFFFFFFF0 catches
  // 32-bit sums that wrap: adding 32 gives 16, which looks to be inside the block.
  const std::vector<drop_case> drops = {
      {"shorter than the header", bytes(good_drop.begin(), good_drop.begin() + 12)},
      {"offset past the end", with(0, 0x1000)},
      {"offset at the very end", with(0, static_cast<DWORD>(good_drop.size()))},
      {"offset near 4 GiB", with(0, 0xFFFFFFF0u)},
      {"a path without its terminator", bytes(good_drop.begin(), good_drop.end() - 4)},
      {"no closing empty path", bytes(good_drop.begin(), good_drop.end() - 2)},
      {"an odd byte at the end", bytes(good_drop.begin(), good_drop.end() - 1)},
  };
  for (const auto& c : drops) {
    HGLOBAL block = block_of(c.content);
    EXPECT_EQ(DragQueryFileW(block, 0xFFFFFFFF, nullptr, 0), 0u) << c.what;
    // Filled beforehand so that a write to the buffer shows even when the call answers 0.
    wchar_t buffer[MAX_PATH] = L"untouched";
    EXPECT_EQ(DragQueryFileW(block, 0, buffer, MAX_PATH), 0u) << c.what;
    EXPECT_EQ(std::wstring(buffer), L"untouched") << c.what;
    GlobalFree(block);
  }
  for (HGLOBAL bad : {static_cast<HGLOBAL>(nullptr), dangling, static_cast<HGLOBAL>(&local)}) {
    // Cleared first, so that the error checked below comes from GlobalSize and not from an earlier
    // call.
    SetLastError(0);
    EXPECT_EQ(GlobalSize(bad), 0u) << "a handle that is no live block has no size";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DragQueryFileW(bad, 0xFFFFFFFF, nullptr, 0), 0u);
    std::vector<PIDLIST_RELATIVE> lists;
    EXPECT_EQ(win::shell::read_id_list_array(bad, &lists), E_INVALIDARG);
  }

  // count 1: offsets at 4 and 8, lists from 12.
  const bytes good_array = {1, 0, 0, 0, 12, 0, 0, 0, 14, 0, 0, 0, 0, 0, 3, 0, 7, 0, 0};
  auto array_with = [&](std::size_t at, DWORD value) {
    bytes b = good_array;
    put_u32(b, at, value);
    return b;
  };
  // Byte 14 is the low byte of the item's size. With 40 the item would end at 54 in a block of 19
  // bytes.
  bytes item_too_long = good_array;
  item_too_long[14] = 40;
  // A size of 1 is smaller than the two-byte size field it is stored in, so it cannot be a real
  // item.
  bytes item_of_one = good_array;
  item_of_one[14] = 1;
  // A count of 50 needs 4 + 51 * 4 = 208 bytes of header alone. With 0xFFFFFFFF, count + 1 wraps
  // to 0 in 32 bits, so a check done in that width would let it through.
  const std::vector<drop_case> arrays = {
      {"shorter than a count", {1, 0}},
      {"a count larger than the block", array_with(0, 50)},
      {"a count near 4 GiB", array_with(0, 0xFFFFFFFFu)},
      {"the folder's offset past the end", array_with(4, 400)},
      {"an item's offset past the end", array_with(8, 0xFFFFFFF0u)},
      {"a list without its terminator", bytes(good_array.begin(), good_array.end() - 1)},
      {"an item running past the end", item_too_long},
      {"an item of one byte", item_of_one},
  };
  {
    // The unspoiled array must read, or the refusals below would prove nothing about the change
    // each case makes.
    HGLOBAL block = block_of(good_array);
    std::vector<PIDLIST_RELATIVE> lists;
    ASSERT_EQ(win::shell::read_id_list_array(block, &lists), S_OK) << "the well-formed array reads";
    EXPECT_EQ(lists.size(), 2u);
    for (auto list : lists) ILFree(list);
    GlobalFree(block);
  }
  for (const auto& c : arrays) {
    HGLOBAL block = block_of(c.content);
    std::vector<PIDLIST_RELATIVE> lists;
    EXPECT_EQ(win::shell::read_id_list_array(block, &lists), E_INVALIDARG) << c.what;
    // Nothing is handed out on failure, even where the folder's list is well formed and only the
    // item is bad, so the caller has no lists to free.
    EXPECT_TRUE(lists.empty()) << c.what;
    GlobalFree(block);
  }

  bytes group(4 + 592, 0);
  put_u32(group, 0, 2);
  HGLOBAL block = block_of(group);
  std::vector<FILEDESCRIPTORW> descriptors;
  EXPECT_EQ(win::shell::read_file_group_descriptor(block, &descriptors), E_INVALIDARG)
      << "two descriptors claimed, one present";
  GlobalFree(block);
}

}  // namespace
