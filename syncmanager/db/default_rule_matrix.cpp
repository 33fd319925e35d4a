// The five default decision matrices and their choice by sync type.
#include "syncmanager/db/default_rule_matrix.h"

namespace quillmere::sync {

namespace {

constexpr rule_matrix save_as = {{
    {1, 0, 0, 1, 5, 0, 0},
    {1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1},
    {0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0},
}};

constexpr rule_matrix synchronization = {{
    {3, 2, 2, 1, 5, 6, 1},
    {1, 3, 3, 1, 1, 6, 1},
    {1, 3, 3, 1, 1, 6, 1},
    {2, 2, 2, 0, 5, 6, 1},
    {4, 2, 2, 4, 0, 6, 0},
    {7, 7, 7, 7, 7, 7, 7},
    {2, 2, 2, 2, 0, 6, 0},
}};

// Backup, media backup and restore.
constexpr rule_matrix backup = {{
    {1, 0, 0, 1, 1, 6, 1},
    {1, 1, 1, 1, 1, 6, 1},
    {1, 1, 1, 1, 1, 6, 1},
    {0, 0, 0, 0, 0, 6, 1},
    {0, 0, 0, 0, 0, 6, 0},
    {7, 7, 7, 7, 7, 7, 7},
    {0, 0, 0, 0, 0, 6, 0},
}};

constexpr rule_matrix move = {{
    {8, 0, 0, 8, 8, 6, 8},
    {8, 8, 8, 8, 8, 6, 8},
    {8, 8, 8, 8, 8, 6, 8},
    {0, 0, 0, 0, 0, 6, 8},
    {0, 0, 0, 0, 0, 6, 0},
    {7, 7, 7, 7, 7, 7, 7},
    {0, 0, 0, 0, 0, 6, 0},
}};

// The backup's matrix, but items gone from the source are removed from the destination.
constexpr rule_matrix one_way_mirror = {{
    {1, 0, 0, 1, 1, 6, 1},
    {1, 1, 1, 1, 1, 6, 1},
    {1, 1, 1, 1, 1, 6, 1},
    {0, 0, 0, 0, 0, 6, 1},
    {4, 4, 4, 4, 0, 6, 0},
    {7, 7, 7, 7, 7, 7, 7},
    {4, 4, 4, 4, 0, 6, 0},
}};

}  // namespace

const rule_matrix* default_rule_matrix(int type) {
  switch (type) {
    case 1: return &save_as;
    case 2: return &synchronization;
    case 3:
    case 4:
    case 7: return &backup;
    case 5: return &move;
    case 6: return &one_way_mirror;
    default: return nullptr;
  }
}

}  // namespace quillmere::sync
