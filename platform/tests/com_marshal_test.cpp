// Marshalled interface packets within a process (NORMAL once, TABLESTRONG until released, bytes
// that are no packet), streams handed to another thread, and the global interface table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/windows.h"

namespace {

// These tests follow one reference-counted object through the marshalling layer and judge the
// layer by when that object is destroyed. The fixture creates the object with a single reference.
// A test typically marshals it, then gives that reference up, so that from there on the object
// lives only by what a packet, a stream or the interface table holds. Call results come from a
// running count in the object, which shows that different pointers reach the same instance. After
// each test the fixture checks that the object has ended and that the number of live marshal
// entries is back where it started.
struct ICounter : IUnknown {
  STDMETHOD(Next)(int* value) PURE;
};
QM_DECLARE_IID(ICounter, "6f0c2a7e-31d5-4b8e-9a0e-5c1d2b3a4f61");

// A counter that tells the test when its last reference has gone.
class counter final : public ICounter {
 public:
  explicit counter(std::atomic<bool>* ended) : ended_(ended) {}
  // Knows two interface ids and answers both with the same pointer. Any other id gives
  // E_NOINTERFACE with a null result, which the refusal cases below rely on.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == win::iid_of<ICounter>()) {
      *ppv = static_cast<ICounter*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The result of the one atomic decrement is kept in a local, so only one thread can see zero
    // and nothing is read from the object after the delete.
    ULONG left = --refs_;
    // The flag is set before the delete because the pointer to it is a member; the flag itself
    // belongs to the test and must outlive the object.
    if (left == 0) {
      *ended_ = true;
      delete this;
    }
    return left;
  }
  // Each call gets the next number, starting at 1, even when several threads call at once, so a
  // returned value also tells how many calls came before.
  STDMETHODIMP Next(int* value) override {
    *value = ++calls_;
    return S_OK;
  }
  // Reads the count without changing it; use it only while the test still holds a reference.
  ULONG references() const { return refs_; }

 private:
  // Starts at 1: the creator owns a reference from the start and gives it back with Release,
  // without an AddRef of its own.
  std::atomic<ULONG> refs_{1};
  std::atomic<int> calls_{0};
  std::atomic<bool>* ended_;
};

