// Hexadecimal, base64 and zlib filters: round trips block by block, the documented edge
// cases and the failure texts.
#include "utils/crypto/qm_crypt.h"
#include "utils/tests/crypto_test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using qm_test::bytes;
using qm_test::thrown_text;

// Checks that the hexadecimal, base64 and zlib filters give the same result however their input is
// cut up, and that failures carry exact texts. Seeded test data goes through an encoder and then
// the matching decoder: run_filter drives hexadecimal and base64, while deflate_blocks and
// inflate_blocks drive zlib, whose output room needs other handling. Base64 and zlib filters carry
// state between calls, so the round trips use a new object for each stream and close it with
// process_data_final. Small fixed cases pin what a round trip cannot show, such as size bounds,
// leftovers and terminators.
bytes to_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }
std::string to_string(const bytes& data) { return std::string(data.begin(), data.end()); }

// Mixed data: runs of repeated bytes, text and noise, so that zlib has something to do.
bytes sample(size_t size, unsigned seed) {
  // The sequence of this generator is fixed by the C++ standard, so the same size and seed give
  // the same bytes on every run and a failing case can be repeated.
  std::mt19937 generator(seed);
  bytes out;
  out.reserve(size);
  while (out.size() < size) {
    unsigned kind = generator() % 3;
    size_t run = 1 + generator() % 300;
    // The size check cuts the last run short, so the result has exactly `size` bytes.
    for (size_t i = 0; i < run && out.size() < size; ++i) {
      if (kind == 0) out.push_back(static_cast<unsigned char>(seed));
      else if (kind == 1) out.push_back(static_cast<unsigned char>("quillmere "[i % 10]));
      else out.push_back(static_cast<unsigned char>(generator()));
    }
  }
  return out;
}

// Feeds `input` block by block through process_data, with get_output_size bytes of room each time,
// and ends with process_data_final on the last block (or on nothing when the input is empty).
bytes run_filter(qm_crypt::filter& filter, const bytes& input, size_t block) {
  bytes out;
  size_t at = 0;
  // Strictly greater, so the last block is left for process_data_final even when it is full: 6
  // bytes in blocks of 3 make one process_data call and one final call. A block of 0 would never
  // advance, so callers pass at least 1.
  while (input.size() - at > block) {
    unsigned n = static_cast<unsigned>(block);
    size_t old = out.size();
    // The bound is asked for anew before each call because it may depend on bytes the filter still
    // holds. The buffer is cut back to what was written, so the next block joins on without a gap.
    out.resize(old + filter.get_output_size(n));
    unsigned written = filter.process_data(input.data() + at, n, out.data() + old,
                                           static_cast<unsigned>(out.size() - old));
    EXPECT_LE(written, out.size() - old);
    out.resize(old + written);
    at += n;
  }
  unsigned n = static_cast<unsigned>(input.size() - at);
  size_t old = out.size();
  // n is 0 only for empty input. The final call is still made, since an encoder may have something
  // to write even then, such as the hexadecimal NUL.
  out.resize(old + filter.get_output_size(n));
  unsigned written = filter.process_data_final(input.data() + at, n, out.data() + old,
                                               static_cast<unsigned>(out.size() - old), nullptr);
  EXPECT_LE(written, out.size() - old);
  out.resize(old + written);
  return out;
}

// The small sizes sit around the base64 groups of 3 bytes and 4 characters, the others around 16
// and 4096, with one just over 1 MiB.
const std::vector<size_t> round_trip_sizes = {0, 1, 2, 3, 4, 5, 15, 16, 17, 4095, 4096, 4097, 12288,
                                              1048576 + 123};
// The largest block is 1 MiB, so the largest size, 1048699 bytes, still takes two calls: 1048576
// bytes and then 123.
const std::vector<size_t> block_sizes = {1, 2, 3, 4, 6, 64, 1000, 4096, 1 << 20};

// ---- hexadecimal -------------------------------------------------------------------------------

