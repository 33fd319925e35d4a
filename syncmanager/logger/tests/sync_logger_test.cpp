// The run logger: the fan-out to the primary log, the e-mail report and the host, its log mode,
// the three counting schemes, and the host's view of a run.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "syncmanager/logger/sync_logger.h"
#include "syncmanager/logger/tests/run_logger_support.h"

namespace {

using namespace run_logger_test;
using counts = std::map<std::string, std::uint64_t>;

// A task that keeps the journal of the watched loggers: "<logger>.<operation>" per call, and the
// calls that are to fail.
class journal_task : public fake_binding {
 public:
  // Kept in the order of the calls across all four loggers, since they share one task. That makes
  // the order of the fan-out visible as well as its extent.
  std::vector<std::string> calls;
  // Entries have the journal's own form, for example "db.log_error", and must match it exactly to
  // have an effect.
  std::set<std::string> failing;
};

// Indexed by the Kind parameter of the watched loggers, so the order here has to agree with the
// numbers in watched_logger.
constexpr const char* logger_names[] = {"text", "db", "email", "callback"};

// A real logger that notes each call in the task's journal first, and fails it when told to.
template <class Real, int Kind>
class watched : public Real {
 public:
  // The journal is set after the real logger is built, so what the real constructor does is not
  // noted. Virtual calls made during it would not reach the overrides below in any case.
  explicit watched(const boost::shared_ptr<sync::binding>& task) : Real(task), journal_(of(task)) {}
  // For the host's logger, which takes the callback first. Members of a class template are
  // compiled only when used, so the constructor that does not fit a given real logger does no
  // harm.
  watched(ISyncManagerCallback* callback, const boost::shared_ptr<sync::binding>& task)
      : Real(callback, task), journal_(of(task)) {}

  // This and the other overrides note the call before passing it on. A call told to fail is thus
  // in the journal but never reaches the real logger, whose files and counters stay as they were.
  void log_task(boost::shared_ptr<sync::task> item_task) override {
    note("log_task");
    Real::log_task(item_task);
  }
  void log_error(const std::exception& error, const win::path& path, int severity) override {
    note("log_error");
    Real::log_error(error, path, severity);
  }
  void log_skipped(int reason, const win::path& path) override {
    note("log_skipped");
    Real::log_skipped(reason, path);
  }
  void log_filtered(int reason, const win::path& path, boost::shared_ptr<sync::filter> matched) override {
    note("log_filtered");
    Real::log_filtered(reason, path, matched);
  }
  void log_notification(int event) override {
    note("log_notification");
    Real::log_notification(event);
  }
  void begin_session() override {
    note("begin_session");
    Real::begin_session();
  }
  void end_session() override {
    note("end_session");
    Real::end_session();
  }
  // Noted as well, because which of the loggers supplies the id of the run is part of what is
  // tested.
  std::string get_id() override {
    note("get_id");
    return Real::get_id();
  }

