// The tree walk of a run: both sides listed folder by folder, paired by name with the stored
// states, and every pair either recorded as up to date or handed to an item task.
#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <typeinfo>
#include <vector>

#include <boost/chrono.hpp>
#include <boost/format.hpp>
#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include "client/db/vdb/exceptions.h"
#include "client/vfs/entry_points.h"
#include "client/vfs/exceptions.h"
#include "client/vfs/local/file.h"
#include "client/vfs/local/item.h"
#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/core/string_compare.h"
#include "platform/files/file_handle.h"
#include "platform/core/work_parts.h"
#include "syncmanager/engine/binding_worker_base.h"
#include "syncmanager/engine/filter.h"
#include "syncmanager/engine/filter_impl.h"
#include "syncmanager/engine/item_state.h"
#include "syncmanager/engine/item_state_impl.h"
#include "syncmanager/engine/rules.h"
#include "syncmanager/engine/sync_context.h"
#include "syncmanager/engine/task_impl.h"
#include "syncmanager/engine/task_queue.h"
#include "utils/filesystem/file.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

namespace quillmere::sync {

namespace {

using lock_guard = boost::unique_lock<boost::recursive_mutex>;
using item_ptr = binding_worker_base::item_ptr;
using folder_ptr = binding_worker_base::folder_ptr;
using state_ptr = binding_worker_base::state_ptr;

bool is_folder(const item_ptr& item) { return item && item->get_type() == vfs::item::type_directory; }
bool is_local(const item_ptr& item) { return item && (item->get_attributes() & vfs::item::attribute_local) != 0; }
bool is_trash(const folder_ptr& folder) {
  return folder && (folder->get_directory_type() & vfs::directory::directory_trash) != 0;
}
folder_ptr as_folder(const item_ptr& item) { return boost::dynamic_pointer_cast<vfs::directory>(item); }
bool has_no_children(const item_ptr& item) {
  auto folder = as_folder(item);
  return folder && folder->get_items()->empty();
}

// A link (reparse point) of a local side. The walk never goes through one: a link may lead out of
// the task's folder, and a Move or a deletion through it would empty a folder the user never chose.
bool is_link(const item_ptr& item) {
  return item && (item->get_attributes() & (vfs::item::attribute_reparse_point | vfs::item::attribute_local)) ==
                     (vfs::item::attribute_reparse_point | vfs::item::attribute_local);
}

// Whether a local link's target is missing.
bool leads_nowhere(const item_ptr& link) {
  auto local = boost::dynamic_pointer_cast<vfs_local::item>(link);
  if (!local) return false;
  const win::path path = utils::filesystem::make_long_path(local->get_path());
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    ::CloseHandle(handle);
    return false;
  }
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Passes by an entry with a link on either side, and says so in the task's log: as an item the
// reparse-point filter excludes, or, for a link whose target is missing, with a warning.
// The entry's path is made only for a link.
template <class PathOf>
bool passed_link(const boost::shared_ptr<sync::binding>& task, sync_stat& stat, const PathOf& path_of,
                 const item_ptr& src, const item_ptr& dst) {
  const item_ptr& link = is_link(src) ? src : dst;
  if (!is_link(link)) return false;
  const win::path path = path_of();
  if (leads_nowhere(link)) {
    stat.record_warning(path, "The link's target is missing: the link is skipped");
    stat.item_done();
    return true;
  }
  stat.log_filtered(2, path,
                    boost::make_shared<filter_impl>(nullptr, task, 0, true, false, filter::reparse_point, std::string(),
                                                    0, 0));
  return true;
}

// An entry's name, as a view: a local side's files show the name their listing read inside their
// own path, a stored state its own, so most names are neither copied nor allocated while a folder's
// entries are paired. Any other name is kept in `kept` (whose texts never move) for the view.
// Files are most entries: their exact type is checked first, which costs less than the cast.
std::wstring_view local_name(const item_ptr& child, bool local, std::deque<std::wstring>& kept) {
  if (local) {
    vfs::item& entry = *child;
    if (typeid(entry) == typeid(vfs_local::file)) {
      if (const auto name = static_cast<vfs_local::file&>(entry).listed_name(); !name.empty()) return name;
      return kept.emplace_back(static_cast<vfs_local::file&>(entry).get_local_name());
    }
    if (auto* own = dynamic_cast<vfs_local::item*>(&entry)) return kept.emplace_back(own->get_local_name());
  }
  return kept.emplace_back(child->get_name().get());
}

std::wstring_view state_name(const state_ptr& state, std::deque<std::wstring>& kept) {
  item_state& stored = *state;
  if (typeid(stored) == typeid(item_state_impl)) return static_cast<item_state_impl&>(stored).name();
  return kept.emplace_back(state->get_name());
}

// A private copy of an open that never reached its close (a download cut by a crash) is nobody's
// content: the walk passes it by, and deletes it unless an open still holds it.
bool passed_private_copy(const item_ptr& child, std::wstring_view name) {
  if (!utils::filesystem::is_private_copy_name(name)) return false;
  if (auto local = boost::dynamic_pointer_cast<vfs_local::item>(child)) {
    try {
      utils::filesystem::remove_unheld_copy(local->get_path());
    } catch (...) {
    }
  }
  return true;
}

// A name as a quoted path: in double quotes, with "&" before every double quote or "&" inside.
std::string quoted(const std::wstring& name) {
  std::string text = "\"";
  for (char c : utils::wstring_to_utf8(name)) {
    if (c == '"' || c == '&') text += '&';
    text += c;
  }
  return text + "\"";
}

using listing_ptr = boost::shared_ptr<vfs::item_list>;

// What one folder holds on both sides and in the store.
struct folder_contents {
  listing_ptr src;
  listing_ptr dst;
  item_state_list states;
};

// Reads a folder's two listings and its stored states. A local side is listed on the process's
// worker threads: a local listing mostly waits for the kernel, and neither it nor the other side
// nor the store waits for the others. A cloud side keeps to the walk's thread, as before, and is not
// asked once the source failed. The first error in the order source, destination, store is the one
// reported, as when they were read one after the other; no listing outlives the call.
// A folder read ahead is already one part of several under way (`split` false): its three reads
// then follow each other on the one worker, since splitting it again would only hand the same work
// between threads that are busy anyway, at a few thread switches a folder.
folder_contents read_folder(const boost::shared_ptr<sync::binding>& task, const folder_ptr& src_folder,
                            const folder_ptr& dst_folder, const win::path& relative_path, bool split = true) {
  if (is_local(src_folder) && is_local(dst_folder)) {
    // Both local: the two listings and the store are parts for the process's worker threads.
    folder_contents read;
    std::exception_ptr errors[3];
    const auto run = [&](const std::function<void(std::size_t)>& part) {
      if (split) return win::detail::run_parts(3, part);
      for (std::size_t k = 0; k < 3; ++k) part(k);
    };
    run([&](std::size_t part) {
      try {
        if (part == 0)
          read.src = src_folder->get_items();
        else if (part == 1)
          read.dst = dst_folder->get_items();
        else
          read.states = task->load_item_states(relative_path);
      } catch (...) {
        errors[part] = std::current_exception();
      }
    });
    for (const auto& error : errors) {
      if (error) std::rethrow_exception(error);
    }
    return read;
  }
  // Where no worker is free, a listing runs here when asked for.
  listing_ptr src_listing, dst_listing;
  const auto aside = [](const folder_ptr& folder, listing_ptr& listing) -> std::unique_ptr<win::detail::started_part> {
    if (!is_local(folder)) return nullptr;
    return std::make_unique<win::detail::started_part>([folder, &listing] { listing = folder->get_items(); });
  };
  const auto src_aside = aside(src_folder, src_listing);
  const auto dst_aside = aside(dst_folder, dst_listing);
  folder_contents read;
  std::exception_ptr src_error, dst_error, store_error;
  const auto capture = [](std::exception_ptr& error, const auto& step) {
    try {
      step();
    } catch (...) {
      error = std::current_exception();
    }
  };
  if (!src_aside) capture(src_error, [&] { read.src = src_folder->get_items(); });
  if (!dst_aside && !src_error) capture(dst_error, [&] { read.dst = dst_folder->get_items(); });
  if (!src_error && !dst_error) capture(store_error, [&] { read.states = task->load_item_states(relative_path); });
  if (src_aside) capture(src_error, [&] {
    src_aside->finish();
    read.src = std::move(src_listing);
  });
  if (dst_aside) capture(dst_error, [&] {
    dst_aside->finish();
    read.dst = std::move(dst_listing);
  });
  for (const auto& error : {src_error, dst_error, store_error}) {
    if (error) std::rethrow_exception(error);
  }
  return read;
}

}  // namespace

// A folder pair's contents read on the process's worker threads while the walk is busy before it.
// The walk finishes the read itself when no worker has taken it, so a walk of any width or depth
// uses no threads beyond the workers and never waits for one to be free. A read that finds its
// level's reads ahead already holding their share of entries leaves the folder to the walk.
struct binding_worker_base::read_ahead {
  const vfs::directory* src = nullptr;
  const vfs::directory* dst = nullptr;
  std::optional<folder_contents> contents;
  // The entries this read holds, counted in its level's `held` until the walk takes them.
  std::size_t entries = 0;
  std::atomic<std::size_t>* held = nullptr;
  // Destroyed first: a read under way ends before the contents it writes go.
  std::optional<win::detail::started_part> reading;

