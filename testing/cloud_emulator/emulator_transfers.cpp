// The cloud emulator's transfers: uploads in chunks, downloads and thumbnails.
#include "testing/cloud_emulator/cloud_emulator_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <tuple>

namespace qm_testing {

namespace {

// A file read in pieces; closes itself.
struct file_reader {
  explicit file_reader(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~file_reader() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

// The MD5 and size of a file, read in pieces.
std::pair<std::string, std::uint64_t> digest_file(const std::string& path) {
  file_reader in(path);
  if (in.fd < 0) throw std::runtime_error("cloud emulator: cannot read " + path);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_md5(), nullptr);
  std::vector<char> buffer(1 << 20);
  std::uint64_t size = 0;
  ssize_t n;
  while ((n = ::read(in.fd, buffer.data(), buffer.size())) > 0) {
    EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(n));
    size += static_cast<std::uint64_t>(n);
  }
  std::string out = finish_md5(context);
  EVP_MD_CTX_free(context);
  return {out, size};
}

enum class inflated { whole, damaged, too_large };

// Inflates a zlib stream (as the client's deflate filter writes it) from one file into another,
// stopping past `limit` bytes so that a small upload cannot unfold into a huge file.
inflated inflate_file(const std::string& from, const std::string& to, std::uint64_t limit) {
  file_reader in(from);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in.fd < 0 || out < 0) {
    if (out >= 0) ::close(out);
    return inflated::damaged;
  }
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    ::close(out);
    return inflated::damaged;
  }
  std::vector<char> input(1 << 16), output(1 << 16);
  std::uint64_t written = 0;
  inflated verdict = inflated::damaged;
  int result = Z_OK;
  for (;;) {
    const ssize_t got = ::read(in.fd, input.data(), input.size());
    if (got <= 0) break;  // the stream ended early: damaged
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(got);
    do {
      stream.next_out = reinterpret_cast<Bytef*>(output.data());
      stream.avail_out = static_cast<uInt>(output.size());
      result = inflate(&stream, Z_NO_FLUSH);
      if (result != Z_OK && result != Z_STREAM_END) break;
      const std::size_t produced = output.size() - stream.avail_out;
      written += produced;
      if (written > limit) {
        result = Z_DATA_ERROR;
        verdict = inflated::too_large;
        break;
      }
      if (::write(out, output.data(), produced) != static_cast<ssize_t>(produced)) {
        result = Z_DATA_ERROR;
        break;
      }
    } while (result == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));
    if (result != Z_OK) break;
  }
  if (result == Z_STREAM_END) verdict = inflated::whole;
  inflateEnd(&stream);
  ::close(out);
  return verdict;
}

}  // namespace

