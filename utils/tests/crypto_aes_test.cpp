// Streaming AES-CBC: the NIST SP 800-38A vectors (F.2.1-F.2.6), piecewise feeding,
// the padding of process_data_final, and the failure texts.
#include "utils/crypto/qm_crypt.h"
#include "utils/tests/crypto_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using qm_test::bytes;
using qm_test::from_hex;
using qm_test::thrown_text;
using qm_test::to_hex;

// Exercises the streaming AES-CBC classes through their public calls and compares the output with
// the NIST vectors, with one-shot runs and with exact failure texts. One helper builds a keyed
// object, two more push a whole buffer through process_data_final on a fresh object, and
// run_pieces cuts a stream into chunks before the closing call. Cipher objects carry a pending
// partial block and a chaining value from call to call, so comparisons between streams start from
// a new object. Generated inputs come from fixed seeds, so a failure repeats with the same bytes
// on the next run.
bytes pseudo_random(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  bytes out(size);
  for (auto& b : out) b = static_cast<unsigned char>(generator());
  return out;
}

// Also serves as the fixed IV of most tests that do not use the vectors.
const bytes nist_iv = from_hex("000102030405060708090a0b0c0d0e0f");
// Four blocks, 128 hex digits for 64 bytes. It stays text because the tests compare it with the
// output of to_hex, so the digits must remain lower case.
const std::string nist_plain =
    "6bc1bee22e409f96e93d7e117393172a"
    "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710";

// The key's length alone selects the AES variant: 32, 48 or 64 hex digits become 16, 24 or 32
// bytes, and make passes that byte count to set_key.
struct nist_case {
  const char* name;
  const char* key;
  const char* cipher;
};

