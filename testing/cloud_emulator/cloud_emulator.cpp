// The cloud emulator's server: start and stop, routing and decoding of requests, the request log and the clock.
#include "testing/cloud_emulator/cloud_emulator_internal.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
// Keeps Boost.Bind from announcing its global placeholders through the JSON reader.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <unistd.h>

#include "client/transport/endpoints.h"

namespace qm_testing {

// The clock start is read from the member and not from `o`, which has been moved from by then.
// This relies on `options` being declared before `manual_time`, because members initialise in
// declaration order.
cloud_emulator::impl::impl(emulator_options o) : options(std::move(o)), manual_time(options.start_time) {}

// The server goes first because its callbacks run on this object and reach the database and the
// work folder, which must still be there while it shuts down.
cloud_emulator::impl::~impl() {
  server.reset();
  close_database();
  close_work_folder();
}

// ---- time and ids --------------------------------------------------------------------------------

std::int64_t cloud_emulator::impl::now() const { return options.clock ? options.clock() : manual_time; }

// Change stamps only grow, also when the clock stands still, so that every change gets a
// "DirUpdateTime" of its own.
std::int64_t cloud_emulator::impl::tick() {
  // With the clock at 100 and the last stamp at 99, three calls give 100, 101 and 102. Stamps may
  // therefore run ahead of the clock, and after the clock is set back they go on from the last
  // stamp.
  last_tick = std::max(now(), last_tick + 1);
  return last_tick;
}

// Ids are the decimal text of one running counter, so they are unique across whatever kinds of
// things draw from it. The counter is changed without a lock here.
std::string cloud_emulator::impl::new_id() { return std::to_string(next_id++); }

// ---- routing -------------------------------------------------------------------------------------

const std::vector<route>& cloud_emulator::impl::routes() {
  // Built once, on the first call. If building throws, the static stays uninitialised and the next
  // call tries again.
  static const std::vector<route> table = [] {
    // Each row holds a command number, the names given in order to values appended to the path,
    // and the handler. Method and path come from the client's own endpoint table, so the two sides
    // cannot drift apart. Row order matters only between rows with the same method and path, where
    // the first one wins.
    const std::vector<command_handler> handlers = {
        {2, {}, &impl::h_login},
        {3, {}, &impl::h_logout},
        {4, {"session_id"}, &impl::h_session_info},
        {5, {}, &impl::h_create_user},
        {6, {"session_id"}, &impl::h_authy_sms},
        {7, {"session_id", "user_token"}, &impl::h_authy_login},
        {8, {}, &impl::h_forgot_password},
        {9, {"session_id"}, &impl::h_user_info},
        {10, {"session_id"}, &impl::h_notifications},
        {11, {"session_id"}, &impl::h_user_info},
        {12, {"session_id"}, &impl::h_link},
        {13, {"session_id"}, &impl::h_account_user_info},
        {14, {}, &impl::h_accepted},
        {15, {}, &impl::h_support_message},
        {16, {"session_id", "folder_id"}, &impl::h_item_by_name},
        {17, {"session_id", "folder_id"}, &impl::h_secure_auth},
        {18, {}, &impl::h_secure_auth},
        {19, {}, &impl::h_secure_init},
        {20, {"session_id", "folder_id"}, &impl::h_list},
        {21, {"session_id", "folder_id"}, &impl::h_folder_info},
        {22, {}, &impl::h_folder_access},
        {23, {}, &impl::h_folder_settings},
        {24, {}, &impl::h_rename_folder},
        {25, {}, &impl::h_trash_folder},
        {26, {}, &impl::h_restore_folder},
        {27, {}, &impl::h_remove_folder},
        {28, {"session_id", "folder_id"}, &impl::h_folder_access_mode},
        {29, {}, &impl::h_create_folder},
        {30, {}, &impl::h_move_copy_folder},
        {31, {}, &impl::h_share},
        {32, {"session_id", "sharing_id"}, &impl::h_unshare},
        {33, {}, &impl::h_share_mode},
        {34, {"session_id", "folder_id"}, &impl::h_share_users},
        {35, {}, &impl::h_folder_settings},
        {36, {"session_id", "folder_id"}, &impl::h_folder_path},
        {37, {}, &impl::h_create_file},
        {38, {}, &impl::h_create_file},
        {39, {}, &impl::h_new_document},
        {40, {}, &impl::h_move_copy_file},
        {41, {"session_id", "file_id"}, &impl::h_file_info},
        {42, {}, &impl::h_file_settings},
        {44, {"session_id", "file_group_id"}, &impl::h_versions},
        {45, {"session_id", "file_id"}, &impl::h_remove_version},
        {43, {}, &impl::h_file_access},
        {46, {}, &impl::h_rename_file},
        {47, {}, &impl::h_file_access_mode},
        {48, {}, &impl::h_file_settings},
        {50, {}, &impl::h_trash_file},
        {51, {}, &impl::h_restore_file},
        {52, {"session_id", "file_id"}, &impl::h_remove_file},
        {53, {}, &impl::h_open_upload},
        {54, {}, &impl::h_upload_chunk},
        {55, {"session_id", "file_id"}, &impl::h_upload_chunk},
        {56, {}, &impl::h_close_upload},
        {57, {"session_id", "file_id"}, &impl::h_download},
        {58, {}, &impl::h_api_root},
        {59, {"session_id", "file_id"}, &impl::h_thumbnail},
        {60, {"session_id", "file_id"}, &impl::h_file_path},
        {61, {"session_id"}, &impl::h_empty_trash},
        {62, {"session_id"}, &impl::h_trash_list},
        {63, {"session_id"}, &impl::h_shared_users},
        {64, {"session_id", "sharing_id"}, &impl::h_shared_folders},
    };
    std::vector<route> out;
    for (const command_handler& h : handlers) {
      const auto* row = vfs_quillmere::transport::https::find_endpoint(h.command);
      if (!row) throw std::logic_error("endpoint table lacks command " + std::to_string(h.command));
      // The path is kept as a pointer into the endpoint table, which must outlive this one.
      out.push_back(route{vfs_quillmere::transport::https::method_name(row->method), row->path, h.segments,
                          h.handler});
    }
    return out;
  }();
  return table;
}

// Finds the endpoint whose path is the request path or its start, before the path segments.
const route* cloud_emulator::impl::find_route(const std::string& method, const std::string& path, std::string& rest) {
  // For the path "folder/list.json/S1/42" and an endpoint "folder/list.json", `rest` becomes
  // "S1/42". The character after the endpoint must be "/", so "folder/list.jsonx" does not match.
  // A known path with another method finds nothing either, and `rest` is then left untouched.
  const route* best = nullptr;
  for (const route& r : routes()) {
    if (method != r.method) continue;
    const std::size_t n = std::strlen(r.path);
    if (path == r.path || (path.size() > n && path.compare(0, n, r.path) == 0 && path[n] == '/')) {
      // The longest endpoint wins, so one path that begins with another still reaches its own
      // handler.
      if (!best || n > std::strlen(best->path)) best = &r;
    }
  }
  if (best) {
    const std::size_t n = std::strlen(best->path);
    rest = path.size() > n ? path.substr(n + 1) : std::string();
  }
  return best;
}

// The reader recurses once per level of nesting; a body nested deeper than any request of the
// client could be would end the program on its stack instead of being refused.
static bool nested_too_deep(const std::string& body) {
  // Only depth is judged here; whether the brackets pair up is left to the JSON reader. Brackets
  // inside strings do not count: {"a":"[["} has depth 1.
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char ch : body) {
    if (in_string) {
      // A backslash covers exactly one following character, so in "\\" the last quote still closes
      // the string, while in "\"" the middle one does not.
      if (escaped) escaped = false;
      else if (ch == '\\') escaped = true;
      else if (ch == '"') in_string = false;
    } else if (ch == '"') {
      in_string = true;
    } else if (ch == '{' || ch == '[') {
      // A depth equal to the limit passes; the first bracket beyond it ends the scan.
      if (++depth > max_body_depth) return true;
    } else if (ch == '}' || ch == ']') {
      --depth;
    }
  }
  return false;
}

