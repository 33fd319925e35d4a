// The data objects of selected cloud items: what they render (descriptors, contents, the marker
// format, ID lists), the older systems' variant with its quirks and its finishing of a cut, and the
// file manager's copy, cut and paste of cloud items played by the headless host.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/shell/host/transfers.h"
#include "platform/shell/notify/change_notify.h"
#include "platform/shell/ole_clipboard.h"
#include "shellext/integration/data_objects.h"
#include "shellext/namespace/tests/shell_folder_fixture.h"
#include "shellutils/shellutils.h"
#include "platform/tests/shell_host_driver.h"

namespace {

using namespace qm_namespace_test;

// The parsing name of the drive: the class of This PC, then the extension's own class, which the
// last test registers under InprocServer32. drive_item puts an item's path behind it for the
// headless host's commands.
const std::string k_drive_name =
    "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

// Registering a name that is already registered gives back the same number, so the test and the
// data object agree on a format by its name alone. Registered formats lie between 0xC000 and
// 0xFFFF, so the cast to the 16-bit CLIPFORMAT loses nothing.
CLIPFORMAT format_of(const wchar_t* name) { return static_cast<CLIPFORMAT>(RegisterClipboardFormatW(name)); }

// An index of -1 stands for the data as a whole. Only the file contents are asked for one item at
// a time, with the item's position in the selection as the index.
FORMATETC request(const wchar_t* name, DWORD tymed = TYMED_HGLOBAL, LONG index = -1) {
  return FORMATETC{format_of(name), nullptr, DVASPECT_CONTENT, index, tymed};
}

// The bytes of a global medium, released.
std::string block_bytes(STGMEDIUM& medium) {
  std::string out;
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
    const SIZE_T size = GlobalSize(medium.hGlobal);
    const void* bytes = GlobalLock(medium.hGlobal);
    out.assign(static_cast<const char*>(bytes), size);
    GlobalUnlock(medium.hGlobal);
  }
  // ReleaseStgMedium frees the block only when pUnkForRelease is null; otherwise it releases that
  // interface and leaves the block to its owner. The older variant's stored formats depend on
  // this.
  ReleaseStgMedium(&medium);
  return out;
}

// The whole content of a stream medium, read in small pieces, released.
std::string stream_text(STGMEDIUM& medium) {
  std::string out;
  char buffer[700];
  // The 5000 bytes of b.bin need at least eight reads of 700 (seven full ones make 4900), so a
  // stream that loses its position between reads would show up here.
  for (;;) {
    ULONG got = 0;
    const HRESULT hr = medium.pstm->Read(buffer, sizeof buffer, &got);
    // The bytes are appended before the result is looked at, because a last short read may bring
    // data together with S_FALSE. The test for zero bytes ends the loop for streams that answer
    // S_OK at their end.
    out.append(buffer, got);
    if (FAILED(hr) || hr == S_FALSE || got == 0) break;
  }
  ReleaseStgMedium(&medium);
  return out;
}

HGLOBAL dword_block(DWORD value) { return win::shell::make_dword_block(value); }

