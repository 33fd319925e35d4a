// Message digests MD5, SHA-1 and SHA-256 over OpenSSL's EVP digests, with the texts and behaviour
// the Windows build has over CNG.
#pragma once

#include <vector>

#include "utils/crypto/algorithm.h"
#include "utils/crypto/qm_crypt_exception.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace qm_crypt {

// One hash of the algorithm named by its identifier (5 MD5, 6 SHA-1, 7 SHA-256); no reset.
class digest_base : public digest_algorithm {
 public:
  explicit digest_base(int algorithm_id);
  ~digest_base() override;
  digest_base(const digest_base&) = delete;
  digest_base& operator=(const digest_base&) = delete;

  int get_algorithm_id() const override { return algorithm_id_; }
  unsigned get_digest_size() const override { return digest_size_; }
  // Adds bytes to the hash; after final throws "digest_base::update: already finalized".
  void update(const void* data, unsigned size) override;
  // Writes the digest (get_digest_size bytes); a second call writes the same bytes again.
  void final(void* output, unsigned capacity) override;
  // Opens the provider and creates the hash (called by the constructor).
  void init(int algorithm_id);

 private:
  bool finalized_ = false;
  std::vector<unsigned char> digest_;  // empty until final
  int algorithm_id_ = 0;
  EVP_MD_CTX* hash_ = nullptr;         // the provider's hash object
  unsigned digest_size_ = 0;
};

class md5 : public digest_base {
 public:
  md5() : digest_base(algorithm_md5) {}
};

class sha256 : public digest_base {
 public:
  sha256() : digest_base(algorithm_sha256) {}
};

// SHA-1 has no class of its own: it is digest_base(algorithm_sha1).

}  // namespace qm_crypt
