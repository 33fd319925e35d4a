// The restore run's reversed task: its folders per restore folder, the restore range appended to
// the filters, refusals, and the operations it passes to the real task while that task exists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/smart_ptr/bad_weak_ptr.hpp>

#include "syncmanager/engine/binding_surrogate_impl.h"
#include "syncmanager/engine/filter.h"
#include "syncmanager/engine/tests/engine_test_support.h"
#include "syncmanager/engine/ui_feedback.h"

namespace {

using namespace engine_test;
using sync::binding;
using sync::binding_surrogate_impl;
using parameters = sync::binding_impl::activate_extra_parameters;

// With no arguments after the folder, both range ends are zero, which the tests below show as no
// range at all: no extra filter is appended. An empty folder means the restore goes back to the
// task's own source path.
parameters restore_into(const std::wstring& folder, std::int64_t from = 0, std::int64_t to = 0, bool versions = false) {
  parameters p;
  p.restore_folder = folder;
  p.range_start = from;
  p.range_end = to;
  p.use_versions = versions;
  return p;
}

// A host that also records which task each logger was made for.
class logger_host : public event_recorder {
 public:
  // The recorded pointers are owning ones, so a surrogate stored here lives as long as the host
  // does. No logger is made; the empty pointer is returned because the tests check who asked, not
  // what was logged.
  boost::shared_ptr<sync::logger> create_logger(boost::shared_ptr<binding> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    logger_tasks.push_back(task);
    return {};
  }
  // Guards the list while create_logger appends to it. The test reads the list without the lock,
  // after its own create_logger call has returned.
  std::mutex mutex_;
  std::vector<boost::shared_ptr<binding>> logger_tasks;
};

class surrogate_test : public engine_fixture {
 protected:
  // A fatal failure in the base SetUp returns from that function alone, so it is checked here
  // before the database is used. The host has to exist before backup_task runs, since the task is
  // loaded with it.
  void SetUp() override {
    engine_fixture::SetUp();
    if (HasFatalFailure()) return;
    host = boost::make_shared<logger_host>();
    task = backup_task(L"Docs");
  }
  // A backup of C:\Data\<item> into the cloud folder /Backup, as a start of the engine loads it.
  boost::shared_ptr<binding> backup_task(const std::wstring& item_name) {
    // The folders are written straight into the row and the object is then loaded again, because
    // the first object has already read its values. The stored '/Backup' is read back from the
    // task as \Backup, the form the tests compare with.
    auto created = create(binding::backup);
    sql("UPDATE bindings SET src_path = 'C:\\Data', dst_path = '/Backup', item_name = '" +
        utils::wstring_to_utf8(item_name) + "' WHERE rid = " + std::to_string(rid_of(created)));
    auto loaded = reload(rid_of(created), host);
    boost::static_pointer_cast<sync::binding_impl>(loaded)->start_worker({});
    return loaded;
  }
  // The surrogate gets a weak pointer, so the caller must keep the real task alive. It is built by
  // make_shared because create_logger and a range filter need the surrogate to have a shared
  // owner.
  boost::shared_ptr<binding_surrogate_impl> surrogate_of(const boost::shared_ptr<binding>& real, const parameters& p) {
    return boost::make_shared<binding_surrogate_impl>(boost::weak_ptr<binding>(real), p);
  }

