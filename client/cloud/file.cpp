// The cloud file's properties, identity, thumbnail and the single requests that change it.
#include "client/cloud/file.h"

#include "client/cloud/exceptions.h"
#include "client/cloud/file_version.h"
#include "client/cloud/session.h"
#include "client/transport/exceptions.h"
#include "client/vfs/exceptions.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <cstring>

namespace vfs_quillmere {

namespace {

using files_row = directory_cache_storage_db::record_files;
using text = vfs::safe_data_between_modules<std::string>;

// Commands of the endpoint table.
constexpr int command_file_info = 41;
constexpr int command_file_description = 42;
constexpr int command_file_access = 43;
constexpr int command_file_rename = 46;
constexpr int command_file_user_access_mode = 47;
constexpr int command_file_password = 48;
constexpr int command_file_restore = 51;
constexpr int command_file_versions = 44;
constexpr int command_file_remove_version = 45;

// The stamp is read from the service's answer, not from the local clock, and the cache writes
// below pass it on together with the values they store.
long long answer_time(const transport::request_response_section& answer) {
  return transport::get_response_int64(answer, "DirUpdateTime");
}

// F names the column and has to be spelled out at the call, since no argument mentions it; T
// follows from the value. Each call is a separate cache update of one column.
template <class F, class T>
void update_cached(directory_cache_storage_holder& holder, const std::string& user_id, const std::string& id,
                   long long time, const T& value) {
  holder.update_file_fields(user_id, id, time, vdb::sqlite::make_field_name_node<files_row, F>(),
                            vdb::sqlite::make_value(value));
}

// Pairs column and value as update_cached does, but only collects the pair, so that
// update_from_answer can write many columns with a single update_file call.
template <class F, class T>
void add_assignment(vdb::sql_set_item_list& items, const T& value) {
  items.add(vdb::sqlite::make_set_item(vdb::sqlite::make_field_name_node<files_row, F>(), vdb::sqlite::make_value(value)));
}

}  // namespace

// ---- transfer callback ---------------------------------------------------------------------------

void transfer_file_callback::set_target(boost::shared_ptr<vfs::file_transfer_progress_callback> target) {
  // Waits until a running report has returned, because the forwarding methods hold the same mutex.
  // A target must therefore not replace itself from inside one of its own reports: std::mutex is
  // not recursive.
  std::lock_guard<std::mutex> guard(mutex_);
  target_ = std::move(target);
}

void transfer_file_callback::on_download_progress(std::int64_t total, std::int64_t done) {
  std::lock_guard<std::mutex> guard(mutex_);
  // With no target attached the report is simply dropped, and the transfer goes on unobserved.
  if (target_) target_->on_progress(total, done);
}

void transfer_file_callback::on_upload_progress(std::int64_t total, std::int64_t done) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Uploads reach the target through on_bytes_transferred and downloads through on_progress, so a
  // target can tell the two directions apart.
  if (target_) target_->on_bytes_transferred(total, done);
}

bool transfer_file_callback::on_error(int operation, std::exception_ptr failure) {
  std::lock_guard<std::mutex> guard(mutex_);
  return target_ ? target_->on_error(operation, std::move(failure)) : false;
}

bool transfer_file_callback::is_cancelled() {
  std::lock_guard<std::mutex> guard(mutex_);
  return target_ ? target_->is_cancelled() : false;
}

// ---- construction --------------------------------------------------------------------------------

file::file(boost::shared_ptr<session> owner, const record_files& row)
    : session_(std::move(owner)), transfer_callback_(boost::make_shared<transfer_file_callback>()) {
  // take_row leaves the identity alone, so id_ is set separately, here and in update_from_answer.
  id_ = row.id.get();
  take_row(row);
}

file::~file() {
  try {
    // The cancel flag is true, so destroying a file with an unfinished upload does not commit
    // half-written content. The catch-all is needed because an exception leaving a destructor
    // would end the program.
    close_stream(0, written_, true);
  } catch (...) {
    // A destructor cannot report; the streams go below in any case.
  }
}

