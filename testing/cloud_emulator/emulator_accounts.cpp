// The cloud emulator's accounts and sessions: sign-in, second factor, federation and the account calls.
#include "utils/crypto/base64.h"
#include "testing/cloud_emulator/cloud_emulator_internal.h"

namespace qm_testing {

// Signs users in and answers account calls of the emulated service, and gives tests direct access
// to the same accounts and sessions. A password sign-in or a one-time federation token ends in
// create_session(); later requests pass their session id through require_session(), which admits
// only live sessions with no second factor pending. Service refusals leave the handlers as
// service_failure, while wrong arguments from test code raise std::invalid_argument. The impl
// methods lock nothing themselves, so the state mutex must already be held when they run. The
// public methods at the end take that lock, and those that change accounts, sessions or grants
// call persist() before returning.
account& cloud_emulator::impl::account_of(const std::string& user_name) {
  auto it = accounts.find(lower_ascii(user_name));
  if (it == accounts.end()) throw std::invalid_argument("unknown account " + user_name);
  return it->second;
}

// Reuses the non-const lookup; the cast is harmless because that lookup uses find() and inserts
// nothing.
const account& cloud_emulator::impl::account_of(const std::string& user_name) const {
  return const_cast<impl*>(this)->account_of(user_name);
}

// Throws std::invalid_argument for an empty or taken name, compared in lower case. h_create_user()
// tests both cases first so that a client gets a service refusal instead.
std::string cloud_emulator::impl::create_account(const account_settings& settings) {
  std::string key = lower_ascii(settings.user_name);
  if (key.empty() || accounts.count(key)) throw std::invalid_argument("account exists or has no name");
  account a;
  a.settings = settings;
  a.user_id = std::to_string(next_user_id++);
  // The digest is salted with the user id, so the id has to be assigned first and must not change
  // afterwards. From here on the account holds no plain password.
  a.settings.password = password_digest(a.user_id, settings.password);
  a.since = now();
  node root;
  root.id = "root-" + a.user_id;
  root.owner = key;
  root.name = "root";
  root.folder = true;
  root.created = root.modified = now();
  // One tick stamps the root listing, the trash and the shares, so all three start from the same
  // time.
  root.dir_time = tick();
  a.trash_time = root.dir_time;
  a.shares_time = root.dir_time;
  a.root = root.id;
  nodes[root.id] = root;
  accounts[key] = a;
  return a.user_id;
}

// The key must name an existing account in lower case: accounts[key] would otherwise insert an
// empty one. With next_session at 1 and user id 100 the session id is "S1000001-100".
std::string cloud_emulator::impl::create_session(const std::string& key, bool half_open) {
  session s;
  s.id = "S" + std::to_string(1000000 + next_session++) + "-" + accounts[key].user_id;
  s.user = key;
  s.half_open = half_open;
  s.created = now();
  sessions[s.id] = s;
  return s.id;
}

session& cloud_emulator::impl::find_session(const std::string& id) {
  auto it = sessions.find(id);
  if (it == sessions.end()) fail(401, "Session not found");
  session& s = it->second;
  // Expiry is noticed only when a session is looked up, and the flag then stays set. With a
  // lifetime of 60, a session created at 1000 is accepted at 1059 and refused at 1060; a lifetime
  // of zero or less turns this check off.
  if (!s.expired && options.session_lifetime > 0 && now() - s.created >= options.session_lifetime) s.expired = true;
  if (s.expired) fail(401, "Session expired");
  return s;
}

// Handlers of the second factor and of logout call find_session() directly instead, because they
// must also accept half-open sessions.
account& cloud_emulator::impl::require_session(const call& c) {
  session& s = find_session(c.require("session_id"));
  if (s.half_open) fail(401, "Second factor required");
  return accounts.at(s.user);
}

// ---- sign-in and account ------------------------------------------------------------------------

answer cloud_emulator::impl::session_answer(const account& a, const std::string& session_id) {
  json_value v = user_record(a);
  v.set("SessionID", session_id);
  return json_answer(v);
}

// Federated sign-in, first step: instead of the identity provider's pages the service answers
// at once with the page of one form whose fields carry a one-time token; the client sends the
// fields back as a sign-in.
answer cloud_emulator::impl::federation_page(const std::string& uri) {
  std::string key;
  // Accounts without a federation address are skipped, so an empty address in the request matches
  // nobody. If several accounts share the address, the last one in key order is taken.
  for (const auto& [k, a] : accounts)
    if (!a.settings.federation_uri.empty() && a.settings.federation_uri == uri) key = k;
  if (key.empty()) fail(401, "Unknown identity provider");
  const std::string token = "F" + std::to_string(1000000 + next_federation_token++);
  federation_tokens[token] = key;
  answer out;
  out.content_type = "text/html";
  out.body = "<html><head><title>Signing in</title></head><body>\n"
             "<form method=\"POST\" name=\"hiddenform\" action=\"" + address() + "/v1/session/login.json\">\n"
             "<input type=\"hidden\" name=\"wresult\" value=\"" + token + "\" />\n"
             "<input type=\"hidden\" name=\"app_name\" value=\"Quillmere\" />\n"
             "<noscript><p>Script is disabled. Click Submit to continue.</p>"
             "<input type=\"submit\" value=\"Submit\" /></noscript>\n"
             "</form></body></html>\n";
  return out;
}

// Serves three forms of request: "adfs_uri" asks for the federation page, "wresult" redeems the
// token from that page, and anything else is a sign-in by name and password.
answer cloud_emulator::impl::h_login(call& c) {
  if (c.has("adfs_uri")) return federation_page(c.get("adfs_uri"));
  if (c.has("wresult")) {
    auto token = federation_tokens.find(c.get("wresult"));
    if (token == federation_tokens.end()) fail(401, "Federated sign-in refused");
    // The key is copied because erasing the token destroys the entry it is read from. Erasing
    // makes a second use of the same token fail with 401.
    const std::string key = token->second;
    federation_tokens.erase(token);
    account& a = accounts.at(key);
    json_value v = user_record(a);
    // A federated sign-in opens a full session at once, even for an account whose settings ask for
    // a second factor.
    v.set("SessionID", create_session(key, false)).set("Active2FA", false);
    return json_answer(v);
  }
  auto it = accounts.find(lower_ascii(c.require("username")));
  // An unknown name and a wrong password give the same refusal. A missing "passwd" is checked as
  // an empty password.
  if (it == accounts.end() ||
      it->second.settings.password != password_digest(it->second.user_id, c.get("passwd")))
    fail(401, "Wrong user name or password");
  account& a = it->second;
  // With a second factor the session starts half-open: its id is already answered, but
  // require_session() refuses it until h_authy_login() completes it.
  std::string id = create_session(it->first, a.settings.second_factor);
  json_value v = user_record(a);
  v.set("SessionID", id).set("Active2FA", a.settings.second_factor);
  return json_answer(v);
}

answer cloud_emulator::impl::h_logout(call& c) {
  session& s = find_session(c.require("session_id"));
  sessions.erase(s.id);
  return ok();
}

answer cloud_emulator::impl::h_session_info(call& c) {
  account& a = require_session(c);
  return session_answer(a, c.get("session_id"));
}

answer cloud_emulator::impl::h_authy_sms(call& c) {
  session& s = find_session(c.require("session_id"));
  if (!s.half_open) fail(400, "No second factor pending");
  // Nothing is sent; the counter is what sms_sent() reports to tests.
  ++accounts.at(s.user).sms;
  return ok();
}

answer cloud_emulator::impl::h_authy_login(call& c) {
  session& s = find_session(c.require("session_id"));
  if (!s.half_open) fail(400, "No second factor pending");
  const account_settings& settings = accounts.at(s.user).settings;
  if (c.get("user_token") != settings.token) {
    // The account's settings choose how a wrong token is refused: a normal answer with "result"
    // false, or status 403. Either way the session stays half-open, so the client can try again
    // with the same id.
    if (settings.refuse_token_with_false) return json_answer(json_value::object().set("result", false));
    fail(403, "Invalid token");
  }
  s.half_open = false;
  return ok();
}

answer cloud_emulator::impl::h_create_user(call& c) {
  account_settings settings;
  settings.user_name = c.require("username");
  settings.password = c.require("passwd");
  // The repeated password is compared only when the client sends it.
  if (c.has("verify_passwd") && c.get("verify_passwd") != settings.password) fail(400, "Passwords do not match");
  settings.email = c.get("email");
  settings.first_name = c.get("first_name");
  settings.last_name = c.get("last_name");
  settings.second_factor = options.new_accounts_second_factor;
  if (settings.user_name.empty()) fail(400, "Invalid user name");
  if (accounts.count(lower_ascii(settings.user_name))) fail(409, "User already exists");
  create_account(settings);
  return ok();
}

// Only checks that the account exists; no state changes.
answer cloud_emulator::impl::h_forgot_password(call& c) {
  if (!accounts.count(lower_ascii(c.require("username")))) fail(404, "User not found");
  return ok();
}

answer cloud_emulator::impl::h_user_info(call& c) {
  account& a = require_session(c);
  std::int64_t used = 0;
  // Counts every file item the account owns, including those in the trash and earlier versions,
  // since these are nodes too.
  for (const auto& [id, n] : nodes)
    if (n.owner == lower_ascii(a.settings.user_name) && !n.folder) used += n.size;
  json_value v = user_record(a);
  v.set("Email", a.settings.email)
      .set("Phone", a.settings.phone)
      .set("UserFirstName", a.settings.first_name)
      .set("UserLastName", a.settings.last_name)
      .set("CompanyName", a.settings.company_name)
      .set("UserSince", a.since)
      .set("MaxStorage", a.settings.max_storage_mb)
      .set("StorageUsed", used);
  return json_answer(v);
}

answer cloud_emulator::impl::h_account_user_info(call& c) {
  account& a = require_session(c);
  json_value v = json_value::object();
  v.set("AdminMode", a.settings.admin_mode ? 1 : 0);
  return json_answer(v);
}

// Without notifications the answer has no child sections, which the client takes for an empty
// list; otherwise "Notification" holds one entry per notification.
answer cloud_emulator::impl::h_notifications(call& c) {
  require_session(c);
  json_value v = json_value::object();
  if (!notifications.empty()) {
    json_value list = json_value::array();
    for (const notification& n : notifications) {
      json_value entry = json_value::object();
      entry.set("Type", n.type).set("Title", n.title).set("Text", n.text).set("URL", n.url);
      list.push(entry);
    }
    v.set("Notification", list);
  }
  return json_answer(v);
}

answer cloud_emulator::impl::h_link(call& c) {
  require_session(c);
  json_value v = json_value::object();
  // The client sends the link's kind as a number; nothing else reaches the answer.
  const std::int64_t type = to_int64(c.require("type"), "type");
  const auto set = account_links.find(type);
  // An address set for this type wins; otherwise one is built from the number, so type 3 ends in
  // "/account/3".
  v.set("Link", set != account_links.end() ? set->second : address() + "/account/" + std::to_string(type));
  return json_answer(v);
}

answer cloud_emulator::impl::h_accepted(call& c) {
  require_session(c);
  return ok();
}

// Kept whole for tests to read; the request log cuts long values. The client sends the
// attachment's bytes in base64.
answer cloud_emulator::impl::h_support_message(call& c) {
  account& a = require_session(c);
  const std::string encoded = c.get("attachment_data");
  qm_crypt::base64_decode decoder;
  // Sized for the whole decoded text plus four spare bytes; the real length is known only after
  // decoding.
  std::string bytes(decoder.get_output_size(static_cast<unsigned>(encoded.size())) + 4, '\0');
  int extra = 0;
  unsigned made = decoder.process_data(encoded.data(), static_cast<unsigned>(encoded.size()), bytes.data(),
                                       static_cast<unsigned>(bytes.size()));
  // The final step writes behind what process_data() produced, and its count is added so that
  // resize() cuts off the unused rest.
  made += decoder.process_data_final(nullptr, 0, bytes.data() + made, static_cast<unsigned>(bytes.size() - made), &extra);
  bytes.resize(made);
  support_messages.push_back({a.settings.user_name, c.get("type"), c.get("message"), bytes});
  return ok();
}

std::vector<support_message> cloud_emulator::support_messages() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->support_messages;
}

