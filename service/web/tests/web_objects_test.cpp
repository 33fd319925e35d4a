// The web layer's COM objects over loopback: argument checks, requests, responses and uploaded
// files as handlers see them, the 500 answers of the dispatch, and the server's start, stop and
// error description. Every test ends with no module lock and no BSTR or task memory left.
#include "service/web/server_object.h"

#include "platform/files/drives.h"
#include "platform/tests/com_test_support.h"
#include "service/http_server/tests/http_server_test_support.h"
#include "service/web/request_objects.h"
#include "service/web/response_object.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>

namespace {

using handle_function = std::function<HRESULT(IHttpRequest*, IHttpResponse*)>;
using create_function = std::function<HRESULT(IHttpRequest*, IHttpRequestHandler**)>;

// `answer` as the web layer sends it: with the headers that keep its pages out of frames and
// caches, which win over a handler's own, in the order they go out (the known headers by their
// identifier, then the others by name).
std::string secured(const std::string& answer) {
  // The blank line ends the head; the 4 skipped characters are its two line ends. An answer
  // without a body gives an empty `body`.
  auto end = answer.find("\r\n\r\n");
  std::string head = answer.substr(0, end), body = answer.substr(end + 4);
  auto lines = http_server::split(head, "\r\n");
  // The protective headers go in first, and emplace below does not overwrite: a Cache-Control in
  // `answer` is dropped in favour of no-store, as the server does it.
  std::map<std::string, std::string> headers = {{"X-Frame-Options", "DENY"},
                                                {"Content-Security-Policy", "frame-ancestors 'none'"},
                                                {"X-Content-Type-Options", "nosniff"},
                                                {"Cache-Control", "no-store"}};
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(": ");
    // For "Content-Length: 10" the colon is at 14, so the name is the first 14 characters and the
    // value starts at 16.
    headers.emplace(lines[i].substr(0, colon), lines[i].substr(colon + 2));
  }
  // Sorted by identifier, while `others` comes out by name because `headers` is a sorted map. A
  // negative identifier marks a header the library does not know.
  std::map<int, std::string> known;
  std::string others;
  for (const auto& [name, value] : headers) {
    int id = http_server::known_response_header_id(name);
    if (id >= 0)
      known[id] = name + ": " + value + "\r\n";
    else
      others += name + ": " + value + "\r\n";
  }
  std::string out = lines[0] + "\r\n";
  for (const auto& [id, line] : known) out += line;
  return out + others + "\r\n" + body;
}

const std::string empty_ok = secured(qm_test::empty_ok);
// The answer of a failed dispatch: handle sets the protective headers before the failure, so they
// go out with the 500 too.
const std::string internal_error = secured("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");

// A handler whose behaviour is a function given by the test, so each test can look at the request
// and write the response in a lambda.
class CTestHandler : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IHttpRequestHandler {
 public:
  BEGIN_COM_MAP(CTestHandler)
  COM_INTERFACE_ENTRY(IHttpRequestHandler)
  END_COM_MAP()
  STDMETHODIMP HandleRequest(IHttpRequest* request, IHttpResponse* response) override {
    // Without a function it succeeds and writes nothing, which reaches the client as `empty_ok`.
    return f ? f(request, response) : S_OK;
  }
  handle_function f;
};

using admit_function = std::function<HRESULT(IHttpRequest*, HTTP_BODY_LIMITS*)>;

// Makes a handler running the test's function, unless the test replaces the creation itself; has
// an admission only while the test gives it one.
class CTestFactory : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                     public IHttpRequestHandlerFactory,
                     public IHttpRequestAdmission {
 public:
  BEGIN_COM_MAP(CTestFactory)
  COM_INTERFACE_ENTRY(IHttpRequestHandlerFactory)
  {nullptr, nullptr, [](void* p, REFIID iid, void** ppv) -> HRESULT {
     auto* self = static_cast<CTestFactory*>(p);
     // This entry is no plain interface entry but a function, so it has to refuse the identifiers
     // it does not answer.
     if (iid != win::iid_of<IHttpRequestAdmission>()) return E_NOINTERFACE;
     // Counted before the test for an admission, so that a start with a factory that has none is
     // counted as well.
     ++self->admission_queries;
     // To the server this looks like a factory that does not implement the interface, although the
     // class does.
     if (!self->admit) return E_NOINTERFACE;
     // The cast selects the right base of the object, and the reference added next belongs to the
     // caller, as QueryInterface requires.
     auto* admission = static_cast<IHttpRequestAdmission*>(self);
     admission->AddRef();
     *ppv = admission;
     return S_OK;
   }},
  END_COM_MAP()
  STDMETHODIMP AdmitRequest(IHttpRequest* head, HTTP_BODY_LIMITS* limits) override { return admit(head, limits); }
  admit_function admit;
  int admission_queries = 0;
  STDMETHODIMP CreateHandler(IHttpRequest* request, IHttpRequestHandler** handler) override {
    // A test's own creation replaces everything below, including the failures and the null handler
    // that a normal factory would not give.
    if (create) return create(request, handler);
    ATL::CComObject<CTestHandler>* made = nullptr;
    HRESULT hr = ATL::CComObject<CTestHandler>::CreateInstance(&made);
    if (FAILED(hr)) return hr;
    // The function is copied into each handler, so changing `handle` affects the handlers made
    // afterwards.
    made->f = handle;
    // Gives the caller its counted reference, the first one the new handler gets.
    return made->QueryInterface(handler);
  }
  handle_function handle;
  create_function create;
};

