// The process report (UTF-16LE lines in CR LF) and the dump through the debugging library.
#include "utils/debug/process_info_report_generator.h"

#include <cstdarg>
#include <ctime>
#include <vector>

#include <boost/algorithm/string/replace.hpp>

#include "platform/windows.h"
#include "utils/debug/windows_version_info.h"
#include "utils/exceptions.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

namespace utils::debug {

namespace {

// Writes a text report about the calling process and, separately, a memory dump of it. Both report
// methods go through _generate, which opens the file, writes the time and system lines, the
// exception section if asked for, then the process section, and closes the file whether or not a
// section failed. Report lines pass through _write, which keeps each entry on one line and appends
// it. m_target records whether the report is open, so that the destructor knows if there is
// something left to close. The dump uses neither m_file nor m_target and needs no report to be
// open.
constexpr DWORD k_proc_not_found = 0x8007007F;
// Adds the memory that stack data points to, so objects reached through local pointers can be
// inspected without the size of a full memory dump.
constexpr MINIDUMP_TYPE k_dump_type = MiniDumpWithIndirectlyReferencedMemory;
// The terminator is included, so an entry that could not be measured is cut to 1023 characters.
constexpr std::size_t k_unmeasured_buffer = 1024;

// Indexed by tm_mon, which runs from 0 to 11; the fixed names keep the time line independent of
// the locale.
const char* const k_months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const wchar_t* platform_name(process_platform_type type) {
  switch (type) {
    case platform_x86: return L"x86";
    case platform_amd64: return L"amd64";
    case platform_ia64: return L"ia64";
    case platform_wow64: return L"wow64";
    default: return L"";
  }
}

// The file version of a module file; 0.0.0.0 when it cannot be read.
module_version_info::file_version version_or_zero(const win::path& path) {
  // A module without a readable version resource must not end the whole report, so its failure is
  // turned into zeros here.
  try {
    return module_version_info(path).get_file_version();
  } catch (const std::exception&) {
    return {};
  }
}

// An entry formatted by the runtime's wide rules: measured first, or given 1024 characters when
// measuring fails.
std::wstring format_entry(const wchar_t* format, va_list args) {
  // Formatting uses up a va_list, so the measuring pass runs on a copy and args stays fresh for
  // the real one.
  va_list measure;
  va_copy(measure, args);
  int length = _vscwprintf(format, measure);
  va_end(measure);
  // The measured length leaves out the terminator: "abc" measures 3 and needs 4 characters.
  std::vector<wchar_t> buffer(length >= 0 ? static_cast<std::size_t>(length) + 1 : k_unmeasured_buffer);
  // _TRUNCATE cuts text that does not fit and still terminates it, so the buffer can be read as a
  // string below.
  _vsnwprintf_s(buffer.data(), buffer.size(), _TRUNCATE, format, args);
  return buffer.data();
}

std::wstring format_wide_text(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = format_entry(format, args);
  va_end(args);
  return text;
}

}  // namespace

process_info_report_generator::process_info_report_generator() = default;

// _generate closes the report itself, so this is a backstop for a file still marked open. An
// exception leaving a destructor would end the program, hence the catch.
process_info_report_generator::~process_info_report_generator() {
  if (m_target) {
    try {
      _close();
    } catch (const std::exception&) {
      // a destructor reports nothing
    }
  }
}

void process_info_report_generator::_open(const win::path& report_path) {
  using namespace utils::filesystem;
  // Creation fails for an existing file; the second open then empties it, so no old lines remain
  // behind a shorter new report.
  try {
    m_file.open(report_path, file_write | file_create);
  } catch (const item_already_exists_exception&) {
    // The file appeared between the look and the creation.
    m_file.open(report_path, file_write | file_truncate);
  }
  // The UTF-16 little-endian byte order mark, which has to be the first two bytes of the file.
  static const BYTE bom[2] = {0xFF, 0xFE};
  m_file.seek(0, 0);
  m_file.write(bom, 2);
  // Set last, so a failure above leaves the generator counted as closed.
  m_target = 1;
}

void process_info_report_generator::_close() {
  // Cleared before closing: if close throws, the destructor does not try a second time.
  m_target = 0;
  m_file.close();
}

// Pass outside text as a %s argument, never as the format, since a percent sign in a path would be
// taken as a conversion.
void process_info_report_generator::_write(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring entry = format_entry(format, args);
  va_end(args);
  // The pair goes first: "a\r\nb" becomes "a b", while replacing the line feed first would leave
  // the carriage return behind.
  boost::algorithm::replace_all(entry, L"\r\n", L" ");
  boost::algorithm::replace_all(entry, L"\n", L" ");
  // Added after the replacements, which would otherwise turn the line end into a blank too.
  entry += L"\r\n";
  std::vector<BYTE> bytes = win::wide_to_utf16le(entry, false);
  m_file.seek(0, 2);
  m_file.write(bytes.data(), static_cast<long>(bytes.size()));
}

std::wstring process_info_report_generator::current_time_line() {
  std::time_t now = std::time(nullptr);
  std::tm local{}, utc{};
  ::localtime_r(&now, &local);
  ::gmtime_r(&now, &utc);
  // Both broken-down times read back as if they were UTC: their difference is the zone's offset.
  long offset = static_cast<long>(::timegm(&local) - ::timegm(&utc));
  // The sign is printed apart from the digits. An offset of -12600 seconds gives 12600 here, then
  // 3 hours and 30 minutes, shown as "UTC-03:30".
  long absolute = offset < 0 ? -offset : offset;
  // In a wide format %S takes a narrow string, which the month names are; %s would take a wide
  // one.
  std::wstring time = format_wide_text(L"%04d-%S-%02d %02d:%02d:%02d", local.tm_year + 1900, k_months[local.tm_mon],
                                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return format_wide_text(L"Current time: %s UTC%s%02d:%02d", time.c_str(), offset < 0 ? L"-" : L"+",
                          static_cast<int>(absolute / 3600), static_cast<int>((absolute % 3600) / 60));
}

void process_info_report_generator::_write_time_and_os() {
  std::wstring time_line = current_time_line();
  _write(L"%s", time_line.c_str());
  std::wstring description = utf8_to_wstring(utils::detail::windows_version_info().get_description());
  _write(L"OS information: %s", description.c_str());
}

void process_info_report_generator::_write_exception_section(EXCEPTION_POINTERS* exception_pointers) {
  // This runs before the heading is written, so bad pointers leave a report with just the time and
  // system lines.
  if (!exception_pointers || !exception_pointers->ExceptionRecord)
    throw_windows_error(static_cast<DWORD>(E_INVALIDARG), "Exception info");
  _write(L"Exception info:");
  const EXCEPTION_RECORD* record = exception_pointers->ExceptionRecord;
  HMODULE module = nullptr;
  // The address is looked up as a location inside a module. The reference count is left alone, so
  // the handle must not be freed.
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(record->ExceptionAddress), &module))
    throw_windows_error(::GetLastError(), "GetModuleHandleExW");
  wchar_t path[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(module, path, MAX_PATH);
  // A result equal to the buffer size means the path was cut, which is treated as a failure too.
  if (n == 0 || n >= MAX_PATH) throw_windows_error(n ? ERROR_INSUFFICIENT_BUFFER : ::GetLastError(), "GetModuleFileNameW");
  win::path module_path(std::wstring(path, n));
  auto version = version_or_zero(module_path);
  std::wstring name = module_path.filename().wstring();
  _write(L"\tException code: %.8X", record->ExceptionCode);
  _write(L"\tFault module: %s %u.%u.%u.%u (%s)", name.c_str(), version.major, version.minor, version.build,
         version.revision, module_path.c_str());
  _write(L"\tFault module timestamp: %u",
         static_cast<unsigned>(utils::filesystem::get_file_modification_time(module_path)));
}

void process_info_report_generator::_write_process_section() {
  // Executable, platform and uptime are fetched before the heading, so a failure in them leaves no
  // heading without content.
  module_info executable = m_process.get_executable_module();
  module_version_info::file_version version{};
  std::wstring description;
  try {
    module_version_info info(executable.get_path());
    // Assigned before the description is queried, so a failure there keeps the version already
    // read.
    version = info.get_file_version();
    description = utf8_to_wstring(info._query_file_info_value("FileDescription"));
  } catch (const std::exception&) {
    // shown as 0.0.0.0 and an empty description
  }
  const wchar_t* platform = platform_name(m_process.get_platform_type());
  std::int64_t uptime = m_process.get_process_uptime();
  std::wstring name = executable.get_file_name();
  _write(L"Process info:");
  _write(L"\tPID: %u", m_process.get_process_id());
  _write(L"\tName: %s", name.c_str());
  _write(L"\tDescription: %s", description.c_str());
  _write(L"\tExecutable path: %s", executable.get_path().c_str());
  _write(L"\tExecutable file version: %u.%u.%u.%u", version.major, version.minor, version.build, version.revision);
  _write(L"\tExecutable file timestamp: %u",
         static_cast<unsigned>(utils::filesystem::get_file_modification_time(executable.get_path())));
  _write(L"\tPlatform: %s", platform);
  // Hours are not wrapped into days: 3725 seconds show as 01:02:05 and 90000 as 25:00:00.
  _write(L"\tProcess running time: %02d:%02d:%02I64d", static_cast<int>(uptime / 3600),
         static_cast<int>((uptime % 3600) / 60), static_cast<long long>(uptime % 60));
  std::vector<thread_info> threads;
  m_process.get_threads_list(threads);
  _write(L"\tThreads count: %u", static_cast<unsigned>(threads.size()));
  std::vector<module_info> modules;
  m_process.get_modules_list(modules);
  _write(L"\tLoaded modules (%u):", static_cast<unsigned>(modules.size()));
  // Modules are numbered from 0, so the last number is one below the count in the heading.
  unsigned number = 0;
  for (const auto& module : modules) {
    auto module_version = version_or_zero(module.get_path());
    std::wstring module_name = module.get_file_name();
    _write(L"\t\tModule(%u): %s %u.%u.%u.%u (%s)", number++, module_name.c_str(), module_version.major,
           module_version.minor, module_version.build, module_version.revision, module.get_path().c_str());
  }
}

void process_info_report_generator::_generate(const win::path& report_path, EXCEPTION_POINTERS* exception_pointers,
                                              bool with_exception) {
  // Opened outside the try block, because a report that failed to open must not be closed.
  _open(report_path);
  try {
    _write_time_and_os();
    if (with_exception) _write_exception_section(exception_pointers);
    _write_process_section();
  } catch (...) {
    // What was written stays; the report is closed before the failure goes on.
    _close();
    throw;
  }
  // A failure to close reaches the caller here, unlike in the destructor.
  _close();
}

void process_info_report_generator::generate_process_info_file(const win::path& report_path) {
  _generate(report_path, nullptr, false);
}

void process_info_report_generator::generate_exception_info_file(const win::path& report_path,
                                                                 EXCEPTION_POINTERS* exception_pointers) {
  // Null pointers do not mean "no exception" here: the section is still attempted and raises the
  // invalid argument error.
  _generate(report_path, exception_pointers, true);
}

void process_info_report_generator::generate_process_minidump_file(const win::path& dump_path,
                                                                   EXCEPTION_POINTERS* exception_pointers) {
  using write_dump_function = BOOL (*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                       PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);
  // Loaded at run time, so the program itself starts without the library. A missing library and a
  // missing function raise the same error code.
  HMODULE library = ::LoadLibraryW(L"DBGHELP.DLL");
  if (!library) throw_windows_error(k_proc_not_found, "LoadLibraryW(DBGHELP.DLL)");
  auto write_dump = reinterpret_cast<write_dump_function>(::GetProcAddress(library, "MiniDumpWriteDump"));
  if (!write_dump) {
    ::FreeLibrary(library);
    throw_windows_error(k_proc_not_found, "GetProcAddress(MiniDumpWriteDump)");
  }
  // Replaces an earlier dump, and the zero share mode keeps others from opening the file while it
  // is written.
  HANDLE file = ::CreateFileW(dump_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Saved first, since FreeLibrary may change the last error.
    DWORD error = ::GetLastError();
    ::FreeLibrary(library);
    throw_windows_error(error, "CreateFileW");
  }
  // The dump ties the exception to the calling thread, so this has to run on the thread that
  // failed. FALSE says the pointers belong to this process's own memory.
  MINIDUMP_EXCEPTION_INFORMATION information{::GetCurrentThreadId(), exception_pointers, FALSE};
  BOOL written = write_dump(::GetCurrentProcess(), ::GetCurrentProcessId(), file, k_dump_type,
                            exception_pointers ? &information : nullptr, nullptr, nullptr);
  // Read before the two clean-up calls, which may overwrite it.
  DWORD error = written ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(file);
  ::FreeLibrary(library);
  if (!written) throw_windows_error(error, "MiniDumpWriteDump");
}

}  // namespace utils::debug