// Takes only the top-level members that have no children, as text. {"a":1,"b":{"c":2},"d":[]} adds
// a = "1" and d = "" and leaves b out, because the property tree stores an empty array as an empty
// value.
void cloud_emulator::impl::read_json_body(const std::string& body, call& c) {
  if (body.empty()) return;
  if (nested_too_deep(body)) fail(400, "Malformed request body");
  boost::property_tree::ptree tree;
  try {
    std::istringstream in(body);
    boost::property_tree::read_json(in, tree);
  } catch (const std::exception&) {
    // The reader's own exception would otherwise surface as a 500 in `serve`; a bad body is the
    // caller's error.
    fail(400, "Malformed request body");
  }
  for (const auto& member : tree)
    if (member.second.empty()) c.add(member.first, member.second.data());
}

// Gathers the parameters from wherever the request kind put them: query, JSON body, form fields
// and the unflagged values appended to the path.
void cloud_emulator::impl::decode(const incoming_request& req, const std::string& query, const route& r,
                                  const std::string& rest, call& c) {
  // Empty pairs are skipped and a name without "=" gets an empty value: "a=1&&b" adds a = "1" and
  // b = "".
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    if (!pair.empty()) {
      // Only the first "=" separates, so "k=x=y" gives k the value "x=y".
      const std::size_t eq = pair.find('=');
      c.add(url_decode(pair.substr(0, eq), true),
            eq == std::string::npos ? std::string() : url_decode(pair.substr(eq + 1), true));
    }
    start = end + 1;
  }
  for (const auto& [name, value] : req.form_fields)
    if (name != "submit" && name != "file_data") c.add(name, value);
  // The uploaded bytes stay in the file where they were received; the call carries just its path
  // and size.
  if (req.has_file_data) {
    c.has_file_data = true;
    c.file_data_path = req.file_data_path;
    c.file_data_size = req.file_data_size;
  }
  // A substring test, so that "application/json; charset=utf-8" counts as well.
  if (req.content_type.find("application/json") != std::string::npos) read_json_body(req.body, c);
  // Must come after the query, form and body were read: path values fill only the names still
  // missing. With segments session_id and folder_id, a session_id in the query and "42" on the
  // path, "42" becomes folder_id.
  std::vector<std::string> names;
  for (const std::string& name : r.segments)
    if (!c.has(name)) names.push_back(name);
  std::size_t index = 0;
  start = 0;
  // The test is `<=` so that a trailing "/" yields a last, empty segment: "S1/" gives "S1" and "".
  // An empty `rest` must yield none, hence the separate check.
  while (!rest.empty() && start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    std::string value = url_decode(rest.substr(start, end - start), false);
    // Values beyond the expected names are kept under their position: after two named ones the
    // third is "segment2".
    std::string name = index < names.size() ? names[index] : "segment" + std::to_string(index);
    c.add(name, value);
    ++index;
    start = end + 1;
  }
}

