// The login base against the cloud emulator: sign-in and sign-out with their actions, failures and their texts, the two-factor callback, and the settings loader.
#include <fstream>
#include <string>
#include <vector>

#include "tray/login/login_base.h"
#include "tray/login/tests/login_test_support.h"
#include "utils/filesystem/filesystem.h"

namespace {

using qm_login_test::wide;

// Records its hooks in order and answers them as the test says.
class ScriptedLogin : public CLoginBase {
 public:
  HRESULT OnPreLogin() override { return note("pre-login", pre_login); }
  HRESULT OnPostLogin() override { return note("post-login", post_login); }
  HRESULT OnPreLogoff() override { return note("pre-logoff", pre_logoff); }
  HRESULT OnPostLogoff() override { return note("post-logoff", post_logoff); }
  // Answers the n-th ask with tokens[n - 1]: each ask is recorded first, so asked.size() is
  // already 1 when the first token is looked up. With two tokens a third ask gives 3 > 2 and
  // returns token_failure; with none the first ask already does.
  HRESULT RequestTwoFactorToken(LPCWSTR request_text, LPCWSTR previous_error, LPWSTR* token) override {
    asked.emplace_back(request_text, previous_error);
    calls.push_back("token");
    if (asked.size() > tokens.size()) return token_failure;
    // SHStrDupW allocates the copy with the COM task allocator, so whoever asked for the token has
    // to free it.
    return SHStrDupW(utils::utf8_to_wstring(tokens[asked.size() - 1]).c_str(), token);
  }

  HRESULT pre_login = S_OK, post_login = S_OK, pre_logoff = S_OK, post_logoff = S_OK;
  std::vector<std::string> tokens;
  HRESULT token_failure = E_ABORT;
  std::vector<std::pair<std::wstring, std::wstring>> asked;
  std::vector<std::string> calls;

