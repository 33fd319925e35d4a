// The encrypted block format: sizes, header, IV derivation and digest checked against an
// independent decipherment, and every refusal of damaged, short or foreign blocks.
#include "client/cloud/cryptography.h"
#include "client/cloud/exceptions.h"
#include "utils/crypto/qm_crypt_exception.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;
using vfs_quillmere::cryptography;

// Fixed seeds make each buffer repeat from run to run, so a failure can be reproduced. Two calls
// with one seed share their leading bytes: pattern(100) is the start of pattern(1024).
bytes pattern(std::size_t n, unsigned seed = 7) {
  bytes out(n);
  std::mt19937 gen(seed);
  for (auto& b : out) b = static_cast<unsigned char>(gen());
  return out;
}

const bytes key32 = pattern(32, 99);

// Asks for the size with null output and no key, then encrypts into a buffer of just that length.
// The EXPECT_EQ holds the size query to the exact stored length, not merely an upper bound.
bytes encrypt(cryptography& c, const bytes& plain, const bytes& key = key32) {
  bytes out(c.encrypt(plain.data(), static_cast<std::uint32_t>(plain.size()), nullptr, 0, nullptr, 0));
  const auto n = c.encrypt(plain.data(), static_cast<std::uint32_t>(plain.size()), out.data(),
                           static_cast<std::uint32_t>(out.size()), key.data(), static_cast<std::uint32_t>(key.size()));
  EXPECT_EQ(n, out.size());
  return out;
}

// Here the size query gives only an upper bound, because the padding is known only after
// deciphering: a 154-byte block answers 144 while 100 bytes come out, hence the resize. Exceptions
// from either call pass through, which the refusal tests rely on.
bytes decrypt(cryptography& c, const bytes& block, const bytes& key = key32) {
  bytes out(c.decrypt(block.data(), static_cast<std::uint32_t>(block.size()), nullptr, 0, nullptr, 0));
  const auto n = c.decrypt(block.data(), static_cast<std::uint32_t>(block.size()), out.data(),
                           static_cast<std::uint32_t>(out.size()), key.data(), static_cast<std::uint32_t>(key.size()));
  out.resize(n);
  return out;
}

// The top byte is widened before its shift, since 0x80 or more shifted by 24 as an int would run
// into the sign bit. Reading byte by byte keeps the result independent of the host's byte order.
std::uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }

// Deciphers a block with OpenSSL alone, from the documented layout: IV = first 16 bytes of the
// SHA-256 of the key's even-offset bytes and the stored salt; standard PKCS#7 padding; the plain
// bytes followed by their SHA-256.
bytes independent_decipher(const bytes& block, const bytes& key) {
  bytes iv_input;
  // A 32-byte key gives 16 bytes here; with the 4 salt bytes at offsets 6 to 9 the hash input is
  // 20 bytes long.
  for (std::size_t i = 0; i < key.size(); i += 2) iv_input.push_back(key[i]);
  iv_input.insert(iv_input.end(), block.begin() + 6, block.begin() + 10);
  unsigned char iv[SHA256_DIGEST_LENGTH];
  SHA256(iv_input.data(), iv_input.size(), iv);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bytes out(block.size());
  int n1 = 0, n2 = 0;
  // This cipher reads exactly 32 key bytes, so the helper serves only 32-byte keys. The digest
  // buffer can be passed whole because CBC takes just its first 16 bytes as IV.
  EXPECT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv), 1);
  EXPECT_EQ(EVP_DecryptUpdate(ctx, out.data(), &n1, block.data() + 10, static_cast<int>(block.size() - 10)), 1);
  EXPECT_EQ(EVP_DecryptFinal_ex(ctx, out.data() + n1, &n2), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n1 + n2));
  EXPECT_GE(out.size(), 32u);
  bytes plain(out.begin(), out.end() - 32);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(plain.data(), plain.size(), digest);
  // A wrong IV would garble only the first 16 plain bytes and leave the padding intact, so it is
  // this digest comparison that notices it.
  EXPECT_EQ(bytes(out.end() - 32, out.end()), bytes(digest, digest + 32));
  return plain;
}

