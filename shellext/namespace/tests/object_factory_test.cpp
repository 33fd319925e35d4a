// The object factory's root list and data-object formats, the ID-list enumerator, the item arrays'
// bounds, the child cache's order, the deletion questions and the tinting of menu bitmaps.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/shell_message_box.h"
#include "platform/shell/transfer_formats.h"
#include "platform/tests/shell_test_support.h"
#include "platform/ui/gdi/dib_section.h"
#include "shellext/integration/operation_model.h"
#include "shellext/namespace/directory_item.h"
#include "shellext/namespace/object_factory.h"
#include "shellext/namespace/quillmere_module.h"

namespace {

using bytes_t = std::vector<BYTE>;

// SetUp builds the module after the base fixture is ready, and TearDown ends it after the base
// fixture has finished, so the module still exists while the base class cleans up.
class FactoryTest : public shell_test::ShellOnTempDrive {
 protected:
  void SetUp() override {
    ShellOnTempDrive::SetUp();
    module_.emplace();
    // Recorded boxes are kept outside the fixture, so boxes left by an earlier test would
    // otherwise be counted in this one.
    win::reset_message_boxes();
  }
  void TearDown() override {
    // The makers are installed through a pointer, in one test to a struct on that test's own
    // stack. Clearing it here also covers a test that a failed ASSERT ends before its own reset.
    nse::SetDataObjectFolderMakers(nullptr);
    ShellOnTempDrive::TearDown();
    module_.reset();
  }
  // Optional, so that the module's lifetime is set by emplace and reset in the fixture and not by
  // the fixture object's own construction and destruction.
  std::optional<CQuillmereModule> module_;
};

// A data object holding one block per format; GetData of any other format fails.
struct formats_data : IDataObject {
  // The tests keep this object on the stack, so the count starts with the test's own reference and
  // Release merely counts down, with no delete at zero. A count of 1 after a call means that the
  // callee balanced its references.
  long refs = 1;
  std::map<UINT, bytes_t> blocks;
  int gets = 0;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IDataObject ? static_cast<IDataObject*>(this) : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  // The expectations pin how the factory must ask: global memory, the whole content, index -1. A
  // wrong request is reported as a test failure, but the block is still looked up by format, so
  // the row runs to its end.
  STDMETHODIMP GetData(FORMATETC* asked, STGMEDIUM* medium) override {
    ++gets;
    EXPECT_EQ(asked->tymed, TYMED_HGLOBAL);
    EXPECT_EQ(asked->lindex, -1);
    EXPECT_EQ(asked->dwAspect, DVASPECT_CONTENT);
    auto found = blocks.find(asked->cfFormat);
    if (found == blocks.end()) return DV_E_FORMATETC;
    // Each call hands out a fresh block. As pUnkForRelease is null, the receiver owns the memory
    // and frees it with ReleaseStgMedium, and the map keeps its bytes for the next request.
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, found->second.size());
    std::memcpy(GlobalLock(copy), found->second.data(), found->second.size());
    GlobalUnlock(copy);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = copy;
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

// The adapters' makers record which one ran; each answers a result of its own.
std::vector<std::string> g_made;
// The three results all have the failure bit set, so a maker may leave the folder pointer
// unwritten. They differ in the last digit, which shows whose answer came back through
// CreateFromDataObject.
HRESULT record_own(IDataObject*, INSEDirectory**) {
  g_made.push_back("own");
  return static_cast<HRESULT>(0x80001001);
}
HRESULT record_paths(HGLOBAL drop, INSEDirectory**) {
  // The size in the record shows which block was handed on: 30 is the drop block of the table
  // below, while the own header has 20 bytes and the descriptors 40.
  g_made.push_back("paths " + std::to_string(GlobalSize(drop)));
  return static_cast<HRESULT>(0x80001002);
}
HRESULT record_descriptors(IDataObject*, HGLOBAL, INSEDirectory**) {
  g_made.push_back("descriptors");
  return static_cast<HRESULT>(0x80001003);
}

// The caller owns the returned reference and must release it. If the module fails, the expectation
// is recorded and the pointer may be null, so a test has to check it before use.
INSEObjectFactory* new_factory(CQuillmereModule& module) {
  INSEObjectFactory* factory = nullptr;
  EXPECT_EQ(module.GetObjectFactory(&factory), S_OK);
  return factory;
}

// The 42 bytes are two items of 20 bytes each and the two-byte terminator. The two lists must be
// separate allocations, as both are freed at the end of the test.
TEST_F(FactoryTest, RootListIsAlwaysTheSame42BytesAndItsFolderIsTheRootItself) {
  INSEObjectFactory* factory = new_factory(*module_);
  ASSERT_TRUE(factory);
  PIDLIST_ABSOLUTE first = nullptr, second = nullptr;
  ASSERT_EQ(factory->GetRootIDList(&first), S_OK);
  ASSERT_EQ(factory->GetRootIDList(&second), S_OK);
  ASSERT_EQ(ILGetSize(first), 42u);
  // Equal bytes, not equal pointers: each call gives the caller a list of its own.
  EXPECT_EQ(std::memcmp(first, second, 42), 0);
  EXPECT_EQ(factory->GetRootIDList(nullptr), E_POINTER);

  INSEDirectory* folder = nullptr;
  ASSERT_EQ(factory->GetFolder(first, &folder), S_OK);
  BOOL root = FALSE;
  EXPECT_EQ(folder->IsRoot(&root), S_OK);
  EXPECT_TRUE(root) << "exactly the root's list is the root, not a lookup below it";
  folder->Release();
  EXPECT_EQ(factory->GetFolder(nullptr, &folder), E_INVALIDARG);
  EXPECT_EQ(factory->GetFolder(first, nullptr), E_POINTER);
  // A new operation each call: INSEOperation and IUnknown only, holding the module while it lives.
  INSEOperation* operation = nullptr;
  // Read after the factory exists, so that the difference of one below comes from the operation
  // alone.
  const LONG locks = ATL::_pAtlModule->GetLockCount();
  ASSERT_EQ(factory->CreateOperation(&operation), S_OK);
  EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), locks + 1);
  IUnknown* unknown = nullptr;
  EXPECT_EQ(operation->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  if (unknown) unknown->Release();
  INSEItem* not_an_item = nullptr;
  EXPECT_EQ(operation->QueryInterface(IID_INSEItem, reinterpret_cast<void**>(&not_an_item)), E_NOINTERFACE);
  INSEOperation* second_operation = nullptr;
  EXPECT_EQ(factory->CreateOperation(&second_operation), S_OK);
  EXPECT_NE(second_operation, operation);
  // Both operations have to be gone before the count is compared, as the second one holds the
  // module too.
  second_operation->Release();
  operation->Release();
  EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), locks);
  EXPECT_EQ(factory->CreateOperation(nullptr), E_POINTER);
  CoTaskMemFree(first);
  CoTaskMemFree(second);
  factory->Release();
}

