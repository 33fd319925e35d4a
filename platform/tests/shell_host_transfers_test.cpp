// The host's copy engine against a recording transfer source: copies, moves that the source refuses
// or carries out itself, folders walked by the engine, the sinks and cookies, and drops of data
// objects that run as asynchronous operations.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/shell/association_object.h"
#include "platform/shell/host/transfers.h"
#include "platform/tests/private_environment.h"
#include "platform/tests/shell_test_support.h"
#include "testing/process/child_process.h"

namespace {

using lines = std::vector<std::string>;
// The call runs during static initialisation, and so before gtest starts the first test. The bool
// mainly gives the call a place to happen.
const bool k_private = !qm_test::private_environment_root("qm-transfers-test").empty();

// Gives the item's name relative to its parent, or "-" for a null item or one that yields no name,
// so a call can be recorded whatever it was passed. The name is allocated by the shell and freed
// here once it is converted.
std::string name_of(IShellItem* item) {
  LPWSTR text = nullptr;
  if (!item || FAILED(item->GetDisplayName(SIGDN_PARENTRELATIVEPARSING, &text))) return "-";
  std::string out = win::wide_to_utf8(text);
  CoTaskMemFree(text);
  return out;
}

// A stream over bytes whose CopyTo hands over at most `chunk` bytes a call, as a stream over a
// remote file does.
class chunked_stream final : public win::shell::detail::association_object<IStream> {
 public:
  chunked_stream(std::string content, ULONG chunk) : content_(std::move(content)), chunk_(chunk) {}
  // at_ never passes the end of the content, so the subtraction cannot wrap. A read that yields no
  // bytes answers S_FALSE, and a partial one still answers S_OK.
  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* read) override {
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(cb, content_.size() - at_));
    std::memcpy(pv, content_.data() + at_, n);
    at_ += n;
    if (read) *read = n;
    return n ? S_OK : S_FALSE;
  }
  STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  // Copies at most the smallest of the bytes asked for, chunk_ and the 64-byte buffer, and answers
  // S_OK even when that is less than asked. The caller must look at the count and call again:
  // "alpha" with a chunk of 4 takes two calls, of 4 bytes and 1. Both count pointers have to be
  // given.
  STDMETHODIMP CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    char buffer[64];
    const ULONG asked = static_cast<ULONG>(std::min<ULONGLONG>(std::min<ULONGLONG>(cb.QuadPart, chunk_), sizeof buffer));
    ULONG got = 0, put = 0;
    Read(buffer, asked, &got);
    // At the end of the content nothing is written, and the call succeeds with a count of 0. A
    // caller that loops on success alone would not stop.
    if (got) target->Write(buffer, got, &put);
    read->QuadPart = got;
    written->QuadPart = put;
    return S_OK;
  }
  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return E_NOTIMPL; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::string content_;
  ULONG chunk_;
  std::size_t at_ = 0;
};