TEST(CryptoHex, EncodeGivesLowerCaseDigitsAndANul) {
  const unsigned char in[] = {0x00, 0xAB, 0x0F};
  qm_crypt::hex_string_encode encode;
  EXPECT_EQ(1, encode.get_algorithm_id());
  EXPECT_EQ(7u, encode.get_output_size(3));
  char out[8];
  std::fill(std::begin(out), std::end(out), 'x');
  // process_data writes the digits alone, so the results of successive blocks can be joined; the
  // 'x' shows that the place of the NUL is left as it was. The final call writes the NUL and
  // counts it, hence 6 here and 7 below.
  EXPECT_EQ(6u, encode.process_data(in, 3, out, 7));
  EXPECT_EQ("00ab0f", std::string(out, 6));
  EXPECT_EQ('x', out[6]);
  EXPECT_EQ(7u, encode.process_data_final(in, 3, out, 7, nullptr));
  EXPECT_EQ("00ab0f", std::string(out));
  EXPECT_EQ('\0', out[6]);
  // Every byte value.
  bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  std::string text(513, 'x');
  EXPECT_EQ(513u, encode.process_data_final(all.data(), 256, text.data(), 513, nullptr));
  EXPECT_EQ("000102", text.substr(0, 6));
  // Byte b has its digits at index 2 × b, so 0x7F begins at 254 and 0xFE at 508.
  EXPECT_EQ("7f80", text.substr(254, 4));
  EXPECT_EQ("feff", text.substr(508, 4));
}

TEST(CryptoHex, EncodeNeedsRoomForTheNul) {
  qm_crypt::hex_string_encode encode;
  char out[8];
  // Six digits would fit in 6 bytes, yet process_data also asks for the seventh, although it
  // writes no NUL.
  EXPECT_EQ("hex_string: out of memory", thrown_text([&] { encode.process_data("abc", 3, out, 6); }));
  EXPECT_EQ("hex_string: out of memory",
            thrown_text([&] { encode.process_data_final("abc", 3, out, 6, nullptr); }));
  EXPECT_EQ("hex_string: out of memory",
            thrown_text([&] { encode.process_data_final("", 0, out, 0, nullptr); }));
  EXPECT_EQ(1u, encode.process_data_final("", 0, out, 1, nullptr));
  EXPECT_EQ('\0', out[0]);
}

TEST(CryptoHex, DecodeEitherCase) {
  qm_crypt::hex_string_decode decode;
  EXPECT_EQ(1, decode.get_algorithm_id());
  EXPECT_EQ(3u, decode.get_output_size(6));
  EXPECT_EQ(3u, decode.get_output_size(7));
  for (const char* text : {"00ab0f", "00AB0F", "00aB0F"}) {
    unsigned char out[3] = {1, 1, 1};
    EXPECT_EQ(3u, decode.process_data(text, 6, out, 3));
    EXPECT_EQ(bytes({0x00, 0xAB, 0x0F}), bytes(out, out + 3)) << text;
    // Overwritten so that the second check cannot pass on bytes left by process_data.
    std::fill(std::begin(out), std::end(out), 1);
    EXPECT_EQ(3u, decode.process_data_final(text, 6, out, 3, nullptr));
    EXPECT_EQ(bytes({0x00, 0xAB, 0x0F}), bytes(out, out + 3)) << text;
  }
}

TEST(CryptoHex, DecodeReadsPairsAsStrtolDoes) {
  qm_crypt::hex_string_decode decode;
  unsigned char out[4] = {};
  // A pair is read up to its first character that is not a digit, without an error: "1g" gives
  // 0x01, "g1" gives 0x00 and "ff" gives 0xFF.
  EXPECT_EQ(3u, decode.process_data("1gg1ff", 6, out, 3));
  EXPECT_EQ(bytes({0x01, 0x00, 0xFF}), bytes(out, out + 3));
  // A last unpaired character is ignored.
  EXPECT_EQ(2u, decode.process_data_final("12345", 5, out, 2, nullptr));
  EXPECT_EQ(bytes({0x12, 0x34}), bytes(out, out + 2));
}

