// The login base against the cloud emulator: sign-in and sign-out with their actions, failures and their texts, the two-factor callback, and the settings loader.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "signin/login_base.h"
#include "signin/tests/login_test_support.h"
#include "utils/filesystem/filesystem.h"

namespace {

using qm_login_test::wide;

// Records its hooks in order and answers them as the test says.
class ScriptedLogin : public CLoginBase {
 public:
  // The hooks log themselves through note before they answer, so a hook that returns a failure
  // still shows up in calls.
  HRESULT OnPreLogin() override { return note("pre-login", pre_login); }
  HRESULT OnPostLogin() override { return note("post-login", post_login); }
  HRESULT OnPreLogoff() override { return note("pre-logoff", pre_logoff); }
  HRESULT OnPostLogoff() override { return note("post-logoff", post_logoff); }
  HRESULT RequestTwoFactorToken(LPCWSTR request_text, LPCWSTR previous_error, LPWSTR* token) override {
    // Recording comes first, so asked.size() is the number of this call counted from 1. With two
    // tokens the first call answers tokens[0], the second tokens[1], and a third, where 3 > 2,
    // falls through to token_failure.
    asked.emplace_back(request_text, previous_error);
    calls.push_back("token");
    if (asked.size() > tokens.size()) return token_failure;
    // The copy has to be task memory, because CLoginCallback releases the token with CoTaskMemFree
    // once it has converted it.
    return SHStrDupW(utils::utf8_to_wstring(tokens[asked.size() - 1]).c_str(), token);
  }

  HRESULT pre_login = S_OK, post_login = S_OK, pre_logoff = S_OK, post_logoff = S_OK;
  std::vector<std::string> tokens;
  // With E_ABORT as the default, a test that runs out of tokens ends its sign-in as cancelled.
  // Another failure code would make the library ask the hook again.
  HRESULT token_failure = E_ABORT;
  // One pair for each token request: the request text, then the message about the previous try.
  std::vector<std::pair<std::wstring, std::wstring>> asked;
  std::vector<std::string> calls;

