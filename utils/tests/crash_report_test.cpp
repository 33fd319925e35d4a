// Process reports and the crash catcher: the system description and time line in this process,
// reports and crashes of a helper program posed through the layer's knobs, with a stub handler.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/tests/scoped_time_zone.h"
#include "platform/windows.h"
#include "testing/process/child_process.h"
#include "utils/debug/process_info.h"
#include "utils/debug/process_info_report_generator.h"
#include "utils/debug/unhandled_exception_catcher.h"
#include "utils/debug/windows_version_info.h"
#include "utils/exceptions.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

namespace {

using utils::debug::unhandled_exception_catcher;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// When this is set, the tests that crash the helper skip themselves, because the fault signals
// would reach the sanitizer's handlers.
constexpr bool k_sanitizer_owns_signals = true;
#else
constexpr bool k_sanitizer_owns_signals = false;
#endif

// --- the system description, in this process ---

class SystemDescription : public ::testing::Test {
 protected:
  // The posed version, architecture and libraries belong to the whole process; without the reset
  // the next test would describe the system posed by this one.
  void TearDown() override {
    win::reset_reported_version();
    win::reset_reported_architecture();
    win::restore_builtin_libraries();
  }
};

TEST_F(SystemDescription, NamesEditionsArchitecturesAndServicePacks) {
  // The rows sit on the edges of the naming rules. For version 10.0, build 21999 is still Windows
  // 10 and 22000 is Windows 11; on servers 17676 is 2016, 17677 and 18362 are 2019, 18363 and
  // 20347 get no year, and 20348 is 2022. From 6.x on the edition comes from the product number,
  // in the 5.x rows from the suite bits.
  struct row {
    DWORD major, minor, build;
    BYTE type;
    DWORD product;
    WORD suite;
    bool r2;
    WORD sp;
    WORD arch;
    // An empty part keeps its blank: no service pack leaves two blanks before the bracket, and an
    // architecture without a name, 5 or 12 here, leaves three.
    const char* expected;
  } rows[] = {
      {10, 0, 19045, 1, 48, 0, false, 0, 9, "Windows 10 Professional amd64  (version 10.0 build 19045)"},
      {10, 0, 19045, 1, 4, 0, false, 0, 9, "Windows 10 Enterprise amd64  (version 10.0 build 19045)"},
      {10, 0, 22000, 1, 101, 0, false, 0, 9, "Windows 11 Unknown amd64  (version 10.0 build 22000)"},
      {10, 0, 21999, 1, 48, 0, false, 0, 0, "Windows 10 Professional x86  (version 10.0 build 21999)"},
      {10, 0, 17676, 3, 7, 0, false, 0, 9, "Windows Server 2016 Server Standard amd64  (version 10.0 build 17676)"},
      {10, 0, 17677, 3, 7, 0, false, 0, 9, "Windows Server 2019 Server Standard amd64  (version 10.0 build 17677)"},
      {10, 0, 18362, 2, 8, 0, false, 0, 9, "Windows Server 2019 Server Datacenter amd64  (version 10.0 build 18362)"},
      {10, 0, 18363, 3, 7, 0, false, 0, 9, "Windows Server Server Standard amd64  (version 10.0 build 18363)"},
      {10, 0, 20347, 3, 7, 0, false, 0, 9, "Windows Server Server Standard amd64  (version 10.0 build 20347)"},
      {10, 0, 20348, 3, 7, 0, false, 0, 9, "Windows Server 2022 Server Standard amd64  (version 10.0 build 20348)"},
      {6, 1, 7601, 1, 1, 0, false, 1, 9, "Windows 7 Ultimate amd64 Service Pack 1 (version 6.1 build 7601)"},
      {6, 3, 9600, 3, 8, 0, false, 0, 6, "Windows Server 2012 R2 Server Datacenter ia64  (version 6.3 build 9600)"},
      {5, 2, 3790, 3, 0, 0, true, 2, 9, "Windows Server 2003 R2 Standard amd64 Service Pack 2 (version 5.2 build 3790)"},
      {5, 2, 3790, 3, 0, 0x80, false, 2, 0, "Windows Server 2003 Datacenter x86 Service Pack 2 (version 5.2 build 3790)"},
      {5, 2, 3790, 3, 0, 0x02, false, 0, 0, "Windows Server 2003 Enterprise x86  (version 5.2 build 3790)"},
      {5, 2, 3790, 3, 0, 0x400, false, 0, 0, "Windows Server 2003 Web Edition x86  (version 5.2 build 3790)"},
      {5, 2, 3790, 1, 0, 0, false, 0, 9, "Windows XP Professional amd64  (version 5.2 build 3790)"},
      {5, 1, 2600, 1, 0, 0x200, false, 3, 0, "Windows XP Home x86 Service Pack 3 (version 5.1 build 2600)"},
      {5, 1, 2600, 1, 0, 0, false, 0, 0, "Windows XP Professional x86  (version 5.1 build 2600)"},
      {5, 0, 2195, 3, 0, 0x80, false, 4, 0, "Windows 2000 Datacenter Server x86 Service Pack 4 (version 5.0 build 2195)"},
      {5, 0, 2195, 3, 0, 0x2, false, 0, 0, "Windows 2000 Advanced Server x86  (version 5.0 build 2195)"},
      {5, 0, 2195, 3, 0, 0, false, 0, 0, "Windows 2000 Server x86  (version 5.0 build 2195)"},
      {5, 0, 2195, 2, 0, 0x80, false, 0, 0, "Windows 2000 Unknown x86  (version 5.0 build 2195)"},
      {4, 0, 1381, 1, 0, 0, false, 0, 0, "Windows Unknown x86  (version 4.0 build 1381)"},
      {10, 0, 19045, 1, 48, 0, false, 0, 5, "Windows 10 Professional   (version 10.0 build 19045)"},
      {10, 0, 19045, 1, 48, 0, false, 0, 12, "Windows 10 Professional   (version 10.0 build 19045)"},
  };
  for (const auto& r : rows) {
    win::windows_version v;
    v.major = r.major;
    v.minor = r.minor;
    v.build = r.build;
    v.product_type = r.type;
    v.product_info = r.product;
    v.suite_mask = r.suite;
    v.server_r2 = r.r2;
    v.service_pack_major = r.sp;
    win::set_reported_version(v);
    win::set_reported_architecture({r.arch, false});
    EXPECT_EQ(utils::detail::windows_version_info().get_description(), r.expected);
  }
}

TEST_F(SystemDescription, AMissingProductFunctionOrNativeInfoFallsBack) {
  // The second field poses a 32-bit process on an amd64 system. While the native query is there
  // the description names the system's processor, and the missing product function turns the
  // edition into Unknown.
  win::set_reported_architecture({PROCESSOR_ARCHITECTURE_AMD64, true});
  win::remove_builtin_export(L"kernel32.dll", "GetProductInfo");
  EXPECT_EQ(utils::detail::windows_version_info().get_description(),
            "Windows 10 Unknown amd64  (version 10.0 build 19045)");
  // Without the native information a 32-bit process sees its own processor.
  win::remove_builtin_export(L"kernel32.dll", "GetNativeSystemInfo");
  // The edition is still Unknown because removals add up until TearDown restores the libraries.
  EXPECT_EQ(utils::detail::windows_version_info().get_description(), "Windows 10 Unknown x86  (version 10.0 build 19045)");
}

TEST_F(SystemDescription, TheBasicRecordServesWhenTheExtendedIsRefusedAndAFailingQueryRaises) {
  win::windows_version old;
  old.major = 4;
  old.minor = 0;
  old.build = 1381;
  // This refuses the extended query, so version and build must come from the basic one. The
  // architecture is not posed here and stays amd64.
  old.extended_record = false;
  win::set_reported_version(old);
  EXPECT_EQ(utils::detail::windows_version_info().get_description(), "Windows Unknown amd64  (version 4.0 build 1381)");
  // With no version to report the query itself fails, and the constructor has to raise instead of
  // describing an empty record.
  win::set_reported_version(std::nullopt);
  EXPECT_THROW(utils::detail::windows_version_info(), utils::utils_exception);
}

TEST(TimeLine, OffsetsWestEastWithHalfHoursAndUtc) {
  // POSIX zone texts count hours west of Greenwich as positive, the opposite of the sign in the
  // report: PST8 is UTC-08:00 and IST-5:30 is UTC+05:30. The half-hour zones check that hours and
  // minutes are split from the size of the offset: 210 minutes west is -03:30, not -04:30.
  struct row {
    const char* zone;
    const char* offset;
  } rows[] = {{"PST8", "UTC-08:00"}, {"IST-5:30", "UTC+05:30"}, {"UTC0", "UTC+00:00"}, {"NST3:30", "UTC-03:30"}};
  for (const auto& r : rows) {
    qm_test::scoped_time_zone zone(r.zone);
    // localtime_r need not look at a changed TZ by itself, so the new zone is loaded explicitly.
    tzset();
    std::string line = utils::wstring_to_utf8(utils::debug::process_info_report_generator::current_time_line());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m,
                                 std::regex("Current time: (\\d{4})-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-"
                                            "(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2}) (UTC[-+]\\d{2}:\\d{2})")))
        << line;
    EXPECT_EQ(m[7].str(), r.offset) << r.zone;
    // The local clock of that zone.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    EXPECT_EQ(std::stoi(m[1].str()), local.tm_year + 1900);
    // Compared as minutes of the day with a margin of 1, because the minute may turn between the
    // making of the line and the reading of the clock here.
    EXPECT_NEAR(std::stoi(m[4].str()) * 60 + std::stoi(m[5].str()), local.tm_hour * 60 + local.tm_min, 1);
  }
}

