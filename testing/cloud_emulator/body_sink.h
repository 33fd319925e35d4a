// The reader of request bodies: multipart forms taken apart as they arrive, other bodies kept as text.
#pragma once

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qm_testing::emulator_internal {

// A multipart form read as it arrives: the "file_data" part goes to a spool file, the other
// fields into memory up to a limit. Anything else is kept as text up to the body limit.
class body_sink {
 public:
  body_sink(const std::string& content_type, std::string spool_path, std::uint64_t field_limit)
      : spool_path_(std::move(spool_path)), field_limit_(field_limit) {
    const std::string lower = [&] {
      std::string s = content_type;
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    }();
    if (lower.rfind("multipart/form-data", 0) == 0) {
      std::size_t at = lower.find("boundary=");
      if (at != std::string::npos) {
        std::string boundary = content_type.substr(at + 9);
        boundary = boundary.substr(0, boundary.find(';'));
        if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1, boundary.find('"', 1) - 1);
        while (!boundary.empty() && (boundary.back() == ' ' || boundary.back() == '\t')) boundary.pop_back();
        if (!boundary.empty()) {
          form_ = true;
          delimiter_ = "\r\n--" + boundary;
          // The first boundary has no line end before it.
          pending_ = "\r\n";
        }
      }
    }
  }
  ~body_sink() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool form() const { return form_; }

  // False when the body cannot be taken (a field too large, the spool not writable).
  bool feed(const char* data, std::size_t size) {
    fed_ += size;
    if (failed_) return false;
    if (!form_) {
      text_.append(data, size);
      return true;
    }
    // Inside a part, the bytes are looked at where they arrived; only what could begin a
    // delimiter is carried over to the next piece. A piece shorter than a delimiter takes the
    // general road, since a delimiter begun in the carried bytes could reach past it.
    if ((state_ == state::data || state_ == state::preamble) && pending_.size() < delimiter_.size() &&
        size >= delimiter_.size()) {
      const std::size_t carried = pending_.size();
      const std::size_t look = std::min(size, delimiter_.size() - 1);
      pending_.append(data, look);
      const void* hit = memmem(pending_.data(), pending_.size(), delimiter_.data(), delimiter_.size());
      std::size_t end = 0;  // where the delimiter ends in `data`
      if (hit) {
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - pending_.data());
        if (state_ == state::data && !emit(pending_.data(), at)) return false;
        end = at + delimiter_.size() - carried;
      } else {
        // No delimiter begins in what was carried.
        if (state_ == state::data && !emit(pending_.data(), carried)) return false;
        hit = memmem(data, size, delimiter_.data(), delimiter_.size());
        if (!hit) {
          const std::size_t keep = std::min(size, delimiter_.size() - 1);
          if (state_ == state::data && !emit(data, size - keep)) return false;
          pending_.assign(data + size - keep, keep);
          return true;
        }
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
        if (state_ == state::data && !emit(data, at)) return false;
        end = at + delimiter_.size();
      }
      finish_part();
      pending_.clear();
      state_ = state::after_delimiter;
      data += end;
      size -= end;
    }
    pending_.append(data, size);
    return take_pending();
  }

  // The body is complete: a form must have ended.
  bool complete() const { return !failed_ && (!form_ || state_ == state::done); }

  std::string take_text() { return std::move(text_); }
  std::vector<std::pair<std::string, std::string>>& fields() { return fields_; }
  bool has_file() const { return has_file_; }
  std::uint64_t file_size() const { return file_size_; }
  // Bytes of the body received so far, taken or not (a scripted cut counts them).
  std::uint64_t fed() const { return fed_; }
  const std::string& spool_path() const { return spool_path_; }
  void close_spool() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  enum class state { preamble, after_delimiter, part_head, data, done };

  bool fail() {
    failed_ = true;
    return false;
  }

  // The form's structure, from what is held in pending_.
  bool take_pending() {
    for (;;) {
      if (state_ == state::data || state_ == state::preamble) {
        const void* hit = memmem(pending_.data(), pending_.size(), delimiter_.data(), delimiter_.size());
        if (hit) {
          const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - pending_.data());
          if (state_ == state::data && !emit(pending_.data(), at)) return false;
          finish_part();
          pending_.erase(0, at + delimiter_.size());
          state_ = state::after_delimiter;
          continue;
        }
        // Keep what could be the start of a delimiter.
        const std::size_t keep = std::min(pending_.size(), delimiter_.size() - 1);
        const std::size_t take = pending_.size() - keep;
        if (state_ == state::data && !emit(pending_.data(), take)) return false;
        pending_.erase(0, take);
        return true;
      }
      if (state_ == state::after_delimiter) {
        if (pending_.size() < 2) return true;
        if (pending_.compare(0, 2, "--") == 0) {
          state_ = state::done;
          pending_.clear();
          return true;
        }
        const std::size_t line_end = pending_.find("\r\n");
        if (line_end == std::string::npos) {
          if (pending_.size() > 1024) return fail();
          return true;
        }
        pending_.erase(0, line_end + 2);  // transport padding and the line end
        state_ = state::part_head;
        continue;
      }
      if (state_ == state::part_head) {
        const std::size_t end = pending_.find("\r\n\r\n");
        if (end == std::string::npos) {
          if (pending_.size() > 16384) return fail();
          return true;
        }
        if (!start_part(pending_.substr(0, end))) return false;
        pending_.erase(0, end + 4);
        state_ = state::data;
        continue;
      }
      // done: an epilogue is ignored
      pending_.clear();
      return true;
    }
  }

  bool start_part(const std::string& head) {
    // The part's name from its Content-Disposition line.
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string name;
    std::size_t at = lower.find("content-disposition:");
    if (at != std::string::npos) {
      std::size_t n = lower.find("name=", at);
      while (n != std::string::npos && n > 0 && lower[n - 1] != ' ' && lower[n - 1] != ';') n = lower.find("name=", n + 1);
      if (n != std::string::npos) {
        n += 5;
        if (n < head.size() && head[n] == '"') {
          const std::size_t close = head.find('"', n + 1);
          name = head.substr(n + 1, close == std::string::npos ? std::string::npos : close - n - 1);
        } else {
          const std::size_t end = head.find_first_of(";\r\n", n);
          name = head.substr(n, end == std::string::npos ? std::string::npos : end - n);
        }
      }
    }
    if (name == "file_data") {
      if (fd_ >= 0 || has_file_) return fail();  // one file part per chunk
      fd_ = ::open(spool_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd_ < 0) return fail();
      has_file_ = true;
      in_file_ = true;
    } else {
      fields_.emplace_back(name, std::string());
      in_file_ = false;
    }
    return true;
  }

  bool emit(const char* data, std::size_t size) {
    if (size == 0) return true;
    if (in_file_) {
      while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n <= 0) return fail();
        data += n;
        size -= static_cast<std::size_t>(n);
        file_size_ += static_cast<std::uint64_t>(n);
      }
      return true;
    }
    field_bytes_ += size;
    if (field_bytes_ > field_limit_ || fields_.empty()) return fail();
    fields_.back().second.append(data, size);
    return true;
  }

  void finish_part() {
    if (in_file_) close_spool();
    in_file_ = false;
  }

  bool form_ = false;
  bool failed_ = false;
  state state_ = state::preamble;
  std::string delimiter_;
  std::string pending_;
  std::string text_;
  std::vector<std::pair<std::string, std::string>> fields_;
  std::string spool_path_;
  std::uint64_t field_limit_;
  std::uint64_t field_bytes_ = 0;
  bool in_file_ = false;
  bool has_file_ = false;
  int fd_ = -1;
  std::uint64_t file_size_ = 0;
  std::uint64_t fed_ = 0;
};

}  // namespace qm_testing::emulator_internal
