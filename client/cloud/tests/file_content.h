// Test support: a whole file's content written through a file object and read back, as any caller
// of the model does it (open, write or read, close).
#pragma once

#include "client/vfs/model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qm_file_content {

// Replaces the file's content and commits it with the given modification time.
inline void upload(vfs::file& f, const std::string& content, std::int64_t time) {
  f.open(vfs::file::modeWrite | vfs::file::modeTruncate, static_cast<std::int64_t>(content.size()), std::string(),
         nullptr);
  ASSERT_EQ(f.write(content.data(), static_cast<int>(content.size())), static_cast<int>(content.size()));
  f.close(time, false);
}

inline std::string read_all(vfs::file& f) {
  f.open(vfs::file::modeRead, 0, std::string(), nullptr);
  std::string out;
  char buffer[4096];
  for (int n; (n = f.read(buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  f.close(0, false);
  return out;
}

}  // namespace qm_file_content