TEST(ProcessRelatedPaths, EveryDotOfTheProgramNameBecomesAnUnderscore) {
  // The dot before exe is replaced like the other one, so the one dot left is that of the
  // extension.
  win::path path = unhandled_exception_catcher::make_process_related_file_path(L"a.b.exe", 7, L"dmp");
  EXPECT_EQ(path.filename().wstring(), L"a_b_exe_7.dmp");
  EXPECT_EQ(path.parent_path(), utils::filesystem::get_temp_directory(win::path()).parent_path() / L"");
  wchar_t own[4096];
  std::wstring program(own, GetModuleFileNameW(nullptr, own, 4096));
  std::wstring name = program.substr(program.find_last_of(L'\\') + 1);
  // The expected name uses the program's name unchanged, which holds as long as the test program
  // has no dot in it. The dot inside the extension uec.ini is kept.
  EXPECT_EQ(unhandled_exception_catcher::get_process_related_file_path(L"uec.ini").filename().wstring(),
            name + L"_" + std::to_wstring(GetCurrentProcessId()) + L".uec.ini");
}

// The catcher is one object shared by the process, so the order matters: the refused calls come
// first, and the check for empty parameters must run before the accepted call, whose entry stays.
TEST(CatcherFiles, KindsOtherThanTheThreeAndCustomWithoutPathAreInvalid) {
  auto catcher = unhandled_exception_catcher::instance();
  EXPECT_EQ(catcher, unhandled_exception_catcher::instance());
  // The kinds -1 and 3 lie just outside the valid range; 0 is the custom kind, refused here for
  // its empty path.
  for (int kind : {-1, 3, 0}) {
    try {
      catcher->add_file(kind, win::path());
      ADD_FAILURE() << kind;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Invalid argument") << kind;
    }
  }
  EXPECT_TRUE(catcher->parameters().empty()) << "nothing was written";
  // Kind 1 is the minidump, and an empty path makes it fall back to the process's own file with
  // the extension dmp.
  EXPECT_TRUE(catcher->add_file(1, win::path()));
  EXPECT_EQ(catcher->parameters().get<std::string>("minidump_file"),
            utils::wstring_to_utf8(unhandled_exception_catcher::get_process_related_file_path(L"dmp").wstring()));
}

