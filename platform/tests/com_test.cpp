// The COM runtime: identifiers and their text, task memory, BSTR, error objects, apartments and activation.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/atl/atlcom.h"
#include "platform/tests/com_test_support.h"
#include "platform/windows.h"

namespace {

// Checks the COM runtime through its public calls, comparing result codes, out values, reference
// counts and live counters. Most fixtures build on ComBalance, which notes the live task blocks
// and BSTRs before a test and compares them afterwards, along with the module lock count, so a
// test that leaks fails even if its own expectations hold. Apartments and error objects belong to
// a thread, so tests about them start fresh threads and join them before looking at the outcome.
// Activation tests instead enter an apartment in SetUp and leave it in TearDown.
struct ISample : IUnknown {
  STDMETHOD(Value)(int* out) PURE;
};
// Ties the identifier to the type, so win::iid_of<ISample>() and the COM map can find it without a
// separate constant.
QM_DECLARE_IID(ISample, "a1b2c3d4-e5f6-4718-9abc-def012345678");

// The map names only ISample, so a query for another interface except IUnknown fails. Reference
// counting and creation come from wrapping the class in CComObject. The single-thread model counts
// without atomics, so an instance must stay on one thread.
class CSample : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public ISample {
 public:
  BEGIN_COM_MAP(CSample)
  COM_INTERFACE_ENTRY(ISample)
  END_COM_MAP()
  STDMETHODIMP Value(int* out) override {
    if (!out) return E_POINTER;
    *out = 42;
    return S_OK;
  }
};
// Must be unregistered outside the test that registers it, because ResultCodes expects this class
// to be unknown.
constexpr CLSID k_sample_clsid = win::guid_from_text("0f1e2d3c-4b5a-4968-8776-655443322110");

// The 39 characters are 32 hexadecimal digits, 4 dashes, 2 braces and the terminating zero, and
// the return value counts that zero too.
std::wstring text_of(REFGUID g) {
  wchar_t buffer[39];
  EXPECT_EQ(StringFromGUID2(g, buffer, 39), 39);
  return buffer;
}

using Guids = ComBalance;

TEST_F(Guids, DeclaredIidsAreTheWrittenValues) {
  EXPECT_EQ(text_of(win::iid_of<IUnknown>()), L"{00000000-0000-0000-C000-000000000046}");
  EXPECT_EQ(text_of(IID_IClassFactory), L"{00000001-0000-0000-C000-000000000046}");
  // Declared in lower case but printed in upper case, since the text is produced from the binary
  // value.
  EXPECT_EQ(text_of(win::iid_of<ISample>()), L"{A1B2C3D4-E5F6-4718-9ABC-DEF012345678}");
  EXPECT_EQ(text_of(CLSID_ShellLink), L"{00021401-0000-0000-C000-000000000046}");
  // The first group is stored as a number and the last two as bytes in reading order, so the final
  // text digits 78 are Data4[7].
  EXPECT_EQ(win::iid_of<ISample>().Data1, 0xA1B2C3D4u);
  EXPECT_EQ(win::iid_of<ISample>().Data4[7], 0x78);
}

TEST_F(Guids, TextNeedsRoomForAllThirtyNineCharacters) {
  wchar_t buffer[39];
  // The filler shows whether a refused call wrote anything. A size of 38 would hold the visible
  // characters but not the terminator, so the call must return 0 and leave the buffer alone.
  std::wmemset(buffer, L'x', 39);
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, buffer, 38), 0);
  EXPECT_EQ(buffer[0], L'x');
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, nullptr, 39), 0);
}

TEST_F(Guids, TextRoundTripsInEitherCase) {
  GUID g{};
  ASSERT_EQ(CoCreateGuid(&g), S_OK);
  std::wstring text = text_of(g);
  CLSID back{};
  ASSERT_EQ(CLSIDFromString(text.c_str(), &back), S_OK);
  EXPECT_EQ(back, g);
  // Only the letters A to F change here, which leaves braces and dashes valid for the second
  // parse.
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  IID lower{};
  ASSERT_EQ(IIDFromString(text.c_str(), &lower), S_OK);
  EXPECT_EQ(lower, g);
}