  read_ahead() = default;
  read_ahead(const read_ahead&) = delete;
  read_ahead& operator=(const read_ahead&) = delete;
  // A read the walk never took (its folder filtered, or the walk stopped) stops counting too.
  ~read_ahead() {
    reading.reset();
    release();
  }

  // The contents read, or nothing where the read was left to the walk.
  std::optional<folder_contents> get() {
    reading->finish();
    release();
    return std::move(contents);
  }

 private:
  void release() {
    if (held) held->fetch_sub(entries, std::memory_order_relaxed);
    entries = 0;
  }
};

namespace {

// Whether the walk reads a subfolder ahead while it is busy with the entry before it: both sides
// local folders, so no cloud call leaves the walk's thread.
bool can_read_ahead(const binding_worker_base::entry& item) {
  auto src = as_folder(item.src);
  auto dst = as_folder(item.dst);
  return src && dst && is_local(src) && is_local(dst) && !is_trash(src) && !is_trash(dst);
}

item_ptr find_item(const folder_ptr& folder, const std::wstring& name) {
  try {
    return folder->get_item(name, true);
  } catch (const vfs::item_not_found_exception&) {
    return {};
  }
}

[[noreturn]] void throw_name_conflict(const std::wstring& folder, const win::path& item) {
  throw critical_exception((boost::format("Name conflict : Remote folder '%1%' contains items with same names. "
                                          "Please rename '%2%' to continue.") %
                            utils::wstring_to_utf8(folder) % utils::wstring_to_utf8(item.wstring()))
                               .str());
}

// The folder a conflict is reported in: its relative path, or at the top of the task the name of
// the side's own folder.
std::wstring conflict_folder(const win::path& relative_path, const folder_ptr& side) {
  if (!relative_path.empty()) return relative_path.wstring();
  return side->get_name().get();
}

}  // namespace

binding_worker_base::read_ahead_limits& binding_worker_base::reads_ahead() {
  static read_ahead_limits limits;
  return limits;
}

void binding_worker_base::check_interruption() {
  boost::this_thread::interruption_point();
  lock_guard lock(state_lock);
  for (;;) {
    if (state == state_stop_requested) throw binding_thread_interrupted("Synchronization is stopped");
    if (state != state_paused) return;
    // A pause holds the walk in steps of half a second; a change of state ends the step early.
    state_condition.wait_for(lock, boost::chrono::microseconds(500000));
  }
}

namespace {

void check_critical(const binding_worker_base::context_ptr& context) {
  auto stat = context->get_stat();
  if (stat->has_critical()) throw critical_exception(stat->get_critical_text());
}

// Opens a folder a walk starts from. A missing one is created only while the task has no stored
// item states (its first run): once it has synced, a vanished folder (renamed, or a share that is
// gone) must not come back empty, or the run would delete everything on the other side.
// The providers are always asked with the flag set: the cloud client takes it as "list afresh" and
// would otherwise answer a folder from its cached listings that another device has removed since,
// so the run would report success over a folder in the trash. Neither provider creates anything
// through it; whether a missing folder may be made is decided here.
folder_ptr open_start_folder(const win::path& path, bool create, const win::path& task_folder) {
  const auto missing = [&] {
    return critical_exception((boost::format("Folder %1% does not exist. The task has synchronized it before, so "
                                             "it is not created again.") %
                               quoted(task_folder.wstring()))
                                  .str());
  };
  if (!create && utils::filesystem::is_local_path(path) && !utils::filesystem::exists(task_folder)) throw missing();
  try {
    return vfs::get_directory(path, true);
  } catch (const vfs::item_not_found_exception&) {
    if (create || path == task_folder) {
      if (!create) throw missing();
      throw;
    }
  }
  // A folder below the task's own: the task's folder decides whether the task lost its tree.
  try {
    vfs::get_directory(task_folder, true);
  } catch (const vfs::item_not_found_exception&) {
    throw missing();
  }
  return vfs::get_directory(path, true);
}

using entry = binding_worker_base::entry;

// The items and the state of an entry as one entry's handling sees them: a filter may replace the
// items, and the entry's name is not copied along.
struct entry_sides {
  item_ptr src;
  item_ptr dst;
  state_ptr state;
};

// Taking a folder's names is quick work: a stop or pause is looked at once per this many of them,
// which still answers within microseconds in a folder of any size.
constexpr std::size_t names_between_checks = 256;

int name_order(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

// One name of a side or of the stored states, with its place in what it was read from. The name
// lives in the item or state (`value`) or in the walk's kept texts.
template <class T>
struct named {
  std::wstring_view name;
  std::size_t place = 0;
  T value;
};

// Puts names into the walk's order, equal names in the order they were read (a listing usually
// comes in that order already, so it is only checked). Answers the first name read that repeats
// an earlier one apart from case, or null.
template <class T>
const named<T>* order_names(std::vector<named<T>>& names) {
  const auto scan = [&](bool& ordered) {
    const named<T>* twin = nullptr;
    ordered = true;
    for (std::size_t i = 1; i < names.size(); ++i) {
      const int order = name_order(names[i - 1].name, names[i].name);
      if (order == CSTR_GREATER_THAN) {
        ordered = false;
        return twin;
      }
      if (order == CSTR_EQUAL && (!twin || names[i].place < twin->place)) twin = &names[i];
    }
    return twin;
  };
  bool ordered = false;
  const named<T>* twin = scan(ordered);
  if (ordered) return twin;
  std::stable_sort(names.begin(), names.end(), [](const named<T>& a, const named<T>& b) {
    return name_order(a.name, b.name) == CSTR_LESS_THAN;
  });
  return scan(ordered);
}

// The entries of a folder level in the walk's order, from both sides (no name twice on a side)
// and the stored states in that order. An entry is named as its source item, else as its
// destination item, else as its first state; of states with one name the last read holds.
std::vector<entry> merge_names(std::vector<named<item_ptr>>& src, std::vector<named<item_ptr>>& dst,
                               std::vector<named<state_ptr>>& states) {
  std::vector<entry> entries;
  entries.reserve(std::max({src.size(), dst.size(), states.size()}));
  std::size_t s = 0, d = 0, t = 0;
  while (s < src.size() || d < dst.size() || t < states.size()) {
    const std::wstring_view* least = nullptr;
    const auto consider = [&](const std::wstring_view& name) {
      if (!least || name_order(name, *least) == CSTR_LESS_THAN) least = &name;
    };
    if (s < src.size()) consider(src[s].name);
    if (d < dst.size()) consider(dst[d].name);
    if (t < states.size()) consider(states[t].name);
    const auto at_least = [&](const std::wstring_view& name) {
      return &name == least || name_order(name, *least) == CSTR_EQUAL;
    };
    const bool with_src = s < src.size() && at_least(src[s].name);
    const bool with_dst = d < dst.size() && at_least(dst[d].name);
    const std::size_t first_state = t;
    while (t < states.size() && at_least(states[t].name)) ++t;
    entry& item = entries.emplace_back();
    if (t != first_state) item.state = std::move(states[t - 1].value);
    if (with_dst) item.dst = std::move(dst[d].value);
    if (with_src) item.src = std::move(src[s].value);
    item.name = with_src ? src[s].name : with_dst ? dst[d].name : states[first_state].name;
    s += with_src;
    d += with_dst;
  }
  return entries;
}

}  // namespace

void binding_worker_base::walk(boost::shared_ptr<sync::binding> task, context_ptr context, const win::path& path,
                               bool full) {
  check_interruption();
  check_critical(context);
  auto stat = context->get_stat();
  const int type = task->get_type();
  if (type == sync::binding::backup || type == sync::binding::media_backup || type == sync::binding::move ||
      type == sync::binding::restore) {
    try {
      vfs::create_directories_recursive(task->get_dst_path());
    } catch (const std::exception&) {
    }
  }
  const win::path src_root = task->get_src_path();
  const win::path dst_root = task->get_dst_path();
  const bool first_run = task->load_item_states(win::path()).empty();
  if (path.empty()) {
    auto src_folder = open_start_folder(src_root, first_run, src_root);
    auto dst_folder = open_start_folder(dst_root, first_run, dst_root);
    walk_directory(task, context, src_folder, dst_folder, win::path(), full);
    return;
  }

  stat->set_folder_item_count(1);
  auto src_parent = open_start_folder((src_root / path).parent_path(), first_run, src_root);
  auto dst_parent = open_start_folder((dst_root / path).parent_path(), first_run, dst_root);
  if (is_trash(src_parent) || is_trash(dst_parent)) {
    stat->item_done();
    return;
  }
  const std::wstring name = path.filename().wstring();
  if ((is_local(src_parent) || is_local(dst_parent)) && utils::filesystem::is_private_copy_name(name)) {
    stat->item_done();
    return;
  }
  check_interruption();
  item_ptr src_item;
  try {
    src_item = src_parent->get_item(name, true);
  } catch (const vfs::item_not_found_exception&) {
    if (type == sync::binding::backup || type == sync::binding::media_backup || type == sync::binding::restore) throw;
  }
  check_interruption();
  item_ptr dst_item = find_item(dst_parent, name);
  check_interruption();

  if (passed_link(task, *stat, [&] { return path; }, src_item, dst_item)) return;

  bool remove_states = false;
  if (type == sync::binding::move && !src_item) {
    if (!dst_item) {
      remove_states = true;
    } else if (!is_folder(dst_item)) {
      stat->item_done();
      return;
    }
  } else {
    if (src_item && dst_item && is_folder(src_item) != is_folder(dst_item)) {
      const auto kind = [](const item_ptr& item) { return is_folder(item) ? "directory" : "file"; };
      throw critical_exception((boost::format("Source item %1% is %2%, destination item %3% is %4%. Items of "
                                              "different types can not be compared.") %
                                quoted(src_item->get_name().get()) % kind(src_item) %
                                quoted(dst_item->get_name().get()) % kind(dst_item))
                                   .str());
    }
    remove_states = !src_item && !dst_item;
  }
  if (remove_states) {
    task->remove_item_state(path);
    stat->item_done();
    return;
  }

  entry item{name, src_item, dst_item, task->create_item_state(path)};
  if ((src_item && !is_folder(src_item)) || (dst_item && !is_folder(dst_item))) {
    sync_file_entry(task, context, src_parent, dst_parent, path, item);
    return;
  }
  sync_directory_entry(task, context, src_parent, dst_parent, path, item, full, true);
  if (type == sync::binding::media_backup && is_folder(src_item) && is_local(src_item)) {
    try {
      if (has_no_children(src_item)) src_parent->delete_item(src_item, true);
    } catch (const std::exception&) {
    }
  }
}

void binding_worker_base::walk_directory(boost::shared_ptr<sync::binding> task, context_ptr context,
                                         folder_ptr src_folder, folder_ptr dst_folder,
                                         const win::path& relative_path, bool full) {
  check_interruption();
  check_critical(context);
  auto stat = context->get_stat();

  // Two items of one side whose names differ only in case would share an entry, and one of them
  // would never be synced: the folder has to be put right by the user first.
  std::deque<std::wstring> kept_names;
  const auto side_names = [&](const folder_ptr& folder, const boost::shared_ptr<vfs::item_list>& listing) {
    std::vector<named<item_ptr>> names;
    names.reserve(listing->size());
    const bool local = is_local(folder);
    std::size_t seen = 0;
    for (const auto& child : *listing) {
      if (seen++ % names_between_checks == 0) check_interruption();
      const std::wstring_view name = local_name(child, local, kept_names);
      if (local && passed_private_copy(child, name)) continue;
      names.push_back({name, names.size(), child});
    }
    if (const auto* twin = order_names(names))
      throw_name_conflict(conflict_folder(relative_path, folder), relative_path / std::wstring(twin->name));
    return names;
  };
  // The parent's walk may have read this pair of folders already.
  read_ahead* ahead = std::exchange(handed_ahead, nullptr);
  std::optional<folder_contents> read_before;
  if (ahead && ahead->src == src_folder.get() && ahead->dst == dst_folder.get()) read_before = ahead->get();
  const folder_contents read =
      read_before ? std::move(*read_before) : read_folder(task, src_folder, dst_folder, relative_path);
  auto src_names = side_names(src_folder, read.src);
  auto dst_names = side_names(dst_folder, read.dst);
  std::vector<named<state_ptr>> state_names;
  state_names.reserve(read.states.size());
  for (const auto& state : read.states) {
    if (state_names.size() % names_between_checks == 0) check_interruption();
    state_names.push_back({state_name(state, kept_names), state_names.size(), state});
  }
  order_names(state_names);
  std::vector<entry> entries = merge_names(src_names, dst_names, state_names);
  stat->set_folder_item_count(entries.size());
  // Links are passed by whole: their stored states stay, so neither side is taken for deleted.
  std::erase_if(entries, [&](const entry& item) {
    return passed_link(task, *stat, [&] { return relative_path / item.name; }, item.src, item.dst);
  });

  for (const auto& item : entries) {
    if (!item.state || item.src || item.dst) continue;
    task->remove_item_state(item.state);
    stat->item_done();
  }

  const int type = task->get_type();
  const entry* current = nullptr;
  try {
    // The file entries' tasks are made a few ahead and handed over together: executors that become
    // free take the next one themselves instead of each waiting for the walk's thread to be
    // scheduled and make it. The walk is held until the executors have taken them all, and looks
    // at the run's state between entries as before.
    const std::size_t batch = 2 * static_cast<std::size_t>(context->queue->get_maximum());
    std::vector<boost::shared_ptr<task_impl>> ahead;
    ahead.reserve(batch);
    const auto hand_over = [&] {
      if (ahead.empty()) return;
      context->queue->add_tasks(ahead);
      ahead.clear();
    };
    std::vector<const entry*> folders;
    for (const auto& item : entries) {
      if (!item.src && !item.dst) continue;
      if ((item.src && !is_folder(item.src)) || (item.dst && !is_folder(item.dst))) continue;
      folders.push_back(&item);
    }
    // The subfolders' contents are read a few ahead while the walk is busy with the file entries
    // and the folders before them, so the listings' system calls on the workers overlap with the
    // comparisons here instead of the walk waiting for one folder at a time.
    // Declared before the reads ahead, which count in it until they are gone.
    std::atomic<std::size_t> held{0};
    const auto read_ahead_of = [&](std::size_t k) -> std::unique_ptr<read_ahead> {
      if (k >= folders.size() || !can_read_ahead(*folders[k])) return nullptr;
      auto src = as_folder(folders[k]->src);
      auto dst = as_folder(folders[k]->dst);
      auto ahead = std::make_unique<read_ahead>();
      ahead->src = src.get();
      ahead->dst = dst.get();
      ahead->held = &held;
      ahead->reading.emplace([task, src, dst, path = relative_path / folders[k]->name, &held, ahead = ahead.get()] {
        if (held.load(std::memory_order_relaxed) >= reads_ahead().entries) return;
        folder_contents& read = ahead->contents.emplace(read_folder(task, src, dst, path, false));
        ahead->entries = (read.src ? read.src->size() : 0) + (read.dst ? read.dst->size() : 0) + read.states.size();
        held.fetch_add(ahead->entries, std::memory_order_relaxed);
      });
      return ahead;
    };
    std::vector<std::unique_ptr<read_ahead>> aheads(folders.size());
    const std::size_t window = reads_ahead().folders;
    std::size_t next_read = 0;
    const auto read_up_to = [&](std::size_t end) {
      for (; next_read < std::min(end, folders.size()); ++next_read) aheads[next_read] = read_ahead_of(next_read);
    };
    read_up_to(window);
    for (const auto& item : entries) {
      if ((!item.src || is_folder(item.src)) && (!item.dst || is_folder(item.dst))) continue;
      current = &item;
      sync_file_entry(task, context, src_folder, dst_folder, relative_path / item.name, item, &ahead);
      if (ahead.size() >= batch) hand_over();
    }
    hand_over();
    for (std::size_t k = 0; k < folders.size(); ++k) {
      const entry& item = *folders[k];
      read_up_to(k + 1 + window);
      const std::unique_ptr<read_ahead> this_ahead = std::move(aheads[k]);
      current = &item;
      const win::path item_path = relative_path / item.name;
      handed_ahead = this_ahead.get();
      try {
        sync_directory_entry(task, context, src_folder, dst_folder, item_path, item, full, false);
      } catch (...) {
        handed_ahead = nullptr;
        throw;
      }
      handed_ahead = nullptr;
      if (!is_folder(item.src)) continue;
      try {
        if (type == sync::binding::move && has_no_children(item.src)) {
          auto cleanup = boost::make_shared<task_impl>(task, item.state, item_path, item.src, item.dst, src_folder,
                                                       dst_folder);
          cleanup->execute(delete_source);
          stat->on_task_finished(cleanup);
        } else if (type == sync::binding::media_backup && is_local(item.src) && has_no_children(item.src)) {
          src_folder->delete_item(item.src, true);
        }
      } catch (const std::exception&) {
      }
    }
  } catch (const vdb::sqlite::sqlite_constraint_exception&) {
    // A second state row for one path: two names equal apart from case reached the store.
    if (!current) throw;
    int equal_names = 0;
    for (const auto& item : entries) {
      for (const item_ptr& side : {item.src, item.dst}) {
        if (side && _wcsicmp(side->get_name().get().c_str(), current->name.c_str()) == 0) ++equal_names;
      }
    }
    const bool same_item_both_sides = current->src && current->dst;
    if (equal_names > (same_item_both_sides ? 2 : 1)) {
      const folder_ptr remote = is_local(src_folder) ? dst_folder : src_folder;
      throw_name_conflict(conflict_folder(relative_path, remote), relative_path / current->name);
    }
    throw;
  }
  context->queue->wait();
  check_critical(context);
}

void binding_worker_base::sync_file_entry(boost::shared_ptr<sync::binding> task, context_ptr context,
                                          folder_ptr src_folder, folder_ptr dst_folder,
                                          const win::path& relative_path, const entry& named_item,
                                          std::vector<boost::shared_ptr<task_impl>>* ahead) {
  check_interruption();
  check_critical(context);
  auto stat = context->get_stat();
  // A filter may put other items in place of the entry's: the entry itself stays as the walk read it.
  entry_sides item{named_item.src, named_item.dst, named_item.state};
  boost::shared_ptr<filter> matched;
  if (const int filtered = check_filters(task, context, relative_path, item.src, item.dst, matched)) {
    stat->log_filtered(filtered, relative_path, matched);
    return;
  }
  if (task->is_file_blocked(run_src_path / relative_path)) {
    stat->log_skipped(1, relative_path);
    return;
  }
  if (!task_impl::is_up_to_date(task, item.state, item.src, item.dst)) {
    check_interruption();
    auto item_task = boost::make_shared<task_impl>(task, item.state, relative_path, item.src, item.dst, src_folder,
                                                   dst_folder);
    if (ahead)
      ahead->push_back(std::move(item_task));
    else
      context->queue->add_task(std::move(item_task));
    return;
  }
  task_impl::store_item_state(task, relative_path, item.state, item.src, item.dst, 0, 0);
  stat->item_done();
}

void binding_worker_base::sync_directory_entry(boost::shared_ptr<sync::binding> task, context_ptr context,
                                               folder_ptr src_folder, folder_ptr dst_folder,
                                               const win::path& relative_path, const entry& named_item,
                                               bool full, bool descend_anyway) {
  check_interruption();
  check_critical(context);
  auto stat = context->get_stat();
  entry_sides item{named_item.src, named_item.dst, named_item.state};
  folder_scope scope(context, relative_path);
  boost::shared_ptr<filter> matched;
  if (const int filtered = check_filters(task, context, relative_path, item.src, item.dst, matched)) {
    stat->log_filtered(filtered, relative_path, matched);
    return;
  }

  // Each descent is tried again while a question answered "go on" asks for it; the key questions
  // are put once per entry.
  bool key_asked = false;
  enum { key_retry, key_refused };
  const auto key_question = [&](int kind) {
    if (key_asked) return key_refused;
    key_asked = true;
    return ask_user(kind, relative_path.wstring(), -1) ? key_retry : key_refused;
  };
  // A save-as task into the cloud's top folder passes over a protected folder it cannot open.
  const auto skipped_save_as = [&] {
    if (task->get_type() != sync::binding::save_as ||
        (dst_folder->get_directory_type() & vfs::directory::directory_root) == 0)
      return false;
    stat->log_skipped(2, relative_path);
    return true;
  };
  const auto descend = [&](const auto& body) {
    for (;;) {
      try {
        try {
          body();
          return;
        } catch (const vfs::encryption_key_required_exception&) {
          if (key_question(question_key_required) == key_retry) continue;
          if (skipped_save_as()) return;
          throw;
        } catch (const vfs::encryption_key_not_set_exception&) {
          if (key_question(question_key_not_set) == key_retry) continue;
          if (skipped_save_as()) return;
          throw;
        } catch (const vfs::server_on_maintenance_exception&) {
          if (ask_user(question_maintenance, relative_path.wstring(), -1)) continue;
          throw;
        } catch (const vfs::too_many_connections_exception&) {
          if (ask_user(question_too_many_connections, relative_path.wstring(), -1)) continue;
          throw;
        } catch (const vfs::folder_busy_exception&) {
          if (ask_user(question_folder_busy, relative_path.wstring(), -1)) continue;
          throw;
        }
      } catch (const vfs::item_not_found_exception&) {
        return;
      } catch (const vfs::couldnt_connect_to_server_exception&) {
        throw;
      } catch (const critical_exception&) {
        throw;
      } catch (const vfs::critical_exception&) {
        throw;
      } catch (const binding_thread_interrupted&) {
        throw;
      } catch (const std::exception&) {
        stat->record_error(relative_path, std::current_exception());
        return;
      }
    }
  };

  if (task_impl::is_up_to_date(task, item.state, item.src, item.dst)) {
    task_impl::store_item_state(task, relative_path, item.state, item.src, item.dst, 0, 0);
    stat->item_done();
    if ((full || descend_anyway) && is_folder(item.src) && is_folder(item.dst)) {
      auto src = as_folder(item.src);
      auto dst = as_folder(item.dst);
      if (src && dst && !is_trash(src) && !is_trash(dst))
        descend([&] { walk_directory(task, context, src, dst, relative_path, full); });
    }
    return;
  }

  check_interruption();
  auto folder_task =
      boost::make_shared<task_impl>(task, item.state, relative_path, item.src, item.dst, src_folder, dst_folder);
  context->queue->add_task(folder_task);
  context->queue->wait();
  descend([&] {
    check_interruption();
    auto src_item = find_item(src_folder, named_item.name);
    check_interruption();
    auto dst_item = find_item(dst_folder, named_item.name);
    if (src_item && dst_item) {
      auto src = as_folder(src_item);
      auto dst = as_folder(dst_item);
      if (is_folder(src_item) && is_folder(dst_item) && src && dst && !is_trash(src) && !is_trash(dst))
        walk_directory(task, context, src, dst, relative_path, true);
      return;
    }
    // A folder removed on one side by its task is done with. One its task should have made is
    // missing: unless the task already failed (and counted its error), the entry counts one.
    const int operation = folder_task->get_operation();
    const bool removed = operation == delete_folder_at_destination || operation == delete_folder_at_source ||
                         operation == delete_file_at_destination || operation == delete_file_at_source ||
                         operation == move_folder_to_destination || operation == move_file_to_destination;
    if (removed || folder_task->get_status() == failed || folder_task->get_status() == cancelled) return;
    throw runtime_exception("item_by_name returned NULL after create_dir");
  });
}

int binding_worker_base::check_filters(boost::shared_ptr<sync::binding> task, context_ptr, const win::path& relative_path,
                                       item_ptr& src_item, item_ptr& dst_item, boost::shared_ptr<filter>& matched) {
  const bool folder = src_item ? is_folder(src_item) : is_folder(dst_item);
  bool include_exists = false;
  bool included = false;
  // Most entries meet no filter that applies to them: their full path is made only for one that does.
  std::optional<win::path> full;
  const auto full_path = [&]() -> const win::path& {
    if (!full) full = run_src_path / relative_path;
    return *full;
  };
  for (const auto& candidate : task->get_filters()) {
    if (!candidate->get_enabled()) continue;
    const int type = candidate->get_type();
    const bool include = candidate->get_allow();
    if (folder) {
      if ((type >= filter::temp && type <= filter::videos) || (type >= filter::old_items && type <= filter::large_items) ||
          type == filter::file_name_regex || type == filter::file_path_regex || (type == filter::name_regex && include))
        continue;
    } else if (type == filter::dir_name_regex || type == filter::dir_path_regex) {
      continue;
    }
    if (include) {
      include_exists = true;
      if (!included && candidate->sift(full_path(), src_item, dst_item)) included = true;
      continue;
    }
    if (candidate->sift(full_path(), src_item, dst_item)) {
      matched = candidate;
      return 2;
    }
  }
  return !include_exists || included ? 0 : 1;
}

}  // namespace quillmere::sync
