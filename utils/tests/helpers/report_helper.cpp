// Second process of the report and crash-catcher tests: poses a system through the layer's knobs,
// writes reports, installs the catcher and crashes on demand.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tests/helpers/faults.h"
#include "platform/tests/helpers/helper_io.h"
#include "platform/windows.h"
#include "utils/debug/process_info_report_generator.h"
#include "utils/debug/unhandled_exception_catcher.h"
#include "utils/debug/windows_version_info.h"
#include "utils/text_conversion.h"

using qm_test::say;

namespace {

// Poses as a program with a version resource, system version, architecture and age of the test's
// choosing, then writes a process report or installs the crash catcher and crashes. main reads all
// options before it runs the command, so the posed system is in place when the report or the
// catcher looks at it. After an install the parameter file may be damaged by edit_parameters, and
// only then is the parent told. A line on stdin sets off the crash; end of input ends the process
// normally.
QM_VERSION_RECORD(k_version, {3, 1, 4, 1}, {3, 1, 0, 0}, 0x0409, 0x04B0,
                  "FileDescription\0Report\r\nhelper\nprogram\0ProductName\0Quillmere\0");
const win::resource_table k_resources{win::version_resource(k_version)};

// Hours by which posed_creation backdates this process. It is a global because the hook is a plain
// function that can capture nothing.
long g_age_hours = 0;
// Answers for this process only and gives nullopt for other ids. FILETIME counts units of 100
// nanoseconds, so an hour is 3600 * 10,000,000 of them; an age of 2 hours moves the time back by
// 72,000,000,000 units.
std::optional<FILETIME> posed_creation(DWORD pid) {
  if (pid != GetCurrentProcessId()) return std::nullopt;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // The two 32-bit halves are joined before subtracting, so that a borrow from the low half
  // reaches the high one.
  ULONGLONG t = ((ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime) - ULONGLONG(g_age_hours) * 3600 * 10000000;
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// The standard streams and std::remove need the host's form of a Windows path.
std::string host_of(const win::path& p) { return win::host_path(p); }

// Rewrites the crash parameter file the way a hostile or careless editor would.
void edit_parameters(const std::string& how) {
  std::string file = host_of(utils::debug::unhandled_exception_catcher::get_process_related_file_path(L"uec.ini"));
  if (how == "delete") {
    std::remove(file.c_str());
  } else if (how == "drop-custom0") {
    std::ifstream in(file);
    std::string line, kept;
    // rfind at position 0 matches only at the start of a line, so "custom_file0=" is dropped while
    // "custom_file1=" stays.
    while (std::getline(in, line))
      if (line.rfind("custom_file0=", 0) != 0) kept += line + "\n";
    // Closed before the same file is opened again and truncated.
    in.close();
    std::ofstream(file, std::ios::trunc) << kept;
  } else if (how == "long-handler") {
    // The path has 100 * 1024 = 102,400 letters after the drive, far beyond MAX_PATH. Truncation
    // removes the other settings, so only these two keys remain.
    std::ofstream(file, std::ios::trunc) << "handler_process=C:\\" << std::string(100 * 1024, 'h')
                                         << "\nhandler_process_files_in_ini=1\n";
  } else if (how == "not-utf8") {
    std::ofstream out(file, std::ios::trunc | std::ios::binary);
    out << "handler_process=\xff\xfe\x80\x81\xc3\x28\nhandler_process_files_in_ini=1\nminidump_file=\xf0\x28\x8c\x28\n";
    // Written with an explicit size, because the zero byte would end the text if it were streamed
    // as a C string.
    const char junk[] = {'\x00', '\x9f', '[', '\xff', '=', '\n', '\x01'};
    out.write(junk, sizeof(junk));
  }
}

}  // namespace

// Exit codes: 0 for success or a normal end, 1 for an exception, 2 for bad usage, 3 for a failed
// install and 4 for a crash that did not happen.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string command = argv[1];
  // A core limit of zero keeps the deliberate crashes from leaving core files.
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  win::windows_version version;
  bool version_posed = false;
  win::reported_architecture architecture;
  std::string handler, arguments, edit, crash = "null";
  bool files_in_ini = false, dump = false, report = false;
  std::vector<std::string> custom;
  // For "report" argv[2] is the output path, so its options start at index 3; otherwise they start
  // at 2.
  for (int i = command == "report" ? 3 : 2; i < argc; ++i) {
    std::string option = argv[i];
    // Takes the next argument by advancing the loop's own index, so the loop does not read it as
    // an option. At the end of argv it gives an empty string.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (option == "--version") {
      // sscanf leaves unmatched fields alone: "10.0" sets major and minor and keeps the build the
      // struct started with.
      std::sscanf(value().c_str(), "%u.%u.%u", &version.major, &version.minor, &version.build);
      version_posed = true;
    } else if (option == "--product-type") {
      version.product_type = static_cast<BYTE>(std::stoi(value()));
      version_posed = true;
    } else if (option == "--product-info") {
      version.product_info = static_cast<DWORD>(std::stoul(value()));
      version_posed = true;
    } else if (option == "--arch") {
      architecture.native = static_cast<WORD>(std::stoul(value()));
    } else if (option == "--wow64") {
      architecture.wow64 = true;
    } else if (option == "--age-hours") {
      g_age_hours = std::stol(value());
      win::set_creation_time_hook(&posed_creation);
    } else if (option == "--no-dbghelp") {
      win::remove_builtin_export(L"dbghelp.dll", nullptr);
    } else if (option == "--handler") {
      handler = value();
    } else if (option == "--args") {
      arguments = value();
    } else if (option == "--files-in-ini") {
      files_in_ini = true;
    } else if (option == "--dump") {
      dump = true;
    } else if (option == "--report") {
      report = true;
    } else if (option == "--custom") {
      custom.push_back(value());
    } else if (option == "--edit") {
      edit = value();
    } else if (option == "--crash") {
      crash = value();
    } else {
      say("unknown option " + option);
      return 2;
    }
  }
  // The version options fill one struct and are applied together, so their order on the command
  // line does not matter.
  if (version_posed) win::set_reported_version(version);
  win::set_reported_architecture(architecture);
  try {
    if (command == "report" && argc >= 3) {
      utils::debug::process_info_report_generator().generate_process_info_file(win::path(utils::utf8_to_wstring(argv[2])));
      say("written");
      return 0;
    }
    if (command == "install") {
      auto catcher = utils::debug::unhandled_exception_catcher::instance();
      if (!handler.empty()) catcher->set_handler_process(win::path(utils::utf8_to_wstring(handler)), arguments, files_in_ini);
      if (dump) catcher->add_file(utils::debug::unhandled_exception_catcher::minidump_file, win::path());
      if (report) catcher->add_file(utils::debug::unhandled_exception_catcher::exception_info_file, win::path());
      for (const auto& c : custom) catcher->add_file(utils::debug::unhandled_exception_catcher::custom_file, win::path(utils::utf8_to_wstring(c)));
      try {
        catcher->install();
      } catch (const std::exception& e) {
        say(std::string("install failed: ") + e.what());
        // The call returns the filter it replaces, which shows whether the failed install left one
        // behind.
        LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(nullptr);
        say(previous ? "filter set" : "no filter");
        return 3;
      }
      // The edit comes before the "installed" line, so a parent that has read the line finds the
      // file already changed.
      if (!edit.empty()) edit_parameters(edit);
      say("installed " + std::to_string(GetCurrentProcessId()));
      std::string line;
      if (!std::getline(std::cin, line)) return 0;  // stdin closed: a normal exit
      if (crash == "null") qm_test::write_through_null();
      if (crash == "divide") qm_test::divide_by_zero();
      if (crash == "stack") qm_test::overflow_stack();
      // Reached only when the crash name matched none of the three or the chosen crash returned.
      return 4;
    }
  } catch (const std::exception& e) {
    say(std::string("error: ") + e.what());
    return 1;
  }
  return 2;
}
