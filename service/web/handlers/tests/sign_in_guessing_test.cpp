// Guessing the web sign-in: guesses posted side by side are looked at no faster than one after the
// other, a browser that signed in before keeps a line of its own beside a guesser, and a flood of
// connections holds few descriptors and threads while the sign-in page still answers.
#include "service/web/handlers/tests/web_test_support.h"

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>
#include <vector>

namespace {

using namespace web_test;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

// An answer and when its connection closed; status 0 for a connection closed without one.
struct timed_answer {
  answer got;
  clock_type::time_point at{};
  bool closed = false;
};

class SignInGuessing : public WebInterface {
 protected:
  void SetUp() override {
    WebInterface::SetUp();
    // The page shows the text of the wait as well.
    write("signin.html", std::string(sign_in_page) + " wait={var%signin_wait%}");
  }

  std::string sign_in_form(const std::string& name, const std::string& secret) const {
    return "user=" + form_encode(name) + "&password=" + form_encode(secret);
  }
  std::string sign_in_request(const std::string& name, const std::string& secret, const std::string& cookie) const {
    const std::string form = sign_in_form(name, secret);
    return "POST /quillmere/signin HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
           "\r\n\r\n" + form;
  }
  // A sign-in sent on a connection of its own, its answer left to be read; -1 when refused.
  int post_without_waiting(const std::string& name, const std::string& secret, const std::string& cookie = "") {
    int fd = qm_test::connect_loopback(port_);
    if (fd >= 0) qm_test::send_all(fd, sign_in_request(name, secret, cookie));
    return fd;
  }
  // Reads every connection until the server closes it or `until` passes.
  static std::vector<timed_answer> read_answers(const std::vector<int>& fds, clock_type::time_point until) {
    std::vector<timed_answer> answers(fds.size());
    std::vector<std::string> texts(fds.size());
    std::size_t open = 0;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i] < 0) {
        answers[i].closed = true;
        answers[i].at = clock_type::now();
      } else {
        ++open;
      }
    }
    while (open > 0 && clock_type::now() < until) {
      std::vector<pollfd> watched;
      std::vector<std::size_t> index;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (answers[i].closed) continue;
        watched.push_back(pollfd{fds[i], POLLIN, 0});
        index.push_back(i);
      }
      const auto left = std::chrono::duration_cast<milliseconds>(until - clock_type::now()).count();
      if (::poll(watched.data(), watched.size(), static_cast<int>(std::max<long long>(1, left))) <= 0) continue;
      for (std::size_t w = 0; w < watched.size(); ++w) {
        if (!watched[w].revents) continue;
        const std::size_t i = index[w];
        char buffer[4096];
        ssize_t n = ::recv(fds[i], buffer, sizeof(buffer), 0);
        if (n > 0) {
          texts[i].append(buffer, static_cast<std::size_t>(n));
          continue;
        }
        answers[i].closed = true;
        answers[i].at = clock_type::now();
        answers[i].got = parse_answer(texts[i]);
        --open;
      }
    }
    return answers;
  }
  // The delays of the first `failures` failures together, as the sessions count them.
  static milliseconds delays_of(int failures, milliseconds first, milliseconds longest) {
    milliseconds total{0};
    for (int k = 1; k <= failures; ++k) total += std::min<milliseconds>(first * (1LL << std::min(k - 1, 20)), longest);
    return total;
  }
};

