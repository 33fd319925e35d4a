// Readers of the entries of a folder listing answer: each turns one entry section of the answer
// into a new row of the directory cache. The directory cache stores what they return.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "client/db/cache/directory_cache_storage_db.h"
#include "client/transport/request_response.h"

namespace vfs_quillmere {

// Folder entries. A missing required key throws transport::item_not_found_exception, a bad number
// boost::bad_lexical_cast; the columns the reader does not know stay NULL.
class directory_list_parser_base {
 public:
  virtual ~directory_list_parser_base() = default;
  // The name of the answer's section that holds the entries.
  virtual std::string section_name() const = 0;
  virtual boost::shared_ptr<directory_cache_storage_db::record_directories> parse(
      const transport::request_response_section& entry, bool short_info) const = 0;
};

// File entries, with the same failure rules.
class file_list_parser_base {
 public:
  virtual ~file_list_parser_base() = default;
  virtual std::string section_name() const = 0;
  virtual boost::shared_ptr<directory_cache_storage_db::record_files> parse(
      const transport::request_response_section& entry, bool short_info) const = 0;
};

// "Folders" of a folder listing.
class directory_list_parser : public directory_list_parser_base {
 public:
  std::string section_name() const override;
  boost::shared_ptr<directory_cache_storage_db::record_directories> parse(
      const transport::request_response_section& entry, bool short_info) const override;
};

// "SharedFolders" of a sharing user's listing: a folder entry plus its "SharingID".
class shared_directory_list_parser : public directory_list_parser {
 public:
  std::string section_name() const override;
  boost::shared_ptr<directory_cache_storage_db::record_directories> parse(
      const transport::request_response_section& entry, bool short_info) const override;
};

// "SharedUsers": one row per user who shares folders (id from "SharingID", the name), always
// in long form.
class shared_user_list_parser : public directory_list_parser_base {
 public:
  std::string section_name() const override;
  boost::shared_ptr<directory_cache_storage_db::record_directories> parse(
      const transport::request_response_section& entry, bool short_info) const override;
};

// "Files" of a folder listing.
class file_list_parser : public file_list_parser_base {
 public:
  std::string section_name() const override;
  boost::shared_ptr<directory_cache_storage_db::record_files> parse(const transport::request_response_section& entry,
                                                                    bool short_info) const override;
};

// Entries of the trash listing: "DateTrashed" is required; no links, versions or hashes are read,
// and "Description", "Password" and a folder's "Link" only with the full information.
class trash_directory_list_parser : public directory_list_parser_base {
 public:
  std::string section_name() const override;
  boost::shared_ptr<directory_cache_storage_db::record_directories> parse(
      const transport::request_response_section& entry, bool short_info) const override;
};

class trash_file_list_parser : public file_list_parser_base {
 public:
  std::string section_name() const override;
  boost::shared_ptr<directory_cache_storage_db::record_files> parse(const transport::request_response_section& entry,
                                                                    bool short_info) const override;
};

// A flag of an answer: false for "False" in any letter case and for "0", true for any other
// text; a missing name throws transport::item_not_found_exception.
bool get_response_flag(const transport::request_response_section& section, const std::string& name);

}  // namespace vfs_quillmere