 private:
  // The loggers see the task as a plain binding, so its journal has to be found by a cast. The
  // task must be a journal_task, since note() uses the result without a check, and its owner must
  // outlive the logger because the pointer is raw.
  static journal_task* of(const boost::shared_ptr<sync::binding>& task) {
    return dynamic_cast<journal_task*>(task.get());
  }
  void note(const std::string& operation) {
    // Kind 1 and "log_error" give "db.log_error", the form used in the expectations, in the
    // failing set and, with " failed" added, in the text of the exception.
    const std::string call = std::string(logger_names[Kind]) + "." + operation;
    // Recorded before the throw, so a logger that fails still shows that it was called.
    journal_->calls.push_back(call);
    if (journal_->failing.count(call)) throw std::runtime_error(call + " failed");
  }
  journal_task* journal_;
};

using watched_logger =
    sync::basic_sync_logger<watched<CSyncLoggerLogFile, 0>, watched<CSyncLoggerLogDb, 1>,
                            watched<CSyncLoggerEmailNotify, 2>, watched<CSyncLoggerForCallback, 3>>;

// In the order of a run, with the start first and the end last, because the tests replay the list
// as it stands. The spellings must match those in call() and in the watched overrides.
const std::vector<std::string> operations = {"begin_session", "log_task",         "log_error", "log_skipped",
                                             "log_filtered",  "log_notification", "end_session"};

// Translates a name from the list into one call with fixed arguments. A name it does not know does
// nothing, which the journal comparison then reveals as missing entries.
void call(sync::logger& logger, const std::string& operation) {
  if (operation == "begin_session") logger.begin_session();
  if (operation == "log_task") logger.log_task(ended(sync::succeeded, sync::copy_file_to_destination, 10));
  if (operation == "log_error") logger.log_error(std::runtime_error("walk failed"), win::path(L"docs"), 0);
  if (operation == "log_skipped") logger.log_skipped(1, win::path(L"docs\\blocked.txt"));
  if (operation == "log_filtered") logger.log_filtered(1, win::path(L"docs\\x.tmp"), nullptr);
  if (operation == "log_notification") logger.log_notification(2);
  if (operation == "end_session") logger.end_session();
}

class sync_logger_test : public run_logger_fixture {
 protected:
  // A second task beside the fixture's own, for the watched loggers. Both are made anew for each
  // test, so neither journal entries nor failures pass from one test to the next.
  boost::shared_ptr<journal_task> journal = boost::make_shared<journal_task>();
};

// Outside service mode, 0 selects the text log and a nonzero setting the database. In service mode
// the text log is used whatever the setting says.
TEST_F(sync_logger_test, the_log_mode_picks_one_primary_log_for_the_whole_run) {
  struct mode_case {
    DWORD setting;
    int service_mode;
    const char* primary;
  };
  // The 7 shows that the setting is taken as zero or not zero and not compared with 1. The last
  // two rows differ from the first two only in the service mode, which turns the 1 from database
  // to text.
  const mode_case cases[] = {
      {0, 0, "text"}, {1, 0, "db"}, {7, 0, "db"}, {0, 1, "text"}, {1, 1, "text"},
  };
  // Lives across all cases because the text log writes its file there; the cases share the folder,
  // since only the calls are compared.
  logs_folder logs;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.setting) + " in service mode " + std::to_string(c.service_mode));
    set_task_log_mode(c.setting);
    journal->calls.clear();
    // Built after the setting is written, as this is the moment at which the mode is fixed for the
    // run.
    watched_logger logger(host, journal, c.service_mode);
    // The setting is read once: a change during the run applies from the next one.
    set_task_log_mode(c.setting ? 0 : 1);
    std::vector<std::string> expected;
    for (const std::string& operation : operations) {
      call(logger, operation);
      // Each operation adds three entries in this order: the chosen log, the e-mail report, the
      // host. Seven operations make 21, and the question for the id below makes 22.
      for (const char* child : {c.primary, "email", "callback"}) expected.push_back(std::string(child) + "." + operation);
    }
    EXPECT_EQ(logger.get_id(), "log-7");
    // The id is asked of the text log even when the database is the primary log. The text log
    // therefore has to be there in both modes, although it hears none of the run's calls in the
    // second.
    expected.push_back("text.get_id");
    // Comparing the whole journal also proves the absence of calls: an entry from the log that was
    // not chosen, or one out of order, breaks the equality.
    EXPECT_EQ(journal->calls, expected);
  }
}

// The same choice seen through the counters of the unmodified loggers: with setting 0 one item
// counts in the text log and none in the database, with 1 the other way round.
TEST_F(sync_logger_test, the_real_logger_counts_in_its_primary_log_only) {
  logs_folder logs;
  for (DWORD setting : {0u, 1u}) {
    set_task_log_mode(setting);
    CSyncLogger logger(host, task, 0);
    logger.begin_session();
    logger.log_task(ended(sync::succeeded, sync::copy_file_to_destination, 10));
    EXPECT_EQ(logger.db_mode(), static_cast<int>(setting));
    EXPECT_EQ(logger.text_log().processed_items(), setting ? 0u : 1u);
    EXPECT_EQ(logger.log_db().processed_items(), setting ? 1u : 0u);
    EXPECT_EQ(logger.get_id(), "log-7");
  }
}

