// UTF-8 conversion entry points, the UTF-16 forms and FormatMessageW.
#include "platform/core/errors.h"
#include "platform/core/format_message.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"

#include <gtest/gtest.h>

#include <cwchar>

TEST(MultiByteToWideChar, SizesThenConverts) {
  const char* text = "h\xC3\xA9llo";
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  EXPECT_EQ(6, n);  // includes the terminator when the length is -1
  wchar_t buffer[6];
  EXPECT_EQ(6, MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, 6));
  EXPECT_STREQ(L"h\u00E9llo", buffer);
  EXPECT_EQ(5, MultiByteToWideChar(CP_UTF8, 0, text, 6, nullptr, 0));
}

TEST(MultiByteToWideChar, Failures) {
  wchar_t buffer[2];
  EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abc", 0, nullptr, 0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abc", 3, buffer, 2));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
  EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, nullptr, 0));
  EXPECT_EQ(ERROR_NO_UNICODE_TRANSLATION, GetLastError());
  EXPECT_EQ(2, MultiByteToWideChar(CP_UTF8, 0, "a\xFF", 2, buffer, 2));
  EXPECT_EQ(static_cast<wchar_t>(0xFFFD), buffer[1]);
  EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0x4, "a", 1, nullptr, 0));
  EXPECT_EQ(ERROR_INVALID_FLAGS, GetLastError());
}

TEST(WideCharToMultiByte, SizesThenConverts) {
  const wchar_t* text = L"\u20AC1";
  EXPECT_EQ(4, WideCharToMultiByte(CP_UTF8, 0, text, 2, nullptr, 0, nullptr, nullptr));
  char buffer[8] = {};
  EXPECT_EQ(5, WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, 8, nullptr, nullptr));
  EXPECT_STREQ("\xE2\x82\xAC" "1", buffer);
  BOOL used = FALSE;
  EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, 8, nullptr, &used));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST(Utf16, SurrogatePairsAndLittleEndianBytes) {
  std::wstring text = L"a\U0001F600";
  EXPECT_EQ(std::u16string(u"a\xD83D\xDE00"), win::wide_to_utf16(text));
  EXPECT_EQ(text, win::utf16_to_wide(win::wide_to_utf16(text)));
  auto bytes = win::wide_to_utf16le(L"Ab", true);
  EXPECT_EQ((std::vector<BYTE>{'A', 0, 'b', 0, 0, 0}), bytes);
  EXPECT_EQ(L"Ab", win::utf16le_to_wide(bytes.data(), bytes.size()));
  EXPECT_EQ(sizeof(wchar_t) == 4 ? 4u : 2u, sizeof(WCHAR));
}

TEST(FormatMessageW, EnglishTextWithLineEnd) {
  wchar_t buffer[1024];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED,
                           LANG_USER_DEFAULT, buffer, 1024, nullptr);
  EXPECT_STREQ(L"Access is denied.\r\n", buffer);
  EXPECT_EQ(std::wcslen(buffer), n);
  n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(E_ACCESSDENIED), 0, buffer, 1024,
                     nullptr);
  EXPECT_STREQ(L"Access is denied.\r\n", buffer);
}

TEST(FormatMessageW, UnknownCodeFails) {
  wchar_t buffer[64];
  EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 65000,
                               LANG_USER_DEFAULT, buffer, 64, nullptr));
  EXPECT_EQ(ERROR_MR_MID_NOT_FOUND, GetLastError());
  EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buffer, 5, nullptr));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
}
