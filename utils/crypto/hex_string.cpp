// Hexadecimal filters.
#include "utils/crypto/hex_string.h"

#include <cstdlib>

namespace qm_crypt {

// Converts between bytes and hexadecimal digits, checking the output room before anything is
// written. Nothing is carried from one call to the next: the decoder pairs characters from the
// start of each input, so a caller must not split a pair between two calls. Both final operations
// go through process_data, and only the encoder's adds something, the closing NUL.
unsigned hex_string_encode::process_data(const void* input, unsigned size, void* output,
                                         unsigned capacity) {
  static const char digits[] = "0123456789abcdef";
  // The place for a NUL is demanded here too, although only process_data_final writes one: 3 bytes
  // need a capacity of 7 for their 6 digits.
  if (capacity < 2 * size + 1) throw qm_crypt_exception("hex_string: out of memory");
  const auto* in = static_cast<const unsigned char*>(input);
  auto* out = static_cast<char*>(output);
  for (unsigned i = 0; i < size; ++i) {
    out[2 * i] = digits[in[i] >> 4];
    out[2 * i + 1] = digits[in[i] & 0x0F];
  }
  return 2 * size;
}

unsigned hex_string_encode::process_data_final(const void* input, unsigned size, void* output,
                                               unsigned capacity, int* /*extra*/) {
  unsigned written = process_data(input, size, output, capacity);
  if (capacity < written + 1) throw qm_crypt_exception("hex_string: out of memory");
  static_cast<char*>(output)[written] = '\0';
  return written + 1;
}

unsigned hex_string_decode::process_data(const void* input, unsigned size, void* output,
                                         unsigned capacity) {
  // Empty input is an error here, not an empty result, so a final call with no characters left
  // throws as well.
  if (size < 2) throw qm_crypt_exception("hex_string: invalid argument");
  if (capacity < size / 2) throw qm_crypt_exception("hex_string: out of memory");
  const auto* in = static_cast<const char*>(input);
  auto* out = static_cast<unsigned char*>(output);
  for (unsigned i = 0; i < size / 2; ++i) {
    // strtol on the pair, as the original reader does: "1g" gives 1, "g1" gives 0.
    char pair[3] = {in[2 * i], in[2 * i + 1], '\0'};
    out[i] = static_cast<unsigned char>(std::strtol(pair, nullptr, 16));
  }
  return size / 2;
}

unsigned hex_string_decode::process_data_final(const void* input, unsigned size, void* output,
                                               unsigned capacity, int* /*extra*/) {
  return process_data(input, size, output, capacity);
}

}  // namespace qm_crypt