// Each test starts signed in as ann, with a.txt, b.bin and Inner (holding deep.txt) in Docs and an
// empty local folder Out as the paste target. A data object is had in two ways: folder_data asks
// the shell folder, as a file manager would, and own_data makes the extension's object directly.
// Both return a reference that the caller must release.
class DataObjects : public ShellFolder {
 protected:
  void SetUp() override {
    ShellFolder::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // code below would run on a half-built account.
    if (HasFatalFailure()) return;
    prepare_account();
    emulator_.add_file(k_ann, docs_, "b.bin", std::string(5000, 'b'));
    const std::string inner = emulator_.add_folder(k_ann, docs_, "Inner");
    emulator_.add_file(k_ann, inner, "deep.txt", "deep");
    // b.bin and Inner were added at the emulator itself, after prepare_account had signed the
    // client in, so Docs is listed again before its children are looked up.
    relist(L"Docs");
    load_into(L"explorer.exe");
    make_folder("Out");
    win::shell::reset_change_notifications();
  }
  void TearDown() override {
    // The clipboard may still hold a data object of the extension. It is let go first, while the
    // module, the session and the emulator that the base TearDown takes apart are still there.
    OleSetClipboard(nullptr);
    win::reset_reported_version();
    win::reset_message_boxes();
    ShellFolder::TearDown();
  }
  // Makes the system report version 5.1. Objects that the folder hands out afterwards are of the
  // older variant, so call this before folder_data or run_host; own_data chooses by its code
  // instead.
  static void use_older_system() {
    win::windows_version xp;
    xp.major = 5;
    xp.minor = 1;
    xp.build = 2600;
    win::set_reported_version(xp);
  }
  // The shell's data object of children of Docs, as the folder hands it out.
  IDataObject* folder_data(const std::vector<std::wstring>& names) {
    held<IShellFolder2> root(drive_folder());
    held<IShellFolder2> docs(open(root.p, L"Docs"));
    std::vector<PIDLIST_RELATIVE> lists;
    for (const auto& name : names) lists.push_back(child(docs.p, name));
    IDataObject* data = nullptr;
    // The cast from relative to child lists holds because each list was resolved against Docs
    // itself and so has a single level. Names passed in must therefore be direct children, not
    // paths.
    EXPECT_EQ(docs->GetUIObjectOf(nullptr, static_cast<UINT>(lists.size()),
                                  reinterpret_cast<PCUITEMID_CHILD_ARRAY>(lists.data()), IID_IDataObject, nullptr,
                                  reinterpret_cast<void**>(&data)),
              S_OK);
    // The lists belong to this method and are gone before the caller uses the object, so nothing
    // tested later can lean on them.
    for (auto list : lists) ILFree(list);
    return data;
  }
  // The extension's own object alone, of the variant for the version code.
  IDataObject* own_data(long code, const std::vector<std::wstring>& names) {
    // The code alone picks the variant: 7 gives the older one and 13 the current one, whatever
    // version the system reports. No object of the shell stands around the result, so answers seen
    // through it are the extension's own.
    held<IShellFolder2> root(drive_folder());
    held<IShellFolder2> docs(open(root.p, L"Docs"));
    held<INSEDirectory> folder(folder_at(L"Docs"));
    std::vector<PIDLIST_RELATIVE> lists;
    for (const auto& name : names) lists.push_back(child(docs.p, name));
    IDataObject* data = nullptr;
    EXPECT_EQ(CreateItemsDataObject(code, nullptr, folder.p, reinterpret_cast<PCUITEMID_CHILD_ARRAY>(lists.data()),
                                    static_cast<UINT>(lists.size()), &data),
              S_OK);
    for (auto list : lists) ILFree(list);
    return data;
  }
  // Looks at names only, not at where an item came from. A name that an earlier step already
  // trashed would give a false match, so tests that trash several files give each its own name.
  bool in_trash(const std::string& name) {
    for (const auto& item : emulator_.trash(k_ann))
      if (item.name == name) return true;
    return false;
  }
  // The whole line must match, including sizes and result codes, not just its beginning.
  static bool has(const std::vector<std::string>& journal, const std::string& line) {
    return std::find(journal.begin(), journal.end(), line) != journal.end();
  }
  // Paths here take backslashes, as the shell parses them, while the emulator's find takes forward
  // slashes for the same item.
  std::string drive_item(const std::string& path) const { return k_drive_name + "\\" + path; }
};

