// Test support for the local tracer: a change list flattened into (kind, name) pairs for comparison.
#pragma once

#include "client/vfs/model.h"

#include <string>
#include <utility>
#include <vector>

namespace local_test {

using kinds = std::vector<std::pair<int, std::wstring>>;

inline kinds flatten(const vfs::directory_tracer::tracer_list& list) {
  kinds result;
  for (const auto& item : list) result.emplace_back(item->kind, item->name);
  return result;
}

}  // namespace local_test
