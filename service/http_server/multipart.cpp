// Splitting multipart form bodies byte by byte, with file contents written straight to temporary
// files in runs, so no upload is held in memory.
#include "service/http_server/multipart.h"

#include <stdexcept>
#include <vector>

#include "service/http_server/exceptions.h"

namespace http_server {

namespace {

constexpr std::uint32_t read_size = 8096;
constexpr std::size_t write_size = 64 * 1024;

bool starts(const std::string& text, const std::string& prefix) {
  return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void multipart_formdata_item::parse_headers(const std::string& block) {
  for (const auto& line : split(block, "\r\n")) {
    auto pieces = split(line, ": ");
    if (pieces.size() >= 2) headers_.emplace(pieces[0], pieces[1]);
  }
  std::string disposition = get_header("Content-Disposition");
  is_file_ = disposition.find("filename=\"") != std::string::npos;
  // "filename=\"" holds "name=\"" too: a file name written first names the field.
  auto at = disposition.find("name=\"");
  if (at == std::string::npos) throw std::runtime_error("Wrong header Content-Disposition");
  at += 6;
  auto end = disposition.find('"', at);
  name_ = disposition.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string multipart_formdata_item::get_header(const std::string& name) const {
  auto it = headers_.find(name);
  if (it == headers_.end()) throw item_not_found_exception("Header not found");
  return it->second;
}

void multipart_formdata_item::write(const char* bytes, std::size_t count) {
  if (finished_) throw std::runtime_error("Write attempted after write ended");
  if (count == 0) return;
  if (is_file_) {
    if (!content_stream_) content_stream_ = std::make_shared<http_istream_impl>();
    // Content comes in short runs between bytes that might begin a delimiter: one write to the
    // file per run would make an upload as slow as its number of runs.
    pending_.append(bytes, count);
    if (pending_.size() >= write_size) flush();
  } else {
    text_.append(bytes, count);
  }
  written_ += count;
}

void multipart_formdata_item::flush() {
  if (pending_.empty()) return;
  content_stream_->write(pending_.data(), static_cast<std::uint32_t>(pending_.size()));
  pending_.clear();
}

void multipart_formdata_item::finish() {
  if (finished_) throw std::runtime_error("Writting already ended");
  flush();
  if (is_file_ && content_stream_) content_stream_->finish_writing(written_);
  finished_ = true;
}

void multipart_formdata_parser::set_limits(const body_limits& limits, std::size_t arguments_before) {
  limits_ = limits;
  arguments_ = arguments_before;
}

void multipart_formdata_parser::parse(const std::shared_ptr<http_istream>& body, const std::string& boundary) {
  if (!body) throw std::invalid_argument("Invalid stream pointer");
  body_ = body;
  first_delimiter_ = "--" + boundary + "\r\n";
  middle_delimiter_ = "\r\n--" + boundary + "\r\n";
  closing_delimiter_ = "\r\n--" + boundary + "--\r\n";
  state_ = watching;
  std::vector<char> buffer(read_size);
  while (!closed_) {
    std::uint32_t got = body_->read(buffer.data(), read_size);
    feed(buffer.data(), got);
    if (got < read_size) break;
  }
  // The part still open at the end is not finished, but all its content is in its file.
  if (!parts_.empty()) parts_.back()->flush();
}

void multipart_formdata_parser::content(const char* bytes, std::size_t count) {
  // Bytes before the first part have nowhere to go.
  if (parts_.empty() || !count) return;
  auto& part = parts_.back();
  if (!part->is_file() && part->written() + count > limits_.max_field)
    throw limit_exceeded_exception("Form field too long");
  part->write(bytes, count);
}

void multipart_formdata_parser::begin_part() {
  if (parts_.size() >= limits_.max_parts) throw limit_exceeded_exception("Too many parts");
  auto part = std::make_shared<multipart_formdata_item>();
  part->parse_headers(header_block_);
  if (part->is_file() && !limits_.accept_files) throw limit_exceeded_exception("Files are not taken");
  if (!part->is_file() && ++arguments_ > limits_.max_arguments) throw limit_exceeded_exception("Too many arguments");
  if (part->name().size() > limits_.max_field) throw limit_exceeded_exception("Form field name too long");
  parts_.push_back(part);
}

void multipart_formdata_parser::feed(const char* bytes, std::size_t count) {
  // Content bytes in a row are written together, not one call per byte.
  std::size_t run = 0;
  bool in_run = false;
  auto flush = [&](std::size_t end) {
    if (in_run) content(bytes + run, end - run);
    in_run = false;
  };
  for (std::size_t i = 0; i < count && !closed_; ++i) {
    const char c = bytes[i];
    switch (state_) {
      case watching:
      case content_watching:
        if (c == '\r' || c == '-') {
          flush(i);
          candidate_.assign(1, c);
          state_ = matching;
        } else if (state_ == content_watching && !in_run) {
          run = i;
          in_run = true;
        }
        break;
      case matching:
        candidate_.push_back(c);
        if (starts(first_delimiter_, candidate_) || starts(middle_delimiter_, candidate_)) {
          if (candidate_ == first_delimiter_ || candidate_ == middle_delimiter_) {
            candidate_.clear();
            if (!parts_.empty()) parts_.back()->finish();
            state_ = reading_headers;
          }
        } else if (starts(closing_delimiter_, candidate_)) {
          if (candidate_ == closing_delimiter_) {
            candidate_.clear();
            closed_ = true;
          }
        } else {
          content(candidate_.data(), candidate_.size() - 1);
          candidate_.clear();
          state_ = content_watching;
          --i;  // the byte that broke the match is looked at again as content
        }
        break;
      case reading_headers:
        header_block_.push_back(c);
        if (header_block_.size() > limits_.max_part_header) throw limit_exceeded_exception("Part header too long");
        if (header_block_.size() >= 4 && header_block_.compare(header_block_.size() - 4, 4, "\r\n\r\n") == 0) {
          begin_part();
          header_block_.clear();
          state_ = content_watching;
        }
        break;
    }
  }
  flush(count);
}

}  // namespace http_server
