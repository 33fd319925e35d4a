// Command line and crash parameter file of the reporter, over Boost's option parser and INI reader.
#include "reporter/start_up.h"
#include "platform/files/drives.h"
#include "utils/filesystem/filesystem.h"

#include <cstdio>
#include <sstream>

#include <boost/format.hpp>
#include <boost/program_options.hpp>
#include <boost/property_tree/ini_parser.hpp>

#include <filesystem>
#include <regex>
#include <boost/property_tree/ptree.hpp>

#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/core/memory.h"
#include "platform/files/c_runtime_files.h"
#include "platform/kernel/command_line.h"
#include "platform/ui/core/window.h"
#include "platform/windows.h"
#include "utils/text_conversion.h"

namespace {

namespace po = boost::program_options;
namespace ini = boost::property_tree::ini_parser;

// The arguments after the program, in UTF-8.
std::vector<std::string> arguments_of(const std::wstring& command_line) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(command_line.c_str(), &count);
  std::vector<std::string> arguments;
  // A command line that can't be split counts as one without arguments, so the reporter still
  // starts.
  if (!argv) return arguments;
  // Starts at 1 because argv[0] is the program.
  for (int n = 1; n < count; ++n) arguments.push_back(utils::wstring_to_utf8(argv[n]));
  // CommandLineToArgvW puts the array and its strings into one block that the caller owns, so one
  // LocalFree releases both; the strings must be converted before it.
  LocalFree(argv);
  return arguments;
}

// The parameter file is opened by its wide path, so any character of the temporary folder works;
// failures carry the path as the INI reader's own do.
boost::property_tree::ptree read_parameter_file(const std::string& path) {
  FILE* file = _wfopen(utils::utf8_to_wstring(path).c_str(), L"rb");
  if (!file) throw ini::ini_parser_error("cannot open file", path, 0);
  std::string content;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) content.append(buffer, n);
  // The loop above ends on end of file and on a read error alike; only ferror tells them apart,
  // and it has to be asked while the file is still open.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw ini::ini_parser_error("read error", path, 0);
  std::istringstream stream(content);
  boost::property_tree::ptree parameters;
  try {
    ini::read_ini(stream, parameters);
  } catch (const ini::ini_parser_error& e) {
    // The parser saw only a string stream and knows no file name, so the error is rebuilt with the
    // path while its message and line are kept.
    throw ini::ini_parser_error(e.message(), path, e.line());
  }
  return parameters;
}

void collect_listed_files(const boost::property_tree::ptree& parameters, std::vector<std::wstring>& attachments) {
  for (int n = 0;; ++n) {
    std::string path;
    try {
      // A missing key ends the loop by exception: with file0, file1 and file3 listed, get throws
      // for file2 and file3 is never reached.
      path = parameters.get<std::string>((boost::format("file%1%") % n).str());
    } catch (const std::exception&) {
      return;
    }
    if (path.empty()) return;
    attachments.push_back(utils::utf8_to_wstring(path));
  }
}

}  // namespace

bool IsTrayProcessReport(const std::wstring& path) {
  const win::path file(path);
  try {
    // Compared as the folders they are: the temporary folder's path may end with a separator.
    std::error_code error;
    // With an error code, a folder that can't be looked up gives false instead of throwing.
    if (!std::filesystem::equivalent(win::host_path(file.parent_path()),
                                     win::host_path(utils::filesystem::get_temp_directory(win::path())), error))
      return false;
  } catch (const std::exception&) {
    // When in doubt the answer is no, which keeps the file from being marked as handed over and
    // deleted.
    return false;
  }
  // "Quillmere_Tray_exe.info.txt", or its numbered form "Quillmere_Tray_exe.info (n).txt".
  static const std::wregex name(L"Quillmere_Tray_exe\\.info( \\([1-9][0-9]*\\))?\\.txt", std::regex::icase);
  // The whole name has to match, in any case: "Quillmere_Tray_exe.info (2).txt" does, "(0)" or
  // "(02)" in its place does not.
  return std::regex_match(file.filename().wstring(), name);
}

reporter_start ReadReporterCommandLine(const std::wstring& command_line) {
  reporter_start start;
  try {
    po::options_description options("Options");
    // "crash" and "ini" are plain switches; the parameter file's path arrives as the first of the
    // files.
    options.add_options()("crash,c", "create crash report")("ini,i", "create crash report")(
        "files", po::value<std::vector<std::string>>(), "attach files");
    po::positional_options_description positional;
    // -1 lets any number of positional arguments go to "files".
    positional.add("files", -1);
    po::variables_map values;
    // An unknown option throws here, before anything is stored in `start`, so even a given
    // "--crash" is then lost.
    po::store(po::command_line_parser(arguments_of(command_line)).options(options).positional(positional).run(), values);
    po::notify(values);
    start.crash = values.count("crash") != 0;
    if (values.count("files")) {
      const auto& files = values["files"].as<std::vector<std::string>>();
      if (values.count("ini")) {
        // Files after the first are ignored here. If reading throws, `crash` is already set and
        // the attachments stay empty.
        collect_listed_files(read_parameter_file(files.front()), start.attachments);
        // The crash's files were written for the report: the report takes them over.
        start.handed_over.assign(start.attachments.size(), true);
      } else {
        for (const auto& file : files) start.attachments.push_back(utils::utf8_to_wstring(file));
        start.handed_over.assign(start.attachments.size(), false);
        // Only a lone file is checked: named together with others, the tray's report stays on
        // disk.
        if (start.attachments.size() == 1 && IsTrayProcessReport(start.attachments.front()))
          start.handed_over.front() = true;
      }
    }
  } catch (const std::exception& e) {
    const std::wstring caption = GetNamespaceDisplayName();
    ShowShellMessageBox(GetDesktopWindow(), utils::utf8_to_wstring(e.what()).c_str(), caption.c_str(), MB_ICONERROR);
  }
  return start;
}

int RunReporter(const std::function<void(const reporter_start& start, HWND owner)>& show) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const reporter_start start = ReadReporterCommandLine(GetCommandLineW());
  show(start, GetActiveWindow());
  // Only a successful CoInitializeEx, S_FALSE included, may be balanced. `show` must have finished
  // with its COM objects when it returns.
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}
