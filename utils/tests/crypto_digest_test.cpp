// Digests against the published vectors (RFC 1321 for MD5, FIPS 180-2 for SHA-1 and
// SHA-256), their failure texts, and the random data source.
#include "utils/crypto/qm_crypt.h"
#include "utils/tests/crypto_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using qm_test::thrown_text;
using qm_test::to_hex;

// Hashes known messages under the ids 5, 6 and 7 and compares the results with published digests,
// then checks the rules around a digest's life and the random source. Each message is hashed
// twice, once in a single update and once in growing pieces, and both must agree with the vector.
// A digest takes updates until final; after that a further update throws, while final may be
// repeated. Failures are checked by their exact text.
std::string digest_of(int id, const std::string& message) {
  qm_crypt::digest_base digest(id);
  digest.update(message.data(), static_cast<unsigned>(message.size()));
  unsigned char out[32];
  digest.final(out, sizeof out);
  return to_hex(out, digest.get_digest_size());
}

// Feeds the text in pieces of 1, 2, 3, ... bytes.
std::string digest_piecewise(int id, const std::string& message) {
  qm_crypt::digest_base digest(id);
  size_t at = 0;
  // Growing pieces make the updates start at ever different offsets. The million-byte message
  // takes 1414 of them, the last clipped to 1009 bytes. An empty message skips the loop, so final
  // runs without any update, whereas digest_of makes one of size 0.
  for (unsigned piece = 1; at < message.size(); ++piece) {
    unsigned n = static_cast<unsigned>(std::min<size_t>(piece, message.size() - at));
    digest.update(message.data() + at, n);
    at += n;
  }
  // Fits the largest of the three digests, 32 bytes. The shorter ones leave the rest unset, so
  // only get_digest_size bytes may be read.
  unsigned char out[32];
  digest.final(out, sizeof out);
  return to_hex(out, digest.get_digest_size());
}

// digest is lower-case hex, two digits for each digest byte, and is compared with the output of
// to_hex.
struct vector_case {
  int id;
  std::string message;
  const char* digest;
};

std::string million_a() { return std::string(1000000, 'a'); }