TEST_F(FactoryTest, DataObjectsGoToTheFirstFormatTheyOfferInTheFixedOrder) {
  const UINT own = module_->GetClipboardFormat(extension_format::data_object);
  const UINT descriptors = module_->GetClipboardFormat(extension_format::file_group_descriptor);
  // Both blocks have 20 bytes, so their content alone separates them: ours begins with the
  // folder's class ID, followed by four zero bytes, and the foreign one is filled with 0x11.
  bytes_t ours(20, 0), foreign(20, 0x11);
  std::memcpy(ours.data(), &CLSID_ShellFolderImpl, sizeof(CLSID));
  // Eight bytes cannot hold a 16-byte class ID, so short_own tests the length check before any
  // comparison of the header.
  const bytes_t drop(30, 0), group(40, 0), short_own(8, 0);
  const nse::data_object_folder_makers makers{&record_own, &record_paths, &record_descriptors};
  nse::SetDataObjectFolderMakers(&makers);
  // Each row names the blocks offered, the result expected and the makers that ran. An own block
  // counts only with the right header; otherwise the search goes on to CF_HDROP and then to the
  // descriptors. With a foreign header and a drop block the answer is therefore "paths 30", and
  // with a foreign header alone no maker runs and E_NOTIMPL comes back.
  const struct {
    const char* what;
    std::map<UINT, bytes_t> blocks;
    HRESULT expected;
    std::vector<std::string> made;
  } rows[] = {
      {"own header", {{own, ours}, {CF_HDROP, drop}}, static_cast<HRESULT>(0x80001001), {"own"}},
      {"foreign header with paths", {{own, foreign}, {CF_HDROP, drop}}, static_cast<HRESULT>(0x80001002), {"paths 30"}},
      {"own format too short", {{own, short_own}, {descriptors, group}}, static_cast<HRESULT>(0x80001003), {"descriptors"}},
      {"paths before descriptors", {{CF_HDROP, drop}, {descriptors, group}}, static_cast<HRESULT>(0x80001002), {"paths 30"}},
      {"descriptors alone", {{descriptors, group}}, static_cast<HRESULT>(0x80001003), {"descriptors"}},
      {"foreign header alone", {{own, foreign}}, E_NOTIMPL, {}},
      {"nothing", {}, E_NOTIMPL, {}},
  };
  INSEObjectFactory* factory = new_factory(*module_);
  for (const auto& row : rows) {
    // The record is global and would otherwise carry the previous row's makers into this
    // comparison.
    g_made.clear();
    formats_data data;
    data.blocks = row.blocks;
    // A non-null placeholder that must not be followed or released. Every row expects a failure,
    // so no row yields a folder to give back.
    INSEDirectory* folder = reinterpret_cast<INSEDirectory*>(1);
    EXPECT_EQ(factory->CreateFromDataObject(&data, &folder), row.expected) << row.what;
    EXPECT_EQ(g_made, row.made) << row.what;
    EXPECT_EQ(data.refs, 1) << row.what << ": the call's own reference is given back";
  }
  // Null brings the built-in makers back, which the rest of the test relies on.
  nse::SetDataObjectFolderMakers(nullptr);
  formats_data paths;
  paths.blocks = {{CF_HDROP, drop}};
  INSEDirectory* folder = nullptr;
  // The built-in makers: a CF_HDROP block without a single path has no folder to stand for.
  const HRESULT empty_drop = factory->CreateFromDataObject(&paths, &folder);
  EXPECT_TRUE(FAILED(empty_drop)) << std::hex << empty_drop;
  EXPECT_EQ(folder, nullptr);
  win::reset_message_boxes();
  EXPECT_EQ(factory->CreateFromDataObject(nullptr, &folder), E_INVALIDARG);
  factory->Release();
}

