// Who may use the web interface: the sign-in against the service's stored account, its sessions
// with their tokens against forged requests, and the growing delay of failed sign-ins' answers.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The name of the session cookie.
constexpr const wchar_t* k_session_cookie = L"qm_session";
// The form field (and the sign-in's fragment key) that carries the tab's secret.
constexpr const wchar_t* k_tab_secret_field = L"tab_secret";

// One signed-in browser: the cookie's value, the token its forms post back, and the secret its tab
// was handed at sign-in. The secret is never put into a page, so whoever only replays the cookie
// (cookies are not kept apart by port) can read pages but change nothing.
struct web_session {
  std::string id;
  std::string csrf_token;
  std::string tab_secret;
  std::chrono::steady_clock::time_point created{}, last_used{};
};

// The sessions of one running web interface. A session ends at sign-out, after a time unused, after
// its whole lifetime, or when too many newer ones were made. Safe to use from any thread.
class web_sessions {
 public:
  using clock_function = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::minutes default_idle_limit{15};
  static constexpr std::chrono::hours default_lifetime{12};
  // Live sessions; a sign-in beyond it ends the one unused for longest.
  static constexpr std::size_t session_limit = 16;
  // The answer to a failed sign-in is held back: the first failure's by the first delay, each
  // further one's twice as long as the one before, up to the longest delay. A failure-free quarter
  // of an hour forgets the failures. Every attempt is looked at, so the right password is let in
  // at once however many wrong ones others post, while guessing takes ever longer per answer.
  static constexpr std::chrono::milliseconds first_delay{500};
  static constexpr std::chrono::seconds longest_delay{30};
  static constexpr std::chrono::minutes failure_memory{15};

  enum class sign_in_result { admitted, refused };

  // Checks the pair against the stored account: the user name with ASCII letter case ignored, the
  // password compared in constant time; an empty stored password admits no one. On success a new
  // session is made and handed out. A refusal counts as a failure; `answer_delay` then says how
  // long its answer is to be held back.
  sign_in_result sign_in(const std::wstring& user, const std::wstring& password, web_session& made,
                         std::chrono::milliseconds* answer_delay = nullptr);
  // The live session whose id the Cookie header's value names, which counts as a use; false when
  // there is none.
  bool find(const std::wstring& cookie_header, web_session& found);
  // Ends the session (sign-out); an unknown id is ignored.
  void end(const std::string& id);
  std::size_t count();

  // Tests put their own clock and limits under the sessions and the sign-in delay.
  void set_clock(clock_function clock);
  void set_limits(std::chrono::steady_clock::duration idle_limit, std::chrono::steady_clock::duration lifetime);
  void set_failure_delays(std::chrono::milliseconds first, std::chrono::milliseconds longest);

 private:
  std::chrono::steady_clock::time_point now();
  bool expired(const web_session& session, std::chrono::steady_clock::time_point at) const;
  std::chrono::milliseconds delay_after_failures() const;

  std::mutex lock_;
  std::vector<web_session> sessions_;
  int failures_ = 0;
  std::chrono::steady_clock::time_point last_failure_{};
  clock_function clock_;
  std::chrono::steady_clock::duration idle_limit_ = default_idle_limit;
  std::chrono::steady_clock::duration lifetime_ = default_lifetime;
  std::chrono::milliseconds first_delay_ = first_delay;
  std::chrono::milliseconds longest_delay_ = longest_delay;
};

// 128 random bits from the system's generator as 32 lower-case hex digits; throws when the
// generator fails, so that no guessable value is ever handed out.
std::string random_token();
// Equality of two texts with ASCII letter case ignored (user names, origins).
bool ascii_iequals(const std::wstring& left, const std::wstring& right);
// Equality of two texts in time that depends only on their lengths.
bool tokens_equal(const std::string& left, const std::string& right);
// The value of the named cookie in a Cookie header; empty when it is not there.
std::string cookie_value(const std::wstring& cookie_header, const std::wstring& name);
// The Set-Cookie value of a session for the web interface at `server_url`; an empty id gives the
// value that makes the browser drop the cookie.
std::wstring session_cookie_header(const std::string& session_id, const std::wstring& server_url);
// The server URL's path, "/" when it has none.
std::wstring server_url_path(const std::wstring& server_url);
// The server URL with `path` ("/signin", "/") after it, without a doubled slash.
std::wstring server_url_join(const std::wstring& server_url, const wchar_t* path);
