// Generated proxies and stubs over a channel that hands each frame straight to the other side:
// every type that crosses, error objects, identity through the proxy manager, methods without a
// form across processes, and malformed requests and replies.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/atl/atlcom.h"
#include "platform/com/remote_call.h"
#include "platform/tests/com_remote_echo.h"
#include "platform/tests/com_remote_test_support.h"
#include "platform/tests/com_test_support.h"
#include "platform/windows.h"

namespace {

using namespace win::com;
using qm_test::CRemoteEcho;
using qm_test::text_of;

// Both ends of a connection in one process: the object table of the serving side, the proxy
// managers of the calling side, and what went over the wire.
class loopback final : public remote::channel {
 public:
  // Plays the serving side for one request: the header is checked, the object and the marshaler
  // are looked up, the stub runs, and the reply goes back without its header. A frame refused at
  // any of these steps closes the connection, and later calls then end at the closed test without
  // being counted.
  HRESULT call(std::vector<std::uint8_t> request, std::vector<std::uint8_t>* reply) override {
    // Cleared first, so that every failing return leaves the caller an empty reply.
    reply->clear();
    if (closed) return RPC_E_DISCONNECTED;
    ++calls;
    wire::frame_header header;
    std::uint8_t head[wire::k_header_size];
    // The size is tested before the copy, which would read past the end of a shorter request.
    if (request.size() < wire::k_header_size) return close();
    std::memcpy(head, request.data(), wire::k_header_size);
    // The length in the header counts the whole frame, header included, so it must equal the size
    // of the request.
    if (!wire::parse_header(head, &header) || header.length != request.size() || header.kind != wire::op::call)
      return close();
    auto object = objects.find(header.object_id);
    const remote::marshaler* m = remote::find_marshaler(header.iid);
    if (object == objects.end() || !m) return close();
    void* target = nullptr;
    // The stub is given a pointer to exactly the interface named in the header. The reference
    // taken here keeps it alive while the stub runs and is dropped right after, whether or not the
    // stub accepted the values.
    if (FAILED(object->second->QueryInterface(header.iid, &target))) return close();
    wire::frame_header answer;
    answer.kind = wire::op::reply;
    answer.call_id = header.call_id;
    wire::writer out(answer);
    wire::reader in(request.data() + wire::k_header_size, request.size() - wire::k_header_size);
    // The stub also gets this channel, so that an interface it returns can enter the same object
    // table: Child(1) takes the table from one object to two.
    const bool served = m->run_stub(target, header.method, in, out, *this);
    static_cast<IUnknown*>(target)->Release();
    if (!served) return close();
    std::vector<std::uint8_t> frame;
    if (FAILED(out.finish(&frame))) return close();
    reply->assign(frame.begin() + wire::k_header_size, frame.end());
    return S_OK;
  }
  // Answers only whether the object has the interface. The reference from a successful
  // QueryInterface is dropped at once, because the table's own reference keeps the object alive.
  HRESULT query(std::uint64_t object_id, const IID& iid) override {
    ++queries;
    auto object = objects.find(object_id);
    if (object == objects.end()) return close();
    IUnknown* answer = nullptr;
    const HRESULT hr = object->second->QueryInterface(iid, reinterpret_cast<void**>(&answer));
    if (answer) answer->Release();
    return hr;
  }
  // Reached when a proxy manager lets go of its object. The manager's entry goes first, so a later
  // import of the same id cannot find a dead pointer; then the table's reference is released. An
  // id that is not in the table is ignored.
  void release(std::uint64_t object_id) override {
    managers.erase(object_id);
    auto object = objects.find(object_id);
    if (object == objects.end()) return;
    object->second->Release();
    objects.erase(object);
  }
  std::uint64_t export_object(IUnknown* object, const IID&) override {
    // Objects are compared by their IUnknown, the one pointer COM guarantees to be the same for an
    // object whichever interface it was reached through. Exporting an object twice therefore gives
    // the same id, and the extra reference is released. For a new object this reference becomes
    // the table's own.
    IUnknown* identity = nullptr;
    object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    for (auto& [id, held] : objects) {
      if (held == identity) {
        identity->Release();
        return id;
      }
    }
    objects[next_id] = identity;
    return next_id++;
  }
  HRESULT import_object(std::uint64_t object_id, const IID& iid, void** ppv) override {
    // There is one manager per remote object. A second import of an id goes to the existing
    // manager, which is what keeps the proxy's identity stable.
    auto found = managers.find(object_id);
    if (found != managers.end()) return found->second->QueryInterface(iid, ppv);
    auto* manager = new remote::proxy_manager(this, object_id);
    managers[object_id] = manager;
    // This reference spans the QueryInterface. After the Release below, only what the caller
    // received keeps the manager alive; if the query failed, the manager goes away, and its entry
    // is already in the map for release() to erase.
    manager->AddRef();
    const HRESULT hr = manager->QueryInterface(iid, ppv);
    manager->Release();
    return hr;
  }