// NIST SP 800-38A, F.2.1/F.2.2 (AES-128), F.2.3/F.2.4 (AES-192), F.2.5/F.2.6 (AES-256): the
// encryption and decryption examples share key, IV, plaintext and ciphertext.
const nist_case nist_cases[] = {
    {"F.2.1/F.2.2 CBC-AES128", "2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"F.2.3/F.2.4 CBC-AES192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"F.2.5/F.2.6 CBC-AES256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

// Works for both directions because aes_encrypt and aes_decrypt take the same set_key and set_iv
// calls. A throw from either call passes on to the test, and the unique_ptr frees the object.
template <typename Aes>
std::unique_ptr<Aes> make(const bytes& key, const bytes& iv) {
  auto aes = std::make_unique<Aes>();
  aes->set_key(key.data(), static_cast<unsigned>(key.size()), qm_crypt::cipher_mode_cbc);
  aes->set_iv(iv.data(), static_cast<unsigned>(iv.size()));
  return aes;
}

// Encrypts in one call of process_data_final.
bytes encrypt(const bytes& key, const bytes& iv, const bytes& plain, int* padding = nullptr) {
  // A new object for each call, so no pending bytes or chaining value from earlier data can reach
  // the result.
  auto aes = make<qm_crypt::aes_encrypt>(key, iv);
  // For encryption the size includes the padding block: 16 bytes of plaintext ask for 32, and so
  // do 17.
  bytes out(aes->get_output_size(static_cast<unsigned>(plain.size())));
  unsigned n = aes->process_data_final(plain.data(), static_cast<unsigned>(plain.size()), out.data(),
                                       static_cast<unsigned>(out.size()), padding);
  // Taking the length from the return value lets the callers' size checks test what the call
  // reported, not the estimate.
  out.resize(n);
  return out;
}

// Decrypts in one call of process_data_final and drops the padding.
bytes decrypt(const bytes& key, const bytes& iv, const bytes& cipher, int* padding = nullptr) {
  auto aes = make<qm_crypt::aes_decrypt>(key, iv);
  bytes out(aes->get_output_size(static_cast<unsigned>(cipher.size())));
  // The count is needed for trimming even when the caller passes no pointer, hence the local
  // variable.
  int pad = 0;
  unsigned n = aes->process_data_final(cipher.data(), static_cast<unsigned>(cipher.size()),
                                       out.data(), static_cast<unsigned>(out.size()), &pad);
  if (padding) *padding = pad;
  // n still counts the padding. A 20-byte text arrives as 32 bytes with pad 12, which leaves 20.
  // If process_data_final throws, neither this line nor the write to *padding is reached.
  out.resize(n - pad);
  return out;
}

// Feeds `input` to process_data in the given piece sizes (cycled), leaving the last `keep` bytes
// for process_data_final.
bytes run_pieces(qm_crypt::cipher_block_algorithm& aes, const bytes& input,
                 const std::vector<unsigned>& pieces, size_t keep, int* padding) {
  bytes out;
  size_t at = 0;
  // Counts the pieces taken so far and wraps modulo the pattern's length, so the pattern must not
  // be empty and needs a nonzero entry, or at would never advance.
  size_t piece = 0;
  // The inner min keeps the unsigned subtraction from wrapping: with keep 40 and 16 bytes of
  // input, stop is 0 and everything goes to process_data_final.
  const size_t stop = input.size() - std::min(keep, input.size());
  while (at < stop) {
    // The last piece is clipped so that it ends at stop: pattern {5, 11} over 17 bytes feeds 5, 11
    // and 1.
    unsigned n = static_cast<unsigned>(std::min<size_t>(pieces[piece++ % pieces.size()], stop - at));
    size_t old = out.size();
    // The size must be asked anew before each call, since it depends on the bytes still pending in
    // the object.
    out.resize(old + aes.get_output_size(n));
    unsigned written = aes.process_data(input.data() + at, n, out.data() + old,
                                        static_cast<unsigned>(out.size() - old));
    // Cuts the estimate back to what was written. One byte fed to a fresh encryptor reserves 16
    // and writes 0, and without the cut those zeros would stay in the stream.
    out.resize(old + written);
    at += n;
  }
  // With keep 0 this is zero, and the final call only completes the pending block and its padding.
  unsigned n = static_cast<unsigned>(input.size() - at);
  size_t old = out.size();
  out.resize(old + aes.get_output_size(n));
  unsigned written = aes.process_data_final(input.data() + at, n, out.data() + old,
                                            static_cast<unsigned>(out.size() - old), padding);
  // Unlike decrypt, this leaves the padding on a decrypted result, so the caller has to remove it.
  out.resize(old + written);
  return out;
}

TEST(CryptoAes, NistCbcVectorsEncrypt) {
  const bytes plain = from_hex(nist_plain);
  for (const auto& c : nist_cases) {
    SCOPED_TRACE(c.name);
    int padding = 0;
    bytes cipher = encrypt(from_hex(c.key), nist_iv, plain, &padding);
    // 64 bytes of plaintext plus a full padding block. It is an ASSERT because the next check
    // reads 64 bytes from the buffer.
    ASSERT_EQ(80u, cipher.size());
    EXPECT_EQ(16, padding);
    // The four blocks of the vector, then the block of sixteen 16s.
    EXPECT_EQ(c.cipher, to_hex(cipher.data(), 64));
    // Block by block with process_data alone gives the vector exactly.
    auto aes = make<qm_crypt::aes_encrypt>(from_hex(c.key), nist_iv);
    // Exactly the data's size: process_data adds no padding, and each full block must come out in
    // the call that completes it.
    bytes out(64);
    for (unsigned block = 0; block < 4; ++block)
      EXPECT_EQ(16u, aes->process_data(plain.data() + 16 * block, 16, out.data() + 16 * block, 16));
    EXPECT_EQ(c.cipher, to_hex(out));
  }
}

TEST(CryptoAes, NistCbcVectorsDecrypt) {
  for (const auto& c : nist_cases) {
    SCOPED_TRACE(c.name);
    // The vector's ciphertext has no padding block: process_data gives the plaintext.
    const bytes cipher = from_hex(c.cipher);
    auto aes = make<qm_crypt::aes_decrypt>(from_hex(c.key), nist_iv);
    bytes out(aes->get_output_size(64));
    // Must hold before the next call, which is told that the buffer has 64 bytes of room.
    ASSERT_EQ(64u, out.size());
    EXPECT_EQ(64u, aes->process_data(cipher.data(), 64, out.data(), 64));
    EXPECT_EQ(nist_plain, to_hex(out));
    // With the padding block, process_data_final returns it and reports 16.
    bytes padded = encrypt(from_hex(c.key), nist_iv, from_hex(nist_plain));
    int padding = 0;
    // The 80 bytes of ciphertext decrypt to 80, and the helper drops the reported 16, leaving the
    // 64 of the vector.
    EXPECT_EQ(nist_plain, to_hex(decrypt(from_hex(c.key), nist_iv, padded, &padding)));
    EXPECT_EQ(16, padding);
  }
}

TEST(CryptoAes, PaddingSizes) {
  const bytes key = from_hex(nist_cases[0].key);
  // Covers each remainder modulo 16 with zero, one and two full blocks before it, and then three
  // full blocks exactly.
  for (unsigned size = 0; size <= 48; ++size) {
    SCOPED_TRACE(size);
    bytes plain = pseudo_random(size, size);
    int padding = 0;
    bytes cipher = encrypt(key, nist_iv, plain, &padding);
    // Size 17 gives (1 + 1) * 16 = 32 bytes with padding 15. Size 0 still gives one block, all of
    // it padding.
    EXPECT_EQ((size / 16 + 1) * 16, cipher.size());
    EXPECT_EQ(static_cast<int>(16 - size % 16), padding);
    int back_padding = 0;
    // The helper trims by the count the decryptor reports, so a wrong count breaks this comparison
    // as well as the next one.
    EXPECT_EQ(plain, decrypt(key, nist_iv, cipher, &back_padding));
    EXPECT_EQ(padding, back_padding);
  }
  // Documented examples: 16 bytes give 32 (padding 16), 15 bytes give 16 (padding 1).
  int padding = 0;
  EXPECT_EQ(32u, encrypt(key, nist_iv, bytes(16, 'x'), &padding).size());
  EXPECT_EQ(16, padding);
  EXPECT_EQ(16u, encrypt(key, nist_iv, bytes(15, 'x'), &padding).size());
  EXPECT_EQ(1, padding);
  // The padding block of 16 bytes of input is sixteen 16s: decrypting it with process_data shows it.
  bytes cipher = encrypt(key, nist_iv, bytes(16, 'x'), &padding);
  auto aes = make<qm_crypt::aes_decrypt>(key, nist_iv);
  // Room for both blocks, because process_data neither checks nor removes padding.
  bytes out(32);
  EXPECT_EQ(32u, aes->process_data(cipher.data(), 32, out.data(), 32));
  // The parentheses matter: this is sixteen bytes of value 16, while braces would make a vector of
  // two elements.
  EXPECT_EQ(bytes(16, 16), bytes(out.begin() + 16, out.end()));
  EXPECT_EQ(padding, 16);
}

TEST(CryptoAes, PiecesOfOneSevenAndTwentyFourEqualOnePiece) {
  const bytes key = from_hex(nist_cases[2].key);
  const bytes plain = pseudo_random(32, 7);
  const bytes one_shot = encrypt(key, nist_iv, plain);
  auto aes = make<qm_crypt::aes_encrypt>(key, nist_iv);
  int padding = 0;
  // After 1 and 7 there are 8 bytes pending. The 24 that follow complete the first block with 8
  // and fill the second with 16, so the final call has only padding to add.
  bytes pieces = run_pieces(*aes, plain, {1, 7, 24}, 0, &padding);
  EXPECT_EQ(to_hex(one_shot), to_hex(pieces));
  EXPECT_EQ(16, padding);
}

TEST(CryptoAes, OddPiecesEqualOneShotBothWays) {
  // Sizes below, just beside and above one and two blocks, so that calls end at many different
  // offsets within a block.
  const std::vector<std::vector<unsigned>> patterns = {
      {1}, {3}, {5, 11}, {7, 1, 24}, {13}, {15}, {17}, {31, 2}, {33}, {1, 2, 3, 5, 8, 13, 21, 34}};
  for (unsigned key_size : {16u, 24u, 32u}) {
    const bytes key = pseudo_random(key_size, key_size);
    // The seed differs from the key's, otherwise the IV would repeat the key's first 16 bytes.
    const bytes iv = pseudo_random(16, key_size + 1);
    // Empty input, both sides of the first block edge, and two long inputs that end in a partial
    // block: 1000 is 62 blocks and 8 bytes, 4099 is 256 blocks and 3.
    for (size_t size : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(1000),
                        size_t(4099)}) {
      const bytes plain = pseudo_random(size, static_cast<unsigned>(size));
      const bytes one_shot = encrypt(key, iv, plain);
      for (const auto& pattern : patterns) {
        SCOPED_TRACE("key " + std::to_string(key_size) + ", size " + std::to_string(size) +
                     ", first piece " + std::to_string(pattern[0]));
        auto enc = make<qm_crypt::aes_encrypt>(key, iv);
        int padding = 0;
        bytes cipher = run_pieces(*enc, plain, pattern, 0, &padding);
        // Stops the test at the first mismatch, since decrypting a wrong ciphertext would tell
        // nothing more.
        ASSERT_EQ(to_hex(one_shot), to_hex(cipher));
        EXPECT_EQ(static_cast<int>(16 - size % 16), padding);
        // Decrypt in the same pieces; the last block goes to process_data_final.
        for (size_t keep : {size_t(16), size_t(21), size_t(40)}) {
          auto dec = make<qm_crypt::aes_decrypt>(key, iv);
          int back_padding = 0;
          // Keeping 16 hands over exactly the last block. On longer ciphertexts, keeping 21 leaves
          // 11 bytes pending, which must join to make two blocks, and keeping 40 leaves 8, which
          // make three. A 16-byte ciphertext goes whole to the final call.
          bytes back = run_pieces(*dec, cipher, pattern, keep, &back_padding);
          ASSERT_EQ(back_padding, padding);
          // The count was asserted equal to the encryptor's just before, so it cannot exceed what
          // is there.
          back.resize(back.size() - back_padding);
          ASSERT_EQ(to_hex(plain), to_hex(back));
        }
      }
    }
  }
}

TEST(CryptoAes, LastBlockMustGoThroughProcessDataFinal) {
  const bytes key = from_hex(nist_cases[0].key);
  const bytes cipher = encrypt(key, nist_iv, bytes(20, 'a'));
  ASSERT_EQ(32u, cipher.size());
  auto aes = make<qm_crypt::aes_decrypt>(key, nist_iv);
  bytes out(64);
  // Both blocks come out at once, the 12 padding bytes included, and nothing is held back for the
  // final call.
  EXPECT_EQ(32u, aes->process_data(cipher.data(), 32, out.data(), 64));
  // The final call now has no bytes, pending or new, and decryption needs at least one block
  // there. It reports the size, not the padding.
  EXPECT_EQ("aes::process_data_final: invalid input size",
            thrown_text([&] { aes->process_data_final(nullptr, 0, out.data(), 64, nullptr); }));
}

TEST(CryptoAes, DecryptInvalidInputSize) {
  const bytes key = from_hex(nist_cases[0].key);
  const bytes cipher = encrypt(key, nist_iv, bytes(20, 'a'));
  bytes longer = cipher;
  // Three bad lengths follow: one byte past a block edge, nothing at all, and one byte short of an
  // edge.
  longer.push_back(0);
  ASSERT_EQ(33u, longer.size());
  EXPECT_EQ("aes::process_data_final: invalid input size",
            thrown_text([&] { decrypt(key, nist_iv, longer); }));
  EXPECT_EQ("aes::process_data_final: invalid input size",
            thrown_text([&] { decrypt(key, nist_iv, bytes()); }));
  EXPECT_EQ("aes::process_data_final: invalid input size",
            thrown_text([&] { decrypt(key, nist_iv, bytes(cipher.begin(), cipher.begin() + 31)); }));
}

// A ciphertext whose last block decrypts to `last_block` (enciphered without padding).
bytes cipher_ending_in(const bytes& key, const bytes& last_block) {
  // Encrypting with process_data alone adds no padding, so the caller decides what the decryptor
  // finds at the end. last_block must be 16 bytes long, to make up the 32 passed below.
  auto aes = make<qm_crypt::aes_encrypt>(key, nist_iv);
  bytes plain = pseudo_random(16, 99);
  plain.insert(plain.end(), last_block.begin(), last_block.end());
  bytes out(32);
  EXPECT_EQ(32u, aes->process_data(plain.data(), 32, out.data(), 32));
  return out;
}

TEST(CryptoAes, DecryptChecksEveryPaddingByte) {
  const bytes key = from_hex(nist_cases[1].key);
  auto last_block = [](std::initializer_list<unsigned char> tail) {
    // The filler 0x41 is 65, above any valid padding count, so only the bytes in tail can look
    // like padding. The tail may hold at most 16 bytes.
    bytes block(16 - tail.size(), 0x41);
    block.insert(block.end(), tail);
    return block;
  };
  // Valid PKCS#7 padding.
  int padding = 0;
  // The 16 leading bytes and the 12 fillers remain once four padding bytes are dropped.
  EXPECT_EQ(16u + 12u, decrypt(key, nist_iv, cipher_ending_in(key, last_block({4, 4, 4, 4})), &padding).size());
  EXPECT_EQ(4, padding);
  // A last block that is all padding leaves just the first block.
  EXPECT_EQ(16u, decrypt(key, nist_iv, cipher_ending_in(key, bytes(16, 16)), &padding).size());
  EXPECT_EQ(16, padding);
  EXPECT_EQ(31u, decrypt(key, nist_iv, cipher_ending_in(key, last_block({1})), &padding).size());
  EXPECT_EQ(1, padding);
  // A last byte above 16 (a documented case), a last byte of 0, and padding bytes that differ.
  for (const bytes& bad : {last_block({17}), last_block({0xFF}), last_block({0}),
                           last_block({3, 4, 4, 4}), last_block({4, 3, 4, 4}), last_block({2, 1, 2}),
                           [] { bytes b(16, 16); b[0] = 15; return b; }()}) {
    // In the mixed cases the last byte is a valid count and an earlier counted byte is wrong. In
    // the final one the count is 16 and only the block's first byte differs, so the check has to
    // reach all the way back.
    SCOPED_TRACE(to_hex(bad));
    EXPECT_EQ("aes::process_data_final: incorrect padding",
              thrown_text([&] { decrypt(key, nist_iv, cipher_ending_in(key, bad)); }));
  }
}

TEST(CryptoAes, WrongKeyFailsWithIncorrectPadding) {
  const bytes key = from_hex(nist_cases[0].key);
  bytes wrong = key;
  // A single flipped bit is enough to change the whole decrypted last block.
  wrong[0] ^= 1;
  const bytes cipher = encrypt(key, nist_iv, bytes(100, 'q'));
  EXPECT_EQ("aes::process_data_final: incorrect padding",
            thrown_text([&] { decrypt(wrong, nist_iv, cipher); }));
  // Over many keys a wrong key almost never passes the check (about 1 in 256 does by chance,
  // against 17 in 256 when only the last byte was looked at).
  int passed = 0;
  // Keys and texts are seeded by the trial number, so the count of passing keys is the same on
  // each run.
  for (unsigned trial = 0; trial < 512; ++trial) {
    const bytes k = pseudo_random(16, 1000 + trial);
    bytes w = k;
    // Moves the flipped bit through all 16 key bytes, each one 32 times over the 512 trials.
    w[trial % 16] ^= 0x80;
    const bytes c = encrypt(k, nist_iv, pseudo_random(trial % 50, trial));
    std::string text = thrown_text([&] { decrypt(w, nist_iv, c); });
    // The text thrown_text returns when the call ends normally.
    if (text == "(nothing thrown)")
      ++passed;
    else
      EXPECT_EQ("aes::process_data_final: incorrect padding", text);
  }
  // Chance alone predicts 512 / 256 = 2. Checking only the last byte would let about 512 * 17 /
  // 256 = 34 through, so 8 separates the two clearly.
  EXPECT_LE(passed, 8);
  RecordProperty("wrong_keys_passing", passed);
}

TEST(CryptoAes, IvChainsAcrossCallsAndSetIvReplacesIt) {
  const bytes key = from_hex(nist_cases[0].key);
  const bytes plain = from_hex(nist_plain);
  auto aes = make<qm_crypt::aes_encrypt>(key, nist_iv);
  bytes first(64);
  EXPECT_EQ(64u, aes->process_data(plain.data(), 64, first.data(), 64));
  // Going on chains from the last ciphertext block, so the same plaintext gives other bytes.
  bytes second(64);
  EXPECT_EQ(64u, aes->process_data(plain.data(), 64, second.data(), 64));
  EXPECT_NE(to_hex(first), to_hex(second));
  // Setting the IV again starts the chain over.
  aes->set_iv(nist_iv.data(), 16);
  bytes third(64);
  // The key stays in place, so no new set_key is needed. The earlier calls used whole blocks, so
  // nothing was pending when the IV was replaced.
  EXPECT_EQ(64u, aes->process_data(plain.data(), 64, third.data(), 64));
  EXPECT_EQ(nist_cases[0].cipher, to_hex(third));
  // The second run equals a fresh stream whose IV is the last block of the first.
  auto fresh = make<qm_crypt::aes_encrypt>(key, bytes(first.end() - 16, first.end()));
  bytes again(64);
  fresh->process_data(plain.data(), 64, again.data(), 64);
  // Equality shows that the last ciphertext block is all the state carried over at a block edge.
  EXPECT_EQ(to_hex(second), to_hex(again));
}

TEST(CryptoAes, InPlaceTransformation) {
  const bytes key = from_hex(nist_cases[0].key);
  bytes data = from_hex(nist_plain);
  auto enc = make<qm_crypt::aes_encrypt>(key, nist_iv);
  EXPECT_EQ(64u, enc->process_data(data.data(), 64, data.data(), 64));
  EXPECT_EQ(nist_cases[0].cipher, to_hex(data));
  auto dec = make<qm_crypt::aes_decrypt>(key, nist_iv);
  // The harder direction in place: CBC needs each ciphertext block again to decrypt the next one,
  // after its place in the buffer has been overwritten.
  EXPECT_EQ(64u, dec->process_data(data.data(), 64, data.data(), 64));
  EXPECT_EQ(nist_plain, to_hex(data));
}

TEST(CryptoAes, InterfaceValues) {
  qm_crypt::aes_encrypt enc;
  qm_crypt::aes_decrypt dec;
  // The calls go through the base class, as in run_pieces, so the overrides are what is tested.
  qm_crypt::cipher_block_algorithm& e = enc;
  qm_crypt::cipher_block_algorithm& d = dec;
  EXPECT_EQ(2, e.get_algorithm_id());
  EXPECT_EQ(2, d.get_algorithm_id());
  EXPECT_EQ(qm_crypt::cipher_mode_cbc, e.get_cipher_mode());
  // Pins the enumerator's number, not just its name.
  EXPECT_EQ(2, static_cast<int>(d.get_cipher_mode()));
  EXPECT_EQ(16u, e.get_block_size());
  EXPECT_EQ(16u, d.get_block_size());
  // Encryption: the largest multiple of 16 not above size + pending + 16; decryption: size + pending.
  EXPECT_EQ(16u, e.get_output_size(0));
  // 15 + 16 = 31 rounds down to 16, while one more byte makes 32 and a second block.
  EXPECT_EQ(16u, e.get_output_size(15));
  EXPECT_EQ(32u, e.get_output_size(16));
  EXPECT_EQ(32u, e.get_output_size(17));
  EXPECT_EQ(0u, d.get_output_size(0));
  // Not rounded to a block: for decryption the result is an upper limit.
  EXPECT_EQ(17u, d.get_output_size(17));
  const bytes key = from_hex(nist_cases[0].key);
  e.set_key(key.data(), 16, qm_crypt::cipher_mode_cbc);
  d.set_key(key.data(), 16, qm_crypt::cipher_mode_cbc);
  unsigned char out[32];
  // Five bytes complete no block, so nothing is written, but they stay pending and count in the
  // sizes below.
  EXPECT_EQ(0u, e.process_data("abcde", 5, out, sizeof out));
  EXPECT_EQ(0u, d.process_data("abcde", 5, out, sizeof out));
  EXPECT_EQ(16u, e.get_output_size(10));  // 5 pending + 10 + 16 = 31
  EXPECT_EQ(32u, e.get_output_size(11));  // 5 pending + 11 + 16 = 32
  EXPECT_EQ(15u, d.get_output_size(10));
}

TEST(CryptoAes, SetKeyAndSetIvFailures) {
  qm_crypt::aes_encrypt aes;
  const bytes key(32, 7);
  EXPECT_EQ("aes::set_key: cipher mode not implemented",
            thrown_text([&] { aes.set_key(key.data(), 16, static_cast<qm_crypt::cipher_mode>(1)); }));
  EXPECT_EQ("aes::set_key: import key failed 0xC000000D",
            thrown_text([&] { aes.set_key(key.data(), 20, qm_crypt::cipher_mode_cbc); }));
  // Only the start of the text is compared: rfind with position 0 returns 0 just when the text
  // begins with the prefix, so the code after 0x may vary.
  for (unsigned size : {0u, 8u, 15u, 17u, 31u, 33u, 64u})
    EXPECT_EQ(0u, thrown_text([&] { aes.set_key(key.data(), size, qm_crypt::cipher_mode_cbc); })
                      .rfind("aes::set_key: import key failed 0x", 0))
        << size;
  // The same object takes a good key after the failures, and can be given a new one repeatedly. A
  // throw here would fail the test.
  for (unsigned size : {16u, 24u, 32u}) aes.set_key(key.data(), size, qm_crypt::cipher_mode_cbc);
  // The IV is one block long whatever the key size: 32 is refused although the key now set has 32
  // bytes.
  for (unsigned size : {0u, 8u, 15u, 17u, 32u})
    EXPECT_EQ("aes::set_iv: invalid iv size", thrown_text([&] { aes.set_iv(key.data(), size); }));
  aes.set_iv(key.data(), 16);
}

TEST(CryptoAes, ProcessDataWithoutAKeyFails) {
  // Built directly, not with make, so that no key is set.
  qm_crypt::aes_encrypt enc;
  qm_crypt::aes_decrypt dec;
  unsigned char in[16] = {}, out[16];
  EXPECT_EQ("aes::process_data: encryption failed 0xC0000008",
            thrown_text([&] { enc.process_data(in, 16, out, 16); }));
  EXPECT_EQ("aes::process_data: decryption failed 0xC0000008",
            thrown_text([&] { dec.process_data(in, 16, out, 16); }));
}

TEST(CryptoAes, OutOfMemory) {
  const bytes key = from_hex(nist_cases[0].key);
  const bytes plain = from_hex(nist_plain);
  {
    auto aes = make<qm_crypt::aes_encrypt>(key, nist_iv);
    bytes out(64);
    // The size passed decides, not the buffer behind it: 63 is one byte short of the four blocks
    // due.
    EXPECT_EQ("aes::process_data: out of memory",
              thrown_text([&] { aes->process_data(plain.data(), 64, out.data(), 63); }));
  }
  {
    // Room for the data but not for the padding block.
    auto aes = make<qm_crypt::aes_encrypt>(key, nist_iv);
    // 64 bytes of data and 16 of padding need 80, and the call is told 79.
    bytes out(80);
    EXPECT_EQ("aes::process_data_final: out of memory",
              thrown_text([&] { aes->process_data_final(plain.data(), 64, out.data(), 79, nullptr); }));
  }
  {
    auto aes = make<qm_crypt::aes_encrypt>(key, nist_iv);
    // Empty input still produces a padding block of 16, so 15 is too little.
    bytes out(16);
    EXPECT_EQ("aes::process_data_final: out of memory",
              thrown_text([&] { aes->process_data_final(plain.data(), 0, out.data(), 15, nullptr); }));
  }
  {
    auto aes = make<qm_crypt::aes_decrypt>(key, nist_iv);
    bytes out(64);
    // Room for three of the four blocks is refused outright, with no partial result returned.
    EXPECT_EQ("aes::process_data: out of memory",
              thrown_text([&] { aes->process_data(plain.data(), 64, out.data(), 48); }));
  }
}

}  // namespace
