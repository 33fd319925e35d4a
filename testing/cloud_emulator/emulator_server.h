// The emulator's HTTP transport: asynchronous connections over Boost.Beast, bounded heads, streamed bodies.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/cloud_emulator/cloud_emulator.h"

namespace qm_testing::emulator_internal {

// One request as the transport hands it over: the head, and the body either as text (JSON and
// other small bodies) or, for a multipart form, as its fields with the "file_data" part spooled
// to a file.
struct incoming_request {
  std::string method;
  std::string target;  // as sent: path and query, still escaped
  std::string content_type;
  std::string body;
  bool form = false;
  std::vector<std::pair<std::string, std::string>> form_fields;
  bool has_file_data = false;
  std::string file_data_path;  // the spool file; the handler may move it away
  std::uint64_t file_data_size = 0;
};

// One answer: a text body or a range of a file, sent in pieces so that no content is copied
// into memory as a whole. `break_after` cuts or pauses the answer for the scripted faults.
struct outgoing_answer {
  int status = 200;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::shared_ptr<const int> file_fd;  // when set, the body is this file's bytes from file_offset on
  std::uint64_t file_offset = 0;
  std::uint64_t file_length = 0;
  enum class breaking { none, stall, drop } brk = breaking::none;
  std::uint64_t break_after = 0;
  std::chrono::milliseconds wait{0};
  std::uint64_t wait_epoch = 0;  // the pauser's release count when the request was logged
};

struct server_settings {
  int handler_threads = 128;  // requests served at once (a scripted delay holds one)
  int io_threads = 2;
  tls_files tls;
  std::chrono::milliseconds head_timeout{5000};  // a whole request head, idle keep-alive included
  std::chrono::milliseconds transfer_timeout{60000};  // without progress while a body moves
  std::size_t header_limit = 16384;  // bytes of a request head
  int max_header_count = 100;
  std::uint64_t text_body_limit = 16u << 20;    // bodies that are not multipart forms
  std::uint64_t form_field_limit = 1u << 20;    // all fields of a form but "file_data"
  std::string spool_folder;                     // where "file_data" parts are written
  // Asked once a request head is in (method, target as sent): a number cuts the connection once
  // that many body bytes arrived, before the request is served.
  std::function<std::optional<std::uint64_t>(const std::string&, const std::string&)> body_cut;
};

class http_server {
 public:
  using handler = std::function<outgoing_answer(incoming_request&)>;
  // Blocks for a scripted pause; must end early when the emulator stops.
  using pauser = std::function<void(std::chrono::milliseconds, std::uint64_t)>;

  http_server(server_settings settings, handler serve, pauser pause);
  ~http_server();
  http_server(const http_server&) = delete;
  http_server& operator=(const http_server&) = delete;

  // Listens on a free 127.0.0.1 port and returns it.
  int start();
  // Closes the listener and every connection; waits for the handlers in progress.
  void stop();
  // Connections open right now (tests watch slow clients come and go).
  int connections() const;

  struct core;  // shared with the connections, which may outlive a stop by a moment

 private:
  std::shared_ptr<core> core_;
};

// Decodes %XX escapes (and "+" as a space in queries).
std::string url_decode(const std::string& text, bool plus_is_space);

}  // namespace qm_testing::emulator_internal