  boost::shared_ptr<logger_host> host;
  boost::shared_ptr<binding> task;
};

TEST_F(surrogate_test, folders_are_reversed_by_the_restore_folder) {
  struct folder_case {
    const wchar_t* item_name;
    const wchar_t* restore_folder;
    const wchar_t* src;
    const wchar_t* dst;
    const wchar_t* item;
  };
  // In each row source plus item is where the backup lies and destination plus item is where it
  // comes back. For D:\Restore\Docs the last element equals the item, so the parent D:\Restore is
  // the destination and Docs stays the item. For D:\Restore there is no match, so Docs moves into
  // the source path, \Backup\Docs, and the item is empty. The match is exact: another letter case
  // or a trailing backslash counts as no match.
  const folder_case cases[] = {
      {L"Docs", L"", L"\\Backup", L"C:\\Data", L"Docs"},
      // The folder ends in the item: the item comes back as that folder.
      {L"Docs", L"D:\\Restore\\Docs", L"\\Backup", L"D:\\Restore", L"Docs"},
      // Otherwise the item's content comes back into the folder.
      {L"Docs", L"D:\\Restore", L"\\Backup\\Docs", L"D:\\Restore", L""},
      {L"Docs", L"D:\\Restore\\docs", L"\\Backup\\Docs", L"D:\\Restore\\docs", L""},
      {L"Docs", L"D:\\Restore\\Docs\\", L"\\Backup\\Docs", L"D:\\Restore\\Docs\\", L""},
      // A name of two elements never equals the folder's last element.
      {L"A\\Docs", L"D:\\Restore\\Docs", L"\\Backup\\A\\Docs", L"D:\\Restore\\Docs", L""},
      {L"", L"", L"\\Backup", L"C:\\Data", L""},
      {L"", L"D:\\Restore", L"\\Backup", L"D:\\Restore", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::wstring_to_utf8(std::wstring(c.item_name) + L" into " + c.restore_folder));
    auto real = backup_task(c.item_name);
    auto surrogate = surrogate_of(real, restore_into(c.restore_folder));
    EXPECT_EQ(surrogate->get_src_path().wstring(), c.src);
    EXPECT_EQ(surrogate->get_dst_path().wstring(), c.dst);
    EXPECT_EQ(surrogate->get_item_name().wstring(), c.item);
    // The real task keeps its own folders.
    EXPECT_EQ(real->get_src_path().wstring(), L"C:\\Data");
    // Reading the reversed folders must leave the real task as it was, since its ordinary backups
    // go on using the same object.
    EXPECT_EQ(real->get_dst_path().wstring(), L"\\Backup");
  }
}

// Two objects are loaded from one row here: the fixture's task read the name Docs before the
// update, while the second one reads Mail after it. Each surrogate answers from the object it was
// given, not from the row.
TEST_F(surrogate_test, folders_are_read_from_the_real_task_at_each_call) {
  auto surrogate = surrogate_of(task, restore_into(L""));
  sql("UPDATE bindings SET item_name = 'Mail' WHERE rid = " + std::to_string(rid_of(task)));
  auto moved = reload(rid_of(task));
  auto follows = surrogate_of(moved, restore_into(L"D:\\Restore\\Mail"));
  // The restore folder ends in Mail, the current item name, so the parent folder is the
  // destination.
  EXPECT_EQ(follows->get_dst_path().wstring(), L"D:\\Restore");
  EXPECT_EQ(follows->get_item_name().wstring(), L"Mail");
  // The same surrogate now sees a name that no longer equals the folder's last element. A result
  // worked out once in the constructor would still give D:\Restore here; instead the whole folder
  // becomes the destination and Docs moves into the source path.
  moved->set_item_name(win::path(L"Docs"));
  EXPECT_EQ(follows->get_dst_path().wstring(), L"D:\\Restore\\Mail");
  EXPECT_EQ(follows->get_src_path().wstring(), L"\\Backup\\Docs");
  EXPECT_EQ(surrogate->get_item_name().wstring(), L"Docs");
}

TEST_F(surrogate_test, the_range_filter_is_appended_only_when_a_bound_is_set) {
  auto first = task->create_filter();
  auto second = task->create_filter();
  // The lists hold pointers, so comparing them checks for the same filter objects in the same
  // order, not for equal contents.
  const sync::filter_list own = {first, second};
  // Asking for versions without a bound adds nothing; the flag merely picks the type of a range
  // filter that a bound has called for.
  EXPECT_EQ(surrogate_of(task, restore_into(L"", 0, 0, true))->get_filters(), own);

  struct range_case {
    std::int64_t from;
    std::int64_t to;
    bool versions;
    int type;
  };
  // One nonzero end is enough to add the filter, and the zero end is passed on as it is.
  const range_case cases[] = {
      {100, 200, false, sync::filter::restore_range},
      {100, 200, true, sync::filter::restore_range_versions},
      {0, 200, false, sync::filter::restore_range},
      {100, 0, true, sync::filter::restore_range_versions},
  };
  for (const auto& c : cases) {
    auto surrogate = surrogate_of(task, restore_into(L"", c.from, c.to, c.versions));
    // Both forms of get_filters are run through the same checks. The list given to the second form
    // already holds the first filter, so a size of 3 shows that its contents are replaced;
    // appending to it would give 4.
    for (auto filters : {surrogate->get_filters(), [&] {
                           sync::filter_list out = {first};
                           surrogate->get_filters(out);
                           return out;
                         }()}) {
      ASSERT_EQ(filters.size(), 3u);
      auto it = filters.begin();
      EXPECT_EQ(*it++, first);
      EXPECT_EQ(*it++, second);
      // The range travels in fields that other filters use differently: the lower end in the
      // timestamp and the upper end in the size. For 100 to 200 the timestamp is 100 and the size
      // is 200. The filter is a denying one, because it names what to leave out.
      auto& range = **it;
      EXPECT_TRUE(range.get_enabled());
      EXPECT_FALSE(range.get_allow());
      EXPECT_EQ(range.get_type(), c.type);
      EXPECT_EQ(range.get_regexp(), "");
      EXPECT_EQ(range.get_timestamp(), c.from);
      EXPECT_EQ(range.get_size(), c.to);
    }
    // A new one on every call, never a row of the task.
    EXPECT_NE(surrogate->get_filters().back(), surrogate->get_filters().back());
    // The two rows are the task's own filters; the range filter must not be stored, or later
    // backups would be cut down by it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM filters"), 2);
    EXPECT_EQ(task->get_filters(), own);
  }
}

TEST_F(surrogate_test, the_range_leaves_out_files_modified_outside_it) {
  struct sift_case {
    const char* what;
    std::int64_t from;
    std::int64_t to;
    bool versions;
    std::int64_t file_time;
    std::vector<std::int64_t> version_times;
    bool left_out;
    int version_taken;  // index into the versions, -1 for the file itself
  };
  // An upper end of zero is taken literally, not as open: with 100 to 0 a file at 150 lies after
  // the end and is left out. With versions allowed, a file at 250 against an end of 200 may be
  // replaced by an older version: of 300, 180 and 120 the first is too late and 180 is taken, at
  // index 1. The end itself still belongs to the range.
  const sift_case cases[] = {
      {"inside the range", 100, 200, false, 150, {}, false, -1},
      {"after the only upper bound", 0, 200, false, 250, {}, true, -1},
      {"at the only upper bound", 0, 200, false, 200, {}, false, -1},
      {"after the upper bound, with an earlier version", 0, 200, true, 250, {300, 180, 120}, false, 1},
      {"after the upper bound, no version inside", 0, 200, true, 250, {300, 260}, true, -1},
      {"only a lower bound: nothing after 0 lies inside", 100, 0, false, 150, {}, true, -1},
      {"only a lower bound, with versions", 100, 0, true, 150, {120, 50}, true, -1},
  };
  for (const auto& c : cases) {
    auto surrogate = surrogate_of(task, restore_into(L"", c.from, c.to, c.versions));
    auto file = boost::make_shared<file_double>();
    file->time = c.file_time;
    int id = 1;
    // The version records and the files behind them are filled in step, so one index names both;
    // version_taken relies on that.
    for (std::int64_t time : c.version_times) {
      vfs::file::version_info version{};
      version.ID = std::to_string(id++);
      version.DateModified = time;
      file->versions.push_back(version);
      auto version_file = boost::make_shared<file_double>();
      version_file->time = time;
      file->version_files.push_back(version_file);
    }
    boost::shared_ptr<vfs::item> src = file;
    boost::shared_ptr<vfs::item> dst;
    // sift takes the source by reference and may put a version in its place, so the pointer is
    // checked after the call as well as the result.
    EXPECT_EQ(surrogate->get_filters().back()->sift(L"\\Backup\\Docs\\a.txt", src, dst), c.left_out) << c.what;
    if (c.version_taken < 0) {
      // A file that is left out must also keep its pointer, even when its versions were looked
      // through.
      EXPECT_EQ(src, file) << c.what;
    } else {
      EXPECT_EQ(src, *std::next(file->version_files.begin(), c.version_taken)) << c.what;
    }
  }
}

TEST_F(surrogate_test, without_an_owner_the_range_filter_and_the_logger_cannot_be_made) {
  // An object on the stack has no shared owner, so asking for a shared pointer to itself throws
  // bad_weak_ptr. The real task is alive here, so the failure can't come from it.
  binding_surrogate_impl unowned(task, restore_into(L"", 0, 200));
  EXPECT_THROW(unowned.get_filters(), boost::bad_weak_ptr);
  EXPECT_THROW(unowned.create_logger(), boost::bad_weak_ptr);
  // Without a bound no range filter is built, so the surrogate needs no pointer to itself and the
  // call succeeds.
  binding_surrogate_impl no_range(task, restore_into(L""));
  EXPECT_EQ(no_range.get_filters().size(), 0u);
}

TEST_F(surrogate_test, refusals_change_nothing_and_do_not_look_at_the_task) {
  auto surrogate = surrogate_of(task, restore_into(L"D:\\Restore"));
  // A real filter of the task is used, so that remove_filter would have something to remove if it
  // were passed on.
  auto filter = task->create_filter();
  const int workers = workers_made;
  // Kept as a lambda so that the identical calls can run with the task alive and again after it is
  // gone.
  const auto refusals = [&] {
    expect_refused({
        {[&] { surrogate->set_src_path(win::path(L"E:\\Other")); }, "set_src_path not implemented for binding_surrogate_impl"},
        {[&] { surrogate->set_dst_path(win::path(L"/Other")); }, "set_dst_path not implemented for binding_surrogate_impl"},
        {[&] { surrogate->set_item_name(win::path(L"Other")); }, "set_item_name not implemented for binding_surrogate_impl"},
        {[&] { surrogate->create_schedule(); }, "create_schedule not implemented for binding_surrogate_impl"},
        {[&] { surrogate->create_filter(); }, "create_filter not implemented for binding_surrogate_impl"},
        {[&] { surrogate->remove_filter(filter); }, "create_filter not implemented for binding_surrogate_impl"},
        {[&] { surrogate->start_reverse_backup(win::path(L"D:\\Again"), 0, 0, false); },
         "start_reverse_backup not implemented for binding_surrogate_impl"},
    });
  };
  refusals();
  EXPECT_EQ(task->get_src_path().wstring(), L"C:\\Data");
  EXPECT_EQ(task->get_dst_path().wstring(), L"\\Backup");
  EXPECT_EQ(task->get_item_name().wstring(), L"Docs");
  EXPECT_EQ(task->get_filters(), sync::filter_list{filter});
  EXPECT_EQ(count("SELECT COUNT(*) FROM schedules"), 0);
  EXPECT_EQ(task->get_type(), binding::backup);
  EXPECT_EQ(workers_made, workers);
  // Refused with their own texts even once the task is gone.
  task.reset();
  // The weak pointer has now expired. Getting the same texts shows that each refusal comes before
  // the task is locked; otherwise the lock's own error would appear.
  refusals();
}

TEST_F(surrogate_test, other_operations_reach_the_real_task) {
  auto surrogate = surrogate_of(task, restore_into(L"D:\\Restore"));
  // Settings.
  surrogate->set_custom_name("Photos");
  EXPECT_EQ(task->get_custom_name(), "Photos");
  EXPECT_EQ(surrogate->get_custom_name(), "Photos");
  EXPECT_EQ(surrogate->get_type(), binding::backup);
  EXPECT_EQ(surrogate->get_id(), task->get_id());
  // Schedules: removal goes through, creation was refused above.
  auto schedule = task->create_schedule();
  // The schedule was created on the real task, so finding the same object here shows that the
  // surrogate keeps no list of its own.
  EXPECT_EQ(surrogate->get_schedules(), sync::schedule_list{schedule});
  surrogate->remove_schedule(schedule);
  EXPECT_EQ(count("SELECT COUNT(*) FROM schedules"), 0);
  EXPECT_TRUE(task->get_schedules().empty());
  // Rules and item states are the real task's.
  EXPECT_EQ(surrogate->get_rules(), task->get_rules());
  surrogate->create_item_state(win::path(L"a.txt"), 100, 1, 100, 1);
  // The row carries the real task's id, so what a restore records belongs to the same task as the
  // backup's states.
  EXPECT_EQ(count("SELECT COUNT(*) FROM state WHERE binding_id = " + task->get_id()), 1);
  // The last run's record lands on the real task and its row.
  surrogate->set_last_sync_result(5);
  surrogate->set_last_sync_time(12345);
  surrogate->set_last_sync_transferred_bytes_dst(77);
  EXPECT_EQ(task->get_last_sync_result(), 5);
  // SQLite's || joins the two columns into one text, so a single value checks both writes.
  EXPECT_EQ(value("SELECT last_sync_time || ',' || last_sync_transferred_bytes_dst FROM bindings WHERE rid = " +
                  task->get_id()),
            "12345,77");
  // Events reach the host under the real task; the logger is made for the surrogate itself.
  host->take();
  surrogate->notify(sync::ui_feedback::event_message, nullptr, L"folder");
  // The events from the setup and from the calls above were taken just before notify, so exactly
  // one must be left.
  const auto events = host->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, sync::ui_feedback::event_message);
  EXPECT_EQ(events[0].task_id, task->get_id());
  surrogate->create_logger();
  ASSERT_EQ(host->logger_tasks.size(), 1u);
  // The logger must get the surrogate because its folders are the reversed ones; the real task
  // would describe the run in the backup direction.
  EXPECT_EQ(host->logger_tasks[0], boost::static_pointer_cast<binding>(surrogate));
}

