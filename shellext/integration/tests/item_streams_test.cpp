// The content stream of cloud files over the emulator (reading, seeking, copying, stat, the
// automatic retries and the stored failure texts) and an item's resources for the copy engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/propvariant.h"
#include "platform/com/shell_message_box.h"
#include "shellext/integration/item_streams.h"
#include "shellext/integration/vfs_algorithm_controller.h"
#include "shellext/namespace/tests/cloud_account_fixture.h"

namespace {

using namespace qm_namespace_test;

// Byte i is the letter (i * 7 + i / 251) % 26. The i / 251 term shifts the cycle by one every 251
// bytes, so a chunk that is repeated, skipped or moved shows up in a comparison. The content
// starts "ahov"; byte 251 is 'q' (1758 % 26 = 16), where the plain cycle would give 'p'.
std::string Pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return out;
}

LARGE_INTEGER Offset(LONGLONG v) {
  LARGE_INTEGER out{};
  out.QuadPart = v;
  return out;
}
ULARGE_INTEGER Count(ULONGLONG v) {
  ULARGE_INTEGER out{};
  out.QuadPart = v;
  return out;
}

// Each test gets one account with an empty folder Docs and signs in later, through stream_over or
// by itself. Files are added on the emulator's side and then looked up through the cloud drive, so
// the streams under test read over the emulated service.
class ItemStreams : public CloudAccount {
 protected:
  void SetUp() override {
    CloudAccount::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be asked
    // for here before the emulator is used.
    if (HasFatalFailure()) return;
    docs_ = emulator_.add_folder(k_ann, "0", "Docs");
  }
  void TearDown() override {
    // The clock is set through a static call and would outlast the test that installed it, so it
    // is taken out here for the tests that follow.
    CVfsAlgorithmController::SetClock(nullptr);
    CloudAccount::TearDown();
  }

  // A stream over a new file of Docs with the content (signed in as ann).
  IStream* stream_over(const std::wstring& name, const std::string& content) {
    // The name is narrowed character by character, which holds for ASCII names only.
    emulator_.add_file(k_ann, docs_, std::string(name.begin(), name.end()), content);
    // A test may ask for several streams; the first one signs in and the later ones use the same
    // session.
    if (!cloud_->logged_in()) sign_in(k_ann);
    const auto docs = boost::dynamic_pointer_cast<vfs::directory>(cloud_->get_root_directory()->get_item(L"Docs", true));
    const auto file = boost::dynamic_pointer_cast<vfs::file>(docs->get_item(name, true));
    // An EXPECT, because gtest's fatal ASSERT macros need a function that returns void.
    EXPECT_TRUE(file);
    IStream* out = nullptr;
    EXPECT_EQ(CStreamImpl::Create(file, IID_IStream, reinterpret_cast<void**>(&out)), S_OK);
    // The reference belongs to the caller; the tests put it into a held<IStream>.
    return out;
  }

  // Everything the stream gives through Read, in chunks of `chunk`; the last answer is S_FALSE.
  static std::string read_all(IStream* s, ULONG chunk) {
    std::string out;
    std::vector<char> buffer(chunk);
    // The bound turns a stream that never reports its end into a test failure instead of a hang.
    // The largest content here, 1 MiB in chunks of 3000, needs about 350 rounds.
    for (int guard = 0; guard < 100000; ++guard) {
      // A value no read should leave behind at the end: if Read answered S_FALSE without setting
      // the count, the check for 0 would see 77.
      ULONG got = 77;
      const HRESULT hr = s->Read(buffer.data(), chunk, &got);
      if (hr == S_FALSE) {
        EXPECT_EQ(got, 0u);
        return out;
      }
      EXPECT_EQ(hr, S_OK);
      if (hr != S_OK) return out;
      // Only the bytes reported are taken, so a short read in the middle or at the end is allowed.
      // The end itself must come as a separate S_FALSE with no bytes.
      out.append(buffer.data(), got);
    }
    ADD_FAILURE() << "no end";
    return out;
  }

