// The default decision matrices by sync type: for each pair of item states, source state (row)
// and destination state (column) 0 to 6, the action a new task starts with.
#pragma once

#include <array>

#include "syncmanager/shared/sync_namespace.h"

namespace quillmere::sync {

using rule_matrix = std::array<std::array<int, 7>, 7>;

// The matrix of sync type 1 to 7 (types 3, 4 and 7 share one); nullptr for any other type.
const rule_matrix* default_rule_matrix(int type);

}  // namespace quillmere::sync
