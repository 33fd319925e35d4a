// Splitting a text at the earliest of several separators.
#include "utils/split_string.h"

namespace utils {

void split_string(const std::wstring& text, std::vector<std::wstring>& pieces,
                  const std::vector<std::wstring>& separators) {
  pieces.clear();
  std::size_t start = 0;
  for (;;) {
    std::size_t found = std::wstring::npos, length = 0;
    for (const std::wstring& separator : separators) {
      if (separator.empty()) continue;
      const std::size_t at = text.find(separator, start);
      // Strictly earlier only: at a tie the separator listed first keeps its place.
      if (at < found) {
        found = at;
        length = separator.size();
      }
    }
    if (found == std::wstring::npos) {
      pieces.push_back(text.substr(start));
      return;
    }
    pieces.push_back(text.substr(start, found - start));
    start = found + length;
  }
}

}  // namespace utils
