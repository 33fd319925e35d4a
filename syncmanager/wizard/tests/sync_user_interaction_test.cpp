// CSyncUserInteraction: the questions a running task puts to its host, the password requests it
// passes on, and the upload cache limit it reads from the settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/transport/tests/transport_sandbox.h"
#include "syncmanager/wizard/sync_user_interaction.h"
#include "utils/settings/settings_groups.h"

namespace {

// The host: answers AskUser as told and records each call as "AskUser <kind> <text>".
class host : public ISyncManagerCallback {
 public:
  HRESULT answer = S_OK;
  std::vector<std::string> calls;
  // Release only counts down and deletes nothing, so the host can be a plain member of the fixture
  // and still be read after the handler has dropped its reference.
  ULONG refs = 0;

  // The out pointer is cleared before the refusal, as COM asks of a failed QueryInterface, and no
  // reference is counted.
  STDMETHOD(QueryInterface)(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  STDMETHOD_(ULONG, Release)() override { return --refs; }
  STDMETHOD(OnInitialized)() override { return S_OK; }
  STDMETHOD(OnUninitialized)() override { return S_OK; }
  STDMETHOD(ShowSyncManager)(BOOL) override { return S_OK; }
  STDMETHOD(ShowBinding)(ISyncManagerBinding*) override { return S_OK; }
  STDMETHOD(ShowBindingLog)(ISyncManagerBinding*) override { return S_OK; }
  STDMETHOD(OnBindingAdded)(ISyncManagerBinding*) override { return S_OK; }
  STDMETHOD(OnBindingRemoved)(ISyncManagerBinding*) override { return S_OK; }
  STDMETHOD(OnBindingStateChanged)(int, ISyncManagerBinding*) override { return S_OK; }
  STDMETHOD(OnTaskAdded)(ISyncManagerBinding*, ISyncManagerTask*) override { return S_OK; }
  STDMETHOD(OnTaskRemoved)(ISyncManagerBinding*, ISyncManagerTask*) override { return S_OK; }
  STDMETHOD(OnTaskProgress)(ISyncManagerBinding*, ISyncManagerTask*) override { return S_OK; }
  STDMETHOD(OnDatabaseRestored)() override { return S_OK; }
  STDMETHOD(AskUser)(ISyncManagerBinding*, LPCWSTR text, int kind) override {
    // The call is recorded before the answer is given, so a question answered with a failure code
    // still shows up in the list.
    calls.push_back("AskUser " + std::to_string(kind) + " " + narrow(text));
    return answer;
  }
  STDMETHOD(RequestFolderPassword)(ISyncManagerBinding*, LPCWSTR text, int kind) override {
    calls.push_back("RequestFolderPassword " + std::to_string(kind) + " " + narrow(text));
    return E_FAIL;
  }
  STDMETHOD(OnSyncSessionStarted)(ISyncManagerBinding*) override { return S_OK; }
  STDMETHOD(OnSyncSessionFinished)(ISyncManagerBinding*, SYNC_SESSION_STATS*) override { return S_OK; }
  STDMETHOD(OnBindingMessage)(ISyncManagerBinding*, LPCWSTR) override { return S_OK; }
  STDMETHOD(RefreshUI)() override { return S_OK; }

 private:
  // Each wide character is cut to one char, which keeps ASCII text such as "Docs\a.txt" intact;
  // other characters would not survive.
  static std::string narrow(LPCWSTR text) { return std::string(text, text + std::wcslen(text)); }
};

class sync_user_interaction : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so both variables point into the sandbox before any
  // test body touches ModuleSettings. The final 1 replaces values inherited from the environment.
  static void SetUpTestSuite() {
    qm_transport_test::sandbox();
    ::setenv("QUILLMERE_USER_HIVE", (qm_transport_test::sandbox() + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (qm_transport_test::sandbox() + "/machine.db3").c_str(), 1);
  }
  // GoogleTest builds a new fixture for each test, so the count starts at 0 and the list empty.
  // The handlers are locals of the test bodies and are gone before this member is destroyed.
  host callback;
};

TEST_F(sync_user_interaction, questions_reach_the_host_by_kind_and_answer) {
  struct row {
    int kind;
    HRESULT answer;
    unsigned char expected;
    // Tells apart the two ways to get 0: the host was asked and failed, or the kind was out of
    // range and the host was never asked.
    bool asked;
  };
  // S_OK and S_FALSE both give 1, E_ABORT gives 2 and E_FAIL gives 0. Kinds 6 and -1 lie just
  // outside the range 0 to 5: they give 0 although the host would have said S_OK.
  const std::vector<row> table = {
      {0, S_OK, 1, true},  {2, S_FALSE, 1, true}, {5, E_ABORT, 2, true}, {3, E_FAIL, 0, true},
      {6, S_OK, 0, false}, {-1, S_OK, 0, false},
  };
  CSyncUserInteraction handler(&callback, nullptr);
  // The constructor must take exactly one reference; the password test checks that it is given
  // back.
  EXPECT_EQ(callback.refs, 1u);
  for (const auto& r : table) {
    callback.calls.clear();
    callback.answer = r.answer;
    EXPECT_EQ(handler.ask(r.kind, L"Docs\\a.txt"), r.expected) << "kind " << r.kind;
    EXPECT_EQ(callback.calls.size(), r.asked ? 1u : 0u) << "kind " << r.kind;
  }
  callback.calls.clear();
  callback.answer = S_OK;
  handler.ask(4, L"Docs\\a.txt");
  EXPECT_EQ(callback.calls, std::vector<std::string>{"AskUser 4 Docs\\a.txt"});
}

TEST_F(sync_user_interaction, only_password_kinds_are_requested) {
  {
    // The inner scope destroys the handler before the count is checked below.
    CSyncUserInteraction handler(&callback, nullptr);
    for (int kind : {0, 1, 2, 5}) handler.request_password(kind, L"Safe");
    handler.request_timed_out(0, L"Safe");
  }
  // Kinds 2 and 5 and the timeout leave no entry. The host's E_FAIL for kind 0 does not keep kind
  // 1 from being requested.
  EXPECT_EQ(callback.calls, (std::vector<std::string>{"RequestFolderPassword 0 Safe", "RequestFolderPassword 1 Safe"}));
  EXPECT_EQ(callback.refs, 0u) << "the handler let go of the host";
}

TEST_F(sync_user_interaction, without_a_host_nothing_is_asked) {
  CSyncUserInteraction handler(nullptr, nullptr);
  // With no host, even the valid kinds give 0, the same result as a failed question.
  for (int kind = 0; kind <= 5; ++kind) EXPECT_EQ(handler.ask(kind, L"x"), 0);
  handler.request_password(0, L"x");
}

TEST_F(sync_user_interaction, large_files_skip_the_upload_cache_above_the_setting) {
  CSyncUserInteraction handler(nullptr, nullptr);
  // The handler already exists when the limit is written, so the differing results below also show
  // that it picks up a changed setting without being rebuilt.
  auto& limit = ModuleSettings().Client.UploadCacheMaximumFileSize;
  limit.WriteValue(0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(handler.use_upload_cache(0xFFFFFFFFFFFFFFFFull), 1);
  limit.WriteValue(1000);
  // The limit is inclusive: with 1000, a file of 1000 bytes gives 1 and one of 1001 gives 2.
  EXPECT_EQ(handler.use_upload_cache(1000), 1);
  EXPECT_EQ(handler.use_upload_cache(1001), 2);
  EXPECT_EQ(handler.use_upload_cache(0), 1);
}

}  // namespace
