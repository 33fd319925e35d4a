// The stored state of one item of a task: its time and size on each side when a run last
// handled it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files/path.h"
#include "syncmanager/shared/sync_namespace.h"

namespace quillmere::sync {

class item_state {
 public:
  virtual ~item_state();
  // The folder part of the item's relative path, not the item's own path.
  virtual win::path get_relative_path() = 0;                                                       // 1
  virtual std::wstring get_name() = 0;                                                             // 2
  virtual std::int64_t get_src_date() = 0;                                                         // 3
  virtual void set_src_date(std::int64_t value) = 0;                                               // 4
  virtual std::int64_t get_src_size() = 0;                                                         // 5
  virtual void set_src_size(std::int64_t value) = 0;                                               // 6
  virtual std::int64_t get_dst_date() = 0;                                                         // 7
  virtual void set_dst_date(std::int64_t value) = 0;                                               // 8
  virtual std::int64_t get_dst_size() = 0;                                                         // 9
  virtual void set_dst_size(std::int64_t value) = 0;                                               // 10
  virtual void update(std::int64_t src_date, std::int64_t src_size, std::int64_t dst_date,
                      std::int64_t dst_size) = 0;                                                  // 11
};

}  // namespace quillmere::sync