// Copies a string returned by the web objects and frees it with CoTaskMemFree, so the fixture
// finds no task memory left. A null shows up as "<null>" in a failed comparison.
std::wstring take(LPWSTR text) {
  std::wstring copy = text ? text : L"<null>";
  CoTaskMemFree(text);
  return copy;
}

// Reads the error text as a client would, through IErrorInfo of the same object.
std::wstring description_of(IUnknown* object) {
  ATL::CComQIPtr<IErrorInfo> info(object);
  if (!info) return L"<no IErrorInfo>";
  ATL::CComBSTR text;
  EXPECT_EQ(S_OK, info->GetDescription(&text));
  // Taken with its length, since a BSTR may contain null characters; a null BSTR counts as empty.
  return std::wstring(text.m_str ? text.m_str : L"", text.Length());
}

// Each test gets a running server on loopback with one thread and a factory to fill in. Handlers
// are set through `factory_` and run on the server's side while the test waits for the answer.
class WebServer : public ComBalance {
 protected:
  void SetUp() override {
    ComBalance::SetUp();
    ASSERT_EQ(S_OK, ATL::CComObject<CTestFactory>::CreateInstance(&factory_));
    // This counted pointer owns the factory; `factory_` is a plain pointer that gives tests access
    // to its fields and is valid only as long as the holder.
    factory_holder_ = factory_->GetUnknown();
    ATL::CComObject<CHttpServerImpl>* server = nullptr;
    ASSERT_EQ(S_OK, ATL::CComObject<CHttpServerImpl>::CreateInstance(&server));
    server->QueryInterface(&server_);
    // Another process may take the port between finding it and starting on it, so a failed start
    // tries again with a new port.
    for (int attempt = 0; attempt < 20; ++attempt) {
      port_ = qm_test::unused_port();
      if (server_->Start(L"http://127.0.0.1/sync", port_, 1, factory_) == S_OK) return;
    }
    FAIL() << "no free port";
  }
  void TearDown() override {
    if (server_) {
      // Stop has to succeed here, so a test leaves the server running, or releases `server_` and
      // so skips this.
      EXPECT_EQ(S_OK, server_->Stop());
    }
    // Both references go before the base class checks the balance, or the server and the factory
    // would count as left over.
    server_.Release();
    factory_holder_.Release();
    ComBalance::TearDown();
  }
  // Adds the Host and Content-Length lines and the blank line, so `head` must end with a line end
  // of its own. An empty body is sent with a length of 0.
  std::string request(const std::string& head, const std::string& body = "") {
    return qm_test::exchange(port_, head + "Host: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
                                        "\r\n\r\n" + body);
  }
  std::string get(const std::string& target) { return request("GET " + target + " HTTP/1.1\r\n"); }
  // Starts the server again on its port, so that the factory's admission is asked anew.
  void restart() {
    // The same object and port are used again, so requests after a restart still go to `port_`.
    ASSERT_EQ(S_OK, server_->Stop());
    ASSERT_EQ(S_OK, server_->Start(L"http://127.0.0.1/sync", port_, 1, factory_));
  }

  ATL::CComObject<CTestFactory>* factory_ = nullptr;
  ATL::CComPtr<IUnknown> factory_holder_;
  ATL::CComPtr<IHttpServer> server_;
  unsigned short port_ = 0;
};