// Builds {"error":{"code":...,"message":...}}. The HTTP status and the code in the body are
// separate values and may differ.
answer cloud_emulator::impl::failure_answer(int status, int code, const std::string& message) {
  json_value error = json_value::object();
  error.set("code", code).set("message", message);
  json_value v = json_value::object();
  v.set("error", error);
  answer a;
  a.status = status;
  a.body = v.dump();
  return a;
}

// Logs the request, values longer than the limit cut and passwords hidden; the log keeps only the
// newest requests.
void cloud_emulator::impl::log_request(const call& c, int number) {
  logged_request entry;
  entry.number = number;
  entry.method = c.method;
  entry.path = c.path;
  for (const auto& [name, value] : c.args) {
    std::string shown = value.size() > options.logged_value_limit ? value.substr(0, options.logged_value_limit) : value;
    // Names that become equal once cut share one entry, and `emplace` keeps the first.
    entry.args.emplace(name.size() > options.logged_value_limit ? name.substr(0, options.logged_value_limit) : name,
                       std::move(shown));
  }
  // The log shows that a password was sent, not which.
  for (const char* secret : {"passwd", "verify_passwd", "file_password"}) {
    auto it = entry.args.find(secret);
    if (it != entry.args.end()) it->second = "******";
  }
  // Names are cut exactly as the keys of `args` are, so each one can be looked up there.
  for (const std::string& name : c.arg_order)
    entry.arg_names.push_back(name.size() > options.logged_value_limit ? name.substr(0, options.logged_value_limit) : name);
  entry.body_bytes = static_cast<std::size_t>(c.file_data_size);
  // The status is still 0 at this point; `serve` fills it in once the answer is known. At least
  // one entry stays, even with a log size of 0.
  log.push_back(std::move(entry));
  while (log.size() > std::max<std::size_t>(1, options.request_log_size)) log.pop_front();
}

