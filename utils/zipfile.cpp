// Zip archives over libzip: paths and entry names go to libzip as UTF-8, host paths through the drive table.
#include "utils/zipfile.h"

#include "platform/files/drives.h"
#include "utils/exceptions.h"
#include "utils/text_conversion.h"

#include <zip.h>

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

}  // namespace

zipfile_impl::zipfile_impl(const win::path& path, bool create) { _open(path, create); }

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
  m_zip = zip_open(host_file(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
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
  if (zip_close(m_zip) == -1) throw utils_exception(zip_strerror(m_zip));
  m_zip = nullptr;
}

boost::shared_ptr<zipfile> create_zipfile(const win::path& path) {
  return boost::shared_ptr<zipfile>(new zipfile_impl(path, true));
}

}  // namespace utils
