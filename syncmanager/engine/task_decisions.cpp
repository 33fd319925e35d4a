// Classification of item pairs, the refinement of the rules' action by the items, and the
// recording of a handled pair.
#include <boost/pointer_cast.hpp>

#include "syncmanager/db/sync_exceptions.h"
#include "syncmanager/engine/rules.h"
#include "syncmanager/engine/task_impl.h"

namespace quillmere::sync {

namespace {

constexpr std::int64_t placeholder_limit = 100;

bool is_file(const boost::shared_ptr<vfs::item>& item) { return item && item->get_type() == vfs::item::type_file; }
bool is_folder(const boost::shared_ptr<vfs::item>& item) {
  return item && item->get_type() == vfs::item::type_directory;
}

// With "process only newer files" a file counts as changed only when it is later.
bool changed(int flags, std::int64_t time, std::int64_t against) {
  return (flags & binding::process_only_newer_files) ? time > against : time != against;
}

// One side's figures for the record: folders are recorded with date 1 and size 0; a file without
// a time keeps what was stored.
struct side_record {
  std::int64_t date = 0;
  std::int64_t size = 0;
};

side_record record_side(const boost::shared_ptr<vfs::item>& item, std::int64_t time_override, std::int64_t stored_date,
                        std::int64_t stored_size) {
  side_record result;
  if (!item) return result;
  const bool folder = is_folder(item);
  const bool file = is_file(item);
  const std::int64_t own_time = folder ? 0 : item->get_modification_time(false);
  if (folder) {
    result.date = 1;
  } else if (time_override > 0) {
    result.date = time_override;
  } else if (own_time > 0) {
    result.date = own_time;
  } else {
    result.date = stored_date;
  }
  if (file) {
    auto as_file = boost::dynamic_pointer_cast<vfs::file>(item);
    result.size = own_time > 0 && as_file ? as_file->get_size() : stored_size;
  }
  return result;
}

}  // namespace

int task_impl::classify(int flags, std::int64_t stored_time, boost::shared_ptr<vfs::item> item) {
  if (stored_time != 0) {
    if (!item) return deleted;
    const std::int64_t time = item->get_modification_time(true);
    const bool file = is_file(item);
    if (file && time > 0) {
      if (!changed(flags, time, stored_time)) return unchanged;
      return time < placeholder_limit ? damaged : modified;
    }
    return file && time == 0 ? pending : unchanged;
  }
  if (!item) return absent;
  const std::int64_t time = item->get_modification_time(true);
  if (is_folder(item)) return created;
  if (time <= 0) return pending;
  return time < placeholder_limit ? damaged : created;
}

int task_impl::get_item_action(boost::shared_ptr<binding> task, boost::shared_ptr<item_state> stored,
                               boost::shared_ptr<vfs::item> src, boost::shared_ptr<vfs::item> dst) {
  if (!task) throw runtime_exception("task_impl::get_item_action(): Invalid argument");
  const int flags = task->get_flags();
  const std::int64_t dst_stored = stored ? stored->get_dst_date() : 0;
  const std::int64_t src_stored = stored ? stored->get_src_date() : 0;
  auto matrix = task->get_rules();
  const int dst_state = classify(flags, dst_stored, dst);
  const int src_state = classify(flags, src_stored, src);
  const int action = matrix->get_action(src_state, dst_state);

  const std::int64_t src_time = src ? src->get_modification_time(false) : 0;
  const std::int64_t dst_time = dst ? dst->get_modification_time(false) : 0;
  const bool newer_only = (flags & binding::process_only_newer_files) != 0;
  const bool both_files = is_file(src) && is_file(dst);
  switch (action) {
    case copy_to_destination:
      // A folder that already exists on the receiving side is never copied again.
      if (!src) return none;
      if (dst && is_folder(src)) return none;
      if (both_files) return (newer_only ? src_time > dst_time : src_time != dst_time) ? copy_to_destination : none;
      return copy_to_destination;
    case copy_to_source:
      if (!dst) return none;
      if (!src) return copy_to_source;
      if (is_folder(dst)) return none;
      // Under "newer only" a tie still copies back, unlike the other direction.
      if (both_files) return (newer_only ? src_time <= dst_time : src_time != dst_time) ? copy_to_source : none;
      return copy_to_source;
    case copy_newer:
      if (!src && !dst) return none;
      if (!src || !dst) return copy_newer;
      if (is_folder(src) || is_folder(dst)) return none;
      return src_time == dst_time ? none : copy_newer;
    case delete_destination:
      return dst ? delete_destination : none;
    case delete_source:
      if (!src) return none;
      if (task->get_type() == binding::move && is_folder(src)) return none;
      return delete_source;
    case move_to_destination:
      if (!src) return none;
      if (dst && is_folder(src)) return none;
      // A Move task told to delete what already arrived drops an identical source instead.
      if (both_files && task->get_type() == binding::move && (flags & binding::delete_if_exist_on_move)) {
        if (newer_only) return src_time > dst_time ? move_to_destination : delete_source;
        return src_time == dst_time ? delete_source : move_to_destination;
      }
      return move_to_destination;
    default:
      return action;
  }
}

bool task_impl::is_up_to_date(boost::shared_ptr<binding> task, boost::shared_ptr<item_state> stored,
                              boost::shared_ptr<vfs::item> src, boost::shared_ptr<vfs::item> dst) {
  return get_item_action(std::move(task), std::move(stored), std::move(src), std::move(dst)) == none;
}

void task_impl::store_item_state(boost::shared_ptr<binding> task, const win::path& relative_path,
                                 boost::shared_ptr<item_state> stored, boost::shared_ptr<vfs::item> src,
                                 boost::shared_ptr<vfs::item> dst, std::int64_t src_time, std::int64_t dst_time) {
  if (stored && !src && !dst) {
    task->remove_item_state(stored);
    return;
  }
  const side_record source = record_side(src, src_time, stored ? stored->get_src_date() : 0, stored ? stored->get_src_size() : 0);
  const side_record destination =
      record_side(dst, dst_time, stored ? stored->get_dst_date() : 0, stored ? stored->get_dst_size() : 0);
  if (!stored) {
    task->create_item_state(relative_path, source.date, source.size, destination.date, destination.size);
    return;
  }
  // update writes nothing when all four values are already held.
  stored->update(source.date, source.size, destination.date, destination.size);
}

}  // namespace quillmere::sync