TEST_F(WebServer, NullInputsComeBeforeNullOutputs) {
  // Filled inside the handler and compared after the answer, so one failed comparison shows every
  // call with its name.
  std::vector<std::pair<std::string, HRESULT>> seen;
  factory_->handle = [&](IHttpRequest* r, IHttpResponse* w) {
    LPWSTR text = nullptr;
    SAFEARRAY* array = nullptr;
    IHttpRequestFile* file = nullptr;
    // The calls run in the order listed, as a braced list guarantees. Where both arguments are
    // null, the result shows which of them is checked first.
    seen = {
        {"GetHeader(null, null)", r->GetHeader(nullptr, nullptr)},
        {"GetHeader(null, out)", r->GetHeader(nullptr, &text)},
        {"GetHeader(name, null)", r->GetHeader(L"Host", nullptr)},
        {"GetArgument(null, null)", r->GetArgument(nullptr, nullptr)},
        {"GetArgument(name, null)", r->GetArgument(L"a", nullptr)},
        {"GetArguments(null, null)", r->GetArguments(nullptr, nullptr)},
        {"GetArguments(name, null)", r->GetArguments(L"a", nullptr)},
        {"GetArguments(null, out)", r->GetArguments(nullptr, &array)},
        {"GetFile(null, null)", r->GetFile(nullptr, nullptr)},
        {"GetFile(name, null)", r->GetFile(L"f", nullptr)},
        {"GetFile(null, out)", r->GetFile(nullptr, &file)},
        {"GetPath(null)", r->GetPath(nullptr)},
        {"GetServerUrl(null)", r->GetServerUrl(nullptr)},
        {"SetStatus(200, null)", w->SetStatus(200, nullptr)},
        {"AddHeader(null, value)", w->AddHeader(nullptr, L"v")},
        {"AddHeader(name, null)", w->AddHeader(L"X-N", nullptr)},
        {"Write(null, 1)", w->Write(nullptr, 1)},
    };
    // The calls with a null name were given real outputs, which must still be null.
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(nullptr, array);
    EXPECT_EQ(nullptr, file);
    return S_OK;
  };
  EXPECT_EQ(empty_ok, get("/sync?a=1"));
  // A null input gives E_INVALIDARG even when the output is null too; a null output alone gives
  // E_POINTER. GetHeader(null, null) is therefore E_INVALIDARG and GetHeader(name, null)
  // E_POINTER.
  std::vector<std::pair<std::string, HRESULT>> expected = {
      {"GetHeader(null, null)", E_INVALIDARG},  {"GetHeader(null, out)", E_INVALIDARG},
      {"GetHeader(name, null)", E_POINTER},     {"GetArgument(null, null)", E_INVALIDARG},
      {"GetArgument(name, null)", E_POINTER},   {"GetArguments(null, null)", E_INVALIDARG},
      {"GetArguments(name, null)", E_POINTER},  {"GetArguments(null, out)", E_INVALIDARG},
      {"GetFile(null, null)", E_INVALIDARG},    {"GetFile(name, null)", E_POINTER},
      {"GetFile(null, out)", E_INVALIDARG},     {"GetPath(null)", E_POINTER},
      {"GetServerUrl(null)", E_POINTER},        {"SetStatus(200, null)", E_INVALIDARG},
      {"AddHeader(null, value)", E_INVALIDARG}, {"AddHeader(name, null)", E_INVALIDARG},
      {"Write(null, 1)", E_INVALIDARG},
  };
  EXPECT_EQ(expected, seen);
}

TEST_F(WebServer, MissingNamesAreNotFoundAndLeaveTheOutArgumentAlone) {
  const HRESULT not_found = static_cast<HRESULT>(0x80070490);
  std::vector<HRESULT> results;
  bool untouched = false;
  factory_->handle = [&](IHttpRequest* r, IHttpResponse*) {
    // An address that is never followed. It differs from null, so the test also notices a method
    // that clears its output before failing.
    auto* const mark = reinterpret_cast<LPWSTR>(0x10);
    LPWSTR header = mark, argument = mark;
    auto* array = reinterpret_cast<SAFEARRAY*>(0x10);
    auto* file = reinterpret_cast<IHttpRequestFile*>(0x10);
    // The names nearly match: the request does carry "Host" and "a", so this shows that "host" and
    // "A" are looked up with their case. "a" is an argument but no file, and "b" is not there at
    // all.
    results = {r->GetHeader(L"host", &header), r->GetArgument(L"A", &argument), r->GetArguments(L"b", &array),
               r->GetFile(L"a", &file)};
    untouched = header == mark && argument == mark && array == reinterpret_cast<SAFEARRAY*>(0x10) &&
                file == reinterpret_cast<IHttpRequestFile*>(0x10);
    return S_OK;
  };
  EXPECT_EQ(empty_ok, get("/sync?a=1"));
  EXPECT_EQ((std::vector<HRESULT>{not_found, not_found, not_found, not_found}), results);
  EXPECT_TRUE(untouched);
}

