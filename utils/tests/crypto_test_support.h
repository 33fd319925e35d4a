// Helpers of the crypto tests: byte buffers, hexadecimal texts and the text of a thrown qm_crypt_exception.
#pragma once

#include "utils/crypto/qm_crypt_exception.h"

#include <cstddef>
#include <string>
#include <vector>

namespace qm_test {

using bytes = std::vector<unsigned char>;

// "00ff..." (two digits a byte, either case) to bytes.
inline bytes from_hex(const std::string& text) {
  bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

// Lower-case hexadecimal, two digits a byte.
inline std::string to_hex(const unsigned char* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}
inline std::string to_hex(const bytes& data) { return to_hex(data.data(), data.size()); }

// The text of the qm_crypt_exception that `f` throws, or "(nothing thrown)".
template <typename F>
std::string thrown_text(F&& f) {
  try {
    f();
  } catch (const qm_crypt::qm_crypt_exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

}  // namespace qm_test