  std::string docs_;
};

TEST_F(ItemStreams, ReadCopyToAndStatGiveTheWholeContentForEverySize) {
  // No content, a single byte, exactly one CopyTo chunk of 4096, one chunk and a part, and many
  // chunks.
  const std::size_t sizes[] = {0, 1, 4096, 5000, 1 << 20};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string content = Pattern(size);
    // All the files go into the same Docs, so the size keeps their names apart.
    const std::wstring name = L"f" + std::to_wstring(size) + L".bin";
    held<IStream> s(stream_over(name, content));
    ASSERT_TRUE(s.p);

    STATSTG stat;
    ASSERT_EQ(s->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, size);
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_NE(stat.mtime.dwLowDateTime | stat.mtime.dwHighDateTime, 0u);
    // STATFLAG_DEFAULT normally asks for a name that the caller must free with CoTaskMemFree. This
    // stream gives none, so there is nothing to free.
    ASSERT_EQ(s->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.pwcsName, nullptr) << "no name either way";
    // The type is left at 0 and not set to STGTY_STREAM, which is 2.
    EXPECT_EQ(stat.type, 0u);

    // 3000 divides none of the sizes but 0, so the last chunk with data is a short one: 5000 bytes
    // end with 2000.
    EXPECT_EQ(read_all(s.p, 3000), content);
    ULONG got = 5;
    char byte = 0;
    EXPECT_EQ(s->Read(&byte, 1, &got), S_FALSE) << "still at the end";
    EXPECT_EQ(got, 0u);

    // Back to the start restarts the content; CopyTo then hands over everything.
    ULARGE_INTEGER position = Count(99);
    // The stream is at its end here; without the rewind CopyTo would have nothing left to copy.
    ASSERT_EQ(s->Seek(Offset(0), STREAM_SEEK_SET, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 0u);
    held<IStream> target;
    // TRUE makes the target own its memory block and free it on its last release, so the block is
    // unlocked below but not freed.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, target.put()), S_OK);
    ULARGE_INTEGER read = Count(1), written = Count(1);
    // Ten bytes more than there are: reaching the end early still counts as success, and both
    // counts give what was really copied. They start at 1 so that the empty file has to set them
    // to 0.
    EXPECT_EQ(s->CopyTo(target.p, Count(size + 10), &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, size);
    EXPECT_EQ(written.QuadPart, size);
    STATSTG copied;
    ASSERT_EQ(target->Stat(&copied, STATFLAG_NONAME), S_OK);
    // The length is taken from the stream, since a global memory block may be larger than the data
    // written to it.
    EXPECT_EQ(copied.cbSize.QuadPart, size);
    HGLOBAL block = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(target.p, &block), S_OK);
    const char* bytes = static_cast<const char*>(GlobalLock(block));
    EXPECT_EQ(std::string(bytes, bytes + size), content);
    GlobalUnlock(block);
  }
}