// Turns the outcome into text so that one comparison checks both the exception type and its
// message. The "other: " prefix makes a right message on a wrong type fail.
template <class F>
std::string failure_of(F&& f) {
  try {
    f();
  } catch (const vfs::cryptography_exception& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "no failure";
}

TEST(CloudCryptography, SizeOperationsFollowTheBlockLayout) {
  cryptography c;
  EXPECT_EQ(c.get_block_size(256), 1024u);
  EXPECT_EQ(c.get_encrypted_block_size(256), 1082u);
  // A block holds 10 header bytes plus the plain bytes and a 32-byte digest, padded to the next
  // multiple of 16 with at least one byte. For 15 that is 47 padded to 48, so 58; for 16 it is 48
  // padded to 64, so 74. Zero plain bytes need no block at all, and 1025 is a full 1082 plus 58.
  const struct {
    std::uint32_t plain, stored;
  } cases[] = {{0, 0}, {1, 58}, {15, 58}, {16, 74}, {1023, 1066}, {1024, 1082}, {1025, 1140}, {2047, 2148},
               {2048, 2164}, {10 * 1024 + 100, 10 * 1082 + 154}};
  for (const auto& k : cases) EXPECT_EQ(c.get_encrypted_size(k.plain, 256), k.stored) << k.plain;
  for (std::uint16_t v : {0, 1, 255, 257, 512}) {
    EXPECT_EQ(failure_of([&] { c.get_block_size(v); }), "Cryptography: Invalid version") << v;
    EXPECT_EQ(failure_of([&] { c.get_encrypted_block_size(v); }), "Cryptography: Invalid version") << v;
    EXPECT_EQ(failure_of([&] { c.get_encrypted_size(1, v); }), "Cryptography: Invalid version") << v;
  }
}

// The counts go through 64-bit arithmetic: 4 GiB is 4194304 full blocks of 1082 stored bytes. In
// the last case 1025 extra bytes make one more full block and a one-byte block of 58.
TEST(CloudCryptography, StoredSizesOfFourGibibytesAndMoreAreExact) {
  const std::uint64_t gib4 = std::uint64_t{1} << 32;
  EXPECT_EQ(cryptography::encrypted_size(gib4), gib4 / 1024 * 1082);
  EXPECT_EQ(cryptography::encrypted_size(gib4 + 1), gib4 / 1024 * 1082 + 58);
  EXPECT_EQ(cryptography::encrypted_size(5 * gib4 + 1025), (5 * gib4 + 1024) / 1024 * 1082 + 58);
  // The 32-bit form refuses rather than answering a size cut short.
  cryptography c;
  // 0xFFFFFFFF plain bytes are 4194303 full blocks and one of 1023, stored as 4538236912 bytes,
  // which is more than 32 bits can hold.
  EXPECT_EQ(failure_of([&] { c.get_encrypted_size(0xFFFFFFFFu, 256); }), "Cryptography: Invalid size");
}

TEST(CloudCryptography, BlocksCarryHeaderSaltAndDigestAndDecipherIndependently) {
  cryptography c;
  // The lengths sit on both sides of the 16-byte cipher block edges and run up to the full
  // 1024-byte block, where padding mistakes would show.
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 1000u, 1023u, 1024u}) {
    const bytes plain = pattern(n, static_cast<unsigned>(n));
    const bytes block = encrypt(c, plain);
    ASSERT_EQ(block.size(), n / 16 * 16 + 58) << n;
    // The size field counts the whole block, its own 10-byte header included.
    EXPECT_EQ(le32(block.data()), block.size()) << n;
    // Bytes 4 and 5 are the version 256 with its low byte first.
    EXPECT_EQ(block[4], 0x00);
    EXPECT_EQ(block[5], 0x01);
    EXPECT_NE(le32(block.data() + 6), 0u);
    // A round trip alone would miss an error made the same way in both directions, so the block is
    // also read without the class.
    EXPECT_EQ(independent_decipher(block, key32), plain) << n;
    EXPECT_EQ(decrypt(c, block), plain) << n;
  }
}

TEST(CloudCryptography, KeysOfEveryAesLengthWorkAndTwoEncryptionsDiffer) {
  cryptography c;
  const bytes plain = pattern(100);
  for (std::size_t length : {16u, 24u, 32u}) {
    const bytes key = pattern(length, 3);
    const bytes a = encrypt(c, plain, key), b = encrypt(c, plain, key);
    // Plain bytes and key are the same, so the difference comes from the salt at bytes 6 to 9,
    // which feeds the IV.
    EXPECT_NE(a, b) << length;
    EXPECT_NE(bytes(a.begin() + 6, a.begin() + 10), bytes(b.begin() + 6, b.begin() + 10));
    EXPECT_EQ(decrypt(c, a, key), plain);
    EXPECT_EQ(decrypt(c, b, key), plain);
  }
  // 20 bytes is no AES key length. The helper's size query carries no key, so the failure comes
  // from the real encryption.
  EXPECT_THROW(encrypt(c, plain, pattern(20)), qm_crypt::qm_crypt_exception);
}

