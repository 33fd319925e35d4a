// LoadStringW over the string tables modules register.
#include <gtest/gtest.h>

#include <cwchar>

#include "platform/windows.h"

namespace {

// Number 2 is absent and number 8 is present but empty; both give a length of 0 in the tests
// below.
const win::string_table g_table{
    {1, L"First"},
    {7, L"A longer text of the program"},
    {8, L""},
};

HMODULE program() {
  HMODULE module = nullptr;
  GetModuleHandleExW(0, nullptr, &module);
  return module;
}

TEST(StringResources, TheTableBelongsToTheModuleThatHoldsIt) {
  EXPECT_EQ(g_table.module(), program());
  wchar_t buffer[64];
  EXPECT_EQ(LoadStringW(nullptr, 1, buffer, 64), 5) << "a null module is the program";
  EXPECT_STREQ(buffer, L"First");
  EXPECT_EQ(LoadStringW(program(), 7, buffer, 64), 28);
  EXPECT_STREQ(buffer, L"A longer text of the program");
}

TEST(StringResources, ASmallBufferGetsTheStartOfTheText) {
  wchar_t buffer[6];
  // Six places hold five characters and the terminator. The result counts what was copied, not the
  // full 28.
  EXPECT_EQ(LoadStringW(nullptr, 7, buffer, 6), 5);
  EXPECT_STREQ(buffer, L"A lon");
}

TEST(StringResources, ASizeOfZeroHandsOutTheTextItself) {
  const wchar_t* text = nullptr;
  // With size zero the buffer argument is the address of a pointer, which receives the stored
  // text. The returned length marks its end, so the check does not rely on a terminator.
  EXPECT_EQ(LoadStringW(nullptr, 7, reinterpret_cast<LPWSTR>(&text), 0), 28);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::wstring(text, 28), L"A longer text of the program");
}

TEST(StringResources, MissingStringsAndModulesAreTold) {
  wchar_t buffer[16] = L"unchanged";
  EXPECT_EQ(LoadStringW(nullptr, 2, buffer, 16), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // A failed lookup still writes a terminator, so the old contents are gone.
  EXPECT_STREQ(buffer, L"");
  EXPECT_EQ(LoadStringW(nullptr, 8, buffer, 16), 0) << "an empty string has no characters";
  int local = 0;
  // A local variable's address is no registered module, and the error differs from that of a
  // missing number.
  EXPECT_EQ(LoadStringW(reinterpret_cast<HINSTANCE>(&local), 1, buffer, 16), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(LoadStringW(nullptr, 1, nullptr, 16), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
