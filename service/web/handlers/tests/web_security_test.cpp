// Who may use the web interface: the sign-in and its limit, sessions in cookies, the token that
// changing requests must post, and the files that may never be served.
#include "service/web/handlers/tests/web_test_support.h"

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

namespace {

using namespace web_test;

// Each test starts with a task named A in the manager, so that a refused action has a real task to
// hit and an empty manager_->log shows that nothing reached it.
class WebSecurity : public WebInterface {
 protected:
  void SetUp() override {
    WebInterface::SetUp();
    manager_->add_task(L"A");
  }
  // Kept as a member because the request lambdas of ChangesNeedAPostWithTheSessionsToken read it
  // through the fixture when they run.
  std::string other_;
  // Put together at each call, since port_ is known only after SetUp has started the server.
  std::string signin_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/quillmere/signin"; }
};

// The requests go out as raw text, so no helper adds a cookie or token. A GET is sent on to the
// sign-in with 303, even when its path is an action such as /start; HEAD and POST get a plain 403,
// since a redirect is meant for someone opening a page.
TEST_F(WebSecurity, WithoutASessionAGetGoesToTheSignInAndAnythingElseIsRefused) {
  write("style.css", "body{}");
  struct case_ {
    std::string request;
    int status;
  } cases[] = {
      {"GET /quillmere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 303},
      {"GET /quillmere/style.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 303},
      {"GET /quillmere/start?id=A HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 303},
      // A cookie naming no session of this service is no session.
      {"GET /quillmere/ HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: qm_session=00000000000000000000000000000000\r\n\r\n",
       303},
      {"HEAD /quillmere/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403},
      {"POST /quillmere/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 4\r\n\r\nid=A",
       403},
      {"POST /quillmere/remove?id=A HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", 403},
  };
  for (const auto& c : cases) {
    // Names the case by its request line, for example "GET /quillmere HTTP/1.1", without the
    // headers after the first carriage return.
    SCOPED_TRACE(c.request.substr(0, c.request.find('\r')));
    answer a = send(c.request);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, "");
    EXPECT_EQ(a.headers.count("Set-Cookie"), 0u);
    if (c.status == 303) {
      EXPECT_EQ(a.headers["Location"], signin_url());
    }
  }
  // The start and remove requests name task A, which exists, so an empty log means they were
  // stopped before the manager and not because the task was unknown.
  EXPECT_TRUE(manager_->log->empty());
  // The sign-in page itself must open without a cookie, or the redirect would lead in a circle.
  // Its "failed" variable is empty here and becomes 1 after a refused try.
  answer page = get("/signin", "");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "SIGNIN url=http://127.0.0.1:" + std::to_string(port_) + "/quillmere failed=");
}

// The user name is compared without regard to ASCII case, the password exactly. Every refusal has
// the same status and page, so the answer does not tell whether the name or the password was
// wrong.
TEST_F(WebSecurity, OnlyTheStoredAccountSignsIn) {
  struct attempt {
    const char* what;
    std::string name, secret;
    bool admitted;
  } attempts[] = {
      {"wrong password", user, "s3cret", false},
      {"password in other case", user, "S3CRET \"PW\"", false},
      {"wrong user", "someone@example.com", password, false},
      {"nothing at all", "", "", false},
      {"user name in other ASCII case", "owner@EXAMPLE.com", password, true},
      {"exactly", user, password, true},
  };
  for (const auto& a : attempts) {
    SCOPED_TRACE(a.what);
    now_ += std::chrono::minutes(5);  // each attempt in a window of its own
    answer got = sign_in_as(a.name, a.secret);
    if (!a.admitted) {
      EXPECT_EQ(got.status, 403);
      EXPECT_EQ(got.headers.count("Set-Cookie"), 0u);
      EXPECT_EQ(got.body, "SIGNIN url=http://127.0.0.1:" + std::to_string(port_) + "/quillmere failed=1");
      continue;
    }
    EXPECT_EQ(got.status, 303);
    // The tab's secret travels in the fragment, which a browser keeps to itself and does not send
    // with its requests. The port is part of the pattern because the redirect is an absolute URL.
    EXPECT_TRUE(std::regex_match(got.headers["Location"],
                                 std::regex("http://127\\.0\\.0\\.1:" + std::to_string(port_) +
                                            "/quillmere/#tab_secret=[0-9a-f]{32}")))
        << got.headers["Location"];
    // The headers map keeps the first value of a repeated name, so this also expects the session
    // cookie to be sent ahead of the device cookie.
    std::string cookie = got.headers["Set-Cookie"];
    // regex_match has to cover the whole value, so a missing, added or reordered attribute fails
    // the test.
    EXPECT_TRUE(std::regex_match(cookie, std::regex("qm_session=[0-9a-f]{32}; Path=/quillmere; HttpOnly; "
                                                    "SameSite=Strict")))
        << cookie;
    // Cutting at the first semicolon leaves "qm_session=" and its 32 digits, the form in which a
    // browser sends the cookie back.
    answer list = get("/", cookie.substr(0, cookie.find(';')));
    // rfind with position 0 asks whether the body starts with this text, which only the list page
    // of the tests does.
    EXPECT_EQ(list.body.rfind("LIST csrf=", 0), 0u) << list.body;
  }
  // A missing field is a wrong one.
  EXPECT_EQ(post("/signin", "user=" + form_encode(user), "").status, 403);
}

// The shipped page replaces the short test page that SetUp wrote, and is then rendered by the
// running server. If the shipped file could not be read, the page would be empty and the search
// for the form's parts would fail.
TEST_F(WebSecurity, TheShippedSignInPageNeedsNothingElseAndPostsTheTwoFields) {
  std::ifstream shipped(std::string(QM_WEB_TEMPLATES) + "/signin.html", std::ios::binary);
  write("signin.html", std::string(std::istreambuf_iterator<char>(shipped), std::istreambuf_iterator<char>()));
  // The form's target is looked for as it stands after rendering, with the real port in it, so a
  // template variable left unfilled is noticed.
  const std::string action = "action=\"http://127.0.0.1:" + std::to_string(port_) + "/quillmere/signin\"";
  answer page = get("/signin", "");
  EXPECT_EQ(page.headers["Content-Type"], "text/html");
  for (const std::string& part : {action, std::string("method=\"post\""), std::string("name=\"user\""),
                                  std::string("name=\"password\"")})
    EXPECT_NE(page.body.find(part), std::string::npos) << part;
  // A visitor without a session is redirected when asking for any file of the template folder, so
  // a style sheet, script or image named by this page could not load before the sign-in.
  for (const char* outside : {"<link", "<script", "src=", "url("}) EXPECT_EQ(page.body.find(outside), std::string::npos);
  // One template gives both the first view and the view after a failure; the message may appear
  // only in the second.
  EXPECT_EQ(page.body.find("is wrong"), std::string::npos);
  answer failed = sign_in_as(user, "guess");
  EXPECT_NE(failed.body.find("is wrong"), std::string::npos) << failed.body;
}

// An empty posted password equals an empty stored one, so a bare comparison would let it in. The
// three posts try the empty password, the one stored before, and a form without the field.
TEST_F(WebSecurity, AnEmptyStoredPasswordAdmitsNoOne) {
  // The setting changes while the server is already running, so the test also needs the sign-in to
  // read the stored password anew and not keep the one from the start.
  CSyncServiceLoginSettings().Password.SetValue(ATL::CStringW(L""));
  EXPECT_EQ(sign_in_as(user, "").status, 403);
  EXPECT_EQ(sign_in_as(user, password).status, 403);
  EXPECT_EQ(post("/signin", "user=" + form_encode(user), "").status, 403);
}

TEST_F(WebSecurity, EachRefusalIsAnsweredLaterThanTheOneBeforeUpToTheLongestDelay) {
  using std::chrono::milliseconds;
  // The first delay stays well above what a loaded machine (or a sanitizer build) adds to one
  // sign-in, over half a second at worst, so that "at once" and "one delay" cannot be confused.
  constexpr int first = 1500;
  // Replaces the 1 ms and 8 ms that SetUp chose. The first value is the delay after the first
  // failure, the second the longest one.
  factory_->sessions().set_failure_delays(milliseconds(first), milliseconds(2 * first));
  // Time is taken from the real steady clock and not from now_, because the delay is really waited
  // out, while the fixture's now_ moves only when a test moves it.
  auto timed_sign_in = [&](const std::string& secret, milliseconds& took) {
    const auto asked = std::chrono::steady_clock::now();
    answer a = sign_in_as(user, secret);
    took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - asked);
    return a;
  };
  // The delay grows from 1500 ms to 3000 ms and stays there at the third failure, since 3000 ms
  // was set as the longest.
  const struct {
    int wait_ms;
  } steps[] = {{first}, {2 * first}, {2 * first}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.wait_ms);
    milliseconds took{};
    answer wrong = timed_sign_in("guess", took);
    EXPECT_EQ(wrong.status, 403);
    EXPECT_EQ(wrong.headers.count("Set-Cookie"), 0u);
    EXPECT_EQ(wrong.body, "SIGNIN url=http://127.0.0.1:" + std::to_string(port_) + "/quillmere failed=1");
    // Only the lower bound is checked for a refusal: a busy machine can make an answer later but
    // not earlier than its delay.
    EXPECT_GE(took.count(), step.wait_ms);
    // The right password in between is let in at once.
    answer right = timed_sign_in(password, took);
    EXPECT_EQ(right.status, 303);
    // The success does not clear the failures: the next wrong password in the loop must still wait
    // the longer time, as it would without the sign-in in between.
    EXPECT_LT(took.count(), first);
  }
  // A quarter of an hour without a failure forgets them.
  now_ += web_sessions::failure_memory;
  // After the jump of the fixture's clock the next failure counts as a first one again, so it
  // takes at least 1500 ms but less than 3000 ms.
  milliseconds took{};
  EXPECT_EQ(timed_sign_in("guess", took).status, 403);
  EXPECT_GE(took.count(), first);
  EXPECT_LT(took.count(), 2 * first);
}

// The guesses go through sign_in_as, which sends no cookie, while the user's posts carry the
// device cookie. That cookie is what keeps the delays earned by the guesses away from the user.
TEST_F(WebSecurity, TheRightPasswordIsLetInAtOnceWhileOthersPostWrongOnes) {
  using clock = std::chrono::steady_clock;
  // A first delay well above what a loaded machine adds to one answer: a right sign-in that waited
  // behind the guessers' delays could not come back sooner than it.
  constexpr std::chrono::milliseconds delay{2000};
  factory_->sessions().set_failure_delays(delay, web_sessions::longest_delay);
  // The user's browser signed in before: its device cookie gives it a line of its own.
  sign_in();
  // Without a device cookie the user's posts would look just like the guesses, and the test would
  // measure something else.
  ASSERT_FALSE(device_.empty());
  // Two guessers post wrong passwords one after another until the real user is done.
  std::atomic<bool> done{false};
  // Both guessing threads add to these counters, so they must be atomic.
  std::atomic<int> wrong_answers{0}, other_answers{0};
  // Answers other than 403 are counted apart, so that a dropped connection, which parses as status
  // 0, does not pass for a refusal.
  auto guess = [&] {
    while (!done) {
      if (sign_in_as(user, "guess").status == 403)
        ++wrong_answers;
      else
        ++other_answers;
    }
  };
  // From here to the joins nothing may leave the test early: destroying a std::thread that is
  // still joinable ends the whole program. The loop below therefore counts its results and leaves
  // the checks until after the joins.
  std::thread first(guess), second(guess);
  // Meanwhile the real user signs in five times from that browser, 100 ms apart, and is let in
  // each time without waiting.
  constexpr int tries = 5;
  int admitted = 0;
  std::vector<long long> took;
  for (int i = 0; i < tries; ++i) {
    const auto asked = clock::now();
    const answer a = post("/signin", "user=" + form_encode(user) + "&password=" + form_encode(password), device_);
    // The times serve only the failure message; the decision is made on the next line.
    took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - asked).count());
    // A sign-in counts only if it was both accepted and quicker than the first delay of 2000 ms,
    // so one that queued behind a guess is not counted.
    if (a.status == 303 && clock::now() - asked < delay) ++admitted;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Must come before the joins, because the guessers look at it only between two posts. Each still
  // waits for the answer to its last post, so a join can take as long as that post's delay.
  done = true;
  first.join();
  second.join();
  EXPECT_EQ(admitted, tries) << "ms: " << ::testing::PrintToString(took);
  // Every wrong one was refused as such, and slowly: a handful of answers, not hundreds.
  EXPECT_EQ(other_answers.load(), 0);
  // Each guesser is expected to get at least one answer, which makes two. The upper bound leaves
  // room for a slow machine yet is far below what undelayed guesses would reach in the half second
  // or more of the user's tries.
  EXPECT_GE(wrong_answers.load(), 2);
  EXPECT_LE(wrong_answers.load(), 8);
}

