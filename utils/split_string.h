// Splitting a text at any of several separators.
#pragma once

#include <string>
#include <vector>

namespace utils {

// The pieces of `text` between occurrences of any separator, in order. At each step the earliest
// occurrence wins; at one position the separator listed first wins. Empty pieces are kept, so n
// separators always give n + 1 pieces. Empty separators are passed over.
void split_string(const std::wstring& text, std::vector<std::wstring>& pieces,
                  const std::vector<std::wstring>& separators);

}  // namespace utils