class Marshalling : public ::testing::Test {
 protected:
  void SetUp() override {
    // SUCCEEDED also accepts S_FALSE, which means that COM was already initialized on this thread
    // and which needs a matching CoUninitialize just the same.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // TRUE ties the memory block to the stream, so the last Release of the stream frees it.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream_), S_OK);
    // Taken before anything is marshalled, so tests compare against a difference and not an
    // absolute count.
    entries_before_ = win::com::live_marshal_entries();
    object_ = new counter(&ended_);
  }
  void TearDown() override {
    if (object_) object_->Release();
    // Releasing the stream frees the bytes but does not release a packet written in them. A test
    // must therefore unmarshal or release each packet it makes, or the two checks below fail.
    stream_->Release();
    EXPECT_TRUE(ended_) << "every reference the layer took has been given back";
    EXPECT_EQ(win::com::live_marshal_entries(), entries_before_);
    CoUninitialize();
  }
  // Marshalling, unmarshalling and releasing all work from the stream's current position, so this
  // is needed before every read of a packet.
  void rewind() {
    LARGE_INTEGER start{};
    ASSERT_EQ(stream_->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
  }
  // Gives up the fixture's own reference. The pointer is cleared so that TearDown does not release
  // it a second time.
  void drop_object() {
    object_->Release();
    object_ = nullptr;
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value.
  int call(ICounter* c) {
    int value = 0;
    EXPECT_EQ(c->Next(&value), S_OK);
    return value;
  }

  IStream* stream_ = nullptr;
  counter* object_ = nullptr;
  // Atomic because the last Release may happen on another thread.
  std::atomic<bool> ended_{false};
  std::size_t entries_before_ = 0;
};

TEST_F(Marshalling, ANormalPacketIsUnmarshalledOnceAndHoldsTheObjectUntilThen) {
  ASSERT_EQ(CoMarshalInterface(stream_, win::iid_of<ICounter>(), object_, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), S_OK);
  drop_object();
  EXPECT_FALSE(ended_) << "the packet keeps the object";
  EXPECT_EQ(win::com::live_marshal_entries(), entries_before_ + 1);

  rewind();
  ICounter* first = nullptr;
  ASSERT_EQ(CoUnmarshalInterface(stream_, win::iid_of<ICounter>(), reinterpret_cast<void**>(&first)), S_OK);
  EXPECT_EQ(call(first), 1);

  rewind();
  // Preset to a non-null value, so the null check below proves that the failed call cleared it.
  ICounter* second = reinterpret_cast<ICounter*>(0x1);
  EXPECT_EQ(CoUnmarshalInterface(stream_, win::iid_of<ICounter>(), reinterpret_cast<void**>(&second)),
            CO_E_OBJNOTCONNECTED);
  EXPECT_EQ(second, nullptr);
  rewind();
  EXPECT_EQ(CoReleaseMarshalData(stream_), CO_E_OBJNOTCONNECTED) << "the packet ended when it was unmarshalled";
  EXPECT_FALSE(ended_);
  // This is the last reference: the packet's own hold ended with the unmarshalling, so the object
  // goes here and TearDown finds the flag set.
  first->Release();
}

TEST_F(Marshalling, ATableStrongPacketLastsUntilItsDataIsReleased) {
  ASSERT_EQ(CoMarshalInterface(stream_, win::iid_of<ICounter>(), object_, MSHCTX_INPROC, nullptr, MSHLFLAGS_TABLESTRONG),
            S_OK);
  drop_object();
  for (int round = 1; round <= 2; ++round) {
    rewind();
    IUnknown* unknown = nullptr;
    // IID_NULL asks for the interface named in the packet itself, so the pointer is taken as
    // IUnknown and queried for the counter.
    ASSERT_EQ(CoUnmarshalInterface(stream_, IID_NULL, reinterpret_cast<void**>(&unknown)), S_OK) << round;
    ICounter* c = nullptr;
    ASSERT_EQ(unknown->QueryInterface(&c), S_OK);
    // Round 1 returns 1 and round 2 returns 2, so both rounds reached the same object and not a
    // fresh copy.
    EXPECT_EQ(call(c), round);
    c->Release();
    unknown->Release();
  }
  EXPECT_FALSE(ended_) << "the table still holds it";
  rewind();
  EXPECT_EQ(CoReleaseMarshalData(stream_), S_OK);
  EXPECT_TRUE(ended_);
  rewind();
  void* none = nullptr;
  EXPECT_EQ(CoUnmarshalInterface(stream_, win::iid_of<ICounter>(), &none), CO_E_OBJNOTCONNECTED);
  rewind();
  EXPECT_EQ(CoReleaseMarshalData(stream_), CO_E_OBJNOTCONNECTED);
}

TEST_F(Marshalling, ReleasingANormalPacketUnreadGivesTheReferenceBack) {
  ASSERT_EQ(CoMarshalInterface(stream_, IID_IUnknown, object_, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL), S_OK);
  drop_object();
  rewind();
  EXPECT_EQ(CoReleaseMarshalData(stream_), S_OK);
  EXPECT_TRUE(ended_);
}

TEST_F(Marshalling, RefusedRequestsLeaveNothingMarshalled) {
  const IID unknown_iid = win::guid_from_text("0badc0de-0000-4000-8000-000000000001");
  EXPECT_EQ(CoMarshalInterface(stream_, unknown_iid, object_, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), E_NOINTERFACE);
  EXPECT_EQ(CoMarshalInterface(nullptr, IID_IUnknown, object_, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), E_INVALIDARG);
  EXPECT_EQ(CoMarshalInterface(stream_, IID_IUnknown, nullptr, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), E_INVALIDARG);
  EXPECT_EQ(CoMarshalInterface(stream_, IID_IUnknown, object_, MSHCTX_DIFFERENTMACHINE, nullptr, MSHLFLAGS_NORMAL),
            E_INVALIDARG);
  // The count is still the creator's 1, so no refused request kept a reference.
  EXPECT_EQ(object_->references(), 1u);
  EXPECT_EQ(win::com::live_marshal_entries(), entries_before_);

  // The unmarshalled interface must be one the object has; the packet is still consumed.
  ASSERT_EQ(CoMarshalInterface(stream_, IID_IUnknown, object_, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), S_OK);
  rewind();
  void* none = nullptr;
  EXPECT_EQ(CoUnmarshalInterface(stream_, unknown_iid, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // The reference the packet held was given back although the unmarshalling failed.
  EXPECT_EQ(object_->references(), 1u);
}

// Bytes that are no packet of this process, each read from the start of a fresh stream.
TEST_F(Marshalling, BytesThatAreNoPacketAreRefusedWithoutReadingPastThem) {
  ASSERT_EQ(CoMarshalInterface(stream_, win::iid_of<ICounter>(), object_, MSHCTX_INPROC, nullptr, MSHLFLAGS_TABLESTRONG),
            S_OK);
  HGLOBAL block = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(stream_, &block), S_OK);
  std::vector<std::uint8_t> good(GlobalSize(block));
  std::memcpy(good.data(), GlobalLock(block), good.size());
  GlobalUnlock(block);
  // The cases below change bytes up to index 45, so the packet must have at least 46.
  ASSERT_GE(good.size(), 46u);

  struct bad_case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    HRESULT expected;
  };
  // Works on a copy, so each altered case differs from the good packet in at most one byte.
  auto changed = [&](std::size_t at, std::uint8_t value) {
    auto bytes = good;
    bytes[at] = value;
    return bytes;
  };
  // The expected codes fall into two groups: bytes that do not form a packet give
  // RPC_E_INVALID_OBJREF, while a well-formed packet whose token or entry matches nothing here
  // gives CO_E_OBJNOTCONNECTED. The token byte is flipped with XOR so that it differs whatever its
  // value was, for example 0x15 becomes 0x95.
  std::vector<bad_case> cases = {
      {"empty", {}, RPC_E_INVALID_OBJREF},
      {"cut in the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 20), RPC_E_INVALID_OBJREF},
      {"wrong signature", changed(0, 'X'), RPC_E_INVALID_OBJREF},
      {"unknown version", changed(4, 9), RPC_E_INVALID_OBJREF},
      {"another process's token", changed(12, static_cast<std::uint8_t>(good[12] ^ 0x80)), CO_E_OBJNOTCONNECTED},
      {"an entry never made", changed(43, 0x7f), CO_E_OBJNOTCONNECTED},
      {"a port longer than any", changed(45, 0xff), RPC_E_INVALID_OBJREF},
      {"a port running past the end", changed(44, 0x20), RPC_E_INVALID_OBJREF},
  };
  for (const auto& c : cases) {
    IStream* other = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &other), S_OK);
    ULONG written = 0;
    if (!c.bytes.empty()) other->Write(c.bytes.data(), static_cast<ULONG>(c.bytes.size()), &written);
    LARGE_INTEGER start{};
    other->Seek(start, STREAM_SEEK_SET, nullptr);
    void* none = nullptr;
    EXPECT_EQ(CoUnmarshalInterface(other, IID_NULL, &none), c.expected) << c.what;
    EXPECT_EQ(none, nullptr) << c.what;
    // The first attempt may have moved the position; the release must refuse the same bytes with
    // the same code.
    other->Seek(start, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(CoReleaseMarshalData(other), c.expected) << c.what;
    other->Release();
  }
  rewind();
  EXPECT_EQ(CoReleaseMarshalData(stream_), S_OK) << "the good packet still stands";
}

TEST_F(Marshalling, AStreamCarriesTheObjectToAnotherThreadAndIsReleasedThere) {
  std::size_t blocks = win::live_movable_blocks();
  IStream* carried = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(win::iid_of<ICounter>(), object_, &carried), S_OK);
  EXPECT_EQ(win::live_movable_blocks(), blocks + 1);
  // From here the stream's packet holds the only reference, so the object's end depends on the
  // worker.
  drop_object();
  int seen = 0;
  HRESULT got = E_FAIL;
  std::thread worker([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ICounter* c = nullptr;
    got = CoGetInterfaceAndReleaseStream(carried, win::iid_of<ICounter>(), reinterpret_cast<void**>(&c));
    if (c) {
      c->Next(&seen);
      c->Release();
    }
    CoUninitialize();
  });
  // After the join the plain variables written by the worker can be read without further locking.
  worker.join();
  EXPECT_EQ(got, S_OK);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(win::live_movable_blocks(), blocks) << "the stream and its block went with the unmarshalling";

  // A failed unmarshal releases the stream too.
  std::atomic<bool> other_ended{false};
  // The fixture's object is already gone, so the failure case needs one of its own with its own
  // flag.
  auto* other = new counter(&other_ended);
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IUnknown, other, &carried), S_OK);
  other->Release();
  const IID unknown_iid = win::guid_from_text("0badc0de-0000-4000-8000-000000000002");
  void* none = nullptr;
  EXPECT_EQ(CoGetInterfaceAndReleaseStream(carried, unknown_iid, &none), E_NOINTERFACE);
  EXPECT_TRUE(other_ended);
  EXPECT_EQ(win::live_movable_blocks(), blocks);
}