// Copies the columns even where the row holds an empty value. short_info_ comes along with them
// and later tells refresh_info whether a request is still needed. Open streams, the position and
// id_ are not touched.
void file::take_row(const record_files& row) {
  name_ = utils::filesystem::utf8_to_path(row.name.get());
  description_ = row.description.get();
  link_ = row.link.get();
  direct_link_ = row.direct_link.get();
  direct_link2_ = row.direct_link2.get();
  stream_link_ = row.stream_link.get();
  stream_link2_ = row.stream_link2.get();
  html_embed_ = row.html_embed.get();
  edit_link_ = row.edit_link.get();
  price_ = row.price.get();
  size_ = row.size.get();
  has_password_ = row.has_password.get();
  time_accessed_ = row.time_accessed.get();
  time_modified_ = row.time_modified.get();
  time_deleted_ = row.time_deleted.get();
  access_ = row.access.get();
  short_info_ = row.short_info.get();
  file_group_id_ = row.file_group_id.get();
  version_ = row.version.get();
  hash_ = row.hash.get();
}

// Turns a missing session into an exception instead of a null dereference. The reference stays
// valid as long as this file holds session_.
session& file::owner() {
  if (!session_) throw session_not_started_exception();
  return *session_;
}

boost::shared_ptr<directory_cache_storage_proxy> file::cache() { return owner().get_directory_cache_storage(true); }

// Sends the command with the file's standard arguments and returns both the raw answer and the row
// parsed from it. It changes no member: each caller picks the fields its command concerns and
// reads the stamp from the raw answer.
file::file_answer file::file_request(int command, transport::request_args extra, bool session_flag) {
  auto args = make_request_args(std::string());
  // extra is this call's own copy, so its nodes can be moved over rather than copied. The file's
  // own arguments stay in front.
  args.splice(args.end(), extra);
  file_answer result;
  result.answer = owner().request(command, args, session_flag);
  result.row = make_list_parser()->parse(*result.answer, false);
  return result;
}

// Rethrows the failure to learn its type, and is meant to be called from a catch block: once it
// returns false, the caller's plain throw still raises the original exception. A 404, or a 403
// while time_deleted_ is 0, gives false before the account is looked at.
bool file::forgiven(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const http_error_code_exception& e) {
    if (e.get_code() != 403 || time_deleted_ == 0) return false;
    // An exception from this call leaves the method: a catch-all beside this handler does not
    // cover what the handler itself throws.
    const vfs::user_info account = owner().get_user_info();
    return account.is_account_user && account.admin_mode;
  } catch (...) {
    return false;
  }
}

// ---- full information ----------------------------------------------------------------------------

void file::refresh_info() {
  // The lock is held across the request. A second caller waits here, then finds short_info_
  // cleared and returns without asking. Nothing called below may take info_mutex_, and that
  // includes overrides of make_request_args, make_list_parser and get_user_id.
  std::lock_guard<std::mutex> guard(info_mutex_);
  if (!short_info_) return;
  file_answer done;
  try {
    done = file_request(command_file_info, {}, true);
  } catch (const http_error_code_exception&) {
    // short_info_ stays true in this case, so the getter returns what the row already carried and
    // the next one asks again.
    if (forgiven(std::current_exception())) return;
    throw;
  }
  const files_row& row = *done.row;
  link_ = row.link.get();
  direct_link_ = row.direct_link.get();
  direct_link2_ = row.direct_link2.get();
  stream_link2_ = row.stream_link2.get();
  html_embed_ = row.html_embed.get();
  description_ = row.description.get();
  price_ = row.price.get();
  has_password_ = row.has_password.get();
  // The flag comes from the answer rather than being set to false outright: if the answer were
  // itself marked short, the next read would fetch again.
  short_info_ = row.short_info.get();
  hash_ = row.hash.get();

  // The members are already complete at this point, so a cache write that throws leaves this
  // object with the new values.
  const long long time = answer_time(*done.answer);
  auto holder = cache();
  const std::string user = get_user_id();
  update_cached<files_row::field_link>(*holder, user, id_, time, link_);
  update_cached<files_row::field_direct_link>(*holder, user, id_, time, direct_link_);
  update_cached<files_row::field_direct_link2>(*holder, user, id_, time, direct_link2_);
  update_cached<files_row::field_stream_link2>(*holder, user, id_, time, stream_link2_);
  update_cached<files_row::field_html_embed>(*holder, user, id_, time, html_embed_);
  update_cached<files_row::field_description>(*holder, user, id_, time, description_);
  update_cached<files_row::field_price>(*holder, user, id_, time, price_);
  update_cached<files_row::field_has_password>(*holder, user, id_, time, has_password_);
  update_cached<files_row::field_short_info>(*holder, user, id_, time, short_info_);
}

