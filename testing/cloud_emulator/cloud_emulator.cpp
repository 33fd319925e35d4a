// The cloud emulator's server: start and stop, routing and decoding of requests, the request log and the clock.
#include "testing/cloud_emulator/cloud_emulator_internal.h"

#include <httplib.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
// Keeps Boost.Bind from announcing its global placeholders through the JSON reader.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "client/transport/endpoints.h"

namespace qm_testing {

namespace {

// Shuts down the accepted connections of the server on `port`: their worker threads wait for the
// next request of a kept-alive connection up to the keep-alive time-out, and the server's stop
// joins them. Client sockets of the same process have another local port and are left alone.
void shutdown_connections(int port) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == dirfd(dir)) continue;
    sockaddr_in local{}, peer{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) continue;
    if (ntohs(local.sin_port) != port) continue;
    length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    ::shutdown(fd, SHUT_RDWR);
  }
  closedir(dir);
}

}  // namespace

cloud_emulator::impl::impl(emulator_options o) : options(std::move(o)), manual_time(options.start_time) {}

cloud_emulator::impl::~impl() = default;

// ---- time and ids --------------------------------------------------------------------------------

std::int64_t cloud_emulator::impl::now() const { return options.clock ? options.clock() : manual_time; }

// Change stamps only grow, also when the clock stands still, so that every change gets a
// "DirUpdateTime" of its own.
std::int64_t cloud_emulator::impl::tick() {
  last_tick = std::max(now(), last_tick + 1);
  return last_tick;
}

std::string cloud_emulator::impl::new_id() { return std::to_string(next_id++); }

// ---- routing -------------------------------------------------------------------------------------

const std::vector<route>& cloud_emulator::impl::routes() {
  static const std::vector<route> table = [] {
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
        {15, {}, &impl::h_accepted},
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
      out.push_back(route{vfs_quillmere::transport::https::method_name(row->method), row->path, h.segments,
                          h.handler});
    }
    return out;
  }();
  return table;
}

// Finds the endpoint whose path is the request path or its start, before the path segments.
const route* cloud_emulator::impl::find_route(const std::string& method, const std::string& path, std::string& rest) {
  const route* best = nullptr;
  for (const route& r : routes()) {
    if (method != r.method) continue;
    const std::size_t n = std::strlen(r.path);
    if (path == r.path || (path.size() > n && path.compare(0, n, r.path) == 0 && path[n] == '/')) {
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
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char ch : body) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (ch == '\\') escaped = true;
      else if (ch == '"') in_string = false;
    } else if (ch == '"') {
      in_string = true;
    } else if (ch == '{' || ch == '[') {
      if (++depth > max_body_depth) return true;
    } else if (ch == '}' || ch == ']') {
      --depth;
    }
  }
  return false;
}

void cloud_emulator::impl::read_json_body(const std::string& body, call& c) {
  if (body.empty()) return;
  if (nested_too_deep(body)) fail(400, "Malformed request body");
  boost::property_tree::ptree tree;
  try {
    std::istringstream in(body);
    boost::property_tree::read_json(in, tree);
  } catch (const std::exception&) {
    fail(400, "Malformed request body");
  }
  for (const auto& member : tree)
    if (member.second.empty()) c.args.emplace(member.first, member.second.data());
}

// Gathers the parameters from wherever the request kind put them: query, JSON body, form fields
// and the unflagged values appended to the path.
void cloud_emulator::impl::decode(const httplib::Request& req, const route& r, const std::string& rest, call& c) {
  for (const auto& [name, value] : req.params) c.args.emplace(name, value);
  for (const auto& [name, part] : req.files) {
    if (name == "file_data") {
      c.file_data = part.content;
      c.has_file_data = true;
    } else if (name != "submit") {
      c.args.emplace(name, part.content);
    }
  }
  if (req.get_header_value("Content-Type").find("application/json") != std::string::npos)
    read_json_body(req.body, c);
  std::vector<std::string> names;
  for (const std::string& name : r.segments)
    if (!c.has(name)) names.push_back(name);
  std::size_t index = 0, start = 0;
  while (!rest.empty() && start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    std::string value = rest.substr(start, end - start);
    std::string name = index < names.size() ? names[index] : "segment" + std::to_string(index);
    c.args.emplace(name, value);
    ++index;
    start = end + 1;
  }
}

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

