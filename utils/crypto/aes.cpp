// AES-CBC over OpenSSL's EVP interface.
#include "utils/crypto/aes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace qm_crypt {
namespace {

// The NTSTATUS values CNG would report on Windows for the failures that can happen here.
constexpr unsigned long status_unsuccessful = 0xC0000001;
constexpr unsigned long status_invalid_handle = 0xC0000008;
constexpr unsigned long status_invalid_parameter = 0xC000000D;
constexpr unsigned long status_no_memory = 0xC0000017;
constexpr unsigned long status_buffer_too_small = 0xC0000023;

// The text followed by the status in upper-case hexadecimal, at least four digits.
[[noreturn]] void throw_status(const char* text, unsigned long status) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04lX", status);
  throw qm_crypt_exception(std::string(text) + digits);
}

}  // namespace

// A throw here skips the destructor, which is harmless as no context was allocated.
aes_base::aes_base(bool encrypt) : encrypt_(encrypt) {
  context_ = EVP_CIPHER_CTX_new();
  if (!context_) throw_status("aes::init: open algorithm provider failed 0x", status_no_memory);
}

aes_base::~aes_base() { EVP_CIPHER_CTX_free(context_); }

// A wrong mode is refused before `has_key_` is cleared, so an earlier key stays usable; after any
// later failure transform refuses to run until a key is set successfully.
void aes_base::set_key(const unsigned char* key, unsigned size, cipher_mode mode) {
  if (mode != cipher_mode_cbc) throw qm_crypt_exception("aes::set_key: cipher mode not implemented");
  has_key_ = false;
  const EVP_CIPHER* cipher = nullptr;
  switch (size) {
    case 16: cipher = EVP_aes_128_cbc(); break;
    case 24: cipher = EVP_aes_192_cbc(); break;
    case 32: cipher = EVP_aes_256_cbc(); break;
    default: throw_status("aes::set_key: import key failed 0x", status_invalid_parameter);
  }
  // EVP_CipherInit_ex takes a null key to mean "no key given yet" and can still succeed, so null
  // has to be caught here.
  if (!key) throw_status("aes::set_key: import key failed 0x", status_invalid_parameter);
  if (EVP_CipherInit_ex(context_, cipher, nullptr, key, iv_, encrypt_ ? 1 : 0) != 1)
    throw_status("aes::set_key: import key failed 0x", status_unsuccessful);
  // With EVP's own padding on, decryption would hold back the last block and transform's check
  // that `written` equals `size` would fail.
  if (EVP_CIPHER_CTX_set_padding(context_, 0) != 1)
    throw_status("aes::set_key: setting chain mode failed 0x", status_unsuccessful);
  has_key_ = true;
}

void aes_base::set_iv(const unsigned char* iv, unsigned size) {
  if (size != block_size || !iv) throw qm_crypt_exception("aes::set_iv: invalid iv size");
  std::memcpy(iv_, iv, block_size);
}

void aes_base::transform(const unsigned char* input, unsigned size, unsigned char* output,
                         unsigned room) {
  const char* failed =
      encrypt_ ? "aes::process_data: encryption failed 0x" : "aes::process_data: decryption failed 0x";
  // Comes before the key check, so a process_data call that completes no block needs neither a key
  // nor an output buffer.
  if (size == 0) return;
  if (!has_key_) throw_status(failed, status_invalid_handle);
  if (room < size || !output) throw_status(failed, status_buffer_too_small);
  // The chain continues from the IV buffer, which is then set to the last ciphertext block.
  unsigned char next_iv[block_size] = {};
  // When decrypting, the next IV is the last input block. It is saved first because decrypting in
  // place would overwrite it.
  if (!encrypt_) std::memcpy(next_iv, input + size - block_size, block_size);
  int written = 0;
  // Null cipher and key and a direction of -1 keep what set_key chose; only the IV is loaded anew,
  // from `iv_`.
  if (EVP_CipherInit_ex(context_, nullptr, nullptr, nullptr, iv_, -1) != 1 ||
      EVP_CipherUpdate(context_, output, &written, input, static_cast<int>(size)) != 1 ||
      written != static_cast<int>(size))
    throw_status(failed, status_unsuccessful);
  // When encrypting, the last ciphertext block exists only after the update, so it is taken from
  // the output.
  if (encrypt_) std::memcpy(next_iv, output + size - block_size, block_size);
  std::memcpy(iv_, next_iv, block_size);
}

