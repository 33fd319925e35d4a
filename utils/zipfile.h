// Zip archives written anew: files and directory entries added by path, written when closed.
#pragma once

#include "platform/files/path.h"

#include <boost/shared_ptr.hpp>

#include <string>

struct zip;

namespace utils {

class zipfile {
 public:
  virtual ~zipfile() = default;
  // Adds a file under its own name, without its folders. Its content is read when the archive is closed.
  virtual void add_file(const win::path& path) = 0;
  // Adds a directory entry named after the path's last element.
  virtual void add_directory(const win::path& path) = 0;
  // Writes the archive. A failure keeps it open, so a later close can try again.
  virtual void close() = 0;
};

class zipfile_impl : public zipfile {
 public:
  // Every archive is made anew (the flag changes nothing): an existing file is replaced at close.
  zipfile_impl(const win::path& path, bool create);
  ~zipfile_impl() override;
  zipfile_impl(const zipfile_impl&) = delete;
  zipfile_impl& operator=(const zipfile_impl&) = delete;

  void add_file(const win::path& path) override;
  void add_directory(const win::path& path) override;
  void close() override;

 private:
  void _open(const win::path& path, bool create);

  ::zip* m_zip = nullptr;
  std::string m_host;  // the archive's host file, for the writers' lock and the sweep of temporaries
};

// Removes the temporaries that writers of the archive killed while writing left beside it
// ("<archive>.XXXXXX"); a write in progress is waited for. Every close does this before it writes.
void remove_stale_zip_temporaries(const win::path& archive);

// A new archive at the path. Failures throw utils_exception with libzip's text.
boost::shared_ptr<zipfile> create_zipfile(const win::path& path);

}  // namespace utils