TEST(CryptoHex, DecodeFailures) {
  qm_crypt::hex_string_decode decode;
  unsigned char out[4];
  // Both calls reject fewer than 2 characters. A caller therefore cannot close a decode with an
  // empty final call and must keep a pair back for it.
  EXPECT_EQ("hex_string: invalid argument", thrown_text([&] { decode.process_data("a", 1, out, 4); }));
  EXPECT_EQ("hex_string: invalid argument",
            thrown_text([&] { decode.process_data_final("a", 1, out, 4, nullptr); }));
  EXPECT_EQ("hex_string: invalid argument",
            thrown_text([&] { decode.process_data_final("", 0, out, 4, nullptr); }));
  EXPECT_EQ("hex_string: out of memory",
            thrown_text([&] { decode.process_data("001122", 6, out, 2); }));
  // A standard exception too.
  try {
    decode.process_data("a", 1, out, 4);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ("hex_string: invalid argument", e.what());
  }
}

TEST(CryptoHex, RoundTripBlockByBlock) {
  for (size_t size : round_trip_sizes) {
    const bytes data = sample(size, static_cast<unsigned>(size));
    for (size_t block : block_sizes) {
      SCOPED_TRACE("size " + std::to_string(size) + ", block " + std::to_string(block));
      qm_crypt::hex_string_encode encode;
      bytes text = run_filter(encode, data, block);
      ASSERT_EQ(2 * size + 1, text.size());
      ASSERT_EQ('\0', text.back());
      // The NUL is no digit and would make the length odd, so it goes before decoding.
      text.pop_back();
      if (size == 0) {
        // Nothing to decode: the decoder rejects input of fewer than 2 characters.
        qm_crypt::hex_string_decode decode;
        EXPECT_EQ("hex_string: invalid argument",
                  thrown_text([&] { run_filter(decode, text, 2 * block); }));
        continue;
      }
      // The decoder keeps nothing between calls: blocks of an even number of characters.
      qm_crypt::hex_string_decode decode;
      // Text length and block are both even, so the last piece has at least 2 characters, as the
      // decoder demands. Size 3 with block 2 gives pieces of 4 and 2 characters.
      ASSERT_EQ(data, run_filter(decode, text, 2 * block));
    }
  }
}

// ---- base64 --------------------------------------------------------------------------------------

struct base64_vector {
  const char* plain;
  const char* encoded;
};

