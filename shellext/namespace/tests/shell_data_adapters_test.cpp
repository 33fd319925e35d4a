// The adapters over dropped shell data: descriptor folders and their content streams (the bounds
// of a foreign block, the data object marshalled for every use and released at the end), CF_HDROP
// folders of local paths, and the texts of their exceptions.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/shell_message_box.h"
#include "platform/shell/id_list.h"
#include "platform/shell/transfer_formats.h"
#include "platform/tests/shell_test_support.h"
#include "shellext/namespace/quillmere_module.h"
#include "shellext/namespace/shell_data_adapters.h"
#include "shellext/namespace/tests/cloud_account_fixture.h"

namespace {

// Feeds hand-built drop data to the adapter folders and compares their listings, contents and
// exception texts with fixed expectations. Descriptor records are packed into a global memory
// block, and the wrapper is built from that block plus a reference-counting data object. File
// contents are fetched from the object later, by record index, as a stream. The other cases run
// over CF_HDROP blocks of local paths and over data objects made from the extension's own ID
// lists. The test's data object lives on the stack and its Release frees nothing, so it has to
// outlive the adapters built over it.
FILEDESCRIPTORW descriptor(const std::wstring& name, DWORD flags = 0, DWORD attributes = 0) {
  FILEDESCRIPTORW d{};
  d.dwFlags = flags;
  d.dwFileAttributes = attributes;
  win::shell::set_utf16_field(d.cFileName, name);
  return d;
}
// FD_ATTRIBUTES declares dwFileAttributes valid. With it, the directory bit 0x10 makes the record
// a folder; without the flag the same bit is ignored.
FILEDESCRIPTORW folder_descriptor(const std::wstring& name) { return descriptor(name, FD_ATTRIBUTES, 0x10); }
FILEDESCRIPTORW file_descriptor(const std::wstring& name) { return descriptor(name, FD_ATTRIBUTES, 0x80); }

// A drag source of virtual files: "FileContents" by index as a stream over the given bytes; counts
// its references and the streams it handed out.
struct virtual_files : IDataObject {
  // Starts at 1 for the test's own hold, so a count back at 1 shows that the adapters have given
  // up their references.
  long refs = 1;
  // Keyed by lindex, the position of the record in the descriptor block. Folder records use up a
  // position too, so contents after a folder start at 1.
  std::map<LONG, std::string> contents;
  // Counts successful GetData calls; asking for a size goes through here as well as opening a
  // file.
  int opened = 0;