// A wrong key changes the IV as well as the cipher. Garbage ends in plausible padding about once
// in 256 tries, and then the digest must refuse it. Seeds 1000 to 1019 never repeat the one behind
// key32.
TEST(CloudCryptography, AWrongKeyNeverYieldsData) {
  cryptography c;
  for (std::size_t n : {0u, 1u, 100u, 1024u}) {
    const bytes block = encrypt(c, pattern(n));
    for (unsigned seed = 0; seed < 20; ++seed)
      EXPECT_THROW(decrypt(c, block, pattern(32, 1000 + seed)), vfs::cryptography_exception) << n << " " << seed;
  }
}

TEST(CloudCryptography, DamagedBlocksAreRefusedWithTheirOwnMessages) {
  cryptography c;
  const bytes block = encrypt(c, pattern(100));  // 154 bytes
  const auto check = [&](bytes b, const std::string& message) {
    EXPECT_EQ(failure_of([&] { decrypt(c, b); }), message);
  };
  bytes version = block;
  version[4] = 0x02;
  check(version, "Decryption: Invalid cryptography version");
  // The field still says 154 while 153 bytes are given.
  check(bytes(block.begin(), block.end() - 1), "Decryption: Invalid block size");  // size field above the length
  bytes extra = block;
  extra.push_back(0);  // ciphertext no longer a multiple of 16
  check(extra, "aes::process_data_final: invalid input size");
  bytes cut = bytes(block.begin(), block.end() - 16);
  // 154 - 16 = 138 fits in the lowest size byte, so the other three stay as they are. What now
  // stands last is part of the digest, so either the padding or the checksum may object, and only
  // success is ruled out.
  cut[0] = static_cast<unsigned char>(cut.size());  // shorter by a cipher block, size field matching
  EXPECT_NE(failure_of([&] { decrypt(c, cut); }), "no failure");
  bytes flipped = block;
  // Offset 20 is in the first cipher block. In CBC that garbles plain bytes 0 to 15 and one bit of
  // the next block, but not the padding at the end.
  flipped[20] ^= 0x01;  // the first cipher block: garbles the plain bytes
  check(flipped, "Decryption: Checksums don't match");
}

