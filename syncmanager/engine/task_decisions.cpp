// Classification of item pairs, the refinement of the rules' action by the items, and the
// recording of a handled pair.
#include <cstdio>
#include <typeinfo>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/pointer_cast.hpp>

#include "client/vfs/local/file.h"
#include "client/vfs/local/item.h"
#include "syncmanager/db/sync_exceptions.h"
#include "syncmanager/engine/binding_impl.h"
#include "syncmanager/engine/rules.h"
#include "syncmanager/engine/task_impl.h"
#include "utils/crypto/digest.h"
#include "utils/filesystem/file.h"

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

bool is_pending_file(const boost::shared_ptr<vfs::item>& item) {
  return is_file(item) && item->get_modification_time(false) == 0;
}

// The MD5 of a file in lower-case hexadecimal: a local file's read from the disk, a cloud file's as
// the service reports it (empty when it reports none).
std::string content_hash(const boost::shared_ptr<vfs::item>& item) {
  auto local = boost::dynamic_pointer_cast<vfs_local::item>(item);
  if (!local) return boost::dynamic_pointer_cast<vfs::file>(item)->get_hash().get();
  utils::filesystem::file stream;
  stream.open(local->get_path(), utils::filesystem::file_read);
  qm_crypt::md5 digest;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const long n = stream.read(buffer.data(), static_cast<long>(buffer.size()));
    if (n <= 0) break;
    digest.update(buffer.data(), static_cast<unsigned>(n));
  }
  stream.close();
  unsigned char bytes[16];
  digest.final(bytes, sizeof bytes);
  std::string text;
  char pair[3];
  for (unsigned char byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

// Two files of equal times whose content differs: both sides changed within one second, which the
// times cannot tell from no change at all. A pair the stored state vouches for on both sides is
// taken as it stands (no file is read for it); otherwise the sizes decide, and where they match the
// hashes do (a side without a hash tells nothing).
bool differ_at_equal_time(int src_state, int dst_state, const boost::shared_ptr<vfs::item>& src,
                          const boost::shared_ptr<vfs::item>& dst) {
  if (src_state == unchanged && dst_state == unchanged) return false;
  auto src_file = boost::dynamic_pointer_cast<vfs::file>(src);
  auto dst_file = boost::dynamic_pointer_cast<vfs::file>(dst);
  if (!src_file || !dst_file) return false;
  if (src_file->get_size() != dst_file->get_size()) return true;
  const std::string src_hash = content_hash(src);
  if (src_hash.empty()) return false;
  const std::string dst_hash = content_hash(dst);
  return !dst_hash.empty() && !boost::algorithm::iequals(src_hash, dst_hash);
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
    // A local file, the most common, is known by its exact type without the cast's search.
    vfs::item& entry = *item;
    vfs::file* as_file = typeid(entry) == typeid(vfs_local::file) ? static_cast<vfs_local::file*>(&entry)
                                                                    : dynamic_cast<vfs::file*>(&entry);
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
  std::int64_t dst_stored = stored ? stored->get_dst_date() : 0;
  std::int64_t src_stored = stored ? stored->get_src_date() : 0;
  // An upload of this task that never ended (a crash) left a file the service shows as pending: it
  // is the task's own leftover, not a file of someone else's on its way. It counts as absent, so the
  // upload is made again, and goes away when its source has gone.
  if (dst_stored == upload_in_flight) {
    dst_stored = 0;
    if (is_pending_file(dst)) {
      if (!src) return delete_destination;
      dst.reset();
    }
  }
  if (src_stored == upload_in_flight) {
    src_stored = 0;
    if (is_pending_file(src)) {
      if (!dst) return delete_source;
      src.reset();
    }
  }
  auto matrix = task->get_rules();
  const int dst_state = classify(flags, dst_stored, dst);
  const int src_state = classify(flags, src_stored, src);
  const int action = matrix->get_action(src_state, dst_state);

  const std::int64_t src_time = src ? src->get_modification_time(false) : 0;
  const std::int64_t dst_time = dst ? dst->get_modification_time(false) : 0;
  const bool newer_only = (flags & binding::process_only_newer_files) != 0;
  const bool both_files = is_file(src) && is_file(dst);
  // Equal times with different content are a change on both sides, handled as the cell says.
  const auto differs = [&] {
    return src_time != dst_time || differ_at_equal_time(src_state, dst_state, src, dst);
  };
  switch (action) {
    case copy_to_destination:
      // A folder that already exists on the receiving side is never copied again.
      if (!src) return none;
      if (dst && is_folder(src)) return none;
      if (both_files) return (newer_only ? src_time > dst_time : differs()) ? copy_to_destination : none;
      return copy_to_destination;
    case copy_to_source:
      if (!dst) return none;
      if (!src) return copy_to_source;
      if (is_folder(dst)) return none;
      // Under "newer only" a tie still copies back, unlike the other direction.
      if (both_files) return (newer_only ? src_time <= dst_time : differs()) ? copy_to_source : none;
      return copy_to_source;
    case copy_newer:
      if (!src && !dst) return none;
      if (!src || !dst) return copy_newer;
      if (is_folder(src) || is_folder(dst)) return none;
      return differs() ? copy_newer : none;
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
        return differs() ? move_to_destination : delete_source;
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
    // Two local sides pair their names without case, one row each, so nothing can refuse the row.
    const auto impl = boost::dynamic_pointer_cast<binding_impl>(task);
    if (impl && boost::dynamic_pointer_cast<vfs_local::item>(src) && boost::dynamic_pointer_cast<vfs_local::item>(dst)) {
      impl->record_new_item_state(relative_path, source.date, source.size, destination.date, destination.size);
      return;
    }
    task->create_item_state(relative_path, source.date, source.size, destination.date, destination.size);
    return;
  }
  // update writes nothing when all four values are already held.
  stored->update(source.date, source.size, destination.date, destination.size);
}

}  // namespace quillmere::sync