// Offers a file's content as one kind of resource, a stream. The size reported is that of the
// whole content, while the stream hands it over in pieces.
class item_resources final : public win::shell::detail::association_object<IShellItemResources> {
 public:
  explicit item_resources(std::string content) : content_(std::move(content)) {}
  STDMETHODIMP GetAttributes(DWORD* attributes) override {
    *attributes = FILE_ATTRIBUTE_NORMAL;
    return S_OK;
  }
  STDMETHODIMP GetSize(ULONGLONG* size) override {
    *size = content_.size();
    return S_OK;
  }
  STDMETHODIMP GetTimes(FILETIME*, FILETIME*, FILETIME*) override { return S_OK; }
  STDMETHODIMP SetTimes(const FILETIME*, const FILETIME*, const FILETIME*) override { return E_NOTIMPL; }
  STDMETHODIMP GetResourceDescription(const SHELL_ITEM_RESOURCE*, LPWSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumResources(IEnumResources**) override { return E_NOTIMPL; }
  STDMETHODIMP SupportsResource(const SHELL_ITEM_RESOURCE* r) override {
    return r->guidType == ResourceTypeStream ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP OpenResource(const SHELL_ITEM_RESOURCE* r, REFIID riid, void** ppv) override {
    if (r->guidType != ResourceTypeStream) return E_NOINTERFACE;
    ATL::CComPtr<IStream> stream;
    // Every opening makes a new stream that starts at the first byte, with chunks of 4 bytes so
    // that even the short test files need several calls. Attach adds no reference, so after the
    // return the caller's reference from QueryInterface is the one that counts.
    stream.Attach(new chunked_stream(content_, 4));
    return stream->QueryInterface(riid, ppv);
  }
  STDMETHODIMP CreateResource(const SHELL_ITEM_RESOURCE* r, REFIID riid, void** ppv) override {
    return OpenResource(r, riid, ppv);
  }
  STDMETHODIMP MarkForDelete() override { return E_NOTIMPL; }

 private:
  std::string content_;
};

// A transfer source over the test's drive that records each call; its files are read from the
// drive, its folders answer S_FALSE.
struct recording_source final : win::shell::detail::association_object<ITransferSource> {
  // The calls in the order they came. The tests compare the whole list, so a missing, extra or
  // swapped call shows.
  lines calls;
  // By default the source refuses a move as one across devices, which makes the engine copy the
  // item and then remove it.
  HRESULT move_answer = HRESULT_FROM_WIN32(ERROR_NOT_SAME_DEVICE);
  // The number Advise hands out. Unadvise accepts 1 and nothing else, so a test that sets this to
  // 0 gets a registration that succeeds and an unregistration that fails.
  DWORD cookie = 1;
  // Borrowed from the engine without a reference of its own: set by Advise, cleared by Unadvise,
  // and used between the two.
  ITransferAdviseSink* sink = nullptr;

  STDMETHODIMP Advise(ITransferAdviseSink* s, DWORD* c) override {
    calls.push_back("advise");
    sink = s;
    *c = cookie;
    return S_OK;
  }
  STDMETHODIMP Unadvise(DWORD c) override {
    calls.push_back("unadvise " + std::to_string(c));
    sink = nullptr;
    return c == 1 ? S_OK : E_FAIL;
  }
  STDMETHODIMP SetProperties(IPropertyChangeArray*) override { return S_OK; }
  STDMETHODIMP OpenItem(IShellItem* item, TRANSFER_SOURCE_FLAGS, REFIID riid, void** ppv) override {
    calls.push_back("open " + name_of(item));
    // Calls back before the item is looked at, so the engine's journal shows that the sink it
    // registered really is the one being called.
    if (sink) sink->UpdateTransferState(TS_PERFORMING);
    LPWSTR path = nullptr;
    item->GetDisplayName(SIGDN_FILESYSPATH, &path);
    const std::string host = win::host_path(path);
    CoTaskMemFree(path);
    // For a folder S_FALSE comes back and ppv is left alone. The caller must therefore check for
    // S_OK exactly, because SUCCEEDED would accept this answer as well.
    if (std::filesystem::is_directory(host)) return S_FALSE;
    ATL::CComPtr<IShellItemResources> resources;
    resources.Attach(new item_resources(qm_test::read_file(host)));
    return resources->QueryInterface(riid, ppv);
  }
  // Records the request and gives the prepared answer, but moves nothing on the drive. With S_OK
  // the file is therefore missing from the destination, which is how a test sees that the engine
  // left the work to the source.
  STDMETHODIMP MoveItem(IShellItem* item, IShellItem* parent, LPCWSTR name, TRANSFER_SOURCE_FLAGS,
                        IShellItem**) override {
    calls.push_back("move " + name_of(item) + " into " + name_of(parent) + " as " + win::wide_to_utf8(name));
    return move_answer;
  }
  STDMETHODIMP RecycleItem(IShellItem*, IShellItem*, TRANSFER_SOURCE_FLAGS, IShellItem**) override { return E_NOTIMPL; }
  // Nothing is deleted here either, so an item that was "moved" is still in its old place and can
  // be used again. The flags are recorded in decimal: 0x200 appears as 512.
  STDMETHODIMP RemoveItem(IShellItem* item, TRANSFER_SOURCE_FLAGS flags) override {
    calls.push_back("remove " + name_of(item) + " " + std::to_string(flags));
    return S_OK;
  }
  STDMETHODIMP RenameItem(IShellItem*, LPCWSTR, TRANSFER_SOURCE_FLAGS, IShellItem**) override { return E_NOTIMPL; }
  STDMETHODIMP LinkItem(IShellItem*, IShellItem*, LPCWSTR, TRANSFER_SOURCE_FLAGS, IShellItem**) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP ApplyPropertiesToItem(IShellItem*, IShellItem**) override { return E_NOTIMPL; }
  // Proposes the item's present name. The string is allocated by GetDisplayName and passes to the
  // caller, who frees it.
  STDMETHODIMP GetDefaultDestinationName(IShellItem* item, IShellItem*, LPWSTR* name) override {
    return item->GetDisplayName(SIGDN_PARENTRELATIVEPARSING, name);
  }
  STDMETHODIMP EnterFolder(IShellItem* item) override {
    calls.push_back("enter " + name_of(item));
    return S_OK;
  }
  STDMETHODIMP LeaveFolder(IShellItem* item) override {
    calls.push_back("leave " + name_of(item));
    return S_OK;
  }
};

// A folder that only gives its transfer source.
struct source_folder final : win::shell::detail::association_object<IShellFolder> {
  ATL::CComPtr<recording_source> source;
  STDMETHODIMP ParseDisplayName(HWND, IBindCtx*, LPWSTR, ULONG*, PIDLIST_RELATIVE*, ULONG*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP EnumObjects(HWND, SHCONTF, IEnumIDList**) override { return E_NOTIMPL; }
  STDMETHODIMP BindToObject(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void**) override { return E_NOTIMPL; }
  STDMETHODIMP BindToStorage(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void**) override { return E_NOTIMPL; }
  STDMETHODIMP CompareIDs(LONG_PTR, PCUIDLIST_RELATIVE, PCUIDLIST_RELATIVE) override { return E_NOTIMPL; }
  // The engine reaches the transfer source by this path, as the folder's other methods answer
  // E_NOTIMPL. Which interface comes back is left to the source's own QueryInterface.
  STDMETHODIMP CreateViewObject(HWND, REFIID riid, void** ppv) override { return source->QueryInterface(riid, ppv); }
  STDMETHODIMP GetAttributesOf(UINT, PCUITEMID_CHILD_ARRAY, SFGAOF*) override { return E_NOTIMPL; }
  STDMETHODIMP GetUIObjectOf(HWND, UINT, PCUITEMID_CHILD_ARRAY, REFIID, UINT*, void**) override { return E_NOTIMPL; }
  STDMETHODIMP GetDisplayNameOf(PCUITEMID_CHILD, SHGDNF, STRRET*) override { return E_NOTIMPL; }
  STDMETHODIMP SetNameOf(HWND, PCUITEMID_CHILD, LPCWSTR, SHGDNF, PITEMID_CHILD*) override { return E_NOTIMPL; }
};

class HostTransfers : public shell_test::ShellOnTempDrive {
 protected:
  // The base set-up provides the drive with Docs\a.txt ("alpha") and Docs\b.txt ("beta"). Added
  // here are the destination Out and a small tree, Sub, with one file and one empty folder, for
  // the walk.
  void SetUp() override {
    ShellOnTempDrive::SetUp();
    make_folder("Out");
    make_folder("Docs/Sub/Deep");
    write("Docs/Sub/c.txt", "gamma");
    source_.Attach(new recording_source);
    folder_.Attach(new source_folder);
    // The folder and the fixture share one source, so what the engine calls through the folder can
    // be read in source_->calls.
    folder_->source = source_;
  }
  // The folder holds a reference to the source, so both are released here, before the base takes
  // down what they work on.
  void TearDown() override {
    folder_.Release();
    source_.Release();
    ShellOnTempDrive::TearDown();
  }
  // A failure is reported but does not stop the test; the caller then goes on with a null item.
  ATL::CComPtr<IShellItem> item(const wchar_t* name) {
    ATL::CComPtr<IShellItem> out;
    EXPECT_EQ(SHCreateItemFromParsingName(name, nullptr, IID_IShellItem, reinterpret_cast<void**>(&out)), S_OK);
    return out;
  }
  // Runs one transfer into T:\Out with the recording folder as the item's origin. No name is set
  // in the request. The journal is added to, not cleared, so after several runs journalled() looks
  // through the lines of them all.
  HRESULT run(win::shell::host::transfer_kind kind, const wchar_t* what) {
    ATL::CComPtr<IShellItem> moved = item(what), out = item(L"T:\\Out");
    win::shell::host::transfer_request request;
    request.kind = kind;
    request.item = moved;
    request.source_folder = folder_;
    request.destination = out;
    return win::shell::host::transfer(request, [this](const std::string& line) { journal_.push_back(line); });
  }
  static bool journalled_in(const lines& all, const std::string& line) {
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  bool journalled(const std::string& line) const {
    return std::find(journal_.begin(), journal_.end(), line) != journal_.end();
  }

  ATL::CComPtr<recording_source> source_;
  ATL::CComPtr<source_folder> folder_;
  lines journal_;
};

using win::shell::host::transfer_kind;

TEST_F(HostTransfers, ACopyReadsTheItemsStreamInTheChunksItGives) {
  ASSERT_EQ(run(transfer_kind::copy, L"T:\\Docs\\a.txt"), S_OK);
  EXPECT_EQ(qm_test::read_file(host("Out/a.txt")), "alpha");
  EXPECT_EQ(source_->calls, (lines{"advise", "open a.txt", "unadvise 1"}));
  // The engine asks for the 5 bytes of "alpha" and gets 4, the stream's chunk, although the call
  // succeeds. It then has to ask for the 1 byte left, or the copy would end as "alph".
  EXPECT_TRUE(journalled("copy-to a.txt 5 read 4 0x00000000"));
  EXPECT_TRUE(journalled("copy-to a.txt 1 read 1 0x00000000")) << "asked again for what is left";
  EXPECT_TRUE(journalled("sink progress 5/5 files 0/1 folders 0/0"));
  EXPECT_TRUE(journalled("sink state 1")) << "the source called the sink it was given";
  EXPECT_TRUE(journalled("unadvise source 1 0x00000000"));
}

TEST_F(HostTransfers, MovesGoThroughMoveItemOrCopyAndRemove) {
  struct row {
    const char* what;
    HRESULT move_answer;
    lines calls;
    // Whether a.txt is in Out afterwards. It is there when the engine copied it and absent when
    // the source accepted the move, since the recording source does not touch the drive.
    bool copied;
  };
  const row rows[] = {
      {"refused: copied, then removed with 0x200", HRESULT_FROM_WIN32(ERROR_NOT_SAME_DEVICE),
       {"advise", "move a.txt into Out as a.txt", "open a.txt", "remove a.txt 512", "unadvise 1"}, true},
      {"accepted: the source moved it", S_OK, {"advise", "move a.txt into Out as a.txt", "unadvise 1"}, false},
  };
  for (const auto& r : rows) {
    // The file left by an earlier row has to go first, since a transfer does not overwrite an
    // existing one. The source file survives the first row because RemoveItem only records.
    std::filesystem::remove(host("Out/a.txt"));
    source_->calls.clear();
    source_->move_answer = r.move_answer;
    EXPECT_EQ(run(transfer_kind::move, L"T:\\Docs\\a.txt"), S_OK) << r.what;
    EXPECT_EQ(source_->calls, r.calls) << r.what;
    EXPECT_EQ(std::filesystem::exists(host("Out/a.txt")), r.copied) << r.what;
  }
}

TEST_F(HostTransfers, AFolderIsMadeEnteredWalkedRemovedAndLeft) {
  ASSERT_EQ(run(transfer_kind::move, L"T:\\Docs\\Sub"), S_OK);
  // MoveItem is tried once, for Sub itself. After its refusal the engine goes through the content,
  // opening items without trying to move them one by one. A folder is removed after what it holds,
  // and left after it is removed: Deep goes before Sub.
  EXPECT_EQ(source_->calls, (lines{"advise", "move Sub into Out as Sub", "open Sub", "enter Sub", "open c.txt",
                                   "remove c.txt 512", "open Deep", "enter Deep", "remove Deep 512", "leave Deep",
                                   "remove Sub 512", "leave Sub", "unadvise 1"}));
  EXPECT_EQ(qm_test::read_file(host("Out/Sub/c.txt")), "gamma");
  EXPECT_TRUE(std::filesystem::is_directory(host("Out/Sub/Deep")));
  EXPECT_TRUE(journalled("open-item Sub 0x00000001")) << "S_FALSE: the engine walks the folder";
}

TEST_F(HostTransfers, UnadviseOfACookieTheSourceNeverGaveIsOnlyJournalled) {
  source_->cookie = 0;
  // The registration succeeded, so the engine gives back whatever number it received, even 0. The
  // failure of that call, E_FAIL, must not turn a finished copy into a failed one.
  EXPECT_EQ(run(transfer_kind::copy, L"T:\\Docs\\b.txt"), S_OK);
  EXPECT_TRUE(journalled("advise source 0 0x00000000"));
  EXPECT_TRUE(journalled("unadvise source 0 0x80004005")) << "the folder's own answer";
  EXPECT_EQ(qm_test::read_file(host("Out/b.txt")), "beta");
  EXPECT_EQ(run(transfer_kind::copy, L"T:\\Docs\\b.txt"), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS))
      << "an existing file is kept";
}

// A data object that runs its drop as an asynchronous operation and records what it is told.
struct async_data final : win::shell::detail::association_object<IDataObject, IAsyncOperation> {
  // The data object that really stores the formats. Calls about data are passed on to it, while
  // the asynchronous interface is answered by the wrapper itself.
  ATL::CComPtr<IDataObject> inner;
  lines calls;
  BOOL asynchronous = TRUE;
  STDMETHODIMP GetData(FORMATETC* f, STGMEDIUM* m) override { return inner->GetData(f, m); }
  STDMETHODIMP GetDataHere(FORMATETC* f, STGMEDIUM* m) override { return inner->GetDataHere(f, m); }
  STDMETHODIMP QueryGetData(FORMATETC* f) override { return inner->QueryGetData(f); }
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC* a, FORMATETC* b) override { return inner->GetCanonicalFormatEtc(a, b); }
  // Records the format's number before passing the call on, which makes visible what the drop
  // reports back to its source. The last argument goes through unchanged, so the inner object
  // decides who frees the medium.
  STDMETHODIMP SetData(FORMATETC* f, STGMEDIUM* m, BOOL r) override {
    calls.push_back("set " + std::to_string(f->cfFormat));
    return inner->SetData(f, m, r);
  }
  STDMETHODIMP EnumFormatEtc(DWORD d, IEnumFORMATETC** e) override { return inner->EnumFormatEtc(d, e); }
  STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP SetAsyncMode(BOOL a) override {
    asynchronous = a;
    return S_OK;
  }
  STDMETHODIMP GetAsyncMode(BOOL* a) override {
    *a = asynchronous;
    return S_OK;
  }
  STDMETHODIMP StartOperation(IBindCtx*) override {
    calls.push_back("start");
    return S_OK;
  }
  STDMETHODIMP InOperation(BOOL* in) override {
    *in = FALSE;
    return S_OK;
  }
  // Both values are recorded in decimal: "end 0 2" stands for S_OK with DROPEFFECT_MOVE.
  STDMETHODIMP EndOperation(HRESULT hr, IBindCtx*, DWORD effect) override {
    calls.push_back("end " + std::to_string(hr) + " " + std::to_string(effect));
    return S_OK;
  }
};

TEST_F(HostTransfers, ADropOfAnAsynchronousDataObjectIsStartedAndEnded) {
  ATL::CComPtr<async_data> data;
  data.Attach(new async_data);
  ASSERT_EQ(SHCreateDataObject(nullptr, 0, nullptr, nullptr, IID_IDataObject, reinterpret_cast<void**>(&data->inner)),
            S_OK);
  FORMATETC drop{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{TYMED_HGLOBAL, {win::shell::make_drop_files({L"T:\\Docs\\a.txt", L"T:\\Docs\\b.txt"})}, nullptr};
  // TRUE gives the block to the data object, which frees it. Releasing the medium here as well
  // would free it twice.
  ASSERT_EQ(data->inner->SetData(&drop, &medium, TRUE), S_OK);
  ATL::CComPtr<IShellItem> out = item(L"T:\\Out");
  ASSERT_EQ(win::shell::host::drop_data(data, out, DROPEFFECT_MOVE,
                                        [this](const std::string& line) { journal_.push_back(line); }),
            S_OK);
  // Registering a name that is already known returns its existing number, so these are the same
  // numbers the drop uses.
  const std::string performed = std::to_string(RegisterClipboardFormatW(CFSTR_PERFORMEDDROPEFFECT));
  const std::string succeeded = std::to_string(RegisterClipboardFormatW(CFSTR_PASTESUCCEEDED));
  // The results are set between the start and the end, while the operation is still open. A source
  // may drop its state at the end, so reports made later could be lost.
  EXPECT_EQ(data->calls, (lines{"start", "set " + performed, "set " + succeeded, "end 0 2"}));
  EXPECT_EQ(qm_test::read_file(host("Out/b.txt")), "beta");
  EXPECT_FALSE(std::filesystem::exists(host("Docs/a.txt"))) << "moved by the file system";
  EXPECT_TRUE(journalled("file-move a.txt 0x00000000"));

  // Not asynchronous: neither call.
  data->calls.clear();
  data->asynchronous = FALSE;
  std::filesystem::remove(host("Out/b.txt"));
  // The move above took both files out of Docs, but the data object still names them. The copy
  // fails with error 2, file not found.
  ASSERT_EQ(win::shell::host::drop_data(data, out, DROPEFFECT_COPY, [](const std::string&) {}), HRESULT_FROM_WIN32(2))
      << "a.txt is gone now";
  // The list also holds no "set" entry, so this failed drop did not report an effect either.
  EXPECT_TRUE(data->calls.empty());
}

TEST_F(HostTransfers, TheDragCommandPlaysEnterOverWithShiftAndDropOverTheFolder) {
  lines journal;
  // The item comes first and the folder to drop on second, separated by "|".
  ASSERT_EQ(win::shell::host::transfer_command("drag", "T:\\Docs\\a.txt|T:\\Out",
                                               [&](const std::string& line) { journal.push_back(line); }),
            S_OK);
  // The single digits are drop effects, 1 for copy and 2 for move. The drag enters as a copy,
  // becomes a move once Shift is held, and the drop keeps that last effect. So the file is moved,
  // and "dropped 1" counts one item.
  const lines expected = {"drag enter 1", "drag feedback 1", "drag over 2", "drag feedback 2", "drag drop 2",
                          "file-move a.txt 0x00000000", "dropped 1 0x00000000", "drag 0x00040100 2"};
  EXPECT_EQ(journal, expected);
  EXPECT_EQ(qm_test::read_file(host("Out/a.txt")), "alpha");
  EXPECT_FALSE(std::filesystem::exists(host("Docs/a.txt")));
}

TEST_F(HostTransfers, CutThenPasteMovesAndTakesTheItemsOffTheClipboard) {
  lines journal;
  auto tell = [&](const std::string& line) { journal.push_back(line); };
  ASSERT_EQ(win::shell::host::transfer_command("cut", "T:\\Docs\\a.txt|T:\\Docs\\b.txt", tell), S_OK);
  ASSERT_EQ(win::shell::host::transfer_command("paste", "T:\\Out", tell), S_OK);
  EXPECT_EQ(qm_test::read_file(host("Out/a.txt")), "alpha");
  EXPECT_EQ(qm_test::read_file(host("Out/b.txt")), "beta");
  EXPECT_FALSE(std::filesystem::exists(host("Docs/a.txt")));
  EXPECT_TRUE(journalled_in(journal, "paste 2"));
  EXPECT_TRUE(journalled_in(journal, "dropped 2 0x00000000"));
  ATL::CComPtr<IDataObject> left;
  // An empty clipboard still yields an object, so success here says nothing. The question is
  // whether that object offers CF_HDROP.
  ASSERT_EQ(OleGetClipboard(&left), S_OK);
  FORMATETC drop{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  EXPECT_EQ(left->QueryGetData(&drop), DV_E_FORMATETC) << "what was cut is not offered again";

  journal.clear();
  // Here the target folder comes first and the files after it, the reverse of "drag". Docs no
  // longer has an a.txt, because the paste moved it to Out, so the copy meets no existing file.
  ASSERT_EQ(win::shell::host::transfer_command("drop-files", "T:\\Docs|T:\\Out\\a.txt", tell), S_OK);
  EXPECT_EQ(qm_test::read_file(host("Docs/a.txt")), "alpha") << "a drop copies by default";
  EXPECT_TRUE(std::filesystem::exists(host("Out/a.txt")));
  EXPECT_EQ(win::shell::host::transfer_command("paste", "T:\\Out", tell), DV_E_FORMATETC) << "an empty clipboard";
  EXPECT_EQ(win::shell::host::transfer_command("transfer", "copy T:\\Docs\\b.txt", tell), E_INVALIDARG);
}

// An older system's paste of virtual files: descriptors with their "FileContents" streams, put on
// the clipboard by a data object without CF_HDROP.
TEST_F(HostTransfers, AnOlderSystemPastesVirtualFilesAndRefusesNamesLeavingTheFolder) {
  win::windows_version xp;
  xp.major = 5;
  xp.minor = 1;
  // The paste depends on the version reported, so it has to be set before the first one runs. 5
  // and 1 are the major and minor numbers.
  win::set_reported_version(xp);
  const auto descriptor = [](const wchar_t* name, bool folder) {
    FILEDESCRIPTORW record{};
    // The flags mark the size as valid although the cleared record leaves it at 0. The journal
    // still shows 7 bytes for "virtual", so the length written comes from the stream and not from
    // the descriptor.
    record.dwFlags = FD_ATTRIBUTES | FD_FILESIZE;
    record.dwFileAttributes = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    win::shell::set_utf16_field(record.cFileName, name);
    return record;
  };
  // Puts one descriptor block and its contents on the clipboard. Objects and blocks are handed
  // over with TRUE, so the data object frees them, and the clipboard keeps that object after the
  // local pointer is gone.
  const auto offer = [&](const std::vector<FILEDESCRIPTORW>& records, const std::vector<std::string>& contents) {
    ATL::CComPtr<IDataObject> data;
    EXPECT_EQ(SHCreateDataObject(nullptr, 0, nullptr, nullptr, IID_IDataObject, reinterpret_cast<void**>(&data)), S_OK);
    FORMATETC group{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_FILEDESCRIPTORW)), nullptr,
                    DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM block{TYMED_HGLOBAL, {win::shell::make_file_group_descriptor(records)}, nullptr};
    EXPECT_EQ(data->SetData(&group, &block, TRUE), S_OK);
    // The index ties a stream to its descriptor: contents[i] belongs to records[i]. The descriptor
    // block itself describes the whole group and uses -1.
    for (std::size_t i = 0; i < contents.size(); ++i) {
      FORMATETC format{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_FILECONTENTS)), nullptr,
                       DVASPECT_CONTENT, static_cast<LONG>(i), TYMED_ISTREAM};
      STGMEDIUM stream{};
      stream.tymed = TYMED_ISTREAM;
      EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream.pstm), S_OK);
      // Writing leaves the stream's position at its end, and it is not moved back here. A reader
      // that starts from the current position would get nothing.
      stream.pstm->Write(contents[i].data(), static_cast<ULONG>(contents[i].size()), nullptr);
      EXPECT_EQ(data->SetData(&format, &stream, TRUE), S_OK);
    }
    EXPECT_EQ(OleSetClipboard(data), S_OK);
  };
  lines journal;
  auto tell = [&](const std::string& line) { journal.push_back(line); };

  // The folder has no content, but its empty string must stay in the list. Without it "inside"
  // would get index 1 and belong to Made instead of Made\w.txt. The folder's descriptor comes
  // ahead of the file inside it.
  offer({descriptor(L"v.txt", false), descriptor(L"Made", true), descriptor(L"Made\\w.txt", false)},
        {"virtual", "", "inside"});
  EXPECT_EQ(win::shell::host::transfer_command("paste", "T:\\Out", tell), S_OK);
  EXPECT_EQ(qm_test::read_file(host("Out/v.txt")), "virtual");
  EXPECT_TRUE(std::filesystem::is_directory(host("Out/Made")));
  EXPECT_EQ(qm_test::read_file(host("Out/Made/w.txt")), "inside");
  EXPECT_TRUE(journalled_in(journal, "virtual-file v.txt 7 0x00000000"));
  EXPECT_TRUE(journalled_in(journal, "virtual-folder Made 0x00000000"));

  struct refused_case {
    const wchar_t* name;
    const char* outside;  // where the file would have gone, relative to the drive
  };
  const refused_case refused[] = {{L"..\\up.txt", "up.txt"},
                                  {L"Made\\..\\..\\up2.txt", "up2.txt"},
                                  {L"\\root.txt", "root.txt"},
                                  {L"T:\\Docs\\drive.txt", "Docs/drive.txt"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(win::wide_to_utf8(c.name));
    journal.clear();
    offer({descriptor(c.name, false)}, {"escaped"});
    EXPECT_EQ(win::shell::host::transfer_command("paste", "T:\\Out", tell), E_INVALIDARG);
    // The error alone would not prove that nothing was written, so the place the name points to is
    // checked too.
    EXPECT_FALSE(std::filesystem::exists(host(c.outside)));
    EXPECT_TRUE(journalled_in(journal, "virtual-refused " + win::wide_to_utf8(c.name)));
  }
  // Takes the last refused offer off the clipboard, which would otherwise outlast this test.
  OleSetClipboard(nullptr);
}

