// CreateProcessW with a command line: the program through the drive table, nothing inherited, and
// the exit code of what it started.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/windows.h"

namespace {

// Starts real shell programs through CreateProcessW and checks the exit codes, wait results and
// last errors that come back. The fixture gives a test its own directory under /tmp and a freshly
// reset drive table, so drives mapped in one test do not reach the next. start() makes the call
// with no inheritance and no application name; run() builds on it, waits for the end, reads the
// code and closes both handles. A test that calls start() itself with a command that starts must
// do that closing.
class CreateProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    win::reset_drives();
    char pattern[] = "/tmp/qm-create-process-test-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array; the result
    // points into that array and is copied into root_ before it goes.
    root_ = ::mkdtemp(pattern);
  }
  void TearDown() override {
    std::filesystem::remove_all(root_);
    win::reset_drives();
  }

  // Starts the command line; false with the error when it does not start.
  bool start(const std::wstring& command_line, PROCESS_INFORMATION& process) {
    // CreateProcessW takes a writable command line, so it gets a copy and the caller's string
    // stays as it was.
    std::wstring writable = command_line;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    return CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
  }
  DWORD run(const std::wstring& command_line) {
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(start(command_line, process)) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
    // No Unix exit status reaches 12345, so a call that left the code unwritten could not pass for
    // a real answer.
    DWORD code = 12345;
    EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
    EXPECT_TRUE(CloseHandle(process.hThread));
    EXPECT_TRUE(CloseHandle(process.hProcess));
    return code;
  }
  std::string root_;
};

TEST_F(CreateProcess, ArgumentsArriveAsSplitAndTheCodeComesBack) {
  std::string out = root_ + "/args.txt";
  // The quoted script is one argument, the following sh becomes $0, and the loop sees the
  // remaining three. Splitting "two words" at its space would give four lines in the file instead
  // of three.
  EXPECT_EQ(run(L"\"C:\\bin\\sh\" -c \"for a do echo $a; done > " + std::wstring(out.begin(), out.end()) +
                L"; exit 7\" sh one \"two words\" three"),
            7u);
  std::ifstream in(out);
  std::string line, text;
  while (std::getline(in, line)) text += line + "|";
  EXPECT_EQ(text, "one|two words|three|");
}

TEST_F(CreateProcess, ThroughAnotherDrive) {
  win::map_drive(L"P:", "/bin");
  EXPECT_EQ(run(L"P:\\sh -c \"exit 3\""), 3u);
}

TEST_F(CreateProcess, ANewExeFileRunsLikeOnWindowsOtherNewFilesDoNot) {
  win::map_drive(L"Q:", root_);
  const std::string script = "#!/bin/sh\nexit 4\n";
  struct row {
    const wchar_t* name;
    bool runs;
  };
  // Only the last extension counts, in either case: setup.exe.txt ends in .txt, and the bare name
  // exe has no extension.
  for (const row& r : {row{L"Q:\\setup.exe", true}, row{L"Q:\\SETUP2.EXE", true}, row{L"Q:\\notes.txt", false},
                       row{L"Q:\\setup.exe.txt", false}, row{L"Q:\\exe", false}}) {
    SCOPED_TRACE(win::wide_to_utf8(r.name));
    HANDLE file = CreateFileW(r.name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, script.data(), static_cast<DWORD>(script.size()), &written, nullptr));
    ASSERT_TRUE(CloseHandle(file));
    struct stat made {};
    ASSERT_EQ(::stat(win::host_path(r.name).c_str(), &made), 0);
    // Execute bits only where read bits are: the account's own, never more than it may read.
    EXPECT_EQ((made.st_mode & 0111) != 0, r.runs);
    if (r.runs) {
      // The shift lays each read bit over the execute bit of the same class: 0644 gives 0444 >> 2
      // = 0111, 0600 gives 0100. The check therefore holds under different umasks.
      EXPECT_EQ(made.st_mode & 0111, (made.st_mode & 0444) >> 2);
      EXPECT_EQ(run(r.name), 4u);
    } else {
      PROCESS_INFORMATION process{};
      EXPECT_FALSE(start(r.name, process));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
  }
}

TEST_F(CreateProcess, StillActiveWhileRunningThenTheSignalCode) {
  std::string fifo = root_ + "/gate";
  // The shell blocks opening the fifo until the test opens the other end, so the process is
  // certain to be running during the STILL_ACTIVE and WAIT_TIMEOUT checks.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(start(L"/bin/sh -c \"read line < " + std::wstring(fifo.begin(), fifo.end()) + L"; kill -SEGV $$\"", process));
  EXPECT_NE(process.dwProcessId, 0u);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(process.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), WAIT_TIMEOUT);
  int gate = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(gate, 0);
  ASSERT_EQ(::write(gate, "go\n", 3), 3);
  ::close(gate);
  EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(process.hProcess, &code));
  // A death by signal is reported the way a shell does it, 128 plus the signal number; with
  // SIGSEGV as 11 that is 139.
  EXPECT_EQ(code, 128u + SIGSEGV);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

TEST_F(CreateProcess, NoDescriptorIsInherited) {
  int inheritable = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  // Descriptors 0 to 2 are the standard streams, which the child may have anyway, so a lower
  // number would prove nothing.
  ASSERT_GE(inheritable, 3);
  std::wstring check = L"/bin/sh -c \"test -e /proc/self/fd/" + std::to_wstring(inheritable) + L" && exit 1 || exit 0\"";
  EXPECT_EQ(run(check), 0u);
  ::close(inheritable);
}

TEST_F(CreateProcess, RefusalsTellWhy) {
  std::string plain = root_ + "/plain.txt";
  std::ofstream(plain) << "not a program";
  ::chmod(plain.c_str(), 0644);
  struct refusal {
    std::wstring command_line;
    DWORD error;
  } cases[] = {
      {win::from_host_path(root_).wstring() + L"\\missing.exe", ERROR_FILE_NOT_FOUND},
      {L"\"" + win::from_host_path(plain).wstring() + L"\" arg", ERROR_ACCESS_DENIED},
      {L"", ERROR_FILE_NOT_FOUND},
      {L"Q:\\bin\\sh", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    PROCESS_INFORMATION process{};
    // Clears the error left by the previous case, so the code compared below comes from this call.
    SetLastError(0);
    EXPECT_FALSE(start(c.command_line, process)) << std::string(c.command_line.begin(), c.command_line.end());
    EXPECT_EQ(GetLastError(), c.error);
  }
  std::wstring line = L"/bin/true";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // /bin/true could be started, so these two refusals come from the arguments alone: first handle
  // inheritance, then a separate application name.
  EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(CreateProcessW(L"/bin/true", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

}  // namespace
