// The cloud file's content: opening, reading and seeking a download; writing and committing an upload.
#include "client/cloud/file.h"

#include "client/cloud/exceptions.h"
#include "client/cloud/session.h"
#include "client/transport/upload_stream.h"
#include "client/vfs/exceptions.h"

#include <boost/make_shared.hpp>

#include <ctime>
#include <memory>

namespace vfs_quillmere {

namespace {

constexpr int open_mode_bits = 7;
constexpr int open_read = vfs::file::modeRead;
constexpr int open_replace = vfs::file::modeWrite | vfs::file::modeTruncate;

// Deflated output is gathered per write in one buffer of this size; the final flush uses smaller ones.
constexpr unsigned compress_buffer_size = 1048576;
constexpr unsigned flush_buffer_size = 16384;

// MD5 as the service compares it: lower-case hexadecimal, two digits per byte.
std::string lower_hex(const unsigned char* bytes, std::size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

void check_count(int count) {
  // A negative count would be taken as an enormous one by the stream below.
  if (count < 0) throw argument_exception("Invalid argument");
}

}  // namespace

// ---- opening -------------------------------------------------------------------------------------

void file::open(int mode, std::int64_t size, const std::string& hash, boost::shared_ptr<vfs::algorithm_controller>) {
  open_stream(mode, size, hash);
}

void file::open_stream(int mode, std::int64_t size, const std::string& hash, std::int64_t upload_size) {
  if (download_stream_ || upload_stream_) throw filesystem_exception("File is already opened");
  const int selected = mode & open_mode_bits;
  if (selected == open_read) {
    auto args = make_request_args(std::string());
    if (mode & vfs::file::modeDisableDeflate)
      args.push_back(boost::make_shared<transport::request_arg>("disable_deflate", "true", true,
                                                                transport::request_arg::kind_boolean));
    download_stream_ = owner().open_download_stream(args, transfer_callback_);
  } else if (selected == open_replace) {
    upload_stream_ =
        owner().open_upload_stream(make_request_args(std::string()), transfer_callback_, size, upload_size, hash, 0);
    start_upload_filters();
  } else {
    throw argument_exception("Incorrect open mode");
  }
  position_ = 0;
  written_ = 0;
  at_eof_ = false;
}

void file::open_for_upload(boost::shared_ptr<transport::request_response> answer, std::int64_t size) {
  if (download_stream_ || upload_stream_) throw filesystem_exception("File is already opened");
  upload_stream_ = owner().open_upload_stream(answer, make_request_args(std::string()), transfer_callback_, size, 0);
  if (upload_stream_) start_upload_filters();
  position_ = 0;
  written_ = 0;
  at_eof_ = false;
}

void file::start_upload_filters() {
  const int flags = get_upload_flags();
  compressor_.reset();
  digest_.reset();
  if (flags & transport::https::upload_compressed) compressor_ = boost::make_shared<qm_crypt::zlib_deflate>();
  if (flags & transport::https::upload_hash) digest_ = boost::make_shared<qm_crypt::md5>();
}

int file::get_upload_flags() {
  if (!upload_stream_) throw filesystem_exception("File is not opened for writing");
  return upload_stream_->get_flags();
}

// ---- state ---------------------------------------------------------------------------------------

bool file::is_bof() { return position_ == 0; }
bool file::is_eof() { return at_eof_; }

int file::get_open_mode() {
  if (download_stream_) return open_read;
  if (upload_stream_) return open_replace;
  return 0;
}

std::int64_t file::get_pos() { return position_; }

// ---- reading -------------------------------------------------------------------------------------

int file::read(char* buffer, int length) {
  if (!download_stream_) throw filesystem_exception("File is not opened for reading");
  check_count(length);
  const std::size_t n = download_stream_->read(buffer, static_cast<std::size_t>(length));
  position_ += static_cast<std::int64_t>(n);
  // The stream fills the whole request except at the end of the content.
  if (n < static_cast<std::size_t>(length)) at_eof_ = true;
  return static_cast<int>(n);
}

void file::seek(std::int64_t offset, int origin) {
  if (origin == 1 && offset == 0) return;
  if (origin == 0 && offset == position_) return;
  if (origin == 0 && offset == 0) {
    // Back to the start: the stream is closed (an upload committed) and opened again from its
    // first byte, with the plain mode only.
    const int mode = get_open_mode();
    close(0, false);
    open(mode, 0, std::string(), boost::shared_ptr<vfs::algorithm_controller>());
    return;
  }
  throw argument_exception("file::seek(): Unsupported argument combination");
}

// ---- writing -------------------------------------------------------------------------------------

void file::write_to_stream(const char* bytes, std::size_t count) {
  // The failures a caller retries or stops on keep their kind; anything else means this upload
  // cannot go on.
  try {
    upload_stream_->write(bytes, count);
  } catch (const vfs::algorithm_cancel_exception&) {
    throw;
  } catch (const vfs::couldnt_connect_to_server_exception&) {
    throw;
  } catch (const vfs::server_on_maintenance_exception&) {
    throw;
  } catch (const vfs::too_many_connections_exception&) {
    throw;
  } catch (const vfs::folder_busy_exception&) {
    throw;
  } catch (const std::exception& e) {
    throw fatal_transfer_exception(e.what());
  }
}

int file::write(const char* data, int length) {
  if (!upload_stream_) throw filesystem_exception("File is not opened for writing");
  check_count(length);
  const int flags = get_upload_flags();
  const unsigned count = static_cast<unsigned>(length);
  if (flags & transport::https::upload_compressed) {
    if (!compressor_) throw filesystem_exception("Compressor is not ready");
    std::unique_ptr<char[]> out(new char[compress_buffer_size]);
    unsigned produced = compressor_->process_data(data, count, out.get(), compress_buffer_size);
    if (produced != 0) write_to_stream(out.get(), produced);
    if (produced == compress_buffer_size) {
      // The buffer was too small for what this input gives: take the rest without new input.
      do {
        produced = compressor_->process_data(nullptr, 0, out.get(), compress_buffer_size);
        if (produced != 0) write_to_stream(out.get(), produced);
      } while (produced != 0);
    }
  } else if (flags & transport::https::upload_plain) {
    write_to_stream(data, count);
  }
  if (flags & transport::https::upload_hash) {
    if (!digest_) throw filesystem_exception("Digest is not ready");
    digest_->update(data, count);
  }
  position_ += length;
  written_ += length;
  return length;
}

// ---- closing -------------------------------------------------------------------------------------

void file::close(std::int64_t modification_time, bool discard) { close_stream(modification_time, written_, discard); }

void file::close_stream(std::int64_t time, std::int64_t size, bool cancel) {
  if (!download_stream_ && !upload_stream_) return;
  if (upload_stream_) {
    if (time <= 0) time = static_cast<std::int64_t>(std::time(nullptr));
    if (cancel) {
      upload_stream_->abort();
    } else {
      const int flags = get_upload_flags();
      if (flags & transport::https::upload_compressed) {
        if (!compressor_) throw filesystem_exception("Compressor is not ready");
        char tail[flush_buffer_size];
        for (unsigned produced;
             (produced = compressor_->process_data_final(nullptr, 0, tail, flush_buffer_size, nullptr)) != 0;)
          write_to_stream(tail, produced);
      }
      std::string hash;
      if (flags & transport::https::upload_hash) {
        if (!digest_) throw filesystem_exception("Digest is not ready");
        unsigned char sum[16];
        digest_->final(sum, sizeof sum);
        hash = lower_hex(sum, sizeof sum);
      }
      const auto answer = upload_stream_->commit(time, size, hash, flags);
      // The stream answers nothing when a chunk failed for good earlier: the service kept the
      // previous content, and saying otherwise would lose the caller's data silently.
      if (!answer) throw fatal_transfer_exception("The upload failed; the file was not changed");
      update_from_answer(*answer);
    }
    upload_stream_.reset();
    compressor_.reset();
    digest_.reset();
  }
  if (download_stream_) {
    boost::shared_ptr<transport::download_stream> stream;
    stream.swap(download_stream_);
    stream->close();
  }
  position_ = 0;
  written_ = 0;
  at_eof_ = true;
}

}  // namespace vfs_quillmere
