// The secure folder's file: plain bytes towards its callers, encrypted blocks towards the service.
#pragma once
// The content is cut into plain blocks of 1024 bytes, each enciphered with the session's folder
// key into a block of its own, and the blocks are stored back to back; the service records the
// plain size. Reading takes the stored stream block by block and checks every block's digest.
// Memory stays bounded whatever the file's size: one write block, one read block and a read
// buffer of about one block more than the caller's read. Every opening and closing starts the
// blocks and counters afresh, so a second upload or read through the same object is whole.

#include "client/cloud/file.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vfs_quillmere {

struct key_buffer;

class encrypted_file : public file {
 public:
  using file::file;
  ~encrypted_file() override;

  // The encrypted bit.
  int get_attributes() override;
  // The cloud file's opening, with sizes as given.
  void open(int mode, std::int64_t size, const std::string& hash,
            boost::shared_ptr<vfs::algorithm_controller> controller) override;
  // Unless `discard`, the waiting plain bytes go out as the last block; the plain size is committed.
  void close(std::int64_t modification_time, bool discard) override;
  int read(char* buffer, int length) override;
  int write(const char* data, int length) override;
  // The upload declares the stored size of `size` plain bytes.
  void open_for_upload(boost::shared_ptr<transport::request_response> answer, std::int64_t size) override;
  // Always plain: deflating enciphered blocks gains nothing, and the compressor never sees them.
  int get_upload_flags() override;

  // Opens for `size` plain bytes: the upload counts the stored bytes and declares the plain size.
  // No content digest goes to the service: it would be the digest of the plain text.
  virtual void open_encrypted(int mode, std::int64_t size, const std::string& hash);

 private:
  key_buffer current_key();
  void reset_blocks();
  // Takes up to one block's worth of bytes; a full block (or, with `flush`, any waiting bytes) is
  // enciphered and sent. Answers how many bytes it took.
  std::size_t put_bytes(const char* data, std::size_t count, bool flush);
  // Reads and deciphers the next stored block into `into`; 0 at the end of the stored stream.
  std::uint32_t read_block(unsigned char* into, std::size_t room);

  std::unique_ptr<unsigned char[]> write_block_;
  std::uint32_t write_fill_ = 0;
  std::uint64_t bytes_sent_ = 0;
  std::unique_ptr<unsigned char[]> read_block_;
  std::uint32_t read_block_fill_ = 0;
  std::vector<unsigned char> read_buffer_;
  std::uint64_t bytes_buffered_ = 0;
};

}  // namespace vfs_quillmere
