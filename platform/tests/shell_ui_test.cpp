// Scripted shell message boxes, the service mark, the namespace's display name over both hives, and the local time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/windows.h"

namespace {

// Recorded calls and the service mark outlive a single test, so both are reset before and after
// each one. The exact call counts checked below hold only because every test starts from an empty
// record.
class MessageBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    win::reset_message_boxes();
    win::mark_service_process(false);
  }
  void TearDown() override {
    win::mark_service_process(false);
    win::reset_message_boxes();
  }
};

TEST_F(MessageBoxes, TextsWithPercentSignsAreShownAsWritten) {
  // A formatter would take these percent signs as conversions and read arguments nobody passed.
  // The recorded text must equal the input character for character.
  const wchar_t* text = L"Cannot copy \"100% %s %d %1.txt\"";
  EXPECT_EQ(ShowShellMessageBox(nullptr, text, L"Quillmere", MB_OK | MB_ICONERROR), IDOK);
  auto calls = win::recorded_message_boxes();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, text);
  EXPECT_EQ(calls[0].caption, L"Quillmere");
  EXPECT_EQ(calls[0].style, MB_OK | MB_ICONERROR);
  EXPECT_EQ(calls[0].owner, nullptr);
}

TEST_F(MessageBoxes, AnswersComeFromTheScriptThenFromTheFirstButton) {
  // The two scripted answers serve the next two calls in order. From the third call on the script
  // is used up, and the button style decides the answer.
  win::script_message_boxes({IDNO, IDCANCEL});
  EXPECT_EQ(ShowShellMessageBox(nullptr, L"Stop?", nullptr, MB_YESNO), IDNO);
  // This function takes the caption before the text, the reverse of ShowShellMessageBox. The
  // checks on calls[1] would catch the two being swapped.
  EXPECT_EQ(ShowShellMessageBoxCaption(nullptr, L"caption", L"text", MB_OKCANCEL), IDCANCEL);
  // Each style is paired with the identifier of its first button. MB_CANCELTRYCONTINUE starts with
  // Cancel, so it gives IDCANCEL, while MB_OKCANCEL starts with OK and gives IDOK.
  const struct {
    UINT style;
    int answer;
  } defaults[] = {{MB_OK, IDOK},           {MB_OKCANCEL, IDOK},    {MB_ABORTRETRYIGNORE, IDABORT},
                  {MB_YESNOCANCEL, IDYES}, {MB_YESNO, IDYES},      {MB_RETRYCANCEL, IDRETRY},
                  {MB_CANCELTRYCONTINUE, IDCANCEL}};
  for (const auto& d : defaults) EXPECT_EQ(ShowShellMessageBox(nullptr, L"x", L"y", d.style), d.answer) << d.style;
  auto calls = win::recorded_message_boxes();
  ASSERT_EQ(calls.size(), 2u + std::size(defaults));
  EXPECT_EQ(calls[0].caption, L"") << "a missing caption is an empty one";
  EXPECT_EQ(calls[1].caption, L"caption");
  EXPECT_EQ(calls[1].text, L"text");
  EXPECT_EQ(calls[1].answer, IDCANCEL);
}

TEST_F(MessageBoxes, ShellMessageBoxFormatsItsText) {
  // The three arguments fill %s, %d and %u, and %% shrinks to a single percent sign. No argument
  // is passed for %x, which must come out as written.
  EXPECT_EQ(ShellMessageBoxW(nullptr, nullptr, L"%s: %d of %u (100%%) %x", L"t", MB_OK, L"item", -2, 7u), IDOK);
  auto calls = win::recorded_message_boxes();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, L"item: -2 of 7 (100%) %x");
}

// At namespace scope the table is constructed before the tests run, so its string can be found by
// number without further set-up.
const win::string_table g_strings{{0x1234, L"Resource %s string"}};

TEST_F(MessageBoxes, ResourceNumbersAreTheProgramsStrings) {
  // A pointer value this small is a resource number, not an address. 0x1234 has an entry in
  // g_strings; 0x10 has none, which yields an empty caption instead of a failure.
  EXPECT_EQ(ShowShellMessageBox(nullptr, reinterpret_cast<LPCWSTR>(0x1234), reinterpret_cast<LPCWSTR>(0x10), MB_OK),
            IDOK);
  // The same number serves as text and caption, but only the text is formatted: its %s takes the
  // extra argument, while the caption keeps %s.
  EXPECT_EQ(ShellMessageBoxW(nullptr, nullptr, reinterpret_cast<LPCWSTR>(0x1234), reinterpret_cast<LPCWSTR>(0x1234),
                             MB_OK, L"formatted"),
            IDOK);
  auto calls = win::recorded_message_boxes();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text, L"Resource %s string") << "string 4660, shown as written";
  EXPECT_EQ(calls[0].caption, L"") << "a number without a string is an empty text";
  EXPECT_EQ(calls[1].text, L"Resource formatted string") << "the shell's own box formats it";
  EXPECT_EQ(calls[1].caption, L"Resource %s string");
}

TEST_F(MessageBoxes, AServiceAnswersOneWithoutABox) {
  // The answer is an HRESULT in which S_OK is 0 and S_FALSE is 1. A plain truth test would read it
  // backwards, so it has to be compared by value.
  EXPECT_EQ(IsServiceProcess(), S_FALSE);
  win::mark_service_process(true);
  EXPECT_EQ(IsServiceProcess(), S_OK);
  win::script_message_boxes({IDNO});
  // The result 1 equals IDOK, which is neither of the two buttons of MB_YESNO. The scripted IDNO
  // must stay queued, and the last call picks it up once the mark is gone.
  EXPECT_EQ(ShowShellMessageBox(nullptr, L"Failure", L"Quillmere", MB_YESNO), 1);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  win::mark_service_process(false);
  EXPECT_EQ(ShowShellMessageBox(nullptr, L"Failure", L"Quillmere", MB_YESNO), IDNO) << "the script was not used";
}