// RFC 4648, section 10.
const base64_vector rfc4648[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
                                 {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                 {"foobar", "Zm9vYmFy"}};

// A block one longer than the text sends it all through a single final call, and stays above 0
// when the text is empty.
std::string encode_base64(const std::string& plain) {
  qm_crypt::base64_encode encode;
  return to_string(run_filter(encode, to_bytes(plain), plain.size() + 1));
}

std::string decode_base64(const std::string& text, size_t block = 1 << 20) {
  qm_crypt::base64_decode decode;
  return to_string(run_filter(decode, to_bytes(text), block));
}

TEST(CryptoBase64, Rfc4648Vectors) {
  for (const auto& v : rfc4648) {
    SCOPED_TRACE(v.plain);
    EXPECT_EQ(v.encoded, encode_base64(v.plain));
    EXPECT_EQ(v.plain, decode_base64(v.encoded));
    // No block this small holds a whole quad, and the padding can be split as well: "Zg==" in
    // threes arrives as "Zg=" and "=".
    for (size_t block : {1, 2, 3})
      EXPECT_EQ(v.plain, decode_base64(v.encoded, block)) << block;
  }
}

TEST(CryptoBase64, EncodeKeepsUpToTwoBytes) {
  qm_crypt::base64_encode encode;
  EXPECT_EQ(4, encode.get_algorithm_id());
  char out[16] = {};
  // The bound is (new + pending bytes) / 3 × 4 + 4 in whole division, where the last 4 leave room
  // for a padded group. One pending byte therefore still gives 4 below.
  EXPECT_EQ(4u, encode.get_output_size(0));
  EXPECT_EQ(0u, encode.process_data("f", 1, out, sizeof out));
  EXPECT_EQ(4u, encode.get_output_size(0));
  EXPECT_EQ(8u, encode.get_output_size(2));  // (2 + 1 pending) / 3 × 4 + 4
  EXPECT_EQ(0u, encode.process_data("o", 1, out, sizeof out));
  EXPECT_EQ(4u, encode.process_data("o", 1, out, sizeof out));
  EXPECT_EQ("Zm9v", std::string(out, 4));
  // Two groups and one byte left over, then the end.
  EXPECT_EQ(8u, encode.process_data("bar!!!x", 7, out, sizeof out));
  EXPECT_EQ("YmFyISEh", std::string(out, 8));
  // The end pads what was kept: "x" is 0x78, whose bits split into the values 30 and 0, written as
  // "eA".
  EXPECT_EQ(4u, encode.process_data_final(nullptr, 0, out, sizeof out, nullptr));
  EXPECT_EQ("eA==", std::string(out, 4));
  // The end with nothing pending writes nothing.
  EXPECT_EQ(0u, encode.process_data_final(nullptr, 0, out, sizeof out, nullptr));
}

TEST(CryptoBase64, EncodeOutOfMemory) {
  char out[8];
  {
    qm_crypt::base64_encode encode;
    EXPECT_EQ("base64 encode: out of memory",
              thrown_text([&] { encode.process_data("abc", 3, out, 3); }));
  }
  {
    qm_crypt::base64_encode encode;
    EXPECT_EQ("base64 encode: out of memory",
              thrown_text([&] { encode.process_data_final("a", 1, out, 3, nullptr); }));
  }
  {
    qm_crypt::base64_encode encode;
    // Four bytes give one whole and one padded group, 8 characters against a room of 7.
    EXPECT_EQ("base64 encode: out of memory",
              thrown_text([&] { encode.process_data_final("abcd", 4, out, 7, nullptr); }));
  }
}

TEST(CryptoBase64, DecodeSkipsLineBreaks) {
  const std::string plain = "The quick brown fox jumps over the lazy dog.";
  const std::string text = encode_base64(plain);
  std::string broken;
  // Breaks after every 5th and 7th character fall at shifting places within the quads; after the
  // 35th character both are added.
  for (size_t i = 0; i < text.size(); ++i) {
    broken += text[i];
    if (i % 5 == 4) broken += "\r\n";
    if (i % 7 == 6) broken += "\n";
  }
  // The text now ends in line breaks after its padding, so in blocks of 1 the final call receives
  // only a line feed.
  broken += "\r\n";
  EXPECT_EQ(plain, decode_base64(broken));
  for (size_t block : {1, 2, 3, 5}) EXPECT_EQ(plain, decode_base64(broken, block)) << block;
}

TEST(CryptoBase64, DecodeTakesTheUrlSafeAlphabet) {
  // 0xFB 0xEF 0xBE ... encodes with "+" and "/".
  const std::string plain = "\xfb\xef\xbe\xff\xff\xff";
  const std::string standard = encode_base64(plain);
  EXPECT_EQ("++++////", standard);
  // Value 62 may be written "+", "-" or ".", and value 63 "/", "_" or ","; the last case mixes
  // them within one quad.
  EXPECT_EQ(plain, decode_base64("++++////"));
  EXPECT_EQ(plain, decode_base64("----____"));
  EXPECT_EQ(plain, decode_base64("....,,,,"));
  EXPECT_EQ(plain, decode_base64("+-.+/_,/"));
  // The whole value table.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string all;
  for (int i = 0; i < 192; ++i) all += static_cast<char>(0);
  // The character at index i of the alphabet stands for value i, so the expected bytes are packed
  // from the numbers 0 to 63 without help from a filter.
  std::string expected;
  {
    bytes values;
    for (int i = 0; i < 64; ++i) values.push_back(static_cast<unsigned char>(i));
    // 64 six-bit values are 48 bytes.
    for (int i = 0; i < 64; i += 4) {
      // Four 6-bit values fill 24 bits: 0, 1, 2 and 3 give 0x001083, hence the bytes 0x00, 0x10
      // and 0x83.
      unsigned bits = values[i] << 18 | values[i + 1] << 12 | values[i + 2] << 6 | values[i + 3];
      expected += static_cast<char>(bits >> 16);
      expected += static_cast<char>(bits >> 8 & 0xFF);
      expected += static_cast<char>(bits & 0xFF);
    }
  }
  EXPECT_EQ(expected, decode_base64(alphabet));
}

TEST(CryptoBase64, DecodeNeverReportsInvalidCharacters) {
  // Other characters read as 0.
  EXPECT_EQ(std::string(3, '\0'), decode_base64("!@#$"));
  // The length is given because the expected text starts with NULs. "B" has the value 1 and lands
  // in the last byte.
  EXPECT_EQ(std::string("\x00\x00\x01", 3), decode_base64("**:B"));
  // Everything after padding is skipped.
  EXPECT_EQ("f", decode_base64("Zg==Zm9v"));
  EXPECT_EQ("fo", decode_base64("Zm8=garbage=="));
}

TEST(CryptoBase64, DecodeInPiecesOfOneOrTwoEqualsOnePiece) {
  for (size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 100u, 1001u}) {
    const bytes data = sample(size, static_cast<unsigned>(size) + 5);
    const std::string text = encode_base64(to_string(data));
    const std::string whole = decode_base64(text);
    EXPECT_EQ(to_string(data), whole);
    // Alternating pieces of 1 and 2 characters.
    qm_crypt::base64_decode decode;
    bytes out;
    size_t at = 0;
    // 3 - piece flips between 1 and 2. The pieces cover characters 0, 1-2, 3, 4-5, 6 and 7-8, so
    // some cross from one quad into the next.
    for (size_t piece = 1; at < text.size(); piece = 3 - piece) {
      unsigned n = static_cast<unsigned>(std::min(piece, text.size() - at));
      size_t old = out.size();
      out.resize(old + decode.get_output_size(n));
      // The inner call runs before the outer resize, so the decoder writes while the buffer still
      // has its full room.
      out.resize(old + decode.process_data(text.data() + at, n, out.data() + old,
                                           static_cast<unsigned>(out.size() - old)));
      at += n;
    }
    size_t old = out.size();
    out.resize(old + decode.get_output_size(0));
    out.resize(old + decode.process_data_final(nullptr, 0, out.data() + old,
                                               static_cast<unsigned>(out.size() - old), nullptr));
    EXPECT_EQ(whole, to_string(out)) << size;
  }
}