  // Returns the error as well, so that a caller can close and return in one statement. Nothing
  // sets the flag back: a closed loopback stays closed.
  HRESULT close() {
    closed = true;
    return RPC_E_DISCONNECTED;
  }
  // Drops the references of objects whose proxies never let go, as after an assertion that ended a
  // test early.
  ~loopback() {
    for (auto& [id, object] : objects) object->Release();
  }

  std::map<std::uint64_t, IUnknown*> objects;
  // Plain pointers without a reference. A counted one would keep each manager alive, and the far
  // object would never be released.
  std::map<std::uint64_t, remote::proxy_manager*> managers;
  std::uint64_t next_id = 1;
  // Counts requests that arrive while the connection is open, malformed ones included. Tests
  // compare it before and after to show that nothing was sent.
  int calls = 0;
  int queries = 0;
  bool closed = false;
};

class RemoteCalls : public ComBalance {
 protected:
  void SetUp() override {
    ComBalance::SetUp();
    link_ = std::make_unique<loopback>();
    // The far side's object, handed out as a reply would, and its proxy on this side.
    IRemoteEcho* served = nullptr;
    ASSERT_EQ(S_OK, ATL::CComCreator<ATL::CComObject<CRemoteEcho>>::CreateInstance(
                        nullptr, win::iid_of<IRemoteEcho>(), reinterpret_cast<void**>(&served)));
    const std::uint64_t id = link_->export_object(served, win::iid_of<IRemoteEcho>());
    // From here the table holds the only reference to the served object, so the last release of
    // echo_ must destroy it.
    served->Release();
    ASSERT_EQ(S_OK, link_->import_object(id, win::iid_of<IRemoteEcho>(), reinterpret_cast<void**>(&echo_)));
  }
  void TearDown() override {
    // Null when SetUp stopped early. The proxy has to go before link_, since its manager calls
    // release() on that channel.
    if (echo_) echo_->Release();
    EXPECT_TRUE(link_->objects.empty()) << "the last proxy reference releases the far object";
    link_.reset();
    ComBalance::TearDown();
  }

