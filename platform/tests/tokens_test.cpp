// Processes, tokens, SID texts and UUIDs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "testing/process/child_process.h"
#include "platform/windows.h"

namespace {

// The initializer runs during static initialization, before main starts the tests, so the variable
// is already in the environment when the first kernel object is made. The bool exists just to give
// the lambda something to initialize.
const bool objects_folder_ready = [] {
  char pattern[] = "/tmp/qm-tokens-test-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, hence the writable array. The string is static so that
  // the captureless exit handler can still reach it, and it is built before atexit is called, so
  // the handler runs before its destructor.
  static std::string folder = ::mkdtemp(pattern);
  ::setenv("QUILLMERE_KERNEL_OBJECTS", folder.c_str(), 1);
  std::atexit([] { std::filesystem::remove_all(folder); });
  return true;
}();

// Reads the SID through the usual two calls: the first, with no buffer, fails and reports the size
// needed, and the second fills a buffer of that size. On the way it checks the refusals, so the
// tests that call it cover them too.
std::wstring owner_sid_text() {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
  EXPECT_NE(process, nullptr);
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(process, TOKEN_QUERY, &token));
  DWORD size = 0;
  SetLastError(0);
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The size must exceed the bare structure because the SID that User.Sid points to is returned in
  // the same buffer.
  EXPECT_GT(size, sizeof(TOKEN_USER));
  std::vector<unsigned char> buffer(size);
  // One byte too few must be refused. The separate out variable keeps size intact for the real
  // call below.
  DWORD short_size = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, buffer.data(), size - 1, &short_size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  EXPECT_TRUE(IsValidSid(sid));
  LPWSTR text = nullptr;
  EXPECT_TRUE(ConvertSidToStringSidW(sid, &text));
  // The text is copied before LocalFree releases it.
  std::wstring result = text ? text : L"";
  EXPECT_EQ(LocalFree(text), nullptr);
  EXPECT_TRUE(CloseHandle(token));
  EXPECT_TRUE(CloseHandle(process));
  return result;
}

// Cuts each wide character down to one char, which is right for ASCII only. SID and UUID texts
// hold nothing else.
std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

TEST(Tokens, OwnerSidIsAStableAccountSid) {
  ::unsetenv("QUILLMERE_USER_SID");
  std::wstring sid = owner_sid_text();
  if (::geteuid() == 0) {
    EXPECT_EQ(sid, L"S-1-5-18");
  } else {
    // The last number is the effective user id, so uid 1000 gives a text ending in -1000. The
    // three numbers before it may differ between hosts and are matched by shape.
    EXPECT_TRUE(std::regex_match(narrow(sid), std::regex("S-1-5-21-[0-9]+-[0-9]+-[0-9]+-" + std::to_string(::geteuid()))))
        << narrow(sid);
  }
  EXPECT_EQ(owner_sid_text(), sid);
  // Another process of the same account agrees.
  qm_testing::child_process other({QM_KERNEL_HELPER, "sid"});
  EXPECT_EQ(other.read_line(), narrow(sid));
}

TEST(Tokens, RootIsLocalSystemAndAccountsDiffer) {
  EXPECT_EQ(win::account_sid(0), L"S-1-5-18");
  EXPECT_NE(win::account_sid(12345), win::account_sid(12346));
  EXPECT_TRUE(win::account_sid(12345).ends_with(L"-12345"));
}

// The override is looked up at the time of the call, not once per process: the second setenv below
// changes the outcome within the same test. The helper process sees it through its inherited
// environment.
TEST(Tokens, TheOwnerSidCanBeOverriddenForTests) {
  ::setenv("QUILLMERE_USER_SID", "S-1-5-21-1-2-3-1001", 1);
  EXPECT_EQ(owner_sid_text(), L"S-1-5-21-1-2-3-1001");
  qm_testing::child_process other({QM_KERNEL_HELPER, "sid"});
  EXPECT_EQ(other.read_line(), "S-1-5-21-1-2-3-1001");
  ::setenv("QUILLMERE_USER_SID", "not a sid", 1);
  HANDLE token = nullptr;
  SetLastError(0);
  // An override that is no SID makes opening the token fail, rather than falling back to the
  // account's own SID.
  EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
  ::unsetenv("QUILLMERE_USER_SID");
}

TEST(Sids, TextRoundTrips) {
  for (const wchar_t* text : {L"S-1-5-18", L"S-1-5-21-3623811015-3361044348-30300820-1013", L"S-1-1-0"}) {
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(text, &sid)) << narrow(text);
    LPWSTR back = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(sid, &back));
    EXPECT_EQ(std::wstring(back), text);
    LocalFree(back);
    LocalFree(sid);
  }
  // In turn: empty, nothing after the prefix, a revision other than 1, a number that is not
  // digits, a wrong first letter, and an empty number between two dashes.
  for (const wchar_t* bad : {L"", L"S-", L"S-2-5", L"S-1-5-x", L"X-1-5-18", L"S-1-5--18"}) {
    PSID sid = nullptr;
    SetLastError(0);
    EXPECT_FALSE(ConvertStringSidToSidW(bad, &sid)) << narrow(bad);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
  }
}

TEST(Processes, OpenAndWaitForAnotherProcess) {
  SetLastError(0);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The helper holds its mapping until its stdin closes, which gives a process whose end the test
  // decides. The pid in the name keeps parallel runs apart.
  qm_testing::child_process child({QM_KERNEL_HELPER, "hold-mapping", "Local\\proc_wait_" + std::to_string(::getpid()), "8", "x"});
  ASSERT_EQ(child.read_line(), "created");
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(child.pid()));
  ASSERT_NE(process, nullptr);
  // A zero timeout polls: the child is still running, so the handle must not be signalled yet.
  EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);
  child.close_stdin();
  // Waiting forever is possible only because stdin was closed first; in the other order this line
  // would hang.
  EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
  child.wait_exit();
  CloseHandle(process);
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
}

TEST(Uuids, LowerCaseVersion4TextsThatDiffer) {
  std::set<std::wstring> seen;
  for (int i = 0; i < 50; ++i) {
    UUID uuid{};
    ASSERT_EQ(UuidCreate(&uuid), RPC_S_OK);
    RPC_WSTR text = nullptr;
    ASSERT_EQ(UuidToStringW(&uuid, &text), RPC_S_OK);
    std::wstring s = text;
    EXPECT_EQ(RpcStringFreeW(&text), RPC_S_OK);
    EXPECT_EQ(text, nullptr);
    // The third group must start with 4, the version, and the fourth with 8, 9, a or b, the
    // variant bits of a random UUID.
    EXPECT_TRUE(std::regex_match(narrow(s), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << narrow(s);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 50u);
  // The first two bytes of the last member form the fourth group and the other six the fifth. The
  // third group stays cdef, which shows that formatting does not force a version into the text.
  UUID fixed{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  RPC_WSTR text = nullptr;
  ASSERT_EQ(UuidToStringW(&fixed, &text), RPC_S_OK);
  EXPECT_EQ(std::wstring(text), L"01234567-89ab-cdef-0123-456789abcdef");
  RpcStringFreeW(&text);
}

}  // namespace
