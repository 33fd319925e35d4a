// Bytes to lower-case hexadecimal text and back.
#pragma once

#include "utils/crypto/algorithm.h"
#include "utils/crypto/qm_crypt_exception.h"

namespace qm_crypt {

// Two lower-case digits per byte; process_data_final adds a NUL after the digits.
class hex_string_encode : public filter {
 public:
  int get_algorithm_id() const override { return algorithm_hex_string; }
  // 2n + 1.
  unsigned get_output_size(unsigned size) const override { return 2 * size + 1; }
  // Returns 2 × size; "hex_string: out of memory" when capacity is below 2 × size + 1.
  unsigned process_data(const void* input, unsigned size, void* output, unsigned capacity) override;
  // Returns 2 × size + 1 (the digits and a NUL).
  unsigned process_data_final(const void* input, unsigned size, void* output, unsigned capacity,
                              int* extra) override;
};

// Each pair of characters (either case) becomes one byte; a last unpaired character is ignored.
// Both operations behave the same.
class hex_string_decode : public filter {
 public:
  int get_algorithm_id() const override { return algorithm_hex_string; }
  // n / 2.
  unsigned get_output_size(unsigned size) const override { return size / 2; }
  // Returns size / 2; "hex_string: invalid argument" for fewer than 2 characters,
  // "hex_string: out of memory" when capacity is below size / 2.
  unsigned process_data(const void* input, unsigned size, void* output, unsigned capacity) override;
  unsigned process_data_final(const void* input, unsigned size, void* output, unsigned capacity,
                              int* extra) override;
};

}  // namespace qm_crypt
