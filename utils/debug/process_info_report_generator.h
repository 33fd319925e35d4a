// Reports of the current process: the UTF-16 text report (time, system, exception, executable,
// modules) and the dump.
#pragma once

#include <string>

#include "platform/core/types.h"
#include "platform/files/path.h"
#include "platform/kernel/exceptions.h"
#include "utils/debug/process_info.h"
#include "utils/filesystem/file.h"

namespace utils::debug {

class process_info_report_generator {
 public:
  process_info_report_generator();
  virtual ~process_info_report_generator();
  process_info_report_generator(const process_info_report_generator&) = delete;
  process_info_report_generator& operator=(const process_info_report_generator&) = delete;

  // The report without the exception section; on a failure the report is closed and the failure
  // raised again.
  void generate_process_info_file(const win::path& report_path);
  // The report with the exception section; a failure is raised and the report keeps what was
  // written.
  void generate_exception_info_file(const win::path& report_path, EXCEPTION_POINTERS* exception_pointers);
  // The dump of this process with the exception of the calling thread (pointers may be null).
  void generate_process_minidump_file(const win::path& dump_path, EXCEPTION_POINTERS* exception_pointers);

  // "Current time: ..." for the moment it is called.
  static std::wstring current_time_line();

 private:
  void _generate(const win::path& report_path, EXCEPTION_POINTERS* exception_pointers, bool with_exception);
  void _open(const win::path& report_path);
  void _close();
  // One entry: formatted, CR LF and LF inside turned into blanks, appended with CR LF.
  void _write(const wchar_t* format, ...);
  void _write_time_and_os();
  void _write_exception_section(EXCEPTION_POINTERS* exception_pointers);
  void _write_process_section();

  process_info m_process;
  int m_target = 0;  // 0 closed, 1 writing to the report file
  utils::filesystem::file m_file;
};

}  // namespace utils::debug