outgoing_answer cloud_emulator::impl::serve(incoming_request& req) {
  // Lives until `serve` returns, so a request held by a scripted delay counts as in flight the
  // whole time.
  in_flight_guard counted(*this);
  call c;
  c.method = req.method;
  const std::size_t mark = req.target.find('?');
  const std::string query = mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
  const std::string target_path = url_decode(req.target.substr(0, mark), false);
  const route* r = nullptr;
  std::string rest;
  // Only paths below /v1/ are the API; /v1 itself takes the requests of a caller's own path.
  const bool api = target_path.rfind("/v1/", 0) == 0;
  const bool api_root = target_path == "/v1";
  if (api) {
    // Drops "/v1/", so "/v1/folder/list.json" becomes "folder/list.json".
    c.path = target_path.substr(4);
    r = find_route(c.method, c.path, rest);
    // Segments are split in the path as sent and decoded one by one, so that an escaped "/" stays
    // inside its segment.
    if (r) {
      // Replaces the rest found in the decoded path. In "/v1/" + endpoint + "/a%2Fb" the raw rest
      // is "a%2Fb", one segment that `decode` turns into "a/b"; cut from the decoded path it would
      // have become two.
      const std::string sent = req.target.substr(0, mark);
      const std::string first = "/v1/" + std::string(r->path) + "/";
      rest = sent.compare(0, first.size(), first) == 0 ? sent.substr(first.size()) : std::string();
    }
  } else {
    c.path = target_path.empty() ? std::string() : target_path.substr(1);
  }

  answer out;
  bool service_error = false;
  std::optional<fault> f;
  int number = 0;
  std::uint64_t wait_epoch_at_log = 0;
  // A request that cannot be decoded is still logged, counted and open to faults.
  std::optional<service_failure> undecodable;
  try {
    if (r) {
      // From here on the path is the bare endpoint without its segments, which is what the log,
      // the fault matching and `request_count` compare with.
      c.path = r->path;
      decode(req, query, *r, rest, c);
    } else if (api_root) {
      // An empty route names no segments, so just the query, form and body are decoded.
      route none{"", "", {}, nullptr};
      decode(req, query, none, std::string(), c);
    }
  } catch (const service_failure& e) {
    undecodable = e;
  }
  try {
    {
      // Number, log entry and fault are settled under one lock, so log order follows the numbers
      // and a fault aimed at a request number hits that request. The lock ends before any delay,
      // which would otherwise hold up all other requests.
      std::lock_guard<std::mutex> lock(mutex);
      number = ++request_counter;
      log_request(c, number);
      f = take_fault(c, number);
      // Read with the request logged, so a release that a caller sends once it sees the
      // request in the log also ends the pause that has not begun yet.
      wait_epoch_at_log = wait_epoch();
      // Marked before the handler runs, so this very request already meets the expired session. An
      // unknown session id is ignored.
      if (f && f->kind == fault_kind::expire_session) {
        auto s = sessions.find(c.get("session_id"));
        if (s != sessions.end()) s->second.expired = true;
      }
    }
    if (f && f->kind == fault_kind::delay) pause(f->wait, wait_epoch_at_log);

    const bool scripted_failure =
        f && (f->kind == fault_kind::status || f->kind == fault_kind::service_error ||
              f->kind == fault_kind::folder_busy || f->kind == fault_kind::too_many_connections ||
              f->kind == fault_kind::maintenance);
    // A scripted failure comes before a decoding error and before routing. No handler runs, so the
    // service's tree and accounts stay as they were.
    if (scripted_failure) {
      switch (f->kind) {
        case fault_kind::status:
          out.status = f->http_status;
          out.content_type = "text/plain";
          break;
        case fault_kind::folder_busy:
          out = failure_answer(423, 423, f->message.empty() ? "Folder is busy" : f->message);
          service_error = true;
          break;
        case fault_kind::too_many_connections:
          out = failure_answer(429, 429, f->message.empty() ? "Too many connections" : f->message);
          service_error = true;
          break;
        case fault_kind::maintenance:
          out = failure_answer(503, 503, f->message);
          service_error = true;
          break;
        default:
          out = failure_answer(f->http_status, f->error_code ? f->error_code : f->http_status, f->message);
          service_error = true;
      }
    } else if (undecodable) {
      // Thrown inside this block so that the catch below turns it into the usual failure answer.
      throw *undecodable;
    } else if (!api && !api_root && c.path == "qm_update.php" && c.method == "GET") {
      out = update_check(query);
      service_error = out.status >= 400;
    } else if (!api && !api_root && c.path.rfind("pages/", 0) == 0 && c.method == "GET") {
      out = plain_page(c.path.substr(6));
    } else if (!r && !api_root) {
      out = failure_answer(404, 404, "Unknown endpoint");
      service_error = true;
    } else {
      // Held for the whole handler and the write to the database, so API requests are carried out
      // one at a time and none sees another's half-finished change.
      std::lock_guard<std::mutex> lock(mutex);
      // Runs before the handler, so a chunk or commit cannot revive an upload whose lifetime has
      // passed.
      expire_uploads();
      // Only this request may reach through its share; the state calls of tests never do.
      struct sharing_scope {
        std::vector<std::string>& shared;
        std::vector<std::string>& accessed;
        // Clears the ids on every way out, including a throw. The scope is declared after the lock
        // and so is destroyed before it is released; no other request can see these ids.
        ~sharing_scope() {
          shared.clear();
          accessed.clear();
        }
      } scope{request_sharing_ids, request_access_ids};
      for (const char* name : {"sharing_id", "src_sharing_id", "dst_sharing_id"})
        if (c.has(name)) request_sharing_ids.push_back(c.get(name));
      for (const char* name : {"access_dir_id", "src_access_dir_id", "dst_access_dir_id"})
        if (c.has(name)) request_access_ids.push_back(c.get(name));
      try {
        out = r ? (this->*(r->handler))(c) : caller_path(req, query, c);
      } catch (...) {
        // A refused request may have changed nothing, or something before it was refused; what
        // is in memory is what the database must hold.
        persist();
        throw;
      }
      persist();
    }
  } catch (const service_failure& e) {
    out = failure_answer(e.status, e.code, e.message);
    service_error = true;
  } catch (const std::exception& e) {
    // Anything other than a service failure, such as a failed write of the state, is answered as a
    // 500 and does not escape into the server.
    out = failure_answer(500, 500, e.what());
    service_error = true;
  }

  {
    // The lock was given up in between, so the entry may have been trimmed or cleared by now and
    // is searched for by number, from the newest back. Numbers rise through the log, so a smaller
    // one means the entry is gone.
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
      if (it->number == number) {
        it->status = out.status;
        break;
      }
      if (it->number < number) break;
    }
  }

  outgoing_answer reply;
  reply.status = out.status;
  reply.content_type = out.content_type;
  reply.headers.emplace_back("ServerID", options.server_id);
  // Marks failure answers of the service. A scripted bare status does not get it, so a client can
  // tell the two apart.
  if (service_error) reply.headers.emplace_back("QMDException", "True");
  if (!out.location.empty()) reply.headers.emplace_back("Location", out.location);
  if (out.file) {
    reply.file_fd = out.file;
    reply.file_offset = out.file_offset;
    reply.file_length = out.file_length;
  } else {
    reply.body = std::move(out.body);
  }
  // Drop and stall affect only the sending. The handler has already run and its changes are kept,
  // so the client can lose the answer to a request that succeeded.
  if (f && (f->kind == fault_kind::drop || f->kind == fault_kind::stall)) {
    reply.brk = f->kind == fault_kind::drop ? outgoing_answer::breaking::drop : outgoing_answer::breaking::stall;
    reply.break_after = f->after_bytes;
    reply.wait = f->wait;
    // The epoch from the time of logging is used here too, so a release sent while the request was
    // being handled also ends this later pause.
    reply.wait_epoch = wait_epoch_at_log;
  }
  return reply;
}