// The form holds the right name and password, so a 403 can come only from the headers that tell
// where the request started.
TEST_F(WebSecurity, ASignInPostFromAnotherOriginIsRefusedAndNotCounted) {
  const std::string own = "http://127.0.0.1:" + std::to_string(port_);
  const std::string form = "user=" + form_encode(user) + "&password=" + form_encode(password);
  // Writes the request by hand because post takes no extra headers and names the host without its
  // port. Here Host carries the port, as a browser sends it, and each text in headers must end
  // with its own line break.
  auto sign_in_with = [&](const std::string& headers, const std::string& body) {
    return send("POST /quillmere/signin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" + headers +
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body);
  };
  // Origin must agree in scheme, host and port. The last entry has the right Origin but a
  // Sec-Fetch-Site that contradicts it, so one bad header is enough for a refusal.
  const struct {
    const char* what;
    std::string headers;
  } foreign[] = {
      {"another port of this host", "Origin: http://127.0.0.1:" + std::to_string(port_ + 1) + "\r\n"},
      {"another host", "Origin: http://example.com\r\n"},
      {"another scheme", "Origin: https://127.0.0.1:" + std::to_string(port_) + "\r\n"},
      {"an opaque origin", "Origin: null\r\n"},
      {"a cross-site fetch", "Sec-Fetch-Site: cross-site\r\n"},
      {"a same-site fetch (another port)", "Sec-Fetch-Site: same-site\r\n"},
      {"the own origin but a cross-site fetch", "Origin: " + own + "\r\nSec-Fetch-Site: same-site\r\n"},
  };
  // More refusals than the free failures: none of them counts.
  for (int round = 0; round < 2; ++round) {
    // Each case is posted with the right password and with a wrong one, so the answer must not
    // depend on the password.
    for (const auto& c : foreign) {
      SCOPED_TRACE(c.what);
      answer a = sign_in_with(c.headers, form);
      EXPECT_EQ(a.status, 403);
      EXPECT_EQ(a.headers.count("Set-Cookie"), 0u);
      EXPECT_EQ(sign_in_with(c.headers, "user=" + form_encode(user) + "&password=guess").status, 403);
    }
  }
  // The posts with the right password must not have opened a session behind their 403.
  EXPECT_EQ(factory_->sessions().count(), 0u);
  // The interface's own page, and a client that is no browser page, still sign in at once.
  EXPECT_EQ(sign_in_with("Origin: " + own + "\r\nSec-Fetch-Site: same-origin\r\n", form).status, 303);
  // Scheme names are not case-sensitive, so an upper-case one is still the interface's own origin.
  EXPECT_EQ(sign_in_with("Origin: HTTP://127.0.0.1:" + std::to_string(port_) + "\r\n", form).status, 303);
  // Browsers send "none" when the user opened the address directly; no other site took part.
  EXPECT_EQ(sign_in_with("Sec-Fetch-Site: none\r\n", form).status, 303);
  // A client that is no browser sends neither header, and their absence must not count against it.
  EXPECT_EQ(sign_in_with("", form).status, 303);
}

