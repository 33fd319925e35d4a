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

namespace vfs {

namespace {

// Copies the version object into `target_dir` under `target_name`, replacing a file of that name.
boost::shared_ptr<file> copy_version_as(const boost::shared_ptr<file>& version_file,
                                        const boost::shared_ptr<directory>& target_dir, const win::path& target_name,
                                        const boost::shared_ptr<algorithm_controller>& controller) {
  bool ask_overwrite = false;
  return stream_file(target_name, version_file, target_dir, controller, ask_overwrite, false);
}

}  // namespace

boost::shared_ptr<file> make_version_file(const boost::shared_ptr<file>& source, const file::version_info& version) {
  return vfs_quillmere::make_version_content(source, version);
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