// The host as a second process of the session, driven line by line.
class host_process {
 public:
  // options() is static, so it can be called here while the object is still being built.
  host_process() : child_({QM_SHELLHOST}, options()) {}
  // The journal lines of the command up to its "ok" or "error" line (included); empty when the host
  // ended or stayed silent for 20 s.
  lines run(const std::string& command) {
    child_.write_line(command);
    // The answer repeats the command's first word: "paste T:\Out" ends with "ok paste" or "error
    // paste ...". A command without arguments has no space, find gives npos, and substr then takes
    // the whole text.
    const std::string name = command.substr(0, command.find(' '));
    lines got;
    // One deadline covers the whole command. A limit per line would let a host that keeps writing
    // lines hold the test up without end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      std::optional<std::string> line = child_.read_line_within(left);
      if (!line) break;
      got.push_back(*line);
      if (*line == "ok " + name || line->rfind("error " + name + " ", 0) == 0) return got;
    }
    ADD_FAILURE() << "no answer to \"" << command << "\": " << child_.status();
    return {};
  }
  // Waits for the exit after the signal, so the process is really gone when the test looks at what
  // it left behind.
  void kill() {
    child_.kill_hard();
    child_.wait_exit();
  }

 private:
  static qm_testing::child_options options() {
    qm_testing::child_options o;
    // Ties the host's life to the test's: if the test process dies before it can clean up, the
    // host is killed with it.
    o.parent_death_signal = SIGKILL;
    return o;
  }
  qm_testing::child_process child_;
};

