// The session object against the cloud emulator over the test's own hives: the silent sign-in as a
// table, the sign-out and its failures, the state the client library overrides, and the
// automatic sign-in with its barrier, its early ends, its failure notification and its stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "client/vfs/entry_points.h"
#include "platform/com/shell_message_box.h"
#include "testing/process/child_process.h"
#include "testing/ui/driver.h"
#include "tray/login/session/session.h"
#include "tray/login/session/tests/session_test_support.h"
#include "utils/settings/settings_groups.h"

namespace {

using namespace std::chrono_literals;
using qm_login_test::wide;
using qm_session_test::login_script;

// The session state and the automatic sign-in run belong to the process, not to the object, so a
// new session_ for each test does not separate the tests by itself. SetUp and TearDown therefore
// both put the stored state back to signed out.
class Session : public qm_session_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    CSessionImpl::SetStoredState(sessionState_loggedoff);
    win::reset_message_boxes();
    ASSERT_EQ(CreateTraySession(&session_), S_OK);
  }
  void TearDown() override {
    // The object must go before the base TearDown, which takes away the login factory and calls
    // CoUninitialize.
    session_.Release();
    CSessionImpl::SetStoredState(sessionState_loggedoff);
    SessionFixture::TearDown();
  }
  static bool client_signed_in() { return vfs::quillmere()->logged_in(); }
  // Runs a call that must return; a call that hangs fails the test instead of the run.
  static HRESULT bounded(const std::function<HRESULT()>& call, std::chrono::seconds limit = 20s) {
    // Shared with the detached thread, which may answer after the limit has passed. The promise
    // then still exists, though nobody reads it.
    auto done = std::make_shared<std::promise<HRESULT>>();
    std::future<HRESULT> result = done->get_future();
    std::thread([done, call] {
      CoInitialize(nullptr);
      done->set_value(call());
      CoUninitialize();
    }).detach();
    if (result.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the call did not return";
      return E_FAIL;
    }
    return result.get();
  }

  ATL::CComPtr<ISession> session_;
};

TEST_F(Session, LoginWhileSignedInAnswersAtOnceAndShowsNothing) {
  ASSERT_EQ(session_->LoginSilent(ATL::CComBSTR(wide(user)), ATL::CComBSTR(wide(password))), S_OK);
  // Without a session both calls would open the modal sheet and wait for it to close, so their
  // return is part of the check.
  EXPECT_EQ(session_->Login(0), S_OK);
  EXPECT_EQ(session_->Login2(0, ATL::CComBSTR(L"again")), S_OK);
  EXPECT_EQ(qm_testing::ui::wait_for_window(L"", L"Quillmere login", 200ms), nullptr);
  EXPECT_EQ(CSessionImpl::StoredState(), sessionState_loggedin);
}

TEST_F(Session, SilentSignInTakesGivenOrStoredCredentials) {
  struct row {
    const char* what;
    const char* name;    // null: not given
    const char* secret;  // null: not given
    bool stored;         // the user's password is saved
    HRESULT result;
    tagSessionState state;
    bool signed_in;
  };
  const row rows[] = {
      {"both given, nothing stored", user, password, false, S_OK, sessionState_loggedin, true},
      {"both given over a stored other user", user, password, true, S_OK, sessionState_loggedin, true},
      {"only the name, nothing stored", user, nullptr, false, E_INVALIDARG, sessionState_logoff_in_progress, false},
      {"only the password, nothing stored", nullptr, password, false, E_INVALIDARG, sessionState_logoff_in_progress,
       false},
      {"none, nothing stored", nullptr, nullptr, false, E_INVALIDARG, sessionState_logoff_in_progress, false},
      {"only the name, stored", user, nullptr, true, S_OK, sessionState_loggedin, true},
      {"none, stored", nullptr, nullptr, true, S_OK, sessionState_loggedin, true},
      {"a wrong password", user, "wrong", false, E_FAIL, sessionState_loggedoff, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.stored) {
      // Where the row gives a full pair, another user with a wrong password is stored, so S_OK
      // proves the given pair was used. The stored rows with a null, such as the name alone, find
      // the real user and password there and succeed through those.
      store_credentials(r.name && r.secret ? guarded_user : user, r.name && r.secret ? "not this" : password, TRUE,
                        FALSE);
    } else {
      store_credentials(user, "", FALSE, FALSE);
    }
    ModuleSettings().Login.UsersInfo.Forget();
    // A state no sign-in sets, so that "unchanged" shows.
    CSessionImpl::SetStoredState(sessionState_logoff_in_progress);
    ATL::CComBSTR name(r.name ? wide(r.name) : ATL::CStringW());
    ATL::CComBSTR secret(r.secret ? wide(r.secret) : ATL::CStringW());
    // LoginSilent tests the pointers, not the lengths. A value the row leaves out has to arrive as
    // null, since an empty string would count as given.
    EXPECT_EQ(session_->LoginSilent(r.name ? name.m_str : nullptr, r.secret ? secret.m_str : nullptr), r.result);
    EXPECT_EQ(CSessionImpl::StoredState(), r.state);
    EXPECT_EQ(client_signed_in(), r.signed_in);
    // Ends the session in the client library directly, so the next row starts without one. The
    // stored state is left alone here and set again early in the next pass.
    if (client_signed_in()) vfs::quillmere()->logoff();
  }
  // Nothing of the given credentials is written.
  store_credentials(guarded_user, guarded_password, TRUE, FALSE);
  ASSERT_EQ(session_->LoginSilent(ATL::CComBSTR(wide(user)), ATL::CComBSTR(wide(password))), S_OK);
  auto& users = ModuleSettings().Login.UsersInfo;
  users.Forget();
  EXPECT_STREQ(ModuleSettings().Login.Login.GetValue().GetString(), wide(guarded_user).GetString());
  ASSERT_EQ(users.GetCount(), 1u);
  POSITION first = users.GetStartPosition();
  EXPECT_STREQ(users.GetNext(first)->m_key.GetString(), wide(guarded_user).GetString());
}