TEST_F(DataObjects, TheFolderHandsOutDescriptorsContentsItsMarkerAndTheIDLists) {
  held<IDataObject> data(folder_data({L"a.txt", L"Inner", L"b.bin"}));
  ASSERT_TRUE(data.p);

  FORMATETC descriptors = request(CFSTR_FILEDESCRIPTORW);
  STGMEDIUM medium{};
  ASSERT_EQ(data->GetData(&descriptors, &medium), S_OK);
  // The block is a 4-byte count followed by one 592-byte record per item, of which 520 bytes are
  // the name (260 UTF-16 units). Three items give 4 + 1776 = 1780 bytes.
  EXPECT_EQ(GlobalSize(medium.hGlobal), 4u + 592u * 3u);
  std::vector<FILEDESCRIPTORW> records;
  ASSERT_EQ(win::shell::read_file_group_descriptor(medium.hGlobal, &records), S_OK);
  ReleaseStgMedium(&medium);
  struct expected_record {
    const wchar_t* name;
    DWORD flags, attributes, size;
  };
  // Files and the folder differ in the flag 0x40, FD_FILESIZE: a folder's record does not claim a
  // size, so its 0 is no statement about its content. The attributes are 0x80 for a normal file
  // and 0x10 for a directory.
  const expected_record expected[] = {
      {L"a.txt", 0x4044, 0x80, 5}, {L"Inner", 0x4004, 0x10, 0}, {L"b.bin", 0x4044, 0x80, 5000}};
  // This must stop the test on a mismatch, since the loop below uses the same index for both
  // arrays.
  ASSERT_EQ(records.size(), std::size(expected));
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(win::shell::utf16_field(records[i].cFileName), expected[i].name);
    EXPECT_EQ(records[i].dwFlags, expected[i].flags);
    EXPECT_EQ(records[i].dwFileAttributes, expected[i].attributes);
    EXPECT_EQ(records[i].nFileSizeLow, expected[i].size);
    EXPECT_EQ(records[i].nFileSizeHigh, 0u);
  }

  // Contents by index: the files' streams, the folder's failure to open as a file, nothing past.
  struct contents_case {
    LONG index;
    HRESULT result;
    std::string text;
  };
  // Three items are selected, so 3 is the first index past the end and must be refused as a bad
  // index rather than a bad format.
  const contents_case contents[] = {{0, S_OK, "alpha"}, {2, S_OK, std::string(5000, 'b')}, {3, DV_E_LINDEX, ""}};
  for (const auto& c : contents) {
    SCOPED_TRACE(c.index);
    FORMATETC asked = request(CFSTR_FILECONTENTS, TYMED_ISTREAM, c.index);
    STGMEDIUM stream{};
    ASSERT_EQ(data->GetData(&asked, &stream), c.result);
    if (c.result != S_OK) continue;
    EXPECT_EQ(stream.tymed, static_cast<DWORD>(TYMED_ISTREAM));
    // With no owner named in the medium the stream belongs to the caller, and the release inside
    // stream_text gives up that reference.
    EXPECT_EQ(stream.pUnkForRelease, nullptr);
    EXPECT_EQ(stream_text(stream), c.text);
  }
  // Only failure is required here, not a particular code, unlike the index past the end.
  FORMATETC folder_contents = request(CFSTR_FILECONTENTS, TYMED_ISTREAM, 1);
  EXPECT_TRUE(FAILED(data->GetData(&folder_contents, &medium))) << "a folder is no file";
  // The format and index are good but contents come only as a stream, so the answer names the
  // medium, not the format, as the thing refused.
  FORMATETC wrong_medium = request(CFSTR_FILECONTENTS, TYMED_HGLOBAL, 0);
  EXPECT_EQ(data->GetData(&wrong_medium, &medium), DV_E_TYMED);

  // The marker: the shell folder's class, then the folder's flags.
  FORMATETC marker = request(L"Quillmere_DataObject");
  ASSERT_EQ(data->GetData(&marker, &medium), S_OK);
  const std::string bytes = block_bytes(medium);
  // 16 bytes of class ID and a 4-byte flags value, with nothing between or after them.
  ASSERT_EQ(bytes.size(), 20u);
  EXPECT_EQ(std::memcmp(bytes.data(), &CLSID_ShellFolderImpl, 16), 0);
  held<INSEDirectory> docs(folder_at(L"Docs"));
  DWORD flags = 0;
  ASSERT_EQ(docs->GetFolderFlags(&flags), S_OK);
  DWORD written = 0;
  std::memcpy(&written, bytes.data() + 16, 4);
  EXPECT_EQ(written, flags);
  FORMATETC marker_as_stream = request(L"Quillmere_DataObject", TYMED_ISTREAM);
  EXPECT_EQ(data->GetData(&marker_as_stream, &medium), DV_E_TYMED);

  FORMATETC ids = request(CFSTR_SHELLIDLIST);
  EXPECT_EQ(data->QueryGetData(&ids), S_OK) << "the current variant, inside the shell's object";
  PIDLIST_RELATIVE* lists = nullptr;
  UINT count = 0;
  ASSERT_EQ(ShellUtils::GetIDListArrayFromObject(data.p, &lists, &count), S_OK);
  // The count covers the selected items only; the folder's own list, which the raw block also
  // carries, is not among them.
  EXPECT_EQ(count, 3u);
  // Every list is an allocation of its own, so they are freed one by one before the array that
  // holds them.
  for (UINT i = 0; i < count; ++i) CoTaskMemFree(lists[i]);
  CoTaskMemFree(lists);
}