TEST_F(Guids, MalformedTextIsRefused) {
  const wchar_t* bad[] = {
      L"00021401-0000-0000-C000-000000000046",     // no braces
      L"{00021401-0000-0000-C000-000000000046",    // no closing brace
      L"{00021401-0000-0000-C000-0000000000460}",  // too long
      L"{00021401+0000-0000-C000-000000000046}",   // dash misplaced
      L"{0002140G-0000-0000-C000-000000000046}",   // not hexadecimal
      L"{00021401-0000-0000-C000-00000000004 }",   // blank digit
      L"",
      nullptr,
  };
  for (const wchar_t* text : bad) {
    // Starting from a nonzero identifier exposes a parser that clears its output before it refuses
    // the text.
    CLSID g = CLSID_ShellLink;
    EXPECT_EQ(CLSIDFromString(text, &g), CO_E_CLASSSTRING) << (text ? text : L"(null)");
    EXPECT_EQ(g, CLSID_ShellLink) << "a refused text leaves the out value alone";
  }
  EXPECT_EQ(CLSIDFromString(L"{00021401-0000-0000-C000-000000000046}", nullptr), E_POINTER);
}

TEST_F(Guids, NewGuidsAreRandomVersionFour) {
  std::set<std::wstring> seen;
  for (int i = 0; i < 64; ++i) {
    GUID g{};
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    // The version sits in the top four bits of Data3, so 0x4ABC >> 12 gives 4.
    EXPECT_EQ(g.Data3 >> 12, 4);
    // The top two bits of this byte must be binary 10, which allows 0x80 to 0xBF.
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    seen.insert(text_of(g));
  }
  // A set drops duplicates, so it reaches 64 entries only if no identifier repeated.
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

using TaskMemory = ComBalance;

TEST_F(TaskMemory, BlocksAreCountedUntilFreed) {
  // Counts are compared with this starting value because other blocks in the process may already
  // be alive.
  long before = win::com::live_task_blocks();
  void* a = CoTaskMemAlloc(16);
  // A request for zero bytes still yields a real block that is counted and must be released.
  void* b = CoTaskMemAlloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(win::com::live_task_blocks(), before + 2);
  a = CoTaskMemRealloc(a, 4096);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(win::com::live_task_blocks(), before + 2) << "growing a block keeps one block";
  // This call releases b and returns null, so b must not be freed again below.
  EXPECT_EQ(CoTaskMemRealloc(b, 0), nullptr);
  EXPECT_EQ(win::com::live_task_blocks(), before + 1) << "resizing to 0 frees";
  void* c = CoTaskMemRealloc(nullptr, 8);
  EXPECT_EQ(win::com::live_task_blocks(), before + 2) << "resizing nothing allocates";
  CoTaskMemFree(a);
  CoTaskMemFree(c);
  CoTaskMemFree(nullptr);
  EXPECT_EQ(win::com::live_task_blocks(), before);
}

TEST_F(TaskMemory, StrDupCopiesIntoTaskMemory) {
  LPWSTR copy = nullptr;
  ASSERT_EQ(SHStrDupW(L"Grüße \u00e9t\u00e9", &copy), S_OK);
  EXPECT_STREQ(copy, L"Grüße \u00e9t\u00e9");
  CoTaskMemFree(copy);
  // An empty text gets a block of its own, unlike a null source, and the caller frees it as usual.
  ASSERT_EQ(SHStrDupW(L"", &copy), S_OK);
  EXPECT_STREQ(copy, L"");
  CoTaskMemFree(copy);

  // The bogus address proves that a failed copy writes null to the out pointer rather than leaving
  // it untouched.
  copy = reinterpret_cast<LPWSTR>(0x1);
  EXPECT_EQ(SHStrDupW(nullptr, &copy), E_INVALIDARG);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(SHStrDupW(L"x", nullptr), E_INVALIDARG);
}

using Bstr = ComBalance;

TEST_F(Bstr, PrefixCountsTheBytesOfTheStoredUnits) {
  BSTR s = SysAllocString(L"abc");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 3 * sizeof(OLECHAR));
  DWORD prefix;
  // The length prefix lies directly before the first character and is counted in bytes without the
  // terminator: 6 for a two-byte OLECHAR, 12 for a four-byte one.
  std::memcpy(&prefix, reinterpret_cast<const char*>(s) - sizeof(DWORD), sizeof(DWORD));
  EXPECT_EQ(prefix, 3 * sizeof(OLECHAR));
  EXPECT_EQ(s[3], L'\0');
  SysFreeString(s);
}

