// Information about a process: its owner, executable, modules, threads, platform and running time,
// and the records of one module and of a module file's version resource.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/types.h"
#include "platform/files/path.h"

struct VS_FIXEDFILEINFO;

namespace utils::debug {

enum process_platform_type { platform_unknown = 0, platform_x86 = 1, platform_amd64 = 2, platform_ia64 = 3, platform_wow64 = 4 };

// One module of a process. Made from a path alone, it takes the handle of the module loaded here
// under that path, or else opens the file as data (and frees it when destroyed); a file that
// cannot be opened leaves the handle null, and the record still names the file.
class module_info {
 public:
  module_info(const win::path& path, HMODULE handle);
  explicit module_info(const win::path& path);
  virtual ~module_info();
  module_info(module_info&& other) noexcept;
  module_info& operator=(module_info&& other) noexcept;
  module_info(const module_info&) = delete;
  module_info& operator=(const module_info&) = delete;

  const win::path& get_path() const { return m_path; }
  HMODULE get_handle() const { return m_handle; }
  bool is_loaded_as_data() const { return m_loaded_as_data; }
  // The last element of the path.
  std::wstring get_file_name() const;

 private:
  void release();

  bool m_loaded_as_data = false;
  win::path m_path;
  HMODULE m_handle = nullptr;
};

struct thread_info {
  DWORD thread_id = 0;
};

// The version resource of a module file, read when constructed. Failures of the system calls are
// the utility library's error for the Win32 error; a block without translations is a plain
// utils_exception ("Can't get module version info" or, for an empty table, the same with ":").
class module_version_info {
 public:
  explicit module_version_info(const win::path& module_path);
  virtual ~module_version_info();

  struct file_version {
    unsigned major = 0, minor = 0, build = 0, revision = 0;
  };
  file_version get_file_version() const;
  // The string value `name` (UTF-8) of the first translation, in UTF-8.
  std::string _query_file_info_value(const std::string& name) const;
  // The root block's fixed information.
  const ::VS_FIXEDFILEINFO* _query_fixed_file_info() const;

 private:
  void _init();

  win::path m_path;
  std::shared_ptr<std::vector<BYTE>> m_data;
  std::wstring m_prefix;  // "\StringFileInfo\%04X%04X\"
};

class process_info {
 public:
  // The calling process.
  process_info();
  explicit process_info(DWORD process_id);
  virtual ~process_info();

  DWORD get_process_id() const { return m_process_id; }

  // The SID of the process's token user in its string form ("S-1-5-18", "S-1-5-21-..."), UTF-8.
  std::string get_owner_sid() const;

  // The executable: for this process its module path; for another the device path of its image
  // turned into a drive path (no drive matches: the error for 0x80070003).
  module_info get_executable_module() const;
  // Appends the process's modules and threads, in snapshot order.
  void get_modules_list(std::vector<module_info>& modules) const;
  void get_threads_list(std::vector<thread_info>& threads) const;
  process_platform_type get_platform_type() const;
  // Whole seconds since the process was created.
  std::int64_t get_process_uptime() const;

 private:
  DWORD m_process_id;
};

}  // namespace utils::debug
