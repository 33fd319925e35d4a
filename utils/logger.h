// The rotating logger: appends lines to a log file, moves a log of an earlier day into a dated zip archive.
#pragma once

#include "platform/files/path.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace utils {

namespace interprocess {
class named_mutex;
}

// One batch of log lines. Construction takes the cross-process lock (when asked), rotates a log of an
// earlier day (after tidying what killed rotations left) and writes the start marker (when named); destruction writes the end marker and
// releases the lock. The file is open only while a line is written.
class logger {
 public:
  // A relative path lands in the "Logger" folder of the temporary "Quillmere" folder; an absolute
  // one (root name and root directory) is used as given. With the lock, every logger of every
  // process that logs to a file of the same name waits for the one before it.
  logger(win::path path, std::string name, bool interprocess_lock);
  ~logger();
  logger(const logger&) = delete;
  logger& operator=(const logger&) = delete;

  // Appends the bytes as given; every "\n" becomes "\r\n". A file that cannot be opened takes nothing.
  void write(std::string text);

  // "MM/DD/YY HH:MM:SS: " of the local time, the start of every line.
  static std::string get_time_string();

  const win::path& path() const { return m_path; }

  // Logs of another day moved aside, packed into {stem}_{date}{ext}.zip; five archives are kept.
  void rotate();
  // What killed rotations left in the log's folder: dated logs are packed into archives of free
  // names, and the zip writer's temporaries of this log's archives are removed.
  void tidy();

 private:
  std::string m_name;
  win::path m_path;
  boost::posix_time::ptime m_start_time;
  boost::shared_ptr<interprocess::named_mutex> m_mutex;
};

}  // namespace utils
