// The HTTP server library over loopback: requests as handlers see them, responses byte for byte,
// paths that stay inside the server URL, and start and terminate around running handlers.
#include "service/http_server/http_server.h"

#include "service/http_server/tests/http_server_test_support.h"
#include "utils/text_conversion.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using qm_test::HttpServer;
using qm_test::empty_ok;
using qm_test::function_handler;
using qm_test::read_all;

// Runs a real http_server on a loopback port and checks it from both ends: what a handler reads
// from the request, and the raw text the client gets back. Apart from this test, which needs no
// running server, each one uses the HttpServer fixture: it installs a lambda with on_request,
// sends a request with get or exchange, then checks the locals the lambda filled by reference. The
// lambda runs on a server thread, so the locals are read only after the answer has arrived, or
// after an explicit signal where the answer can leave before the handler returns. Tests that need
// another address or thread count replace the fixture's server first.
TEST(HttpServerStart, BadAddressesAndAnEmptyHandlerFailWithTheirTexts) {
  auto handler = std::make_shared<function_handler>([](auto, auto) {});
  // One address lacks a scheme and the other has it in capitals. make_server_url turns both into
  // "://:53333", as the texts test shows.
  for (const char* address : {"host/sync", "HTTP://host/sync"}) {
    http_server::http_server server;
    try {
      server.start(address, 53333, 1, handler);
      ADD_FAILURE() << address;
    } catch (const http_server::system_error_exception& e) {
      // This is the text format_error_message gives for code 87, and the "\r\n" at its end belongs
      // to the system's message.
      EXPECT_STREQ("Can't register URL\nError: The parameter is incorrect.\r\n", e.what()) << address;
    }
  }
  http_server::http_server server;
  try {
    // Address and port have a valid form here, so the null handler is the one thing start can
    // object to.
    server.start("http://127.0.0.1/x", 53333, 1, nullptr);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ("Request handler can not be NULL", e.what());
  }
}

// Pairs are split before they are decoded, so "k%3D=v%3D1" gives the name "k=" and the value
// "v=1". Only the first "=" separates: "a=1=2" gives "1=2". A piece without "=" is its own value,
// as "b" shows, and "&&" makes three empty pieces, hence three empty values under the empty name.
TEST_F(HttpServer, QueriesGiveArgumentsInArrivalOrder) {
  struct Case {
    std::string query;
    std::wstring name;
    std::list<std::wstring> values;
  } cases[] = {
      {"a=1&a=2&b", L"a", {L"1", L"2"}},
      {"a=1&a=2&b", L"b", {L"b"}},
      {"x=a+b%26c", L"x", {L"a b&c"}},
      {"e=%E2%82%AC", L"e", {L"\u20AC"}},
      {"name=", L"name", {L""}},
      {"&&", L"", {L"", L"", L""}},
      {"k%3D=v%3D1", L"k=", {L"v=1"}},
      {"a=1=2", L"a", {L"1=2"}},
  };
  for (const auto& c : cases) {
    std::list<std::wstring> values;
    std::wstring first, missing;
    on_request([&](auto request, auto) {
      values = request->get_arguments(c.name);
      // get_argument returns the first of the values that get_arguments lists for the same name.
      first = request->get_argument(c.name);
      try {
        // An absent name throws instead of giving an empty list, so a handler can tell it from
        // "name=", which has one empty value.
        request->get_arguments(L"absent");
      } catch (const http_server::item_not_found_exception& e) {
        missing = utils::utf8_to_wstring(e.what());
      }
    });
    EXPECT_EQ(empty_ok, get("/sync/q?" + c.query)) << c.query;
    EXPECT_EQ(c.values, values) << c.query;
    // front() needs a non-empty list, so a case added to the table must expect at least one value.
    EXPECT_EQ(c.values.front(), first) << c.query;
    EXPECT_EQ(L"Argument not found", missing);
  }
}

