// The crash catcher's parameters, their file and the filter that acts on them after a crash.
#include "utils/debug/unhandled_exception_catcher.h"

#include <algorithm>
#include <stdexcept>

#include <boost/format.hpp>
#include <boost/property_tree/ini_parser.hpp>

#include "platform/windows.h"
#include "utils/debug/process_info_report_generator.h"
#include "utils/exceptions.h"
#include "utils/filesystem/copy_remove.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

namespace utils::debug {

namespace {

// Collects what should happen after a crash and carries it out when one comes. Callers take
// instance(), name the handler and files, then call install(), which writes the parameters to an
// INI file and sets the filter; later changes need another install() to take effect. The filter is
// static and works from that file, not from the catcher's members. Both sides find the file
// because its name is derived from the executable name and process id. These keys are shared by
// the writing and the reading side, so they must change together.
const char* const k_handler = "handler_process";
const char* const k_arguments = "handler_process_arguments";
const char* const k_files_in_ini = "handler_process_files_in_ini";
const char* const k_minidump = "minidump_file";
const char* const k_exception_info = "exception_info_file";

// A std::exception carrying the text "Invalid argument".
class invalid_argument : public std::exception {
 public:
  const char* what() const noexcept override { return "Invalid argument"; }
};

// Numbers start at 0 and must have no gaps, because the filter stops reading at the first missing
// one.
std::string custom_key(int n) { return (boost::format("custom_file%1%") % n).str(); }

// The INI functions take a host file name.
std::string ini_file_name(const win::path& path) { return win::host_path(path); }

// Used for clean-up, where an exception would skip the steps after it. An empty path, for a file
// whose name was never worked out, is ignored.
void remove_quietly(const win::path& path) {
  try {
    if (!path.empty() && utils::filesystem::exists(path)) utils::filesystem::remove(path, false);
  } catch (const std::exception&) {
    // nothing more to do about it
  }
}

}  // namespace

std::shared_ptr<unhandled_exception_catcher> unhandled_exception_catcher::instance() {
  // The catcher lives until the process's statics are destroyed, and its destructor still needs
  // the path and file functions: their own statics are made first, so that they outlive it.
  static std::shared_ptr<unhandled_exception_catcher> catcher = [] {
    try {
      // The result is not needed; the call is made for its side effect on the statics.
      utils::filesystem::exists(get_process_related_file_path(L"uec.ini"));
    } catch (const std::exception&) {
      // the destructor will find out for itself
    }
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<unhandled_exception_catcher>(new unhandled_exception_catcher());
  }();
  return catcher;
}

unhandled_exception_catcher::~unhandled_exception_catcher() {
  try {
    utils::filesystem::remove(get_process_related_file_path(L"uec.ini"), false);
  } catch (...) {
    // the file may never have been written
  }
}

void unhandled_exception_catcher::set_handler_process(const win::path& handler, const std::string& arguments,
                                                      bool files_in_ini) {
  m_parameters.put(k_handler, wstring_to_utf8(handler.wstring()));
  // A key left out stands for the default: the filter then reads empty arguments and a zero flag.
  if (!arguments.empty()) m_parameters.put(k_arguments, arguments);
  if (files_in_ini) m_parameters.put(k_files_in_ini, 1);
}

bool unhandled_exception_catcher::add_file(int kind, const win::path& path) {
  // The range test relies on the three kinds being consecutive, 0 to 2. It comes before any change
  // to the parameters.
  if (kind < custom_file || kind > exception_info_file || (kind == custom_file && path.empty())) throw invalid_argument();
  win::path file = path;
  // For "app.exe" with process id 1234 this gives "app_exe_1234.dmp" or "app_exe_1234.info.txt" in
  // the temporary folder.
  if (file.empty()) file = get_process_related_file_path(kind == minidump_file ? L"dmp" : L"info.txt");
  std::string value = wstring_to_utf8(file.wstring());
  if (kind == minidump_file) {
    m_parameters.put(k_minidump, value);
  } else if (kind == exception_info_file) {
    m_parameters.put(k_exception_info, value);
  } else {
    m_parameters.put(custom_key(m_custom_file_count), value);
    // Counted after the value is stored, so a failed store leaves no gap in the numbers.
    ++m_custom_file_count;
  }
  return true;
}

void unhandled_exception_catcher::install() {
  // Written before the filter is set, since a crash straight afterwards already needs the file.
  boost::property_tree::ini_parser::write_ini(ini_file_name(get_process_related_file_path(L"uec.ini")), m_parameters);
  ::SetUnhandledExceptionFilter(&unhandled_exception_catcher::top_level_exception_filter);
}

win::path unhandled_exception_catcher::make_process_related_file_path(const std::wstring& executable_name,
                                                                      DWORD process_id, const std::wstring& extension) {
  std::wstring name = executable_name;
  // Dots are replaced in the name alone: "my.app.exe", 42 and "uec.ini" give
  // "my_app_exe_42.uec.ini".
  std::replace(name.begin(), name.end(), L'.', L'_');
  std::wstring file = (boost::wformat(L"%s_%u.%s") % name % process_id % extension).str();
  return utils::filesystem::get_temp_directory(win::path(file));
}

win::path unhandled_exception_catcher::get_process_related_file_path(const std::wstring& extension) {
  wchar_t module[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  // A cut path would yield a wrong file name, so it counts as a failure.
  if (n == 0 || n >= MAX_PATH) throw_windows_error(n ? ERROR_INSUFFICIENT_BUFFER : ::GetLastError(), "GetModuleFileNameW");
  return make_process_related_file_path(win::path(std::wstring(module, n)).filename().wstring(), ::GetCurrentProcessId(),
                                        extension);
}

void unhandled_exception_catcher::execute_handler_process(const win::path& handler, const std::vector<win::path>& files,
                                                          const std::string& arguments) {
  // With no separate application name, CreateProcessW takes the program from this first part, and
  // the quotes keep a path with blanks in one piece.
  std::wstring command_line = L"\"" + handler.wstring() + L"\"";
  // Left unquoted so that the text can hold several arguments.
  if (!arguments.empty()) command_line += L" " + utf8_to_wstring(arguments);
  for (const auto& file : files) command_line += L" \"" + file.wstring() + L"\"";
  // CreateProcessW may write into its command line, so it gets a terminated copy of its own.
  std::vector<wchar_t> writable(command_line.begin(), command_line.end());
  writable.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    throw_windows_error(::GetLastError(), "CreateProcessW");
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
}

// Called by the system after an unhandled exception. Failures derived from std::exception stop
// here, and the return value lets the system's usual crash handling go on.
LONG unhandled_exception_catcher::top_level_exception_filter(EXCEPTION_POINTERS* exception_pointers) {
  // Both paths are declared outside the try block so that the catch block can delete the files.
  win::path parameter_file;
  win::path handler_ini;
  bool handler_step = false;
  try {
    // 1.-2. The parameters are read back from their file, which the crash consumes.
    parameter_file = get_process_related_file_path(L"uec.ini");
    boost::property_tree::ptree parameters;
    boost::property_tree::ini_parser::read_ini(ini_file_name(parameter_file), parameters);
    // The values are in memory by now, so the file can go before the longer steps begin.
    remove_quietly(parameter_file);
    // 3.
    std::string handler = parameters.get<std::string>(k_handler, "");
    std::string arguments = parameters.get<std::string>(k_arguments, "");
    int files_in_ini = parameters.get<int>(k_files_in_ini, 0);
    // 4.-7.
    process_info_report_generator generator;
    std::vector<win::path> files;
    std::string minidump = parameters.get<std::string>(k_minidump, "");
    if (!minidump.empty()) {
      // A dump that cannot be written (no debugging library, no room) leaves the report and the
      // handler to go ahead without it: the report is the more useful of the two.
      try {
        generator.generate_process_minidump_file(win::path(utf8_to_wstring(minidump)), exception_pointers);
        // Listed only once written, so the handler is not pointed at a dump that does not exist.
        files.push_back(win::path(utf8_to_wstring(minidump)));
      } catch (const std::exception&) {
      }
    }
    std::string report = parameters.get<std::string>(k_exception_info, "");
    if (!report.empty()) {
      files.push_back(win::path(utf8_to_wstring(report)));
      // Unlike a dump failure, a failure here goes to the outer catch, and the handler is not
      // started.
      generator.generate_exception_info_file(files.back(), exception_pointers);
    }
    for (int n = 0;; ++n) {
      std::string custom = parameters.get<std::string>(custom_key(n), "");
      if (custom.empty()) break;
      files.push_back(win::path(utf8_to_wstring(custom)));
    }
    // 8.
    if (!handler.empty() && files_in_ini != 0) {
      // Set before the list file is made, so a failure at any later point still removes it.
      handler_step = true;
      boost::property_tree::ptree list;
      for (std::size_t i = 0; i < files.size(); ++i)
        list.put((boost::format("file%1%") % i).str(), wstring_to_utf8(files[i].wstring()));
      // The extension "ini" keeps the list apart from the parameter file, which ends in "uec.ini".
      handler_ini = get_process_related_file_path(L"ini");
      boost::property_tree::ini_parser::write_ini(ini_file_name(handler_ini), list);
      // Returns after the handler has ended, so the list can be deleted next. The handler receives
      // the list's path, not the files themselves.
      execute_handler_process(win::path(utf8_to_wstring(handler)), {handler_ini}, arguments);
      remove_quietly(handler_ini);
    }
  } catch (const std::exception&) {
    if (handler_step) remove_quietly(handler_ini);
    // Needed when reading the parameters failed; otherwise the file is normally gone already.
    remove_quietly(parameter_file);
  }
  // 9.
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace utils::debug
