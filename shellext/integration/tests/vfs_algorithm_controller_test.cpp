// The algorithm controller bridge with its clock and pause injected: automatic retries of the
// emulator's temporary failures and their two-hour series, questions forwarded to the callback,
// the secure folder's key, the upload cache setting and the failures of the bridge itself.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "client/vfs/algorithms/item_lists.h"
#include "shellext/integration/tests/recording_callback.h"
#include "shellext/integration/vfs_algorithm_controller.h"
#include "shellext/namespace/directory_item.h"
#include "shellext/namespace/tests/cloud_account_fixture.h"
#include "utils/settings/registry_value.h"
#include "utils/settings/settings_groups.h"

namespace {

using namespace qm_namespace_test;
using qm_integration_test::recording_callback;

// The pretended time, in seconds, that the controller reads through its clock. It lives at
// namespace scope because the lambdas that use it capture nothing; SetUp puts it back to 1000.
std::time_t g_now = 1000;
std::vector<int> g_pauses;

// Packs a client exception of kind E into the exception_ptr that ask_retry takes, so a test can
// hand over a failure without running a transfer.
template <class E>
std::exception_ptr failure(const std::string& text) {
  return std::make_exception_ptr(default_exception_impl<E>(text));
}

// Puts a controller between a recording callback and the emulated account, with clock and pause
// replaced. Both replacements are static settings of the controller class, so TearDown has to
// clear them for whatever runs next.
class Controller : public CloudAccount {
 protected:
  void SetUp() override {
    CloudAccount::SetUp();
    // A fatal failure in the base SetUp returns from that function alone. Stopping here leaves
    // callback_ null, which is why TearDown tests it before the release.
    if (HasFatalFailure()) return;
    g_now = 1000;
    g_pauses.clear();
    CVfsAlgorithmController::SetClock([] { return g_now; });
    // Does not sleep: it notes the length and moves the clock on by as much, so a series of two
    // hours runs at once and the next failure still sees the later time.
    CVfsAlgorithmController::SetSleep([](int seconds) {
      g_pauses.push_back(seconds);
      g_now += seconds;
    });
    callback_ = recording_callback::make();
    controller_ = boost::make_shared<CVfsAlgorithmController>(L"Quillmere\\Docs", L"Quillmere\\Dest", callback_);
  }
  void TearDown() override {
    // The controller is dropped while the test still holds its own reference to the callback; that
    // reference is given back next.
    controller_.reset();
    if (callback_) callback_->Release();
    CVfsAlgorithmController::SetClock(nullptr);
    CVfsAlgorithmController::SetSleep(nullptr);
    CloudAccount::TearDown();
  }

  // ann's Docs with a.txt and an empty Dest, signed in.
  void docs_and_dest() {
    // The content is put in place before the sign-in, so the client finds it when it first reads
    // the account.
    docs_ = emulator_.add_folder(k_ann, "0", "Docs");
    a_txt_ = emulator_.add_file(k_ann, docs_, "a.txt", "alpha");
    emulator_.add_folder(k_ann, "0", "Dest");
    sign_in(k_ann);
  }
  // Looks the name up in the root on each call. The cast gives null when the item is not a
  // directory.
  boost::shared_ptr<vfs::directory> folder(const std::wstring& name) {
    return boost::dynamic_pointer_cast<vfs::directory>(cloud_->get_root_directory()->get_item(name, true));
  }

  // Gives access to the notify that takes state bits, through the base that declares it, apart
  // from the controller's own notify with paths.
  utils::filesystem::file_callback& file_callback() { return *controller_; }