// An enumerator over n one-item lists with the keys "0", "1", ...
CEnumIDListImpl* enumerator_of(UINT n, std::vector<PITEMID_CHILD>& made) {
  for (UINT i = 0; i < n; ++i) {
    ITEMIDLIST* list = nullptr;
    EXPECT_EQ(ParsedIDList(std::to_string(i)).ToIDList(&list), S_OK);
    made.push_back(reinterpret_cast<PITEMID_CHILD>(list));
  }
  ATL::CComObject<CEnumIDListImpl>* object = nullptr;
  EXPECT_EQ(ATL::CComObject<CEnumIDListImpl>::CreateInstance(&object), S_OK);
  // CreateInstance returns an object with a count of zero, so this first reference has to be taken
  // before anything else uses it. It passes to the caller, who releases it.
  object->AddRef();
  EXPECT_EQ(object->Fill(reinterpret_cast<const LPCITEMIDLIST*>(made.data()), n), S_OK);
  // The source lists are freed as soon as Fill returns, so the enumerator has to hold copies. The
  // keys read later through Next would otherwise come from freed memory.
  for (PITEMID_CHILD list : made) CoTaskMemFree(list);
  made.clear();
  return object;
}

// Takes over the list and frees it, so a caller must not touch the pointer afterwards. The cast is
// unchecked and needs a list whose first item is one of the extension's own.
std::string key_of(PITEMID_CHILD list) {
  // The key is copied in the same expression that parses the list, while the temporary list and
  // its items are still alive.
  const std::string key = static_cast<CPIDLNative&>(*ParseIDList(list).items.front()).GetKey();
  CoTaskMemFree(list);
  return key;
}