TEST(CryptoBase64, DecodeKeepsAndDropsIncompleteQuads) {
  qm_crypt::base64_decode decode;
  unsigned char out[16];
  // The bound is (new + pending characters) / 4 × 3 + 1, so 3 characters with nothing pending give
  // 1.
  EXPECT_EQ(1u, decode.get_output_size(3));
  EXPECT_EQ(0u, decode.process_data("Zm9", 3, out, sizeof out));
  EXPECT_EQ(4u, decode.get_output_size(2));  // (2 + 3 pending) / 4 × 3 + 1
  EXPECT_EQ(3u, decode.process_data("vYm", 3, out, sizeof out));
  EXPECT_EQ("foo", std::string(out, out + 3));
  // "Ym" is pending; the end drops an incomplete quad.
  EXPECT_EQ(0u, decode.process_data_final("F", 1, out, sizeof out, nullptr));
  // Had the previous end kept "YmF", the "Z" here would complete a quad and 3 bytes would be
  // written; 0 shows that nothing was carried over.
  EXPECT_EQ(0u, decode.process_data_final("Zm9", 3, out, sizeof out, nullptr));
}

TEST(CryptoBase64, DecodeOutOfMemory) {
  qm_crypt::base64_decode decode;
  unsigned char out[8];
  EXPECT_EQ("base64 decode: out of memory",
            thrown_text([&] { decode.process_data_final("Zm9vYmFy", 8, out, 5, nullptr); }));
  qm_crypt::base64_decode padded;
  // The whole 3 bytes must fit even for a padded quad.
  EXPECT_EQ("base64 decode: out of memory",
            thrown_text([&] { padded.process_data_final("Zg==", 4, out, 2, nullptr); }));
}