TEST_F(DataObjects, TheCurrentVariantTakesPasteSucceededOnlyAndRefreshesTheFolder) {
  held<IDataObject> data(own_data(13, {L"a.txt"}));
  ASSERT_TRUE(data.p);
  held<IPersistStream> persist;
  // This interface tells the variants apart: the older one answers it, as the next test shows.
  EXPECT_EQ(data->QueryInterface(win::iid_of<IPersistStream>(), persist.out()), E_NOINTERFACE);
  FORMATETC ids = request(CFSTR_SHELLIDLIST);
  EXPECT_EQ(data->QueryGetData(&ids), S_OK);
  FORMATETC unknown = request(L"Some other format");
  STGMEDIUM medium{};
  // For an unknown format the two calls differ on purpose of contract: GetData says not
  // implemented while QueryGetData says bad format. The older variant answers DV_E_FORMATETC from
  // GetData too.
  EXPECT_EQ(data->GetData(&unknown, &medium), E_NOTIMPL);
  EXPECT_EQ(data->QueryGetData(&unknown), DV_E_FORMATETC);
  EXPECT_EQ(data->QueryGetData(nullptr), E_POINTER);
  FORMATETC out{};
  EXPECT_EQ(data->GetCanonicalFormatEtc(&ids, &out), E_NOTIMPL);
  IEnumFORMATETC* formats = nullptr;
  EXPECT_EQ(data->EnumFormatEtc(DATADIR_GET, &formats), E_NOTIMPL);
  EXPECT_EQ(data->EnumDAdvise(nullptr), E_NOTIMPL);
  FORMATETC descriptors = request(CFSTR_FILEDESCRIPTORW);
  ASSERT_EQ(data->GetDataHere(&descriptors, &medium), S_OK) << "a new medium, as GetData";
  ReleaseStgMedium(&medium);

  FORMATETC preferred = request(CFSTR_PREFERREDDROPEFFECT);
  STGMEDIUM value{TYMED_HGLOBAL, {dword_block(DROPEFFECT_MOVE)}, nullptr};
  // Passing TRUE hands the block over only if the call succeeds. This one is refused, so the test
  // still owns the block and frees it; the accepted one below must not be freed again.
  EXPECT_EQ(data->SetData(&preferred, &value, TRUE), E_NOTIMPL) << "the shell keeps it";
  ReleaseStgMedium(&value);
  // Cleared here so that the single notification counted below can only come from the paste
  // report.
  win::shell::reset_change_notifications();
  FORMATETC paste = request(CFSTR_PASTESUCCEEDED);
  STGMEDIUM pasted{TYMED_HGLOBAL, {dword_block(DROPEFFECT_MOVE)}, nullptr};
  EXPECT_EQ(data->SetData(&paste, &pasted, TRUE), S_OK);
  const auto notes = win::shell::recorded_change_notifications();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].event, SHCNE_UPDATEDIR);
  EXPECT_TRUE(emulator_.find(k_ann, "Docs/a.txt")) << "the transfer source moves, not this object";
}