void cloud_emulator::impl::serve(const httplib::Request& req, httplib::Response& res) {
  in_flight_guard counted(*this);
  call c;
  c.method = req.method;
  c.path = req.matches.size() > 1 ? req.matches[1].str() : std::string();
  std::string rest;
  const route* r = find_route(c.method, c.path, rest);

  answer out;
  bool service_error = false;
  std::optional<fault> f;
  int number = 0;
  std::size_t log_index = 0;
  // A request that cannot be decoded is still logged, counted and open to faults.
  std::optional<service_failure> undecodable;
  if (r) {
    c.path = r->path;
    try {
      decode(req, *r, rest, c);
    } catch (const service_failure& e) {
      undecodable = e;
    }
  }
  try {
    {
      std::lock_guard<std::mutex> lock(mutex);
      number = ++request_counter;
      logged_request entry;
      entry.number = number;
      entry.method = c.method;
      entry.path = c.path;
      entry.args = c.args;
      // The log shows that a password was sent, not which.
      for (const char* secret : {"passwd", "verify_passwd", "file_password"}) {
        auto it = entry.args.find(secret);
        if (it != entry.args.end()) it->second = "******";
      }
      entry.body_bytes = c.file_data.size();
      log_index = log.size();
      log.push_back(entry);
      f = take_fault(c, number);
      if (f && f->kind == fault_kind::expire_session) {
        auto s = sessions.find(c.get("session_id"));
        if (s != sessions.end()) s->second.expired = true;
      }
    }
    if (f && f->kind == fault_kind::delay) pause(f->wait);

    const bool scripted_failure =
        f && (f->kind == fault_kind::status || f->kind == fault_kind::service_error ||
              f->kind == fault_kind::folder_busy || f->kind == fault_kind::too_many_connections ||
              f->kind == fault_kind::maintenance);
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
    } else if (!r) {
      out = failure_answer(404, 404, "Unknown endpoint");
      service_error = true;
    } else if (undecodable) {
      throw *undecodable;
    } else {
      std::lock_guard<std::mutex> lock(mutex);
      // Only this request may reach through its share; the state calls of tests never do.
      struct sharing_scope {
        std::vector<std::string>& shared;
        std::vector<std::string>& accessed;
        ~sharing_scope() {
          shared.clear();
          accessed.clear();
        }
      } scope{request_sharing_ids, request_access_ids};
      for (const char* name : {"sharing_id", "src_sharing_id", "dst_sharing_id"})
        if (c.has(name)) request_sharing_ids.push_back(c.get(name));
      for (const char* name : {"access_dir_id", "src_access_dir_id", "dst_access_dir_id"})
        if (c.has(name)) request_access_ids.push_back(c.get(name));
      out = (this->*(r->handler))(c);
    }
  } catch (const service_failure& e) {
    out = failure_answer(e.status, e.code, e.message);
    service_error = true;
  } catch (const std::exception& e) {
    out = failure_answer(500, 500, e.what());
    service_error = true;
  }

  {
    std::lock_guard<std::mutex> lock(mutex);
    if (log_index < log.size() && log[log_index].number == number) log[log_index].status = out.status;
  }

  res.status = out.status;
  res.set_header("ServerID", options.server_id);
  if (service_error) res.set_header("QMDException", "True");

  if (f && (f->kind == fault_kind::drop || f->kind == fault_kind::stall)) {
    auto body = std::make_shared<std::string>(std::move(out.body));
    auto paused = std::make_shared<bool>(false);
    fault settings = *f;
    // At least the last byte is held back, so that a drop always breaks the answer and a stall
    // always pauses it.
    if (!body->empty()) settings.after_bytes = std::min(settings.after_bytes, body->size() - 1);
    // An empty answer announces one byte for a drop, so that the client sees it broken too.
    const std::size_t announced = body->empty() && settings.kind == fault_kind::drop ? 1 : body->size();
    res.set_content_provider(
        announced, out.content_type,
        [this, body, paused, settings](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::size_t end = offset + length;
          if (offset < settings.after_bytes) end = std::min(end, settings.after_bytes);
          else if (settings.kind == fault_kind::drop) return false;
          else if (!*paused) {
            *paused = true;
            pause(settings.wait);
          }
          if (end > offset) sink.write(body->data() + offset, end - offset);
          return true;
        });
    return;
  }
  res.set_content(out.body, out.content_type);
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
  if (impl_->server) return;
  impl::routes();  // a command missing from the endpoint table fails here, not at the first request
  if (!impl_->options.state_folder.empty()) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->load_state(impl_->options.state_folder);
  }
  impl_->stopping = false;
  const tls_files& tls = impl_->options.tls;
  std::unique_ptr<httplib::Server> server;
  if (!tls.certificate.empty() && !tls.private_key.empty()) {
    auto secure = std::make_unique<httplib::SSLServer>(tls.certificate.c_str(), tls.private_key.c_str());
    if (!secure->is_valid()) throw std::runtime_error("cloud emulator: unusable certificate or key");
    server = std::move(secure);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  const int threads = std::max(4, impl_->options.threads);
  server->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  server->set_keep_alive_max_count(1000);
  server->set_keep_alive_timeout(5);
  // Headers and body go out in separate writes; without TCP_NODELAY every answer on a kept-alive
  // connection waits for the client's delayed ACK. Accepted sockets take it over from the listener.
  auto listener = std::make_shared<int>(-1);
  server->set_socket_options([listener](int sock) {
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    *listener = sock;
  });
  impl* self = impl_.get();
  auto handler = [self](const httplib::Request& req, httplib::Response& res) { self->serve(req, res); };
  const char* pattern = R"(/v1/(.*))";
  server->Get(pattern, handler);
  server->Post(pattern, handler);
  server->Put(pattern, handler);
  server->Delete(pattern, handler);
  const int port = server->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("cloud emulator: no free loopback port");
  // The server listens with a backlog of 5; a burst of new connections (the client opens up to 25
  // transfers at once) would see dropped SYNs and a second's retransmission wait. Listening again
  // on the same socket only raises the backlog.
  if (*listener >= 0) ::listen(*listener, 256);
  impl_->bound_port = port;
  httplib::Server* raw = server.get();
  impl_->server = std::move(server);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  impl_->finished = finished;
  impl_->thread = std::thread([raw, finished] {
    raw->listen_after_bind();
    *finished = true;
  });
  // stop() is only heard once the accept loop runs, so start() returns when it does.
  while (!raw->is_running() && !*finished) std::this_thread::sleep_for(std::chrono::microseconds(200));
  if (!raw->is_running()) {
    impl_->thread.join();
    impl_->server.reset();
    throw std::runtime_error("cloud emulator: the server did not start");
  }
}