 private:
  // Notes the call before answering, so a hook that is told to fail still appears in calls.
  HRESULT note(const char* what, HRESULT answer) {
    calls.emplace_back(what);
    return answer;
  }
};

// Gives the tests one way to sign in on top of the emulator fixture. The result is left in the
// login object for the test to judge, since many of the sign-ins here are meant to fail.
class LoginBase : public qm_login_test::EmulatedSignIn {
 protected:
  // Settings are loaded first, in the mode that keeps the owner's values, and the name and
  // password are set afterwards. The ASSERT leaves only this helper, not the calling test, so a
  // failed load skips the sign-in while the test goes on to its own checks.
  void sign_in(ScriptedLogin& login, const char* name, const char* secret) {
    login.LoadSettings(0, 1);
    ASSERT_EQ(login.GetLastResult(), S_OK);
    login.SetLogin(wide(name));
    login.SetPassword(wide(secret));
    login.Login(0);
  }
};

TEST_F(LoginBase, SignsInAndOutBetweenItsActions) {
  ScriptedLogin login;
  sign_in(login, user, password);
  EXPECT_EQ(login.GetLastResult(), S_OK) << utils::wstring_to_utf8(login.GetErrorMessage().GetString());
  EXPECT_TRUE(login.GetErrorMessage().IsEmpty());
  EXPECT_TRUE(vfs::quillmere()->logged_in());
  login.Logoff(0);
  EXPECT_EQ(login.GetLastResult(), S_OK);
  EXPECT_FALSE(vfs::quillmere()->logged_in());
  // The whole list is compared, so an extra, missing or reordered hook fails the test; a "token"
  // entry would show that this user was asked for a second factor.
  EXPECT_EQ(login.calls, (std::vector<std::string>{"pre-login", "post-login", "pre-logoff", "post-logoff"}));
}

TEST_F(LoginBase, FailuresEndAsResultsWithTheirTexts) {
  struct row {
    const char* what;
    const char* name;
    const char* secret;
    HRESULT pre_login;
    HRESULT post_login;
    HRESULT result;
    const wchar_t* text;  // null: any non-empty text
    // How many login requests the emulator must have seen; a negative number skips that check, as
    // in the empty user row.
    int login_requests;
  };
  // The pre-login row expects 0 requests because its failure must stop the sign-in before the
  // service is contacted. The post-login row expects E_FAIL although the hook answers
  // E_UNEXPECTED: the hook's own code is not passed on here.
  const row rows[] = {
      {"wrong password", user, "wrong", S_OK, S_OK, E_FAIL, nullptr, 1},
      {"empty user", "", "", S_OK, S_OK, E_FAIL, nullptr, -1},
      {"pre-login action", user, password, E_FAIL, S_OK, E_FAIL, L"One or more pre-login actions failed.", 0},
      {"post-login action", user, password, S_OK, E_UNEXPECTED, E_FAIL, L"One or more post-login actions failed.", 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // The emulator is shared by the rows; without clearing, the count of one row would include the
    // requests of those before it.
    emulator_.clear_requests();
    ScriptedLogin login;
    login.pre_login = r.pre_login;
    login.post_login = r.post_login;
    sign_in(login, r.name, r.secret);
    EXPECT_EQ(login.GetLastResult(), r.result);
    if (r.text) {
      EXPECT_EQ(std::wstring(login.GetErrorMessage().GetString()), r.text);
    } else {
      EXPECT_FALSE(login.GetErrorMessage().IsEmpty());
    }
    if (r.login_requests >= 0) {
      EXPECT_EQ(requests_to("session/login.json"), r.login_requests);
    }
    // The session is shared by the process and outlives the row's login object, so a row that
    // leaves it signed in must not hand that state to the next.
    if (vfs::quillmere()->logged_in()) vfs::quillmere()->logoff();
  }
}

TEST_F(LoginBase, AnUnreachableServiceIsATransportFailure) {
  // Nothing listens on port 1 of the loopback address.
  point_at("http://127.0.0.1:1");
  ScriptedLogin login;
  sign_in(login, user, password);
  // The literal does not fit a signed 32-bit integer, so it is cast to compare as an HRESULT.
  EXPECT_EQ(login.GetLastResult(), static_cast<HRESULT>(0x800704CD));
  EXPECT_FALSE(login.GetErrorMessage().IsEmpty());
}

TEST_F(LoginBase, TheTokenHookAnswersTheSecondFactorAndIsAskedAgainAfterARefusal) {
  ScriptedLogin login;
  // The first ask gets "000000", which is refused, and the second gets the valid token; exactly
  // two asks are therefore expected.
  login.tokens = {"000000", token};
  sign_in(login, guarded_user, guarded_password);
  EXPECT_EQ(login.GetLastResult(), S_OK) << utils::wstring_to_utf8(login.GetErrorMessage().GetString());
  ASSERT_EQ(login.asked.size(), 2u);
  // The first ask carries no previous error, while the second must bring the text of the refusal,
  // so that a user can be told why the question returns.
  EXPECT_TRUE(login.asked[0].second.empty());
  EXPECT_FALSE(login.asked[1].second.empty());
  EXPECT_FALSE(login.asked[0].first.empty());
  EXPECT_TRUE(vfs::quillmere()->logged_in());
}

TEST_F(LoginBase, AGivenUpTokenEndsTheSignInAndAFailedOneIsAskedAgain) {
  ScriptedLogin cancelled;
  cancelled.token_failure = E_ABORT;
  sign_in(cancelled, guarded_user, guarded_password);
  EXPECT_EQ(cancelled.GetLastResult(), E_ABORT);
  EXPECT_EQ(std::wstring(cancelled.GetErrorMessage().GetString()), L"Canceled by user");
  EXPECT_FALSE(vfs::quillmere()->logged_in());
  // The list ends with "token": once the token is given up, the post-login hook must not run.
  EXPECT_EQ(cancelled.calls, (std::vector<std::string>{"pre-login", "token"}));

  // A hook that fails is no way out: the library asks again with the failure as the message.
  class FailsOnce : public ScriptedLogin {
   public:
    HRESULT RequestTwoFactorToken(LPCWSTR request_text, LPCWSTR previous_error, LPWSTR* out) override {
      // The first ask is recorded by hand and fails without touching tokens. Recording it matters
      // twice: it makes the next ask take the base's path, and it keeps the base's numbering in
      // step.
      if (asked.empty()) {
        asked.emplace_back(request_text, previous_error);
        return E_OUTOFMEMORY;
      }
      return ScriptedLogin::RequestTwoFactorToken(request_text, previous_error, out);
    }
  } retried;
  // The first entry is only a placeholder. The failed ask already counts as one, so when the base
  // records the second, asked.size() is 2 and tokens[1] is handed out.
  retried.tokens = {"", token};
  sign_in(retried, guarded_user, guarded_password);
  EXPECT_EQ(retried.GetLastResult(), S_OK);
  ASSERT_EQ(retried.asked.size(), 2u);
  EXPECT_EQ(retried.asked[1].second, L"Request of 2FA token failed.");
}

TEST_F(LoginBase, TheCallbackWithoutItsBaseRefuses) {
  CLoginCallback orphan(nullptr);
  try {
    orphan.request_2fa_token("id", "");
    // Reached only if the call returns without throwing.
    FAIL() << "a token came from nowhere";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Invalid 'LoginBase' pointer");
  }
  // The base itself has nobody to ask.
  CLoginBase base;
  // The callback is given the address of base, which is declared first and so is destroyed after
  // it.
  CLoginCallback callback(&base);
  EXPECT_THROW(callback.request_2fa_token("id", ""), std::exception);
}

TEST_F(LoginBase, AFailingLogoffActionIsReportedButTheSignOutHappens) {
  struct row {
    HRESULT pre;
    HRESULT post;
    HRESULT result;
    const wchar_t* text;
  };
  // The third row fails both hooks and expects the code and text of the first failure, the
  // pre-logoff one. Unlike at sign-in, the hook's own code comes through: E_ACCESSDENIED stays
  // E_ACCESSDENIED.
  const row rows[] = {{E_FAIL, S_OK, E_FAIL, L"One or more pre-logoff actions failed."},
                      {S_OK, E_ACCESSDENIED, E_ACCESSDENIED, L"One or more post-logoff actions failed."},
                      {E_UNEXPECTED, E_ACCESSDENIED, E_UNEXPECTED, L"One or more pre-logoff actions failed."}};
  for (const row& r : rows) {
    ScriptedLogin login;
    sign_in(login, user, password);
    ASSERT_EQ(login.GetLastResult(), S_OK);
    login.pre_logoff = r.pre;
    login.post_logoff = r.post;
    login.Logoff(0);
    EXPECT_EQ(login.GetLastResult(), r.result);
    EXPECT_EQ(std::wstring(login.GetErrorMessage().GetString()), r.text);
    EXPECT_FALSE(vfs::quillmere()->logged_in());
  }
}

TEST_F(LoginBase, TheLoaderReadsTheSavedSignInAndModeOneKeepsTheOwnersValues) {
  CLoginSettings settings;
  settings.AutoLogin.SetValue(1);
  // Password saving is off while automatic sign-in is on, so the true value expected from
  // GetSavePassword below can come only from the automatic sign-in.
  settings.SavePass.SetValue(0);
  settings.LoginMethod.SetValue(0);
  settings.Login.SetValue(L"saved@example.com");
  settings.UsersInfo.SetAt(L"saved@example.com", L"saved pw");

  ScriptedLogin full;
  full.LoadSettings(0, 0);
  EXPECT_EQ(full.GetLastResult(), S_OK);
  EXPECT_TRUE(full.GetSavePassword());  // automatic sign-in saves the password
  EXPECT_TRUE(full.GetAutoLogin());
  EXPECT_EQ(std::wstring(full.GetLogin().GetString()), L"saved@example.com");
  EXPECT_EQ(std::wstring(full.GetPassword().GetString()), L"saved pw");
  EXPECT_EQ(full.GetConnectionSettings().ApiAddress, emulator_.base_address());

  ScriptedLogin owner;
  owner.SetLogin(L"typed@example.com");
  owner.SetPassword(L"typed");
  // Mode 1 must leave the typed name and password alone and still load the connection settings,
  // which is why the address is checked as well.
  owner.LoadSettings(1, 1);  // on a worker thread
  // The values may be read only after the worker has finished.
  owner.WaitForWorker();
  EXPECT_EQ(owner.GetLastResult(), S_OK);
  EXPECT_EQ(std::wstring(owner.GetLogin().GetString()), L"typed@example.com");
  EXPECT_EQ(std::wstring(owner.GetPassword().GetString()), L"typed");
  EXPECT_EQ(owner.GetConnectionSettings().ApiAddress, emulator_.base_address());
}

TEST_F(LoginBase, OldUserFilesMoveIntoTheSavedUsersAndAreDeleted) {
  const win::path settings = utils::filesystem::get_settings_directory(win::path(L"Quillmere"));
  std::vector<std::string> files;
  const std::pair<const char*, std::wstring> users[] = {{"a", L"old1@example.com"}, {"b", L"old2@example.com"}};
  for (const auto& [sub, name] : users) {
    const std::filesystem::path folder = std::filesystem::path(win::host_path(settings)) / sub;
    std::filesystem::create_directories(folder);
    std::vector<BYTE> record(514, 0);
    const std::vector<BYTE> text = win::wide_to_utf16le(name, false);
    std::copy(text.begin(), text.end(), record.begin() + 2);
    files.push_back((folder / "user.dat").string());
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before the loader looks for it.
    std::ofstream(files.back(), std::ios::binary).write(reinterpret_cast<const char*>(record.data()), 514);
  }
  ScriptedLogin login;
  login.LoadSettings(0, 1);
  EXPECT_EQ(login.GetLastResult(), S_OK);
  for (const std::string& file : files) EXPECT_FALSE(std::filesystem::exists(file)) << file;
  // The process's list of saved users holds both, without passwords.
  auto& saved = ModuleSettings().Login.UsersInfo;
  // A flag becomes true only when its name is found with an empty password, so a missing entry
  // fails the test just as a stored password does.
  bool first = false, second = false;
  for (POSITION pos = saved.GetStartPosition(); pos;) {
    auto* pair = saved.GetNext(pos);
    if (pair->m_key == L"old1@example.com") first = pair->m_value.IsEmpty();
    if (pair->m_key == L"old2@example.com") second = pair->m_value.IsEmpty();
  }
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
}

}  // namespace
