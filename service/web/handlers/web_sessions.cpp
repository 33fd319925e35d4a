// Sign-in, sessions, the turns of the sign-in's lines and the device cookies of the web interface.
#include "service/web/handlers/web_sessions.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "servicecontroller/service_store.h"
#include "utils/crypto/hex_string.h"
#include "utils/text_conversion.h"

namespace {

// Decides who may sign in, how soon the next attempt is tried, and which session or device a
// cookie stands for. An attempt enters through sign_in, is sorted by take_turn into the line of
// its known device or the shared line with the empty key, and reaches check when its turn is due.
// Attempts told to wait come back through sign_in_when_due or give up their place with leave_line.
// Sessions, devices and lines share one lock, taken by the public methods; the helpers behind them
// expect it to be held.
wchar_t ascii_lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Digests of equal length, so that the comparison takes the same time whatever was typed.
std::vector<unsigned char> digest(const std::string& text) {
  std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), out.data(), &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("Can't hash the password");
  // The buffer has room for the longest digest; cutting it to the real size leaves 32 bytes for
  // SHA-256, whatever the length of the text.
  out.resize(size);
  return out;
}

bool same_password(const std::wstring& stored, const std::wstring& typed) {
  auto left = digest(utils::wstring_to_utf8(stored));
  auto right = digest(utils::wstring_to_utf8(typed));
  return CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

// What a device was given under: a password change (or another account) ends it. Only a digest
// is kept.
std::string account_fingerprint(const std::wstring& user, const std::wstring& password) {
  std::wstring lowered = user;
  for (auto& c : lowered) c = ascii_lower(c);
  // The zero byte keeps the two parts apart: without it, user "ab" with password "c" would give
  // the same digest as user "a" with password "bc".
  auto bytes = digest(utils::wstring_to_utf8(lowered) + std::string(1, '\0') + utils::wstring_to_utf8(password));
  return std::string(bytes.begin(), bytes.end());
}

std::wstring trim(const std::wstring& text) {
  auto first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return L"";
  auto last = text.find_last_not_of(L" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

bool ascii_iequals(const std::wstring& left, const std::wstring& right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i)
    if (ascii_lower(left[i]) != ascii_lower(right[i])) return false;
  return true;
}

std::string random_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) throw std::runtime_error("Can't make a random token");
  char digits[2 * sizeof(bytes) + 1];
  // 16 random bytes become 32 hex digits; the buffer has one more place for a terminator, which is
  // left out of the returned string.
  qm_crypt::hex_string_encode().process_data(bytes, sizeof(bytes), digits, sizeof(digits));
  return std::string(digits, 2 * sizeof(bytes));
}