cloud_emulator::cloud_emulator(emulator_options options) : impl_(std::make_unique<impl>(std::move(options))) {}

cloud_emulator::~cloud_emulator() {
  try {
    stop();
  } catch (const std::exception&) {
    // The state could not be written; a destructor has no one to tell.
  }
}

void cloud_emulator::start() {
  // A second start while running does nothing.
  if (impl_->server) return;
  impl::routes();  // a command missing from the endpoint table fails here, not at the first request
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->open_work_folder();
    // `stop` closes the database, so a restart loads the stored state again; a database that is
    // still open is not loaded twice.
    if (impl_->durable && !impl_->db) impl_->load_state();
  }
  // Still true after an earlier `stop`, which would end the waits of the new run at once.
  impl_->stopping = false;
  server_settings settings;
  settings.handler_threads = impl_->options.threads;
  settings.tls = impl_->options.tls;
  settings.head_timeout = impl_->options.head_timeout;
  settings.header_limit = impl_->options.max_header_bytes;
  settings.max_header_count = impl_->options.max_header_count;
  // Needs the work folder opened above, since its path is only settled there.
  settings.spool_folder = impl_->work_folder + "/spool";
  // The callbacks keep a plain pointer. That holds because this object owns the server and
  // destroys it first.
  impl* self = impl_.get();
  settings.body_cut = [self](const std::string& method, const std::string& target) {
    return self->take_body_cut(method, target);
  };
  auto server = std::make_unique<http_server>(
      settings, [self](incoming_request& req) { return self->serve(req); },
      [self](std::chrono::milliseconds span, std::uint64_t epoch) { self->pause(span, epoch); });
  // Stored only after a successful start: if this throws, the emulator still counts as not running
  // and `start` can be called again.
  impl_->bound_port = server->start();
  impl_->server = std::move(server);
}