// --- version information and other processes ---

QM_VERSION_RECORD(k_version, {2, 7, 1, 8}, {2, 7, 0, 0}, 0x0407, 0x04E4, "FileDescription\0Report tests\0Comments\0\0");
// Gives this test program a version block of its own. As an object at namespace scope, placed
// after the record it refers to, it is ready before the tests run.
const win::resource_table k_resources{win::version_resource(k_version)};

TEST(ModuleVersion, NumbersAndTextsOfTheFirstTranslation) {
  wchar_t own[4096];
  win::path program(std::wstring(own, GetModuleFileNameW(nullptr, own, 4096)));
  utils::debug::module_version_info info(program);
  auto version = info.get_file_version();
  EXPECT_EQ(version.major, 2u);
  EXPECT_EQ(version.minor, 7u);
  EXPECT_EQ(version.build, 1u);
  EXPECT_EQ(version.revision, 8u);
  EXPECT_EQ(info._query_fixed_file_info()->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(info._query_file_info_value("FileDescription"), "Report tests");
  // Comments is present with an empty text and ProductName is absent. Both must raise the same
  // error, so a caller cannot mistake an empty value for an answer.
  for (const char* name : {"Comments", "ProductName"}) {
    try {
      info._query_file_info_value(name);
      ADD_FAILURE() << name;
    } catch (const utils::utils_exception& e) {
      EXPECT_STREQ(e.what(), "Can't get module version info:") << name << ": an empty or missing value";
    }
  }
}

TEST(ModuleVersion, FilesWithoutABlockRaiseTheSystemError) {
  // This file exists but has no version block, which surfaces as the system's error; the path
  // after it names no file.
  EXPECT_THROW(utils::debug::module_version_info(win::from_host_path("/bin/cat")), utils::system_error_exception);
  EXPECT_THROW(utils::debug::module_version_info(win::from_host_path("/nonexistent/cat")), utils::utils_exception);
}

TEST(OtherProcess, ItsExecutableComesThroughTheDevicePathAndTheDriveLetters) {
  // Without arguments cat waits on its input, so the process is still alive while it is examined.
  qm_testing::child_process child({"/bin/cat"});
  utils::debug::process_info other(static_cast<DWORD>(child.pid()));
  char real[4096];
  // /bin/cat may be a link, so the expected path is the one the kernel gives for the running
  // process. readlink writes no terminating zero, which is why the string is built from n.
  ssize_t n = ::readlink(("/proc/" + std::to_string(child.pid()) + "/exe").c_str(), real, sizeof(real));
  ASSERT_GT(n, 0);
  std::string program(real, static_cast<std::size_t>(n));
  EXPECT_EQ(other.get_executable_module().get_path(), win::from_host_path(program));

  // Twelve letters: the program's drive is volume 12, whose device name starts with volume 1's.
  char pattern[] = "/tmp/qm-volumes-XXXXXX";
  std::string root = ::mkdtemp(pattern);
  std::string folder = root + "/l";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(program, folder + "/cat");
  std::filesystem::permissions(folder + "/cat", std::filesystem::perms::owner_all);
  std::vector<std::unique_ptr<win::scoped_drive>> drives;
  // C is left out here: these ten letters, C and L make twelve, and L, added last, gets volume 12.
  for (wchar_t letter : std::wstring(L"ABDEFGHIJK")) {
    std::string sub = root + "/" + static_cast<char>(std::tolower(letter));
    std::filesystem::create_directories(sub);
    drives.push_back(std::make_unique<win::scoped_drive>(std::wstring(1, letter) + L":", sub));
  }
  drives.push_back(std::make_unique<win::scoped_drive>(L"L:", folder));
  wchar_t device[64];
  // The test rests on this number. \Device\HarddiskVolume1 is a prefix of
  // \Device\HarddiskVolume12, so a lookup that compared prefixes without the separator after them
  // could answer with the drive of volume 1.
  ASSERT_NE(QueryDosDeviceW(L"L:", device, 64), 0u);
  ASSERT_STREQ(device, L"\\Device\\HarddiskVolume12");
  qm_testing::child_process on_l({folder + "/cat"});
  EXPECT_EQ(utils::debug::process_info(static_cast<DWORD>(on_l.pid())).get_executable_module().get_path(),
            win::path(L"L:\\cat"));
  // The drives point into root, so they are taken down before its folders are deleted.
  drives.clear();
  std::filesystem::remove_all(root);
}

// --- reports and crashes of the helper ---

class HelperProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-crash-report-XXXXXX";
    root_ = ::mkdtemp(pattern);
    // This folder, the handler's folder and the handler's name contain blanks, so a path that is
    // split at a blank on its way to the handler fails a test.
    temp_ = root_ + "/temp dir";
    std::filesystem::create_directories(temp_);
    // The helpers inherit the environment, so TMPDIR leads their files into this test's folder.
    // The old value is kept together with a flag because a variable that was unset must be unset
    // again, not left as an empty text.
    const char* old = std::getenv("TMPDIR");
    had_tmpdir_ = old != nullptr;
    if (old) old_tmpdir_ = old;
    ::setenv("TMPDIR", temp_.c_str(), 1);
    std::filesystem::create_directories(root_ + "/handler dir");
    handler_ = root_ + "/handler dir/stub handler";
    std::filesystem::copy_file(QM_STUB_HANDLER, handler_);
    std::filesystem::permissions(handler_, std::filesystem::perms::owner_all);
  }
  void TearDown() override {
    if (had_tmpdir_) ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    else ::unsetenv("TMPDIR");
    ::unsetenv("QM_STUB_HANDLER_WAIT");
    std::filesystem::remove_all(root_);
  }

  // The helper's own file in the temporary folder: <name>_<pid>.<extension>.
  std::string temp_file(pid_t pid, const std::string& extension, const std::string& program = "utils_report_helper") {
    return temp_ + "/" + program + "_" + std::to_string(pid) + "." + extension;
  }
  static std::string windows(const std::string& host) { return utils::wstring_to_utf8(win::from_host_path(host).wstring()); }
  // Links in the build path are resolved first, because the result is compared with the path that
  // the running process reports.
  static std::string windows_of_helper() { return windows(std::filesystem::canonical(QM_REPORT_HELPER).string()); }

  // The report's lines after its byte order mark, each checked to have ended with CR LF.
  static std::vector<std::string> report_lines(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_GE(bytes.size(), 2u);
    // ASSERT macros cannot be used in a function that returns a value. A file too short for its
    // mark therefore fails above and yields no lines, and the callers stop at their own size
    // check.
    if (bytes.size() < 2) return {};
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xFE);
    std::string text = utils::wstring_to_utf8(win::utf16le_to_wide(bytes.data() + 2, bytes.size() - 2));
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find("\r\n", start);
      EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
      // Without another CR LF the search cannot move on, so the loop ends once the failure is
      // recorded.
      if (end == std::string::npos) break;
      std::string line = text.substr(start, end - start);
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      lines.push_back(line);
      start = end + 2;
    }
    return lines;
  }

  std::string root_, temp_, handler_, old_tmpdir_;
  bool had_tmpdir_ = false;
};

