// The processor, edition and service pack the layer reports through its knobs, the built-in
// "kernel32.dll" functions, modules by name and files opened as data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/windows.h"

namespace {

// The knobs and the built-in libraries are shared by the whole process. TearDown runs even when an
// ASSERT ends a test early, so no posed system reaches the next test.
class SystemInfo : public ::testing::Test {
 protected:
  void TearDown() override {
    win::reset_reported_architecture();
    win::reset_reported_version();
    win::restore_builtin_libraries();
  }
};

// Taking the query as a pointer puts both system functions through the same checks. The structure
// starts zeroed, so a field left unfilled fails them.
WORD architecture_of(void (*query)(LPSYSTEM_INFO)) {
  SYSTEM_INFO info{};
  query(&info);
  EXPECT_GT(info.dwNumberOfProcessors, 0u);
  EXPECT_GT(info.dwPageSize, 0u);
  return info.u.s.wProcessorArchitecture;
}

TEST_F(SystemInfo, ArchitecturesAndTheThirtyTwoBitProcessFollowTheKnob) {
  // The flag in the posed value makes the process a 32-bit one on that processor. With AMD64 and
  // true, the process sees INTEL while the native query still says AMD64, and only that row
  // expects a WOW64 process.
  struct row {
    win::reported_architecture posed;
    WORD process_sees;
    WORD native;
    BOOL wow64;
  } rows[] = {
      {{PROCESSOR_ARCHITECTURE_AMD64, false}, PROCESSOR_ARCHITECTURE_AMD64, PROCESSOR_ARCHITECTURE_AMD64, FALSE},
      {{PROCESSOR_ARCHITECTURE_AMD64, true}, PROCESSOR_ARCHITECTURE_INTEL, PROCESSOR_ARCHITECTURE_AMD64, TRUE},
      {{PROCESSOR_ARCHITECTURE_IA64, false}, PROCESSOR_ARCHITECTURE_IA64, PROCESSOR_ARCHITECTURE_IA64, FALSE},
      {{PROCESSOR_ARCHITECTURE_INTEL, false}, PROCESSOR_ARCHITECTURE_INTEL, PROCESSOR_ARCHITECTURE_INTEL, FALSE},
      {{PROCESSOR_ARCHITECTURE_ARM64, false}, PROCESSOR_ARCHITECTURE_ARM64, PROCESSOR_ARCHITECTURE_ARM64, FALSE},
  };
  for (const auto& r : rows) {
    win::set_reported_architecture(r.posed);
    EXPECT_EQ(architecture_of(&GetSystemInfo), r.process_sees);
    EXPECT_EQ(architecture_of(&GetNativeSystemInfo), r.native);
    // The value 2 is neither TRUE nor FALSE, so an output the call leaves untouched fails in every
    // row.
    BOOL wow64 = 2;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    EXPECT_EQ(wow64, r.wow64);
  }
  // After the reset the host's own processor is reported, which is why the next check is compiled
  // for x86-64 only.
  win::reset_reported_architecture();
#if defined(__x86_64__)
  EXPECT_EQ(architecture_of(&GetNativeSystemInfo), PROCESSOR_ARCHITECTURE_AMD64);
#endif
  BOOL wow64 = TRUE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  EXPECT_FALSE(wow64);
  EXPECT_FALSE(IsWow64Process(nullptr, &wow64));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(SystemInfo, EditionServicePackSuiteAndSecondReleaseFollowTheVersionKnob) {
  DWORD type = 0;
  ASSERT_TRUE(GetProductInfo(10, 0, 0, 0, &type));
  EXPECT_EQ(type, 0x30u) << "Professional by default";
  EXPECT_EQ(GetSystemMetrics(SM_SERVERR2), 0);

  win::windows_version server;
  server.major = 5;
  server.minor = 2;
  server.build = 3790;
  server.product_type = VER_NT_SERVER;
  server.service_pack_major = 2;
  server.service_pack_minor = 1;
  server.suite_mask = 0x0082;
  server.server_r2 = true;
  server.product_info = 0;
  win::set_reported_version(server);
  EXPECT_EQ(GetSystemMetrics(SM_SERVERR2), 1);
  // With product_info set to 0 the call fails, yet it still overwrites the output with
  // PRODUCT_UNDEFINED.
  EXPECT_FALSE(GetProductInfo(5, 2, 2, 1, &type));
  EXPECT_EQ(type, PRODUCT_UNDEFINED);
  OSVERSIONINFOEXW info{};
  // The size tells GetVersionExW that the longer structure was passed, so it must be set before
  // the call. The service pack, suite and product fields exist only in that form.
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)));
  EXPECT_EQ(info.wServicePackMajor, 2);
  EXPECT_EQ(info.wServicePackMinor, 1);
  EXPECT_EQ(info.wSuiteMask, 0x0082);
  EXPECT_EQ(info.wProductType, VER_NT_SERVER);
  // The text names only the major number: service pack 2.1 reads "Service Pack 2".
  EXPECT_STREQ(info.szCSDVersion, L"Service Pack 2");

  // Only the product number changes here, so it is this field, not version 5.2, that decided the
  // failure above.
  server.product_info = 8;
  win::set_reported_version(server);
  ASSERT_TRUE(GetProductInfo(5, 2, 2, 1, &type));
  EXPECT_EQ(type, 8u);
}

