// The secure folder's file: the block writer and the block reader between the caller and the streams.
#include "client/cloud/encrypted_file.h"

#include "client/cloud/cryptography.h"
#include "client/cloud/exceptions.h"
#include "client/cloud/session.h"
#include "client/transport/upload_stream.h"

#include <algorithm>
#include <cstring>

namespace vfs_quillmere {

namespace {

// Turns a plain byte stream into separately encrypted blocks on upload and back into plain bytes
// on download. write feeds put_bytes, which collects one plain block and encrypts and sends it
// once full; close flushes a partial last block. read pulls whole stored blocks through read_block
// into a buffer, hands out the count asked for and keeps the rest for the next call. Counters and
// buffers belong to a single opening, so the open and close methods run reset_blocks after the
// base stream work.
constexpr std::uint32_t plain_block = cryptography::plain_block_size;
constexpr std::uint32_t stored_block = cryptography::encrypted_block_size;
constexpr std::uint32_t header = cryptography::header_size;

// The block's first four bytes hold its size, least significant byte first: 16, 4, 0, 0 gives 16 +
// 4 * 256 = 1040. Each byte is widened to unsigned before the shift, so a high top byte cannot run
// into an int's sign bit.
std::uint32_t stored_block_size(const unsigned char* block) {
  return static_cast<std::uint32_t>(block[0]) | static_cast<std::uint32_t>(block[1]) << 8 |
         static_cast<std::uint32_t>(block[2]) << 16 | static_cast<std::uint32_t>(block[3]) << 24;
}

// Zero and negative sizes pass through unchanged. An empty file stores no block at all, and a
// negative value must not reach the unsigned cast, where it would become a huge size.
std::int64_t stored_size(std::int64_t plain) {
  return plain > 0 ? static_cast<std::int64_t>(cryptography::encrypted_size(static_cast<std::uint64_t>(plain))) : plain;
}

}  // namespace

encrypted_file::~encrypted_file() = default;

int encrypted_file::get_attributes() { return vfs::item::attribute_encrypted; }

void encrypted_file::reset_blocks() {
  write_block_.reset();
  write_fill_ = 0;
  bytes_sent_ = 0;
  read_block_.reset();
  read_block_fill_ = 0;
  // Swapping with an empty vector gives the memory back; clear would keep the capacity allocated.
  std::vector<unsigned char>().swap(read_buffer_);
  bytes_buffered_ = 0;
}

// Fetched anew for each use, so a key that disappears from the session during a transfer stops it
// with an exception at the next block.
key_buffer encrypted_file::current_key() {
  key_buffer key = owner().get_encryption_key();
  if (key.size == 0) throw filesystem_exception("Invalid encryption key");
  return key;
}

// ---- opening and closing -------------------------------------------------------------------------

void encrypted_file::open(int mode, std::int64_t size, const std::string& hash,
                          boost::shared_ptr<vfs::algorithm_controller> controller) {
  file::open(mode, size, hash, std::move(controller));
  reset_blocks();
}

void encrypted_file::open_for_upload(boost::shared_ptr<transport::request_response> answer, std::int64_t size) {
  file::open_for_upload(std::move(answer), stored_size(size));
  reset_blocks();
}

void encrypted_file::open_encrypted(int mode, std::int64_t size, const std::string&) {
  // The stream gets both numbers: the stored size, which is what will actually be transferred, and
  // the plain size for the service's record.
  open_stream(mode, stored_size(size), std::string(), size);
  reset_blocks();
}

int encrypted_file::get_upload_flags() {
  // The base method still runs, so whatever it does or throws is kept; only its answer is
  // replaced.
  file::get_upload_flags();
  return transport::https::upload_plain;
}

void encrypted_file::close(std::int64_t modification_time, bool discard) {
  // The flush must come before close_stream, because bytes_sent_ includes the last block only
  // after put_bytes has sent it. For 2500 bytes, two full blocks (2048) went out during write, the
  // flush sends the other 452, and 2500 is committed.
  if (upload_stream_ && !discard) put_bytes(nullptr, 0, true);
  close_stream(modification_time, static_cast<std::int64_t>(bytes_sent_), discard);
  reset_blocks();
}

// ---- writing -------------------------------------------------------------------------------------

int encrypted_file::write(const char* data, int length) {
  if (!upload_stream_) throw filesystem_exception("File is not opened for writing");
  if (length < 0) throw argument_exception("Invalid argument");
  const std::uint64_t position = static_cast<std::uint64_t>(position_);
  const std::uint64_t end = position + static_cast<std::uint64_t>(length);
  // With bytes_sent_ at 1024, a position of 1000 and a length of 100, skip is 24 and 76 bytes go
  // on to put_bytes. If everything up to end was already sent, nothing is passed on and only the
  // position moves.
  if (bytes_sent_ < end) {
    // Bytes below what was already sent are not sent again.
    const std::size_t skip = position < bytes_sent_ ? static_cast<std::size_t>(bytes_sent_ - position) : 0;
    const char* at = data + skip;
    std::size_t left = static_cast<std::size_t>(length) - skip;
    while (left != 0) {
      const std::size_t taken = put_bytes(at, left, false);
      at += taken;
      left -= taken;
    }
  }
  position_ += length;
  return length;
}

std::size_t encrypted_file::put_bytes(const char* data, std::size_t count, bool flush) {
  const key_buffer key = current_key();
  // Nothing is waiting, so no empty block is stored. A file of exactly 2048 bytes therefore ends
  // as two blocks, the second already sent when it filled up.
  if (flush && !write_block_) return 0;
  if (!write_block_) {
    write_block_.reset(new unsigned char[plain_block]);
    write_fill_ = 0;
  }
  const std::size_t taken = std::min<std::size_t>(count, plain_block - write_fill_);
  if (taken != 0) std::memcpy(write_block_.get() + write_fill_, data, taken);
  write_fill_ += static_cast<std::uint32_t>(taken);
  if (write_fill_ == plain_block || flush) {
    const auto crypto = vfs::get_cryptography();
    std::vector<unsigned char> block(crypto->encrypt(write_block_.get(), write_fill_, nullptr, 0, nullptr, 0));
    const std::uint32_t size = crypto->encrypt(write_block_.get(), write_fill_, block.data(),
                                               static_cast<std::uint32_t>(block.size()), key.data.get(), key.size);
    // The block and counters change only after the send returns, so an exception from the stream
    // leaves them as they were. The size sent is the one encrypt returned.
    write_to_stream(reinterpret_cast<const char*>(block.data()), size);
    write_block_.reset();
    // Counts plain bytes, not stored ones: write compares it with the caller's position and close
    // commits it as the file's size.
    bytes_sent_ += write_fill_;
    write_fill_ = 0;
  }
  return taken;
}

// ---- reading -------------------------------------------------------------------------------------

int encrypted_file::read(char* buffer, int length) {
  if (!download_stream_) throw filesystem_exception("File is not opened for reading");
  if (length < 0) throw argument_exception("Invalid argument");
  const std::size_t wanted = static_cast<std::size_t>(length);
  // Room for the caller's count plus one whole block: whatever is left over from earlier reads,
  // the next block always fits while fewer than `wanted` bytes are waiting.
  const std::size_t room = std::max<std::size_t>(plain_block * (wanted / plain_block + 2), wanted + stored_block);
  // The buffer only grows within one opening, and resize keeps the leftover bytes at its front.
  if (read_buffer_.size() < room) read_buffer_.resize(room);
  while (bytes_buffered_ < wanted) {
    const std::size_t at = static_cast<std::size_t>(bytes_buffered_);
    const std::uint32_t got = read_block(read_buffer_.data() + at, read_buffer_.size() - at);
    if (got == 0) break;
    bytes_buffered_ += got;
  }
  // Whole blocks were read, so there may be more than was asked for. A read of 1500 on a fresh
  // file collects 2048, copies 1500 and moves the remaining 548 to the front for the next call.
  const std::size_t copied = std::min<std::size_t>(static_cast<std::size_t>(bytes_buffered_), wanted);
  if (copied != 0) std::memcpy(buffer, read_buffer_.data(), copied);
  const std::size_t rest = static_cast<std::size_t>(bytes_buffered_) - copied;
  if (rest != 0) std::memmove(read_buffer_.data(), read_buffer_.data() + copied, rest);
  bytes_buffered_ = rest;
  position_ += static_cast<std::int64_t>(copied);
  // Set only by a short read. Reading exactly the last bytes leaves the flag alone; the next read
  // for more returns 0 and sets it.
  if (copied < wanted) at_eof_ = true;
  return static_cast<int>(copied);
}

std::uint32_t encrypted_file::read_block(unsigned char* into, std::size_t room) {
  if (!read_block_) {
    read_block_.reset(new unsigned char[stored_block]);
    read_block_fill_ = 0;
  }
  unsigned char* block = read_block_.get();
  if (read_block_fill_ < header) {
    const std::size_t got = download_stream_->read(reinterpret_cast<char*>(block + read_block_fill_),
                                                   header - read_block_fill_);
    // No bytes where a header would begin is the normal end of the stream. Part of a header is an
    // error.
    if (got == 0) return 0;
    read_block_fill_ += static_cast<std::uint32_t>(got);
    if (read_block_fill_ < header) throw filesystem_exception("Invalid block header");
  }
  const std::uint32_t size = stored_block_size(block);
  // The size comes from the stream, so it is checked before the next read, which would otherwise
  // write past the fixed buffer.
  if (size > stored_block) throw filesystem_exception("Invalid buffer size");
  if (read_block_fill_ < size) {
    const std::size_t got =
        download_stream_->read(reinterpret_cast<char*>(block + read_block_fill_), size - read_block_fill_);
    read_block_fill_ += static_cast<std::uint32_t>(got);
  }
  // Catches a stream that ends inside a block, and also a declared size smaller than the header
  // already read.
  if (read_block_fill_ != size) throw filesystem_exception("Invalid encrypted block size");

  const key_buffer key = current_key();
  const auto crypto = vfs::get_cryptography();
  // The size query runs first, so a block that would not fit in the remaining room is refused
  // before anything is written into the caller's buffer.
  if (crypto->decrypt(block, size, nullptr, 0, nullptr, 0) > room) throw filesystem_exception("Out of memory");
  const std::uint32_t plain = crypto->decrypt(block, size, into, static_cast<std::uint32_t>(room), key.data.get(),
                                              key.size);
  read_block_.reset();
  read_block_fill_ = 0;
  return plain;
}

}  // namespace vfs_quillmere
