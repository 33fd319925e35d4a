// UTF-8 conversion entry points, the UTF-16 forms and FormatMessageW.
#include "platform/core/errors.h"
#include "platform/core/format_message.h"
#include "platform/core/last_error.h"
#include "platform/core/memory.h"
#include "platform/core/text.h"

#include <gtest/gtest.h>

#include <cwchar>

// Checks text on its way between UTF-8, wide strings and UTF-16, and the system messages looked up
// by error code. The Win32-style calls are used in their usual two steps, first with no buffer to
// learn the size and then with one to fill. They report failure by returning 0 and leave the
// reason in the last error, so each test reads GetLastError directly after the call that failed,
// before another call can replace it. Expected texts are written out as literals, with hex escapes
// where the exact bytes or code units matter.
TEST(MultiByteToWideChar, SizesThenConverts) {
  // The accented letter takes two bytes, so these are 6 bytes but 5 characters.
  const char* text = "h\xC3\xA9llo";
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  EXPECT_EQ(6, n);  // includes the terminator when the length is -1
  wchar_t buffer[6];
  EXPECT_EQ(6, MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, 6));
  EXPECT_STREQ(L"h\u00E9llo", buffer);
  // A length of 6 covers the bytes without the terminator, and then the result doesn't count one
  // either.
  EXPECT_EQ(5, MultiByteToWideChar(CP_UTF8, 0, text, 6, nullptr, 0));
}

TEST(MultiByteToWideChar, Failures) {
  wchar_t buffer[2];
  // A length of zero is an error and not an empty text.
  EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abc", 0, nullptr, 0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  // Three characters don't fit in two, and the call fails instead of returning a shortened text.
  EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abc", 3, buffer, 2));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
  // The byte 0xFF can't occur in UTF-8. With the strict flag it fails the whole call; without it,
  // as in the next conversion, it becomes one U+FFFD and the call succeeds.
  EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, nullptr, 0));
  EXPECT_EQ(ERROR_NO_UNICODE_TRANSLATION, GetLastError());
  EXPECT_EQ(2, MultiByteToWideChar(CP_UTF8, 0, "a\xFF", 2, buffer, 2));
  EXPECT_EQ(static_cast<wchar_t>(0xFFFD), buffer[1]);
  EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0x4, "a", 1, nullptr, 0));
  EXPECT_EQ(ERROR_INVALID_FLAGS, GetLastError());
}

TEST(WideCharToMultiByte, SizesThenConverts) {
  // The first character takes three bytes in UTF-8 and the digit one: 4 in all, or 5 with the
  // terminator.
  const wchar_t* text = L"\u20AC1";
  EXPECT_EQ(4, WideCharToMultiByte(CP_UTF8, 0, text, 2, nullptr, 0, nullptr, nullptr));
  char buffer[8] = {};
  EXPECT_EQ(5, WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, 8, nullptr, nullptr));
  // The literal is split because a hex escape takes every hex digit that follows, so the "1" would
  // otherwise be read as part of \xAC.
  EXPECT_STREQ("\xE2\x82\xAC" "1", buffer);
  BOOL used = FALSE;
  // UTF-8 has no default character, so asking whether one was used is refused even though text and
  // buffer are good.
  EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, 8, nullptr, &used));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

// Host names: ASCII as it is, the rest as UTF-8 with a lone surrogate kept, invalid bytes as U+FFFD.
TEST(HostNames, ReadAsTheirWideNamesAndBack) {
  const struct {
    const char* host;
    const wchar_t* wide;
  } cases[] = {
      {"file12.txt", L"file12.txt"},
      {"", L""},
      {" ~$-\x7F", L" ~$-\x7F"},
      {"caf\xC3\xA9.txt", L"caf\u00E9.txt"},
      {"a\xF0\x9F\x98\x80", L"a\U0001F600"},
      {"lone\xED\xA0\x80", L"lone\xD800"},
      {"bad\xFF", L"bad\xFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(std::wstring(c.wide), win::wide_from_host_name(c.host));
    // U+FFFD no longer tells which byte it replaced, so only names without it are expected to
    // convert back to the same bytes.
    if (std::wstring(c.wide).find(L'\xFFFD') == std::wstring::npos) {
      EXPECT_EQ(std::string(c.host), win::host_name_from_wide(c.wide));
    }
  }
}

TEST(Utf16, SurrogatePairsAndLittleEndianBytes) {
  std::wstring text = L"a\U0001F600";
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give 0xD83D and its lower ten,
  // 0x200, give 0xDE00.
  EXPECT_EQ(std::u16string(u"a\xD83D\xDE00"), win::wide_to_utf16(text));
  EXPECT_EQ(text, win::utf16_to_wide(win::wide_to_utf16(text)));
  // The second argument asks for a terminator, which adds the last two zero bytes. Reading all six
  // bytes back still gives "Ab" without an embedded NUL.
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
  // On success the count leaves out the terminator, unlike the sizes of the conversion calls with
  // a length of -1.
  EXPECT_EQ(std::wcslen(buffer), n);
  // The HRESULT form of the same error finds the same text as the plain code.
  n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(E_ACCESSDENIED), 0, buffer, 1024,
                     nullptr);
  EXPECT_STREQ(L"Access is denied.\r\n", buffer);
}

TEST(FormatMessageW, UnknownCodeFails) {
  wchar_t buffer[64];
  EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 65000,
                               LANG_USER_DEFAULT, buffer, 64, nullptr));
  EXPECT_EQ(ERROR_MR_MID_NOT_FOUND, GetLastError());
  // Code 5 has a text, but its 19 characters and the terminator don't fit in 5, so this failure
  // differs from that of an unknown code.
  EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buffer, 5, nullptr));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
}