 private:
  HRESULT note(const char* what, HRESULT answer) {
    calls.emplace_back(what);
    return answer;
  }
};

class LoginBase : public qm_login_test::EmulatedSignIn {
 protected:
  // Runs load and sign-in on the calling thread (async 0), so the result can be read as soon as
  // this returns. Mode 1 loads the proxy and connection settings but leaves the sign-in values
  // alone, and federation stays off, so LoginThread takes the branch with name and password. A
  // failed ASSERT here leaves only this helper, not the test that called it.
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
  // This asks the client library itself, so it checks the real session and not just the result the
  // login base kept.
  EXPECT_TRUE(vfs::quillmere()->logged_in());
  login.Logoff(0);
  EXPECT_EQ(login.GetLastResult(), S_OK);
  EXPECT_FALSE(vfs::quillmere()->logged_in());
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
    // How many requests to the login address the emulator must have seen; a negative number means
    // the row does not check it.
    int login_requests;
  };
  // The counts show where each row stops. A failed pre-login action throws before the client
  // library is called, hence 0 requests; a failed post-login action comes after a completed
  // sign-in, hence 1.
  const row rows[] = {
      {"wrong password", user, "wrong", S_OK, S_OK, E_FAIL, nullptr, 1},
      {"empty user", "", "", S_OK, S_OK, E_FAIL, nullptr, -1},
      {"pre-login action", user, password, E_FAIL, S_OK, E_FAIL, L"One or more pre-login actions failed.", 0},
      {"post-login action", user, password, S_OK, E_UNEXPECTED, E_FAIL, L"One or more post-login actions failed.", 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // The request count is compared per row, so the requests of the row before must be gone.
    emulator_.clear_requests();
    ScriptedLogin login;
    // The answers must be in place before sign_in, which runs the whole worker including both
    // actions.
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
    // LoginThread does not sign out when a post-login action fails, so that row can leave the
    // client library signed in. The session is ended here so that the next row starts without one.
    if (vfs::quillmere()->logged_in()) vfs::quillmere()->logoff();
  }
}

TEST_F(LoginBase, AnUnreachableServiceIsATransportFailure) {
  // Nothing listens on port 1 of the loopback address.
  point_at("http://127.0.0.1:1");
  ScriptedLogin login;
  sign_in(login, user, password);
  // LoginThread catches vfs::transport_exception ahead of std::exception, which is what keeps this
  // code apart from the general E_FAIL.
  EXPECT_EQ(login.GetLastResult(), static_cast<HRESULT>(0x800704CD));
  EXPECT_FALSE(login.GetErrorMessage().IsEmpty());
}

TEST_F(LoginBase, TheTokenHookAnswersTheSecondFactorAndIsAskedAgainAfterARefusal) {
  ScriptedLogin login;
  // The first token is refused and the second accepted, so the hook runs exactly twice within one
  // sign-in.
  login.tokens = {"000000", token};
  sign_in(login, guarded_user, guarded_password);
  EXPECT_EQ(login.GetLastResult(), S_OK) << utils::wstring_to_utf8(login.GetErrorMessage().GetString());
  ASSERT_EQ(login.asked.size(), 2u);
  // Nothing has been refused at the first request, so its message is empty; the second one carries
  // the reason for the refusal.
  EXPECT_TRUE(login.asked[0].second.empty());
  EXPECT_FALSE(login.asked[1].second.empty());
  EXPECT_FALSE(login.asked[0].first.empty());
  EXPECT_TRUE(vfs::quillmere()->logged_in());
}

TEST_F(LoginBase, AGivenUpTokenEndsTheSignInAndAFailedOneIsAskedAgain) {
  ScriptedLogin cancelled;
  cancelled.token_failure = E_ABORT;
  sign_in(cancelled, guarded_user, guarded_password);
  // E_ABORT from the hook becomes an algorithm_cancel_exception in CLoginCallback, and LoginThread
  // turns that back into E_ABORT with its own fixed text.
  EXPECT_EQ(cancelled.GetLastResult(), E_ABORT);
  EXPECT_EQ(std::wstring(cancelled.GetErrorMessage().GetString()), L"Canceled by user");
  EXPECT_FALSE(vfs::quillmere()->logged_in());
  // A single token entry shows that the library did not ask again, and no post-login entry follows
  // because the exception left the worker before that action.
  EXPECT_EQ(cancelled.calls, (std::vector<std::string>{"pre-login", "token"}));

  // A hook that fails is no way out: the library asks again with the failure as the message.
  class FailsOnce : public ScriptedLogin {
   public:
    HRESULT RequestTwoFactorToken(LPCWSTR request_text, LPCWSTR previous_error, LPWSTR* out) override {
      // The failing call is entered in asked although it skips the base's hook, so the next call
      // counts as the second and takes tokens[1].
      if (asked.empty()) {
        asked.emplace_back(request_text, previous_error);
        return E_OUTOFMEMORY;
      }
      return ScriptedLogin::RequestTwoFactorToken(request_text, previous_error, out);
    }
  } retried;
  // The empty string only fills the place of the failed first call and is never handed out.
  retried.tokens = {"", token};
  sign_in(retried, guarded_user, guarded_password);
  EXPECT_EQ(retried.GetLastResult(), S_OK);
  ASSERT_EQ(retried.asked.size(), 2u);
  // The text thrown by CLoginCallback returns through the library as the message of the next
  // request.
  EXPECT_EQ(retried.asked[1].second, L"Request of 2FA token failed.");
}

TEST_F(LoginBase, TheCallbackWithoutItsBaseRefuses) {
  CLoginCallback orphan(nullptr);
  try {
    // The pointer is checked before anything else, so the arguments do not matter here.
    orphan.request_2fa_token("id", "");
    FAIL() << "a token came from nowhere";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Invalid 'LoginBase' pointer");
  }
  // The base itself has nobody to ask.
  CLoginBase base;
  CLoginCallback callback(&base);
  // The base's hook answers E_NOTIMPL and a null token, which the callback turns into an
  // exception.
  EXPECT_THROW(callback.request_2fa_token("id", ""), std::exception);
}

// A failing sign-out action does not make the sign-out fail: it happened all the same.
TEST_F(LoginBase, AFailingLogoffActionLeavesTheSignOutDone) {
  struct row {
    HRESULT pre;
    HRESULT post;
  };
  // The actions fail before the sign-out, after it, and on both sides; LogoffThread ignores their
  // answers in each case.
  const row rows[] = {{E_FAIL, S_OK}, {S_OK, E_ACCESSDENIED}, {E_UNEXPECTED, E_ACCESSDENIED}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.pre << " " << r.post);
    ScriptedLogin login;
    sign_in(login, user, password);
    ASSERT_EQ(login.GetLastResult(), S_OK);
    // Drops the two sign-in entries, so that the comparison below sees the sign-out actions alone.
    login.calls.clear();
    login.pre_logoff = r.pre;
    login.post_logoff = r.post;
    login.Logoff(0);
    EXPECT_EQ(login.GetLastResult(), S_OK);
    EXPECT_EQ(std::wstring(login.GetErrorMessage().GetString()), L"");
    EXPECT_EQ(login.calls, (std::vector<std::string>{"pre-logoff", "post-logoff"})) << "every step runs";
    EXPECT_FALSE(vfs::quillmere()->logged_in());
  }
}