TEST_F(WebServer, RequestsGiveTheirValuesAsNewStrings) {
  std::wstring header, argument, server_url;
  std::vector<std::wstring> values;
  LONG lower = -1, upper = -1;
  VARTYPE vt = VT_EMPTY;
  long locks_inside = -1;
  factory_->handle = [&](IHttpRequest* r, IHttpResponse*) {
    // Read while the request is being handled, when the objects made for it are alive.
    locks_inside = ATL::_pAtlModule->GetLockCount();
    LPWSTR text = nullptr;
    EXPECT_EQ(S_OK, r->GetHeader(L"X-Name", &text));
    header = take(text);
    EXPECT_EQ(S_OK, r->GetArgument(L"a", &text));
    argument = take(text);
    EXPECT_EQ(S_OK, r->GetServerUrl(&text));
    server_url = take(text);
    SAFEARRAY* array = nullptr;
    EXPECT_EQ(S_OK, r->GetArguments(L"a", &array));
    // Without an array the calls below would have nothing to work on; the expectation above has
    // recorded the failure already.
    if (!array) return E_FAIL;
    SafeArrayGetVartype(array, &vt);
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    // The upper bound is inclusive: bounds 0 and 2 mean three values.
    for (LONG i = lower; i <= upper; ++i) {
      BSTR value = nullptr;
      // The element comes as a copy of the string, which the caller has to free, separately from
      // the array.
      SafeArrayGetElement(array, &i, &value);
      values.emplace_back(value, SysStringLen(value));
      SysFreeString(value);
    }
    // Frees the array together with the strings it still holds.
    SafeArrayDestroy(array);
    return S_OK;
  };
  // The argument `a` is given three times with `b` in between, the last time as the
  // percent-encoded UTF-8 of the euro sign. The header carries the raw UTF-8 bytes of an accented
  // letter.
  EXPECT_EQ(empty_ok, request("GET /sync/list?a=3&b=x&a=1&a=%E2%82%AC HTTP/1.1\r\nX-Name: caf\xC3\xA9\r\n"));
  EXPECT_EQ(L"caf\u00E9", header);
  // A single value is the first one sent, while GetArguments gives all of them in the order of the
  // request, neither sorted nor mixed with those of `b`.
  EXPECT_EQ(L"3", argument);
  // The server's own address with port and base path; the "/list" of this request is not part of
  // it.
  EXPECT_EQ(L"http://127.0.0.1:" + std::to_wstring(port_) + L"/sync", server_url);
  EXPECT_EQ((std::vector<std::wstring>{L"3", L"1", L"\u20AC"}), values);
  EXPECT_EQ(VT_BSTR, vt);
  EXPECT_EQ(0, lower);
  EXPECT_EQ(2, upper);
  // The server and the factory, then the request, the response and the handler of this request.
  EXPECT_EQ(5, locks_inside);
}

TEST_F(WebServer, PathsAreRelativeToTheServerUrl) {
  // The base path "/sync" is cut off, with or without a slash after it, and so is the query:
  // "/sync/edit?id=3" gives "/edit". Percent-encoded bytes arrive decoded.
  struct Case {
    std::string target;
    std::wstring path;
  } cases[] = {{"/sync", L""}, {"/sync/", L""}, {"/sync/edit?id=3", L"/edit"}, {"/sync/a%C3%A9/b", L"/a\u00E9/b"}};
  for (const auto& c : cases) {
    // Tells a handler that never ran from one that got an empty path.
    std::wstring path = L"<unset>";
    factory_->handle = [&](IHttpRequest* r, IHttpResponse*) {
      LPWSTR text = nullptr;
      EXPECT_EQ(S_OK, r->GetPath(&text));
      path = take(text);
      return S_OK;
    };
    EXPECT_EQ(empty_ok, get(c.target)) << c.target;
    EXPECT_EQ(c.path, path) << c.target;
  }
}

TEST_F(WebServer, TheMethodComesFromTheRequestsSecondInterface) {
  // GET, HEAD and POST have the numbers 1 to 3; PUT stands for a method without a number of its
  // own and gives 0.
  struct Case {
    std::string head;
    int method;
  } cases[] = {{"GET /sync HTTP/1.1\r\n", 1},
               {"HEAD /sync HTTP/1.1\r\n", 2},
               {"POST /sync HTTP/1.1\r\n", 3},
               {"PUT /sync HTTP/1.1\r\n", 0}};
  for (const auto& c : cases) {
    // No method has this value, so a handler that was not reached fails the comparison.
    int method = -1;
    HRESULT null_result = S_OK;
    factory_->handle = [&](IHttpRequest* r, IHttpResponse*) {
      // The method is not part of IHttpRequest; the request object has to answer for a second
      // interface.
      ATL::CComQIPtr<IHttpRequestMethod> source(r);
      if (!source) return E_NOINTERFACE;
      null_result = source->GetMethod(nullptr);
      return source->GetMethod(&method);
    };
    // The answer is not compared here, only what the handler saw.
    request(c.head);
    EXPECT_EQ(c.method, method) << c.head;
    EXPECT_EQ(E_POINTER, null_result);
  }
}