// Unlike the single-field setters, this replaces the whole set of properties from one answer. It
// parses the raw answer itself, which is why get_modification_time hands it one directly instead
// of using file_request.
void file::update_from_answer(const transport::request_response_section& answer) {
  const auto row = make_list_parser()->parse(answer, false);
  // The identity is taken first, so the cache calls below address the row by the id the service
  // answered.
  id_ = row->id.get();
  take_row(*row);

  const long long time = answer_time(answer);
  auto holder = cache();
  const std::string user = get_user_id();
  holder->touch_parent_sync(user, id_, time);
  // The row's own time moves with its columns, as every other change of a cached row does.
  auto items = vdb::sqlite::make_expression_list<vdb::sql_set_item_base>();
  add_assignment<files_row::field_time>(*items, time);
  add_assignment<files_row::field_id>(*items, id_);
  add_assignment<files_row::field_description>(*items, description_);
  add_assignment<files_row::field_price>(*items, price_);
  // The casts settle which type make_value is given: std::int64_t is long on some platforms and
  // long long on others.
  add_assignment<files_row::field_size>(*items, static_cast<long long>(size_));
  add_assignment<files_row::field_has_password>(*items, has_password_);
  add_assignment<files_row::field_time_accessed>(*items, static_cast<long long>(time_accessed_));
  add_assignment<files_row::field_time_modified>(*items, static_cast<long long>(time_modified_));
  add_assignment<files_row::field_time_deleted>(*items, static_cast<long long>(time_deleted_));
  add_assignment<files_row::field_access>(*items, access_);
  add_assignment<files_row::field_short_info>(*items, short_info_);
  add_assignment<files_row::field_file_group_id>(*items, file_group_id_);
  add_assignment<files_row::field_version>(*items, version_);
  add_assignment<files_row::field_hash>(*items, hash_);
  add_assignment<files_row::field_link>(*items, link_);
  add_assignment<files_row::field_direct_link>(*items, direct_link_);
  add_assignment<files_row::field_direct_link2>(*items, direct_link2_);
  add_assignment<files_row::field_stream_link>(*items, stream_link_);
  add_assignment<files_row::field_stream_link2>(*items, stream_link2_);
  add_assignment<files_row::field_html_embed>(*items, html_embed_);
  add_assignment<files_row::field_edit_link>(*items, edit_link_);
  holder->update_file(user, id_, time, items);
}

text file::full_text(const std::string& value) {
  // Value workers of one file read its fields at once while one of them fills them in.
  refresh_info();
  // Taken only after refresh_info has returned, because that method locks the same mutex. The copy
  // is made before the guard is released, so no other thread can change the string halfway
  // through.
  std::lock_guard<std::mutex> guard(info_mutex_);
  return text(value);
}

// ---- item ----------------------------------------------------------------------------------------

vfs::safe_data_between_modules<std::wstring> file::get_name() {
  return vfs::safe_data_between_modules<std::wstring>(name_.wstring());
}

// without_session only blanks the session id. The user id is still asked of the session, so a file
// without one throws here in both cases.
void file::get_id_parts(vfs::helper::parts_of_item_id& parts, bool without_session) {
  parts.kind = "file";
  parts.session_id = without_session ? std::string() : owner().get_session_id();
  parts.name = utils::wstring_to_utf8(get_name().get());
  parts.user_id = get_user_id();
}

text file::get_id(bool without_session) {
  vfs::helper::parts_of_item_id parts;
  get_id_parts(parts, without_session);
  return vfs::helper::generate_item_id(parts);
}

text file::get_description() { return full_text(description_); }

void file::set_description(const std::string& description) {
  auto done = file_request(command_file_description,
                           {transport::make_text_request_arg("file_description", description, false)}, false);
  // The text the service answers is kept, not the argument, so object and cache agree with the
  // service if it altered the description.
  const std::string answered = done.row->description.get();
  {
    // The lock covers just the assignment, not the request, so readers are not held up for a
    // network round trip.
    std::lock_guard<std::mutex> guard(info_mutex_);
    description_ = answered;
  }
  const long long time = answer_time(*done.answer);
  auto holder = cache();
  update_cached<files_row::field_description>(*holder, get_user_id(), id_, time, answered);
}

int file::get_type() { return vfs::item::type_file; }

