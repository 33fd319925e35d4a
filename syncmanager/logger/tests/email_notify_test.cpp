// The end-of-run e-mail report: the decision by last result and flags, the report as the service
// receives it over loopback, the last error, and failures that must send nothing or throw nothing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "client/cloud/tests/cloud_test_session.h"
#include "client/pending_cloud_client.h"
#include "syncmanager/logger/sync_logger.h"
#include "syncmanager/logger/tests/run_logger_support.h"

namespace {

using namespace run_logger_test;

constexpr char k_report_path[] = "users/SendSyncStatistics.json";
// The tests write the default value of this key to give the cloud drive a name. The last error of
// the report then names the cloud side by it. The tests that leave the key alone expect the name
// Quillmere in that place.
constexpr wchar_t k_drive_name_key[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CLSID\\{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

// The cloud client as far as the report goes: the session signed in to the emulator sends it.
class emulator_client : public vfs::pending_cloud_client {
 public:
  // The client shares ownership of the session, so the session lives at least as long as anything
  // that still holds the client.
  explicit emulator_client(boost::shared_ptr<vfs_quillmere::session> session) : session_(std::move(session)) {}
  // Only this call is overridden, because it is the one through which the report leaves. The
  // session turns it into a real request, so the tests check what arrives at the service and not
  // what was passed in.
  void send_task_status_notification(const vfs::task_status_info& info) override {
    session_->send_task_status_notification(info);
  }

 private:
  boost::shared_ptr<vfs_quillmere::session> session_;
};

// Joins the logger fixture, which prepares the task, with a signed-in emulator account, and puts a
// client for that account where the e-mail report looks for one. Each test then sets the task's
// last result and flags, plays a run and reads the emulator's request log.
class email_notify_test : public run_logger_fixture, public qm_cloud_test::emulator_account {
 protected:
  void SetUp() override {
    run_logger_fixture::SetUp();
    client_ = boost::make_shared<emulator_client>(session);
    // The provider is process-wide, and the lambda holds a bare pointer to this fixture. The
    // provider it replaces is kept so that TearDown can put it back. The lambda reads client_ when
    // it is called, not when it is installed.
    previous_ = sync::SetCloudClientProvider([this] { return client_; });
    task->use_email = true;
  }
  void TearDown() override {
    // Restored before the base fixture is taken down, so that nothing can ask a half-destroyed
    // fixture for its client. It also undoes the providers that a test installed itself.
    sync::SetCloudClientProvider(previous_);
    run_logger_fixture::TearDown();
  }

  // Copies the report requests out of the emulator's log in the order they are listed. The log
  // grows over the whole test and also holds refused requests, so callers compare with an earlier
  // count or look at the last element.
  std::vector<qm_testing::logged_request> reports() const {
    std::vector<qm_testing::logged_request> found;
    for (const auto& request : emulator.requests())
      if (request.path == k_report_path) found.push_back(request);
    return found;
  }

  // One run of the e-mail report alone: what happened, then its end.
  template <class Happenings>
  void run(Happenings&& happenings) {
    // A new logger for each run starts its counters at zero. This is why repeated runs in one test
    // can each expect a count of one. The task is read as the test left it just before the call.
    CSyncLoggerEmailNotify email(task);
    email.begin_session();
    happenings(email);
    // Only the end of the session is checked for exceptions here, since a report that cannot be
    // sent must not disturb the caller. The report has reached the emulator by the time run
    // returns.
    EXPECT_NO_THROW(email.end_session());
  }

  // Returns void because the ASSERT macros need it. A failed assertion leaves only this helper,
  // not the test that called it.
  static void name_the_drive(const std::wstring& name) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, k_drive_name_key, &key), ERROR_SUCCESS);
    // A null value name addresses the default value of the key. The size is in bytes and includes
    // the terminating null, as REG_SZ requires: "Cloud %s %n 100%" has 16 characters, so (16 + 1)
    // * 2 = 34 bytes.
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                             static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  boost::shared_ptr<vfs::client> client_;
  sync::cloud_client_provider previous_;
};

// The table pins down which flag lets which result through. Result 1 needs 0x001 and sends status
// 0, 2 needs 0x004 and sends 2, 4 and 6 need 0x002 and send 1, 5 needs 0x008 and sends 3, 7 needs
// 0x400 and sends 4. Results 0, 3 and 8 send nothing even with 0x7FF. With use_email off, nothing
// is sent at all.
TEST_F(email_notify_test, the_last_result_and_the_flags_decide_whether_and_what_is_sent) {
  struct decision_case {
    int result;
    // Two bits change more than the choice of result. 0x200 lets result 1 through without a
    // completed item, but only together with 0x001: 0x201 sends and 0x200 alone does not. 0x100
    // addresses the account owner.
    int flags;
    bool use;
    bool items;        // one item was counted in the run
    int sent_status;   // -1: nothing is sent
    // Expected to_account_owner, as the text the service receives. It follows bit 0x100: flags
    // 0x004 give "false" and 0x104 give "true". It is left empty where nothing is sent.
    const char* owner;
  };
  const decision_case cases[] = {
      {1, 0x001, true, true, 0, "false"},
      {1, 0x001, true, false, -1, ""},
      {1, 0x201, true, false, 0, "false"},
      {1, 0x200, true, true, -1, ""},
      {1, 0x200, true, false, -1, ""},
      {1, 0x7FF, true, false, 0, "true"},
      {1, 0x002, true, true, -1, ""},
      {1, 0x7FF, false, true, -1, ""},
      {2, 0x004, true, false, 2, "false"},
      {2, 0x001, true, true, -1, ""},
      {2, 0x104, true, true, 2, "true"},
      {3, 0x7FF, true, true, -1, ""},
      {4, 0x002, true, false, 1, "false"},
      {4, 0x102, true, true, 1, "true"},
      {4, 0x001, true, true, -1, ""},
      {4, 0x002, false, true, -1, ""},
      {5, 0x008, true, false, 3, "false"},
      {5, 0x001, true, true, -1, ""},
      {6, 0x002, true, false, 1, "false"},
      {6, 0x004, true, true, -1, ""},
      {7, 0x400, true, false, 4, "false"},
      {7, 0x002, true, true, -1, ""},
      {0, 0x7FF, true, true, -1, ""},
      {8, 0x7FF, true, true, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("result " + std::to_string(c.result) + ", flags " + std::to_string(c.flags) + (c.use ? "" : ", off") +
                 (c.items ? ", one item" : ", no item"));
    task->last_result = c.result;
    task->email_flags = c.flags;
    task->use_email = c.use;
    // The emulator keeps the reports of the earlier cases, so a case is judged by how far the
    // count moves.
    const std::size_t before = reports().size();
    run([&](sync::logger& email) {
      if (c.items) email.log_task(ended(sync::succeeded, sync::compare));
      // Cancelled and warned items make no succeeded run worth a mail.
      email.log_task(ended(sync::cancelled, sync::copy_file_to_destination, 10));
      // This item must show up as one warning and must not raise completed_items, which stays "0"
      // in the cases without a compared item.
      email.log_task(ended(sync::finished_with_warning, sync::copy_file_to_destination, 10));
    });
    const auto sent = reports();
    if (c.sent_status < 0) {
      EXPECT_EQ(sent.size(), before);
      // Without a new report, the last element would belong to an earlier case, so the field
      // checks below have to be skipped.
      continue;
    }
    // Fatal on purpose, because everything after it reads sent.back() as the report of this very
    // case.
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().args.at("task_status"), std::to_string(c.sent_status));
    EXPECT_EQ(sent.back().args.at("to_account_owner"), c.owner);
    EXPECT_EQ(sent.back().args.at("completed_items"), c.items ? "1" : "0");
    EXPECT_EQ(sent.back().args.at("warnings"), "1");
    EXPECT_EQ(sent.back().status, 200);
  }
}

TEST_F(email_notify_test, the_service_receives_every_field_in_order) {
  task->last_result = 7;
  // 0x500 is 0x400, which result 7 needs, plus 0x100, which makes to_account_owner "true".
  task->email_flags = 0x500;
  task->email_cc = "ops@example.com; boss@example.com";
  // Kind 0 becomes the task name, 1 the source and 2 the destination. Kind 11 is appended to both
  // paths, with exactly one backslash between: "C:\Photos" and "D:\Backup\" become
  // "C:\Photos\2024" and "D:\Backup\2024". The accented name checks that wide text arrives as
  // UTF-8, where U+00E9 is the bytes C3 A9.
  task->details = {{0, L"Photos \u00e9t\u00e9"}, {1, L"C:\\Photos"}, {2, L"D:\\Backup\\"}, {11, L"2024"}};
  run([](sync::logger& email) {
    report_one_of_each(email);
    email.log_task(ended(sync::finished_with_warning, sync::copy_file_to_destination, 5, L"pending.jpg"));
    // The last argument tells a warning (1) from an error (0). The same text is logged both ways,
    // so that the two counters can be told apart.
    email.log_error(std::runtime_error("walk failed"), win::path(L"docs"), 1);
    email.log_error(std::runtime_error("walk failed"), win::path(L"docs"), 0);
    // Logged last, so its text has to replace that of the "walk failed" error in last_error.
    email.log_task(ended(sync::failed, sync::copy_file_to_destination, 9, L"big.iso", "Quota exceeded"));
  });
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  std::vector<std::string> names = sent[0].arg_names;
  // The session id is left out of the order check, and below its expected value is taken from the
  // request itself. So the test demands that it is present but does not fix its value.
  std::erase(names, "session_id");
  EXPECT_EQ(names, (std::vector<std::string>{
                       "task_status", "task_name", "completed_items", "failed_items", "task_src", "task_dst",
                       "uploaded_items", "uploaded_size", "downloaded_items", "downloaded_size", "created_local_dirs",
                       "created_remote_dirs", "removed_local_items", "removed_remote_items", "skipped_items",
                       "other_errors", "last_error", "warnings", "emails", "to_account_owner", "app_name"}));
  // The whole map is compared, so an argument too many fails the test just as a missing or wrong
  // one does. A map loses the order of sending, which is why the names are checked separately
  // above.
  const std::map<std::string, std::string> expected = {
      {"session_id", sent[0].args.at("session_id")},
      {"task_status", "4"},
      {"task_name", "Photos \xc3\xa9t\xc3\xa9"},
      {"completed_items", "7"},
      {"failed_items", "1"},
      {"task_src", "C:\\Photos\\2024"},
      {"task_dst", "D:\\Backup\\2024"},
      {"uploaded_items", "1"},
      {"uploaded_size", "1000"},
      {"downloaded_items", "1"},
      {"downloaded_size", "500"},
      {"created_local_dirs", "1"},
      {"created_remote_dirs", "1"},
      {"removed_local_items", "1"},
      {"removed_remote_items", "1"},
      {"skipped_items", "1"},
      {"other_errors", "1"},
      {"last_error", "Uploading failed: big.iso: Quota exceeded"},
      {"warnings", "2"},
      {"emails", "ops@example.com; boss@example.com"},
      {"to_account_owner", "true"},
      {"app_name", "Quillmere"},
  };
  EXPECT_EQ(sent[0].args, expected);
  EXPECT_EQ(sent[0].method, "POST");
}

// The report has room for one error text, and the failure logged last wins. The cases also fix the
// wording for each kind of action and side, and which events add to failed_items.
TEST_F(email_notify_test, the_later_failure_is_the_last_error) {
  struct failure_case {
    const char* what;
    std::function<void(sync::logger&)> happenings;
    const char* last_error;
    const char* failed_items;
  };
  const failure_case cases[] = {
      {"a failed upload, then an error",
       [](sync::logger& l) {
         l.log_task(ended(sync::failed, sync::copy_file_to_destination, 1, L"a.txt", "Quota exceeded"));
         // An error outside an item replaces the text but leaves failed_items alone, so the
         // expected count stays at the one failed upload.
         l.log_error(std::runtime_error("Folder busy"), win::path(L"docs\\sub"), 0);
       },
       "Error while synchronizing docs\\sub: Folder busy", "1"},
      {"an error, then a failed removal in the cloud",
       [](sync::logger& l) {
         l.log_error(std::runtime_error("Folder busy"), win::path(L"docs"), 0);
         l.log_task(ended(sync::failed, sync::delete_file_at_destination, 0, L"old.txt", "Access denied"));
       },
       "Removing from Quillmere failed: old.txt: Access denied", "1"},
      {"a warning does not replace a failure",
       [](sync::logger& l) {
         l.log_task(ended(sync::failed, sync::copy_file_to_source, 1, L"b.txt", "Disk full"));
         // Neither a logged warning nor an item finished with a warning may touch last_error,
         // although both come after the failed download.
         l.log_error(std::runtime_error("Locked"), win::path(L"c.txt"), 1);
         l.log_task(ended(sync::finished_with_warning, sync::copy_file_to_destination, 1, L"d.txt"));
       },
       "Downloading failed: b.txt: Disk full", "1"},
      {"a failed comparison sets the text and counts no failure",
       [](sync::logger& l) { l.log_task(ended(sync::failed, sync::compare, 0, L"e.txt", "Unknown error")); },
       "Comparison failed: e.txt: Unknown error", "0"},
      {"failed creations by side",
       [](sync::logger& l) {
         // Creation at the destination is worded for the cloud and at the source for the local
         // drive. Both count, giving 2, and the text is that of the second.
         l.log_task(ended(sync::failed, sync::create_folder_at_destination, 0, L"f", "Exists"));
         l.log_task(ended(sync::failed, sync::create_folder_at_source, 0, L"g", "Read-only"));
       },
       "Creation on local drive failed: g: Read-only", "2"},
      {"a failed moved folder in the cloud, then a local removal",
       [](sync::logger& l) {
         // A failed folder move counts like other failed items: together with the removal below it
         // makes 2.
         l.log_task(ended(sync::failed, sync::move_folder_to_destination, 0, L"h", "Exists"));
         l.log_task(ended(sync::failed, sync::delete_folder_at_source, 0, L"i", "In use"));
       },
       "Removing from local drive failed: i: In use", "2"},
      {"a failed save-as task counts nothing",
       [](sync::logger& l) { l.log_task(ended(sync::failed, sync::copy_file_to_destination, 1, L"j", "x")); }, "",
       "0"},
  };
  // Result 4 with flag 0x002 sends whatever was counted, so every case yields a report to inspect,
  // even the one that counts nothing.
  task->last_result = 4;
  task->email_flags = 0x002;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's label picks the task type: only a label containing "save-as" runs as a save_as
    // task. Rewording that label would turn the case into a backup, where the failure counts.
    task->type = std::string(c.what).find("save-as") != std::string::npos ? sync::binding::save_as
                                                                             : sync::binding::backup;
    run(c.happenings);
    const auto sent = reports();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().args.at("last_error"), c.last_error);
    EXPECT_EQ(sent.back().args.at("failed_items"), c.failed_items);
  }
}

