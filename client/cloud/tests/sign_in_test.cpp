// Sign-in against the emulator: password, second factor, federation, restore, sign-out, and refusals.
#include "sign_in_support.h"

#include "client/transport/curl_context.h"

#include <boost/make_shared.hpp>

#include <map>

namespace {

using namespace qm_sign_in_test;
using vfs_quillmere::session;

// Signs in to the emulator in each way the session offers and checks the outcome from two sides:
// what the session object then holds, and which requests the emulator received. Most tests build a
// test_session, call one sign-in method, and read the recorded requests for that path. A refusal
// must leave the object as if nothing had been tried, with no session, user id or directory
// handle. The request record grows through a whole test, so counts are right only if it is cleared
// between rounds. The limit on active transfers is read and set through static calls and so
// outlives any one session.
class SignIn : public signed_in_fixture {
protected:
    // The fixed password "pw2" and token "135790" are what the scripted callbacks below answer
    // with, so a change here has to be made there too. The flag picks how the emulator turns down
    // a wrong token. The account has to be added before the first login that names it.
    qm_testing::account_settings second_factor_account(const std::string& name, bool false_refusals = false) {
        qm_testing::account_settings account;
        account.user_name = name;
        account.password = "pw2";
        account.second_factor = true;
        account.token = "135790";
        account.refuse_token_with_false = false_refusals;
        emulator.add_account(account);
        return account;
    }
};

TEST_F(SignIn, PasswordSignInSendsTheArgumentsInOrderAndFillsTheSession) {
    // Logging has to be on before the sign-in, because the checks further down read the order of
    // the arguments from the traffic log.
    log_traffic();
    test_session s;
    s.login(user, password, proxy, connection, boost::shared_ptr<vfs::login_callback>());

    ASSERT_TRUE(s.has_session());
    EXPECT_TRUE(emulator.session_valid(s.get_session_id()));
    EXPECT_EQ(s.get_user_id(), user_id);
    EXPECT_FALSE(s.account_user());
    EXPECT_EQ(s.connection().api_partner_id, "partner-7");
    EXPECT_EQ(vfs_quillmere::transport::https::get_max_active_transfers(), 20);
    EXPECT_EQ(s.get_user_info().user_name, user);

    const auto sent = requests_to("session/login.json");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    // A map sorts by key, so this comparison proves names and values but says nothing of their
    // order. It compares the whole set, so one extra argument would fail it as well.
    const std::map<std::string, std::string> expected = {
        {"username", user},   {"passwd", "******"},      {"version", "1.7.31.2"},
        {"partner_id", "partner-7"}, {"app_name", "Quillmere"}, {"os_version", "Win32"}};
    EXPECT_EQ(sent[0].args, expected);

    // The traffic log shows the order they went in, and never the password.
    const auto arguments = logged("session/login.json");
    std::vector<std::string> names;
    for (const auto& a : arguments)
        names.push_back(a.first);
    EXPECT_EQ(names, (std::vector<std::string>{"username", "passwd", "version", "partner_id", "app_name", "os_version"}));
    const std::string log = qm_transport_test::read_file(traffic_log_file());
    EXPECT_EQ(log.find(password), std::string::npos);
    // The session id is kept out of the log just as the password is.
    EXPECT_EQ(log.find(s.get_session_id()), std::string::npos);
    // No second factor was asked for.
    EXPECT_TRUE(requests_to("users/authylogin.json").empty());
}

TEST_F(SignIn, WrongPasswordAndUnknownUserLeaveNothingSignedIn) {
    // The three cases are a wrong password, an empty one, and an unknown user with a password that
    // is right for somebody else. All give the same text, so the message does not tell which part
    // was wrong.
    for (const auto& [name, pass] : std::vector<std::pair<std::string, std::string>>{
             {user, "wrong"}, {user, ""}, {"nobody@example.com", password}}) {
        SCOPED_TRACE(name + "/" + pass);
        test_session s;
        try {
            s.login(name, pass, proxy, connection, boost::shared_ptr<vfs::login_callback>());
            // Reached only when login returns normally. An exception of some other type is not
            // caught here and fails the test by itself.
            ADD_FAILURE() << "a refused sign-in succeeded";
        } catch (const vfs::session_not_started_exception& e) {
            EXPECT_STREQ(e.what(), "Wrong user name or password");
        }
        EXPECT_FALSE(s.has_session());
        EXPECT_TRUE(s.get_user_id().empty());
        EXPECT_EQ(s.directory_handle(), INVALID_HANDLE_VALUE);
        EXPECT_TRUE(s.get_user_settings_path().empty());
        // The plain getters answer with empty values when nobody is signed in, but the user info
        // throws instead.
        EXPECT_THROW(s.get_user_info(), vfs::session_not_started_exception);
    }
}

TEST_F(SignIn, AnUnreachableServerGivesTheConnectFailureAndNothingSignedIn) {
    // A port nobody listens on: the emulator's, once it has stopped.
    vfs::connection_settings nowhere = connection;
    emulator.stop();
    test_session s;
    try {
        s.login(user, password, proxy, nowhere, boost::shared_ptr<vfs::login_callback>());
        ADD_FAILURE() << "signed in without a server";
    } catch (const vfs::couldnt_connect_to_server_exception& e) {
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test. The rest of the message is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Network error: ", 0), 0u) << e.what();
    }
    EXPECT_FALSE(s.has_session());
    EXPECT_EQ(s.directory_handle(), INVALID_HANDLE_VALUE);
}

TEST_F(SignIn, SecondFactorAsksAgainAfterARefusedTokenAndSignsInWithTheRightOne) {
    // The service refuses a wrong token either with a failure answer or with a plain false; both
    // are refusals, and the next question carries the reason.
    struct refusal_case {
        bool plain_false;
        const char* second_message;
    };
    // The form of the refusal belongs to the account, so each case gets its own: the failure
    // answer goes with cid, the plain false with bob.
    for (const refusal_case& c : {refusal_case{false, "Server emu-1 : 403 Invalid token"},
                                  refusal_case{true, "Two-Factor Authentication token is invalid"}}) {
        SCOPED_TRACE(c.plain_false);
        const std::string name = c.plain_false ? "bob@example.com" : "cid@example.com";
        second_factor_account(name, c.plain_false);
        // Each question carries the reason the answer before it was refused: the first has none,
        // the second speaks of "000000", the third of the empty token, and "135790" then ends the
        // exchange.
        auto callback = boost::make_shared<scripted_callback>(std::vector<std::string>{"000000", "", "135790"});
        test_session s;
        s.login(name, "pw2", proxy, connection, callback);

        // This has to stop the test on failure, since the lines below index up to the third
        // question.
        ASSERT_EQ(callback->asked.size(), 3u);
        const std::string half_open = callback->asked[0].first;
        EXPECT_FALSE(half_open.empty());
        EXPECT_EQ(callback->asked[0].second, "");
        EXPECT_EQ(callback->asked[1].second, c.second_message);
        // An empty token is refused before it is sent.
        EXPECT_EQ(callback->asked[2].second, "Two-Factor Authentication token is invalid");
        for (const auto& asked : callback->asked)
            EXPECT_EQ(asked.first, half_open);
        // Three answers but two requests: "000000" and "135790" went out, the empty token did not.
        EXPECT_EQ(requests_to("users/authylogin.json").size(), 2u);
        // The second factor completes the session that the password opened; its id stays the same
        // from the first question to the end.
        EXPECT_EQ(s.get_session_id(), half_open);
        EXPECT_TRUE(emulator.session_valid(half_open));
        EXPECT_NE(s.directory_handle(), INVALID_HANDLE_VALUE);
        // Without this the second round would count its two token requests on top of the first
        // round's and find four.
        emulator.clear_requests();
    }
}

TEST_F(SignIn, TheTokenCanComeBySms) {
    second_factor_account("dan@example.com");
    auto callback = boost::make_shared<scripted_callback>(std::vector<std::string>{"135790"});
    // The hook runs while login is still waiting for the token, so s cannot be asked for the id
    // yet. The static request needs no session object, only the half-open id handed to the
    // callback.
    callback->before_answer = [&](const std::string& half_open) {
        session::request_authy_token_via_sms(half_open, proxy, connection);
    };
    test_session s;
    s.login("dan@example.com", "pw2", proxy, connection, callback);
    EXPECT_EQ(emulator.sms_sent("dan@example.com"), 1);
    const auto sms = requests_to("users/authytokenviamessage.json");
    ASSERT_EQ(sms.size(), 1u);
    // The id the message was requested with is the one the finished sign-in keeps.
    EXPECT_EQ(sms[0].args.at("session_id"), s.get_session_id());
    EXPECT_TRUE(emulator.session_valid(s.get_session_id()));
}

TEST_F(SignIn, GivingUpOrHavingNoCallbackEndsTheHalfOpenSession) {
    second_factor_account("eve@example.com");
    {
        // The script holds a single token. After its refusal the second question finds no answer
        // left, which counts as giving up and leaves login as a cancel exception.
        auto callback = boost::make_shared<scripted_callback>(std::vector<std::string>{"000000"});
        test_session s;
        EXPECT_THROW(s.login("eve@example.com", "pw2", proxy, connection, callback), vfs::algorithm_cancel_exception);
        ASSERT_EQ(callback->asked.size(), 2u);
        // The test never signs out itself, so this request was sent by login on its way out, with
        // the id of the half-open session.
        const auto ended = requests_to("session/logout.json");
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].args.at("session_id"), callback->asked[0].first);
        EXPECT_EQ(ended[0].status, 200);
        EXPECT_FALSE(s.has_session());
        EXPECT_EQ(s.directory_handle(), INVALID_HANDLE_VALUE);
    }
    // The next block expects exactly one logout request, so the one above must not be counted
    // again.
    emulator.clear_requests();
    {
        test_session s;
        // The expected refusal is a standard exception outside the vfs family. The vfs handler
        // comes first so that the broader one below cannot take a vfs failure for it.
        try {
            s.login("eve@example.com", "pw2", proxy, connection, boost::shared_ptr<vfs::login_callback>());
            ADD_FAILURE() << "signed in without the second factor";
        } catch (const vfs::exception&) {
            ADD_FAILURE() << "the refusal is no vfs failure";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(),
                         "Your account is protected with Two-Factor Authentication, but the application does not "
                         "support this. Please, contact Quillmere Support.");
        }
        EXPECT_FALSE(s.has_session());
        const auto ended = requests_to("session/logout.json");
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].status, 200);
        // With no callback there is nobody to ask, so no token is tried, yet the session opened by
        // the password is still ended.
        EXPECT_TRUE(requests_to("users/authylogin.json").empty());
    }
}

