// Splitting at several separators: the earliest occurrence, the first listed at a tie, and empty
// pieces kept.
#include <gtest/gtest.h>

#include "utils/split_string.h"

namespace {

TEST(SplitString, TheEarliestSeparatorWinsAndEmptyPiecesAreKept) {
  using pieces = std::vector<std::wstring>;
  const struct {
    const wchar_t* text;
    pieces separators;
    pieces expected;
  } cases[] = {
      {L".mp3, .wav;.flac", {L",", L";", L" "}, {L".mp3", L"", L".wav", L".flac"}},
      {L"", {L","}, {L""}},
      {L"a,,b,", {L","}, {L"a", L"", L"b", L""}},
      {L"no separator", {L";"}, {L"no separator"}},
      // At one position the first listed separator wins: ";;" before ";" splits "a;;b" once.
      {L"a;;b", {L";;", L";"}, {L"a", L"b"}},
      {L"a;;b", {L";", L";;"}, {L"a", L"", L"b"}},
      // An earlier short separator beats a later long one.
      {L"x-y--z", {L"--", L"-"}, {L"x", L"y", L"z"}},
      {L"a,b", {L"", L","}, {L"a", L"b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    pieces out{L"left over"};
    utils::split_string(c.text, out, c.separators);
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
