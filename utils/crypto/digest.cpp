// Message digests over OpenSSL's EVP interface.
#include "utils/crypto/digest.h"

#include <openssl/evp.h>

#include <cstring>

namespace qm_crypt {

namespace {

// The algorithm as the provider implements it, looked up once for the process: a digest started
// from the library's named table looks its implementation up again at every start, which costs a
// small file more than the hashing itself.
const EVP_MD* fetch_once(const char* name) {
  const EVP_MD* fetched = EVP_MD_fetch(nullptr, name, nullptr);
  return fetched ? fetched : EVP_get_digestbyname(name);
}

const EVP_MD* provider_digest(int algorithm_id, const char* name) {
  switch (algorithm_id) {
    case algorithm_md5: {
      static const EVP_MD* const md5 = fetch_once(name);
      return md5;
    }
    case algorithm_sha1: {
      static const EVP_MD* const sha1 = fetch_once(name);
      return sha1;
    }
    default: {
      static const EVP_MD* const sha256 = fetch_once(name);
      return sha256;
    }
  }
}

}  // namespace

digest_base::digest_base(int algorithm_id) { init(algorithm_id); }

digest_base::~digest_base() {
  if (hash_) EVP_MD_CTX_free(hash_);
}

void digest_base::init(int algorithm_id) {
  // 1. The provider by identifier.
  const char* name = nullptr;
  switch (algorithm_id) {
    case algorithm_md5: name = "MD5"; break;
    case algorithm_sha1: name = "SHA1"; break;
    case algorithm_sha256: name = "SHA256"; break;
    default: throw qm_crypt_exception("digest_base::init: bad algorithm ID");
  }
  // 2. Open the provider.
  const EVP_MD* md = provider_digest(algorithm_id, name);
  if (!md) throw qm_crypt_exception("digest_base::init: open algorithm provider failed");
  // 3. The digest length.
  int length = EVP_MD_get_size(md);
  if (length <= 0) throw qm_crypt_exception("digest_base::init: get hash length failed");
  // 4. The hash object.
  EVP_MD_CTX* hash = EVP_MD_CTX_new();
  if (!hash) throw qm_crypt_exception("digest_base::init: get object length failed");
  // 5. A plain hash, no secret.
  if (EVP_DigestInit_ex(hash, md, nullptr) != 1) {
    EVP_MD_CTX_free(hash);
    throw qm_crypt_exception("digest_base::init:Create hash failed");
  }
  if (hash_) EVP_MD_CTX_free(hash_);
  hash_ = hash;
  digest_size_ = static_cast<unsigned>(length);
  finalized_ = false;
  digest_.clear();
  // 6. Store the identifier.
  algorithm_id_ = algorithm_id;
}

void digest_base::update(const void* data, unsigned size) {
  if (finalized_) throw qm_crypt_exception("digest_base::update: already finalized");
  if (size == 0) return;
  if (!data || EVP_DigestUpdate(hash_, data, size) != 1)
    throw qm_crypt_exception("digest_base::update: update hash data failed");
}

void digest_base::final(void* output, unsigned capacity) {
  if (capacity < digest_size_) throw qm_crypt_exception("digest_base::final: out of memory");
  if (finalized_) {
    if (digest_.empty()) throw qm_crypt_exception("digest_base::final: already finalized");
    std::memcpy(output, digest_.data(), digest_.size());
    return;
  }
  unsigned char result[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!output || EVP_DigestFinal_ex(hash_, result, &length) != 1 || length != digest_size_)
    throw qm_crypt_exception("digest_base::final: error");
  std::memcpy(output, result, length);
  digest_.assign(result, result + length);
  finalized_ = true;
}

}  // namespace qm_crypt
