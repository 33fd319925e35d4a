// vfs_local::directory_tracer: the model's change lists over the utility library's folder watch.
#include "client/vfs/local/tracer.h"

#include "client/vfs/local/exceptions.h"
#include "platform/files/attributes.h"
#include "utils/filesystem/directory_tracer.h"
#include "utils/filesystem/filesystem.h"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace vfs_local {

namespace {

// Puts the utility library's folder watch behind the model's tracer interface. A call to
// get_changes fetches the utility records, copies them into plain change_record values and passes
// them with the watched folder to convert_changes, which filters, renumbers and removes
// duplicates. The conversion knows nothing of the watch, so it also runs on hand-made records.
bool is_existing_folder(const win::path& p) {
  DWORD attributes = ::GetFileAttributesW(p.c_str());
  // The failure value has all bits set, so without the first test a missing path would pass as a
  // folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

boost::shared_ptr<vfs::directory_tracer::tracer_list> convert_changes(const std::vector<change_record>& records,
                                                                      const win::path& watched,
                                                                      bool skip_directories) {
  using tracer_item = vfs::directory_tracer::tracer_item;
  auto list = boost::make_shared<vfs::directory_tracer::tracer_list>();
  for (const change_record& record : records) {
    // The lookup sees the disk as it is now, not as it was at the change. A folder deleted since
    // then is no longer found, so its records stay in the list.
    if (skip_directories && is_existing_folder(watched / record.path)) continue;
    int kind;
    switch (record.action) {
      case 1: kind = tracer_item::added; break;
      case 2: kind = tracer_item::removed; break;
      case 3: kind = tracer_item::renamed; break;
      case 4: kind = tracer_item::modified; break;
      // This continues the record loop, so an unknown action such as 7 adds no item and kind is
      // never read unset.
      default: continue;
    }
    win::path name(record.path);
    // Paths are compared, not text: after sub\a.txt, a modified record for sub/a.txt is dropped
    // and the first spelling stays.
    bool listed = std::any_of(list->begin(), list->end(), [&](const boost::shared_ptr<tracer_item>& item) {
      return item->kind == kind && win::path(item->name) == name;
    });
    if (listed) continue;
    auto item = boost::make_shared<tracer_item>();
    item->kind = kind;
    item->name = record.path;
    list->push_back(item);
  }
  return list;
}

// Holds the utility tracer, which watches from construction until destruction.
class directory_tracer : public vfs::directory_tracer {
 public:
  explicit directory_tracer(const win::path& folder)
      : tracer_(utils::filesystem::shortpath_to_longpath(folder).wstring()) {}

  boost::shared_ptr<tracer_list> get_changes(std::int64_t since, std::int64_t* now, bool skip_directories,
                                             bool* flag) override {
    std::int64_t now_value = 0;
    bool overflowed = false;
    auto records = tracer_.get_changes(since, now_value, overflowed);
    std::vector<change_record> changes;
    for (const auto& record : records) changes.push_back(change_record{record->action, record->path});
    if (now) *now = now_value;
    if (flag) *flag = overflowed;
    return convert_changes(changes, tracer_.get_directory(), skip_directories);
  }

 private:
  utils::filesystem::directory_tracer tracer_;
};

boost::shared_ptr<vfs::directory_tracer> make_directory_tracer(const win::path& folder) {
  return translated(
      [&] { return boost::shared_ptr<vfs::directory_tracer>(boost::make_shared<directory_tracer>(folder)); });
}

}  // namespace vfs_local
