// Names compared without regard to case through one fixed table, whatever the process's locale.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "platform/core/case_fold.h"
#include "platform/tests/files_test_support.h"
#include "platform/windows.h"

namespace {

// Switches the process's locale for one test ("C" is every program's locale until it sets one).
class scoped_locale {
 public:
  // The string setlocale returns may be overwritten by a later setlocale call, so it is copied
  // into saved_ before the body switches the locale.
  explicit scoped_locale(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
    // A null result means the locale could not be set and the previous one is still in force, so
    // the tests skip that name.
    available_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~scoped_locale() { std::setlocale(LC_ALL, saved_.c_str()); }
  bool available() const { return available_; }

 private:
  std::string saved_;
  bool available_ = false;
};

const char* const locales[] = {"C", "C.UTF-8", "tr_TR.UTF-8", "POSIX"};

struct mapping {
  wchar_t from;
  wchar_t to;
};

// Simple one-to-one upper case: no character grows into two, no locale's special rules.
const mapping table[] = {
    {L'a', L'A'},           {L'z', L'Z'},           {L'A', L'A'},           {L'0', L'0'},
    {L'\u00e9', L'\u00c9'}, {L'\u00ff', L'\u0178'}, {L'\u00b5', L'\u039c'}, {L'\u00df', L'\u00df'},
    {L'\u0131', L'I'},      {L'i', L'I'},           {L'\u0130', L'\u0130'}, {L'\u017f', L'S'},
    {L'\u01c5', L'\u01c4'}, {L'\u01c6', L'\u01c4'}, {L'\u03c2', L'\u03a3'}, {L'\u0451', L'\u0401'},
    {L'\u2170', L'\u2160'}, {L'\u24d0', L'\u24b6'}, {L'\uff41', L'\uff21'}, {L'\u1e9e', L'\u1e9e'},
    {L'\u0101', L'\u0100'}, {L'\u0100', L'\u0100'}, {L'\ua7c1', L'\ua7c0'}, {static_cast<wchar_t>(0xD801), static_cast<wchar_t>(0xD801)},
    {static_cast<wchar_t>(0x10428), static_cast<wchar_t>(0x10428)},  // beyond the plane: unchanged
};

TEST(CaseFold, OneTableWhateverTheLocale) {
  int tried = 0;
  for (const char* name : locales) {
    scoped_locale locale(name);
    if (!locale.available()) continue;
    ++tried;
    for (const auto& m : table)
      EXPECT_EQ(static_cast<std::uint32_t>(win::upcase(m.from)), static_cast<std::uint32_t>(m.to))
          << name << " U+" << std::hex << static_cast<std::uint32_t>(m.from);
  }
  // "C" and "POSIX" exist on any POSIX system, so two rounds must run. Without this check the test
  // would pass even if every locale were skipped.
  EXPECT_GE(tried, 2);
}

TEST(CaseFold, ComparisonsGoThroughTheTable) {
  EXPECT_TRUE(win::equal_ignoring_case(L"Caf\u00e9", L"CAF\u00c9"));
  // Folding changes case but keeps accents. The next line shows that no character expands: the
  // first name has 6 characters and STRASSE has 7.
  EXPECT_FALSE(win::equal_ignoring_case(L"Caf\u00e9", L"CAFE"));
  EXPECT_FALSE(win::equal_ignoring_case(L"stra\u00dfe", L"STRASSE"));
  EXPECT_LT(win::compare_ignoring_case(L"alpha", L"BETA"), 0);
  // The comparison uses upper case: z becomes Z (0x5A), which is below '_' (0x5F). With lower
  // case, z (0x7A) would be above it and the order would turn round.
  EXPECT_GT(win::compare_ignoring_case(L"_", L"z"), 0);  // '_' comes after 'Z'
  // The names agree over the first two characters, so the shorter one sorts first.
  EXPECT_LT(win::compare_ignoring_case(L"ab", L"ABC"), 0);
  EXPECT_EQ(win::upcase(std::wstring_view(L"\u00e9t\u00e9 \u00ff")), L"\u00c9T\u00c9 \u0178");
}

class CaseFoldFiles : public TempDrive {};

// A pattern matches names of either case in every locale.
TEST_F(CaseFoldFiles, PatternsMatchWithoutRegardToCaseInEveryLocale) {
  write("\u00e9clair.txt");
  write("\u00ffes.txt");
  for (const char* name : locales) {
    scoped_locale locale(name);
    if (!locale.available()) continue;
    // The first two patterns fit the first file, with the leading star of the second matching
    // nothing. The last two fit the second file, where '?' stands for its accented first letter.
    for (const wchar_t* pattern : {L"T:\\\u00c9CLAIR*", L"T:\\*\u00c9CLAIR.t?t", L"T:\\\u0178*", L"T:\\?ES.*"}) {
      WIN32_FIND_DATAW data{};
      HANDLE search = FindFirstFileW(pattern, &data);
      EXPECT_NE(search, INVALID_HANDLE_VALUE) << name << " " << win::wide_to_utf8(pattern) << " " << GetLastError();
      if (search != INVALID_HANDLE_VALUE) FindClose(search);
    }
  }
}

TEST_F(CaseFoldFiles, ShareNamesCompareWithoutRegardToCaseInEveryLocale) {
  win::scoped_drive share(L"\\\\server\\Caf\u00e9", host_);
  write("inside");
  for (const char* name : locales) {
    scoped_locale locale(name);
    if (!locale.available()) continue;
    EXPECT_NE(GetFileAttributesW(L"\\\\SERVER\\CAF\u00c9\\inside"), INVALID_FILE_ATTRIBUTES) << name;
    // Here only the share's accented name differs in case from the mapping; the server and file
    // names are spelled as they were set up.
    EXPECT_EQ(win::host_path(win::path(L"\\\\server\\caf\u00e9\\inside")), host("inside")) << name;
  }
}

}  // namespace