TEST_F(ItemStreams, CopyToTakesChunksOf4096AndStopsAtTheCount) {
  held<IStream> s(stream_over(L"big.bin", Pattern(20000)));
  // A target that records the size of each write.
  struct recording_target : IStream {
    std::vector<ULONG> writes;
    // The target lives on the stack, so Release counts down but deletes nothing.
    ULONG refs = 1;
    // No other interface is offered, so CopyTo has to manage with the IStream pointer it was
    // given.
    STDMETHOD(QueryInterface)(REFIID, void** ppv) override { *ppv = nullptr; return E_NOINTERFACE; }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
    STDMETHOD_(ULONG, Release)() override { return --refs; }
    STDMETHOD(Read)(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHOD(Write)(const void*, ULONG cb, ULONG* w) override {
      writes.push_back(cb);
      // Every write is reported as complete, so this test does not cover a target that takes less
      // than it is offered.
      if (w) *w = cb;
      return S_OK;
    }
    STDMETHOD(Seek)(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHOD(SetSize)(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHOD(CopyTo)(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHOD(Commit)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(Revert)() override { return E_NOTIMPL; }
    STDMETHOD(LockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHOD(UnlockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHOD(Stat)(STATSTG*, DWORD) override { return E_NOTIMPL; }
    STDMETHOD(Clone)(IStream**) override { return E_NOTIMPL; }
  } target;
  ULARGE_INTEGER read{}, written{};
  EXPECT_EQ(s->CopyTo(&target, Count(5000), &read, &written), S_OK);
  // 5000 = 4096 + 904: the last chunk is cut to what remains of the count, although the file has
  // 15000 bytes more.
  EXPECT_EQ(target.writes, (std::vector<ULONG>{4096, 904}));
  EXPECT_EQ(read.QuadPart, 5000u);
  EXPECT_EQ(written.QuadPart, 5000u);
  target.writes.clear();
  // A count of 0 succeeds without one call to Write, and the count of bytes read is set back from
  // 5000 to 0.
  EXPECT_EQ(s->CopyTo(&target, Count(0), &read, &written), S_OK);
  EXPECT_TRUE(target.writes.empty());
  EXPECT_EQ(read.QuadPart, 0u);
  // The next bytes follow on from the 5000 copied.
  char next[3];
  ULONG got = 0;
  ASSERT_EQ(s->Read(next, 3, &got), S_OK);
  // These are "xel", while the content starts with "aho", so a stream that had rewound or read
  // ahead would be noticed.
  EXPECT_EQ(std::string(next, 3), Pattern(20000).substr(5000, 3));
  EXPECT_EQ(s->CopyTo(nullptr, Count(1), &read, &written), E_POINTER);
}

TEST_F(ItemStreams, SeekTakesTheThreeRequestsACloudFileAcceptsAndOrigin7CountsFromTheStart) {
  const std::string content = Pattern(10000);
  held<IStream> s(stream_over(L"s.bin", content));
  char buffer[100];
  ULONG got = 0;
  // Puts the stream at 100, the position that the rows below count on.
  ASSERT_EQ(s->Read(buffer, 100, &got), S_OK);
  ASSERT_EQ(got, 100u);
  struct row {
    LONGLONG offset;
    DWORD origin;
    HRESULT result;
    // On a refused seek the position is set to 0: the 12345 put in beforehand must not survive.
    ULONGLONG position;
  };
  // The rows share one stream and none of them moves it. The refused ones would lead to 105, to
  // the end at 10000 and to 50: a target is accepted only when it is the current position or, as
  // shown further down, the start.
  const row rows[] = {
      {0, STREAM_SEEK_CUR, S_OK, 100},    // nothing changes
      {100, STREAM_SEEK_SET, S_OK, 100},  // the current position from the start
      {100, 7, S_OK, 100},                // an unknown origin is from the start
      {5, STREAM_SEEK_CUR, E_FAIL, 0},    // anything else the cloud file refuses
      {0, STREAM_SEEK_END, E_FAIL, 0},
      {50, STREAM_SEEK_SET, E_FAIL, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.offset << "/" << r.origin);
    ULARGE_INTEGER position = Count(12345);
    EXPECT_EQ(s->Seek(Offset(r.offset), r.origin, &position), r.result);
    EXPECT_EQ(position.QuadPart, r.position);
  }
  // Messages are not suppressed on this stream, so a box would have been recorded had Seek asked
  // for one.
  EXPECT_TRUE(win::recorded_message_boxes().empty()) << "seek failures are never shown";
  // Still at 100: the next bytes follow on.
  ASSERT_EQ(s->Read(buffer, 10, &got), S_OK);
  EXPECT_EQ(std::string(buffer, 10), content.substr(100, 10));
  // Offset 0 with origin 7 restarts the content.
  ULARGE_INTEGER position = Count(1);
  ASSERT_EQ(s->Seek(Offset(0), 7, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 0u);
  ASSERT_EQ(s->Read(buffer, 10, &got), S_OK);
  EXPECT_EQ(std::string(buffer, 10), content.substr(0, 10));
}

TEST_F(ItemStreams, AMaintenanceFaultDuringReadIsRetriedSilently) {
  const std::string content = Pattern(3000);
  held<IStream> s(stream_over(L"m.bin", content));
  qm_testing::fault f;
  f.kind = qm_testing::fault_kind::maintenance;
  f.path = "download/file.json";
  // Three requests fail and the fourth gets the content, which gives the count of 4 below. The
  // last read, which answers S_FALSE, sends no request of its own.
  f.times = 3;
  emulator_.add_fault(f);
  emulator_.clear_requests();
  EXPECT_EQ(read_all(s.p, 4096), content);
  EXPECT_EQ(emulator_.request_count("download/file.json"), 4);
  EXPECT_EQ(emulator_.pending_faults(), 0);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

TEST_F(ItemStreams, ARetrySeriesEndsAfter7201SecondsAndTheFailureIsThenStored) {
  // Every look at the clock moves it 300 seconds: the series goes on (no gap above 300) until
  // 7201 seconds have passed since it began.
  static std::time_t now = 1000;
  // The initialiser of a static runs once per process, so a repeated run of the test needs the
  // clock set back by hand.
  now = 1000;
  // The lambda captures nothing, as it has to when a plain function pointer is wanted; that is why
  // the time is a static. The 24th repeat comes at 24 * 300 = 7200 seconds, still inside the limit
  // of 7201; the 25th comes at 7500.
  CVfsAlgorithmController::SetClock([] { return now += 300; });
  held<IStream> s(stream_over(L"long.bin", Pattern(10)));
  held<IStreamImpl> own;
  ASSERT_EQ(s->QueryInterface(IID_IStreamImpl, own.out()), S_OK);
  // Without this the failure at the end of the series would be shown in a message box instead of
  // just being stored.
  ASSERT_EQ(own->SuppressErrorMessages(), S_OK);
  qm_testing::fault f;
  f.kind = qm_testing::fault_kind::maintenance;
  f.path = "download/file.json";
  // Far more than the 26 requests of the series, so that the clock ends it and not a lack of
  // faults.
  f.times = 1000;
  emulator_.add_fault(f);
  emulator_.clear_requests();
  char buffer[10];
  ULONG got = 9;
  EXPECT_EQ(s->Read(buffer, 10, &got), E_FAIL);
  EXPECT_EQ(got, 0u);
  // Failures at 300, 600, ... seconds into the series: the 25th repeat comes 7500 seconds after
  // the first failure, past the series, and is reported.
  EXPECT_EQ(emulator_.request_count("download/file.json"), 26);
  wchar_t message[64], details[256];
  ASSERT_EQ(own->GetLastErrorText(message, details, 64, 256), S_OK);
  EXPECT_EQ(std::wstring(message), L"Can't read from 'long.bin'");
  // A failure more than 300 seconds after the last one starts a new series.
  now += 301;
  // 974 of the 1000 faults are still waiting and would keep the next read failing.
  emulator_.clear_faults();
  // Were the old series still running, the first of these failures would be reported at once. The
  // read succeeds because a new series retries all three.
  f.times = 3;
  emulator_.add_fault(f);
  got = 0;
  EXPECT_EQ(s->Read(buffer, 10, &got), S_OK);
  EXPECT_EQ(std::string(buffer, got), Pattern(10));
}

TEST_F(ItemStreams, WithMessagesSuppressedANotFoundReadIsStoredForGetLastErrorText) {
  held<IStream> s(stream_over(L"gone.bin", Pattern(10)));
  held<IStreamImpl> own;
  ASSERT_EQ(s->QueryInterface(IID_IStreamImpl, own.out()), S_OK);
  wchar_t message[64], details[256];
  EXPECT_EQ(own->GetLastErrorText(message, details, 64, 256), E_FAIL) << "nothing failed yet";
  ASSERT_EQ(own->SuppressErrorMessages(), S_OK);
  qm_testing::fault f;
  f.kind = qm_testing::fault_kind::status;
  f.http_status = 404;
  f.path = "download/file.json";
  // If a 404 were retried like maintenance, the sixth request would succeed and Read would not
  // fail.
  f.times = 5;
  emulator_.add_fault(f);
  char buffer[10];
  ULONG got = 9;
  EXPECT_EQ(s->Read(buffer, 10, &got), E_FAIL);
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  // The text takes 26 characters, so the zero found at index 63 must have been written by the call
  // over this filling.
  std::fill(std::begin(message), std::end(message), L'x');
  ASSERT_EQ(own->GetLastErrorText(message, details, 64, 256), S_OK);
  EXPECT_EQ(std::wstring(message), L"Can't read from 'gone.bin'");
  EXPECT_EQ(message[63], L'\0') << "the rest of the buffer is zeros";
  EXPECT_NE(std::wstring(details), L"");
  // A buffer shorter than the text takes its first characters.
  wchar_t short_message[5];
  ASSERT_EQ(own->GetLastErrorText(short_message, details, 5, 256), S_OK);
  // Five characters fill the buffer and leave no room for a terminator, so the string is built
  // with its length given.
  EXPECT_EQ(std::wstring(short_message, 5), L"Can't");
}

TEST_F(ItemStreams, AShownReadFailureAsksToRetryWithTheItemsNameAndRetryTriesAgain) {
  const std::string content = Pattern(10);
  held<IStream> s(stream_over(L"ask.bin", content));
  qm_testing::fault f;
  f.kind = qm_testing::fault_kind::status;
  f.http_status = 404;
  f.path = "download/file.json";
  f.times = 1;
  emulator_.add_fault(f);
  // The answer for the next box. The single fault is used up by then, so the repeated request gets
  // the content.
  win::script_message_boxes({IDRETRY});
  EXPECT_EQ(read_all(s.p, 100), content);
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  // MB_RETRYCANCEL (0x5), MB_ICONERROR (0x10) and MB_SYSTEMMODAL (0x1000).
  EXPECT_EQ(boxes[0].style, 0x1015u);
  EXPECT_EQ(boxes[0].caption, L"Error");
  EXPECT_EQ(boxes[0].text.rfind(L"Can't", 0), 0u) << std::string(boxes[0].text.begin(), boxes[0].text.end());
  EXPECT_NE(boxes[0].text.find(L"'ask.bin': "), std::wstring::npos);
  EXPECT_EQ(boxes[0].owner, GetDesktopWindow());
  // Cancel ends the call with E_FAIL.
  held<IStream> t(stream_over(L"ask2.bin", content));
  // The fault was used up by the first stream and has to be added again for this one.
  emulator_.add_fault(f);
  win::script_message_boxes({IDCANCEL});
  char buffer[10];
  ULONG got = 0;
  EXPECT_EQ(t->Read(buffer, 10, &got), E_FAIL);
}

TEST_F(ItemStreams, ItemResourcesOfferTheContentStreamOnly) {
  emulator_.add_file(k_ann, docs_, "r.txt", "resource");
  sign_in(k_ann);
  held<INSEItem> file(at(L"Docs\\r.txt"));
  held<INSEItem> folder(at(L"Docs"));
  ASSERT_TRUE(file.p && folder.p);
  held<IShellItemResources> res, folder_res;
  ASSERT_EQ(CShellItemResourcesImpl::Create(file.p, win::iid_of<IShellItemResources>(), res.out()), S_OK);
  ASSERT_EQ(CShellItemResourcesImpl::Create(folder.p, win::iid_of<IShellItemResources>(), folder_res.out()), S_OK);

  DWORD attributes = 0;
  EXPECT_EQ(res->GetAttributes(&attributes), S_OK);
  // FILE_ATTRIBUTE_NORMAL for a file; the folder's 0x10 below is FILE_ATTRIBUTE_DIRECTORY.
  EXPECT_EQ(attributes, 0x80u);
  EXPECT_EQ(folder_res->GetAttributes(&attributes), S_OK);
  EXPECT_EQ(attributes, 0x10u);
  ULONGLONG size = 1;
  EXPECT_EQ(res->GetSize(&size), S_OK);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(folder_res->GetSize(&size), E_NOINTERFACE);
  // A folder has no size, and the 8 left in the variable by the file must not be taken for one.
  EXPECT_EQ(size, 0u);

  SHELL_ITEM_RESOURCE stream{};
  stream.guidType = ResourceTypeStream;
  SHELL_ITEM_RESOURCE other{};
  // Any GUID other than ResourceTypeStream would do here.
  other.guidType = IID_IStream;
  SHELL_ITEM_RESOURCE named = stream;
  named.szName[0] = u'x';
  LPWSTR description = nullptr;
  EXPECT_EQ(res->GetResourceDescription(&other, &description), E_FAIL);
  ASSERT_EQ(res->GetResourceDescription(&stream, &description), S_OK);
  EXPECT_EQ(taken(description), L"Stream");
  EXPECT_EQ(res->GetResourceDescription(nullptr, &description), E_INVALIDARG);
  EXPECT_EQ(res->SupportsResource(&stream), S_OK);
  EXPECT_EQ(res->SupportsResource(&named), S_OK) << "only the type counts";
  EXPECT_EQ(res->SupportsResource(&other), E_NOINTERFACE);

  held<IStream> content;
  EXPECT_EQ(res->OpenResource(&other, IID_IStream, content.out()), E_NOINTERFACE);
  EXPECT_EQ(content.p, nullptr);
  ASSERT_EQ(res->OpenResource(&stream, IID_IStream, content.out()), S_OK);
  char buffer[16];
  ULONG got = 0;
  ASSERT_EQ(content->Read(buffer, 16, &got), S_OK);
  EXPECT_EQ(std::string(buffer, got), "resource");
  held<IStream> none;
  EXPECT_EQ(folder_res->OpenResource(&stream, IID_IStream, none.out()), E_NOINTERFACE);

  held<IEnumResources> list;
  ASSERT_EQ(res->EnumResources(list.put()), S_OK);
  SHELL_ITEM_RESOURCE got_resources[2]{};
  ULONG fetched = 0;
  // Two are asked for and one exists: S_FALSE comes together with the one entry, so a caller has
  // to look at the count and not at the answer alone.
  EXPECT_EQ(list->Next(2, got_resources, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(got_resources[0].guidType, ResourceTypeStream);
  EXPECT_EQ(got_resources[0].szName[0], u'\0');
  EXPECT_EQ(list->Next(1, got_resources, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  // Times: what the item gives is filled; a date it cannot give (a cloud file has no access date)
  // leaves the caller's value.
  FILETIME created{0x1234, 0x5678}, written{}, accessed{0x11, 0x22};
  // A missing date is no failure of the call, so a caller must set its FILETIMEs beforehand to
  // tell which were filled.
  EXPECT_EQ(res->GetTimes(&created, &written, &accessed), S_OK);
  EXPECT_NE(written.dwLowDateTime | written.dwHighDateTime, 0u);
  EXPECT_EQ(accessed.dwLowDateTime, 0x11u) << "no access date";

  held<IShellItemResources> empty;
  // Made without Create, the object has no item behind it. CreateInstance returns it with a count
  // of 0, so the AddRef makes the reference that `empty` then takes over.
  ATL::CComObject<CShellItemResourcesImpl>* bare = nullptr;
  ASSERT_EQ(ATL::CComObject<CShellItemResourcesImpl>::CreateInstance(&bare), S_OK);
  bare->AddRef();
  empty.p = bare;
  EXPECT_EQ(empty->GetAttributes(&attributes), E_UNEXPECTED);
  EXPECT_EQ(empty->SupportsResource(&stream), E_UNEXPECTED);
}

}  // namespace
