// Bytes to base64 text and back.
#pragma once

#include "utils/crypto/algorithm.h"
#include "utils/crypto/qm_crypt_exception.h"

namespace qm_crypt {

// RFC 4648 base64 with the standard alphabet, "=" padding, no line breaks, no terminating NUL.
// process_data encodes whole groups of 3 bytes and keeps up to 2 bytes for the next call.
class base64_encode : public filter {
 public:
  int get_algorithm_id() const override { return algorithm_base64; }
  // (n + pending) / 3 × 4 + 4.
  unsigned get_output_size(unsigned size) const override;
  unsigned process_data(const void* input, unsigned size, void* output, unsigned capacity) override;
  unsigned process_data_final(const void* input, unsigned size, void* output, unsigned capacity,
                              int* extra) override;

 private:
  unsigned encode(const unsigned char* input, unsigned size, char* output, unsigned capacity,
                  bool final);

  unsigned char pending_[2] = {};
  unsigned pending_count_ = 0;
};

// Decodes the standard and the URL-safe alphabet ("-" and "." read as "+", "_" and "," as "/"),
// skips carriage returns and line feeds, and never reports an invalid character (it reads as 0).
// process_data keeps an incomplete quad of up to 3 characters for the next call;
// process_data_final drops it.
class base64_decode : public filter {
 public:
  int get_algorithm_id() const override { return algorithm_base64; }
  // (n + pending) / 4 × 3 + 1.
  unsigned get_output_size(unsigned size) const override;
  unsigned process_data(const void* input, unsigned size, void* output, unsigned capacity) override;
  unsigned process_data_final(const void* input, unsigned size, void* output, unsigned capacity,
                              int* extra) override;

 private:
  unsigned decode(const char* input, unsigned size, unsigned char* output, unsigned capacity,
                  bool final);

  char pending_[3] = {};
  unsigned pending_count_ = 0;
};

}  // namespace qm_crypt
