// The reporter's start-up as a table of command lines -> (crash mode, attachments in order, boxes),
// read in this process and by the program's start-up in a process of its own (the recorder, whose
// record stands in for the dialog), which always returns 0.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/core/memory.h"
#include "platform/core/text.h"
#include "platform/files/drives.h"
#include "platform/kernel/command_line.h"
#include "platform/tests/private_environment.h"
#include "platform/ui/core/window.h"
#include "reporter/start_up.h"
#include "testing/process/child_process.h"

namespace {

// Reads the bytes unchanged. A file that does not exist gives an empty string, which is what the
// rows without boxes rely on when no box record was written.
std::string read_all(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A text as the box record writes it.
std::string escaped(const std::wstring& text) {
  std::string out;
  // Works on the UTF-8 bytes. Tabs separate the fields of the box record and line breaks end its
  // entries, so both are escaped, and the backslash is doubled to keep the escapes unambiguous. A
  // path such as C:\a therefore appears with two backslashes.
  for (char c : win::wide_to_utf8(text)) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// Gives each test its own folder in two spellings: files are created through the host path and
// named on command lines by the Windows path.
class ReporterStartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = qm_test::private_environment_root("reporter_start_up");
    // A folder with blanks and non-ASCII characters, as a user's temporary folder may be.
    host_ = root + "/tmp/T\u00e9mp d\u00efr";
    // The folder has to exist before a test writes its parameter files, since opening an output
    // stream does not create folders.
    std::filesystem::create_directories(host_);
    ::setenv("QUILLMERE_USER_HIVE", (root + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (root + "/machine.db3").c_str(), 1);
    folder_ = win::from_host_path(host_).wstring();
    // The recorded boxes outlast a single test, so they are cleared before and after each one.
    // Otherwise a box from an earlier test would be counted here.
    win::reset_message_boxes();
  }
  void TearDown() override {
    std::filesystem::remove_all(host_);
    win::reset_message_boxes();
  }
  // Writes a crash parameter file of the given lines and answers its Windows path.
  std::wstring parameter_file(const std::string& name, const std::string& lines) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is handed out.
    std::ofstream(host_ + "/" + name) << lines;
    return folder_ + L"\\" + win::utf8_to_wide(name);
  }

  std::string host_;
  std::wstring folder_;
};

// One command line and what it must lead to. An empty list of boxes is a requirement too: the row
// fails if one is shown.
struct row {
  const char* what;
  std::wstring arguments;  // after the program
  bool crash;
  std::vector<std::wstring> attachments;
  std::vector<std::wstring> boxes;  // their texts
};

// The table is run twice: first by calling the reader in this process, where boxes can be
// inspected field by field, then by starting the recorder with the same arguments and comparing
// the files it leaves.
TEST_F(ReporterStartUp, CommandLinesGiveTheirModeAttachmentsAndBoxes) {
  // The dump and the information file are never created. The start-up is expected to pass their
  // paths on without their existing.
  const std::wstring dump = folder_ + L"\\Quillmere_Tray_exe_4242.dmp";
  const std::wstring info = folder_ + L"\\Quillmere_Tray_exe_4242.info.txt";
  const std::wstring ini = parameter_file("Quillmere_Tray_exe_4242.ini", "file0=" + win::wide_to_utf8(dump) +
                                                                            "\nfile1=" + win::wide_to_utf8(info) + "\n");
  // The numbering starts at file0 and stops at the first key that is empty or absent. Here that is
  // file0 itself, so file1 is not reached; in the next file the missing file1 hides file2.
  const std::wstring first_empty = parameter_file("first_empty.ini", "file0=\nfile1=" + win::wide_to_utf8(info) + "\n");
  const std::wstring gap = parameter_file("gap.ini", "file0=" + win::wide_to_utf8(dump) + "\nfile2=" + win::wide_to_utf8(info) + "\n");
  const std::wstring in_section = parameter_file("section.ini", "[files]\nfile0=" + win::wide_to_utf8(dump) + "\n");
  const std::wstring broken = parameter_file("broken.ini", "file0=" + win::wide_to_utf8(dump) + "\nno equals sign\n");
  // Only the path is made up, no file is written, so opening it must fail.
  const std::wstring missing = folder_ + L"\\gone.ini";
  // The name holds a blank and parentheses, so it stays a single argument only because the rows
  // put it in quotes.
  const std::wstring report = folder_ + L"\\Quillmere_Tray_exe.info (2).txt";
  const std::wstring broken_text = win::utf8_to_wide(win::wide_to_utf8(broken)) + L"(2): '=' character not found in line";
  const row rows[] = {
      {"crash with a parameter file of two files", L"--crash --ini \"" + ini + L"\"", true, {dump, info}, {}},
      {"the short switches", L"-c -i \"" + ini + L"\"", true, {dump, info}, {}},
      {"an empty file0 ends the list before file1", L"--crash --ini \"" + first_empty + L"\"", true, {}, {}},
      {"a gap in the numbers ends the list", L"--crash --ini \"" + gap + L"\"", true, {dump}, {}},
      {"keys inside a section are not the file's own", L"--crash --ini \"" + in_section + L"\"", true, {}, {}},
      {"--crash --ini without a path reads nothing", L"--crash --ini", true, {}, {}},
      {"--ini with two paths reads the first only", L"--ini \"" + ini + L"\" \"" + report + L"\"", false, {dump, info}, {}},
      {"--crash with two paths and no --ini", L"--crash \"" + dump + L"\" \"" + info + L"\"", true, {dump, info}, {}},
      {"the About dialog's call: one quoted path", L"\"" + report + L"\"", false, {report}, {}},
      {"files given by name", L"--files \"" + report + L"\" \"" + dump + L"\"", false, {report, dump}, {}},
      {"no arguments", L"", false, {}, {}},
      {"an unknown option: its text, then user mode without attachments", L"--crash --send \"" + report + L"\"", false,
       {}, {L"unrecognised option '--send'"}},
      {"a switch given a value", L"--crash=yes \"" + report + L"\"", false, {},
       {L"option '--crash' does not take any arguments"}},
      {"a missing parameter file: the reader's text, crash mode kept", L"--crash --ini \"" + missing + L"\"", true, {},
       {missing + L": cannot open file"}},
      {"a folder in the parameter file's place", L"-c -i \"" + folder_ + L"\"", true, {},
       {folder_ + L": cannot open file"}},
      {"a parameter file the reader cannot parse", L"-i \"" + broken + L"\"", false, {}, {broken_text}},
  };
  // The program's own path contains a blank and is quoted. Without the quotes its second half
  // would be read as the first argument.
  const std::wstring program = L"\"C:\\Program Files\\Quillmere\\Quillmere_Reporter.exe\"";
  for (const row& r : rows) {
    // Cleared for each row, so the boxes counted below belong to this command line alone.
    win::reset_message_boxes();
    const reporter_start start = ReadReporterCommandLine(program + L" " + r.arguments);
    EXPECT_EQ(start.crash, r.crash) << r.what;
    EXPECT_EQ(start.attachments, r.attachments) << r.what;
    const auto boxes = win::recorded_message_boxes();
    // The sizes must agree before the loop indexes both lists with the same n, so a mismatch ends
    // the test here.
    ASSERT_EQ(boxes.size(), r.boxes.size()) << r.what;
    for (std::size_t n = 0; n < boxes.size(); ++n) {
      EXPECT_EQ(boxes[n].text, r.boxes[n]) << r.what;
      EXPECT_EQ(boxes[n].caption, GetNamespaceDisplayName()) << r.what;
      EXPECT_EQ(boxes[n].style, static_cast<UINT>(MB_ICONERROR)) << r.what;
      EXPECT_EQ(boxes[n].owner, GetDesktopWindow()) << r.what;
    }
  }

  // The program's start-up: each row's start handed to the dialog's place, and 0 as its result.
  const std::string record = host_ + "/dialog.txt";
  const std::string box_record = host_ + "/boxes.txt";
  ::setenv("QUILLMERE_REPORTER_RECORD", record.c_str(), 1);
  ::setenv("QUILLMERE_DIALOG_RECORD", box_record.c_str(), 1);
  // The program's boxes are answered at once by the test policy instead of waiting for a person.
  ::setenv("QUILLMERE_UI_POLICY", "test", 1);
  for (const row& r : rows) {
    // The recorder opens its file for appending, so without this removal the lines of earlier rows
    // would still stand in front of this row's.
    std::filesystem::remove(record);
    std::filesystem::remove(box_record);
    int count = 0;
    // The command line is split by the Windows rules and handed over as separate UTF-8 arguments.
    // Index 0 is skipped because the recorder's own path takes the program's place.
    LPWSTR* argv = CommandLineToArgvW((program + L" " + r.arguments).c_str(), &count);
    std::vector<std::string> args{QM_START_RECORDER};
    for (int n = 1; n < count; ++n) args.push_back(win::wide_to_utf8(argv[n]));
    // The array and its strings are one allocation that the caller releases with LocalFree. The
    // loop above has already copied the arguments out.
    LocalFree(argv);
    qm_testing::child_process reporter(args);
    // A reporter still running after 20 seconds gives -1, which differs from the expected 0, so a
    // hang shows up as a failed row.
    EXPECT_EQ(reporter.wait_exit_within(std::chrono::seconds(20)).value_or(-1), 0) << r.what;
    std::string expected = std::string("crash ") + (r.crash ? "1" : "0") + "\nowner 0\n";
    // The lines are compared in order, so the attachments must arrive in the sequence the command
    // line or the parameter file gave them.
    for (const auto& path : r.attachments) expected += "attachment 0 " + win::wide_to_utf8(path) + "\n";
    EXPECT_EQ(read_all(record), expected) << r.what;
    // Each box is one line of tab-separated fields: the style 00000010, which is MB_ICONERROR in
    // hexadecimal, comes first, and the caption and text come last. A row without boxes leaves
    // this empty, which matches a record file that was not written.
    std::string boxes;
    for (const auto& text : r.boxes)
      boxes += "00000010\t1\t" + escaped(GetNamespaceDisplayName()) + "\t" + escaped(text) + "\n";
    EXPECT_EQ(read_all(box_record), boxes) << r.what;
  }
  ::unsetenv("QUILLMERE_REPORTER_RECORD");
  ::unsetenv("QUILLMERE_DIALOG_RECORD");
  ::unsetenv("QUILLMERE_UI_POLICY");
}

// The tray's crash catcher starts the reporter's start-up: crash mode, the dump and the exception
// report in that order, and the crashed process goes on once the reporter has ended.
TEST_F(ReporterStartUp, ACrashedProgramsCatcherHandsItsFilesToTheReporter) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer owns the fault signals";
#endif
  // The catcher writes its files here, and the blank in the folder's name means the path of its
  // parameter file has to reach the reporter as one argument.
  const std::string temp = host_ + "/crash temp";
  std::filesystem::create_directories(temp);
  // Copied into a string before setenv, because the buffer getenv points to may be overwritten
  // when the variable changes.
  const std::string old_tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  ::setenv("TMPDIR", temp.c_str(), 1);
  const std::string record = host_ + "/crash dialog.txt";
  ::setenv("QUILLMERE_REPORTER_RECORD", record.c_str(), 1);
  const std::string reporter = win::wide_to_utf8(win::from_host_path(QM_START_RECORDER).wstring());
  {
    // TMPDIR and the record's name are set before this line because the helper, and the reporter
    // it starts, take their environment from this process.
    qm_testing::child_process helper({QM_REPORT_HELPER, "install", "--handler", reporter, "--args", "--crash --ini",
                                      "--files-in-ini", "--dump", "--report", "--crash", "null"});
    // Waits until the helper confirms that its catcher is installed. A crash requested earlier
    // could end the process without starting a reporter.
    ASSERT_EQ(helper.read_line(), "installed " + std::to_string(helper.pid()));
    helper.write_line("crash");
    // 128 + SIGSEGV is 139, so the helper still ends by its fault after the reporter has run. The
    // record is read after this wait, when the reporter has finished writing it.
    EXPECT_EQ(helper.wait_exit_within(std::chrono::seconds(30)).value_or(-1), 128 + SIGSEGV);
    // The catcher's file names contain the helper's process id, so they can only be put together
    // once the helper is running.
    const std::wstring base = win::from_host_path(temp).wstring() + L"\\utils_report_helper_" + std::to_wstring(helper.pid());
    EXPECT_EQ(read_all(record), "crash 1\nowner 0\nattachment 0 " + win::wide_to_utf8(base + L".dmp") +
                                    "\nattachment 0 " + win::wide_to_utf8(base + L".info.txt") + "\n");
    EXPECT_FALSE(std::filesystem::exists(temp + "/utils_report_helper_" + std::to_string(helper.pid()) + ".ini"))
        << "the catcher removes its parameter file after the reporter";
  }
  ::unsetenv("QUILLMERE_REPORTER_RECORD");
  ::setenv("TMPDIR", old_tmpdir.c_str(), 1);
}

}  // namespace