// Tries the cache, then loads and stores. The modification time goes into both lookup and store,
// so the picture is filed under the content time it was loaded for.
boost::shared_ptr<vfs::item::item_thumbnail> file::get_thumbnail() {
  auto holder = owner().get_thumbnail_cache_storage(true);
  // Passing false keeps a mere cache lookup from sending an information request.
  const std::int64_t time = get_modification_time(false);
  // Only item_not_found_exception counts as a miss and falls through to loading; other failures go
  // to the caller.
  try {
    return boost::make_shared<vfs::item::item_thumbnail>(holder->get_thumbnail(get_user_id(), id_, time));
  } catch (const vfs::item_not_found_exception&) {
  }
  auto loaded = boost::make_shared<vfs::item::item_thumbnail>(load_thumbnail());
  holder->put_thumbnail(get_user_id(), id_, time, *loaded);
  return loaded;
}

vfs::item::item_thumbnail file::load_thumbnail() { return load_thumbnail_through(std::string()); }

vfs::item::item_thumbnail file::load_thumbnail_through(const std::string& sharing_id) {
  const thumbnail_bytes bytes = owner().get_thumbnail(id_, sharing_id);
  vfs::item::item_thumbnail result;
  // An empty thumbnail still gets a valid zero-length array, as new[] allows a size of 0. The copy
  // below is skipped then, because memcpy must not be given a null pointer even for zero bytes.
  result.data.reset(new unsigned char[bytes.size]);
  if (bytes.size != 0) std::memcpy(result.data.get(), bytes.data.get(), bytes.size);
  result.size = static_cast<unsigned>(bytes.size);
  return result;
}

void file::set_access(int access) {
  auto done = file_request(command_file_access, {transport::make_request_arg("file_ispublic", access, false)}, false);
  // The answer decides. If the service keeps another access value than the one requested, both the
  // member and the cached row show the service's value.
  access_ = done.row->access.get();
  const long long time = answer_time(*done.answer);
  auto holder = cache();
  update_cached<files_row::field_access>(*holder, get_user_id(), id_, time, access_);
}

int file::get_access() { return access_; }

text file::get_link() { return full_text(link_); }

// A constant 0: the row this file is built from supplies no creation time.
std::int64_t file::get_creation_time() { return 0; }

std::int64_t file::get_modification_time(bool fetch) {
  // All three values must be blank. A file of size 0 that has a link is an ordinary empty file and
  // causes no request.
  if (fetch && time_modified_ == 0 && size_ == 0 && link_.empty()) {
    try {
      auto args = make_request_args(std::string());
      const auto answer = owner().request(command_file_info, args, true);
      update_from_answer(*answer);
    } catch (const http_error_code_exception&) {
      // A forgiven refusal ends in the return below with time_modified_ still 0, so callers have
      // to accept 0 as an unknown time.
      if (!forgiven(std::current_exception())) throw;
    }
  }
  return time_modified_;
}

std::int64_t file::get_deletion_time() { return time_deleted_; }

void file::restore() {
  auto done = file_request(command_file_restore, {}, false);
  // The folder is read from the raw answer because the service decides where the file returns to;
  // the caller does not name it.
  const std::string parent = done.answer->get_value("ParentID");
  const long long time = answer_time(*done.answer);
  auto holder = cache();
  // The old row goes before the new one is put. Both describe the same file, and a leftover could
  // raise the constraint exception that is swallowed below, leaving the old entry in place.
  holder->remove_file(get_user_id(), id_, time);
  try {
    holder->put_file(get_user_id(), parent, time, *done.row);
  } catch (const vdb::constraint_exception&) {
    // The restored parent's listing already holds the file (or its name): it stays as it is
    // until that folder is listed again.
  }
}

int file::get_attributes() { return 0; }

// Refuses with an exception, whereas set_price quietly ignores its argument.
void file::set_attributes(int) { throw not_implemented_exception("file::set_attributes(): Operation not implemented"); }

int file::get_user_access_mode() {
  // Asks the service on each call and keeps nothing. It bypasses file_request because the wanted
  // value is a number in the raw answer, not a column of a file row.
  const auto answer = owner().request(command_file_user_access_mode, make_request_args(std::string()), false);
  return transport::get_response_int(*answer, "UserAccessMode");
}

// ---- file properties -----------------------------------------------------------------------------