TEST_F(Bstr, LengthIsKeptAcrossEmbeddedNuls) {
  const OLECHAR text[] = {L'a', L'\0', L'b'};
  // The explicit length carries the text past its inner zero, where SysAllocString would stop
  // after the first character.
  BSTR s = SysAllocStringLen(text, 3);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[2], L'b');
  EXPECT_EQ(s[3], L'\0');
  SysFreeString(s);

  // With no source the string is still allocated at the requested length and filled with zeros.
  BSTR zeros = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(SysStringLen(zeros), 4u);
  // Index 4 is included on purpose, as it is the terminator behind the four counted units.
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(zeros[i], L'\0');
  SysFreeString(zeros);
}

TEST_F(Bstr, NullReadsAsEmpty) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  SysFreeString(nullptr);
  // An empty string is an allocated BSTR and must be freed, although its length reads the same as
  // that of null.
  BSTR empty = SysAllocString(L"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

TEST_F(Bstr, LiveCountFollowsAllocationsAndReallocation) {
  long before = win::com::live_bstrs();
  BSTR s = SysAllocString(L"one");
  EXPECT_EQ(win::com::live_bstrs(), before + 1);
  // The variable receives the new string and the old one is released, so the live count stays one
  // above the start.
  ASSERT_TRUE(SysReAllocString(&s, L"three"));
  EXPECT_STREQ(s, L"three");
  EXPECT_EQ(win::com::live_bstrs(), before + 1);
  SysFreeString(s);
  EXPECT_EQ(win::com::live_bstrs(), before);
}

// An error object that counts its references, so a test can tell who holds it.
class TestErrorInfo : public IErrorInfo {
 public:
  // The out pointer is nulled before the identifier is checked, so a refusal never leaves an old
  // value behind. Success adds a reference that the caller must release.
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid != IID_IUnknown && iid != IID_IErrorInfo) return E_NOINTERFACE;
    *ppv = static_cast<IErrorInfo*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Does not delete at zero, because the tests keep these objects on the stack and read refs
  // afterwards.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP GetGUID(GUID* g) override {
    *g = GUID{};
    return S_OK;
  }
  // The string is a new allocation that passes to the caller, who must free it.
  STDMETHODIMP GetSource(BSTR* s) override {
    *s = SysAllocString(L"test");
    return S_OK;
  }
  STDMETHODIMP GetDescription(BSTR* s) override {
    *s = SysAllocString(L"it failed");
    return S_OK;
  }
  STDMETHODIMP GetHelpFile(BSTR* s) override {
    *s = nullptr;
    return S_OK;
  }
  STDMETHODIMP GetHelpContext(DWORD* c) override {
    *c = 0;
    return S_OK;
  }
  // Starts at 1 for the test's own hold, so a value of 2 means the runtime or a caller holds one
  // more. Atomic because a second thread may add or drop references.
  std::atomic<ULONG> refs{1};
};

using ErrorInfo = ComBalance;