// The target is resolved first and the server's own path is then cut off: "/sync/a/../../sync/x"
// becomes "/sync/x", which leaves "/x". The query is dropped, a backslash counts as a slash, and
// "/sync/" gives the empty path although "/a/b/" keeps its last slash. "/SYNC/edit" still reaches
// the handler, but with an empty path, because the cut needs the exact case.
TEST_F(HttpServer, RelativePathsStayBelowTheServerUrl) {
  struct Case {
    std::string target;
    std::string path;
  } cases[] = {
      {"/sync", ""},
      {"/sync/", ""},
      {"/sync/edit?id=3", "/edit"},
      {"/sync/a/b/", "/a/b/"},
      {"/sync/a/../../sync/x", "/x"},
      {"/sync/%2e%2e/sync/y", "/y"},
      {"/sync\\z", "/z"},
      {"/SYNC/edit", ""},
  };
  for (const auto& c : cases) {
    // The marker tells a handler that saw an empty path from one that never ran.
    std::string path = "<unset>", server_url;
    on_request([&](auto request, auto) {
      path = request->get_path();
      server_url = request->get_server_url();
    });
    EXPECT_EQ(empty_ok, get(c.target)) << c.target;
    EXPECT_EQ(c.path, path) << c.target;
    // The server URL is the registered one, whatever spelling the request used, so it stays the
    // same for "/SYNC/edit" too.
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(port_) + "/sync", server_url);
  }
  // Escapes and separators never climb above the root, so these leave the server URL entirely.
  int before = handled();
  // The first target resolves to "/etc/passwd" and the last to "/b". Neither lies under "/sync",
  // so the server answers 404 itself.
  for (std::string target : {"/sync/%2e%2e/%2e%2e/etc/passwd", "/sync/%5C..%5C..%5Cetc", "/sync/..\\..\\x", "/a/../../b"})
    EXPECT_EQ("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", get(target)) << target;
  // The fixture counts each call of its handler, so an unchanged count proves that none of the
  // four targets got through.
  EXPECT_EQ(before, handled());
}

TEST_F(HttpServer, ARequestNamingTheHostDifferentlyHasTheEmptyPath) {
  server_->terminate();
  server_.reset();
  start_server("http://+/sync");
  std::string path = "<unset>";
  on_request([&](auto request, auto) { path = request->get_path(); });
  EXPECT_EQ(empty_ok, get("/sync/edit"));
  EXPECT_EQ("", path);
}

TEST_F(HttpServer, HeadersFirstValueWinsNamesAreExact) {
  std::map<std::wstring, std::wstring> seen;
  std::vector<std::wstring> missing;
  on_request([&](auto request, auto) {
    // These names are expected to be found. A miss would add an entry ahead of the four expected
    // in missing, and the last comparison would fail.
    for (const wchar_t* name : {L"X-Twice", L"Content-Type", L"Host", L"User-Agent", L"", L"Accept"}) {
      try {
        seen[name] = request->get_header(name);
      } catch (const http_server::item_not_found_exception& e) {
        missing.push_back(name + std::wstring(L": ") + utils::utf8_to_wstring(e.what()));
      }
    }
    // Lookup respects case, so "content-type" and "x-twice" fail although the same headers were
    // sent in another case. Transfer-Encoding wasn't sent at all.
    for (const wchar_t* name : {L"content-type", L"Transfer-Encoding", L"Translate", L"x-twice"}) {
      try {
        request->get_header(name);
      } catch (const http_server::item_not_found_exception& e) {
        missing.push_back(name + std::wstring(L": ") + utils::utf8_to_wstring(e.what()));
      }
    }
  });
  EXPECT_EQ(empty_ok, get("/sync", "X-Twice: first\r\nX-Twice: second\r\nContent-Type: text/plain\r\n"
                                   "User-Agent: raw \xE2\x82\xAC\r\nTranslate: f\r\nAccept: */*\r\n"));
  EXPECT_EQ(L"first", seen[L"X-Twice"]);
  EXPECT_EQ(L"text/plain", seen[L"Content-Type"]);
  EXPECT_EQ(L"127.0.0.1", seen[L"Host"]);
  // The three raw bytes E2 82 AC are read as UTF-8 and become one character.
  EXPECT_EQ(L"raw \u20AC", seen[L"User-Agent"]);
  // The value sent as Translate is found under the empty name, and asking for "Translate" itself
  // throws.
  EXPECT_EQ(L"f", seen[L""]);
  EXPECT_EQ(L"*/*", seen[L"Accept"]);
  EXPECT_EQ((std::vector<std::wstring>{L"content-type: Header not found", L"Transfer-Encoding: Header not found",
                                       L"Translate: Header not found", L"x-twice: Header not found"}),
            missing);
}