bool has(const lines& all, const std::string& line) { return std::find(all.begin(), all.end(), line) != all.end(); }

// The number of a registered format is shared by the processes of a session, so the one found here
// can be looked for in the host's lines.
std::string id_of(const wchar_t* format) { return std::to_string(RegisterClipboardFormatW(format)); }

class HostClipboard : public HostTransfers {
 protected:
  void SetUp() override {
    HostTransfers::SetUp();
    ::setenv("QUILLMERE_DRIVES", ("T=" + host_).c_str(), 1);
  }
  void TearDown() override {
    // The clipboard may still hold a data object made by the test. It is released here, while the
    // drive and the shell's state are still in place.
    OleSetClipboard(nullptr);
    ::unsetenv("QUILLMERE_DRIVES");
    HostTransfers::TearDown();
  }
};

TEST_F(HostClipboard, TheLiveObjectStaysHereAndAnotherProcessReadsWhatWasRendered) {
  ATL::CComPtr<IDataObject> data;
  ASSERT_EQ(SHCreateDataObject(nullptr, 0, nullptr, nullptr, IID_IDataObject, reinterpret_cast<void**>(&data)), S_OK);
  FORMATETC drop{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM files{TYMED_HGLOBAL, {win::shell::make_drop_files({L"T:\\Docs\\a.txt"})}, nullptr};
  ASSERT_EQ(data->SetData(&drop, &files, TRUE), S_OK);
  FORMATETC effect{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_PREFERREDDROPEFFECT)), nullptr,
                   DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM copy{TYMED_HGLOBAL, {win::shell::make_dword_block(DROPEFFECT_COPY)}, nullptr};
  ASSERT_EQ(data->SetData(&effect, &copy, TRUE), S_OK);
  // A private format only the live object can give: a stream.
  FORMATETC secret{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"Quillmere private test stream")), nullptr,
                   DVASPECT_CONTENT, -1, TYMED_ISTREAM};
  STGMEDIUM stream{};
  stream.tymed = TYMED_ISTREAM;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream.pstm), S_OK);
  ULONG written = 0;
  stream.pstm->Write("secret", 6, &written);
  ASSERT_EQ(data->SetData(&secret, &stream, TRUE), S_OK);

  ASSERT_EQ(OleSetClipboard(data), S_OK);
  EXPECT_EQ(OleIsCurrentClipboard(data), S_OK);
  ATL::CComPtr<IDataObject> back;
  ASSERT_EQ(OleGetClipboard(&back), S_OK);
  // Comparing the pointers shows that this is the object itself and not a copy. That is also why
  // the private stream can be read back below.
  EXPECT_EQ(back.p, data.p) << "this process gets its live object";
  STGMEDIUM got{};
  ASSERT_EQ(back->GetData(&secret, &got), S_OK);
  EXPECT_EQ(got.tymed, static_cast<DWORD>(TYMED_ISTREAM));
  ReleaseStgMedium(&got);

  // This host is a different process and cannot be given the object's pointer. It sees what was
  // rendered into the clipboard when the object was set.
  host_process other;
  lines seen = other.run("clipboard");
  EXPECT_TRUE(has(seen, "clipboard other"));
  // The line gives the format's number and then its medium: 15 is CF_HDROP and 1 is TYMED_HGLOBAL.
  EXPECT_TRUE(has(seen, "clipboard-format 15 1"));
  EXPECT_TRUE(has(seen, "clipboard-format " + id_of(CFSTR_PREFERREDDROPEFFECT) + " 1"));
  // Checked for both media, 1 for global memory and 4 for a stream, so the private format must not
  // appear in a converted form either.
  EXPECT_FALSE(has(seen, "clipboard-format " + id_of(L"Quillmere private test stream") + " 1"));
  EXPECT_FALSE(has(seen, "clipboard-format " + id_of(L"Quillmere private test stream") + " 4"));
  EXPECT_TRUE(has(seen, "clipboard-item T:\\Docs\\a.txt"));
  EXPECT_TRUE(has(other.run("paste T:\\Out"), "ok paste"));
  EXPECT_EQ(qm_test::read_file(host("Out/a.txt")), "alpha");

  ASSERT_EQ(OleSetClipboard(nullptr), S_OK);
  EXPECT_EQ(OleIsCurrentClipboard(data), S_FALSE);
  seen = other.run("clipboard");
  EXPECT_EQ(seen, (lines{"clipboard other", "ok clipboard"})) << "emptied for both";
  // The pointer must be empty before its address is passed again, as CComPtr does not release an
  // old object when it is overwritten that way.
  back.Release();
  ASSERT_EQ(OleGetClipboard(&back), S_OK);
  // data is still held, so its address cannot have been used again. A different pointer is
  // therefore a different object.
  EXPECT_NE(back.p, data.p);
  EXPECT_EQ(back->QueryGetData(&drop), DV_E_FORMATETC);
}

