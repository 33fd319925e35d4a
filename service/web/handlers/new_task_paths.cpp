// The new task's path check: source and destination looked up locally and in the cloud.
#include "service/web/handlers/new_task_paths.h"

#include "client/vfs/entry_points.h"
#include "client/vfs/exceptions.h"
#include "utils/filesystem/filesystem.h"

namespace {

const wchar_t* const empty_paths = L"From/To fields can not be empty";
const wchar_t* const different_names = L"The name of source and destination folder/file should be the same.";
const wchar_t* const source_missing = L"Path in From field not exists.";
const wchar_t* const destination_missing = L"Path in To field not exists.";
const wchar_t* const both_local = L"In one of fields (From or To) should be a Quillmere path.";
const wchar_t* const both_cloud = L"In one of fields (From or To) should be a Local path.";

constexpr int local_item_attribute = 0x20;

// The folder a path names, or null when it does not exist.
boost::shared_ptr<vfs::directory> find_directory(const win::path& path) {
  try {
    return vfs::get_directory(path, true);
  } catch (const vfs::item_not_found_exception&) {
    return nullptr;
  }
}

// The item of a folder with the name, or null. A miss in the folder's cached listing is asked of
// the service once before it is believed: another client may have made the item since the listing
// was read, and the user would otherwise be told for minutes that it does not exist.
boost::shared_ptr<vfs::item> find_item(const boost::shared_ptr<vfs::directory>& folder, const std::wstring& name) {
  for (bool refresh : {false, true}) {
    try {
      if (auto item = folder->get_item(name, refresh)) return item;
    } catch (const vfs::item_not_found_exception&) {
    }
  }
  return nullptr;
}

}  // namespace

const wchar_t* CheckNewTaskPaths(const std::wstring& from_text, const std::wstring& to_text) {
  if (from_text.empty() || to_text.empty()) return empty_paths;
  const win::path from(from_text), to(to_text);
  boost::shared_ptr<vfs::directory> source_folder;
  if (!utils::filesystem::is_root_path(from)) {
    if (from.filename() != to.filename()) return different_names;
    source_folder = find_directory(from.parent_path());
    if (!source_folder) return source_missing;
    if (!find_item(source_folder, from.filename().wstring())) return source_missing;
  } else {
    source_folder = find_directory(from);
    if (!source_folder) return source_missing;
  }
  // The destination itself is made by the task's first run; its parent must be there.
  boost::shared_ptr<vfs::directory> destination_parent = find_directory(to.parent_path());
  if (!destination_parent) return destination_missing;
  const bool source_local = (source_folder->get_attributes() & local_item_attribute) != 0;
  const bool destination_local = (destination_parent->get_attributes() & local_item_attribute) != 0;
  if (source_local && destination_local) return both_local;
  if (!source_local && !destination_local) return both_cloud;
  return nullptr;
}