TEST_F(SignInGuessing, GuessesSideBySideAreLookedAtNoFasterThanOneAfterAnother) {
  constexpr milliseconds first{200}, longest{800};
  factory_->sessions().set_failure_delays(first, longest);
  constexpr int guesses = 200;
  const auto started = clock_type::now();
  std::vector<int> fds;
  for (int i = 0; i + 1 < guesses; ++i) fds.push_back(post_without_waiting(user, "guess" + std::to_string(i)));
  // The right password among them, sent last.
  fds.push_back(post_without_waiting(user, password));
  const auto answers = read_answers(fds, started + 120s);
  for (int fd : fds)
    if (fd >= 0) qm_test::close_reset(fd);

  int refused = 0, unlooked = 0, other = 0;
  clock_type::time_point last_refusal = started;
  std::vector<clock_type::time_point> refusals;
  for (std::size_t i = 0; i + 1 < answers.size(); ++i) {
    ASSERT_TRUE(answers[i].closed) << "guess " << i << " got no end";
    switch (answers[i].got.status) {
      case 403:
        ++refused;
        refusals.push_back(answers[i].at);
        last_refusal = std::max(last_refusal, answers[i].at);
        break;
      case 429:
      case 0:  // reset: one client may not hold more connections
        ++unlooked;
        break;
      default:
        ++other;
    }
  }
  EXPECT_EQ(other, 0);
  ASSERT_GE(refused, 1);
  // After each failure the next guess waits for the failure's delay: the last one looked at cannot
  // have been refused before the delays of all those before it had passed.
  EXPECT_GE(last_refusal - started, delays_of(refused - 1, first, longest))
      << refused << " guesses looked at, the last refused after "
      << std::chrono::duration_cast<milliseconds>(last_refusal - started).count() << " ms";
  EXPECT_GT(unlooked, 0) << "guesses beyond the few waiting are refused without a look";

  // The right password is let in only after the turns of the failures before it.
  clock_type::time_point admitted_at{};
  int failures_before = 0;
  const auto& right = answers.back();
  if (right.got.status == 303) {
    admitted_at = right.at;
    // Refusals seen before it; the last of them may have been sent with it.
    failures_before = static_cast<int>(std::count_if(refusals.begin(), refusals.end(),
                                                     [&](auto at) { return at < right.at; })) - 1;
  } else {
    EXPECT_TRUE(right.got.status == 429 || right.got.status == 0) << right.got.status;
    // Posted again once every guess is answered, it waits for the turn after the last failure.
    const answer again = parse_answer(qm_test::exchange(port_, sign_in_request(user, password, ""), 60s));
    ASSERT_EQ(again.status, 303);
    admitted_at = clock_type::now();
    failures_before = refused;
  }
  EXPECT_GE(admitted_at - started, delays_of(std::max(0, failures_before), first, longest));
}

