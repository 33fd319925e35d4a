// Test support for the crash and full-disk tests: the two versions of content a helper alternates
// between, so that after a kill a file must hold exactly one of them.
#pragma once

#include <cstddef>
#include <string>

namespace qm_test {

// Version 0 and version 1 differ in every byte and in length, so a mix or a cut shows.
inline std::string version_content(int version, std::size_t base = 256u << 10) {
  const std::size_t size = version == 0 ? base + base / 2 : base * 2 + 12345;
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((version == 0 ? 'a' : 'N') + i % 13);
  return text;
}

// -1 when the content is neither version.
inline int which_version(const std::string& content, std::size_t base = 256u << 10) {
  for (int v = 0; v < 2; ++v)
    if (content == version_content(v, base)) return v;
  return -1;
}

}  // namespace qm_test