TEST_F(LoginBase, TheLoaderReadsTheSavedSignInAndModeOneKeepsTheOwnersValues) {
  CLoginSettings settings;
  settings.AutoLogin.SetValue(1);
  // On its own this 0 would make the loader skip both login and password. They are read below only
  // because automatic sign-in turns m_save_password on before that check.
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
  // The owner's values are set before the load, while another user is still stored, so a loader
  // that ignored mode 1 would replace them.
  owner.SetLogin(L"typed@example.com");
  owner.SetPassword(L"typed");
  owner.LoadSettings(1, 1);  // on a worker thread
  // Result and error are valid only after the worker has ended. The wait also protects the
  // object's lifetime: the destructor detaches a running worker, which would go on using this
  // object.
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
    // 2 ignored bytes and 256 characters of 2 bytes make 514. The 16 characters of the first name
    // fill bytes 2 to 33, and the zeros after them end the name.
    std::vector<BYTE> record(514, 0);
    const std::vector<BYTE> text = win::wide_to_utf16le(name, false);
    std::copy(text.begin(), text.end(), record.begin() + 2);
    files.push_back((folder / "user.dat").string());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the loader reads and deletes it.
    std::ofstream(files.back(), std::ios::binary).write(reinterpret_cast<const char*>(record.data()), 514);
  }
  ScriptedLogin login;
  // Mode 1 is enough, since the old files are moved before the loader looks at the mode.
  login.LoadSettings(0, 1);
  EXPECT_EQ(login.GetLastResult(), S_OK);
  for (const std::string& file : files) EXPECT_FALSE(std::filesystem::exists(file)) << file;
  // The process's list of saved users holds both, without passwords.
  auto& saved = ModuleSettings().Login.UsersInfo;
  // Both start as false, so a user missing from the list fails the test just like one that came
  // with a password.
  bool first = false, second = false;
  for (POSITION pos = saved.GetStartPosition(); pos;) {
    auto* pair = saved.GetNext(pos);
    if (pair->m_key == L"old1@example.com") first = pair->m_value.IsEmpty();
    if (pair->m_key == L"old2@example.com") second = pair->m_value.IsEmpty();
  }
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
}

// The saved users as the registry holds them: records of byte count and UTF-16LE text.
std::vector<BYTE> users_blob(const std::vector<std::pair<std::wstring, std::wstring>>& users) {
  std::vector<BYTE> out;
  // Writes the count in bytes, not characters, lowest byte first: "pw ann" has 6 characters and
  // becomes 0C 00 00 00 followed by 12 bytes of text.
  auto put = [&out](const std::wstring& text) {
    const std::vector<BYTE> bytes = win::wide_to_utf16le(text, false);
    const auto n = static_cast<std::uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(n >> (8 * i)));
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  for (const auto& [name, password] : users) {
    put(name);
    put(password);
  }
  return out;
}

// Replaces the stored list and drops the copy in memory. Without Forget a list already loaded
// would stay in use, because the registry is read only when the list in memory is empty.
void store_users(const std::vector<BYTE>& blob) {
  auto& users = ModuleSettings().Login.UsersInfo;
  ASSERT_TRUE(users.SetValue(REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())));
  users.Forget();
}

std::wstring text_of(const ATL::CStringW& text) { return std::wstring(text.GetString(), text.GetLength()); }

