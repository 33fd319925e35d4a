// GetVersionExW with its version knob, and the built-in libraries behind LoadLibraryW and GetProcAddress.
#include <gtest/gtest.h>

#include "platform/tests/com_test_support.h"
#include "platform/windows.h"

namespace {

// Checks the Windows version that GetVersionExW reports, and the loading, lookup and freeing of
// built-in libraries. Both rest on settings that outlive a single call: the reported version, and
// the table of libraries with its removed entries. Tests change them before making the call under
// test, and each fixture's TearDown puts them back so that the next test starts from the defaults.
class Version : public ::testing::Test {
 protected:
  void TearDown() override { win::reset_reported_version(); }
};

TEST_F(Version, TheDefaultIsNtTenWithEitherRecord) {
  OSVERSIONINFOEXW extended{};
  // The size tells the call which of the two records it was given, so it must be set before the
  // call.
  extended.dwOSVersionInfoSize = sizeof(extended);
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&extended)));
  EXPECT_EQ(extended.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(extended.dwMajorVersion, 10u);
  EXPECT_EQ(extended.dwMinorVersion, 0u);
  EXPECT_EQ(extended.wProductType, VER_NT_WORKSTATION);
  OSVERSIONINFOW plain{};
  plain.dwOSVersionInfoSize = sizeof(plain);
  ASSERT_TRUE(GetVersionExW(&plain));
  EXPECT_EQ(plain.dwMajorVersion, 10u);
}

TEST_F(Version, TheRecordSizeMustBeOneOfTheTwo) {
  OSVERSIONINFOEXW info{};
  // Nothing at all, one byte less than the small record and one byte more than the large one: a
  // size is matched exactly, not rounded to the nearest record.
  for (DWORD size : {DWORD{0}, DWORD{sizeof(OSVERSIONINFOW) - 1}, DWORD{sizeof(OSVERSIONINFOEXW) + 1}}) {
    info.dwOSVersionInfoSize = size;
    EXPECT_FALSE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  }
  EXPECT_FALSE(GetVersionExW(nullptr));
}

TEST_F(Version, TheKnobDecidesWhatIsReported) {
  win::windows_version old{VER_PLATFORM_WIN32_WINDOWS, 4, 90, 3000, 0, false};
  win::set_reported_version(old);
  OSVERSIONINFOEXW extended{};
  extended.dwOSVersionInfoSize = sizeof(extended);
  EXPECT_FALSE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&extended))) << "an old system refuses the extended record";
  OSVERSIONINFOW plain{};
  plain.dwOSVersionInfoSize = sizeof(plain);
  ASSERT_TRUE(GetVersionExW(&plain));
  EXPECT_EQ(plain.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
  EXPECT_EQ(plain.dwMinorVersion, 90u);
  // With no version set the call fails even for the plain record that was accepted a moment ago.
  win::set_reported_version(std::nullopt);
  EXPECT_FALSE(GetVersionExW(&plain));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

class BuiltinLibraries : public ComBalance {
 protected:
  void TearDown() override {
    // The table is restored before the base class runs its own TearDown.
    win::restore_builtin_libraries();
    ComBalance::TearDown();
  }
};

TEST_F(BuiltinLibraries, NamesMatchWithoutCaseFolderOrExtension) {
  for (const wchar_t* name : {L"propsys.dll", L"PROPSYS.DLL", L"PropSys", L"C:\\Windows\\System32\\propsys.dll"}) {
    HMODULE module = LoadLibraryW(name);
    ASSERT_NE(module, nullptr) << "name " << name;
    EXPECT_NE(GetProcAddress(module, "VariantToPropVariant"), nullptr);
    // Each pass gives back its load, so the next spelling starts afresh.
    EXPECT_TRUE(FreeLibrary(module));
  }
  // Only the .dll extension may be left out or ignored; another one makes it a different, unknown
  // name.
  EXPECT_EQ(LoadLibraryW(L"propsys.exe"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadLibraryW(L"mpr.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(BuiltinLibraries, BoundFunctionsAreTheRealOnes) {
  HMODULE module = LoadLibraryW(L"propsys.dll");
  ASSERT_NE(module, nullptr);
  // GetProcAddress returns an untyped function pointer, so the type written here must match the
  // real signature for the call below to be valid.
  auto* to_variant = reinterpret_cast<HRESULT (*)(const PROPVARIANT*, VARIANT*)>(GetProcAddress(module, "PropVariantToVariant"));
  ASSERT_NE(to_variant, nullptr);
  PROPVARIANT in;
  PropVariantInit(&in);
  in.vt = VT_I4;
  in.lVal = -42;
  VARIANT out;
  VariantInit(&out);
  EXPECT_EQ(to_variant(&in, &out), S_OK);
  EXPECT_EQ(out.vt, VT_I4);
  EXPECT_EQ(out.lVal, -42);
  EXPECT_EQ(GetProcAddress(module, "propvarianttovariant"), nullptr) << "function names keep their case";
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(module, "InitPropVariantFromBuffer"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(BuiltinLibraries, EachLoadWantsItsFree) {
  HMODULE first = LoadLibraryW(L"propsys.dll");
  HMODULE second = LoadLibraryW(L"propsys.dll");
  // Both loads give the same handle, so only the count of loads tells them apart. It goes from 2
  // to 1 with the first free, when lookups still work, and to 0 with the second, when the handle
  // is no longer known.
  ASSERT_EQ(first, second);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_NE(GetProcAddress(second, "VariantToPropVariant"), nullptr) << "still loaded once";
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_EQ(GetProcAddress(second, "VariantToPropVariant"), nullptr) << "freed as often as loaded";
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_FALSE(FreeLibrary(second));
  // The address of a local variable serves as a handle that LoadLibraryW did not return.
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&first)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(BuiltinLibraries, RemovedEntriesAreMissingUntilRestored) {
  win::remove_builtin_export(L"propsys.dll", "VariantToPropVariant");
  HMODULE module = LoadLibraryW(L"propsys.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetProcAddress(module, "VariantToPropVariant"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_NE(GetProcAddress(module, "PropVariantToVariant"), nullptr) << "only the named function goes";
  FreeLibrary(module);
  // A null function name removes the whole library, and the name may lack its extension here too.
  win::remove_builtin_export(L"propsys", nullptr);
  EXPECT_EQ(LoadLibraryW(L"propsys.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // One call undoes both removals: the library loads again and its function is found again.
  win::restore_builtin_libraries();
  module = LoadLibraryW(L"propsys.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "VariantToPropVariant"), nullptr);
  FreeLibrary(module);
}

}  // namespace