// A logger that fails does not keep the others from their report; the first failure goes on.
TEST_F(sync_logger_test, every_logger_hears_every_call_and_the_first_failure_goes_on) {
  // One operation, the loggers that fail in it, and the text of the exception that must reach the
  // caller.
  struct failure_case {
    DWORD setting;
    std::string operation;
    std::set<std::string> failing;
    std::string reported;
  };
  // Where two loggers fail, the one called earlier is reported. In the fifth row that is
  // "text.end_session", although "callback.end_session" comes first in the sorted set, so it is
  // the order of the calls that decides.
  const failure_case cases[] = {
      {0, "end_session", {"text.end_session"}, "text.end_session failed"},
      {0, "log_task", {"text.log_task"}, "text.log_task failed"},
      {1, "log_error", {"db.log_error"}, "db.log_error failed"},
      {1, "begin_session", {"email.begin_session"}, "email.begin_session failed"},
      {0, "end_session", {"text.end_session", "callback.end_session"}, "text.end_session failed"},
      {1, "log_notification", {"email.log_notification", "callback.log_notification"}, "email.log_notification failed"},
      {0, "log_filtered", {"callback.log_filtered"}, "callback.log_filtered failed"},
  };
  logs_folder logs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation + " failing in " + *c.failing.begin());
    set_task_log_mode(c.setting);
    heard().events.clear();
    {
      // In a scope of its own, so each logger is gone before the next case writes its setting and
      // builds another.
      watched_logger logger(host, journal, 0);
      // The run has begun: the text log writes into its file from then on.
      logger.begin_session();
      // Drops the entries of the start, so that the journal holds just the call under test. The
      // failures are armed only afterwards, or the start itself could fail.
      journal->calls.clear();
      journal->failing = c.failing;
      std::string reported;
      // The failure has to come out of the call. If nothing is thrown, the text stays empty and
      // the comparison below fails.
      try {
        call(logger, c.operation);
      } catch (const std::exception& e) {
        reported = e.what();
      }
      EXPECT_EQ(reported, c.reported);
      const std::string primary = c.setting ? "db" : "text";
      // All three entries are expected even when the first logger failed, so the exception must be
      // held back until the others have been called.
      EXPECT_EQ(journal->calls, (std::vector<std::string>{primary + "." + c.operation, "email." + c.operation,
                                                          "callback." + c.operation}));
      // The lock went with the failure: the next call gets through.
      journal->failing.clear();
      call(logger, "log_task");
      // Three calls from the failed operation and three from this one, as the journal was not
      // cleared in between.
      EXPECT_EQ(journal->calls.size(), 6u);
    }
  }
}

// The text log fails throughout the run, and the host must still get both its calls and a correct
// count.
TEST_F(sync_logger_test, a_text_log_that_fails_at_the_end_still_lets_the_host_hear_the_end) {
  set_task_log_mode(0);
  watched_logger logger(host, journal, 0);
  // The watched text log throws before its real code runs, so it opens no file and the test needs
  // no logs_folder.
  journal->failing = {"text.begin_session", "text.log_task", "text.end_session"};
  // The caller sees the failure of each call, yet the events checked below were delivered before
  // it was passed on.
  EXPECT_ANY_THROW(logger.begin_session());
  EXPECT_ANY_THROW(logger.log_task(ended(sync::succeeded, sync::copy_file_to_destination, 10, L"a.txt")));
  EXPECT_ANY_THROW(logger.end_session());
  ASSERT_EQ(heard().events.size(), 2u);
  EXPECT_EQ(heard().events[0].what, "started");
  EXPECT_EQ(heard().events[1].what, "finished");
  EXPECT_EQ(heard().events[1].stats.processed_items, 1u) << "the host's counters are not skewed";
  EXPECT_EQ(heard().events[1].last_item, L"a.txt");
}

// One ended item and what it adds under the three schemes. The maps hold only counters that are
// not zero, so an empty map means that the logger left the item out.
struct scheme_case {
  const char* what;
  int status;
  int operation;
  bool to_cloud;
  int type;
  counts base;
  counts callback;
  counts email;
};

// Turns the counters into a map with names, so a mismatch prints as readable text and a single
// comparison covers all thirteen. It works for either log, since both derive from this base.
counts base_counts(const CSyncLoggerBase& b) {
  const auto& c = b.counters();
  counts all = {{"processed", b.processed_items()},     {"uploaded", c.uploaded_items},
                {"uploaded_size", c.uploaded_size},     {"downloaded", c.downloaded_items},
                {"downloaded_size", c.downloaded_size}, {"created_local", c.created_local_dirs},
                {"created_remote", c.created_remote_dirs}, {"removed_local", c.removed_local_items},
                {"removed_remote", c.removed_remote_items}, {"skipped", c.skipped_items},
                {"failed", c.failed_items},             {"errors", c.other_errors},
                {"warnings", c.warnings}};
  // Zeros are removed so that a case lists just what changes. An expectation must not contain a
  // zero, because it could never match.
  std::erase_if(all, [](const auto& entry) { return entry.second == 0; });
  return all;
}