TEST_F(SignIn, ASecondFactorAttemptNeedsACallback) {
    test_session s;
    try {
        // Calls the second step directly with a made-up session id. The callback is checked before
        // anything is sent, which the empty request record confirms.
        s.login_second_factor(boost::shared_ptr<vfs::login_callback>(), "S1", "", proxy, connection);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Callback pointer shold not be null");
    }
    EXPECT_TRUE(emulator.requests().empty());
}

TEST_F(SignIn, FederatedSignInGoesThroughTheProvidersForm) {
    qm_testing::account_settings account;
    account.user_name = "fed@example.com";
    account.password = "unused";
    account.federation_uri = "https://idp.example.com/adfs/ls";
    const std::string fed_id = emulator.add_account(account);
    test_session s;
    // No password is passed here; the provider's address selects the account, and the user id is
    // learned from the service.
    s.login_adfs("", account.federation_uri, proxy, connection);

    ASSERT_TRUE(s.has_session());
    EXPECT_EQ(s.get_user_id(), fed_id);
    EXPECT_TRUE(emulator.session_valid(s.get_session_id()));
    EXPECT_EQ(s.get_user_info().user_name, "fed@example.com");
    EXPECT_NE(s.directory_handle(), INVALID_HANDLE_VALUE);
    const auto sent = requests_to("session/login.json");
    // Both steps use the same path: the first request names the provider, the second brings back
    // the "wresult" field of the provider's form.
    ASSERT_EQ(sent.size(), 2u);
    const std::map<std::string, std::string> first = {{"adfs_uri", account.federation_uri},
                                                      {"version", "1.7.31.2"},
                                                      {"pcid", utils::get_pc_id()},
                                                      {"app_name", "Quillmere"},
                                                      {"os_version", "Win32"}};
    EXPECT_EQ(sent[0].args, first);
    EXPECT_EQ(sent[1].args.count("wresult"), 1u);
    EXPECT_TRUE(requests_to("users/authylogin.json").empty());

    // An unknown provider is refused and signs nobody in.
    test_session other;
    // An unknown provider ends in the same exception type as a wrong password.
    EXPECT_THROW(other.login_adfs("", "https://elsewhere.example.com/", proxy, connection),
                 vfs::session_not_started_exception);
    EXPECT_FALSE(other.has_session());
}

