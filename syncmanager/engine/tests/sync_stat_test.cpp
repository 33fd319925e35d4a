// The run's statistics and progress: counters by status and operation, errors by kind and the task's
// error severity, the first critical text, the percentage over folder levels, the ten-value block,
// and a logger that fails.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "syncmanager/db/sync_exceptions.h"
#include "syncmanager/engine/sync_context.h"
#include "syncmanager/engine/task_queue.h"
#include "syncmanager/engine/tests/run_test_support.h"
#include "utils/exceptions.h"

namespace {

using namespace run_test;
using sync::binding;
using counters = sync::sync_stat::counters;

// A finished task with fixed figures.
class finished_task : public sync::task {
 public:
  // One figure serves as both done and total bytes, so a case gets the same sum whichever of the
  // two the statistics read.
  finished_task(int status, int operation, std::int64_t bytes) : status_(status), operation_(operation), bytes_(bytes) {}
  win::path get_relative_path() override { return win::path(L"dir\\item"); }
  int get_operation() override { return operation_; }
  int get_status() override { return status_; }
  std::string get_status_text() override { return {}; }
  int get_progress(int) override { return 0; }
  std::int64_t get_done_bytes() override { return bytes_; }
  std::int64_t get_speed(bool) override { return 0; }
  std::int64_t get_total_bytes() override { return bytes_; }
  std::int64_t get_time_spent() override { return 0; }
  void cancel() override {}
  void set_paused(bool) override {}

 private:
  int status_, operation_;
  std::int64_t bytes_;
};

// Compares the raw bytes, so a field that describe() does not print still counts. This works only
// while counters is plain data without padding, since padding bytes could differ between equal
// values.
bool operator==(const counters& a, const counters& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Joins the figures without names; a failure message has to be read against the order of this
// list.
std::string describe(const counters& c) {
  std::string text;
  for (std::int64_t value : {c.processed_items, c.failed_tasks, c.warning_tasks, c.errors, c.warnings,
                             c.bytes_to_destination, c.bytes_to_source, c.folders_created_at_destination,
                             c.folders_created_at_source, c.removed_at_destination, c.removed_at_source, c.skipped_items})
    text += std::to_string(value) + " ";
  return text;
}

class sync_stat_test : public run_fixture {};

TEST_F(sync_stat_test, finished_tasks_count_by_status_and_operation) {
  struct count_case {
    int status, operation;
    counters expected;
  };
  // Starts from a default counters, so a case names only the figures it expects to move and the
  // rest must stay zero.
  auto with = [](std::function<void(counters&)> set) {
    counters c;
    set(c);
    return c;
  };
  // Bytes count only for a task that succeeded: the failed and the cancelled copy carry 700 bytes
  // too, yet expect none. A successful compare is a skipped item and not a processed one, while a
  // compare that failed or warned is processed. A move counts on both sides: the copy or new
  // folder at the destination and one removal at the source. Operation 10 adds nothing beyond the
  // processed item.
  const count_case cases[] = {
      {sync::succeeded, sync::compare, with([](counters& c) { c.skipped_items = 1; })},
      {sync::succeeded, sync::copy_file_to_destination,
       with([](counters& c) { c.processed_items = 1, c.bytes_to_destination = 700; })},
      {sync::succeeded, sync::copy_file_to_source, with([](counters& c) { c.processed_items = 1, c.bytes_to_source = 700; })},
      {sync::succeeded, sync::move_file_to_destination,
       with([](counters& c) { c.processed_items = 1, c.bytes_to_destination = 700, c.removed_at_source = 1; })},
      {sync::succeeded, sync::delete_file_at_destination, with([](counters& c) { c.processed_items = 1, c.removed_at_destination = 1; })},
      {sync::succeeded, sync::delete_folder_at_destination, with([](counters& c) { c.processed_items = 1, c.removed_at_destination = 1; })},
      {sync::succeeded, sync::delete_file_at_source, with([](counters& c) { c.processed_items = 1, c.removed_at_source = 1; })},
      {sync::succeeded, sync::delete_folder_at_source, with([](counters& c) { c.processed_items = 1, c.removed_at_source = 1; })},
      {sync::succeeded, sync::create_folder_at_destination,
       with([](counters& c) { c.processed_items = 1, c.folders_created_at_destination = 1; })},
      {sync::succeeded, sync::create_folder_at_source, with([](counters& c) { c.processed_items = 1, c.folders_created_at_source = 1; })},
      {sync::succeeded, sync::move_folder_to_destination,
       with([](counters& c) { c.processed_items = 1, c.removed_at_source = 1, c.folders_created_at_destination = 1; })},
      {sync::succeeded, 10, with([](counters& c) { c.processed_items = 1; })},
      {sync::failed, sync::copy_file_to_destination,
       with([](counters& c) { c.processed_items = 1, c.failed_tasks = 1, c.errors = 1; })},
      {sync::failed, sync::compare, with([](counters& c) { c.processed_items = 1, c.failed_tasks = 1, c.errors = 1; })},
      {sync::finished_with_warning, sync::compare, with([](counters& c) { c.processed_items = 1, c.warning_tasks = 1; })},
      {sync::cancelled, sync::copy_file_to_destination, with([](counters& c) { c.processed_items = 1; })},
  };
  auto owner = task_of(binding::backup);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + "/" + std::to_string(c.operation));
    // A new context per case starts the counters from zero; the owner and the feedback's logger
    // are shared by all cases.
    sync::sync_context context(owner);
    auto stat = context.get_stat();
    stat->on_task_finished(boost::make_shared<finished_task>(c.status, c.operation, 700));
    const auto got = stat->get_counters();
    EXPECT_TRUE(got == c.expected) << describe(got) << "!= " << describe(c.expected);
    // The block shows the same figures.
    sync::progress_block block;
    stat->get_progress_info(block);
    // Slots 2 to 9 hold these eight counters in this order. Slots 0 and 1, the percentage and the
    // sum of item counts, are checked in the percentage tests.
    EXPECT_EQ(block[2], got.bytes_to_destination);
    EXPECT_EQ(block[3], got.bytes_to_source);
    EXPECT_EQ(block[4], got.folders_created_at_destination);
    EXPECT_EQ(block[5], got.folders_created_at_source);
    EXPECT_EQ(block[6], got.removed_at_destination);
    EXPECT_EQ(block[7], got.removed_at_source);
    EXPECT_EQ(block[8], got.skipped_items);
    EXPECT_EQ(block[9], got.failed_tasks);
  }
  // Every finished task went to the logger.
  EXPECT_EQ(feedback->run_logger->of("task").size(), std::size(cases));
}

