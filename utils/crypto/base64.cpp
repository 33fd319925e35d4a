// Base64 filters.
#include "utils/crypto/base64.h"

#include <cstring>

namespace qm_crypt {
namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The decoder's value table: both alphabets, every other character (padding included) 0.
unsigned value_of(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 26;
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0') + 52;
  if (c == '+' || c == '-' || c == '.') return 62;
  if (c == '/' || c == '_' || c == ',') return 63;
  return 0;
}

}  // namespace

// ---- base64_encode -----------------------------------------------------------------------------

unsigned base64_encode::get_output_size(unsigned size) const {
  return (size + pending_count_) / 3 * 4 + 4;
}

unsigned base64_encode::process_data(const void* input, unsigned size, void* output,
                                     unsigned capacity) {
  const auto* in = static_cast<const unsigned char*>(input);
  // 1. Fewer than 3 bytes in all: keep them.
  if (pending_count_ + size < 3) {
    if (size) std::memcpy(pending_ + pending_count_, in, size);
    pending_count_ += size;
    return 0;
  }
  return encode(in, size, static_cast<char*>(output), capacity, false);
}

unsigned base64_encode::process_data_final(const void* input, unsigned size, void* output,
                                           unsigned capacity, int* /*extra*/) {
  return encode(static_cast<const unsigned char*>(input), size, static_cast<char*>(output), capacity,
                true);
}

unsigned base64_encode::encode(const unsigned char* input, unsigned size, char* output,
                               unsigned capacity, bool final) {
  // 2. The pending bytes first, then the input.
  const unsigned pending = pending_count_;
  const unsigned total = pending + size;
  auto byte_at = [&](unsigned i) -> unsigned { return i < pending ? pending_[i] : input[i - pending]; };
  const unsigned groups = total / 3;
  unsigned written = 0;
  unsigned i = 0;
  // 3. Every group of 3 bytes gives 4 characters.
  for (unsigned g = 0; g < groups; ++g, i += 3) {
    if (capacity - written < 4) throw qm_crypt_exception("base64 encode: out of memory");
    unsigned bits = byte_at(i) << 16 | byte_at(i + 1) << 8 | byte_at(i + 2);
    output[written++] = alphabet[bits >> 18 & 0x3F];
    output[written++] = alphabet[bits >> 12 & 0x3F];
    output[written++] = alphabet[bits >> 6 & 0x3F];
    output[written++] = alphabet[bits & 0x3F];
  }
  const unsigned left = total - i;
  if (final) {
    // 4. A last group of 2 bytes gives 3 characters and "=", of 1 byte 2 characters and "==".
    if (left > 0) {
      if (capacity - written < 4) throw qm_crypt_exception("base64 encode: out of memory");
      unsigned bits = byte_at(i) << 16 | (left > 1 ? byte_at(i + 1) << 8 : 0);
      output[written++] = alphabet[bits >> 18 & 0x3F];
      output[written++] = alphabet[bits >> 12 & 0x3F];
      output[written++] = left > 1 ? alphabet[bits >> 6 & 0x3F] : '=';
      output[written++] = '=';
    }
    pending_count_ = 0;
  } else {
    // 5. Keep the 0-2 bytes left over.
    unsigned char keep[2];
    for (unsigned k = 0; k < left; ++k) keep[k] = static_cast<unsigned char>(byte_at(i + k));
    std::memcpy(pending_, keep, left);
    pending_count_ = left;
  }
  return written;
}

// ---- base64_decode -----------------------------------------------------------------------------

unsigned base64_decode::get_output_size(unsigned size) const {
  return (size + pending_count_) / 4 * 3 + 1;
}

unsigned base64_decode::process_data(const void* input, unsigned size, void* output,
                                     unsigned capacity) {
  const auto* in = static_cast<const char*>(input);
  // 1. Fewer than 4 characters in all: keep them.
  if (pending_count_ + size < 4) {
    if (size) std::memcpy(pending_ + pending_count_, in, size);
    pending_count_ += size;
    return 0;
  }
  return decode(in, size, static_cast<unsigned char*>(output), capacity, false);
}

unsigned base64_decode::process_data_final(const void* input, unsigned size, void* output,
                                           unsigned capacity, int* /*extra*/) {
  return decode(static_cast<const char*>(input), size, static_cast<unsigned char*>(output), capacity,
                true);
}

unsigned base64_decode::decode(const char* input, unsigned size, unsigned char* output,
                               unsigned capacity, bool final) {
  // 2. The pending characters first, then the input, collected into quads.
  const unsigned pending = pending_count_;
  const unsigned total = pending + size;
  char quad[4];
  unsigned collected = 0;
  unsigned padding = 0;
  unsigned written = 0;
  for (unsigned i = 0; i < total; ++i) {
    const char c = i < pending ? pending_[i] : input[i - pending];
    if (c == '=' && (collected == 2 || collected == 3)) {
      ++padding;  // a. padding in the third or fourth place
    } else if (padding > 0) {
      continue;   // b. everything else after padding
    } else if (c == '\r' || c == '\n') {
      continue;   // c. line breaks
    }
    quad[collected++] = c;  // a. and d.
    if (collected == 4) {
      // 3. A complete quad gives 3 bytes; the position advances by 3 less the padding.
      if (capacity < written || capacity - written < 3)
        throw qm_crypt_exception("base64 decode: out of memory");
      unsigned bits = value_of(quad[0]) << 18 | value_of(quad[1]) << 12 | value_of(quad[2]) << 6 |
                      value_of(quad[3]);
      output[written] = static_cast<unsigned char>(bits >> 16);
      output[written + 1] = static_cast<unsigned char>(bits >> 8);
      output[written + 2] = static_cast<unsigned char>(bits);
      written += 3 - padding;
      collected = 0;
    }
  }
  // 4. An incomplete quad waits for the next call, or is dropped at the end.
  if (final) {
    pending_count_ = 0;
  } else {
    std::memcpy(pending_, quad, collected);
    pending_count_ = collected;
  }
  return written;
}

}  // namespace qm_crypt