TEST(CloudCryptography, InputsShorterThanTheSmallestBlockAreRefusedBeforeAnyArithmetic) {
  cryptography c;
  const bytes block = encrypt(c, bytes());
  ASSERT_EQ(block.size(), 58u);
  EXPECT_EQ(decrypt(c, block), bytes());
  for (std::size_t n : {0u, 1u, 9u, 10u, 26u, 57u}) {
    bytes shortened(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    // The size field is made to agree with the cut length, so the refusal has to come from the
    // minimum of 58 and not from a mismatch. Below 4 bytes there is no whole field to adjust.
    if (n >= 4) shortened[0] = static_cast<unsigned char>(n);
    EXPECT_EQ(failure_of([&] { c.decrypt(shortened.data(), static_cast<std::uint32_t>(n), nullptr, 0, nullptr, 0); }),
              "Decryption: Invalid block size")
        << n;
    unsigned char out[64];
    EXPECT_EQ(failure_of([&] { c.decrypt(shortened.data(), static_cast<std::uint32_t>(n), out, sizeof out, key32.data(), 32); }),
              "Decryption: Invalid block size")
        << n;
  }
}

TEST(CloudCryptography, OutputRoomIsCheckedBeforeWriting) {
  cryptography c;
  const bytes plain = pattern(100);
  bytes out(153);
  // 100 plain bytes need 154, one more than offered.
  EXPECT_EQ(failure_of([&] { c.encrypt(plain.data(), 100, out.data(), 153, key32.data(), 32); }),
            "Encryption: Invalid output size");
  // A plain length whose block size would not fit 32 bits is refused, also by the size query.
  EXPECT_EQ(failure_of([&] { c.encrypt(plain.data(), 0xFFFFFFF0u, nullptr, 0, nullptr, 0); }),
            "Encryption: Invalid output size");
  // 0xFFFFFFF0 + 58 wraps to 42 in 32 bits, which would seem to fit into 153. The refusal must
  // also come before any reading, as plain holds only 100 bytes.
  EXPECT_EQ(failure_of([&] { c.encrypt(plain.data(), 0xFFFFFFF0u, out.data(), 153, key32.data(), 32); }),
            "Encryption: Invalid output size");
  const bytes block = encrypt(c, plain);
  EXPECT_EQ(c.decrypt(block.data(), static_cast<std::uint32_t>(block.size()), nullptr, 0, nullptr, 0), 144u);
  // Room is measured against the 144 ciphertext bytes, so 143 is refused although only 100 would
  // remain.
  EXPECT_EQ(failure_of([&] { c.decrypt(block.data(), 154, out.data(), 143, key32.data(), 32); }),
            "Decryption: Invalid output size");
}

TEST(CloudCryptography, RandomBytesAndDigests) {
  cryptography c;
  // One byte above the largest accepted request, so even the refused call names memory that
  // exists.
  std::vector<unsigned char> buffer(1048577);
  EXPECT_EQ(c.generate_random(buffer.data(), 1048576), 1048576u);
  EXPECT_THROW(c.generate_random(buffer.data(), 1048577), qm_crypt::qm_crypt_exception);
  unsigned char a[16] = {}, b[16] = {};
  c.generate_random(a, 16);
  c.generate_random(b, 16);
  EXPECT_NE(bytes(a, a + 16), bytes(b, b + 16));

  EXPECT_EQ(c.hash("abc", nullptr, 0), 32u);
  unsigned char digest[32], expected[32];
  EXPECT_EQ(c.hash("abc", digest, 32), 32u);
  SHA256(reinterpret_cast<const unsigned char*>("abc"), 3, expected);
  EXPECT_EQ(bytes(digest, digest + 32), bytes(expected, expected + 32));
  EXPECT_THROW(c.hash("abc", digest, 31), qm_crypt::qm_crypt_exception);
  // The explicit length keeps the zero byte; built from the literal alone the string would end
  // after "a". The digest must cover all three bytes.
  const std::string with_zero("a\0b", 3);
  c.hash(with_zero, digest, 32);
  SHA256(reinterpret_cast<const unsigned char*>(with_zero.data()), 3, expected);
  EXPECT_EQ(bytes(digest, digest + 32), bytes(expected, expected + 32));
}

TEST(CloudCryptography, TheProcessWideServiceIsOneObject) {
  const auto a = vfs::get_cryptography(), b = vfs::get_cryptography();
  EXPECT_EQ(a.get(), b.get());
  EXPECT_TRUE(dynamic_cast<cryptography*>(a.get()));
}

// Random damage to valid blocks: every result is either the original plain bytes (damage the
// format ignores, such as a smaller size field) or a cryptography failure; never a crash.
TEST(CloudCryptography, BoundedFuzzOfDamagedBlocks) {
  // The damage follows a fixed seed, but fresh salts make the blocks differ between runs, so the
  // count of refusals is only bounded from below.
  cryptography c;
  std::mt19937 gen(2024);
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    // About 7 percent of the rounds take the full 1024 bytes; the others draw a new length from 0
    // to 1024.
    const bytes plain = pattern(gen() % 1100 > 1024 ? 1024 : gen() % 1025, static_cast<unsigned>(round));
    bytes block = encrypt(c, plain);
    switch (gen() % 4) {
      case 0:  // flip bits
        // The XOR value is 1 to 255, never 0, so each step really changes its byte.
        for (int i = 0, n = 1 + static_cast<int>(gen() % 4); i < n; ++i)
          block[gen() % block.size()] ^= static_cast<unsigned char>(1 + gen() % 255);
        break;
      case 1:  // cut anywhere
        block.resize(gen() % block.size());
        break;
      case 2:  // extend with garbage
        // 16 or 32 added bytes keep the ciphertext a whole number of cipher blocks and so get past
        // the length check to the later ones.
        for (int i = 0, n = 1 + static_cast<int>(gen() % 40); i < n; ++i) block.push_back(static_cast<unsigned char>(gen()));
        break;
      default:  // random header values
        // Each header byte is replaced with a chance of one in three, so now and then a block
        // stays whole and must decrypt.
        for (int i = 0; i < 10; ++i)
          if (gen() % 3 == 0) block[static_cast<std::size_t>(i)] = static_cast<unsigned char>(gen());
        break;
    }
    try {
      // A decryption that succeeds must give the original bytes. An exception of an unrelated type
      // leaves the test body and is reported by gtest as a failure.
      EXPECT_EQ(decrypt(c, block), plain) << round;
    } catch (const vfs::cryptography_exception&) {
      ++refused;
    }
  }
  EXPECT_GT(refused, 2000);
}

}  // namespace