TEST_F(DataObjects, TheOlderVariantsQuirksEnumerationAndPersistence) {
  use_older_system();
  held<IDataObject> outer(folder_data({L"a.txt", L"b.bin"}));
  ASSERT_TRUE(outer.p);
  FORMATETC ids = request(CFSTR_SHELLIDLIST);
  EXPECT_EQ(outer->QueryGetData(&ids), DV_E_FORMATETC) << "asked of the inner object first";

  held<IDataObject> data(own_data(7, {L"a.txt", L"b.bin"}));
  ASSERT_TRUE(data.p);
  EXPECT_EQ(data->QueryGetData(&ids), DV_E_FORMATETC);
  STGMEDIUM medium{};
  ASSERT_EQ(data->GetData(&ids, &medium), S_OK) << "rendered although not offered";
  std::vector<PIDLIST_RELATIVE> lists;
  ASSERT_EQ(win::shell::read_id_list_array(medium.hGlobal, &lists), S_OK);
  // Two items were selected; the third list is the folder's own, which the shell's ID list array
  // stores ahead of the items.
  EXPECT_EQ(lists.size(), 3u);
  for (auto list : lists) ILFree(list);
  ReleaseStgMedium(&medium);

  FORMATETC in = request(CFSTR_FILEDESCRIPTORW);
  // Index 4 lies beyond the two selected items. It has to come back unchanged, which shows that
  // the format is copied and not checked against the selection.
  in.lindex = 4;
  FORMATETC out{};
  EXPECT_EQ(data->GetCanonicalFormatEtc(&in, &out), DATA_S_SAMEFORMATETC);
  EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
  EXPECT_EQ(data->GetCanonicalFormatEtc(&in, nullptr), E_POINTER);
  FORMATETC unknown = request(L"Some other format");
  EXPECT_EQ(data->GetData(&unknown, &medium), DV_E_FORMATETC);
  EXPECT_EQ(data->GetDataHere(&in, &medium), E_NOTIMPL);
  EXPECT_EQ(data->EnumDAdvise(nullptr), OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(data->DAdvise(&in, 0, nullptr, nullptr), E_NOTIMPL);

  // The stored value is a zero DWORD. Its medium names an owner, so block_bytes releases only that
  // reference, and the second request must find the same four bytes again.
  FORMATETC flush = request(L"OleClipboardPersistOnFlush");
  ASSERT_EQ(data->GetData(&flush, &medium), S_OK);
  EXPECT_NE(medium.pUnkForRelease, nullptr) << "the stored block stays with the object";
  EXPECT_EQ(block_bytes(medium), std::string(4, '\0'));
  ASSERT_EQ(data->GetData(&flush, &medium), S_OK) << "still there after the caller's release";
  EXPECT_EQ(block_bytes(medium), std::string(4, '\0'));

  held<IEnumFORMATETC> formats;
  EXPECT_EQ(data->EnumFormatEtc(DATADIR_SET, formats.put()), E_NOTIMPL);
  ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, formats.put()), S_OK);
  FORMATETC listed[8]{};
  // The fetched count may be left out only when a single element is asked for. The refused call
  // must not move the position either, since the next one still gets the list from its start.
  EXPECT_EQ(formats->Next(2, listed, nullptr), E_POINTER);
  ULONG fetched = 0;
  // Eight are asked for and five exist, so all five are delivered and S_FALSE tells of the
  // shortfall.
  ASSERT_EQ(formats->Next(8, listed, &fetched), S_FALSE);
  // The order is part of what is checked. The shell ID list comes last and is listed here although
  // QueryGetData refuses it.
  const std::pair<const wchar_t*, DWORD> order[] = {{CFSTR_FILEDESCRIPTORW, TYMED_HGLOBAL},
                                                    {CFSTR_FILECONTENTS, TYMED_ISTREAM},
                                                    {L"Quillmere_DataObject", TYMED_HGLOBAL},
                                                    {L"OleClipboardPersistOnFlush", TYMED_HGLOBAL},
                                                    {CFSTR_SHELLIDLIST, TYMED_HGLOBAL}};
  ASSERT_EQ(fetched, std::size(order));
  for (std::size_t i = 0; i < fetched; ++i) {
    EXPECT_EQ(listed[i].cfFormat, format_of(order[i].first)) << i;
    EXPECT_EQ(listed[i].tymed, order[i].second) << i;
    EXPECT_EQ(listed[i].lindex, -1) << i;
  }
  EXPECT_EQ(formats->Reset(), S_OK);
  // Skipping four of the five leaves the position on the ID list. Fetching that reaches the end,
  // so one more skip has nothing to pass and answers S_FALSE.
  EXPECT_EQ(formats->Skip(4), S_OK);
  EXPECT_EQ(formats->Next(1, listed, nullptr), S_OK);
  EXPECT_EQ(listed[0].cfFormat, format_of(CFSTR_SHELLIDLIST));
  EXPECT_EQ(formats->Skip(1), S_FALSE);
  IEnumFORMATETC* clone = nullptr;
  EXPECT_EQ(formats->Clone(&clone), E_NOTIMPL);

  held<IPersistStream> persist;
  ASSERT_EQ(data->QueryInterface(win::iid_of<IPersistStream>(), persist.out()), S_OK);
  CLSID clsid{};
  ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(clsid == CLSID_DataObjectImpl);
  ULARGE_INTEGER size{};
  ASSERT_EQ(persist->GetSizeMax(&size), S_OK);
  // The size is an estimate of 1000 bytes per item plus a fixed 3000, so 5000 for the two items
  // here.
  EXPECT_EQ(size.QuadPart, 1000u * 2 + 3000);
  EXPECT_EQ(persist->GetSizeMax(nullptr), S_OK);
  EXPECT_EQ(persist->IsDirty(), E_NOTIMPL);
  // Both calls succeed even with a null stream, so success from them does not mean that anything
  // was read or written.
  EXPECT_EQ(persist->Load(nullptr), S_OK);
  EXPECT_EQ(persist->Save(nullptr, TRUE), S_OK);

  FORMATETC targeted = request(CFSTR_PREFERREDDROPEFFECT);
  // Any non-null pointer serves: a format with a target device has to be refused before the device
  // is looked at, and this one points at a class ID.
  targeted.ptd = reinterpret_cast<DVTARGETDEVICE*>(&clsid);
  STGMEDIUM value{TYMED_HGLOBAL, {dword_block(1)}, nullptr};
  EXPECT_EQ(data->SetData(&targeted, &value, TRUE), DV_E_DVTARGETDEVICE);
  FORMATETC other = request(L"Some other format");
  EXPECT_EQ(data->SetData(&other, &value, TRUE), E_NOTIMPL);
  ReleaseStgMedium(&value);
}

