// Random bytes from the system's cryptographically secure source. The Windows build opens
// the CNG "RNG" provider; this draws from OpenSSL's RAND_bytes and keeps the same texts.
#pragma once

#include "utils/crypto/qm_crypt_exception.h"

namespace qm_crypt {

class rand_data {
 public:
  // Largest request `generate` accepts: 1 MiB.
  static constexpr unsigned max_size = 1048576;

  // Opens the provider; a failure is not reported here but by generate.
  rand_data();
  virtual ~rand_data();

  // Fills `buffer` with `size` random bytes; at most max_size bytes.
  void generate(void* buffer, unsigned size);

 private:
  bool provider_ = false;  // the provider handle (may be "null")
};

}  // namespace qm_crypt
