// Streaming AES in CBC mode with PKCS#7 padding, over OpenSSL's EVP ciphers with their padding off
// (the class pads itself), with the texts and call order the Windows build has over CNG: the IV buffer carries the CBC chain from block
// to block and from call to call, and up to 15 input bytes wait in the pending block.
//
// Order of use: construct, set_key, set_iv, any number of process_data, one process_data_final.
// Decryption needs the last block of the ciphertext in process_data_final, which checks and reports
// the padding (the caller drops the last `padding` bytes). Unlike the first version, decryption
// rejects a padding value of 0 and padding bytes that are not all equal, so that a wrong key fails
// with "aes::process_data_final: incorrect padding" instead of "succeeding".
#pragma once

#include "utils/crypto/algorithm.h"
#include "utils/crypto/qm_crypt_exception.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace qm_crypt {

class aes_base : public cipher_block_algorithm {
 public:
  static constexpr unsigned block_size = 16;

  ~aes_base() override;
  aes_base(const aes_base&) = delete;
  aes_base& operator=(const aes_base&) = delete;

  int get_algorithm_id() const override { return algorithm_aes; }
  // Transforms every complete block; keeps the 0-15 bytes left over in the pending block.
  unsigned process_data(const void* input, unsigned size, void* output, unsigned capacity) override;
  // Key of 16, 24 or 32 bytes (AES-128, -192, -256); only cipher_mode_cbc is implemented.
  void set_key(const unsigned char* key, unsigned size, cipher_mode mode) override;
  // `size` must be 16; replaces the IV.
  void set_iv(const unsigned char* iv, unsigned size) override;
  cipher_mode get_cipher_mode() const override { return cipher_mode_cbc; }
  unsigned get_block_size() const override { return block_size; }

 protected:
  explicit aes_base(bool encrypt);
  // Transforms `size` bytes (a multiple of 16) into `output`, which has `room` bytes.
  void transform(const unsigned char* input, unsigned size, unsigned char* output, unsigned room);

  bool encrypt_;
  unsigned pending_count_ = 0;
  unsigned char pending_[block_size] = {};

 private:
  EVP_CIPHER_CTX* context_ = nullptr;  // the provider
  bool has_key_ = false;               // the key handle
  unsigned char iv_[block_size] = {};  // the IV, updated after every transformed block
};

class aes_encrypt : public aes_base {
 public:
  aes_encrypt() : aes_base(true) {}
  // The largest multiple of 16 not above size + pending + 16.
  unsigned get_output_size(unsigned size) const override;
  // Encrypts the input and the pending bytes and appends the PKCS#7 padding block; `padding`
  // (may be null) receives the number of padding bytes, 1-16.
  unsigned process_data_final(const void* input, unsigned size, void* output, unsigned capacity,
                              int* padding) override;
};

class aes_decrypt : public aes_base {
 public:
  aes_decrypt() : aes_base(false) {}
  // size + pending.
  unsigned get_output_size(unsigned size) const override;
  // Decrypts the rest of the stream and checks its padding; returns the bytes written, padding
  // included, and stores the padding length (1-16) in `padding` (may be null).
  unsigned process_data_final(const void* input, unsigned size, void* output, unsigned capacity,
                              int* padding) override;
};

}  // namespace qm_crypt
