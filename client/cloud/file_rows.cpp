// The cloud file objects of files-table rows, the rows of stored versions among them.
#include "client/cloud/file_rows.h"

#include "client/cloud/session.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <stdexcept>

namespace vfs_quillmere {

using row_type = directory_cache_storage_db::record_files;

namespace {

// The version described as a row of the files table; the row is never stored. The source is
// asked in a fixed order, since a short source fetches its full information on the first ask.
row_type describe(vfs::file& source, const vfs::file::version_info& version) {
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
  row.encrypted.set((source.get_attributes() & vfs::item::attribute_encrypted) ? 1 : 0);
  row.time_deleted.set(source.get_deletion_time());
  row.description.set(source.get_description().get());
  row.price.set(0.0);
  row.has_password.set(source.has_password());
  return row;
}

}  // namespace

boost::shared_ptr<vfs::file> make_file(boost::shared_ptr<session> session, const row_type& row) {
  return boost::make_shared<file>(std::move(session), row);
}

boost::shared_ptr<vfs::file> make_encrypted_file(boost::shared_ptr<session> session, const row_type& row) {
  return boost::make_shared<encrypted_file>(std::move(session), row);
}

boost::shared_ptr<vfs::file> make_access_file(boost::shared_ptr<session> session, const std::string& access_id,
                                              const row_type& row) {
  return boost::make_shared<access_file<file>>(std::move(session), access_id, row);
}

boost::shared_ptr<vfs::file> make_version_content(const boost::shared_ptr<vfs::file>& source,
                                                  const vfs::file::version_info& version) {
  auto cloud = boost::dynamic_pointer_cast<file>(source);
  if (!cloud) throw std::invalid_argument("Source file should be QM file");
  const row_type row = describe(*source, version);
  // The encrypted kind is decided first, so it holds also in an accessible tree.
  if (row.encrypted.get() != 0) return make_encrypted_file(cloud->get_session(), row);
  if (auto shared = boost::dynamic_pointer_cast<access_file<file>>(source))
    return make_access_file(cloud->get_session(), shared->get_access_id(), row);
  return make_file(cloud->get_session(), row);
}

}  // namespace vfs_quillmere