  std::unique_ptr<loopback> link_;
  IRemoteEcho* echo_ = nullptr;
};

TEST_F(RemoteCalls, TextsCrossAsTheyAre) {
  // Null and empty must stay distinct. The others are a text with a zero inside (three characters,
  // so the length is given), one with a character outside the basic plane, and a long one.
  const std::optional<std::wstring> texts[] = {std::nullopt, std::wstring(), std::wstring(L"Quillmere"),
                                               std::wstring(L"a\0b", 3), std::wstring(L"x\U0001F600y"),
                                               std::wstring(4096, L'q')};
  for (const auto& text : texts) {
    BSTR sent = text ? SysAllocStringLen(text->data(), static_cast<UINT>(text->size())) : nullptr;
    // Outs start as a pointer that is neither null nor valid, so a null result shows that the call
    // wrote it.
    BSTR echoed = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(S_OK, echo_->EchoText(sent, &echoed));
    EXPECT_EQ(text_of(echoed), text);
    SysFreeString(sent);
    SysFreeString(echoed);
    // An LPWSTR ends at its first zero, so "a\0b" would come back as "a". Only the BSTR form can
    // carry it.
    if (text && text->find(L'\0') != std::wstring::npos) continue;
    LPWSTR path = reinterpret_cast<LPWSTR>(1);
    // A null path gives S_FALSE, which also shows that success codes other than S_OK reach the
    // caller unchanged.
    EXPECT_EQ(text ? S_OK : S_FALSE, echo_->EchoPath(text ? const_cast<LPWSTR>(text->c_str()) : nullptr, &path));
    EXPECT_EQ(path ? std::optional<std::wstring>(path) : std::nullopt, text);
    CoTaskMemFree(path);
  }
}

TEST_F(RemoteCalls, ArraysKeepBoundsAndElements) {
  struct row {
    bool null;
    LONG lower;
    std::vector<std::optional<std::wstring>> elements;
  };
  // A null array, an array with a null and an empty element, and an array that starts at 5 and so
  // has the bounds 5 and 6.
  const row rows[] = {{true, 0, {}}, {false, 0, {L"one", std::nullopt, L""}}, {false, 5, {L"five", L"six"}}};
  for (const auto& r : rows) {
    SAFEARRAY* sent = nullptr;
    if (!r.null) {
      sent = SafeArrayCreateVector(VT_BSTR, r.lower, static_cast<ULONG>(r.elements.size()));
      for (std::size_t i = 0; i < r.elements.size(); ++i) {
        // Indexes count from the lower bound: with a lower bound of 5, the second element is at 6.
        LONG index = r.lower + static_cast<LONG>(i);
        BSTR element = r.elements[i] ? SysAllocString(r.elements[i]->c_str()) : nullptr;
        SafeArrayPutElement(sent, &index, element);
        // SafeArrayPutElement stores its own copy of the string, so this one is still ours to
        // free.
        SysFreeString(element);
      }
    }
    SAFEARRAY* echoed = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(S_OK, echo_->EchoNames(sent, &echoed));
    SafeArrayDestroy(sent);
    if (r.null) {
      EXPECT_EQ(echoed, nullptr);
      continue;
    }
    ASSERT_NE(echoed, nullptr);
    LONG lower = -1, upper = -1;
    SafeArrayGetLBound(echoed, 1, &lower);
    SafeArrayGetUBound(echoed, 1, &upper);
    EXPECT_EQ(lower, r.lower);
    // Both bounds are inclusive: 6 - 5 + 1 gives the two elements of the last row.
    ASSERT_EQ(upper - lower + 1, static_cast<LONG>(r.elements.size()));
    for (LONG i = lower; i <= upper; ++i) {
      BSTR element = nullptr;
      SafeArrayGetElement(echoed, &i, &element);
      EXPECT_EQ(text_of(element), r.elements[static_cast<std::size_t>(i - lower)]);
      SysFreeString(element);
    }
    SafeArrayDestroy(echoed);
  }
}

TEST_F(RemoteCalls, IntegersEnumsAndRecordsKeepTheirValues) {
  BYTE small = 0;
  SHORT middle = 0;
  LONG value = 0;
  LONG_PTR handle = 0;
  ULONGLONG big = 0;
  RemoteShade shade = remoteShade_light;
  // Values that a wrong width or sign would change: 0xFE is -2 as a signed byte, and the handle
  // and the last integer need all 64 bits. The braces on LONG_PTR also stop the build where it is
  // narrower than that.
  ASSERT_EQ(S_OK, echo_->EchoNumbers(0xFE, -30000, -2000000000, LONG_PTR{0x1122334455667788}, 0xFFFFFFFFFFFFFFFFull,
                                     remoteShade_dark, &small, &middle, &value, &handle, &big, &shade));
  EXPECT_EQ(small, 0xFE);
  EXPECT_EQ(middle, -30000);
  EXPECT_EQ(value, -2000000000);
  EXPECT_EQ(handle, LONG_PTR{0x1122334455667788});
  EXPECT_EQ(big, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(shade, remoteShade_dark);

  REMOTE_RECORD sent{};
  sent.flag = 3;
  sent.window = -5;
  sent.inner.code = 42;
  sent.inner.label = SysAllocString(L"label");
  // The record only borrows this literal. The echoed path is a separate allocation and is freed
  // with CoTaskMemFree.
  sent.path = const_cast<LPWSTR>(L"T:\\folder\\file.txt");
  sent.id = win::iid_of<IRemoteEcho>();
  sent.shade = remoteShade_dark;
  sent.total = 1ull << 40;
  REMOTE_RECORD echoed{};
  ASSERT_EQ(S_OK, echo_->EchoRecord(&sent, &echoed));
  // Freed before the echoed record is looked at, which therefore has to own its label.
  SysFreeString(sent.inner.label);
  EXPECT_EQ(echoed.flag, 3);
  EXPECT_EQ(echoed.window, -5);
  EXPECT_EQ(echoed.inner.code, 42);
  EXPECT_EQ(text_of(echoed.inner.label), std::wstring(L"label"));
  EXPECT_EQ(std::wstring(echoed.path), L"T:\\folder\\file.txt");
  EXPECT_EQ(echoed.id, win::iid_of<IRemoteEcho>());
  EXPECT_EQ(echoed.shade, remoteShade_dark);
  EXPECT_EQ(echoed.total, 1ull << 40);
  SysFreeString(echoed.inner.label);
  CoTaskMemFree(echoed.path);
  EXPECT_EQ(E_POINTER, echo_->EchoRecord(nullptr, &echoed)) << "a null record is refused before anything is sent";
}

TEST_F(RemoteCalls, OutInterfacesAreProxiesWithOneIdentity) {
  IRemoteEcho* none = reinterpret_cast<IRemoteEcho*>(1);
  EXPECT_EQ(S_FALSE, echo_->Child(0, &none));
  EXPECT_EQ(none, nullptr);

  IRemoteEcho* child = nullptr;
  ASSERT_EQ(S_OK, echo_->Child(1, &child));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(link_->objects.size(), 2u);
  BSTR text = SysAllocString(L"through the child");
  BSTR echoed = nullptr;
  EXPECT_EQ(S_OK, child->EchoText(text, &echoed));
  EXPECT_EQ(text_of(echoed), std::wstring(L"through the child"));
  SysFreeString(text);
  SysFreeString(echoed);

  IUnknown* first = nullptr;
  IUnknown* second = nullptr;
  // Taken after the child exists. Its manager already knows IRemoteEcho from the import, and the
  // queries for IUnknown and IRemoteEcho below must not raise the count.
  const int queries = link_->queries;
  ASSERT_EQ(S_OK, child->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&first)));
  ASSERT_EQ(S_OK, first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&second)));
  EXPECT_EQ(first, second) << "one IUnknown per remote object";
  IRemoteEcho* again = nullptr;
  ASSERT_EQ(S_OK, first->QueryInterface(win::iid_of<IRemoteEcho>(), reinterpret_cast<void**>(&again)));
  EXPECT_EQ(again, child) << "each interface proxy is made once";
  EXPECT_EQ(link_->queries, queries) << "an IID already answered is not asked again";
  IUnknown* other = nullptr;
  // The far object does list IDispatch in its COM map, so that refusal comes from the calling
  // side, which has no marshaler for it.
  for (const IID* iid : {&IID_IClassFactory, &IID_IDispatch}) {
    EXPECT_EQ(E_NOINTERFACE, first->QueryInterface(*iid, reinterpret_cast<void**>(&other)))
        << "an IID without a marshaler (late binding does not cross)";
    EXPECT_EQ(other, nullptr);
  }
  // These three are extra references to the same manager. Only the release of child below is the
  // last one, and it takes the table from two objects back to one.
  again->Release();
  first->Release();
  second->Release();
  EXPECT_EQ(link_->objects.size(), 2u) << "the child proxy still holds it";
  child->Release();
  EXPECT_EQ(link_->objects.size(), 1u) << "the last reference released the far object";
}

