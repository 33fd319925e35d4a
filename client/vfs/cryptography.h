// The crypto service a provider offers for client-side encryption, and the export that hands it out.
#pragma once
// Callers size their buffers first: hash, encrypt and decrypt called without an output buffer
// only answer how much room the real call needs. The service keeps no key; every call takes it.

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace vfs {

class cryptography {
 public:
  virtual ~cryptography();
  // Plain bytes one encrypted block carries at most.
  virtual std::uint32_t get_block_size(std::uint16_t version) = 0;
  // The stored size of a block that carries a full plain block.
  virtual std::uint32_t get_encrypted_block_size(std::uint16_t version) = 0;
  // The stored size of a plain stream of `size` bytes cut into blocks.
  virtual std::uint32_t get_encrypted_size(std::uint32_t size, std::uint16_t version) = 0;
  // Fills the buffer with random bytes; answers the count.
  virtual std::uint32_t generate_random(unsigned char* buffer, std::uint32_t size) = 0;
  // The digest of the text's bytes; answers its size.
  virtual std::uint32_t hash(const std::string& text, unsigned char* output, std::uint32_t capacity) = 0;
  // One encrypted block of the plain bytes; answers its size.
  virtual std::uint32_t encrypt(const unsigned char* data, std::uint32_t size, unsigned char* output,
                                std::uint32_t capacity, const unsigned char* key, std::uint32_t key_size) = 0;
  // The plain bytes of one encrypted block; without an output buffer an upper bound of their count.
  virtual std::uint32_t decrypt(const unsigned char* data, std::uint32_t size, unsigned char* output,
                                std::uint32_t capacity, const unsigned char* key, std::uint32_t key_size) = 0;
};

// The process's one crypto service of the cloud provider, made on first use.
boost::shared_ptr<cryptography> get_cryptography();

}  // namespace vfs
