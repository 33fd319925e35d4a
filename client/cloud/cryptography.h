// The cloud provider's client-side encryption: self-describing encrypted blocks of at most 1024
// plain bytes, and the digests and random bytes the secure-folder password protocol needs.
#pragma once
// A block is a 10-byte header (its size, the format version, a random non-zero salt) followed by
// the AES-CBC encipherment of the plain bytes, their SHA-256 digest and PKCS#7 padding. The IV is
// never stored: it is derived from the key and the block's salt, so every block of a stream can be
// deciphered on its own and a changed byte anywhere is caught by the digest.

#include "client/vfs/cryptography.h"

#include <cstdint>
#include <string>

namespace vfs_quillmere {

class cryptography : public vfs::cryptography {
 public:
  static constexpr std::uint16_t format_version = 256;
  static constexpr std::uint32_t plain_block_size = 1024;
  static constexpr std::uint32_t header_size = 10;
  static constexpr std::uint32_t digest_size = 32;
  static constexpr std::uint32_t cipher_block_size = 16;
  // The ciphertext is always the whole blocks of the plain bytes plus digest and padding (48).
  static constexpr std::uint32_t minimum_block_size = header_size + digest_size + cipher_block_size;
  static constexpr std::uint32_t encrypted_block_size = plain_block_size + minimum_block_size;

  // The stored size of one block carrying `plain` bytes (at most a plain block).
  static constexpr std::uint32_t block_size_for(std::uint32_t plain) {
    return plain / cipher_block_size * cipher_block_size + minimum_block_size;
  }
  // The stored size of a plain stream of any size, in 64 bits, so files of 4 GiB and more declare
  // their true size.
  static std::uint64_t encrypted_size(std::uint64_t plain_size);

  std::uint32_t get_block_size(std::uint16_t version) override;
  std::uint32_t get_encrypted_block_size(std::uint16_t version) override;
  // Fails with "Cryptography: Invalid size" when the stored size does not fit 32 bits, rather
  // than answering a size cut short.
  std::uint32_t get_encrypted_size(std::uint32_t size, std::uint16_t version) override;
  std::uint32_t generate_random(unsigned char* buffer, std::uint32_t size) override;
  std::uint32_t hash(const std::string& text, unsigned char* output, std::uint32_t capacity) override;
  std::uint32_t encrypt(const unsigned char* data, std::uint32_t size, unsigned char* output, std::uint32_t capacity,
                        const unsigned char* key, std::uint32_t key_size) override;
  // An input shorter than the smallest block (58 bytes) is refused as "Decryption: Invalid block
  // size", also by the size query, so no length below the header is ever subtracted from.
  std::uint32_t decrypt(const unsigned char* data, std::uint32_t size, unsigned char* output, std::uint32_t capacity,
                        const unsigned char* key, std::uint32_t key_size) override;
};

}  // namespace vfs_quillmere
