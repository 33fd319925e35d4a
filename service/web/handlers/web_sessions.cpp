// Sign-in, sessions and the delay of failed sign-ins' answers of the web interface.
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

wchar_t ascii_lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Digests of equal length, so that the comparison takes the same time whatever was typed.
std::vector<unsigned char> digest(const std::string& text) {
  std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), out.data(), &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("Can't hash the password");
  out.resize(size);
  return out;
}

bool same_password(const std::wstring& stored, const std::wstring& typed) {
  auto left = digest(utils::wstring_to_utf8(stored));
  auto right = digest(utils::wstring_to_utf8(typed));
  return CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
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
  qm_crypt::hex_string_encode().process_data(bytes, sizeof(bytes), digits, sizeof(digits));
  return std::string(digits, 2 * sizeof(bytes));
}

bool tokens_equal(const std::string& left, const std::string& right) {
  if (left.size() != right.size() || left.empty()) return false;
  return CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

std::string cookie_value(const std::wstring& cookie_header, const std::wstring& name) {
  std::size_t start = 0;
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

std::wstring session_cookie_header(const std::string& session_id, const std::wstring& server_url) {
  return std::wstring(k_session_cookie) + L"=" + utils::utf8_to_wstring(session_id) +
         L"; Path=" + server_url_path(server_url) + (session_id.empty() ? L"; Max-Age=0" : L"") +
         L"; HttpOnly; SameSite=Strict";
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

std::chrono::steady_clock::time_point web_sessions::now() {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool web_sessions::expired(const web_session& session, std::chrono::steady_clock::time_point at) const {
  return at - session.last_used >= idle_limit_ || at - session.created >= lifetime_;
}

void web_sessions::set_failure_delays(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
  std::lock_guard guard(lock_);
  first_delay_ = first;
  longest_delay_ = longest;
}

std::chrono::milliseconds web_sessions::delay_after_failures() const {
  if (failures_ <= 0) return std::chrono::milliseconds::zero();
  const int doublings = std::min(failures_ - 1, 20);
  return std::min<std::chrono::milliseconds>(first_delay_ * (1LL << doublings), longest_delay_);
}

web_sessions::sign_in_result web_sessions::sign_in(const std::wstring& user, const std::wstring& password,
                                                   web_session& made, std::chrono::milliseconds* answer_delay) {
  std::lock_guard guard(lock_);
  auto at = now();
  if (failures_ && at - last_failure_ >= failure_memory) failures_ = 0;
  if (answer_delay) *answer_delay = std::chrono::milliseconds::zero();

  CSyncServiceLoginSettings stored;
  std::wstring stored_user = static_cast<const wchar_t*>(stored.UserName.GetValue());
  std::wstring stored_password = static_cast<const wchar_t*>(stored.Password.GetValue());
  // Both checks always run, so the time taken does not tell which of the two failed.
  bool user_ok = ascii_iequals(stored_user, user);
  bool password_ok = same_password(stored_password, password);
  if (stored_password.empty() || !user_ok || !password_ok) {
    ++failures_;
    last_failure_ = at;
    if (answer_delay) *answer_delay = delay_after_failures();
    return sign_in_result::refused;
  }
  // The failures are kept: a success of the real user does not give a guesser fresh short delays.
  sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                 [&](const web_session& session) { return expired(session, at); }),
                  sessions_.end());
  if (sessions_.size() >= session_limit) {
    sessions_.erase(std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
      return a.last_used < b.last_used;
    }));
  }
  made = web_session{random_token(), random_token(), random_token(), at, at};
  sessions_.push_back(made);
  return sign_in_result::admitted;
}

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
  sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                 [&](const web_session& session) { return tokens_equal(session.id, id); }),
                  sessions_.end());
}

std::size_t web_sessions::count() {
  std::lock_guard guard(lock_);
  return sessions_.size();
}