std::string timestamp_of(const std::string& host) {
  struct stat st {};
  ::stat(host.c_str(), &st);
  // Cut to 32 bits and written in decimal, the form expected in the report's timestamp lines.
  return std::to_string(static_cast<unsigned>(st.st_mtime));
}

TEST_F(HelperProcess, TheReportOfARunningProcess) {
  std::string report = temp_ + "/report.txt";
  // The posed values must come back in the report: build 22000 as Windows 11, product 4 as
  // Enterprise, and an age of 30 hours as 30:00, since the hours do not roll over into days.
  qm_testing::child_process helper({QM_REPORT_HELPER, "report", windows(report), "--version", "10.0.22000", "--arch", "9",
                                    "--product-info", "4", "--age-hours", "30"});
  EXPECT_EQ(helper.read_line(), "written");
  EXPECT_EQ(helper.wait_exit(), 0);
  auto lines = report_lines(report);
  ASSERT_GE(lines.size(), 13u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("Current time: \\d{4}-[A-Z][a-z]{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} "
                                                    "UTC[-+]\\d{2}:\\d{2}")))
      << lines[0];
  EXPECT_EQ(lines[1], "OS information: Windows 11 Enterprise amd64  (version 10.0 build 22000)");
  EXPECT_EQ(lines[2], "Process info:");
  EXPECT_EQ(lines[3], "\tPID: " + std::to_string(helper.pid()));
  EXPECT_EQ(lines[4], "\tName: utils_report_helper");
  EXPECT_EQ(lines[5], "\tDescription: Report helper program") << "CR LF and LF inside a value become blanks";
  EXPECT_EQ(lines[6], "\tExecutable path: " + windows_of_helper());
  EXPECT_EQ(lines[7], "\tExecutable file version: 3.1.4.1");
  EXPECT_EQ(lines[8], "\tExecutable file timestamp: " + timestamp_of(QM_REPORT_HELPER));
  EXPECT_EQ(lines[9], "\tPlatform: amd64");
  EXPECT_TRUE(std::regex_match(lines[10], std::regex("\tProcess running time: 30:00:\\d{2}"))) << lines[10];
  EXPECT_TRUE(std::regex_match(lines[11], std::regex("\tThreads count: [1-9]\\d*"))) << lines[11];
  std::smatch count;
  ASSERT_TRUE(std::regex_match(lines[12], count, std::regex("\tLoaded modules \\((\\d+)\\):")));
  ASSERT_EQ(lines.size(), 13u + std::stoul(count[1].str()));
  EXPECT_EQ(lines[13], "\t\tModule(0): utils_report_helper 3.1.4.1 (" + windows_of_helper() + ")");
  bool library_without_version = false;
  for (std::size_t i = 14; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("\t\tModule(" + std::to_string(i - 13) + "): ", 0), 0u) << lines[i];
    if (lines[i].find("libc.so") != std::string::npos) library_without_version = lines[i].find(" 0.0.0.0 (") != std::string::npos;
  }
  EXPECT_TRUE(library_without_version) << "the C library has no version block";
}

