// Helpers of the thumbnail cache tests: a private kernel-object folder, patterned thumbnails and
// their comparison.
#pragma once

#include <cstdlib>
#include <cstring>

#include "client/db/cache/tests/cache_test_support.h"
#include "client/db/cache/thumbnail_cache_storage.h"

namespace cache_test {

// Named kernel objects of the tests live in a folder of their own, never in the user's.
inline const temp_dir& kernel_objects() {
  static temp_dir dir;
  static const bool set = [] {
    if (!std::getenv("QUILLMERE_KERNEL_OBJECTS")) setenv("QUILLMERE_KERNEL_OBJECTS", dir.str().c_str(), 1);
    return true;
  }();
  (void)set;
  return dir;
}

inline vfs_quillmere::item_thumbnail pattern(unsigned int size, unsigned char seed) {
  vfs_quillmere::item_thumbnail t;
  t.size = size;
  if (size) {
    t.data.reset(new unsigned char[size]);
    for (unsigned int i = 0; i < size; ++i) t.data[i] = static_cast<unsigned char>(seed + i * 7);
  }
  return t;
}

inline bool same(const vfs_quillmere::item_thumbnail& a, const vfs_quillmere::item_thumbnail& b) {
  if (a.size != b.size || bool(a.data) != bool(b.data)) return false;
  return a.size == 0 || std::memcmp(a.data.get(), b.data.get(), a.size) == 0;
}

}  // namespace cache_test
