// Folder listings with a search pattern, and the machine's drives for the folder "/".
#pragma once

#include "platform/core/types.h"
#include "platform/files/path.h"

#include <boost/filesystem/file_status.hpp>

#include <cstdint>
#include <memory>
#include <optional>

struct WIN32_FIND_DATAW;

namespace utils::filesystem {

// What a folder listing read of one item besides its name.
struct listed_record {
  DWORD attributes = 0;
  FILETIME creation_time{};
  FILETIME access_time{};
  FILETIME write_time{};
  std::uint64_t size = 0;
};

// One listed item: its path and the statuses read from the listing (status follows a link, symlink
// status describes the link itself and is unset, type status_error, for items that are no link),
// and for items of a folder (not of the drive list) the rest of what the listing read.
class directory_entry {
 public:
  directory_entry() = default;
  directory_entry(win::path p, boost::filesystem::file_status status, boost::filesystem::file_status symlink_status)
      : path_(std::move(p)), status_(status), symlink_status_(symlink_status) {}

  const win::path& path() const { return path_; }
  boost::filesystem::file_status status() const { return status_; }
  boost::filesystem::file_status symlink_status() const { return symlink_status_; }

  const std::optional<listed_record>& listed() const { return listed_; }

  void assign(win::path p, boost::filesystem::file_status status, boost::filesystem::file_status symlink_status,
              std::optional<listed_record> listed = std::nullopt) {
    path_ = std::move(p);
    status_ = status;
    symlink_status_ = symlink_status;
    listed_ = listed;
  }

 private:
  win::path path_;
  boost::filesystem::file_status status_{boost::filesystem::status_error, boost::filesystem::perms_not_known};
  boost::filesystem::file_status symlink_status_{boost::filesystem::status_error, boost::filesystem::perms_not_known};
  std::optional<listed_record> listed_;
};

// What a listing of its folder would read of one item, read for that item alone; none when the
// path names a drive or share root, ends in a separator or "." or "..", or holds search
// characters (`error` then ERROR_SUCCESS: nothing was read), or when the read fails (`error` the
// Win32 code).
std::optional<listed_record> read_listed(const win::path& p, DWORD* error = nullptr);

namespace detail {

class directory_itr_base {
 public:
  virtual ~directory_itr_base() = default;
  // False when there is no (further) entry.
  virtual bool begin(const win::path& folder, const win::path& pattern) = 0;
  virtual bool increment() = 0;
  virtual const directory_entry& dereference() const = 0;
};

// The entries of a folder; the search stays open between steps.
class directory_itr_imp : public directory_itr_base {
 public:
  ~directory_itr_imp() override;
  bool begin(const win::path& folder, const win::path& pattern) override;
  bool increment() override;
  const directory_entry& dereference() const override { return entry_; }

 private:
  void assign_listed(win::path item, const WIN32_FIND_DATAW& record);

  HANDLE search_ = nullptr;
  directory_entry entry_;
  std::optional<win::path> folder_;
};

// The volumes that have a drive path, as their first drive path (C:\).
class volume_itr_imp : public directory_itr_base {
 public:
  ~volume_itr_imp() override;
  bool begin(const win::path& folder, const win::path& pattern) override;
  bool increment() override;
  const directory_entry& dereference() const override { return entry_; }

 private:
  HANDLE search_ = nullptr;
  directory_entry entry_;
};

// The status and symlink status of a listed item from its attributes; `long_path` is the item's
// extended-length path, opened to read the reparse data of reparse points.
void status_from_listing(const win::path& long_path, DWORD attributes, boost::filesystem::file_status& status,
                         boost::filesystem::file_status& symlink_status);

// Boost's status of a path as the system sees it: regular file or directory (links followed),
// file_not_found for a missing item or an unreachable drive, status_error otherwise.
boost::filesystem::file_status path_status(const win::path& p);

// Boost's symlink status of a path: symlink_file for a symbolic link, reparse_file for another
// reparse point, else as path_status.
boost::filesystem::file_status path_symlink_status(const win::path& p);

}  // namespace detail

// Lists `folder` with `pattern`, or the drives when the folder is exactly "/". A default-constructed
// iterator is the end; copies share one listing. Failures throw the utils exceptions ("Find first
// file", "Find next file", "Find first volume", "Find next volume", "Get volume path from volume
// name").
class directory_iterator {
 public:
  // What post-increment hands back: the entry as it was before the step.
  class entry_proxy {
   public:
    explicit entry_proxy(directory_entry entry) : entry_(std::move(entry)) {}
    const directory_entry& operator*() const { return entry_; }
    const directory_entry* operator->() const { return &entry_; }

   private:
    directory_entry entry_;
  };

  directory_iterator() = default;
  directory_iterator(const win::path& folder, const win::path& pattern);

  const directory_entry& operator*() const { return imp_->dereference(); }
  const directory_entry* operator->() const { return &imp_->dereference(); }
  directory_iterator& operator++();
  entry_proxy operator++(int);

  bool operator==(const directory_iterator& other) const { return imp_ == other.imp_; }
  bool operator!=(const directory_iterator& other) const { return imp_ != other.imp_; }

 private:
  std::shared_ptr<detail::directory_itr_base> imp_;
};

// Range-for over an iterator: for (auto& entry : directory_iterator(folder, L"*")).
inline const directory_iterator& begin(const directory_iterator& it) { return it; }
inline directory_iterator end(const directory_iterator&) { return directory_iterator(); }

}  // namespace utils::filesystem