// Uses the same names as the map of the base, so a row of the table shows directly where the two
// schemes part.
counts callback_counts(const CSyncLoggerForCallback& logger) {
  const SYNC_SESSION_STATS s = logger.stats();
  counts all = {{"processed", s.processed_items},     {"uploaded", s.uploaded_items},
                {"uploaded_size", s.uploaded_size},   {"downloaded", s.downloaded_items},
                {"downloaded_size", s.downloaded_size}, {"created_local", s.created_local_dirs},
                {"created_remote", s.created_remote_dirs}, {"removed_local", s.removed_local_items},
                {"removed_remote", s.removed_remote_items}, {"skipped", s.skipped_items},
                {"failed", s.failed_items},           {"errors", s.other_errors},
                {"warnings", s.warnings}};
  std::erase_if(all, [](const auto& entry) { return entry.second == 0; });
  return all;
}

// Has "completed" where the other two have "processed". The number is not the same: a moved file
// completes two things here but is one processed item there.
counts email_counts(const CSyncLoggerEmailNotify& logger) {
  const vfs::task_status_info r = logger.report();
  // The report holds signed numbers. A counter that fell below zero would turn into a huge value
  // here and fail the comparison instead of passing unnoticed.
  const auto n = [](std::int64_t value) { return static_cast<std::uint64_t>(value); };
  counts all = {{"completed", n(r.completed_items)},       {"uploaded", n(r.uploaded_items)},
                {"uploaded_size", n(r.uploaded_size)},     {"downloaded", n(r.downloaded_items)},
                {"downloaded_size", n(r.downloaded_size)}, {"created_local", n(r.created_local_dirs)},
                {"created_remote", n(r.created_remote_dirs)}, {"removed_local", n(r.removed_local_items)},
                {"removed_remote", n(r.removed_remote_items)}, {"skipped", n(r.skipped_items)},
                {"failed", n(r.failed_items)},             {"errors", n(r.other_errors)},
                {"warnings", n(r.warnings)}};
  std::erase_if(all, [](const auto& entry) { return entry.second == 0; });
  return all;
}