// Chunks arrive as spooled files and are put together while the client sends the next chunk, by
// two threads of the upload's own: one digests the chunks in order, the other appends them to the
// upload's file (the first one becomes the file). Digesting is by far the slower (MD5 runs at about
// half a gigabyte a second) and can start on a chunk only once its request is complete, since the
// form names the upload after the chunk's bytes; so it carries nothing else, and a commit waits
// only for what is still queued. A chunk's answer never waits.
class emulator_internal::upload_assembler {
 public:
  explicit upload_assembler(std::string target) : target_(std::move(target)) {
    context_ = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context_, EVP_md5(), nullptr);
  }
  ~upload_assembler() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_) t.join();
    EVP_MD_CTX_free(context_);
  }
  upload_assembler(const upload_assembler&) = delete;
  upload_assembler& operator=(const upload_assembler&) = delete;

  // Queues a spooled chunk of `size` bytes (moved away from `spool`) to go after everything
  // queued before.
  void append(const std::string& spool, const std::string& name, std::uint64_t size) {
    if (::rename(spool.c_str(), name.c_str()) != 0) throw std::runtime_error("cannot keep the chunk");
    auto piece = std::make_shared<segment>(name, size);
    if (piece->fd < 0) throw std::runtime_error("cannot read the chunk");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The threads start with the first chunk, so uploads that never get one cost none.
      if (workers_.empty()) {
        workers_.emplace_back([this] { run(to_digest_, [this](segment& s, std::vector<char>& b) { return digest(s, b); }); });
        workers_.emplace_back([this] { run(to_write_, [this](segment& s, std::vector<char>& b) { return write(s, b); }); });
      }
      to_digest_.queue.push_back(piece);
      to_write_.queue.push_back(piece);
    }
    changed_.notify_all();
  }

  // Waits until everything queued is digested and in the file; false when a write failed.
  bool drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return to_digest_.idle() && to_write_.idle(); });
    return !failed_;
  }

  // A chunk sent again cuts the file at its offset; the running digest no longer holds.
  void truncate(std::uint64_t size) {
    drain();
    std::lock_guard<std::mutex> lock(mutex_);
    if (::truncate(target_.c_str(), static_cast<off_t>(size)) != 0) {
      const int fd = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) failed_ = true;
      else ::close(fd);
    }
    written_ = size;
    // From the start again, the digest can start again too.
    digest_valid_ = size == 0 && EVP_DigestInit_ex(context_, EVP_md5(), nullptr) == 1;
  }

  // After drain(): the MD5 of the file when every byte went through in order.
  std::optional<std::string> digest() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!digest_valid_) return std::nullopt;
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    EVP_MD_CTX_copy_ex(copy, context_);
    std::string out = finish_md5(copy);
    EVP_MD_CTX_free(copy);
    return out;
  }

 private:
  // A queued chunk; read through its descriptor, so that the first one can become the upload's
  // file while it is still being digested. It goes with the last thread done with it.
  struct segment {
    segment(std::string name, std::uint64_t bytes)
        : path(std::move(name)), size(bytes), fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~segment() {
      if (fd >= 0) ::close(fd);
      if (!path.empty()) ::unlink(path.c_str());
    }
    std::string path;  // empty once it became the upload's file
    std::uint64_t size;
    int fd;
  };

  struct lane {
    std::deque<std::shared_ptr<segment>> queue;
    bool busy = false;
    bool idle() const { return queue.empty() && !busy; }
  };

  template <class Work>
  void run(lane& mine, Work work) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
      std::shared_ptr<segment> piece;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || !mine.queue.empty(); });
        if (stop_) return;
        piece = std::move(mine.queue.front());
        mine.queue.pop_front();
        mine.busy = true;
      }
      const bool ok = work(*piece, buffer);
      piece.reset();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        mine.busy = false;
        if (!ok) failed_ = true;
      }
      changed_.notify_all();
    }
  }

  // Touches the digest only while busy; the others touch it only when both lanes are idle.
  bool digest(segment& piece, std::vector<char>& buffer) {
    if (!digest_valid_) return true;
    std::uint64_t at = 0;
    while (at < piece.size) {
      // Never past the segment: the first one is the upload's file, which may already grow.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), piece.size - at));
      const ssize_t n = ::pread(piece.fd, buffer.data(), want, static_cast<off_t>(at));
      if (n <= 0) return false;
      EVP_DigestUpdate(context_, buffer.data(), static_cast<std::size_t>(n));
      at += static_cast<std::uint64_t>(n);
    }
    return true;
  }

  // Puts the segment at the end of the file, copied inside the kernel where it can be.
  bool write(segment& piece, std::vector<char>& buffer) {
    if (written_ == 0) {
      if (::rename(piece.path.c_str(), target_.c_str()) != 0) return false;
      piece.path.clear();
      written_ = piece.size;
      return true;
    }
    const int out = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (out < 0) return false;
    loff_t from = 0;
    loff_t to = static_cast<loff_t>(written_);
    bool ok = true;
    while (ok && static_cast<std::uint64_t>(from) < piece.size) {
      const std::size_t left = static_cast<std::size_t>(piece.size - static_cast<std::uint64_t>(from));
      ssize_t n = ::copy_file_range(piece.fd, &from, out, &to, left, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        n = ::pread(piece.fd, buffer.data(), std::min(buffer.size(), left), from);
        if (n > 0 && ::pwrite(out, buffer.data(), static_cast<std::size_t>(n), to) != n) n = -1;
        if (n > 0) {
          from += n;
          to += n;
        }
      }
      ok = n > 0;
    }
    ::close(out);
    if (ok) written_ += piece.size;
    return ok;
  }

  std::string target_;
  std::mutex mutex_;
  std::condition_variable changed_;
  lane to_digest_;
  lane to_write_;
  bool stop_ = false;
  bool failed_ = false;
  // Touched by the writer only while busy, and by the others only when it is idle.
  std::uint64_t written_ = 0;
  bool digest_valid_ = true;
  EVP_MD_CTX* context_;
  std::vector<std::thread> workers_;
};