TEST(CryptoBase64, RoundTripBlockByBlock) {
  for (size_t size : round_trip_sizes) {
    const bytes data = sample(size, static_cast<unsigned>(size) + 1);
    for (size_t block : block_sizes) {
      SCOPED_TRACE("size " + std::to_string(size) + ", block " + std::to_string(block));
      qm_crypt::base64_encode encode;
      bytes text = run_filter(encode, data, block);
      // Every started group of 3 bytes gives 4 characters and there is no NUL: 4 bytes give (4 +
      // 2) / 3 × 4 = 8.
      ASSERT_EQ((size + 2) / 3 * 4, text.size());
      // Blocks of 4 keep the quads whole, while blocks of 7 cut them at shifting places.
      for (size_t decode_block : {block, size_t(4), size_t(7)}) {
        qm_crypt::base64_decode decode;
        ASSERT_EQ(data, run_filter(decode, text, decode_block)) << decode_block;
      }
    }
  }
}

// ---- zlib ----------------------------------------------------------------------------------------

// Deflates block by block; each call's room is get_output_size, and a call that fills the whole
// room is repeated without new input; the end is drained with process_data_final.
bytes deflate_blocks(const bytes& data, size_t block, size_t room_limit = 0) {
  qm_crypt::zlib_deflate deflate;
  bytes out;
  auto call = [&](const unsigned char* in, unsigned n, bool final) {
    // Set once per block and reused for the repeat calls. It must be above 0, or `written < room`
    // could never hold and the loop would not end. A room_limit of 0 means no limit.
    unsigned room = deflate.get_output_size(n);
    if (room_limit) room = static_cast<unsigned>(std::min<size_t>(room, room_limit));
    for (bool first = true;; first = false) {
      size_t old = out.size();
      out.resize(old + room);
      // Input is handed over in the first pass only; passing it again would compress it twice.
      unsigned written = final ? deflate.process_data_final(first ? in : nullptr, first ? n : 0,
                                                            out.data() + old, room, nullptr)
                               : deflate.process_data(first ? in : nullptr, first ? n : 0,
                                                      out.data() + old, room);
      out.resize(old + written);
      // A full room may mean that more output is waiting. If the output ended exactly at the edge,
      // the extra call writes 0 and ends the loop.
      if (written < room) break;
    }
  };
  size_t at = 0;
  while (data.size() - at > block) {
    call(data.data() + at, static_cast<unsigned>(block), false);
    at += block;
  }
  call(data.data() + at, static_cast<unsigned>(data.size() - at), true);
  return out;
}

// Inflates block by block with room enough for what each block can give.
bytes inflate_blocks(const bytes& data, size_t block) {
  qm_crypt::zlib_inflate inflate;
  // The inflater gives no bound for its output, so the caller has to choose the room.
  EXPECT_EQ(0u, inflate.get_output_size(static_cast<unsigned>(data.size())));
  bytes out;
  size_t at = 0;
  while (true) {
    bool last = data.size() - at <= block;
    unsigned n = static_cast<unsigned>(last ? data.size() - at : block);
    // Deflate expands by at most about 1032 to 1, so 1040 bytes for each input byte leave a
    // margin. The product fits in 32 bits: a block of 1048576 needs 1090519104.
    unsigned room = n * 1040 + 64;
    size_t old = out.size();
    out.resize(old + room);
    unsigned written = last ? inflate.process_data_final(data.data() + at, n, out.data() + old, room, nullptr)
                            : inflate.process_data(data.data() + at, n, out.data() + old, room);
    // Strictly less, since a completely filled room could hide output that did not fit.
    EXPECT_LT(written, room);
    out.resize(old + written);
    at += n;
    if (last) break;
  }
  return out;
}