TEST_F(HelperProcess, AnExistingReportIsExtendedAndAThirtyTwoBitProcessIsWow64) {
  std::string report = temp_ + "/report.txt";
  {
    std::ofstream out(report, std::ios::binary);
    // The byte order mark, then "old" and CR LF in UTF-16LE, 12 bytes together. The last \0
    // written out is the high byte of LF; sizeof - 1 leaves out just the zero that ends the
    // literal.
    const char old[] = "\xFF\xFEo\0l\0d\0\r\0\n\0";
    out.write(old, sizeof(old) - 1);
  }
  qm_testing::child_process helper({QM_REPORT_HELPER, "report", windows(report), "--wow64"});
  EXPECT_EQ(helper.read_line(), "written");
  EXPECT_EQ(helper.wait_exit(), 0);
  auto lines = report_lines(report);
  ASSERT_GE(lines.size(), 11u);
  EXPECT_EQ(lines[0], "old");
  EXPECT_EQ(lines[1].rfind("Current time: ", 0), 0u);
  EXPECT_EQ(lines[10], "\tPlatform: wow64");
}

// The code is hexadecimal text, as the report prints it, and the signal is the one that ends the
// helper. A stack overflow and a null access share SIGSEGV, so the code is what tells them apart.
struct crash_kind {
  const char* name;
  const char* code;
  int signal;
};