namespace {

// A 1x1 PNG: the thumbnail of files without one of their own.
const unsigned char default_png[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
    0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

}  // namespace

// ---- transfers -----------------------------------------------------------------------------------

// What the client stores for `plain` bytes: plain files as they are; secure folders' files as
// blocks of 1024 plain bytes, each 58 bytes longer once its whole cipher blocks are counted.
std::int64_t cloud_emulator::impl::stored_size_of(const node& file, std::int64_t plain) {
  if (!file.encrypted) return plain;
  const std::int64_t rest = plain % 1024;
  return plain / 1024 * 1082 + (rest != 0 ? rest / 16 * 16 + 58 : 0);
}

std::string cloud_emulator::impl::new_upload(const node& file, const account& creator) {
  std::string temp = "upload-" + std::to_string(next_upload++);
  pending_upload up;
  // The account that opened the upload sends its chunks and commit, also into a folder of another
  // account it reaches (an account user's granted folder, a share).
  up.owner = lower_ascii(creator.settings.user_name);
  up.file_id = file.id;
  up.path = work_folder + "/uploads/" + temp;
  up.touched = now();
  up.assembler = std::make_shared<upload_assembler>(up.path);
  uploads[temp] = up;
  return temp;
}

answer cloud_emulator::impl::h_create_file(call& c) {
  account& a = require_session(c);
  node& parent = require_folder(a, c.require("folder_id"));
  if (in_trash(parent)) fail(403, "Folder is in the trash");
  std::string name = c.require("file_name");
  check_name(name);
  node* file = sibling_named(parent.id, name);
  if (file && (file->folder || c.get("open_if_exists") != "1")) fail(409, "An item with this name already exists");
  if (!file) file = &make_node(parent.owner, parent.id, name, false);
  std::int64_t stamp = tick();
  touch_folder(parent.id, stamp);
  json_value v = file_record(*file);
  v.merge(options_record(new_upload(*file, a), c.get("file_hash")));
  return with_time(v, stamp);
}

answer cloud_emulator::impl::h_open_upload(call& c) {
  account& a = require_session(c);
  node& file = require_file(a, c.require("file_id"));
  if (in_trash(file)) fail(403, "File is in the trash");
  return json_answer(options_record(new_upload(file, a), c.get("file_hash")));
}

pending_upload& cloud_emulator::impl::require_upload(const account& a, const call& c) {
  auto it = uploads.find(c.require("temp_location"));
  if (it == uploads.end() || it->second.owner != lower_ascii(a.settings.user_name)) fail(404, "Upload not found");
  return it->second;
}

answer cloud_emulator::impl::h_upload_chunk(call& c) {
  account& a = require_session(c);
  pending_upload& up = require_upload(a, c);
  std::int64_t offset = to_int64(c.require("chunk_offset"), "chunk_offset");
  std::int64_t size = to_int64(c.require("chunk_size"), "chunk_size");
  if (offset < 0 || static_cast<std::uint64_t>(offset) > up.size) fail(400, "Chunk offset out of order");
  if (size < 0 || static_cast<std::uint64_t>(size) != c.file_data_size) fail(400, "Chunk size mismatch");
  // A chunk sent again replaces what was sent from its offset on.
  if (static_cast<std::uint64_t>(offset) < up.size) up.assembler->truncate(static_cast<std::uint64_t>(offset));
  if (c.has_file_data && c.file_data_size > 0)
    up.assembler->append(c.file_data_path, up.path + ".part" + std::to_string(next_temp++), c.file_data_size);
  up.size = static_cast<std::uint64_t>(offset) + c.file_data_size;
  up.touched = now();
  json_value v = json_value::object();
  v.set("TotalWritten", static_cast<std::int64_t>(c.file_data_size));
  return json_answer(v);
}

answer cloud_emulator::impl::h_close_upload(call& c) {
  account& a = require_session(c);
  node& file = require_file(a, c.require("file_id"));
  const std::int64_t declared = to_int64(c.require("file_size"), "file_size");
  std::string hash;
  std::uint64_t size = 0;
  std::string ready;  // the file that becomes the content
  if (c.has("temp_location")) {
    pending_upload& up = require_upload(a, c);
    if (up.file_id != file.id) fail(400, "Upload belongs to another file");
    if (!up.assembler->drain()) throw std::runtime_error("cannot write the upload");
    if (up.size == 0) {
      // Nothing was sent: the upload's file may not even exist.
      const int fd = ::open(up.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
    if (c.get("file_compressed") == "1") {
      ready = temp_path("inflated");
      const inflated verdict = inflate_file(up.path, ready, declared < 0 ? 0 : static_cast<std::uint64_t>(declared));
      if (verdict != inflated::whole) {
        ::unlink(ready.c_str());
        fail(400, verdict == inflated::too_large ? "File size mismatch" : "Compressed data is damaged");
      }
      std::tie(hash, size) = digest_file(ready);
    } else {
      ready = up.path;
      const auto running = up.assembler->digest();
      struct stat info{};
      if (running && ::stat(ready.c_str(), &info) == 0) {
        hash = *running;
        size = static_cast<std::uint64_t>(info.st_size);
      } else {
        std::tie(hash, size) = digest_file(ready);
      }
    }
  } else {
    hash = lower_ascii(c.require("file_hash"));
    if (!stored_content.count(hash)) fail(400, "Unknown file hash");
    struct stat info{};
    if (::stat(content_path(hash).c_str(), &info) != 0) fail(400, "Unknown file hash");
    size = static_cast<std::uint64_t>(info.st_size);
  }
  // A refused commit keeps the upload, so that a correct commit can follow.
  const auto refuse = [&](const char* message) {
    if (!ready.empty() && ready != uploads[c.get("temp_location")].path) ::unlink(ready.c_str());
    fail(400, message);
  };
  // A secure folder's file is stored as the client's encrypted blocks, but the service records
  // the plain size the client declares.
  if (declared < 0 || stored_size_of(file, declared) != static_cast<std::int64_t>(size)) refuse("File size mismatch");
  if (c.has("file_hash") && !c.get("file_hash").empty() && lower_ascii(c.get("file_hash")) != hash)
    refuse("File hash mismatch");
  if (!ready.empty()) adopt_content(ready, hash);
  if (c.has("temp_location")) {
    pending_upload& done = uploads[c.get("temp_location")];
    done.assembler.reset();
    ::unlink(done.path.c_str());
    uploads.erase(c.get("temp_location"));
  }
  commit_content(file, hash, declared,
                 c.has("file_time") ? to_int64(c.get("file_time"), "file_time") : 0);
  std::int64_t stamp = tick();
  touch_folder(file.parent, stamp);
  return with_time(file_record(file), stamp);
}

// The content goes out from its file in pieces; the file is opened here, while the state is
// locked, so that a removal racing with the transfer cannot take it away.
answer cloud_emulator::impl::h_download(call& c) {
  account& a = require_session(c);
  node& file = require_file(a, c.require("file_id"), true);
  std::int64_t offset = c.has("offset") ? to_int64(c.get("offset"), "offset") : 0;
  // Offsets count the stored bytes (a secure folder's file holds more than its plain size).
  std::int64_t stored = file.size;
  struct stat info{};
  if (file.encrypted && !file.hash.empty() && ::stat(content_path(file.hash).c_str(), &info) == 0) stored = info.st_size;
  if (offset < 0 || offset > stored) fail(400, "Offset out of range");
  answer out;
  out.content_type = "application/octet-stream";
  if (file.hash.empty() || stored == offset) return out;
  out.file = open_shared(content_path(file.hash));
  if (!out.file) throw std::runtime_error("content of " + file.id + " is missing");
  out.file_offset = static_cast<std::uint64_t>(offset);
  out.file_length = static_cast<std::uint64_t>(stored - offset);
  return out;
}

answer cloud_emulator::impl::h_thumbnail(call& c) {
  account& a = require_session(c);
  node& file = require_file(a, c.require("file_id"));
  answer out;
  out.content_type = "image/png";
  auto it = thumbnails.find(file.id);
  out.body = it != thumbnails.end() ? it->second
                                    : std::string(reinterpret_cast<const char*>(default_png), sizeof default_png);
  return out;
}

void cloud_emulator::set_thumbnail(const std::string& file_id, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->thumbnails[file_id] = bytes;
}

void cloud_emulator::set_upload_options(const upload_options& options) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->upload = options;
}

void cloud_emulator::add_notification(const notification& n) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->notifications.push_back(n);
}

void cloud_emulator::clear_notifications() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->notifications.clear();
}

void cloud_emulator::set_account_link(std::int64_t type, const std::string& link) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->account_links[type] = link;
}

}  // namespace qm_testing
