// The fixed numbers of protected settings: the entropy seed and the legacy scramble's trailer and key streams.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace settings_protection {

// Every module that carries the settings store builds the same entropy from this seed, so each
// can read what another wrote.
constexpr std::uint32_t k_entropy_seed = 0x2F6B1D93u;
constexpr std::size_t k_entropy_size = 255;

// The two bytes that end a value of the legacy scrambled form, derived from the value's whole
// length (those two bytes included).
constexpr std::array<std::uint8_t, 2> legacy_trailer(std::size_t length) {
  const auto mixed = static_cast<std::uint16_t>((length * 0x4F1Bu) ^ 0xC35Au);
  return {static_cast<std::uint8_t>(mixed & 0xFF), static_cast<std::uint8_t>(mixed >> 8)};
}

// The byte that the legacy form XORs into the byte at `offset`.
constexpr std::uint8_t legacy_key_byte(std::size_t offset) {
  return static_cast<std::uint8_t>((offset * 0x6Du + 0x35u) ^ ((offset >> 3) * 0x1Fu));
}

// The number that the legacy credentials XOR into the 16-bit unit at `position` of the stored data
// (units counted from the start of the data, the ending zeros included).
constexpr std::uint32_t credential_key_number(std::size_t position) {
  return static_cast<std::uint32_t>((0x5A17u + position * 0x2B3Du) & 0xFFFFu);
}

}  // namespace settings_protection
