// The single-instance key under which the sync manager shows the new-task wizard for a list of
// paths; the tray looks the wizard up under it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utils/crypto/digest.h"
#include "utils/crypto/hex_string.h"
#include "utils/text_conversion.h"

namespace sync_manager_keys {

// "SyncManagerNewBindingWizard" and, with paths, the MD5 of their UTF-16 code units (low byte
// first, whatever the wide type) in the order added, as 32 lower-case hexadecimal digits.
inline std::wstring NewBindingWizardKey(const std::vector<std::wstring>& paths) {
  static const wchar_t prefix[] = L"SyncManagerNewBindingWizard";
  if (paths.empty()) return prefix;
  qm_crypt::md5 digest;
  for (const auto& path : paths) {
    std::vector<unsigned char> units;
    auto put = [&](std::uint16_t unit) {
      units.push_back(static_cast<unsigned char>(unit & 0xFF));
      units.push_back(static_cast<unsigned char>(unit >> 8));
    };
    for (wchar_t c : path) {
      const std::uint32_t code = static_cast<std::uint32_t>(c);
      if (code > 0xFFFF) {
        put(static_cast<std::uint16_t>(0xD800 + ((code - 0x10000) >> 10)));
        put(static_cast<std::uint16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
      } else {
        put(static_cast<std::uint16_t>(code));
      }
    }
    if (!units.empty()) digest.update(units.data(), static_cast<unsigned>(units.size()));
  }
  unsigned char bytes[16];
  digest.final(bytes, sizeof(bytes));
  char digits[33];
  qm_crypt::hex_string_encode().process_data(bytes, sizeof(bytes), digits, sizeof(digits));
  return prefix + utils::utf8_to_wstring(std::string(digits, 32));
}

}  // namespace sync_manager_keys