// The rule asks for a copy to the destination, but in a task with type = 7 the same action comes
// out as copy_file_to_source. The 8 bytes of "restored" must follow the operation, not the rule.
TEST_F(sync_stat_test, a_restore_counts_its_copies_on_the_source_side) {
  write("left/r.txt", "restored");
  auto owner = task_of(binding::backup, "type = 7");
  auto context = boost::make_shared<sync::sync_context>(owner);
  owner->get_rules()->set_action(sync::created, sync::absent, sync::copy_to_destination);
  auto copy = item_task(owner, L"r.txt");
  context->queue->add_task(copy);
  context->queue->wait();
  ASSERT_EQ(copy->get_status(), sync::succeeded);
  EXPECT_EQ(copy->get_operation(), sync::copy_file_to_source);
  const auto got = context->get_stat()->get_counters();
  EXPECT_EQ(got.bytes_to_source, 8);
  EXPECT_EQ(got.bytes_to_destination, 0);
}

// The severity is a bit mask: bit 1 turns locked items into warnings, bit 2 does so for denied
// access. A denied item is thus a warning under 3 but an error under 1. A provider that is not
// running is a warning even at 0, and network, maintenance and other errors stay errors even at 3.
TEST_F(sync_stat_test, errors_count_as_errors_or_warnings_by_kind_and_severity) {
  struct error_case {
    const char* what;
    int severity;
    std::function<std::exception_ptr()> error;
    bool warning;
  };
  // The generic parameter keeps the concrete exception type. make_exception_ptr copies by static
  // type, so taking a base class here would slice the error and lose its kind.
  auto make = [](auto error) { return [error] { return std::make_exception_ptr(error); }; };
  const error_case cases[] = {
      {"network", 3, make(default_exception_impl<vfs::couldnt_connect_to_server_exception>("offline")), false},
      {"vfs locked, bit 1", 1, make(default_exception_impl<vfs::item_locked_exception>("locked")), true},
      {"vfs locked, bit 2", 2, make(default_exception_impl<vfs::item_locked_exception>("locked")), false},
      {"utils locked, bit 1", 1, make(utils::item_locked_exception("locked")), true},
      {"utils locked, none", 0, make(utils::item_locked_exception("locked")), false},
      {"vfs denied, bit 2", 2, make(default_exception_impl<vfs::access_denied_exception>("denied")), true},
      {"vfs denied, bit 1", 1, make(default_exception_impl<vfs::access_denied_exception>("denied")), false},
      {"utils denied, both bits", 3, make(utils::access_denied_exception("denied")), true},
      {"provider not running", 0, make(utils::cloud_file_provider_not_running_exception("not running")), true},
      {"maintenance", 3, make(default_exception_impl<vfs::server_on_maintenance_exception>("maintenance")), false},
      {"anything else", 3, make(std::runtime_error("disk on fire")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto owner = task_of(binding::backup, "errors_severity = " + std::to_string(c.severity));
    sync::sync_context context(owner);
    const auto logged_before = feedback->run_logger->of("error").size();
    context.get_stat()->record_error(win::path(L"dir\\x"), c.error());
    const auto got = context.get_stat()->get_counters();
    EXPECT_EQ(got.warnings, c.warning ? 1 : 0);
    EXPECT_EQ(got.errors, c.warning ? 0 : 1);
    const auto logged = feedback->run_logger->of("error");
    ASSERT_EQ(logged.size(), logged_before + 1);
    // The logger gets the kind as a code, 1 for a warning and 0 for an error.
    EXPECT_EQ(logged.back().code, c.warning ? 1 : 0);
    EXPECT_EQ(logged.back().path, L"dir\\x");
  }
  // No error, nothing counted.
  auto owner = task_of(binding::backup);
  sync::sync_context context(owner);
  context.get_stat()->record_error(win::path(L"x"), nullptr);
  EXPECT_EQ(context.get_stat()->get_counters().errors, 0);
}

TEST_F(sync_stat_test, a_second_critical_error_keeps_the_first_text) {
  auto owner = task_of(binding::backup);
  sync::sync_context context(owner);
  auto stat = context.get_stat();
  EXPECT_FALSE(stat->has_critical());
  stat->set_critical(nullptr, "Name conflict : first");
  stat->set_critical(nullptr, "second");
  EXPECT_TRUE(stat->has_critical());
  EXPECT_EQ(stat->get_critical_text(), "Name conflict : first");
}

// Each level splits its parent's share evenly. With 4 items in the root, one is worth 25; folder A
// with 2 items splits that 25 into 12.5 each, and the block shows the whole number 12.
TEST_F(sync_stat_test, the_percentage_weighs_items_by_their_folder_level) {
  auto owner = task_of(binding::backup);
  auto context = boost::make_shared<sync::sync_context>(owner);
  auto stat = context->get_stat();
  sync::progress_block block;
  // The -1 filling shows that each slot is overwritten. With no item count set yet, the whole
  // block must come out as zeros.
  block.fill(-1);
  stat->get_progress_info(block);
  EXPECT_EQ(block, sync::progress_block{});

  // Slot 1 carries a double stored bit for bit in an integer slot. memcpy reads it back without
  // breaking the aliasing rules; a plain cast would convert the number instead.
  auto sum_of = [](const sync::progress_block& b) {
    double sum;
    std::memcpy(&sum, &b[1], sizeof sum);
    return sum;
  };
  const int changes_before = feedback->count(sync::ui_feedback::event_state_changed);
  stat->set_folder_item_count(4);
  {
    // The scope adds a folder level below the root and takes it off when the block ends, which is
    // also when the folder is credited to its parent. The checks for 12 and 25 therefore have to
    // stand on either side of the closing brace.
    sync::folder_scope scope(context, win::path(L"A"));
    EXPECT_EQ(stat->get_current_folder(), L"A");
    stat->set_folder_item_count(2);
    stat->item_done();
    stat->get_progress_info(block);
    EXPECT_EQ(block[0], 12);  // 100 / (4 x 2) = 12.5
    // The item counts of the open levels added up: 4 in the root and 2 in A. Once A is closed, 4
    // is left.
    EXPECT_EQ(sum_of(block), 6.0);
  }
  stat->get_progress_info(block);
  EXPECT_EQ(block[0], 25);  // the folder counts as one item of the root
  EXPECT_EQ(sum_of(block), 4.0);
  // Each whole-number change was reported once; entering the folder sent a message.
  EXPECT_EQ(feedback->count(sync::ui_feedback::event_state_changed) - changes_before, 1);
  EXPECT_EQ(feedback->count(sync::ui_feedback::event_message), 1);
  for (int i = 0; i < 3; ++i) stat->item_done();
  stat->get_progress_info(block);
  EXPECT_EQ(block[0], 100);
  // Skipped and filtered items advance the progress too.
  auto other = boost::make_shared<sync::sync_context>(owner);
  // Two items at 50 each, one skipped and one filtered, with no call of item_done().
  other->get_stat()->set_folder_item_count(2);
  other->get_stat()->log_skipped(1, win::path(L"blocked.txt"));
  other->get_stat()->log_filtered(2, win::path(L"x.tmp"), nullptr);
  other->get_stat()->get_progress_info(block);
  EXPECT_EQ(block[0], 100);
  EXPECT_EQ(feedback->run_logger->of("skipped").size(), 1u);
  EXPECT_EQ(feedback->run_logger->of("filtered").size(), 1u);
}

// A Move task's folder is done by its own task and again by the removal of the emptied source: a
// level that hears more completions than it has items stays at its whole share.
TEST_F(sync_stat_test, the_percentage_never_passes_a_hundred) {
  auto owner = task_of(binding::move);
  auto context = boost::make_shared<sync::sync_context>(owner);
  auto stat = context->get_stat();
  sync::progress_block block;
  stat->set_folder_item_count(3);
  {
    // The folder is one of 3 root items, worth 33.3. Its single item is reported done three times,
    // which would give 100 if the level did not stop at its item count.
    sync::folder_scope scope(context, win::path(L"A"));
    stat->set_folder_item_count(1);
    for (int i = 0; i < 3; ++i) stat->item_done();
    stat->get_progress_info(block);
    EXPECT_EQ(block[0], 33);  // the folder's whole third, not three times its share
  }
  // With the folder, the root now hears five completions for 3 items and must still show 100.
  for (int i = 0; i < 4; ++i) stat->item_done();
  stat->get_progress_info(block);
  EXPECT_EQ(block[0], 100);
}

// Runs the same copy twice, first with a logger whose begin call fails, then with one whose
// logging calls fail. In both passes the file must arrive, and counters and progress must come out
// as with a working logger.
TEST_F(sync_stat_test, a_failing_logger_never_stops_the_run) {
  for (bool fail_begin : {true, false}) {
    SCOPED_TRACE(fail_begin ? "begin fails" : "every call fails");
    // A new logger per pass lets the counts at the end start from zero. It is set before the
    // context exists, so the whole session meets the failure.
    feedback->run_logger = boost::make_shared<recording_logger>();
    feedback->run_logger->fail_begin = fail_begin;
    feedback->run_logger->fail_logging = !fail_begin;
    write("left/l.txt", "log me");
    auto owner = task_of(binding::backup);
    owner->get_rules()->set_action(sync::created, sync::absent, sync::copy_to_destination);
    {
      auto context = boost::make_shared<sync::sync_context>(owner);
      auto copy = item_task(owner, L"l.txt");
      context->get_stat()->set_folder_item_count(1);
      context->queue->add_task(copy);
      context->queue->wait();
      EXPECT_EQ(copy->get_status(), sync::succeeded);
      // The error must be counted even when its log entry fails, and neither this call nor the
      // notification may throw.
      context->get_stat()->record_error(win::path(L"l.txt"), std::make_exception_ptr(std::runtime_error("x")));
      context->get_stat()->log_notification(2);
      const auto got = context->get_stat()->get_counters();
      EXPECT_EQ(got.bytes_to_destination, 6);
      EXPECT_EQ(got.errors, 1);
      sync::progress_block block;
      context->get_stat()->get_progress_info(block);
      EXPECT_EQ(block[0], 100);
      context->finish(true);
      context->finish(true);  // the session closes once
    }
    EXPECT_EQ(read("right/l.txt"), "log me");
    // The recorder notes a call even when it then fails. One entry of each kind shows that the
    // task and the end are still passed on after a failed begin.
    EXPECT_EQ(feedback->run_logger->of("begin").size(), 1u);
    EXPECT_EQ(feedback->run_logger->of("task").size(), 1u);
    EXPECT_EQ(feedback->run_logger->of("end").size(), 1u);
    // Removes the copy so that the second pass finds the item absent at the destination again.
    std::filesystem::remove(host("right/l.txt"));
  }
}

}  // namespace