// Both hives in temporary files; writes to the machine's are allowed.
class NamespaceName : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array. The new folder
    // gives each test empty hives.
    char pattern[] = "/tmp/qm-namespace-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("QUILLMERE_ELEVATED");
    std::filesystem::remove_all(folder_);
  }
  // Writes the unnamed default value of a key, creating the key if needed. A failed ASSERT leaves
  // only this helper, so the calling test would go on.
  static void set(HKEY root, const std::wstring& path, const std::wstring& value, DWORD type = REG_SZ,
                  bool terminated = true) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes. "My Cloud" has 8 characters and is stored as 9 * sizeof(wchar_t) with
    // its terminator, or 8 * sizeof(wchar_t) without.
    DWORD size = static_cast<DWORD>((value.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(value.c_str()), size),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // This path is used directly below HKEY_CURRENT_USER. k_class is relative to the classes root
  // and gets "Software\\Classes\\" in front when it is written.
  static constexpr const wchar_t* k_user_name =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CLSID\\{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
  static constexpr const wchar_t* k_class = L"CLSID\\{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

  std::string folder_;
};

TEST_F(NamespaceName, ProductNameWithoutRegistryValues) { EXPECT_EQ(GetNamespaceDisplayName(), L"Quillmere"); }

// Each step adds a source of higher rank and leaves the lower ones in place, so a changed result
// proves precedence. Written in the opposite order, the later values would never show.
TEST_F(NamespaceName, ClassesRootReadsTheUsersClassesBeforeTheMachines) {
  set(HKEY_LOCAL_MACHINE, std::wstring(L"Software\\Classes\\") + k_class, L"Machine Drive");
  EXPECT_EQ(GetNamespaceDisplayName(), L"Machine Drive");
  set(HKEY_CURRENT_USER, std::wstring(L"Software\\Classes\\") + k_class, L"User Drive");
  EXPECT_EQ(GetNamespaceDisplayName(), L"User Drive");
  set(HKEY_CURRENT_USER, k_user_name, L"My Cloud");
  EXPECT_EQ(GetNamespaceDisplayName(), L"My Cloud") << "the user's own name for the namespace wins";

  HKEY key = nullptr;
  ASSERT_EQ(win::open_classes_root_key(k_class, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(win::open_classes_root_key(L"CLSID\\{00000000-0000-0000-0000-000000000000}", KEY_QUERY_VALUE, &key),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(NamespaceName, StoredTextIsTakenAsItIs) {
  set(HKEY_CURRENT_USER, k_user_name, L"");
  // A stored empty text differs from a missing value, which would give the product name.
  EXPECT_EQ(GetNamespaceDisplayName(), L"") << "an empty name is a name";
  set(HKEY_CURRENT_USER, k_user_name, L"No terminator", REG_SZ, false);
  // Only the stored size tells where these 13 characters end, so the reader must not depend on a
  // terminator.
  EXPECT_EQ(GetNamespaceDisplayName(), L"No terminator");
  set(HKEY_CURRENT_USER, k_user_name, std::wstring(L"Cut\0here", 8), REG_BINARY);
  // The explicit length 8 covers "Cut", the zero and "here". Without it the wstring constructor
  // would stop at the zero, and the cut would not be tested.
  EXPECT_EQ(GetNamespaceDisplayName(), L"Cut") << "any type, cut at the first NUL";
}

// tzset makes the new TZ take effect before the time is read. The zone stays changed on return, so
// the caller has to restore it.
SYSTEMTIME local_time_in(const char* zone) {
  ::setenv("TZ", zone, 1);
  ::tzset();
  SYSTEMTIME st{};
  GetLocalTime(&st);
  return st;
}

int minute_of_day(const SYSTEMTIME& st) { return st.wHour * 60 + st.wMinute; }

TEST(LocalTime, FollowsTheHostZone) {
  const char* old = std::getenv("TZ");
  // The text is copied because setenv may invalidate what getenv returned. Afterwards the old
  // pointer serves only to tell an unset variable from an empty one.
  std::string saved = old ? old : "";
  std::time_t now = std::time(nullptr);
  SYSTEMTIME utc = local_time_in("UTC0");
  // POSIX zone offsets count westward, so -5:30 means five and a half hours ahead of UTC, or 330
  // minutes.
  SYSTEMTIME east = local_time_in("XST-5:30");
  std::tm host{};
  gmtime_r(&now, &host);
  // A minute boundary may pass between the readings.
  EXPECT_LE((minute_of_day(utc) - (host.tm_hour * 60 + host.tm_min) + 1440) % 1440, 1);
  // Adding a day before the remainder keeps the difference positive across midnight: 23:00 UTC is
  // 1380, 04:30 is 270, and 270 - 1380 + 1440 = 330.
  int ahead = (minute_of_day(east) - minute_of_day(utc) + 1440) % 1440;
  EXPECT_TRUE(ahead == 330 || ahead == 331) << ahead;
  EXPECT_EQ(utc.wYear, host.tm_year + 1900);
  EXPECT_EQ(utc.wMonth, host.tm_mon + 1);
  // If midnight passes after the host time was taken, the day differs, but the later reading is
  // then in minute 0.
  EXPECT_TRUE(utc.wDay == host.tm_mday || minute_of_day(utc) == 0);
  EXPECT_TRUE(utc.wDayOfWeek == host.tm_wday || minute_of_day(utc) == 0);
  EXPECT_LT(utc.wMilliseconds, 1000);
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
