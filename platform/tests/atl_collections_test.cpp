// The class library's wide string and hash map: texts, buffers, lookups, growth and iteration.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/atl/atlcoll.h"
#include "platform/atl/atlstr.h"

namespace {

using ATL::CStringW;
using text_map = ATL::CAtlMap<CStringW, CStringW>;

TEST(AtlString, TextsCompareExactlyAndCountTheirCharacters) {
  CStringW empty, null_text(static_cast<const wchar_t*>(nullptr)), word(L"Word");
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_TRUE(null_text.IsEmpty());
  EXPECT_EQ(word.GetLength(), 4);
  EXPECT_TRUE(word == L"Word");
  EXPECT_TRUE(word != L"word") << "case counts";
  EXPECT_LT(word.Compare(L"Wore"), 0);
  // The explicit count matters: measured up to its first NUL, the same literal would have length
  // 2.
  EXPECT_EQ(CStringW(L"ab\0cd", 5).GetLength(), 5) << "a counted text keeps inner NULs";
  CStringW sum = word + L" and " + CStringW(L'x', 3);
  EXPECT_STREQ(sum, L"Word and xxx");
  sum.Empty();
  EXPECT_EQ(sum.GetLength(), 0);
  EXPECT_STREQ(sum.GetString(), L"");
}

TEST(AtlString, BuffersTakeTheirLengthOnRelease) {
  CStringW text(L"abc");
  // Room for ten characters and the terminator, exactly what "longer one" needs. The pointer is
  // for use until ReleaseBuffer.
  wchar_t* buffer = text.GetBuffer(10);
  wcscpy(buffer, L"longer one");
  // Without an argument the length is measured up to the first NUL, so the buffer must be
  // terminated before this call.
  text.ReleaseBuffer();
  EXPECT_EQ(text, CStringW(L"longer one"));
  buffer = text.GetBuffer();
  buffer[2] = L'\0';
  text.ReleaseBuffer();
  EXPECT_EQ(text, CStringW(L"lo"));
  // Sets the length to 4 and keeps the "lo" already there, so writing indexes 2 and 3 completes
  // "long".
  buffer = text.GetBufferSetLength(4);
  buffer[2] = L'n';
  buffer[3] = L'g';
  text.ReleaseBuffer(4);
  EXPECT_EQ(text, CStringW(L"long"));
}

TEST(AtlMap, SetLookUpReplaceAndRemove) {
  text_map map;
  EXPECT_TRUE(map.IsEmpty());
  map.SetAt(L"alice", L"one");
  map.SetAt(L"bob", L"two");
  map.SetAt(L"alice", L"three");
  EXPECT_EQ(map.GetCount(), 2u) << "an equal key is replaced";
  CStringW value;
  ASSERT_TRUE(map.Lookup(L"alice", value));
  EXPECT_EQ(value, CStringW(L"three"));
  EXPECT_FALSE(map.Lookup(L"Alice", value)) << "keys compare with case";
  EXPECT_EQ(map.Lookup(L"carol"), nullptr);
  // Lookup above left the map alone, while the index operator adds the missing key, taking the
  // count from 2 to 3.
  EXPECT_TRUE(map[L"carol"].IsEmpty()) << "index access inserts an empty value";
  EXPECT_EQ(map.GetCount(), 3u);
  map[L"carol"] = L"four";
  EXPECT_EQ(map.Lookup(L"carol")->m_value, CStringW(L"four"));
  EXPECT_TRUE(map.RemoveKey(L"bob"));
  EXPECT_FALSE(map.RemoveKey(L"bob"));
  EXPECT_EQ(map.GetCount(), 2u);
  map.RemoveAll();
  EXPECT_TRUE(map.IsEmpty());
  EXPECT_EQ(map.GetStartPosition(), nullptr);
}

TEST(AtlMap, IterationVisitsEveryEntryOnceAsTheBinsGrowAndShrink) {
  text_map map;
  EXPECT_EQ(map.GetHashTableSize(), 17u) << "the default bin count";
  // An ordered model of the same entries; comparing against it makes the check independent of the
  // order of the bins.
  std::map<std::wstring, std::wstring> expected;
  for (int i = 0; i < 500; ++i) {
    const std::wstring key = L"user" + std::to_wstring(i), value = L"pass" + std::to_wstring(i * 7);
    map.SetAt(key.c_str(), value.c_str());
    expected[key] = value;
  }
  EXPECT_GT(map.GetHashTableSize(), 17u);
  auto visit = [&] {
    std::map<std::wstring, std::wstring> seen;
    // The loop has no step of its own: GetNextAssoc moves pos on and leaves it null after the last
    // entry.
    for (POSITION pos = map.GetStartPosition(); pos;) {
      CStringW key, value;
      map.GetNextAssoc(pos, key, value);
      EXPECT_TRUE(seen.emplace(key.GetString(), value.GetString()).second) << "visited twice";
    }
    return seen;
  };
  EXPECT_EQ(visit(), expected);
  const UINT grown = map.GetHashTableSize();
  // Removes user0 to user479, leaving twenty entries, few enough that the bins must shrink.
  for (int i = 0; i < 480; ++i) {
    ASSERT_TRUE(map.RemoveKey((L"user" + std::to_wstring(i)).c_str()));
    expected.erase(L"user" + std::to_wstring(i));
  }
  EXPECT_LT(map.GetHashTableSize(), grown);
  EXPECT_EQ(visit(), expected);
  // Iteration alone would not show an entry sitting in the wrong bin after the bins changed, so
  // each remaining key is also looked up.
  for (const auto& [key, value] : expected) EXPECT_EQ(map.Lookup(key.c_str())->m_value, CStringW(value.c_str()));
}

}  // namespace