TEST_F(WebSecurity, SignOutEndsTheSessionOnTheServer) {
  sign_in();
  // A copy of the cookie, to be sent after the sign-out as by someone who had kept it.
  const std::string replayed = cookie_;
  // This refused sign-out must leave the session alive, as the proper one that follows still needs
  // it.
  EXPECT_EQ(post("/signout", "csrf_token=" + csrf_, cookie_).status, 403) << "the tab's secret is needed";
  answer out = act("/signout", "");
  EXPECT_EQ(out.status, 303);
  EXPECT_EQ(out.headers["Location"], signin_url());
  // Max-Age=0 makes the browser drop its cookie. Path has to be the one the cookie was set with,
  // or the browser would keep the old one beside it.
  EXPECT_EQ(out.headers["Set-Cookie"], "qm_session=; Path=/quillmere; Max-Age=0; HttpOnly; SameSite=Strict");
  EXPECT_EQ(factory_->sessions().count(), 0u);
  // The cookie a browser or anyone else kept names no session any more.
  EXPECT_EQ(get("/", replayed).status, 303);
  // The fixture still holds the old cookie, token and secret, so this posts what a tab left open
  // would post after the sign-out.
  EXPECT_EQ(act("/pause", "id=A").status, 403);
  EXPECT_TRUE(manager_->log->empty());
}