void cloud_emulator::stop() {
  if (!impl_->server) return;
  {
    std::lock_guard<std::mutex> lock(impl_->wait_mutex);
    impl_->stopping = true;
  }
  impl_->wait_cv.notify_all();
  impl_->server->stop();
  // Connections accepted just before the stop may reach their keep-alive wait later, so this
  // repeats until the server thread has returned.
  while (!*impl_->finished) {
    shutdown_connections(impl_->bound_port);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->server.reset();
  if (!impl_->options.state_folder.empty()) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->save_state(impl_->options.state_folder);
  }
}

bool cloud_emulator::running() const { return impl_->server != nullptr; }

int cloud_emulator::port() const { return impl_->bound_port; }

std::string cloud_emulator::base_address() const { return impl_->address(); }

std::int64_t cloud_emulator::now() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->now();
}

void cloud_emulator::set_time(std::int64_t seconds) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->manual_time = seconds;
}

void cloud_emulator::advance_time(std::int64_t seconds) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->manual_time += seconds;
}

int cloud_emulator::in_flight() const { return impl_->active.load(); }

int cloud_emulator::peak_in_flight() const { return impl_->peak.load(); }

void cloud_emulator::reset_peak_in_flight() { impl_->peak = impl_->active.load(); }

std::vector<logged_request> cloud_emulator::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->log;
}

int cloud_emulator::request_count(const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return static_cast<int>(std::count_if(impl_->log.begin(), impl_->log.end(),
                                        [&](const logged_request& r) { return r.path == path; }));
}

void cloud_emulator::clear_requests() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->log.clear();
}

}  // namespace qm_testing
