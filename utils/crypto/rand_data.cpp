// Random bytes over OpenSSL's RAND_bytes.
#include "utils/crypto/rand_data.h"

#include <openssl/rand.h>

namespace qm_crypt {

// Notes at construction whether OpenSSL's generator is ready, which generate checks before it
// draws any bytes.
rand_data::rand_data() : provider_(RAND_status() == 1) {}

rand_data::~rand_data() = default;

void rand_data::generate(void* buffer, unsigned size) {
  if (!provider_) throw qm_crypt_exception("rand_data::generate: algorithm provider is not initialized");
  if (size > max_size) throw qm_crypt_exception("rand_data::generate: requested data size is too large");
  // Comes before the null check, so a null buffer is accepted when no bytes are requested.
  if (size == 0) return;
  if (!buffer || RAND_bytes(static_cast<unsigned char*>(buffer), static_cast<int>(size)) != 1)
    throw qm_crypt_exception("rand_data::generate: error");
}

}  // namespace qm_crypt
