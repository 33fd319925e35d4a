// What the icon tests' module holds: its icon groups in directory order (by id), each with its
// colour and the sides of its pictures (0: none), and its strings.
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/types.h"

namespace test_icon_module {

struct group {
  WORD id;
  std::uint32_t colour;
  std::array<int, 4> sides;
};

inline constexpr group k_groups[] = {
    {1, 0xFFC02020u, {16, 32, 48, 256}},
    {2, 0xFF20A020u, {16, 32, 48, 0}},
    {5, 0xFF2040C0u, {48, 0, 0, 0}},
    {10, 0xFFC0C020u, {32, 0, 0, 0}},
    {101, 0xFF8020A0u, {256, 0, 0, 0}},
    {200, 0xFF20A0A0u, {16, 48, 0, 0}},
    {300, 0xFF806040u, {16, 32, 48, 256}},
};

inline constexpr wchar_t k_string_101[] = L"Quillmere test module text";

}  // namespace test_icon_module