TEST_F(RemoteCalls, TheCalleesErrorObjectReachesTheCaller) {
  BSTR description = SysAllocString(L"The account is signed out.");
  EXPECT_EQ(E_ACCESSDENIED, echo_->Fail(description));
  SysFreeString(description);
  IErrorInfo* error = nullptr;
  // GetErrorInfo hands over the thread's error object and clears the slot, so the test owns this
  // reference and releases it at the end.
  ASSERT_EQ(S_OK, GetErrorInfo(0, &error));
  BSTR text = nullptr, source = nullptr;
  DWORD context = 0;
  error->GetDescription(&text);
  error->GetSource(&source);
  error->GetHelpContext(&context);
  EXPECT_EQ(text_of(text), std::wstring(L"The account is signed out."));
  EXPECT_EQ(text_of(source), std::wstring(L"RemoteEcho"));
  EXPECT_EQ(context, 7u);
  SysFreeString(text);
  SysFreeString(source);
  error->Release();
}

TEST_F(RemoteCalls, MethodsWithoutAFormAcrossProcessesAnswerNotImplemented) {
  const int calls = link_->calls;
  // Starts at 9 to show that the proxy clears it. The served Share would answer S_OK with a count
  // of 1, so E_NOTIMPL with 0 can only come from the proxy.
  LONG count = 9;
  EXPECT_EQ(E_NOTIMPL, echo_->Share(echo_, &count)) << "an [in] interface does not cross";
  EXPECT_EQ(count, 0);
  EXPECT_EQ(E_NOTIMPL, echo_->Here(1)) << "a [local] method";
  EXPECT_EQ(link_->calls, calls) << "nothing was sent";
}