TEST_F(WebServer, ResponsesAreWrittenAsTheHandlerSays) {
  // Each case is one handler and the exact bytes the client must receive.
  struct Case {
    const char* name;
    handle_function act;
    std::string expected;
  } cases[] = {
      {"nothing written",
       [](IHttpRequest*, IHttpResponse* w) {
         EXPECT_EQ(S_OK, w->Write(nullptr, 0)) << "writing no bytes calls nothing, so it needs no started body";
         return S_OK;
       },
       empty_ok},
      {"status, headers in UTF-8, a body with its length",
       [](IHttpRequest*, IHttpResponse* w) {
         EXPECT_EQ(S_OK, w->SetStatus(404, L"Not Found"));
         EXPECT_EQ(S_OK, w->AddHeader(L"X-Name", L"\u20AC"));
         EXPECT_EQ(S_OK, w->BeginWrite(FALSE, 10));
         EXPECT_EQ(S_OK, w->Write(reinterpret_cast<const BYTE*>("0123456789"), 10));
         EXPECT_EQ(S_OK, w->EndWrite());
         // With the body ended, neither a second end nor a new start is accepted, and the failed
         // calls leave no trace in the expected answer.
         EXPECT_EQ(E_FAIL, w->EndWrite());
         EXPECT_EQ(E_FAIL, w->BeginWrite(FALSE, 1));
         return S_OK;
       },
       secured("HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\nX-Name: \xE2\x82\xAC\r\n\r\n0123456789")},
      {"any non-zero flag is chunked, the length ignored",
       [](IHttpRequest*, IHttpResponse* w) {
         // A failed write does not spoil the response: the start that follows still succeeds.
         EXPECT_EQ(E_FAIL, w->Write(reinterpret_cast<const BYTE*>("x"), 1)) << "not started";
         EXPECT_EQ(S_OK, w->BeginWrite(7, 99));
         // The handler writes the chunk framing itself: size 2, a line end and "ok" make 5 bytes.
         // It does not call EndWrite, yet the expected answer has the line end and the closing
         // zero chunk after them.
         EXPECT_EQ(S_OK, w->Write(reinterpret_cast<const BYTE*>("2\r\nok"), 5));
         return S_OK;
       },
       secured("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n")},
      {"a handler's own framing and caching headers lose",
       [](IHttpRequest*, IHttpResponse* w) {
         // Adding succeeds although the value is not sent. The expected answer is spelled out in
         // full instead of using `secured`, so it also checks the header order which that helper
         // assumes.
         EXPECT_EQ(S_OK, w->AddHeader(L"Cache-Control", L"max-age=600"));
         EXPECT_EQ(S_OK, w->AddHeader(L"X-Frame-Options", L"SAMEORIGIN"));
         return S_OK;
       },
       "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Length: 0\r\n"
       "Content-Security-Policy: frame-ancestors 'none'\r\nX-Content-Type-Options: nosniff\r\n"
       "X-Frame-Options: DENY\r\n\r\n"},
      {"a failing result leaves the response as written",
       [](IHttpRequest*, IHttpResponse* w) {
         // The dispatch ignores the handler's E_FAIL, so this redirect is sent and does not become
         // a 500.
         w->SetStatus(302, L"Found");
         w->AddHeader(L"Location", L"/sync");
         return E_FAIL;
       },
       secured("HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: /sync\r\n\r\n")},
  };
  for (const auto& c : cases) {
    // The factory reads its function for each request, so the running server can serve all cases
    // without a restart.
    factory_->handle = c.act;
    EXPECT_EQ(c.expected, get("/sync")) << c.name;
  }
}

TEST_F(WebServer, AHeadRequestGetsTheHeadersOfItsAnswerAlone) {
  // The handler writes the same body for both methods. For HEAD the body is left out, but its
  // Content-Length of 10 stays, so handlers need no special case.
  factory_->handle = [](IHttpRequest*, IHttpResponse* w) {
    EXPECT_EQ(S_OK, w->BeginWrite(FALSE, 10));
    EXPECT_EQ(S_OK, w->Write(reinterpret_cast<const BYTE*>("0123456789"), 10));
    return w->EndWrite();
  };
  EXPECT_EQ(secured("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"), get("/sync"));
  EXPECT_EQ(secured("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"), request("HEAD /sync HTTP/1.1\r\n"));
}

