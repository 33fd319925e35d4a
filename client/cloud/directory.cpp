// The ordinary cloud folder: properties from its row, property requests written back to the cache.
#include "client/cloud/directory.h"

#include "client/cloud/encrypted_directory.h"
#include "client/cloud/exceptions.h"
#include "client/cloud/file_rows.h"
#include "client/cloud/session.h"
#include "client/transport/exceptions.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

#include <boost/make_shared.hpp>

namespace vfs_quillmere {

namespace {

using dirs_row = directory_cache_storage_db::record_directories;

// Permission flags as get_permissions answers them.
constexpr int permission_display_content = 1;
constexpr int permission_display_subfolders = 2;
constexpr int permission_download = 4;
constexpr int permission_upload = 8;

// The service's stamp for the change. It goes with every cache write made from that answer, so the
// cache can tell an older answer from a newer row.
long long answer_time(const transport::request_response& answer) {
  return transport::get_response_int64(answer, "DirUpdateTime");
}

}  // namespace

// Copies the row as it is. When short_info_ comes out true, the description, link and permissions
// may not be filled in yet, and load_full_info fetches them on first need.
directory::directory(const boost::shared_ptr<session>& session, const record_directories& row)
    : directory_base(session, row),
      description_(row.description.get()),
      link_(row.link.get()),
      time_created_(row.time_created.get()),
      time_modified_(row.time_modified.get()),
      time_deleted_(row.time_deleted.get()),
      is_share_(row.is_share.get()),
      is_homefolder_(row.is_homefolder.get()),
      access_(row.access.get()),
      display_subfolders_(row.display_subfolders.get()),
      display_content_(row.display_content.get()),
      enable_download_(row.enable_download.get()),
      enable_upload_(row.enable_upload.get()),
      short_info_(row.short_info.get()) {}

directory::~directory() = default;

// ---- requests ----------------------------------------------------------------------------------

directory::folder_answer directory::folder_request(int command, transport::request_args extra, bool short_info) {
  // The common arguments come first and the extra ones are moved behind them. Both the parsed row
  // and the raw answer are returned, because callers still read the stamp, and restore the parent,
  // from the answer.
  auto args = make_request_args(std::string());
  args.splice(args.end(), extra);
  folder_answer result;
  result.answer = session_->request(command, args, false);
  result.row = make_directory_list_parser()->parse(*result.answer, short_info);
  return result;
}

// F names the column and is given explicitly, while T follows from the value. The row is found by
// user and folder identifier, so the folder's cached parent does not matter here.
template <class F, class T>
void directory::update_cached(directory_cache_storage_holder& holder, long long time, const T& value) {
  holder.update_directory_fields(get_user_id(), server_id_, time, vdb::sqlite::make_field_name_node<dirs_row, F>(),
                                 vdb::sqlite::make_value(value));
}

vfs::safe_data_between_modules<std::string> directory::get_description() {
  // Value workers of one folder read its fields at once while one of them fills them in.
  load_full_info();
  std::lock_guard<std::mutex> guard(info_mutex_);
  return vfs::safe_data_between_modules<std::string>(description_);
}

void directory::set_description(const std::string& description) {
  auto done = folder_request(23, {transport::make_text_request_arg("folder_description", description, false)}, false);
  // The text the service answers is kept, both in the object and in the cache, so a description it
  // altered is shown as altered.
  const std::string answered = done.row->description.get();
  {
    std::lock_guard<std::mutex> guard(info_mutex_);
    description_ = answered;
  }
  const long long time = answer_time(*done.answer);
  auto holder = cache();
  update_cached<dirs_row::field_description>(*holder, time, answered);
}

void directory::set_access(int access) {
  // Child files are left as they are by this request.
  auto done = folder_request(22,
                             {transport::make_request_arg("folder_is_public", access, false),
                              boost::make_shared<transport::request_arg>("with_child_files", "false", false,
                                                                         transport::request_arg::kind_boolean)},
                             true);
  access_ = done.row->access.get();
  const long long time = answer_time(*done.answer);
  auto holder = cache();
  update_cached<dirs_row::field_access>(*holder, time, access_);
}

// Needs no load_full_info: the access value comes with the row and is not among the fields the
// fill-in fetches.
int directory::get_access() { return access_; }

vfs::safe_data_between_modules<std::string> directory::get_link() {
  {
    // This scope must end before load_full_info is called, since that takes the same non-recursive
    // mutex and would deadlock. A known link, or a full row whose link is empty, is answered
    // without a request.
    std::lock_guard<std::mutex> guard(info_mutex_);
    if (!link_.empty() || !short_info_) return vfs::safe_data_between_modules<std::string>(link_);
  }
  load_full_info();
  std::lock_guard<std::mutex> guard(info_mutex_);
  return vfs::safe_data_between_modules<std::string>(link_);
}

std::int64_t directory::get_creation_time() { return time_created_; }
// The refresh flag has no effect here: the answer is the stored field, and no request is sent.
std::int64_t directory::get_modification_time(bool) { return time_modified_; }
std::int64_t directory::get_deletion_time() { return time_deleted_; }

void directory::restore() {
  auto done = folder_request(26, {}, true);
  const std::string parent = done.answer->get_value("ParentID");
  const long long time = answer_time(*done.answer);
  auto holder = cache();
  // The old entry goes first, so the folder is not left cached at its former place while the row
  // from the answer is put under the parent the service names.
  holder->remove_directory(get_user_id(), server_id_, time);
  try {
    holder->put_directory(get_user_id(), parent, time, *done.row);
  } catch (const vdb::constraint_exception&) {
    // The restored parent's listing already holds the folder (or its name): it stays as it is
    // until that folder is listed again.
  }
}

bool directory::is_homefolder() { return is_homefolder_; }
bool directory::is_share() { return is_share_; }

// The account's versioning setting, as the signed-in session read it.
bool directory::is_versioning_supported() { return session_->get_user_info().versioning; }

bool directory::is_virtual() { return false; }

int directory::get_permissions() {
  // Must run before the lock below is taken, because it locks info_mutex_ itself. The flags are
  // then read together, so a change made by another thread is seen whole or not at all.
  load_full_info();
  std::lock_guard<std::mutex> guard(info_mutex_);
  // Content display and download without the other two give 1 + 4 = 5.
  return (display_content_ ? permission_display_content : 0) | (display_subfolders_ ? permission_display_subfolders : 0) |
         (enable_download_ ? permission_download : 0) | (enable_upload_ ? permission_upload : 0);
}

void directory::set_permissions(int permissions) {
  // Turns each flag into the 1 or 0 the request carries: permissions of 5 send 1, 0, 1, 0 for
  // display, subfolders, download and upload. All four are sent, so a flag left out of the
  // argument is switched off.
  auto bit = [permissions](int flag) { return (permissions & flag) ? 1 : 0; };
  auto done = folder_request(35,
                             {transport::make_request_arg("folder_public_display", bit(permission_display_content), false),
                              transport::make_request_arg("folder_display_subfolders",
                                                          bit(permission_display_subfolders), false),
                              transport::make_request_arg("folder_public_dnl", bit(permission_download), false),
                              transport::make_request_arg("folder_public_upl", bit(permission_upload), false)},
                             false);
  // The service's answer, not the request, says what the folder now allows.
  const long long time = answer_time(*done.answer);
  // The fields' lock before the cache's, in the order the fill-in takes them.
  std::lock_guard<std::mutex> guard(info_mutex_);
  take_permissions(*done.row);
  auto holder = cache();
  cache_permissions(*holder, time);
}

// The caller must hold info_mutex_, as set_permissions and load_full_info do; locking here would
// deadlock them.
void directory::take_permissions(const record_directories& row) {
  display_content_ = row.display_content.get();
  display_subfolders_ = row.display_subfolders.get();
  enable_download_ = row.enable_download.get();
  enable_upload_ = row.enable_upload.get();
}

// Writes the fields, not a row, so take_permissions must have run first, and info_mutex_ must
// still be held for the four columns to belong together.
void directory::cache_permissions(directory_cache_storage_holder& holder, long long time) {
  update_cached<dirs_row::field_display_content>(holder, time, display_content_);
  update_cached<dirs_row::field_display_subfolders>(holder, time, display_subfolders_);
  update_cached<dirs_row::field_enable_download>(holder, time, enable_download_);
  update_cached<dirs_row::field_enable_upload>(holder, time, enable_upload_);
}

int directory::get_directory_type() { return vfs::directory::directory_plain; }

void directory::set_name(const win::path& name) {
  // Just the last element of the path is sent, so a full path renames the folder without moving
  // it: "a/b" asks for the name "b".
  auto done = folder_request(
      24, {transport::make_text_request_arg("folder_name", utils::wstring_to_utf8(name.filename().wstring()), false)},
      true);
  const std::string answered = done.row->name.get();
  name_ = utils::filesystem::utf8_to_path(answered);
  const long long time = answer_time(*done.answer);
  auto holder = cache();
  update_cached<dirs_row::field_name>(*holder, time, answered);
}

void directory::load_full_info() {
  // The lock is held across the request on purpose. Threads that arrive meanwhile wait, then find
  // short_info_ cleared by the full answer and return without a second request. If the request
  // throws, short_info_ stays true and the next call tries again.
  std::lock_guard<std::mutex> guard(info_mutex_);
  if (!short_info_) return;
  auto done = folder_request(21, {}, false);
  link_ = done.row->link.get();
  description_ = done.row->description.get();
  take_permissions(*done.row);
  short_info_ = done.row->short_info.get();
  const long long time = answer_time(*done.answer);
  auto holder = cache();
  update_cached<dirs_row::field_description>(*holder, time, description_);
  update_cached<dirs_row::field_link>(*holder, time, link_);
  cache_permissions(*holder, time);
  // Written after the other columns, so a failure among them does not leave the cached row marked
  // as full while it lacks its details.
  update_cached<dirs_row::field_short_info>(*holder, time, short_info_);
}

// ---- listing hooks -----------------------------------------------------------------------------

boost::shared_ptr<vfs::file> directory::create_file_object(const record_files& row) {
  // A null mark means a plain file, a positive one an encrypted file and 0 a plain one. A negative
  // mark leaves the decision to this folder: encrypted exactly when the folder has the encrypted
  // attribute.
  const bool encrypted = !row.encrypted.is_null() &&
                         (row.encrypted.get() > 0 ||
                          (row.encrypted.get() < 0 && (get_attributes() & vfs::item::attribute_encrypted)));
  return encrypted ? make_encrypted_file(session_, row) : make_file(session_, row);
}

boost::shared_ptr<vfs::directory> directory::make_directory(const record_directories& row) {
  // Unlike for files, a null mark counts as encrypted here, and so does any non-zero one. Inside
  // an encrypted folder every subfolder is encrypted, even with a mark of 0, so an ordinary folder
  // results just from a 0 under an ordinary parent.
  if (row.encrypted.is_null() || row.encrypted.get() != 0 || (get_attributes() & vfs::item::attribute_encrypted))
    return boost::make_shared<encrypted_directory>(session_, row);
  return boost::make_shared<directory>(session_, row);
}

bool directory::is_short_listing() { return true; }
bool directory::can_get_item_by_name() { return true; }
int directory::get_list_command() { return 20; }

boost::shared_ptr<directory_list_parser_base> directory::make_directory_list_parser() {
  return boost::make_shared<directory_list_parser>();
}

boost::shared_ptr<file_list_parser_base> directory::make_file_list_parser() {
  return boost::make_shared<file_list_parser>();
}

// The ordinary folder has nothing to add once a listing is stored.
void directory::on_listing_stored(boost::shared_ptr<transport::request_response>,
                                  boost::shared_ptr<directory_cache_storage_holder>) {}

}  // namespace vfs_quillmere