TEST_F(RemoteCalls, MalformedRequestsAreRefusedByTheStub) {
  // The stub is run directly rather than through link_->call, where the first refused row would
  // close the connection for the rows after it.
  const remote::marshaler* m = remote::find_marshaler(win::iid_of<IRemoteEcho>());
  ASSERT_NE(m, nullptr);
  IRemoteEcho* target = nullptr;
  ASSERT_EQ(S_OK, ATL::CComCreator<ATL::CComObject<CRemoteEcho>>::CreateInstance(
                      nullptr, win::iid_of<IRemoteEcho>(), reinterpret_cast<void**>(&target)));
  struct row {
    const char* name;
    std::uint32_t method;
    std::vector<std::uint8_t> values;
  };
  // Methods are vtable slots: 0 to 2 are IUnknown, 3 to 6 IDispatch, and the interface's own start
  // at 7 with EchoText. The text row announces 9 characters and brings one. In the row with values
  // left over, 0xFFFFFFFF is a complete null text, so the single byte after it is what must be
  // refused.
  const row rows[] = {
      {"an IUnknown slot", 1, {}},
      {"an IDispatch slot", 6, {}},
      {"past the last method", 16, {}},
      {"a method without a form", 14, {}},
      {"a local method", 15, {1, 0, 0, 0}},
      {"a text count past the frame", 7, {9, 0, 0, 0, 'a', 0}},
      {"values left over", 7, {0xFF, 0xFF, 0xFF, 0xFF, 1}},
      {"an array of another type", 9, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a record cut short", 11, {1, 2, 3}},
  };
  for (const auto& r : rows) {
    wire::reader in(r.values.data(), r.values.size());
    wire::writer out(wire::frame_header{});
    EXPECT_FALSE(m->run_stub(target, r.method, in, out, *link_)) << r.name;
  }
  target->Release();
}

// A channel whose replies are given bytes.
class scripted_channel final : public remote::channel {
 public:
  HRESULT call(std::vector<std::uint8_t>, std::vector<std::uint8_t>* reply) override {
    *reply = answer;
    return transport;
  }
  // Accepts every IID, so a proxy can be made with no object behind it.
  HRESULT query(std::uint64_t, const IID&) override { return S_OK; }
  void release(std::uint64_t) override {}
  std::uint64_t export_object(IUnknown*, const IID&) override { return 0; }
  // Differs from the RPC_X_BAD_STUB_DATA expected for a child with the wrong IID, so the test can
  // tell a refused reply from an attempted import.
  HRESULT import_object(std::uint64_t, const IID&, void**) override { return E_UNEXPECTED; }
  std::vector<std::uint8_t> answer;
  HRESULT transport = S_OK;
};

TEST_F(RemoteCalls, BadRepliesAndLostPeersLeaveTheOutsNullAndNothingAllocated) {
  scripted_channel script;
  auto* manager = new remote::proxy_manager(&script, 5);
  // Held only until the proxy exists; from then on the proxy keeps the manager alive.
  manager->AddRef();
  IRemoteEcho* proxy = nullptr;
  ASSERT_EQ(S_OK, manager->QueryInterface(win::iid_of<IRemoteEcho>(), reinterpret_cast<void**>(&proxy)));
  manager->Release();
  struct row {
    const char* name;
    std::vector<std::uint8_t> reply;
    HRESULT transport;
    HRESULT expected;
  };
  // A zero HRESULT, a count of 2 and the characters "ok", low byte first. The text is complete,
  // but the byte that has to follow the outs is absent.
  const std::vector<std::uint8_t> label = {0, 0, 0, 0, 2, 0, 0, 0, 'o', 0, 'k', 0};
  // In the last row the bytes 5, 0, 0x07, 0x80 read as 0x80070005, which is E_ACCESSDENIED, and
  // the marker follows directly.
  const row rows[] = {
      {"the peer is gone", {}, RPC_E_DISCONNECTED, RPC_E_DISCONNECTED},
      {"no HRESULT", {0, 0}, S_OK, RPC_X_BAD_STUB_DATA},
      {"an out text cut short", {0, 0, 0, 0, 5, 0, 0, 0, 'a', 0}, S_OK, RPC_X_BAD_STUB_DATA},
      {"no error marker after the outs", label, S_OK, RPC_X_BAD_STUB_DATA},
      {"a failure carries no outs", {5, 0, 0x07, 0x80, 0}, S_OK, E_ACCESSDENIED},
  };
  for (const auto& r : rows) {
    script.answer = r.reply;
    script.transport = r.transport;
    BSTR echoed = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(r.expected, proxy->EchoText(nullptr, &echoed)) << r.name;
    // In the row without a marker the text has been read in full by the time the reply proves bad,
    // so the proxy has to free it and still leave null here.
    EXPECT_EQ(echoed, nullptr) << r.name;
  }
  // A child handed out with another interface's IID is malformed too.
  script.transport = S_OK;
  // S_OK and the object id 1 in eight bytes. The next two lines add sixteen bytes of 0x11 as the
  // IID and the closing marker, so the IID is the only thing wrong with this reply.
  script.answer = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  script.answer.resize(script.answer.size() + 16, 0x11);
  script.answer.push_back(0);
  IRemoteEcho* child = reinterpret_cast<IRemoteEcho*>(1);
  EXPECT_EQ(RPC_X_BAD_STUB_DATA, proxy->Child(1, &child));
  EXPECT_EQ(child, nullptr);
  proxy->Release();
}

}  // namespace