text file::get_direct_link() { return full_text(direct_link_); }

text file::get_direct_link2() { return full_text(direct_link2_); }

text file::get_stream_link() { return full_text(stream_link_); }

text file::get_stream_link2() { return full_text(stream_link2_); }

text file::get_html_embed() { return full_text(html_embed_); }

text file::get_edit_link() { return full_text(edit_link_); }


// Works as full_text does for strings: refresh first, then lock and copy, since refresh_info takes
// the same mutex.
double file::get_price() {
  refresh_info();
  std::lock_guard<std::mutex> guard(info_mutex_);
  return price_;
}

void file::set_price(double) {}

bool file::has_password() {
  refresh_info();
  std::lock_guard<std::mutex> guard(info_mutex_);
  return has_password_;
}

// The password only travels in the request. Neither the object nor the cache stores it; what
// remains is the flag saying whether one is set.
void file::set_password(const std::string& password) {
  auto done = file_request(command_file_password,
                           {transport::make_text_request_arg("share_user_id", std::string(), false),
                            transport::make_text_request_arg("share_folder_id", std::string(), false),
                            transport::make_text_request_arg("file_password", password, false)},
                           false);
  // Read from the answer, not worked out from whether the argument is empty.
  const bool has_password = done.row->has_password.get();
  {
    std::lock_guard<std::mutex> guard(info_mutex_);
    has_password_ = has_password;
  }
  const long long time = answer_time(*done.answer);
  auto holder = cache();
  update_cached<files_row::field_has_password>(*holder, get_user_id(), id_, time, has_password);
}

std::int64_t file::get_size() { return size_; }
std::int64_t file::get_access_time() { return time_accessed_; }

void file::set_modification_time(std::int64_t) {
  throw not_implemented_exception("function set_modification_time was deprecated");
}

int file::get_version() { return version_; }

// ---- versions ------------------------------------------------------------------------------------

namespace {

// Empty and "0" both say the service has not told which group the file's versions share.
bool group_known(const std::string& group) { return !group.empty() && group != "0"; }

}  // namespace

// Does not look at short_info_: the group is fetched whenever it is unknown, even for a row that
// is otherwise complete. Of the answer only the group is used. The lock spans the request, so
// callers arriving together share one successful fetch.
bool file::fetch_version_group() {
  std::lock_guard<std::mutex> guard(info_mutex_);
  if (group_known(file_group_id_)) return true;
  file_answer done;
  try {
    done = file_request(command_file_info, {}, true);
  } catch (const http_error_code_exception&) {
    if (forgiven(std::current_exception())) return false;
    throw;
  }
  // An answer of "0" is stored and cached like any other, but the method then returns false and
  // the next call asks again.
  file_group_id_ = done.row->file_group_id.get();
  const long long time = answer_time(*done.answer);
  auto holder = cache();
  update_cached<files_row::field_file_group_id>(*holder, get_user_id(), id_, time, file_group_id_);
  return group_known(file_group_id_);
}

boost::shared_ptr<std::list<vfs::file::version_info>> file::get_versions() {
  auto versions = boost::make_shared<std::list<vfs::file::version_info>>();
  // With no group there is nothing to ask for, so the caller gets an empty list, never a null
  // pointer.
  if (!fetch_version_group()) return versions;
  // The list is requested by group alone, without the file's own id; each section of the answer
  // becomes one entry.
  const auto answer = owner().request(command_file_versions,
                                      {transport::make_text_request_arg("file_group_id", file_group_id_, false)}, false);
  for (const transport::section_ptr& entry : answer->get_sections()) {
    vfs::file::version_info v;
    v.ID = entry->get_value("ID");
    v.Name = entry->get_value("Name");
    v.Version = entry->get_value("Version");
    v.Size = transport::get_response_int64(*entry, "Size");
    v.DateUploaded = transport::get_response_int64(*entry, "DateUploaded");
    v.DateModified = transport::get_response_int64(*entry, "DateModified");
    v.DirectLink = entry->get_value("DirectLink");
    v.Owner = entry->get_value("Owner");
    versions->push_back(std::move(v));
  }
  // Newest first by number; list::sort is stable, so equal numbers keep the service's order.
  versions->sort([](const vfs::file::version_info& a, const vfs::file::version_info& b) {
    // Compared as text, "9" would come before "10"; as numbers, 10 leads. A version that does not
    // start with a number counts as 0. remove_file_version relies on this order when it takes the
    // front entry.
    return std::atoi(a.Version.c_str()) > std::atoi(b.Version.c_str());
  });
  return versions;
}