TEST_F(LoginBase, SavedSettingsComeBackAtTheNextLoad) {
  struct row {
    const char* name;
    BOOL save_password, auto_login, federation;
    DWORD address_read_only;
    // What the registry holds afterwards.
    DWORD save_pass_value, login_method_value;
    const wchar_t* address_value;
    const wchar_t* login_value;
    const wchar_t* saved_password;
    // What the next load gives.
    BOOL loaded_save_password;
    const wchar_t* loaded_login;
    const wchar_t* loaded_password;
  };
  // When the password is not saved, the save empties that user's entry but leaves the stored login
  // alone, and the next load reads neither. In the last row SavePass is stored as 0 and only the
  // load raises it, so the login returns with the password that the save had emptied.
  const row rows[] = {
      {"password saved", TRUE, FALSE, FALSE, 0, 1, 0, L"https://old.example.com", L"ann@example.com", L"pw ann", TRUE,
       L"ann@example.com", L"pw ann"},
      {"password not saved", FALSE, FALSE, FALSE, 0, 0, 0, L"https://old.example.com", L"earlier@example.com", L"",
       FALSE, L"", L""},
      {"federation, address fixed by the administrator", TRUE, FALSE, TRUE, 1, 1, 1, L"https://old.example.com",
       L"ann@example.com", L"pw ann", TRUE, L"ann@example.com", L"pw ann"},
      {"federation, address of the user", TRUE, FALSE, TRUE, 0, 1, 1, L"https://sso.example.com", L"ann@example.com",
       L"pw ann", TRUE, L"ann@example.com", L"pw ann"},
      {"automatic sign-in saves the password at the next load", FALSE, TRUE, FALSE, 0, 0, 0, L"https://old.example.com",
       L"earlier@example.com", L"", TRUE, L"earlier@example.com", L""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    CLoginSettings& settings = ModuleSettings().Login;
    // The rows share the registry and the process's settings, so each one first puts back the same
    // starting values.
    settings.ADFSURI.SetValue(L"https://old.example.com");
    settings.ADFSURIReadOnly.SetValue(r.address_read_only);
    settings.Login.SetValue(L"earlier@example.com");
    store_users(users_blob({{L"earlier@example.com", L"earlier pw"}}));

    ScriptedLogin saving;
    saving.SetSavePassword(r.save_password);
    saving.SetAutoLogin(r.auto_login);
    saving.SetADFSLogin(r.federation);
    saving.SetADFSURI(L"https://sso.example.com");
    // A row that does not save the password uses the user already in the list, so that there is a
    // stored password for the save to clear.
    saving.SetLogin(r.save_password ? L"ann@example.com" : L"earlier@example.com");
    saving.SetPassword(r.save_password ? L"pw ann" : L"typed but not saved");
    saving.SaveSettings();
    saving.WaitForWorker();
    ASSERT_EQ(saving.GetLastResult(), S_OK) << utils::wstring_to_utf8(text_of(saving.GetErrorMessage()));

    CLoginSettings fresh;  // reads the registry, not the process's copies
    EXPECT_EQ(fresh.SavePass.GetValue(), r.save_pass_value);
    EXPECT_EQ(fresh.AutoLogin.GetValue(), r.auto_login ? 1u : 0u);
    EXPECT_EQ(fresh.LoginMethod.GetValue(), r.login_method_value);
    EXPECT_EQ(text_of(fresh.ADFSURI.GetValue()), r.address_value);
    EXPECT_EQ(text_of(fresh.Login.GetValue()), r.login_value);
    // Makes the lookup below read what was stored instead of the list the save left in memory.
    ModuleSettings().Login.UsersInfo.Forget();
    const std::wstring saved_user = r.save_password ? L"ann@example.com" : L"earlier@example.com";
    EXPECT_EQ(text_of(ModuleSettings().Login.UsersInfo[ATL::CStringW(saved_user.c_str())]), r.saved_password);

    ScriptedLogin loading;
    loading.LoadSettings(0, 0);
    ASSERT_EQ(loading.GetLastResult(), S_OK);
    EXPECT_EQ(loading.GetSavePassword(), r.loaded_save_password);
    EXPECT_EQ(loading.GetADFSLogin(), r.federation);
    EXPECT_EQ(loading.GetADFSURIReadOnly(), r.address_read_only ? TRUE : FALSE);
    EXPECT_EQ(text_of(loading.GetLogin()), r.loaded_login);
    EXPECT_EQ(text_of(loading.GetPassword()), r.loaded_password);
  }
}

TEST_F(LoginBase, TheSavedUsersListIsReadUpToItsFirstDamagedRecord) {
  const std::vector<BYTE> two = users_blob({{L"ann@example.com", L"pw ann"}, {L"bob@example.com", L"pw bob"}});
  // A whole record comes before the damage, which lets the test tell a list read up to that point
  // from one not read at all.
  std::vector<BYTE> negative = users_blob({{L"ann@example.com", L"pw ann"}});
  for (BYTE b : {0xFE, 0xFF, 0xFF, 0xFF}) negative.push_back(b);  // a count of -2
  negative.insert(negative.end(), {'b', 0, 'o', 0});
  struct row {
    const char* name;
    std::vector<BYTE> blob;
    HRESULT result;
    std::vector<std::pair<std::wstring, std::wstring>> users;
  };
  // The cut leaves 9 of the 12 bytes counted for "pw bob", so bob is dropped whole and the call
  // still succeeds. With the negative count LoadUsersInfo throws before GetSavedUsers adds anyone,
  // so even ann, who could be read, is not returned.
  const row rows[] = {
      {"two records", two, S_OK, {{L"ann@example.com", L"pw ann"}, {L"bob@example.com", L"pw bob"}}},
      {"a cut last record", std::vector<BYTE>(two.begin(), two.end() - 3), S_OK, {{L"ann@example.com", L"pw ann"}}},
      {"a negative count", negative, E_INVALIDARG, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    store_users(r.blob);
    ScriptedLogin login;
    std::vector<std::pair<ATL::CStringW, ATL::CStringW>> users;
    EXPECT_EQ(login.GetSavedUsers(users, 1), r.result);
    std::vector<std::pair<std::wstring, std::wstring>> got;
    for (const auto& [name, password] : users) got.emplace_back(text_of(name), text_of(password));
    // The list's order need not be the stored one, so both sides are compared in name order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, r.users);
  }
  // A load that needs the damaged list fails with its text instead of taking part of it.
  ModuleSettings().Login.SavePass.SetValue(1);
  // With SavePass at 1 the loader goes on to look up this user's password, which is the step that
  // needs the list.
  ModuleSettings().Login.Login.SetValue(L"bob@example.com");
  store_users(negative);
  ScriptedLogin login;
  login.LoadSettings(0, 0);
  // The same damage that GetSavedUsers reports as E_INVALIDARG ends a worker as E_FAIL, with the
  // exception's text as the error.
  EXPECT_EQ(login.GetLastResult(), E_FAIL);
  EXPECT_NE(text_of(login.GetErrorMessage()).find(L"negative"), std::wstring::npos);
  // Nor is it written over by a save, which would lose the records after the damage.
  login.SetSavePassword(TRUE);
  login.SetLogin(L"carol@example.com");
  login.SetPassword(L"pw carol");
  login.SaveSettings();
  login.WaitForWorker();
  // SaveSettingsThread checks the list before it stores the login or the user's entry, so neither
  // is changed. The flags for password, automatic sign-in and method are already written by then.
  EXPECT_EQ(login.GetLastResult(), E_FAIL);
  auto& stored = ModuleSettings().Login.UsersInfo;
  stored.Forget();
  // Only ann precedes the damage; had carol been added, the count would differ.
  EXPECT_EQ(stored.GetCount(), 1u);
  EXPECT_TRUE(stored.StoppedAtNegativeLength()) << "the damaged list is still the stored one";
}

TEST_F(LoginBase, SavedUsersComeInTheListsOrderWithPasswordsOnlyWhenAsked) {
  store_users(users_blob({{L"ann@example.com", L"pw ann"}, {L"bob@example.com", L"pw bob"}, {L"cy@example.com", L""}}));
  auto& list = ModuleSettings().Login.UsersInfo;
  std::vector<std::wstring> order;
  // The expected order is taken from the process's own list, the one GetSavedUsers walks, and not
  // from the order of the stored records.
  for (POSITION pos = list.GetStartPosition(); pos;) order.push_back(text_of(list.GetNext(pos)->m_key));
  ASSERT_EQ(order.size(), 3u);
  for (int with_passwords : {0, 1}) {
    SCOPED_TRACE(with_passwords);
    ScriptedLogin login;
    std::vector<std::pair<ATL::CStringW, ATL::CStringW>> users;
    ASSERT_EQ(login.GetSavedUsers(users, with_passwords), S_OK);
    ASSERT_EQ(users.size(), 3u);
    for (std::size_t i = 0; i < users.size(); ++i) {
      EXPECT_EQ(text_of(users[i].first), order[i]);
      // Without the flag every password is empty. With it cy still has none, because an empty one
      // was stored, and the user is listed all the same.
      const std::wstring expected = !with_passwords          ? L""
                                    : order[i] == L"ann@example.com" ? L"pw ann"
                                    : order[i] == L"bob@example.com" ? L"pw bob"
                                                                     : L"";
      EXPECT_EQ(text_of(users[i].second), expected);
    }
  }
}

}  // namespace