// Time passes only by moving now_, which the session store reads as its clock, so hours go by
// without any waiting.
TEST_F(WebSecurity, SessionsEndWhenUnusedAndAfterTheirLifetime) {
  sign_in();
  // Used within the idle limit, a session lives on.
  for (int i = 0; i < 4; ++i) {
    // Each step ends one second short of the limit and the GET then starts the idle time anew.
    // Were it counted from the sign-in, the second round would already fail.
    now_ += web_sessions::default_idle_limit - std::chrono::seconds(1);
    ASSERT_EQ(get("/", cookie_).status, 200) << i;
  }
  // The limit itself is already too late: a session unused for exactly this long has ended.
  now_ += web_sessions::default_idle_limit;
  EXPECT_EQ(get("/", cookie_).status, 303);
  EXPECT_EQ(act("/pause", "id=A").status, 403);

  // However busy, it ends with its lifetime.
  sign_in();
  const auto signed_in_at = now_;
  // Runs in steps of ten minutes and stops when the next step would reach the lifetime. The last
  // GET is thus at most ten minutes before the end, so the 303 below comes from the lifetime and
  // not from idleness.
  while (now_ + std::chrono::minutes(10) < signed_in_at + web_sessions::default_lifetime) {
    now_ += std::chrono::minutes(10);
    ASSERT_EQ(get("/", cookie_).status, 200);
  }
  now_ = signed_in_at + web_sessions::default_lifetime;
  EXPECT_EQ(get("/", cookie_).status, 303);

  // Both limits can be set.
  factory_->sessions().set_limits(std::chrono::seconds(5), std::chrono::seconds(60));
  // With an idle limit of 5 s and a lifetime of 60 s, the session ends after five unused seconds
  // although most of its lifetime is left.
  sign_in();
  now_ += std::chrono::seconds(5);
  EXPECT_EQ(get("/", cookie_).status, 303);
  EXPECT_TRUE(manager_->log->empty());
}