TEST_F(HostClipboard, AKilledOwnerLeavesItsRenderedFormatsNotADeadObject) {
  host_process owner;
  ASSERT_TRUE(has(owner.run("copy T:\\Docs\\b.txt"), "ok copy"));
  // The host that did the copy calls the clipboard its own, whereas in the test before this one it
  // reported "other". This makes sure that the process about to be killed is the owner.
  EXPECT_TRUE(has(owner.run("clipboard"), "clipboard own"));
  owner.kill();

  ATL::CComPtr<IDataObject> data;
  ASSERT_EQ(OleGetClipboard(&data), S_OK);
  // The object is one built from what was left behind, so it does not count as the live object on
  // the clipboard.
  EXPECT_EQ(OleIsCurrentClipboard(data), S_FALSE);
  FORMATETC drop{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  ASSERT_EQ(data->GetData(&drop, &medium), S_OK);
  EXPECT_EQ(win::shell::drop_file_paths(medium.hGlobal), (std::vector<std::wstring>{L"T:\\Docs\\b.txt"}));
  // The medium belongs to the caller after GetData, and the same variable is filled again below,
  // so it must be released first.
  ReleaseStgMedium(&medium);
  FORMATETC effect{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_PREFERREDDROPEFFECT)), nullptr,
                   DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  ASSERT_EQ(data->GetData(&effect, &medium), S_OK);
  DWORD preferred = 0;
  EXPECT_TRUE(win::shell::read_dword_block(medium.hGlobal, &preferred));
  // The killed host was told "copy", and that choice must survive with the files. A later paste
  // would otherwise have to guess between copy and move.
  EXPECT_EQ(preferred, DROPEFFECT_COPY);
  ReleaseStgMedium(&medium);
  FORMATETC ids{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_SHELLIDLIST)), nullptr, DVASPECT_CONTENT, -1,
                TYMED_HGLOBAL};
  EXPECT_EQ(data->QueryGetData(&ids), S_OK);
  FORMATETC as_stream = drop;
  // The same format is asked for with a different medium. The answer must be about the medium, not
  // the format, since CF_HDROP itself is there.
  as_stream.tymed = TYMED_ISTREAM;
  EXPECT_EQ(data->GetData(&as_stream, &medium), DV_E_TYMED) << "only global memory outlives its maker";
  // What is left of a dead owner can be read but not changed. FALSE keeps the medium with the
  // caller, so the refused call takes over nothing.
  EXPECT_EQ(data->SetData(&effect, &medium, FALSE), E_NOTIMPL);
}

}  // namespace