TEST_F(WebServer, TheFactorysAdmissionIsAskedOnceAndDecidesEachBodyFromTheHead) {
  // A factory without an admission takes bodies of any size.
  EXPECT_EQ(1, factory_->admission_queries);
  int handled = 0;
  factory_->handle = [&](IHttpRequest*, IHttpResponse*) {
    ++handled;
    return S_OK;
  };
  // A body of 1 MiB reaches a handler when nothing limits it, in contrast to the 8 bytes allowed
  // further down.
  EXPECT_EQ(empty_ok, request("POST /sync/form HTTP/1.1\r\n", std::string(1024 * 1024, 'x')));
  EXPECT_EQ(1, handled);

  // What the admission can see before the body is there, and the limits as they are handed to it.
  struct seen {
    std::wstring path, header, argument;
    ULONGLONG max_body = 0;
    ULONG max_arguments = 0;
    BOOL accept_files = FALSE;
  };
  std::vector<seen> admitted;
  factory_->admit = [&](IHttpRequest* head, HTTP_BODY_LIMITS* limits) {
    seen s;
    LPWSTR text = nullptr;
    if (SUCCEEDED(head->GetPath(&text))) s.path = take(text);
    if (SUCCEEDED(head->GetHeader(L"X-Who", &text))) s.header = take(text);
    if (SUCCEEDED(head->GetArgument(L"q", &text))) s.argument = take(text);
    s.max_body = limits->MaxBody;
    s.max_arguments = limits->MaxArguments;
    s.accept_files = limits->AcceptFiles;
    admitted.push_back(s);
    // Set for every request, so a body of 8 bytes is the largest one accepted.
    limits->MaxBody = 8;
    // Recorded first and then refused, so the refused request appears in `admitted` too.
    return s.path == L"/refused" ? E_ACCESSDENIED : S_OK;
  };
  // Setting `admit` has no effect on the running server, which asked for the interface at its
  // start; a new start finds it.
  restart();
  // A body of exactly 8 bytes passes, and one of 9 is answered as too large without a handler. The
  // refused request gets a 500 without the protective headers, because the failure comes from
  // admit and handle is never reached.
  struct Case {
    std::string head, body;
    std::string answer;
    int handled;
  } cases[] = {
      {"POST /sync/form?q=1 HTTP/1.1\r\nX-Who: me\r\n", "12345678", empty_ok, 1},
      {"POST /sync/form HTTP/1.1\r\n", "123456789", qm_test::too_large, 0},
      {"GET /sync/refused HTTP/1.1\r\n", "",
       "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", 0},
  };
  for (const auto& c : cases) {
    // Reset for each case, so the count is 0 or 1 for that request alone.
    handled = 0;
    EXPECT_EQ(c.answer, request(c.head, c.body)) << c.head;
    EXPECT_EQ(c.handled, handled) << c.head;
  }
  // The request with the 9 bytes was admitted as well: the admission sets the limit, and the body
  // is held against it afterwards.
  ASSERT_EQ(3u, admitted.size());
  EXPECT_EQ(L"/form", admitted[0].path);
  EXPECT_EQ(L"me", admitted[0].header);
  EXPECT_EQ(L"1", admitted[0].argument);
  EXPECT_EQ(L"/refused", admitted[2].path);
  // Limits arrive unlimited, for the admission to narrow.
  EXPECT_EQ(std::numeric_limits<ULONGLONG>::max(), admitted[0].max_body);
  EXPECT_EQ(std::numeric_limits<ULONG>::max(), admitted[0].max_arguments);
  EXPECT_EQ(TRUE, admitted[0].accept_files);
  // Asked of the factory once for each start, never per request.
  EXPECT_EQ(2, factory_->admission_queries);
}

TEST_F(WebServer, FailuresOnTheWayToTheHandlerAnswer500) {
  // Cases with a `create` never reach a handler; the last one fails inside the handler.
  struct Case {
    const char* name;
    create_function create;
    handle_function handle;
  } cases[] = {
      {"CreateHandler fails", [](IHttpRequest*, IHttpRequestHandler**) { return E_OUTOFMEMORY; }, nullptr},
      {"CreateHandler succeeds without a handler", [](IHttpRequest*, IHttpRequestHandler**) { return S_OK; }, nullptr},
      {"the handler throws", nullptr,
       [](IHttpRequest*, IHttpResponse* w) -> HRESULT {
         // The status set before the exception must not survive: the client gets the 500, not the
         // 201.
         w->SetStatus(201, L"Created");
         throw std::runtime_error("handler failed");
       }},
  };
  for (const auto& c : cases) {
    factory_->create = c.create;
    factory_->handle = c.handle;
    EXPECT_EQ(internal_error, get("/sync")) << c.name;
  }
  // With both functions empty the factory makes handlers that write nothing, which shows that the
  // server's one thread outlived the failures.
  factory_->create = nullptr;
  factory_->handle = nullptr;
  EXPECT_EQ(empty_ok, get("/sync")) << "the next request is served";
}

// A response that records what the dispatch does to it.
class recording_response : public http_server::http_response {
 public:
  // Only the status is recorded, as it is what handle sets after a failure; the other calls do
  // nothing.
  void set_status(int code, const std::string& reason) override { status = std::to_string(code) + " " + reason; }
  void set_header(const std::string&, const std::string&) override {}
  void start_writing(int, std::uint64_t) override {}
  unsigned long write_chunk(const void*, std::uint32_t) override { return 0; }
  void end_writing() override {}
  std::string status = "untouched";
};