  // Refuses other interfaces with a null result, as COM requires of a failed query.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IDataObject ? static_cast<IDataObject*>(this) : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  // Checks the format, then the medium, then the index, with a separate error for each, so a
  // failing caller can tell which part of its request was wrong.
  STDMETHODIMP GetData(FORMATETC* asked, STGMEDIUM* medium) override {
    if (asked->cfFormat != RegisterClipboardFormatW(CFSTR_FILECONTENTS)) return DV_E_FORMATETC;
    if (!(asked->tymed & TYMED_ISTREAM)) return DV_E_TYMED;
    const auto found = contents.find(asked->lindex);
    if (found == contents.end()) return DV_E_LINDEX;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, found->second.size());
    // A movable block of size zero has no memory to lock, so empty content skips the copy.
    if (!found->second.empty()) std::memcpy(GlobalLock(block), found->second.data(), found->second.size());
    GlobalUnlock(block);
    IStream* stream = nullptr;
    // TRUE hands the block to the stream, which frees it with its last reference; it must not be
    // freed here after success.
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) return E_OUTOFMEMORY;
    ++opened;
    medium->tymed = TYMED_ISTREAM;
    medium->pstm = stream;
    // With no release object, ReleaseStgMedium releases the stream itself, so the reference made
    // above passes to the caller.
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP DUnadvise(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
};

// The message of what the call throws as E ("" when it throws nothing or something else).
template <class E>
std::string thrown(const std::function<void()>& call) {
  // The typed handler comes first and also takes classes derived from E. A test may therefore name
  // a base exception and still get the text.
  try {
    call();
  } catch (const E& e) {
    return e.what();
  } catch (...) {
    // An exception of another type gives this marker, which keeps it apart from a call that threw
    // nothing.
    return "<other>";
  }
  return "";
}

// Appends a slash to folders so that one string comparison covers the name, the kind and the order
// in which get_items returns them.
std::vector<std::wstring> names(vfs::directory& folder) {
  std::vector<std::wstring> out;
  const auto items = folder.get_items();
  for (const auto& item : *items)
    out.push_back(std::wstring(item->get_name().get()) + (item->get_type() == vfs::item::type_directory ? L"/" : L""));
  return out;
}

std::string read_all(vfs::file& file) {
  std::string out;
  // Seven bytes is less than some of the contents, so a file such as "second file" (11 bytes)
  // takes a read of 7, one of 4 and a last one that returns 0.
  char buffer[7];
  for (int n; (n = file.read(buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  return out;
}

class Adapters : public shell_test::ShellOnTempDrive {
 protected:
  void SetUp() override {
    ShellOnTempDrive::SetUp();
    // A new module for each test, made once the base fixture has its drive and reset after the
    // base has torn down.
    module_.emplace();
    // Recorded boxes outlive a test, so they are cleared before counts are compared.
    win::reset_message_boxes();
  }
  void TearDown() override {
    ShellOnTempDrive::TearDown();
    module_.reset();
  }
  // The descriptor drop's top level over the data object.
  boost::shared_ptr<CFILEDESCRIPTORWrapper> wrap(virtual_files& data, const std::vector<FILEDESCRIPTORW>& records) {
    HGLOBAL block = win::shell::make_file_group_descriptor(records);
    EXPECT_TRUE(block);
    auto out = boost::make_shared<CFILEDESCRIPTORWrapper>(&data, block);
    // The block is freed as soon as the adapter exists. The adapter has to take its records during
    // construction, because the tests go on using it after this.
    GlobalFree(block);
    return out;
  }
  std::optional<CQuillmereModule> module_;
};

TEST_F(Adapters, DescriptorFoldersListTheirChildrenAndFindThemWithCase) {
  virtual_files data;
  // The keys are record positions: 0 is the folder "a", 1 is a\b.txt, 2 and 3 are the two files
  // named c.txt, and 4 is A\d.txt.
  data.contents = {{1, "bee"}, {2, "first c"}, {3, "second c"}, {4, "dee"}};
  // The third record carries the directory bit without FD_ATTRIBUTES, and the last one spells its
  // parent with a capital letter.
  auto top = wrap(data, {folder_descriptor(L"a"), file_descriptor(L"a\\b.txt"), descriptor(L"c.txt", 0, 0x10),
                         file_descriptor(L"c.txt"), file_descriptor(L"A\\d.txt")});
  EXPECT_EQ(names(*top), (std::vector<std::wstring>{L"a/", L"c.txt", L"c.txt"}))
      << "without FD_ATTRIBUTES a descriptor is a file; both same names list";
  // The top level stands for the drop as a whole and has no record to take a name from.
  EXPECT_EQ(top->get_name().get(), L"");
  const auto a = boost::dynamic_pointer_cast<vfs::directory>(top->get_item(L"a", false));
  ASSERT_TRUE(a);
  EXPECT_EQ(names(*a), (std::vector<std::wstring>{L"b.txt", L"d.txt"})) << "folder names compare without case";
  EXPECT_EQ(a->get_id(false).get(), "a");
  // Item lookup respects case although parents are matched without it: "B.TXT" is not found beside
  // b.txt. The text names the folder by its id.
  EXPECT_EQ(thrown<CWrapperItemNotFoundException>([&] { a->get_item(L"B.TXT", false); }),
            "Internal error: Error: Item 'B.TXT' not found at 'a'");
  EXPECT_EQ(thrown<vfs::item_not_found_exception>([&] { top->get_item_by_id("zz", false); }),
            "Internal error: Error: Item with id 'zz' not found at ''");
  // Two records match this name. The lookup takes the earlier one, at position 2, so its stream is
  // "first c" and not "second c".
  const auto c = boost::dynamic_pointer_cast<vfs::file>(top->get_item(L"c.txt", true));
  ASSERT_TRUE(c);
  c->open(vfs::file::modeRead, 0, std::string(), nullptr);
  EXPECT_EQ(read_all(*c), "first c") << "the first of two same names";
  c->close(0, false);
  // The id is the last part of the record's path, not the whole A\d.txt.
  const auto by_id = boost::dynamic_pointer_cast<vfs::file>(a->get_item_by_id("d.txt", false));
  ASSERT_TRUE(by_id);
  // The records do not set FD_FILESIZE, so the 3 comes from the length of the stream at position
  // 4, "dee".
  EXPECT_EQ(by_id->get_size(), 3);

  // Fixed answers.
  EXPECT_EQ(top->get_type(), 1);
  EXPECT_EQ(top->get_attributes(), 8);
  EXPECT_FALSE(top->is_empty());
  EXPECT_TRUE(top->is_virtual());
  EXPECT_FALSE(top->is_versioning_supported());
  EXPECT_EQ(top->get_directory_type(), 0);
  // A nested folder answers 0 here, while the top level throws for the same call in the next test.
  EXPECT_EQ(a->get_deletion_time(), 0);
  EXPECT_EQ(c->get_type(), 2);
  EXPECT_EQ(c->get_attributes(), 0);
  EXPECT_EQ(c->get_modification_time(true), 0);
}

TEST_F(Adapters, EveryOperationTheAdaptersDoNotGiveThrows) {
  virtual_files data;
  data.contents = {{0, "x"}};
  auto top = wrap(data, {file_descriptor(L"x.bin")});
  const auto file = boost::dynamic_pointer_cast<vfs::file>(top->get_item(L"x.bin", false));
  ASSERT_TRUE(file);
  // The labels are the names inside the messages and must match letter for letter. Some differ
  // from the method called: get_deletion_time reports get_delete_time(), and create_file reports
  // create_file_alloc(name, size).
  const std::pair<const char*, std::function<void()>> folder_calls[] = {
      {"get_description()", [&] { top->get_description(); }},
      {"get_thumbnail()", [&] { top->get_thumbnail(); }},
      {"get_delete_time()", [&] { top->get_deletion_time(); }},
      {"get_modification_time()", [&] { top->get_modification_time(false); }},
      {"is_share()", [&] { top->is_share(); }},
      {"create_directory(name)", [&] { top->create_directory(L"n", 0); }},
      {"create_file_alloc(name, size)", [&] { top->create_file(L"n", 3); }},
      {"copy(dst_dir, recusive)", [&] { top->copy(nullptr, true); }},
      {"delete_item(item, to_trash)", [&] { top->delete_item(file, true); }},
      {"set_access_with_child_files(access)", [&] { top->set_access_with_child_files(1); }},
  };
  for (const auto& [name, call] : folder_calls)
    EXPECT_EQ(thrown<vfs::not_implemented_exception>(call),
              std::string("Internal error: CVfsDirectoryWrapper::") + name + " is not implemented");
  // The file adapter throws CWrapperException where the folder throws
  // vfs::not_implemented_exception. Here too a label may differ from the method, as
  // set_modification_date does.
  const std::pair<const char*, std::function<void()>> file_calls[] = {
      {"get_link()", [&] { file->get_link(); }},
      {"is_eof()", [&] { file->is_eof(); }},
      {"get_pos()", [&] { file->get_pos(); }},
      {"write(pdata, len)", [&] { file->write("a", 1); }},
      {"set_modification_date(time)", [&] { file->set_modification_time(1); }},
      {"get_hash()", [&] { file->get_hash(); }},
      {"move(dst_dir, overwrite_if_exists)", [&] { file->move(nullptr, false); }},
  };
  for (const auto& [name, call] : file_calls)
    EXPECT_EQ(thrown<CWrapperException>(call),
              std::string("Internal error: CFILEDESCRIPTORFile::") + name + " is not implemented");
}

TEST_F(Adapters, ContentStreamsReadToTheEndSeekAndCloseOnce) {
  virtual_files data;
  data.contents = {{0, "0123456789"}};
  auto top = wrap(data, {file_descriptor(L"n.txt")});
  const auto file = boost::dynamic_pointer_cast<vfs::file>(top->get_item(L"n.txt", false));
  // The stream check comes before any use of the buffer, so the null pointer is not reached.
  EXPECT_EQ(thrown<CWrapperException>([&] { file->read(nullptr, 1); }),
            "Read failed: Read from 'n.txt' failed: Stream is not opened");
  file->open(vfs::file::modeRead, 0, std::string(), nullptr);
  EXPECT_EQ(file->get_open_mode(), vfs::file::modeRead);
  // Opening twice is refused rather than restarting; the reads below go on with the first stream.
  EXPECT_EQ(thrown<CWrapperException>([&] { file->open(1, 0, std::string(), nullptr); }),
            "Stream open failed: Stream 'n.txt' already opened, mode=1");
  // Moves to offset 4 from the start. The next call must leave it there, which the following read
  // of "4567" proves.
  file->seek(4, 0);
  file->seek(2, 3);  // an unknown origin does nothing
  char buffer[4];
  ASSERT_EQ(file->read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "4567");
  // Four bytes from offset 4 end at 8, so two of the ten are left.
  EXPECT_EQ(read_all(*file), "89");
  EXPECT_EQ(file->read(buffer, 4), 0) << "past the end";
  // The size is that of the whole stream, whatever the current position.
  EXPECT_EQ(file->get_size(), 10);
  file->close(0, false);
  EXPECT_EQ(file->get_open_mode(), 0);
  // A second close is an error, not a silent success, so callers have to pair open and close.
  EXPECT_EQ(thrown<CWrapperException>([&] { file->close(0, false); }), "Stream close failed: Stream 'n.txt' is not opened");
  // Origin 1 appears as "current" in the text, and the stream check applies to seeking as it does
  // to reading.
  EXPECT_EQ(thrown<CWrapperException>([&] { file->seek(0, 1); }),
            "Seek failed: Seek of stream 'n.txt' to 0 from current failed: stream not opened");
}

TEST_F(Adapters, TwoVirtualFilesOfOneDropAreBothReadAndTheDataObjectIsLetGoAtTheEnd) {
  virtual_files data;
  data.contents = {{0, "first file"}, {1, "second file"}};
  {
    // The inner scope ends the lives of the wrapper, the item list and the files before the
    // reference count is checked.
    auto top = wrap(data, {file_descriptor(L"one.txt"), file_descriptor(L"two.txt")});
    EXPECT_GT(data.refs, 1) << "the marshalled packet holds the object";
    const auto items = top->get_items();
    for (const auto& item : *items) {
      const auto file = boost::dynamic_pointer_cast<vfs::file>(item);
      ASSERT_TRUE(file);
      EXPECT_GT(file->get_size(), 0) << "a size before opening unmarshals once more";
      file->open(vfs::file::modeRead, 0, std::string(), nullptr);
      const std::string text = read_all(*file);
      file->close(0, false);
      EXPECT_EQ(text, item->get_name().get() == std::wstring(L"one.txt") ? "first file" : "second file");
    }
    // Two files, each with one stream for the size and one for the reading, make four.
    EXPECT_EQ(data.opened, 4);
  }
  EXPECT_EQ(data.refs, 1) << "no reference is left once the adapters are gone";
}

TEST_F(Adapters, ADescriptorBlockThatDoesNotHoldItsCountIsRefusedAndNamesStopAt260Units) {
  virtual_files data;
  // 1000 items claimed in a block of 600 bytes.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 600);
  *static_cast<UINT*>(GlobalLock(block)) = 1000;
  // One record takes 592 bytes after the 4-byte count, so 1000 of them would need 592004 bytes.
  // The claimed count has to be measured against the block's real size before a record is read.
  GlobalUnlock(block);
  EXPECT_EQ(thrown<CWrapperException>([&] { CFILEDESCRIPTORWrapper(&data, block); }),
            "Internal error: CFILEDESCRIPTORWrapper::CFILEDESCRIPTORWrapper( pDataObj, hGlobal ): Invalid argument hGlobal");
  // A junk start value shows that the factory clears the result itself when it fails. It also
  // turns the constructor's exception into E_FAIL.
  INSEDirectory* folder = reinterpret_cast<INSEDirectory*>(1);
  EXPECT_EQ(nse::CreateFileDescriptorFolder(&data, block, &folder), E_FAIL);
  EXPECT_EQ(folder, nullptr);
  GlobalFree(block);
  // A block too small for even its count.
  block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 2);
  // Searching backwards from position 0 tests the beginning of the text, so just the prefix is
  // fixed here.
  EXPECT_EQ(thrown<CWrapperException>([&] { CFILEDESCRIPTORWrapper(&data, block); }).rfind("Internal error: ", 0), 0u);
  GlobalFree(block);
  // The refused constructions above must not leave a reference on the data object.
  EXPECT_EQ(data.refs, 1);
  // A name filling all 260 units without a terminator: the block is exactly one descriptor long,
  // and the name is its 260 units, nothing after them.
  FILEDESCRIPTORW d = file_descriptor(L"");
  // Fills the field to its last unit, so a reader that looks for a terminator would run past the
  // end of the block.
  for (char16_t& unit : d.cFileName) unit = u'n';
  block = win::shell::make_file_group_descriptor({d});
  // 4 bytes of count plus one record of 592 bytes: the name's last unit is also the end of the
  // block.
  ASSERT_EQ(GlobalSize(block), 596u);
  {
    CFILEDESCRIPTORWrapper top(&data, block);
    const auto items = top.get_items();
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->front()->get_name().get(), std::wstring(260, L'n'));
  }
  GlobalFree(block);
  EXPECT_EQ(thrown<CWrapperException>([&] { CFILEDESCRIPTORWrapper(nullptr, block); }),
            "Internal error: CFILEDESCRIPTORWrapper::CFILEDESCRIPTORWrapper( pDataObj, hGlobal ): pDataObj is NULL");
  EXPECT_EQ(thrown<CWrapperException>([&] { CFILEDESCRIPTORWrapper(&data, nullptr); }),
            "Internal error: CFILEDESCRIPTORWrapper::CFILEDESCRIPTORWrapper( pDataObj, hGlobal ): hGlobal is NULL");
}

TEST_F(Adapters, AFolderOverDroppedPathsIsTheirParentFolder) {
  make_folder("Other");
  write("x.txt", "top");
  struct row {
    std::vector<std::wstring> paths;
    std::wstring folder_path, name;
    std::vector<std::wstring> listed;
    // Whether the folder has a non-empty child ID below its parent; the root of the drive has
    // none.
    bool child_id;
  };
  // Both listings hold just the dropped names, in the order of the drop, and not the rest of the
  // parent folder.
  const row rows[] = {
      {{L"T:\\Docs\\a.txt", L"T:\\Docs\\Sub"}, L"T:\\Docs", L"Docs", {L"a.txt", L"Sub/"}, true},
      {{L"T:\\x.txt"}, L"T:\\", L"T:", {L"x.txt"}, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.folder_path.begin(), r.folder_path.end()));
    HGLOBAL drop = win::shell::make_drop_files(r.paths);
    {
      CHDROPWrapper wrapper(drop);
      EXPECT_EQ(wrapper.FolderPath(), r.folder_path);
      EXPECT_EQ(names(wrapper), r.listed);
      EXPECT_EQ(thrown<CWrapperItemNotFoundException>([&] { wrapper.get_item(L"nothing", false); }),
                "Internal error: Error: Item 'nothing' not found at ''");
    }
    INSEDirectory* folder = nullptr;
    ASSERT_EQ(nse::CreateHDROPFolder(drop, &folder), S_OK);
    PIDLIST_ABSOLUTE absolute = nullptr;
    ASSERT_EQ(folder->GetAbsoluteIDList(&absolute), S_OK);
    // The ID list parsed from the expected path must equal the folder's own, so the drop folder is
    // the real parent in the shell's namespace.
    PIDLIST_ABSOLUTE expected = parse(r.folder_path);
    EXPECT_TRUE(ILIsEqual(absolute, expected));
    PITEMID_CHILD child = nullptr;
    const HRESULT has_child = folder->GetChildIDList(&child);
    // A root may answer with a failure, a null list or an empty one; these count alike as having
    // no child ID.
    EXPECT_EQ(SUCCEEDED(has_child) && child && child->mkid.cb != 0, r.child_id);
    ILFree(child);
    ILFree(expected);
    ILFree(absolute);
    folder->Release();
    GlobalFree(drop);
  }
  // A path that is gone: the box and E_FAIL.
  HGLOBAL drop = win::shell::make_drop_files({L"T:\\Docs\\gone.txt"});
  // Unlike the calls above this one must fail: one path that does not exist refuses the drop, with
  // a single box.
  INSEDirectory* folder = reinterpret_cast<INSEDirectory*>(1);
  EXPECT_EQ(nse::CreateHDROPFolder(drop, &folder), E_FAIL);
  EXPECT_EQ(win::recorded_message_boxes().size(), 1u);
  GlobalFree(drop);
  win::reset_message_boxes();
}

// The extension's own items dragged out of Docs: a data object over their ID lists.
class OwnItems : public qm_namespace_test::CloudAccount {
 protected:
  // Returns a data object the caller must release. Its lists are relative to Docs, as
  // CIDLData_CreateFromIDArray expects, and a foreign list can be added at the end.
  IDataObject* dragged(const std::vector<std::wstring>& names, PCUIDLIST_RELATIVE foreign = nullptr) {
    qm_namespace_test::held<INSEItem> docs(at(L"Docs"));
    PIDLIST_ABSOLUTE folder = nullptr;
    EXPECT_EQ(docs->GetAbsoluteIDList(&folder), S_OK);
    std::vector<PITEMID_CHILD> children;
    for (const std::wstring& name : names) {
      qm_namespace_test::held<INSEItem> item(at(L"Docs\\" + name));
      PIDLIST_ABSOLUTE absolute = nullptr;
      if (item.p) { EXPECT_EQ(item->GetAbsoluteIDList(&absolute), S_OK); }
      // The last ID of the absolute list is the item relative to Docs. It is cloned because the
      // absolute list is freed on the next line.
      children.push_back(absolute ? static_cast<PITEMID_CHILD>(ILClone(ILFindLastID(absolute))) : nullptr);
      ILFree(absolute);
    }
    std::vector<PCUIDLIST_RELATIVE> lists(children.begin(), children.end());
    if (foreign) lists.push_back(foreign);
    IDataObject* data = nullptr;
    EXPECT_EQ(CIDLData_CreateFromIDArray(folder, static_cast<UINT>(lists.size()), lists.data(), &data), S_OK);
    // The lists are freed once the object exists, so it must not depend on them.
    for (PITEMID_CHILD child : children) ILFree(child);
    ILFree(folder);
    return data;
  }
};

TEST_F(OwnItems, ASelectionOfOwnItemsListsOnlyWhatWasDragged) {
  prepare_account();
  // b.txt lies in the same folder but is not dragged. It serves to show that the wrapper goes by
  // the selection and not by the folder.
  emulator_.add_file(qm_namespace_test::k_ann, docs_, "b.txt", "beta");
  emulator_.add_file(qm_namespace_test::k_ann, docs_, "c.txt", "gamma");
  qm_namespace_test::held<IDataObject> data(dragged({L"a.txt", L"c.txt"}));
  ASSERT_TRUE(data.p);
  CVfsNativeDataObjectWrapper wrapper(data.p);
  // The leading colons pick the free function; the fixture has a names member of its own, which is
  // used for the folder item below.
  EXPECT_EQ(::names(wrapper), (std::vector<std::wstring>{L"a.txt", L"c.txt"}));
  EXPECT_EQ(wrapper.get_name().get(), L"Docs");
  EXPECT_EQ(wrapper.get_attributes(), 8);
  EXPECT_TRUE(wrapper.is_virtual());
  EXPECT_EQ(wrapper.get_item(L"c.txt", false)->get_name().get(), L"c.txt");
  const char* not_dragged = "Internal error: CNativeDataObjectVfsWrapper::item_by_name(name, force_refresh): Item not found";
  EXPECT_EQ(thrown<CWrapperItemNotFoundException>([&] { wrapper.get_item(L"b.txt", false); }), not_dragged);
  // The delete is refused with the same text as the lookup, before the service is reached.
  EXPECT_EQ(thrown<CWrapperItemNotFoundException>([&] { wrapper.delete_item(L"b.txt", true); }), not_dragged);
  EXPECT_TRUE(emulator_.find(qm_namespace_test::k_ann, "Docs/b.txt")) << "nothing outside the selection is touched";
  EXPECT_EQ(thrown<vfs::not_implemented_exception>([&] { wrapper.get_type(); }),
            "Internal error: CVfsDirectoryWrapper::get_type() is not implemented");

  // The folder item over the same data: the folder of Docs itself, listing the selection.
  qm_namespace_test::held<INSEDirectory> folder;
  ASSERT_EQ(nse::CreateNativeDataObjectFolder(data.p, folder.put()), S_OK);
  EXPECT_EQ(this->names(folder.p), (std::vector<std::wstring>{L"a.txt", L"c.txt"}));
  LPWSTR name = nullptr;
  ASSERT_EQ(folder->GetDisplayName(&name), S_OK);
  EXPECT_EQ(qm_namespace_test::taken(name), L"Docs");
}

TEST_F(OwnItems, AForeignItemInTheSelectionRefusesTheData) {
  prepare_account();
  PIDLIST_ABSOLUTE local = parse(L"T:\\Docs");
  // The foreign ID points into the list parsed above, so that list may be freed only after the
  // data object is made.
  qm_namespace_test::held<IDataObject> data(dragged({L"a.txt"}, ILFindLastID(local)));
  ILFree(local);
  ASSERT_TRUE(data.p);
  EXPECT_EQ(thrown<CWrapperException>([&] { CVfsNativeDataObjectWrapper wrapper(data.p); }),
            "Internal error: CNativeDataObjectVfsWrapper constructor: Invalid data object");
  INSEDirectory* folder = nullptr;
  // This factory lets the constructor's exception through, unlike the one for descriptor blocks,
  // which returns E_FAIL.
  EXPECT_EQ(thrown<CWrapperException>([&] { nse::CreateNativeDataObjectFolder(data.p, &folder); }),
            "Internal error: CNativeDataObjectVfsWrapper constructor: Invalid data object");
  EXPECT_EQ(folder, nullptr);
}

}  // namespace