// A file of 100 bytes moved to the cloud shows all three: the base counts one upload, the host's
// counters add the local removal to it, and the e-mail report counts both halves and so has two
// completed.
TEST_F(sync_logger_test, each_logger_counts_a_finished_item_by_its_own_scheme) {
  using sync::binding;
  // Points where the schemes part: with a warning the base still counts the work done, while the
  // others count the warning alone; a failed comparison and a save-as upload without a warning are
  // missing from the e-mail report; a cancelled item is counted nowhere. A status of running is
  // not rejected: the base and the host's counters take it as done.
  const scheme_case cases[] = {
      {"moved file to the cloud", sync::succeeded, sync::move_file_to_destination, true, binding::backup,
       {{"processed", 1}, {"uploaded", 1}, {"uploaded_size", 100}},
       {{"processed", 1}, {"removed_local", 1}, {"uploaded", 1}, {"uploaded_size", 100}},
       {{"completed", 2}, {"removed_local", 1}, {"uploaded", 1}, {"uploaded_size", 100}}},
      {"moved file to a local folder", sync::succeeded, sync::move_file_to_destination, false, binding::move,
       {{"processed", 1}, {"downloaded", 1}, {"downloaded_size", 100}},
       {{"processed", 1}, {"removed_remote", 1}, {"downloaded", 1}, {"downloaded_size", 100}},
       {{"completed", 2}, {"removed_remote", 1}, {"downloaded", 1}, {"downloaded_size", 100}}},
      {"moved folder", sync::succeeded, sync::move_folder_to_destination, true, binding::move,
       {{"processed", 1}, {"removed_local", 1}, {"created_remote", 1}},
       {{"processed", 1}, {"removed_local", 1}, {"created_remote", 1}},
       {{"completed", 2}, {"removed_local", 1}, {"created_remote", 1}}},
      {"moved folder that failed", sync::failed, sync::move_folder_to_destination, true, binding::move,
       {{"processed", 1}, {"failed", 1}}, {{"processed", 1}, {"failed", 1}}, {{"failed", 1}}},
      {"upload with a warning", sync::finished_with_warning, sync::copy_file_to_destination, true, binding::backup,
       {{"processed", 1}, {"uploaded", 1}, {"uploaded_size", 100}, {"warnings", 1}},
       {{"processed", 1}, {"warnings", 1}}, {{"warnings", 1}}},
      {"comparison with a warning", sync::finished_with_warning, sync::compare, true, binding::backup,
       {{"processed", 1}, {"skipped", 1}, {"warnings", 1}}, {{"processed", 1}, {"warnings", 1}}, {{"warnings", 1}}},
      {"cancelled copy", sync::cancelled, sync::copy_file_to_destination, true, binding::backup, {}, {}, {}},
      {"failed copy", sync::failed, sync::copy_file_to_destination, true, binding::backup,
       {{"processed", 1}, {"failed", 1}}, {{"processed", 1}, {"failed", 1}}, {{"failed", 1}}},
      {"failed download", sync::failed, sync::copy_file_to_source, true, binding::synchronization,
       {{"processed", 1}, {"failed", 1}}, {{"processed", 1}, {"failed", 1}}, {{"failed", 1}}},
      {"failed comparison", sync::failed, sync::compare, true, binding::backup,
       {{"processed", 1}, {"failed", 1}}, {{"processed", 1}, {"failed", 1}}, {}},
      {"comparison", sync::succeeded, sync::compare, true, binding::backup,
       {{"processed", 1}, {"skipped", 1}}, {{"processed", 1}, {"skipped", 1}}, {{"completed", 1}, {"skipped", 1}}},
      {"copy to the source from the cloud", sync::succeeded, sync::copy_file_to_source, true, binding::synchronization,
       {{"processed", 1}, {"downloaded", 1}, {"downloaded_size", 100}},
       {{"processed", 1}, {"downloaded", 1}, {"downloaded_size", 100}},
       {{"completed", 1}, {"downloaded", 1}, {"downloaded_size", 100}}},
      {"copy to the cloud source", sync::succeeded, sync::copy_file_to_source, false, binding::synchronization,
       {{"processed", 1}, {"uploaded", 1}, {"uploaded_size", 100}},
       {{"processed", 1}, {"uploaded", 1}, {"uploaded_size", 100}},
       {{"completed", 1}, {"uploaded", 1}, {"uploaded_size", 100}}},
      {"file deleted in the cloud destination", sync::succeeded, sync::delete_file_at_destination, true,
       binding::one_way_mirror, {{"processed", 1}, {"removed_remote", 1}}, {{"processed", 1}, {"removed_remote", 1}},
       {{"completed", 1}, {"removed_remote", 1}}},
      {"folder deleted in the cloud source", sync::succeeded, sync::delete_folder_at_source, false,
       binding::synchronization, {{"processed", 1}, {"removed_remote", 1}}, {{"processed", 1}, {"removed_remote", 1}},
       {{"completed", 1}, {"removed_remote", 1}}},
      {"folder created in the local source", sync::succeeded, sync::create_folder_at_source, true,
       binding::synchronization, {{"processed", 1}, {"created_local", 1}}, {{"processed", 1}, {"created_local", 1}},
       {{"completed", 1}, {"created_local", 1}}},
      {"folder created in the local destination", sync::succeeded, sync::create_folder_at_destination, false,
       binding::restore, {{"processed", 1}, {"created_local", 1}}, {{"processed", 1}, {"created_local", 1}},
       {{"completed", 1}, {"created_local", 1}}},
      {"other work", sync::succeeded, 10, true, binding::backup, {{"processed", 1}}, {{"processed", 1}}, {}},
      {"save-as upload", sync::succeeded, sync::copy_file_to_destination, true, binding::save_as,
       {{"processed", 1}, {"uploaded", 1}, {"uploaded_size", 100}},
       {{"processed", 1}, {"uploaded", 1}, {"uploaded_size", 100}}, {}},
      {"save-as upload with a warning", sync::finished_with_warning, sync::copy_file_to_destination, true,
       binding::save_as, {{"processed", 1}, {"uploaded", 1}, {"uploaded_size", 100}, {"warnings", 1}},
       {{"processed", 1}, {"warnings", 1}}, {{"warnings", 1}}},
      {"a task still running", sync::running, sync::copy_file_to_destination, true, binding::backup,
       {{"processed", 1}, {"uploaded", 1}, {"uploaded_size", 100}},
       {{"processed", 1}, {"uploaded", 1}, {"uploaded_size", 100}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The type and the destination are set before the logger is built, because the logger keeps
    // what it reads from the task at that time.
    task->type = c.type;
    task->destination = c.to_cloud ? L"/Backup" : L"D:\\Backup";
    // A new logger for each case starts from zero, so the maps show the effect of one item. No
    // session is begun, which the counting does not need.
    CSyncLogger logger(host, task, 0);
    // The size and the status text are the same in all cases, so differences come from the status,
    // the operation, the type and the destination alone.
    logger.log_task(ended(c.status, c.operation, 100, L"docs\\a.txt", "Disk full"));
    // The database log is the one that counts here, as SetUp() set the log mode to 1.
    EXPECT_EQ(base_counts(logger.log_db()), c.base);
    EXPECT_EQ(callback_counts(logger.callback()), c.callback);
    EXPECT_EQ(email_counts(logger.email()), c.email);
    // The callback's last item is what it counted as done.
    EXPECT_EQ(logger.callback().last_item(), c.callback.count("failed") || c.callback.count("warnings") || c.callback.empty()
                                                 ? L""
                                                 : L"docs\\a.txt");
  }
}

TEST_F(sync_logger_test, a_device_that_is_not_connected_makes_a_local_destination) {
  // Reading the destination now throws device_not_found_exception. The logger must survive that in
  // its constructor or at the first item, and take the destination as a local one.
  task->device_missing = true;
  CSyncLogger logger(host, task, 0);
  logger.log_task(ended(sync::succeeded, sync::copy_file_to_destination, 100));
  EXPECT_FALSE(logger.log_db().to_cloud());
  // The task's path still says "/Backup", but it cannot be read, so the 100 bytes count as
  // downloaded where a readable cloud path would make them uploaded.
  EXPECT_EQ(base_counts(logger.log_db()), (counts{{"processed", 1}, {"downloaded", 1}, {"downloaded_size", 100}}));
  EXPECT_EQ(callback_counts(logger.callback()), (counts{{"processed", 1}, {"downloaded", 1}, {"downloaded_size", 100}}));
  EXPECT_EQ(email_counts(logger.email()),
            (counts{{"completed", 1}, {"downloaded", 1}, {"downloaded_size", 100}}));
}

TEST_F(sync_logger_test, left_out_items_errors_and_events_count_by_scheme) {
  // Owned by the test alone, so its use count tells whether a logger has kept a reference.
  const boost::shared_ptr<sync::filter> exclusion = boost::make_shared<fake_filter>();
  struct event_case {
    const char* what;
    std::function<void(sync::logger&)> report;
    counts base;
    counts callback;
    counts email;
  };
  // An item left out by a filter, a block or a missing password is skipped for the base only; the
  // host and the e-mail report do not count it. Severity 0 counts as an error and 1 as a warning
  // in all three, while 2 and a notification count nowhere.
  const event_case cases[] = {
      {"no include filter matched", [](sync::logger& l) { l.log_filtered(1, win::path(L"a.tmp"), nullptr); },
       {{"skipped", 1}}, {}, {}},
      {"an exclude filter matched", [&](sync::logger& l) { l.log_filtered(2, win::path(L"a.tmp"), exclusion); },
       {{"skipped", 1}}, {}, {}},
      {"blocked item", [](sync::logger& l) { l.log_skipped(1, win::path(L"a.txt")); }, {{"skipped", 1}}, {}, {}},
      {"folder without its password", [](sync::logger& l) { l.log_skipped(2, win::path(L"Secret")); },
       {{"skipped", 1}}, {}, {}},
      {"error", [](sync::logger& l) { l.log_error(std::runtime_error("x"), win::path(L"a"), 0); }, {{"errors", 1}},
       {{"errors", 1}}, {{"errors", 1}}},
      {"warning", [](sync::logger& l) { l.log_error(std::runtime_error("x"), win::path(L"a"), 1); },
       {{"warnings", 1}}, {{"warnings", 1}}, {{"warnings", 1}}},
      {"severity 2", [](sync::logger& l) { l.log_error(std::runtime_error("x"), win::path(L"a"), 2); }, {}, {}, {}},
      {"pause", [](sync::logger& l) { l.log_notification(2); }, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CSyncLogger logger(host, task, 0);
    c.report(logger);
    EXPECT_EQ(base_counts(logger.log_db()), c.base);
    EXPECT_EQ(callback_counts(logger.callback()), c.callback);
    EXPECT_EQ(email_counts(logger.email()), c.email);
    // Checked while the logger is still alive, so a reference stored in it would show as a count
    // above 1.
    EXPECT_EQ(exclusion.use_count(), 1) << "every logger let the filter go";
  }
}

TEST_F(sync_logger_test, the_host_hears_the_start_then_the_end_with_thirteen_counters) {
  // Stated although it is the default, because the expected uploads and downloads depend on a
  // cloud destination.
  task->destination = L"/Backup";
  long blocks_after_end = 0;
  {
    CSyncLogger logger(host, task, 0);
    logger.begin_session();
    report_one_of_each(logger);
    logger.log_task(ended(sync::failed, sync::copy_file_to_destination, 10, L"bad.txt", "Disk full"));
    logger.log_task(ended(sync::finished_with_warning, sync::copy_file_to_destination, 10, L"warned.txt"));
    logger.log_task(ended(sync::cancelled, sync::copy_file_to_destination, 10, L"cancelled.txt"));
    logger.log_error(std::runtime_error("walk"), win::path(L"x"), 0);
    logger.log_error(std::runtime_error("walk"), win::path(L"x"), 1);
    // Nothing but the start has arrived so far: ended items and errors are gathered and not passed
    // to the host one by one.
    ASSERT_EQ(heard().events.size(), 1u);
    logger.end_session();
    // Taken inside the scope, with the logger still alive, so the text must have been freed by
    // end_session() itself and not by the logger's destruction.
    blocks_after_end = win::com::live_task_blocks();
  }
  ASSERT_EQ(heard().events.size(), 2u);
  const host_event& started = heard().events[0];
  const host_event& finished = heard().events[1];
  EXPECT_EQ(started.what, "started");
  EXPECT_EQ(finished.what, "finished");
  EXPECT_NE(started.object, nullptr);
  EXPECT_EQ(started.object, finished.object) << "one task object serves the run";
  const SYNC_SESSION_STATS& s = finished.stats;
  const std::vector<ULONGLONG> got = {s.processed_items,     s.uploaded_items,      s.downloaded_items,
                                      s.uploaded_size,       s.downloaded_size,     s.created_local_dirs,
                                      s.created_remote_dirs, s.removed_local_items, s.removed_remote_items,
                                      s.skipped_items,       s.failed_items,        s.other_errors,
                                      s.warnings};
  // Nine processed items are the seven of report_one_of_each(), the failed one and the one with a
  // warning; the cancelled one is left out. The two warnings are warned.txt and the error of
  // severity 1, and the other error is the one of severity 0. Uploads stay at 1, as the upload
  // with a warning does not count as one for the host.
  EXPECT_EQ(got, (std::vector<ULONGLONG>{9, 1, 1, 1000, 500, 1, 1, 1, 1, 1, 1, 1, 2}));
  // Three items ended after it, but one failed, one had a warning and one was cancelled, and none
  // of these replaces the name.
  EXPECT_EQ(finished.last_item, L"same.jpg") << "the last item that did its work";
  EXPECT_EQ(blocks_after_end, finished.task_blocks_during_call - 1)
      << "the host's copy of the text was task memory, freed once the call returned";
  EXPECT_EQ(maker.made, 3) << "the e-mail report and the host's logger each made one task object, and the log "
                              "database one for its retention at the start; without a log open, none at the end";
  EXPECT_EQ(task->logs_made, 1);
}

// Three runs: one without items, one in which no task object can be made, and one without a host.
// The first must report an empty text; the other two have nobody or nothing to report with, but
// must still count.
TEST_F(sync_logger_test, the_host_gets_an_empty_text_before_any_item_and_nothing_without_a_task_object) {
  {
    CSyncLogger logger(host, task, 0);
    logger.begin_session();
    logger.end_session();
  }
  ASSERT_EQ(heard().events.size(), 2u);
  // The host may read the text without a check, so a run without items has to hand over an empty
  // string and not a null pointer.
  EXPECT_FALSE(heard().events[1].last_item_null);
  EXPECT_EQ(heard().events[1].last_item, L"");

  heard().events.clear();
  // Set before the logger exists, so no task object can be obtained at any point of the run.
  maker.refuse = true;
  {
    CSyncLogger logger(host, task, 0);
    logger.begin_session();
    logger.log_task(ended(sync::succeeded, sync::copy_file_to_destination, 5));
    logger.end_session();
    EXPECT_EQ(logger.callback().stats().uploaded_items, 1u) << "the counting goes on";
  }
  // Neither the start nor the end is reported, since both calls would have to name the task
  // object.
  EXPECT_TRUE(heard().events.empty());

  maker.refuse = false;
  // A null callback is a valid argument: the run goes through all its steps and the counters are
  // kept as usual.
  CSyncLogger without_host(nullptr, task, 0);
  without_host.begin_session();
  without_host.log_task(ended(sync::succeeded, sync::copy_file_to_destination, 5));
  without_host.end_session();
  EXPECT_EQ(without_host.callback().stats().uploaded_items, 1u);
}

TEST_F(sync_logger_test, two_runs_start_from_zero) {
  // Both runs use the same task and the same host, so a value carried over could come only from
  // state shared between loggers.
  for (int run = 0; run < 2; ++run) {
    CSyncLogger logger(host, task, 0);
    logger.begin_session();
    logger.log_task(ended(sync::succeeded, sync::copy_file_to_destination, 7));
    logger.end_session();
  }
  ASSERT_EQ(heard().events.size(), 4u);
  // The events come in pairs, so the ends of the two runs are at 1 and 3. Counters that ran on
  // would show 2 items and 14 bytes in the second.
  EXPECT_EQ(heard().events[1].stats.uploaded_items, 1u);
  EXPECT_EQ(heard().events[3].stats.uploaded_items, 1u);
  EXPECT_EQ(heard().events[3].stats.uploaded_size, 7u);
}

// Four threads report 200 items of one byte each, which makes 800 items and 800 bytes. An update
// lost between threads would leave a total below that.
TEST_F(sync_logger_test, items_ending_on_several_threads_are_all_counted) {
  CSyncLogger logger(host, task, 0);
  logger.begin_session();
  std::vector<std::thread> executors;
  for (int t = 0; t < 4; ++t) {
    // The logger is captured by reference, which is sound because all the threads are joined
    // before it is destroyed.
    executors.emplace_back([&logger] {
      for (int i = 0; i < 200; ++i) logger.log_task(ended(sync::succeeded, sync::copy_file_to_destination, 1));
    });
  }
  // All items must have ended before the session does, otherwise the final figures could miss
  // some.
  for (auto& executor : executors) executor.join();
  logger.end_session();
  EXPECT_EQ(logger.log_db().counters().uploaded_items, 800u);
  EXPECT_EQ(logger.callback().stats().uploaded_size, 800u);
  EXPECT_EQ(logger.email().report().uploaded_items, 800);
}

TEST_F(sync_logger_test, the_base_times_the_run_and_keeps_what_it_read_at_the_start) {
  task->last_sync_time = 1650000000;
  task->type = sync::binding::one_way_mirror;
  CSyncLoggerBase base(task);
  // Changed after the logger was built. The id must stay "log-7", so a run keeps one log even if
  // the task gets a new id meanwhile.
  task->log_id = "changed";
  EXPECT_EQ(base.get_id(), "log-7");
  EXPECT_EQ(base.last_sync_time(), 1650000000);
  EXPECT_EQ(base.sync_type(), sync::binding::one_way_mirror);
  base.begin_session();
  const auto start = std::chrono::steady_clock::now();
  // Waits by watching a steady clock, so at least 3 milliseconds lie between the start and the end
  // of the session.
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(3)) {
  }
  base.end_session();
  EXPECT_GE(base.time_spent(), 3);
  // The generous upper limit leaves room for a slow machine, yet catches a point in time returned
  // in place of a duration.
  EXPECT_LT(base.time_spent(), 60000);
}

TEST_F(sync_logger_test, the_email_report_and_the_host_answer_no_log_id) {
  CSyncLoggerEmailNotify email(task);
  try {
    email.get_id();
    // Reached only if the call returned, so an answer of any kind is a failure; the exact text of
    // the exception is checked below.
    ADD_FAILURE() << "the e-mail report has no log id";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "CSyncLoggerEmailNotify::get_id() not implemented");
  }
  CSyncLoggerForCallback callback(host, task);
  // Unlike the e-mail report, the host's logger does not throw here but answers with an empty id.
  EXPECT_EQ(callback.get_id(), "");
}

}  // namespace
