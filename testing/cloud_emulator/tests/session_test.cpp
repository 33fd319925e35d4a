// Sign-in with and without a second factor, sign-out, session information and account requests.
#include "testing/cloud_emulator/tests/wire.h"

namespace qm_testing::wire {
namespace {

using emulator_session_test = emulator_fixture;

// Drives the emulator's sign-in, session and account endpoints over HTTP and checks the answers,
// in places also against the emulator's own view through session_valid(). login_fields() builds
// the form posted at sign-in. Fixture tests start with a known user and an open session; a test
// that needs another kind of account adds it before signing in. The session id from the sign-in
// answer ties the later requests together, and with a second factor it stays half-open until the
// token is accepted. The lifetime test builds its own emulator, because the lifetime is an option
// given at construction.
fields login_fields(const std::string& name, const std::string& pass) {
  return {{"username", name}, {"passwd", pass},      {"version", "1.7.31.2"},
          {"partner_id", ""}, {"app_name", "Quillmere"}, {"os_version", "Win32"}};
}

TEST_F(emulator_session_test, SignInAnswersSessionAndAccount) {
  client c(emulator.base_address());
  result r = c.post("session/login.json", login_fields(user, password));
  ASSERT_EQ(r.code, CURLE_OK);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["serverid"], "emu-1");
  auto answer = parse(r);
  expect_user_info(*answer);
  const std::string id = answer->get_value("SessionID");
  EXPECT_FALSE(id.empty());
  EXPECT_TRUE(emulator.session_valid(id));
  EXPECT_EQ(answer->get_value("UserID"), user_id);
  EXPECT_FALSE(as_bool(*answer, "Active2FA"));
  EXPECT_FALSE(as_bool(*answer, "IsAccountUser"));
  // An ordinary user's sign-in carries AdminMode with the value 0; an account user's leaves the
  // item out, as a later test checks.
  EXPECT_EQ(get_response_int(*answer, "AdminMode"), 0);
  // The user name is not case sensitive.
  EXPECT_EQ(c.post("session/login.json", login_fields("ANN@example.COM", password)).status, 200);
}

TEST_F(emulator_session_test, RefusedSignInsAreFlaggedFailures) {
  client c(emulator.base_address());
  // A wrong password, an empty one and an unknown name all get the same status, code and message,
  // so the answer does not tell which part was wrong.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {user, "wrong"}, {user, ""}, {"nobody@example.com", password}};
  for (const auto& [name, pass] : cases) {
    result r = c.post("session/login.json", login_fields(name, pass));
    EXPECT_EQ(r.status, 401) << name;
    EXPECT_TRUE(r.flagged_failure());
    auto error = parse(r)->get_section("error");
    EXPECT_EQ(get_response_int(*error, "code"), 401);
    EXPECT_EQ(error->get_value("message"), "Wrong user name or password");
  }
}

TEST_F(emulator_session_test, SecondFactorSignIn) {
  account_settings settings;
  settings.user_name = "bob@example.com";
  settings.password = "pw";
  settings.second_factor = true;
  settings.token = "135790";
  // The account must exist before the sign-in below; second_factor is what makes that sign-in end
  // half-open.
  emulator.add_account(settings);
  client c(emulator.base_address());

  auto answer = parse(c.post("session/login.json", login_fields("bob@example.com", "pw")));
  EXPECT_TRUE(as_bool(*answer, "Active2FA"));
  const std::string half_open = answer->get_value("SessionID");
  // A half-open session serves nothing but the second factor.
  EXPECT_EQ(c.get("folder/list.json/" + half_open + "/0").status, 401);
  // The id is known to the emulator but does not count as valid until the token has been accepted.
  EXPECT_FALSE(emulator.session_valid(half_open));

  result sms = c.get("users/authytokenviamessage.json/" + half_open);
  EXPECT_EQ(sms.status, 200);
  // Messages are counted by user name, so the one request above gives 1.
  EXPECT_EQ(emulator.sms_sent("bob@example.com"), 1);

  // A wrong token does not use up the half-open session: the same id is accepted with the right
  // token further down.
  result refused = c.get("users/authylogin.json/" + half_open + "/000000");
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(refused.flagged_failure());
  EXPECT_EQ(parse(refused)->get_section("error")->get_value("message"), "Invalid token");

  // A half-open session can be ended, as the client does when the user gives up.
  auto second = parse(c.post("session/login.json", login_fields("bob@example.com", "pw")));
  EXPECT_EQ(c.post("session/logout.json", {{"session_id", second->get_value("SessionID")}}).status, 200);
  // The token is right, but its session is gone, so the answer is 401 for the session and not 403
  // for the token.
  EXPECT_EQ(c.get("users/authylogin.json/" + second->get_value("SessionID") + "/135790").status, 401);

  result accepted = c.get("users/authylogin.json/" + half_open + "/135790");
  ASSERT_EQ(accepted.status, 200);
  EXPECT_TRUE(as_bool(*parse(accepted), "result"));
  // No new id is issued: the half-open session itself becomes a full one, and the folder listing
  // refused above now answers 200.
  EXPECT_TRUE(emulator.session_valid(half_open));
  EXPECT_EQ(c.get("folder/list.json/" + half_open + "/0").status, 200);
}

TEST_F(emulator_session_test, LogoutEndsTheSession) {
  client c(emulator.base_address());
  result r = c.post("session/logout.json", {{"session_id", session}});
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(emulator.session_valid(session));
  EXPECT_EQ(c.get("session/info.json/" + session).status, 401);
  // Ending a session twice is not silently accepted; the second request fails like any other with
  // a dead session.
  EXPECT_EQ(c.post("session/logout.json", {{"session_id", session}}).status, 401);
}

TEST_F(emulator_session_test, SessionInfoConfirmsTheSession) {
  client c(emulator.base_address());
  // The session id travels as a path segment or, flagged, in the query.
  for (const std::string& path : {"session/info.json/" + session, "session/info.json?session_id=" + session}) {
    result r = c.get(path);
    ASSERT_EQ(r.status, 200) << path;
    auto answer = parse(r);
    expect_user_info(*answer);
    // Both forms must reach the same session, so the id in the answer is compared and not only the
    // status.
    EXPECT_EQ(answer->get_value("SessionID"), session);
  }
}

TEST_F(emulator_session_test, ExpiredSessionsAreRefused) {
  client c(emulator.base_address());
  emulator.expire_session(session);
  result r = c.get("session/info.json/" + session);
  EXPECT_EQ(r.status, 401);
  EXPECT_TRUE(r.flagged_failure());
  // A wrong password answers 401 as well, so the message is what tells an expired session apart.
  EXPECT_EQ(parse(r)->get_section("error")->get_value("message"), "Session expired");
}

TEST(emulator_session_lifetime, SessionsExpireByTheClock) {
  emulator_options options;
  // The lifetime is in the same unit as advance_time(), which lets the test stand right at the
  // limit without waiting.
  options.session_lifetime = 3600;
  cloud_emulator emulator(options);
  account_settings settings;
  settings.user_name = "c@example.com";
  settings.password = "pw";
  emulator.add_account(settings);
  emulator.start();
  // Opens the session directly, without a sign-in request; its age is counted from here.
  const std::string id = emulator.open_session("c@example.com");
  client c(emulator.base_address());
  // At age 3599 the session still serves; one step later, at 3600, it is refused, so it lives
  // while its age is below the lifetime. The request answered at 3599 does not renew it, or the
  // last check would get 200.
  emulator.advance_time(3599);
  EXPECT_EQ(c.get("session/info.json/" + id).status, 200);
  emulator.advance_time(1);
  EXPECT_EQ(c.get("session/info.json/" + id).status, 401);
}

TEST_F(emulator_session_test, AccountInformation) {
  client c(emulator.base_address());
  emulator.add_file(user, "0", "a.bin", std::string(2048, 'x'));
  auto info = parse(c.get("users/info.json/" + session));
  expect_user_info(*info);
  EXPECT_EQ(get_response_int64(*info, "MaxStorage"), 10240);
  // StorageUsed counts bytes: the file of 2048 characters added above gives exactly 2048.
  EXPECT_EQ(get_response_int64(*info, "StorageUsed"), 2048);
  // Only checks that the item is there and reads as a number, since the test does not set its
  // value.
  EXPECT_NO_THROW(get_response_int64(*info, "UserSince"));
  // get_value() throws for a missing item, so these items must be present even when the account
  // leaves them empty.
  for (const char* name : {"Email", "Phone", "UserFirstName", "UserLastName", "CompanyName"})
    EXPECT_NO_THROW(info->get_value(name)) << name;

  // No notifications: an answer without sections.
  auto notes = parse(c.get("users/notifications.json/" + session + "?app_version=1.7.31.2&app_name=Quillmere"));
  EXPECT_TRUE(notes->get_sections().empty());
  EXPECT_FALSE(parse(c.get("users/link.json/" + session + "?type=1"))->get_value("Link").empty());
}

TEST_F(emulator_session_test, AccountUsersLearnTheirAdminMode) {
  account_settings settings;
  settings.user_name = "admin@example.com";
  settings.password = "pw";
  settings.is_account_user = true;
  // Both flags are set: is_account_user shows in the sign-in answer, admin_mode only in the
  // separate request for account users.
  settings.admin_mode = true;
  emulator.add_account(settings);
  client c(emulator.base_address());
  auto answer = parse(c.post("session/login.json", login_fields("admin@example.com", "pw")));
  EXPECT_TRUE(as_bool(*answer, "IsAccountUser"));
  // Left out of the sign-in so that the client asks for it.
  EXPECT_THROW(answer->get_value("AdminMode"), vfs_quillmere::transport::item_not_found_exception);
  auto admin = parse(c.get("accountusers/info.json/" + answer->get_value("SessionID")));
  EXPECT_EQ(get_response_int(*admin, "AdminMode"), 1);
}

TEST_F(emulator_session_test, NewAccountsAndPasswordReminders) {
  client c(emulator.base_address());
  fields create = {{"username", "new@example.com"}, {"passwd", "pw"}, {"verify_passwd", "pw"},
                   {"email", "new@example.com"}, {"first_name", "N"}, {"last_name", "U"},
                   {"created_by_id", ""}, {"app_name", "Quillmere"}};
  EXPECT_EQ(c.post("users.json", create).status, 200);
  // The same form again: the name is taken now, so the answer is 409 and no second account is
  // made.
  EXPECT_EQ(c.post("users.json", create).status, 409);
  // A new account can sign in at once, without a confirmation step.
  EXPECT_EQ(c.post("session/login.json", login_fields("new@example.com", "pw")).status, 200);
  EXPECT_EQ(c.post("users/ForgotPassword.json", {{"username", "new@example.com"}, {"app_name", "Quillmere"}}).status,
            200);
  // The reminder is looked up by user name, and a name without an account answers 404.
  EXPECT_EQ(c.post("users/ForgotPassword.json", {{"username", "none@example.com"}}).status, 404);
}

TEST_F(emulator_session_test, ProfileValuesAndPlainFalseTokenRefusals) {
  account_settings settings;
  settings.user_name = "pro@example.com";
  settings.password = "pw";
  settings.phone = "+1 555 0100";
  settings.first_name = "Pat";
  settings.last_name = "Roe";
  settings.company_name = "Roe Ltd";
  settings.second_factor = true;
  settings.token = "111222";
  // Changes how a wrong token is refused: without it the answer is a flagged 403 with "Invalid
  // token", with it a plain 200 whose "result" is false. A client that looks only at the status
  // would take that for success.
  settings.refuse_token_with_false = true;
  emulator.add_account(settings);
  client c(emulator.base_address());
  const std::string half_open =
      parse(c.post("session/login.json", login_fields("pro@example.com", "pw")))->get_value("SessionID");
  // A wrong token: an ordinary answer saying false, and the session stays half-open.
  result refused = c.get("users/authylogin.json/" + half_open + "/000000");
  EXPECT_EQ(refused.status, 200);
  EXPECT_FALSE(refused.flagged_failure());
  EXPECT_FALSE(as_bool(*parse(refused), "result"));
  EXPECT_FALSE(emulator.session_valid(half_open));
  // The refusal left the session open for another try, and the right token completes it under the
  // same id.
  EXPECT_TRUE(as_bool(*parse(c.get("users/authylogin.json/" + half_open + "/111222")), "result"));
  // Reading the profile needs a full session, so this request has to come after the accepted
  // token.
  auto info = parse(c.get("users/info.json/" + half_open));
  EXPECT_EQ(info->get_value("Phone"), "+1 555 0100");
  EXPECT_EQ(info->get_value("UserFirstName"), "Pat");
  EXPECT_EQ(info->get_value("UserLastName"), "Roe");
  EXPECT_EQ(info->get_value("CompanyName"), "Roe Ltd");
}

}  // namespace
}  // namespace qm_testing::wire