TEST_F(DataObjects, InitializeRefusesAMissingFolderOrSelection) {
  held<INSEDirectory> folder(folder_at(L"Docs"));
  // The array itself is valid and only its entry is null, so the third call, with a count of 0,
  // reaches the check of the count. A missing folder or array is E_POINTER, an empty selection
  // E_INVALIDARG.
  PCUITEMID_CHILD none[1] = {nullptr};
  for (long code : {7L, 13L}) {
    SCOPED_TRACE(code);
    IDataObject* data = nullptr;
    EXPECT_EQ(CreateItemsDataObject(code, nullptr, nullptr, none, 1, &data), E_POINTER);
    EXPECT_EQ(CreateItemsDataObject(code, nullptr, folder.p, nullptr, 1, &data), E_POINTER);
    EXPECT_EQ(CreateItemsDataObject(code, nullptr, folder.p, none, 0, &data), E_INVALIDARG);
    EXPECT_EQ(data, nullptr);
  }
}

// What the older variant does with the drop effects the shell sets: a cut is finished (the items
// read by the paste go to the Trash) only for a move.
TEST_F(DataObjects, TheOlderVariantFinishesAMoveOnlyForFilesThePasteRead) {
  struct effect_case {
    const char* what;
    std::vector<std::pair<const wchar_t*, DWORD>> set;  // in order; the last one's answer is checked
    bool read_file;
    bool trashed;
  };
  // Three things must come together before a file is trashed: a performed effect of move, then a
  // logical or paste report of move, and a file that was read to its end. Each of the first three
  // cases lacks one: the first reports a copy, the second never sets the performed effect, the
  // third leaves the file unread.
  const effect_case cases[] = {
      {"copy pasted", {{CFSTR_PERFORMEDDROPEFFECT, DROPEFFECT_COPY}, {CFSTR_PASTESUCCEEDED, DROPEFFECT_COPY}}, true,
       false},
      {"paste succeeded alone", {{CFSTR_PASTESUCCEEDED, DROPEFFECT_MOVE}}, true, false},
      {"move of an unread file", {{CFSTR_PERFORMEDDROPEFFECT, DROPEFFECT_MOVE}, {CFSTR_PASTESUCCEEDED, DROPEFFECT_MOVE}},
       false, false},
      {"logical move", {{CFSTR_PERFORMEDDROPEFFECT, DROPEFFECT_MOVE}, {CFSTR_LOGICALPERFORMEDDROPEFFECT, DROPEFFECT_MOVE}},
       true, true},
      {"move pasted", {{CFSTR_PERFORMEDDROPEFFECT, DROPEFFECT_MOVE}, {CFSTR_PASTESUCCEEDED, DROPEFFECT_MOVE}}, true, true},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A file of its own for each case.
    const std::string name = "cut" + std::to_string(++made) + ".txt";
    emulator_.add_file(k_ann, docs_, name, "alpha");
    relist(L"Docs");
    // Inner is selected in every case but its contents are never asked for, so it must stay even
    // when the file beside it is trashed.
    held<IDataObject> data(own_data(7, {wide(name), L"Inner"}));
    ASSERT_TRUE(data.p);
    FORMATETC contents = request(CFSTR_FILECONTENTS, TYMED_ISTREAM, 0);
    STGMEDIUM medium{};
    ASSERT_EQ(data->GetData(&contents, &medium), S_OK);
    if (c.read_file) {
      EXPECT_EQ(stream_text(medium), "alpha");
    } else {
      // Two of the five bytes are read and the stream is released. A file read only in part counts
      // as unread and must survive the move.
      char two[2];
      medium.pstm->Read(two, 2, nullptr);
      ReleaseStgMedium(&medium);
    }
    for (std::size_t i = 0; i < c.set.size(); ++i) {
      FORMATETC format = request(c.set[i].first);
      STGMEDIUM value{TYMED_HGLOBAL, {dword_block(c.set[i].second)}, nullptr};
      const HRESULT hr = data->SetData(&format, &value, TRUE);
      // The object frees the block only when it accepts the format, so a refused one is freed
      // here.
      if (hr != S_OK) ReleaseStgMedium(&value);
      const bool performed = std::wstring(c.set[i].first) == CFSTR_PERFORMEDDROPEFFECT;
      // The performed effect is answered with E_NOTIMPL and still matters: the second and the last
      // case differ only in whether it was set before.
      EXPECT_EQ(hr, performed ? E_NOTIMPL : S_OK) << i;
    }
    EXPECT_EQ(!emulator_.find(k_ann, "Docs/" + name), c.trashed);
    EXPECT_EQ(in_trash(name), c.trashed);
    EXPECT_TRUE(emulator_.find(k_ann, "Docs/Inner")) << "a folder arrives empty and stays";
    EXPECT_TRUE(emulator_.find(k_ann, "Docs/Inner/deep.txt"));
  }
}