TEST_F(SignInGuessing, AGuesserKeepsAKnownBrowserOutNoLongerThanItsOwnFirstDelay) {
  // A first delay well above what a loaded machine adds to two sign-ins.
  constexpr milliseconds first{1000};
  constexpr milliseconds slack{1500};
  factory_->sessions().set_failure_delays(first, web_sessions::longest_delay);
  // The browser signed in before, and signed out since: it keeps its device cookie.
  sign_in();
  EXPECT_FALSE(device_.empty()) << "no device cookie was handed out";
  ASSERT_EQ(act("/signout", "").status, 303);

  // A guesser on two connections posts wrong passwords without pause.
  std::atomic<bool> done{false};
  std::atomic<int> refused{0};
  auto guess = [&] {
    while (!done)
      if (sign_in_as(user, "guess").status == 403) ++refused;
  };
  const auto guessing_since = clock_type::now();
  std::thread one(guess), two(guess);
  // Once the guesser's failures count, the browser signs in: it mistypes first, then gets it right.
  const auto until = clock_type::now() + 30s;
  while (refused == 0 && clock_type::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_GT(refused.load(), 0);
  const auto asked = clock_type::now();
  const answer typo = post("/signin", sign_in_form(user, "typo"), device_);
  const auto typo_took = clock_type::now() - asked;
  const answer right = post("/signin", sign_in_form(user, password), device_);
  const auto took = clock_type::now() - asked;
  const auto guessed_for = clock_type::now() - guessing_since;
  const int refused_then = refused;
  done = true;
  one.join();
  two.join();

  EXPECT_EQ(typo.status, 403);
  EXPECT_GE(typo_took, first) << "the browser's own failure is answered after its own delay";
  EXPECT_EQ(right.status, 303);
  EXPECT_LT(took, first + slack) << std::chrono::duration_cast<milliseconds>(took).count() << " ms";
  // The guesser's own guesses were looked at no more often than the turns of the shared line allow.
  int turns = 1;
  while (delays_of(turns, first, web_sessions::longest_delay) <= guessed_for) ++turns;
  EXPECT_LE(refused_then, turns) << refused_then << " guesses refused in "
                                 << std::chrono::duration_cast<milliseconds>(guessed_for).count() << " ms";
}

// Which attempts a device cookie takes past a blocked shared line: a browser's own cookie, for its
// user, until the password changes or a few wrong passwords came with it.
struct device_case {
  const char* what;
  // Done after the browser signed in (its cookies and form tokens in the fixture).
  std::function<void(SignInGuessing&)> before;
  // The cookie, user and password of the attempt.
  std::function<std::string(SignInGuessing&)> cookie;
  std::string user, password;
  bool own_line;
};

void PrintTo(const device_case& c, std::ostream* out) { *out << c.what; }

class DeviceCookie : public SignInGuessing, public ::testing::WithParamInterface<device_case> {
 public:
  using SignInGuessing::password;
  using SignInGuessing::user;
  using SignInGuessing::act;
  using SignInGuessing::device_;
  using SignInGuessing::post;
  using SignInGuessing::sign_in_form;
};

TEST_P(DeviceCookie, TakesItsOwnLineOnlyWhileValid) {
  const device_case& c = GetParam();
  answer first = sign_in_as(user, password);
  ASSERT_EQ(first.status, 303);
  const std::string device_set = [&] {
    for (const auto& cookie : first.cookies)
      if (cookie.rfind("qm_device=", 0) == 0) return cookie;
    return std::string();
  }();
  ASSERT_FALSE(device_set.empty()) << "no device cookie was handed out";
  EXPECT_TRUE(std::regex_match(device_set, std::regex("qm_device=[0-9a-f]{32}; Path=/quillmere; Max-Age=[0-9]+; "
                                                      "HttpOnly; SameSite=Strict")))
      << device_set;
  EXPECT_GE(std::stoll(device_set.substr(device_set.find("Max-Age=") + 8)),
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::hours(24 * 30)).count())
      << "a device cookie lives long";
  sign_in();
  if (c.before) c.before(*this);

  // The shared line blocked: one guess refused late, then as many waiting as may wait, until a
  // guess is refused unlooked-at.
  factory_->sessions().set_failure_delays(30s, 30s);
  std::vector<int> blockers;
  bool blocked = false;
  for (int i = 0; i < 20 && !blocked; ++i) {
    int fd = post_without_waiting(user, "guess");
    ASSERT_GE(fd, 0);
    blockers.push_back(fd);
    const auto got = read_answers({fd}, clock_type::now() + 300ms);
    blocked = got[0].closed && got[0].got.status == 429;
  }
  ASSERT_TRUE(blocked) << "the shared line never filled";
  answer without = post("/signin", sign_in_form(user, password), "");
  EXPECT_EQ(without.status, 429);
  EXPECT_NE(without.headers.count("Retry-After"), 0u);
  EXPECT_NE(without.body.find("wait=Too many failed sign-ins; try again in " + without.headers["Retry-After"] + " s"),
            std::string::npos)
      << without.body;

  const answer a = post("/signin", sign_in_form(c.user, c.password), c.cookie(*this));
  if (c.own_line) {
    EXPECT_EQ(a.status, 303);
    EXPECT_FALSE(set_cookie(a, "qm_session").empty());
  } else {
    EXPECT_EQ(a.status, 429);
    EXPECT_EQ(a.headers.count("Set-Cookie"), 0u);
  }
  for (int fd : blockers) qm_test::close_reset(fd);
}