TEST_F(surrogate_test, run_state_and_progress_are_the_real_tasks) {
  auto surrogate = surrogate_of(task, restore_into(L""));
  EXPECT_EQ(surrogate->get_sync_state(), task->get_sync_state());
  runs.progress = 42;
  runs.folder = L"Docs\\Sub";
  surrogate->start_sync(true);
  // The run is waited for before its state is read, and a failed wait ends the test here.
  ASSERT_TRUE(worker_calls.await("start_run"));
  EXPECT_EQ(surrogate->get_sync_state(), sync::binding_worker::state_running);
  EXPECT_EQ(surrogate->get_sync_progress(), 42);
  std::wstring folder;
  surrogate->get_sync_progress_info(folder);
  EXPECT_EQ(folder, L"Docs\\Sub");
  surrogate->stop_sync(false, false, 1);
  EXPECT_TRUE(worker_calls.await("stop_run no_wait=0 alternate=0 soft=0 reason=1"));
  // The run double's progress is still set to 42, so zero shows that a stopped run's figure is not
  // passed on.
  EXPECT_EQ(surrogate->get_sync_progress(), 0);
}

TEST_F(surrogate_test, once_the_task_is_gone_every_operation_fails_with_its_text) {
  auto surrogate = surrogate_of(task, restore_into(L"D:\\Restore", 0, 100));
  // The surrogate never keeps the task alive.
  boost::weak_ptr<binding> watched = task;
  task.reset();
  // The fixture's pointer was the last owning one, so expiry here proves that the surrogate holds
  // no second.
  EXPECT_TRUE(watched.expired());
  const char* gone = "Binding can not be locked for sync";
  // A range is set, so get_filters would have a filter to add, and the surrogate has an owner, so
  // create_logger can't fail for lack of one. Both must still fail on the lock of the real task.
  expect_refused({
      {[&] { surrogate->get_type(); }, gone},
      {[&] { surrogate->get_src_path(); }, gone},
      {[&] { surrogate->get_dst_path(); }, gone},
      {[&] { surrogate->get_item_name(); }, gone},
      {[&] { surrogate->get_filters(); }, gone},
      {[&] { surrogate->get_schedules(); }, gone},
      {[&] { surrogate->acquire(false, false); }, gone},
      {[&] { surrogate->set_last_sync_result(1); }, gone},
      {[&] { surrogate->notify(3, nullptr); }, gone},
      {[&] { surrogate->create_logger(); }, gone},
      {[&] { surrogate->get_sync_state(); }, gone},
  });
}

}  // namespace