TEST_F(DataObjects, ADropOnTheRecycleBinTrashesAndStillAnswersNotImplemented) {
  // No contents are read in this test, so the trashing below does not depend on reading, unlike
  // the end of a cut.
  held<IDataObject> data(own_data(7, {L"a.txt", L"Inner"}));
  ASSERT_TRUE(data.p);
  const CLSID other = win::guid_from_text("00000000-0000-0000-C000-000000000046");
  const CLSID recycle_bin = win::guid_from_text("645FF040-5081-101B-9F08-00AA002F954E");
  FORMATETC target = request(CFSTR_TARGETCLSID);
  // The unrelated class goes first, while both items are still in place, so that it can be seen to
  // leave them alone.
  for (const CLSID* clsid : {&other, &recycle_bin}) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof(CLSID));
    std::memcpy(GlobalLock(block), clsid, sizeof(CLSID));
    GlobalUnlock(block);
    STGMEDIUM medium{TYMED_HGLOBAL, {block}, nullptr};
    // The answer is the same for both classes, so only the state of the account tells them apart.
    // The refusal also leaves the block with the test, which frees it.
    EXPECT_EQ(data->SetData(&target, &medium, TRUE), E_NOTIMPL);
    ReleaseStgMedium(&medium);
    const bool recycled = clsid == &recycle_bin;
    EXPECT_EQ(!emulator_.find(k_ann, "Docs/a.txt"), recycled);
    EXPECT_EQ(!emulator_.find(k_ann, "Docs/Inner"), recycled) << "a delete takes folders too";
  }
  EXPECT_TRUE(in_trash("a.txt"));
  EXPECT_TRUE(in_trash("Inner"));
}

// ---- the file manager's copy, cut and paste ------------------------------------------------------

TEST_F(DataObjects, OnTheCurrentSystemCopyAndCutOfCloudFilesPasteThroughTheTransferSource) {
  auto journal = run_host({"copy " + drive_item("Docs\\a.txt"), "paste T:\\Out"});
  EXPECT_TRUE(has(journal, "ok paste")) << ::testing::PrintToString(journal);
  EXPECT_EQ(read("Out/a.txt"), "alpha");
  EXPECT_TRUE(emulator_.find(k_ann, "Docs/a.txt"));

  // A cut here ends with the source in the account's trash, not deleted for good.
  journal = run_host({"cut " + drive_item("Docs\\b.bin"), "paste T:\\Out"});
  EXPECT_TRUE(has(journal, "ok paste")) << ::testing::PrintToString(journal);
  // Comparing inside EXPECT_TRUE keeps 5000 characters out of the message should this fail.
  EXPECT_TRUE(read("Out/b.bin") == std::string(5000, 'b'));
  EXPECT_FALSE(emulator_.find(k_ann, "Docs/b.bin"));
  EXPECT_TRUE(in_trash("b.bin"));
}

