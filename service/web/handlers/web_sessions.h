// Who may use the web interface: the sign-in against the service's stored account, its sessions
// with their tokens against forged requests, and the limit on failed sign-ins.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The name of the session cookie.
constexpr const wchar_t* k_session_cookie = L"qm_session";

// One signed-in browser: the cookie's value and the token its forms must post back.
struct web_session {
  std::string id;
  std::string csrf_token;
};

// The sessions of one running web interface; they end only with it. Safe to use from any thread.
class web_sessions {
 public:
  using clock_function = std::function<std::chrono::steady_clock::time_point()>;

  // Failed sign-ins counted within this window; at the limit every attempt is refused unseen.
  static constexpr int failure_limit = 5;
  static constexpr std::chrono::seconds failure_window{60};

  enum class sign_in_result { admitted, refused, limited };

  // Checks the pair against the stored account: the user name with ASCII letter case ignored, the
  // password compared in constant time; an empty stored password admits no one. On success a new
  // session is made and handed out.
  sign_in_result sign_in(const std::wstring& user, const std::wstring& password, web_session& made);
  // The session whose id the Cookie header's value names; false when there is none.
  bool find(const std::wstring& cookie_header, web_session& found);

  // Tests put their own clock under the failure window.
  void set_clock(clock_function clock);

 private:
  std::chrono::steady_clock::time_point now();

  std::mutex lock_;
  std::vector<web_session> sessions_;
  std::deque<std::chrono::steady_clock::time_point> failures_;
  clock_function clock_;
};

// 128 random bits from the system's generator as 32 lower-case hex digits; throws when the
// generator fails, so that no guessable value is ever handed out.
std::string random_token();
// Equality of two texts in time that depends only on their lengths.
bool tokens_equal(const std::string& left, const std::string& right);
// The value of the named cookie in a Cookie header; empty when it is not there.
std::string cookie_value(const std::wstring& cookie_header, const std::wstring& name);
// The Set-Cookie value of a session for the web interface at `server_url`.
std::wstring session_cookie_header(const std::string& session_id, const std::wstring& server_url);
// The server URL's path, "/" when it has none.
std::wstring server_url_path(const std::wstring& server_url);
// The server URL with `path` ("/signin", "/") after it, without a doubled slash.
std::wstring server_url_join(const std::wstring& server_url, const wchar_t* path);
