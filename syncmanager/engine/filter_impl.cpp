// Filters: loading, creating and removing their rows, the tests of each type, and the setters that
// take the task out of service while they write.
#include "syncmanager/engine/filter_impl.h"

#include <ctime>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include "syncmanager/engine/store_support.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

namespace quillmere::sync {

namespace {

using row = sync_db::record_filters;
namespace q = store::q;

// In the temporary-files expression the anchors bind only to the first and the last alternative;
// a match must cover the whole name anyway, so it still reads as "ends in .tmp, ends in .~qmtmp or
// begins with ~".
const char* const predefined[] = {
    nullptr,
    R"(^(?:.*\.tmp)|(?:.*\.~qmtmp)|(?:~.*)$)",
    R"(^.*\.(?:txt|rtf|pdf|doc|docx|xls|xlsx|pps|ppt|pptx|odt|odp|ods)$)",
    R"(^.*\.(?:bmp|gif|jpg|jpe|jpeg|tif|tiff|png|raw|cr2|nef|psd|cdr|cpt|ai|xcf|svg|ps|eps|xps)$)",
    R"(^.*\.(?:wav|mp3|wma|flac|m4a|m4b|m4p|aac|ogg|oga|mogg|ape)$)",
    R"(^.*\.(?:avi|mkv|wmv|mov|mp4|m4v|mpg|mp2|mpeg|m2v|3gp|flv|vob|mts|m2ts|ts|asf|rm)$)",
};

// The expression a filter of the type uses: the fixed one of types 1 to 5, else the stored text.
boost::regex compile(int type, const std::string& stored) {
  const char* fixed = filter_impl::predefined_expression(type);
  return boost::regex(fixed ? std::string(fixed) : stored, boost::regex::perl | boost::regex::icase);
}

bool has_attribute(const boost::shared_ptr<vfs::item>& item, int bit) {
  return item && (item->get_attributes() & bit) != 0;
}

bool is_directory(const boost::shared_ptr<vfs::item>& item) {
  return has_attribute(item, vfs::item::attribute_directory);
}

// The age tests: the source item, when there is one, must pass and so must a destination item
// that exists; without a source the destination alone decides; without either, no match.
template <class Test>
bool both_sides(const boost::shared_ptr<vfs::item>& src, const boost::shared_ptr<vfs::item>& dst, Test&& test) {
  if (src) {
    if (!test(src)) return false;
    return !dst || test(dst);
  }
  return dst && test(dst);
}

bool in_range(std::int64_t time, std::int64_t first, std::int64_t last) { return time >= first && time <= last; }

filter_list::value_type make_filter(const binding_impl::container_ptr& container, const boost::shared_ptr<binding>& task,
                                    vdb::table_query_result<row>::iterator& it) {
  return boost::make_shared<filter_impl>(container, boost::weak_ptr<binding>(task), it->rid.get(), it->enabled.get(),
                                         it->allow.get(), it->type.get(), it->regexp.get(), it->timestamp.get(),
                                         it->size.get());
}

}  // namespace

filter::~filter() = default;

const char* filter_impl::predefined_expression(int type) {
  return type >= temp && type <= videos ? predefined[type] : nullptr;
}

filter_impl::filter_impl(container_ptr container, boost::weak_ptr<binding> task, std::int64_t rid, bool enabled,
                         bool allow, int type, std::string regexp, std::int64_t timestamp, std::int64_t size)
    : container_(std::move(container)),
      task_(std::move(task)),
      rid_(rid),
      enabled_(enabled),
      allow_(allow),
      type_(type),
      regexp_(std::move(regexp)),
      timestamp_(timestamp),
      size_(size),
      compiled_(compile(type_, regexp_)) {}

filter_list filter_impl::load_filters(container_ptr container, boost::shared_ptr<binding> task) {
  const std::int64_t rid = store::task_rid(container, task, "filter_impl::load_filters(): Invalid argument");
  boost::recursive_mutex::scoped_lock db_lock(container->mutex);
  auto result = container->db->filters.select(store::where(store::equal<row, row::field_binding_id>(rid)));
  filter_list filters;
  for (auto it = result.begin(); it != result.end(); ++it) filters.push_back(make_filter(container, task, it));
  return filters;
}

boost::shared_ptr<filter> filter_impl::create_filter(container_ptr container, boost::shared_ptr<binding> task) {
  const std::int64_t rid = store::task_rid(container, task, "filter_impl::create_filter(): Invalid argument");
  boost::recursive_mutex::scoped_lock db_lock(container->mutex);
  row record;
  record.binding_id.set(rid);
  record.enabled.set(true);
  record.allow.set(true);
  record.type.set(name_regex);
  record.regexp.set(std::string());
  record.timestamp.set(0);
  record.size.set(0);
  // What the host adds is on disk when the call returns, not with the item states of a run.
  container->db->commit_batch();
  container->db->filters.insert(record);
  const std::int64_t filter_rid = store::last_insert_rid(*container->db);
  auto result = container->db->filters.select(store::where(store::equal<row, row::field_rid>(filter_rid)));
  auto it = result.begin();
  return make_filter(container, task, it);
}

void filter_impl::remove_filter(container_ptr container, boost::shared_ptr<filter> filter) {
  auto impl = boost::dynamic_pointer_cast<filter_impl>(filter);
  if (!container || !container->db || !impl) throw runtime_exception("filter_impl::remove_filter(): Invalid argument");
  boost::recursive_mutex::scoped_lock db_lock(container->mutex);
  container->db->execute(q::make_query_delete(q::make_table_name_node<row>(),
                                              store::where(store::equal<row, row::field_rid>(impl->get_rid()))));
}

void filter_impl::remove_filters(container_ptr container, boost::shared_ptr<binding> task) {
  const std::int64_t rid = store::task_rid(container, task, "filter_impl::remove_filters(): Invalid argument");
  boost::recursive_mutex::scoped_lock db_lock(container->mutex);
  container->db->execute(q::make_query_delete(q::make_table_name_node<row>(),
                                              store::where(store::equal<row, row::field_binding_id>(rid))));
}

bool filter_impl::matches(const std::string& text) const { return boost::regex_match(text, compiled_); }

bool filter_impl::sift(const win::path& path, boost::shared_ptr<vfs::item>& src_item,
                       boost::shared_ptr<vfs::item>& dst_item) {
  boost::recursive_mutex::scoped_lock lock(lock_);
  if (type_ < hidden || type_ > restore_range_versions) throw runtime_exception("filter_impl::sift(): Invalid filter type");
  const auto name = [&] { return utils::wstring_to_utf8(path.filename().wstring()); };
  const auto whole = [&] { return utils::filesystem::path_to_utf8(path); };
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  switch (type_) {
    case hidden:
      return has_attribute(src_item, vfs::item::attribute_hidden) || has_attribute(dst_item, vfs::item::attribute_hidden);
    case system:
      return has_attribute(src_item, vfs::item::attribute_system) || has_attribute(dst_item, vfs::item::attribute_system);
    case reparse_point:
      return has_attribute(src_item, vfs::item::attribute_reparse_point) ||
             has_attribute(dst_item, vfs::item::attribute_reparse_point);
    case temp:
    case documents:
    case images:
    case music:
    case videos:
    case name_regex:
      return matches(name());
    case path_regex:
      return matches(whole());
    case old_items:
      return both_sides(src_item, dst_item, [&](const auto& item) {
        return item->get_modification_time(false) < now - timestamp_;
      });
    case new_items:
      return both_sides(src_item, dst_item, [&](const auto& item) {
        return item->get_modification_time(false) > now - timestamp_;
      });
    case small_items:
    case large_items:
      return both_sides(src_item, dst_item, [&](const auto& item) {
        auto file = boost::dynamic_pointer_cast<vfs::file>(item);
        if (!file) return false;
        return type_ == small_items ? file->get_size() < size_ : file->get_size() > size_;
      });
    case dir_name_regex:
    case dir_path_regex:
      if (!is_directory(src_item) && !is_directory(dst_item)) return false;
      return matches(type_ == dir_name_regex ? name() : whole());
    case file_name_regex:
    case file_path_regex:
      if (!(src_item && !is_directory(src_item)) && !(dst_item && !is_directory(dst_item))) return false;
      return matches(type_ == file_name_regex ? name() : whole());
    case restore_range: {
      // Restore runs walk the backup as their source, so an item only on the other side is kept.
      if (!src_item) return false;
      const std::int64_t time = src_item->get_modification_time(false);
      if (time < timestamp_ || time > size_) return src_item->get_type() == vfs::item::type_file;
      return false;
    }
    default: {  // restore range with versions
      if (!src_item) return false;
      if (in_range(src_item->get_modification_time(false), timestamp_, size_)) return false;
      auto file = boost::dynamic_pointer_cast<vfs::file>(src_item);
      if (!file || src_item->get_type() != vfs::item::type_file) return false;
      auto versions = file->get_versions();
      if (!versions) return true;
      for (const auto& version : *versions) {
        if (in_range(version.DateModified, timestamp_, size_)) {
          src_item = file->get_version_file(version);
          return false;
        }
      }
      return true;
    }
  }
}

template <class Write>
void filter_impl::change(Write&& write) {
  // While a run of the task is in progress the acquisition fails, so a running sync never sees a
  // filter change under it.
  auto task = task_.lock();
  if (task) task->acquire(false, false);
  try {
    boost::recursive_mutex::scoped_lock lock(lock_);
    boost::unique_lock<boost::recursive_mutex> db_lock;
    if (container_) db_lock = boost::unique_lock<boost::recursive_mutex>(container_->mutex);
    write();
  } catch (...) {
    if (task) task->release();
    throw;
  }
  if (task) task->release();
}

template <class F, class T>
void filter_impl::write_column(const T& value) {
  // The restore-range filter of a restore run has no row; its values live in memory only.
  if (!container_) return;
  container_->db->execute(q::make_query_update(q::make_table_name_node<row>(),
                                               q::make_set(store::column<row, F>(), q::make_value(value)),
                                               store::where(store::equal<row, row::field_rid>(rid_))));
}

bool filter_impl::get_enabled() {
  boost::recursive_mutex::scoped_lock lock(lock_);
  return enabled_;
}

bool filter_impl::get_allow() {
  boost::recursive_mutex::scoped_lock lock(lock_);
  return allow_;
}

int filter_impl::get_type() {
  boost::recursive_mutex::scoped_lock lock(lock_);
  return type_;
}

std::string filter_impl::get_regexp() {
  boost::recursive_mutex::scoped_lock lock(lock_);
  return regexp_;
}

std::int64_t filter_impl::get_timestamp() {
  boost::recursive_mutex::scoped_lock lock(lock_);
  return timestamp_;
}

std::int64_t filter_impl::get_size() {
  boost::recursive_mutex::scoped_lock lock(lock_);
  return size_;
}

std::int64_t filter_impl::get_rid() { return rid_; }

void filter_impl::set_enabled(bool enabled) {
  change([&] {
    if (enabled == enabled_) return;
    write_column<row::field_enabled>(enabled);
    enabled_ = enabled;
  });
}

void filter_impl::set_allow(bool allow) {
  change([&] {
    if (allow == allow_) return;
    write_column<row::field_allow>(allow);
    allow_ = allow;
  });
}

void filter_impl::set_type(int type) {
  change([&] {
    if (type == type_) return;
    // Compiled before anything is written: a stored expression that does not compile would make
    // every later load of the task's filters fail.
    boost::regex fresh = compile(type, regexp_);
    write_column<row::field_type>(type);
    type_ = type;
    compiled_.swap(fresh);
  });
}

void filter_impl::check_expression(int type, const std::string& regexp) { compile(type, regexp); }

void filter_impl::set_regexp(const std::string& regexp) {
  change([&] {
    // Compared with what is in use, which for types 1 to 5 is the fixed expression.
    if (regexp == compiled_.str()) return;
    boost::regex fresh = compile(type_, regexp);
    write_column<row::field_regexp>(regexp);
    regexp_ = regexp;
    compiled_.swap(fresh);
  });
}

void filter_impl::set_timestamp(std::int64_t timestamp) {
  change([&] {
    if (timestamp == timestamp_) return;
    write_column<row::field_timestamp>(timestamp);
    timestamp_ = timestamp;
  });
}

void filter_impl::set_size(std::int64_t size) {
  change([&] {
    if (size == size_) return;
    write_column<row::field_size>(size);
    size_ = size;
  });
}

}  // namespace quillmere::sync