TEST_F(DataObjects, OnAnOlderSystemCopyAndPasteReadsDescriptorsAndContents) {
  use_older_system();
  const auto journal =
      run_host({"copy " + drive_item("Docs\\a.txt") + "|" + drive_item("Docs\\b.bin"), "paste T:\\Out"});
  // These lines show the route taken: each file is made from its descriptor, whose size appears
  // here, and its content stream, rather than by a transfer source.
  EXPECT_TRUE(has(journal, "virtual-file a.txt 5 0x00000000")) << ::testing::PrintToString(journal);
  EXPECT_TRUE(has(journal, "virtual-file b.bin 5000 0x00000000"));
  EXPECT_TRUE(has(journal, "ok paste"));
  EXPECT_EQ(read("Out/a.txt"), "alpha");
  EXPECT_TRUE(read("Out/b.bin") == std::string(5000, 'b'));
  EXPECT_TRUE(emulator_.find(k_ann, "Docs/a.txt"));
  EXPECT_TRUE(emulator_.find(k_ann, "Docs/b.bin"));
}

TEST_F(DataObjects, OnAnOlderSystemCutAndPasteMovesFilesToTheTrashAndLeavesAFolder) {
  use_older_system();
  // The folder stands between the two files, so b.bin is read and trashed correctly only if the
  // indexes still count the folder.
  const auto journal = run_host({"cut " + drive_item("Docs\\a.txt") + "|" + drive_item("Docs\\Inner") + "|" +
                                     drive_item("Docs\\b.bin"),
                                 "paste T:\\Out"});
  EXPECT_TRUE(has(journal, "ok paste")) << ::testing::PrintToString(journal);
  EXPECT_TRUE(has(journal, "virtual-folder Inner 0x00000000"));
  EXPECT_EQ(read("Out/a.txt"), "alpha");
  EXPECT_TRUE(read("Out/b.bin") == std::string(5000, 'b'));
  EXPECT_TRUE(exists(L"T:\\Out\\Inner"));
  EXPECT_FALSE(emulator_.find(k_ann, "Docs/a.txt"));
  EXPECT_FALSE(emulator_.find(k_ann, "Docs/b.bin"));
  EXPECT_TRUE(in_trash("a.txt"));
  EXPECT_TRUE(in_trash("b.bin"));
  EXPECT_TRUE(emulator_.find(k_ann, "Docs/Inner/deep.txt")) << "the folder's content was never pasted";
  EXPECT_FALSE(in_trash("Inner"));
}

TEST_F(DataObjects, AClipboardCopyHerePastedByASecondHostGivesTheSameLocalFiles) {
  // The second host finds the extension through its registration and the drive through its
  // environment.
  set_text(L"Software\\Classes\\CLSID\\{5FA947B5-650A-4374-8A9A-5EFA4F126834}\\InprocServer32",
           win::from_host_path(QM_EXTENSION_LIBRARY).wstring());
  ::setenv("QUILLMERE_DRIVES", ("T=" + host_).c_str(), 1);
  const auto copied = run_host({"copy " + drive_item("Docs\\a.txt") + "|" + drive_item("Docs\\b.bin")});
  ASSERT_TRUE(has(copied, "ok copy")) << ::testing::PrintToString(copied);

  // The second process sees what this one rendered, and loads the extension itself.
  shell_test::host_driver other(QM_SHELLHOST);
  // The driver's process inherited the environment when it was started, which is why the drive had
  // to be set before that.
  const shell_test::answer seen = other.run("clipboard");
  ASSERT_TRUE(seen.ok) << seen.failure;
  // The second host must see the clipboard as another process's, or the paste below would prove
  // nothing about rendering across processes.
  EXPECT_TRUE(seen.has("clipboard other"));
  const shell_test::answer pasted = other.run("paste T:\\Out");
  EXPECT_TRUE(pasted.ok) << pasted.failure << ::testing::PrintToString(pasted.lines);
  // The host is told to quit before its exit is waited for; otherwise the wait would be for a
  // process still expecting commands.
  ASSERT_TRUE(other.run("quit").ok);
  EXPECT_EQ(other.process().wait_exit(), 0);
  ::unsetenv("QUILLMERE_DRIVES");
  EXPECT_EQ(read("Out/a.txt"), "alpha");
  EXPECT_TRUE(read("Out/b.bin") == std::string(5000, 'b'));
  EXPECT_TRUE(emulator_.find(k_ann, "Docs/a.txt")) << "a copy leaves the source";
}

}  // namespace
