// Requests of the HTTP server: the head first, then, within the limits admitted for it, the body
// in a temporary file and its form arguments.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/types.h"
#include "utils/filesystem/file.h"

namespace http_server {

// What a request may send after its head; the defaults take anything. A request over a limit is
// answered 413 and reaches no handler; a max_body of 0 reads no body (the handler sees no form).
struct body_limits {
  std::uint64_t max_body = UINT64_MAX;
  std::size_t max_arguments = SIZE_MAX;  // query and form arguments together
  std::size_t max_field = SIZE_MAX;      // bytes of one argument's name or value, or of a plain form field
  std::size_t max_parts = SIZE_MAX;
  std::size_t max_part_header = SIZE_MAX;
  bool accept_files = true;
};

class http_stream {
 public:
  virtual ~http_stream() = default;
  virtual std::uint64_t get_pos() = 0;
  // origin 0 start, 1 current, 2 end.
  virtual void seek(std::int64_t offset, int origin) = 0;
};

class http_istream : public http_stream {
 public:
  virtual std::uint64_t get_size() = 0;
  // The bytes read; 0 at the end.
  virtual std::uint32_t read(void* buffer, std::uint32_t size) = 0;
};

// A stream over a temporary file of the account's temporary folder, deleted when the last
// reference goes.
class http_istream_impl : public http_istream {
 public:
  http_istream_impl();
  std::uint64_t get_pos() override;
  void seek(std::int64_t offset, int origin) override;
  std::uint64_t get_size() override;
  std::uint32_t read(void* buffer, std::uint32_t size) override;
  std::uint32_t write(const void* buffer, std::uint32_t size);
  // Cuts the file at `size` and goes back to its start.
  void finish_writing(std::uint64_t size);

 private:
  utils::filesystem::file file_;
};

// An uploaded file of a multipart form.
class http_file {
 public:
  virtual ~http_file() = default;
  virtual std::wstring get_name() = 0;
  virtual std::wstring get_content_type() = 0;
  virtual std::shared_ptr<http_istream> get_stream() = 0;
};

class http_request {
 public:
  static constexpr int method_other = 0;
  static constexpr int method_get = 1;
  static constexpr int method_head = 2;
  static constexpr int method_post = 3;

  virtual ~http_request() = default;
  virtual int get_method() = 0;
  virtual std::wstring get_header(const std::wstring& name) = 0;
  virtual std::wstring get_argument(const std::wstring& name) = 0;
  virtual std::list<std::wstring> get_arguments(const std::wstring& name) = 0;
  virtual std::shared_ptr<http_file> get_file(const std::wstring& name) = 0;
  virtual std::map<std::wstring, std::shared_ptr<http_file>> get_files() = 0;
  // Empty unless the method is POST.
  virtual std::shared_ptr<http_istream> get_stream() = 0;
  // The path below the server URL (UTF-8), empty for the server URL itself.
  virtual std::string get_path() = 0;
  virtual std::string get_server_url() = 0;
};

class http_request_impl : public http_request {
 public:
  http_request_impl(HANDLE queue, std::string server_url);

  // Takes the next request off the queue, with its headers and, for POST, its body and form.
  void receive();
  // Takes the next request's head off the queue: path, query arguments and headers.
  void receive_head();
  // For POST, the body and its form, within `limits`: a request beyond them throws
  // limit_exceeded_exception, where a Content-Length says so before any of the body is read.
  void receive_content(const body_limits& limits);
  std::uint64_t get_request_id() const { return request_id_; }

  int get_method() override;
  std::wstring get_header(const std::wstring& name) override;
  std::wstring get_argument(const std::wstring& name) override;
  std::list<std::wstring> get_arguments(const std::wstring& name) override;
  std::shared_ptr<http_file> get_file(const std::wstring& name) override;
  std::map<std::wstring, std::shared_ptr<http_file>> get_files() override;
  std::shared_ptr<http_istream> get_stream() override;
  std::string get_path() override;
  std::string get_server_url() override;

  void add_known_header(int id, const std::string& value);
  void add_header(const std::string& name, const std::string& value);
  void add_argument(const std::string& name, const std::string& value);
  void add_file(const std::string& name, const std::string& content_type, std::shared_ptr<http_istream> stream);

 private:
  void parse_url();
  void parse_arguments(const std::string& text, const body_limits& limits);
  // Counts an argument against the limits and files it.
  void file_argument(std::string name, std::string value, const body_limits& limits);
  std::uint64_t receive_body(std::uint64_t max_body);
  void parse_urlencoded_form(const body_limits& limits);
  // Files the parts of a multipart body: plain fields as arguments, file fields with content as files.
  void parse_multipart_form(const std::string& boundary, const body_limits& limits);

  HANDLE queue_;
  std::uint64_t request_id_ = 0;
  std::string server_url_;
  std::string full_url_;
  std::string relative_path_;
  std::map<std::wstring, std::wstring> headers_;
  std::map<std::wstring, std::list<std::wstring>> arguments_;
  // Arguments filed so far (every value counts) and the longest name or value among them, in bytes.
  std::size_t argument_count_ = 0;
  std::size_t longest_field_ = 0;
  int method_ = method_other;
  std::shared_ptr<http_istream> body_;
  std::map<std::wstring, std::shared_ptr<http_file>> files_;
};

// "+" as a space, "%" escapes decoded, the bytes read as UTF-8.
std::wstring url_decode(const std::string& text);
// The same, the bytes as they are.
std::string url_unescape(const std::string& text);
// The pieces between occurrences of `delimiter`, empty pieces included.
std::vector<std::string> split(const std::string& text, const std::string& delimiter);

}  // namespace http_server