boost::shared_ptr<vfs::file> file::get_version_file(const vfs::file::version_info& version) {
  // shared_from_this requires that this file is already owned by a boost::shared_ptr, so the
  // method cannot be used on a file created on the stack.
  return boost::make_shared<file_version>(shared_from_this(), version);
}

void file::remove_file_version(const vfs::file::version_info& version) {
  // The file_id sent is that of the version, not id_, which is why make_request_args is not used
  // here.
  const auto answer = owner().request(command_file_remove_version,
                                      {transport::make_text_request_arg("file_id", version.ID, false)}, false);
  // The list is asked for again after the removal. With versions 3, 2 and 1, removing 3 puts 2 in
  // front, and its time and size are taken over below; removing 1 leaves 3 in front.
  const auto remaining = get_versions();
  // An empty list also results when the version group is unknown. There is nothing to copy from
  // then, so time, size and cache stay as they are.
  if (remaining->empty()) return;
  // The newest remaining version is what the file now holds.
  time_modified_ = remaining->front().DateModified;
  size_ = remaining->front().Size;
  // The stamp is that of the removal's answer, not of the listing that followed it.
  const long long time = answer_time(*answer);
  auto holder = cache();
  const std::string user = get_user_id();
  update_cached<files_row::field_time_modified>(*holder, user, id_, time, static_cast<long long>(time_modified_));
  update_cached<files_row::field_size>(*holder, user, id_, time, static_cast<long long>(size_));
}

// Does not go through full_text, because a short row may already carry the hash and then no
// request is needed. An empty result is possible when the information is complete but has no hash.
text file::get_hash() {
  {
    std::lock_guard<std::mutex> guard(info_mutex_);
    if (!hash_.empty() || !short_info_) return text(hash_);
  }
  // Runs after the inner block has released the mutex; calling it with the lock still held would
  // block on itself.
  refresh_info();
  std::lock_guard<std::mutex> guard(info_mutex_);
  return text(hash_);
}

// ---- mix-ins -------------------------------------------------------------------------------------

std::string file::get_server_id() { return id_; }
std::string file::get_user_id() { return owner().get_user_id(); }
// May be null, as the pointer is handed out unchecked; owner() is the variant that throws.
boost::shared_ptr<session> file::get_session() { return session_; }

// The prefix applies to the file's id only: "src_" would give "src_file_id" next to an unchanged
// access_folder_id. The id is read at call time, so an identity taken over by update_from_answer
// is used from the next request on.
transport::request_args file::make_request_args(const std::string& prefix) {
  transport::request_args args;
  args.push_back(transport::make_text_request_arg(prefix + "file_id", id_, false));
  args.push_back(transport::make_request_arg("access_folder_id", 0, true));
  return args;
}

void file::set_name(const win::path& name) {
  auto done = file_request(command_file_rename,
                           {transport::make_text_request_arg("new_file_name", utils::wstring_to_utf8(name.wstring()),
                                                             false)},
                           false);
  const std::string answered = done.row->name.get();
  name_ = utils::filesystem::utf8_to_path(answered);
  // The rename answer is a listing entry: the other properties are fetched again on next use.
  {
    std::lock_guard<std::mutex> guard(info_mutex_);
    // Makes the next refresh_info call send a request instead of returning early. The lock is
    // needed because another thread may be testing the flag there.
    short_info_ = true;
  }
  const long long time = answer_time(*done.answer);
  auto holder = cache();
  update_cached<files_row::field_name>(*holder, get_user_id(), id_, time, answered);
}

std::int64_t file::get_last_request_time() { return cache()->get_file_time(id_); }

void file::set_transfer_callback(boost::shared_ptr<vfs::file_transfer_progress_callback> callback) {
  // Only the target inside the shared callback object changes, so a stream that already holds the
  // object reports to the new target. A null pointer detaches the current one.
  transfer_callback_->set_target(std::move(callback));
}

// Both file_request and update_from_answer parse through this method, so an override changes how a
// derived file reads all the answers they handle.
boost::shared_ptr<file_list_parser_base> file::make_list_parser() { return boost::make_shared<file_list_parser>(); }

}  // namespace vfs_quillmere