TEST_F(WebSecurity, LiveSessionsAreCappedTheLeastRecentlyUsedEnding) {
  std::vector<std::string> cookies;
  // The sign-ins are one second apart, so each session has its own time of last use and the order
  // in which they end is settled.
  for (std::size_t i = 0; i < web_sessions::session_limit; ++i) {
    now_ += std::chrono::seconds(1);
    sign_in();
    cookies.push_back(cookie_);
  }
  // The oldest one is used again: the second oldest is now the least recently used.
  now_ += std::chrono::seconds(1);
  EXPECT_EQ(get("/", cookies[0]).status, 200);
  now_ += std::chrono::seconds(1);
  // One sign-in more than the limit. With a limit of N, the sessions were last used at seconds 1
  // to N, and the first again at N+1, so the one from second 2 has to go.
  sign_in();
  EXPECT_EQ(factory_->sessions().count(), web_sessions::session_limit);
  // The ended session is checked first, then the two that must have survived: the one used again
  // and the newest.
  EXPECT_EQ(get("/", cookies[1]).status, 303);
  EXPECT_EQ(get("/", cookies[0]).status, 200);
  EXPECT_EQ(get("/", cookie_).status, 200);
}

TEST_F(WebSecurity, ANewSignInEndsTheSessionTheBrowserCameWith) {
  sign_in();
  const std::string before = cookie_;
  // Posts with the old cookie on purpose; sign_in would send none, and the old session would then
  // live on beside the new one.
  answer again = post("/signin", "user=" + form_encode(user) + "&password=" + form_encode(password), before);
  ASSERT_EQ(again.status, 303);
  EXPECT_EQ(get("/", before).status, 303);
  // The fixture's cookie_ still names the old session, so the new cookie is taken from the answer.
  std::string set = again.headers["Set-Cookie"];
  EXPECT_EQ(get("/", set.substr(0, set.find(';'))).status, 200);
}

// The factory is asked directly, with a path and at most a Cookie header, as no body has been read
// at this point. A caller without a session gets a limit of 0, except at the sign-in, where the
// path alone decides.
TEST_F(WebSecurity, AdmissionFromTheHeadAloneGivesEachCallerItsBodyLimits) {
  sign_in();
  const std::wstring session = utils::utf8_to_wstring(cookie_);
  const struct {
    const wchar_t* path;
    std::wstring cookie;
    ULONGLONG max_body;
  } cases[] = {
      {L"/signin", L"", CHttpRequestHandlerFactoryImpl::sign_in_body_limit},
      {L"/signin", session, CHttpRequestHandlerFactoryImpl::sign_in_body_limit},
      {L"/start", L"", 0},
      {L"/editsave", L"qm_session=00000000000000000000000000000000", 0},
      {L"/editsave", session, CHttpRequestHandlerFactoryImpl::form_body_limit},
      {L"", session, CHttpRequestHandlerFactoryImpl::form_body_limit},
  };
  // Asks the factory object for its admission interface; the pointer is empty if the factory does
  // not offer it.
  ATL::CComQIPtr<IHttpRequestAdmission> admission(factory_->GetUnknown());
  ASSERT_TRUE(admission);
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::wstring_to_utf8(std::wstring(c.path) + L" " + c.cookie));
    ATL::CComObject<CPathRequest>* request = nullptr;
    // Holds the reference that keeps the request alive for this round; the raw pointer beside it
    // owns nothing.
    auto request_holder = make(request);
    request->path = c.path;
    if (!c.cookie.empty()) request->headers[L"Cookie"] = c.cookie;
    HTTP_BODY_LIMITS limits{};
    // Admission succeeds even where the body limit is 0: it only sets limits, and refusing the
    // caller is left to the later answer.
    ASSERT_EQ(S_OK, admission->AdmitRequest(request, &limits));
    EXPECT_EQ(limits.MaxBody, c.max_body);
    EXPECT_FALSE(limits.AcceptFiles) << "no page takes uploaded files";
    EXPECT_GT(limits.MaxArguments, 0u);
  }
  HTTP_BODY_LIMITS limits{};
  // A null request is answered with an error code and must not be dereferenced.
  EXPECT_EQ(E_INVALIDARG, admission->AdmitRequest(nullptr, &limits));
}