TEST_F(email_notify_test, a_drive_name_with_percent_signs_is_printed_as_it_is) {
  // The signs would be taken for conversions if the name, or a text already containing it, were
  // used as a format string. The item name "50% done" puts the same strain on the path.
  name_the_drive(L"Cloud %s %n 100%");
  task->last_result = 4;
  task->email_flags = 0x002;
  run([](sync::logger& l) {
    l.log_task(ended(sync::failed, sync::delete_folder_at_destination, 0, L"50% done", "Access denied"));
  });
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].args.at("last_error"), "Removing from Cloud %s %n 100% failed: 50% done: Access denied");
}

TEST_F(email_notify_test, a_text_the_task_object_cannot_give_sends_nothing) {
  task->last_result = 4;
  task->email_flags = 0x002;
  // These are the four texts the report takes from the task. Each is made to fail alone, so one
  // missing text is enough to hold back the whole report.
  for (int kind : {0, 1, 2, 11}) {
    SCOPED_TRACE(kind);
    task->failing_details = {kind};
    run([](sync::logger& l) { l.log_task(ended(sync::failed, sync::copy_file_to_destination, 1)); });
    EXPECT_TRUE(reports().empty());
  }
  task->failing_details.clear();
  maker.refuse = true;
  run([](sync::logger& l) { l.log_task(ended(sync::failed, sync::copy_file_to_destination, 1)); });
  EXPECT_TRUE(reports().empty()) << "without a task object there is nothing to name the task by";
  maker.refuse = false;
  // The counter-check: the settings and the failed item are the same as above, so the earlier
  // silence came from the missing texts and not from the flags.
  run([](sync::logger& l) { l.log_task(ended(sync::failed, sync::copy_file_to_destination, 1)); });
  EXPECT_EQ(reports().size(), 1u) << "the same run with every text sends";
}

