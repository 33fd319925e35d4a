// The top-level exception filter over fault signals, run in child processes that really crash, and
// the built-in dump writer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/windows.h"
#include "platform/tests/helpers/faults.h"
#include "testing/process/child_process.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer runtimes install their own handlers for fault signals, so the crashing tests skip
// themselves in such builds. The dump test raises no fault and runs either way.
constexpr bool k_sanitizer_owns_signals = true;
#else
constexpr bool k_sanitizer_owns_signals = false;
#endif

// What the filter saw, one line on standard output; the answer comes from the child's setting.
LONG g_answer = EXCEPTION_CONTINUE_SEARCH;
// Runs inside the faulting child, on the path of the signal. It formats into a stack buffer and
// calls write directly, because text left in a stdio buffer would be lost when the process dies by
// the signal.
LONG report(EXCEPTION_POINTERS* pointers) {
  HMODULE module = nullptr;
  // With the FROM_ADDRESS flag the second argument is an address inside a module and not a name,
  // hence the cast. If no module holds it, module stays null and the last field prints as 0.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCWSTR>(pointers->ExceptionRecord->ExceptionAddress),
                     &module);
  char line[256];
  // Fields are the code, the parameter count, the first two parameters and whether the fault lies
  // in the main program. A write through null gives "C0000005 2 1 0 1": two parameters, 1 for a
  // write, 0 for the address.
  int n = std::snprintf(line, sizeof(line), "%08X %u %lu %lu %d\n", pointers->ExceptionRecord->ExceptionCode,
                        pointers->ExceptionRecord->NumberParameters,
                        static_cast<unsigned long>(pointers->ExceptionRecord->ExceptionInformation[0]),
                        static_cast<unsigned long>(pointers->ExceptionRecord->ExceptionInformation[1]),
                        module == GetModuleHandleW(nullptr) ? 1 : 0);
  if (::write(1, line, static_cast<std::size_t>(n)) < 0) return EXCEPTION_CONTINUE_SEARCH;
  return g_answer;
}

// Body of a child process. It gets past crash() only when the filter's answer resumed execution;
// the child then exits with 0, or with 2 if the line could not be written.
int crash_with(void (*crash)(), LONG answer) {
  // The crashes are deliberate, so a zero limit keeps them from leaving core files behind.
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // Must be set before the crash, since report returns it from within the fault.
  g_answer = answer;
  SetUnhandledExceptionFilter(&report);
  crash();
  const char resumed[] = "resumed\n";
  return ::write(1, resumed, sizeof(resumed) - 1) < 0 ? 2 : 0;
}

// One way to crash, with the start of the line report should print and the signal the child should
// die by.
struct crash_case {
  const char* name;
  void (*crash)();
  // Compared as a prefix. The stack overflow row gives the code alone, which leaves its parameters
  // and module field unchecked.
  const char* code;
  int signal;
};

TEST(ExceptionFilter, FaultsReachTheFilterWithTheirCodesAndTheProcessDiesByItsSignal) {
  if (k_sanitizer_owns_signals) GTEST_SKIP() << "the sanitizer owns the fault signals";
  const crash_case cases[] = {
      {"null write", &qm_test::write_through_null, "C0000005 2 1 0 1", SIGSEGV},
      {"division by zero", &qm_test::divide_by_zero, "C0000094 0 0 0 1", SIGFPE},
      {"illegal instruction", [] { __builtin_trap(); }, "C000001D 0 0 0 1", SIGILL},
      {"stack overflow", &qm_test::overflow_stack, "C00000FD", SIGSEGV},
  };
  for (const auto& c : cases) {
    // Every case needs a process of its own, because the unhandled fault ends it.
    qm_testing::child_process child([&] { return crash_with(c.crash, EXCEPTION_CONTINUE_SEARCH); });
    std::string line = child.read_line();
    EXPECT_EQ(line.substr(0, std::strlen(c.code)), c.code) << c.name << ": " << line;
    // A death by signal is reported as 128 plus the signal number, so SIGSEGV (11) gives 139.
    // Stack overflow shares that signal with the null write, and the two differ only in the code
    // the filter saw.
    EXPECT_EQ(child.wait_exit(), 128 + c.signal) << c.name;
  }
}