std::string own_device(SignInGuessing& test) { return static_cast<DeviceCookie&>(test).device_; }

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceCookie,
    ::testing::Values(
        device_case{"the browser's own", nullptr, own_device, DeviceCookie::user, DeviceCookie::password, true},
        device_case{"kept across a sign-out",
                    [](SignInGuessing& test) {
                      auto& t = static_cast<DeviceCookie&>(test);
                      ASSERT_EQ(t.act("/signout", "").status, 303);
                    },
                    own_device, DeviceCookie::user, DeviceCookie::password, true},
        device_case{"with the user name in other ASCII case", nullptr, own_device, "owner@EXAMPLE.com",
                    DeviceCookie::password, true},
        device_case{"for another user", nullptr, own_device, "someone@example.com", DeviceCookie::password, false},
        device_case{"one the service never gave", nullptr,
                    [](SignInGuessing&) { return std::string("qm_device=00000000000000000000000000000000"); },
                    DeviceCookie::user, DeviceCookie::password, false},
        device_case{"after a password change",
                    [](SignInGuessing&) { CSyncServiceLoginSettings().Password.SetValue(ATL::CStringW(L"changed")); },
                    own_device, DeviceCookie::user, "changed", false},
        device_case{"after a few wrong passwords came with it",
                    [](SignInGuessing& test) {
                      auto& t = static_cast<DeviceCookie&>(test);
                      for (int i = 0; i < web_sessions::device_wrong_limit; ++i)
                        ASSERT_EQ(t.post("/signin", t.sign_in_form(DeviceCookie::user, "typo"), t.device_).status, 403);
                    },
                    own_device, DeviceCookie::user, DeviceCookie::password, false}),
    [](const ::testing::TestParamInfo<device_case>& info) {
      std::string name;
      for (const char* c = info.param.what; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      return name;
    });

TEST_F(SignInGuessing, AThousandConnectionsPostingWrongPasswordsHoldFewDescriptorsAndThreads) {
  constexpr int connections = 1000;
  // The service's own delays: a held answer lasts long enough to be counted.
  factory_->sessions().set_failure_delays(web_sessions::first_delay, web_sessions::longest_delay);
  // Client and server share this process: room for every client socket and one per client on the
  // server's side (what an unbounded server would take), below the process's hard limit.
  rlimit saved{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
  const rlim_t needed = qm_test::open_descriptors() + 2 * connections + 256;
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < needed)
    GTEST_SKIP() << "the descriptor limit " << saved.rlim_max << " is below the " << needed << " needed";
  rlimit raised = saved;
  raised.rlim_cur = std::max<rlim_t>(saved.rlim_cur, needed);
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &raised));

  std::atomic<bool> stop{false};
  std::atomic<std::size_t> clients{0}, server_peak{0}, threads_peak{0};
  const std::size_t descriptors_before = qm_test::open_descriptors();
  std::thread sampler([&] {
    while (!stop) {
      // Counted before its socket exists; a sample taken while clients were added is not used, as
      // it may hold sockets the count missed.
      const std::size_t counted = clients;
      const std::size_t open = qm_test::open_descriptors();
      if (counted == clients) {
        const std::size_t server = open > descriptors_before + counted ? open - descriptors_before - counted : 0;
        if (server > server_peak) server_peak = server;
      }
      const std::size_t threads = qm_test::proc_entries("/proc/self/task");
      if (threads > threads_peak) threads_peak = threads;
      std::this_thread::sleep_for(2ms);
    }
  });
  // The sampler is running: what the flood adds is measured from here.
  while (threads_peak == 0) std::this_thread::yield();
  const std::size_t threads_before = qm_test::proc_entries("/proc/self/task");

  std::vector<int> fds;
  for (int i = 0; i < connections; ++i) {
    ++clients;
    fds.push_back(post_without_waiting(user, "guess" + std::to_string(i)));
  }
  // The flood's connections stay open on its side; all but the few waiting their turn are answered
  // (or were reset) soon.
  const auto until = clock_type::now() + 20s;
  std::size_t unanswered = fds.size();
  while (unanswered > 8 && clock_type::now() < until) {
    unanswered = 0;
    for (int fd : fds) {
      pollfd p{fd, POLLIN, 0};
      if (fd >= 0 && ::poll(&p, 1, 0) == 0) ++unanswered;
    }
    if (unanswered > 8) std::this_thread::sleep_for(20ms);
  }
  EXPECT_LE(unanswered, 8u) << "flood connections still held by the server";
  const answer page = get("/signin", "");
  stop = true;
  sampler.join();
  for (int fd : fds)
    if (fd >= 0) qm_test::close_reset(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body.rfind("SIGNIN", 0), 0u) << page.body;
  // The connections one address may hold, and the files of the bodies being read or waiting for
  // the handler (each with its sharing lock): far from one per client.
  EXPECT_LE(server_peak.load(), 200u) << "descriptors the server held at most";
  EXPECT_LE(threads_peak.load(), threads_before + 2) << "threads at most, " << threads_before << " before";
}

}  // namespace
