// The runtime's wide formatting by the Windows compiler's rules, against glibc's reading.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/windows.h"

namespace {

// Prints a wide format by way of a sizing pass and a writing pass, and checks that both agree on
// the length. The tests below compare its result with the exact text the Windows rules give for a
// specifier, then go to the runtime calls directly for what it cannot show: refused formats and
// buffers too small for the text. A refused format fails the check here and yields an empty
// string, so the comparison after it still runs.
std::wstring format(const wchar_t* f, ...) {
  va_list args;
  va_start(args, f);
  va_list copy;
  // Reading the arguments uses up a va_list, so the sizing pass gets the copy and the writing pass
  // the original.
  va_copy(copy, args);
  int n = _vscwprintf(f, copy);
  va_end(copy);
  EXPECT_GE(n, 0) << "format refused";
  // One element more than the length, for the terminator. A refusal (-1) counts as 0 here; cast
  // unguarded, it would ask for an enormous size.
  std::wstring out(static_cast<std::size_t>(n < 0 ? 0 : n) + 1, L'\0');
  int written = _vsnwprintf_s(out.data(), out.size(), _TRUNCATE, f, args);
  va_end(args);
  EXPECT_EQ(written, n);
  out.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
  return out;
}

TEST(WideFormat, TextsAndSizesFollowTheWindowsRules) {
  const wchar_t* wide = L"wide \u00e9";
  const char* narrow = "narrow \xC3\xA9";
  EXPECT_EQ(format(L"%s", wide), L"wide \u00e9") << "%s takes a wide text";
  EXPECT_EQ(format(L"%S", narrow), L"narrow \u00e9") << "%S takes a narrow one";
  EXPECT_EQ(format(L"%hs|%ls|%ws", narrow, wide, wide), L"narrow \u00e9|wide \u00e9|wide \u00e9");
  EXPECT_EQ(format(L"%c%C%hc", L'\u00e9', 'x', 'y'), L"\u00e9xy");
  EXPECT_EQ(format(L"[%8s][%-6s][%.3s]", L"abc", L"ab", L"abcdef"), L"[     abc][ab    ][abc]");
  EXPECT_EQ(format(L"%s", static_cast<const wchar_t*>(nullptr)), L"(null)");
  EXPECT_EQ(format(L"%I64d %I64u", std::int64_t{-9000000000}, std::uint64_t{18000000000}), L"-9000000000 18000000000");
  EXPECT_EQ(format(L"%02I64d|%02I64d", std::int64_t{5}, std::int64_t{123}), L"05|123");
  EXPECT_EQ(format(L"%02d:%02d:%02I64d", 30, 4, std::int64_t{9}), L"30:04:09");
  EXPECT_EQ(format(L"%.8X|%08x|%X", 0xC0000005u, 0xABCu, 255u), L"C0000005|00000abc|FF");
  EXPECT_EQ(format(L"%u.%u.%u.%u", 1u, 2u, 3u, 4u), L"1.2.3.4");
  EXPECT_EQ(format(L"%ld|%lu", -1, 0xFFFFFFFFu), L"-1|4294967295") << "long is 32 bits";
  EXPECT_EQ(format(L"%lld|%I32d|%Id", -5LL, 7, std::intptr_t{-8}), L"-5|7|-8");
  // The argument is cut to the named width: 70000 - 65536 = 4464 for 16 bits, 300 - 256 = 44 for
  // 8.
  EXPECT_EQ(format(L"%hd|%hhu", 70000, 300), L"4464|44");
  EXPECT_EQ(format(L"%*d|%-*d|%.*s", 4, 7, 3, 8, 2, L"xyz"), L"   7|8  |xy");
  EXPECT_EQ(format(L"%.2f|%e", 3.14159, 1000.0), L"3.14|1.000000e+03");
  EXPECT_EQ(format(L"%p", reinterpret_cast<void*>(std::uintptr_t{0xABCDEF})), L"0000000000ABCDEF");
  EXPECT_EQ(format(L"100%% sure\r\n"), L"100% sure\r\n");
}

TEST(WideFormat, MalformedFormatsAreRefused) {
  int count = 0;
  EXPECT_EQ(_scwprintf(L"%n", &count), -1);
  EXPECT_EQ(_scwprintf(L"ends with %"), -1);
  EXPECT_EQ(_scwprintf(L"%y", 1), -1);
  EXPECT_EQ(_scwprintf(nullptr), -1);
}

TEST(WideFormat, BufferLimits) {
  wchar_t buffer[8];
  EXPECT_EQ(_snwprintf_s(buffer, 8, _TRUNCATE, L"%s", L"1234567"), 7);
  EXPECT_STREQ(buffer, L"1234567");
  EXPECT_EQ(_snwprintf_s(buffer, 8, _TRUNCATE, L"%s", L"123456789"), -1);
  EXPECT_STREQ(buffer, L"1234567") << "cut to what fits";
  // The count of 3 leaves room in the buffer of 8, so this cut is a plain truncation: -1, but the
  // text up to the count stays.
  EXPECT_EQ(_snwprintf_s(buffer, 8, 3, L"%s", L"123456789"), -1);
  EXPECT_STREQ(buffer, L"123") << "cut at the count";
  EXPECT_EQ(_snwprintf_s(buffer, 8, 3, L"%s", L"12"), 2);
  errno = 0;
  // Here the count (20) exceeds the buffer and the nine characters need ten places with the
  // terminator, which is an error and not a truncation.
  EXPECT_EQ(_snwprintf_s(buffer, 8, 20, L"%s", L"123456789"), -1);
  EXPECT_STREQ(buffer, L"") << "a text the buffer cannot hold empties it";
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(_snwprintf_s(nullptr, 8, _TRUNCATE, L"x"), -1);
  EXPECT_EQ(_snwprintf_s(buffer, 0, _TRUNCATE, L"x"), -1);
}

}  // namespace
