// Multipart form bodies: the parser that splits a body into parts, the parts with their headers
// and content, and the uploaded files the request files them as.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "service/http_server/http_request.h"

namespace http_server {

class http_file_impl : public http_file {
 public:
  http_file_impl(std::wstring name, std::wstring content_type, std::shared_ptr<http_istream> stream)
      : name_(std::move(name)), content_type_(std::move(content_type)), stream_(std::move(stream)) {}
  std::wstring get_name() override { return name_; }
  std::wstring get_content_type() override { return content_type_; }
  std::shared_ptr<http_istream> get_stream() override { return stream_; }

 private:
  std::wstring name_;
  std::wstring content_type_;
  std::shared_ptr<http_istream> stream_;
};

// One part of a form: a plain field keeps its content as text, a file field in a temporary file
// made with its first content byte.
class multipart_formdata_item {
 public:
  virtual ~multipart_formdata_item() = default;

  // Files the headers of `block` (the first value of a name wins) and takes the field name and
  // kind from "Content-Disposition".
  void parse_headers(const std::string& block);
  std::string get_header(const std::string& name) const;
  void write(const char* bytes, std::size_t count);
  // File content is gathered and written in large pieces; this writes what is gathered.
  void flush();
  // Cuts a file's content at what was written and rewinds it; a part ends once.
  void finish();

  const std::string& name() const { return name_; }
  bool is_file() const { return is_file_; }
  const std::string& text() const { return text_; }
  const std::shared_ptr<http_istream_impl>& content_stream() const { return content_stream_; }
  std::uint64_t written() const { return written_; }
  bool finished() const { return finished_; }

 private:
  std::string name_;
  bool is_file_ = false;
  std::string text_;
  std::shared_ptr<http_istream_impl> content_stream_;
  std::string pending_;
  std::uint64_t written_ = 0;
  bool finished_ = false;
  std::map<std::string, std::string> headers_;
};

class multipart_formdata_parser {
 public:
  virtual ~multipart_formdata_parser() = default;

  // What the body's parts may be: a form beyond them throws limit_exceeded_exception as soon as
  // that shows, before the part that breaks a limit gets any content. `arguments_before` counts
  // against max_arguments (the query's arguments).
  void set_limits(const body_limits& limits, std::size_t arguments_before);
  // Reads the whole stream from its position and splits it at the delimiters of `boundary`.
  void parse(const std::shared_ptr<http_istream>& body, const std::string& boundary);
  void feed(const char* bytes, std::size_t count);
  const std::list<std::shared_ptr<multipart_formdata_item>>& parts() const { return parts_; }

 private:
  static constexpr int watching = 1;
  static constexpr int matching = 2;
  static constexpr int reading_headers = 4;
  static constexpr int in_content = 16;
  static constexpr int content_watching = in_content | watching;

  void content(const char* bytes, std::size_t count);
  void begin_part();

  int state_ = watching;
  std::shared_ptr<http_istream> body_;
  std::string first_delimiter_;
  std::string middle_delimiter_;
  std::string closing_delimiter_;
  std::string candidate_;
  std::string header_block_;
  std::list<std::shared_ptr<multipart_formdata_item>> parts_;
  // The closing delimiter has been seen: the rest of the body is ignored.
  bool closed_ = false;
  body_limits limits_;
  std::size_t arguments_ = 0;
};

}  // namespace http_server