TEST_F(SignIn, RestoreTakesAKnownSessionWithoutADirectoryHandle) {
    test_session first;
    first.login(user, password, proxy, connection, boost::shared_ptr<vfs::login_callback>());
    ASSERT_NE(first.directory_handle(), INVALID_HANDLE_VALUE);

    // The earlier login has already set the limit to 20. Moving it to 25 first means the 20 read
    // below can only come from the restore.
    vfs_quillmere::transport::https::set_max_active_transfers(25);
    test_session second;
    second.restore_session(first.get_session_id(), proxy, connection);
    EXPECT_EQ(second.get_session_id(), first.get_session_id());
    EXPECT_EQ(second.get_user_id(), user_id);
    EXPECT_EQ(second.get_user_info().user_key, first.get_user_info().user_key);
    EXPECT_EQ(second.get_user_settings_path(), first.get_user_settings_path());
    EXPECT_EQ(second.get_user_temp_path(0), first.get_user_temp_path(0));
    // Paths and user data match the first session, but only a sign-in opens the folder handle; a
    // restored session goes without one.
    EXPECT_EQ(second.directory_handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(vfs_quillmere::transport::https::get_max_active_transfers(), 20);

    // An expired session is refused and nothing of it is taken.
    emulator.expire_session(first.get_session_id());
    test_session third;
    try {
        third.restore_session(first.get_session_id(), proxy, connection);
        ADD_FAILURE();
    } catch (const vfs::session_not_started_exception& e) {
        EXPECT_STREQ(e.what(), "Session expired");
    }
    EXPECT_FALSE(third.has_session());
    EXPECT_TRUE(third.get_user_id().empty());
}

TEST_F(SignIn, SignInAgainClosesTheEarlierHandleAndTheHandleGuardsTheTempFolder) {
    test_session s;
    s.login(user, password, proxy, connection, boost::shared_ptr<vfs::login_callback>());
    const HANDLE first = s.directory_handle();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // Held without delete sharing: the folder cannot be removed while the user is signed in.
    EXPECT_FALSE(::RemoveDirectoryW(s.get_user_temp_path(0).c_str()));
    EXPECT_TRUE(utils::filesystem::exists(s.get_user_temp_path(0)));

    s.login(user, password, proxy, connection, boost::shared_ptr<vfs::login_callback>());
    EXPECT_NE(s.directory_handle(), INVALID_HANDLE_VALUE);
    // Windows may give a closed handle's value to a new one. Were both values equal, the
    // CloseHandle below would close the live handle instead of failing.
    EXPECT_NE(s.directory_handle(), first);
    EXPECT_FALSE(::CloseHandle(first));  // already closed by the second sign-in
}

TEST_F(SignIn, SignOutEndsTheSessionAndToleratesOnesTheServiceForgot) {
    test_session s;
    s.login(user, password, proxy, connection, boost::shared_ptr<vfs::login_callback>());
    const std::string id = s.get_session_id();
    // A static call that works on the id alone; the session object s takes no part in it.
    session::logout_session(id, proxy, connection);
    EXPECT_FALSE(emulator.session_valid(id));
    const auto ended = requests_to("session/logout.json");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].args.at("session_id"), id);

    // Already gone, or expired: nothing to end, no failure.
    EXPECT_NO_THROW(session::logout_session(id, proxy, connection));
    // Opens a session at the service directly, with no client sign-in, so that it can be expired
    // on its own.
    const std::string expired = emulator.open_session(user);
    emulator.expire_session(expired);
    EXPECT_NO_THROW(session::logout_session(expired, proxy, connection));
    // The live, the ended and the expired session each cost one request. The tolerance lies in how
    // the answer is read, not in skipping the call.
    EXPECT_EQ(requests_to("session/logout.json").size(), 3u);

    // No session: nothing is sent at all.
    emulator.clear_requests();
    EXPECT_NO_THROW(session::logout_session("", proxy, connection));
    EXPECT_TRUE(emulator.requests().empty());

    // Other failures leave.
    qm_testing::fault busy;
    busy.kind = qm_testing::fault_kind::service_error;
    busy.path = "session/logout.json";
    busy.http_status = 403;
    busy.message = "Forbidden";
    emulator.add_fault(busy);
    // The session is freshly opened, so the failure can only be the added fault and not a
    // forgotten session.
    EXPECT_THROW(session::logout_session(emulator.open_session(user), proxy, connection),
                 vfs::server_side_execution_exception);
}