// The count goes from 1 to 2 when the object is set. GetErrorInfo passes that same reference to
// the caller, so one Release brings it back to 1, and a second call finds nothing.
TEST_F(ErrorInfo, TakingTheErrorObjectClearsIt) {
  TestErrorInfo info;
  ASSERT_EQ(SetErrorInfo(0, &info), S_OK);
  EXPECT_EQ(info.refs, 2u);
  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  EXPECT_EQ(got, &info);
  got->Release();
  EXPECT_EQ(info.refs, 1u);
  got = reinterpret_cast<IErrorInfo*>(0x1);
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_POINTER);
}

TEST_F(ErrorInfo, EachThreadHasItsOwnAndReleasesItWhenItEnds) {
  TestErrorInfo mine, theirs;
  ASSERT_EQ(SetErrorInfo(0, &mine), S_OK);
  // The new thread must not see the object set by its parent. It then leaves one of its own behind
  // without clearing it, so only the end of the thread can release it.
  std::thread([&] {
    IErrorInfo* got = reinterpret_cast<IErrorInfo*>(0x1);
    EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
    EXPECT_EQ(got, nullptr);
    SetErrorInfo(0, &theirs);
  }).join();
  EXPECT_EQ(theirs.refs, 1u) << "the ended thread let its error object go";
  // Has to happen before the test returns, since the thread would otherwise keep a pointer to a
  // stack object.
  ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
  EXPECT_EQ(mine.refs, 1u) << "clearing releases the object";
}

class Apartments : public ComBalance {};

TEST_F(Apartments, RepeatedCallsCountAndAnotherModelIsRefused) {
  // A fresh thread starts outside any apartment, whatever the thread running the tests has done.
  std::thread([] {
    EXPECT_EQ(win::com::apartment_depth(), 0);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_FALSE);
    // A refused call does not count: one S_OK and two S_FALSE results make a depth of 3, and
    // exactly those three need a matching CoUninitialize.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(win::com::apartment_depth(), 3);
    CoUninitialize();
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(win::com::apartment_depth(), 0);
    CoUninitialize();  // one too many does nothing
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "a left apartment can be entered anew";
    EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
    CoUninitialize();
  }).join();
}

TEST_F(Apartments, ActivationNeedsAnApartment) {
  std::thread([] {
    // A nonnull start value shows that the failed activation nulls the pointer itself.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IUnknown* link = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&link)),
              S_OK);
    if (link) link->Release();
    CoUninitialize();
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
              CO_E_NOTINITIALIZED);
  }).join();
}

// One thread stays in the multithreaded apartment while another that never initialized COM
// activates a class through it. Once the member has left, the same attempt from a new thread must
// fail.
TEST_F(Apartments, TheProcessMultithreadedApartmentServesEveryThread) {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, done = false;
  std::thread member([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::unique_lock lock(m);
    entered = true;
    cv.notify_all();
    // Waiting gives up the mutex, which lets the main thread see entered, and keeps the member
    // inside the apartment until done is set.
    cv.wait(lock, [&] { return done; });
    CoUninitialize();
  });
  {
    std::unique_lock lock(m);
    // The activating thread may start only after the member has entered, or it would find no
    // apartment.
    cv.wait(lock, [&] { return entered; });
  }
  std::thread([] {
    IUnknown* link = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&link)),
              S_OK);
    if (link) link->Release();
  }).join();
  {
    // Changing done under the mutex keeps the member from missing the wakeup between testing the
    // flag and going to sleep.
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  // The join guarantees that CoUninitialize has finished before the next thread expects the
  // apartment to be gone.
  member.join();
  std::thread([] {
    void* out = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_ALL, IID_IUnknown, &out), CO_E_NOTINITIALIZED)
        << "the apartment ended with its last member";
  }).join();
}

class Activation : public ComBalance {
 protected:
  void SetUp() override {
    ComBalance::SetUp();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
  }
  void TearDown() override {
    // Leaves the apartment before the base class compares its counters, so whatever that releases
    // no longer counts as alive.
    CoUninitialize();
    ComBalance::TearDown();
  }
};