// A change needs four things at once: a POST, a live session's cookie, that session's token, and
// the tab's secret. The refused cases each leave out or spoil at least one of them.
TEST_F(WebSecurity, ChangesNeedAPostWithTheSessionsToken) {
  sign_in();
  // Signs in a second time only to get another live session's token, then puts the first session's
  // values back, because sign_in overwrites them. The first session stays alive since sign_in
  // sends no cookie with its post.
  const std::string other_session_token = [&] {
    std::string mine_cookie = cookie_, mine_csrf = csrf_, mine_secret = secret_;
    sign_in();
    std::string theirs = csrf_;
    cookie_ = mine_cookie;
    csrf_ = mine_csrf;
    secret_ = mine_secret;
    return theirs;
  }();
  ASSERT_NE(other_session_token, csrf_) << "every session has a token of its own";
  other_ = other_session_token;
  // Each request is a function so that it is sent inside the loop, under its own trace, and not
  // while the table is being built.
  struct case_ {
    const char* what;
    std::function<answer()> send;
  };
  // The first case carries everything but is a GET. The one with a wrong secret uses the token in
  // its place, a value of the same length that belongs to the same session.
  const case_ refused[] = {
      {"GET with the token", [&] { return get("/pause?id=A&csrf_token=" + csrf_ + "&tab_secret=" + secret_, cookie_); }},
      // Whoever replays the cookie can read the token off any page, but not the tab's secret.
      {"POST with the token but without the tab's secret", [&] { return post("/pause", "id=A&csrf_token=" + csrf_, cookie_); }},
      {"POST with the token and a wrong secret",
       [&] { return post("/pause", "id=A&csrf_token=" + csrf_ + "&tab_secret=" + csrf_, cookie_); }},
      {"POST with the secret but without the token", [&] { return post("/pause", "id=A&tab_secret=" + secret_, cookie_); }},
      {"POST without a token", [&] { return post("/pause", "id=A", cookie_); }},
      {"POST with an empty token", [&] { return post("/pause", "id=A&csrf_token=", cookie_); }},
      {"POST with another session's token", [&] { return post("/pause", "id=A&csrf_token=" + other_, cookie_); }},
      {"POST with the token but no session", [&] { return post("/pause", "id=A&csrf_token=" + csrf_, ""); }},
      {"GET of a changing path the edit pages will serve", [&] { return get("/editsave", cookie_); }},
      {"POST to create a task without a token", [&] { return post("/createnewtask", "name=x", cookie_); }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    answer a = c.send();
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body, "");
  }
  // Task A exists and the session is live, so an empty log means that the missing piece alone
  // stopped each request.
  EXPECT_TRUE(manager_->log->empty());
  answer done = act("/pause", "id=A");
  EXPECT_EQ(done.status, 200);
  // Comparing the whole log also shows that none of the refused requests was carried out late.
  EXPECT_EQ(*manager_->log, std::vector<std::string>{"pause A"});
  // Pages carry the token where the template has a place for it.
  EXPECT_NE(done.body.find("csrf=" + csrf_), std::string::npos) << done.body;
}

TEST_F(WebSecurity, NothingOutsideTheTemplateFolderIsServed) {
  sign_in();
  // Lies in the root of drive T:, one level above the template folder T:\web, so a single ".." is
  // enough to reach it.
  std::ofstream(host("secret.txt")) << "TOPSECRET";
  write("inside.txt", "inside");
  // The same way out in several spellings: plain, with an encoded slash, backslash or dots,
  // through a subfolder that need not exist, and by naming the drive.
  for (const char* target : {"/../secret.txt", "/..%2fsecret.txt", "/..%5csecret.txt", "/%2e%2e/secret.txt",
                             "/sub/../../secret.txt", "/T:/secret.txt"}) {
    SCOPED_TRACE(target);
    answer a = get(target, cookie_);
    // Only the content is checked, as the spellings may be turned away at different stages and
    // with different statuses.
    EXPECT_EQ(a.body.find("TOPSECRET"), std::string::npos);
  }
  // Shows that files are served to this session at all; otherwise the loop above would pass for
  // the wrong reason.
  EXPECT_EQ(get("/inside.txt", cookie_).body, "inside");
  // Without a template folder nothing at all is served.
  set_template_folder(L"");
  // The session is still valid and the file still exists, so the empty body is due to the missing
  // folder setting alone.
  EXPECT_EQ(get("/inside.txt", cookie_).body, "");
  EXPECT_EQ(get("/secret.txt", cookie_).body, "");
}