TEST_F(HelperProcess, ACrashWritesDumpAndReportAndWaitsForTheHandler) {
  if (k_sanitizer_owns_signals) GTEST_SKIP() << "the sanitizer owns the fault signals";
  ::setenv("QM_STUB_HANDLER_WAIT", "1", 1);
  const crash_kind kinds[] = {{"null", "C0000005", SIGSEGV}, {"divide", "C0000094", SIGFPE}, {"stack", "C00000FD", SIGSEGV}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // The value of --args is one text that reaches the handler as two arguments. The path of the
    // handler's parameter file follows them, hence the three arguments counted below.
    qm_testing::child_process helper({QM_REPORT_HELPER, "install", "--handler", windows(handler_), "--args",
                                      "--crash --ini", "--files-in-ini", "--dump", "--report", "--crash", kind.name});
    pid_t pid = helper.pid();
    ASSERT_EQ(helper.read_line(), "installed " + std::to_string(pid));
    // This file is written at installation, before any crash, with one key on each line and the
    // paths unquoted. It tells the filter what to do; the file with the plain extension ini,
    // present during the crash, is the one handed to the handler.
    std::ifstream parameters(temp_file(pid, "uec.ini"));
    std::string text((std::istreambuf_iterator<char>(parameters)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "handler_process=" + windows(handler_) + "\nhandler_process_arguments=--crash --ini\n" +
                        "handler_process_files_in_ini=1\nminidump_file=" + windows(temp_file(pid, "dmp")) +
                        "\nexception_info_file=" + windows(temp_file(pid, "info.txt")) + "\n");

    helper.write_line("crash");
    EXPECT_EQ(helper.read_line(), "handler 3");
    EXPECT_EQ(helper.read_line(), "arg --crash");
    EXPECT_EQ(helper.read_line(), "arg --ini");
    EXPECT_EQ(helper.read_line(), "arg " + windows(temp_file(pid, "ini")));
    EXPECT_EQ(helper.read_line(), "ini file0=" + windows(temp_file(pid, "dmp")));
    EXPECT_EQ(helper.read_line(), "ini file1=" + windows(temp_file(pid, "info.txt")));
    EXPECT_EQ(helper.read_line(), "end");
    // QM_STUB_HANDLER_WAIT holds the stub back, so the crash can be looked at halfway: the
    // filter's parameters are gone, the handler's are still there, and the process has not ended.
    // The "go" sent below lets it finish.
    EXPECT_FALSE(helper.ended()) << "the crashed process waits for its handler";
    EXPECT_FALSE(std::filesystem::exists(temp_file(pid, "uec.ini"))) << "the filter consumed its parameters";
    EXPECT_TRUE(std::filesystem::exists(temp_file(pid, "ini")));
    helper.write_line("go");
    // The helper still ends by the signal of its fault, given as 128 plus the signal number: 139
    // for SIGSEGV (11) and 136 for SIGFPE (8).
    EXPECT_EQ(helper.wait_exit(), 128 + kind.signal);
    EXPECT_FALSE(std::filesystem::exists(temp_file(pid, "ini"))) << "the handler's parameters go after it";

    std::ifstream dump(temp_file(pid, "dmp"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(dump)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 36u);
    EXPECT_EQ(bytes.substr(0, 8), "QMDUMP01");
    DWORD code = 0, type = 0, dumped_pid = 0;
    // The fields are copied with memcpy because a character buffer promises no alignment for a
    // DWORD. They lie at offsets 12, 16 and 24, within the 36 bytes checked above.
    std::memcpy(&type, bytes.data() + 12, 4);
    std::memcpy(&dumped_pid, bytes.data() + 16, 4);
    std::memcpy(&code, bytes.data() + 24, 4);
    EXPECT_EQ(type, 0x40u);
    EXPECT_EQ(dumped_pid, static_cast<DWORD>(pid));
    EXPECT_EQ(code, std::stoul(kind.code, nullptr, 16));

    auto lines = report_lines(temp_file(pid, "info.txt"));
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[1], "OS information: Windows 10 Professional amd64  (version 10.0 build 19045)");
    EXPECT_EQ(lines[2], "Exception info:");
    EXPECT_EQ(lines[3], std::string("\tException code: ") + kind.code);
    EXPECT_EQ(lines[4], "\tFault module: utils_report_helper 3.1.4.1 (" + windows_of_helper() + ")");
    EXPECT_EQ(lines[5], "\tFault module timestamp: " + timestamp_of(QM_REPORT_HELPER));
    EXPECT_EQ(lines[6], "Process info:");
    EXPECT_EQ(lines[7], "\tPID: " + std::to_string(pid));
  }
}

// What a crash left: whether the handler ran, the files it was handed, and the end.
struct crash_outcome {
  bool handler_started = false;
  std::vector<std::string> handed;  // the handler parameter file's lines
  int exit = 0;
};

class CatcherEdges : public HelperProcess {
 protected:
  // Starts the helper with the given options, makes it crash and gathers its output up to the
  // first empty line. The stub's lines arrive through the same pipe and are told apart by their
  // prefixes. The pid is handed back because the names of the temporary files contain it.
  crash_outcome crash(std::vector<std::string> options, pid_t& pid, const std::string& program = QM_REPORT_HELPER) {
    std::vector<std::string> args = {program, "install"};
    args.insert(args.end(), options.begin(), options.end());
    qm_testing::child_process helper(args);
    pid = helper.pid();
    crash_outcome outcome;
    std::string first = helper.read_line();
    EXPECT_EQ(first, "installed " + std::to_string(pid));
    // Without an installed filter there is nothing to observe. The default outcome has exit 0, so
    // the callers' check for the signal fails too.
    if (first != "installed " + std::to_string(pid)) return outcome;
    helper.write_line("crash");
    for (std::string line = helper.read_line(); !line.empty(); line = helper.read_line()) {
      if (line.rfind("handler ", 0) == 0) outcome.handler_started = true;
      if (line.rfind("ini ", 0) == 0) outcome.handed.push_back(line.substr(4));
    }
    outcome.exit = helper.wait_exit();
    return outcome;
  }
};

TEST_F(CatcherEdges, WhatTheHandlerIsHanded) {
  if (k_sanitizer_owns_signals) GTEST_SKIP() << "the sanitizer owns the fault signals";
  std::string a = windows(root_ + "/a.log"), b = windows(root_ + "/b.log");
  // Custom files are numbered and read from 0 up to the first missing number, so dropping number 0
  // hides b as well. Without the flag the handler is not started. Without the debugging library
  // the dump is left out and the report moves up to file0.
  struct row {
    const char* name;
    std::vector<std::string> options;
    bool started;
    std::vector<std::string> handed;  // "<dmp>" and "<txt>" stand for the helper's own files
  } rows[] = {
      {"no files", {"--files-in-ini"}, true, {}},
      {"two custom files", {"--files-in-ini", "--dump", "--report", "--custom", a, "--custom", b}, true,
       {"file0=<dmp>", "file1=<txt>", "file2=" + a, "file3=" + b}},
      {"a gap in the custom numbers", {"--files-in-ini", "--custom", a, "--custom", b, "--edit", "drop-custom0"}, true, {}},
      {"no flag", {"--dump", "--report"}, false, {}},
      {"no debugging library", {"--files-in-ini", "--dump", "--report", "--no-dbghelp"}, true, {"file0=<txt>"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> options = {"--handler", windows(handler_), "--args", "--crash --ini"};
    options.insert(options.end(), r.options.begin(), r.options.end());
    pid_t pid = 0;
    crash_outcome outcome = crash(options, pid);
    EXPECT_EQ(outcome.handler_started, r.started);
    std::vector<std::string> expected;
    // The pid is not known until the helper has run, so the marks are replaced here, in a copy of
    // each line.
    for (std::string line : r.handed) {
      if (line.find("<dmp>") != std::string::npos) line.replace(line.find("<dmp>"), 5, windows(temp_file(pid, "dmp")));
      if (line.find("<txt>") != std::string::npos) line.replace(line.find("<txt>"), 5, windows(temp_file(pid, "info.txt")));
      expected.push_back(line);
    }
    EXPECT_EQ(outcome.handed, expected);
    EXPECT_EQ(outcome.exit, 128 + SIGSEGV);
    EXPECT_FALSE(std::filesystem::exists(temp_file(pid, "uec.ini")));
    EXPECT_FALSE(std::filesystem::exists(temp_file(pid, "ini")));
    bool dump_asked = std::find(r.options.begin(), r.options.end(), "--dump") != r.options.end();
    bool no_library = std::find(r.options.begin(), r.options.end(), "--no-dbghelp") != r.options.end();
    // The dump and the report depend on what was asked for and not on the handler: the row that
    // starts no handler must leave both files behind.
    EXPECT_EQ(std::filesystem::exists(temp_file(pid, "dmp")), dump_asked && !no_library);
    bool report_asked = std::find(r.options.begin(), r.options.end(), "--report") != r.options.end();
    EXPECT_EQ(std::filesystem::exists(temp_file(pid, "info.txt")), report_asked);
  }
}

TEST_F(CatcherEdges, AProgramNameWithDotsNamesItsFilesWithUnderscores) {
  if (k_sanitizer_owns_signals) GTEST_SKIP() << "the sanitizer owns the fault signals";
  std::string program = root_ + "/a.b.exe";
  std::filesystem::copy_file(QM_REPORT_HELPER, program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  pid_t pid = 0;
  // No handler is given, and the dump must be written all the same.
  crash_outcome outcome = crash({"--dump"}, pid, program);
  EXPECT_EQ(outcome.exit, 128 + SIGSEGV);
  EXPECT_TRUE(std::filesystem::exists(temp_file(pid, "dmp", "a_b_exe")));
}

TEST_F(CatcherEdges, AMissingHandlerAndHostileParameterFilesEndTheFilterQuietly) {
  if (k_sanitizer_owns_signals) GTEST_SKIP() << "the sanitizer owns the fault signals";
  // The --edit option changes the parameter file after installation. A missing handler does not
  // keep the report from being written. In the last row the report was asked for, but the file
  // that says so is gone, so none appears; the two rows in the middle ask for no report.
  struct row {
    const char* name;
    std::vector<std::string> options;
    bool report_written;
  } rows[] = {
      {"missing handler", {"--handler", windows(root_ + "/no such handler"), "--files-in-ini", "--report"}, true},
      {"100 KB handler path", {"--handler", windows(handler_), "--files-in-ini", "--edit", "long-handler"}, false},
      {"not UTF-8", {"--handler", windows(handler_), "--files-in-ini", "--edit", "not-utf8"}, false},
      {"parameter file gone", {"--handler", windows(handler_), "--files-in-ini", "--report", "--edit", "delete"}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    pid_t pid = 0;
    crash_outcome outcome = crash(r.options, pid);
    EXPECT_FALSE(outcome.handler_started);
    EXPECT_EQ(outcome.exit, 128 + SIGSEGV) << "the original signal, no second crash";
    // The parameter file must go even when its contents could not be used, so nothing is left for
    // a later process with the same pid.
    EXPECT_FALSE(std::filesystem::exists(temp_file(pid, "uec.ini")));
    EXPECT_FALSE(std::filesystem::exists(temp_file(pid, "ini")));
    EXPECT_EQ(std::filesystem::exists(temp_file(pid, "info.txt")), r.report_written);
  }
}

TEST_F(CatcherEdges, ANormalExitLeavesNoParametersAndAnUnwritableFolderSetsNoFilter) {
  qm_testing::child_process normal({QM_REPORT_HELPER, "install", "--handler", windows(handler_), "--dump"});
  pid_t pid = normal.pid();
  ASSERT_EQ(normal.read_line(), "installed " + std::to_string(pid));
  EXPECT_TRUE(std::filesystem::exists(temp_file(pid, "uec.ini")));
  // Closing the input lets the helper end without a crash, and this normal exit must remove the
  // parameter file.
  normal.close_stdin();
  EXPECT_EQ(normal.wait_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(temp_file(pid, "uec.ini")));

  ::setenv("TMPDIR", (root_ + "/missing folder").c_str(), 1);
  // The helper inherits a temporary folder that does not exist, so its parameter file cannot be
  // written. The installation must then fail as a whole and leave no filter set; TearDown puts
  // TMPDIR back.
  qm_testing::child_process refused({QM_REPORT_HELPER, "install", "--handler", windows(handler_), "--dump"});
  EXPECT_EQ(refused.read_line().rfind("install failed: ", 0), 0u);
  EXPECT_EQ(refused.read_line(), "no filter");
  EXPECT_EQ(refused.wait_exit(), 3);
}

}  // namespace