bytes system_uncompress(const bytes& compressed, size_t size) {
  // The spare byte lets a stream that is one byte too long show up as a wrong length, and keeps
  // the buffer non-empty for size 0.
  bytes out(size + 1);
  uLongf length = out.size();
  EXPECT_EQ(Z_OK, uncompress(out.data(), &length, compressed.data(), compressed.size()));
  out.resize(length);
  return out;
}

TEST(CryptoZlib, InterfaceValues) {
  qm_crypt::zlib_deflate deflate;
  qm_crypt::zlib_inflate inflate;
  EXPECT_EQ(8, deflate.get_algorithm_id());
  EXPECT_EQ(8, inflate.get_algorithm_id());
  EXPECT_GT(deflate.get_output_size(1000), 1000u);
  // Closing a stream writes bytes even without new input, so the bound for 0 must leave some room.
  EXPECT_GT(deflate.get_output_size(0), 0u);
  EXPECT_EQ(0u, inflate.get_output_size(1000));
}

TEST(CryptoZlib, EmptyInputGivesAValidEmptyStream) {
  qm_crypt::zlib_deflate deflate;
  unsigned char out[64];
  unsigned n = deflate.process_data_final(nullptr, 0, out, sizeof out, nullptr);
  EXPECT_GT(n, 0u);
  EXPECT_EQ(0x78, out[0]);  // zlib header, 15-bit window
  // The two header bytes, read as one big-endian number, must be a multiple of 31: 0x789C, for
  // example, is 30876 = 31 × 996.
  EXPECT_EQ(0u, (out[0] << 8 | out[1]) % 31);
  bytes stream(out, out + n);
  EXPECT_EQ(bytes(), system_uncompress(stream, 0));
  EXPECT_EQ(bytes(), inflate_blocks(stream, 1));
  // Nothing more to drain.
  EXPECT_EQ(0u, deflate.process_data_final(nullptr, 0, out, sizeof out, nullptr));
}

TEST(CryptoZlib, RoundTripBlockByBlock) {
  for (size_t size : round_trip_sizes) {
    const bytes data = sample(size, static_cast<unsigned>(size) + 2);
    for (size_t block : {size_t(1), size_t(3), size_t(1000), size_t(4096), size_t(1) << 20}) {
      // Of the sizes, this leaves out only 1048699; 12288 is still fed byte by byte.
      if (block == 1 && size > 20000) continue;  // a million calls add nothing
      SCOPED_TRACE("size " + std::to_string(size) + ", block " + std::to_string(block));
      bytes compressed = deflate_blocks(data, block);
      // Reading the stream with the system zlib first keeps matching mistakes in the two filters
      // from cancelling out.
      ASSERT_EQ(data, system_uncompress(compressed, size));
      ASSERT_EQ(data, inflate_blocks(compressed, block));
    }
  }
}

TEST(CryptoZlib, DeflateDrainsIntoSmallRooms) {
  const bytes data = sample(300000, 11);
  // With room for 1 byte the drain ends on a call that writes 0, which must not throw. The data
  // arrives as four blocks of 65536 bytes and a final one of 37856.
  for (size_t room : {size_t(1), size_t(7), size_t(100), size_t(4096)}) {
    SCOPED_TRACE(room);
    bytes compressed = deflate_blocks(data, 65536, room);
    ASSERT_EQ(data, system_uncompress(compressed, data.size()));
  }
}

TEST(CryptoZlib, InflatesWhatTheSystemZlibCompresses) {
  const bytes data = sample(100000, 12);
  // compressBound is the worst case for this size, so compress2 cannot run out of room.
  bytes compressed(compressBound(data.size()));
  uLongf length = compressed.size();
  ASSERT_EQ(Z_OK, compress2(compressed.data(), &length, data.data(), data.size(), 9));
  compressed.resize(length);
  EXPECT_EQ(data, inflate_blocks(compressed, 777));
}