std::string cloud_emulator::add_account(const account_settings& settings) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::string id = impl_->create_account(settings);
  impl_->persist();
  return id;
}

// Throws std::invalid_argument for an unknown account, a missing item, a file or a root folder.
// Granting the same folder twice adds no second entry but still moves grants_time on.
void cloud_emulator::grant_access(const std::string& account_user, const std::string& owner,
                                  const std::string& folder_id) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  account& a = impl_->account_of(account_user);
  node* folder = impl_->lookup(lower_ascii(impl_->account_of(owner).settings.user_name), folder_id);
  if (!folder || !folder->folder || folder->parent.empty()) throw std::invalid_argument("no such folder " + folder_id);
  a.granted.insert(folder->id);
  a.grants_time = impl_->tick();
  impl_->persist();
}

bool cloud_emulator::has_account(const std::string& user_name) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->accounts.count(lower_ascii(user_name)) != 0;
}

// Opens a full session without password or second factor. The account_of() call is there for its
// exception: it stops an unknown name before create_session() could insert an empty account.
std::string cloud_emulator::open_session(const std::string& user_name) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->account_of(user_name);
  std::string id = impl_->create_session(lower_ascii(user_name), false);
  impl_->persist();
  return id;
}

// find_session() reports unknown and expired ids by throwing, which becomes false here; a
// half-open session counts as not valid either.
bool cloud_emulator::session_valid(const std::string& session_id) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  try {
    return !impl_->find_session(session_id).half_open;
  } catch (const service_failure&) {
    return false;
  }
}

// The session is marked rather than erased, so its next use is refused as "Session expired"
// instead of "Session not found". An unknown id is ignored.
void cloud_emulator::expire_session(const std::string& session_id) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->sessions.find(session_id);
  if (it != impl_->sessions.end()) it->second.expired = true;
  impl_->persist();
}

int cloud_emulator::sms_sent(const std::string& user_name) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->account_of(user_name).sms;
}

}  // namespace qm_testing