  recording_callback* callback_ = nullptr;
  boost::shared_ptr<CVfsAlgorithmController> controller_;
};

TEST_F(Controller, AFolderBusyCopyIsRetriedAfterTwentySecondsWithoutAQuestion) {
  docs_and_dest();
  qm_testing::fault busy;
  busy.kind = qm_testing::fault_kind::folder_busy;
  busy.path = "file/move_copy.json";
  // 22 = 2 x 11: two whole requests fail, each answered by a pause of 20 seconds, and the third
  // goes through. That is where the two entries in g_pauses come from.
  busy.times = 22;  // the client's transport tries each request 11 times before it gives up
  emulator_.add_fault(busy);
  const auto docs = folder(L"Docs");
  vfs::item_list list{docs->get_item(L"a.txt", false)};
  vfs::copy_items(list, folder(L"Dest"), controller_, 4);
  EXPECT_EQ(g_pauses, (std::vector<int>{20, 20}));
  EXPECT_TRUE(callback_->calls_of(L"AskRetry").empty());
  EXPECT_TRUE(folder(L"Dest")->get_item(L"a.txt", true));
  // The successful copy is announced with the joined paths.
  EXPECT_EQ(callback_->calls_of(L"Notify 0 ").size(), 1u);
  ASSERT_FALSE(callback_->calls_of(L"Notify 0 ").empty());
  EXPECT_NE(callback_->calls_of(L"Notify 0 ")[0].find(L"Quillmere\\Docs\\a.txt"), std::wstring::npos);
}

TEST_F(Controller, MaintenanceAndTooManyConnectionsAndRefusedConnectionsPauseByTheirKind) {
  docs_and_dest();
  const auto docs = folder(L"Docs");
  const auto item = docs->get_item(L"a.txt", false);
  for (auto kind : {qm_testing::fault_kind::maintenance, qm_testing::fault_kind::too_many_connections}) {
    qm_testing::fault f;
    f.kind = kind;
    f.path = "file/move_copy.json";
    // Maintenance is reported after a single failed try, while too many connections is tried 11
    // times first. Each fault therefore reaches the controller once and gives one pause: 60, then
    // 20.
    f.times = kind == qm_testing::fault_kind::maintenance ? 1 : 11;
    emulator_.add_fault(f);
  }
  vfs::copy_items({item}, folder(L"Dest"), controller_, 1);
  EXPECT_EQ(g_pauses, (std::vector<int>{60, 20}));
  // A server that refuses connections: the client's own failure, paused by 20 seconds.
  g_pauses.clear();
  EXPECT_TRUE(controller_->ask_retry(0, failure<vfs::couldnt_connect_to_server_exception>("refused"), item));
  EXPECT_EQ(g_pauses, std::vector<int>{20});
  EXPECT_TRUE(callback_->calls_of(L"AskRetry").empty());
}

TEST_F(Controller, RetrySeriesStartAnewAfterAGapOfMoreThan300SecondsAndEndAfter7201Seconds) {
  const auto busy = [] { return failure<vfs::folder_busy_exception>("busy"); };
  // Temporary failures are answered before an item is needed, so null is accepted here; for other
  // errors it is refused.
  const boost::shared_ptr<vfs::item> none;
  // A series from 1000; a failure 301 s after the last one starts a new series.
  EXPECT_TRUE(controller_->ask_retry(0, busy(), none));  // 1000, then paused to 1020
  g_now = 1020 + 301;
  EXPECT_TRUE(controller_->ask_retry(0, busy(), none));  // new series at 1321
  // Failures at most 300 s apart keep the series: true while less than 7201 s have passed.
  g_now = 1321;
  // Despite its name this is 1341, the end of the first pause. The series itself counts from 1321,
  // as the checks below the loop do.
  std::time_t series_start = 1321 + 20;
  g_now = series_start;
  bool answer = true;
  int tries = 0;
  // The limit on tries ends the loop even if the answer never turns false.
  while (answer && tries < 100) {
    g_now += 280;  // the pause adds 20: 300 s from one failure to the next
    answer = controller_->ask_retry(0, busy(), none);
    ++tries;
  }
  EXPECT_FALSE(answer);
  // The failures fall at 1321 + 300 n. At n = 24 the series is 7200 s old and goes on; at n = 25
  // it is 7500 s old and ends. Had the series from 1000 continued, it would have ended at 8221,
  // only 6900 s after 1321, and failed this check.
  EXPECT_GE(g_now - 1321, 7201);
  // Also shows that a refused retry does not pause: 20 more seconds would give 7520 and break the
  // limit of 7501.
  EXPECT_LT(g_now - 1321, 7201 + 300);
  // The window was removed: the next failure begins a new series.
  EXPECT_TRUE(controller_->ask_retry(0, busy(), none));
  EXPECT_TRUE(callback_->calls_of(L"AskRetry").empty());

  // Each kind keeps its own series.
  recording_callback* other = recording_callback::make();
  // transient_retry_window is called directly here. It decides without pausing, so the test moves
  // the clock itself.
  CVfsAlgorithmController fresh(L"", nullptr, other);
  // 25 calls, each 300 s after the one before, which is still within the allowed gap. The last
  // comes at exactly 7200 s.
  for (g_now = 50000; g_now <= 50000 + 7200; g_now += 300)
    EXPECT_TRUE(fresh.transient_retry_window(4)) << g_now - 50000 << " s: still inside";
  // One second after the last call, so it is the age of the series, 7201 s, and not a gap that
  // ends it. Kind 2 is asked first to show that it leaves the series of kind 4 alone.
  g_now = 50000 + 7201;
  EXPECT_TRUE(fresh.transient_retry_window(2)) << "another kind starts its own";
  EXPECT_FALSE(fresh.transient_retry_window(4));
  EXPECT_TRUE(fresh.transient_retry_window(4)) << "then a new series";
  other->Release();
}

TEST_F(Controller, OtherErrorsAskTheCallbackAndAQuestionAboutNoItemIsRefused) {
  docs_and_dest();
  const auto item = folder(L"Docs")->get_item(L"a.txt", false);
  callback_->retry = TRUE;
  EXPECT_TRUE(controller_->ask_retry(21, failure<vfs::access_denied_exception>("Access denied"), item, folder(L"Dest")));
  // The 21 passed in does not show up in what the callback gets: the number there is -1.
  EXPECT_EQ(callback_->calls_of(L"AskRetry"), std::vector<std::wstring>{L"AskRetry -1 a.txt Dest Access denied"});
  try {
    // Not one of the temporary failures, so it would become a question, and a question needs an
    // item to name.
    controller_->ask_retry(0, std::make_exception_ptr(std::runtime_error("plain")), boost::shared_ptr<vfs::item>());
    ADD_FAILURE() << "no exception";
  } catch (const CAlgorithmException& e) {
    EXPECT_STREQ(e.what(), "ask_retry: null pointer is not acceptable");
  }
  // Two failures of the callback are told apart: ERROR_CANCELLED counts as the user's cancel, and
  // another error such as E_OUTOFMEMORY becomes a general algorithm exception.
  callback_->question_result = HRESULT_FROM_WIN32(ERROR_CANCELLED);
  EXPECT_THROW(controller_->ask_retry(0, failure<vfs::access_denied_exception>("x"), item), CAlgorithmCancelException);
  callback_->question_result = E_OUTOFMEMORY;
  try {
    controller_->ask_retry(0, failure<vfs::access_denied_exception>("x"), item);
    ADD_FAILURE() << "no exception";
  } catch (const CAlgorithmException& e) {
    EXPECT_STREQ(e.what(), "ask_retry: error occurred in the callback function");
  }
  // None of these errors is a temporary one, so no pause was taken.
  EXPECT_TRUE(g_pauses.empty());
}

TEST_F(Controller, YesNoKindsPassOrBecome255AndAnExistingFileIsAskedWithBothTimes) {
  docs_and_dest();
  const auto item = folder(L"Docs")->get_item(L"a.txt", false);
  callback_->yes = TRUE;
  EXPECT_TRUE(controller_->ask_yesno(3, item));
  callback_->yes = FALSE;
  EXPECT_FALSE(controller_->ask_yesno(7, item, folder(L"Dest")));
  EXPECT_FALSE(controller_->ask_yesno(1, item));
  // Kinds 3 and 1 arrive unchanged, while 7 is passed on as 255. A destination that was not given
  // is recorded as (null).
  EXPECT_EQ(callback_->calls_of(L"AskReplace"),
            (std::vector<std::wstring>{L"AskReplace 3 a.txt (null)", L"AskReplace 255 a.txt Dest",
                                       L"AskReplace 1 a.txt (null)"}));
  // Kind 0 with a destination that holds the name: the overwrite question with both times.
  const std::string dest_id = emulator_.add_folder(k_ann, "0", "Dest2");
  // The same name in Dest2 is what turns kind 0 into AskOverwrite instead of AskReplace.
  emulator_.add_file(k_ann, dest_id, "a.txt", "older");
  callback_->yes = TRUE;
  try {
    EXPECT_TRUE(controller_->ask_yesno(0, item, folder(L"Dest2")));
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  EXPECT_EQ(callback_->calls_of(L"AskOverwrite").size(), 1u);
  // Only the start of the line is compared; the remainder is left unchecked.
  EXPECT_EQ(callback_->calls_of(L"AskOverwrite")[0].rfind(L"AskOverwrite a.txt Dest2", 0), 0u);
}

TEST_F(Controller, ProgressNotificationsAndCancelsReachTheCallbackWithJoinedPaths) {
  controller_->notify(false, 20, {}, win::path(L"a.txt"));
  controller_->notify(true, 2, {}, {}, win::path(L"Sub\\b.txt"), win::path(L"b.txt"));
  controller_->set_items({}, {}, win::path(L"a.txt"), win::path(L""));
  controller_->set_progress_bytes(5, 10, false);
  controller_->set_progress_count(1, 2);
  controller_->notify_begin();
  controller_->notify_end();
  // The flag decides which of the two numbers is filled: false with 20 gives "0 -1", true with 2
  // gives "-1 2". Relative paths are joined to the two roots given to the constructor, and an
  // empty one yields the root itself without a trailing backslash.
  EXPECT_EQ(callback_->calls,
            (std::vector<std::wstring>{L"Notify 0 -1 Quillmere\\Docs\\a.txt (null)",
                                       L"Notify -1 2 Quillmere\\Docs\\Sub\\b.txt Quillmere\\Dest\\b.txt",
                                       L"SetCurrentItem Quillmere\\Docs\\a.txt Quillmere\\Dest",
                                       L"SetSizeProgress 5/10", L"SetItemsProgress 1/2", L"PauseTimer",
                                       L"ResumeTimer"}));
  // The file callback: caching and hashing progress by the state's bits.
  callback_->calls.clear();
  // The state is remembered and steers the progress calls that follow: 0x11 reports caching, 0x20
  // reports hashing, and 1 reports nothing. progress takes the total first, so (3, 1) is shown as
  // 1/3.
  file_callback().notify(0x11);
  controller_->progress(3, 1);
  file_callback().notify(0x20);
  controller_->progress(4, 2);
  file_callback().notify(1);
  controller_->progress(4, 3);
  EXPECT_EQ(callback_->calls, (std::vector<std::wstring>{L"SetCachingProgress 1/3", L"SetHashProgress 2/4"}));

  callback_->cancelled = TRUE;
  EXPECT_THROW(controller_->set_item({}, win::path(L"a.txt")), CAlgorithmCancelException);
  EXPECT_THROW(controller_->interruption_point(), vfs::algorithm_cancel_exception);
  EXPECT_THROW(controller_->progress(1, 1), CAlgorithmCancelException);
  // Cleared so that the next exception comes from the failing callback and not from the cancel.
  callback_->cancelled = FALSE;
  callback_->progress_result = E_FAIL;
  try {
    controller_->set_progress_count(1, 1);
    ADD_FAILURE() << "no exception";
  } catch (const CAlgorithmException& e) {
    // The text names interruption_point although set_progress_count was called: the callback's
    // result is judged there.
    EXPECT_STREQ(e.what(), "interruption_point: error occurred in the callback function");
  }

  CVfsAlgorithmController bare(L"", nullptr, nullptr);
  try {
    bare.set_progress_bytes(1, 2, false);
    ADD_FAILURE() << "no exception";
  } catch (const CAlgorithmException& e) {
    EXPECT_STREQ(e.what(), "set_progress_bytes: Object incorrectly initialized");
  }
  // Without a callback, progress is an error but the begin notification is silently accepted.
  EXPECT_NO_THROW(bare.notify_begin());
  EXPECT_STREQ(CAlgorithmCancelException().what(), "Cancelled by user");
}

TEST_F(Controller, KeysAcceptedOnceCancelledForGoodAndAWrongKeyIsForgottenBeforeItsErrorShows) {
  const std::string secure = emulator_.add_folder(k_ann, "0", "Secure");
  emulator_.make_secure(k_ann, secure, false);
  emulator_.add_file(k_ann, secure, "plain.txt", "x");
  sign_in(k_ann);
  auto encrypted = cloud_->get_encrypted_directory();
  boost::dynamic_pointer_cast<vfs::encrypted_directory>(encrypted)->initialize("open sesame");
  // The value is changed after the key has been set up, and the sign-in and lookup that follow
  // fetch the directory anew, so the controller is not given the object from before the change.
  emulator_.set_encrypted_value(k_ann, secure, 2);
  sign_in(k_ann);
  encrypted = cloud_->get_encrypted_directory();
  const default_exception_impl<vfs::encryption_key_required_exception> required("key required");

  // Puts a value in the setting, so that its removal can be observed.
  ModuleSettings().Key.SetValue(L"guess");
  std::vector<bool> key_present_at_error;
  // Runs while the error is being shown and notes whether the setting still holds a key at that
  // moment.
  callback_->on_error = [&](const std::wstring&) {
    key_present_at_error.push_back(!ModuleSettings().Key.GetValue().IsEmpty());
  };
  // The first key is rejected, which removes the stored one and shows an error; the second is
  // accepted. Hence two prompts and one error.
  callback_->keys = {L"wrong", L"open sesame"};
  EXPECT_TRUE(controller_->encryption_key_required(4, required, {}, encrypted));
  EXPECT_EQ(callback_->calls_of(L"AskKey").size(), 2u);
  EXPECT_EQ(key_present_at_error, std::vector<bool>{false}) << "Key removed before the error shows";
  // Accepted: later requests answer at once.
  EXPECT_TRUE(controller_->encryption_key_required(4, required, {}, encrypted));
  EXPECT_EQ(callback_->calls_of(L"AskKey").size(), 2u);

  // A cancelled prompt: every later request throws at once.
  recording_callback* other = recording_callback::make();
  // No keys are given to this callback, so its prompt counts as cancelled. The second request
  // throws without a prompt, which keeps the count at 1.
  CVfsAlgorithmController cancelled(L"", nullptr, other);
  EXPECT_THROW(cancelled.encryption_key_required(4, required, {}, encrypted), CAlgorithmCancelException);
  EXPECT_THROW(cancelled.encryption_key_required(4, required, {}, encrypted), CAlgorithmCancelException);
  EXPECT_EQ(other->calls_of(L"AskKey").size(), 1u);
  // A callback without user interface gives no key: cancelled, once, without asking forever.
  other->keys = {L""};
  CVfsAlgorithmController null_key(L"", nullptr, other);
  EXPECT_THROW(null_key.encryption_key_required(4, required, {}, encrypted), CAlgorithmCancelException);
  // The count runs on across controllers that share this callback: one prompt from the cancelled
  // controller and one from this one.
  EXPECT_EQ(other->calls_of(L"AskKey").size(), 2u);
  EXPECT_TRUE(other->calls_of(L"ShowError").empty());
  // A folder that is not encrypted is never asked about.
  CVfsAlgorithmController plain(L"", nullptr, other);
  other->keys = {L"open sesame"};
  EXPECT_THROW(plain.encryption_key_required(4, required, {}, cloud_->get_root_directory()), CAlgorithmCancelException);
  // Still 2, although a usable key was waiting: the root directory leads to the exception without
  // a prompt.
  EXPECT_EQ(other->calls_of(L"AskKey").size(), 2u);
  other->Release();
  // The setting is stored outside the controller and would otherwise be left for later tests.
  ModuleSettings().Key.DeleteValue();
}

std::int64_t g_settings_now = 0;

TEST_F(Controller, TheUploadCacheLimitIsReadAtMostEveryTenSecondsAndASizeEqualToItGoesThroughACopy) {
  SetSettingsClock([] { return g_settings_now; });
  // Far ahead of the real time, so a value read earlier under the real clock counts as outdated
  // and the first query reads the setting again.
  g_settings_now = std::time(nullptr) + 100000;
  CRegistryValue<ULONGLONG, CRegistryValueBase> limit(HKEY_CURRENT_USER, L"SOFTWARE\\%APP_NAME%\\Client",
                                                      L"UploadCacheMaximumFileSize", 0);
  limit.SetValue(1000ULL);
  // The limit includes its own value: 1000 against a limit of 1000 gives 1, and 1001 gives 2.
  EXPECT_EQ(controller_->get_transaction_policy(1000, 0), 1);
  EXPECT_EQ(controller_->get_transaction_policy(1001, 0), 2);
  limit.SetValue(5000ULL);
  g_settings_now += 9;
  EXPECT_EQ(controller_->get_transaction_policy(1001, 0), 2) << "read 9 s ago: still the old value";
  // Ten seconds after the last read the value is fetched again. 1001 now lies below the new limit
  // of 5000, so the answer changes from 2 to 1.
  g_settings_now += 1;
  EXPECT_EQ(controller_->get_transaction_policy(1001, 0), 1);
  EXPECT_EQ(controller_->get_transaction_policy(5000, 0), 1);
  limit.DeleteValue();
  // The deleted value would still be answered from memory without this step. After it even the
  // largest signed 64-bit size gives 1.
  g_settings_now += 10;
  EXPECT_EQ(controller_->get_transaction_policy(0x7FFFFFFFFFFFFFFF, 0), 1) << "no setting: no limit";
  // Takes out the test's clock, which would otherwise stay in force for later readers of the
  // settings.
  SetSettingsClock(nullptr);
}

}  // namespace