TEST_F(Marshalling, TheGlobalInterfaceTableIsOnePerProcessAndServesEveryThread) {
  IGlobalInterfaceTable* table = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                             reinterpret_cast<void**>(&table)),
            S_OK);
  IGlobalInterfaceTable* again = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                             reinterpret_cast<void**>(&again)),
            S_OK);
  EXPECT_EQ(again, table);
  again->Release();

  DWORD cookie = 0, second = 0;
  ASSERT_EQ(table->RegisterInterfaceInGlobal(object_, win::iid_of<ICounter>(), &cookie), S_OK);
  // The same object under a second id must get its own cookie, and each registration holds the
  // object separately.
  ASSERT_EQ(table->RegisterInterfaceInGlobal(object_, IID_IUnknown, &second), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_NE(second, cookie);
  drop_object();

  // Two threads fetch and call it at once; each fetch is a reference of the fetcher's own.
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      IGlobalInterfaceTable* mine = nullptr;
      CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                       reinterpret_cast<void**>(&mine));
      // If the table could not be obtained the loop is skipped, and the total below falls short
      // instead of the thread crashing.
      for (int i = 0; i < 100 && mine; ++i) {
        ICounter* c = nullptr;
        if (mine->GetInterfaceFromGlobal(cookie, win::iid_of<ICounter>(), reinterpret_cast<void**>(&c)) == S_OK) {
          int value = 0;
          if (c->Next(&value) == S_OK) ++calls;
          c->Release();
        }
      }
      if (mine) mine->Release();
      CoUninitialize();
    });
  }
  for (auto& t : threads) t.join();
  // Two threads with 100 rounds each; a single failed fetch or call would leave the total under
  // 200.
  EXPECT_EQ(calls, 200);

  ICounter* c = nullptr;
  ASSERT_EQ(table->GetInterfaceFromGlobal(second, win::iid_of<ICounter>(), reinterpret_cast<void**>(&c)), S_OK)
      << "a registration under IUnknown answers the object's other interfaces";
  // The 200 calls made through the first cookie come before this one, so 201 shows that both
  // registrations lead to the same object.
  EXPECT_EQ(call(c), 201);
  c->Release();

  EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
  c = reinterpret_cast<ICounter*>(0x1);
  EXPECT_EQ(table->GetInterfaceFromGlobal(cookie, win::iid_of<ICounter>(), reinterpret_cast<void**>(&c)), E_INVALIDARG);
  EXPECT_EQ(c, nullptr);
  EXPECT_FALSE(ended_) << "the second registration still holds it";
  EXPECT_EQ(table->RevokeInterfaceFromGlobal(second), S_OK);
  EXPECT_TRUE(ended_);

  // Starts non-zero, so the zero expected below proves that a refused registration clears the
  // cookie.
  DWORD refused = 7;
  const IID unknown_iid = win::guid_from_text("0badc0de-0000-4000-8000-000000000003");
  std::atomic<bool> other_ended{false};
  auto* other = new counter(&other_ended);
  EXPECT_EQ(table->RegisterInterfaceInGlobal(other, unknown_iid, &refused), E_NOINTERFACE);
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(table->RegisterInterfaceInGlobal(nullptr, IID_IUnknown, &refused), E_INVALIDARG);
  // The creator's reference is the last one, so the object ends here only if the refused
  // registration kept none.
  other->Release();
  EXPECT_TRUE(other_ended);
  table->Release();
}

}  // namespace