TEST_F(WebServer, EachDispatchStepFailsWithItsText) {
  // Needs no connection behind it, as every case fails before a handler could read the request.
  auto request = std::make_shared<http_server::http_request_impl>(nullptr, "http://127.0.0.1/sync");
  auto response = std::make_shared<recording_response>();
  // Lets the last case get past both wrappers and fail at the factory.
  factory_->create = [](IHttpRequest*, IHttpRequestHandler**) { return E_FAIL; };
  // Called directly from the test, without the server, because a running server does not pass null
  // requests or responses.
  CHttpServerRequestHandler dispatch(factory_);
  struct Case {
    std::shared_ptr<http_server::http_request> request;
    std::shared_ptr<recording_response> response;
    std::string text;
  } cases[] = {
      {nullptr, response, "Can't initilize request object"},
      {request, nullptr, "Can't initilize response object"},
      {request, response, "Request handler function return an error"},
  };
  for (const auto& c : cases) {
    try {
      dispatch.dispatch(c.request, c.response);
      // Reached only if dispatch did not throw.
      ADD_FAILURE() << c.text;
    } catch (const std::exception& e) {
      EXPECT_EQ(c.text, e.what());
    }
    // The same response serves several cases, so its record is reset before handle is tried.
    response->status = "untouched";
    // The same failure must not leave handle, not even with a null response, where there is
    // nothing to set a status on.
    dispatch.handle(c.request, c.response);
    if (c.response) {
      EXPECT_EQ("500 Internal Server Error", response->status) << c.text;
    }
  }
}

TEST_F(WebServer, UploadedFilesReportTheirTypeAndSizeAndSaveExactly) {
  std::string folder = local_test::private_root() + "/saved";
  std::filesystem::create_directories(folder);
  // SaveAs gets Windows paths on S:, and the test reads the results back through `folder`.
  win::scoped_drive drive(L"S:", folder);
  // Longer than the 16 bytes uploaded, so a save that did not cut the old file short would leave
  // some of its 5000 bytes behind.
  std::ofstream(folder + "/target.bin", std::ios::binary) << std::string(5000, 'o');
  std::wstring content_type;
  ULONGLONG size = 0;
  std::vector<HRESULT> results;
  bool fresh_wrappers = false;
  factory_->handle = [&](IHttpRequest* r, IHttpResponse*) {
    ATL::CComPtr<IHttpRequestFile> file, again, plain;
    EXPECT_EQ(S_OK, r->GetFile(L"f", &file));
    if (!file) return E_FAIL;
    EXPECT_EQ(S_OK, r->GetFile(L"f", &again));
    // Both references are held at this moment, so different addresses prove two objects and not
    // one address used twice.
    fresh_wrappers = file.p != again.p;
    LPWSTR text = nullptr;
    EXPECT_EQ(S_OK, file->GetContentType(&text));
    content_type = take(text);
    EXPECT_EQ(S_OK, file->GetSize(&size));
    // Run in this order: the upload is saved twice, through both wrappers, before the save into a
    // folder that does not exist. A first save thus must not use up the uploaded data.
    results = {file->SaveAs(L"S:\\target.bin"), again->SaveAs(L"S:\\new.bin"), file->SaveAs(L"S:\\no\\such.bin"),
               file->GetContentType(nullptr), file->GetSize(nullptr), file->SaveAs(nullptr),
               r->GetFile(L"empty", &plain)};
    return S_OK;
  };
  // The line end followed by a dash looks like the start of the delimiter "\r\n--B"; a parser that
  // gives up too early would cut the file here.
  const std::string upload = "uploaded\r\n-bytes";
  // Two parts: a file named "f", and a file field sent with an empty file name, as browsers do
  // when no file was chosen. The second counts as not found.
  std::string body = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"u.bin\"\r\nContent-Type: image/png\r\n"
                     "\r\n" + upload + "\r\n--B\r\nContent-Disposition: form-data; name=\"empty\"; filename=\"\"\r\n"
                     "\r\n\r\n--B--\r\n";
  EXPECT_EQ(empty_ok, request("POST /sync/upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=B\r\n", body));
  EXPECT_EQ(L"image/png", content_type);
  EXPECT_EQ(upload.size(), size);
  EXPECT_TRUE(fresh_wrappers) << "every GetFile makes a new wrapper";
  // In the order of the calls: two saves, the missing folder, the null outputs, the null path as
  // an input, and the field without a file.
  EXPECT_EQ((std::vector<HRESULT>{S_OK, S_OK, E_FAIL, E_POINTER, E_POINTER, E_INVALIDARG,
                                  static_cast<HRESULT>(0x80070490)}),
            results);
  // Read as binary, so the line end inside the upload is compared byte for byte.
  auto read = [&](const std::string& name) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(upload, read("target.bin")) << "the longer file holds exactly the upload";
  EXPECT_EQ(upload, read("new.bin"));
  // Drops the function that refers to this test's variables; after one more request, no temporary
  // file of the upload may be left.
  factory_->handle = nullptr;
  EXPECT_EQ(empty_ok, get("/sync"));
  EXPECT_EQ(std::vector<std::string>{}, qm_test::temp_files());
}

