// The listing entry readers: which answer key fills which column, and what a missing key means.
#include "client/db/cache/listing_parsers.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>

namespace vfs_quillmere {

namespace {

using transport::request_response_section;

// Whether the entry has the key. Optional keys are tested first rather than caught: a large
// listing misses some of them in nearly every entry, and a throw per miss is costly.
bool has(const request_response_section& entry, const std::string& key) {
  // A linear scan, so each optional key costs a pass over the entry's variables before its value
  // is fetched.
  for (const auto& variable : entry.get_variables()) {
    if (variable->get_name() == key) return true;
  }
  return false;
}

// Optional keys: the fallback when the key is missing (only a missing key, a bad number still
// fails the entry).
std::string text_or(const request_response_section& entry, const std::string& key, const std::string& fallback) {
  // A key that is present with an empty value gives the empty text, not the fallback.
  return has(entry, key) ? entry.get_value(key) : fallback;
}

int int_or(const request_response_section& entry, const std::string& key, int fallback) {
  // Presence alone decides: a key with an empty value still goes to the number conversion instead
  // of giving the fallback.
  return has(entry, key) ? transport::get_response_int(entry, key) : fallback;
}

// Keys whose every failure (missing, not a number) gives the fallback.
long long int64_or_any(const request_response_section& entry, const std::string& key, long long fallback) {
  if (!has(entry, key)) return fallback;
  // Only a failed number conversion is absorbed; every other exception still reaches the caller
  // and fails the entry.
  try {
    return transport::get_response_int64(entry, key);
  } catch (const boost::bad_lexical_cast&) {
    return fallback;
  }
}

std::string text_or_any(const request_response_section& entry, const std::string& key) {
  return text_or(entry, key, std::string());
}

}  // namespace

// Every text except "0" and "False" in any letter case counts as true: "1" and "True" give true,
// "FALSE" gives false, and so does "0", but an empty value gives true. No fallback is applied for
// a missing key.
bool get_response_flag(const request_response_section& section, const std::string& name) {
  const std::string text = section.get_value(name);
  return !(boost::algorithm::iequals(text, "False") || text == "0");
}

std::string directory_list_parser::section_name() const { return "Folders"; }

// Keys read without a fallback are mandatory. A failure on one of them leaves parse by exception,
// and a listing being stored by update_from_response is then rolled back as a whole, so making
// another key mandatory can cost the entire folder listing.
boost::shared_ptr<directory_cache_storage_db::record_directories> directory_list_parser::parse(
    const request_response_section& entry, bool short_info) const {
  // parse receives neither the user nor the parent folder, so user_id, parent_dir_id and the row's
  // time are not set here; the code that stores the row has to supply them.
  auto row = boost::make_shared<directory_cache_storage_db::record_directories>();
  row->id.set(entry.get_value("FolderID"));
  row->name.set(entry.get_value("Name"));
  row->time_created.set(transport::get_response_int64(entry, "DateCreated"));
  row->time_modified.set(transport::get_response_int64(entry, "DateModified"));
  row->time_deleted.set(int64_or_any(entry, "DateTrashed", 0));
  // The qualified name turns off argument-dependent lookup, which would otherwise also consider
  // functions from the namespace of entry's type.
  row->is_share.set(vfs_quillmere::get_response_flag(entry, "Shared"));
  row->is_homefolder.set(false);
  row->access.set(transport::get_response_int(entry, "Access"));
  row->encrypted.set(int_or(entry, "Encrypted", 0));
  row->short_info.set(short_info);
  row->link.set(text_or_any(entry, "Link"));
  // These five keys are read only for a full listing, where each is mandatory. In a short one the
  // columns are not set, and the row's short_info flag tells readers so.
  if (!short_info) {
    row->description.set(entry.get_value("Description"));
    row->display_subfolders.set(vfs_quillmere::get_response_flag(entry, "DisplaySubfolders"));
    row->display_content.set(vfs_quillmere::get_response_flag(entry, "PublicContent"));
    row->enable_download.set(vfs_quillmere::get_response_flag(entry, "PublicDownload"));
    row->enable_upload.set(vfs_quillmere::get_response_flag(entry, "PublicUpload"));
  }
  return row;
}

std::string shared_directory_list_parser::section_name() const { return "SharedFolders"; }

boost::shared_ptr<directory_cache_storage_db::record_directories> shared_directory_list_parser::parse(
    const request_response_section& entry, bool short_info) const {
  // The class qualifier is needed: a plain parse call would call this function again without end.
  auto row = directory_list_parser::parse(entry, short_info);
  row->sharing_id.set(entry.get_value("SharingID"));
  return row;
}

std::string shared_user_list_parser::section_name() const { return "SharedUsers"; }

// A sharing user is presented as a folder whose id is the sharing id. The sharing_id column itself
// is not set, unlike in shared_directory_list_parser.
boost::shared_ptr<directory_cache_storage_db::record_directories> shared_user_list_parser::parse(
    const request_response_section& entry, bool) const {
  auto row = boost::make_shared<directory_cache_storage_db::record_directories>();
  row->id.set(entry.get_value("SharingID"));
  row->name.set(entry.get_value("Name"));
  // Fixed to false because the caller's short_info argument is ignored; this reader takes the same
  // two keys either way.
  row->short_info.set(false);
  return row;
}

std::string file_list_parser::section_name() const { return "Files"; }

boost::shared_ptr<directory_cache_storage_db::record_files> file_list_parser::parse(
    const request_response_section& entry, bool short_info) const {
  auto row = boost::make_shared<directory_cache_storage_db::record_files>();
  row->id.set(entry.get_value("FileId"));
  row->name.set(entry.get_value("Name"));
  row->size.set(transport::get_response_int64(entry, "Size"));
  row->time_modified.set(transport::get_response_int64(entry, "DateModified"));
  row->access.set(transport::get_response_int(entry, "Access"));
  row->link.set(entry.get_value("Link"));
  // The key and column names do not pair up by wording: the temporary link goes to stream_link,
  // the other one to stream_link2.
  row->stream_link.set(entry.get_value("TempStreamingLink"));
  row->stream_link2.set(entry.get_value("StreamingLink"));
  row->direct_link.set(entry.get_value("DownloadLink"));
  row->direct_link2.set(entry.get_value("DownloadLink"));
  row->edit_link.set(text_or(entry, "EditLink", std::string()));
  row->file_group_id.set(entry.get_value("GroupID"));
  // A missing and an empty "Version" both give 0, while "7" gives 7. Testing the text first keeps
  // an empty value away from the number conversion; other text that is not a number still fails
  // the entry.
  const std::string version = text_or(entry, "Version", std::string());
  row->version.set(version.empty() ? 0 : transport::get_response_int(entry, "Version"));
  row->short_info.set(short_info);
  // Files fall back to -1 where folders fall back to 0, so a file whose entry lacks the key stays
  // distinct from one reported as 0.
  row->encrypted.set(int_or(entry, "Encrypted", -1));
  row->time_deleted.set(int64_or_any(entry, "DateTrashed", 0));
  row->hash.set(text_or_any(entry, "FileHash"));
  if (!short_info) {
    row->description.set(entry.get_value("Description"));
    row->price.set(0.0);
    // Only whether a password exists is kept; its text never enters the row.
    row->has_password.set(!entry.get_value("Password").empty());
  }
  return row;
}

// ---- trash listing -----------------------------------------------------------------------------

std::string trash_directory_list_parser::section_name() const { return "Folders"; }

boost::shared_ptr<directory_cache_storage_db::record_directories> trash_directory_list_parser::parse(
    const request_response_section& entry, bool short_info) const {
  auto row = boost::make_shared<directory_cache_storage_db::record_directories>();
  row->id.set(entry.get_value("FolderID"));
  row->name.set(entry.get_value("Name"));
  row->time_created.set(transport::get_response_int64(entry, "DateCreated"));
  row->time_modified.set(transport::get_response_int64(entry, "DateModified"));
  // Mandatory here, whereas directory_list_parser turns a missing or malformed "DateTrashed" into
  // 0.
  row->time_deleted.set(transport::get_response_int64(entry, "DateTrashed"));
  row->is_share.set(vfs_quillmere::get_response_flag(entry, "Shared"));
  row->is_homefolder.set(false);
  row->access.set(transport::get_response_int(entry, "Access"));
  row->encrypted.set(int_or(entry, "Encrypted", 0));
  row->short_info.set(short_info);
  // Unlike in directory_list_parser, the link belongs to the full listing only, and the display
  // and public access columns are not set in either form.
  if (!short_info) {
    row->description.set(entry.get_value("Description"));
    row->link.set(entry.get_value("Link"));
  }
  return row;
}

std::string trash_file_list_parser::section_name() const { return "Files"; }

boost::shared_ptr<directory_cache_storage_db::record_files> trash_file_list_parser::parse(
    const request_response_section& entry, bool short_info) const {
  // Streaming, direct and edit links, version, hash and price are not read for trashed files, so
  // those columns are left as a new row has them.
  auto row = boost::make_shared<directory_cache_storage_db::record_files>();
  row->id.set(entry.get_value("FileId"));
  row->name.set(entry.get_value("Name"));
  row->file_group_id.set(entry.get_value("GroupID"));
  row->size.set(transport::get_response_int64(entry, "Size"));
  row->link.set(entry.get_value("Link"));
  row->time_modified.set(transport::get_response_int64(entry, "DateModified"));
  row->time_deleted.set(transport::get_response_int64(entry, "DateTrashed"));
  row->access.set(transport::get_response_int(entry, "Access"));
  row->encrypted.set(int_or(entry, "Encrypted", -1));
  row->short_info.set(short_info);
  if (!short_info) {
    row->description.set(entry.get_value("Description"));
    row->has_password.set(!entry.get_value("Password").empty());
  }
  return row;
}

}  // namespace vfs_quillmere