TEST_F(SystemInfo, KernelLibraryOffersTheFunctionsAnOlderSystemLacked) {
  HMODULE kernel = LoadLibraryW(L"KERNEL32.DLL");
  ASSERT_NE(kernel, nullptr);
  // The address must be that of the directly linked function, so calls through the looked-up
  // pointer and direct calls run the same code.
  EXPECT_EQ(GetProcAddress(kernel, "GetProductInfo"), reinterpret_cast<FARPROC>(&GetProductInfo));
  EXPECT_EQ(GetProcAddress(kernel, "IsWow64Process"), reinterpret_cast<FARPROC>(&IsWow64Process));
  EXPECT_EQ(GetProcAddress(kernel, "GetNativeSystemInfo"), reinterpret_cast<FARPROC>(&GetNativeSystemInfo));
  // The export disappears even for the handle opened earlier, and the other exports stay. The
  // lower-case name reaches the library loaded as "KERNEL32.DLL".
  win::remove_builtin_export(L"kernel32.dll", "GetProductInfo");
  EXPECT_EQ(GetProcAddress(kernel, "GetProductInfo"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_NE(GetProcAddress(kernel, "IsWow64Process"), nullptr);
  EXPECT_TRUE(FreeLibrary(kernel));

  HMODULE dbghelp = LoadLibraryW(L"DBGHELP.DLL");
  ASSERT_NE(dbghelp, nullptr);
  EXPECT_EQ(GetProcAddress(dbghelp, "MiniDumpWriteDump"), reinterpret_cast<FARPROC>(&MiniDumpWriteDump));
  EXPECT_TRUE(FreeLibrary(dbghelp));
  // A null function name removes the whole library, so the load itself fails now, not just the
  // lookup of a function.
  win::remove_builtin_export(L"dbghelp.dll", nullptr);
  EXPECT_EQ(LoadLibraryW(L"DBGHELP.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

std::wstring own_program() {
  wchar_t path[4096];
  DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  return std::wstring(path, n);
}

TEST_F(SystemInfo, ModulesAreFoundByPathOrName) {
  HMODULE program = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(0, nullptr, &program));
  EXPECT_EQ(GetModuleHandleW(nullptr), program);
  std::wstring path = own_program();
  EXPECT_EQ(GetModuleHandleW(path.c_str()), program);
  std::wstring upper = path;
  for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  EXPECT_EQ(GetModuleHandleW(upper.c_str()), program) << "paths compare without case";
  std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
  EXPECT_EQ(GetModuleHandleW(name.c_str()), nullptr) << "a bare name without extension means \".dll\"";

  // The C library by its file name, as the module list names it.
  HMODULE modules[256];
  DWORD needed = 0;
  ASSERT_TRUE(EnumProcessModules(GetCurrentProcess(), modules, sizeof(modules), &needed));
  wchar_t library[4096];
  // The test takes the second module of the list, whichever library that is, and looks it up first
  // by full path and then by file name alone.
  DWORD n = GetModuleFileNameW(modules[1], library, 4096);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(GetModuleHandleW(library), modules[1]);
  std::wstring library_name(library, n);
  library_name = library_name.substr(library_name.find_last_of(L'\\') + 1);
  // The dot matters: a bare name without an extension would be looked up with ".dll" added, as the
  // program's name was above.
  ASSERT_NE(library_name.find(L'.'), std::wstring::npos);
  EXPECT_EQ(GetModuleHandleW(library_name.c_str()), modules[1]) << "a bare name is compared with file names";

  // Clearing the last error first shows that the code checked below was set by this lookup.
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleW(L"C:\\nowhere\\missing.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(GetModuleHandleW(L"missing"), nullptr);
  // The runtime of another language never runs in these processes; the tray asks for it by name.
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleW(L"Mscoree.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(SystemInfo, FilesOpenAsDataUntilFreed) {
  char pattern[] = "/tmp/qm-datafile-test-XXXXXX";
  std::string root = ::mkdtemp(pattern);
  std::string file = root + "/data.bin";
  // The unnamed stream is closed at the end of this statement, so the bytes are in the file before
  // it is opened as data.
  std::ofstream(file) << "bytes";
  std::wstring path = win::from_host_path(file).wstring();
  HMODULE data = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(data, nullptr);
  // Module handles are load addresses aligned to pages, so their low bit is free to tell data
  // files apart.
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(data) & 1, 1u) << "data-file handles are marked in their low bit";
  EXPECT_EQ(GetProcAddress(data, "anything"), nullptr);
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr) << "a data file is no loaded module";
  EXPECT_TRUE(FreeLibrary(data));
  // The first call ended the handle's life, so a second one with the same value must be refused.
  EXPECT_FALSE(FreeLibrary(data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // The folder exists and only the file is missing, so the error names the file and not the path.
  std::wstring missing = win::from_host_path(root).wstring() + L"\\missing.bin";
  EXPECT_EQ(LoadLibraryExW(missing.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Without the flag, only built-in libraries load.
  EXPECT_EQ(LoadLibraryExW(path.c_str(), nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  std::filesystem::remove_all(root);
}

}  // namespace