// Returned by value, so the long messages are built only when the test asks for them.
std::vector<vector_case> published_vectors() {
  return {
      // RFC 1321, A.5 test suite.
      {5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {5, "a", "0cc175b9c0f1b6a831c399e269772661"},
      {5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // FIPS 180-2, appendix A (SHA-1) with the digest of empty input.
      {6, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {6, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {6, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {6, million_a(), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      // FIPS 180-2, appendix B (SHA-256) with the digest of empty input.
      {7, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {7, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {7, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {7, million_a(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
}

TEST(CryptoDigest, PublishedVectors) {
  for (const auto& c : published_vectors()) {
    // The cut at 40 characters keeps a million letters out of a failure message.
    SCOPED_TRACE("id " + std::to_string(c.id) + ", message of " + std::to_string(c.message.size()) +
                 " bytes: " + c.message.substr(0, 40));
    EXPECT_EQ(c.digest, digest_of(c.id, c.message));
    EXPECT_EQ(c.digest, digest_piecewise(c.id, c.message));
  }
}

TEST(CryptoDigest, NamedClassesAndSizes) {
  qm_crypt::md5 md5;
  qm_crypt::sha256 sha256;
  // Id 6 is reached through digest_base directly, while the other two have named classes here.
  qm_crypt::digest_base sha1(6);
  EXPECT_EQ(5, md5.get_algorithm_id());
  EXPECT_EQ(16u, md5.get_digest_size());
  EXPECT_EQ(6, sha1.get_algorithm_id());
  EXPECT_EQ(20u, sha1.get_digest_size());
  EXPECT_EQ(7, sha256.get_algorithm_id());
  EXPECT_EQ(32u, sha256.get_digest_size());

  // Through the interface.
  std::unique_ptr<qm_crypt::digest_algorithm> digest = std::make_unique<qm_crypt::md5>();
  digest->update("abc", 3);
  unsigned char out[16];
  // The size passed is the room in the buffer, here exactly the 16 bytes of the digest.
  digest->final(out, sizeof out);
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", to_hex(out, 16));
}

TEST(CryptoDigest, BadAlgorithmId) {
  // 4 and 8 are the direct neighbours of the valid range 5 to 7.
  for (int id : {0, 1, 2, 3, 4, 8, 9, -1})
    EXPECT_EQ("digest_base::init: bad algorithm ID", thrown_text([&] { qm_crypt::digest_base d(id); }))
        << id;
}

TEST(CryptoDigest, FinalNeedsTheWholeDigestSize) {
  for (int id : {5, 6, 7}) {
    qm_crypt::digest_base digest(id);
    digest.update("abc", 3);
    std::vector<unsigned char> out(digest.get_digest_size());
    // One byte short must throw before the state changes, which the successful final below relies
    // on.
    EXPECT_EQ("digest_base::final: out of memory",
              thrown_text([&] { digest.final(out.data(), digest.get_digest_size() - 1); }));
    // Nothing was finished: the digest can still be completed and is right.
    digest.final(out.data(), static_cast<unsigned>(out.size()));
    EXPECT_EQ(digest_of(id, "abc"), to_hex(out.data(), out.size()));
  }
}

TEST(CryptoDigest, SecondFinalGivesTheSameDigestAndUpdateAfterFinalThrows) {
  qm_crypt::sha256 digest;
  digest.update("abc", 3);
  unsigned char first[32], second[40] = {};
  digest.final(first, sizeof first);
  // More room than the digest needs is accepted: 40 bytes are offered and 32 are compared.
  digest.final(second, sizeof second);
  EXPECT_EQ(to_hex(first, 32), to_hex(second, 32));
  EXPECT_EQ("digest_base::update: already finalized", thrown_text([&] { digest.update("d", 1); }));
  // A second final still needs the room.
  EXPECT_EQ("digest_base::final: out of memory", thrown_text([&] { digest.final(second, 31); }));
  digest.final(second, 32);
  // The refused call in between has not disturbed the stored result.
  EXPECT_EQ(to_hex(first, 32), to_hex(second, 32));
}

TEST(CryptoDigest, FinalOfEmptyInputWithoutUpdate) {
  qm_crypt::md5 digest;
  unsigned char out[16];
  digest.final(out, sizeof out);
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", to_hex(out, 16));
}

TEST(CryptoDigest, ExceptionIsAStandardException) {
  // Catching by the standard base class shows that callers need no type of this library to read
  // the text. FAIL covers a constructor that returns normally.
  try {
    qm_crypt::digest_base d(8);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ("digest_base::init: bad algorithm ID", e.what());
  }
}

// ---- random data ---------------------------------------------------------------------------------

TEST(CryptoRandom, GeneratesUpToOneMebibyte) {
  qm_crypt::rand_data random;
  // One byte more than the largest request. It stays zero as a guard against writing too far, and
  // gives the oversized request below a buffer of matching size.
  std::vector<unsigned char> buffer(1048577, 0);
  random.generate(buffer.data(), 1048576);
  // A mebibyte of zeros is not random: at least most byte values occur.
  std::set<unsigned char> seen(buffer.begin(), buffer.begin() + 1048576);
  // Each value is expected about 1048576 / 256 = 4096 times, so a missing one is practically
  // impossible with random data.
  EXPECT_EQ(256u, seen.size());
  EXPECT_EQ(0, buffer[1048576]);
  // The limit is inclusive: 1048576 bytes succeeded above, and one more is refused.
  EXPECT_EQ("rand_data::generate: requested data size is too large",
            thrown_text([&] { random.generate(buffer.data(), 1048577); }));
}

TEST(CryptoRandom, TwoDrawsDiffer) {
  qm_crypt::rand_data random;
  // Both start as zeros, so a generate that wrote nothing would leave them equal and fail the
  // test.
  unsigned char a[32] = {}, b[32] = {};
  random.generate(a, sizeof a);
  random.generate(b, sizeof b);
  EXPECT_NE(to_hex(a, 32), to_hex(b, 32));
  // A size of zero must be accepted without a throw.
  random.generate(a, 0);  // nothing to do
}

}  // namespace
