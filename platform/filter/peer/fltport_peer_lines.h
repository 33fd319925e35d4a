// The line protocol between a test and the port peer program: bytes travel as hexadecimal text.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace win::flt::peer_lines {

// Turns bytes into lowercase hexadecimal text and back, so that a message of arbitrary bytes stays
// one word on a line. No bytes become "-", since an empty word would vanish when the line is split
// at spaces.
inline std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text.empty() ? "-" : text;
}

inline std::vector<std::uint8_t> from_hex(std::string_view text) {
  if (text == "-") return {};
  // Two digits make one byte, so an odd count means lost text; an empty text passes and gives no
  // bytes.
  if (text.size() % 2) throw std::invalid_argument("odd hexadecimal text");
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hexadecimal digit");
  };
  std::vector<std::uint8_t> bytes(text.size() / 2);
  // The first digit is the high half: "1f" gives 1 << 4 | 15 = 31.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(value(text[2 * i]) << 4 | value(text[2 * i + 1]));
  return bytes;
}

}  // namespace win::flt::peer_lines
