// Who may use the web interface: the sign-in against the service's stored account, its sessions
// with their tokens against forged requests, the turns in which passwords are checked, and the
// device cookies of browsers that signed in before.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The names of the session cookie and of the device cookie.
constexpr const wchar_t* k_session_cookie = L"qm_session";
constexpr const wchar_t* k_device_cookie = L"qm_device";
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

// A browser that signed in before: the value of its device cookie, the user it signed in as, and a
// fingerprint of the stored account it was given under, so that a password change ends it.
struct known_device {
  std::string id;
  std::wstring user;  // ASCII lower case
  std::string account;
  std::chrono::steady_clock::time_point created{}, last_used{};
  int wrong_passwords = 0;
};

// The sessions of one running web interface. A session ends at sign-out, after a time unused, after
// its whole lifetime, or when too many newer ones were made. Safe to use from any thread.
//
// How the sign-in resists guessing. Passwords are compared in lines: one line for each browser
// that carries a valid device cookie, one shared by every other attempt. In a line no attempt is
// looked at before its turn: after a failure the next turn comes only once the failure's delay has
// passed, so guesses posted side by side are checked no faster than guesses posted one after the
// other. An attempt that comes early waits for its turn, held without holding a handler thread;
// when a few already wait, it is refused at once (429) unlooked-at. A browser's own line is slowed
// only by its own failures, so a guesser elsewhere cannot keep the user's browser out; a new
// browser shares the guessers' line and waits its turn.
class web_sessions {
 public:
  using clock_function = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::minutes default_idle_limit{15};
  static constexpr std::chrono::hours default_lifetime{12};
  // Live sessions; a sign-in beyond it ends the one unused for longest.
  static constexpr std::size_t session_limit = 16;

  // The turns of a line. A failure's answer is held back by its delay and the line's next turn
  // comes no sooner: the first failure's delay is the first one, each further one's twice the one
  // before, up to the longest. A failure-free quarter of an hour forgets a line's failures; a
  // success does not (or a guesser would get short delays again from each sign-in of the user).
  static constexpr std::chrono::milliseconds first_delay{500};
  static constexpr std::chrono::seconds longest_delay{30};
  static constexpr std::chrono::minutes failure_memory{15};
  // Attempts that may wait for their turn in one line: enough for a user who presses the button
  // twice, few enough that a flood of attempts holds next to no connections; more are refused.
  static constexpr std::size_t waiting_limit = 4;

  // The device cookie: a quarter of a year, so that a browser used now and then stays known; the
  // service keeps at most `device_limit` (the least recently used goes), and a device is ended by
  // a change of the stored account's password or after `device_wrong_limit` wrong passwords in a
  // row came with it (whoever holds the cookie then guesses in the shared line).
  static constexpr std::chrono::hours device_lifetime{24 * 90};
  static constexpr std::size_t device_limit = 32;
  static constexpr int device_wrong_limit = 5;

  enum class sign_in_result {
    admitted,
    refused,
    // Not looked at: the attempt is to wait `wait` for its turn (then `sign_in_when_due`).
    waiting,
    // Not looked at: too many wait; a turn may come in `wait`.
    too_many,
  };

  // One attempt as the sign-in handler posts it.
  struct attempt {
    std::wstring user, password;
    // The value of the browser's device cookie, empty when it has none.
    std::string device;
    // The line the attempt waits in, set when it is told to wait.
    std::string line;
    bool in_line = false;
  };

  // What became of an attempt: on success the session made and the device cookie to hand out; on
  // a refusal how long its answer is to be held back; while waiting, how long until its turn.
  struct outcome {
    sign_in_result result = sign_in_result::refused;
    web_session made;
    std::string device;
    std::chrono::milliseconds wait{0};
  };

  // Takes the attempt into its line. When it is its turn, the pair is checked against the stored
  // account: the user name with ASCII letter case ignored, the password compared in constant time;
  // an empty stored password admits no one. Otherwise it waits (`waiting`, counted in its line) or
  // is refused unlooked-at (`too_many`).
  outcome sign_in(attempt& tried);
  // A waiting attempt whose wait is over: checked when its turn has come, otherwise it waits on.
  outcome sign_in_when_due(attempt& tried);
  // A waiting attempt that will not come back (its client left, the server stops).
  void leave_line(attempt& tried);

  // The live session whose id the Cookie header's value names, which counts as a use; false when
  // there is none.
  bool find(const std::wstring& cookie_header, web_session& found);
  // Ends the session (sign-out); an unknown id is ignored.
  void end(const std::string& id);
  std::size_t count();
  std::size_t device_count();

  // Tests put their own clock and limits under the sessions and the sign-in delay. Turns are kept
  // in real time whatever the clock: they are waited for.
  void set_clock(clock_function clock);
  void set_limits(std::chrono::steady_clock::duration idle_limit, std::chrono::steady_clock::duration lifetime);
  void set_failure_delays(std::chrono::milliseconds first, std::chrono::milliseconds longest);

 private:
  struct line_state {
    int failures = 0;
    std::chrono::steady_clock::time_point last_failure{};  // the settable clock
    std::chrono::steady_clock::time_point next_turn{};     // real time
    std::size_t waiting = 0;
  };

  std::chrono::steady_clock::time_point now();
  bool expired(const web_session& session, std::chrono::steady_clock::time_point at) const;
  std::chrono::milliseconds delay_after(int failures) const;
  // The valid device the cookie names for this user, or null.
  known_device* device_of(const attempt& tried, const std::string& account, std::chrono::steady_clock::time_point at);
  line_state& line_of(const std::string& key);
  outcome take_turn(attempt& tried, bool waited);
  outcome check(attempt& tried, line_state& line, const std::wstring& stored_user, const std::wstring& stored_password,
                const std::string& account, std::chrono::steady_clock::time_point at);

  std::mutex lock_;
  std::vector<web_session> sessions_;
  std::vector<known_device> devices_;
  // Lines by device id; the shared line under the empty key.
  std::map<std::string, line_state> lines_;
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
// The Set-Cookie value of a device cookie for the web interface at `server_url`.
std::wstring device_cookie_header(const std::string& device_id, const std::wstring& server_url);
// The server URL's path, "/" when it has none.
std::wstring server_url_path(const std::wstring& server_url);
// The server URL with `path` ("/signin", "/") after it, without a doubled slash.
std::wstring server_url_join(const std::wstring& server_url, const wchar_t* path);
