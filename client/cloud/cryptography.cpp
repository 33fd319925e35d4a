// The cloud provider's encrypted blocks over the qm_crypt filters (OpenSSL EVP underneath).
#include "client/cloud/cryptography.h"

#include "client/cloud/exceptions.h"
#include "utils/crypto/aes.h"
#include "utils/crypto/digest.h"
#include "utils/crypto/rand_data.h"

#include <boost/make_shared.hpp>

#include <cstring>
#include <limits>

namespace vfs_quillmere {

namespace {

constexpr std::uint32_t iv_size = cryptography::cipher_block_size;

// Format 256 is the one version accepted. The three size queries all pass through this check, so
// an unknown version throws instead of getting sizes that may not fit its blocks.
void check_version(std::uint16_t version) {
  if (version != cryptography::format_version) throw cryptography_exception("Cryptography: Invalid version");
}

// Writes the low `width` bytes, least significant first, so the header is the same on every host:
// version 256 in two bytes is stored as 0, 1. The width may not exceed 4, the size of the value.
void put_le(unsigned char* at, std::uint32_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Reverses put_le. Each byte is widened to unsigned before the shift, because a byte of 128 or
// more moved up by 24 bits would not fit a signed int.
std::uint32_t get_le(const unsigned char* at, unsigned width) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
  return value;
}

void sha256_of(const void* data, std::uint32_t size, unsigned char* digest) {
  qm_crypt::sha256 sum;
  sum.update(data, size);
  sum.final(digest, cryptography::digest_size);
}

// The key bytes at even offsets, then the salt as stored; the first 16 bytes of their digest.
void derive_iv(const unsigned char* key, std::uint32_t key_size, const unsigned char* salt, unsigned char* iv) {
  // Room for a full batch of 32 key bytes and the salt. A full batch is hashed and the count
  // reset, so at most 31 bytes are waiting when the salt is appended, whatever the key length. A
  // 32-byte key contributes 16 bytes, making 20 hashed with the salt.
  unsigned char input[32 + 4];
  std::uint32_t used = 0;
  qm_crypt::sha256 sum;
  for (std::uint32_t i = 0; i < key_size; i += 2) {
    input[used++] = key[i];
    if (used == 32) {
      sum.update(input, used);
      used = 0;
    }
  }
  std::memcpy(input + used, salt, 4);
  sum.update(input, used + 4);
  unsigned char digest[cryptography::digest_size];
  sum.final(digest, sizeof digest);
  std::memcpy(iv, digest, iv_size);
}

std::uint32_t draw_salt() {
  qm_crypt::rand_data random;
  std::uint32_t salt = 0;
  while (salt == 0) random.generate(&salt, sizeof salt);
  return salt;
}

}  // namespace

// A stream of 2500 bytes is two full blocks and a rest of 452: 2 * 1082 + (448 + 58) = 2670. An
// empty stream stores nothing, although encrypt called with size 0 still makes a 58-byte block.
std::uint64_t cryptography::encrypted_size(std::uint64_t plain_size) {
  const std::uint64_t whole = plain_size / plain_block_size;
  const std::uint32_t rest = static_cast<std::uint32_t>(plain_size % plain_block_size);
  return whole * encrypted_block_size + (rest != 0 ? block_size_for(rest) : 0);
}

std::uint32_t cryptography::get_block_size(std::uint16_t version) {
  check_version(version);
  return plain_block_size;
}

std::uint32_t cryptography::get_encrypted_block_size(std::uint16_t version) {
  get_block_size(version);
  return encrypted_block_size;
}

std::uint32_t cryptography::get_encrypted_size(std::uint32_t size, std::uint16_t version) {
  get_block_size(version);
  // Worked out in 64 bits because the overhead can carry a size just under 4 GiB past the 32-bit
  // limit.
  const std::uint64_t stored = encrypted_size(size);
  if (stored > std::numeric_limits<std::uint32_t>::max()) throw cryptography_exception("Cryptography: Invalid size");
  return static_cast<std::uint32_t>(stored);
}

std::uint32_t cryptography::generate_random(unsigned char* buffer, std::uint32_t size) {
  qm_crypt::rand_data random;
  random.generate(buffer, size);
  return size;
}

std::uint32_t cryptography::hash(const std::string& text, unsigned char* output, std::uint32_t capacity) {
  // A null output asks for the room needed and hashes nothing.
  if (!output) return digest_size;
  qm_crypt::sha256 sum;
  sum.update(text.data(), static_cast<unsigned>(text.size()));
  sum.final(output, capacity);
  return digest_size;
}

std::uint32_t cryptography::encrypt(const unsigned char* data, std::uint32_t size, unsigned char* output,
                                    std::uint32_t capacity, const unsigned char* key, std::uint32_t key_size) {
  const std::uint32_t whole = size / cipher_block_size * cipher_block_size;
  // Near 4 GiB the block size would wrap around and pass the room check with a tiny buffer.
  if (whole > std::numeric_limits<std::uint32_t>::max() - minimum_block_size)
    throw cryptography_exception("Encryption: Invalid output size");
  // For 100 plain bytes whole is 96 and the block 154: a 10-byte header and 144 bytes of
  // ciphertext, made of 100 plain, 32 digest and 12 padding bytes.
  const std::uint32_t block_size = whole + minimum_block_size;
  if (!output) return block_size;
  if (block_size > capacity) throw cryptography_exception("Encryption: Invalid output size");

  unsigned char header[header_size];
  put_le(header, block_size, 4);
  put_le(header + 4, format_version, 2);
  put_le(header + 6, draw_salt(), 4);
  unsigned char iv[iv_size];
  // The IV is derived from the salt bytes as they stand in the header, the same bytes decrypt
  // reads, so both sides reach the same IV.
  derive_iv(key, key_size, header + 6, iv);
  std::memcpy(output, header, header_size);

  qm_crypt::aes_encrypt cipher;
  cipher.set_key(key, key_size, qm_crypt::cipher_mode_cbc);
  cipher.set_iv(iv, iv_size);
  std::uint32_t written = header_size;
  written += cipher.process_data(data, whole, output + written, capacity - written);

  // The tail of the plain bytes and their digest go through the cipher together, then the padding.
  unsigned char tail[cipher_block_size + digest_size];
  // Between 0 and 15 bytes. With a multiple of 16 the tail is the digest alone and the padding is
  // a full block of 16, so the size formula still holds.
  const std::uint32_t tail_size = size - whole;
  if (tail_size) std::memcpy(tail, data + whole, tail_size);
  sha256_of(data, size, tail + tail_size);
  written += cipher.process_data(tail, tail_size + digest_size, output + written, capacity - written);
  written += cipher.process_data_final(nullptr, 0, output + written, capacity - written, nullptr);
  return written;
}

std::uint32_t cryptography::decrypt(const unsigned char* data, std::uint32_t size, unsigned char* output,
                                    std::uint32_t capacity, const unsigned char* key, std::uint32_t key_size) {
  if (size < minimum_block_size) throw cryptography_exception("Decryption: Invalid block size");
  // An upper bound, not the plain size: the digest and padding are deciphered into the output too,
  // so the caller must give room for them. A 154-byte block needs 144 bytes for 100 plain ones.
  const std::uint32_t bound = size - header_size;
  if (!output) return bound;
  if (bound > capacity) throw cryptography_exception("Decryption: Invalid output size");
  // A declared size above the bytes supplied means the block was cut short.
  if (get_le(data, 4) > size) throw cryptography_exception("Decryption: Invalid block size");
  if (get_le(data + 4, 2) != format_version) throw cryptography_exception("Decryption: Invalid cryptography version");

  unsigned char iv[iv_size];
  derive_iv(key, key_size, data + 6, iv);
  qm_crypt::aes_decrypt cipher;
  cipher.set_key(key, key_size, qm_crypt::cipher_mode_cbc);
  cipher.set_iv(iv, iv_size);
  std::uint32_t produced = 0;
  int padding = 0;
  try {
    produced = cipher.process_data_final(data + header_size, bound, output, capacity, &padding);
  } catch (const std::exception& e) {
    // A wrong key shows here first; callers recognise every deciphering failure by one kind.
    throw cryptography_exception(e.what());
  }
  const std::uint32_t pad = static_cast<std::uint32_t>(padding);
  // Checked before the subtraction below, which is unsigned and would wrap to a huge length.
  if (pad + digest_size > produced) throw cryptography_exception("Decryption: Wrong block size or padding");
  // For the 154-byte block, 144 - 12 - 32 = 100. The digest starts right behind the plain bytes,
  // and the output beyond the returned length is not plain data.
  const std::uint32_t plain = produced - pad - digest_size;
  unsigned char digest[digest_size];
  sha256_of(output, plain, digest);
  if (std::memcmp(digest, output + plain, digest_size) != 0)
    throw cryptography_exception("Decryption: Checksums don't match");
  return plain;
}

}  // namespace vfs_quillmere

namespace vfs {

boost::shared_ptr<cryptography> get_cryptography() {
  // A function-local static is built on the first call, once even if several threads arrive
  // together; all callers share it.
  static const boost::shared_ptr<cryptography> instance = boost::make_shared<vfs_quillmere::cryptography>();
  return instance;
}

}  // namespace vfs