// Uses no fixture, so no drive is mapped and no file is created: the answer has to come from the
// text of the path.
TEST(StaticFiles, APathThatLeavesTheFolderNamesNoFile) {
  // In "/sub/../a.js" the ".." cancels "sub" and leaves T:\web\a.js; "/sub/../../secret.txt"
  // climbs one level more than it went down and is refused. A colon is refused both as a drive and
  // as a stream name, and "/" or an empty path names the folder and no file.
  struct case_ {
    const wchar_t* folder;
    const wchar_t* path;
    const wchar_t* file;  // nullptr: nothing may be served
  } cases[] = {
      {L"T:\\web", L"/style.css", L"T:\\web\\style.css"},
      {L"T:\\web", L"/sub/a.js", L"T:\\web\\sub\\a.js"},
      {L"T:\\web", L"/sub/../a.js", L"T:\\web\\a.js"},
      {L"T:\\web", L"//./a.js", L"T:\\web\\a.js"},
      {L"T:\\web", L"/sub\\a.js", L"T:\\web\\sub\\a.js"},
      {L"T:\\web", L"/../secret.txt", nullptr},
      {L"T:\\web", L"/sub/../../secret.txt", nullptr},
      {L"T:\\web", L"/sub\\..\\..\\secret.txt", nullptr},
      {L"T:\\web", L"/C:/secret.txt", nullptr},
      {L"T:\\web", L"/a.txt:stream", nullptr},
      {L"T:\\web", L"/", nullptr},
      {L"T:\\web", L"", nullptr},
      {L"", L"/style.css", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::wstring_to_utf8(std::wstring(c.folder) + L" + " + c.path));
    win::path file;
    bool served = StaticFilePath(win::path(c.folder), c.path, file);
    EXPECT_EQ(served, c.file != nullptr);
    // The expected name is null for refused paths, so it may be compared only when there is one.
    if (c.file && served) {
      EXPECT_EQ(file.wstring(), c.file);
    }
  }
}

// A separate fixture that adds no task, since these tests read files only.
class StaticHandler : public WebInterface {};

// Calls the handler directly, without server, factory or session, so the handler has to keep to
// the template folder by itself and cannot lean on a check made before it.
TEST_F(StaticHandler, AHandlerGivenALeavingPathSendsNothing) {
  std::ofstream(host("secret.txt")) << "TOPSECRET";
  write("inside.txt", "inside");
  struct case_ {
    const wchar_t* path;
    const char* body;
  } cases[] = {{L"/../secret.txt", ""}, {L"/x/../../secret.txt", ""}, {L"/inside.txt", "inside"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::wstring_to_utf8(c.path));
    ATL::CComObject<CPathRequest>* request = nullptr;
    auto request_holder = make(request);
    request->path = c.path;
    ATL::CComObject<CRecordingResponse>* response = nullptr;
    auto response_holder = make(response);
    ATL::CComObject<CHttpRequestHandlerBaseImpl>* handler = nullptr;
    auto handler_holder = make(handler);
    // A refused path is no error to the caller: the result is S_OK as well, and only the recorded
    // body tells the cases apart.
    EXPECT_EQ(S_OK, handler->HandleRequest(request, response));
    EXPECT_EQ(response->body, c.body);
  }
}

}  // namespace

