// Text conversions, entity escaping and URL parsing.
#include "utils/text_conversion.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// Checks conversion between UTF-8 and wide text, the escaping of nine characters, and the
// splitting of http and https addresses. Non-ASCII text is spelled as escapes, so the results do
// not depend on the encoding of the source. Several parsing tests give the outputs odd starting
// values, which tells an output that was cleared from one that was left alone.
TEST(TextConversion, RoundTripsUnicode) {
  // The literal is broken before the "e" because a hex escape takes every hex digit that follows
  // it.
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80";
  const std::wstring wide = utils::utf8_to_wstring(utf8);
  EXPECT_EQ(std::wstring(L"Gr\u00FC\u00DFe \u20AC \U0001F600"), wide);
  EXPECT_EQ(utf8, utils::wstring_to_utf8(wide));
}

TEST(TextConversion, EmptyGivesEmpty) {
  EXPECT_EQ(L"", utils::utf8_to_wstring(""));
  EXPECT_EQ("", utils::wstring_to_utf8(L""));
}

TEST(TextConversion, StopsAtEmbeddedZero) {
  // The explicit length of 5 carries the zero and "cd" into the string; without it the constructor
  // would already stop at the zero.
  EXPECT_EQ(L"ab", utils::utf8_to_wstring(std::string("ab\0cd", 5)));
  EXPECT_EQ("ab", utils::wstring_to_utf8(std::wstring(L"ab\0cd", 5)));
}

TEST(TextConversion, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(L"a\uFFFDb", utils::utf8_to_wstring("a\xFF" "b"));
  // The two bytes of an unfinished three-byte sequence give one replacement character together,
  // whereas the invalid bytes below give one each.
  EXPECT_EQ(L"a\uFFFD", utils::utf8_to_wstring("a\xE2\x82"));     // truncated sequence
  EXPECT_EQ(L"\uFFFD\uFFFD", utils::utf8_to_wstring("\xC0\xAF"));  // overlong
  EXPECT_EQ(L"\uFFFD\uFFFD\uFFFD", utils::utf8_to_wstring("\xED\xA0\x80"));  // encoded surrogate
}

TEST(TextConversion, InvalidWideBecomesReplacementCharacter) {
  std::wstring lone;
  lone.push_back(static_cast<wchar_t>(0xD800));
  lone.push_back(L'x');
  EXPECT_EQ("\xEF\xBF\xBDx", utils::wstring_to_utf8(lone));
  std::wstring pair;  // UTF-16 held in wide text is joined
  pair.push_back(static_cast<wchar_t>(0xD83D));
  pair.push_back(static_cast<wchar_t>(0xDE00));
  // 0xD83D adds 0x3D * 0x400 and 0xDE00 adds 0x200 to 0x10000, which makes U+1F600.
  EXPECT_EQ("\xF0\x9F\x98\x80", utils::wstring_to_utf8(pair));
  // One past the last code point, U+10FFFF; only a 32-bit wchar_t can hold it.
  std::wstring too_big(1, static_cast<wchar_t>(0x110000));
  EXPECT_EQ("\xEF\xBF\xBD", utils::wstring_to_utf8(too_big));
}

TEST(EntityEscape, ReplacesTheNineCharacters) {
  EXPECT_EQ("a&x2fb&x3ac", utils::escape_entities("a/b:c"));
  EXPECT_EQ("x&x7cy&x3f", utils::escape_entities("x|y?"));
  EXPECT_EQ("&x5c&x2f&x3a&x2a&x3f&x22&x3c&x3e&x7c", utils::escape_entities("\\/:*?\"<>|"));
  // The ampersand is not among the replaced characters, so escaping a second time changes nothing.
  EXPECT_EQ("a&x2fb", utils::escape_entities("a&x2fb"));
  EXPECT_EQ("", utils::escape_entities(""));
  EXPECT_EQ("\xC3\xBC\xE2\x82\xAC", utils::escape_entities("\xC3\xBC\xE2\x82\xAC"));
}

TEST(EntityEscape, RecordsPositions) {
  std::map<unsigned int, char> positions;
  EXPECT_EQ("a&x2fb&x3ac", utils::escape_entities_with_positions("a/b:c", positions));
  // Positions count in the original text: the colon is at 3, though its escape starts at 6 in the
  // result.
  EXPECT_EQ((std::map<unsigned int, char>{{1u, '/'}, {3u, ':'}}), positions);
}

TEST(EntityEscape, SafeFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  // Each thread writes only its own element of a vector sized beforehand, so the results need no
  // lock.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { results[static_cast<size_t>(i)] = utils::escape_entities("a*b"); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ("a&x2ab", r);
}

TEST(ParseUrl, SplitsAllParts) {
  std::string protocol, host, path, query;
  int port = -1;
  ASSERT_TRUE(utils::parse_url("https://example.com:8443/a/b?x=1", protocol, host, port, path, query));
  EXPECT_EQ("https", protocol);
  EXPECT_EQ("example.com", host);
  EXPECT_EQ(8443, port);
  EXPECT_EQ("/a/b", path);
  EXPECT_EQ("x=1", query);
}

TEST(ParseUrl, HostAlone) {
  std::string protocol, host, path = "old", query = "old";
  int port = -1;
  ASSERT_TRUE(utils::parse_url("http://example.com", protocol, host, port, path, query));
  EXPECT_EQ("http", protocol);
  EXPECT_EQ("example.com", host);
  EXPECT_EQ(0, port);
  EXPECT_EQ("", path);
  EXPECT_EQ("", query);
}

TEST(ParseUrl, OtherSchemeFailsAndLeavesOutputs) {
  std::string protocol = "p", host = "h", path = "a", query = "q";
  int port = 7;
  EXPECT_FALSE(utils::parse_url("ftp://example.com/x", protocol, host, port, path, query));
  // The scheme is matched with regard to case.
  EXPECT_FALSE(utils::parse_url("HTTPS://example.com/x", protocol, host, port, path, query));
  EXPECT_EQ("p", protocol);
  EXPECT_EQ(7, port);
}

TEST(ParseUrl, FindsAddressInsideText) {
  std::string protocol, host, path, query;
  int port = 0;
  ASSERT_TRUE(utils::parse_url("see http://h.example/p for", protocol, host, port, path, query));
  EXPECT_EQ("h.example", host);
  EXPECT_EQ("/p for", path);
}

TEST(ParseUrl, ColonWithoutDigitsEndsTheMatch) {
  std::string protocol, host, path, query;
  int port = 5;
  ASSERT_TRUE(utils::parse_url("https://host:/a/b?x=1", protocol, host, port, path, query));
  EXPECT_EQ("host", host);
  EXPECT_EQ(0, port);
  // The match ends after the host, so the path and query that follow the bare colon are not picked
  // up.
  EXPECT_EQ("", path);
  EXPECT_EQ("", query);
}
