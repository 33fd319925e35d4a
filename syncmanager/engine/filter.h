// One include or exclude condition of a task, and the kinds of test it makes.
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "client/vfs/model.h"
#include "platform/files/path.h"
#include "syncmanager/shared/sync_namespace.h"

namespace quillmere::sync {

class filter {
 public:
  // Column `type`. Whether a match includes or excludes is the allow flag's business, not sift's.
  enum filter_type : int {
    hidden = 0,
    temp = 1,
    documents = 2,
    images = 3,
    music = 4,
    videos = 5,
    name_regex = 6,
    path_regex = 7,
    old_items = 8,
    new_items = 9,
    small_items = 10,
    large_items = 11,
    system = 12,
    reparse_point = 13,
    dir_name_regex = 14,
    dir_path_regex = 15,
    file_name_regex = 16,
    file_path_regex = 17,
    restore_range = 18,
    restore_range_versions = 19,
  };

  virtual ~filter();
  // Whether the item matches. Either item may be empty; a restore range with versions may put a
  // version of the file in place of the caller's source item.
  virtual bool sift(const win::path& path, boost::shared_ptr<vfs::item>& src_item,
                    boost::shared_ptr<vfs::item>& dst_item) = 0;                                   // 1
  virtual bool get_enabled() = 0;                                                                  // 2
  virtual void set_enabled(bool enabled) = 0;                                                      // 3
  virtual bool get_allow() = 0;                                                                    // 4
  virtual void set_allow(bool allow) = 0;                                                          // 5
  virtual int get_type() = 0;                                                                      // 6
  virtual void set_type(int type) = 0;                                                             // 7
  virtual std::string get_regexp() = 0;                                                            // 8
  virtual void set_regexp(const std::string& regexp) = 0;                                          // 9
  virtual std::int64_t get_timestamp() = 0;                                                        // 10
  virtual void set_timestamp(std::int64_t timestamp) = 0;                                          // 11
  virtual std::int64_t get_size() = 0;                                                             // 12
  virtual void set_size(std::int64_t size) = 0;                                                    // 13
};

}  // namespace quillmere::sync
