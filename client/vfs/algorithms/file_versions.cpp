// File versions: a cloud file object over the version's identifier, copied through the streams.
#include "client/vfs/algorithms/file_versions.h"

#include "client/cloud/file_rows.h"
#include "client/vfs/entry_points.h"
#include "client/vfs/algorithms/stream_file.h"
#include "utils/exceptions.h"
#include "utils/filesystem/file.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

#include <boost/format.hpp>
#include <boost/pointer_cast.hpp>

#include <stdexcept>

namespace vfs {

namespace {

using row_type = vfs_quillmere::directory_cache_storage_db::record_files;

// The version described as a row of the files table; the row is never stored.
row_type describe(file& source, const file::version_info& version) {
  row_type row;
  row.id.set(version.ID);
  row.name.set(version.Name);
  row.size.set(version.Size);
  row.time_modified.set(version.DateModified);
  row.access.set(source.get_access());
  row.link.set(std::string());
  row.stream_link.set(source.get_stream_link().get());
  row.stream_link2.set(source.get_stream_link2().get());
  row.direct_link.set(source.get_direct_link().get());
  row.direct_link2.set(source.get_direct_link2().get());
  row.file_group_id.set(std::string());
  row.short_info.set(false);
  row.encrypted.set((source.get_attributes() & item::attribute_encrypted) ? 1 : 0);
  row.time_deleted.set(source.get_deletion_time());
  row.description.set(source.get_description().get());
  row.price.set(0.0);
  row.has_password.set(source.has_password());
  return row;
}

// Copies the version object into `target_dir` under `target_name`, replacing a file of that name.
boost::shared_ptr<file> copy_version_as(const boost::shared_ptr<file>& version_file,
                                        const boost::shared_ptr<directory>& target_dir, const win::path& target_name,
                                        const boost::shared_ptr<algorithm_controller>& controller) {
  bool ask_overwrite = false;
  return stream_file(target_name, version_file, target_dir, controller, ask_overwrite, false);
}

}  // namespace

boost::shared_ptr<file> make_version_file(const boost::shared_ptr<file>& source, const file::version_info& version) {
  auto cloud = boost::dynamic_pointer_cast<vfs_quillmere::file>(source);
  if (!cloud) throw std::invalid_argument("Source file should be QM file");
  const row_type row = describe(*source, version);
  // An encrypted file keeps its kind also when it was reached through a share.
  if (row.encrypted.get() != 0) return vfs_quillmere::make_encrypted_file(cloud->get_session(), row);
  if (auto shared = boost::dynamic_pointer_cast<vfs_quillmere::access_file<vfs_quillmere::file>>(source))
    return vfs_quillmere::make_access_file(cloud->get_session(), shared->get_access_id(), row);
  return vfs_quillmere::make_file(cloud->get_session(), row);
}

boost::shared_ptr<file> copy_file_version(boost::shared_ptr<file> source, const file::version_info& version,
                                          boost::shared_ptr<directory> target_dir,
                                          boost::shared_ptr<algorithm_controller> controller) {
  auto version_file = make_version_file(source, version);
  return copy_version_as(version_file, target_dir, win::path(version_file->get_name().get()), controller);
}

safe_data_between_modules<win::path> download_version_file(boost::shared_ptr<file> version_file,
                                                           const win::path& path, const file::version_info& version,
                                                           boost::shared_ptr<algorithm_controller> controller) {
  win::path result = path;
  boost::shared_ptr<directory> target_dir;
  if (!path.empty()) {
    target_dir = local()->get_directory(path.parent_path(), false);
  } else {
    const win::path folder = get_temp_directory().get() / L"Versioning";
    utils::filesystem::create_directories(folder);
    target_dir = local()->get_directory(folder, false);
    const win::path name(utils::utf8_to_wstring(version.Name));
    const std::string stem = utils::wstring_to_utf8(name.stem().wstring());
    const std::string extension = utils::wstring_to_utf8(name.extension().wstring());
    for (int n = 1;; ++n) {
      const std::string candidate =
          n == 1 ? (boost::format("%1%_v%2%%3%") % stem % version.Version % extension).str()
                 : (boost::format("%1%_v%2%(%3%)%4%") % stem % version.Version % n % extension).str();
      result = folder / utils::utf8_to_wstring(candidate);
      try {
        // Opens the name, creating an empty file when it is missing; the download then replaces it.
        utils::filesystem::file claim;
        claim.open(result, utils::filesystem::file_create);
        claim.close();
        break;
      } catch (const utils::item_already_exists_exception&) {
      }
    }
  }
  // The content goes to the path the caller is given, not to the version's own name beside it.
  copy_version_as(version_file, target_dir, result.filename(), controller);
  return safe_data_between_modules<win::path>(result);
}

safe_data_between_modules<win::path> download_file_version(boost::shared_ptr<file> source, const win::path& path,
                                                           const file::version_info& version,
                                                           boost::shared_ptr<algorithm_controller> controller) {
  // Made first: a source that is no cloud file leaves before anything is created on the disk.
  return download_version_file(make_version_file(source, version), path, version, std::move(controller));
}

}  // namespace vfs
