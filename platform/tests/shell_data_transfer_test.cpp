// Data objects as a data transfer uses them: FORMATETC matching over every medium, media released
// through their owner or freed, OleDuplicateData, and the outer object that hands what it does not
// hold (SetData included) to its inner one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/shell/transfer_formats.h"
#include "platform/tests/shell_test_support.h"
#include "platform/windows.h"

namespace {

// Counts references, so a test sees who let go.
struct counted : IUnknown {
  // Starts at the creator's one reference. Release deletes nothing at zero, so instances can sit
  // on the stack and be read after the last release: 0 means exactly one release, -1 would mean
  // two.
  long refs = 1;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown ? static_cast<IUnknown*>(this) : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

// Registered format ids lie in 0xC000 to 0xFFFF, so the cast to the 16-bit CLIPFORMAT loses
// nothing. The same name gives the same id each time, which lets the tests ask again instead of
// keeping it.
CLIPFORMAT format_of(const wchar_t* name) { return static_cast<CLIPFORMAT>(RegisterClipboardFormatW(name)); }

class DataTransfer : public ::testing::Test {
 protected:
  void SetUp() override { blocks_ = win::live_movable_blocks(); }
  // Runs after the test body's locals are gone, so blocks held by a data object in a CComPtr are
  // already given back. What still counts here is a block that a test neither freed nor handed
  // over.
  void TearDown() override { EXPECT_EQ(win::live_movable_blocks(), blocks_) << "a global block was not freed"; }
  std::size_t blocks_ = 0;
};

TEST_F(DataTransfer, GetDataMatchesFormatLindexAndIntersectingTymedAndAspect) {
  ATL::CComPtr<IDataObject> data;
  // No folder, no children and no inner object: what this object can answer is what SetData puts
  // into it below.
  ASSERT_EQ(SHCreateDataObject(nullptr, 0, nullptr, nullptr, IID_IDataObject, reinterpret_cast<void**>(&data)), S_OK);
  const CLIPFORMAT effect = format_of(CFSTR_PREFERREDDROPEFFECT);
  const CLIPFORMAT contents = format_of(CFSTR_FILECONTENTS);
  FORMATETC set_effect{effect, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{TYMED_HGLOBAL, {win::shell::make_dword_block(DROPEFFECT_MOVE)}, nullptr};
  // TRUE hands the block to the data object when the call succeeds, so the test must not free it.
  ASSERT_EQ(data->SetData(&set_effect, &medium, TRUE), S_OK);
  // The second file's contents, as a stream at lindex 1.
  IStream* stream = nullptr;
  // The stream allocates its own block and, through TRUE, frees it with its last reference. The
  // block count in TearDown depends on that.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ULONG written = 0;
  // Writing leaves the stream's position at 6, its end. The read further down gets "second" only
  // if the object hands the stream out positioned at the start.
  stream->Write("second", 6, &written);
  FORMATETC set_contents{contents, nullptr, DVASPECT_CONTENT, 1, TYMED_ISTREAM};
  STGMEDIUM stream_medium{};
  stream_medium.tymed = TYMED_ISTREAM;
  stream_medium.pstm = stream;
  ASSERT_EQ(data->SetData(&set_contents, &stream_medium, TRUE), S_OK);
  EXPECT_EQ(stream_medium.tymed, static_cast<DWORD>(TYMED_NULL)) << "a medium given with release is taken";

  struct row {
    const char* what;
    FORMATETC asked;
    HRESULT expected;
    DWORD tymed;
  };
  // Format and lindex must be equal, while TYMED and aspect are bit masks that need one bit in
  // common. Asking for HGLOBAL | ISTREAM (1 | 4) meets the stored 1; the thumbnail aspect (2)
  // shares nothing with content (1). The tymed of a refused row is not looked at.
  const row rows[] = {
      {"exact", {effect, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, S_OK, TYMED_HGLOBAL},
      {"several TYMEDs", {effect, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL | TYMED_ISTREAM}, S_OK, TYMED_HGLOBAL},
      {"several aspects", {effect, nullptr, DVASPECT_CONTENT | DVASPECT_ICON, -1, TYMED_HGLOBAL}, S_OK, TYMED_HGLOBAL},
      {"TYMED apart", {effect, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM}, DV_E_FORMATETC, 0},
      {"aspect apart", {effect, nullptr, DVASPECT_THUMBNAIL, -1, TYMED_HGLOBAL}, DV_E_FORMATETC, 0},
      {"another lindex", {effect, nullptr, DVASPECT_CONTENT, 0, TYMED_HGLOBAL}, DV_E_FORMATETC, 0},
      {"contents by lindex", {contents, nullptr, DVASPECT_CONTENT, 1, TYMED_ISTREAM | TYMED_HGLOBAL}, S_OK,
       TYMED_ISTREAM},
      {"contents of another file", {contents, nullptr, DVASPECT_CONTENT, 0, TYMED_ISTREAM}, DV_E_FORMATETC, 0},
      {"a format not held", {format_of(CFSTR_PASTESUCCEEDED), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
       DV_E_FORMATETC, 0},
  };
  for (const auto& r : rows) {
    FORMATETC asked = r.asked;
    // QueryGetData and GetData must give the same answer for each row, since callers use the first
    // to decide on the second.
    EXPECT_EQ(data->QueryGetData(&asked), r.expected) << r.what;
    STGMEDIUM got{};
    ASSERT_EQ(data->GetData(&asked, &got), r.expected) << r.what;
    if (FAILED(r.expected)) continue;
    EXPECT_EQ(got.tymed, r.tymed) << r.what;
    if (got.tymed == TYMED_HGLOBAL) {
      DWORD value = 0;
      EXPECT_TRUE(win::shell::read_dword_block(got.hGlobal, &value));
      EXPECT_EQ(value, DROPEFFECT_MOVE) << r.what;
    } else {
      // Six bytes are read into eight, and the string is built from the count read, not from a
      // terminator. A stream left at its end would give an empty string.
      char text[8] = {};
      ULONG read = 0;
      EXPECT_EQ(got.pstm->Read(text, sizeof text, &read), S_OK);
      EXPECT_EQ(std::string(text, read), "second") << "handed out from its start";
    }
    // What GetData hands out is the caller's to release, whether block or stream; skipping this
    // would show up as a leftover block in TearDown.
    ReleaseStgMedium(&got);
  }
  FORMATETC canonical{};
  EXPECT_EQ(data->GetCanonicalFormatEtc(&set_effect, &canonical), DATA_S_SAMEFORMATETC);

  STGMEDIUM file{};
  file.tymed = TYMED_FILE;
  EXPECT_EQ(data->SetData(&set_effect, &file, FALSE), DV_E_TYMED) << "files are not kept";
}

TEST_F(DataTransfer, ReleaseStgMediumFreesEachMediumOrLetsItsOwnerGo) {
  counted owner, stream_like, storage_like;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
  STGMEDIUM owned{TYMED_HGLOBAL, {block}, &owner};
  ReleaseStgMedium(&owned);
  EXPECT_EQ(owner.refs, 0);
  // The block was allocated with 16 bytes, so a size of 16 shows that releasing through the owner
  // left it allocated. That is why the same handle can serve the ownerless case next.
  EXPECT_EQ(GlobalSize(block), 16u) << "the owner's block stays its own";
  EXPECT_EQ(owned.tymed, static_cast<DWORD>(TYMED_NULL));
  EXPECT_EQ(owned.pUnkForRelease, nullptr);

  STGMEDIUM freed{TYMED_HGLOBAL, {block}, nullptr};
  ReleaseStgMedium(&freed);
  EXPECT_EQ(GlobalSize(block), 0u) << "a block without an owner is freed";

  STGMEDIUM streamed{};
  streamed.tymed = TYMED_ISTREAM;
  // The counted object has IUnknown's methods and no others, so this cast relies on
  // ReleaseStgMedium calling nothing but Release, which has the same place in every COM interface.
  streamed.pstm = reinterpret_cast<IStream*>(static_cast<IUnknown*>(&stream_like));
  ReleaseStgMedium(&streamed);
  EXPECT_EQ(stream_like.refs, 0);
  STGMEDIUM stored{};
  stored.tymed = TYMED_ISTORAGE;
  stored.pstg = reinterpret_cast<IStorage*>(static_cast<IUnknown*>(&storage_like));
  ReleaseStgMedium(&stored);
  EXPECT_EQ(storage_like.refs, 0);
}

TEST_F(DataTransfer, OleDuplicateDataCopiesGlobalBlocks) {
  HGLOBAL block = win::shell::make_drop_files({L"C:\\one", L"C:\\two"});
  HGLOBAL copy = static_cast<HGLOBAL>(OleDuplicateData(block, CF_HDROP, 0));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, block);
  EXPECT_TRUE(win::is_movable_block(copy));
  // Asserted before the comparison, because memcmp reads as many bytes as the source has from both
  // blocks.
  ASSERT_EQ(GlobalSize(copy), GlobalSize(block));
  EXPECT_EQ(std::memcmp(GlobalLock(copy), GlobalLock(block), GlobalSize(block)), 0);
  GlobalUnlock(copy);
  GlobalUnlock(block);
  // The source goes first, so a copy that shared its memory could not answer the query below.
  // Index 0xFFFFFFFF asks for the number of files, here 2.
  GlobalFree(block);
  EXPECT_EQ(DragQueryFileW(copy, 0xFFFFFFFF, nullptr, 0), 2u) << "the copy stands alone";
  GlobalFree(copy);
  HGLOBAL seven = win::shell::make_dword_block(7);
  // The flags choose the kind of the new block: 0 gave a movable one above, GPTR gives a fixed
  // one, although the source is movable.
  HGLOBAL fixed = static_cast<HGLOBAL>(OleDuplicateData(seven, 0, GPTR));
  GlobalFree(seven);
  EXPECT_FALSE(win::is_movable_block(fixed));
  EXPECT_EQ(*static_cast<DWORD*>(GlobalLock(fixed)), 7u);
  GlobalFree(fixed);
  EXPECT_EQ(OleDuplicateData(nullptr, CF_HDROP, 0), nullptr);
}

TEST_F(DataTransfer, TheOuterObjectAnswersTheIdListsAndHandsTheRestAndSetDataToTheInnerOne) {
  // Each item of an ID list starts with its size in two bytes, low byte first, counting those two
  // as well: 4, 0, AA, BB is one item of four bytes. A size of zero ends the list.
  const BYTE folder[] = {4, 0, 0xAA, 0xBB, 0, 0};
  const BYTE child[] = {3, 0, 1, 0, 0};
  PCUITEMID_CHILD children[] = {reinterpret_cast<PCUITEMID_CHILD>(child)};
  // Declared outside the inner scope, so that it outlives the outer object and its count can be
  // read once that object is gone.
  shell_test::scripted_data inner;
  inner.format = format_of(CFSTR_FILEDESCRIPTORW);
  inner.has_block = true;
  inner.block = {1, 0, 0, 0};
  inner.set_answer = S_OK;
  {
    ATL::CComPtr<IDataObject> data;
    ASSERT_EQ(SHCreateDataObject(reinterpret_cast<PCIDLIST_ABSOLUTE>(folder), 1, children, &inner, IID_IDataObject,
                                 reinterpret_cast<void**>(&data)),
              S_OK);
    FORMATETC ids{format_of(CFSTR_SHELLIDLIST), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    EXPECT_EQ(data->QueryGetData(&ids), S_OK);
    EXPECT_TRUE(inner.calls.empty()) << "the outer object answers the ID lists itself";
    FORMATETC descriptors{format_of(CFSTR_FILEDESCRIPTORW), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    ASSERT_EQ(data->GetData(&descriptors, &medium), S_OK);
    ReleaseStgMedium(&medium);
    FORMATETC contents{format_of(CFSTR_FILECONTENTS), nullptr, DVASPECT_CONTENT, 0, TYMED_ISTREAM};
    EXPECT_EQ(data->GetData(&contents, &medium), DV_E_FORMATETC);
    // The second request was handed on as well, though the inner object refused it, and no
    // QueryGetData came before either one.
    EXPECT_EQ(inner.calls, (std::vector<std::string>{"GetData", "GetData"}));

    inner.calls.clear();
    for (const wchar_t* name : {CFSTR_PASTESUCCEEDED, CFSTR_PERFORMEDDROPEFFECT}) {
      FORMATETC reported{format_of(name), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
      STGMEDIUM value{TYMED_HGLOBAL, {win::shell::make_dword_block(DROPEFFECT_MOVE)}, nullptr};
      // FALSE leaves the block with the test, which frees it on the next line. The outer object
      // must not have kept the handle.
      EXPECT_EQ(data->SetData(&reported, &value, FALSE), S_OK);
      GlobalFree(value.hGlobal);
      EXPECT_EQ(data->QueryGetData(&reported), DV_E_FORMATETC) << "the value went to the inner object";
    }
    // Each of the two names makes one SetData and one QueryGetData. The query comes through
    // because the outer object holds no such value.
    EXPECT_EQ(inner.calls,
              (std::vector<std::string>{"SetData", "QueryGetData", "SetData", "QueryGetData"}));

    // An inner object that takes nothing leaves the value with the outer one.
    inner.set_answer = E_NOTIMPL;
    FORMATETC reported{format_of(CFSTR_PERFORMEDDROPEFFECT), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM value{TYMED_HGLOBAL, {win::shell::make_dword_block(DROPEFFECT_COPY)}, nullptr};
    // With TRUE the outer object now owns the block, so there is no GlobalFree here; it goes when
    // the object is released at the end of the scope.
    EXPECT_EQ(data->SetData(&reported, &value, TRUE), S_OK);
    EXPECT_EQ(data->QueryGetData(&reported), S_OK);
  }
  // The outer object has been released by now, so a higher count would mean that it kept a
  // reference to the inner one.
  EXPECT_EQ(inner.refs, 1);
}

TEST_F(DataTransfer, TheOuterObjectListsItsFormatsThenTheInnerObjectsOthers) {
  ATL::CComPtr<IDataObject> inner;
  ASSERT_EQ(SHCreateDataObject(nullptr, 0, nullptr, nullptr, IID_IDataObject, reinterpret_cast<void**>(&inner)), S_OK);
  // The ID list format is put in second and is one the outer object offers itself. The expected
  // list therefore shows both rules: the outer object's format comes first, and the inner object's
  // duplicate is left out.
  for (const wchar_t* name : {CFSTR_PREFERREDDROPEFFECT, CFSTR_SHELLIDLIST}) {
    FORMATETC f{format_of(name), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM m{TYMED_HGLOBAL, {win::shell::make_dword_block(1)}, nullptr};
    ASSERT_EQ(inner->SetData(&f, &m, TRUE), S_OK);
  }
  // A lone terminator is the empty ID list. Even with no children the outer object still lists the
  // ID list format.
  const BYTE folder[] = {0, 0};
  ATL::CComPtr<IDataObject> outer;
  ASSERT_EQ(SHCreateDataObject(reinterpret_cast<PCIDLIST_ABSOLUTE>(folder), 0, nullptr, inner, IID_IDataObject,
                               reinterpret_cast<void**>(&outer)),
            S_OK);
  ATL::CComPtr<IEnumFORMATETC> formats;
  ASSERT_EQ(outer->EnumFormatEtc(DATADIR_GET, &formats), S_OK);
  std::vector<CLIPFORMAT> listed;
  FORMATETC next{};
  while (formats->Next(1, &next, nullptr) == S_OK) listed.push_back(next.cfFormat);
  EXPECT_EQ(listed, (std::vector<CLIPFORMAT>{format_of(CFSTR_SHELLIDLIST), format_of(CFSTR_PREFERREDDROPEFFECT)}));
}

}  // namespace