TEST_F(Session, SilentSignInReportsTheWorkersFailureCodes) {
  struct row {
    const char* what;
    bool update_required;
    bool unreachable;
    HRESULT result;
  };
  // Both codes come from the login object's last result. An exception that reached LoginSilent
  // itself would give E_FAIL instead.
  const row rows[] = {
      {"a newer version required", true, false, static_cast<HRESULT>(0x80070666)},
      {"the service unreachable", false, true, static_cast<HRESULT>(0x800704CD)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    login_script script;
    script.update_required = r.update_required;
    set_script(script);
    if (r.unreachable) point_at("http://127.0.0.1:1");
    CSessionImpl::SetStoredState(sessionState_loggedoff);
    EXPECT_EQ(session_->LoginSilent(ATL::CComBSTR(wide(user)), ATL::CComBSTR(wide(password))), r.result);
    EXPECT_EQ(CSessionImpl::StoredState(), sessionState_loggedoff);
    EXPECT_FALSE(client_signed_in());
    point_at(emulator_.base_address());
  }
}

TEST_F(Session, SignOutAndItsFailures) {
  const ATL::CComBSTR name(wide(user)), secret(wide(password));
  // A plain sign-out.
  ASSERT_EQ(session_->LoginSilent(name, secret), S_OK);
  // Drops the entries of the sign-in above, so the next take holds the sign-out's two steps alone.
  log_.take();
  EXPECT_EQ(session_->Logoff(0, 0), S_OK);
  EXPECT_EQ(CSessionImpl::StoredState(), sessionState_loggedoff);
  EXPECT_FALSE(client_signed_in());
  EXPECT_EQ(log_.take(), (std::vector<std::wstring>{L"pre-logoff", L"post-logoff"}));

  // A failing action leaves a sign-out that happened: done, nothing shown.
  struct row {
    const char* what;
    bool throws;       // the sign-out never reaches the client library
    LONG silent;
    HRESULT result;
    tagSessionState state;
    bool signed_in;
    std::size_t boxes;
  };
  const row rows[] = {
      {"a failing action, silent", false, 1, S_OK, sessionState_loggedoff, false, 0},
      {"a failing action, not silent", false, 0, S_OK, sessionState_loggedoff, false, 0},
      {"no sign-out at all, silent", true, 1, E_FAIL, sessionState_loggedin, true, 0},
      {"no sign-out at all, with its box", true, 0, E_FAIL, sessionState_loggedin, true, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    set_script({});
    // The rows where the sign-out fails leave the session in place, so a new sign-in is needed
    // only after a sign-out that happened. The fourth row goes on with the session of the third.
    if (!client_signed_in()) { ASSERT_EQ(session_->LoginSilent(name, secret), S_OK); }
    login_script script;
    // A returned error and a thrown one part here. With E_UNEXPECTED returned, Logoff still
    // answers S_OK; with the exception it answers E_FAIL, and the old state,
    // sessionState_loggedin, comes back because the client library still has its session.
    script.pre_logoff = E_UNEXPECTED;
    script.pre_logoff_throws = r.throws;
    set_script(script);
    win::reset_message_boxes();
    EXPECT_EQ(session_->Logoff(r.silent, 0), r.result);
    EXPECT_EQ(CSessionImpl::StoredState(), r.state);
    EXPECT_EQ(client_signed_in(), r.signed_in);
    const auto boxes = win::recorded_message_boxes();
    ASSERT_EQ(boxes.size(), r.boxes);
    if (!boxes.empty()) {
      EXPECT_EQ(boxes[0].text, L"The sign-out could not begin.");
      EXPECT_NE(boxes[0].style & MB_ICONERROR, 0u);
    }
  }
}

TEST_F(Session, TheClientLibrarysSessionWinsOverTheStoredState) {
  EXPECT_EQ(session_->GetState(nullptr), E_POINTER);
  tagSessionState state = sessionState_loggedin;
  EXPECT_EQ(session_->GetState(&state), S_OK);
  EXPECT_EQ(state, sessionState_loggedoff);
  // A session made by another process of the account.
  qm_testing::child_options options;
  options.input_pipe = false;
  qm_testing::child_process peer({QM_LOGIN_PEER, "sign-in", user, password}, options);
  const auto line = peer.read_line_within(20s);
  ASSERT_TRUE(line);
  ASSERT_EQ(*line, "result 00000000");
  EXPECT_EQ(peer.wait_exit_within(20s), 0);
  // The child has exited, yet the session it made counts for this process too. None of the three
  // stored values, each of them wrong now, comes through.
  for (tagSessionState stored : {sessionState_loggedoff, sessionState_login_dlg_opened, sessionState_logoff_in_progress}) {
    CSessionImpl::SetStoredState(stored);
    EXPECT_EQ(session_->GetState(&state), S_OK);
    EXPECT_EQ(state, sessionState_loggedin);
  }
}

TEST_F(Session, AutomaticSignInReturnsAtItsStartOrItsEnd) {
  store_credentials(user, password, TRUE, TRUE);
  // async 1: the caller is back while the sign-in waits in its first action.
  std::atomic<bool> hold{true};
  login_script script;
  // Runs in OnPreLogin, after the barrier and before the client library is called. The thread is
  // held there with the state already in progress, so the checks below don't race with it.
  script.before_sign_in = [&] {
    while (hold) std::this_thread::sleep_for(1ms);
  };
  set_script(script);
  EXPECT_EQ(bounded([&] { return session_->Autologin(1); }), S_OK);
  tagSessionState state{};
  session_->GetState(&state);
  EXPECT_EQ(state, sessionState_login_in_progress);
  // A second start, from this object or another, while the first runs.
  EXPECT_EQ(session_->Autologin(1), E_UNEXPECTED);
  ATL::CComPtr<ISession> other;
  ASSERT_EQ(CreateTraySession(&other), S_OK);
  // The run is shared by the whole process, so another object is refused as well. With async 0 it
  // also returns at once, as the refusal comes before the barrier and the join.
  EXPECT_EQ(other->Autologin(0), E_UNEXPECTED);
  hold = false;
  EXPECT_TRUE(qm_testing::ui::wait_until([] { return CSessionImpl::StoredState() == sessionState_loggedin; }, 20s));
  EXPECT_TRUE(client_signed_in());
  EXPECT_EQ(session_->StopAutologin(), E_UNEXPECTED) << "the thread has ended";
  vfs::quillmere()->logoff();

  // async 0: back only once signed in.
  set_script({});
  // Logging off through the client library leaves the stored state at signed in. It is reset so
  // that the next check can't pass on the old value.
  CSessionImpl::SetStoredState(sessionState_loggedoff);
  EXPECT_EQ(bounded([&] { return session_->Autologin(0); }), S_OK);
  EXPECT_EQ(CSessionImpl::StoredState(), sessionState_loggedin);
  EXPECT_TRUE(client_signed_in());
}

TEST_F(Session, EveryEarlyEndOfTheAutomaticSignInReleasesItsCaller) {
  struct row {
    const char* what;
    BOOL save_password, auto_login;
    bool damaged_users;
  };
  const row rows[] = {
      {"the settings fail to load", TRUE, TRUE, true},
      // With automatic sign-in on, the loader counts the password as saved: only both off end here.
      {"neither flag", FALSE, FALSE, false},
      {"no automatic sign-in", TRUE, FALSE, false},
  };
  for (const row& r : rows) {
    // Both kinds of caller pass the barrier, and the waiting one joins the thread as well, so a
    // way out that skipped the barrier would hang either of them.
    for (LONG async : {0, 1}) {
      SCOPED_TRACE(std::string(r.what) + (async ? ", async" : ", waiting"));
      store_credentials(user, password, TRUE, TRUE);
      ModuleSettings().Login.SavePass.SetValue(r.save_password);
      ModuleSettings().Login.AutoLogin.SetValue(r.auto_login);
      if (r.damaged_users) {
        const BYTE negative[] = {0xFE, 0xFF, 0xFF, 0xFF, 'b', 0, 'o', 0};
        ASSERT_TRUE(ModuleSettings().Login.UsersInfo.SetValue(REG_BINARY, negative, sizeof negative));
      }
      ModuleSettings().Login.UsersInfo.Forget();
      CSessionImpl::SetStoredState(sessionState_loggedoff);
      log_.take();
      EXPECT_EQ(bounded([&] { return session_->Autologin(async); }), S_OK);
      EXPECT_EQ(CSessionImpl::StoredState(), sessionState_loggedoff);
      // The thread ends on its own.
      EXPECT_TRUE(qm_testing::ui::wait_until([&] { return session_->StopAutologin() == E_UNEXPECTED; }));
      EXPECT_FALSE(client_signed_in());
      // No pre-login entry since the log was emptied, so the thread left before LoginThread began
      // its actions.
      EXPECT_EQ(log_.count(L"pre-login"), 0);
    }
  }
}

TEST_F(Session, AFailedAutomaticSignInSignsOutAndTellsWhy) {
  store_credentials(user, "no longer the password", TRUE, TRUE);
  EXPECT_EQ(bounded([&] { return session_->Autologin(0); }), S_OK);
  EXPECT_EQ(CSessionImpl::StoredState(), sessionState_loggedoff);
  EXPECT_FALSE(client_signed_in());
  // The sign-out runs its actions; the client library, which has no session, ends it there.
  const std::vector<std::wstring> steps = log_.take();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0], L"pre-login");
  EXPECT_EQ(steps[1], L"pre-logoff");
  // The recording controller writes title and text as one entry. The title is "%APP_NAME% Auto
  // login" with the product name filled in, and rfind with position 0 tests for a prefix.
  EXPECT_EQ(steps[2].rfind(L"notification Quillmere Auto login | ", 0), 0u) << win::wide_to_utf8(steps[2]);
  EXPECT_NE(steps[2].find(L"Wrong user name or password"), std::wstring::npos) << win::wide_to_utf8(steps[2]);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

TEST_F(Session, StoppingTheAutomaticSignInAtItsBarrierSignsOut) {
  // E_UNEXPECTED covers both no run at all and an ended one left by an earlier test, so the order
  // of the tests doesn't matter.
  EXPECT_EQ(session_->StopAutologin(), E_UNEXPECTED);
  store_credentials(user, password, TRUE, TRUE);
  std::atomic<int> made{0};
  login_script script;
  // The first login object is made on the thread before the barrier; it waits for the stop.
  script.on_make = [&] {
    // The count is 0 for the first object, which waits here until the stop is requested. The fresh
    // object made for the sign-out finds 1 and passes at once.
    if (made++ == 0)
      qm_testing::ui::wait_until([] { return CSessionImpl::AutologinStopRequested(); }, 20s);
  };
  set_script(script);
  // Autologin stays at the barrier until the sign-in thread gets there, and that thread is waiting
  // for the stop. The call therefore needs a thread of its own, or StopAutologin would not be
  // reached.
  std::future<HRESULT> start = std::async(std::launch::async, [&] { return bounded([&] { return session_->Autologin(1); }); });
  ASSERT_TRUE(qm_testing::ui::wait_until([&] { return made.load() == 1; }, 20s));
  // The first object may be under construction while Autologin still holds the run's lock.
  // StopAutologin then waits for that lock and finds the run stored.
  EXPECT_EQ(bounded([&] { return session_->StopAutologin(); }), S_OK);
  EXPECT_EQ(start.get(), S_OK);
  EXPECT_EQ(CSessionImpl::StoredState(), sessionState_loggedoff);
  EXPECT_FALSE(client_signed_in());
  EXPECT_EQ(requests_to("session/login.json"), 0);
  // A fresh login object signed out.
  EXPECT_EQ(made.load(), 2);
  EXPECT_EQ(log_.take(), (std::vector<std::wstring>{L"pre-logoff"}));
}

TEST_F(Session, ForgottenPasswordGoesToTheServiceAndItsRefusalIsShown) {
  EXPECT_EQ(session_->ForgotPassword(0, nullptr), E_INVALIDARG);
  wchar_t known[] = L"ann@example.com";
  EXPECT_EQ(session_->ForgotPassword(0, known), S_OK);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  // An empty string is not null, so it passes ForgotPassword's own check and is refused by the
  // service.
  wchar_t empty[] = L"";
  EXPECT_EQ(session_->ForgotPassword(0, empty), E_FAIL);
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(L"User not found"), std::wstring::npos) << win::wide_to_utf8(boxes[0].text);
  int sent = 0;
  for (const auto& r : emulator_.requests())
    if (r.path == "users/ForgotPassword.json") {
      ++sent;
      if (sent == 2) { EXPECT_EQ(r.args.at("username"), ""); }
    }
  // Two requests for three calls: the null one was refused before anything was sent, and the
  // second request carried the empty name.
  EXPECT_EQ(sent, 2);
}

}  // namespace
