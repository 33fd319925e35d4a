// The rotating logger: resolution of the log path, the cross-process lock, daily rotation into zip archives, markers.
#include "utils/logger.h"

#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/core/system_time.h"
#include "platform/files/attributes.h"
#include "platform/files/file_handle.h"
#include "platform/kernel/sync.h"
#include "utils/filesystem/copy_remove.h"
#include "utils/filesystem/directory_iterator.h"
#include "utils/filesystem/filesystem.h"
#include "utils/interprocess/named_mutex.h"
#include "utils/text_conversion.h"
#include "utils/zipfile.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/date_time/posix_time/time_formatters.hpp>
#include <boost/format.hpp>

#include <ctime>
#include <cwctype>
#include <map>
#include <vector>

namespace utils {
namespace {

// A log larger than this at rotation is dropped rather than archived.
constexpr std::int64_t k_max_rotated_size = 524288000;
// rotate() applies this after packing, so the archive it has just made counts too.
constexpr std::size_t k_kept_archives = 5;

// Days are compared and named in local time, so a log changes at local midnight rather than at
// midnight UTC.
std::tm local_date(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  localtime_r(&t, &parts);
  return parts;
}

// The log is written through a raw Win32 handle, which translates no line ends, so "a\nb" becomes
// "a\r\nb" here. The reserve allows for about one line end in 16 characters.
std::string text_mode(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// "{stem}_{date}{ext}", else the first of "{stem}_{date}(3){ext}", "(4)", ... that is free both as a
// log and as an archive, so that no archive of an earlier rotation is ever written over.
win::path free_dated_name(const win::path& folder, const std::wstring& dated, const std::wstring& extension) {
  win::path candidate = folder / (dated + extension);
  auto taken = [](const win::path& p) {
    win::path archive = p;
    archive += L".zip";
    return filesystem::exists(p) || filesystem::exists(archive);
  };
  // With "app_20240105.log.zip" present, the plain name counts as taken even when the log itself
  // is gone, and "app_20240105(3).log" is tried next.
  for (int counter = 3; taken(candidate); ++counter)
    candidate = folder / (dated + L"(" + std::to_wstring(counter) + L")" + extension);
  return candidate;
}

// Packs a dated log into "{name}.zip" and removes it. A failure leaves the dated log as it is.
void pack(const win::path& dated) {
  // The removal has to stay last: an exception from adding or closing skips it, and the dated log
  // survives for tidy() to try again.
  try {
    win::path archive_path = dated;
    archive_path += L".zip";
    auto archive = create_zipfile(archive_path);
    archive->add_file(dated);
    archive->close();
    filesystem::remove(dated, false);
  } catch (const std::exception&) {
    // The dated log stays unpacked beside the log; nothing is lost.
  }
}

// The length of "_{8 digits}" or "_{8 digits}({n})" at the start of `rest`; 0 when it is neither.
std::size_t date_part_length(const std::wstring& rest) {
  // Nine characters are the underscore and the eight digits.
  if (rest.size() < 9 || rest[0] != L'_') return 0;
  for (std::size_t i = 1; i < 9; ++i)
    if (!std::iswdigit(rest[i])) return 0;
  if (rest.size() > 9 && rest[9] == L'(') {
    // In "_20240105(12).log" the bracket opens at 9 and closes at 12, so the length is 13. An
    // empty "()" closes at 10 and is refused.
    std::size_t close = rest.find(L')', 10);
    if (close == std::wstring::npos || close == 10) return 0;
    for (std::size_t i = 10; i < close; ++i)
      if (!std::iswdigit(rest[i])) return 0;
    return close + 1;
  }
  return 9;
}

}  // namespace

// The lock comes first because the folder work, rotation, tidying and start marker all touch files
// that other loggers may use. If a later step throws, the mutex member is destroyed with its owned
// flag set, and that releases the lock.
logger::logger(win::path path, std::string name, bool interprocess_lock) : m_name(std::move(name)) {
  if (interprocess_lock) {
    // Only the file name goes in, since a kernel object name may hold no backslash after its
    // "Local\" prefix. That prefix limits the lock to one Windows session.
    std::wstring mutex_name = (boost::wformat(L"Local\\Logger_Mutex_%1%") % path.filename().wstring()).str();
    m_mutex.reset(new interprocess::named_mutex(mutex_name, interprocess::create_or_open));
    m_mutex->lock();
  }

  if (path.has_root_name() && path.has_root_directory()) {
    m_path = path;
  } else {
    win::path folder = filesystem::get_temp_directory(L"Quillmere") / L"Logger";
    filesystem::create_directories(folder);
    m_path = folder / path;
  }
  // Covers an absolute path with a missing folder and a relative one with subfolders, such as
  // "sub\app.log".
  win::path folder = m_path.parent_path();
  if (!filesystem::exists(folder)) filesystem::create_directories(folder);

  // Rotation goes first, so a dated log that it could not pack gets a second try in tidy() at
  // once.
  rotate();
  tidy();

  if (!m_name.empty()) {
    m_start_time = boost::posix_time::microsec_clock::universal_time();
    write(get_time_string() + "vvv-------------------------------------- " + m_name + "\n");
  }
}

// The end marker is written while the lock is still held, so it lands before the start marker of
// the next waiting logger. A Win32 mutex belongs to the thread that acquired it, so a logger with
// the lock must be destroyed on the thread that constructed it.
logger::~logger() {
  try {
    if (!m_name.empty()) {
      auto elapsed = boost::posix_time::microsec_clock::universal_time() - m_start_time;
      write(get_time_string() + "^^^--------------------------------------" + m_name + " (time = " +
            boost::posix_time::to_simple_string(elapsed) + ")\n");
    }
  } catch (const std::exception&) {
    // The end marker is not worth an exception out of a destructor.
  }
  if (m_mutex && m_mutex->owned()) {
    ::ReleaseMutex(m_mutex->handle());
    // Without this the mutex's own destructor would release it a second time.
    m_mutex->set_owned(false);
  }
  m_mutex.reset();
}

void logger::write(std::string text) {
  // Append access alone makes the system put each write at the current end of the file.
  // OPEN_ALWAYS brings the log back when a rotation has moved it away.
  HANDLE file = ::CreateFileW(filesystem::make_long_path(m_path).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string bytes = text_mode(text);
  DWORD written = 0;
  // One write per call: other processes' appends never land inside it.
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
}

std::string logger::get_time_string() {
  char date[9] = {};
  char time[9] = {};
  _strdate_s(date, sizeof date);
  _strtime_s(time, sizeof time);
  return std::string(date) + " " + time + ": ";
}

// Works in two passes: the listing only collects names, and files are changed afterwards, so new
// archives and renamed logs cannot turn up in the running enumeration.
void logger::tidy() {
  const win::path folder = m_path.parent_path();
  const std::wstring stem = m_path.stem().wstring();
  const std::wstring extension = m_path.extension().wstring();
  std::vector<win::path> dated_logs;
  std::vector<win::path> archives_with_temporaries;
  try {
    for (auto& entry : filesystem::directory_iterator(folder, stem + L"_*")) {
      if (entry.status().type() == boost::filesystem::directory_file) continue;
      const std::wstring name = entry.path().filename().wstring();
      const std::wstring rest = name.substr(stem.size());
      const std::size_t date_length = date_part_length(rest);
      // For "app.log", "app_error.log" has no date part and is passed over, while
      // "app_20240105.log.zip" gets through with the tail ".zip" and then matches neither case
      // below.
      if (date_length == 0 || rest.compare(date_length, extension.size(), extension) != 0) continue;
      const std::wstring tail = rest.substr(date_length + extension.size());
      if (tail.empty())
        dated_logs.push_back(entry.path());
      else if (tail.size() == 11 && tail.compare(0, 5, L".zip.") == 0)
        archives_with_temporaries.push_back(folder / name.substr(0, name.size() - 7));
    }
  } catch (const std::exception&) {
    return;  // nothing matches, or the folder cannot be listed: nothing to tidy
  }
  for (const win::path& archive : archives_with_temporaries) {
    try {
      remove_stale_zip_temporaries(archive);
    } catch (const std::exception&) {
    }
  }
  // Taken by value because the path is replaced after a rename. Each log has its own try, so one
  // failure does not keep the others from being packed.
  for (win::path dated : dated_logs) {
    try {
      win::path archive = dated;
      archive += L".zip";
      if (filesystem::exists(archive)) {
        // Packed before, or a name of an older rotation: packed again under a free name of its date.
        const std::wstring name = dated.stem().wstring();
        // Drops an earlier number: "app_20240105(3)" becomes "app_20240105", so the free name gets
        // one number and not "(3)(3)".
        const std::wstring date_only = name.substr(0, stem.size() + 9);
        win::path renamed = free_dated_name(folder, date_only, extension);
        filesystem::rename(dated, renamed, false);
        dated = renamed;
      }
      pack(dated);
    } catch (const std::exception&) {
    }
  }
}

// The creation time decides the log's day, not the last write, so a log begun yesterday is rotated
// even if it was written to a minute ago. A log of today is left alone.
void logger::rotate() {
  if (!filesystem::exists(m_path)) return;

  std::int64_t created = filesystem::get_file_creation_time(m_path);
  std::tm created_date = local_date(created);
  std::tm today = local_date(static_cast<std::int64_t>(std::time(nullptr)));
  if (created_date.tm_year == today.tm_year && created_date.tm_mon == today.tm_mon &&
      created_date.tm_mday == today.tm_mday)
    return;

  if (filesystem::get_file_size(m_path) > k_max_rotated_size) {
    filesystem::remove(m_path, false);
    return;
  }

  // The name carries the day the log was begun, not the day of the rotation.
  char date[16];
  std::strftime(date, sizeof date, "%Y%m%d", &created_date);
  const win::path folder = m_path.parent_path();
  const std::wstring stem = m_path.stem().wstring();
  const std::wstring extension = m_path.extension().wstring();
  const std::wstring dated = stem + L"_" + utf8_to_wstring(date);
  const win::path candidate = free_dated_name(folder, dated, extension);

  // Moved aside before packing, so lines written meanwhile go to a new file and not into the one
  // being archived.
  filesystem::rename(m_path, candidate, false);

  // Windows can give a file re-created under a just-freed name the creation time of the old one.
  // The time is therefore set explicitly; otherwise the new log would look like yesterday's and be
  // rotated again. CREATE_NEW leaves a log that another writer has already made untouched.
  HANDLE fresh = ::CreateFileW(filesystem::make_long_path(m_path).c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (fresh != INVALID_HANDLE_VALUE) {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    ::SetFileTime(fresh, &now, nullptr, nullptr);
    ::CloseHandle(fresh);
  }

  pack(candidate);

  // Keyed by creation time, so the first entry is the oldest and is the one to go.
  std::map<std::int64_t, win::path> archives;
  for (auto& entry : filesystem::directory_iterator(folder, stem + L"_*.zip")) {
    if (entry.status().type() == boost::filesystem::directory_file) continue;
    archives.emplace(filesystem::get_file_creation_time(entry.path()), entry.path());
  }
  while (archives.size() > k_kept_archives) {
    filesystem::remove(archives.begin()->second, false);
    archives.erase(archives.begin());
  }
}

}  // namespace utils