TEST(ExceptionFilter, ContinueExecutionResumesAndAFaultInsideTheFilterEndsAtOnce) {
  if (k_sanitizer_owns_signals) GTEST_SKIP() << "the sanitizer owns the fault signals";
  // A signal sent rather than a fault: resuming goes on after the kill.
  qm_testing::child_process resumed([] { return crash_with([] { ::kill(::getpid(), SIGSEGV); }, EXCEPTION_CONTINUE_EXECUTION); });
  // A sent signal has no faulting access to describe, so just the eight digits of the code are
  // compared.
  EXPECT_EQ(resumed.read_line().substr(0, 8), "C0000005");
  EXPECT_EQ(resumed.read_line(), "resumed");
  EXPECT_EQ(resumed.wait_exit(), 0);

  // The filter is entered for a division by zero and then faults itself. Dying by SIGSEGV instead
  // of SIGFPE shows that the second fault ended the process and that the filter's answer was never
  // reached.
  qm_testing::child_process refaulting([] {
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG {
      qm_test::write_through_null();
      return EXCEPTION_CONTINUE_EXECUTION;
    });
    qm_test::divide_by_zero();
    return 0;
  });
  EXPECT_EQ(refaulting.wait_exit(), 128 + SIGSEGV);

  // Without a filter, the host's handling is back.
  qm_testing::child_process removed([] {
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    SetUnhandledExceptionFilter(&report);
    // Setting a filter returns the one it replaces, here report.
    EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), &report);
    qm_test::write_through_null();
    return 0;
  });
  // report would have printed a line, so an empty read shows it was not called.
  EXPECT_EQ(removed.read_line(), "");
  EXPECT_EQ(removed.wait_exit(), 128 + SIGSEGV);
}

// Reads four bytes in host order and moves at past them, so successive calls walk the file. memcpy
// is used because module names of odd length leave later values unaligned. Four bytes must remain
// at the offset.
DWORD u32_at(const std::string& bytes, std::size_t& at) {
  DWORD v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  at += 4;
  return v;
}

TEST(DumpWriter, TheDumpHoldsProcessExceptionModulesAndThreads) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array.
  char pattern[] = "/tmp/qm-dump-test-XXXXXX";
  std::string root = ::mkdtemp(pattern);
  std::wstring path = win::from_host_path(root + "/process.dmp").wstring();
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The record is filled by hand, so the writer is tested without a crash. The address of u32_at
  // serves as a recognisable value to find again in the file.
  EXCEPTION_RECORD record{};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  record.ExceptionAddress = reinterpret_cast<PVOID>(&u32_at);
  CONTEXT context{};
  EXCEPTION_POINTERS pointers{&record, &context};
  MINIDUMP_EXCEPTION_INFORMATION information{GetCurrentThreadId(), &pointers, FALSE};
  ASSERT_TRUE(MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpWithIndirectlyReferencedMemory,
                                &information, nullptr, nullptr));
  CloseHandle(file);

  std::ifstream in(root + "/process.dmp", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Covers the fields of fixed size, which end at byte 44: 8 of signature, six values of 4, an
  // address of 8 and the module count of 4.
  ASSERT_GT(bytes.size(), 48u);
  EXPECT_EQ(bytes.substr(0, 8), "QMDUMP01");
  std::size_t at = 8;
  EXPECT_EQ(u32_at(bytes, at), 1u);
  // The dump type passed above, MiniDumpWithIndirectlyReferencedMemory.
  EXPECT_EQ(u32_at(bytes, at), 0x40u);
  EXPECT_EQ(u32_at(bytes, at), GetCurrentProcessId());
  EXPECT_EQ(u32_at(bytes, at), GetCurrentThreadId());
  EXPECT_EQ(u32_at(bytes, at), EXCEPTION_ACCESS_VIOLATION);
  EXPECT_EQ(u32_at(bytes, at), 0u);
  DWORD64 address = 0;
  std::memcpy(&address, bytes.data() + at, 8);
  at += 8;
  EXPECT_EQ(address, reinterpret_cast<DWORD64>(&u32_at));
  DWORD modules = u32_at(bytes, at);
  ASSERT_GE(modules, 2u);
  DWORD64 base = 0;
  std::memcpy(&base, bytes.data() + at, 8);
  at += 8;
  // The main program comes first in the module list.
  EXPECT_EQ(base, reinterpret_cast<DWORD64>(GetModuleHandleW(nullptr)));
  // Name lengths count UTF-16 units of two bytes, and no terminator follows the name.
  DWORD units = u32_at(bytes, at);
  std::wstring program = win::utf16le_to_wide(bytes.data() + at, units * 2);
  wchar_t own[4096];
  EXPECT_EQ(program, std::wstring(own, GetModuleFileNameW(nullptr, own, 4096)));
  at += units * 2;
  for (DWORD i = 1; i < modules; ++i) {
    at += 8;
    // The call first moves at past the length, then the name's bytes are added. From offset 100
    // with 5 units, at becomes 104 and then 114.
    at += u32_at(bytes, at) * 2;
  }
  DWORD threads = u32_at(bytes, at);
  ASSERT_GE(threads, 1u);
  std::vector<DWORD> ids;
  for (DWORD i = 0; i < threads; ++i) ids.push_back(u32_at(bytes, at));
  EXPECT_NE(std::find(ids.begin(), ids.end(), GetCurrentThreadId()), ids.end());
  // The cursor must land exactly on the end, so a field added to or dropped from the format shows
  // up here.
  EXPECT_EQ(at, bytes.size());

  // Another process cannot be dumped with exception information; a file not open for writing fails.
  EXPECT_FALSE(MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId() + 1, file, 0, &information, nullptr, nullptr));
  // The handle is already closed, yet the error concerns the process id, so that check comes
  // before any use of the file.
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, 0, nullptr, nullptr, nullptr));
  std::filesystem::remove_all(root);
}

}  // namespace