TEST_F(SignIn, SessionlessAccountRequestsSendTheirArguments) {
    session::create_user("new@example.com", "pw", "pw", "new@example.com", "New", "User", proxy, connection);
    EXPECT_TRUE(emulator.has_account("new@example.com"));
    const auto made = requests_to("users.json");
    ASSERT_EQ(made.size(), 1u);
    // The partner id travels as "created_by_id" here, while a sign-in calls it "partner_id".
    const std::map<std::string, std::string> expected = {
        {"username", "new@example.com"}, {"passwd", "******"},   {"verify_passwd", "******"},
        {"email", "new@example.com"},    {"first_name", "New"},  {"last_name", "User"},
        {"created_by_id", "partner-7"},  {"app_name", "Quillmere"}};
    EXPECT_EQ(made[0].args, expected);
    EXPECT_THROW(session::create_user(user, "pw", "pw", "", "", "", proxy, connection),
                 vfs::item_already_exists_exception);

    session::forgot_password(user, proxy, connection);
    const auto forgot = requests_to("users/ForgotPassword.json");
    ASSERT_EQ(forgot.size(), 1u);
    EXPECT_EQ(forgot[0].args, (std::map<std::string, std::string>{{"username", user}, {"app_name", "Quillmere"}}));
    // Unlike a sign-in, this request does tell an unknown user apart, with an exception of its
    // own.
    EXPECT_THROW(session::forgot_password("nobody@example.com", proxy, connection), vfs::item_not_found_exception);
}

} // namespace