// Example: with 5 bytes pending and 30 coming in, 11 complete the pending block, 16 of the
// remaining 19 are transformed directly and 3 stay pending; the result is 32.
unsigned aes_base::process_data(const void* input_data, unsigned size, void* output_data,
                                unsigned capacity) {
  const auto* input = static_cast<const unsigned char*>(input_data);
  auto* output = static_cast<unsigned char*>(output_data);
  unsigned used = 0;
  unsigned written = 0;
  // 1. Complete the pending block first.
  if (pending_count_ > 0) {
    used = std::min(block_size - pending_count_, size);
    if (used) std::memcpy(pending_ + pending_count_, input, used);
    pending_count_ += used;
    // All input went into the pending block without filling it, so there is no output yet.
    if (pending_count_ < block_size) return 0;
    transform(pending_, block_size, output, capacity);
    pending_count_ = 0;
    written = block_size;
  }
  // 2.-3. Every complete block of the rest.
  unsigned rest = size - used;
  unsigned whole = rest / block_size * block_size;
  // The subtraction cannot wrap: `written` is 0, or 16 after transform has checked that `capacity`
  // holds a block.
  if (capacity - written < whole) throw qm_crypt_exception("aes::process_data: out of memory");
  transform(input + used, whole, output + written, capacity - written);
  written += whole;
  // 4. Keep what is left.
  pending_count_ = rest - whole;
  if (pending_count_) std::memcpy(pending_, input + used + whole, pending_count_);
  return written;
}

// Exactly what process_data_final writes: 16 bytes with none pending give 32, as a full padding
// block follows; 20 bytes with 3 pending also give 32.
unsigned aes_encrypt::get_output_size(unsigned size) const {
  return (size + pending_count_ + block_size) / block_size * block_size;
}

unsigned aes_encrypt::process_data_final(const void* input, unsigned size, void* output_data,
                                         unsigned capacity, int* padding) {
  auto* output = static_cast<unsigned char*>(output_data);
  unsigned written = process_data(input, size, output, capacity);
  if (capacity - written < block_size)
    throw qm_crypt_exception("aes::process_data_final: out of memory");
  // PKCS#7: fill the block with bytes whose value is the number of bytes added.
  unsigned added = block_size - pending_count_;
  // With 3 bytes pending, 13 bytes of value 13 are added; with none pending, a whole block of 16s,
  // so there is padding to remove in every case.
  std::memset(pending_ + pending_count_, static_cast<int>(added), added);
  transform(pending_, block_size, output + written, capacity - written);
  // The pending block is empty again, but `iv_` now holds the last ciphertext block, so an
  // independent message needs a new set_iv.
  pending_count_ = 0;
  written += block_size;
  if (padding) *padding = static_cast<int>(added);
  return written;
}

unsigned aes_decrypt::get_output_size(unsigned size) const { return size + pending_count_; }

unsigned aes_decrypt::process_data_final(const void* input, unsigned size, void* output_data,
                                         unsigned capacity, int* padding) {
  auto* output = static_cast<unsigned char*>(output_data);
  // Read before process_data changes the count, for the length check below.
  unsigned pending = pending_count_;
  unsigned written = process_data(input, size, output, capacity);
  // Equality holds only if pending and new bytes together fill whole blocks. Zero is refused too:
  // the final call must itself produce the block that carries the padding.
  if (written != pending + size || written == 0)
    throw qm_crypt_exception("aes::process_data_final: invalid input size");
  // PKCS#7: the last byte is the padding length, 1-16, and every padding byte carries it.
  unsigned char length = output[written - 1];
  // This bound also keeps `written - length` from wrapping, since `written` is at least 16 here.
  if (length == 0 || length > block_size)
    throw qm_crypt_exception("aes::process_data_final: incorrect padding");
  // With 32 bytes written and a length of 3, bytes 29 to 31 are checked and the plaintext is the
  // first 29.
  for (unsigned i = written - length; i < written; ++i)
    if (output[i] != length) throw qm_crypt_exception("aes::process_data_final: incorrect padding");
  if (padding) *padding = length;
  return written;
}

}  // namespace qm_crypt