bool tokens_equal(const std::string& left, const std::string& right) {
  // Two empty tokens count as different, so a missing cookie or id can't match anything.
  // CRYPTO_memcmp needs equal lengths, hence the size check first.
  if (left.size() != right.size() || left.empty()) return false;
  return CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

std::string cookie_value(const std::wstring& cookie_header, const std::wstring& name) {
  std::size_t start = 0;
  // For "a=1; b=2" the pieces are "a=1" and " b=2", and trimming drops the blank after the
  // semicolon. The first pair with the wanted name wins, and its value may itself hold an equals
  // sign, since the split is at the first one.
  while (start <= cookie_header.size()) {
    std::size_t end = cookie_header.find(L';', start);
    std::wstring pair = trim(cookie_header.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    auto equals = pair.find(L'=');
    if (equals != std::wstring::npos && trim(pair.substr(0, equals)) == name)
      return utils::wstring_to_utf8(trim(pair.substr(equals + 1)));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return std::string();
}

std::wstring server_url_path(const std::wstring& server_url) {
  auto scheme = server_url.find(L"://");
  std::size_t host = scheme == std::wstring::npos ? 0 : scheme + 3;
  auto slash = server_url.find(L'/', host);
  if (slash == std::wstring::npos) return L"/";
  std::wstring path = server_url.substr(slash);
  return path.empty() ? L"/" : path;
}

std::wstring server_url_join(const std::wstring& server_url, const wchar_t* path) {
  std::wstring base = server_url;
  while (!base.empty() && base.back() == L'/') base.pop_back();
  return base + path;
}

// An empty session id makes the header that deletes the cookie, through Max-Age=0. With an id no
// age is given, so the browser keeps the cookie for its own session. The path must be the same in
// both cases, or the deletion would miss the cookie.
std::wstring session_cookie_header(const std::string& session_id, const std::wstring& server_url) {
  return std::wstring(k_session_cookie) + L"=" + utils::utf8_to_wstring(session_id) +
         L"; Path=" + server_url_path(server_url) + (session_id.empty() ? L"; Max-Age=0" : L"") +
         L"; HttpOnly; SameSite=Strict";
}

std::wstring device_cookie_header(const std::string& device_id, const std::wstring& server_url) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(web_sessions::device_lifetime).count();
  return std::wstring(k_device_cookie) + L"=" + utils::utf8_to_wstring(device_id) + L"; Path=" +
         server_url_path(server_url) + L"; Max-Age=" + std::to_wstring(seconds) + L"; HttpOnly; SameSite=Strict";
}

void web_sessions::set_clock(clock_function clock) {
  std::lock_guard guard(lock_);
  clock_ = std::move(clock);
}

void web_sessions::set_limits(std::chrono::steady_clock::duration idle_limit,
                              std::chrono::steady_clock::duration lifetime) {
  std::lock_guard guard(lock_);
  idle_limit_ = idle_limit;
  lifetime_ = lifetime;
}

// Reads clock_, so the caller must hold the lock.
std::chrono::steady_clock::time_point web_sessions::now() {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool web_sessions::expired(const web_session& session, std::chrono::steady_clock::time_point at) const {
  // Use moves last_used but not created, so a session in steady use still ends when its lifetime
  // is over.
  return at - session.last_used >= idle_limit_ || at - session.created >= lifetime_;
}

void web_sessions::set_failure_delays(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
  std::lock_guard guard(lock_);
  first_delay_ = first;
  longest_delay_ = longest;
}

std::chrono::milliseconds web_sessions::delay_after(int failures) const {
  if (failures <= 0) return std::chrono::milliseconds::zero();
  // With a first delay of 1 second, failures 1, 2, 3 and 4 give 1, 2, 4 and 8 seconds, until the
  // longest delay takes over. The cap of 20 doublings keeps the shift in range however high the
  // count goes.
  const int doublings = std::min(failures - 1, 20);
  return std::min<std::chrono::milliseconds>(first_delay_ * (1LL << doublings), longest_delay_);
}

// Finds the known device an attempt comes from; both its id and its user name must match. The
// pointer leads into devices_ and is good only until that list changes, so callers should copy
// what they need from it.
known_device* web_sessions::device_of(const attempt& tried, const std::string& account,
                                      std::chrono::steady_clock::time_point at) {
  // Devices given under another password, and old ones, are ended here.
  devices_.erase(std::remove_if(devices_.begin(), devices_.end(),
                                [&](const known_device& device) {
                                  return device.account != account || at - device.created >= device_lifetime;
                                }),
                 devices_.end());
  if (tried.device.empty()) return nullptr;
  for (auto& device : devices_)
    if (tokens_equal(device.id, tried.device) && ascii_iequals(device.user, tried.user)) return &device;
  return nullptr;
}

web_sessions::line_state& web_sessions::line_of(const std::string& key) {
  // Lines of ended devices go once nobody waits in them.
  for (auto it = lines_.begin(); it != lines_.end();) {
    // The shared line and the line asked for are kept in any case. A line with waiting attempts
    // also outlives its device, because those attempts still hold its key and are counted in it.
    bool device_lives = it->first.empty() || it->first == key ||
                        std::any_of(devices_.begin(), devices_.end(),
                                    [&](const known_device& device) { return device.id == it->first; });
    if (!device_lives && it->second.waiting == 0)
      it = lines_.erase(it);
    else
      ++it;
  }
  return lines_[key];
}

web_sessions::outcome web_sessions::sign_in(attempt& tried) {
  std::lock_guard guard(lock_);
  // A new attempt starts without a place. If the caller reuses one that is still in a line,
  // leave_line must come first, or its old place stays counted.
  tried.in_line = false;
  tried.line.clear();
  return take_turn(tried, false);
}

web_sessions::outcome web_sessions::sign_in_when_due(attempt& tried) {
  std::lock_guard guard(lock_);
  if (!tried.in_line) return take_turn(tried, false);
  return take_turn(tried, true);
}

void web_sessions::leave_line(attempt& tried) {
  std::lock_guard guard(lock_);
  // An attempt that had its turn, or never joined, has no place to give back, so a second call
  // does nothing.
  if (!tried.in_line) return;
  tried.in_line = false;
  auto it = lines_.find(tried.line);
  if (it != lines_.end() && it->second.waiting > 0) --it->second.waiting;
}

web_sessions::outcome web_sessions::take_turn(attempt& tried, bool waited) {
  // Two clocks are in use. The replaceable one dates sessions, devices and failures, while turns
  // are measured on the real steady clock, since callers really wait for them.
  const auto at = now();
  const auto real = std::chrono::steady_clock::now();
  // The stored login is read anew for each try, so a password changed while an attempt waits
  // applies to it when its turn comes.
  CSyncServiceLoginSettings stored;
  std::wstring stored_user = static_cast<const wchar_t*>(stored.UserName.GetValue());
  std::wstring stored_password = static_cast<const wchar_t*>(stored.Password.GetValue());
  const std::string account = account_fingerprint(stored_user, stored_password);
  if (!waited) {
    known_device* device = device_of(tried, account, at);
    tried.line = device ? device->id : std::string();
  } else {
    // Called just to end outdated devices. The attempt stays in the line it joined, even if its
    // device is gone by now.
    device_of(tried, account, at);
  }
  line_state& line = line_of(tried.line);
  // After a quiet spell the count starts again. The next turn is also pulled back to the present,
  // or a long delay from the forgotten failures would still hold.
  if (line.failures && at - line.last_failure >= failure_memory) {
    line.failures = 0;
    line.next_turn = std::min(line.next_turn, real);
  }

  outcome out;
  const bool turn_due = real >= line.next_turn;
  // A newcomer goes straight to the check only if nobody is waiting; otherwise it joins the line
  // even when a turn is free, so it can't overtake. Among the waiting, the first to ask once the
  // turn is due gets it.
  if (turn_due && (waited || line.waiting == 0)) {
    if (waited) {
      tried.in_line = false;
      if (line.waiting > 0) --line.waiting;
    }
    return check(tried, line, stored_user, stored_password, account, at);
  }
  const auto until_turn = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(line.next_turn - real),
                                    std::chrono::milliseconds::zero());
  if (waited) {
    out.result = sign_in_result::waiting;
    out.wait = until_turn;
    return out;
  }
  if (line.waiting >= waiting_limit) {
    // The earliest a turn may be free: the next one, and one delay for each attempt ahead.
    out.result = sign_in_result::too_many;
    out.wait = until_turn;
    // With 2 failures, 2 attempts waiting and a first delay of 1 second, this adds the delays
    // after failures 3 and 4, so 4 + 8 = 12 seconds on top of the time to the next turn, unless
    // the longest delay cuts them.
    for (std::size_t ahead = 1; ahead <= line.waiting; ++ahead) out.wait += delay_after(line.failures + static_cast<int>(ahead));
    return out;
  }
  // From here the place is counted until the attempt gets its turn or leave_line is called; an
  // abandoned one would keep newcomers from being checked at once.
  ++line.waiting;
  tried.in_line = true;
  out.result = sign_in_result::waiting;
  out.wait = until_turn;
  return out;
}

web_sessions::outcome web_sessions::check(attempt& tried, line_state& line, const std::wstring& stored_user,
                                          const std::wstring& stored_password, const std::string& account,
                                          std::chrono::steady_clock::time_point at) {
  outcome out;
  // The device is looked up again by its id, because it may have been ended while the attempt
  // waited. An attempt from the shared line has no id and matches none.
  auto device = std::find_if(devices_.begin(), devices_.end(), [&](const known_device& known) {
    return !tried.line.empty() && known.id == tried.line;
  });
  // Both checks always run, so the time taken does not tell which of the two failed.
  bool user_ok = ascii_iequals(stored_user, tried.user);
  bool password_ok = same_password(stored_password, tried.password);
  // With no password stored, nobody is admitted, not even with an empty one typed.
  if (stored_password.empty() || !user_ok || !password_ok) {
    ++line.failures;
    line.last_failure = at;
    out.result = sign_in_result::refused;
    out.wait = delay_after(line.failures);
    line.next_turn = std::chrono::steady_clock::now() + out.wait;
    // Too many wrong passwords without a success between them end the device. Its cookie then
    // matches nothing, and later attempts with it go to the shared line.
    if (device != devices_.end() && ++device->wrong_passwords >= device_wrong_limit) devices_.erase(device);
    return out;
  }
  // The failures are kept: a success of the real user does not give a guesser fresh short delays.
  sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                 [&](const web_session& session) { return expired(session, at); }),
                  sessions_.end());
  // Expired sessions are removed first, so a live one is dropped only when the limit is still
  // reached, and then it is the one unused for longest.
  if (sessions_.size() >= session_limit) {
    sessions_.erase(std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
      return a.last_used < b.last_used;
    }));
  }
  // Creation and last use start at the same moment, so both limits run from the sign-in.
  out.made = web_session{random_token(), random_token(), random_token(), at, at};
  sessions_.push_back(out.made);
  // A known device keeps its id and its creation time, so signing in again does not extend its
  // lifetime. An unknown one is recorded under the current account digest, which device_of
  // compares on later attempts.
  if (device != devices_.end()) {
    device->last_used = at;
    device->wrong_passwords = 0;
    out.device = device->id;
  } else {
    if (devices_.size() >= device_limit) {
      devices_.erase(std::min_element(devices_.begin(), devices_.end(), [](const auto& a, const auto& b) {
        return a.last_used < b.last_used;
      }));
    }
    std::wstring user = stored_user;
    for (auto& c : user) c = ascii_lower(c);
    devices_.push_back(known_device{random_token(), user, account, at, at, 0});
    out.device = devices_.back().id;
  }
  out.result = sign_in_result::admitted;
  return out;
}

// Turns the session cookie into a copy of the live session, which stays usable after the lock is
// released. Each hit restarts the idle time; an expired session is removed on the spot and
// reported as not found.
bool web_sessions::find(const std::wstring& cookie_header, web_session& found) {
  std::string id = cookie_value(cookie_header, k_session_cookie);
  if (id.empty()) return false;
  std::lock_guard guard(lock_);
  auto at = now();
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (!tokens_equal(it->id, id)) continue;
    if (expired(*it, at)) {
      sessions_.erase(it);
      return false;
    }
    it->last_used = at;
    found = *it;
    return true;
  }
  return false;
}

void web_sessions::end(const std::string& id) {
  std::lock_guard guard(lock_);
  // An empty id matches no session, so ending without a cookie is harmless.
  sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                 [&](const web_session& session) { return tokens_equal(session.id, id); }),
                  sessions_.end());
}

std::size_t web_sessions::count() {
  std::lock_guard guard(lock_);
  // Expired sessions are counted too until a successful sign-in or a lookup of their own id
  // removes them.
  return sessions_.size();
}

std::size_t web_sessions::device_count() {
  std::lock_guard guard(lock_);
  return devices_.size();
}