TEST_F(Activation, ResultCodes) {
  struct row {
    const char* what;
    const CLSID* clsid;
    IUnknown* outer;
    DWORD context;
    const IID* iid;
    HRESULT expected;
  };
  // Not a real object: aggregation must be refused before anything is called through this pointer.
  IUnknown* some_outer = reinterpret_cast<IUnknown*>(0x10);
  // Each row differs from the successful last one in class, context, interface or outer object, so
  // the expected code points at the check that refused it.
  const row rows[] = {
      {"unknown class", &k_sample_clsid, nullptr, CLSCTX_ALL, &IID_IUnknown, REGDB_E_CLASSNOTREG},
      {"local server only", &CLSID_ShellLink, nullptr, CLSCTX_LOCAL_SERVER, &IID_IUnknown, REGDB_E_CLASSNOTREG},
      {"unknown interface", &CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, &win::iid_of<ISample>(),
       E_NOINTERFACE},
      {"aggregation", &CLSID_ShellLink, some_outer, CLSCTX_INPROC_SERVER, &IID_IUnknown, CLASS_E_NOAGGREGATION},
      {"found", &CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, &IID_IShellLinkW, S_OK},
  };
  for (const row& r : rows) {
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CoCreateInstance(*r.clsid, r.outer, r.context, *r.iid, &out), r.expected) << r.what;
    if (r.expected == S_OK) {
      ASSERT_NE(out, nullptr);
      static_cast<IUnknown*>(out)->Release();
    } else {
      EXPECT_EQ(out, nullptr) << r.what << ": the out pointer is nulled";
    }
  }
  EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(Activation, RegisteredClassesComeFirstUntilRevoked) {
  ATL::CComObject<ATL::CComClassFactory>* factory = nullptr;
  ASSERT_EQ(ATL::CComObject<ATL::CComClassFactory>::CreateInstance(&factory), S_OK);
  factory->SetCreator(&ATL::CComCreator<ATL::CComObject<CSample>>::CreateInstance);
  // CreateInstance returns the factory with a reference count of zero, so the test takes its own
  // reference before handing the object to anyone else.
  factory->AddRef();
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(k_sample_clsid, factory->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie),
            S_OK);
  EXPECT_NE(cookie, 0u);
  factory->Release();  // the registration holds it now

  ATL::CComPtr<ISample> sample;
  ASSERT_EQ(sample.CoCreateInstance(k_sample_clsid), S_OK);
  int value = 0;
  EXPECT_EQ(sample->Value(&value), S_OK);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), 2) << "the factory and the object";
  // The sample must go before the test ends, because a living object keeps a module lock that
  // TearDown expects to be released.
  sample.Release();

  // Drops the registration's reference, the last one on the factory. The cookie is used up by
  // this, so a second revoke is refused.
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(k_sample_clsid, nullptr, CLSCTX_ALL, win::iid_of<ISample>(), &out),
            REGDB_E_CLASSNOTREG);
}

TEST(ComCodes, EveryCodeTheKitReturnsHasAText) {
  for (HRESULT code : {E_POINTER, E_NOINTERFACE, E_INVALIDARG, E_FAIL, E_NOTIMPL, E_OUTOFMEMORY, RPC_E_CHANGED_MODE,
                       CO_E_NOTINITIALIZED, CO_E_CLASSSTRING, REGDB_E_CLASSNOTREG, CLASS_E_NOAGGREGATION,
                       CLASS_E_CLASSNOTAVAILABLE}) {
    wchar_t text[256] = {};
    // The result is the number of characters written, with 0 for failure. Ignoring inserts matters
    // because no arguments are supplied for placeholders in a system text.
    EXPECT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, text, 256, nullptr),
              0u)
        << std::hex << code;
  }
}

}  // namespace