void cloud_emulator::stop() {
  if (!impl_->server) return;
  {
    // The flag is set under the mutex of the waits, so a thread between checking the flag and
    // going to sleep cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(impl_->wait_mutex);
    impl_->stopping = true;
  }
  impl_->wait_cv.notify_all();
  // Called without holding the state mutex, because requests still finishing need it; holding it
  // here could block both sides for good.
  impl_->server->stop();
  impl_->server.reset();
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->persist();
  // Uploads do not outlive a run; the state folder keeps everything else.
  for (auto& [temp, up] : impl_->uploads) {
    // The assembler lets go of the upload before its file is removed.
    up.assembler.reset();
    ::unlink(up.path.c_str());
  }
  impl_->uploads.clear();
  impl_->close_database();
}

bool cloud_emulator::running() const { return impl_->server != nullptr; }

// Keeps the last port after a stop.
int cloud_emulator::port() const { return impl_->bound_port; }

std::string cloud_emulator::base_address() const { return impl_->address(); }

std::int64_t cloud_emulator::now() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->now();
}

// May move the clock back; change stamps keep growing regardless.
void cloud_emulator::set_time(std::int64_t seconds) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->manual_time = seconds;
  impl_->persist();
}

void cloud_emulator::advance_time(std::int64_t seconds) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->manual_time += seconds;
  impl_->persist();
}

int cloud_emulator::in_flight() const { return impl_->active.load(); }

int cloud_emulator::peak_in_flight() const { return impl_->peak.load(); }

// Resets to the requests now being served and not to 0, as those count towards the new peak.
void cloud_emulator::reset_peak_in_flight() { impl_->peak = impl_->active.load(); }

std::vector<logged_request> cloud_emulator::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return std::vector<logged_request>(impl_->log.begin(), impl_->log.end());
}

int cloud_emulator::connections() const { return impl_->server ? impl_->server->connections() : 0; }

// Counts what is still in the log: entries trimmed or cleared are missing. The path is the
// endpoint alone, such as "folder/list.json", without "/v1/" or appended values.
int cloud_emulator::request_count(const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return static_cast<int>(std::count_if(impl_->log.begin(), impl_->log.end(),
                                        [&](const logged_request& r) { return r.path == path; }));
}

void cloud_emulator::clear_requests() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // The request counter is left alone, so numbering goes on and faults aimed at a request number
  // still count from the first request.
  impl_->log.clear();
}

}  // namespace qm_testing