TEST_F(HttpServer, ARequestBeyondTheFirstBufferArrivesWhole) {
  std::string big(40000, 'v');
  std::wstring value;
  std::wstring argument;
  on_request([&](auto request, auto) {
    value = request->get_header(L"X-Big");
    argument = request->get_argument(L"q");
  });
  // The long query and the 40000-byte header travel in one request head, so this checks that both
  // the target and the headers survive when the head is large.
  EXPECT_EQ(empty_ok, get("/sync/p?q=" + std::string(3000, 'q'), "X-Big: " + big + "\r\n"));
  EXPECT_EQ(utils::utf8_to_wstring(big), value);
  EXPECT_EQ(std::wstring(3000, L'q'), argument);
}

// Form arguments are added after those of the query, under the same names. This happens only when
// the content type is exactly the urlencoded one: with "; charset=utf-8" behind it, only the
// query's arguments are there.
TEST_F(HttpServer, ChunkedUrlencodedPostFilesQueryThenFormArguments) {
  struct Case {
    std::string content_type;
    bool parsed;
  } cases[] = {
      {"application/x-www-form-urlencoded", true},
      {"application/x-www-form-urlencoded; charset=utf-8", false},
      {"text/plain", false},
  };
  for (const auto& c : cases) {
    std::list<std::wstring> a;
    std::string body;
    std::uint64_t size = 0;
    int method = -1;
    on_request([&](auto request, auto) {
      method = request->get_method();
      a = request->get_arguments(L"a");
      auto stream = request->get_stream();
      size = stream->get_size();
      // The stream still gives the whole body after the form has been parsed from it, so a handler
      // may use both.
      body = read_all(stream);
    });
    std::string form = "a=2&b=x+y&a=%33";
    // The form has 15 bytes, sent as chunks of 5 and 10, where "a" is 10 in hexadecimal. The cut
    // falls inside the second pair, after "a=2&b", so the form can't be parsed chunk by chunk.
    std::string chunked = "5\r\n" + form.substr(0, 5) + "\r\n" + "a\r\n" + form.substr(5) + "\r\n0\r\n\r\n";
    EXPECT_EQ(empty_ok,
              qm_test::exchange(port_, "POST /sync/f?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " +
                                           c.content_type + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked))
        << c.content_type;
    EXPECT_EQ(http_server::http_request::method_post, method);
    // The "1" comes from the query, the "2" and the decoded "%33" from the body, in that order.
    EXPECT_EQ(c.parsed ? (std::list<std::wstring>{L"1", L"2", L"3"}) : (std::list<std::wstring>{L"1"}), a)
        << c.content_type;
    EXPECT_EQ(form, body);
    // The size is that of the joined body, 15, without the chunk framing.
    EXPECT_EQ(form.size(), size);
  }

  // Other methods keep their bodies unread.
  bool stream_empty = false;
  int method = -1;
  on_request([&](auto request, auto) {
    stream_empty = request->get_stream() == nullptr;
    method = request->get_method();
  });
  // The body is a valid form with the exact content type, so the method alone decides that the
  // stream is null.
  EXPECT_EQ(empty_ok, qm_test::exchange(port_, "GET /sync HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n"
                                                "Content-Type: application/x-www-form-urlencoded\r\n\r\na=1"));
  EXPECT_TRUE(stream_empty);
  EXPECT_EQ(http_server::http_request::method_get, method);
  EXPECT_EQ(empty_ok, qm_test::exchange(port_, "PUT /sync HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(http_server::http_request::method_other, method);
}

// The declared 47 bytes are all sent, so the server isn't left waiting for more. The first type
// names no boundary. The second names B, but the body stops after the part's headers, without a
// closing delimiter.
TEST_F(HttpServer, MalformedMultipartBodiesAreAnsweredBadRequestAndTheNextRequestIsServed) {
  int before = handled();
  for (std::string type : {"multipart/form-data", "multipart/form-data; boundary=B"}) {
    EXPECT_EQ(qm_test::bad_request, qm_test::exchange(port_, "POST /sync HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " +
                                                                  type + "\r\nContent-Length: 47\r\n\r\n"
                                                                  "--B\r\nContent-Disposition: form-data; name=a\r\n\r\n"))
        << type;
  }
  // Both requests are refused before the handler is called.
  EXPECT_EQ(before, handled());
  on_request(nullptr);
  // The fixture starts the server with one thread, so an answer here shows that the refusals
  // didn't stop it.
  EXPECT_EQ(empty_ok, get("/sync"));
}

TEST_F(HttpServer, ResponsesGoOutByteForByteAndCloseTheConnection) {
  using http_server::http_response;
  // act runs inside the handler, and expected is the complete answer, status line and header order
  // included.
  struct Case {
    const char* name;
    std::function<void(http_response&)> act;
    std::string expected;
  } cases[] = {
      {"untouched", [](http_response&) {}, empty_ok},
      {"redirect",
       [](http_response& r) {
         r.set_status(302, "Found");
         r.set_header("Location", "/sync/list");
       },
       "HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: /sync/list\r\n\r\n"},
      {"first header wins",
       [](http_response& r) {
         r.set_header("Content-Type", "text/html");
         // A second value for the same header is ignored, not joined to the first and not put in
         // its place.
         r.set_header("Content-Type", "text/plain");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nContent-Type: text/html\r\n\r\n"},
      {"every cookie on a line of its own",
       [](http_response& r) {
         r.set_header("Set-Cookie", "a=1; HttpOnly");
         r.set_header("Set-Cookie", "b=2");
         // Set-Cookie is exempt from the first-value rule, and even an exact repeat is sent again.
         r.set_header("Set-Cookie", "a=1; HttpOnly");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nSet-Cookie: a=1; HttpOnly\r\nSet-Cookie: b=2\r\n"
       "Set-Cookie: a=1; HttpOnly\r\n\r\n"},
      {"unknown and lower-case names",
       [](http_response& r) {
         r.set_header("content-type", "text/plain");
         r.set_header("X-Custom", "1");
         // The headers leave in byte order of their names, not in the order of the calls: "K"
         // comes before "X", and "X" before the lower-case "c".
         r.set_header("Keep-Alive", "timeout=5");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nKeep-Alive: timeout=5\r\nX-Custom: 1\r\ncontent-type: text/plain\r\n\r\n"},
      {"caller's length wins",
       [](http_response& r) {
         r.set_header("Content-Length", "7");
         // The size given here is 5, yet the header set earlier still says 7. The body goes out as
         // written.
         r.start_writing(1, 5);
         r.write_chunk("hello", 5);
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nhello"},
      {"length mode body",
       [](http_response& r) {
         r.set_header("Content-Type", "text/html");
         r.start_writing(1, 11);
         r.write_chunk("hello ", 6);
         r.write_chunk("world", 5);
         r.end_writing();
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nContent-Type: text/html\r\n\r\nhello world"},
      {"chunked",
       [](http_response& r) {
         r.start_writing(0, 0);
         // In this mode the caller writes the chunk framing: the 8 bytes are "5", a line break and
         // "hello". The handler never calls end_writing, and the closing "\r\n0\r\n" is added for
         // it.
         r.write_chunk("5\r\nhello", 8);
       },
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n"},
      {"error status then throw",
       [](http_response& r) {
         r.set_status(500, "Internal Server Error");
         // The exception stays inside the server, and the status set before it is still sent.
         throw std::runtime_error("handler failed");
       },
       "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"},
      {"headers after start are not sent",
       [](http_response& r) {
         // Starting to write fixes the status line and the headers, so the 404 and X-Late below
         // leave no trace in the answer.
         r.start_writing(1, 0);
         r.set_header("X-Late", "1");
         r.set_status(404, "Not Found");
       },
       empty_ok},
  };
  for (const auto& c : cases) {
    on_request([&](auto, auto response) { c.act(*response); });
    // The client asks for keep-alive, but the expected answers are the same as without it.
    EXPECT_EQ(c.expected, get("/sync", "Connection: keep-alive\r\n")) << c.name;
  }
}

TEST_F(HttpServer, WritingOutOfOrderThrowsItsTexts) {
  std::vector<std::string> texts;
  // The answer can reach the client while the handler is still making its last calls, so texts may
  // be read only once this promise is set.
  std::promise<void> finished;
  on_request([&](auto, auto response) {
    // Each attempt adds exactly one text, so the position in the list identifies the call.
    auto attempt = [&](const std::function<void()>& f) {
      try {
        f();
        texts.push_back("no error");
      } catch (const std::exception& e) {
        texts.push_back(e.what());
      }
    };
    attempt([&] { response->write_chunk("x", 1); });
    attempt([&] { response->end_writing(); });
    attempt([&] { response->start_writing(1, 2); });
    // The refused second start leaves the first one intact, and the write after it succeeds.
    attempt([&] { response->start_writing(1, 2); });
    attempt([&] { response->write_chunk("ok", 2); });
    attempt([&] { response->end_writing(); });
    attempt([&] { response->write_chunk("x", 1); });
    attempt([&] { response->end_writing(); });
    // After the end, write_chunk and end_writing report the same text as before any start. Only
    // start_writing tells a completed response from a new one.
    attempt([&] { response->start_writing(1, 2); });
    finished.set_value();
  });
  EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", get("/sync"));
  // The answer leaves with end_writing, before the handler has returned.
  ASSERT_EQ(std::future_status::ready, finished.get_future().wait_for(10s));
  EXPECT_EQ((std::vector<std::string>{"Writing doesn't started", "Writing doesn't started", "no error",
                                      "Writing already started", "no error", "no error", "Writing doesn't started",
                                      "Writing doesn't started", "Writing already completed"}),
            texts);
}

TEST_F(HttpServer, TerminateEndsEveryThreadEvenOneInsideAHandlerAndStartWorksAgain) {
  server_->terminate();
  server_.reset();
  // With three threads, one can sit in the handler while two are idle, so terminate has to deal
  // with both kinds.
  start_server("http://127.0.0.1/sync", 3);
  std::mutex m;
  std::condition_variable changed;
  bool inside = false, release = false;
  on_request([&](auto, auto response) {
    std::unique_lock guard(m);
    inside = true;
    changed.notify_all();
    // Waiting gives up the mutex, which lets the test thread see inside and later set release.
    changed.wait(guard, [&] { return release; });
    response->set_status(503, "Going");
  });
  // get would block until the answer, which this handler holds back, so the request is sent over a
  // bare socket.
  int fd = qm_test::connect_loopback(port_);
  ASSERT_GE(fd, 0);
  qm_test::send_all(fd, "GET /sync HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  {
    std::unique_lock guard(m);
    // terminate must not begin before the handler is running, or the test would not cover a busy
    // thread. The predicate also covers a notification that came before this wait.
    ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return inside; }));
  }
  // terminate blocks while the handler is held, so it runs on another thread and leaves this one
  // free to release it.
  auto terminated = std::async(std::launch::async, [this] { server_->terminate(); });
  // terminate waits for the running handler; the idle threads are already gone with the queue.
  EXPECT_EQ(std::future_status::timeout, terminated.wait_for(50ms));
  {
    std::lock_guard guard(m);
    // Set under the mutex, so the handler can't miss the change between checking its predicate and
    // going to sleep.
    release = true;
  }
  changed.notify_all();
  ASSERT_EQ(std::future_status::ready, terminated.wait_for(20s));
  terminated.get();
  bool closed = false;
  // Only the closing of the connection is checked; the text that was read is ignored.
  qm_test::read_until_closed(fd, closed);
  EXPECT_TRUE(closed);
  ::close(fd);
  EXPECT_EQ("<refused>", get("/sync"));

  // The same object starts again on the same port and serves.
  on_request(nullptr);
  // This handler goes straight to start, without the fixture's wrapper, so on_request and handled
  // have no effect on it.
  auto handler = std::make_shared<function_handler>([](auto, auto response) { response->set_status(204, "Again"); });
  server_->start("http://127.0.0.1/sync", port_, 1, handler);
  EXPECT_EQ("HTTP/1.1 204 Again\r\nContent-Length: 0\r\n\r\n", get("/sync"));
}

}  // namespace