namespace {

using namespace web_test;
using namespace std::chrono_literals;

// The interface under hostile local clients: body limits from the session, a trickled body beside a
// signed-in user, and the headers every answer carries.
class WebUnderLoad : public WebInterface {
 protected:
  void SetUp() override {
    WebInterface::SetUp();
    manager_->add_task(L"A");
  }
  // Like post, but leaves the cookie and content type to the caller. Each header passed in must
  // end with its own line break, because Content-Length follows directly.
  std::string raw_post(const std::string& target, const std::string& headers, const std::string& body) {
    return "POST /quillmere" + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  // Request bodies kept in the account's temporary folder ("%08x.%08x.tmp").
  static std::size_t kept_bodies() {
    // Looks at this one level only. The tests' own folders lie here too, but their names have no
    // .tmp extension and are not counted.
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(private_root() + "/tmp"))
      if (entry.path().extension() == ".tmp") ++count;
    return count;
  }
};

TEST_F(WebUnderLoad, BodiesBeyondWhatTheCallerMaySendAre413AndChangeNothing) {
  sign_in();
  const std::string tokens = "csrf_token=" + csrf_ + "&tab_secret=" + secret_;
  // 5000 separators make a body of only about 5 KB, far below the size limit, so its 413 comes
  // from the number of pairs.
  std::string many_pairs;
  for (int i = 0; i < 5000; ++i) many_pairs += "&";
  // A multipart body with boundary B, holding a plain field and a file. It carries no token, so
  // the 413 expected for it has to be decided before the tokens are looked at.
  const std::string with_file = "--B\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nA\r\n"
                                "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f.txt\"\r\n\r\nx\r\n--B--\r\n";
  const std::string urlencoded = "Content-Type: application/x-www-form-urlencoded\r\n";
  const std::string session = "Cookie: " + cookie_ + "\r\n";
  // Two requests announce 2147483648 bytes, that is 2 to the 31st and one more than a signed
  // 32-bit number holds, but send only the four bytes "id=A". They can be answered only from the
  // headers.
  const struct {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"a signed-in form over 64 KiB", raw_post("/pause", session + urlencoded, "id=A&" + tokens + "&x=" + std::string(70000, 'a')), 413},
      {"a signed-in form of more pairs than any page posts", raw_post("/pause", session + urlencoded, "id=A&" + tokens + many_pairs), 413},
      {"a file sent where no page takes one",
       raw_post("/pause", session + "Content-Type: multipart/form-data; boundary=B\r\n", with_file), 413},
      {"a sign-in form over its few fields", raw_post("/signin", urlencoded, "user=a&password=" + std::string(5000, 'a')), 413},
      // Without a session the body is not even read: the refusal needs none.
      {"a body without a session", raw_post("/pause", urlencoded, "id=A&" + std::string(100000, 'a')), 403},
      {"a huge body announced without a session",
       "POST /quillmere/pause HTTP/1.1\r\nHost: 127.0.0.1\r\n" + urlencoded + "Content-Length: 2147483648\r\n\r\nid=A", 403},
      {"a huge body announced with a session",
       "POST /quillmere/pause HTTP/1.1\r\nHost: 127.0.0.1\r\n" + session + urlencoded +
           "Content-Length: 2147483648\r\n\r\nid=A", 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto started = std::chrono::steady_clock::now();
    answer a = send(c.request);
    EXPECT_EQ(a.status, c.status);
    // The rest of an announced body never comes, so a server that waited for it would run past
    // this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "answered without waiting for the body";
  }
  EXPECT_TRUE(manager_->log->empty());
  // A body file goes with the request's last reference, which the server may drop just after
  // the answer.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (kept_bodies() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_EQ(kept_bodies(), 0u) << "a body was kept on disk";
  // The user's own form still goes through.
  EXPECT_EQ(act("/pause", "id=A").status, 200);
  EXPECT_EQ(*manager_->log, std::vector<std::string>{"pause A"});
}

// One client announces 2000 bytes and sends one letter every 100 ms, which would take over three
// minutes. Meanwhile the signed-in user's requests must be answered as usual.
TEST_F(WebUnderLoad, ABodyTrickledToTheSignInHoldsNoSignedInRequest) {
  sign_in();
  const int slow = qm_test::connect_loopback(port_);
  // Checked before the thread is started, since a failed ASSERT returns from the test at once.
  ASSERT_GE(slow, 0);
  qm_test::send_all(slow, "POST /quillmere/signin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 2000\r\n\r\nuser=");
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop && qm_test::send_all(slow, "a")) std::this_thread::sleep_for(100ms);
  });
  for (int round = 0; round < 3; ++round) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(get("/", cookie_).status, 200);
    EXPECT_EQ(act("/pause", "id=A").status, 200);
    // Covers a page and an action together; waiting for the slow body would take far longer than
    // one second.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << round;
  }
  // The thread is stopped and joined before the socket is closed, because it still writes to that
  // descriptor.
  stop = true;
  trickle.join();
  qm_test::close_reset(slow);
}

TEST_F(WebUnderLoad, EveryAnswerForbidsFramingAndSniffingAndIsNotKept) {
  write("style.css", "body{}");
  sign_in();
  // One request for each way an answer can arise: page, refusal, redirect, file and action. A
  // header set in only some of them is noticed.
  const struct {
    const char* what;
    std::function<answer()> send;
  } cases[] = {
      {"the sign-in page", [&] { return get("/signin", ""); }},
      {"a refused sign-in", [&] { return sign_in_as(user, "guess"); }},
      {"the redirect to the sign-in", [&] { return get("/", ""); }},
      {"a refused change", [&] { return post("/pause", "id=A", cookie_); }},
      {"the task list", [&] { return get("/", cookie_); }},
      {"a file of the template folder", [&] { return get("/style.css", cookie_); }},
      {"an action", [&] { return act("/pause", "id=A"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer a = c.send();
    // Status 0 is what parse_answer leaves when no usable answer came; without this check the
    // missing headers would hide the real cause.
    EXPECT_NE(a.status, 0);
    EXPECT_EQ(a.headers["X-Frame-Options"], "DENY");
    EXPECT_EQ(a.headers["Content-Security-Policy"], "frame-ancestors 'none'");
    EXPECT_EQ(a.headers["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(a.headers["Cache-Control"], "no-store");
  }
  // A HEAD of a page gets its headers alone.
  answer head = send("HEAD /quillmere/ HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie_ + "\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // The headers are those of the GET, so the length speaks of the page that was left out and not
  // of the empty body.
  EXPECT_NE(head.headers["Content-Length"], "0");
}

}  // namespace
