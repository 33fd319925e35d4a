// The crash catcher: crash parameters in an INI file of the temporary folder, and the top-level
// filter that writes the dump and the report and starts the handler program after a crash.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "platform/core/types.h"
#include "platform/files/path.h"
#include "platform/kernel/exceptions.h"

namespace utils::debug {

class unhandled_exception_catcher_base {
 public:
  virtual ~unhandled_exception_catcher_base() = default;
  virtual void set_handler_process(const win::path& handler, const std::string& arguments, bool files_in_ini) = 0;
  virtual bool add_file(int kind, const win::path& path) = 0;
  virtual void install() = 0;
};

class unhandled_exception_catcher : public unhandled_exception_catcher_base {
 public:
  // Kinds of add_file.
  static constexpr int custom_file = 0;
  static constexpr int minidump_file = 1;
  static constexpr int exception_info_file = 2;

  // The process's one catcher, made on the first call.
  static std::shared_ptr<unhandled_exception_catcher> instance();

  // Removes the crash parameter file, whatever happens.
  ~unhandled_exception_catcher() override;

  // "handler_process" (UTF-8), "handler_process_arguments" when not empty,
  // "handler_process_files_in_ini" = 1 when set.
  void set_handler_process(const win::path& handler, const std::string& arguments, bool files_in_ini) override;
  // Kind 1 "minidump_file", 2 "exception_info_file" (an empty path: the process-related one with
  // "dmp" or "info.txt"), 0 "custom_file<n>" (a path is needed). Anything else, or kind 0 without
  // a path: std::exception "Invalid argument", nothing written.
  bool add_file(int kind, const win::path& path) override;
  // Writes the parameters to the "uec.ini" file (the INI writer's failure reaches the caller and
  // no filter is set), then sets the top-level filter.
  void install() override;

  // The temporary folder joined with "<executable name with '.' as '_'>_<process id>.<extension>".
  static win::path get_process_related_file_path(const std::wstring& extension);
  // The same for a given executable file name and process id.
  static win::path make_process_related_file_path(const std::wstring& executable_name, DWORD process_id,
                                                   const std::wstring& extension);
  // Starts "\"handler\" arguments \"file\"..." and waits for its end.
  static void execute_handler_process(const win::path& handler, const std::vector<win::path>& files,
                                      const std::string& arguments);
  static LONG top_level_exception_filter(EXCEPTION_POINTERS* exception_pointers);

  // The parameters as they stand (for tests and the handler's side).
  const boost::property_tree::ptree& parameters() const { return m_parameters; }

 private:
  unhandled_exception_catcher() = default;

  boost::property_tree::ptree m_parameters;
  int m_custom_file_count = 0;
};

}  // namespace utils::debug
