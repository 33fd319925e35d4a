// Zip archives over libzip: paths and entry names go to libzip as UTF-8, host paths through the drive table.
#include "utils/zipfile.h"

#include "platform/files/drives.h"
#include "utils/crypto/digest.h"
#include "utils/exceptions.h"
#include "utils/interprocess/named_mutex.h"
#include "utils/text_conversion.h"

#include <zip.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace utils {
namespace {

// The file libzip reads or writes for a Windows path.
std::string host_file(const win::path& path) {
  try {
    return win::host_path(path);
  } catch (const std::runtime_error& e) {
    throw utils_exception(e.what());
  }
}

std::string entry_name(const win::path& path) { return wstring_to_utf8(path.filename().wstring()); }

// Writers of one archive take turns, in this process and others, from the sweep of old temporaries
// to the end of their own write: a temporary found under this lock belongs to a writer that died.
class archive_write_lock {
 public:
  explicit archive_write_lock(const std::string& host)
      : mutex_(lock_name(host), interprocess::create_or_open) {
    mutex_.lock();
  }
  ~archive_write_lock() { mutex_.unlock(); }

 private:
  static std::wstring lock_name(const std::string& host) {
    qm_crypt::md5 digest;
    digest.update(host.data(), static_cast<unsigned>(host.size()));
    unsigned char md5[16];
    digest.final(md5, sizeof md5);
    std::wstring name = L"Local\\Zip_Archive_";
    static const wchar_t hex[] = L"0123456789abcdef";
    for (unsigned char b : md5) {
      name += hex[b >> 4];
      name += hex[b & 0xf];
    }
    return name;
  }
  interprocess::named_mutex mutex_;
};

// libzip writes an archive as "<archive>.XXXXXX" beside it and renames that over the archive.
void remove_temporaries_of(const std::string& host) {
  const std::filesystem::path archive(host);
  const std::string prefix = archive.filename().string() + ".";
  std::error_code error;
  for (std::filesystem::directory_iterator it(archive.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    bool random_tail = true;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
      random_tail = random_tail && std::isalnum(static_cast<unsigned char>(name[i]));
    std::error_code ignored;
    if (random_tail && it->is_regular_file(ignored)) std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace

zipfile_impl::zipfile_impl(const win::path& path, bool create) { _open(path, create); }

void remove_stale_zip_temporaries(const win::path& archive) {
  const std::string host = host_file(archive);
  archive_write_lock lock(host);
  remove_temporaries_of(host);
}

zipfile_impl::~zipfile_impl() {
  if (!m_zip) return;
  try {
    close();
  } catch (const std::exception&) {
    // What could not be written is given up; a destructor reports nothing.
    zip_discard(m_zip);
    m_zip = nullptr;
  }
}

void zipfile_impl::_open(const win::path& path, bool) {
  int code = 0;
  m_host = host_file(path);
  m_zip = zip_open(m_host.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!m_zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw utils_exception(text);
  }
}

void zipfile_impl::add_file(const win::path& path) {
  zip_source_t* source = zip_source_file(m_zip, host_file(path).c_str(), 0, -1);
  if (!source) throw utils_exception(zip_strerror(m_zip));
  if (zip_file_add(m_zip, entry_name(path).c_str(), source, 0) == -1) {
    zip_source_free(source);
    throw utils_exception(zip_strerror(m_zip));
  }
}

void zipfile_impl::add_directory(const win::path& path) {
  zip_dir_add(m_zip, entry_name(path).c_str(), ZIP_FL_ENC_UTF_8);
}

void zipfile_impl::close() {
  if (!m_zip) return;
  archive_write_lock lock(m_host);
  remove_temporaries_of(m_host);
  if (zip_close(m_zip) == -1) throw utils_exception(zip_strerror(m_zip));
  m_zip = nullptr;
}

boost::shared_ptr<zipfile> create_zipfile(const win::path& path) {
  return boost::shared_ptr<zipfile>(new zipfile_impl(path, true));
}

}  // namespace utils