TEST_F(WebServer, StartOnARefusedAddressDescribesWhyUntilTheNextCall) {
  ATL::CComObject<CHttpServerImpl>* object = nullptr;
  ASSERT_EQ(S_OK, ATL::CComObject<CHttpServerImpl>::CreateInstance(&object));
  // Takes the first reference, so this second server goes when the test ends, independently of the
  // one in the fixture.
  ATL::CComPtr<IHttpServer> server(object);
  EXPECT_EQ(L"", description_of(server));
  const std::wstring refused = L"Can't register URL\nError: The parameter is incorrect.\r\n";
  // The address has no scheme in front, so registering it fails and no port is opened.
  EXPECT_EQ(E_FAIL, server->Start(L"host/sync", 53333, 1, factory_));
  EXPECT_EQ(refused, description_of(server));
  EXPECT_EQ(refused, description_of(server)) << "reading the description does not empty it";
  // The URL that was refused cannot be removed either: Stop fails with its own text.
  EXPECT_EQ(E_FAIL, server->Stop());
  EXPECT_EQ(L"Can't unregister URL\nError: The parameter is incorrect.\r\n", description_of(server));
  // The scheme in capitals is refused with the same text; the text from Stop has been replaced.
  EXPECT_EQ(E_FAIL, server->Start(L"HTTP://127.0.0.1/sync", 53333, 1, factory_));
  EXPECT_EQ(refused, description_of(server));
  unsigned short port = 0;
  HRESULT started = E_FAIL;
  // Tries further ports like the fixture does. The same object that failed twice has to be able to
  // start now.
  for (int attempt = 0; attempt < 20 && started != S_OK; ++attempt)
    started = server->Start(L"http://127.0.0.1/other", port = qm_test::unused_port(), 1, factory_);
  ASSERT_EQ(S_OK, started);
  EXPECT_EQ(L"", description_of(server)) << "the next call empties it first";
  // Served while the fixture's server runs too, each on its own port and path.
  EXPECT_EQ(empty_ok, qm_test::exchange(port, "GET /other HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(S_OK, server->Stop());
  EXPECT_EQ(L"", description_of(server));
  // Null arguments are turned down before anything is started, so the fixed port does not matter
  // here.
  EXPECT_EQ(E_INVALIDARG, server->Start(nullptr, 53333, 1, factory_));
  EXPECT_EQ(E_INVALIDARG, server->Start(L"http://127.0.0.1/sync", 53333, 1, nullptr));

  ATL::CComQIPtr<IErrorInfo> info(server);
  ASSERT_TRUE(info);
  GUID guid{};
  EXPECT_EQ(S_OK, info->GetGUID(&guid));
  EXPECT_EQ(win::iid_of<IHttpServer>(), guid);
  BSTR text = nullptr;
  DWORD context = 0;
  // These parts of IErrorInfo are declined and leave their outputs alone, so `text` needs no
  // freeing.
  EXPECT_EQ(E_NOTIMPL, info->GetSource(&text));
  EXPECT_EQ(E_NOTIMPL, info->GetHelpFile(&text));
  EXPECT_EQ(E_NOTIMPL, info->GetHelpContext(&context));
  EXPECT_EQ(E_POINTER, info->GetDescription(nullptr));
  EXPECT_EQ(E_POINTER, info->GetGUID(nullptr));
  // COM requires that asking any interface of an object for IUnknown gives the same pointer, which
  // is how a client can tell that the two interfaces belong together.
  ATL::CComPtr<IUnknown> a, b;
  server->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  info->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  EXPECT_EQ(a.p, b.p) << "one object answers both";
}

TEST_F(WebServer, StopEndsServingAndAServerReleasedWhileRunningStopsFirst) {
  EXPECT_EQ(S_OK, server_->Stop());
  // Nothing listens on the port any more: the connection itself is refused, and no error answer is
  // sent.
  EXPECT_EQ("<refused>", get("/sync"));
  // A stopped server can be started again on the same address and port.
  EXPECT_EQ(S_OK, server_->Start(L"http://127.0.0.1/sync", port_, 1, factory_));
  EXPECT_EQ(empty_ok, get("/sync"));
  // The last reference goes without a Stop, so FinalRelease has to end the serving. With `server_`
  // empty, TearDown does not call Stop again.
  server_.Release();
  EXPECT_EQ("<refused>", get("/sync"));
}

}  // namespace