std::string std_thrown_text(const std::function<void()>& f, bool* was_qm_crypt) {
  *was_qm_crypt = false;
  // qm_crypt_exception is itself a std::exception, so its handler has to come first; in the other
  // order the flag would stay false for both.
  try {
    f();
  } catch (const qm_crypt::qm_crypt_exception& e) {
    *was_qm_crypt = true;
    return e.what();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

TEST(CryptoZlib, BadInputThrowsAStandardExceptionWithTheFiltersText) {
  bool qm = true;
  unsigned char out[256];
  {
    qm_crypt::zlib_inflate inflate;
    const char garbage[] = "this is not a zlib stream";
    // The first two bytes, 0x74 0x68, fail the header check, as 0x7468 = 29800 leaves 9 when
    // divided by 31. The exception is not a qm_crypt_exception, so a handler for that class alone
    // would miss it.
    EXPECT_EQ("zlib_inflate: inflate error = " + std::to_string(Z_DATA_ERROR),
              std_thrown_text([&] { inflate.process_data(garbage, sizeof garbage, out, sizeof out); }, &qm));
    EXPECT_FALSE(qm);
  }
  {
    // A truncated stream cannot finish: Z_BUF_ERROR is an error for inflate.
    bytes compressed = deflate_blocks(sample(1000, 3), 1000);
    // Room for 4096 bytes is plenty for the original 1000, so what runs short is input, not
    // output.
    compressed.resize(compressed.size() / 2);
    qm_crypt::zlib_inflate inflate;
    bytes big(4096);
    EXPECT_EQ("zlib_inflate: inflate error = " + std::to_string(Z_BUF_ERROR),
              std_thrown_text([&] {
                inflate.process_data_final(compressed.data(), static_cast<unsigned>(compressed.size()),
                                           big.data(), static_cast<unsigned>(big.size()), nullptr);
              }, &qm));
    EXPECT_FALSE(qm);
  }
  {
    // A corrupted trailer fails the Adler-32 check.
    const bytes data = sample(1000, 4);
    bytes compressed = deflate_blocks(data, 1000);
    // The checksum ends the stream, and flipping all bits of its last byte is certain to change
    // it.
    compressed.back() ^= 0xFF;
    qm_crypt::zlib_inflate inflate;
    bytes big(4096);
    EXPECT_EQ("zlib_inflate: inflate error = " + std::to_string(Z_DATA_ERROR),
              std_thrown_text([&] {
                inflate.process_data_final(compressed.data(), static_cast<unsigned>(compressed.size()),
                                           big.data(), static_cast<unsigned>(big.size()), nullptr);
              }, &qm));
  }
}

TEST(CryptoFilters, AllThroughTheFilterInterface) {
  const bytes data = sample(5000, 21);
  // Zlib could not join this list: run_filter takes its room from get_output_size, which is 0 for
  // inflate.
  std::vector<std::pair<std::unique_ptr<qm_crypt::filter>, std::unique_ptr<qm_crypt::filter>>> pairs;
  pairs.emplace_back(std::make_unique<qm_crypt::hex_string_encode>(),
                     std::make_unique<qm_crypt::hex_string_decode>());
  pairs.emplace_back(std::make_unique<qm_crypt::base64_encode>(),
                     std::make_unique<qm_crypt::base64_decode>());
  for (auto& [encode, decode] : pairs) {
    SCOPED_TRACE(encode->get_algorithm_id());
    EXPECT_EQ(encode->get_algorithm_id(), decode->get_algorithm_id());
    bytes text = run_filter(*encode, data, 500);
    // Hexadecimal gives 10001 characters here; without the NUL, the 10000 digits split into even
    // pieces of 1000.
    if (encode->get_algorithm_id() == 1) text.pop_back();  // the NUL
    EXPECT_EQ(data, run_filter(*decode, text, 1000));
  }
}

}  // namespace