TEST_F(email_notify_test, a_failing_client_or_service_throws_nothing_out_and_the_host_still_hears_the_end) {
  task->last_result = 4;
  task->email_flags = 0x002;
  qm_testing::fault refusal;
  refusal.kind = qm_testing::fault_kind::service_error;
  refusal.http_status = 400;
  refusal.message = "Bad report";
  refusal.path = k_report_path;
  // Far more than one run could use up, so a repeated attempt would be refused as well and appear
  // in the log. The single report expected at the end shows that none is made.
  refusal.times = 1000;
  struct client_case {
    const char* what;
    // An empty function, as in the first case, selects the client library's own client.
    std::function<boost::shared_ptr<vfs::client>()> provider;
    bool refuse;
  };
  const client_case cases[] = {
      {"the client library's own client, not signed in", nullptr, false},
      {"a client that cannot be had", []() -> boost::shared_ptr<vfs::client> { throw std::runtime_error("no client"); },
       false},
      {"no client at all", [] { return boost::shared_ptr<vfs::client>(); }, false},
      {"the service refuses the report", [this] { return client_; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the fixture's provider for this case. TearDown still restores the one from before
    // SetUp, because previous_ is not touched here.
    sync::SetCloudClientProvider(c.provider);
    if (c.refuse) emulator.add_fault(refusal);
    heard().events.clear();
    {
      // Here the full logger runs instead of the e-mail part alone, since the point is that the
      // host is told of the end although the report failed. The block destroys the logger before
      // the events are read.
      CSyncLogger logger(host, task, 0);
      logger.begin_session();
      logger.log_task(ended(sync::failed, sync::copy_file_to_destination, 1));
      EXPECT_NO_THROW(logger.end_session());
    }
    ASSERT_EQ(heard().events.size(), 2u);
    EXPECT_EQ(heard().events[1].what, "finished");
    // The statistics handed to the host are complete too: the failed upload is counted whether or
    // not the mail went out.
    EXPECT_EQ(heard().events[1].stats.failed_items, 1u);
    emulator.clear_faults();
  }
  EXPECT_EQ(reports().size(), 1u) << "only the refused one reached the service";
  EXPECT_EQ(reports()[0].status, 400);
}

}  // namespace