TEST_F(FactoryTest, EnumeratorNextSkipAndCloneFollowTheirPosition) {
  std::vector<PITEMID_CHILD> made;
  CEnumIDListImpl* e = enumerator_of(3, made);
  PITEMID_CHILD got[5] = {};
  ULONG fetched = 99;
  EXPECT_EQ(e->Next(1, got, nullptr), S_OK) << "one item needs no count";
  EXPECT_EQ(key_of(got[0]), "0");
  // Without a count the caller could not learn how many of several items were written, hence
  // E_POINTER. The three refused calls must not move the position: the clone made next still
  // starts at "1".
  EXPECT_EQ(e->Next(2, got, nullptr), E_POINTER);
  EXPECT_EQ(e->Next(0, got, &fetched), E_INVALIDARG);
  EXPECT_EQ(e->Next(1, nullptr, &fetched), E_INVALIDARG);

  IEnumIDList* clone = nullptr;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  EXPECT_EQ(clone->Next(1, got, nullptr), S_OK);
  EXPECT_EQ(key_of(got[0]), "1") << "a clone continues where it was";

  // The clone's Next must not have moved the original. It goes from 1 to 2 here, so a request for
  // five yields just the item "2", a count of 1 and S_FALSE.
  EXPECT_EQ(e->Skip(1), S_OK);
  EXPECT_EQ(e->Next(5, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(key_of(got[0]), "2");
  EXPECT_EQ(e->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  // Skip answers S_OK as long as the target is at most the count of 3, so 2+1 succeeds although
  // nothing is left to read. Going beyond it, as with 0+10 or 2+2, gives S_FALSE and leaves the
  // position at the end.
  const struct {
    ULONG start;  // skipped first from the start
    ULONG skip;
    HRESULT expected;
    const char* next_key;  // what Next gives afterwards, "" for nothing
  } rows[] = {{0, 3, S_OK, ""}, {0, 2, S_OK, "2"}, {0, 10, S_FALSE, ""}, {2, 1, S_OK, ""}, {2, 2, S_FALSE, ""},
              {0, 0, S_OK, "0"}};
  for (const auto& row : rows) {
    // Rows share one enumerator, so each has to begin from the start again.
    e->Reset();
    e->Skip(row.start);
    EXPECT_EQ(e->Skip(row.skip), row.expected) << row.start << "+" << row.skip;
    const HRESULT next = e->Next(1, got, &fetched);
    if (*row.next_key) {
      ASSERT_EQ(next, S_OK);
      EXPECT_EQ(key_of(got[0]), row.next_key);
    } else {
      EXPECT_EQ(next, S_FALSE);
      EXPECT_EQ(fetched, 0u);
    }
  }
  clone->Release();
  e->Release();
}

TEST_F(FactoryTest, ItemArraysRefuseIndexesAtTheCountAndAnEmptyFillRefreshesNothing) {
  ATL::CComObject<CNSEItemArrayImpl>* array = nullptr;
  ASSERT_EQ(ATL::CComObject<CNSEItemArrayImpl>::CreateInstance(&array), S_OK);
  // As with the enumerator, a new object has no reference yet; this one is given back at the end
  // of the test.
  array->AddRef();
  INSEObjectFactory* factory = new_factory(*module_);
  INSEDirectory* root = nullptr;
  ASSERT_EQ(factory->GetRoot(&root), S_OK);
  // The root is unbound (nobody signed in): a refresh would answer E_UNEXPECTED, a lookup too.
  EXPECT_EQ(array->AddFromIDLists(root, nullptr, 0, TRUE), S_OK);
  // A missing folder is refused even when there are no lists to look up.
  EXPECT_EQ(array->AddFromIDLists(nullptr, nullptr, 0, TRUE), E_INVALIDARG);
  ASSERT_EQ(array->Add(root), S_OK);
  UINT count = 0;
  EXPECT_EQ(array->GetCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  INSEItem* got = nullptr;
  // The array holds one item, so index 1 is the first one out of range.
  EXPECT_EQ(array->GetAt(1, IID_INSEItem, reinterpret_cast<void**>(&got)), E_INVALIDARG);
  EXPECT_EQ(array->GetAt(0, IID_INSEItem, nullptr), E_POINTER);
  ASSERT_EQ(array->GetAt(0, IID_INSEItem, reinterpret_cast<void**>(&got)), S_OK);
  got->Release();
  ITEMIDLIST* child = nullptr;
  ASSERT_EQ(ParsedIDList("x").ToIDList(&child), S_OK);
  PCUITEMID_CHILD children[] = {reinterpret_cast<PCUITEMID_CHILD>(child)};
  // No refresh is asked for this time, so the error comes from looking up the child "x" below the
  // unbound root.
  EXPECT_EQ(array->AddFromIDLists(root, children, 1, FALSE), E_UNEXPECTED) << "stops at the first failure";
  EXPECT_EQ(array->GetCount(&count), S_OK);
  // The one item is the root added earlier; the failed call neither removed it nor left a partial
  // entry.
  EXPECT_EQ(count, 1u) << "what was added stays";
  CoTaskMemFree(child);
  root->Release();
  factory->Release();
  array->Release();
}

TEST_F(FactoryTest, CacheKeysOrderBySizeBeforeBytes) {
  ParsedIDListLess less;
  // A key of n characters makes an item of n + 18 bytes and a list of n + 20: "zz" gives 22 and
  // twelve letters give 32. The bytes of "aaaaaaaaaaaa" would sort first, so the pair shows that
  // size decides.
  const ParsedIDList small("zz"), large("aaaaaaaaaaaa"), a("ab"), b("ac");
  EXPECT_EQ(small.GetSize(), 22u);
  EXPECT_EQ(large.GetSize(), 32u);
  EXPECT_TRUE(less(small, large)) << "a 22-byte list sorts before a 32-byte one whatever the bytes";
  EXPECT_FALSE(less(large, small));
  EXPECT_TRUE(less(a, b));
  EXPECT_FALSE(less(b, a));
  // Equal lists must be less in neither direction, or a map would hold the same child twice.
  EXPECT_FALSE(less(a, ParsedIDList("ab")));
  // Lists of one size compare by their whole serialised bytes, whatever their items: the first
  // size field already tells [a][bc] (0x13 ...) from [ab][c] (0x14 ...).
  const ParsedIDList x = ParsedIDList("a") + ParsedIDList("b"), y = ParsedIDList("a") + ParsedIDList("c");
  EXPECT_EQ(x.GetSize(), 40u);
  EXPECT_TRUE(less(x, y));
  EXPECT_FALSE(less(y, x));
  // Both pairs come to 20 + 19 + 2 = 41 bytes, so size cannot decide. The first byte does: 19 for
  // the item "a" against 20 for "ab".
  const ParsedIDList split_late = ParsedIDList("ab") + ParsedIDList("c"),
                     split_early = ParsedIDList("a") + ParsedIDList("bc");
  EXPECT_EQ(split_late.GetSize(), split_early.GetSize());
  EXPECT_TRUE(less(split_early, split_late));
  EXPECT_FALSE(less(split_late, split_early));
  EXPECT_FALSE(less(x, ParsedIDList("a") + ParsedIDList("b")));
  ChildItemMap map;
  // Indexing creates the entry with a null item and a zero stamp. The largest key goes in first,
  // so the sizes read back in order come from the comparison and not from insertion.
  map[large];
  map[b];
  map[a];
  map[small];
  std::vector<UINT> sizes;
  for (const auto& [key, entry] : map) {
    sizes.push_back(key.GetSize());
    EXPECT_EQ(entry.item, nullptr);
    EXPECT_EQ(entry.stamp, 0u);
  }
  EXPECT_EQ(sizes, (std::vector<UINT>{22, 22, 22, 32}));
}

TEST_F(FactoryTest, DeletionQuestionsFormatTheCountOnceAndShowNothingInAService) {
  // The answers are used up in order, one per box: the first question gets IDNO, the next two
  // IDYES.
  win::script_message_boxes({IDNO, IDYES, IDYES});
  // The caption's number comes first here and the text's second: 1504 is the caption and 1505 the
  // text. ShowShellQuestionFormatted below takes them the other way round.
  EXPECT_EQ(ShowShellMessageBoxIds(nullptr, 1504, 1505, 0, 3), IDNO);
  EXPECT_EQ(ConfirmEmptyTrash(reinterpret_cast<HWND>(7)), IDYES);
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, L"Are you sure you want to move these 3 items to the Trash?");
  EXPECT_EQ(boxes[0].caption, L"Delete Multiple Items");
  // 0x24 is MB_YESNO with MB_ICONQUESTION. Emptying the Trash adds MB_DEFBUTTON2 (0x100), so that
  // pressing Enter answers No.
  EXPECT_EQ(boxes[0].style, 0x24u);
  EXPECT_EQ(boxes[0].owner, GetDesktopWindow());
  EXPECT_EQ(boxes[1].text, L"Are you sure you want to permanently delete all items from the Trash?");
  EXPECT_EQ(boxes[1].caption, L"Empty Trash");
  EXPECT_EQ(boxes[1].style, 0x124u);
  EXPECT_EQ(boxes[1].owner, GetDesktopWindow()) << "the owner argument is not used";
  // Resource numbers as text and caption are read from the module's strings.
  EXPECT_EQ(ShowShellQuestionFormatted(nullptr, reinterpret_cast<LPCWSTR>(1507), reinterpret_cast<LPCWSTR>(1504), 4),
            IDYES);
  EXPECT_EQ(win::recorded_message_boxes().back().text, L"Are you sure you want to permanently delete these 4 items?");
  EXPECT_EQ(win::recorded_message_boxes().back().caption, L"Delete Multiple Items");

  // Drops the three boxes shown so far, so that the empty record at the end speaks for the service
  // calls alone.
  win::reset_message_boxes();
  win::mark_service_process(true);
  // In a service the answer is 1 without a box. That equals neither IDYES nor IDNO, so a caller
  // has to compare with the exact answer it needs.
  EXPECT_EQ(ShowShellMessageBoxIds(nullptr, 1500, 1501, 0, 1), 1);
  EXPECT_EQ(ConfirmEmptyTrash(nullptr), 1);
  // The mark is not tied to the fixture, so it is taken back here before other tests run.
  win::mark_service_process(false);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

// The pixel pointer belongs to the section and is valid until the bitmap is deleted. A positive
// height makes the rows run from the bottom up.
HBITMAP section(int bits, int width, int height, void** pixels) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<WORD>(bits);
  info.bmiHeader.biCompression = BI_RGB;
  return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, pixels, nullptr, 0);
}

// A row of 16 pixels takes 48 bytes, a multiple of four, so there is no padding and pixel n lies
// at byte 3n. The two rows make 96 bytes, and the last pixel, number 31, starts at 93.
TEST_F(FactoryTest, RecolorBitmapMaskTintsOnlyMagentaOf24BitSections) {
  void* bits = nullptr;
  HBITMAP bitmap = section(24, 16, 2, &bits);
  ASSERT_TRUE(bitmap);
  auto* p = static_cast<BYTE*>(bits);
  // The second colour differs from magenta by one step of green, which shows that the match is
  // exact.
  const BYTE magenta[3] = {255, 0, 255}, near[3] = {255, 1, 255};
  std::memcpy(p, magenta, 3);
  std::memcpy(p + 3, near, 3);
  std::memcpy(p + 31 * 3, magenta, 3);  // the last pixel
  EXPECT_TRUE(RecolorBitmapMask(bitmap, 0, RGB(0x10, 0x20, 0x30)));
  // Pixels are stored blue first, so RGB(0x10, 0x20, 0x30) appears as 0x30, 0x20, 0x10.
  EXPECT_EQ(bytes_t(p, p + 6), (bytes_t{0x30, 0x20, 0x10, 255, 1, 255}));
  EXPECT_EQ(bytes_t(p + 93, p + 96), (bytes_t{0x30, 0x20, 0x10}));
  DeleteObject(bitmap);

  HBITMAP deep = section(32, 4, 4, &bits);
  ASSERT_TRUE(deep);
  // Four by four pixels of four bytes make these 64 bytes. The first pixel then gets the magenta
  // bytes, so an untouched block proves that the depth was refused, not that nothing matched.
  std::memset(bits, 0, 64);
  std::memcpy(bits, magenta, 3);
  const bytes_t before(static_cast<BYTE*>(bits), static_cast<BYTE*>(bits) + 64);
  EXPECT_FALSE(RecolorBitmapMask(deep, 0, RGB(1, 2, 3)));
  EXPECT_EQ(bytes_t(static_cast<BYTE*>(bits), static_cast<BYTE*>(bits) + 64), before);
  DeleteObject(deep);
  EXPECT_FALSE(RecolorBitmapMask(nullptr, 0, 0));
}

}  // namespace