// Every code the layer's own functions set or return has a text, so callers never show
// "Unknown error" for a failure of the layer.
TEST(FormatMessageW, TheLayersOwnCodesHaveTexts) {
  // The list is kept by hand, so a code newly used by the layer is checked only once it is added
  // here.
  const DWORD codes[] = {
      ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_TOO_MANY_OPEN_FILES, ERROR_ACCESS_DENIED,
      ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY, ERROR_NO_MORE_FILES, ERROR_WRITE_PROTECT, ERROR_NOT_READY,
      ERROR_SEEK, ERROR_GEN_FAILURE, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_HANDLE_EOF,
      ERROR_NOT_SUPPORTED, ERROR_BAD_NETPATH, ERROR_FILE_EXISTS, ERROR_INVALID_PARAMETER, ERROR_BROKEN_PIPE,
      ERROR_DISK_FULL, ERROR_CALL_NOT_IMPLEMENTED, ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_NAME,
      ERROR_MOD_NOT_FOUND, ERROR_NEGATIVE_SEEK, ERROR_DIR_NOT_EMPTY, ERROR_BAD_PATHNAME, ERROR_ALREADY_EXISTS,
      ERROR_FILENAME_EXCED_RANGE, ERROR_FILE_TOO_LARGE, ERROR_MORE_DATA, ERROR_NO_MORE_ITEMS, ERROR_DIRECTORY,
      ERROR_NOT_OWNER, ERROR_TOO_MANY_POSTS, ERROR_MR_MID_NOT_FOUND, ERROR_INVALID_ADDRESS,
      ERROR_OPERATION_ABORTED, ERROR_NOACCESS, ERROR_INVALID_FLAGS, ERROR_UNRECOGNIZED_VOLUME,
      ERROR_REGISTRY_CORRUPT, ERROR_NOTIFY_ENUM_DIR, ERROR_NO_UNICODE_TRANSLATION, ERROR_MAPPED_ALIGNMENT,
      ERROR_CANCELLED, ERROR_CONNECTION_REFUSED, ERROR_DISK_QUOTA_EXCEEDED, ERROR_INVALID_SID,
      ERROR_COMMITMENT_LIMIT, ERROR_TIMEOUT, ERROR_CANT_RESOLVE_FILENAME, ERROR_NOT_A_REPARSE_POINT,
  };
  for (DWORD code : codes) {
    wchar_t buffer[1024];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             LANG_USER_DEFAULT, buffer, 1024, nullptr);
    // This has to stop the test, because with a count under 2 the next line would read from before
    // the buffer.
    ASSERT_GT(n, 2u) << code;
    EXPECT_EQ(std::wstring(buffer + n - 2), L"\r\n") << code;
  }
}

// With the mask the line end "\r\n" becomes a single space, so the text ends in one blank instead
// of a line break.
TEST(FormatMessageW, TheWholeWidthMaskTurnsLineBreaksIntoSpaces) {
  struct example {
    DWORD flags;
    DWORD code;
    const wchar_t* text;
  };
  const example cases[] = {
      {0, ERROR_ACCESS_DENIED, L"Access is denied.\r\n"},
      {FORMAT_MESSAGE_MAX_WIDTH_MASK, ERROR_ACCESS_DENIED, L"Access is denied. "},
      {FORMAT_MESSAGE_MAX_WIDTH_MASK, ERROR_UNRECOGNIZED_VOLUME,
       L"The volume does not contain a recognized file system. Please make sure that all required file system "
       L"drivers are loaded and that the volume is not corrupted. "},
      {FORMAT_MESSAGE_MAX_WIDTH_MASK | FORMAT_MESSAGE_ALLOCATE_BUFFER, ERROR_NEGATIVE_SEEK,
       L"An attempt was made to move the file pointer before the beginning of the file. "},
  };
  for (const auto& c : cases) {
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | c.flags;
    if (c.flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
      LPWSTR block = nullptr;
      // With the allocate flag the buffer argument is really the address of a pointer that
      // receives the block, hence the cast. The size is then only a minimum, so 0 will do.
      DWORD n = FormatMessageW(flags, nullptr, c.code, 0, reinterpret_cast<LPWSTR>(&block), 0, nullptr);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(std::wstring(block, n), c.text);
      // The block belongs to the caller, who has to release it with LocalFree.
      LocalFree(block);
    } else {
      wchar_t buffer[1024];
      DWORD n = FormatMessageW(flags, nullptr, c.code, 0, buffer, 1024, nullptr);
      EXPECT_EQ(std::wstring(buffer, n), c.text) << c.code;
    }
  }
  // A width of its own is not supported.
  wchar_t buffer[1024];
  // The low byte of the flags holds the line width, here 40 characters. Only 0 and the full mask
  // are accepted.
  EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | 40, nullptr,
                               ERROR_ACCESS_DENIED, 0, buffer, 1024, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

// With inserts ignored, %1 and %2 stay in the text as they are. Without that flag the call needs
// arguments to put there, and passing none makes it fail.
TEST(FormatMessageW, ATextWithInsertsNeedsThemIgnored) {
  wchar_t buffer[1024];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_MR_MID_NOT_FOUND,
                           0, buffer, 1024, nullptr);
  EXPECT_EQ(std::wstring(buffer, n),
            L"The system cannot find message text for message number 0x%1 in the message file for %2.\r\n");
  EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_MR_MID_NOT_FOUND, 0, buffer, 1024, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}
